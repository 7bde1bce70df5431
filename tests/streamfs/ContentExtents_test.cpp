// Content extents of host files and streams written into an output stream: sector padding, Video
// CD fill sectors and RIFF/CDXA unwrapping, the bytes of DVD-Video information files, host files
// that shrank, sources that fail, splitting, and copying into a host folder (judged by cmp).

#include "ExtentTestSupport.h"
#include "VolumeTestSupport.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include "filesystem/FileSystemStartup.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StreamContentExtent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ThrownNumber;

// Returns an empty vector for a file that cannot be opened, so a missing file and an empty one
// look the same to the caller.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Testing::Plain;
using Testing::WriteAll;

// Gives each test its own temporary folder for host files, an extent list of 100000 sectors of
// 2048 bytes, and one directory entry. The tests write extents straight into memory streams and
// then read the results from three places: the stream, the list's counters and the entry's flags.
class ContentExtents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("ContentExtents");
        list.totalSectors = 100000;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string HostFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = folder / name;
        WriteAll(path, bytes);
        return path.string();
    }
    // An extent over the host file, placed in the list and given the entry.
    HDFileExtent* Place(const std::string& path, uint64_t bytesPerSector, const SourceSectorInfo& info,
                        uint64_t offset = 0)
    {
        // Allocation gives the extent its start sector. The entry is attached afterwards, and it
        // is where the tests look for the written flag and the error status.
        auto* extent = new HDFileExtent(FileSpec(path), bytesPerSector, offset, info, 0);
        list.allocate(extent, 0);
        extent->entry = &entry;
        return extent;
    }

    std::filesystem::path folder;
    ExtentList list{100000, 2048};
    DirEntry entry;
};

TEST_F(ContentExtents, HostFileIsPaddedToWholeSectorsAndSkippedOnceWritten)
{
    // 5000 bytes need three sectors of 2048, or 6144 bytes, which leaves 6144 - 5000 = 1144 bytes
    // of padding.
    const std::vector<uint8_t> data = Pattern(5000);
    HDFileExtent* extent = Place(HostFile("a.bin", data), 2048, Plain(5000));
    EXPECT_EQ(extent->getSize(), 3u);
    EXPECT_FALSE(extent->isFixed());
    EXPECT_EQ(extent->describe(), "HDFileExtent " + (folder / "a.bin").string());

    MemoryStream out;
    extent->write(out, 0);
    ASSERT_EQ(out.data.size(), 3u * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.begin()));
    EXPECT_TRUE(std::all_of(out.data.begin() + 5000, out.data.end(), [](uint8_t b) { return b == 0; }));
    // The padding reaches the stream as one request for zeros, not as data bytes.
    EXPECT_EQ(out.zeroLengths, std::vector<uint64_t>({1144}));
    EXPECT_EQ(list.doneSectors, 3u); // 2 sectors of data, 1 of padding
    // Writing is what fixes the extent; it was still movable before.
    EXPECT_TRUE(extent->isFixed());
    EXPECT_TRUE(extent->written);
    EXPECT_NE(entry.Flags & kEntryWritten, 0u);

    // A second volume write moves past it; a verification write (flag 1) writes it again.
    MemoryStream again;
    extent->write(again, 0);
    // The skip covers the padding as well, so whatever follows in the stream keeps its place.
    EXPECT_EQ(again.skipLengths, std::vector<uint64_t>({3 * 2048}));
    EXPECT_TRUE(again.writeLengths.empty());
    MemoryStream verify;
    extent->write(verify, WriteFlags::Rewrite);
    EXPECT_EQ(verify.data, out.data);
}

TEST_F(ContentExtents, EmptyHostFileWritesNothingAndIsMarkedWritten)
{
    // With no sectors there is nothing to pad either, yet the extent must still end up fixed and
    // its entry marked, as after any other write.
    HDFileExtent* extent = Place(HostFile("empty.bin", {}), 2048, Plain(0));
    EXPECT_EQ(extent->getSize(), 0u);
    MemoryStream out;
    extent->write(out, 0);
    EXPECT_TRUE(out.data.empty());
    EXPECT_TRUE(out.zeroLengths.empty());
    EXPECT_TRUE(extent->isFixed());
    EXPECT_NE(entry.Flags & kEntryWritten, 0u);
}

