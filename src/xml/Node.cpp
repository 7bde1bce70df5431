#include "xml/Node.h"

#include "core/Messages.h"
#include "core/TovinText.h"
#include "xml/Document.h"
#include "xml/NodeList.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;

Node::Node(CountedPtr<ImpNode> implementation) : nodeRef(std::move(implementation)) {}

Node::~Node()
{
    Detail::HandBack(nodeRef, pluginKind);
}

CountedPtr<ImpNode> Node::RefOf(const CountedPtr<Node>& node)
{
    return node ? node->getImplementationRef() : CountedPtr<ImpNode>();
}

CountedPtr<Node> Node::getParentNode()
{
    return wrapNode(Bound(nodeRef)->getParentNode());
}

CountedPtr<NodeList> Node::getChildNodes()
{
    return Detail::Wrap<NodeList>(Bound(nodeRef)->getChildNodes(), pluginKind);
}

CountedPtr<Node> Node::getFirstChild()
{
    return wrapNode(Bound(nodeRef)->getFirstChild());
}
CountedPtr<Node> Node::getLastChild()
{
    return wrapNode(Bound(nodeRef)->getLastChild());
}
CountedPtr<Node> Node::getPreviousSibling()
{
    return wrapNode(Bound(nodeRef)->getPreviousSibling());
}
CountedPtr<Node> Node::getNextSibling()
{
    return wrapNode(Bound(nodeRef)->getNextSibling());
}

CountedPtr<Document> Node::getOwnerDocument()
{
    return Detail::Wrap<Document>(Bound(nodeRef)->getOwnerDocument(), pluginKind);
}

CountedPtr<Node> Node::cloneNode(bool deep)
{
    return wrapNode(Bound(nodeRef)->cloneNode(deep));
}

CountedPtr<NamedNodeMap> Node::getAttributes()
{
    return Detail::Wrap<NamedNodeMap>(Bound(nodeRef)->getAttributes(), pluginKind);
}

void Node::CheckHierarchy(ImpNode* bound)
{
    switch (bound->getNodeType()) {
    case NodeType::Attribute:
    case NodeType::Text:
    case NodeType::CDataSection:
    case NodeType::ProcessingInstruction:
    case NodeType::Comment:
        throw IDOMException(Messages::XmlHierarchyRequest, DomCode::HierarchyRequest);
    default:
        break;
    }
}

CountedPtr<Node> Node::insertBefore(CountedPtr<Node> newChild, CountedPtr<Node> refChild)
{
    ImpNode* bound = Bound(nodeRef);
    CheckHierarchy(bound);
    return wrapNode(bound->insertBefore(RefOf(newChild), RefOf(refChild)));
}

CountedPtr<Node> Node::replaceChild(CountedPtr<Node> newChild, CountedPtr<Node> oldChild)
{
    ImpNode* bound = Bound(nodeRef);
    CheckHierarchy(bound);
    return wrapNode(bound->replaceChild(RefOf(newChild), RefOf(oldChild)));
}

CountedPtr<Node> Node::removeChild(CountedPtr<Node> oldChild)
{
    return wrapNode(Bound(nodeRef)->removeChild(RefOf(oldChild)));
}

CountedPtr<Node> Node::appendChild(CountedPtr<Node> newChild)
{
    ImpNode* bound = Bound(nodeRef);
    CheckHierarchy(bound);
    return wrapNode(bound->appendChild(RefOf(newChild)));
}

int32_t Node::getNodeType()
{
    return Bound(nodeRef)->getNodeType();
}

void Node::getNodeName(std::u16string& name)
{
    Detail::ReadString(nodeRef, pluginKind, name, &ImpNode::getNodeName);
}

void Node::getNodeValue(std::u16string& value)
{
    Detail::ReadString(nodeRef, pluginKind, value, &ImpNode::getNodeValue);
}

void Node::setNodeValue(const std::u16string& value)
{
    Bound(nodeRef)->setNodeValue(value);
}
bool Node::hasChildNodes()
{
    return Bound(nodeRef)->hasChildNodes();
}
void Node::normalize()
{
    Bound(nodeRef)->normalize();
}

bool Node::isSupported(const std::u16string& feature, const std::u16string& version)
{
    return Bound(nodeRef)->isSupported(feature, version);
}

void Node::getNamespaceURI(std::u16string& uri)
{
    Detail::ReadString(nodeRef, pluginKind, uri, &ImpNode::getNamespaceURI);
}

void Node::getPrefix(std::u16string& prefix)
{
    Detail::ReadString(nodeRef, pluginKind, prefix, &ImpNode::getPrefix);
}

void Node::setPrefix(const std::u16string& prefix)
{
    std::u16string uri;
    getNamespaceURI(uri);
    if (uri.empty())
        throw IDOMException(Messages::XmlNamespace, DomCode::Namespace);
    nodeRef->setPrefix(prefix);
}

void Node::getLocalName(std::u16string& name)
{
    Detail::ReadString(nodeRef, pluginKind, name, &ImpNode::getLocalName);
}

void Node::getText(std::u16string& text)
{
    Detail::ReadString(nodeRef, pluginKind, text, &ImpNode::getText);
}

bool Node::hasAttributes()
{
    return Bound(nodeRef)->hasAttributes();
}
uint32_t Node::passThroughFirst()
{
    return Bound(nodeRef)->passThroughFirst();
}
void Node::passThroughSecond(const std::u16string& text)
{
    Bound(nodeRef)->passThroughSecond(text);
}
uint32_t Node::passThroughThird()
{
    return Bound(nodeRef)->passThroughThird();
}

CountedPtr<NodeList> Node::selectNodes(const std::u16string& query)
{
    if (!nodeRef) {
        // Raised from a message of its own number, not the table's entry.
        const TovinText message(15, "E_XML_INVALID_ACCESS");
        throw IDOMException(message, DomCode::InvalidAccess);
    }
    return Detail::Wrap<NodeList>(nodeRef->selectNodes(query), pluginKind);
}

CountedPtr<Node> Node::selectSingleNode(const std::u16string& query)
{
    return wrapNode(Bound(nodeRef)->selectSingleNode(query));
}

void Node::getXml(std::u16string& markup)
{
    Detail::ReadString(nodeRef, pluginKind, markup, &ImpNode::getXml);
}

// Siblings first; then the first child found among the parent's children; then, going up, the
// first child of a following sibling of an ancestor. From A in R(A(A1, A2), B(B1), C) it visits
// B, C, A1, A2, B1 and ends.
CountedPtr<Node> Node::walkNext()
{
    CountedPtr<Node> result = getNextSibling();
    if (result)
        return result;
    CountedPtr<Node> parent = getParentNode();
    if (!parent)
        return getFirstChild();
    CountedPtr<NodeList> children = parent->getChildNodes();
    for (uint32_t index = 0; children && index < children->getLength(); ++index) {
        CountedPtr<Node> child = children->item(index);
        if (!child)
            continue;
        result = child->getFirstChild();
        if (result)
            return result;
    }
    CountedPtr<Node> current = parent;
    while (current) {
        CountedPtr<Node> sibling = current->getNextSibling();
        if (sibling) {
            current = sibling;
            result = current->getFirstChild();
            if (result)
                return result;
            continue;
        }
        current = current->getParentNode();
    }
    return {};
}

uint64_t Node::setUserValue(const uint64_t& value)
{
    userValue = value;
    return userValue;
}

uint64_t Node::getUserValue()
{
    return userValue;
}

} // namespace DOM
