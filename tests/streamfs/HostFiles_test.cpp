// Files made from host files and streams: their layout on sectors, their placement as one run or
// in pieces, the failures, and the import of a host folder tree whose files are then written to an
// image and compared with their sources by cmp.

#include "support/FolderVolume.h"
#include "../support/MemoryStream.h"
#include "../support/UniqueTempPath.h"
#include "ExtentTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "core/TextConversion.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_EntriesVcdExtent.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_StreamContentExtent.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using Testing::ListIsSound;
using Testing::ThrownNumber;

CountedPtr<StreamVolume_Impl> MakeVolume(uint32_t flags = 0, uint32_t sectors = 100000, uint32_t trackFlags = 0x2A,
                                         uint32_t nextWritable = 0, uint8_t contiguous = 1)
{
    VolumeParms parms = Testing::ParmsWith(
        {Testing::Track(1, 1, 0, sectors, sectors, 2, trackFlags, nextWritable)}, 3); // ECC blocks of 16
    parms.contiguousFiles = contiguous;
    return CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(sectors, flags, parms));
}

FileSpec RootOf(const CountedPtr<StreamVolume_Impl>& volume)
{
    return Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
}

std::string WriteHostFile(const fs::path& path, uint64_t size, uint32_t seed)
{
    fs::create_directories(path.parent_path());
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

CountedPtr<rt_stream> StreamOf(uint64_t size)
{
    return CountedPtr<rt_stream>(new MemoryStream(std::vector<uint8_t>(size, 0x5A)));
}

const FileExtent* ContentOf(const Extent* extent)
{
    return dynamic_cast<const FileExtent*>(extent);
}

std::vector<std::string> ChildrenOf(const FileSpec& folder)
{
    std::vector<std::string> out;
    const FolderSpec walk(folder);
    for (FolderSpec::Iterator it = walk.Begin(); it != walk.End(); ++it)
        out.push_back(it->GetPath());
    return out;
}

class HostFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }
    fs::path folder = testsupport::MakeUniqueTempFolder("HostFiles");
};

TEST_F(HostFiles, AHostFileBecomesOneContentExtentAfterTheDataAndTheWritableAddress)
{
    struct Case
    {
        uint32_t trackFlags;
        uint32_t nextWritable;
        uint32_t lowest;
    } cases[] = {{0x2A, 0, 1002}, {0x0A, 3000, 3000}};
    const std::string host = WriteHostFile(folder / "data.bin", 5000, 1);
    for (const Case& c : cases) {
        CountedPtr<StreamVolume_Impl> volume = MakeVolume(0, 100000, c.trackFlags, c.nextWritable);
        const FileSpec root = RootOf(volume);
        StreamFileSpec(root.GetChild("OLD")).DefineFile(4096, 1000, 2048); // data ends at 1002
        StreamFileSpec file(root.GetChild("DIR/DATA.BIN"));
        file.CreateFromFile(FileSpec(host), 0, 0, 2048, 0);
        ASSERT_TRUE(file.IsFile());
        EXPECT_EQ(file.GetSize(), 5000u);
        EXPECT_EQ(file.GetDirEntry()->RecordedSize, 5000u);
        EXPECT_EQ(file.GetDirEntry()->SourcePath, ConvertUtf8ToWide(host));
        EXPECT_EQ(file.GetUdfPermissions(), 0x7BDEu);
        ASSERT_EQ(file.GetDirEntry()->GetNumFileExtents(), 1u);
        const Extent* extent = file.GetDirEntry()->FileExtents[0];
        ASSERT_NE(dynamic_cast<const HDFileExtent*>(extent), nullptr);
        EXPECT_EQ(ContentOf(extent)->entry, file.GetDirEntry());
        EXPECT_EQ(extent->getSize(), 3u);
        EXPECT_GE(file.GetLBA(), c.lowest);
        EXPECT_EQ(volume->GetAddedSectors(), 2u + 3u);
        EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
    }
}

