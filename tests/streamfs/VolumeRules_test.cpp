// What the track list lets a volume write, the mount-path filter and the name-length rules.

#include "formats/UDF/UdfStrings.h"
#include "streamfs/StreamFS_Utilities.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ParmsWith;
using Testing::Track;

// Each case builds a volume with a single track of 1000 sectors, nothing recorded and a next
// writable address of 0. The answer therefore rests on media type, kind and flags alone, and both
// queries must agree on it.
TEST(VolumeWritability, AppendingToTheLastTrack)
{
    struct Case
    {
        uint32_t mediaType;
        uint32_t kind;
        uint32_t flags;
        bool appendable;
    };
    // On media type 3 a kind 2 track needs flags 0x2 and 0x8 together: 0xA passes, either bit
    // alone fails, and 0x20 on top (0x2A) closes it again. Kind 10 passes there even with 0x20.
    // Kind 9 with 0xA depends on the medium: refused on 1, accepted on 14.
    const Case cases[] = {
        {1, 2, 0x0, true},   {1, 8, 0x20, true},  {19, 8, 0x0, true}, {1, 9, 0xA, false},
        {3, 2, 0xA, true},   {3, 2, 0x2A, false}, {3, 2, 0x2, false}, {3, 2, 0x8, false},
        {3, 10, 0x20, true}, {14, 9, 0xA, true},
    };
    for (const Case& c : cases) {
        StreamVolume_Impl volume(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 0, c.kind, c.flags, 0)}, c.mediaType));
        EXPECT_EQ(volume.CanAppendToLastTrack(), c.appendable)
            << "media " << c.mediaType << " kind " << c.kind << " flags " << c.flags;
        EXPECT_EQ(volume.IsAppendable(), c.appendable);
    }
}

TEST(VolumeWritability, NoTracksMeansNothingToAppendTo)
{
    // Planners edit the live parameters; a list they emptied must not be read past its end.
    StreamVolume_Impl volume(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 0, 2, 0xA, 0)}, 1));
    // The list is emptied after construction, so the queries below must look at the current list
    // and not at something worked out while the track was still there.
    volume.GetVolumeParmsPtr()->trackList.clear();
    EXPECT_FALSE(volume.CanAppendToLastTrack());
    EXPECT_FALSE(volume.IsAppendable());
    // Index 0 is already out of range for an empty list; the answer is 0, not an access.
    EXPECT_EQ(volume.GetTrackNextWritableAddress(0), 0u);
}

TEST(VolumeWritability, WritableSectors)
{
    // Appendable: track 1 closed by its address, track 2 open from 900; sectors 500 to 800 lie in
    // no track; the capacity is the end of the last track.
    const TrackList tracks{Track(1, 1, 0, 500, 500, 2, 0x2, 0), Track(2, 2, 800, 400, 100, 2, 0xA, 900)};
    StreamVolume_Impl volume(5000, 0, ParmsWith(tracks, kMediaDvdMinusR));
    ASSERT_TRUE(volume.CanAppendToLastTrack());
    // The last track starts at 800 and holds 400 sectors, which gives 1200; the 5000 handed to the
    // constructor does not show here.
    EXPECT_EQ(volume.GetVolumeCapacity(), 1200u);
    EXPECT_EQ(volume.GetNextWritableAddress(), 900u);
    EXPECT_EQ(volume.GetTrackNextWritableAddress(0), 0u); // no valid address
    // Index 9 lies beyond the two records. It gives the same 0 as a track without a valid address,
    // so a caller can't tell the two apart by the result.
    EXPECT_EQ(volume.GetTrackNextWritableAddress(9), 0u);
    // Track 1 covers 0 to 499 and counts as writable throughout. The gap is refused, and so is
    // track 2 below its address, with 899 and 900 as the border. From 1200 on, past the last
    // track, sectors are writable again.
    const std::pair<uint32_t, bool> sectors[] = {{0, true},    {499, true},   {600, false}, {850, false},
                                                 {899, false}, {900, true},   {1199, true}, {1200, true},
                                                 {99999, true}};
    for (const auto& [sector, writable] : sectors)
        EXPECT_EQ(volume.IsSectorWritable(sector), writable) << sector;

    // Not appendable: every sector may be written.
    StreamVolume_Impl closed(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 1000, 2, 0x2A)}, kMediaDvdMinusR));
    EXPECT_TRUE(closed.IsSectorWritable(5));
    EXPECT_EQ(closed.GetNextWritableAddress(), 0u);
}

