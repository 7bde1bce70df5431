/*
 * Turns libxml2 nodes into DOM objects and back, and builds the document types, maps and documents
 * that need more than a plain wrapper. MakeNode chooses the class from the native node type, and
 * NativeOf recovers the native node from an object passed in by a caller. Entity and notation maps
 * are filled by scanning the hash tables of a DTD into a StaticMap. createDocumentType and
 * createDocument each start from a fresh document state, and the second works on a copy of the
 * doctype it is given.
 */
#include <libxml/entities.h>
#include <libxml/hash.h>

#include "DocumentImpl.h"
#include "PluginClasses.h"
#include "PluginText.h"

namespace XmlPluginImpl {

// The cast goes sideways from the DOM interface to NodeBase, so it fails for objects of another
// implementation and for null. An object without a native node is turned away as well, which lets
// callers use native->node unchecked.
NodeBase* NativeOf(DOM::ImpNode* object)
{
    auto* native = dynamic_cast<NodeBase*>(object);
    return native != nullptr && native->node != nullptr ? native : nullptr;
}

// Makes a new object on each call, so two requests for one node give different objects; isSameNode
// compares the nodes behind them. Null gives an empty pointer, which lets callers pass on a failed
// lookup directly.
CountedPtr<DOM::ImpNode> MakeNode(const StatePtr& state, xmlNodePtr node)
{
    if (node == nullptr)
        return {};
    switch (node->type) {
    case XML_ELEMENT_NODE:
        return CountedPtr<DOM::ImpNode>(new ElementImpl(state, node));
    case XML_ATTRIBUTE_NODE:
        return CountedPtr<DOM::ImpNode>(new AttrImpl(state, node));
    case XML_TEXT_NODE:
        return CountedPtr<DOM::ImpNode>(new TextImpl(state, node));
    case XML_CDATA_SECTION_NODE:
        return CountedPtr<DOM::ImpNode>(new CDataImpl(state, node));
    case XML_ENTITY_REF_NODE:
        return CountedPtr<DOM::ImpNode>(new EntityReferenceImpl(state, node));
    case XML_ENTITY_DECL:
        return CountedPtr<DOM::ImpNode>(new EntityImpl(state, node));
    case XML_PI_NODE:
        return CountedPtr<DOM::ImpNode>(new ProcessingInstructionImpl(state, node));
    case XML_COMMENT_NODE:
        return CountedPtr<DOM::ImpNode>(new CommentImpl(state, node));
    case XML_DOCUMENT_NODE:
        // DocumentImpl is built from the state alone and can stand only for that state's own
        // document, so another document node yields nothing.
        if (reinterpret_cast<xmlDocPtr>(node) != state->doc)
            return {};
        return CountedPtr<DOM::ImpNode>(new DocumentImpl(state));
    case XML_DTD_NODE:
        return CountedPtr<DOM::ImpNode>(new DocumentTypeImpl(state, node));
    case XML_DOCUMENT_FRAG_NODE:
        return CountedPtr<DOM::ImpNode>(new FragmentImpl(state, node));
    case XML_NAMESPACE_DECL:
        // Not a node of libxml2's node layout: nothing may stand for it.
        return {};
    // Node types without a class of their own still get the general node operations.
    default:
        return CountedPtr<DOM::ImpNode>(new NodeImpl<DOM::ImpNode>(state, node));
    }
}

// Tells whether the text can be written inside the node's delimiters without ending it early or
// breaking its syntax. Types not listed have no forbidden sequence here.
bool IsAllowedData(xmlElementType type, const std::string& utf8)
{
    switch (type) {
    case XML_COMMENT_NODE:
        // A trailing hyphen is refused too: "a-" would be written as "<!--a--->", which is not
        // well-formed.
        return utf8.find("--") == std::string::npos && (utf8.empty() || utf8.back() != '-');
    case XML_CDATA_SECTION_NODE:
        return utf8.find("]]>") == std::string::npos;
    case XML_PI_NODE:
        return utf8.find("?>") == std::string::npos;
    default:
        return true;
    }
}

// Cuts the text in two and returns the new second half, which becomes the next sibling. "hello" at
// offset 2 leaves "he" in the node and returns "llo". The offset counts UTF-16 units, not bytes of
// the stored UTF-8.
CountedPtr<DOM::ImpText> SplitText(const StatePtr& state, xmlNodePtr node, uint32_t offset)
{
    std::u16string data;
    NodeOps::Value(node, data);
    // An offset equal to the length is allowed and gives an empty second half.
    if (offset > data.size())
        return {};
    const std::string tail = ToXmlText(data.substr(offset));
    // The second half keeps the kind of the first, so a split CDATA section stays CDATA.
    xmlNodePtr second = node->type == XML_CDATA_SECTION_NODE
                            ? xmlNewCDataBlock(state->doc, Xml(tail), static_cast<int>(tail.size()))
                            : xmlNewDocText(state->doc, Xml(tail));
    // The original node is still untouched here, so a failed allocation loses no text.
    if (second == nullptr)
        return {};
    state->Track(second);
    xmlNodeSetContent(node, Xml(ToXmlText(data.substr(0, offset))));
    if (node->parent != nullptr) {
        // By hand, so that libxml2 does not merge the two halves again.
        second->parent = node->parent;
        second->prev = node;
        second->next = node->next;
        // If the node was the last child, the parent's last pointer has to move to the new half,
        // or later appends would start from the wrong node.
        if (node->next != nullptr)
            node->next->prev = second;
        else
            node->parent->last = second;
        node->next = second;
    }
    return MakeAs<DOM::ImpText>(state, second);
}

namespace {

// Carried through xmlHashScan as its untyped data pointer; the callbacks cast it back and append
// to items.
struct MapCollector
{
    StatePtr state;
    std::vector<CountedPtr<DOM::ImpNode>> items;
};

// An entity declaration begins with the common node fields, so it can be treated as a node and
// wrapped by MakeNode.
void CollectEntity(void* payload, void* data, const xmlChar*)
{
    auto* collector = static_cast<MapCollector*>(data);
    collector->items.push_back(MakeNode(collector->state, static_cast<xmlNodePtr>(payload)));
}

// A notation has no node header in libxml2, so its name and identifiers are converted to strings
// instead of being wrapped as a node.
void CollectNotation(void* payload, void* data, const xmlChar*)
{
    auto* collector = static_cast<MapCollector*>(data);
    const auto* notation = static_cast<xmlNotationPtr>(payload);
    collector->items.push_back(CountedPtr<DOM::ImpNode>(new NotationImpl(
        collector->state, ToWide(notation->name), ToWide(notation->PublicID), ToWide(notation->SystemID))));
}

// A DTD without declarations of the kind may have no table at all; that gives an empty map. Items
// come in the order of the hash scan, which need not be that of the declarations.
CountedPtr<DOM::ImpNamedNodeMap> CollectMap(const StatePtr& state, void* table, xmlHashScanner scanner)
{
    MapCollector collector{state, {}};
    if (table != nullptr)
        xmlHashScan(static_cast<xmlHashTablePtr>(table), scanner, &collector);
    return CountedPtr<DOM::ImpNamedNodeMap>(new StaticMap(std::move(collector.items)));
}

} // namespace

CountedPtr<DOM::ImpNamedNodeMap> DocumentTypeImpl::getEntities()
{
    return CollectMap(state, reinterpret_cast<xmlDtdPtr>(node)->entities, CollectEntity);
}

CountedPtr<DOM::ImpNamedNodeMap> DocumentTypeImpl::getNotations()
{
    return CollectMap(state, reinterpret_cast<xmlDtdPtr>(node)->notations, CollectNotation);
}

void DocumentTypeImpl::getPublicId(DOM::ImpString& out)
{
    Fill(out, reinterpret_cast<xmlDtdPtr>(node)->ExternalID);
}

void DocumentTypeImpl::getSystemId(DOM::ImpString& out)
{
    Fill(out, reinterpret_cast<xmlDtdPtr>(node)->SystemID);
}

void DocumentTypeImpl::getInternalSubset(DOM::ImpString& out)
{
    std::u16string subset;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        // The separator goes before each further piece, so two declarations are joined by one line
        // break and none trails.
        if (!subset.empty())
            subset += u'\n';
        subset += NodeOps::Markup(child);
    }
    Fill(out, std::move(subset));
}

