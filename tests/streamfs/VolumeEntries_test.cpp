// Entries made from descriptions, the overlap rules of their extents, files in error, and the end
// of an entry as its outside holders see it.

#include "ExtentTestSupport.h"
#include "streamfs/Extent.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ThrownNumber;

// The extents are pairs of start sector and length in bytes. The size is independent of them and
// stays 0 unless given, so many entries below own sectors while their size is 0.
StreamFileInfo File(const char* path, std::vector<FileExtentDescription> extents = {}, uint64_t size = 0)
{
    StreamFileInfo info;
    info.path = path;
    info.size = size;
    info.recordedExtents = std::move(extents);
    return info;
}

// Starts from null so that a path without an entry can be told from one that was found.
DirEntry* Find(StreamVolume_Impl& volume, const char* path)
{
    DirEntry* entry = nullptr;
    volume.FindEntryByPath(entry, path);
    return entry;
}

// Counts only used, non-empty extents that begin exactly at start; one that begins earlier and
// merely covers the sector does not match.
bool ListHasExtentAt(StreamVolume_Impl& volume, uint32_t start)
{
    for (const Extent* e : volume.GetMainExtentList().getNodes())
        if (!e->isFreeSpace() && e->getSize() > 0 && e->getStart() == start)
            return true;
    return false;
}

// googletest builds a new fixture object for each test, so each one starts with an empty volume of
// 100000 sectors.
class VolumeEntries : public ::testing::Test
{
protected:
    // No write zone: the parameters bring their own track list.
    StreamVolume_Impl volume{100000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 100000, 100000)}, 3)};
};

