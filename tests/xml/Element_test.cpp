// Elements, attributes, node lists and attribute maps through the real plug-in.
#include "xml/Element.h"

#include "XmlTestSupport.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"

namespace {

using namespace xmltest;

class ElementTest : public RealPluginTest
{
protected:
    void SetUp() override
    {
        RealPluginTest::SetUp();
        ASSERT_TRUE(Parse("<r xmlns:p=\"urn:p\"><e a=\"1\" p:b=\"2\"><c/><c/></e><f/></r>"));
        root = document->getDocumentElement();
        ASSERT_TRUE(root);
        e = root->getFirstChild().DynamicCast<DOM::Element>();
        ASSERT_TRUE(e);
    }
    void TearDown() override
    {
        e.Release();
        root.Release();
        RealPluginTest::TearDown();
    }

    CountedPtr<DOM::Element> root;
    CountedPtr<DOM::Element> e;
};

TEST_F(ElementTest, AttributesByNameAndNamespace)
{
    std::u16string value;
    e->getAttribute(u"a", value);
    EXPECT_EQ(value, u"1");
    EXPECT_EQ(e->getAttributeNS(u"urn:p", u"b"), u"2");
    EXPECT_TRUE(e->hasAttribute(u"p:b"));
    EXPECT_TRUE(e->hasAttributeNS(u"urn:p", u"b"));

    e->setAttribute(u"a", u"one");
    e->setAttribute(u"z", u"last");
    e->setAttributeNS(u"urn:q", u"q:c", u"3");
    e->getAttribute(u"a", value);
    EXPECT_EQ(value, u"one");
    EXPECT_EQ(e->getAttributeNS(u"urn:q", u"c"), u"3");
    e->removeAttribute(u"z");
    e->removeAttributeNS(u"urn:q", u"c");
    EXPECT_FALSE(e->hasAttribute(u"z"));
    EXPECT_FALSE(e->hasAttributeNS(u"urn:q", u"c"));

    // An absent attribute node is an empty result, not an error.
    EXPECT_FALSE(e->getAttributeNode(u"missing"));
    CountedPtr<DOM::Attr> a = e->getAttributeNode(u"a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pluginKind, XmlPluginKind::SystemParser);
    std::u16string name;
    a->getName(name);
    EXPECT_EQ(name, u"a");
    EXPECT_TRUE(a->getSpecified());
    CountedPtr<DOM::Element> owner = a->getOwnerElement();
    ASSERT_TRUE(owner);
    owner->getTagName(name);
    EXPECT_EQ(name, u"e");

    CountedPtr<DOM::Attr> fresh = document->createAttribute(u"a");
    fresh->setValue(u"new");
    CountedPtr<DOM::Attr> replaced = e->setAttributeNode(fresh);
    ASSERT_TRUE(replaced);
    replaced->getValue(value);
    EXPECT_EQ(value, u"one");
    e->getAttribute(u"a", value);
    EXPECT_EQ(value, u"new");
    CountedPtr<DOM::Attr> removed = e->removeAttributeNode(e->getAttributeNode(u"a"));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(e->hasAttribute(u"a"));

    CountedPtr<DOM::Attr> namespaced = document->createAttributeNS(u"urn:r", u"r:x");
    namespaced->setValue(u"v");
    e->setAttributeNodeNS(namespaced);
    EXPECT_EQ(e->getAttributeNS(u"urn:r", u"x"), u"v");
    EXPECT_TRUE(e->getAttributeNodeNS(u"urn:r", u"x"));
    std::u16string markup;
    e->getXml(markup);
    EXPECT_NE(markup.find(u"xmlns:r=\"urn:r\""), std::u16string::npos) << Narrow(markup);
}

TEST_F(ElementTest, NamedNodeMapReadsAndEdits)
{
    CountedPtr<DOM::NamedNodeMap> map = e->getAttributes();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->pluginKind, e->pluginKind);
    ASSERT_EQ(map->getLength(), 2u);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < map->getLength(); ++i) {
        CountedPtr<DOM::Node> item = map->item(i);
        ASSERT_TRUE(item.DynamicCast<DOM::Attr>());
        EXPECT_EQ(item->pluginKind, map->pluginKind);
        std::u16string name;
        item->getNodeName(name);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"p:b"}));
    EXPECT_FALSE(map->item(2));
    EXPECT_TRUE(map->getNamedItem(u"a"));
    EXPECT_TRUE(map->getNamedItemNS(u"urn:p", u"b"));
    EXPECT_TRUE(map->removeNamedItem(u"a"));
    EXPECT_EQ(map->getLength(), 1u);
    CountedPtr<DOM::Attr> added = document->createAttribute(u"n");
    EXPECT_FALSE(map->setNamedItem(CountedPtr<DOM::Node>(added))); // nothing replaced
    EXPECT_EQ(map->getLength(), 2u);
    EXPECT_TRUE(map->removeNamedItemNS(u"urn:p", u"b"));
    // A node that is not an attribute is refused.
    EXPECT_FALSE(map->setNamedItem(CountedPtr<DOM::Node>(document->createElement(u"x"))));
    EXPECT_EQ(map->getLength(), 1u);
}

