// The plug-in's object classes over libxml2, one per interface of the document model.
#pragma once

#include <string>
#include <vector>

#include "NodeImpl.h"

namespace XmlPluginImpl {

// Whether text may be the data of a node of that kind and still serialise as well-formed XML.
bool IsAllowedData(xmlElementType type, const std::string& utf8);
// The markup of a whole document in UTF-8.
std::string SerialiseDocument(xmlDocPtr doc, const DocumentOptions& options);

// The children of a node, live.
class ChildList : public DOM::ImpNodeList
{
public:
    // An xmlNodePtr owns nothing, so the list holds the state next to the node it points to. In
    // the initialisers the name inside the parentheses is the parameter, not the member.
    ChildList(StatePtr state, xmlNodePtr parent) : state(std::move(state)), parent(parent) {}
    uint32_t getLength() override;
    CountedPtr<DOM::ImpNode> item(uint32_t index) override;
    uint32_t passThrough() override;

private:
    StatePtr state;
    // NodeOps::ChildNodes builds this list for a node of whatever kind, text included, so this
    // need not be a node whose children field may be walked.
    xmlNodePtr parent;
};

// A fixed list of nodes, as a query or a tag-name search found them.
class StaticList : public DOM::ImpNodeList
{
public:
    StaticList(StatePtr state, std::vector<xmlNodePtr> nodes)
        : state(std::move(state)), nodes(std::move(nodes))
    {
    }
    uint32_t getLength() override { return static_cast<uint32_t>(nodes.size()); }
    CountedPtr<DOM::ImpNode> item(uint32_t index) override;
    uint32_t passThrough() override;

private:
    StatePtr state;
    // These are raw pointers in the order they were handed in. Moving or unlinking a node later
    // does not change the vector, so an entry may no longer stand where it was found.
    std::vector<xmlNodePtr> nodes;
};

// The attributes of an element, live.
class AttributeMap : public DOM::ImpNamedNodeMap
{
public:
    // The node has to be an XML_ELEMENT_NODE, since other kinds have no attribute list.
    // NodeOps::Attributes makes that check before it creates the map.
    AttributeMap(StatePtr state, xmlNodePtr element) : state(std::move(state)), element(element) {}
    uint32_t getLength() override;
    CountedPtr<DOM::ImpNode> getNamedItem(const std::u16string& name) override;
    CountedPtr<DOM::ImpNode> setNamedItem(CountedPtr<DOM::ImpNode> node) override;
    CountedPtr<DOM::ImpNode> removeNamedItem(const std::u16string& name) override;
    CountedPtr<DOM::ImpNode> item(uint32_t index) override;
    CountedPtr<DOM::ImpNode> getNamedItemNS(const std::u16string& namespaceURI,
                                            const std::u16string& localName) override;
    CountedPtr<DOM::ImpNode> setNamedItemNS(CountedPtr<DOM::ImpNode> node) override;
    CountedPtr<DOM::ImpNode> removeNamedItemNS(const std::u16string& namespaceURI,
                                               const std::u16string& localName) override;

private:
    StatePtr state;
    xmlNodePtr element;
};

// The entities or notations of a document type: read-only.
class StaticMap : public DOM::ImpNamedNodeMap
{
public:
    explicit StaticMap(std::vector<CountedPtr<DOM::ImpNode>> items) : items(std::move(items)) {}
    uint32_t getLength() override { return static_cast<uint32_t>(items.size()); }
    CountedPtr<DOM::ImpNode> getNamedItem(const std::u16string& name) override;
    CountedPtr<DOM::ImpNode> item(uint32_t index) override;

private:
    // Finished objects rather than node pointers, because a notation has no libxml2 node to point
    // to. The map holds no state of its own, so a document stays alive through what the items
    // hold, as in NotationImpl.
    std::vector<CountedPtr<DOM::ImpNode>> items;
};

// Attribute operations of elements and attribute maps.
namespace AttributeOps {
xmlAttrPtr Find(xmlNodePtr element, const std::u16string& qualifiedName);
xmlAttrPtr FindNS(xmlNodePtr element, const std::u16string& namespaceURI, const std::u16string& localName);
// Puts the attribute object's node on the element, replacing one of the same name; returns the
// replaced one, or the attribute itself when it cannot be set (then `accepted` is false).
xmlAttrPtr Set(DocState& state, xmlNodePtr element, DOM::ImpNode* attribute, bool byNamespace,
               bool& accepted);
void Detach(DocState& state, xmlAttrPtr attribute);
} // namespace AttributeOps

class ElementImpl : public NodeImpl<DOM::ImpElement>
{
public:
    using NodeImpl::NodeImpl;
    void getTagName(DOM::ImpString& out) override;
    void getAttribute(const std::u16string& name, DOM::ImpString& out) override;
    void setAttribute(const std::u16string& name, const std::u16string& value) override;
    void removeAttribute(const std::u16string& name) override;
    // A plain string cannot tell a missing attribute from an empty one; hasAttributeNS is there
    // for that question.
    std::u16string getAttributeNS(const std::u16string& namespaceURI,
                                  const std::u16string& localName) override;
    void setAttributeNS(const std::u16string& namespaceURI, const std::u16string& qualifiedName,
                        const std::u16string& value) override;
    void removeAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName) override;
    bool hasAttribute(const std::u16string& name) override;
    bool hasAttributeNS(const std::u16string& namespaceURI, const std::u16string& localName) override;
    CountedPtr<DOM::ImpAttr> getAttributeNode(const std::u16string& name) override;
    CountedPtr<DOM::ImpAttr> setAttributeNode(CountedPtr<DOM::ImpAttr> attribute) override;
    CountedPtr<DOM::ImpAttr> removeAttributeNode(CountedPtr<DOM::ImpAttr> attribute) override;
    CountedPtr<DOM::ImpNodeList> getElementsByTagName(const std::u16string& name) override;
    CountedPtr<DOM::ImpAttr> getAttributeNodeNS(const std::u16string& namespaceURI,
                                                const std::u16string& localName) override;
    CountedPtr<DOM::ImpAttr> setAttributeNodeNS(CountedPtr<DOM::ImpAttr> attribute) override;
    CountedPtr<DOM::ImpNodeList> getElementsByTagNameNS(const std::u16string& namespaceURI,
                                                        const std::u16string& localName) override;
};