TEST_F(VolumeEntries, PathsMakeFoldersAndCountOnce)
{
    // 5000 bytes from sector 500 take 3 sectors, since two hold only 4096. The sector counts
    // checked below follow from this.
    StreamFileInfo c = File("/A/B/C", {{500, 5000}}, 5000);
    DirEntry* entry = volume.CreateEntry(c);
    uint32_t files = 0, folders = 0;
    volume.GetCounts(&files, &folders);
    EXPECT_EQ(files, 1u);
    // A and B come into being through the path alone; the root is not counted.
    EXPECT_EQ(folders, 2u);
    DirEntry* b = Find(volume, "/A/B");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IsFolder());
    EXPECT_EQ(b->UdfPermissions, kFolderPermissions);
    EXPECT_TRUE(b->GetCreationTime().IsValid());
    EXPECT_EQ(b->GetCreationTime(), b->GetModificationTime());
    EXPECT_EQ(entry->UdfPermissions, kFilePermissions);
    EXPECT_EQ(entry->Size, 5000u);
    ASSERT_EQ(entry->GetNumFileExtents(), 1u);
    uint32_t start = 0, size = 0;
    volume.GetFileExtentStartAndSize(entry, 0, &start, &size);
    EXPECT_EQ(start, 500u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(volume.GetAddedSectors(), 3u);
    // The description does not set written, so the sectors count as added but not as recorded.
    EXPECT_EQ(volume.GetRecordedSectors(), 0u);

    // The same path again: nothing counted, the description applied to the entry.
    StreamFileInfo again = File("/a/b/c/", {}, 7);
    // Lower case and a trailing slash still lead to the entry made as /A/B/C.
    again.hidden = 1;
    EXPECT_EQ(volume.CreateEntry(again), entry);
    volume.GetCounts(&files, &folders);
    EXPECT_EQ(files + folders, 3u);
    EXPECT_EQ(entry->Size, 7u);
    EXPECT_EQ(entry->Flags & kEntryHidden, kEntryHidden);

    // A description of the root is applied to the entry that already exists, and that entry is
    // returned.
    StreamFileInfo rootInfo = File("/", {}, 0);
    rootInfo.folder = 1;
    rootInfo.userValue = 42;
    EXPECT_EQ(volume.CreateEntry(rootInfo), volume.GetRootEntry());
    EXPECT_EQ(volume.GetRootEntry()->UserValue32, 42u);

    // Entries of a stream directory stay out of both counts, and so does the folder S made on the
    // way to T.
    StreamFileInfo streams = File("/S/T");
    streams.streamDirectory = 1;
    volume.CreateEntry(streams);
    volume.GetCounts(&files, &folders);
    EXPECT_EQ(files + folders, 3u);

    // With both folder and flag2 set, flag2 wins: the entry does not become a folder, and the
    // extent given with it is dropped.
    StreamFileInfo odd = File("/odd", {{900, 2048}});
    odd.folder = 1;
    odd.flag2 = 1;
    DirEntry* oddEntry = volume.CreateEntry(odd);
    EXPECT_EQ(oddEntry->Flags & (kEntryFolder | kEntryFlag2), kEntryFlag2);
    EXPECT_EQ(oddEntry->GetNumFileExtents(), 0u);

    // 4096 bytes marked as written raise the recorded sectors from 0 to 2.
    StreamFileInfo written = File("/written", {{1000, 4096}});
    written.written = 1;
    volume.CreateEntry(written);
    EXPECT_EQ(volume.GetRecordedSectors(), 2u);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(VolumeEntries, OverlapRules)
{
    // Two files may share sectors only if their extents are identical. The second entry then
    // points to the same extent object, its user count goes to 2 and the 10 sectors are added
    // once, not twice.
    DirEntry* one = volume.CreateEntry(File("/one", {{100, 10 * 2048}}));
    DirEntry* two = volume.CreateEntry(File("/two", {{100, 10 * 2048}}));
    ASSERT_EQ(two->GetNumFileExtents(), 1u);
    EXPECT_EQ(two->FileExtents[0], one->FileExtents[0]); // shared
    EXPECT_EQ(one->FileExtents[0]->getUserCount(), 2u);
    EXPECT_EQ(volume.GetAddedSectors(), 10u);

    struct Case
    {
        const char* what;
        StreamFileInfo info;
        bool nonRecorded;
        const char* detail;
    };
    // The first case covers sectors 105 to 114 against the existing 100 to 109. The second matches
    // the range exactly but is described as not recorded, which rules out sharing. The third puts
    // its first extent into free space, and a later extent of such a file may then no longer
    // overlap.
    std::vector<Case> cases = {
        {"partly over a file", File("/three", {{105, 10 * 2048}}), false,
         "runtime_error: File extent overlaps another file"},
        {"not recorded, identical", File("/four"), true, "runtime_error: File extent overlaps another file"},
        {"SSIF whose later extent collides", File("/late.ssif", {{3000, 2048}, {100, 10 * 2048}}), false,
         "runtime_error: SSIF/M2TS fail to overlap"},
    };
    // Set here because File() fills only the recorded extents.
    cases[1].info.nonRecordedExtents = {{100, 10 * 2048}};
    for (Case& c : cases) {
        std::string detail;
        // The volume stays usable after each refusal, so the cases can run one after another on
        // the same one.
        EXPECT_EQ(ThrownNumber([&] { volume.CreateEntry(c.info); }, &detail), -69000) << c.what;
        EXPECT_EQ(detail, c.detail) << c.what;
        EXPECT_NE(Find(volume, c.info.path.c_str()), nullptr) << c.what; // the entry stays
        EXPECT_TRUE(ListIsSound(volume.GetMainExtentList())) << c.what;
    }
    // The SSIF file's first extent was placed before the failure and stays listed.
    EXPECT_EQ(Find(volume, "/late.ssif")->GetNumFileExtents(), 1u);
}

TEST_F(VolumeEntries, SsifFilesLieOverOtherFiles)
{
    volume.CreateEntry(File("/m2ts/1.m2ts", {{200, 20 * 2048}}));
    volume.CreateEntry(File("/m2ts/2.m2ts", {{300, 20 * 2048}}));
    const uint32_t added = volume.GetAddedSectors();
    // Sectors 205 to 209 lie within the first file and 310 to 311 within the second. An .ssif file
    // may cover parts of other files, where an ordinary file would be refused.
    DirEntry* ssif = volume.CreateEntry(File("/ssif/0.ssif", {{205, 5 * 2048}, {310, 2 * 2048}}));
    EXPECT_EQ(ssif->Flags & kEntryOverlaid, kEntryOverlaid);
    ASSERT_EQ(ssif->GetNumFileExtents(), 2u);
    EXPECT_EQ(ssif->FileExtents[1]->getStart(), 310u);
    EXPECT_EQ(ssif->FileExtents[0]->owner, nullptr); // in no list: the entry owns it
    EXPECT_EQ(volume.GetAddedSectors(), added);

    // Overlap accepted, then a placeable extent: the failure leaves no stray extent in the list.
    std::string detail;
    // The reverse order of the earlier collision: sector 201 is already used and is accepted as an
    // overlap, then sector 5000 turns out to be free. An .ssif file must overlap with all of its
    // extents or with none. The upper-case extension is held to the same rule.
    EXPECT_EQ(ThrownNumber([&] { volume.CreateEntry(File("/ssif/1.SSIF", {{201, 2048}, {5000, 2048}})); }, &detail),
              -69000);
    EXPECT_EQ(detail, "runtime_error: SSIF/M2TS fail to overlap");
    EXPECT_FALSE(ListHasExtentAt(volume, 5000));
    // The extent accepted before the failure stays with the entry.
    EXPECT_EQ(Find(volume, "/ssif/1.SSIF")->GetNumFileExtents(), 1u);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

// Uses its own volume, because the fixture's has no write zone. A one-sector file at sector 3 of a
// 100-sector zone leaves the zone only sectors 0 to 2, and the reported zone size follows.
TEST(VolumeEntriesZone, AnExtentInsideTheZoneCutsIt)
{
    StreamVolume_Impl volume(30000, 0, VolumeParms());
    ASSERT_TRUE(volume.CreateWriteZone(100));
    volume.CreateEntry(File("/in-zone", {{3, 2048}}));
    ASSERT_NE(volume.GetWriteZone(), nullptr);
    EXPECT_EQ(volume.GetWriteZone()->getCapacity(), 3u);
    EXPECT_EQ(volume.GetWriteZoneSize(), 3u);
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST_F(VolumeEntries, FilesInError)
{
    DirEntry* bad = volume.CreateEntry(File("/bad"));
    bad->SourcePath = u"/h/bad.x"; // 8 bytes
    bad->ErrorStatus = -69015;
    // Has a source path but no error, so it must not be listed. The next entry is the opposite, an
    // error without a source path, and is left out as well.
    volume.CreateEntry(File("/fine"))->SourcePath = u"/h/fine";
    DirEntry* noSource = volume.CreateEntry(File("/nosource"));
    noSource->ErrorStatus = 1;
    struct Case
    {
        uint32_t capacity;
        std::string text;
    };
    // The line is 8 bytes of path plus CR and LF, and a terminator makes 11. A capacity of 11
    // still yields an empty string; from 12 on the line appears whole. A line is left out rather
    // than cut.
    const Case cases[] = {{11, ""}, {12, "/h/bad.x\r\n"}, {64, "/h/bad.x\r\n"}};
    for (const Case& c : cases) {
        // Four guard bytes follow the capacity handed over, so a write past the end shows up
        // without leaving the vector.
        std::vector<char> buffer(c.capacity + 4, '#');
        volume.GetFilesInError(buffer.data(), c.capacity);
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.capacity;
        EXPECT_EQ(buffer[c.capacity], '#') << c.capacity; // nothing past the capacity
    }
    char untouched[4] = {'#', '#', '#', '#'};
    // With no capacity not even a terminator may be written.
    volume.GetFilesInError(untouched, 0);
    EXPECT_EQ(untouched[0], '#');
    volume.GetFilesInError(nullptr, 100); // no buffer: nothing happens

    StreamVolume_Impl clean(100, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 100, 100)}));
    // Filled beforehand, so the empty string can only come from a terminator the call wrote.
    char empty[8] = "xxxxxxx";
    clean.GetFilesInError(empty, sizeof empty);
    EXPECT_EQ(empty[0], '\0');
}