TEST_F(ElementTest, NodeListsOfChildrenAndSearches)
{
    CountedPtr<DOM::NodeList> children = e->getChildNodes();
    ASSERT_TRUE(children);
    EXPECT_EQ(children->getLength(), 2u);
    EXPECT_FALSE(children->item(2)); // past the end
    EXPECT_EQ(children->passThrough(), 2u);
    // The child list is live.
    e->appendChild(CountedPtr<DOM::Node>(document->createTextNode(u"t")));
    EXPECT_EQ(children->getLength(), 3u);
    EXPECT_EQ(children->passThrough(), 2u);

    EXPECT_EQ(root->getElementsByTagName(u"c")->getLength(), 2u);
    EXPECT_EQ(root->getElementsByTagName(u"*")->getLength(), 4u);
    EXPECT_EQ(document->getElementsByTagName(u"f")->getLength(), 1u);
    EXPECT_EQ(root->getElementsByTagNameNS(u"*", u"c")->getLength(), 2u);
    CountedPtr<DOM::NodeList> selected = root->selectNodes(u"//c");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->getLength(), 2u);
    EXPECT_EQ(selected->item(0)->pluginKind, root->pluginKind);
    EXPECT_EQ(root->selectNodes(u"//nothing")->getLength(), 0u);
    EXPECT_EQ(root->selectNodes(u"((bad")->getLength(), 0u);
}

TEST_F(ElementTest, TreeEditsKeepTheTreeSound)
{
    CountedPtr<DOM::Element> f = root->getLastChild().DynamicCast<DOM::Element>();
    ASSERT_TRUE(f);
    // A node may not become its own descendant, and nodes of another document are refused.
    EXPECT_FALSE(e->appendChild(CountedPtr<DOM::Node>(root)));
    CountedPtr<DOM::Document> other =
        implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    EXPECT_FALSE(e->appendChild(CountedPtr<DOM::Node>(other->createElement(u"x"))));
    EXPECT_TRUE(root->insertBefore(CountedPtr<DOM::Node>(f), CountedPtr<DOM::Node>(e)));
    std::u16string markup;
    root->getXml(markup);
    EXPECT_EQ(markup, u"<r xmlns:p=\"urn:p\"><f/><e a=\"1\" p:b=\"2\"><c/><c/></e></r>");
    CountedPtr<DOM::Node> imported = other->importNode(CountedPtr<DOM::Node>(e), true);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(other->appendChild(imported));
    CountedPtr<DOM::DocumentFragment> fragment = document->createDocumentFragment();
    fragment->appendChild(CountedPtr<DOM::Node>(document->createElement(u"g")));
    fragment->appendChild(CountedPtr<DOM::Node>(document->createTextNode(u"h")));
    CountedPtr<DOM::Node> old = root->replaceChild(CountedPtr<DOM::Node>(fragment), CountedPtr<DOM::Node>(f));
    ASSERT_TRUE(old);
    EXPECT_TRUE(root->removeChild(CountedPtr<DOM::Node>(e)));
    root->getXml(markup);
    EXPECT_EQ(markup, u"<r xmlns:p=\"urn:p\"><g/>h</r>");
    // Text nodes appended side by side stay separate objects until normalised.
    root->appendChild(CountedPtr<DOM::Node>(document->createTextNode(u"i")));
    EXPECT_EQ(root->getChildNodes()->getLength(), 3u);
    root->normalize();
    EXPECT_EQ(root->getChildNodes()->getLength(), 2u);
    CountedPtr<DOM::Node> clone = root->cloneNode(true);
    ASSERT_TRUE(clone);
    clone->getXml(markup);
    EXPECT_EQ(markup, u"<r xmlns:p=\"urn:p\"><g/>hi</r>");
}

TEST_F(ElementTest, HierarchyAndNamespaceChecksComeFirst)
{
    CountedPtr<DOM::Text> text = document->createTextNode(u"t");
    CountedPtr<DOM::Comment> comment = document->createComment(u"c");
    for (const CountedPtr<DOM::Node>& leaf : {CountedPtr<DOM::Node>(text), CountedPtr<DOM::Node>(comment)}) {
        ExpectDomError([&] { leaf->appendChild(CountedPtr<DOM::Node>(document->createElement(u"x"))); },
                       -96004, 3);
        ExpectDomError([&] { leaf->insertBefore(CountedPtr<DOM::Node>(), CountedPtr<DOM::Node>()); }, -96004,
                       3);
    }
    CountedPtr<DOM::Node> appended = e->appendChild(CountedPtr<DOM::Node>(text));
    ASSERT_TRUE(appended.DynamicCast<DOM::Text>());
    ExpectDomError([&] { e->setPrefix(u"x"); }, -96015, 14);
    CountedPtr<DOM::Element> namespaced = document->createElementNS(u"urn:n", u"n:k");
    namespaced->setPrefix(u"m");
    std::u16string name;
    namespaced->getNodeName(name);
    EXPECT_EQ(name, u"m:k");
    namespaced->getNamespaceURI(name);
    EXPECT_EQ(name, u"urn:n");
    namespaced->getLocalName(name);
    EXPECT_EQ(name, u"k");
}

// The walk from A over R(A(A1, A2), B(B1), C) visits B, C, A1, A2, B1 and ends.
TEST_F(ElementTest, WalkNextVisitsSiblingsThenChildren)
{
    ASSERT_TRUE(Parse("<R><A><A1/><A2/></A><B><B1/></B><C/></R>"));
    CountedPtr<DOM::Node> at = document->getDocumentElement()->getFirstChild();
    std::vector<std::u16string> names;
    for (; at && names.size() < 20; at = at->walkNext()) {
        std::u16string name;
        at->getNodeName(name);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C", u"A1", u"A2", u"B1"}));
    // From the last child of the root's last child, nothing follows.
    ASSERT_TRUE(Parse("<R><A/><B><B1/></B></R>"));
    CountedPtr<DOM::Node> b1 = document->getDocumentElement()->getLastChild()->getFirstChild();
    EXPECT_FALSE(b1->walkNext());
}

} // namespace
