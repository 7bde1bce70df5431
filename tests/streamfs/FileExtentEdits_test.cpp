// Edits of a file's extents on a stream volume: size changes, cutting sectors out, splitting with a
// gap, moving (a Video CD's first track with its pre-gap), the ECC-block pads of real-time files,
// and extents that two entries share.

#include "ExtentTestSupport.h"
#include "VolumeTestSupport.h"
#include "support/MemoryStream.h"

#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamContentExtent.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ThrownNumber;

// "start+size" of each extent, recorded then (after "|") not recorded.
std::string Extents(const DirEntry& entry)
{
    std::string text;
    for (const Extent* x : entry.FileExtents)
        text += (text.empty() ? "" : " ") + std::to_string(x->getStart()) + "+" + std::to_string(x->getSize());
    // The separator brings its own leading space, so an entry without any extents gives " |", the
    // text the tests below compare with.
    text += " |";
    for (const Extent* x : entry.NonRecordedFileExtents)
        text += " " + std::to_string(x->getStart()) + "+" + std::to_string(x->getSize());
    return text;
}

// Fixture with one volume of 100000 sectors on a single track. Defined and FromStream make the two
// kinds of file the edits treat differently, data already on the volume and content still to be
// written, and note each entry in made so that Clear can free its space between the cases of a
// table.
class FileExtentEdits : public ::testing::Test
{
protected:
    // Flags 0 make the last track closed: nothing can be appended.
    explicit FileExtentEdits(uint32_t trackFlags = 0x2A)
        : volume(100000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 100000, 100000, 2, trackFlags)}, 3))
    {
        volume.GetMainExtentList().totalSectors = 100000;
    }

    // A file whose data already lies on the volume at the runs given.
    DirEntry& Defined(const char* path, std::vector<FileExtentDescription> runs, uint64_t size)
    {
        // A run is a start sector and a length in bytes: {1000, 10000} takes the 5 sectors from
        // 1000. Two files defined with the same run get one extent between them, which the tests
        // of shared extents rely on.
        StreamFileInfo info;
        info.path = path;
        info.size = size;
        info.recordedSize = size;
        info.recordedExtents = std::move(runs);
        made.push_back(volume.CreateEntry(info));
        return *made.back();
    }
    // A file whose content a stream will supply when the volume is written.
    DirEntry& FromStream(const char* path, const std::vector<uint8_t>& bytes, uint32_t start = 0)
    {
        StreamFileInfo info;
        info.path = path;
        info.size = bytes.size();
        DirEntry& entry = *volume.CreateEntry(info);
        SourceSectorInfo layout;
        layout.dataSize = bytes.size();
        auto* extent = new StreamContentExtent(CountedPtr<rt_stream>(new MemoryStream(bytes)), layout, 0, 2048, start);
        // Creating the entry gave it no extents, so the links are made by hand: the list places
        // the extent, addUser counts the entry as its user, and the extent and the entry then
        // point at each other. The user count must be right, because the edits free an extent only
        // when its last user lets go.
        volume.GetMainExtentList().allocate(extent, 0);
        extent->addUser();
        extent->entry = &entry;
        entry.AddFileExtentPtrSorted(extent);
        made.push_back(&entry);
        return entry;
    }
    // Every file and its space gone, for the next case.
    void Clear()
    {
        // Extents are given back while the entries are still there to be walked, and made is
        // emptied before the root is reset, so no old entry pointer stays behind. User counts are
        // not looked at here, which suits files that share no extent with another one.
        for (DirEntry* file : made) {
            for (Extent* x : file->FileExtents)
                volume.GetMainExtentList().deallocate(x);
            for (Extent* x : file->NonRecordedFileExtents)
                volume.GetMainExtentList().deallocate(x);
        }
        made.clear();
        volume.ResetRoot();
    }
    // The extent that holds the sector; null for free space.
    const Extent* At(uint32_t sector)
    {
        // Anchors have size 0 and hold no sector, so they are passed over. The start is compared
        // before the subtraction, since the unsigned difference would wrap for an extent that
        // begins behind the sector. Null also comes back when no extent holds the sector at all.
        for (const Extent* x : volume.GetMainExtentList().getNodes())
            if (x->getSize() > 0 && x->getStart() <= sector && sector - x->getStart() < x->getSize())
                return x->isFreeSpace() ? nullptr : x;
        return nullptr;
    }
    // What the file's recorded extents produce, in order.
    static std::vector<uint8_t> Written(const DirEntry& entry)
    {
        // Gaps and pads in NonRecordedFileExtents are left out, so the result can be compared
        // directly with the file's source bytes.
        MemoryStream out;
        for (Extent* x : entry.FileExtents)
            x->write(out, WriteFlags::Rewrite);
        return out.data;
    }

    StreamVolume_Impl volume;
    std::vector<DirEntry*> made;
};