// A file with content reads its source path from the host FileSpec its extents keep, an empty one
// holds it as text: both must read as the path the host FileSpec names, also through a FileSpec of a
// folder listing and after every handle of the caller's is gone.
TEST_F(HostFiles, TheSourcePathReadsAsTheHostPathWhetherSharedOrHeld)
{
    struct Case
    {
        const char* relative;
        uint64_t size;
        bool listed;
    } cases[] = {
        {"a.bin", 5000, false},
        {"empty.bin", 0, false},
        {"sub/d\xc3\xa9j\xc3\xa0 vu.txt", 10, true},
        {"sub/deeper/e\xe2\x82\xac.txt", 0, true},
    };
    CountedPtr<StreamVolume_Impl> volume = MakeVolume(0, 100000, 0x2A, 0, 0); // in pieces: no extent when empty
    uint32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const std::string host = WriteHostFile(folder / c.relative, c.size, 7);
        std::u16string expected;
        StreamFileSpec file(RootOf(volume).GetChild("F" + std::to_string(number++)));
        {
            FileSpec source(host);
            if (c.listed) {
                const FolderSpec walk(FileSpec(fs::path(host).parent_path().string()));
                for (FolderSpec::Iterator it = walk.Begin(); it != walk.End(); ++it)
                    if (it->GetPath() == host)
                        source = *it;
            }
            ASSERT_EQ(source.GetPath(), host);
            source.GetImplementation()->FileSpec_GetOsPath(expected);
            file.CreateFromFile(source, 0, 0, 2048, 0);
        }
        DirEntry* entry = file.GetDirEntry();
        EXPECT_EQ(expected, ConvertUtf8ToWide(host));
        EXPECT_EQ(entry->GetSourcePath(), expected);
        EXPECT_EQ(entry->SourcePath, expected);
        EXPECT_EQ(entry->SourcePath.empty(), false);
        EXPECT_EQ(entry->GetNumFileExtents(), c.size > 0 ? 1u : 0u);
        StreamFileInfo info;
        file.GetFileInfo(info);
        EXPECT_EQ(info.sourcePath, host);
        // Text given later replaces a shared path.
        entry->SourcePath = u"/elsewhere";
        EXPECT_EQ(entry->GetSourcePath(), u"/elsewhere");
        entry->SourcePath = u"";
        EXPECT_TRUE(entry->SourcePath.empty());
    }
}

TEST_F(HostFiles, PermissionsFollowTheSourceAndTheVolumeOption)
{
    const std::string host = WriteHostFile(folder / "ro.bin", 10, 2);
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    StreamFileSpec writable(RootOf(volume).GetChild("W"));
    writable.CreateFromFile(FileSpec(host), 0, 0, 2048, 0);
    EXPECT_EQ(writable.GetUdfPermissions(), 0x7BDEu);
    volume->GetVolumeParmsPtr()->identity.readOnlyPermissions = 1;
    StreamFileSpec readOnly(RootOf(volume).GetChild("R"));
    readOnly.CreateFromFile(FileSpec(host), 0, 0, 2048, 0);
    EXPECT_EQ(readOnly.GetUdfPermissions(), 0x318Cu);
}

