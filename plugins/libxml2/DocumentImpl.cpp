/*
 * Implements the document object over a libxml2 document held in a shared DocState. New nodes go
 * through Created, which registers them with the state so that they are freed with the document
 * even if they are never placed in the tree. Loading runs through Parse, which swaps in a fresh
 * state on success only, while objects handed out earlier keep the former one alive. The parse
 * options act at the next load and the write options at the next exchangeText. Queries gather
 * elements from the document node, and stringOperation evaluates XPath against the whole document.
 */
#include "DocumentImpl.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <fstream>
#include <iterator>

#include "PluginClasses.h"
#include "PluginText.h"

namespace XmlPluginImpl {

namespace {

// The deepest element nesting below the node, counted without recursion.
uint32_t NestingDepth(xmlNodePtr root)
{
    uint32_t deepest = 0;
    // The start node counts as depth 0, so for a document the root element is 1 and <a><b/></a>
    // gives 2. An explicit stack keeps deeply nested input from exhausting the call stack.
    std::vector<std::pair<xmlNodePtr, uint32_t>> pending{{root, 0}};
    while (!pending.empty()) {
        // The pair is copied out because pop_back destroys the entry.
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

// Swallows libxml2's reports so that nothing is printed; Parse reads the error from its parser
// context instead.
void SilentError(void*, xmlErrorPtr) {}

// The parts of a qualified name; the prefix is empty when there is none.
bool SplitQualifiedName(const std::u16string& qualifiedName, std::string& prefix, std::string& local)
{
    const std::string name = ToXmlName(qualifiedName);
    if (name.empty())
        return false;
    // "p:item" gives "p" and "item", and "item" gives an empty prefix. ":item", "p:" and "a:b:c"
    // are refused, although the outputs may already have been changed by then.
    const size_t colon = name.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        local = name;
        return true;
    }
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    return !prefix.empty() && !local.empty() && local.find(':') == std::string::npos;
}

} // namespace

// Returns UTF-8 markup whatever encoding the document was read in, or an empty string when libxml2
// cannot create the buffer or the save context.
std::string SerialiseDocument(xmlDocPtr doc, const DocumentOptions& options)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr)
        return {};
    int saveOptions = XML_SAVE_AS_XML;
    if (options.indent)
        saveOptions |= XML_SAVE_FORMAT;
    if (options.omitDeclaration)
        saveOptions |= XML_SAVE_NO_DECL;
    std::string markup;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", saveOptions);
    if (save != nullptr) {
        xmlSaveDoc(save, doc);
        // Closing the context flushes its pending output into the buffer, so the content may be
        // read only afterwards. It is copied because the buffer owns it.
        xmlSaveClose(save);
        markup.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    return markup;
}

CountedPtr<DOM::ImpDocumentType> DocumentImpl::getDoctype()
{
    // The cast works because a libxml2 DTD begins with the same fields as a node.
    return MakeAs<DOM::ImpDocumentType>(state, reinterpret_cast<xmlNodePtr>(xmlGetIntSubset(state->doc)));
}

CountedPtr<DOM::ImpDOMImplementation> DocumentImpl::getImplementation()
{
    return CountedPtr<DOM::ImpDOMImplementation>(new ImplementationImpl());
}

CountedPtr<DOM::ImpElement> DocumentImpl::getDocumentElement()
{
    return MakeAs<DOM::ImpElement>(state, xmlDocGetRootElement(state->doc));
}

CountedPtr<DOM::ImpElement> DocumentImpl::createElement(const std::u16string& tagName)
{
    // An empty result marks a name that cannot be used, and the caller then gets an empty pointer.
    // The other creating methods that take a name follow the same rule.
    const std::string name = ToXmlName(tagName);
    if (name.empty())
        return {};
    return Created<DOM::ImpElement>(xmlNewDocNode(state->doc, nullptr, Xml(name), nullptr));
}

CountedPtr<DOM::ImpDocumentFragment> DocumentImpl::createDocumentFragment()
{
    return Created<DOM::ImpDocumentFragment>(xmlNewDocFragment(state->doc));
}

CountedPtr<DOM::ImpText> DocumentImpl::createTextNode(const std::u16string& data)
{
    return Created<DOM::ImpText>(xmlNewDocText(state->doc, Xml(ToXmlText(data))));
}

CountedPtr<DOM::ImpComment> DocumentImpl::createComment(const std::u16string& data)
{
    const std::string text = ToXmlText(data);
    if (!IsAllowedData(XML_COMMENT_NODE, text))
        return {};
    return Created<DOM::ImpComment>(xmlNewDocComment(state->doc, Xml(text)));
}

CountedPtr<DOM::ImpCDATASection> DocumentImpl::createCDATASection(const std::u16string& data)
{
    const std::string text = ToXmlText(data);
    if (!IsAllowedData(XML_CDATA_SECTION_NODE, text))
        return {};
    // The length is that of the converted UTF-8 text in bytes, not the number of UTF-16 units in
    // data.
    return Created<DOM::ImpCDATASection>(
        xmlNewCDataBlock(state->doc, Xml(text), static_cast<int>(text.size())));
}

CountedPtr<DOM::ImpProcessingInstruction>
DocumentImpl::createProcessingInstruction(const std::u16string& target, const std::u16string& data)
{
    const std::string name = ToXmlName(target);
    const std::string text = ToXmlText(data);
    // XML reserves the target "xml" in any mix of cases for the declaration. The whole name is
    // compared, so "xml-stylesheet" passes this test.
    if (name.empty() || xmlStrcasecmp(Xml(name), Xml("xml")) == 0 || !IsAllowedData(XML_PI_NODE, text))
        return {};
    return Created<DOM::ImpProcessingInstruction>(xmlNewDocPI(state->doc, Xml(name), Xml(text)));
}

CountedPtr<DOM::ImpAttr> DocumentImpl::createAttribute(const std::u16string& name)
{
    const std::string attributeName = ToXmlName(name);
    if (attributeName.empty())
        return {};
    // The attribute starts without an element. libxml2 attributes share their leading fields with
    // nodes, so it can be tracked, and later freed, as a node.
    xmlAttrPtr attribute = xmlNewDocProp(state->doc, Xml(attributeName), nullptr);
    return Created<DOM::ImpAttr>(reinterpret_cast<xmlNodePtr>(attribute));
}

CountedPtr<DOM::ImpEntityReference> DocumentImpl::createEntityReference(const std::u16string& name)
{
    const std::string entityName = ToXmlName(name);
    if (entityName.empty())
        return {};
    return Created<DOM::ImpEntityReference>(xmlNewReference(state->doc, Xml(entityName)));
}

CountedPtr<DOM::ImpNodeList> DocumentImpl::getElementsByTagName(const std::u16string& tagName)
{
    // The elements are gathered during this call, and the list is built from that result together
    // with the shared state.
    const std::string name = ToUtf8(tagName);
    return CountedPtr<DOM::ImpNodeList>(new StaticList(
        state, ElementsBelow(node, [&](xmlNodePtr element) { return MatchesName(element, name); })));
}

CountedPtr<DOM::ImpNode> DocumentImpl::importNode(CountedPtr<DOM::ImpNode> imported, bool deep)
{
    NodeBase* native = NativeOf(imported);
    if (native == nullptr || native->node->type == XML_DOCUMENT_NODE || native->node->type == XML_DTD_NODE ||
        native->node->type == XML_ENTITY_DECL)
        return {};
    // The original stays where it is. For nodes other than attributes, the value 2 asks libxml2 to
    // copy an element's attributes and namespaces without its children, which is what a shallow
    // import needs.
    xmlNodePtr copy =
        native->node->type == XML_ATTRIBUTE_NODE
            ? reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(native->node)))
            : xmlDocCopyNode(native->node, state->doc, deep ? 1 : 2);
    // Copied without a target element, the attribute still refers to the document it came from, so
    // it and its children are moved to this one.
    if (copy != nullptr && copy->type == XML_ATTRIBUTE_NODE)
        xmlSetTreeDoc(copy, state->doc);
    return Created<DOM::ImpNode>(copy);
}

