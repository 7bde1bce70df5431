/*
 * Reads, changes and searches the attributes and descendants of a libxml2 element on behalf of the
 * DOM element interface. The lookups in AttributeOps return bare pointers into the element's own
 * property list; the methods then read text from them through NodeOps or wrap them with MakeAs. An
 * attribute taken off an element is unlinked and handed to the document state rather than freed
 * here, since objects may still point at it. Setting by node goes through one shared routine that
 * reports refusal separately from the attribute it displaced. Tag name searches collect their
 * matches once into a StaticList.
 */
#include "PluginClasses.h"
#include "PluginText.h"

namespace XmlPluginImpl {

namespace {

// Builds the name as written in markup: prefix xlink and local name href give "xlink:href", while
// an attribute without a prefix yields its bare local name.
std::string AttributeName(xmlAttrPtr attribute)
{
    std::string name = reinterpret_cast<const char*>(attribute->name);
    if (attribute->ns != nullptr && attribute->ns->prefix != nullptr)
        name = reinterpret_cast<const char*>(attribute->ns->prefix) + (":" + name);
    return name;
}

// The namespace for an attribute placed on the element: one in scope with the same prefix and
// URI, or a new declaration on the element.
xmlNsPtr NamespaceOn(xmlNodePtr element, const xmlChar* href, const xmlChar* prefix)
{
    // The prefix may be bound to a different URI at this point of the tree, so a hit counts only
    // if the URI agrees too. A null prefix looks for the default declaration.
    xmlNsPtr ns = xmlSearchNs(element->doc, element, prefix);
    if (ns != nullptr && xmlStrEqual(ns->href, href))
        return ns;
    return xmlNewNs(element, href, prefix);
}

} // namespace

// The prefix counts as part of the name: for an element svg:rect, "svg:rect" matches and "rect"
// does not. The wildcard "*" takes an element of any name.
bool MatchesName(xmlNodePtr element, const std::string& qualifiedName)
{
    if (qualifiedName == "*")
        return true;
    std::string name = reinterpret_cast<const char*>(element->name);
    if (element->ns != nullptr && element->ns->prefix != nullptr)
        name = reinterpret_cast<const char*>(element->ns->prefix) + (":" + name);
    return name == qualifiedName;
}

// Compares URI and local name separately, each with its own "*" wildcard, and ignores the prefix.
// An element svg:rect matches "*" with "rect" just as it matches its URI with "*".
bool MatchesNS(xmlNodePtr element, const std::string& namespaceURI, const std::string& localName)
{
    const std::string href = element->ns != nullptr ? reinterpret_cast<const char*>(element->ns->href) : "";
    return (localName == "*" || localName == reinterpret_cast<const char*>(element->name)) &&
           (namespaceURI == "*" || namespaceURI == href);
}

namespace AttributeOps {

// Compares the full qualified name, so the result depends on the prefix in use. The first match in
// list order wins. Parsed namespace declarations sit in a separate libxml2 list and are not found
// here.
xmlAttrPtr Find(xmlNodePtr element, const std::u16string& qualifiedName)
{
    const std::string name = ToUtf8(qualifiedName);
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        if (AttributeName(attribute) == name)
            return attribute;
    }
    return nullptr;
}

// Ignores the prefix, so a:id and b:id count as the same attribute when both prefixes stand for
// one URI. Unlike MatchesNS it has no wildcard: "*" is compared as plain text.
xmlAttrPtr FindNS(xmlNodePtr element, const std::u16string& namespaceURI, const std::u16string& localName)
{
    const std::string href = ToUtf8(namespaceURI);
    const std::string local = ToUtf8(localName);
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        const std::string attributeHref =
            attribute->ns != nullptr ? reinterpret_cast<const char*>(attribute->ns->href) : "";
        if (attributeHref == href && local == reinterpret_cast<const char*>(attribute->name))
            return attribute;
    }
    return nullptr;
}

// Accepts null so that callers can pass a lookup result straight in. xmlUnlinkNode does not free
// the attribute, but the tree no longer reaches it afterwards, so the state has to be told about
// it.
void Detach(DocState& state, xmlAttrPtr attribute)
{
    if (attribute == nullptr)
        return;
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attribute));
    state.Track(reinterpret_cast<xmlNodePtr>(attribute));
}

