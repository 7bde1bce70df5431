// One libxml2 document and everything the plug-in made for it. Every object handed out for the
// document shares this state, so the native document lives while any of them does. Nodes that
// are not in the tree (created, removed or replaced) are kept here and freed with the document:
// the plug-in never frees a node that an object may still stand for.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace XmlPluginImpl {

// What the document's options say about parsing and writing.
struct DocumentOptions
{
    bool preserveWhiteSpace = true;
    bool indent = false;
    uint32_t maxDepth = 256;
    bool omitDeclaration = false;
    uint32_t maxInputSize = 64u << 20;
    bool mergeCData = false;
};

struct ParseError
{
    int32_t code = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    std::u16string message;
};

class DocState
{
public:
    explicit DocState(xmlDocPtr document) : doc(document) {}
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    // Keeps a node that is, or may become, outside the tree.
    void Track(xmlNodePtr node)
    {
        if (node != nullptr)
            floating.insert(node);
    }
    // A namespace that no element owns yet.
    void TrackNamespace(xmlNsPtr ns)
    {
        if (ns != nullptr)
            orphanNamespaces.push_back(ns);
    }

    const xmlDocPtr doc;

private:
    std::unordered_set<xmlNodePtr> floating;
    std::vector<xmlNsPtr> orphanNamespaces;
};

using StatePtr = std::shared_ptr<DocState>;

// A new empty document.
StatePtr NewState();

} // namespace XmlPluginImpl
