/*
 * Forwards the document interface to the implementation object and wraps returned nodes with this
 * document's pluginKind. Operations with a result go through Bound, strings from exchangeText and
 * stringOperation come back through StringResult, and the option calls are skipped when no
 * implementation is held. Callbacks run the other way: setCallback registers the static trampoline
 * with this document's raw address, the trampoline wraps the node and calls the client, and a node
 * in the answer is swapped for its implementation object. That raw address is why the destructor
 * must deregister first.
 */
#include "xml/Document.h"

#include "core/Messages.h"
#include "xml/DOMImplementation.h"
#include "xml/Element.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;
using Detail::Wrap;

Document::Document(CountedPtr<ImpDocument> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), documentRef(std::move(implementation))
{
}

Document::~Document()
{
    // The implementation may outlive this wrapper; it must not call back into a destroyed one.
    if (callbackRegistered && documentRef)
        documentRef->registerCallback(nullptr, nullptr);
    // Last, because the deregistration above still needs documentRef.
    Detail::HandBack(documentRef, pluginKind);
}

CountedPtr<DocumentType> Document::getDoctype()
{
    return Wrap<DocumentType>(Bound(documentRef)->getDoctype(), pluginKind);
}

CountedPtr<DOMImplementation> Document::getImplementation()
{
    CountedPtr<ImpDOMImplementation> implementation = Bound(documentRef)->getImplementation();
    if (!implementation)
        return {};
    // moduleHandle stays null in this record: it hands back the implementation on destruction but
    // has no library of its own to unload.
    CountedPtr<DOMImplementation> wrapper(new DOMImplementation(std::move(implementation)));
    // The constructor leaves the kind at 1; the destructor gives it to HandBack, so it must match
    // the plug-in the object came from.
    wrapper->pluginKind = pluginKind;
    return wrapper;
}

CountedPtr<Element> Document::getDocumentElement()
{
    return Wrap<Element>(Bound(documentRef)->getDocumentElement(), pluginKind);
}

CountedPtr<Element> Document::createElement(const std::u16string& tagName)
{
    return Wrap<Element>(Bound(documentRef)->createElement(tagName), pluginKind);
}

CountedPtr<DocumentFragment> Document::createDocumentFragment()
{
    return Wrap<DocumentFragment>(Bound(documentRef)->createDocumentFragment(), pluginKind);
}

CountedPtr<Text> Document::createTextNode(const std::u16string& data)
{
    return Wrap<Text>(Bound(documentRef)->createTextNode(data), pluginKind);
}

CountedPtr<Comment> Document::createComment(const std::u16string& data)
{
    return Wrap<Comment>(Bound(documentRef)->createComment(data), pluginKind);
}

CountedPtr<CDATASection> Document::createCDATASection(const std::u16string& data)
{
    return Wrap<CDATASection>(Bound(documentRef)->createCDATASection(data), pluginKind);
}

CountedPtr<ProcessingInstruction> Document::createProcessingInstruction(const std::u16string& target,
                                                                        const std::u16string& data)
{
    return Wrap<ProcessingInstruction>(Bound(documentRef)->createProcessingInstruction(target, data),
                                       pluginKind);
}

CountedPtr<Attr> Document::createAttribute(const std::u16string& name)
{
    return Wrap<Attr>(Bound(documentRef)->createAttribute(name), pluginKind);
}

CountedPtr<EntityReference> Document::createEntityReference(const std::u16string& name)
{
    return Wrap<EntityReference>(Bound(documentRef)->createEntityReference(name), pluginKind);
}

CountedPtr<NodeList> Document::getElementsByTagName(const std::u16string& tagName)
{
    return Wrap<NodeList>(Bound(documentRef)->getElementsByTagName(tagName), pluginKind);
}

CountedPtr<Node> Document::importNode(CountedPtr<Node> node, bool deep)
{
    ImpDocument* bound = Bound(documentRef);
    // Takes the implementation reference before the wrapper is let go; after the release, node
    // could no longer supply it.
    CountedPtr<ImpNode> argument = RefOf(node);
    node.Release();
    return wrapNode(bound->importNode(std::move(argument), deep));
}