TEST_F(HostFiles, StreamsVideoCdFilesAndFailuresTakeTheirLayout)
{
    // Video CD item and track files from streams: items are not scanned, tracks get full margins.
    CountedPtr<StreamVolume_Impl> vcd = MakeVolume(kVolumeXaIso);
    const FileSpec root = RootOf(vcd);
    struct Case
    {
        const char* path;
        uint32_t kind, leading, trailing, track;
        uint64_t dataSize;
    } cases[] = {
        {"MPEGAV/AVSEQ01.DAT", 4, 30, 45 + 125, 1, 300ull * 2336},
        {"SEGMENT/ITEM0001.DAT", 3, 0, 200, 0, 300ull * 2336},
        {"OTHER/PLAIN.DAT", 0, 0, 0, 0, 100ull * 2336},
    };
    for (const Case& c : cases) {
        StreamFileSpec file(root.GetChild(c.path));
        file.CreateFromStream(StreamOf(100 * 2336), 100 * 2336, 0, 2048, 0);
        ASSERT_EQ(file.GetDirEntry()->GetNumFileExtents(), 1u) << c.path;
        const auto* content = dynamic_cast<const StreamContentExtent*>(file.GetDirEntry()->FileExtents[0]);
        ASSERT_NE(content, nullptr) << c.path;
        EXPECT_EQ(content->info.kind, c.kind) << c.path;
        EXPECT_EQ(content->info.leadingPad, c.leading) << c.path;
        EXPECT_EQ(content->info.trailingPad, c.trailing) << c.path;
        EXPECT_EQ(content->info.trackNumber, c.track) << c.path;
        EXPECT_EQ(content->info.dataSize, c.dataSize) << c.path;
        EXPECT_EQ(file.GetSize(), c.dataSize) << c.path;
        EXPECT_EQ(content->bytesPerSector, c.kind != 0 ? 2336u : 2048u) << c.path;
        EXPECT_EQ(file.GetDirEntry()->RecordedSize, c.kind != 0 ? c.dataSize * 2048 / 2336 : c.dataSize) << c.path;
    }

    // The entries table is generated by its own extent at the hint the planner gives.
    CountedPtr<StreamVolume_Impl> fresh = MakeVolume(kVolumeXaIso);
    // A Video CD keeps its file system in the sectors before the entries table.
    fresh->GetVolumeParmsPtr()->zoneSize = 150;
    fresh->RebuildLayout();
    StreamFileSpec entries(RootOf(fresh).GetChild("VCD/ENTRIES.VCD"));
    entries.CreateFromStream(StreamOf(2048), 2048, 0, 2048, 151);
    ASSERT_EQ(entries.GetDirEntry()->GetNumFileExtents(), 1u);
    EXPECT_NE(dynamic_cast<const EntriesVcdExtent*>(entries.GetDirEntry()->FileExtents[0]), nullptr);
    EXPECT_EQ(entries.GetLBA(), 151u);

    // A track file whose first sector is form 2 but not real-time is ordinary data, not recorded.
    std::string notRealtime(20 * 2336, '\0');
    notRealtime[2] = notRealtime[6] = 0x20;
    std::ofstream(folder / "AVSEQ02.DAT", std::ios::binary).write(notRealtime.data(), 20 * 2336);
    StreamFileSpec plain(root.GetChild("MPEGAV/AVSEQ02.DAT"));
    plain.CreateFromFile(FileSpec((folder / "AVSEQ02.DAT").string()), 0, 0, 2048, 0);
    EXPECT_EQ(plain.GetSize(), 20u * 2336);
    EXPECT_EQ(plain.GetDirEntry()->RecordedSize, 0u);
    EXPECT_EQ(plain.GetDirEntry()->FileExtents[0]->getSize(), (20u * 2336 + 2047) / 2048);

    // Failures: a source that cannot be read changes nothing; no room leaves the entry empty.
    std::string detail;
    StreamFileSpec missing(root.GetChild("MISSING"));
    EXPECT_EQ(ThrownNumber([&] { missing.CreateFromFile(FileSpec((folder / "none").string()), 0, 0, 2048, 0); },
                           &detail),
              -69015);
    // The detail names the file and why it cannot be read.
    EXPECT_EQ(detail, "File not readable: cannot read " + (folder / "none").string() + ": No such file or directory");
    EXPECT_FALSE(root.GetChild("MISSING").Exists());
    // No room at a fixed start another file holds.
    StreamFileSpec(root.GetChild("HOLDER")).DefineFile(8 * 2048, 600, 2048);
    StreamFileSpec big(root.GetChild("BIG"));
    EXPECT_EQ(ThrownNumber([&] { big.CreateFromStream(StreamOf(4 * 2048), 4 * 2048, 602, 2048, 0); }, &detail),
              -69006);
    EXPECT_EQ(detail, "runtime_error: insufficient space");
    const StreamFileSpec left(root.GetChild("BIG"));
    ASSERT_TRUE(left.Exists());
    EXPECT_EQ(StreamFileSpec(left).GetDirEntry()->GetNumFileExtents(), 0u);
    EXPECT_TRUE(ListIsSound(vcd->GetMainExtentList()));
}

// Real-time files in pieces: at least 15 sectors (ECC block 16, minimum extent 3), cut to
// multiples of 3, aligned to 16, together holding the whole stream in order.
TEST_F(HostFiles, PiecesOfARealtimeFileFollowTheEccBlockAndTheMinimumExtent)
{
    CountedPtr<StreamVolume_Impl> volume = MakeVolume(0, 100000, 0x2A, 0, 0);
    const FileSpec root = RootOf(volume);
    StreamFileSpec(root.GetChild("B1")).DefineFile(2048 * 2, 40, 2048);
    StreamFileSpec(root.GetChild("B2")).DefineFile(2048, 70, 2048);
    StreamFileSpec(root.GetChild("B3")).DefineFile(2048, 130, 2048);
    StreamFileSpec file(root.GetChild("RT"));
    file.SetRealtime(true);
    file.SetMinExtentSize(3);
    const uint64_t bytes = 100 * 2048 + 100;
    file.CreateFromStream(StreamOf(bytes), bytes, 0, 2048, 0);
    const std::vector<Extent*>& pieces = file.GetDirEntry()->FileExtents;
    ASSERT_GE(pieces.size(), 2u);
    uint64_t offset = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const FileExtent* piece = ContentOf(pieces[i]);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->getStart() % 16, 0u) << i;
        if (i + 1 < pieces.size()) {
            EXPECT_GE(piece->getSize(), 15u) << i;
            EXPECT_EQ(piece->getSize() % 3, 0u) << i;
            EXPECT_EQ(piece->info.dataSize, uint64_t{piece->getSize()} * 2048) << i;
        }
        EXPECT_EQ(piece->dataOffset, offset) << i;
        offset += piece->info.dataSize;
    }
    EXPECT_EQ(offset, bytes);
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));

    // An empty file in pieces has no extents.
    StreamFileSpec empty(root.GetChild("EMPTY"));
    empty.CreateFromStream(StreamOf(0), 0, 0, 2048, 0);
    EXPECT_TRUE(empty.Exists());
    EXPECT_EQ(empty.GetDirEntry()->GetNumFileExtents(), 0u);
}

