#include "xml/Element.h"

#include "xml/NodeList.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;
using Detail::Wrap;

namespace {

CountedPtr<ImpAttr> AttrRefOf(CountedPtr<Attr>& attribute)
{
    CountedPtr<ImpAttr> reference = attribute ? attribute->getAttrRef() : CountedPtr<ImpAttr>();
    attribute.Release();
    return reference;
}

} // namespace

Element::Element(CountedPtr<ImpElement> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), elementRef(std::move(implementation))
{
}

Element::~Element()
{
    Detail::HandBack(elementRef, pluginKind);
}

void Element::getTagName(std::u16string& name)
{
    Detail::ReadString(elementRef, pluginKind, name, &ImpElement::getTagName);
}

void Element::getAttribute(const std::u16string& name, std::u16string& value)
{
    ImpElement* bound = Bound(elementRef);
    Detail::StringResult(pluginKind, value, [&](ImpString& s) { bound->getAttribute(name, s); });
}

void Element::setAttribute(const std::u16string& name, const std::u16string& value)
{
    Bound(elementRef)->setAttribute(name, value);
}

void Element::removeAttribute(const std::u16string& name)
{
    Bound(elementRef)->removeAttribute(name);
}

std::u16string Element::getAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName)
{
    return Bound(elementRef)->getAttributeNS(namespaceURI, localName);
}

void Element::setAttributeNS(const std::u16string& namespaceURI, const std::u16string& qualifiedName,
                             const std::u16string& value)
{
    Bound(elementRef)->setAttributeNS(namespaceURI, qualifiedName, value);
}

void Element::removeAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName)
{
    Bound(elementRef)->removeAttributeNS(namespaceURI, localName);
}

bool Element::hasAttribute(const std::u16string& name)
{
    return Bound(elementRef)->hasAttribute(name);
}

bool Element::hasAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName)
{
    return Bound(elementRef)->hasAttributeNS(namespaceURI, localName);
}

CountedPtr<Attr> Element::getAttributeNode(const std::u16string& name)
{
    return Wrap<Attr>(Bound(elementRef)->getAttributeNode(name), pluginKind);
}

CountedPtr<Attr> Element::setAttributeNode(CountedPtr<Attr> attribute)
{
    ImpElement* bound = Bound(elementRef);
    return Wrap<Attr>(bound->setAttributeNode(AttrRefOf(attribute)), pluginKind);
}

CountedPtr<Attr> Element::removeAttributeNode(CountedPtr<Attr> attribute)
{
    ImpElement* bound = Bound(elementRef);
    return Wrap<Attr>(bound->removeAttributeNode(AttrRefOf(attribute)), pluginKind);
}

CountedPtr<NodeList> Element::getElementsByTagName(const std::u16string& name)
{
    return Wrap<NodeList>(Bound(elementRef)->getElementsByTagName(name), pluginKind);
}

CountedPtr<Attr> Element::getAttributeNodeNS(const std::u16string& namespaceURI,
                                             const std::u16string& localName)
{
    return Wrap<Attr>(Bound(elementRef)->getAttributeNodeNS(namespaceURI, localName), pluginKind);
}

CountedPtr<Attr> Element::setAttributeNodeNS(CountedPtr<Attr> attribute)
{
    ImpElement* bound = Bound(elementRef);
    return Wrap<Attr>(bound->setAttributeNodeNS(AttrRefOf(attribute)), pluginKind);
}

CountedPtr<NodeList> Element::getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                     const std::u16string& localName)
{
    return Wrap<NodeList>(Bound(elementRef)->getElementsByTagNameNS(namespaceURI, localName), pluginKind);
}

Attr::Attr(CountedPtr<ImpAttr> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), attrRef(std::move(implementation))
{
}

Attr::~Attr()
{
    Detail::HandBack(attrRef, pluginKind);
}

void Attr::getName(std::u16string& name)
{
    Detail::ReadString(attrRef, pluginKind, name, &ImpAttr::getName);
}

bool Attr::getSpecified()
{
    return Bound(attrRef)->getSpecified();
}

void Attr::getValue(std::u16string& value)
{
    Detail::ReadString(attrRef, pluginKind, value, &ImpAttr::getValue);
}

void Attr::setValue(const std::u16string& value)
{
    Bound(attrRef)->setValue(value);
}

CountedPtr<Element> Attr::getOwnerElement()
{
    return Wrap<Element>(Bound(attrRef)->getOwnerElement(), pluginKind);
}

} // namespace DOM
