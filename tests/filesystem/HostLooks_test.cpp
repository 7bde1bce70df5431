// What a host spec reports after the entry changed: a spec keeps what it read of its entry, so each
// change made through any spec or channel must reach every other spec of that path; sizes come from
// the entry itself or, for a link, from its target; a listed entry's facts are those of the listing.
#include "HostTree.h"

#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"
#include "filesystem/host/HostApi.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

using HostLooks = HostTree;

CountedPtr<FileSystem::Volume_IF> VolumeOf(const FileSpec& spec)
{
    CountedPtr<FileSystem::Volume_IF> volume;
    spec.GetImplementation()->FileSpec_GetVolume(volume);
    return volume;
}

TEST_F(HostLooks, ASpecSeesWhatAnotherSpecOrAChannelChanged)
{
    WriteFile("f", "abc");
    const std::string path = Path("f");
    const FileSpec watcher(path); // looked at before every change, never changed itself
    FileSpec other(path);
    const DateTime stamp(TimeOfDay(8, 9, 10, 0), Date(2, 3, 2019), TimeZoneOffset());

    const struct
    {
        const char* change;
        std::function<void()> make;
        std::function<void()> check;
    } cases[] = {
        {"channel write",
         [&] {
             FileChannel channel = other.OpenFileChannel(FileSystem::kOpenWrite);
             const std::vector<uint8_t> bytes(5000, 7);
             channel.Write(bytes.data(), bytes.size());
             channel.Close();
         },
         [&] { EXPECT_EQ(watcher.GetSize(), 5000u); }},
        {"channel end of file",
         [&] {
             FileChannel channel = other.OpenFileChannel(FileSystem::kOpenWrite);
             channel.SetEndOfFile(12);
             channel.Close();
         },
         [&] { EXPECT_EQ(watcher.GetSize(), 12u); }},
        {"set size", [&] { other.SetSize(70000); }, [&] { EXPECT_EQ(watcher.GetSize(), 70000u); }},
        {"modify time", [&] { other.SetModifyTime(stamp); },
         [&] {
             DateTime read;
             watcher.GetModifyTime(read);
             EXPECT_EQ(read.GetDate(), stamp.GetDate());
             EXPECT_EQ(read.GetTimeOfDay().GetMinute(), 9);
         }},
        {"read-only", [&] { other.SetAttributes(FileSystem::kAttributeReadOnly); },
         [&] { EXPECT_NE(watcher.GetAttributes() & FileSystem::kAttributeReadOnly, 0u); }},
        {"writable again", [&] { other.SetAttributes(0); },
         [&] { EXPECT_EQ(watcher.GetAttributes() & FileSystem::kAttributeReadOnly, 0u); }},
        {"rename away", [&] { other.Rename(FileSpec(Path("g"))); },
         [&] {
             EXPECT_FALSE(watcher.Exists());
             EXPECT_EQ(NumberOf([&] { watcher.GetSize(); }), -10005);
         }},
        {"made again as a folder", [&] { other.CreateFolder(); },
         [&] {
             EXPECT_TRUE(watcher.IsFolder());
             EXPECT_EQ(NumberOf([&] { watcher.GetSize(); }), -10000);
         }},
        {"removed", [&] { other.Delete(); }, [&] { EXPECT_FALSE(watcher.Exists()); }},
        {"made by a creating channel",
         [&] { other.OpenFileChannel(FileSystem::kOpenWrite | FileSystem::kOpenCreate).Close(); },
         [&] {
             EXPECT_TRUE(watcher.IsFile());
             EXPECT_EQ(watcher.GetSize(), 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        (void)watcher.Exists();
        if (watcher.Exists())
            (void)watcher.GetAttributes();
        c.make();
        c.check();
    }
}

TEST_F(HostLooks, SizesComeFromTheEntryOrALinksTarget)
{
    WriteFile("data", std::string(4097, 'x'));
    WriteFile("folder/inside", "1");
    std::filesystem::create_symlink(root / "data", root / "filelink");
    std::filesystem::create_directory_symlink(root / "folder", root / "folderlink");
    std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    const struct
    {
        const char* name;
        uint64_t size;
        int32_t error;
    } cases[] = {
        {"data", 4097, 0},      {"filelink", 4097, 0}, {"folder", 0, -10000},
        {"folderlink", 0, -10000}, {"dangling", 0, -10005}, {"missing", 0, -10005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileSpec spec(Path(c.name));
        uint64_t size = 0;
        EXPECT_EQ(NumberOf([&] { size = spec.GetSize(); }), c.error);
        EXPECT_EQ(size, c.size);
    }
}

// Threads share one FileSpec while another renews its entry: each answer is a size the file had, no
// thread waits for ever on the facts' hold, and the last answer is the last size.
TEST_F(HostLooks, ThreadsSharingASpecSeeOnlySizesTheFileHad)
{
    WriteFile("shared", std::string(100, 'x'));
    const FileSpec shared(Path("shared"));
    FileSpec changer(Path("shared"));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const uint64_t size = shared.GetSize();
                if (size != 100 && size != 200000)
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 400; ++round)
        changer.SetSize(round % 2 == 0 ? 200000 : 100);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(shared.GetSize(), 100u);
    changer.SetSize(200000);
    EXPECT_EQ(shared.GetSize(), 200000u);
}

// Another process writes past the host layer; every C call begins by counting a change, so the
// next call sees what was written in between.
TEST_F(HostLooks, AnOutsideChangeIsSeenOnceTheNextCallBegins)
{
    WriteFile("outside", "12345");
    const FileSpec spec(Path("outside"));
    ASSERT_EQ(spec.GetSize(), 5u);
    WriteFile("outside", std::string(9000, 'y'));
    FileSystem::NoteHostChange();
    EXPECT_EQ(spec.GetSize(), 9000u);
    std::filesystem::remove(root / "outside");
    FileSystem::NoteHostChange();
    EXPECT_FALSE(spec.Exists());
}

TEST_F(HostLooks, ListedEntriesAnswerFromTheListingUntilSomethingChanges)
{
    WriteFile("list/ten", "0123456789");
    WriteFile("list/.dot", "");
    WriteFile("list/sub/x", "x");
    std::map<std::string, FileSpec> listed;
    FolderSpec folder(Path("list"));
    for (FolderSpec::Iterator it = folder.Begin(); it != folder.End(); ++it)
        listed.emplace(it->GetName(), *it);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.at("ten").GetSize(), 10u);
    EXPECT_TRUE(listed.at("ten").IsFile());
    EXPECT_NE(listed.at(".dot").GetAttributes() & FileSystem::kAttributeHidden, 0u);
    EXPECT_TRUE(listed.at("sub").IsFolder());
    EXPECT_EQ(VolumeOf(listed.at("ten")).Get(), VolumeOf(folder).Get());

    FileSpec(Path("list/ten")).SetSize(3);
    EXPECT_EQ(listed.at("ten").GetSize(), 3u);
    FileSpec(Path("list/ten")).Delete();
    EXPECT_FALSE(listed.at("ten").Exists());
    // Removing needs no fresh fact: a listed entry another process removed is simply gone.
    std::filesystem::remove(root / "list/.dot");
    EXPECT_NO_THROW(listed.at(".dot").Delete());
}

TEST_F(HostLooks, AMountPointBelowAKnownFolderIsOnItsOwnVolume)
{
    // /proc is a mount point on every Linux host; /etc lies on the root's file system, not on it.
    const FileSpec etc("/etc");
    const FileSpec passwd("/etc/passwd");
    const FileSpec proc("/proc");
    const FileSpec self("/proc/self");
    EXPECT_EQ(VolumeOf(etc).Get(), VolumeOf(passwd).Get());
    EXPECT_NE(VolumeOf(proc).Get(), VolumeOf(etc).Get());
    EXPECT_EQ(VolumeOf(self).Get(), VolumeOf(proc).Get());
    EXPECT_EQ(Volume(VolumeOf(proc)).GetRootFolder().GetPath(), "/proc");
}

} // namespace
