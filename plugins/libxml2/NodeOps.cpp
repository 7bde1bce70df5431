/*
 * Carries out the tree operations behind the document objects directly on libxml2 nodes. Objects
 * handed in are resolved with NativeOf, and an insertion or replacement then runs through
 * Incoming, LinkBefore and Detach. Incoming checks the whole change before the first pointer
 * moves, so a refused one leaves the tree as it was and comes back as null. A node taken out is
 * unlinked and registered with the DocState rather than freed here, because an object may still
 * point to it. Path queries share Evaluate, whose result the calling function frees.
 */
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <vector>

#include <libxml/entities.h>

#include "NodeImpl.h"
#include "PluginClasses.h"
#include "PluginText.h"

namespace XmlPluginImpl {

namespace {

bool IsAttribute(xmlNodePtr node)
{
    return node->type == XML_ATTRIBUTE_NODE;
}

// Decides whether children and last may be walked as a node's own children. An entity reference is
// left out because libxml2 points its children at the entity declaration, so a walk through it
// would leave the reference's subtree.
bool CanHaveChildren(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ATTRIBUTE_NODE:
        return true;
    default:
        return false;
    }
}

// Climbs from the node through its parents. Incoming passes the node to be moved as the candidate,
// since putting a node under itself or its own descendant would close a loop in the tree.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node)
{
    for (xmlNodePtr at = node; at != nullptr; at = at->parent) {
        if (at == candidate)
            return true;
    }
    return false;
}

xmlNodePtr RootElement(xmlNodePtr document)
{
    for (xmlNodePtr child = document->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            return child;
    }
    return nullptr;
}

// Whether the child may stand under the parent; `leaving` is a child about to be replaced.
bool AllowedChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr leaving)
{
    switch (parent->type) {
    case XML_ATTRIBUTE_NODE:
        return child->type == XML_TEXT_NODE || child->type == XML_ENTITY_REF_NODE;
    case XML_DOCUMENT_NODE:
        if (child->type == XML_ELEMENT_NODE) {
            // A document keeps one root element, so an element fits if there is no root yet, if it
            // is the root itself being moved, or if the root is leaving. With a as root, inserting
            // b is refused, while replacing a with b passes.
            const xmlNodePtr root = RootElement(parent);
            return root == nullptr || root == child || root == leaving;
        }
        return child->type == XML_PI_NODE || child->type == XML_COMMENT_NODE;
    // Incoming has already run CanHaveChildren, so the parents it leaves for this branch are
    // elements and fragments.
    default:
        switch (child->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            return true;
        default:
            return false;
        }
    }
}

// xmlUnlinkNode frees nothing but clears the node's parent and sibling links, so a link still
// needed has to be read before this call. Nothing in these operations undoes Track, so a node
// linked in again later stays registered.
void Detach(DocState& state, xmlNodePtr node)
{
    xmlUnlinkNode(node);
    state.Track(node);
}

// Links by hand: libxml2's own insertion merges adjacent text nodes and frees one of them, which
// an object of the caller may still stand for.
void LinkBefore(DocState& state, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before)
{
    // The child may still stand elsewhere, even under this same parent, so it is taken out first.
    // `before` must be a child of the parent and must not be the child itself, or its links would
    // be cleared just before they are read. The doc pointer is not rewritten, which is why
    // Incoming demands the same document.
    Detach(state, child);
    child->parent = parent;
    if (before != nullptr) {
        child->next = before;
        child->prev = before->prev;
        if (before->prev != nullptr)
            before->prev->next = child;
        else
            parent->children = child;
        before->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last != nullptr)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
}

