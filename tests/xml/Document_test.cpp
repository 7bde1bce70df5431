// Documents through the real libxml2 plug-in: building and writing, parsing and walking every
// node type, and the document's own checks.
#include "xml/Document.h"

#include "XmlTestSupport.h"
#include "core/TextConversion.h"
#include "xml/XmlTextElement.h"
#include "xml/Element.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"

namespace {

using namespace xmltest;

// Adds nothing to its base; it gives these tests a suite name of their own. googletest makes a new
// fixture object for each test.
class DocumentTest : public RealPluginTest
{
};

// Builds a document through DOM calls, writes it out and lets xmllint, an independent reader,
// judge the result. The text and attribute values hold an accent, an ampersand, angle brackets and
// quotes, so the escaping is tested in both places. The xmllint program must be installed.
TEST_F(DocumentTest, BuiltDocumentIsWellFormedForXmllint)
{
    CountedPtr<DOM::Element> root = document->createElement(u"DISCINFO");
    ASSERT_TRUE(root);
    document->appendChild(CountedPtr<DOM::Node>(root));
    AppendTextElement(document, root, u"TITLE", u"Caf\u00e9 & <Bar> \"1\"", u"lang", u"fr&en");
    AppendTextElement(document, root, u"EMPTY", u"", u"", u"");
    CountedPtr<DOM::Element> layer = AppendTextElement(document, root, u"LAYER", u"0", u"index", u"1");
    root->appendChild(CountedPtr<DOM::Node>(document->createComment(u"made by a test")));
    root->appendChild(CountedPtr<DOM::Node>(document->createCDATASection(u"a < b")));
    root->appendChild(CountedPtr<DOM::Node>(document->createProcessingInstruction(u"note", u"x=1")));
    // Characters XML does not allow become U+FFFD, so the output stays well-formed.
    AppendTextElement(document, root, u"CONTROL", u"bell\u0007", u"", u"");

    std::u16string markup;
    // With true the string receives the markup; with false, as further down, the string is the
    // name of the file to write.
    ASSERT_TRUE(document->exchangeText(markup, true));
    TempFolder folder;
    const fs::path file = folder.Write("discinfo.xml", WideToUtf8(markup));

    int status = 0;
    const std::string lint = RunCommand("xmllint --noout '" + file.string() + "'", status);
    EXPECT_EQ(status, 0) << lint << "\n" << WideToUtf8(markup);
    // Expected values are UTF-8 bytes, as xmllint prints them: c3 a9 is the accented e, and ef bf
    // bd is U+FFFD in place of the bell character. The count of 0 shows that empty text leaves
    // EMPTY without a child node.
    const std::pair<const char*, const char*> queries[] = {
        {"string(/DISCINFO/TITLE)", "Caf\xc3\xa9 & <Bar> \"1\""},
        {"string(/DISCINFO/TITLE/@lang)", "fr&en"},
        {"string(/DISCINFO/LAYER/@index)", "1"},
        {"count(/DISCINFO/EMPTY/node())", "0"},
        {"string(/DISCINFO/comment())", "made by a test"},
        {"string(/DISCINFO/CONTROL)", "bell\xef\xbf\xbd"},
    };
    for (const auto& [query, expected] : queries) {
        const std::string value =
            RunCommand("xmllint --xpath '" + std::string(query) + "' '" + file.string() + "'", status);
        EXPECT_EQ(status, 0) << query << ": " << value;
        // xmllint ends its output with a line feed, which is cut off here: for "fr&en" plus a line
        // feed the last other character is at 4, so five are kept. If nothing but line feeds came
        // back, npos + 1 wraps to 0 and the value is empty.
        EXPECT_EQ(value.substr(0, value.find_last_not_of('\n') + 1), expected) << query;
    }

    // The writer's second form: the markup into a named file.
    const fs::path saved = folder.path / "saved.xml";
    std::u16string target = Utf8ToWide(saved.string());
    EXPECT_TRUE(document->exchangeText(target, false));
    RunCommand("xmllint --noout '" + saved.string() + "'", status);
    // xmllint also fails on a file that does not exist, so this shows both that the file was
    // written and that it is well-formed.
    EXPECT_EQ(status, 0);
    std::u16string tag;
    layer->getTagName(tag);
    EXPECT_EQ(tag, u"LAYER");
}

// The replication-set writers parse a UTF-8 skeleton, fill it in and save it as text or to a file.
TEST_F(DocumentTest, WritersParseAndSaveUnderTheirOwnNames)
{
    const std::string skeleton = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CMF><LAYER/></CMF>";
    // Seven bytes are turned down by length with an exception, whereas the eight bytes on the next
    // line reach the parser and come back as false. Callers have to handle both kinds of failure.
    ExpectDomError([&] { document->loadXML(skeleton.data(), 7); }, -96005, 4);
    EXPECT_FALSE(document->loadXML("<CMF><a>", 8)); // eight bytes that do not parse
    ASSERT_TRUE(document->loadXML(skeleton.data(), static_cast<uint32_t>(skeleton.size())));
    CountedPtr<DOM::Element> root = document->getDocumentElement();
    ASSERT_TRUE(root);
    AppendTextElement(document, root, u"SIZE", u"2048", u"unit", u"bytes");

    std::u16string saved;
    ASSERT_TRUE(document->save(saved, true));
    std::u16string exchanged;
    // save and exchangeText must give the same text for the same document.
    ASSERT_TRUE(document->exchangeText(exchanged, true));
    EXPECT_EQ(saved, exchanged);
    EXPECT_NE(saved.find(u"<SIZE unit=\"bytes\">2048</SIZE>"), std::u16string::npos) << WideToUtf8(saved);

    TempFolder folder;
    const fs::path file = folder.path / "cutting.xml";
    std::u16string target = Utf8ToWide(file.string());
    ASSERT_TRUE(document->save(target, false));
    // A second document reads the file back, so the value found below can only have come from the
    // disk.
    CountedPtr<DOM::Document> reread =
        implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    ASSERT_TRUE(reread->load(Utf8ToWide(file.string()), false));
    std::u16string text;
    reread->selectSingleNode(u"//SIZE")->getText(text);
    EXPECT_EQ(text, u"2048");
}

// Two ways of refusing a bad name are held side by side: createElement returns a null pointer,
// while the text element helper raises an error for the same name.
TEST_F(DocumentTest, RefusedNamesRaiseInvalidCharacterInTheTextElementHelper)
{
    CountedPtr<DOM::Element> root = document->createElement(u"r");
    document->appendChild(CountedPtr<DOM::Node>(root));
    // The names are empty, start with a digit, contain a space and contain markup characters; XML
    // allows none of them.
    for (const char16_t* name : {u"", u"1abc", u"a b", u"<x>"}) {
        EXPECT_FALSE(document->createElement(name)) << Narrow(name);
        ExpectDomError([&] { AppendTextElement(document, root, name, u"t", u"", u""); }, -96006, 5);
    }
    // XML forbids a double hyphen inside a comment, a CDATA section would end at its own closing
    // mark, and the target "xml" is reserved. These calls return null and do not raise.
    EXPECT_FALSE(document->createComment(u"a--b"));
    EXPECT_FALSE(document->createCDATASection(u"a]]>b"));
    EXPECT_FALSE(document->createProcessingInstruction(u"xml", u"v"));
}

// The input for the walk below. The root's content has no white space between its nodes, because
// each such gap would add a text node to the expected list. The entity who is used in the content;
// logo is only declared, with the notation gif.
constexpr char kEveryNodeType[] = "<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE r [\n"
                                  "  <!NOTATION gif SYSTEM \"image/gif\">\n"
                                  "  <!ENTITY who \"World\">\n"
                                  "  <!ENTITY logo SYSTEM \"logo.gif\" NDATA gif>\n"
                                  "]>\n"
                                  "<?style sheet?>\n"
                                  "<r a=\"1\" b=\"two\"><!--c--><e>Hello &who;</e><![CDATA[<raw>]]></r>";

TEST_F(DocumentTest, ParsedDocumentReachesEveryNodeType)
{
    ASSERT_TRUE(Parse(kEveryNodeType));
    // Walk the document's own children and the root's, and check each wrapper's class.
    std::vector<std::pair<int32_t, std::u16string>> seen;
    // Records type and name in the order visited and checks that the wrapper's class fits the node
    // type. A type outside the list is a failure, so a new kind of node in the markup needs a case
    // here.
    auto visit = [&](const CountedPtr<DOM::Node>& node) {
        std::u16string name;
        node->getNodeName(name);
        seen.emplace_back(node->getNodeType(), name);
        switch (node->getNodeType()) {
        case 1:
            EXPECT_TRUE(node.DynamicCast<DOM::Element>());
            break;
        // A CDATA section can also be used as Text, so the first check alone would accept a
        // wrongly built wrapper; the second one rules that out.
        case 3:
            EXPECT_TRUE(node.DynamicCast<DOM::Text>());
            EXPECT_FALSE(node.DynamicCast<DOM::CDATASection>());
            break;
        case 4:
            EXPECT_TRUE(node.DynamicCast<DOM::CDATASection>());
            break;
        case 5:
            EXPECT_TRUE(node.DynamicCast<DOM::EntityReference>());
            break;
        case 7:
            EXPECT_TRUE(node.DynamicCast<DOM::ProcessingInstruction>());
            break;
        case 8:
            EXPECT_TRUE(node.DynamicCast<DOM::Comment>());
            break;
        case 10:
            EXPECT_TRUE(node.DynamicCast<DOM::DocumentType>());
            break;
        default:
            ADD_FAILURE() << "unexpected type " << node->getNodeType();
        }
    };
    for (CountedPtr<DOM::Node> child = document->getFirstChild(); child; child = child->getNextSibling())
        visit(child);
    CountedPtr<DOM::Element> root = document->getDocumentElement();
    ASSERT_TRUE(root);
    // Two levels below the root are enough, as the deepest nodes in the markup are the text and
    // the entity reference inside e.
    for (CountedPtr<DOM::Node> child = root->getFirstChild(); child; child = child->getNextSibling()) {
        visit(child);
        for (CountedPtr<DOM::Node> inner = child->getFirstChild(); inner; inner = inner->getNextSibling())
            visit(inner);
    }
    // Document order: the three top-level nodes, then the root's children, with the content of e
    // right after e itself. The entry for who shows that the reference stays a node of its own and
    // is not merged into the text.
    const std::vector<std::pair<int32_t, std::u16string>> expected = {
        {10, u"r"}, {7, u"style"}, {1, u"r"},   {8, u"#comment"},
        {1, u"e"},  {3, u"#text"}, {5, u"who"}, {4, u"#cdata-section"},
    };
    EXPECT_EQ(seen, expected);

    CountedPtr<DOM::Node> e = root->selectSingleNode(u"e");
    ASSERT_TRUE(e);
    std::u16string text;
    e->getText(text);
    // getText does resolve the reference: "Hello " from the text node and "World" from the entity.
    EXPECT_EQ(text, u"Hello World");
    CountedPtr<DOM::Document> owner = e->getOwnerDocument();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->getNodeType(), 9);

