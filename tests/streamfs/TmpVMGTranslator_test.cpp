// The temporary-VMG translator over discs laid out byte by byte in memory: where it finds the
// TMP_VMGI, the tree it presents, and what a damaged or crafted disc gets.

#include "core/TextConversion.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/TmpVMGTranslator.h"
#include "support/UnfinalisedDvdR.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace StreamFS {
namespace {

using namespace unfinalised;
using Testing::Track;

// Length of a default disc. Tests that need sectors beyond it set the disc's size themselves, and
// some cases use this value as the first sector past the end.
constexpr uint32_t kDiscSectors = 4096;

// What is compared for each file. The start and sector count describe the first extent only and
// stay 0 for a file without one. The defaulted comparison lets whole listings be compared in one
// step.
struct FileFacts
{
    uint64_t size = 0;
    uint32_t start = 0;
    uint32_t sectors = 0;
    bool realtime = false;
    bool operator==(const FileFacts&) const = default;
};
using Listing = std::map<std::string, FileFacts>;

// Goes through the tree depth first and adds one key per path to out. Folder keys end in "\", so a
// file and a folder of the same name would stay apart. Paths are put together from the entry names
// here, without asking the volume for them.
void Walk(StreamVolume_Impl& volume, const DirEntry* entry, const std::string& path, Listing& out)
{
    for (uint32_t i = 0; i < entry->GetNumChildren(); ++i) {
        const DirEntry* child = entry->GetChild(i);
        const std::string childPath = path + "\\" + WideToUtf8(child->GetName());
        if (child->IsFolder()) {
            out[childPath + "\\"] = {};
            // Passes the path without its closing "\", as the next level puts one before each
            // name.
            Walk(volume, child, childPath, out);
            continue;
        }
        FileFacts facts;
        facts.size = child->Size;
        facts.realtime = (child->Flags & kEntryRealtime) != 0;
        // Extent 0 may be asked for only when there is one; otherwise the zeros of FileFacts
        // stand.
        if (child->GetNumFileExtents() != 0)
            volume.GetFileExtentStartAndSize(child, 0, &facts.start, &facts.sectors);
        out[childPath] = facts;
    }
}

// An empty detail means that the mount went through, and the tests read it that way. After a
// failed mount the listing and the volume name are empty, while furthestRead is filled in either
// case.
struct Outcome
{
    Listing files;
    std::string detail; // of the failed mount
    std::u16string volumeName;
    uint64_t furthestRead = 0;
};

// The whole disc as one track that is recorded to its end, so both lengths are the disc size. The
// size has to fit in 32 bits.
TrackList OneTrack(uint64_t sectors)
{
    return TrackList{Track(1, 1, 0, static_cast<uint32_t>(sectors), static_cast<uint32_t>(sectors))};
}

Outcome MountDisc(const SparseDisc& disc, TrackList tracks)
{
    // The raw pointer is kept to read the furthest position after the mount. The counted pointer
    // below owns the stream until the function returns, so the raw one stays valid after a failed
    // mount as well.
    auto* stream = new SparseDiscStream(disc);
    const CountedPtr<rt_stream> medium(stream);
    VolumeParms parms = Testing::ParmsWith(tracks, kMediaDvdMinusR);
    parms.readOnly = 1;
    StreamVolume_Impl volume(kDiscSectors, kVolumeTmpVmg, parms);
    volume.SV_SetStream(medium);
    Outcome outcome;
    try {
        EXPECT_TRUE(volume.Volume_Mount());
        // The listing has to be taken here, as the volume and its entries end with this function.
        // Facts and names are copied, so the outcome holds no pointer into the tree.
        Walk(volume, volume.GetRootEntry(), "", outcome.files);
        outcome.volumeName = volume.GetVolumeInfoPtr()->volumeName;
    } catch (const TovinException& e) {
        // Only this number counts as an orderly refusal; another one fails the test and shows its
        // detail. Exceptions of other types are not caught here.
        EXPECT_EQ(e.GetNumber(), -69000) << e.GetDetail();
        outcome.detail = e.GetDetail();
    }
    outcome.furthestRead = stream->furthest;
    return outcome;
}

// One title set with a menu: its IFO at 2000, menu 2002-2004, titles 2005-2014, BUP at 2015.
TitleSet FirstTitleSet()
{
    // The ranges meet without overlapping: 2 sectors from 2000, 3 from 2002, 10 from 2005 and the
    // backup's 2 from 2015, which ends before the bitmap at 2020.
    return TitleSet{.vtsi = 2000, .bup = 2015, .ifoSectors = 2, .menu = true, .menuStart = 2002, .menuSectors = 3,
                    .titleStart = 2005, .titleSectors = 10};
}

// Starting point of most cases: each changes its own copy, so a difference in the tree or the
// error comes from that change alone.
Layout OneTitleSet()
{
    Layout l;
    l.sets = {FirstTitleSet()};
    l.sbmStart = 2020;
    l.sbmBytes = 300;
    return l;
}

SparseDisc Disc()
{
    SparseDisc disc;
    disc.size = kDiscSectors;
    return disc;
}

// Title-set files are whole sectors long, while the two root files give exact bytes with the
// sector count rounded up: 640 and 300 bytes take 1 sector each. Only the title part is realtime;
// the menu is not.
const Listing kOneTitleSetTree = {
    {"\\VIDEO_TS\\", {}},
    {"\\VMGI.TMP", {640, 0, 1, false}}, // start filled in per case
    {"\\SBM.TMP", {300, 2020, 1, false}},
    {"\\VIDEO_TS\\VTS_01_0.VOB", {3 * 2048, 2002, 3, false}},
    {"\\VIDEO_TS\\VTS_01_0.IFO", {2 * 2048, 2000, 2, false}},
    {"\\VIDEO_TS\\VTS_01_0.BUP", {2 * 2048, 2015, 2, false}},
    {"\\VIDEO_TS\\VTS_01_1.VOB", {10 * 2048, 2005, 10, true}},
};

Listing TreeWithTmpVmgiAt(uint32_t sector)
{
    Listing tree = kOneTitleSetTree;
    // The key must match the one in the tree above exactly, since the index operator would add a
    // new entry for any other spelling.
    tree["\\VMGI.TMP"].start = sector;
    return tree;
}

struct PlaceCase
{
    const char* name;
    std::function<void(SparseDisc&)> place;
    uint32_t foundAt; // 0: the detail below
    std::string detail;
};

TEST(TmpVmgTranslator, FindsTheTmpVmgiThroughAnchorsAndTheSearchArea)
{
    // The lambdas below hold l and broken by reference, so both must outlive the loop that calls
    // them.
    const Layout l = OneTitleSet();
    Layout broken = l;
    broken.bookVersion = 0x12; // opens with the identifier, fails its check
    const PlaceCase cases[] = {
        {"first anchor",
         [&](SparseDisc& d) {
             // Nothing is placed at the reserve address 1200, so the case passes only if the main
             // copy is used.
             d.PlaceSectors(704, AnchorBytes(1100, 1200));
             PlaceTmpVmgi(d, 1100, l);
         },
         1100, ""},
        {"second anchor when the first is broken",
         [&](SparseDisc& d) {
             // The changed identifier makes the first anchor unusable. Its addresses lead to
             // sector 1100, where nothing is placed, so following them would not find the copy at
             // 1150.
             d.PlaceSectors(704, AnchorBytes(1100, 1100, "TMPVMGI_ANCP"));
             d.PlaceSectors(736, AnchorBytes(1150, 1200));
             PlaceTmpVmgi(d, 1150, l);
         },
         1150, ""},
        {"reserve copy when the main copy fails",
         [&](SparseDisc& d) {
             d.PlaceSectors(704, AnchorBytes(1100, 1200));
             PlaceTmpVmgi(d, 1100, broken);
             PlaceTmpVmgi(d, 1200, l);
         },
         1200, ""},
        {"reserve copy when the main one lies past the disc",
         [&](SparseDisc& d) {
             // An address this far out must be passed over without a read; the bound on
             // furthestRead at the end of the loop would show an attempt.
             d.PlaceSectors(704, AnchorBytes(0xFFFFFFF0, 1200));
             PlaceTmpVmgi(d, 1200, l);
         },
         1200, ""},
        {"both copies failing ends the mount",
         [&](SparseDisc& d) {
             // The expected error is that of the failing check, not the "No TMP_VMGI_MAT found!"
             // of the search: once an anchor is accepted, two bad copies do not lead on to the
             // search area.
             d.PlaceSectors(704, AnchorBytes(1100, 1200));
             PlaceTmpVmgi(d, 1100, broken);
             PlaceTmpVmgi(d, 1200, broken);
         },
         0, "BitPacker: mBook_part_version validation failed"},
        {"highest search offset first",
         [&](SparseDisc& d) {
             // Both copies are valid, so only the search order decides. The start of VMGI.TMP in
             // the listing tells which one was used.
             PlaceTmpVmgi(d, 768, l);
             PlaceTmpVmgi(d, 1248, l);
         },
         1248, ""},
        {"second base at the highest offset",
         [&](SparseDisc& d) { PlaceTmpVmgi(d, 1760, l); }, 1760, ""},
        {"lower base preferred at one offset",
         [&](SparseDisc& d) {
             // 1312 is 800 + 512, just as 1760 in the case before is 1248 + 512: the same offset
             // counted from two bases. The offset ranks first, and the lower base wins when
             // offsets are equal.
             PlaceTmpVmgi(d, 800, l);
             PlaceTmpVmgi(d, 1312, l);
         },
         800, ""},
        {"both anchors broken: search area",
         [&](SparseDisc& d) {
             // The search area is reached only because neither anchor is accepted. Sector 1100,
             // which both name, is left empty.
             d.PlaceSectors(704, AnchorBytes(1100, 1200, "TMPVMGI-ANCQ"));
             d.PlaceSectors(736, AnchorBytes(1100, 1200, ""));
             PlaceTmpVmgi(d, 1024, l);
         },
         1024, ""},
        {"an invalid candidate ends the search",
         [&](SparseDisc& d) {
             // The copy at 1248 opens with the identifier but fails its check, and that ends the
             // mount: the good copy at 768 is not tried. Under an anchor, by contrast, a failing
             // main copy still leads to the reserve.
             PlaceTmpVmgi(d, 1248, broken);
             PlaceTmpVmgi(d, 768, l);
         },
         0, "Invalid TMP_VMGI_MAT found!"},
        {"no candidate off the search offsets", [&](SparseDisc& d) { PlaceTmpVmgi(d, 780, l); }, 0,
         "No TMP_VMGI_MAT found!"},
        {"nothing at all", [](SparseDisc&) {}, 0, "No TMP_VMGI_MAT found!"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SparseDisc disc = Disc();
        c.place(disc);
        const Outcome outcome = MountDisc(disc, OneTrack(kDiscSectors));
        EXPECT_EQ(outcome.detail, c.detail);
        if (c.foundAt != 0) {
            // The whole listing is compared, so an entry too many fails the case as surely as a
            // missing one.
            EXPECT_EQ(outcome.files, TreeWithTmpVmgiAt(c.foundAt));
            EXPECT_EQ(outcome.volumeName, u"VRT VOLUME");
        }
        // Checked for failed mounts too. The position is in bytes, hence the factor kSector.
        EXPECT_LE(outcome.furthestRead, uint64_t{kDiscSectors} * kSector);
    }
}

TEST(TmpVmgTranslator, FindsTheIncrementalWriteAtTheEndOfTheLastRecordedTrack)
{
    const Layout l = OneTitleSet();
    struct Case
    {
        const char* name;
        TrackList tracks;
        // First sector of the 16-sector block that holds the last recorded sector of the track
        // meant. A track from 2000 with 2600 sectors ends at 4599, and 4599 / 16 = 287, so 287 *
        // 16 = 4592. For 100000 and 5000 the last sector is 104999 and the block starts at 6562 *
        // 16 = 104992.
        uint32_t placeAt;
        std::string detail;
        bool readsNothing = false;
    };
    // A track with a recorded length of 0 is passed over. In the third case track 3 is recorded
    // but nothing is placed in it, so the lookup goes back to track 2. It does not go back as far
    // as track 1, even when that holds the only copy, as the fourth case shows.
    const Case cases[] = {
        {"last recorded track", {Track(1, 1, 0, 2000, 0), Track(2, 1, 2000, 2600, 2600), Track(3, 1, 4600, 900, 0)},
         4592, ""},
        {"track start 100000 of 5000 sectors",
         {Track(1, 1, 0, 2000, 0), Track(2, 1, 2000, 98000, 98000), Track(3, 1, 100000, 5000, 5000),
          Track(4, 1, 105000, 1000, 0)},
         104992, ""},
        {"an earlier track when the last one holds none",
         {Track(1, 1, 0, 2000, 0), Track(2, 1, 2000, 2600, 2600), Track(3, 1, 4600, 100, 100),
          Track(4, 1, 4700, 900, 0)},
         4592, ""},
        {"the first track is never looked at", {Track(1, 1, 0, 4608, 4608), Track(2, 1, 4608, 10, 0),
                                                 Track(3, 1, 4618, 10, 0)},
         4592, "No TMP_VMGI_MAT found!"},
        {"two entries never mount", {Track(1, 1, 0, 2000, 0), Track(2, 1, 2000, 2600, 2600)}, 4592,
         "No TMP_VMGI_MAT found!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseDisc disc = Disc();
        PlaceTmpVmgi(disc, c.placeAt, l);
        // The disc has to reach the end of the last track, beyond kDiscSectors in these cases:
        // 4600 + 900 = 5500 in the first. This relies on the tracks being listed in ascending
        // order.
        disc.size = c.tracks.back().start + c.tracks.back().size;
        const Outcome outcome = MountDisc(disc, c.tracks);
        EXPECT_EQ(outcome.detail, c.detail);
        if (c.detail.empty()) {
            EXPECT_EQ(outcome.files, TreeWithTmpVmgiAt(c.placeAt));
        }
        if (c.readsNothing) {
            // With two tracks the mount is refused before the first read, although a good copy
            // lies at 4592.
            EXPECT_EQ(outcome.furthestRead, 0u);
        }
    }
}

// Mounts a layout through the first anchor, the TMP_VMGI at sector 1100.
Outcome MountLayout(const Layout& l, uint64_t sectors = kDiscSectors)
{
    SparseDisc disc = Disc();
    disc.size = sectors;
    // Both addresses name the one copy, so a layout that fails its check has no other to fall back
    // on, and the mount reports that layout's own error.
    disc.PlaceSectors(704, AnchorBytes(1100, 1100));
    PlaceTmpVmgi(disc, 1100, l);
    return MountDisc(disc, OneTrack(disc.size));
}

TEST(TmpVmgTranslator, PresentsTitleSetsAndExtraFiles)
{
    struct Case
    {
        const char* name;
        std::function<void(Layout&)> change;
        Listing present; // each must be there as given
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"a bitmap address without a size gives no bitmap file", [](Layout& l) { l.sbmBytes = 0; }, {},
         {"\\SBM.TMP"}},
        {"no menu: information and backup files only", [](Layout& l) { l.sets[0].menu = false; },
         {{"\\VIDEO_TS\\VTS_01_0.IFO", {4096, 2000, 2, false}}}, {"\\VIDEO_TS\\VTS_01_0.VOB"}},
        {"titles of 1 GiB parts",
         [](Layout& l) {
             // A part holds 0x80000 sectors of 2048 bytes, which is 0x40000000 bytes or 1 GiB. Two
             // full parts and 10 sectors give three files, the last of 10 * 2048 = 20480 bytes,
             // each starting where the one before ends.
             l.sets[0].titleStart = 10000;
             l.sets[0].titleSectors = 0x80000 * 2 + 10;
         },
         {{"\\VIDEO_TS\\VTS_01_1.VOB", {0x40000000, 10000, 0x80000, true}},
          {"\\VIDEO_TS\\VTS_01_2.VOB", {0x40000000, 10000 + 0x80000, 0x80000, true}},
          {"\\VIDEO_TS\\VTS_01_3.VOB", {20480, 10000 + 0x100000, 10, true}}},
         {"\\VIDEO_TS\\VTS_01_4.VOB"}},
        {"exactly one part of 1 GiB",
         [](Layout& l) {
             // The boundary case: a title that fills one part exactly must not leave an empty
             // second part behind.
             l.sets[0].titleStart = 10000;
             l.sets[0].titleSectors = 0x80000;
         },
         {{"\\VIDEO_TS\\VTS_01_1.VOB", {0x40000000, 10000, 0x80000, true}}}, {"\\VIDEO_TS\\VTS_01_2.VOB"}},
        {"no title sectors, no title parts", [](Layout& l) { l.sets[0].titleSectors = 0; }, {},
         {"\\VIDEO_TS\\VTS_01_1.VOB"}},
        {"title set 7 and title set 100",
         [](Layout& l) {
             // All sets share the same addresses, which is accepted, so only the position in the
             // list tells them apart. Numbers have at least two digits, 07, and grow to three for
             // 100.
             l.sets.assign(100, TitleSet{.vtsi = 3000, .bup = 3001, .ifoSectors = 1, .titleStart = 3002,
                                         .titleSectors = 1});
         },
         {{"\\VIDEO_TS\\VTS_07_0.IFO", {2048, 3000, 1, false}}, {"\\VIDEO_TS\\VTS_07_1.VOB", {2048, 3002, 1, true}},
          {"\\VIDEO_TS\\VTS_100_0.BUP", {2048, 3001, 1, false}}},
         {}},
        {"extra files under one and two folders",
         [](Layout& l) {
             l.extiSector = 1500;
             // A first folder of eight zero bytes adds no level, and a name ends at its first zero
             // byte, so the third category's folder is PHOTO. Its explicit length 8 keeps the
             // zeros in the string. Three files called IMG_0001.JPG stay apart by folder, and the
             // type 2 category leaves neither file nor folder.
             l.categories = {{.sector = 1510, .dir1 = std::string(8, '\0'), .dir2 = "PHOTOS01",
                              .files = {{"IMG_0001.JPG", 3100, 5000}}},
                             {.sector = 1520, .dir1 = "DCIM0001", .dir2 = "PHOTOS01",
                              .files = {{"IMG_0001.JPG", 3200, 6000}, {"IMG_0002.JPG", 3300, 1}}},
                             {.sector = 1530, .dir2 = std::string("PHOTO\0\0\0", 8),
                              .files = {{"IMG_0001.JPG", 3400, 7}}},
                             {.sector = 1540, .type = 2, .dir2 = "SKIPPED", .files = {{"NOTME.JPG", 3500, 1}}}};
         },
         {{"\\PHOTOS01\\IMG_0001.JPG", {5000, 3100, 3, false}},
          {"\\DCIM0001\\PHOTOS01\\IMG_0001.JPG", {6000, 3200, 3, false}},
          {"\\DCIM0001\\PHOTOS01\\IMG_0002.JPG", {1, 3300, 1, false}},
          {"\\PHOTO\\IMG_0001.JPG", {7, 3400, 1, false}}},
         {"\\SKIPPED\\", "\\SKIPPED\\NOTME.JPG"}},
        {"spaces stay part of a name",
         [](Layout& l) {
             l.extiSector = 1500;
             l.categories = {{.sector = 1510, .dir2 = "DIR  ", .files = {{"A B.JPG ", 3100, 1}}}};
         },
         {{"\\DIR  \\A B.JPG ", {1, 3100, 1, false}}}, {}},
        {"a path already in the tree keeps its first entry",
         [](Layout& l) {
             // The second X.JPG is dropped and does not replace the first. A folder cannot take
             // the name of the file VMGI.TMP, so Y.JPG is left out, and an extra file of that name
             // leaves the entry at sector 1100 as it was. None of these clashes fails the mount.
             l.extiSector = 1500;
             l.categories = {{.sector = 1510, .dir2 = "P", .files = {{"X.JPG", 3100, 10}, {"X.JPG", 3200, 20}}},
                             {.sector = 1520, .dir1 = "VMGI.TMP", .files = {{"Y.JPG", 3300, 1}}},
                             {.sector = 1530, .files = {{"VMGI.TMP", 3400, 1}}}};
         },
         {{"\\P\\X.JPG", {10, 3100, 1, false}}, {"\\VMGI.TMP", {640, 1100, 1, false}}},
         {"\\VMGI.TMP\\Y.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = OneTitleSet();
        c.change(l);
        // Long enough for the largest case, whose titles end 10 sectors after 10000 + 0x100000.
        const Outcome outcome = MountLayout(l, 10000 + 0x100000 + 100);
        // A failed assertion here leaves the whole test, so the cases after it are not run.
        ASSERT_EQ(outcome.detail, "");
        for (const auto& [path, facts] : c.present) {
            auto it = outcome.files.find(path);
            // Has to stop the test on a missing path, as the next line reads through the iterator.
            ASSERT_NE(it, outcome.files.end()) << path;
            EXPECT_EQ(it->second, facts) << path;
        }
        for (const std::string& path : c.absent)
            EXPECT_EQ(outcome.files.count(path), 0u) << path;
    }
}

TEST(TmpVmgTranslator, DamagedAndCraftedDiscsFailWithoutReadingPastTheRecordedEnd)
{
    struct Case
    {
        const char* name;
        std::function<void(Layout&)> change;
        std::string detail;
    };
    // Builds one category with one file, so that the name cases differ in nothing but the folder
    // or file name they pass.
    const auto extra = [](Layout& l, std::string dir2, std::string file) {
        l.extiSector = 1500;
        l.categories = {{.sector = 1510, .dir2 = std::move(dir2), .files = {{std::move(file), 3100, 1}}}};
    };
    const Case cases[] = {
        {"title-set records past the end", [](Layout& l) { l.vtsRecordsAt = 0xFFFFFF00; },
         "mVTS_VOBS_INFT_SA lies past the recorded end"},
        {"extended information past the end", [](Layout& l) { l.extiSector = 0xFFFFFFFF; },
         "mTMP_EXTI_SA lies past the recorded end"},
        {"category block past the end",
         [](Layout& l) {
             l.extiSector = 1500;
             // Replaces the address of the category block. The last sector is 4095, so 4096 is the
             // first one outside the disc.
             l.pointerSectors = {kDiscSectors};
         },
         "mCAT_INF_SA lies past the recorded end"},
        {"file entries past the end",
         [](Layout& l) {
             l.extiSector = 1500;
             // The block starts in the last sector and holds one entry but claims 100. At 28 bytes
             // each that is 2800 bytes, more than the 2048 left, so the claimed count must be
             // checked before the entries are read.
             l.categories = {{.sector = kDiscSectors - 1, .dir2 = "P", .files = {{"A.JPG", 3100, 1}}, .countField = 100}};
         },
         "mEXF_INF_Ns lies past the recorded end"},
        {"title video past the end", [](Layout& l) { l.sets[0].titleSectors = kDiscSectors; },
         "mVTSTT_VOBS_SA lies past the recorded end"},
        {"information file past the end", [](Layout& l) { l.sets[0].vtsi = 0xFFFFFFFF; },
         "mVTSI_SA lies past the recorded end"},
        {"extra file past the end", [&](Layout& l) { extra(l, "P", "A.JPG"), l.categories[0].files[0].start = 0xFFFFFF; },
         "mEXF_SA lies past the recorded end"},
        {"empty file name", [&](Layout& l) { extra(l, "P", ""); }, "Invalid file name"},
        {"dot", [&](Layout& l) { extra(l, "P", "."); }, "Invalid file name"},
        {"dot dot folder", [&](Layout& l) { extra(l, "..", "A.JPG"); }, "Invalid file name"},
        {"slash", [&](Layout& l) { extra(l, "P", "../X/A.JPG"); }, "Invalid file name"},
        {"backslash", [&](Layout& l) { extra(l, "A\\B", "A.JPG"); }, "Invalid file name"},
        {"not convertible", [&](Layout& l) { extra(l, "P", "\xFF\xFE.JPG"); }, "Invalid file name"},
        {"title-set record fails its check", [](Layout& l) { l.sets[0].audioStreams = 9; },
         "BitPacker: mNumber_of_Audio_streams validation failed"},
        {"a second pointer into a block already read",
         [](Layout& l) {
             l.extiSector = 1500;
             l.categories = {{.sector = 1510, .dir2 = "P", .files = {{"A.JPG", 3100, 1}}}};
             // Both pointers lead to the same block. The first is read as usual and the second is
             // refused by its address alone.
             l.pointerSectors = {1510, 1510};
         },
         "mCAT_INF_SA overlaps another category block"},
        {"a block that runs into one already read",
         [](Layout& l) {
             l.extiSector = 1500;
             // The block at 1520 is read first. The one at 1510 claims 800 entries, so it takes 60
             // + 800 * 28 = 22460 bytes, or 11 sectors, and its last sector is 1520. The overlap
             // is found from the claimed length, even though the block starts on a free sector.
             l.categories = {{.sector = 1520, .dir2 = "P", .files = {{"A.JPG", 3100, 1}}},
                             {.sector = 1510, .dir2 = "Q", .files = {{"B.JPG", 3100, 1}}, .countField = 800}};
         },
         "mEXF_INF_Ns overlaps another category block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = OneTitleSet();
        c.change(l);
        const Outcome outcome = MountLayout(l);
        EXPECT_EQ(outcome.detail, c.detail);
        // The bound also holds for addresses such as 0xFFFFFFFF, so a bad address has to be
        // refused before the stream is asked for it.
        EXPECT_LE(outcome.furthestRead, uint64_t{kDiscSectors} * kSector);
    }
}

TEST(TmpVmgTranslator, ManyPointersToOneLargeCategoryBlockEndAtOnce)
{
    Layout l = OneTitleSet();
    l.extiSector = 1500;
    Category big{.sector = 1510, .dir2 = "P"};
    // The block is as large as it can be made with 65535 entries, about 1.8 MB. Its 255 pointers
    // would multiply that work if each led to another read.
    big.files.assign(65535, ExtraFile{"IMG_0001.JPG", 1200, 1});
    l.categories = {big};
    l.pointerSectors.assign(255, 1510);
    SparseDisc disc = Disc();
    // 65535 * 28 / 2048 is 895 in whole numbers, so the disc has 1510 + 895 + 10 = 2415 sectors
    // and holds the complete block. The first read therefore succeeds, and the error comes from
    // the second pointer.
    disc.size = 1510 + 65535 * 28 / 2048 + 10;
    disc.PlaceSectors(704, AnchorBytes(1100, 1100));
    PlaceTmpVmgi(disc, 1100, l);
    const Outcome outcome = MountDisc(disc, OneTrack(disc.size));
    EXPECT_EQ(outcome.detail, "mCAT_INF_SA overlaps another category block");
    // The block was read once: nothing behind it.
    EXPECT_LE(outcome.furthestRead, (1510 + (60 + 28 * 65535) / 2048 + 1) * kSector + 2 * kSector);
}

// Flags and name start with marked values, so a caller can tell a result from variables left
// untouched. The call has to return 0 whether or not a name was found, so success shows only in
// the returned pair.
std::pair<uint32_t, std::u16string> Probe(const SparseDisc& disc, const TrackList& tracks, uint32_t session = 0)
{
    uint32_t flags = 0x4000000;
    std::u16string name = u"stale";
    const CountedPtr<rt_stream> medium(new SparseDiscStream(disc));
    EXPECT_EQ(ReadVolumeName(TranslatorKind::TmpVmg, medium, tracks, flags, name, session), 0u);
    return {flags, name};
}

TEST(TmpVmgTranslator, TheProbeNamesOnlyADiscThatMounts)
{
    SparseDisc good = Disc();
    good.PlaceSectors(704, AnchorBytes(1100, 1100));
    PlaceTmpVmgi(good, 1100, OneTitleSet());
    const TrackList tracks = OneTrack(kDiscSectors);
    // The probe adds 0x80 to the flags and keeps the 0x4000000 that was already set.
    EXPECT_EQ(Probe(good, tracks), std::make_pair(0x4000080u, std::u16string(u"VRT VOLUME")));

    // A disc that fails to mount keeps the caller's name and flags.
    EXPECT_EQ(Probe(Disc(), tracks), std::make_pair(0x4000000u, std::u16string(u"stale")));
    // So does a session that is not the last recorded one.
    EXPECT_EQ(Probe(good, tracks, 2), std::make_pair(0x4000000u, std::u16string(u"stale")));
    // Session 1 gives the same flags as session 0 did above, while 2 changed nothing.
    EXPECT_EQ(Probe(good, tracks, 1).first, 0x4000080u);
    // No stream or no tracks: nothing is looked at.
    uint32_t flags = 0;
    std::u16string name = u"stale";
    // Flags start at 0 here and are shared by both calls, so the checks after them catch a change
    // made by either one.
    EXPECT_EQ(ReadVolumeName(TranslatorKind::TmpVmg, CountedPtr<rt_stream>(), tracks, flags, name, 0), 0u);
    EXPECT_EQ(ReadVolumeName(TranslatorKind::TmpVmg, CountedPtr<rt_stream>(new SparseDiscStream(good)), TrackList{},
                             flags, name, 0),
              0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(name, u"stale");
}

} // namespace
} // namespace StreamFS