// The children that a new child stands for: a fragment's children, or the child itself. Empty
// when any of them may not go under the parent.
std::vector<xmlNodePtr> Incoming(DocState& state, xmlNodePtr parent, DOM::ImpNode* newChild,
                                 xmlNodePtr leaving)
{
    NodeBase* native = NativeOf(newChild);
    if (native == nullptr || native->state->doc != state.doc || !CanHaveChildren(parent))
        return {};
    xmlNodePtr child = native->node;
    if (IsAncestorOrSelf(child, parent))
        return {};
    // The nodes are collected up front because LinkBefore rewrites `next` on each one it moves, so
    // a walk along the fragment during the move would lose its way. An empty fragment gives an
    // empty list, which callers treat like a refusal.
    std::vector<xmlNodePtr> nodes;
    if (child->type == XML_DOCUMENT_FRAG_NODE) {
        for (xmlNodePtr at = child->children; at != nullptr; at = at->next)
            nodes.push_back(at);
    } else {
        nodes.push_back(child);
    }
    for (xmlNodePtr node : nodes) {
        if (!AllowedChild(parent, node, leaving))
            return {};
    }
    // AllowedChild tests one node at a time against the present root. For a document without a
    // root, a fragment with elements a and b would pass both times, so the count of 2 is what
    // refuses it.
    if (parent->type == XML_DOCUMENT_NODE) {
        size_t elements = 0;
        for (xmlNodePtr node : nodes)
            elements += node->type == XML_ELEMENT_NODE ? 1 : 0;
        if (elements > 1)
            return {};
    }
    return nodes;
}

xmlNodePtr ChildOf(xmlNodePtr parent, DOM::ImpNode* object)
{
    // libxml2 sets an attribute's parent to its element, so the parent test alone would take an
    // attribute for a child and let callers mix the attribute and child lists.
    NodeBase* native = NativeOf(object);
    return native != nullptr && native->node->parent == parent && !IsAttribute(native->node) ? native->node
                                                                                             : nullptr;
}

std::string QualifiedName(xmlNodePtr node)
{
    std::string name = node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
    // An element in a default namespace has an ns with a null prefix and keeps its bare name.
    // Prefix p and name item give p:item.
    if (node->ns != nullptr && node->ns->prefix != nullptr)
        name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
    return name;
}

void SilentError(void*, const char*, ...) {}

// Evaluates a path expression at the node; null when it does not parse or selects no node set.
xmlXPathObjectPtr Evaluate(xmlNodePtr node, const std::u16string& query)
{
    if (node == nullptr || node->doc == nullptr)
        return nullptr;
    const std::string expression = ToUtf8(query);
    // libxml2 reads the expression as a C string, so a NUL inside would cut it short and run a
    // different query.
    if (expression.empty() || expression.find('\0') != std::string::npos)
        return nullptr;
    xmlXPathContextPtr context = xmlXPathNewContext(node->doc);
    if (context == nullptr)
        return nullptr;
    context->node = node;
    context->error = nullptr;
    xmlSetGenericErrorFunc(nullptr, SilentError);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(Xml(expression), context);
    xmlXPathFreeContext(context);
    // An expression such as count(//a) yields a number, which is freed here. Past this test
    // callers may read nodesetval without a null check, and they own the result until they call
    // xmlXPathFreeObject.
    if (result != nullptr && (result->type != XPATH_NODESET || result->nodesetval == nullptr)) {
        xmlXPathFreeObject(result);
        return nullptr;
    }
    return result;
}

} // namespace

// Maps libxml2's kinds to the node type codes of the W3C DOM. The enum cannot simply be cast: a
// DTD node is 14 in libxml2 and 10 here, an entity declaration 17 and 6. Kinds not listed give 0.
int32_t NodeTypeOf(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        return 1;
    case XML_ATTRIBUTE_NODE:
        return 2;
    case XML_TEXT_NODE:
        return 3;
    case XML_CDATA_SECTION_NODE:
        return 4;
    case XML_ENTITY_REF_NODE:
        return 5;
    case XML_ENTITY_DECL:
        return 6;
    case XML_PI_NODE:
        return 7;
    case XML_COMMENT_NODE:
        return 8;
    case XML_DOCUMENT_NODE:
        return 9;
    case XML_DTD_NODE:
        return 10;
    case XML_DOCUMENT_FRAG_NODE:
        return 11;
    default:
        return 0;
    }
}

