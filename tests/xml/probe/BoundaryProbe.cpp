// A shared object built like the library's own: the same objects, and a version script that
// hides every symbol but its entries, so the document model's classes are local to it. It loads
// the XML plug-in beside itself, as the library does, and reports what crossed the boundary.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/Element.h"
#include "xml/JobDescription.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"
#include "xml/XmlPlugin.h"

#define QS_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Any address inside this object names it to the module-path lookup.
const char kModuleMarker = 0;

void CopyOut(const std::string& text, char* out, size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return;
    const size_t length = text.size() < outSize - 1 ? text.size() : outSize - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// One letter for the wrapper class of each child, upper case when the operation of that class
// reached the plug-in object (its specific interface was found), lower case when it did not.
std::string DescribeChild(const CountedPtr<DOM::Node>& child)
{
    std::u16string text;
    auto reached = [&](char letter, auto&& call) {
        try {
            call();
            return std::string(1, letter);
        } catch (const TovinException&) {
            return std::string(1, static_cast<char>(letter - 'A' + 'a'));
        }
    };
    DOM::Node* node = child.Get();
    if (auto* element = dynamic_cast<DOM::Element*>(node))
        return reached('E', [&] { element->getTagName(text); });
    if (auto* cdata = dynamic_cast<DOM::CDATASection*>(node))
        return reached('C', [&] { cdata->splitText(0); });
    if (auto* textNode = dynamic_cast<DOM::Text*>(node))
        return reached('T', [&] { textNode->splitText(0); });
    if (auto* comment = dynamic_cast<DOM::Comment*>(node))
        return reached('M', [&] { comment->getData(text); });
    if (auto* instruction = dynamic_cast<DOM::ProcessingInstruction*>(node))
        return reached('P', [&] { instruction->getTarget(text); });
    return "?";
}

} // namespace

// Parses the markup through the plug-in and describes the children of its document element.
// 0, or -1 when no plug-in or document could be had, or the markup did not parse.
QS_PROBE_EXPORT int32_t XmlProbe_DescribeChildren(const char* markup, char* out, size_t outSize)
{
    FileSystem::Initialize(&kModuleMarker);
    int32_t result = -1;
    std::string description;
    {
        CountedPtr<DOM::DOMImplementation> implementation;
        if (XmlPlugin::Load(implementation, XmlPluginKind::Automatic) && implementation) {
            try {
                CountedPtr<DOM::Document> document =
                    implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
                const auto length = static_cast<uint32_t>(std::strlen(markup));
                if (document && document->loadFromBuffer(reinterpret_cast<const uint8_t*>(markup), length)) {
                    // Taken first: splitting a text node adds a sibling to the list.
                    CountedPtr<DOM::NodeList> children = document->getDocumentElement()->getChildNodes();
                    std::vector<CountedPtr<DOM::Node>> nodes;
                    for (uint32_t index = 0; index < children->getLength(); ++index)
                        nodes.push_back(children->item(index));
                    for (const CountedPtr<DOM::Node>& node : nodes)
                        description += DescribeChild(node);
                    result = 0;
                }
            } catch (const TovinException& exception) {
                description = exception.GetMessage();
            }
        }
        implementation.Release();
        XmlPlugin::Release(XmlPluginKind::None);
    }
    FileSystem::Shutdown();
    CopyOut(description, out, outSize);
    return result;
}

// Reads a job description as the C interface does; the record's source path goes to `out`.
QS_PROBE_EXPORT int32_t XmlProbe_ReadJob(const char16_t* path, uint32_t* jobFlags, char* out, size_t outSize)
{
    FileSystem::Initialize(&kModuleMarker);
    JobDescription* record = nullptr;
    ResetJobRecord(&record);
    JobRequestHeader request;
    request.JobKind = JobKind_Device;
    const int32_t status = ReadJobDescription(path, &request, &record);
    *jobFlags = record->jobFlags;
    CopyOut(record->sourcePath, out, outSize);
    delete record;
    FileSystem::Shutdown();
    return status;
}