CountedPtr<DOM::ImpElement> DocumentImpl::createElementNS(const std::u16string& namespaceURI,
                                                          const std::u16string& qualifiedName)
{
    std::string prefix;
    std::string local;
    // A prefix needs a namespace to stand for, so "p:item" with an empty URI is refused, while
    // "item" with an empty URI gives an element in no namespace.
    if (!SplitQualifiedName(qualifiedName, prefix, local) || (namespaceURI.empty() && !prefix.empty()))
        return {};
    xmlNodePtr element = xmlNewDocNode(state->doc, nullptr, Xml(local), nullptr);
    if (element != nullptr && !namespaceURI.empty()) {
        const std::string href = ToXmlText(namespaceURI);
        // The declaration is made on the element itself, which then owns and frees it. A null
        // prefix makes it the default namespace.
        xmlNsPtr ns = xmlNewNs(element, Xml(href), prefix.empty() ? nullptr : Xml(prefix));
        xmlSetNs(element, ns);
    }
    return Created<DOM::ImpElement>(element);
}

CountedPtr<DOM::ImpAttr> DocumentImpl::createAttributeNS(const std::u16string& namespaceURI,
                                                         const std::u16string& qualifiedName)
{
    std::string prefix;
    std::string local;
    if (!SplitQualifiedName(qualifiedName, prefix, local) || (namespaceURI.empty() && !prefix.empty()))
        return {};
    xmlAttrPtr attribute = xmlNewDocProp(state->doc, Xml(local), nullptr);
    if (attribute != nullptr && !namespaceURI.empty()) {
        // No element owns the declaration yet; setting the attribute on one declares it there.
        xmlNsPtr ns = xmlNewNs(nullptr, Xml(ToXmlText(namespaceURI)), prefix.empty() ? nullptr : Xml(prefix));
        // Freeing an attribute does not free its namespace, so the state takes ownership and
        // releases it after the document.
        state->TrackNamespace(ns);
        attribute->ns = ns;
    }
    return Created<DOM::ImpAttr>(reinterpret_cast<xmlNodePtr>(attribute));
}

