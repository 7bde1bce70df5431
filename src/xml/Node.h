// The wrapper of one implementation node and the base of every node wrapper class. It forwards the
// W3C DOM Level 2 node operations to the plug-in's node and adds a tree walk, a user value and the
// factory that wraps an implementation node in the class of its node type.
#pragma once

#include <cstdint>
#include <string>

#include "xml/EventTarget.h"
#include "xml/ImpInterfaces.h"

namespace DOM {

class Document;
class NamedNodeMap;
class NodeList;

namespace NodeType {
inline constexpr int32_t Element = 1;
inline constexpr int32_t Attribute = 2;
inline constexpr int32_t Text = 3;
inline constexpr int32_t CDataSection = 4;
inline constexpr int32_t EntityReference = 5;
inline constexpr int32_t Entity = 6;
inline constexpr int32_t ProcessingInstruction = 7;
inline constexpr int32_t Comment = 8;
inline constexpr int32_t Document = 9;
inline constexpr int32_t DocumentType = 10;
inline constexpr int32_t DocumentFragment = 11;
inline constexpr int32_t Notation = 12;
} // namespace NodeType

class Node : public EventTargetImpl
{
public:
    Node() = default;
    explicit Node(CountedPtr<ImpNode> implementation);
    ~Node() override;

    virtual CountedPtr<Node> getParentNode();
    virtual CountedPtr<NodeList> getChildNodes();
    virtual CountedPtr<Node> getFirstChild();
    virtual CountedPtr<Node> getLastChild();
    virtual CountedPtr<Node> getPreviousSibling();
    virtual CountedPtr<Node> getNextSibling();
    virtual CountedPtr<Document> getOwnerDocument();
    virtual CountedPtr<Node> cloneNode(bool deep);
    virtual CountedPtr<NamedNodeMap> getAttributes();
    virtual CountedPtr<Node> insertBefore(CountedPtr<Node> newChild, CountedPtr<Node> refChild);
    virtual CountedPtr<Node> replaceChild(CountedPtr<Node> newChild, CountedPtr<Node> oldChild);
    virtual CountedPtr<Node> removeChild(CountedPtr<Node> oldChild);
    virtual CountedPtr<Node> appendChild(CountedPtr<Node> newChild);
    virtual int32_t getNodeType();
    virtual void getNodeName(std::u16string& name);
    virtual void getNodeValue(std::u16string& value);
    virtual void setNodeValue(const std::u16string& value);
    virtual bool hasChildNodes();
    virtual void normalize();
    virtual bool isSupported(const std::u16string& feature, const std::u16string& version);
    virtual void getNamespaceURI(std::u16string& uri);
    virtual void getPrefix(std::u16string& prefix);
    virtual void setPrefix(const std::u16string& prefix);
    virtual void getLocalName(std::u16string& name);
    virtual void getText(std::u16string& text);
    virtual bool hasAttributes();
    virtual uint32_t passThroughFirst();
    virtual void passThroughSecond(const std::u16string& text);
    virtual uint32_t passThroughThird();
    virtual CountedPtr<NodeList> selectNodes(const std::u16string& query);
    virtual CountedPtr<Node> selectSingleNode(const std::u16string& query);
    virtual void getXml(std::u16string& markup);
    // The next node of a breadth-first-like walk below this node's parent (see Node.cpp).
    virtual CountedPtr<Node> walkNext();
    virtual uint64_t setUserValue(const uint64_t& value);
    virtual uint64_t getUserValue();
    // A wrapper of the class of the node's type, carrying this wrapper's plug-in kind.
    virtual CountedPtr<Node> wrapNode(CountedPtr<ImpNode> implementation);

    // A new reference sharing this wrapper's implementation node.
    CountedPtr<ImpNode> getImplementationRef() const { return nodeRef; }

protected:
    // The implementation reference of an argument; empty for an empty argument.
    static CountedPtr<ImpNode> RefOf(const CountedPtr<Node>& node);
    // Raises E_XML_HIERARCHY_REQUEST for node types that cannot have children.
    void CheckHierarchy(ImpNode* bound);

private:
    CountedPtr<ImpNode> nodeRef;
    uint64_t userValue = 0;
};

} // namespace DOM
