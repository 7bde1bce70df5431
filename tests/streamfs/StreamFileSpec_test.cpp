// The file specs of a stream volume: path rules, queries, iteration, and what a spec holds once
// its entry is gone.

#include "../support/MemoryStream.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

// The flags go to the volume's one track and decide whether written data counts as appendable; the
// default 0x2A is the closed case of the attributes test below.
CountedPtr<StreamVolume_Impl> MakeVolume(uint32_t trackFlags = 0x2A)
{
    return CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(
        100000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 100000, 100000, 2, trackFlags)}, 3)));
}

FileSpec RootOf(const CountedPtr<StreamVolume_Impl>& volume)
{
    return Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
}

// Lists the direct children only, in the order the walk gives them, so comparing the result checks
// order as well as content. A file gives an empty list; a spec without an entry makes Begin throw
// before anything is collected.
std::vector<std::string> ChildPaths(const FileSpec& folder)
{
    std::vector<std::string> out;
    const FolderSpec walk(folder);
    for (FolderSpec::Iterator it = walk.Begin(); it != walk.End(); ++it)
        out.push_back(it->GetPath());
    return out;
}

class StreamFileSpecTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, so volume has to stay above root,
    // which is made from it. Each test gets a new fixture, so entries made by one test are not
    // seen by another.
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    FileSpec root = RootOf(volume);
};

TEST_F(StreamFileSpecTest, TheRootIsTheVolumesRootEntryAndHasNoParent)
{
    EXPECT_EQ(root.GetPath(), "/");
    EXPECT_TRUE(root.Exists());
    EXPECT_TRUE(root.IsRoot());
    EXPECT_TRUE(root.IsFolder());
    EXPECT_FALSE(root.IsFile());
    // Climbing by GetParent ends with a null spec, not with the root again, so a loop over parents
    // has to test IsNull.
    EXPECT_TRUE(root.GetParent().IsNull());
    EXPECT_EQ(StreamFileSpec(root).GetDirEntry(), volume->GetRootEntry());
    CountedPtr<FileSystem::FileSpec_IF> again;
    // "A" is not created in this volume, so the root is reached from a spec that has only a path.
    root.GetChild("A").GetImplementation()->FileSpec_GetRoot(again);
    EXPECT_EQ(FileSpec(again).GetPath(), "/");
    EXPECT_TRUE(FileSpec(again).IsRoot());
}

TEST_F(StreamFileSpecTest, ChildrenResolveByPathWhetherOrNotTheyExist)
{
    // Only DIR exists while the table runs. The loop must not create anything, as its Exists check
    // relies on every name but "/" being absent.
    root.GetChild("DIR").CreateFolder();
    const FileSpec dir = root.GetChild("DIR");
    struct Case
    {
        const FileSpec* from;
        const char* name;
        const char* path;
    } cases[] = {
        {&root, "DIR/FILE.TXT", "/DIR/FILE.TXT"},
        {&root, "/FILE.TXT", "/FILE.TXT"},
        {&dir, "FILE.TXT", "/DIR/FILE.TXT"},
        // A name without '/' splits at "\\": the path is built with '/', which keeps that meaning.
        {&dir, "\\SUB", "/DIR/SUB"},
        {&dir, "A\\B/C", "/DIR/A\\B/C"},
        {&dir, "/", "/DIR"}, // the clone: the entry's own path
    };
    for (const Case& c : cases) {
        const FileSpec child = c.from->GetChild(c.name);
        EXPECT_EQ(child.GetPath(), c.path) << c.name;
        // "/" asked of dir gives dir itself, the one case with an entry. The other specs have none
        // and still report the path they would get.
        EXPECT_EQ(child.Exists(), std::string(c.name) == "/") << c.name;
    }
    // Once made, the same path resolves to the entry; the clone of a spec is its own entry.
    root.GetChild("DIR/FILE.TXT").CreateFile();
    // The name has no '/', so "\" separates, and the lookup ignores case. The path then shows the
    // spelling the entry was created with, not the text asked for.
    const FileSpec file = root.GetChild("dir\\file.txt");
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.GetPath(), "/DIR/FILE.TXT");
    // Compares the entry pointers, since equal paths alone would not show that both specs reached
    // one entry.
    EXPECT_EQ(StreamFileSpec(dir.GetChild("/")).GetDirEntry(), StreamFileSpec(dir).GetDirEntry());
    EXPECT_EQ(file.GetName(), "FILE.TXT");
    EXPECT_EQ(file.GetExtension(), "TXT");
}

