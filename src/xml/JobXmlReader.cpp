#include "xml/JobXmlReader.h"

#include <cstring>

#include "core/TextConversion.h"
#include "qs_storage.h"
#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"
#include "xml/XmlPlugin.h"

namespace {

constexpr uint32_t kKeyBufferSize = 512;

} // namespace

int32_t CopyWideStringToBuffer(const std::u16string& text, uint32_t bufferSize, void* buffer,
                               uint32_t* sizeOut)
{
    const uint64_t needed = 2 * static_cast<uint64_t>(text.size()) + 2;
    if (sizeOut != nullptr)
        *sizeOut = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
    if (buffer == nullptr || bufferSize < needed)
        return QS_StorageError_BufferOverflow;
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    return 0;
}

JobXmlReader::JobXmlReader()
{
    try {
        if (!XmlPlugin::Load(implementation, XmlPluginKind::Automatic) || !implementation)
            return;
        document = implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    } catch (...) {
        // No destructor runs for a half-made reader: give the plug-ins back here.
        ReleaseAll();
        throw;
    }
}

JobXmlReader::~JobXmlReader()
{
    ReleaseAll();
}

void JobXmlReader::ReleaseAll()
{
    selection = SelectedChildren();
    currentNode.Release();
    document.Release();
    implementation.Release();
    XmlPlugin::Release(XmlPluginKind::None);
}

int32_t JobXmlReader::Load(const std::u16string& path)
{
    if (!document)
        return QS_StorageError_FatalError;
    selection = SelectedChildren();
    if (!document->load(path, false))
        return QS_StorageError_FileNotFound;
    document->exchangeText(serialisedText, true);
    const std::string bytes = WideToUtf8(serialisedText);
    if (bytes.size() > UINT32_MAX)
        return QS_StorageError_InvalidMetadata;
    const bool parsed = document->loadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<uint32_t>(bytes.size()));
    return parsed ? 0 : QS_StorageError_InvalidMetadata;
}

int32_t JobXmlReader::GetPathText(const std::u16string& path, std::u16string& text)
{
    text.clear();
    if (!document)
        return QS_StorageError_FatalError;
    CountedPtr<DOM::Node> node = document->selectSingleNode(path);
    if (!node)
        return QS_StorageError_InvalidMetadataName;
    std::u16string name;
    node->getNodeName(name);
    if (name != path) {
        if (path.empty() || path[0] != u'/')
            return QS_StorageError_InvalidMetadataName;
        if (name != TrimmedSubstring(path, 2, path.size()))
            return QS_StorageError_InvalidMetadataName;
    }
    std::u16string content;
    node->getText(content);
    text = TrimmedSubstring(content, 0, content.size());
    return 0;
}

int32_t JobXmlReader::CountChildren(const std::u16string& path, uint32_t& count)
{
    count = 0;
    if (!document)
        return QS_StorageError_FatalError;
    CountedPtr<DOM::Node> node = document->selectSingleNode(path);
    if (!node)
        return QS_StorageError_InvalidMetadataName;
    CountedPtr<DOM::NodeList> children = node->getChildNodes();
    if (children)
        count = children->getLength();
    return 0;
}

int32_t JobXmlReader::GetChildString(const std::u16string& path, uint32_t mode, uint32_t index,
                                     std::u16string& text)
{
    text.clear();
    if (!document)
        return QS_StorageError_FatalError;
    CountedPtr<DOM::Node> child;
    const int32_t status = SelectChild(path, index, child);
    if (status != 0)
        return status;
    currentNode = child;
    switch (mode) {
    case 0:
        currentNode->getNodeName(text);
        break;
    case 1:
        currentNode->getText(text);
        break;
    case 2:
        currentNode->getNodeValue(text);
        break;
    default:
        break;
    }
    return 0;
}

int32_t JobXmlReader::SelectChild(const std::u16string& path, uint32_t index, CountedPtr<DOM::Node>& child)
{
    if (!selection.list || selection.path != path) {
        selection = SelectedChildren();
        CountedPtr<DOM::Node> node = document->selectSingleNode(path);
        if (!node)
            return QS_StorageError_FatalError;
        CountedPtr<DOM::NodeList> children = node->getChildNodes();
        if (!children)
            return QS_StorageError_FatalError;
        selection.length = children->getLength();
        selection.list = children;
        selection.path = path;
    }
    if (index >= selection.length)
        return QS_StorageError_InvalidParameter;
    if (selection.cursorNode && index == selection.cursorIndex)
        child = selection.cursorNode;
    else if (selection.cursorNode && index == selection.cursorIndex + 1)
        child = selection.cursorNode->getNextSibling();
    else
        child = selection.list->item(index);
    selection.cursorNode = child;
    selection.cursorIndex = index;
    // A child the list cannot give is no node to read.
    return child ? 0 : QS_StorageError_FatalError;
}

