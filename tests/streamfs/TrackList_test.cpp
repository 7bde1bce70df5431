// Track lists, sessions and the volume parameter record.

#include "streamfs/StreamFS_Utilities.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;
using Testing::Track;

TEST(Sessions, RangesOfSessions)
{
    // Two sessions; track 2 spans two layers and its recorded data runs on into the second one.
    TrackRecord split = Track(2, 2, 1000, 0, 700);
    split.fragmentStarts = {1000, 5000};
    split.fragmentLengths = {500, 800};
    const TrackList twoSessions{Track(1, 1, 0, 900, 900), split, Track(3, 3, 7000, 100, 0)};
    TrackList kind10{Track(1, 1, 0, 300, 300, 10), Track(2, 1, 300, 200, 0, 10)};
    kind10.back().fragmentLengths = {250};

    struct Case
    {
        const char* what;
        const TrackList* tracks;
        uint32_t session;
        int32_t error;
        uint32_t first, last;
    };
    const Case cases[] = {
        {"one fragment", &twoSessions, 1, 0, 0, 899},
        {"into the second fragment", &twoSessions, 2, 0, 1000, 5000 + 200 - 1},
        {"nothing recorded", &twoSessions, 3, 0, 7000, 0},
        {"missing session", &twoSessions, 4, -69000, 0, 0},
        {"kind 10 is one session", &kind10, 1, 0, 0, 300 + 250 - 1},
        {"kind 10 has no session 2", &kind10, 2, -69000, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t first = 77, last = 77;
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { GetSessionInfo(*c.tracks, c.session, first, last); }, &detail), c.error)
            << c.what;
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(detail, "Requested session doesn't exist") << c.what;
        }
    }
    // Session 2 exists in the kind-10 list, and still is refused.
    kind10.back().session = 2;
    uint32_t first = 0, last = 0;
    EXPECT_EQ(ThrownNumber([&] { GetSessionInfo(kind10, 2, first, last); }), -69000);
}

TEST(Sessions, QueriesAndTheirErrors)
{
    const TrackList tracks{Track(1, 1, 0, 100, 100), Track(2, 1, 100, 50, 50), Track(3, 2, 200, 10, 0)};
    EXPECT_EQ(GetLastRecordedSession(tracks), 1u);
    EXPECT_EQ(GetLastRecordedSession(TrackList{Track(1, 1, 0, 10, 0)}), 0u);
    EXPECT_EQ(GetFirstTrackOfSession(tracks, 1).trackNumber, 1u);
    EXPECT_EQ(GetLastTrackOfSession(tracks, 1).trackNumber, 2u);
    EXPECT_EQ(GetMaxEntryEnd(tracks), 210u);
    EXPECT_EQ(GetMaxEntryEnd(TrackList{}), 0u);

    std::string firstDetail, lastDetail, emptyDetail;
    EXPECT_EQ(ThrownNumber([&] { GetFirstTrackOfSession(tracks, 9); }, &firstDetail), -69003);
    EXPECT_EQ(ThrownNumber([&] { GetLastTrackOfSession(tracks, 9); }, &lastDetail), -69002);
    EXPECT_EQ(firstDetail, "Session not found in tracklist");
    EXPECT_EQ(lastDetail, firstDetail);
    const TrackList empty;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { GetLastRecordedSession(empty); }, [&] { GetFirstTrackOfSession(empty, 1); },
             [&] { GetLastTrackOfSession(empty, 1); },
             [&] {
                 uint32_t a, b;
                 GetSessionInfo(empty, 1, a, b);
             }}) {
        EXPECT_EQ(ThrownNumber(call, &emptyDetail), -69003);
        EXPECT_EQ(emptyDetail, "Empty tracklist!");
    }
}

TEST(TrackRecords, EqualityLeavesOutMediaValuesAAndB)
{
    TrackRecord a = Track(1, 1, 0, 100, 100);
    TrackRecord b = a;
    b.mediaValueA = 5;
    b.mediaValueB = 6;
    EXPECT_EQ(a, b);
    b.mediaValueE = 1;
    EXPECT_FALSE(a == b);
    b = a;
    b.fragmentLengths = {99};
    EXPECT_FALSE(a == b);
}

TEST(TrackRecords, SingleTrackOfAMedium)
{
    TrackList tracks;
    MakeSingleTrackList(tracks, 4321);
    ASSERT_EQ(tracks.size(), 1u);
    TrackRecord expected = Track(1, 1, 0, 4321, 4321, 2, 0x2A, 0);
    EXPECT_EQ(tracks[0], expected);
    EXPECT_EQ(tracks[0].mediaValueC, 1u);
    EXPECT_FALSE(TestVolumeParmsFlag(tracks));
    tracks[0].extraFlags = 1;
    EXPECT_TRUE(TestVolumeParmsFlag(tracks));
}