namespace NodeOps {

xmlNodePtr FirstChild(xmlNodePtr node)
{
    return CanHaveChildren(node) ? node->children : nullptr;
}
xmlNodePtr LastChild(xmlNodePtr node)
{
    return CanHaveChildren(node) ? node->last : nullptr;
}
// In libxml2 an attribute's parent is its element and its siblings are the other attributes. The
// document model keeps attributes outside the child tree, so Parent, Previous and Next give null
// for them.
xmlNodePtr Parent(xmlNodePtr node)
{
    return IsAttribute(node) ? nullptr : node->parent;
}
xmlNodePtr Previous(xmlNodePtr node)
{
    return IsAttribute(node) ? nullptr : node->prev;
}
xmlNodePtr Next(xmlNodePtr node)
{
    return IsAttribute(node) ? nullptr : node->next;
}

CountedPtr<DOM::ImpNodeList> ChildNodes(const StatePtr& state, xmlNodePtr node)
{
    return CountedPtr<DOM::ImpNodeList>(new ChildList(state, node));
}

CountedPtr<DOM::ImpDocument> OwnerDocument(const StatePtr& state, xmlNodePtr node)
{
    if (node->type == XML_DOCUMENT_NODE || node->doc == nullptr)
        return {};
    return MakeAs<DOM::ImpDocument>(state, reinterpret_cast<xmlNodePtr>(node->doc));
}

// The copy has no parent, so no tree holds it and the state has to register it. Documents and
// entity declarations are refused with null. `deep` matters in the default branch alone.
xmlNodePtr Clone(DocState& state, xmlNodePtr node, bool deep)
{
    xmlNodePtr copy = nullptr;
    switch (node->type) {
    case XML_DOCUMENT_NODE:
    case XML_ENTITY_DECL:
        return nullptr;
    case XML_DTD_NODE:
        copy = reinterpret_cast<xmlNodePtr>(xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(node)));
        break;
    case XML_ATTRIBUTE_NODE:
        copy = reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(node)));
        break;
    default:
        // The value 1 copies the subtree, while 2 copies attributes and namespaces but no
        // children, so a shallow copy of an element still has its attributes.
        copy = xmlDocCopyNode(node, state.doc, deep ? 1 : 2);
        break;
    }
    state.Track(copy);
    return copy;
}

CountedPtr<DOM::ImpNamedNodeMap> Attributes(const StatePtr& state, xmlNodePtr node)
{
    if (node->type != XML_ELEMENT_NODE)
        return {};
    return CountedPtr<DOM::ImpNamedNodeMap>(new AttributeMap(state, node));
}

xmlNodePtr InsertBefore(DocState& state, xmlNodePtr parent, DOM::ImpNode* newChild, DOM::ImpNode* refChild)
{
    xmlNodePtr before = nullptr;
    if (refChild != nullptr) {
        // A reference that is given but is no child of the parent makes the call fail; it is not
        // read as a request to append.
        before = ChildOf(parent, refChild);
        if (before == nullptr)
            return nullptr;
    }
    const std::vector<xmlNodePtr> nodes = Incoming(state, parent, newChild, nullptr);
    if (nodes.empty())
        return nullptr;
    for (xmlNodePtr node : nodes) {
        // A node put before itself is already in place, and LinkBefore would unlink the very node
        // that marks the position.
        if (node != before)
            LinkBefore(state, parent, node, before);
    }
    return NativeOf(newChild)->node;
}

xmlNodePtr Replace(DocState& state, xmlNodePtr parent, DOM::ImpNode* newChild, DOM::ImpNode* oldChild)
{
    xmlNodePtr old = ChildOf(parent, oldChild);
    if (old == nullptr)
        return nullptr;
    const std::vector<xmlNodePtr> nodes = Incoming(state, parent, newChild, old);
    if (nodes.empty())
        return nullptr;
    // Replacing a node with itself has to stop here, since the steps below would link it before
    // itself and then take it out.
    if (nodes.size() == 1 && nodes.front() == old)
        return old;
    // The old node marks the place until the new ones stand before it, so it is detached last.
    // With children a, old, c and a fragment of x and y, the list becomes a, x, y, old, c and ends
    // as a, x, y, c.
    for (xmlNodePtr node : nodes)
        LinkBefore(state, parent, node, old);
    Detach(state, old);
    return old;
}

xmlNodePtr Remove(DocState& state, xmlNodePtr parent, DOM::ImpNode* oldChild)
{
    xmlNodePtr old = ChildOf(parent, oldChild);
    if (old != nullptr)
        Detach(state, old);
    return old;
}

std::u16string Name(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return ToWide(Xml(QualifiedName(node)));
    case XML_TEXT_NODE:
        return u"#text";
    case XML_CDATA_SECTION_NODE:
        return u"#cdata-section";
    case XML_COMMENT_NODE:
        return u"#comment";
    case XML_DOCUMENT_NODE:
        return u"#document";
    case XML_DOCUMENT_FRAG_NODE:
        return u"#document-fragment";
    default:
        return ToWide(node->name);
    }
}

