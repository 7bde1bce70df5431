/*
 * Implements the DOM lists and maps over libxml2 nodes. ChildList and AttributeMap walk the native
 * links anew on each call, so they follow changes to the tree, while StaticList and StaticMap
 * answer from vectors filled beforehand. Native results become DOM objects only on the way out,
 * through MakeNode. Changes to attributes go through AttributeOps, the same routines the element
 * methods use.
 */
#include "PluginClasses.h"
#include "PluginText.h"

namespace XmlPluginImpl {

namespace {

// Works on both a Children range and a vector of nodes, as it needs only begin and end.
template <typename Nodes> uint32_t CountElements(const Nodes& nodes)
{
    uint32_t count = 0;
    for (xmlNodePtr node : nodes)
        count += node->type == XML_ELEMENT_NODE ? 1 : 0;
    return count;
}

// The children of a node as a range, without copying them.
struct Children
{
    xmlNodePtr first;
    struct Iterator
    {
        xmlNodePtr at;
        xmlNodePtr operator*() const { return at; }
        Iterator& operator++()
        {
            // Reads the link of the current node, so a loop body must not unlink or free the node
            // it is given.
            at = at->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {nullptr}; }
};

Children ChildrenOf(xmlNodePtr parent)
{
    return {NodeOps::FirstChild(parent)};
}

// Takes index steps along the list. With two attributes, index 1 gives the second and index 2 runs
// off the end and gives null.
xmlAttrPtr AttributeAt(xmlNodePtr element, uint32_t index)
{
    xmlAttrPtr attribute = element->properties;
    for (uint32_t i = 0; attribute != nullptr && i < index; ++i)
        attribute = attribute->next;
    return attribute;
}

CountedPtr<DOM::ImpNode> MakeAttribute(const StatePtr& state, xmlAttrPtr attribute)
{
    return MakeNode(state, reinterpret_cast<xmlNodePtr>(attribute));
}

} // namespace

uint32_t ChildList::getLength()
{
    uint32_t count = 0;
    for (xmlNodePtr child : ChildrenOf(parent)) {
        (void)child;
        ++count;
    }
    return count;
}

// Walks from the first child on each call, so reading a whole list by index takes time quadratic
// in its length.
CountedPtr<DOM::ImpNode> ChildList::item(uint32_t index)
{
    uint32_t at = 0;
    for (xmlNodePtr child : ChildrenOf(parent)) {
        // The position is compared before it is advanced, so index 0 is the first child.
        if (at++ == index)
            return MakeNode(state, child);
    }
    return {};
}

uint32_t ChildList::passThrough()
{
    return CountElements(ChildrenOf(parent));
}

CountedPtr<DOM::ImpNode> StaticList::item(uint32_t index)
{
    return index < nodes.size() ? MakeNode(state, nodes[index]) : CountedPtr<DOM::ImpNode>();
}

uint32_t StaticList::passThrough()
{
    return CountElements(nodes);
}

uint32_t AttributeMap::getLength()
{
    uint32_t count = 0;
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next)
        ++count;
    return count;
}

CountedPtr<DOM::ImpNode> AttributeMap::getNamedItem(const std::u16string& name)
{
    return MakeAttribute(state, AttributeOps::Find(element, name));
}

// An empty result means either that the node was refused or that it was added without displacing
// another.
CountedPtr<DOM::ImpNode> AttributeMap::setNamedItem(CountedPtr<DOM::ImpNode> node)
{
    bool accepted = false;
    xmlAttrPtr replaced = AttributeOps::Set(*state, element, node.Get(), false, accepted);
    return accepted ? MakeAttribute(state, replaced) : CountedPtr<DOM::ImpNode>();
}

CountedPtr<DOM::ImpNode> AttributeMap::removeNamedItem(const std::u16string& name)
{
    xmlAttrPtr attribute = AttributeOps::Find(element, name);
    // Detach only unlinks and tracks the attribute, so the pointer can still be wrapped
    // afterwards; a null from the lookup passes through both steps.
    AttributeOps::Detach(*state, attribute);
    return MakeAttribute(state, attribute);
}

CountedPtr<DOM::ImpNode> AttributeMap::item(uint32_t index)
{
    return MakeAttribute(state, AttributeAt(element, index));
}

CountedPtr<DOM::ImpNode> AttributeMap::getNamedItemNS(const std::u16string& namespaceURI,
                                                      const std::u16string& localName)
{
    return MakeAttribute(state, AttributeOps::FindNS(element, namespaceURI, localName));
}

// Differs from setNamedItem only in the flag, which makes Set look for the displaced attribute by
// URI and local name.
CountedPtr<DOM::ImpNode> AttributeMap::setNamedItemNS(CountedPtr<DOM::ImpNode> node)
{
    bool accepted = false;
    xmlAttrPtr replaced = AttributeOps::Set(*state, element, node.Get(), true, accepted);
    return accepted ? MakeAttribute(state, replaced) : CountedPtr<DOM::ImpNode>();
}

CountedPtr<DOM::ImpNode> AttributeMap::removeNamedItemNS(const std::u16string& namespaceURI,
                                                         const std::u16string& localName)
{
    xmlAttrPtr attribute = AttributeOps::FindNS(element, namespaceURI, localName);
    AttributeOps::Detach(*state, attribute);
    return MakeAttribute(state, attribute);
}

// Asks each item for its name in turn and returns the stored object itself, not a new one.
CountedPtr<DOM::ImpNode> StaticMap::getNamedItem(const std::u16string& name)
{
    for (const CountedPtr<DOM::ImpNode>& item : items) {
        DOM::ImpString itemName;
        item->getNodeName(itemName);
        if (itemName && *itemName == name)
            return item;
    }
    return {};
}

CountedPtr<DOM::ImpNode> StaticMap::item(uint32_t index)
{
    return index < items.size() ? items[index] : CountedPtr<DOM::ImpNode>();
}

} // namespace XmlPluginImpl