CountedPtr<Element> Document::createElementNS(const std::u16string& namespaceURI,
                                              const std::u16string& qualifiedName)
{
    return Wrap<Element>(Bound(documentRef)->createElementNS(namespaceURI, qualifiedName), pluginKind);
}

CountedPtr<Attr> Document::createAttributeNS(const std::u16string& namespaceURI,
                                             const std::u16string& qualifiedName)
{
    return Wrap<Attr>(Bound(documentRef)->createAttributeNS(namespaceURI, qualifiedName), pluginKind);
}

CountedPtr<NodeList> Document::getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                      const std::u16string& localName)
{
    return Wrap<NodeList>(Bound(documentRef)->getElementsByTagNameNS(namespaceURI, localName), pluginKind);
}

CountedPtr<Element> Document::getElementById(const std::u16string& elementId)
{
    return Wrap<Element>(Bound(documentRef)->getElementById(elementId), pluginKind);
}

bool Document::loadFromBuffer(const uint8_t* bytes, uint32_t length)
{
    // Checked before Bound and before the bytes are touched: 7 bytes or an empty buffer throw, 8
    // go on to the implementation.
    if (length < 8)
        throw IDOMException(Messages::XmlWrongDocument, DomCode::WrongDocument);
    return Bound(documentRef)->loadFromBuffer(bytes, length);
}

bool Document::load(const std::u16string& source, bool isText)
{
    // The 8-byte minimum of loadFromBuffer is not checked here, so a short source goes straight to
    // the implementation.
    return Bound(documentRef)->load(source, isText);
}

bool Document::exchangeText(std::u16string& text, bool toText)
{
    if (!toText) {
        // The file name goes in as a fresh copy, so the caller's string is not the one the
        // implementation receives.
        ImpString input(new std::u16string(text));
        return Bound(documentRef)->exchangeText(input, false);
    }
    ImpDocument* bound = Bound(documentRef);
    // StringResult is given only the string, so the success flag leaves the lambda through this
    // captured variable; it stays false until the call has returned.
    bool result = false;
    Detail::StringResult(pluginKind, text, [&](ImpString& s) { result = bound->exchangeText(s, true); });
    return result;
}

bool Document::loadXML(const char* text, uint32_t length)
{
    // The length counts bytes, not characters, and the minimum applies here too: four two-byte
    // characters count as 8 and pass it.
    return loadFromBuffer(reinterpret_cast<const uint8_t*>(text), length);
}

bool Document::save(std::u16string& text, bool toText)
{
    return exchangeText(text, toText);
}

int32_t Document::passThrough1()
{
    return Bound(documentRef)->passThrough1();
}
uint32_t Document::passThrough2()
{
    return Bound(documentRef)->passThrough2();
}

void Document::setCallback(const Callback& newCallback, uint64_t userValue)
{
    // Stored before registration, so that a call arriving at once already finds the callback and
    // its user value.
    callback = newCallback;
    callbackUserValue = userValue;
    ImpDocument* bound = Bound(documentRef);
    const CallbackTrampoline trampoline = &Document::callbackTrampoline;
    // The context is a raw pointer that keeps no reference, so the registration must not outlive
    // this document. A null callback is registered too; the trampoline then calls no client.
    bound->registerCallback(trampoline, this);
    // Set last: if Bound or the registration throws, this line is not reached, and a failed first
    // attempt leaves the destructor nothing to undo.
    callbackRegistered = true;
}

void Document::getCallback(Callback& out, uint64_t& userValue)
{
    // Answers from the stored copies without asking the implementation, so it also works when none
    // is held.
    out = callback;
    userValue = callbackUserValue;
}

uint32_t Document::passThrough3(uint64_t argument)
{
    return Bound(documentRef)->passThrough3(argument);
}

// The document options: nothing at all happens on a document without implementation.
#define QS_OPTIONAL_PASS(call)                                                                               \
    do {                                                                                                     \
        if (documentRef)                                                                                     \
            documentRef->call;                                                                               \
    } while (false)