TEST_F(StreamFileSpecTest, ParentsOfEntriesAndOfPathsOnly)
{
    root.GetChild("A").CreateFolder();
    // The closing '/' adds no empty last name: the parent of "A/B/" is /A, not /A/B. That parent
    // exists although the child does not.
    const FileSpec pathOnly = root.GetChild("A/B/");
    ASSERT_FALSE(pathOnly.Exists());
    const FileSpec parent = pathOnly.GetParent();
    EXPECT_EQ(parent.GetPath(), "/A");
    EXPECT_TRUE(parent.Exists());

    // Neither X nor Y exists. Asking for the parent gives a spec with the path /X and makes no
    // folder on the way.
    const FileSpec missing = root.GetChild("X/Y").GetParent();
    EXPECT_EQ(missing.GetPath(), "/X");
    EXPECT_FALSE(missing.Exists());

    root.GetChild("A/F").CreateFile();
    const FileSpec up = root.GetChild("A/F").GetParent();
    EXPECT_EQ(up.GetPath(), "/A");
    EXPECT_TRUE(up.GetParent().IsRoot());
}

TEST_F(StreamFileSpecTest, SamenessIgnoresCaseAndSeparatorsButNotTheVolume)
{
    root.GetChild("Dir/File").CreateFile();
    // The second volume holds the same path, so the last sameness check can only come out false
    // because the volumes differ.
    CountedPtr<StreamVolume_Impl> other = MakeVolume();
    const FileSpec otherRoot = RootOf(other);
    otherRoot.GetChild("Dir/File").CreateFile();
    const FileSpec a = root.GetChild("Dir/File");
    EXPECT_TRUE(a.GetImplementation()->FileSpec_IsSame(a.GetImplementation()));
    EXPECT_TRUE(a.GetImplementation()->FileSpec_IsSame(root.GetChild("dir\\file").GetImplementation()));
    EXPECT_TRUE(a.GetImplementation()->FileSpec_IsSame(root.GetChild("DIR/FILE").GetImplementation()));
    EXPECT_FALSE(a.GetImplementation()->FileSpec_IsSame(root.GetChild("Dir/File2").GetImplementation()));
    EXPECT_FALSE(a.GetImplementation()->FileSpec_IsSame(otherRoot.GetChild("Dir/File").GetImplementation()));
    std::string normalized;
    // Normalising lowers the case and writes '/' for a "\" that separates, so "Dir\File" becomes
    // "/dir/file".
    EXPECT_EQ(root.GetChild("Dir\\File").GetImplementation()->FileSpec_GetNormalizedPath(normalized), "/dir/file");
}

// Hidden and system follow the entry's own flags, while read-only needs two things together:
// kEntryWritten and a track that is still appendable. Thus kEntryWritten gives 0 with track flags
// 0x2A and kAttributeReadOnly with 0x0A, and 0x0A without kEntryWritten gives 0 again.
TEST(StreamFileSpecAttributes, HiddenSystemAndReadOnlyForWrittenDataOnAnAppendableMedium)
{
    struct Case
    {
        uint32_t trackFlags;
        uint32_t entryFlags;
        uint32_t attributes;
    } cases[] = {
        {0x2A, 0, 0},
        {0x2A, kEntryHidden | kEntrySystem, FileSystem::kAttributeHidden | FileSystem::kAttributeSystem},
        {0x2A, kEntryWritten, 0},                                   // closed track: not appendable
        {0x0A, kEntryWritten, FileSystem::kAttributeReadOnly},      // appendable
        {0x0A, kEntryWritten | kEntryHidden, FileSystem::kAttributeReadOnly | FileSystem::kAttributeHidden},
        {0x0A, 0, 0},
    };
    for (const Case& c : cases) {
        CountedPtr<StreamVolume_Impl> volume = MakeVolume(c.trackFlags);
        StreamFileSpec file(RootOf(volume).GetChild("F"));
        EXPECT_EQ(file.GetAttributes(), 0u); // nothing there yet
        file.CreateFile();
        // CreateFile has to come first, as GetDirEntry is null for a spec without an entry. The
        // flags are added with |= so that those set at creation stay.
        file.GetDirEntry()->Flags |= c.entryFlags;
        EXPECT_EQ(file.GetAttributes(), c.attributes) << std::hex << c.trackFlags << " " << c.entryFlags;
    }
}

