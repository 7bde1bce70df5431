// The media and track properties of an optical medium that need the disc: one table of ids with
// their statuses and (operation, site), then the CD-TEXT fields, the tab rule and the store's
// order.
#include "RecorderFixture.h"

namespace enginetest {
namespace {

// Sets and reads media and track properties on blank discs in a simulated recorder. The table test
// opens the disc a row asks for, clears the last engine status, runs the row's call, and compares
// the returned status and, where given, the recorded operation and site. The value tests write
// through the engine's setters, read back through its getters, and also look into the Optical
// object for what was kept there. They change that object's fields directly where a state is
// needed that no call here produces.
struct PropertyCase
{
    const char* name;
    uint16_t profile;
    // Gets the handle for the engine call and the object itself, so that a row can put the medium
    // into the required state first.
    std::function<EngineStatus(uint32_t media, Optical& m)> run;
    EngineStatus status;
    uint32_t operation; // 0: not checked
    uint32_t site;
};

void PrintTo(const PropertyCase& c, std::ostream* out)
{
    *out << c.name;
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p != 0; ++p)
        out.push_back(char16_t(*p));
    // The terminator is part of the string, so size() * 2 is the byte length with it: "Late" gives
    // 5 units and 10 bytes.
    out.push_back(u'\0');
    return out;
}

std::vector<PropertyCase> Cases()
{
    std::vector<PropertyCase> t;
    t.push_back({"MediaIdCannotBeSet", 0x1B,
                 [](uint32_t media, Optical&) {
                     uint32_t v = 1;
                     return Engine::SetMediaPropertyEx(media, 22, 4, &v, 0, 0);
                 },
                 QorStatus::InvalidParameter, 45, 1});
    t.push_back({"McnOnADiscThatHoldsData", 0x09,
                 [](uint32_t media, Optical& m) {
                     // Clearing the flag on the open object makes the disc count as written
                     // without burning anything.
                     m.mediaFlags &= ~MediaFlag::Blank;
                     return Engine::SetMediaPropertyEx(media, 0x20000, 13, "1234567890123", 0, 0);
                 },
                 QorStatus::InvalidProperty, 45, 3});
    t.push_back({"CdTextOnADiscThatHoldsData", 0x09,
                 [](uint32_t media, Optical& m) {
                     m.mediaFlags &= ~MediaFlag::Blank;
                     std::u16string title = Wide("Late");
                     return Engine::SetMediaPropertyEx(media, 0x20001, uint32_t(title.size() * 2), title.data(), 9, 0);
                 },
                 QorStatus::InvalidProperty, 45, 3});
    t.push_back({"AddressSpaceWithoutMountRainier", 0x1A,
                 [](uint32_t media, Optical&) {
                     uint32_t v = 1;
                     return Engine::SetMediaPropertyEx(media, 2, 4, &v, 0, 0);
                 },
                 QorStatus::InvalidOperation, 45, 4});
    // The disc is opened without a layer size, so it has one layer and no place for a break.
    t.push_back({"LayerBreakOnOneLayer", 0x1B,
                 [](uint32_t media, Optical&) {
                     uint32_t v = 1000;
                     return Engine::SetMediaPropertyEx(media, 37, 4, &v, 0, 0);
                 },
                 QorStatus::InvalidProperty, 45, 2});
    t.push_back({"CdTextOfADvd", 0x1B,
                 [](uint32_t media, Optical&) {
                     char16_t text[8] = {};
                     uint32_t length = 0;
                     return Engine::GetMediaPropertyEx(media, 0x20001, sizeof text, text, &length, 9, 0);
                 },
                 QorStatus::PropertyUnavailable, 0, 0});
    // The disc is blank, so there is no track 7. The buffer has the 12 characters of an ISRC and
    // no room for a terminator.
    t.push_back({"IsrcOfAMissingTrack", 0x09,
                 [](uint32_t media, Optical&) {
                     char isrc[12] = {};
                     uint32_t length = 0;
                     return Engine::GetTrackPropertyEx(media, 7, 16, sizeof isrc, isrc, &length, 0, 0);
                 },
                 QorStatus::InvalidParameter, 26, 2});
    return t;
}

class OpticalPropertyTest : public RecorderTest, public ::testing::WithParamInterface<PropertyCase>
{
};

TEST_P(OpticalPropertyTest, AnswersWithTheNamedStatus)
{
    const PropertyCase& c = GetParam();
    // The CD rows get 359849 blocks and the DVD rows 2295104, to suit the profile.
    uint32_t media = OpenBlank(c.profile, c.profile == 0x09 ? 359849 : 2295104);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    // Cleared after the open, so that a status recorded earlier cannot pass for the one the row
    // expects.
    SetLastEngineStatus(0, 0, 0);
    EXPECT_EQ(c.run(media, *m), c.status);
    if (c.operation != 0) {
        uint32_t operation = 0;
        uint32_t site = 0;
        EXPECT_EQ(LastStatus(&operation, &site), c.status);
        EXPECT_EQ(operation, c.operation);
        EXPECT_EQ(site, c.site);
    }
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, OpticalPropertyTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PropertyCase>& i) { return std::string(i.param.name); });