CountedPtr<DOM::ImpNodeList> DocumentImpl::getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                                  const std::u16string& localName)
{
    const std::string uri = ToUtf8(namespaceURI);
    const std::string name = ToUtf8(localName);
    return CountedPtr<DOM::ImpNodeList>(new StaticList(
        state, ElementsBelow(node, [&](xmlNodePtr element) { return MatchesNS(element, uri, name); })));
}

CountedPtr<DOM::ImpElement> DocumentImpl::getElementById(const std::u16string& elementId)
{
    // libxml2 finds only attributes registered as IDs, for example through xml:id or a DTD
    // declaration; an attribute merely named "id" in an XML document does not count.
    xmlAttrPtr id = xmlGetID(state->doc, Xml(ToUtf8(elementId)));
    return id != nullptr ? MakeAs<DOM::ImpElement>(state, id->parent) : CountedPtr<DOM::ImpElement>();
}

bool DocumentImpl::Parse(const char* bytes, size_t length, const std::string& url)
{
    error = ParseError();
    // libxml2 takes the length as an int, so the second test holds even when the option allows
    // more: with a limit of 3000000000, input still stops at 2147483647 bytes.
    if (length > options.maxInputSize || length > static_cast<size_t>(INT32_MAX)) {
        error.code = XML_ERR_INTERNAL_ERROR;
        error.message = u"Document too large";
        return false;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr)
        return false;
    xmlSetStructuredErrorFunc(nullptr, SilentError);
    // No network, no external subset, no entity substitution: a document is read as it stands
    // and nothing it names is fetched.
    int parseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE;
    if (!options.preserveWhiteSpace)
        parseOptions |= XML_PARSE_NOBLANKS;
    if (options.mergeCData)
        parseOptions |= XML_PARSE_NOCDATA;
    xmlDocPtr parsed = xmlCtxtReadMemory(context, bytes, static_cast<int>(length),
                                         url.empty() ? nullptr : url.c_str(), nullptr, parseOptions);
    const bool wellFormed = parsed != nullptr && context->wellFormed;
    // The order matters, as the depth may be measured only on a document that exists. The root
    // element is level 1, so with a limit of 256 a chain of 256 elements passes and one of 257
    // fails.
    if (!wellFormed || NestingDepth(reinterpret_cast<xmlNodePtr>(parsed)) > options.maxDepth) {
        const xmlError* last = xmlCtxtGetLastError(context);
        if (last != nullptr && last->code != 0) {
            error.code = last->code;
            // Negative positions become 0, and int2 is where libxml2 puts the column of a parser
            // error.
            error.line = last->line > 0 ? static_cast<uint32_t>(last->line) : 0;
            error.column = last->int2 > 0 ? static_cast<uint32_t>(last->int2) : 0;
            // The error record belongs to the context, so the message is converted before the
            // context is freed below.
            error.message = ToWide(reinterpret_cast<const xmlChar*>(last->message));
        } else {
            error.code = XML_ERR_INTERNAL_ERROR;
            error.message = u"Nesting too deep";
        }
        xmlFreeDoc(parsed);
        xmlFreeParserCtxt(context);
        return false;
    }
    xmlFreeParserCtxt(context);
    // The state and node must change together, or this object would point into a document it no
    // longer keeps alive. The options and the callback carry over.
    state = std::make_shared<DocState>(parsed);
    node = reinterpret_cast<xmlNodePtr>(parsed);
    return true;
}