TEST_F(StreamFileSpecTest, SettersTouchTheEntryAndNoAccessTimeIsKept)
{
    StreamFileSpec file(root.GetChild("F"));
    file.CreateFile();
    file.SetAttributes(FileSystem::kAttributeHidden | FileSystem::kAttributeReadOnly | FileSystem::kAttributeSystem);
    // The mask includes kEntryWritten to show that asking for read-only does not mark the entry as
    // written.
    EXPECT_EQ(file.GetDirEntry()->Flags & (kEntryHidden | kEntrySystem | kEntryWritten), kEntryHidden | kEntrySystem);
    // The setter replaces the hidden and system flags: hidden is left out here and is cleared, not
    // kept from the call before.
    file.SetAttributes(FileSystem::kAttributeSystem);
    EXPECT_EQ(file.GetDirEntry()->Flags & (kEntryHidden | kEntrySystem), kEntrySystem);

    const DateTime when(TimeOfDay(10, 20, 30, 0), Date(2, 3, 2024), TimeZoneOffset(1, 0, 0, 0));
    file.SetCreateTime(when);
    file.SetModifyTime(when);
    file.GetImplementation()->FileSpec_SetAccessTime(when);
    DateTime read;
    EXPECT_TRUE(file.GetCreateTime(read).Equals(when));
    EXPECT_TRUE(file.GetModifyTime(read).Equals(when));
    // Setting an access time raises no error and leaves no trace; reading it gives a default
    // DateTime, whatever the variable held from the reads before.
    EXPECT_TRUE(file.GetImplementation()->FileSpec_GetAccessTime(read).Equals(DateTime()));

    StreamFileSpec absent(root.GetChild("NONE"));
    // Without an entry a time has nowhere to go and the setter throws, while a query such as
    // GetSize answers 0.
    EXPECT_EQ(ThrownNumber([&] { absent.SetCreateTime(when); }), -69007);
    EXPECT_EQ(absent.GetSize(), 0u);
}

TEST_F(StreamFileSpecTest, SettingsOfASpecWithoutAnEntryAreItsOwnUntilTheEntryIsMade)
{
    StreamFileSpec file(root.GetChild("RT"));
    EXPECT_FALSE(file.GetRealtime());
    file.SetRealtime(true);
    file.SetPrePad(7);
    file.SetMinExtentSize(3);
    EXPECT_TRUE(file.GetRealtime());
    EXPECT_EQ(file.GetPrePad(), 7u);
    EXPECT_EQ(file.GetMinExtentSize(), 3u);
    // Creating the entry hands over settings held by the spec: realtime becomes a flag of the
    // entry, but the pre-pad of 7 does not reach an empty file. A setter called after this writes
    // to the entry.
    file.CreateFile();
    EXPECT_NE(file.GetDirEntry()->Flags & kEntryRealtime, 0u);
    EXPECT_TRUE(file.GetRealtime());
    EXPECT_EQ(file.GetDirEntry()->PrePad, 0u); // an empty file takes no pre-pad
    file.SetMinExtentSize(5);
    EXPECT_EQ(file.GetDirEntry()->MinExtentSize, 5u);
    EXPECT_EQ(file.GetMinExtentSize(), 5u);
}

TEST_F(StreamFileSpecTest, FileInformationDescribesTheEntryAndAFolderHasNoSize)
{
    StreamFileSpec file(root.GetChild("D/F.BIN"));
    // 5000 bytes at 2048 per sector need 3 sectors, so the one recorded extent read back below
    // starts at sector 100 and is 3 * 2048 = 6144 bytes long: its start counts sectors, its length
    // bytes.
    file.DefineFile(5000, 100, 2048);
    file.GetDirEntry()->Flags |= kEntryHidden | kEntryDataOffset;
    file.GetDirEntry()->SourcePath = u"/host/f.bin";
    file.GetDirEntry()->CgmsInfo = 0x11223344;
    file.GetDirEntry()->CgmsInfo2 = 0x5566;
    file.GetDirEntry()->RecordedSize = 4096;
    StreamFileInfo info;
    info.recordedExtents = {{1, 1}, {2, 2}}; // replaced, not appended to
    file.GetFileInfo(info);
    EXPECT_EQ(info.path, "/D/F.BIN");
    EXPECT_EQ(info.sourcePath, "/host/f.bin");
    EXPECT_EQ(info.size, 5000u);
    EXPECT_EQ(info.recordedSize, 4096u);
    EXPECT_EQ(info.hidden, 1);
    EXPECT_EQ(info.dataOffsetValid, 1);
    EXPECT_EQ(info.folder, 0);
    EXPECT_EQ(info.cgmsInfo, 0x11223344u);
    EXPECT_EQ(info.cgmsInfo2, 0x5566u);
    ASSERT_EQ(info.recordedExtents.size(), 1u);
    EXPECT_EQ(info.recordedExtents[0].start, 100u);
    EXPECT_EQ(info.recordedExtents[0].length, 3u * 2048);
    EXPECT_TRUE(info.nonRecordedExtents.empty());

    StreamFileSpec folder(root.GetChild("D"));
    // The folder's entry gets sizes, and info still holds 5000 and 4096 from the file. The zeros
    // below therefore show that GetFileInfo overwrites both fields and does not pass on the
    // entry's values for a folder.
    folder.GetDirEntry()->Size = 777;
    folder.GetDirEntry()->RecordedSize = 888;
    folder.GetFileInfo(info);
    EXPECT_EQ(info.folder, 1);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.recordedSize, 0u);
    EXPECT_EQ(ThrownNumber([&] { StreamFileSpec(root.GetChild("NONE")).GetFileInfo(info); }), -69007);
}