// A content extent two files list keeps writing for the one that stays.
TEST_F(HostFiles, ContentLeftToALinkedFileWritesForIt)
{
    const std::string host = WriteHostFile(folder / "shared.bin", 9000, 3);
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    const FileSpec root = RootOf(volume);
    StreamFileSpec original(root.GetChild("ORIGINAL"));
    original.CreateFromFile(FileSpec(host), 0, 0, 2048, 0);
    StreamFileSpec linked(root.GetChild("LINKED"));
    linked.CreateLinkedFile(original);
    original.Delete();
    ASSERT_EQ(linked.GetDirEntry()->GetNumFileExtents(), 1u);
    EXPECT_EQ(ContentOf(linked.GetDirEntry()->FileExtents[0])->entry, linked.GetDirEntry());
    linked.Delete();
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

// The host side of the end-to-end proof: a tree with nested folders, empty, odd-sized, exactly
// one-sector and multi-MiB files and non-ASCII names is imported under its own names, written to
// an image, and every file read back at its first sector equals its source, padding zero.
TEST_F(HostFiles, AnImportedHostTreeIsWrittenToAnImageFileByFile)
{
    const fs::path tree = folder / "tree";
    struct File
    {
        const char* path;
        uint64_t size;
    } files[] = {
        {"empty.txt", 0},
        {"odd.bin", 5000},
        {"sector.bin", 2048},
        {"nested/deeper/big.bin", 3 * 1024 * 1024 + 7},
        {"Ünïcødé/日本語.txt", 1234},
        {"nested/also.dat", 4097},
    };
    uint32_t seed = 10;
    for (const File& f : files)
        WriteHostFile(tree / fs::u8path(f.path), f.size, seed++);
    fs::create_directories(tree / "nested/empty folder");
    fs::create_directory_symlink(tree, tree / "nested/loop"); // walked into, it would never end

    CountedPtr<StreamVolume_Impl> impl = MakeVolume(0, 20000);
    StreamVolume handle{CountedPtr<StreamVolume_IF>(impl)};
    handle.ImportHostVolume(::Testing::FolderVolume::Over(tree.string()));
    const FileSpec root = handle.GetRootFolder();
    uint32_t fileCount = 0, folderCount = 0;
    impl->GetCounts(&fileCount, &folderCount);
    EXPECT_EQ(fileCount, 6u);
    EXPECT_EQ(folderCount, 5u); // nested, deeper, Ünïcødé, the empty folder and the link
    EXPECT_TRUE(root.GetChild("nested/loop").IsFolder());
    EXPECT_TRUE(ChildrenOf(root.GetChild("nested/loop")).empty());
    EXPECT_TRUE(root.GetChild("nested/empty folder").IsFolder());
    EXPECT_FALSE(root.GetChild(folder.relative_path().begin()->string()).Exists());

    auto* output = new MemoryStream();
    impl->SV_SetStream(CountedPtr<rt_stream>(output));
    impl->Plan(nullptr);
    ASSERT_EQ(impl->Write(nullptr, false), 0);
    const fs::path image = folder / "image.iso";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(output->data.data()), static_cast<std::streamsize>(output->data.size()));

    for (const File& f : files) {
        StreamFileSpec spec(root.GetChild(f.path));
        ASSERT_TRUE(spec.IsFile()) << f.path;
        EXPECT_EQ(spec.GetSize(), f.size) << f.path;
        if (f.size == 0) {
            EXPECT_EQ(spec.GetDirEntry()->FileExtents.empty() ? 0u : spec.GetDirEntry()->FileExtents[0]->getSize(), 0u);
            continue;
        }
        const uint64_t offset = uint64_t{spec.GetLBA()} * 2048;
        const std::string source = (tree / fs::u8path(f.path)).string();
        const std::string command = "cmp --ignore-initial=" + std::to_string(offset) + ":0 --bytes=" +
                                    std::to_string(f.size) + " '" + image.string() + "' '" + source + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const uint64_t end = offset + f.size;
        const uint64_t padded = (end + 2047) / 2048 * 2048;
        ASSERT_LE(padded, output->data.size());
        for (uint64_t at = end; at < padded; ++at)
            ASSERT_EQ(output->data[at], 0) << f.path << " padding at " << at;
    }
}

} // namespace
} // namespace StreamFS