class OpticalPropertyValuesTest : public RecorderTest
{
protected:
    // The buffer starts zeroed, so a failed read returns an empty string besides failing the
    // expectation. The result ends at the first terminator.
    std::u16string TrackText(uint32_t media, uint32_t track, uint32_t id, uint8_t language = 9)
    {
        char16_t text[64] = {};
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetTrackPropertyEx(media, track, id, sizeof text, text, &length, language, 0), 0u);
        return std::u16string(text);
    }
};

TEST_F(OpticalPropertyValuesTest, CdTextOfABlankCdFollowsTheTabRuleAndKeepsTheStoreSorted)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    uint32_t length = 300;
    uint32_t mode = 0;
    // The three tracks are described, 300 blocks long, before any text is attached to them.
    for (uint32_t track = 1; track <= 3; ++track) {
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 4, 4, &mode, 0, 0), 0u);
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 8, 4, &length, 0, 0), 0u);
    }
    // The order is mixed on purpose. Track 3's lone tab is stored while track 2 has no title yet
    // and must still read as "Two" later, so the tab cannot have been replaced when it was set.
    const struct
    {
        uint32_t track;
        uint8_t language;
        const char* title;
    } titles[] = {{3, 9, "\t"}, {1, 9, "\tOne"}, {2, 9, "Two"}, {2, 8, "Zwei"}};
    for (const auto& t : titles) {
        std::u16string text = Wide(t.title);
        // The length is in bytes and includes the terminator: "Two" is 4 units, so 8.
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, t.track, 17, uint32_t(text.size() * 2), text.data(), t.language, 0),
                  0u);
    }
    // The genre is a two-byte number and not text, so it is passed and read back with length 2 and
    // no terminator.
    uint16_t genre = 0x0011;
    ASSERT_EQ(Engine::SetTrackPropertyEx(media, 2, 26, 2, &genre, 9, 0), 0u);
    // Track 3's tab stands for track 2's title; track 1's leading tab is its own text.
    EXPECT_EQ(TrackText(media, 3, 17), u"Two");
    EXPECT_EQ(TrackText(media, 1, 17), u"\tOne");
    EXPECT_EQ(TrackText(media, 2, 17, 8), u"Zwei");
    uint16_t code = 0;
    uint32_t out = 0;
    EXPECT_EQ(Engine::GetTrackPropertyEx(media, 2, 26, 2, &code, &out, 9, 0), 0u);
    EXPECT_EQ(code, 0x0011);
    EXPECT_EQ(out, 2u);
    // A missing field reads as an empty string: its terminator, two bytes.
    char16_t empty[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(Engine::GetTrackPropertyEx(media, 1, 18, sizeof empty, empty, &out, 9, 0), 0u);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(empty[0], u'\0');

    // The store: languages ascending, then tracks ascending.
    Optical* m = Object(media);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (CdTextRecord* r = m->cdText.head; r != nullptr; r = r->next)
        order.emplace_back(r->languageCode, r->trackNumber);
    // Insertion ran (9,3), (9,1), (9,2), (8,2). There are still four records after the genre was
    // set, because it went into the existing one for track 2 in language 9.
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 2}, {9, 1}, {9, 2}, {9, 3}}));
    uint32_t languages = 0;
    EXPECT_EQ(Engine::GetMediaPropertyEx(media, 0x20009, 4, &languages, &out, 0, 0), 0u);
    EXPECT_EQ(languages, 2u);
    // One byte per language in ascending order. The returned length tells how many of the eight
    // are filled.
    uint8_t codes[8] = {};
    EXPECT_EQ(Engine::GetMediaPropertyEx(media, 0x2000A, sizeof codes, codes, &out, 0, 0), 0u);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(codes[0], 8);
    EXPECT_EQ(codes[1], 9);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(OpticalPropertyValuesTest, LayerValuesMcnAndCapacity)
{
    // The third argument is the size of one layer: 2 * 2086912 = 4173824 blocks, hence two layers.
    uint32_t media = OpenBlank(0x2B, 4173824, 2086912);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->layers.size(), 2u);
    // Eight bytes set the first two layer-jump values; the others are "not set".
    const uint32_t two[2] = {0x1000, 0x2000};
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 38, 8, two, 0, 0), 0u);
    EXPECT_EQ(std::vector<uint32_t>(m->layerJumpAddresses, m->layerJumpAddresses + 4),
              (std::vector<uint32_t>{0x1000, 0x2000, 0xFFFFFFFF, 0xFFFFFFFF}));
    // A break at the natural end of layer 0 clears any requested break.
    uint32_t natural = m->layers[0].start + m->layers[0].size - 1;
    // A value other than 0 beforehand, so that the 0 below proves the break was cleared and not
    // just left alone.
    m->layerBreak = 777;
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 37, 4, &natural, 0, 0), 0u);
    EXPECT_EQ(m->layerBreak, 0u);
    uint32_t spare = 4096;
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 46, 4, &spare, 0, 0), 0u);
    EXPECT_EQ(m->spareSizeRequest, 4096u);
    uint32_t capacity = 0;
    uint32_t out = 0;
    // Property 42 needs input as well as output. The size and address of the pair travel in the
    // last two arguments, so the array has to stay alive during the call.
    const uint32_t pair[2] = {0, 5};
    ASSERT_EQ(Engine::GetMediaPropertyEx(media, 42, 4, &capacity, &out, sizeof pair, uint64_t(uintptr_t(pair))), 0u);
    EXPECT_EQ(out, 4u);
    EXPECT_GT(capacity, 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);

    uint32_t cd = 0;
    // The engine is started anew to find the second drive. The old device pointer is not used
    // after this; it is looked up again under the new path.
    EngineGuard::Release();
    {
        sim::DriveConfig config = sim::RecorderConfig({0x09, 0x08}, 0x09);
        drive_ = AddDrive(config, sim::BlankDisc(0x09, 359849), "/dev/sr1", 1);
        StartEngine();
        device = DeviceFor("/dev/sr1");
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &cd), 0u);
    }
    // The number is exactly 13 digits with no terminator in either direction, which is why the
    // string below is built with an explicit length.
    ASSERT_EQ(Engine::SetMediaPropertyEx(cd, 0x20000, 13, "4006381333931", 0, 0), 0u);
    char mcn[13] = {};
    ASSERT_EQ(Engine::GetMediaPropertyEx(cd, 0x20000, sizeof mcn, mcn, &out, 0, 0), 0u);
    EXPECT_EQ(std::string(mcn, 13), "4006381333931");
    EXPECT_EQ(out, 13u);
    EXPECT_EQ(Engine::CloseMedia(cd), 0u);
}