TEST_F(StreamFileSpecTest, FoldersIterateTheirChildrenInNameOrder)
{
    // The names are created out of order, and F comes into being with "F/b". "F/A/deep" lies one
    // level down and must not appear when F is walked.
    for (const char* name : {"F/b", "F/A", "F/c", "F/A/deep", "E"})
        root.GetChild(name).CreateFolder();
    root.GetChild("FILE").CreateFile();
    EXPECT_EQ(ChildPaths(root.GetChild("F")), (std::vector<std::string>{"/F/A", "/F/b", "/F/c"}));
    EXPECT_EQ(ChildPaths(root), (std::vector<std::string>{"/E", "/F", "/FILE"}));
    EXPECT_TRUE(ChildPaths(root.GetChild("E")).empty());
    EXPECT_TRUE(ChildPaths(root.GetChild("FILE")).empty());
    // A child handed out by the walk is a full spec of its entry.
    const FolderSpec walk(root.GetChild("F"));
    FolderSpec::Iterator it = walk.Begin();
    EXPECT_TRUE(it->IsFolder());
    EXPECT_EQ(it->GetChild("deep").Exists(), true);
    // A missing folder makes Begin throw, unlike a file or an empty folder, whose walk ends at
    // once.
    EXPECT_EQ(ThrownNumber([&] { FolderSpec(root.GetChild("NONE")).Begin(); }), -2);
}

// Deleting through another spec, mounting or formatting ends an entry that specs still name: they
// fall back to the path they stood for and never reach the freed entry.
TEST_F(StreamFileSpecTest, ASpecWhoseEntryWasRemovedElsewhereIsAbsent)
{
    root.GetChild("A/F").CreateFile();
    const StreamFileSpec first(root.GetChild("A/F"));
    // This lookup gives a spec apart from first, even though both name one entry, whereas copy
    // shares the object of second. The loop after Delete thus covers both the object that did the
    // deleting and one that took no part in it.
    StreamFileSpec second(root.GetChild("a/f"));
    const FileSpec folder = root.GetChild("A");
    const FileSpec copy = second; // shares the object
    second.Delete();
    // The cast gives both pointers one type, without which the type of the braced list could not
    // be deduced.
    for (const FileSpec* spec : {static_cast<const FileSpec*>(&first), &copy}) {
        EXPECT_FALSE(spec->Exists());
        EXPECT_EQ(spec->GetPath(), "/A/F");
        EXPECT_EQ(spec->GetSize(), 0u);
        EXPECT_FALSE(spec->IsFile());
    }
    EXPECT_EQ(StreamFileSpec(first).GetDirEntry(), nullptr);

    // A walk over a folder that goes away in the middle simply ends.
    root.GetChild("A/G").CreateFile();
    root.GetChild("A/H").CreateFile();
    const FolderSpec walk(folder);
    // Deleting F left folder A in place. G comes before H, so the walk stands on G with H still
    // ahead when the tree is reset.
    FolderSpec::Iterator it = walk.Begin();
    ASSERT_NE(it, walk.End());
    const StreamFileSpec held(*it);
    volume->ResetVolume(); // what a mount or a format does to the tree
    EXPECT_FALSE(folder.Exists());
    EXPECT_EQ(folder.GetPath(), "/A");
    EXPECT_FALSE(held.Exists());
    EXPECT_EQ(held.GetPath(), "/A/G");
    // Stepping on must not go through the child the walk stood on, as the reset ended that entry.
    // The iterator then equals End although H was not visited.
    ++it;
    EXPECT_EQ(it, walk.End());
    // The absent spec can make its entry again.
    StreamFileSpec again(first);
    // The reset dropped folder A too, so CreateFile builds both A and F from the kept path /A/F.
    again.CreateFile();
    EXPECT_TRUE(first.Exists());
    EXPECT_TRUE(root.GetChild("A").IsFolder());
}

} // namespace
} // namespace StreamFS