class ClosedMediumEdits : public FileExtentEdits
{
protected:
    ClosedMediumEdits() : FileExtentEdits(0) {}
};

TEST_F(FileExtentEdits, SizeChangesCutOrGrowTheExtents)
{
    DirEntry& shrink = Defined("/shrink", {{1000, 10000}}, 10000);
    // 10000 bytes fill 5 sectors and 5000 bytes need 3, so two sectors are cut from the end.
    SetFileSize(volume, shrink, 5000);
    EXPECT_EQ(Extents(shrink), "1000+3 |");
    EXPECT_EQ(shrink.Size, 5000u);
    EXPECT_EQ(shrink.RecordedSize, 5000u);

    DirEntry& grow = Defined("/grow", {{2000, 2048}}, 2048);
    // 8192 bytes are exactly 4 sectors, and the extent grows in place because the sectors behind
    // it are free.
    SetFileSize(volume, grow, 8192);
    EXPECT_EQ(Extents(grow), "2000+4 |");
    EXPECT_EQ(grow.Size, 8192u);

    DirEntry& none = Defined("/none", {}, 0);
    // With no extent to adjust, only the size changes.
    SetFileSize(volume, none, 7000);
    EXPECT_EQ(Extents(none), " |");
    EXPECT_EQ(none.Size, 7000u);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(FileExtentEdits, CutKeepsWrittenDataInFixedPads)
{
    // first and last are sector numbers within the file, both included, and they count on from one
    // extent into the next: in a file of 5 + 4 sectors, sector 5 is the first one of the second
    // extent.
    struct Case
    {
        const char* name;
        std::vector<FileExtentDescription> runs;
        uint64_t size;
        uint32_t first, last;
        const char* extents;
        uint64_t newSize;
    };
    // The new size depends on where the slack of the last sector goes. In "head" the last sector
    // survives, so its 48 unused bytes still count: 10 * 2048 - 48. In "tail with slack" that
    // sector is cut away, so what remains is 6 full sectors without slack.
    const std::vector<Case> cases = {
        {"head", {{1000, 20 * 2048 - 48}}, 20 * 2048 - 48, 0, 9, "1010+10 |", 10 * 2048 - 48},
        {"head of the first of two", {{1000, 5 * 2048}, {3000, 4 * 2048}}, 9 * 2048, 0, 1, "1002+3 3000+4 |",
         7 * 2048},
        {"whole first extent", {{1000, 5 * 2048}, {3000, 4 * 2048}}, 9 * 2048, 0, 4, "3000+4 |", 4 * 2048},
        {"middle", {{1000, 10 * 2048}}, 10 * 2048, 3, 5, "1000+3 1006+4 |", 7 * 2048},
        {"tail with slack", {{1000, 10 * 2048 - 100}}, 10 * 2048 - 100, 6, 9, "1000+6 |", 6 * 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse sector 1000; a file left over from the case before would share its
        // extent with the new one and change the outcome of the cut.
        Clear();
        DirEntry& file = Defined("/file", c.runs, c.size);
        DeleteFilePart(volume, file, c.first, c.last);
        EXPECT_EQ(Extents(file), c.extents);
        EXPECT_EQ(file.Size, c.newSize);
        // The data is already on the volume and cannot be moved, so what is left of it must be
        // fixed at its old sectors.
        for (const Extent* x : file.FileExtents) {
            EXPECT_TRUE(x->isFixed());
            EXPECT_EQ(x->describe(), "PadExtent");
        }
        EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
    }
}

TEST_F(FileExtentEdits, UnwrittenContentSurvivesCutsAsContent)
{
    const std::vector<uint8_t> data = Pattern(10 * 2048);
    // Takes byte offsets, with the end not included.
    const auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(data.begin() + from, data.begin() + to); };
    struct Case
    {
        const char* name;
        uint32_t first, last;
        std::vector<uint8_t> expected;
    };
    // Cutting sectors 3 to 5 must join sectors 0-2 directly to sectors 6-9.
    std::vector<uint8_t> middle = part(0, 3 * 2048);
    const std::vector<uint8_t> tail = part(6 * 2048, 10 * 2048);
    middle.insert(middle.end(), tail.begin(), tail.end());
    const std::vector<Case> cases = {
        {"head", 0, 3, part(4 * 2048, 10 * 2048)},
        {"tail", 7, 9, part(0, 7 * 2048)},
        {"middle", 3, 5, middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        DirEntry& file = FromStream("/file", data);
        DeleteFilePart(volume, file, c.first, c.last);
        // Searching backwards from position 0 is a test for the prefix, which leaves room for
        // further text in the description.
        for (const Extent* x : file.FileExtents)
            EXPECT_EQ(x->describe().rfind("StreamContentExtent", 0), 0u) << x->describe();
        // Comparing bytes, not only sizes, shows that the piece behind a cut reads its source from
        // the right offset.
        EXPECT_EQ(Written(file), c.expected);
        EXPECT_EQ(file.Size, c.expected.size());
        EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
    }

    // Shrinking to a size inside a sector: the content stops there and the sector ends in zeros.
    Clear();
    DirEntry& file = FromStream("/shrunk", data);
    SetFileSize(volume, file, 5000);
    std::vector<uint8_t> expected = part(0, 5000);
    // 5000 bytes end inside the third sector, so 1144 zeros fill it up to 6144.
    expected.resize(3 * 2048, 0);
    EXPECT_EQ(Written(file), expected);
}

TEST_F(ClosedMediumEdits, RealtimeCutsKeepWholeEccBlocks)
{
    // The expected numbers hold only for a track that takes no more data and for blocks of 16
    // sectors, so both are checked first.
    ASSERT_FALSE(volume.CanAppendToLastTrack());
    ASSERT_EQ(volume.GetNumEccBlocks(), 16u);
    DirEntry& head = Defined("/head", {{1008, 32 * 2048}}, 32 * 2048);
    head.Flags |= kEntryRealtime;
    DeleteFilePart(volume, head, 0, 9);
    // The file covered 1008 to 1039, two whole blocks. The 10 sectors cut from the front stay with
    // it as a not recorded extent, so together they still cover 32 sectors.
    EXPECT_EQ(Extents(head), "1018+22 | 1008+10");

    DirEntry& tail = Defined("/tail", {{2000, 32 * 2048}}, 32 * 2048);
    tail.Flags |= kEntryRealtime;
    DeleteFilePart(volume, tail, 20, 31);
    // The same at the other end: 2020+12 carries the file on to 2032, a multiple of 16.
    EXPECT_EQ(Extents(tail), "2000+20 | 2020+12");
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(FileExtentEdits, SplitAtAByteOffsetWithAGap)
{
    const std::vector<uint8_t> data = Pattern(5 * 2048);
    DirEntry& file = FromStream("/split", data, 1000);
    EXPECT_EQ(SplitFile(volume, file, 6 * 2048, 0), 0u); // beyond the data
    EXPECT_EQ(SplitFile(volume, file, 0, 0), 0u);        // nothing in front
    // The offset is rounded down to a whole sector, so the 5 extra bytes do not count and the cut
    // falls at sector 3. The return value is the start of the second part, 1000 + 3; the 0 of the
    // two calls before means that nothing was split.
    EXPECT_EQ(SplitFile(volume, file, 3 * 2048 + 5, 0), 1003u);
    EXPECT_EQ(Extents(file), "1000+3 1003+2 |");
    EXPECT_EQ(Written(file), data);

    DirEntry& gapped = FromStream("/gapped", data, 2000);
    // Two sectors stay at 2000, the gap takes 2002 to 2005, and the second part starts at 2006.
    EXPECT_EQ(SplitFile(volume, gapped, 2 * 2048, 4), 2006u);
    EXPECT_EQ(Extents(gapped), "2000+2 2006+3 | 2002+4");
    EXPECT_EQ(gapped.NonRecordedFileExtents.front()->describe(), "ZeroesExtent");
    // The gap is a not recorded extent, so the file's data reads the same as before the split.
    EXPECT_EQ(Written(gapped), data);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));

    // A real-time file ends its second part on an ECC-block boundary.
    DirEntry& realtime = FromStream("/realtime", data, 3200);
    realtime.Flags |= kEntryRealtime;
    EXPECT_EQ(SplitFile(volume, realtime, 2048, 0), 3201u);
    // The second part ends at 3205 and the next multiple of 16 is 3216, which leaves 11 sectors
    // for the pad.
    EXPECT_EQ(Extents(realtime), "3200+1 3201+4 | 3205+11");
}

TEST_F(FileExtentEdits, FirstVideoCdTrackTakesItsPregapAlong)
{
    DirEntry& track = FromStream("/MPEGAV/AVSEQ01.DAT", Pattern(40 * 2048));
    // Sector 0 is asked for, but the data cannot start there: 2 sectors of zeros and a pause of
    // 150 come first, so it begins at 152 at the earliest.
    MoveFileTo(volume, track, 0, 1);
    ExtentList& list = volume.GetMainExtentList();
    const Extent* zeros = At(0);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(zeros->describe(), "ZeroesExtent");
    EXPECT_EQ(zeros->getSize(), 2u);
    const Extent* pause = At(2);
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->describe(), "PadExtent");
    EXPECT_EQ(pause->getStart(), 2u);
    EXPECT_EQ(pause->getSize(), 150u);
    EXPECT_GE(track.FileExtents.front()->getStart(), 152u);
    EXPECT_TRUE(track.FileExtents.front()->isFixed());
    EXPECT_TRUE(ListIsSound(list));

    DirEntry& other = FromStream("/MPEGAV/AVSEQ02.DAT", Pattern(10 * 2048));
    // The second track gets nothing put in front of it and lands exactly on the sector asked for.
    MoveFileTo(volume, other, 5000, 2);
    EXPECT_EQ(Extents(other), "5000+10 |");
}

