// Making, defining, binding, renaming and deleting entries through the file specs, with the disc
// space their extents hold.

#include "ExtentTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ThrownNumber;

CountedPtr<StreamVolume_Impl> MakeVolume(uint32_t flags = 0, VolumeParms parms = {})
{
    parms.mediaType = 3;
    parms.trackList = {Testing::Track(1, 1, 0, 100000, 100000)};
    return CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(100000, flags, parms));
}

FileSpec RootOf(const CountedPtr<StreamVolume_Impl>& volume)
{
    return Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
}

// Whether the main list holds a used extent (anchors included) that starts at the sector.
const Extent* UsedAt(StreamVolume_Impl& volume, uint32_t sector, bool anchor)
{
    for (const Extent* e : volume.GetMainExtentList().getNodes())
        if (!e->isFreeSpace() && e->getStart() == sector && (e->getSize() == 0) == anchor)
            return e;
    return nullptr;
}

std::pair<uint32_t, uint32_t> Counts(StreamVolume_Impl& volume)
{
    uint32_t files = 0, folders = 0;
    volume.GetCounts(&files, &folders);
    return {files, folders};
}

class EntryEdits : public ::testing::Test
{
protected:
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    FileSpec root = RootOf(volume);
};

TEST_F(EntryEdits, CreatingMakesMissingFoldersAndRedescribesWhatExists)
{
    FileSpec file = root.GetChild("A/B/F.TXT");
    file.CreateFile();
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(Counts(*volume), std::make_pair(1u, 2u));
    StreamFileSpec b(root.GetChild("A/B"));
    ASSERT_TRUE(b.IsFolder());
    EXPECT_EQ(b.GetDirEntry()->UdfPermissions, kFolderPermissions);
    DateTime made;
    b.GetCreateTime(made);
    EXPECT_FALSE(made.Equals(DateTime()));

    // Again: no error, nothing counted twice; the folder's hidden flag is cleared by re-describing.
    root.GetChild("a/b/f.txt").CreateFile();
    b.GetDirEntry()->Flags |= kEntryHidden;
    root.GetChild("A/B").CreateFolder();
    EXPECT_EQ(b.GetDirEntry()->Flags & kEntryHidden, 0u);
    EXPECT_EQ(Counts(*volume), std::make_pair(1u, 2u));
}

TEST(EntryEditNames, FolderNamesAreMeasuredAsFilesWhenMadeAndAsFoldersWhenRenamed)
{
    // With the second ISO 9660 tree files may have 108 characters and folders 110.
    CountedPtr<StreamVolume_Impl> volume = MakeVolume(kVolumeIsoSecondTree);
    const FileSpec root = RootOf(volume);
    const std::string name109(109, 'N');
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { root.GetChild(name109).CreateFolder(); }, &detail), -69018);
    EXPECT_EQ(detail, "Filename too long");
    EXPECT_FALSE(root.GetChild(name109).Exists());
    EXPECT_EQ(ThrownNumber([&] { StreamFileSpec(root.GetChild(name109)).DefineFile(10, 500, 2048); }), -69018);
    FileSpec folder = root.GetChild("SHORT");
    folder.CreateFolder();
    folder.Rename(root.GetChild(name109));
    EXPECT_EQ(folder.GetPath(), "/" + name109);
    EXPECT_TRUE(root.GetChild(name109).IsFolder());
}