void EntityImpl::getPublicId(DOM::ImpString& out)
{
    Fill(out, reinterpret_cast<xmlEntityPtr>(node)->ExternalID);
}

void EntityImpl::getSystemId(DOM::ImpString& out)
{
    Fill(out, reinterpret_cast<xmlEntityPtr>(node)->SystemID);
}

void EntityImpl::getNotationName(DOM::ImpString& out)
{
    const auto* entity = reinterpret_cast<xmlEntityPtr>(node);
    // libxml2 keeps the NDATA notation of an unparsed entity as its content.
    Fill(out, entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ? entity->content : nullptr);
}

// NodeImpl::isSupported repeats this test; the two have to change together to give the same
// answers.
bool ImplementationImpl::hasFeature(const std::u16string& feature, const std::u16string& version)
{
    return (feature == u"XML" || feature == u"Core") &&
           (version.empty() || version == u"1.0" || version == u"2.0");
}

CountedPtr<DOM::ImpDocumentType> ImplementationImpl::createDocumentType(const std::u16string& qualifiedName,
                                                                        const std::u16string& publicId,
                                                                        const std::u16string& systemId)
{
    const std::string name = ToXmlName(qualifiedName);
    if (name.empty())
        return {};
    // A document type belongs to a document; this one is held by a document of its own until a
    // new document copies it.
    StatePtr holder = NewState();
    const std::string publicText = ToXmlText(publicId);
    const std::string systemText = ToXmlText(systemId);
    // An empty identifier is passed as null, so the DTD has no such identifier rather than an
    // empty one.
    xmlDtdPtr dtd = xmlCreateIntSubset(holder->doc, Xml(name), publicId.empty() ? nullptr : Xml(publicText),
                                       systemId.empty() ? nullptr : Xml(systemText));
    return MakeAs<DOM::ImpDocumentType>(holder, reinterpret_cast<xmlNodePtr>(dtd));
}