namespace StreamFS {
namespace {

// Copying a volume into a host folder: a file split in two parts, the later part lying first on
// the volume, comes out whole; a name that would lead out of the folder is refused and nothing
// outside it is made.
TEST_F(HostFiles, WriteToFolderJoinsSplitFilesAndStaysInsideTheFolder)
{
    const std::string host = WriteHostFile(folder / "split.bin", 6000, 7);
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    DirEntry* entry = volume->CreateEntry([] {
        StreamFileInfo info;
        info.path = "/SUB/SPLIT.BIN";
        info.size = 6000;
        return info;
    }());
    SourceSectorInfo head;
    head.dataSize = 4096;
    head.recordedSize = 6000;
    SourceSectorInfo tail = head;
    tail.dataSize = 6000 - 4096;
    auto* second = new HDFileExtent(FileSpec(host), 2048, 4096, tail, 700);
    auto* first = new HDFileExtent(FileSpec(host), 2048, 0, head, 900);
    for (HDFileExtent* part : {second, first}) {
        ASSERT_TRUE(volume->GetMainExtentList().tryAllocate(part, 0));
        part->entry = entry;
        part->addUser();
        entry->AddFileExtentPtrSorted(part);
    }
    ASSERT_EQ(entry->FileExtents.front(), second); // address order puts the tail first

    const fs::path out = folder / "out";
    EXPECT_EQ(volume->WriteToFolder(FileSpec(out.string()), nullptr), 0);
    const std::string command = "cmp '" + (out / "SUB/SPLIT.BIN").string() + "' '" + host + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // A parent named ".." from a mounted medium would be the folder above the destination.
    fs::create_directories(folder / "out2");
    DirEntry* escaping = volume->CreateEntry([] {
        StreamFileInfo info;
        info.path = "/../ESCAPE.BIN";
        info.size = 6000;
        return info;
    }());
    auto* part = new HDFileExtent(FileSpec(host), 2048, 0, head, 1200);
    ASSERT_TRUE(volume->GetMainExtentList().tryAllocate(part, 0));
    part->entry = escaping;
    part->addUser();
    escaping->AddFileExtentPtrSorted(part);
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume->WriteToFolder(FileSpec((folder / "out2").string()), nullptr); }, &detail),
              -69018);
    EXPECT_FALSE(fs::exists(folder / "ESCAPE.BIN"));
    for (const char* bad : {".", "", "A/B"}) {
        DirEntry* named = volume->GetRootEntry()->CreateChild(u"X").second;
        named->Name = ConvertUtf8ToWide(bad);
        EXPECT_EQ(ThrownNumber([&] { MakeMe(named, (folder / "out3").string()); }), -69018) << bad;
        named->Name = u"X";
    }
    EXPECT_FALSE(fs::exists(folder / "B"));
}

} // namespace
} // namespace StreamFS

