// The node wrapper's own rules: binding, the node-type factory, events, the exceptions and the
// document callback.
#include "xml/Node.h"

#include <functional>
#include <memory>
#include <typeinfo>

#include "XmlTestSupport.h"
#include "core/Messages.h"
#include "xml/Element.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"

namespace {

using namespace xmltest;

// An implementation node that reports a type but offers no specific interface.
class TypedNode : public DOM::ImpNode
{
public:
    explicit TypedNode(int32_t type) : type(type) {}
    int32_t getNodeType() override { return type; }

private:
    int32_t type;
};

class FakeElement : public DOM::ImpElement
{
public:
    int32_t getNodeType() override { return 1; }
};

TEST(NodeTest, WrapNodeChoosesTheClassOfTheNodeType)
{
    DOM::Node factory;
    factory.pluginKind = 3;
    EXPECT_FALSE(factory.wrapNode(CountedPtr<DOM::ImpNode>()));

    CountedPtr<DOM::Node> element = factory.wrapNode(CountedPtr<DOM::ImpNode>(new FakeElement()));
    ASSERT_TRUE(element.DynamicCast<DOM::Element>());
    EXPECT_EQ(element->pluginKind, 3);
    EXPECT_EQ(element->getNodeType(), 1);

    struct Case
    {
        int32_t type;
        bool (*isClass)(DOM::Node*);
    };
    const Case cases[] = {
        {2, [](DOM::Node* n) { return dynamic_cast<DOM::Attr*>(n) != nullptr; }},
        {3, [](DOM::Node* n) { return dynamic_cast<DOM::Text*>(n) != nullptr; }},
        {4, [](DOM::Node* n) { return dynamic_cast<DOM::CDATASection*>(n) != nullptr; }},
        {5, [](DOM::Node* n) { return dynamic_cast<DOM::EntityReference*>(n) != nullptr; }},
        {6, [](DOM::Node* n) { return dynamic_cast<DOM::Entity*>(n) != nullptr; }},
        {7, [](DOM::Node* n) { return dynamic_cast<DOM::ProcessingInstruction*>(n) != nullptr; }},
        {8, [](DOM::Node* n) { return dynamic_cast<DOM::Comment*>(n) != nullptr; }},
        {9, [](DOM::Node* n) { return dynamic_cast<DOM::Document*>(n) != nullptr; }},
        {10, [](DOM::Node* n) { return dynamic_cast<DOM::DocumentType*>(n) != nullptr; }},
        {11, [](DOM::Node* n) { return dynamic_cast<DOM::DocumentFragment*>(n) != nullptr; }},
        {12, [](DOM::Node* n) { return dynamic_cast<DOM::Notation*>(n) != nullptr; }},
        {0, [](DOM::Node* n) { return typeid(*n) == typeid(DOM::Node); }},
        {13, [](DOM::Node* n) { return typeid(*n) == typeid(DOM::Node); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.type);
        CountedPtr<DOM::Node> wrapped = factory.wrapNode(CountedPtr<DOM::ImpNode>(new TypedNode(test.type)));
        ASSERT_TRUE(wrapped);
        EXPECT_TRUE(test.isClass(wrapped.Get()));
        EXPECT_EQ(wrapped->pluginKind, 3);
    }
}

// A type-1 node without the element interface gives an element wrapper that is not bound.
TEST(NodeTest, MissingInterfaceGivesAnUnboundWrapper)
{
    DOM::Node factory;
    CountedPtr<DOM::Element> element =
        factory.wrapNode(CountedPtr<DOM::ImpNode>(new TypedNode(1))).DynamicCast<DOM::Element>();
    ASSERT_TRUE(element);
    std::u16string text;
    ExpectDomError([&] { element->getTagName(text); }, -96016, 15);
    ExpectDomError([&] { element->getNodeType(); }, -96016, 15);

    CountedPtr<DOM::Document> document =
        factory.wrapNode(CountedPtr<DOM::ImpNode>(new TypedNode(9))).DynamicCast<DOM::Document>();
    ASSERT_TRUE(document);
    document->passThrough4(true); // does nothing
    ExpectDomError([&] { document->createElement(u"x"); }, -96016, 15);
}

TEST(NodeTest, UnboundNodeRaisesInvalidAccessFromEveryForwardingMember)
{
    DOM::Node node;
    std::u16string text;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"getParentNode", [&] { node.getParentNode(); }},
        {"getChildNodes", [&] { node.getChildNodes(); }},
        {"getOwnerDocument", [&] { node.getOwnerDocument(); }},
        {"appendChild", [&] { node.appendChild(CountedPtr<DOM::Node>()); }},
        {"removeChild", [&] { node.removeChild(CountedPtr<DOM::Node>()); }},
        {"getNodeType", [&] { node.getNodeType(); }},
        {"getNodeName", [&] { node.getNodeName(text); }},
        {"setPrefix", [&] { node.setPrefix(u"p"); }},
        {"getText", [&] { node.getText(text); }},
        {"passThroughSecond", [&] { node.passThroughSecond(u"t"); }},
        {"selectSingleNode", [&] { node.selectSingleNode(u"//x"); }},
        {"getXml", [&] { node.getXml(text); }},
        {"walkNext", [&] { node.walkNext(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ExpectDomError(call, -96016, 15);
    }
    try {
        node.selectNodes(u"//x");
        ADD_FAILURE() << "selectNodes did not raise";
    } catch (const DOM::IDOMException& exception) {
        EXPECT_EQ(exception.GetNumber(), 15);
        EXPECT_EQ(exception.GetMessage(), "E_XML_INVALID_ACCESS");
        EXPECT_EQ(exception.code, 15);
    }
    // The user value belongs to the wrapper and needs no implementation.
    EXPECT_EQ(node.setUserValue(0x1234567890ull), 0x1234567890ull);
    EXPECT_EQ(node.getUserValue(), 0x1234567890ull);
    DOM::NodeList list{CountedPtr<DOM::ImpNodeList>()};
    ExpectDomError([&] { list.getLength(); }, -96016, 15);
    DOM::NamedNodeMap map{CountedPtr<DOM::ImpNamedNodeMap>()};
    ExpectDomError([&] { map.item(0); }, -96016, 15);
}

TEST(NodeTest, ExceptionCopiesKeepNumberTextAndCode)
{
    const DOM::IDOMException original(Messages::XmlHierarchyRequest, 3);
    std::unique_ptr<DOM::IDOMException> clone(original.Clone());
    const DOM::IDOMException copy(original);
    for (const DOM::IDOMException* exception : {static_cast<const DOM::IDOMException*>(clone.get()), &copy}) {
        EXPECT_EQ(exception->GetNumber(), -96004);
        EXPECT_EQ(exception->GetMessage(), "E_XML_HIERARCHY_REQUEST");
        EXPECT_EQ(exception->code, 3);
    }
    const DOM::EventException event(Messages::XmlDomError, 0xBEEF);
    std::unique_ptr<DOM::EventException> eventClone(event.Clone());
    EXPECT_EQ(eventClone->code, 0xBEEF);
    EXPECT_EQ(eventClone->GetMessage(), "DOM Error");
    try {
        copy.Throw();
    } catch (const DOM::IDOMException& thrown) {
        EXPECT_EQ(thrown.code, 3);
    }
}

class RecordingListener : public DOM::EventListener
{
public:
    RecordingListener(std::vector<int>& log, int id, bool stop = false, bool prevent = false)
        : log(log), id(id), stop(stop), prevent(prevent)
    {
    }
    void handleEvent(CountedPtr<DOM::Event> event) override
    {
        log.push_back(id);
        if (stop)
            event->stopPropagation();
        if (prevent)
            event->preventDefault();
    }

private:
    std::vector<int>& log;
    int id;
    bool stop;
    bool prevent;
};

TEST(NodeTest, EventRegistrationsAndDispatch)
{
    std::vector<int> log;
    CountedPtr<DOM::EventListener> capture(new RecordingListener(log, 1));
    CountedPtr<DOM::EventListener> plain(new RecordingListener(log, 2));
    CountedPtr<DOM::EventListener> other(new RecordingListener(log, 3));
    DOM::Node target;
    target.addEventListener(u"click", capture, true);
    target.addEventListener(u"click", capture, true);
    target.addEventListener(u"click", plain, false);
    target.addEventListener(u"click", other, false);
    target.addEventListener(u"key", other, false);
    EXPECT_EQ(target.GetRegistrations().size(), 4u);

    struct Case
    {
        uint16_t phase;
        std::vector<int> called;
    };
    const Case cases[] = {{1, {1}}, {2, {2, 3}}, {3, {2, 3}}, {0, {}}, {4, {}}};
    for (const Case& test : cases) {
        log.clear();
        EXPECT_TRUE(target.dispatchEvent(CountedPtr<DOM::Event>(new DOM::EventImpl(u"click", test.phase))));
        EXPECT_EQ(log, test.called) << test.phase;
    }

    // Removing the last of several keeps the others in order; a stopping listener ends the walk.
    target.removeEventListener(u"key", other, false);
    target.removeEventListener(u"click", other, false);
    EXPECT_EQ(target.GetRegistrations().size(), 2u);
    CountedPtr<DOM::EventListener> stopper(new RecordingListener(log, 4, true, true));
    target.addEventListener(u"click", stopper, false);
    target.addEventListener(u"click", other, false);
    log.clear();
    EXPECT_FALSE(target.dispatchEvent(CountedPtr<DOM::Event>(new DOM::EventImpl(u"click", 2))));
    EXPECT_EQ(log, (std::vector<int>{2, 4}));
    target.removeEventListener(u"click", capture, true);
    EXPECT_EQ(target.GetRegistrations().front().listener.Get(), plain.Get());

    for (CountedPtr<DOM::Event> bad :
         {CountedPtr<DOM::Event>(new DOM::EventImpl(u"", 2)), CountedPtr<DOM::Event>()}) {
        log.clear();
        try {
            target.dispatchEvent(bad);
            ADD_FAILURE() << "no exception";
        } catch (const DOM::EventException& exception) {
            EXPECT_EQ(exception.GetNumber(), -96000);
            EXPECT_EQ(exception.code, 0);
            EXPECT_EQ(exception.GetMessage(), "DOM Error");
        }
        EXPECT_TRUE(log.empty());
    }
}

class CallbackTest : public RealPluginTest
{
protected:
    static CountedPtr<DOM::EventTarget> answer;
    static std::vector<int32_t> seenTypes;

    static void Callback(uint64_t user, uint64_t argument, CountedPtr<DOM::Node>* node,
                         DOM::CallbackResult* result)
    {
        EXPECT_EQ(user, 77u);
        EXPECT_EQ(argument, 5u);
        seenTypes.push_back((*node)->getNodeType());
        if (seenTypes.size() == 2) {
            result->kind = DOM::CallbackResult::kNode;
            result->text = u"dropped";
            result->object = answer;
        }
    }
};

CountedPtr<DOM::EventTarget> CallbackTest::answer;
std::vector<int32_t> CallbackTest::seenTypes;

// The implementation receives the answered node's own implementation object, or nothing.
TEST_F(CallbackTest, AnsweredNodesReachTheImplementation)
{
    ASSERT_TRUE(Parse("<r><a/><b/></r>"));
    document->setCallback(&CallbackTest::Callback, 77);
    DOM::Document::Callback stored = nullptr;
    uint64_t user = 0;
    document->getCallback(stored, user);
    EXPECT_EQ(stored, &CallbackTest::Callback);

    CountedPtr<DOM::Node> b = document->getDocumentElement()->getLastChild();
    answer = CountedPtr<DOM::EventTarget>(b);
    seenTypes.clear();
    EXPECT_EQ(document->passThrough3(5), 3u); // b is the third element
    EXPECT_EQ(seenTypes, (std::vector<int32_t>{1, 1}));

    answer = CountedPtr<DOM::EventTarget>(new DOM::EventTargetImpl());
    seenTypes.clear();
    EXPECT_EQ(document->passThrough3(5), 0u);
    answer.Release();
}

} // namespace