void Document::passThrough4(bool value)
{
    QS_OPTIONAL_PASS(passThrough4(value));
}
// Without an implementation the reference is not written, so the caller should preset it; the same
// goes for the other option calls with an output reference.
void Document::passThrough5(bool& value)
{
    QS_OPTIONAL_PASS(passThrough5(value));
}
void Document::passThrough6(bool value)
{
    QS_OPTIONAL_PASS(passThrough6(value));
}
void Document::passThrough7(bool& value)
{
    QS_OPTIONAL_PASS(passThrough7(value));
}
void Document::passThrough8(uint32_t value)
{
    QS_OPTIONAL_PASS(passThrough8(value));
}
void Document::passThrough9(uint32_t& value)
{
    QS_OPTIONAL_PASS(passThrough9(value));
}
void Document::passThrough10(bool value)
{
    QS_OPTIONAL_PASS(passThrough10(value));
}
uint32_t Document::passThrough11()
{
    // Unlike the options around it, this must return a value, so it goes through Bound instead of
    // being skipped.
    return Bound(documentRef)->passThrough11();
}
uint32_t Document::passThrough12()
{
    return Bound(documentRef)->passThrough12();
}
void Document::passThrough13(bool& value)
{
    QS_OPTIONAL_PASS(passThrough13(value));
}
void Document::passThrough14(uint32_t value)
{
    QS_OPTIONAL_PASS(passThrough14(value));
}
void Document::passThrough15(uint32_t& value)
{
    QS_OPTIONAL_PASS(passThrough15(value));
}
void Document::passThrough16(const std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough16(value));
}
void Document::passThrough17(std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough17(value));
}
void Document::passThrough18(int32_t value)
{
    QS_OPTIONAL_PASS(passThrough18(value));
}
void Document::passThrough19(int32_t& value)
{
    QS_OPTIONAL_PASS(passThrough19(value));
}
void Document::passThrough20(const std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough20(value));
}
void Document::passThrough21(std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough21(value));
}
void Document::passThrough22()
{
    QS_OPTIONAL_PASS(passThrough22());
}
bool Document::passThrough23(const std::u16string& value)
{
    return Bound(documentRef)->passThrough23(value);
}

void Document::stringOperation(const std::u16string& expression, bool trim, std::u16string& result)
{
    ImpDocument* bound = Bound(documentRef);
    Detail::StringResult(pluginKind, result,
                         [&](ImpString& s) { bound->stringOperation(expression, trim, s); });
}

void Document::passThrough24(std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough24(value));
}
void Document::passThrough25(std::u16string& value)
{
    QS_OPTIONAL_PASS(passThrough25(value));
}
void Document::passThrough26(bool value)
{
    QS_OPTIONAL_PASS(passThrough26(value));
}
void Document::passThrough27(bool& value)
{
    QS_OPTIONAL_PASS(passThrough27(value));
}

#undef QS_OPTIONAL_PASS

void Document::callbackTrampoline(void* context, uint64_t argument, CountedPtr<EventTarget> object,
                                  CallbackResult* result)
{
    auto* document = static_cast<Document*>(context);
    if (document == nullptr)
        return;
    if (document->callback != nullptr) {
        CountedPtr<Node> node = document->wrapNode(object.DynamicCast<ImpNode>());
        // The client gets the address of a local pointer, so it must copy the CountedPtr to keep
        // the node beyond the call.
        document->callback(document->callbackUserValue, argument, &node, result);
    }
    // Runs after the client, whose node answer is a wrapper; the implementation works with its own
    // objects, so the wrapper is replaced.
    if (result != nullptr && result->kind == CallbackResult::kNode) {
        // Holds the wrapper while result->object is overwritten; an answer that is no Node turns
        // into an empty object.
        CountedPtr<Node> answered = result->object.DynamicCast<Node>();
        result->object =
            answered ? CountedPtr<EventTarget>(answered->getImplementationRef()) : CountedPtr<EventTarget>();
        result->text.clear();
    }
}

} // namespace DOM