// The extent is planned for 10000 bytes, five sectors, but the file holds only 5000. Without flags
// the write throws; with SkipUnreadable it goes on and fills the remaining 10240 - 5000 = 5240
// bytes with zeros. Both ways record the same error in the list and in the entry, so a tolerated
// failure can still be reported.
TEST_F(ContentExtents, ShrunkHostFileFailsOrIsZeroFilledWithTheErrorRecorded)
{
    const std::vector<uint8_t> data = Pattern(5000);
    const std::string path = HostFile("shrunk.bin", data);
    struct Case
    {
        uint32_t flags;
        int32_t thrown;
    };
    for (const Case c : {Case{0, -69015}, Case{WriteFlags::SkipUnreadable, 0}}) {
        SCOPED_TRACE(c.flags);
        // Both passes share the list and the entry. Without the reset, the error left by the first
        // pass would satisfy the checks of the second.
        list.firstError = 0;
        entry.ErrorStatus = 0;
        HDFileExtent* extent = Place(path, 2048, Plain(10000));
        MemoryStream out;
        std::string detail;
        // ThrownNumber gives 0 when nothing was thrown, which is what the second case expects.
        EXPECT_EQ(ThrownNumber([&] { extent->write(out, c.flags); }, &detail), c.thrown);
        EXPECT_EQ(list.firstError, uint32_t(-69015));
        EXPECT_EQ(entry.ErrorStatus, uint32_t(-69015));
        if (c.thrown != 0) {
            EXPECT_EQ(detail, "Read Error: cannot read " + path + ": it changed size while the image was written (now 5000 bytes)");
        } else {
            ASSERT_EQ(out.data.size(), 5u * 2048);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.begin()));
            EXPECT_TRUE(std::all_of(out.data.begin() + 5000, out.data.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(ContentExtents, RiffCdxaRecordsLoseTheirSyncAndHeader)
{
    // 44-byte header, then 20 records of 2352 bytes: 16 of sync and header, 2336 of payload.
    std::vector<uint8_t> file(44, 0);
    std::memcpy(file.data(), "RIFF", 4);
    std::memcpy(file.data() + 8, "CDXA", 4);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 20; ++i) {
        // The filler differs from the zeros of the file header, and each payload below has its own
        // seed, so a leaked header or a record out of order shows up in the comparison.
        std::vector<uint8_t> record(16, 0xEE);
        const std::vector<uint8_t> payload = Pattern(2336, uint32_t(i + 1));
        record.insert(record.end(), payload.begin(), payload.end());
        file.insert(file.end(), record.begin(), record.end());
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    // The size is that of the payload alone, 20 * 2336 = 46720 bytes, not that of the host file,
    // which also holds the 44-byte header and 16 bytes more per record.
    SourceSectorInfo info = Plain(20 * 2336);
    info.kind = 1;
    HDFileExtent* extent = Place(HostFile("AVSEQ01.DAT", file), 2336, info);
    EXPECT_EQ(extent->getSize(), 20u);
    MemoryStream out;
    extent->write(out, 0);
    EXPECT_EQ(out.data, expected);
    // The data goes out in whole records, 12 and then 8, so no write ends inside a payload.
    EXPECT_EQ(out.writeLengths, std::vector<uint64_t>({12 * 2336, 8 * 2336}));
}

TEST_F(ContentExtents, VideoCdFillSectorsCarryTheTrackSubheader)
{
    const std::vector<uint8_t> data = Pattern(10 * 2336);
    struct Case
    {
        uint8_t noPadding;
        uint8_t fileAndChannel;
        uint8_t submode;
    };
    // With noPadding at 0 the fill sectors carry the track number 3 and submode 0x60; with 1 they
    // carry 0 and 0x20.
    for (const Case c : {Case{0, 3, 0x60}, Case{1, 0, 0x20}}) {
        SCOPED_TRACE(int(c.noPadding));
        SourceSectorInfo info = Plain((30 + 10 + 45) * 2336);
        info.kind = 4;
        info.leadingPad = 30;
        info.trailingPad = 45;
        info.trackNumber = 3;
        info.noPadding = c.noPadding;
        HDFileExtent* extent = Place(HostFile("AVSEQ02.DAT", data), 2336, info);
        MemoryStream out;
        extent->write(out, 0);
        ASSERT_EQ(out.data.size(), 85u * 2336);
        // The layout is 30 fill sectors, 10 of data and 45 more of fill. These four are the first
        // and last sector of each fill run: 0 to 29 and 40 to 84. The subheader stands twice in a
        // sector, so bytes 4 and 6 repeat bytes 0 and 2.
        for (uint32_t sector : {0u, 29u, 40u, 84u}) {
            const uint8_t* s = out.data.data() + uint64_t(sector) * 2336;
            EXPECT_EQ(s[0], c.fileAndChannel) << sector;
            EXPECT_EQ(s[4], c.fileAndChannel) << sector;
            EXPECT_EQ(s[2], c.submode) << sector;
            EXPECT_EQ(s[6], c.submode) << sector;
            EXPECT_EQ(s[100], 0) << sector;
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.begin() + 30 * 2336));
        // Skipping (a copy into a host file) writes neither pads nor fill sectors.
        MemoryStream copy;
        // Rewrite is needed because the write above has already marked the extent as written, and
        // a plain second write would only skip.
        extent->write(copy, WriteFlags::HostFileCopy | WriteFlags::Rewrite);
        EXPECT_EQ(copy.data, data);
    }
}

// Each listed offset has bit 0x08 cleared in the byte it names, so 0xFF becomes 0xF7. The offsets
// count from the start of the file. The third, 999999, lies past the 70000 bytes and must change
// nothing.
TEST_F(ContentExtents, InformationFileOffsetsLoseBitThreeInTheOutputOnly)
{
    std::vector<uint8_t> data(70000, 0xFF);
    const std::string path = HostFile("VTS_01_0.IFO", data);
    entry.SetIfoCpbiOffsets({0x100, 66000, 999999});
    HDFileExtent* extent = Place(path, 2048, Plain(data.size()));
    MemoryStream out;
    extent->write(out, 0);
    for (size_t i = 0; i < data.size(); ++i) {
        // Filling the file with 0xFF makes every cleared bit visible, including one cleared at a
        // wrong offset.
        const uint8_t expected = i == 0x100 || i == 66000 ? 0xF7 : 0xFF;
        ASSERT_EQ(out.data[i], expected) << i;
    }
    // The change is made on the way out; the host file keeps its bytes.
    EXPECT_EQ(ReadAll(path), data);
}

TEST_F(ContentExtents, SplitPartsCoverTheFileAndAnAnchorKeepsAnUnsplitPlace)
{
    // 10140 bytes take five sectors. Split at 3, the first part keeps 6144 bytes and the second
    // starts at that offset with the remaining 3996, followed by 100 bytes of padding.
    const std::vector<uint8_t> data = Pattern(5 * 2048 - 100);
    HDFileExtent* extent = Place(HostFile("split.bin", data), 2048, Plain(data.size()));
    // Set so that the check on the second part means something: the new part must not inherit the
    // fixed state.
    extent->setFixed(true);
    auto* rest = dynamic_cast<HDFileExtent*>(extent->splitAt(3));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(extent->getSize(), 3u);
    EXPECT_EQ(rest->getStart(), extent->getStart() + 3);
    EXPECT_EQ(rest->getSize(), 2u);
    EXPECT_EQ(rest->dataOffset, 3u * 2048);
    EXPECT_EQ(rest->entry, &entry);
    EXPECT_FALSE(rest->isFixed());
    EXPECT_EQ(rest->describe(), "HDFileExtent " + (folder / "split.bin").string() + " (Part 2)");
    EXPECT_TRUE(ListIsSound(list));
    MemoryStream out;
    extent->write(out, 0);
    // Written one after the other, the two parts must give the same bytes as the unsplit file.
    rest->write(out, 0);
    ASSERT_EQ(out.data.size(), 5u * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.begin()));

    const uint32_t start = extent->getStart();
    // Nothing can be cut off at 0, so the call returns an anchor at the extent's old start
    // instead. The extent itself is no longer fixed but has not moved yet.
    Extent* anchor = extent->splitAt(0);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->describe(), "AnchorExtent");
    EXPECT_EQ(anchor->getStart(), start);
    EXPECT_FALSE(extent->isFixed());
    EXPECT_EQ(extent->getStart(), start);
}

