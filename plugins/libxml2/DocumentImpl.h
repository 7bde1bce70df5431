// The plug-in's document: a node object over the document node that can also replace its content
// by a parse, write its markup, and hold the parse and write options and a callback.
#pragma once

#include "NodeImpl.h"

namespace XmlPluginImpl {

// The one node object here whose document can change under it: a successful load or passThrough22
// gives it a new state and node. Objects obtained earlier go on referring to the document they
// came from, so they must be fetched again to see the new content.
class DocumentImpl : public NodeImpl<DOM::ImpDocument>
{
public:
    // The state is passed as a copy, not moved, so state->doc can still be read whichever argument
    // is evaluated first.
    explicit DocumentImpl(StatePtr state) : NodeImpl(state, reinterpret_cast<xmlNodePtr>(state->doc)) {}

    CountedPtr<DOM::ImpDocumentType> getDoctype() override;
    CountedPtr<DOM::ImpDOMImplementation> getImplementation() override;
    CountedPtr<DOM::ImpElement> getDocumentElement() override;
    CountedPtr<DOM::ImpElement> createElement(const std::u16string& tagName) override;
    CountedPtr<DOM::ImpDocumentFragment> createDocumentFragment() override;
    CountedPtr<DOM::ImpText> createTextNode(const std::u16string& data) override;
    CountedPtr<DOM::ImpComment> createComment(const std::u16string& data) override;
    CountedPtr<DOM::ImpCDATASection> createCDATASection(const std::u16string& data) override;
    CountedPtr<DOM::ImpProcessingInstruction>
    createProcessingInstruction(const std::u16string& target, const std::u16string& data) override;
    CountedPtr<DOM::ImpAttr> createAttribute(const std::u16string& name) override;
    CountedPtr<DOM::ImpEntityReference> createEntityReference(const std::u16string& name) override;
    CountedPtr<DOM::ImpNodeList> getElementsByTagName(const std::u16string& tagName) override;
    CountedPtr<DOM::ImpNode> importNode(CountedPtr<DOM::ImpNode> node, bool deep) override;
    CountedPtr<DOM::ImpElement> createElementNS(const std::u16string& namespaceURI,
                                                const std::u16string& qualifiedName) override;
    CountedPtr<DOM::ImpAttr> createAttributeNS(const std::u16string& namespaceURI,
                                               const std::u16string& qualifiedName) override;
    CountedPtr<DOM::ImpNodeList> getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                        const std::u16string& localName) override;
    CountedPtr<DOM::ImpElement> getElementById(const std::u16string& elementId) override;
    bool loadFromBuffer(const uint8_t* bytes, uint32_t length) override;
    bool load(const std::u16string& source, bool isText) override;
    bool exchangeText(DOM::ImpString& text, bool toText) override;
    // This and the line, column and message getters describe the latest Parse, which clears them
    // at its start; after a successful one they are zero or empty.
    int32_t passThrough1() override { return error.code; }
    uint32_t passThrough2() override { return error.line; }
    void registerCallback(const DOM::CallbackTrampoline& trampoline, void* context) override;
    uint32_t passThrough3(uint64_t argument) override;
    // Acts while parsing, so it has to be set before the load; blanks already dropped do not come
    // back.
    void passThrough4(bool value) override { options.preserveWhiteSpace = value; }
    void passThrough5(bool& value) override { value = options.preserveWhiteSpace; }
    // Affects writing only. libxml2 does not indent inside an element that has text among its
    // children, so blanks kept by the parse limit what this adds.
    void passThrough6(bool value) override { options.indent = value; }
    void passThrough7(bool& value) override { value = options.indent; }
    void passThrough8(uint32_t value) override;
    void passThrough9(uint32_t& value) override { value = options.maxDepth; }
    void passThrough10(bool value) override { options.omitDeclaration = value; }
    uint32_t passThrough11() override;
    uint32_t passThrough12() override { return error.column; }
    void passThrough13(bool& value) override { value = options.omitDeclaration; }
    // Counts bytes and is not capped here, but Parse also refuses anything above 2147483647. The
    // default is 64 << 20, or 67108864.
    void passThrough14(uint32_t value) override { options.maxInputSize = value; }
    void passThrough15(uint32_t& value) override { value = options.maxInputSize; }
    void passThrough16(const std::u16string& value) override;
    void passThrough17(std::u16string& value) override;
    void passThrough18(int32_t value) override;
    void passThrough19(int32_t& value) override;
    void passThrough20(const std::u16string& value) override;
    void passThrough21(std::u16string& value) override;
    void passThrough22() override;
    // Tells whether a name is usable by the same test that createElement applies.
    bool passThrough23(const std::u16string& value) override { return !ToXmlName(value).empty(); }
    void stringOperation(const std::u16string& expression, bool trim, DOM::ImpString& out) override;
    void passThrough24(std::u16string& value) override;
    void passThrough25(std::u16string& value) override { value = error.message; }
    // Takes effect at the next load, where CDATA sections are then read as plain text nodes.
    void passThrough26(bool value) override { options.mergeCData = value; }
    void passThrough27(bool& value) override { value = options.mergeCData; }

private:
    // Makes the parse of the bytes the document's content; false keeps the old content.
    bool Parse(const char* bytes, size_t length, const std::string& url);
    // A new node of this document, kept until it is placed in the tree.
    template <typename I> CountedPtr<I> Created(xmlNodePtr node)
    {
        // The node stays registered after it is placed in the tree. That is harmless, because the
        // state's destructor frees only those registered nodes that have no parent by then. A null
        // node, from a failed allocation, is not registered.
        state->Track(node);
        return MakeAs<I>(state, node);
    }

    // Belongs to this object and not to the shared state, so it outlasts each change of content.
    DocumentOptions options;
    ParseError error;
    // Null until registerCallback is called, and passThrough3 then returns 0 without visiting any
    // element.
    DOM::CallbackTrampoline callback = nullptr;
    void* callbackContext = nullptr;
};

} // namespace XmlPluginImpl