// Stands in for a file spec: keeps a raw entry pointer until it is told the entry is gone.
class HolderStandIn : public DirEntryHolder
{
public:
    // Drops the pointer only if it is the entry that ended, but counts each call, so a surplus
    // notice would show in told.
    void EntryGone(DirEntry* gone) override
    {
        if (gone == entry)
            entry = nullptr;
        ++told;
    }
    DirEntry* entry = nullptr;
    int told = 0;
};

TEST_F(VolumeEntries, HoldersSeeTheEndOfTheirEntries)
{
    HolderStandIn fileHolder, folderHolder, childHolder, resetHolder, leftHolder;
    fileHolder.entry = volume.CreateEntry(File("/dir/file"));
    folderHolder.entry = Find(volume, "/dir");
    childHolder.entry = volume.CreateEntry(File("/dir/sub/deep"));
    resetHolder.entry = volume.CreateEntry(File("/other"));
    leftHolder.entry = resetHolder.entry;
    for (HolderStandIn* holder : {&fileHolder, &folderHolder, &childHolder, &resetHolder, &leftHolder})
        volume.AddEntryHolder(holder->entry, holder);
    // From here on nobody tells this holder anything, so its pointer goes stale at the reset and
    // must not be followed. Only its count is looked at, which has to stay 0.
    volume.RemoveEntryHolder(leftHolder.entry, &leftHolder);

    // Deleting a file through another holder's pointer.
    DirEntry* viaOtherSpec = Find(volume, "/dir/file");
    DirEntry::RemoveFromParent(viaOtherSpec);
    EXPECT_EQ(fileHolder.entry, nullptr);
    EXPECT_NE(folderHolder.entry, nullptr);
    // Deleting a folder ends what lies beneath it.
    DirEntry* folder = folderHolder.entry;
    // Works on a local copy, because the holder's own pointer is cleared while the call runs.
    DirEntry::RemoveFromParent(folder);
    EXPECT_EQ(folderHolder.entry, nullptr);
    EXPECT_EQ(childHolder.entry, nullptr);
    // A reset (as by mount or format) ends every entry.
    EXPECT_NE(resetHolder.entry, nullptr);
    // The reset ends entries but leaves a usable root, which is empty afterwards.
    volume.ResetVolume();
    EXPECT_EQ(resetHolder.entry, nullptr);
    EXPECT_EQ(leftHolder.told, 0);
    // One notice for each of the four registered holders: the file removed first is not reported
    // again when its folder goes.
    EXPECT_EQ(fileHolder.told + folderHolder.told + childHolder.told + resetHolder.told, 4);
    EXPECT_EQ(volume.GetRootEntry()->GetNumChildren(), 0u);
}

} // namespace
} // namespace StreamFS