class AttrImpl : public NodeImpl<DOM::ImpAttr>
{
public:
    using NodeImpl::NodeImpl;
    // NodeOps::Name joins prefix and local name, so an attribute id with prefix p reads p:id.
    void getName(DOM::ImpString& out) override { Fill(out, NodeOps::Name(node)); }
    bool getSpecified() override { return true; }
    void getValue(DOM::ImpString& out) override { getNodeValue(out); }
    void setValue(const std::u16string& value) override { setNodeValue(value); }
    // NodeOps::Parent gives null for an attribute, so the way from an attribute to its element is
    // this method.
    CountedPtr<DOM::ImpElement> getOwnerElement() override;
};

// The character-data operations, in UTF-16 units as the document model counts them.
template <typename I> class CharacterDataImpl : public NodeImpl<I>
{
public:
    using NodeImpl<I>::NodeImpl;
    // The base class depends on the template parameter, so its members are found only through
    // this->; a bare getNodeValue would not compile.
    void getData(DOM::ImpString& out) override { this->getNodeValue(out); }
    void setData(const std::u16string& data) override { this->setNodeValue(data); }
    // A character above U+FFFF counts as 2. Each call converts the node's whole content from UTF-8
    // again, so a loop over the text does better to keep the result.
    uint32_t getLength() override { return static_cast<uint32_t>(Data().size()); }
    std::u16string substringData(uint32_t offset, uint32_t count) override
    {
        const std::u16string data = Data();
        // substr throws when the offset lies past the end, hence the test; an offset equal to the
        // length gives an empty string. A count that runs too far is clipped: offset 3 and count
        // 10 of "hello" give "lo".
        return offset > data.size() ? std::u16string() : data.substr(offset, count);
    }
    void appendData(const std::u16string& text) override { this->setNodeValue(Data() + text); }
    void insertData(uint32_t offset, const std::u16string& text) override
    {
        std::u16string data = Data();
        // An offset equal to the length appends; a larger one leaves the node untouched instead of
        // letting insert throw.
        if (offset <= data.size())
            this->setNodeValue(data.insert(offset, text));
    }
    void deleteData(uint32_t offset, uint32_t count) override
    {
        std::u16string data = Data();
        // The count is clipped at the end of the text. Offset 1 and count 3 turn "hello" into
        // "ho".
        if (offset <= data.size())
            this->setNodeValue(data.erase(offset, count));
    }
    void replaceData(uint32_t offset, uint32_t count, const std::u16string& text) override
    {
        std::u16string data = Data();
        // Done on one copy and written back once, so the node never holds the text with the old
        // part removed and the new one not yet in. Offset 1, count 3 and "ipp" turn "hello" into
        // "hippo".
        if (offset <= data.size())
            this->setNodeValue(data.replace(offset, count, text));
    }

protected:
    // Returns a fresh copy, so the editing methods change that copy and must write it back with
    // setNodeValue. The result of Value can be ignored, since text, CDATA and comment nodes have a
    // value, if perhaps an empty one.
    std::u16string Data()
    {
        std::u16string data;
        NodeOps::Value(this->node, data);
        return data;
    }
};