namespace StreamFS {
namespace {

// Entries a folder holds besides files and folders are never opened: an import leaves FIFOs and
// sockets out (an open of a FIFO would wait for a writer), and a host name that is no UTF-8 takes
// U+FFFD for each such byte, numbered where that name is taken.
TEST_F(HostFiles, AnImportLeavesOutWhatIsNoFileAndNamesWhatIsNoText)
{
    alarm(30); // an open that waits ends the program instead of hanging it
    const fs::path tree = folder / "tree";
    WriteHostFile(tree / "a.bin", 3000, 1);
    WriteHostFile(tree / "bad\xfe.bin", 100, 2);
    WriteHostFile(tree / "bad\xef\xbf\xbd.bin", 200, 3);
    ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0644), 0);
    CountedPtr<StreamVolume_Impl> impl = MakeVolume(0, 20000);
    StreamVolume handle{CountedPtr<StreamVolume_IF>(impl)};
    handle.ImportHostVolume(::Testing::FolderVolume::Over(tree.string()));
    const FileSpec root = handle.GetRootFolder();
    std::set<std::string> names;
    for (const std::string& path : ChildrenOf(root))
        names.insert(path);
    EXPECT_EQ(names, (std::set<std::string>{"/a.bin", "/bad\xef\xbf\xbd.bin", "/bad\xef\xbf\xbd" "1.bin"}));
    EXPECT_EQ(StreamFileSpec(root.GetChild("bad\xef\xbf\xbd" "1.bin")).GetSize(), 100u);
    EXPECT_EQ(StreamFileSpec(root.GetChild("bad\xef\xbf\xbd.bin")).GetSize(), 200u);
    alarm(0);
}

// A host file replaced by a FIFO after it was added is refused when the volume is written, by
// name and reason, without waiting for a writer; so is one that became unreadable.
TEST_F(HostFiles, AFileReplacedAfterItWasAddedFailsTheWriteByName)
{
    alarm(30);
    const std::string host = WriteHostFile(folder / "data.bin", 5000, 4);
    CountedPtr<StreamVolume_Impl> impl = MakeVolume(0, 20000);
    StreamFileSpec file(RootOf(impl).GetChild("DATA.BIN"));
    file.CreateFromFile(FileSpec(host), 0, 0, 2048, 0);
    ASSERT_EQ(file.GetDirEntry()->GetNumFileExtents(), 1u);
    fs::remove(host);
    ASSERT_EQ(mkfifo(host.c_str(), 0644), 0);
    auto* extent = const_cast<HDFileExtent*>(dynamic_cast<const HDFileExtent*>(file.GetDirEntry()->FileExtents[0]));
    ASSERT_NE(extent, nullptr);
    MemoryStream out;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }, &detail), -69015);
    EXPECT_EQ(detail, "cannot read " + host + ": it is a FIFO");
    EXPECT_EQ(file.GetDirEntry()->ErrorStatus, uint32_t(-69015));
    alarm(0);
}

// The add takes each file as its listing found it, opening nothing: a file swapped for a FIFO
// after the listing is added as listed, without a wait, and refused by name when the write comes
// to read it; a file left alone is added with the size the listing read and written whole.
TEST_F(HostFiles, AFileSwappedForAFifoAfterItsListingIsNeverWaitedOn)
{
    alarm(30);
    const fs::path tree = folder / "tree";
    const std::string kept = WriteHostFile(tree / "kept.bin", 3000, 1);
    const std::string swapped = WriteHostFile(tree / "swapped.bin", 2000, 2);
    CountedPtr<StreamVolume_Impl> impl = MakeVolume(0, 20000);
    const Volume volume{CountedPtr<FileSystem::Volume_IF>(impl)};
    const std::vector<HostFolderEntry> entries =
        ListAddedHostFolder(FileSpec(tree.string()), "/", volume, AddedHostFolder{tree.string(), "/", {}});
    ASSERT_EQ(entries.size(), 2u);
    fs::remove(swapped);
    ASSERT_EQ(mkfifo(swapped.c_str(), 0644), 0);
    for (const HostFolderEntry& entry : entries) {
        EXPECT_EQ(entry.verdict.kind, FileSystem::HostEntryClass::RegularFile) << entry.volumeName;
        StreamFileSpec file(RootOf(impl).GetChild(entry.volumeName));
        file.CreateFromFile(entry.host, 0, 0, 2048, 0);
        ASSERT_EQ(file.GetDirEntry()->GetNumFileExtents(), 1u);
        auto* extent =
            const_cast<HDFileExtent*>(dynamic_cast<const HDFileExtent*>(file.GetDirEntry()->FileExtents[0]));
        ASSERT_NE(extent, nullptr);
        MemoryStream out;
        if (entry.host.GetPath() == kept) {
            EXPECT_EQ(file.GetSize(), 3000u);
            EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }), 0);
            std::ifstream in(kept, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_GE(out.data.size(), bytes.size());
            EXPECT_EQ(std::string(out.data.begin(), out.data.begin() + 3000), bytes);
            continue;
        }
        EXPECT_EQ(file.GetSize(), 2000u);
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }, &detail), -69015);
        EXPECT_EQ(detail, "cannot read " + swapped + ": it is a FIFO");
    }
    alarm(0);
}


} // namespace
} // namespace StreamFS