    CountedPtr<DOM::DocumentType> doctype = document->getDoctype();
    ASSERT_TRUE(doctype);
    CountedPtr<DOM::NamedNodeMap> entities = doctype->getEntities();
    ASSERT_TRUE(entities);
    // The count covers declared entities, so logo is included although the content does not refer
    // to it.
    EXPECT_EQ(entities->getLength(), 2u);
    CountedPtr<DOM::Entity> logo = entities->getNamedItem(u"logo").DynamicCast<DOM::Entity>();
    ASSERT_TRUE(logo);
    std::u16string value;
    logo->getSystemId(value);
    EXPECT_EQ(value, u"logo.gif");
    logo->getNotationName(value);
    EXPECT_EQ(value, u"gif");
    CountedPtr<DOM::NamedNodeMap> notations = doctype->getNotations();
    ASSERT_TRUE(notations);
    ASSERT_EQ(notations->getLength(), 1u);
    CountedPtr<DOM::Notation> gif = notations->item(0).DynamicCast<DOM::Notation>();
    ASSERT_TRUE(gif);
    gif->getSystemId(value);
    EXPECT_EQ(value, u"image/gif");
    EXPECT_EQ(doctype->pluginKind, document->pluginKind);
}

TEST_F(DocumentTest, CharacterDataEditsAndSplits)
{
    ASSERT_TRUE(Parse("<r><t>abcdef</t><![CDATA[0123]]></r>"));
    CountedPtr<DOM::Element> root = document->getDocumentElement();
    CountedPtr<DOM::Text> text = root->getFirstChild()->getFirstChild().DynamicCast<DOM::Text>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getLength(), 6u);
    EXPECT_EQ(text->substringData(1, 3), u"bcd");
    // Each edit works on the result of the one before: "abcdef" becomes "XYcdef", the insert at 6,
    // the end of the text, gives "XYcdef!", and deleting one character at 2 leaves "XYdef!".
    text->replaceData(0, 2, u"XY");
    text->insertData(6, u"!");
    text->deleteData(2, 1);
    std::u16string data;
    text->getData(data);
    EXPECT_EQ(data, u"XYdef!");
    // The node keeps "XY" and the rest moves to a new node, which is linked in as its next
    // sibling.
    CountedPtr<DOM::Text> tail = text->splitText(2);
    ASSERT_TRUE(tail);
    tail->getData(data);
    EXPECT_EQ(data, u"def!");
    EXPECT_TRUE(text->getNextSibling());

    // A CDATA section splits into a plain text wrapper that keeps the CDATA node type.
    CountedPtr<DOM::CDATASection> cdata = root->getLastChild().DynamicCast<DOM::CDATASection>();
    ASSERT_TRUE(cdata);
    CountedPtr<DOM::Text> second = cdata->splitText(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getNodeType(), 4);
    // The first split left a single character in this section, so 99 is beyond its end; the result
    // is null and not an exception.
    EXPECT_FALSE(cdata->splitText(99));
}