bool DocumentImpl::loadFromBuffer(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr)
        return false;
    return Parse(reinterpret_cast<const char*>(bytes), length, {});
}

bool DocumentImpl::load(const std::u16string& source, bool isText)
{
    if (isText) {
        const std::string text = ToUtf8(source);
        return Parse(text.data(), text.size(), {});
    }
    const std::string path = ToUtf8(source);
    // An embedded null character would cut the path short when it is opened as a C string.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string bytes;
    char chunk[65536];
    // The last, short read fails but still delivers bytes, which gcount reveals: a file of 70000
    // bytes arrives as 65536 and then 4464.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(file.gcount()));
        // Checking after each chunk stops an oversized file early instead of reading it all into
        // memory.
        if (bytes.size() > options.maxInputSize)
            return false;
    }
    return Parse(bytes.data(), bytes.size(), path);
}

bool DocumentImpl::exchangeText(DOM::ImpString& text, bool toText)
{
    const std::string markup = SerialiseDocument(state->doc, options);
    // With toText set, text receives the markup; otherwise text is the path of a file to write,
    // whose old content is replaced.
    if (toText) {
        Fill(text, ToWide(markup.data(), markup.size()));
        return true;
    }
    if (!text || text->empty())
        return false;
    std::ofstream file(ToUtf8(*text), std::ios::binary | std::ios::trunc);
    file.write(markup.data(), static_cast<std::streamsize>(markup.size()));
    return static_cast<bool>(file);
}

void DocumentImpl::registerCallback(const DOM::CallbackTrampoline& trampoline, void* context)
{
    // The context is handed back unchanged at each call, so it must stay valid as long as the
    // callback is registered. A null callback turns passThrough3 off.
    callback = trampoline;
    callbackContext = context;
}

uint32_t DocumentImpl::passThrough3(uint64_t argument)
{
    if (callback == nullptr)
        return 0;
    // The elements are listed once before the first call, so the positions stay fixed whatever the
    // callback does to the tree.
    const std::vector<xmlNodePtr> elements = ElementsBelow(node, [](xmlNodePtr) { return true; });
    for (xmlNodePtr element : elements) {
        DOM::CallbackResult result;
        callback(callbackContext, argument, CountedPtr<DOM::EventTarget>(MakeNode(state, element)), &result);
        if (result.kind != DOM::CallbackResult::kNode)
            continue;
        const CountedPtr<DOM::ImpNode> answered = result.object.DynamicCast<DOM::ImpNode>();
        const NodeBase* native = NativeOf(answered);
        // The answer is the node's position counted from 1, so the third element gives 3. A node
        // outside the list ends the search with 0; answers of another kind move on to the next
        // element.
        for (size_t i = 0; native != nullptr && i < elements.size(); ++i) {
            if (elements[i] == native->node)
                return static_cast<uint32_t>(i + 1);
        }
        return 0;
    }
    return 0;
}