TEST_F(ContentExtents, StreamIsReadUntilCompleteAndAnEmptyAnswerFails)
{
    const std::vector<uint8_t> data = Pattern(3 * 2048 + 10);
    // The test keeps its own handle to the source so that it can change how the source answers
    // after the extent has taken it.
    auto source = CountedPtr<rt_stream>(new MemoryStream(data));
    // At most 1000 bytes come back per read, so the 6154 bytes take at least seven reads. Treating
    // a short answer as the end would lose data.
    static_cast<MemoryStream*>(source.Get())->readLimit = 1000; // short answers
    auto* extent = new StreamContentExtent(source, Plain(data.size()), 0, 2048, 0);
    list.allocate(extent, 0);
    extent->entry = &entry;
    entry.Name = u"s.bin";
    MemoryStream out;
    extent->write(out, 0);
    ASSERT_EQ(out.data.size(), 4u * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.begin()));
    EXPECT_NE(entry.Flags & kEntryWritten, 0u);
    // Written again in full on the next volume write.
    MemoryStream again;
    // Unlike a host file extent, this one does not skip on the second write, and it has to read
    // its source from the beginning again.
    extent->write(again, 0);
    EXPECT_EQ(again.data, out.data);

    // The source now returns no bytes and no error. That must end in an exception, since waiting
    // for more would never finish.
    static_cast<MemoryStream*>(source.Get())->readLimit = 0;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }, &detail), -69014);
    EXPECT_EQ(detail, "Source stream read error");

    static_cast<MemoryStream*>(source.Get())->readFailure = -69005;
    // An error number raised by the source itself is passed on unchanged, not turned into -69014.
    EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }), -69005);
}

