// The plug-in loader: which library a kind loads from where, the table it keeps, and what goes
// back to a plug-in when wrappers and records are released.
#include "xml/XmlPlugin.h"

#include "XmlTestSupport.h"
#include "xml/Element.h"

namespace {

using namespace xmltest;

// One row of the layout table: `copies` are put in place, `kind` is requested, and `loads` is the
// result expected from the loader.
struct LayoutCase
{
    const char* name;
    std::vector<PluginCopy> copies;
    int32_t kind;
    bool loads;
    // Kind expected on the record afterwards. It names the library that was found, not the
    // request: asking for 1 with only Xalan present gives 2. A load that finds nothing leaves 1.
    int32_t recordedKind;
};

TEST(XmlPluginTest, KindsFindTheirLibraryInOrderAndPlace)
{
    // Kind 1 tries several libraries, while 3 and 4 accept only their own. In the "system parser
    // first" row the system parser wins from the parent folder although Xalan lies beside the
    // anchor, so library order outranks folder order.
    const LayoutCase cases[] = {
        {"system parser beside", {{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}}, 1, true, 4},
        {"only Xerces", {{kTestPlugin, XmlPlugin::kXercesName, Place::Beside}}, 1, true, 3},
        {"only Xalan", {{kTestPlugin, XmlPlugin::kXalanName, Place::Beside}}, 1, true, 2},
        {"one folder higher", {{kTestPlugin, XmlPlugin::kXalanName, Place::Parent}}, 1, true, 2},
        {"system parser first",
         {{kTestPlugin, XmlPlugin::kXalanName, Place::Beside},
          {kTestPlugin, XmlPlugin::kSystemParserName, Place::Parent}},
         1,
         true,
         4},
        {"Xerces by its kind", {{kTestPlugin, XmlPlugin::kXercesName, Place::Beside}}, 3, true, 3},
        {"kind names another library", {{kTestPlugin, XmlPlugin::kXercesName, Place::Beside}}, 4, false, 1},
        {"nothing present", {}, 1, false, 1},
        {"kind 0 loads nothing", {{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}}, 0, false, 1},
        {"kind 5 loads nothing", {{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}}, 5, false, 1},
    };
    for (const LayoutCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row gets its own layout, whose destructor empties the table for the next row.
        // `record` is declared after it and so is destroyed first, while the library is still
        // loaded.
        PluginLayout layout(test.copies);
        CountedPtr<DOM::DOMImplementation> record;
        EXPECT_EQ(XmlPlugin::Load(record, test.kind), test.loads);
        // The record is filled in even when the load returns false.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->pluginKind, test.recordedKind);
        EXPECT_EQ(XmlPluginTable().size(), test.loads ? 1u : 0u);
        if (test.loads) {
            // The table is keyed by the requested kind. A request for 1 that found Xalan is stored
            // under 1, though its record says 2.
            EXPECT_EQ(XmlPluginTable().count(test.kind), 1u);
        }
    }
}

TEST(XmlPluginTest, SecondLoadSharesTheRecord)
{
    PluginLayout layout({{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    // Pinned before the final release, because the counters live inside the plug-in and are read
    // after the loader has let go of it.
    TestPluginCounters* counters = layout.PinCounters(0);
    ASSERT_NE(counters, nullptr);
    CountedPtr<DOM::DOMImplementation> first;
    CountedPtr<DOM::DOMImplementation> second;
    ASSERT_TRUE(XmlPlugin::Load(first, 1));
    ASSERT_TRUE(XmlPlugin::Load(second, 1));
    // The second load returns the same record object, so the plug-in is asked for an
    // implementation only once.
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(counters->createdImplementations, 1u);
    first.Release();
    second.Release();
    XmlPlugin::Release(0);
    EXPECT_EQ(counters->releasedImplementations, 1u);
    EXPECT_EQ(counters->liveObjects, 0u);
    EXPECT_TRUE(XmlPluginTable().empty());
}

TEST(XmlPluginTest, UnsupportedKindRaisesAndLeavesTheTable)
{
    PluginLayout layout({{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    CountedPtr<DOM::DOMImplementation> record;
    ASSERT_TRUE(XmlPlugin::Load(record, 1));
    // These kinds raise, unlike 0 and 5 in the layout table, which just return false.
    for (int32_t kind : {7, -1, 6}) {
        CountedPtr<DOM::DOMImplementation> other;
        ExpectDomError([&] { XmlPlugin::Load(other, kind); }, -96010, 9);
    }
    // The entry made for kind 1 survives the three failed calls, and none of them adds another.
    EXPECT_EQ(XmlPluginTable().size(), 1u);
    // The lock is free again: a further load still works.
    CountedPtr<DOM::DOMImplementation> again;
    EXPECT_TRUE(XmlPlugin::Load(again, 1));
}

TEST(XmlPluginTest, LibraryWithoutImplementationKeepsTheBuiltInOne)
{
    PluginLayout layout({{kBarePlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    CountedPtr<DOM::DOMImplementation> record;
    // True here means that a library was found, not that it supplied an implementation. No table
    // entry is made, and the record's operations raise.
    EXPECT_TRUE(XmlPlugin::Load(record, 1));
    EXPECT_TRUE(XmlPluginTable().empty());
    ASSERT_TRUE(record);
    ExpectDomError([&] { record->createDocument(u"", u"", CountedPtr<DOM::DocumentType>()); }, -96016, 15);
    ExpectDomError([&] { record->createDocumentType(u"r", u"", u""); }, -96016, 15);
    ExpectDomError([&] { record->hasFeature(u"XML", u"1.0"); }, -96016, 15);
    // A default-constructed implementation raises the same error, so the record above behaves like
    // one that never met a plug-in.
    DOM::DOMImplementation fresh;
    ExpectDomError([&] { fresh.createDocument(u"", u"", CountedPtr<DOM::DocumentType>()); }, -96016, 15);
}

TEST(XmlPluginTest, ReleaseOfAnotherKindUnloadsNothing)
{
    PluginLayout layout({{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    TestPluginCounters* counters = layout.PinCounters(0);
    CountedPtr<DOM::DOMImplementation> record;
    ASSERT_TRUE(XmlPlugin::Load(record, 1));
    XmlPlugin::Release(3);
    EXPECT_EQ(XmlPluginTable().size(), 1u);
    EXPECT_EQ(counters->releasedImplementations, 0u);
    record.Release();
    // Release takes the requested kind, 1, although the library found under it is the system
    // parser, recorded as 4.
    XmlPlugin::Release(1);
    EXPECT_TRUE(XmlPluginTable().empty());
    EXPECT_EQ(counters->releasedImplementations, 1u);
    XmlPlugin::Release(0); // an empty table changes nothing
    EXPECT_EQ(counters->releasedImplementations, 1u);
}

TEST(XmlPluginTest, LoaderStartsAndStopsTheHostLayerOnlyWhenItWasDown)
{
    // No PluginLayout is used, since its constructor would start the layer itself. The layer must
    // be down here for the loader to be the one that starts it.
    ASSERT_FALSE(FileSystem::IsInitialized());
    CountedPtr<DOM::DOMImplementation> record;
    // The test executable's folder holds no plug-in, and neither does its parent.
    EXPECT_FALSE(XmlPlugin::Load(record, 2));
    // Even a load that finds nothing leaves the layer running, so the release below is needed
    // although the table has no entry to drop.
    EXPECT_TRUE(FileSystem::IsInitialized());
    XmlPlugin::Release(0);
    EXPECT_FALSE(FileSystem::IsInitialized());
}

// Every wrapper hands its implementation back once per level, and every string once.
TEST(XmlPluginTest, WrappersHandBackObjectsAndStringsToTheirPlugin)
{
    PluginLayout layout({{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    TestPluginCounters* counters = layout.PinCounters(0);
    CountedPtr<DOM::DOMImplementation> record;
    ASSERT_TRUE(XmlPlugin::Load(record, 1));
    CountedPtr<DOM::Document> document = record->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    ASSERT_TRUE(document);
    // The found kind, 4, passes from the implementation to the document and on to the element,
    // although 1 was requested.
    EXPECT_EQ(document->pluginKind, 4);
    CountedPtr<DOM::Element> element = document->createElement(u"name");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->pluginKind, 4);

    std::u16string text = u"unchanged";
    element->getTagName(text);
    EXPECT_EQ(text, u"name");
    EXPECT_EQ(counters->releasedStrings, 1u);
    text = u"unchanged";
    element->getNodeValue(text); // the test plug-in fills in nothing
    // When the plug-in supplies no string, the caller's text keeps its old value and nothing is
    // handed back, so the count stays at 1.
    EXPECT_EQ(text, u"unchanged");
    EXPECT_EQ(counters->releasedStrings, 1u);
    // With true the text is replaced and one more string goes back, taking the count from 1 to 2.
    // With false, below, no string is handed back.
    document->exchangeText(text, true);
    EXPECT_EQ(text, u"<test/>");
    EXPECT_EQ(counters->releasedStrings, 2u);
    document->exchangeText(text, false);
    EXPECT_EQ(counters->releasedStrings, 2u);

    // Taken as a baseline because earlier calls may already have handed references back. The
    // element and the document each have two levels, giving +2 and then +4.
    const uint32_t before = counters->releasedRefs;
    element.Release();
    EXPECT_EQ(counters->releasedRefs, before + 2);
    document.Release();
    EXPECT_EQ(counters->releasedRefs, before + 4);
    // The wrappers go before the table entry. Once the entry is gone, a wrapper no longer hands
    // references back through the plug-in, as the next test shows.
    record.Release();
    XmlPlugin::Release(0);
    EXPECT_EQ(counters->releasedImplementations, 1u);
    EXPECT_EQ(counters->liveObjects, 0u);
}

TEST(XmlPluginTest, WrapperOutlivingItsTableEntryCallsNoPlugin)
{
    PluginLayout layout({{kTestPlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    TestPluginCounters* counters = layout.PinCounters(0);
    CountedPtr<DOM::DOMImplementation> record;
    ASSERT_TRUE(XmlPlugin::Load(record, 1));
    CountedPtr<DOM::Document> document = record->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    CountedPtr<DOM::Element> element = document->createElement(u"e");
    document.Release();
    record.Release();
    XmlPlugin::Release(0); // the pinned copy keeps the objects' code mapped
    // Read after the table release, so that only the element's own release can change the numbers
    // compared below.
    const uint32_t refs = counters->releasedRefs;
    const uint32_t live = counters->liveObjects;
    element.Release();
    EXPECT_EQ(counters->releasedRefs, refs);
    // The plug-in object is still freed, so the live count drops by one while the hand-back count
    // stays put. That runs the object's own code, which is why the library must remain mapped.
    EXPECT_EQ(counters->liveObjects, live - 1);
}

} // namespace

namespace {

// Run by its own test entry with the plug-ins' build folder in the system loader's search path:
// with no copy beside the module file or above it, the bare name is what loads.
TEST(XmlPluginSystemLoaderTest, DISABLED_BareNameGoesThroughTheSystemLoader)
{
    // Even with no copies, the layout places the anchor and starts the layer, so both folders are
    // searched and found empty before the bare name is tried.
    PluginLayout layout({});
    CountedPtr<DOM::DOMImplementation> record;
    ASSERT_TRUE(XmlPlugin::Load(record, 1));
    EXPECT_EQ(record->pluginKind, XmlPluginKind::SystemParser);
    // Creating a document shows that a real implementation stands behind the record, since one
    // without a plug-in would raise here.
    EXPECT_TRUE(record->createDocument(u"", u"", CountedPtr<DOM::DocumentType>()));
}

} // namespace
