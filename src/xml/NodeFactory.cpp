#include "xml/Document.h"
#include "xml/Element.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"
#include "xml/WrapperSupport.h"

namespace DOM {

namespace {

// A wrapper of class W over the node's specific interface I. The interface is tested by class
// identity; a plug-in object without it gives an unbound wrapper.
template <typename W, typename I> CountedPtr<Node> Make(const CountedPtr<ImpNode>& implementation)
{
    return CountedPtr<Node>(CountedPtr<W>(new W(implementation.DynamicCast<I>())));
}

CountedPtr<Node> MakeForType(const CountedPtr<ImpNode>& implementation)
{
    switch (implementation->getNodeType()) {
    case NodeType::Element:
        return Make<Element, ImpElement>(implementation);
    case NodeType::Attribute:
        return Make<Attr, ImpAttr>(implementation);
    case NodeType::Text:
        return Make<Text, ImpText>(implementation);
    case NodeType::CDataSection:
        return Make<CDATASection, ImpCDATASection>(implementation);
    case NodeType::EntityReference:
        return Make<EntityReference, ImpEntityReference>(implementation);
    case NodeType::Entity:
        return Make<Entity, ImpEntity>(implementation);
    case NodeType::ProcessingInstruction:
        return Make<ProcessingInstruction, ImpProcessingInstruction>(implementation);
    case NodeType::Comment:
        return Make<Comment, ImpComment>(implementation);
    case NodeType::Document:
        return Make<Document, ImpDocument>(implementation);
    case NodeType::DocumentType:
        return Make<DocumentType, ImpDocumentType>(implementation);
    case NodeType::DocumentFragment:
        return Make<DocumentFragment, ImpDocumentFragment>(implementation);
    case NodeType::Notation:
        return Make<Notation, ImpNotation>(implementation);
    default:
        return CountedPtr<Node>(new Node(implementation));
    }
}

} // namespace

CountedPtr<Node> WrapNodeOfKind(CountedPtr<ImpNode> implementation, int32_t pluginKind)
{
    if (!implementation)
        return {};
    CountedPtr<Node> wrapper = MakeForType(implementation);
    implementation.Release();
    wrapper->pluginKind = pluginKind;
    return wrapper;
}

CountedPtr<Node> Node::wrapNode(CountedPtr<ImpNode> implementation)
{
    return WrapNodeOfKind(std::move(implementation), pluginKind);
}

} // namespace DOM