// Puts the attribute behind object on element and returns the one it displaced. The accepted flag
// is needed because null is returned both on refusal and when nothing was displaced.
xmlAttrPtr Set(DocState& state, xmlNodePtr element, DOM::ImpNode* object, bool byNamespace, bool& accepted)
{
    accepted = false;
    NodeBase* native = NativeOf(object);
    if (native == nullptr || native->node->type != XML_ATTRIBUTE_NODE || native->state->doc != state.doc)
        return nullptr;
    auto attribute = reinterpret_cast<xmlAttrPtr>(native->node);
    // Already in place: nothing is relinked, and the attribute itself is returned as the result.
    if (attribute->parent == element) {
        accepted = true;
        return attribute;
    }
    // An attribute still on another element is refused; linking it here as well would tie two
    // property lists together.
    if (attribute->parent != nullptr)
        return nullptr;
    xmlAttrPtr replaced = nullptr;
    // The lookup follows the caller's notion of equality. By namespace, b:id displaces an a:id of
    // the same URI; by qualified name the two differ.
    if (byNamespace) {
        const std::u16string href = attribute->ns != nullptr ? ToWide(attribute->ns->href) : std::u16string();
        replaced = FindNS(element, href, ToWide(attribute->name));
    } else {
        replaced = Find(element, ToWide(Xml(AttributeName(attribute))));
    }
    // Done before linking. If the displaced attribute was the only one, properties is null from
    // here on and the branch for an empty list applies.
    Detach(state, replaced);
    // An xmlNs belongs to the element that declares it, so the attribute is bound to a declaration
    // in scope here instead of keeping its old pointer.
    if (attribute->ns != nullptr)
        attribute->ns = NamespaceOn(element, attribute->ns->href, attribute->ns->prefix);
    attribute->parent = element;
    attribute->next = nullptr;
    attribute->prev = nullptr;
    if (element->properties == nullptr) {
        element->properties = attribute;
    } else {
        // libxml2 stores no tail pointer for attributes, so the end has to be found by walking.
        xmlAttrPtr last = element->properties;
        while (last->next != nullptr)
            last = last->next;
        last->next = attribute;
        attribute->prev = last;
    }
    accepted = true;
    return replaced;
}

} // namespace AttributeOps

void ElementImpl::getTagName(DOM::ImpString& out)
{
    getNodeName(out);
}

// A missing attribute and one with empty text both pass an empty string to Fill; hasAttribute
// tells them apart.
void ElementImpl::getAttribute(const std::u16string& name, DOM::ImpString& out)
{
    xmlAttrPtr attribute = AttributeOps::Find(node, name);
    Fill(out, attribute != nullptr ? NodeOps::TextContent(reinterpret_cast<xmlNodePtr>(attribute))
                                   : std::u16string());
}

void ElementImpl::setAttribute(const std::u16string& name, const std::u16string& value)
{
    xmlAttrPtr attribute = AttributeOps::Find(node, name);
    if (attribute == nullptr) {
        // The name is converted only when an attribute must be created. If nothing comes back, the
        // call ends without a change.
        const std::string attributeName = ToXmlName(name);
        if (attributeName.empty())
            return;
        // Created without a value; the step below writes the text for new and existing attributes
        // alike.
        attribute = xmlNewProp(node, Xml(attributeName), nullptr);
    }
    if (attribute != nullptr)
        NodeOps::ReplaceContent(*state, reinterpret_cast<xmlNodePtr>(attribute), ToXmlText(value));
}

void ElementImpl::removeAttribute(const std::u16string& name)
{
    AttributeOps::Detach(*state, AttributeOps::Find(node, name));
}

std::u16string ElementImpl::getAttributeNS(const std::u16string& namespaceURI,
                                           const std::u16string& localName)
{
    xmlAttrPtr attribute = AttributeOps::FindNS(node, namespaceURI, localName);
    return attribute != nullptr ? NodeOps::TextContent(reinterpret_cast<xmlNodePtr>(attribute))
                                : std::u16string();
}