TEST(TrackRecords, FillTrackWritesZerosFromTheNextWritableAddress)
{
    auto* memory = new MemoryStream(std::vector<uint8_t>(20 * 2048, 0xEE));
    CountedPtr<rt_stream> stream(memory);
    TrackRecord track = Track(1, 1, 0, 20, 5, 2, 0x2A, 12);
    FillTrack(track, stream);
    ASSERT_EQ(memory->zeroLengths, std::vector<uint64_t>{8 * 2048});
    EXPECT_EQ(memory->data[12 * 2048 - 1], 0xEE);
    EXPECT_EQ(memory->data[12 * 2048], 0x00);
    EXPECT_EQ(memory->data.back(), 0x00);
    EXPECT_EQ(stream.UseCount(), 1u); // the helper released its reference

    track.flags = 0x22; // the address is not valid
    FillTrack(track, stream);
    EXPECT_EQ(memory->zeroLengths.size(), 1u);

    track.flags = 0x2A;
    memory->writeFailure = -69004;
    memory->failAfterBytes = 0;
    EXPECT_EQ(ThrownNumber([&] { FillTrack(track, stream); }), -69004);
}

TEST(StreamFsHelpers, SectorsAndPaths)
{
    EXPECT_EQ(BytesToSectors(0), 0u);
    EXPECT_EQ(BytesToSectors(2048), 1u);
    EXPECT_EQ(BytesToSectors(2049), 2u);
    uint64_t index = 0;
    // A path with '/' keeps its '\\' in a name; one without '/' splits at '\\'.
    EXPECT_EQ(SplitAtFirstSeparator(u"A\\B/C", index, Separators(u"A\\B/C")), u"A\\B");
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(SplitAtFirstSeparator(u"A\\B", index, Separators(u"A\\B")), u"A");
    EXPECT_EQ(index, 1u);
    // The rule of the whole path holds for a part cut from it.
    EXPECT_EQ(SplitAtFirstSeparator(u"B\\C", index, Separators(u"/A/B\\C")), u"B\\C");
    EXPECT_EQ(index, kNoPosition);
    EXPECT_EQ(SplitAtFirstSeparator(u"ABC", index, Separators(u"ABC")), u"ABC");
    EXPECT_EQ(index, kNoPosition);
    EXPECT_EQ(StripTrailingSeparator(u"/A/"), u"/A");
    EXPECT_EQ(StripTrailingSeparator(u"/"), u"/");
    EXPECT_EQ(GetPathAfterFirstSeparator("/A/B"), "A/B");
    EXPECT_EQ(GetPathAfterFirstSeparator("AB"), "");
    EXPECT_EQ(GetParentPath("/A/B/"), "/A");
    EXPECT_EQ(GetParentPath("AB"), "");
}

TEST(VolumeParameters, DefaultsAndSharedNames)
{
    VolumeParms parms;
    EXPECT_EQ(parms.mediaType, 1u);
    EXPECT_EQ(parms.zoneSize, 10016u);
    EXPECT_EQ(parms.separator, '/');
    EXPECT_EQ(parms.contiguousFiles, 1);
    EXPECT_EQ(parms.identity.applicationIdentifier, "*Tovin Solutions");
    EXPECT_EQ(parms.identity.fileSetIdentifier, u"Tovin UDF");
    EXPECT_EQ(parms.identity.logicalVolumeInfo3, u"2.0");
    // One setting, two names: what one side writes the other reads.
    parms.udfUseRsat = 1;
    parms.volOverwriteMedium = 1;
    parms.udfCollectRealtimeExtents = 1;
    parms.identity.udfUseVat = 1;
    parms.identity.udfReadOnlyPermissions = 1;
    parms.trackList = {Track(1, 1, 0, 10, 10)};
    const VolumeParms copy = parms;
    EXPECT_EQ(copy.keepExistingLayout, 1u);
    EXPECT_EQ(copy.releaseWrittenSpace, 1);
    EXPECT_EQ(copy.udfUsageScan, 1);
    EXPECT_EQ(copy.identity.noAppend, 1);
    EXPECT_EQ(copy.identity.readOnlyPermissions, 1);
    EXPECT_EQ(copy.identity.udfReadOnly, 0);
    EXPECT_EQ(copy.trackList, parms.trackList);
}

} // namespace
} // namespace StreamFS