TEST_F(FileExtentEdits, MoveInPiecesFillsTheFreeRunsFromTheSector)
{
    // Lets a file be laid out in several extents; the move below depends on it.
    volume.GetVolumeParmsPtr()->contiguousFiles = 0;
    Defined("/wall", {{1004, 2048}}, 2048); // leaves 4 free sectors at 1000
    DirEntry& file = FromStream("/pieces", Pattern(10 * 2048));
    MoveFileTo(volume, file, 1000, 0);
    // 10 sectors are to be placed: 4 fit in front of the wall at 1004 and the other 6 go on behind
    // it at 1005.
    EXPECT_EQ(Extents(file), "1000+4 1005+6 |");
    EXPECT_EQ(Written(file), Pattern(10 * 2048));
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(FileExtentEdits, SharedExtentGoesWithItsLastUser)
{
    DirEntry& a = Defined("/a", {{1000, 5 * 2048}}, 5 * 2048);
    DirEntry& b = Defined("/b", {{1000, 5 * 2048}}, 5 * 2048);
    ASSERT_EQ(a.FileExtents.front(), b.FileExtents.front());
    // Cutting part of a shared extent would change the other file too, so it is refused, and the
    // refusal leaves the entry's extents as they were.
    EXPECT_EQ(ThrownNumber([&] { DeleteFilePart(volume, a, 0, 1); }), -69003);
    EXPECT_EQ(Extents(a), "1000+5 |");

    // Removing all 5 sectors is allowed, because it only ends this file's use of the extent. The
    // other file still holds it, so sector 1000 stays taken until that one is cut as well.
    DeleteFilePart(volume, a, 0, 4);
    EXPECT_EQ(Extents(a), " |");
    ASSERT_NE(At(1000), nullptr);
    EXPECT_EQ(At(1000), b.FileExtents.front());
    DeleteFilePart(volume, b, 0, 4);
    EXPECT_EQ(At(1000), nullptr);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(FileExtentEdits, ReleaseKeepsSharedExtentsAndWrittenSectors)
{
    // Plain release: the first of two users keeps the extent, the second frees it.
    volume.GetVolumeParmsPtr()->releaseWrittenSpace = 1;
    DirEntry& c = Defined("/c", {{3000, 2048}}, 2048);
    DirEntry& d = Defined("/d", {{3000, 2048}}, 2048);
    ReleaseEntryExtents(volume, &c);
    EXPECT_EQ(Extents(c), " |");
    EXPECT_EQ(At(3000), d.FileExtents.front());
    ReleaseEntryExtents(volume, &d);
    EXPECT_EQ(At(3000), nullptr);

    // Without plain release, a written file's sectors stay taken by a fixed pad.
    volume.GetVolumeParmsPtr()->releaseWrittenSpace = 0;
    DirEntry& written = Defined("/written", {{1000, 3 * 2048}}, 3 * 2048);
    // The flag is what makes the release below treat the sectors as written.
    written.Flags |= kEntryWritten;
    ReleaseEntryExtents(volume, &written);
    EXPECT_EQ(Extents(written), " |");
    // The entry no longer lists the sectors, yet the list must not offer them again, so a pad of
    // the same 3 sectors holds the place.
    const Extent* left = At(1000);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->describe(), "PadExtent");
    EXPECT_EQ(left->getSize(), 3u);
    EXPECT_TRUE(left->isFixed());
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(FileExtentEdits, RealtimeAndPrePadSettingsReachUnplacedContent)
{
    DirEntry& file = FromStream("/settings", Pattern(3 * 2048));
    auto* content = dynamic_cast<ContentExtent*>(file.FileExtents.front());
    ASSERT_NE(content, nullptr);
    SetFileRealtime(volume, file, true);
    // Real-time content has to start on an ECC-block boundary, here 16 sectors; turning the
    // setting off brings the alignment back to 1.
    EXPECT_EQ(content->getAlignment(), 16u);
    EXPECT_EQ(content->getStart() % 16, 0u);
    SetFileRealtime(volume, file, false);
    EXPECT_EQ(content->getAlignment(), 1u);
    SetFilePrePad(file, 7);
    EXPECT_EQ(file.PrePad, 7u);
    // Fixing works on the extents the entry lists, so the content itself reports fixed afterwards.
    FixFileLocation(file, true);
    EXPECT_TRUE(content->isFixed());
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

} // namespace
} // namespace StreamFS