CountedPtr<DOM::ImpDocument> ImplementationImpl::createDocument(const std::u16string& namespaceURI,
                                                                const std::u16string& qualifiedName,
                                                                CountedPtr<DOM::ImpDocumentType> doctype)
{
    StatePtr state = NewState();
    if (NodeBase* type = NativeOf(doctype.Get()); type != nullptr && type->node->type == XML_DTD_NODE) {
        // The doctype belongs to the document of another state, so a copy is taken and the
        // original stays with its holder.
        xmlDtdPtr copy = xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(type->node));
        if (copy != nullptr) {
            xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(copy), state->doc);
            copy->parent = state->doc;
            state->doc->intSubset = copy;
            xmlAddChild(reinterpret_cast<xmlNodePtr>(state->doc), reinterpret_cast<xmlNodePtr>(copy));
        }
    }
    CountedPtr<DOM::ImpDocument> document(new DocumentImpl(state));
    // Without a qualified name the document is returned with no root element. If the root cannot
    // be created, the whole call gives an empty result, not a half-built document.
    if (!qualifiedName.empty()) {
        CountedPtr<DOM::ImpElement> root = document->createElementNS(namespaceURI, qualifiedName);
        if (!root)
            return {};
        document->appendChild(CountedPtr<DOM::ImpNode>(root));
    }
    return document;
}

} // namespace XmlPluginImpl