// A value of 1000 is stored as 256 and 10 stays 10. The limit is applied at the next parse, not to
// the present content.
void DocumentImpl::passThrough8(uint32_t value)
{
    // libxml2 itself refuses deeper documents unless told otherwise; that limit stays.
    options.maxDepth = std::min<uint32_t>(value, 256);
}

uint32_t DocumentImpl::passThrough11()
{
    // Uses the same selection as passThrough3, so this is also the highest position that method
    // can return.
    return static_cast<uint32_t>(ElementsBelow(node, [](xmlNodePtr) { return true; }).size());
}

void DocumentImpl::passThrough16(const std::u16string& value)
{
    const std::string url = ToXmlText(value);
    // The document owns this string and frees it with libxml2's allocator, hence xmlFree for the
    // old one and xmlStrdup for the new.
    xmlFree(const_cast<xmlChar*>(state->doc->URL));
    state->doc->URL = xmlStrdup(Xml(url));
}

void DocumentImpl::passThrough17(std::u16string& value)
{
    value = ToWide(state->doc->URL);
}

void DocumentImpl::passThrough18(int32_t value)
{
    // libxml2 writes 1 as "yes" and 0 as "no" and leaves the attribute out for negative values.
    // Input is reduced to these, so 5 becomes 1.
    state->doc->standalone = value < 0 ? -1 : (value > 0 ? 1 : 0);
}

void DocumentImpl::passThrough19(int32_t& value)
{
    // After a parse, libxml2 uses -2 for a document without an XML declaration; callers see -1 for
    // that too.
    value = state->doc->standalone < 0 ? -1 : state->doc->standalone;
}

void DocumentImpl::passThrough20(const std::u16string& value)
{
    // Any other version is ignored and the present one stays.
    if (value != u"1.0" && value != u"1.1")
        return;
    xmlFree(const_cast<xmlChar*>(state->doc->version));
    state->doc->version = xmlStrdup(Xml(ToUtf8(value)));
}

void DocumentImpl::passThrough21(std::u16string& value)
{
    value = ToWide(state->doc->version);
}

void DocumentImpl::passThrough22()
{
    // Only the content is replaced: options, the last parse error and the callback remain, and
    // objects from the former document keep their own state.
    state = NewState();
    node = reinterpret_cast<xmlNodePtr>(state->doc);
}

void DocumentImpl::stringOperation(const std::u16string& expression, bool trim, DOM::ImpString& out)
{
    const std::string query = ToUtf8(expression);
    if (query.empty() || query.find('\0') != std::string::npos)
        return;
    xmlXPathContextPtr context = xmlXPathNewContext(state->doc);
    if (context == nullptr)
        return;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(Xml(query), context);
    // The result does not depend on the context, so the context can go first. An expression that
    // fails leaves out untouched.
    xmlXPathFreeContext(context);
    if (result == nullptr)
        return;
    // The cast follows XPath's string rules: a node set gives the text of its first node in
    // document order, and a count of three gives "3". The string is separate from the result and
    // is freed on its own.
    xmlChar* text = xmlXPathCastToString(result);
    xmlXPathFreeObject(result);
    std::u16string value = ToWide(text);
    xmlFree(text);
    if (trim) {
        const auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
        // Trimming the end first means that a text of nothing but white space is already empty
        // when the front is searched.
        while (!value.empty() && isSpace(value.back()))
            value.pop_back();
        size_t first = 0;
        while (first < value.size() && isSpace(value[first]))
            ++first;
        value.erase(0, first);
    }
    Fill(out, std::move(value));
}

void DocumentImpl::passThrough24(std::u16string& value)
{
    value = ToWide(state->doc->encoding);
}

} // namespace XmlPluginImpl
