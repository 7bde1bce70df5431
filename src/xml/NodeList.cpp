#include "xml/NodeList.h"

#include "xml/Node.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;

NodeList::NodeList(CountedPtr<ImpNodeList> implementation) : listRef(std::move(implementation)) {}

NodeList::~NodeList()
{
    Detail::HandBack(listRef, pluginKind);
}

uint32_t NodeList::getLength()
{
    return Bound(listRef)->getLength();
}

CountedPtr<Node> NodeList::item(uint32_t index)
{
    return WrapNodeOfKind(Bound(listRef)->item(index), pluginKind);
}

uint32_t NodeList::passThrough()
{
    return Bound(listRef)->passThrough();
}

NamedNodeMap::NamedNodeMap(CountedPtr<ImpNamedNodeMap> implementation) : mapRef(std::move(implementation)) {}

NamedNodeMap::~NamedNodeMap()
{
    Detail::HandBack(mapRef, pluginKind);
}

uint32_t NamedNodeMap::getLength()
{
    return Bound(mapRef)->getLength();
}

CountedPtr<Node> NamedNodeMap::getNamedItem(const std::u16string& name)
{
    return WrapNodeOfKind(Bound(mapRef)->getNamedItem(name), pluginKind);
}

CountedPtr<Node> NamedNodeMap::setNamedItem(CountedPtr<Node> node)
{
    ImpNamedNodeMap* bound = Bound(mapRef);
    CountedPtr<ImpNode> argument = node ? node->getImplementationRef() : CountedPtr<ImpNode>();
    node.Release();
    return WrapNodeOfKind(bound->setNamedItem(std::move(argument)), pluginKind);
}

CountedPtr<Node> NamedNodeMap::removeNamedItem(const std::u16string& name)
{
    return WrapNodeOfKind(Bound(mapRef)->removeNamedItem(name), pluginKind);
}

CountedPtr<Node> NamedNodeMap::item(uint32_t index)
{
    return WrapNodeOfKind(Bound(mapRef)->item(index), pluginKind);
}

CountedPtr<Node> NamedNodeMap::getNamedItemNS(const std::u16string& namespaceURI,
                                              const std::u16string& localName)
{
    return WrapNodeOfKind(Bound(mapRef)->getNamedItemNS(namespaceURI, localName), pluginKind);
}

CountedPtr<Node> NamedNodeMap::setNamedItemNS(CountedPtr<Node> node)
{
    ImpNamedNodeMap* bound = Bound(mapRef);
    CountedPtr<ImpNode> argument = node ? node->getImplementationRef() : CountedPtr<ImpNode>();
    node.Release();
    return WrapNodeOfKind(bound->setNamedItemNS(std::move(argument)), pluginKind);
}

CountedPtr<Node> NamedNodeMap::removeNamedItemNS(const std::u16string& namespaceURI,
                                                 const std::u16string& localName)
{
    return WrapNodeOfKind(Bound(mapRef)->removeNamedItemNS(namespaceURI, localName), pluginKind);
}

} // namespace DOM