// Text and CDATA sections split the same way.
CountedPtr<DOM::ImpText> SplitText(const StatePtr& state, xmlNodePtr node, uint32_t offset);

class TextImpl : public CharacterDataImpl<DOM::ImpText>
{
public:
    using CharacterDataImpl::CharacterDataImpl;
    // No this-> is needed here: the base is a fixed instance of the template, so state and node
    // are found by ordinary lookup.
    CountedPtr<DOM::ImpText> splitText(uint32_t offset) override { return SplitText(state, node, offset); }
};

// A class apart from TextImpl because it implements another interface, although the editing code
// and SplitText are the same for both.
class CDataImpl : public CharacterDataImpl<DOM::ImpCDATASection>
{
public:
    using CharacterDataImpl::CharacterDataImpl;
    CountedPtr<DOM::ImpText> splitText(uint32_t offset) override { return SplitText(state, node, offset); }
};

// Takes the editing operations from the template and adds nothing, so a comment can be edited by
// offset but not split.
class CommentImpl : public CharacterDataImpl<DOM::ImpComment>
{
public:
    using CharacterDataImpl::CharacterDataImpl;
};

// libxml2 keeps the target in the node's name and the rest in its content, so an instruction with
// target go and data now has the name "go" and the value "now". It does not derive from
// CharacterDataImpl and so has no operations by offset.
class ProcessingInstructionImpl : public NodeImpl<DOM::ImpProcessingInstruction>
{
public:
    using NodeImpl::NodeImpl;
    void getTarget(DOM::ImpString& out) override { Fill(out, node->name); }
    void getData(DOM::ImpString& out) override { getNodeValue(out); }
    void setData(const std::u16string& data) override { setNodeValue(data); }
};

// The node pointer really leads to an xmlDtd. Its name lies among the leading fields shared with
// xmlNode and can be read directly; the public and system identifiers lie beyond them and need a
// cast to xmlDtdPtr.
class DocumentTypeImpl : public NodeImpl<DOM::ImpDocumentType>
{
public:
    using NodeImpl::NodeImpl;
    CountedPtr<DOM::ImpNamedNodeMap> getEntities() override;
    CountedPtr<DOM::ImpNamedNodeMap> getNotations() override;
    void getName(DOM::ImpString& out) override { Fill(out, node->name); }
    void getPublicId(DOM::ImpString& out) override;
    void getSystemId(DOM::ImpString& out) override;
    void getInternalSubset(DOM::ImpString& out) override;
};