// The run's end counts whole sectors only: an anchor in a partial last sector stays, and then
// blocks the file's pad, which leaves the entry without its extent.
TEST(EntryEditDefine, DefineFileClearsAnchorsInsideItsWholeSectors)
{
    struct Case
    {
        uint64_t bytes;
        bool anchor102Left;
        int32_t thrown;
    } cases[] = {{5000, true, -69000}, {6144, false, 0}};
    for (const Case& c : cases) {
        CountedPtr<StreamVolume_Impl> volume = MakeVolume();
        for (uint32_t sector : {99u, 100u, 101u, 102u, 103u})
            volume->AddAnchorAt(sector);
        StreamFileSpec file(RootOf(volume).GetChild("DEF"));
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { file.DefineFile(c.bytes, 100, 512); }, &detail), c.thrown) << c.bytes;
        EXPECT_NE(UsedAt(*volume, 99, true), nullptr);
        EXPECT_EQ(UsedAt(*volume, 100, true), nullptr);
        EXPECT_EQ(UsedAt(*volume, 101, true), nullptr);
        EXPECT_EQ(UsedAt(*volume, 102, true) != nullptr, c.anchor102Left);
        EXPECT_NE(UsedAt(*volume, 103, true), nullptr);
        EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
        const StreamFileSpec again(RootOf(volume).GetChild("DEF"));
        ASSERT_TRUE(again.Exists());
        EXPECT_EQ(again.GetSize(), c.bytes);
        if (c.thrown != 0) {
            EXPECT_EQ(detail, "runtime_error: File extent overlaps another file");
            EXPECT_FALSE(file.Exists()); // the file spec is given the entry only when it is complete
            EXPECT_EQ(StreamFileSpec(again).GetDirEntry()->GetNumFileExtents(), 0u);
            continue;
        }
        ASSERT_EQ(file.GetDirEntry()->GetNumFileExtents(), 1u);
        const Extent* pad = file.GetDirEntry()->FileExtents[0];
        EXPECT_EQ(pad->getStart(), 100u);
        EXPECT_EQ(pad->getSize(), 3u);
        EXPECT_TRUE(pad->isFixed());
        EXPECT_TRUE(pad->isSkipWrite());
        EXPECT_EQ(file.GetLBA(), 100u);
    }
}

TEST_F(EntryEdits, RenameMovesRenamesAndStaysOutOfItsOwnSubtree)
{
    root.GetChild("A/B/KEEP").CreateFile();
    FileSpec b = root.GetChild("A/B");

    b.Rename(root.GetChild("A/C"));
    EXPECT_EQ(b.GetPath(), "/A/C");
    EXPECT_TRUE(root.GetChild("A/C/KEEP").Exists());
    EXPECT_FALSE(root.GetChild("A/B").Exists());

    // A child path of the entry itself: only the name changes.
    b.Rename(root.GetChild("A/C/D/"));
    EXPECT_EQ(b.GetPath(), "/A/D");
    EXPECT_TRUE(root.GetChild("A/D/KEEP").Exists());

    // Deeper inside the entry: refused before any folder on the way is made.
    for (const char* inside : {"A/D/X/C", "a/d/KEEP/Y/Z", "A/D/KEEP/Q"}) {
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { b.Rename(root.GetChild(inside)); }, &detail), -69003) << inside;
        EXPECT_EQ(b.GetPath(), "/A/D");
    }
    EXPECT_FALSE(root.GetChild("A/D/X").Exists());
    EXPECT_FALSE(root.GetChild("A/D/KEEP/Y").Exists());
    EXPECT_TRUE(root.GetChild("A/D/KEEP").IsFile());

    // Into a new folder elsewhere, and a clash there.
    b.Rename(root.GetChild("N/M/D2"));
    EXPECT_EQ(b.GetPath(), "/N/M/D2");
    EXPECT_TRUE(root.GetChild("N/M").IsFolder());
    root.GetChild("OTHER").CreateFolder();
    root.GetChild("Z/D2").CreateFolder();
    FileSpec other = root.GetChild("OTHER");
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { other.Rename(root.GetChild("Z/d2")); }, &detail), -69019);
    EXPECT_EQ(detail, "Attempt to rename to an existing file/folder name");
    EXPECT_EQ(other.GetPath(), "/OTHER");
}

TEST_F(EntryEdits, DeletingReleasesSpaceButKeepsWrittenSectorsTaken)
{
    struct Case
    {
        bool written;
        bool plainRelease;
        bool padLeft;
    // Written sectors stay taken under a plain release too, until a flush writes past them.
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, true}};
    for (const Case& c : cases) {
        VolumeParms parms;
        parms.releaseWrittenSpace = c.plainRelease ? 1 : 0;
        CountedPtr<StreamVolume_Impl> v = MakeVolume(0, parms);
        StreamFileSpec file(RootOf(v).GetChild("D/F"));
        file.DefineFile(4096, 300, 2048);
        if (c.written)
            file.GetDirEntry()->Flags |= kEntryWritten;
        ASSERT_NE(UsedAt(*v, 300, false), nullptr);
        file.Delete();
        EXPECT_FALSE(file.Exists());
        EXPECT_EQ(Counts(*v), std::make_pair(0u, 1u));
        const Extent* left = UsedAt(*v, 300, false);
        EXPECT_EQ(left != nullptr, c.padLeft) << c.written << c.plainRelease;
        if (left != nullptr) {
            EXPECT_EQ(left->getSize(), 2u);
            EXPECT_TRUE(left->isFixed());
            EXPECT_TRUE(left->isSkipWrite());
        }
        EXPECT_TRUE(ListIsSound(v->GetMainExtentList()));
    }
}