void ElementImpl::setAttributeNS(const std::u16string& namespaceURI, const std::u16string& qualifiedName,
                                 const std::u16string& value)
{
    const std::string name = ToXmlName(qualifiedName);
    if (name.empty())
        return;
    // For "xlink:href" the colon is at 5, giving prefix "xlink" and local name "href". Without a
    // colon the whole name is local and the prefix stays empty.
    const size_t colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    // A name such as "a:" has no local part, and a prefix without a URI has nothing to stand for;
    // both leave the element unchanged.
    if (local.empty() || (namespaceURI.empty() && !prefix.empty()))
        return;
    const std::u16string wideLocal = ToWide(Xml(local));
    xmlAttrPtr attribute = AttributeOps::FindNS(node, namespaceURI, wideLocal);
    if (attribute == nullptr) {
        xmlNsPtr ns = nullptr;
        if (!namespaceURI.empty())
            ns = NamespaceOn(node, Xml(ToXmlText(namespaceURI)), prefix.empty() ? nullptr : Xml(prefix));
        attribute = xmlNewNsProp(node, ns, Xml(local), nullptr);
    }
    if (attribute != nullptr)
        NodeOps::ReplaceContent(*state, reinterpret_cast<xmlNodePtr>(attribute), ToXmlText(value));
}

void ElementImpl::removeAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName)
{
    AttributeOps::Detach(*state, AttributeOps::FindNS(node, namespaceURI, localName));
}

bool ElementImpl::hasAttribute(const std::u16string& name)
{
    return AttributeOps::Find(node, name) != nullptr;
}

bool ElementImpl::hasAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName)
{
    return AttributeOps::FindNS(node, namespaceURI, localName) != nullptr;
}

CountedPtr<DOM::ImpAttr> ElementImpl::getAttributeNode(const std::u16string& name)
{
    return MakeAs<DOM::ImpAttr>(state, reinterpret_cast<xmlNodePtr>(AttributeOps::Find(node, name)));
}

CountedPtr<DOM::ImpAttr> ElementImpl::setAttributeNode(CountedPtr<DOM::ImpAttr> attribute)
{
    bool accepted = false;
    xmlAttrPtr replaced = AttributeOps::Set(*state, node, attribute.Get(), false, accepted);
    return accepted ? MakeAs<DOM::ImpAttr>(state, reinterpret_cast<xmlNodePtr>(replaced))
                    : CountedPtr<DOM::ImpAttr>();
}

CountedPtr<DOM::ImpAttr> ElementImpl::removeAttributeNode(CountedPtr<DOM::ImpAttr> attribute)
{
    // An attribute of another element, or one already removed, fails the parent test and stays as
    // it is.
    NodeBase* native = NativeOf(attribute.Get());
    if (native == nullptr || native->node->type != XML_ATTRIBUTE_NODE || native->node->parent != node)
        return {};
    AttributeOps::Detach(*state, reinterpret_cast<xmlAttrPtr>(native->node));
    return attribute;
}

// The matches are gathered now, so elements added to the tree later do not appear in the returned
// list.
CountedPtr<DOM::ImpNodeList> ElementImpl::getElementsByTagName(const std::u16string& name)
{
    const std::string tag = ToUtf8(name);
    return CountedPtr<DOM::ImpNodeList>(new StaticList(
        state, ElementsBelow(node, [&](xmlNodePtr element) { return MatchesName(element, tag); })));
}

CountedPtr<DOM::ImpAttr> ElementImpl::getAttributeNodeNS(const std::u16string& namespaceURI,
                                                         const std::u16string& localName)
{
    return MakeAs<DOM::ImpAttr>(
        state, reinterpret_cast<xmlNodePtr>(AttributeOps::FindNS(node, namespaceURI, localName)));
}

CountedPtr<DOM::ImpAttr> ElementImpl::setAttributeNodeNS(CountedPtr<DOM::ImpAttr> attribute)
{
    bool accepted = false;
    xmlAttrPtr replaced = AttributeOps::Set(*state, node, attribute.Get(), true, accepted);
    return accepted ? MakeAs<DOM::ImpAttr>(state, reinterpret_cast<xmlNodePtr>(replaced))
                    : CountedPtr<DOM::ImpAttr>();
}

CountedPtr<DOM::ImpNodeList> ElementImpl::getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                                 const std::u16string& localName)
{
    const std::string uri = ToUtf8(namespaceURI);
    const std::string local = ToUtf8(localName);
    return CountedPtr<DOM::ImpNodeList>(new StaticList(
        state, ElementsBelow(node, [&](xmlNodePtr element) { return MatchesNS(element, uri, local); })));
}

// The parent of an attribute is the element that carries it; once detached it has none, and the
// result is empty.
CountedPtr<DOM::ImpElement> AttrImpl::getOwnerElement()
{
    return MakeAs<DOM::ImpElement>(state, node->parent);
}

} // namespace XmlPluginImpl
