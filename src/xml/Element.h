// Elements and attributes over the plug-in's implementation objects.
#pragma once

#include <cstdint>
#include <string>

#include "xml/Node.h"

namespace DOM {

class Attr;

class Element : public Node
{
public:
    explicit Element(CountedPtr<ImpElement> implementation);
    ~Element() override;

    virtual void getTagName(std::u16string& name);
    virtual void getAttribute(const std::u16string& name, std::u16string& value);
    virtual void setAttribute(const std::u16string& name, const std::u16string& value);
    virtual void removeAttribute(const std::u16string& name);
    virtual std::u16string getAttributeNS(const std::u16string& namespaceURI,
                                          const std::u16string& localName);
    virtual void setAttributeNS(const std::u16string& namespaceURI, const std::u16string& qualifiedName,
                                const std::u16string& value);
    virtual void removeAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName);
    virtual bool hasAttribute(const std::u16string& name);
    virtual bool hasAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName);
    virtual CountedPtr<Attr> getAttributeNode(const std::u16string& name);
    virtual CountedPtr<Attr> setAttributeNode(CountedPtr<Attr> attribute);
    virtual CountedPtr<Attr> removeAttributeNode(CountedPtr<Attr> attribute);
    virtual CountedPtr<NodeList> getElementsByTagName(const std::u16string& name);
    virtual CountedPtr<Attr> getAttributeNodeNS(const std::u16string& namespaceURI,
                                                const std::u16string& localName);
    virtual CountedPtr<Attr> setAttributeNodeNS(CountedPtr<Attr> attribute);
    virtual CountedPtr<NodeList> getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                        const std::u16string& localName);

private:
    CountedPtr<ImpElement> elementRef;
};

class Attr : public Node
{
public:
    explicit Attr(CountedPtr<ImpAttr> implementation);
    ~Attr() override;

    virtual void getName(std::u16string& name);
    virtual bool getSpecified();
    virtual void getValue(std::u16string& value);
    virtual void setValue(const std::u16string& value);
    virtual CountedPtr<Element> getOwnerElement();

    CountedPtr<ImpAttr> getAttrRef() const { return attrRef; }

private:
    CountedPtr<ImpAttr> attrRef;
};

} // namespace DOM
