// The plug-in's node objects: one small object per request, standing for a libxml2 node of a
// shared document state. The node operations themselves are the free functions of NodeOps.
#pragma once

#include <libxml/tree.h>

#include "DocState.h"
#include "PluginText.h"
#include "xml/ImpInterfaces.h"

namespace XmlPluginImpl {

// What every node object of this plug-in is, whatever interface it presents.
class NodeBase
{
public:
    // In the initialisers the parameter hides the member of the same name, so the move empties the
    // parameter and fills the member.
    NodeBase(StatePtr state, xmlNodePtr node) : state(std::move(state)), node(node) {}
    virtual ~NodeBase() = default;

    // Each object holds its own StatePtr, so the state can be reached from a node object even
    // after the document object is gone.
    StatePtr state;
    // Not owned: destroying the object leaves the native node alone. Several objects may point at
    // the same node.
    xmlNodePtr node;
};

// The native node behind an implementation object of this plug-in; null for anything else.
NodeBase* NativeOf(DOM::ImpNode* object);
// Borrows the pointer for the lookup; the result is valid only while some reference keeps the
// object alive.
inline NodeBase* NativeOf(const CountedPtr<DOM::ImpNode>& object)
{
    return NativeOf(object.Get());
}

// The object of the right interface for a native node; empty for null.
CountedPtr<DOM::ImpNode> MakeNode(const StatePtr& state, xmlNodePtr node);
// MakeNode decides the class from the node type, and the cast then asks for interface I. The
// caller must therefore name an interface that fits the node; null gives an empty pointer.
template <typename I> CountedPtr<I> MakeAs(const StatePtr& state, xmlNodePtr node)
{
    return MakeNode(state, node).DynamicCast<I>();
}

int32_t NodeTypeOf(xmlNodePtr node);

// The node operations, shared by every interface.
namespace NodeOps {
// The first parameter shows what a function needs. Those that build lists, maps or documents take
// a StatePtr to hand on, those that alter or copy nodes take the DocState itself, and plain
// readers take only the node.
xmlNodePtr FirstChild(xmlNodePtr node);
xmlNodePtr LastChild(xmlNodePtr node);
xmlNodePtr Parent(xmlNodePtr node);
xmlNodePtr Previous(xmlNodePtr node);
xmlNodePtr Next(xmlNodePtr node);
CountedPtr<DOM::ImpNodeList> ChildNodes(const StatePtr& state, xmlNodePtr node);
CountedPtr<DOM::ImpDocument> OwnerDocument(const StatePtr& state, xmlNodePtr node);
xmlNodePtr Clone(DocState& state, xmlNodePtr node, bool deep);
CountedPtr<DOM::ImpNamedNodeMap> Attributes(const StatePtr& state, xmlNodePtr node);
// Links or unlinks children; null when the operation is not allowed.
xmlNodePtr InsertBefore(DocState& state, xmlNodePtr parent, DOM::ImpNode* newChild, DOM::ImpNode* refChild);
xmlNodePtr Replace(DocState& state, xmlNodePtr parent, DOM::ImpNode* newChild, DOM::ImpNode* oldChild);
xmlNodePtr Remove(DocState& state, xmlNodePtr parent, DOM::ImpNode* oldChild);
std::u16string Name(xmlNodePtr node);
// Delivers the text through the reference; the return value is separate and is ignored by the
// callers getNodeValue and SplitText, which start from an empty string.
bool Value(xmlNodePtr node, std::u16string& value);
void SetValue(DocState& state, xmlNodePtr node, const std::u16string& value);
void Normalize(DocState& state, xmlNodePtr node);
std::u16string NamespaceURI(xmlNodePtr node);
std::u16string Prefix(xmlNodePtr node);
void SetPrefix(DocState& state, xmlNodePtr node, const std::u16string& prefix);
std::u16string LocalName(xmlNodePtr node);
std::u16string TextContent(xmlNodePtr node);
// Replaces everything inside the node by one text node.
void ReplaceContent(DocState& state, xmlNodePtr node, const std::string& utf8);
uint32_t Depth(xmlNodePtr node);
CountedPtr<DOM::ImpNodeList> Select(const StatePtr& state, xmlNodePtr node, const std::u16string& query);
// Returns a bare node where Select returns a finished list, so it needs no state and the caller
// does the wrapping.
xmlNodePtr SelectFirst(xmlNodePtr node, const std::u16string& query);
std::u16string Markup(xmlNodePtr node);
} // namespace NodeOps

template <typename I> class NodeImpl : public I, public NodeBase
{
public:
    NodeImpl(StatePtr state, xmlNodePtr node) : NodeBase(std::move(state), node) {}

    // The pattern used throughout: NodeOps yields a native node or null, and MakeNode turns null
    // into an empty pointer, so a missing relative needs no test here.
    CountedPtr<DOM::ImpNode> getParentNode() override { return MakeNode(state, NodeOps::Parent(node)); }
    CountedPtr<DOM::ImpNodeList> getChildNodes() override { return NodeOps::ChildNodes(state, node); }
    CountedPtr<DOM::ImpNode> getFirstChild() override { return MakeNode(state, NodeOps::FirstChild(node)); }
    CountedPtr<DOM::ImpNode> getLastChild() override { return MakeNode(state, NodeOps::LastChild(node)); }
    CountedPtr<DOM::ImpNode> getPreviousSibling() override
    {
        return MakeNode(state, NodeOps::Previous(node));
    }
    CountedPtr<DOM::ImpNode> getNextSibling() override { return MakeNode(state, NodeOps::Next(node)); }
    CountedPtr<DOM::ImpDocument> getOwnerDocument() override { return NodeOps::OwnerDocument(state, node); }
    CountedPtr<DOM::ImpNode> cloneNode(bool deep) override
    {
        return MakeNode(state, NodeOps::Clone(*state, node, deep));
    }
    CountedPtr<DOM::ImpNamedNodeMap> getAttributes() override { return NodeOps::Attributes(state, node); }
    // The result is empty when NodeOps refuses the operation, so a caller has to check it to learn
    // whether the child was linked.
    CountedPtr<DOM::ImpNode> insertBefore(CountedPtr<DOM::ImpNode> newChild,
                                          CountedPtr<DOM::ImpNode> refChild) override
    {
        return MakeNode(state, NodeOps::InsertBefore(*state, node, newChild.Get(), refChild.Get()));
    }
    CountedPtr<DOM::ImpNode> replaceChild(CountedPtr<DOM::ImpNode> newChild,
                                          CountedPtr<DOM::ImpNode> oldChild) override
    {
        return MakeNode(state, NodeOps::Replace(*state, node, newChild.Get(), oldChild.Get()));
    }
    CountedPtr<DOM::ImpNode> removeChild(CountedPtr<DOM::ImpNode> oldChild) override
    {
        return MakeNode(state, NodeOps::Remove(*state, node, oldChild.Get()));
    }
    // Appending is inserting with no reference child, so both share the same rules for what may be
    // linked.
    CountedPtr<DOM::ImpNode> appendChild(CountedPtr<DOM::ImpNode> newChild) override
    {
        return MakeNode(state, NodeOps::InsertBefore(*state, node, newChild.Get(), nullptr));
    }
    int32_t getNodeType() override { return NodeTypeOf(node); }
    void getNodeName(DOM::ImpString& out) override { Fill(out, NodeOps::Name(node)); }
    // The flag from Value is dropped: out is filled in either case, with an empty string if Value
    // wrote nothing.
    void getNodeValue(DOM::ImpString& out) override
    {
        std::u16string value;
        NodeOps::Value(node, value);
        Fill(out, std::move(value));
    }
    void setNodeValue(const std::u16string& value) override { NodeOps::SetValue(*state, node, value); }
    bool hasChildNodes() override { return NodeOps::FirstChild(node) != nullptr; }
    void normalize() override { NodeOps::Normalize(*state, node); }
    // Version may be left empty to accept either one: "Core" with "2.0" is supported, "XML" with
    // "3.0" is not. The answer does not depend on the node.
    bool isSupported(const std::u16string& feature, const std::u16string& version) override
    {
        return (feature == u"XML" || feature == u"Core") &&
               (version.empty() || version == u"1.0" || version == u"2.0");
    }
    void getNamespaceURI(DOM::ImpString& out) override { Fill(out, NodeOps::NamespaceURI(node)); }
    void getPrefix(DOM::ImpString& out) override { Fill(out, NodeOps::Prefix(node)); }
    void setPrefix(const std::u16string& prefix) override { NodeOps::SetPrefix(*state, node, prefix); }
    void getLocalName(DOM::ImpString& out) override { Fill(out, NodeOps::LocalName(node)); }
    void getText(DOM::ImpString& out) override { Fill(out, NodeOps::TextContent(node)); }
    // The type test must come first. Only elements have the properties field at that place;
    // attributes and DTDs use other structures behind the same pointer type, and reading it there
    // would give unrelated memory.
    bool hasAttributes() override { return node->type == XML_ELEMENT_NODE && node->properties != nullptr; }
    // Gives the line number libxml2 holds for the node. It reports -1 when it has none, and values
    // of zero or below become 0, so the cast to unsigned cannot produce a huge number.
    uint32_t passThroughFirst() override
    {
        const long line = xmlGetLineNo(node);
        return line > 0 ? static_cast<uint32_t>(line) : 0;
    }
    // Replaces the whole content by text: child elements are dropped, and markup characters in the
    // argument do not become nodes.
    void passThroughSecond(const std::u16string& text) override
    {
        NodeOps::ReplaceContent(*state, node, ToXmlText(text));
    }
    uint32_t passThroughThird() override { return NodeOps::Depth(node); }
    CountedPtr<DOM::ImpNodeList> selectNodes(const std::u16string& query) override
    {
        return NodeOps::Select(state, node, query);
    }
    CountedPtr<DOM::ImpNode> selectSingleNode(const std::u16string& query) override
    {
        return MakeNode(state, NodeOps::SelectFirst(node, query));
    }
    void getXml(DOM::ImpString& out) override { Fill(out, NodeOps::Markup(node)); }
    // Hands out the raw xmlNodePtr without a StatePtr, so the receiver has to keep an object of
    // this document while using it.
    void* nativeHandle() override { return node; }
    // Compares native nodes rather than objects, because each request for a node makes a new
    // object. A null or foreign object has no native node and is never the same.
    bool isSameNode(DOM::ImpNode* other) override
    {
        const NodeBase* native = NativeOf(other);
        return native != nullptr && native->node == node;
    }
};

} // namespace XmlPluginImpl