TEST(VolumeWritability, KindTenPicksTheTrackByNumber)
{
    // The first record with a valid address is track 3 in second place; its number, not its place,
    // chooses the track: the list's third record.
    const TrackList tracks{Track(1, 1, 0, 100, 100, 10, 0x2, 10), Track(3, 1, 300, 100, 0, 10, 0xA, 350),
                           Track(2, 1, 100, 200, 0, 10, 0x1A, 120)};
    StreamVolume_Impl volume(1000, 0, ParmsWith(tracks, kMediaDvdPlusR));
    // Track 1 holds address 10, but its flags 0x2 keep it from counting. The second record is the
    // first that counts and carries number 3, so the third record answers with 120. Choosing by
    // place would give 350.
    EXPECT_EQ(volume.GetNextWritableAddress(), 120u);
    EXPECT_TRUE(volume.FirstTrackIsKind10());
    EXPECT_FALSE(volume.IsSectorWritable(110)); // below its track's address
    EXPECT_TRUE(volume.IsSectorWritable(150));  // kind 10 with flag 0x10
    // Sector 360 is above its track's address of 350, so only the missing flag can refuse it.
    EXPECT_FALSE(volume.IsSectorWritable(360)); // kind 10 without flag 0x10
    EXPECT_EQ(volume.GetSessionToLoad(), 1u);

    StreamVolume_Impl kind9(1000, 0, ParmsWith({Track(1, 1, 0, 100, 0, 9, 0xA)}, kMediaDvdMinusRDl));
    EXPECT_TRUE(kind9.IsKind9Volume());
}

TEST(VolumeWritability, MountPath)
{
    VolumeParms parms = ParmsWith({Track(1, 1, 0, 100, 100)});
    parms.mountPath = u"/VIDEO_TS";
    StreamVolume_Impl volume(100, 0, parms);
    // Case is ignored and a backslash works as a separator. A match must end at a whole path
    // component, so "/VIDEO_TSX" fails although it begins with the mount path. The root and the
    // empty path pass because they lead to the mounted folder, while "/VIDEO" is only part of a
    // name.
    const std::pair<const char*, bool> cases[] = {
        {"/VIDEO_TS/VTS_01_0.IFO", true}, {"/", true},        {"/video_ts", true},  {"\\VIDEO_TS\\A", true},
        {"/AUDIO_TS", false},             {"/VIDEO_TSX/A", false}, {"/VIDEO_TSX", false}, {"/VIDEO", false},
        {"", true},
    };
    for (const auto& [path, matches] : cases)
        EXPECT_EQ(volume.MatchesMountPath(path), matches) << path;
    // ParmsWith sets no mount path, and without one a path outside "/VIDEO_TS" passes too.
    StreamVolume_Impl everything(100, 0, ParmsWith({Track(1, 1, 0, 100, 100)}));
    EXPECT_TRUE(everything.MatchesMountPath("/ANY"));
}