int32_t JobXmlReader::GetChildNameAndText(const std::u16string& path, uint32_t index, std::u16string& name,
                                          std::u16string& text)
{
    int32_t status = GetChildString(path, 0, index, name);
    if (status != 0)
        return status;
    status = GetChildString(path, 1, index, text);
    if (status != 0)
        return status;
    if (WideToAnsi(name) == "#text")
        name.clear();
    return 0;
}

int32_t JobXmlReader::CountAttributes(uint32_t& count)
{
    count = 0;
    CountedPtr<DOM::NamedNodeMap> attributes =
        currentNode ? currentNode->getAttributes() : CountedPtr<DOM::NamedNodeMap>();
    if (attributes)
        count = attributes->getLength();
    return 0;
}

int32_t JobXmlReader::GetAttribute(const std::u16string& name, uint32_t type, uint32_t bufferSize,
                                   void* buffer, uint32_t* sizeOut)
{
    if (bufferSize == 0 || buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    CountedPtr<DOM::NamedNodeMap> attributes =
        currentNode ? currentNode->getAttributes() : CountedPtr<DOM::NamedNodeMap>();
    if (!attributes)
        return 0;
    const uint32_t length = attributes->getLength();
    if (length == 0)
        return 0;
    for (uint32_t index = 0; index < length; ++index) {
        CountedPtr<DOM::Node> item = attributes->item(index);
        if (!item)
            continue;
        std::u16string itemName;
        item->getNodeName(itemName);
        if (itemName != name)
            continue;
        std::u16string value;
        item->getNodeValue(value);
        if (type == 2)
            return CopyWideStringToBuffer(value, bufferSize, buffer, sizeOut);
        if (type > 2 || bufferSize < 4)
            return QS_StorageError_InvalidParameter;
        const uint32_t number =
            type == 0 ? static_cast<uint32_t>(WideStringToInt(value, 0, 0)) : WideStringToUInt(value, 0, 0);
        std::memcpy(buffer, &number, sizeof number);
        if (sizeOut != nullptr)
            *sizeOut = sizeof number;
        return 0;
    }
    return QS_StorageError_InvalidMetadataName;
}

int32_t JobXmlReader::GetElementKey(std::u16string& key, uint32_t& number)
{
    key.clear();
    number = 0;
    int32_t status = GetAttribute(u"index", 0, sizeof number, &number, nullptr);
    if (status != QS_StorageError_InvalidMetadataName) {
        key = u"index";
        return status;
    }
    char16_t buffer[kKeyBufferSize / sizeof(char16_t)] = {};
    status = GetAttribute(u"Type", 2, kKeyBufferSize, buffer, nullptr);
    if (status == 0) {
        key = buffer;
        return 0;
    }
    if (status != QS_StorageError_InvalidMetadataName)
        return status;
    status = GetAttribute(u"ACC", 0, sizeof number, &number, nullptr);
    if (status != QS_StorageError_InvalidMetadataName) {
        key = u"ACC";
        return status;
    }
    return QS_StorageError_InvalidMetadataName;
}

int32_t JobXmlReader::WalkSection(const std::u16string& sectionPath, Handler handler, void* context)
{
    uint32_t count = 0;
    int32_t status = CountChildren(sectionPath, count);
    if (status != 0)
        return status;
    for (uint32_t index = 0; index < count; ++index) {
        std::u16string name;
        std::u16string text;
        status = GetChildNameAndText(sectionPath, index, name, text);
        if (status != 0)
            return status;
        if (name.empty())
            continue;
        std::u16string key;
        uint32_t number = 0;
        uint32_t attributeCount = 0;
        CountAttributes(attributeCount);
        if (attributeCount != 0) {
            status = GetElementKey(key, number);
            if (status != 0)
                return status;
        }
        status = handler(name, text, key, number, context);
        if (status != 0)
            return status;
    }
    return 0;
}