// The result tells a kind without a value, such as an element, from one whose value is empty.
// `value` is overwritten in both cases, so no earlier text remains in it.
bool Value(xmlNodePtr node, std::u16string& value)
{
    switch (node->type) {
    case XML_ATTRIBUTE_NODE:
        value = TextContent(node);
        return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        value = ToWide(node->content);
        return true;
    default:
        value.clear();
        return false;
    }
}

void SetValue(DocState& state, xmlNodePtr node, const std::u16string& value)
{
    switch (node->type) {
    case XML_ATTRIBUTE_NODE:
        ReplaceContent(state, node, ToXmlText(value));
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
        const std::string text = ToXmlText(value);
        // Text that fails the test is dropped and the node keeps its old data. For these kinds
        // xmlNodeSetContent stores the string as it is, without reading entity references in it.
        if (IsAllowedData(node->type, text))
            xmlNodeSetContent(node, Xml(text));
        break;
    }
    default:
        break;
    }
}

void Normalize(DocState& state, xmlNodePtr node)
{
    std::vector<xmlNodePtr> pending{node};
    while (!pending.empty()) {
        xmlNodePtr parent = pending.back();
        pending.pop_back();
        if (!CanHaveChildren(parent))
            continue;
        xmlNodePtr child = parent->children;
        while (child != nullptr) {
            // Read before any Detach, which clears it.
            xmlNodePtr next = child->next;
            if (child->type == XML_TEXT_NODE) {
                // The first text node of a run collects the rest: "a", "b" and "" become "ab" in
                // the first, so an object standing for that node stays in the tree. A CDATA
                // section ends the run.
                while (next != nullptr && next->type == XML_TEXT_NODE) {
                    xmlNodeAddContent(child, next->content);
                    xmlNodePtr merged = next;
                    next = next->next;
                    Detach(state, merged);
                }
                if (child->content == nullptr || child->content[0] == 0)
                    Detach(state, child);
            } else {
                pending.push_back(child);
            }
            child = next;
        }
    }
}

std::u16string NamespaceURI(xmlNodePtr node)
{
    // Other kinds keep different data where ns lies; in an xmlDtd it is the notation table.
    const bool named = node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE;
    return named && node->ns != nullptr ? ToWide(node->ns->href) : std::u16string();
}

std::u16string Prefix(xmlNodePtr node)
{
    const bool named = node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE;
    return named && node->ns != nullptr ? ToWide(node->ns->prefix) : std::u16string();
}

void SetPrefix(DocState& state, xmlNodePtr node, const std::u16string& prefix)
{
    if ((node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) || node->ns == nullptr)
        return;
    const std::string name = ToXmlName(prefix);
    if (name.empty() || name.find(':') != std::string::npos)
        return;
    xmlNodePtr holder = node->type == XML_ATTRIBUTE_NODE ? node->parent : node;
    // A prefix in scope is reused if it stands for the same URI; otherwise it is declared on the
    // holder. Changing p to an unknown q declares q with p's URI and points the node at it, so the
    // node's URI stays the same.
    xmlNsPtr ns = holder != nullptr ? xmlSearchNs(node->doc, holder, Xml(name)) : nullptr;
    if (ns == nullptr || !xmlStrEqual(ns->href, node->ns->href)) {
        // An attribute without an element has no holder to carry the declaration, so the state
        // registers it. If the holder itself already declares this prefix for another URI,
        // xmlNewNs gives null and the node keeps its namespace.
        ns = xmlNewNs(holder, node->ns->href, Xml(name));
        if (holder == nullptr)
            state.TrackNamespace(ns);
    }
    if (ns != nullptr)
        node->ns = ns;
}

std::u16string LocalName(xmlNodePtr node)
{
    const bool named = node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE;
    return named ? ToWide(node->name) : std::u16string();
}

