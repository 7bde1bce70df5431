// The interfaces of the objects that an XML plug-in hands to the document model, in the order in
// which the wrappers call them. Every object is reached through a counted reference whose count
// the plug-in allocates. An operation that a plug-in does not provide keeps the answer given here:
// no object, no text, false or 0. The bodies live in this header so that a plug-in needs nothing
// of the library but its headers.
#pragma once

#include <cstdint>
#include <string>

#include "xml/DomBase.h"

namespace DOM {

class ImpNode;
class ImpNodeList;
class ImpNamedNodeMap;
class ImpDocument;
class ImpDocumentType;
class ImpDOMImplementation;
class ImpElement;
class ImpAttr;
class ImpText;
class ImpComment;
class ImpCDATASection;
class ImpProcessingInstruction;
class ImpEntityReference;
class ImpDocumentFragment;

class QS_DOM_SHARED ImpNode : public EventTarget
{
public:
    ~ImpNode() override = default;
    void addEventListener(std::u16string, CountedPtr<EventListener>, bool) override {}
    void removeEventListener(std::u16string, CountedPtr<EventListener>, bool) override {}
    bool dispatchEvent(CountedPtr<Event>) override { return false; }

    virtual CountedPtr<ImpNode> getParentNode() { return {}; }
    virtual CountedPtr<ImpNodeList> getChildNodes();
    virtual CountedPtr<ImpNode> getFirstChild() { return {}; }
    virtual CountedPtr<ImpNode> getLastChild() { return {}; }
    virtual CountedPtr<ImpNode> getPreviousSibling() { return {}; }
    virtual CountedPtr<ImpNode> getNextSibling() { return {}; }
    virtual CountedPtr<ImpDocument> getOwnerDocument();
    virtual CountedPtr<ImpNode> cloneNode(bool) { return {}; }
    virtual CountedPtr<ImpNamedNodeMap> getAttributes();
    virtual CountedPtr<ImpNode> insertBefore(CountedPtr<ImpNode>, CountedPtr<ImpNode>) { return {}; }
    virtual CountedPtr<ImpNode> replaceChild(CountedPtr<ImpNode>, CountedPtr<ImpNode>) { return {}; }
    virtual CountedPtr<ImpNode> removeChild(CountedPtr<ImpNode>) { return {}; }
    virtual CountedPtr<ImpNode> appendChild(CountedPtr<ImpNode>) { return {}; }
    virtual int32_t getNodeType() { return 0; }
    virtual void getNodeName(ImpString&) {}
    virtual void getNodeValue(ImpString&) {}
    virtual void setNodeValue(const std::u16string&) {}
    virtual bool hasChildNodes() { return false; }
    virtual void normalize() {}
    virtual bool isSupported(const std::u16string&, const std::u16string&) { return false; }
    virtual void getNamespaceURI(ImpString&) {}
    virtual void getPrefix(ImpString&) {}
    virtual void setPrefix(const std::u16string&) {}
    virtual void getLocalName(ImpString&) {}
    virtual void getText(ImpString&) {}
    virtual bool hasAttributes() { return false; }
    // The line of the source document on which the node began; 0 when unknown.
    virtual uint32_t passThroughFirst() { return 0; }
    // Replaces everything inside the node by one text.
    virtual void passThroughSecond(const std::u16string&) {}
    // The number of ancestors of the node.
    virtual uint32_t passThroughThird() { return 0; }
    virtual CountedPtr<ImpNodeList> selectNodes(const std::u16string&);
    virtual CountedPtr<ImpNode> selectSingleNode(const std::u16string&) { return {}; }
    virtual void getXml(ImpString&) {}
    // For the plug-in's own use: its native node, and whether another object stands for it.
    virtual void* nativeHandle() { return nullptr; }
    virtual bool isSameNode(ImpNode* other) { return other == this; }
};

class QS_DOM_SHARED ImpNodeList : public CommonBase
{
public:
    ~ImpNodeList() override = default;
    virtual uint32_t getLength() { return 0; }
    virtual CountedPtr<ImpNode> item(uint32_t) { return {}; }
    // The number of element nodes in the list.
    virtual uint32_t passThrough() { return 0; }
};

class QS_DOM_SHARED ImpNamedNodeMap : public CommonBase
{
public:
    ~ImpNamedNodeMap() override = default;
    virtual uint32_t getLength() { return 0; }
    virtual CountedPtr<ImpNode> getNamedItem(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNode> setNamedItem(CountedPtr<ImpNode>) { return {}; }
    virtual CountedPtr<ImpNode> removeNamedItem(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNode> item(uint32_t) { return {}; }
    virtual CountedPtr<ImpNode> getNamedItemNS(const std::u16string&, const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNode> setNamedItemNS(CountedPtr<ImpNode>) { return {}; }
    virtual CountedPtr<ImpNode> removeNamedItemNS(const std::u16string&, const std::u16string&) { return {}; }
};

inline CountedPtr<ImpNodeList> ImpNode::getChildNodes()
{
    return {};
}
inline CountedPtr<ImpNamedNodeMap> ImpNode::getAttributes()
{
    return {};
}
inline CountedPtr<ImpNodeList> ImpNode::selectNodes(const std::u16string&)
{
    return {};
}

class QS_DOM_SHARED ImpAttr : public ImpNode
{
public:
    virtual void getName(ImpString&) {}
    virtual bool getSpecified() { return false; }
    virtual void getValue(ImpString&) {}
    virtual void setValue(const std::u16string&) {}
    virtual CountedPtr<ImpElement> getOwnerElement();
};

class QS_DOM_SHARED ImpElement : public ImpNode
{
public:
    virtual void getTagName(ImpString&) {}
    virtual void getAttribute(const std::u16string&, ImpString&) {}
    virtual void setAttribute(const std::u16string&, const std::u16string&) {}
    virtual void removeAttribute(const std::u16string&) {}
    virtual std::u16string getAttributeNS(const std::u16string&, const std::u16string&) { return {}; }
    virtual void setAttributeNS(const std::u16string&, const std::u16string&, const std::u16string&) {}
    virtual void removeAttributeNS(const std::u16string&, const std::u16string&) {}
    virtual bool hasAttribute(const std::u16string&) { return false; }
    virtual bool hasAttributeNS(const std::u16string&, const std::u16string&) { return false; }
    virtual CountedPtr<ImpAttr> getAttributeNode(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpAttr> setAttributeNode(CountedPtr<ImpAttr>) { return {}; }
    virtual CountedPtr<ImpAttr> removeAttributeNode(CountedPtr<ImpAttr>) { return {}; }
    virtual CountedPtr<ImpNodeList> getElementsByTagName(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpAttr> getAttributeNodeNS(const std::u16string&, const std::u16string&)
    {
        return {};
    }
    virtual CountedPtr<ImpAttr> setAttributeNodeNS(CountedPtr<ImpAttr>) { return {}; }
    virtual CountedPtr<ImpNodeList> getElementsByTagNameNS(const std::u16string&, const std::u16string&)
    {
        return {};
    }
};

inline CountedPtr<ImpElement> ImpAttr::getOwnerElement()
{
    return {};
}

// The character data of text, comment and CDATA nodes.
class QS_DOM_SHARED ImpCharacterData : public ImpNode
{
public:
    virtual void getData(ImpString&) {}
    virtual void setData(const std::u16string&) {}
    virtual uint32_t getLength() { return 0; }
    virtual std::u16string substringData(uint32_t, uint32_t) { return {}; }
    virtual void appendData(const std::u16string&) {}
    virtual void insertData(uint32_t, const std::u16string&) {}
    virtual void deleteData(uint32_t, uint32_t) {}
    virtual void replaceData(uint32_t, uint32_t, const std::u16string&) {}
};

class QS_DOM_SHARED ImpText : public ImpCharacterData
{
public:
    virtual CountedPtr<ImpText> splitText(uint32_t) { return {}; }
};

class QS_DOM_SHARED ImpCDATASection : public ImpText
{
};

class QS_DOM_SHARED ImpComment : public ImpCharacterData
{
};

class QS_DOM_SHARED ImpProcessingInstruction : public ImpNode
{
public:
    virtual void getTarget(ImpString&) {}
    virtual void getData(ImpString&) {}
    virtual void setData(const std::u16string&) {}
};

class QS_DOM_SHARED ImpDocumentType : public ImpNode
{
public:
    virtual CountedPtr<ImpNamedNodeMap> getEntities() { return {}; }
    virtual CountedPtr<ImpNamedNodeMap> getNotations() { return {}; }
    virtual void getName(ImpString&) {}
    virtual void getPublicId(ImpString&) {}
    virtual void getSystemId(ImpString&) {}
    virtual void getInternalSubset(ImpString&) {}
};

class QS_DOM_SHARED ImpDocumentFragment : public ImpNode
{
};

class QS_DOM_SHARED ImpEntityReference : public ImpNode
{
};

class QS_DOM_SHARED ImpEntity : public ImpNode
{
public:
    virtual void getPublicId(ImpString&) {}
    virtual void getSystemId(ImpString&) {}
    virtual void getNotationName(ImpString&) {}
};

class QS_DOM_SHARED ImpNotation : public ImpNode
{
public:
    virtual void getPublicId(ImpString&) {}
    virtual void getSystemId(ImpString&) {}
};

// The document's own operations follow the node's. The numbered pass-through operations are the
// document options and queries of the implementation; the wrapper only passes them on.
class QS_DOM_SHARED ImpDocument : public ImpNode
{
public:
    virtual CountedPtr<ImpDocumentType> getDoctype() { return {}; }
    virtual CountedPtr<ImpDOMImplementation> getImplementation();
    virtual CountedPtr<ImpElement> getDocumentElement() { return {}; }
    virtual CountedPtr<ImpElement> createElement(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpDocumentFragment> createDocumentFragment() { return {}; }
    virtual CountedPtr<ImpText> createTextNode(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpComment> createComment(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpCDATASection> createCDATASection(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpProcessingInstruction> createProcessingInstruction(const std::u16string&,
                                                                             const std::u16string&)
    {
        return {};
    }
    virtual CountedPtr<ImpAttr> createAttribute(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpEntityReference> createEntityReference(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNodeList> getElementsByTagName(const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNode> importNode(CountedPtr<ImpNode>, bool) { return {}; }
    virtual CountedPtr<ImpElement> createElementNS(const std::u16string&, const std::u16string&)
    {
        return {};
    }
    virtual CountedPtr<ImpAttr> createAttributeNS(const std::u16string&, const std::u16string&) { return {}; }
    virtual CountedPtr<ImpNodeList> getElementsByTagNameNS(const std::u16string&, const std::u16string&)
    {
        return {};
    }
    virtual CountedPtr<ImpElement> getElementById(const std::u16string&) { return {}; }
    // Replaces the content by the parse of the bytes; false leaves the document as it was.
    virtual bool loadFromBuffer(const uint8_t*, uint32_t) { return false; }
    // Replaces the content by the parse of a file (isText false: the source is its path) or of
    // the source itself (isText true).
    virtual bool load(const std::u16string&, bool) { return false; }
    // toText: the document's markup into the string. Otherwise the string names a file that
    // receives the markup.
    virtual bool exchangeText(ImpString&, bool) { return false; }
    // 1: the error number of the last failed parse (0: none); 2: its line.
    virtual int32_t passThrough1() { return 0; }
    virtual uint32_t passThrough2() { return 0; }
    // Registers the document callback (null: none).
    virtual void registerCallback(const CallbackTrampoline&, void*) {}
    // 3: calls the callback once for every element in document order with the argument, until
    // one answers with a node; returns the position (from 1) of that node among the elements,
    // 0 when none is answered.
    virtual uint32_t passThrough3(uint64_t) { return 0; }
    // 4-10: keep white space between elements when parsing; indent the markup; the nesting
    // limit of a parse; leave out the XML declaration.
    virtual void passThrough4(bool) {}
    virtual void passThrough5(bool&) {}
    virtual void passThrough6(bool) {}
    virtual void passThrough7(bool&) {}
    virtual void passThrough8(uint32_t) {}
    virtual void passThrough9(uint32_t&) {}
    virtual void passThrough10(bool) {}
    // 11: the number of elements; 12: the column of the last parse error.
    virtual uint32_t passThrough11() { return 0; }
    virtual uint32_t passThrough12() { return 0; }
    // 13: whether the declaration is left out; 14-15: the largest input a parse accepts, in
    // bytes; 16-17: the document's URL; 18-19: its standalone value (-1 absent, 0 no, 1 yes);
    // 20-21: its XML version; 22: drops the content.
    virtual void passThrough13(bool&) {}
    virtual void passThrough14(uint32_t) {}
    virtual void passThrough15(uint32_t&) {}
    virtual void passThrough16(const std::u16string&) {}
    virtual void passThrough17(std::u16string&) {}
    virtual void passThrough18(int32_t) {}
    virtual void passThrough19(int32_t&) {}
    virtual void passThrough20(const std::u16string&) {}
    virtual void passThrough21(std::u16string&) {}
    virtual void passThrough22() {}
    // 23: whether the text is a valid XML name.
    virtual bool passThrough23(const std::u16string&) { return false; }
    // The string value of a path expression over the document, trimmed when asked.
    virtual void stringOperation(const std::u16string&, bool, ImpString&) {}
    // 24: the encoding the parsed source declared; 25: the message of the last parse error;
    // 26-27: CDATA sections parsed as plain text.
    virtual void passThrough24(std::u16string&) {}
    virtual void passThrough25(std::u16string&) {}
    virtual void passThrough26(bool) {}
    virtual void passThrough27(bool&) {}
};

class QS_DOM_SHARED ImpDOMImplementation : public CommonBase
{
public:
    ~ImpDOMImplementation() override = default;
    virtual bool hasFeature(const std::u16string&, const std::u16string&) { return false; }
    virtual CountedPtr<ImpDocumentType> createDocumentType(const std::u16string&, const std::u16string&,
                                                           const std::u16string&)
    {
        return {};
    }
    virtual CountedPtr<ImpDocument> createDocument(const std::u16string&, const std::u16string&,
                                                   CountedPtr<ImpDocumentType>)
    {
        return {};
    }
};

inline CountedPtr<ImpDocument> ImpNode::getOwnerDocument()
{
    return {};
}
inline CountedPtr<ImpDOMImplementation> ImpDocument::getImplementation()
{
    return {};
}

} // namespace DOM

// The exports of a plug-in library, each called with the address of a counted reference.
extern "C" {
using XML_CreateImplementation_Fn = bool (*)(CountedPtr<DOM::ImpDOMImplementation>*);
using XML_ReleaseImplementation_Fn = bool (*)(CountedPtr<DOM::ImpDOMImplementation>*);
using XML_ReleaseRefPointer_Fn = void (*)(CountedPtr<DOM::CommonBase>*);
using XML_ReleaseString_Fn = void (*)(CountedPtr<std::u16string>*);
}