// Two entries listing one extent: the first to go leaves it to the other, the last frees it.
TEST_F(EntryEdits, ASharedExtentIsFreedByItsLastUserOnly)
{
    StreamFileSpec first(root.GetChild("F/ONE"));
    StreamFileSpec second(root.GetChild("F/TWO"));
    first.DefineFile(4096, 400, 2048);
    second.DefineFile(4096, 400, 2048);
    ASSERT_EQ(first.GetDirEntry()->FileExtents[0], second.GetDirEntry()->FileExtents[0]);
    first.Delete();
    ASSERT_NE(UsedAt(*volume, 400, false), nullptr);
    EXPECT_EQ(second.GetDirEntry()->FileExtents[0]->getStart(), 400u); // still alive
    second.Delete();
    EXPECT_EQ(UsedAt(*volume, 400, false), nullptr);

    // The same through a folder's contents, both orders of the pair.
    StreamFileSpec a(root.GetChild("G/A"));
    StreamFileSpec b(root.GetChild("G/B"));
    a.DefineFile(2048, 500, 2048);
    b.DefineFile(2048, 500, 2048);
    FolderSpec(root.GetChild("G")).DeleteContents(false);
    EXPECT_FALSE(a.Exists());
    EXPECT_FALSE(b.Exists());
    EXPECT_EQ(UsedAt(*volume, 500, false), nullptr);
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

TEST_F(EntryEdits, FolderDeletionsWithAndWithoutRecursion)
{
    uint32_t sector = 1000;
    for (const char* path : {"T/F1", "T/F2", "T/S/F3", "T/S/U/F4"})
        StreamFileSpec(root.GetChild(path)).DefineFile(2048, sector++, 2048);
    EXPECT_EQ(Counts(*volume), std::make_pair(4u, 3u));
    FolderSpec t(root.GetChild("T"));
    t.DeleteContents(false);
    EXPECT_FALSE(root.GetChild("T/F1").Exists());
    EXPECT_TRUE(root.GetChild("T/S/U/F4").Exists());
    EXPECT_EQ(Counts(*volume), std::make_pair(2u, 3u));

    t.DeleteContents(true);
    EXPECT_TRUE(t.Exists());
    EXPECT_FALSE(root.GetChild("T/S").Exists());
    EXPECT_EQ(Counts(*volume), std::make_pair(0u, 1u));

    root.GetChild("T/S/F5").CreateFile();
    t.DeleteTree();
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(Counts(*volume), std::make_pair(0u, 0u));
    FolderSpec(root.GetChild("NONE")).DeleteTree(); // nothing there: nothing happens
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

TEST_F(EntryEdits, BindingRecordsTheSourceAndUnbindingDropsWhatTheBindMadeAndNeverWrote)
{
    FileSystem::Initialize(nullptr);
    const FileSpec host("/host/source.bin");
    for (bool written : {false, true}) {
        StreamFileSpec file(root.GetChild(written ? "W" : "NW"));
        file.Bind(host);
        ASSERT_TRUE(file.Exists());
        EXPECT_TRUE(file.IsBound());
        StreamFileInfo info;
        file.GetFileInfo(info);
        EXPECT_EQ(info.sourcePath, "/host/source.bin");
        if (written)
            file.GetDirEntry()->Flags |= kEntryWritten;
        file.Unbind();
        EXPECT_EQ(file.Exists(), written);
        if (written) {
            EXPECT_FALSE(file.IsBound());
        }
    }
    // An entry the bind did not make stays, with its own source again; one never bound is left
    // as it is.
    StreamFileSpec own(root.GetChild("OWN"));
    own.CreateFile();
    own.GetDirEntry()->SourcePath = u"/host/own.bin";
    own.Bind(host);
    own.Unbind();
    ASSERT_TRUE(own.Exists());
    EXPECT_FALSE(own.IsBound());
    StreamFileInfo info;
    own.GetFileInfo(info);
    EXPECT_EQ(info.sourcePath, "/host/own.bin");
    own.Unbind();
    EXPECT_TRUE(own.Exists());
}

} // namespace
} // namespace StreamFS