TEST_F(DocumentTest, ShortBuffersAreTheWrongDocumentWhetherBoundOrNot)
{
    // The first seven bytes are a complete document, so the refusal below is about the length and
    // not the markup.
    const uint8_t bytes[] = "<a></a>x";
    ExpectDomError([&] { document->loadFromBuffer(bytes, 7); }, -96005, 4);
    ExpectDomError([&] { document->loadFromBuffer(bytes, 0); }, -96005, 4);
    EXPECT_FALSE(document->loadFromBuffer(bytes, 8)); // reaches the parser, which refuses "x"
    // A document with no implementation behind it. The braces matter: with round brackets this
    // line would declare a function.
    DOM::Document unbound{CountedPtr<DOM::ImpDocument>()};
    // The length is checked before the binding: seven bytes give the same error as on a bound
    // document, and only with eight does the missing implementation show.
    ExpectDomError([&] { unbound.loadFromBuffer(bytes, 7); }, -96005, 4);
    ExpectDomError([&] { unbound.loadFromBuffer(bytes, 8); }, -96016, 15);
}

// Damaged and hostile documents are refused or read as they stand; nothing they name is fetched.
TEST_F(DocumentTest, HostileDocumentsNeverCrashOrFetch)
{
    TempFolder folder;
    const fs::path secret = folder.Write("secret.txt", "SECRET-CONTENT");
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<d>";
    // Entity a is 10 characters and each later one repeats its predecessor ten times, so b is 100,
    // c is 1000 and h reaches 100 million characters from a few hundred bytes of markup.
    const std::string laughs =
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<r>&h;</r>";
    struct Case
    {
        const char* name;
        std::string markup;
        bool parses;
    };
    // The two external cases are well-formed and expected to parse; what matters for them is that
    // the content of the named file does not turn up. The others must be refused.
    const Case cases[] = {
        {"not well-formed", "<r><a></r>", false},
        {"wrong encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xff\xfe</r>", false},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><r/>", false},
        {"huge nesting", deep, false},
        {"external entity", "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret.string() + "\">]><r>&s;</r>",
         true},
        {"external subset", "<!DOCTYPE r SYSTEM \"file://" + secret.string() + "\"><r/>", true},
        {"entity expansion", laughs, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Gives each round known content that a failed parse must leave in place. The element
        // alone is seven bytes, a length the loaders refuse, and the two spaces bring it to nine.
        ASSERT_TRUE(Parse("<keep/>  "));
        const bool parsed = Parse(test.markup);
        EXPECT_EQ(parsed, test.parses);
        if (!parsed) {
            EXPECT_NE(document->passThrough1(), 0);
            std::u16string name;
            document->getDocumentElement()->getNodeName(name);
            EXPECT_EQ(name, u"keep"); // a failed parse keeps the content
            continue;
        }
        std::u16string text;
        document->getText(text);
        std::u16string markup;
        document->exchangeText(markup, true);
        // The search is for capitals because the markup may repeat the file's name, secret.txt,
        // without the file having been read. Both the text and the written markup are checked.
        EXPECT_EQ(WideToUtf8(text).find("SECRET"), std::string::npos);
        EXPECT_EQ(WideToUtf8(markup).find("SECRET"), std::string::npos);
    }
}

TEST_F(DocumentTest, OperationsThatNeedNoImplementationDoNothingWhenUnbound)
{
    DOM::Document unbound{CountedPtr<DOM::ImpDocument>()};
    // The starting values differ from false, 0 and an empty string, so a call that merely reset
    // its argument would be noticed by the checks below.
    bool flag = true;
    uint32_t number = 7;
    int32_t signedNumber = 3;
    std::u16string text = u"keep";
    unbound.passThrough4(false);
    unbound.passThrough5(flag);
    unbound.passThrough9(number);
    unbound.passThrough13(flag);
    unbound.passThrough17(text);
    unbound.passThrough19(signedNumber);
    unbound.passThrough22();
    unbound.passThrough25(text);
    unbound.passThrough27(flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(signedNumber, 3);
    EXPECT_EQ(text, u"keep");
    // These operations need the implementation to give an answer, so they raise an error where the
    // calls above quietly return.
    ExpectDomError([&] { unbound.passThrough1(); }, -96016, 15);
    ExpectDomError([&] { unbound.passThrough11(); }, -96016, 15);
    ExpectDomError([&] { unbound.passThrough23(u"x"); }, -96016, 15);
    ExpectDomError([&] { unbound.getDocumentElement(); }, -96016, 15);
    ExpectDomError([&] { unbound.exchangeText(text, true); }, -96016, 15);
    ExpectDomError([&] { unbound.exchangeText(text, false); }, -96016, 15);

    DOM::Document::Callback callback = nullptr;
    uint64_t user = 0;
    ExpectDomError(
        [&] {
            unbound.setCallback([](uint64_t, uint64_t, CountedPtr<DOM::Node>*, DOM::CallbackResult*) {}, 42);
        },
        -96016, 15);
    // setCallback raised an error, yet the callback and its number 42 are found here: they are
    // stored in the document before the missing implementation is reported.
    unbound.getCallback(callback, user);
    EXPECT_NE(callback, nullptr);
    EXPECT_EQ(user, 42u);
}

TEST_F(DocumentTest, DocumentOptionsReachThePlugin)
{
    // This must come before the parse, since white space is dropped while the nodes are made.
    // Kept, the line breaks and indents would add three text nodes and the root would have five
    // children, not two.
    document->passThrough4(false); // drop white space between elements
    ASSERT_TRUE(Parse("<r>\n  <a/>\n  <b/>\n</r>"));
    EXPECT_EQ(document->getDocumentElement()->getChildNodes()->getLength(), 2u);
    EXPECT_EQ(document->passThrough11(), 3u);
    // The XML declaration is missing from the markup once this is set.
    document->passThrough10(true);
    std::u16string markup;
    document->exchangeText(markup, true);
    EXPECT_EQ(markup.find(u"<?xml"), std::u16string::npos);
    EXPECT_TRUE(document->passThrough23(u"ok-name"));
    EXPECT_FALSE(document->passThrough23(u"1bad"));
    std::u16string count;
    // The XPath result comes back as a string even for a number; the three elements are r, a and
    // b.
    document->stringOperation(u"count(//*)", true, count);
    EXPECT_EQ(count, u"3");
}

} // namespace