TEST(VolumeNames, LengthRules)
{
    const std::string latin254(254, 'a');
    std::string wide127;
    for (int i = 0; i < 127; ++i)
        wide127 += "\xE2\x82\xAC"; // U+20AC
    struct Case
    {
        uint32_t flags;
        std::string name;
        bool folder;
        bool legal;
    };
    // With 0x2 a file may have 108 characters and a folder 110; 0x20001 on top lowers the file
    // limit to 101. With 0x100 the limit is 221, or 207 with 0x20001. When 0x102 sets both, the
    // shorter limit holds, so 109 fails. 0x1 alone accepts even 1000. With 0x4 the text may take
    // 254 bytes as stored: 254 characters of one byte or 127 of two, so one more of either fails.
    const Case cases[] = {
        {0x2, std::string(108, 'f'), false, true},   {0x2, std::string(109, 'f'), false, false},
        {0x2, std::string(110, 'd'), true, true},    {0x2, std::string(111, 'd'), true, false},
        {0x20003, std::string(101, 'f'), false, true}, {0x20003, std::string(102, 'f'), false, false},
        {0x20003, std::string(103, 'd'), true, true},  {0x102, std::string(109, 'f'), false, false},
        {0x100, std::string(221, 'f'), false, true}, {0x100, std::string(222, 'f'), true, false},
        {0x20101, std::string(207, 'f'), false, true}, {0x20101, std::string(208, 'f'), false, false},
        {0x1, std::string(1000, 'f'), false, true},  {0x4, latin254, false, true},
        {0x4, latin254 + "a", false, false},         {0x1004, wide127, false, true},
        {0x4, wide127 + "\xE2\x82\xAC", false, false}, {0x4, "", false, true},
    };
    for (const Case& c : cases) {
        StreamVolume_Impl volume(100, c.flags, ParmsWith({Track(1, 1, 0, 100, 100)}));
        // The length in the failure message counts UTF-8 bytes, so the 127 wide characters print
        // as 381.
        EXPECT_EQ(volume.IsNameLengthLegal(c.name, c.folder), c.legal)
            << "flags " << std::hex << c.flags << std::dec << " length " << c.name.size();
    }
}

TEST(VolumeNames, OstaIdentifiers)
{
    UdfBitPacker::OstaString latin;
    SetOstaStringFromName(latin, u"Caf\u00e9");
    EXPECT_EQ(latin.mCompressionId.GetValue(), 8u);
    EXPECT_EQ(latin.mString.GetText(), "Caf\xE9");
    // One byte for the compression id plus four characters of one byte each; U+00E9 still fits in
    // eight bits.
    EXPECT_EQ(latin.GetLength(), 5u);
    UdfBitPacker::OstaString wide;
    SetOstaStringFromName(wide, u"a\u20AC");
    EXPECT_EQ(wide.mCompressionId.GetValue(), 16u);
    // A single character above U+00FF moves the whole string to two bytes per character, high byte
    // first, so 'a' becomes 00 61. The explicit length 4 is needed because the text starts with a
    // zero byte, which would end a plain C string.
    EXPECT_EQ(wide.mString.GetText(), std::string("\0a\x20\xAC", 4));
    EXPECT_EQ(wide.GetLength(), 5u);
    UdfBitPacker::OstaString empty;
    SetOstaStringFromName(empty, u"");
    // An empty name has no compression id byte either, hence 0 and not 1.
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(VolumeNames, EntryLookupIgnoresOneTrailingSeparator)
{
    StreamVolume_Impl volume(100, 0, ParmsWith({Track(1, 1, 0, 100, 100)}));
    DirEntry* folder = volume.GetRootEntry()->CreateChild(u"Dossier").second;
    DirEntry* file = folder->CreateChild(u"\u00c9t\u00e9.txt").second;
    // Case is folded beyond ASCII as well: the UTF-8 path spells both accented letters in the
    // opposite case to the stored name.
    const std::pair<const char*, DirEntry*> cases[] = {
        {"/dossier/\xC3\xA9T\xC3\x89.TXT", file}, {"/Dossier/", folder}, {"/Dossier", folder},
        {"/", volume.GetRootEntry()},              {"/nothing", nullptr},
    };
    for (const auto& [path, expected] : cases) {
        // The impossible pointer value shows that the lookup writes its result even when it finds
        // nothing; a null start value would hide a lookup that leaves it alone.
        DirEntry* found = reinterpret_cast<DirEntry*>(1);
        volume.FindEntryByPath(found, path);
        EXPECT_EQ(found, expected) << path;
    }
    EXPECT_TRUE(volume.IsBridgeVolume() == false);
}

} // namespace
} // namespace StreamFS