// 5000 bytes still take up three sectors, so the output moves by 6144 bytes. The sectors count as
// done and the entry as written although no byte was produced.
TEST_F(ContentExtents, StreamExtentWithoutSourceOnlyMovesTheOutput)
{
    auto* extent = new StreamContentExtent(CountedPtr<rt_stream>(), Plain(5000), 0, 2048, 0);
    list.allocate(extent, 0);
    extent->entry = &entry;
    MemoryStream out;
    extent->write(out, 0);
    EXPECT_EQ(out.skipLengths, std::vector<uint64_t>({3 * 2048}));
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(list.doneSectors, 3u);
    EXPECT_NE(entry.Flags & kEntryWritten, 0u);
}

TEST_F(ContentExtents, CancelStopsBeforeTheNextChunk)
{
    HDFileExtent* extent = Place(HostFile("c.bin", Pattern(200000)), 2048, Plain(200000));
    // Set before the write begins, so the very first chunk must already be held back and the
    // output stays empty.
    list.canceled = true;
    MemoryStream out;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }, &detail), -69001);
    EXPECT_EQ(detail, "User Cancel");
    EXPECT_TRUE(out.data.empty());
}

TEST_F(ContentExtents, FolderCopyRebuildsTheTreeAndJoinsSplitParts)
{
    // Volume tree: /A/B/one.bin (one extent) and /two.bin (split in two).
    const std::vector<uint8_t> one = Pattern(5000, 7);
    // 8225 bytes take five sectors. The split at 2 below leaves 4096 bytes in the first extent and
    // 4129 in the second, and both belong to one entry, so the copy has to join them in one file.
    const std::vector<uint8_t> two = Pattern(4 * 2048 + 33, 9);
    DirEntry root;
    DirEntry* a = root.CreateChild(u"A").second;
    a->Flags |= kEntryFolder;
    DirEntry* b = a->CreateChild(u"B").second;
    b->Flags |= kEntryFolder;
    DirEntry* fileOne = b->CreateChild(u"one.bin").second;
    DirEntry* fileTwo = root.CreateChild(u"two.bin").second;

    auto* e1 = new HDFileExtent(FileSpec(HostFile("one.src", one)), 2048, 0, Plain(one.size()), 0);
    list.allocate(e1, 0);
    e1->entry = fileOne;
    fileOne->AddFileExtentPtrSorted(e1);
    auto* e2 = new HDFileExtent(FileSpec(HostFile("two.src", two)), 2048, 0, Plain(two.size()), 0);
    list.allocate(e2, 0);
    e2->entry = fileTwo;
    fileTwo->AddFileExtentPtrSorted(e2);
    fileTwo->AddFileExtentPtrSorted(e2->splitAt(2));

    const std::filesystem::path target = folder / "out";
    std::filesystem::create_directories(target / "A" / "B");
    // If the copy did not cut the old file short, its tail beyond 5000 bytes would remain and cmp
    // would report the difference.
    WriteAll(target / "A" / "B" / "one.bin", Pattern(90000, 3)); // longer than the new content
    list.writeToFolder(target.string(), nullptr);

    for (const auto& [name, source] :
         {std::pair{std::string("A/B/one.bin"), std::string("one.src")}, std::pair{std::string("two.bin"), std::string("two.src")}}) {
        // cmp ends with 0 only when both files have the same length and the same bytes, so padding
        // copied along with the data would fail here too.
        const std::string command = "cmp '" + (folder / source).string() + "' '" + (target / name).string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

TEST_F(ContentExtents, FolderCopyRefusesNamesThatLeaveTheFolder)
{
    // A backslash is an ordinary byte of a Linux name; a NUL is no byte a name can hold.
    for (const std::u16string& name : {std::u16string(u".."), std::u16string(u"."), std::u16string(u"a/b"),
                                      std::u16string(u"a\0b", 3)}) {
        // The NUL name is built with an explicit length of 3, as the string would otherwise end
        // after the a.
        DirEntry root;
        DirEntry* file = root.CreateChild(name).second;
        const std::filesystem::path target = folder / "safe";
        std::filesystem::create_directories(target);
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { MakeMe(file, target.string()); }, &detail), -69018);
        // The refusal has to come before anything is created, so the folder is still empty after
        // each name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 0);
    }
    // A destination root that is a file is no folder.
    HostFile("plain", {1});
    DirEntry root;
    std::string detail;
    // The entry here is the root, which has no name to refuse; the error comes from the
    // destination path alone.
    EXPECT_EQ(ThrownNumber([&] { MakeMe(&root, (folder / "plain").string()); }, &detail), -69008);
    EXPECT_EQ(detail, "Destination Folder not found");
}

} // namespace
} // namespace StreamFS