std::u16string TextContent(xmlNodePtr node)
{
    // Entity references are expanded from their parsed content, within a depth and a size
    // budget, so that nested entities cannot make a text of any size.
    constexpr uint32_t kMaxEntityDepth = 8;
    constexpr size_t kMaxText = size_t{1} << 24;
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return ToWide(node->content);
    default:
        break;
    }
    std::string text;
    std::vector<std::pair<xmlNodePtr, uint32_t>> pending;
    // Pushes siblings in order, then reverses the new tail so that pop_back yields document order:
    // A, B, C are stored as C, B, A and A comes out first.
    auto pushChildren = [&](xmlNodePtr first, uint32_t depth) {
        size_t mark = pending.size();
        for (xmlNodePtr child = first; child != nullptr; child = child->next)
            pending.emplace_back(child, depth);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    };
    if (node->type == XML_ENTITY_REF_NODE)
        pending.emplace_back(node, 0);
    else if (CanHaveChildren(node))
        pushChildren(node->children, 0);
    // The size is tested between nodes, so the last one may run past the budget; the cut after the
    // loop removes the excess.
    while (!pending.empty() && text.size() < kMaxText) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        switch (at->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (at->content != nullptr)
                text += reinterpret_cast<const char*>(at->content);
            break;
        case XML_ELEMENT_NODE:
            pushChildren(at->children, depth);
            break;
        case XML_ENTITY_REF_NODE: {
            // Depth counts nested entities, not elements. At depths 0 to 7 the content is
            // expanded; at 8 the reference adds nothing. External entities match neither branch
            // below and add nothing either.
            xmlEntityPtr entity = xmlGetDocEntity(at->doc, at->name);
            if (entity == nullptr || depth >= kMaxEntityDepth)
                break;
            if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                if (entity->content != nullptr)
                    text += reinterpret_cast<const char*>(entity->content);
            } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
                if (entity->children != nullptr)
                    pushChildren(entity->children, depth + 1);
                else if (entity->content != nullptr)
                    text += reinterpret_cast<const char*>(entity->content);
            }
            break;
        }
        default:
            break;
        }
    }
    // The cut can fall inside a multi-byte character; ToWide then ends the text with U+FFFD.
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    return ToWide(text.data(), text.size());
}

void ReplaceContent(DocState& state, xmlNodePtr node, const std::string& utf8)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        // Each Detach moves node->children on to the next sibling, so the loop ends with an empty
        // list.
        while (node->children != nullptr)
            Detach(state, node->children);
        // A text node made this way keeps the string literally, whereas xmlNodeSetContent on an
        // element or attribute would parse entity references in it.
        xmlNodePtr text = xmlNewDocText(state.doc, Xml(utf8));
        state.Track(text);
        if (text != nullptr)
            LinkBefore(state, node, text, nullptr);
        break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        if (IsAllowedData(node->type, utf8))
            xmlNodeSetContent(node, Xml(utf8));
        break;
    default:
        break;
    }
}

// Follows the raw parent links, so unlike Parent it sees the element above an attribute. A
// document's root element has depth 1, and its attributes have depth 2.
uint32_t Depth(xmlNodePtr node)
{
    uint32_t depth = 0;
    for (xmlNodePtr at = node->parent; at != nullptr; at = at->parent)
        ++depth;
    return depth;
}

CountedPtr<DOM::ImpNodeList> Select(const StatePtr& state, xmlNodePtr node, const std::u16string& query)
{
    std::vector<xmlNodePtr> nodes;
    xmlXPathObjectPtr result = Evaluate(node, query);
    if (result != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr found = result->nodesetval->nodeTab[i];
            // XPath returns namespace nodes as xmlNs structs cast to xmlNodePtr. They are no tree
            // nodes and are released with the result, so a pointer to one must not be kept.
            if (found != nullptr && found->type != XML_NAMESPACE_DECL)
                nodes.push_back(found);
        }
        xmlXPathFreeObject(result);
    }
    // A query that fails gives an empty list, not null.
    return CountedPtr<DOM::ImpNodeList>(new StaticList(state, std::move(nodes)));
}

xmlNodePtr SelectFirst(xmlNodePtr node, const std::u16string& query)
{
    xmlNodePtr first = nullptr;
    xmlXPathObjectPtr result = Evaluate(node, query);
    if (result != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr && first == nullptr; ++i) {
            xmlNodePtr found = result->nodesetval->nodeTab[i];
            if (found != nullptr && found->type != XML_NAMESPACE_DECL)
                first = found;
        }
        xmlXPathFreeObject(result);
    }
    return first;
}

std::u16string Markup(xmlNodePtr node)
{
    if (node->type == XML_DOCUMENT_NODE)
        return ToWide(Xml(SerialiseDocument(reinterpret_cast<xmlDocPtr>(node), DocumentOptions())));
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr)
        return {};
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    // The content belongs to the buffer, so it is converted before the buffer is freed.
    std::u16string markup = ToWide(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return markup;
}

} // namespace NodeOps

} // namespace XmlPluginImpl
