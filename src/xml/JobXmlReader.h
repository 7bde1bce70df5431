// One job description file loaded through the XML plug-in, with the reads the section walk needs.
// Every operation answers a status of the C interface.
#pragma once

#include <cstdint>
#include <string>

#include "core/CountedPtr.h"

namespace DOM {
class DOMImplementation;
class Document;
class Node;
class NodeList;
} // namespace DOM

// Copies the text and its terminating zero (2 x length + 2 bytes); the size out is that number
// even when the buffer is too small, which fails with -97010.
int32_t CopyWideStringToBuffer(const std::u16string& text, uint32_t bufferSize, void* buffer,
                               uint32_t* sizeOut);

class JobXmlReader
{
public:
    using Handler = int32_t (*)(const std::u16string& name, const std::u16string& text,
                                const std::u16string& key, uint32_t number, void* context);

    // Obtains the automatic XML plug-in and creates an empty document through it.
    JobXmlReader();
    // Releases the document and every XML plug-in.
    ~JobXmlReader();
    JobXmlReader(const JobXmlReader&) = delete;
    JobXmlReader& operator=(const JobXmlReader&) = delete;

    int32_t Load(const std::u16string& path);
    int32_t GetPathText(const std::u16string& path, std::u16string& text);
    int32_t CountChildren(const std::u16string& path, uint32_t& count);
    // Mode 0 the child's name, 1 its text content, 2 its value; the child becomes the current node.
    int32_t GetChildString(const std::u16string& path, uint32_t mode, uint32_t index, std::u16string& text);
    int32_t GetChildNameAndText(const std::u16string& path, uint32_t index, std::u16string& name,
                                std::u16string& text);
    int32_t CountAttributes(uint32_t& count);
    // Type 0 a signed and 1 an unsigned number (4 bytes), 2 a wide string with its zero.
    int32_t GetAttribute(const std::u16string& name, uint32_t type, uint32_t bufferSize, void* buffer,
                         uint32_t* sizeOut);
    int32_t GetElementKey(std::u16string& key, uint32_t& number);
    int32_t WalkSection(const std::u16string& sectionPath, Handler handler, void* context);

private:
    void ReleaseAll();

    CountedPtr<DOM::DOMImplementation> implementation;
    CountedPtr<DOM::Document> document;
    std::u16string serialisedText;
    CountedPtr<DOM::Node> currentNode;

    // The node list that the last path selected, with a cursor on its last child read. The
    // document does not change while it is walked, so a walk reads each child by one step from
    // the one before instead of selecting and counting again: a section of many entries is read
    // in time that grows with its size, not with its square.
    struct SelectedChildren
    {
        std::u16string path;
        CountedPtr<DOM::NodeList> list;
        uint32_t length = 0;
        uint32_t cursorIndex = 0;
        CountedPtr<DOM::Node> cursorNode;
    };
    // The child with that index of the node that the path selects; a status of GetChildString.
    int32_t SelectChild(const std::u16string& path, uint32_t index, CountedPtr<DOM::Node>& child);

    SelectedChildren selection;
};