TEST_F(OpticalPropertyValuesTest, PersistentWriteProtectionAndRefresh)
{
    uint32_t media = OpenBlank(0x43, 12219392, 0, [](sim::DriveConfig&, sim::Medium& m) { m.recordable.formatted = 11826176; });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    uint32_t on = 1;
    // Without the capability nothing is sent.
    m->writeProtectCaps = 0;
    // Recognising the disc sends commands of its own; from here the history holds only what the
    // property call causes.
    drive_->ClearHistory();
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 52, 4, &on, 0, 0), 0u);
    EXPECT_TRUE(drive_->Commands(0xBF).empty());
    m->writeProtectCaps = 1;
    m->persistentWriteProtect = 0;
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 52, 4, &on, 0, 0), 0u);
    std::vector<sim::CommandRecord> sent = drive_->Commands(0xBF);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[7], 0xC0);
    EXPECT_EQ(sent[0].cdb[1] & 0x0F, 1); // BD media type
    // The first two bytes hold the length that follows them, 8 - 2 = 6. The 2 in byte 4 is the
    // persistent protection bit.
    EXPECT_EQ(sent[0].dataOut, (std::vector<uint8_t>{0, 6, 0, 0, 2, 0, 0, 0}));
    // The object is only marked as out of date; the disc is not described afresh until a refresh
    // is asked for.
    EXPECT_EQ(m->needsRefresh, 1u);
    // A refresh asked for through the property reads the disc again.
    drive_->ClearHistory();
    uint32_t any = 0;
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 47, 4, &any, 0, 0), 0u);
    // READ TRACK INFORMATION in the history is the sign that the disc was read again.
    EXPECT_FALSE(drive_->Commands(0x52).empty());
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

} // namespace
} // namespace enginetest