// Needs no operations of its own: on insertion NodeOps::Incoming takes the fragment's children in
// its place, which leaves the fragment empty.
class FragmentImpl : public NodeImpl<DOM::ImpDocumentFragment>
{
public:
    using NodeImpl::NodeImpl;
};

// NodeOps treats a reference as childless, while NodeOps::TextContent looks its entity up by name
// and expands it.
class EntityReferenceImpl : public NodeImpl<DOM::ImpEntityReference>
{
public:
    using NodeImpl::NodeImpl;
};

// Stands for an entity declaration, type 6 in NodeTypeOf, which NodeOps::Clone refuses to copy.
class EntityImpl : public NodeImpl<DOM::ImpEntity>
{
public:
    using NodeImpl::NodeImpl;
    void getPublicId(DOM::ImpString& out) override;
    void getSystemId(DOM::ImpString& out) override;
    void getNotationName(DOM::ImpString& out) override;
};

// Notations are no libxml2 nodes: the object keeps their texts and the document alive.
class NotationImpl : public DOM::ImpNotation
{
public:
    NotationImpl(StatePtr state, std::u16string name, std::u16string publicId, std::u16string systemId)
        : state(std::move(state)), name(std::move(name)), publicId(std::move(publicId)),
          systemId(std::move(systemId))
    {
    }
    // The DOM code for a notation. NodeTypeOf has no case for it, because it works on libxml2
    // nodes.
    int32_t getNodeType() override { return 12; }
    void getNodeName(DOM::ImpString& out) override { Fill(out, name); }
    void getNodeValue(DOM::ImpString& out) override { Fill(out, std::u16string()); }
    void getPublicId(DOM::ImpString& out) override { Fill(out, publicId); }
    void getSystemId(DOM::ImpString& out) override { Fill(out, systemId); }

private:
    StatePtr state;
    std::u16string name;
    std::u16string publicId;
    std::u16string systemId;
};

// Holds neither a state nor a node, as it stands for no document and its methods need none to
// start from.
class ImplementationImpl : public DOM::ImpDOMImplementation
{
public:
    bool hasFeature(const std::u16string& feature, const std::u16string& version) override;
    CountedPtr<DOM::ImpDocumentType> createDocumentType(const std::u16string& qualifiedName,
                                                        const std::u16string& publicId,
                                                        const std::u16string& systemId) override;
    CountedPtr<DOM::ImpDocument> createDocument(const std::u16string& namespaceURI,
                                                const std::u16string& qualifiedName,
                                                CountedPtr<DOM::ImpDocumentType> doctype) override;
};

// Elements below a node in document order that the test accepts.
template <typename Test> std::vector<xmlNodePtr> ElementsBelow(xmlNodePtr root, Test&& test)
{
    std::vector<xmlNodePtr> found;
    std::vector<xmlNodePtr> pending;
    // Children are pushed from last to first so that the first is popped first. The root itself is
    // not tested, and its `last` field is read unchecked, so it must be a node such as an element
    // or document that has children of its own.
    for (xmlNodePtr child = root->last; child != nullptr; child = child->prev)
        pending.push_back(child);
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        // Text, comments and entity references end here, so elements inside an entity's content
        // are not found.
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (test(node))
            found.push_back(node);
        // The descent does not depend on the test. For a root with a and c, where a contains b,
        // accepting everything gives a, b, c.
        for (xmlNodePtr child = node->last; child != nullptr; child = child->prev)
            pending.push_back(child);
    }
    return found;
}

// Whether an element matches a tag-name search ("*" matches every element).
bool MatchesName(xmlNodePtr element, const std::string& qualifiedName);
bool MatchesNS(xmlNodePtr element, const std::string& namespaceURI, const std::string& localName);

} // namespace XmlPluginImpl