namespace StreamFS {
namespace {

// The track check goes by the last name: MUSIC01.DAT passes without a folder, while
// /AVSEQ/TRACK.DAT fails. The entries check wants the whole path and the extension that goes with
// the folder: ENTRIES.SVD counts under /SVCD but not under /VCD, and a VCD folder below /X does
// not count either.
TEST(VideoCdNames, TracksItemsAndEntriesFilesWhateverTheirCase)
{
    struct Case
    {
        const char* path;
        bool track, item, entries;
    } cases[] = {
        {"/MPEGAV/AVSEQ01.DAT", true, false, false},
        {"/mpegav/avseq12.mpg", true, false, false},
        {"MUSIC01.DAT", true, false, false},
        {"\\MPEG2\\Music03.Mpg", true, false, false},
        {"/MPEG2\\Music03.Mpg", false, false, false}, // a root file of that whole name
        {"/SEGMENT/ITEM0001.DAT", false, true, false},
        {"/segment/item0002.mpg", false, true, false},
        {"/MPEGAV/AVSEQ01.MPEG", false, false, false},
        {"/MPEGAV/AVSE.DAT", false, false, false},
        {"/SEGMENT/ITE.MPG", false, false, false},
        {"/MPEGAV/AVSEQ01.BIN", false, false, false},
        {"/MPEGAV/AVSEQ01", false, false, false},
        {"/AVSEQ/TRACK.DAT", false, false, false},
        {"/VCD/ENTRIES.VCD", false, false, true},
        {"/svcd/entries.svd", false, false, true},
        {"/VCD/ENTRIES.SVD", false, false, false},
        {"/X/VCD/ENTRIES.VCD", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVcdTrackFileName(c.path), c.track) << c.path;
        EXPECT_EQ(IsVcdItemFileName(c.path), c.item) << c.path;
        EXPECT_EQ(IsVcdEntriesFilePath(c.path), c.entries) << c.path;
        // A stream name is a track or an item name, so the entries files must give false here.
        EXPECT_EQ(IsVcdStreamFileName(c.path), c.track || c.item) << c.path;
    }
}

} // namespace
} // namespace StreamFS

namespace StreamFS {
namespace {

// The channels a spec opened are its entry's; specs of other entries made from it (its parent, the
// children a walk hands out) do not reach them, copies of the same entry do.
TEST(StreamFileSpecChannels, OnlySpecsOfTheSameEntryShareItsChannels)
{
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    volume->SV_SetStream(CountedPtr<rt_stream>(new MemoryStream()));
    const FileSpec root = RootOf(volume);
    StreamFileSpec file(root.GetChild("D/F.BIN"));
    file.CreateFile();
    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenWrite);
    const uint32_t lba = file.GetLBA();
    // The second region starts where the first ends, so the two form one unbroken run from lba to
    // lba + 200.
    WriteRegionList regions{{lba, lba + 100}, {lba + 100, lba + 200}};
    StreamFileSpec parent(file.GetParent());
    // An entry with no open channels answers false and does not throw.
    EXPECT_FALSE(parent.SetContiguousWrites(&regions));
    StreamFileSpec fromParent(parent.GetChild("F.BIN"));
    EXPECT_FALSE(fromParent.SetContiguousWrites(&regions)); // resolved afresh: no channels
    const FolderSpec walk(root.GetChild("D"));
    StreamFileSpec walked(*walk.Begin());
    EXPECT_FALSE(walked.SetContiguousWrites(&regions));
    // Checked last, with the channel still open: the same regions are accepted here, so the
    // refusals above came from the spec that was asked and not from the list.
    EXPECT_TRUE(file.SetContiguousWrites(&regions));
    channel.Close();
}

} // namespace
} // namespace StreamFS
