// The wrapper of an implementation document: the W3C DOM Level 2 document operations, parsing
// from a byte buffer, the exchange of the document's markup, a client callback, and the
// implementation's document options passed through.
#pragma once

#include <cstdint>
#include <string>

#include "xml/Node.h"

namespace DOM {

class Attr;
class CDATASection;
class Comment;
class DOMImplementation;
class DocumentFragment;
class DocumentType;
class Element;
class EntityReference;
class ProcessingInstruction;
class Text;

class Document : public Node
{
public:
    // The client callback: its user value, the implementation's argument, the node concerned and
    // the answer record.
    using Callback = void (*)(uint64_t userValue, uint64_t argument, CountedPtr<Node>* node,
                              CallbackResult* result);

    explicit Document(CountedPtr<ImpDocument> implementation);
    ~Document() override;

    virtual CountedPtr<DocumentType> getDoctype();
    virtual CountedPtr<DOMImplementation> getImplementation();
    virtual CountedPtr<Element> getDocumentElement();
    virtual CountedPtr<Element> createElement(const std::u16string& tagName);
    virtual CountedPtr<DocumentFragment> createDocumentFragment();
    virtual CountedPtr<Text> createTextNode(const std::u16string& data);
    virtual CountedPtr<Comment> createComment(const std::u16string& data);
    virtual CountedPtr<CDATASection> createCDATASection(const std::u16string& data);
    virtual CountedPtr<ProcessingInstruction> createProcessingInstruction(const std::u16string& target,
                                                                          const std::u16string& data);
    virtual CountedPtr<Attr> createAttribute(const std::u16string& name);
    virtual CountedPtr<EntityReference> createEntityReference(const std::u16string& name);
    virtual CountedPtr<NodeList> getElementsByTagName(const std::u16string& tagName);
    virtual CountedPtr<Node> importNode(CountedPtr<Node> node, bool deep);
    virtual CountedPtr<Element> createElementNS(const std::u16string& namespaceURI,
                                                const std::u16string& qualifiedName);
    virtual CountedPtr<Attr> createAttributeNS(const std::u16string& namespaceURI,
                                               const std::u16string& qualifiedName);
    virtual CountedPtr<NodeList> getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                        const std::u16string& localName);
    virtual CountedPtr<Element> getElementById(const std::u16string& elementId);
    // Parses the bytes as the new content; a buffer under 8 bytes raises E_XML_WRONG_DOCUMENT.
    virtual bool loadFromBuffer(const uint8_t* bytes, uint32_t length);
    // Parses a file (isText false: the source is its path) or the source text itself.
    virtual bool load(const std::u16string& source, bool isText);
    // toText: the document's markup into the string; otherwise the string names the file that
    // receives the markup.
    virtual bool exchangeText(std::u16string& text, bool toText);
    virtual int32_t passThrough1();
    virtual uint32_t passThrough2();
    // Stores the callback and its user value (also when unbound), then registers with the
    // implementation.
    virtual void setCallback(const Callback& callback, uint64_t userValue);
    virtual void getCallback(Callback& callback, uint64_t& userValue);
    virtual uint32_t passThrough3(uint64_t argument);
    virtual void passThrough4(bool value);
    virtual void passThrough5(bool& value);
    virtual void passThrough6(bool value);
    virtual void passThrough7(bool& value);
    virtual void passThrough8(uint32_t value);
    virtual void passThrough9(uint32_t& value);
    virtual void passThrough10(bool value);
    virtual uint32_t passThrough11();
    virtual uint32_t passThrough12();
    virtual void passThrough13(bool& value);
    virtual void passThrough14(uint32_t value);
    virtual void passThrough15(uint32_t& value);
    virtual void passThrough16(const std::u16string& value);
    virtual void passThrough17(std::u16string& value);
    virtual void passThrough18(int32_t value);
    virtual void passThrough19(int32_t& value);
    virtual void passThrough20(const std::u16string& value);
    virtual void passThrough21(std::u16string& value);
    virtual void passThrough22();
    virtual bool passThrough23(const std::u16string& value);
    virtual void stringOperation(const std::u16string& expression, bool trim, std::u16string& result);
    virtual void passThrough24(std::u16string& value);
    virtual void passThrough25(std::u16string& value);
    virtual void passThrough26(bool value);
    virtual void passThrough27(bool& value);

    // The names the replication-set writers use: parse UTF-8 markup of that many bytes, and
    // obtain the markup (toText) or write it to the file the text names.
    bool loadXML(const char* text, uint32_t length);
    bool save(std::u16string& text, bool toText);

    // What the implementation calls; the context is the registering document.
    static void callbackTrampoline(void* context, uint64_t argument, CountedPtr<EventTarget> object,
                                   CallbackResult* result);

private:
    CountedPtr<ImpDocument> documentRef;
    Callback callback = nullptr;
    uint64_t callbackUserValue = 0;
    bool callbackRegistered = false;
};

} // namespace DOM
