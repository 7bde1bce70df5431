// The two node collections: a node list (children, query results) and a named node map
// (attributes, and the entities and notations of a document type).
#pragma once

#include <cstdint>
#include <string>

#include "xml/ImpInterfaces.h"

namespace DOM {

class Node;

class NodeList : public CommonBase
{
public:
    explicit NodeList(CountedPtr<ImpNodeList> implementation);
    ~NodeList() override;
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    virtual uint32_t getLength();
    virtual CountedPtr<Node> item(uint32_t index);
    // The number of element nodes in the list.
    virtual uint32_t passThrough();

    int32_t pluginKind = 1;

private:
    CountedPtr<ImpNodeList> listRef;
};

class NamedNodeMap : public CommonBase
{
public:
    explicit NamedNodeMap(CountedPtr<ImpNamedNodeMap> implementation);
    ~NamedNodeMap() override;
    NamedNodeMap(const NamedNodeMap&) = delete;
    NamedNodeMap& operator=(const NamedNodeMap&) = delete;

    virtual uint32_t getLength();
    virtual CountedPtr<Node> getNamedItem(const std::u16string& name);
    virtual CountedPtr<Node> setNamedItem(CountedPtr<Node> node);
    virtual CountedPtr<Node> removeNamedItem(const std::u16string& name);
    virtual CountedPtr<Node> item(uint32_t index);
    virtual CountedPtr<Node> getNamedItemNS(const std::u16string& namespaceURI,
                                            const std::u16string& localName);
    virtual CountedPtr<Node> setNamedItemNS(CountedPtr<Node> node);
    virtual CountedPtr<Node> removeNamedItemNS(const std::u16string& namespaceURI,
                                               const std::u16string& localName);

    int32_t pluginKind = 1;

private:
    CountedPtr<ImpNamedNodeMap> mapRef;
};

// Wraps an implementation node in the class of its node type, with the given plug-in kind.
CountedPtr<Node> WrapNodeOfKind(CountedPtr<ImpNode> implementation, int32_t pluginKind);

} // namespace DOM
