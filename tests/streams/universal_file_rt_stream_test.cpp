/*
 * Runs the file stream, and the verifying and joining streams built on top of it, against real
 * files in a temporary folder. Each test writes its input with the folder helper, works on it
 * through the streams, and reads the file back by the helper where the stored bytes matter.
 * Failures come in two forms: a constructor throws, while reads, writes and appends return a code.
 * The file system is initialized once, before the first test opens anything.
 */
#include "support/MemoryStream.h"
#include "TempFolder.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileException.h"
#include "streams/multi_rt_stream.h"
#include "streams/universal_file_rt_stream.h"
#include "streams/verify_image_rt_stream.h"

#include <gtest/gtest.h>

namespace {

using ufs = universal_file_rt_stream;

class FileStreams : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    TempFolder folder;
};

TEST_F(FileStreams, OpenFlagsPlaceThePositions)
{
    const std::vector<std::uint8_t> bytes = Pattern(1000);
    struct Case
    {
        std::uint32_t flags;
        std::uint64_t read;
        std::uint64_t write;
        std::uint64_t remaining;
    };
    // The remaining count follows the read position alone: 1000 - 1000 = 0 with both at the end,
    // but still 1000 when only the write position is moved there.
    const Case cases[] = {
        {ufs::kRead, 0, 0, 1000},
        {ufs::kRead | ufs::kBothAtEnd, 1000, 1000, 0},
        {ufs::kRead | ufs::kWrite | ufs::kWriteAtEnd, 0, 1000, 1000},
    };
    for (const Case& c : cases) {
        const std::string path = folder.Write("f.bin", bytes);
        ufs s(FileSpec(path), c.flags);
        EXPECT_EQ(s.GetReadPosition(), c.read) << c.flags;
        EXPECT_EQ(s.GetWritePosition(), c.write) << c.flags;
        EXPECT_EQ(s.GetRemaining(), c.remaining) << c.flags;
    }
}

TEST_F(FileStreams, MissingFilesAreCreatedOnlyForWriting)
{
    for (std::uint32_t flags : {ufs::kWrite, ufs::kWrite | ufs::kRead}) {
        // The flags are part of the name, so each round starts with a file that does not exist.
        const std::string path = folder.File("new" + std::to_string(flags));
        {
            // The inner block destroys the stream before the file is read back.
            ufs s(FileSpec(path), flags);
            EXPECT_EQ(s.Write("hello", 5), 0);
        }
        EXPECT_EQ(TempFolder::Read(path), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    }
    const std::string missing = folder.File("missing.bin");
    try {
        // Reading alone must not create the file, so the constructor throws, and the exception
        // carries both the number and the path asked for.
        ufs s(FileSpec(missing), ufs::kRead);
        FAIL() << "no exception";
    } catch (const FileException& error) {
        EXPECT_EQ(error.GetNumber(), -10005);
        EXPECT_EQ(error.GetPath(), missing);
    }
}

TEST_F(FileStreams, TruncateEmptiesAnExistingFile)
{
    const std::string path = folder.Write("t.bin", Pattern(500));
    {
        ufs s(FileSpec(path), ufs::kWrite | ufs::kTruncate);
        // Starts at 1 so that the 0 below must come from GetSize.
        std::uint64_t size = 1;
        EXPECT_EQ(s.GetSize(&size), 0);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_TRUE(TempFolder::Read(path).empty());
}

TEST_F(FileStreams, ReadsWritesAndSetsTheEndOfFile)
{
    const std::vector<std::uint8_t> bytes = Pattern(1000);
    const std::string path = folder.Write("rw.bin", bytes);
    ufs s(FileSpec(path), ufs::kRead | ufs::kWrite);
    std::uint8_t buffer[100];
    std::uint64_t count = 0;
    // Only 50 bytes lie between 950 and the end at 1000. A short read is no error: the result is
    // 0, and the count and position tell how far it got.
    s.SetReadPosition(950);
    EXPECT_EQ(s.Read(buffer, 100, &count), 0);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(s.GetReadPosition(), 1000u);

    // Writing past the end extends the file to 2000 + 2 bytes.
    EXPECT_EQ(s.WriteAt(2000, "xy", 2, &count), 0);
    EXPECT_EQ(count, 2u);
    std::uint64_t size = 0;
    s.GetSize(&size);
    EXPECT_EQ(size, 2002u);
    // SetEndOfFile cuts where the last write ended and not at the furthest byte written, so this
    // one byte at 100 brings the size from 2002 down to 101.
    EXPECT_EQ(s.WriteAt(100, "z", 1, &count), 0);
    EXPECT_EQ(s.SetEndOfFile(), 0);
    s.GetSize(&size);
    EXPECT_EQ(size, 101u);
    s.Close();
    // A closed channel's failure becomes the status; nothing is thrown.
    const std::int32_t result = s.ReadAt(0, buffer, 10, &count);
    EXPECT_NE(result, 0);
    EXPECT_EQ(s.GetStatus(), result);
}

TEST_F(FileStreams, ChannelConstructorSharesAnOpenChannel)
{
    const std::string path = folder.Write("c.bin", Pattern(64));
    FileChannel channel = FileSpec(path).OpenFileChannel(1);
    ufs s(channel);
    std::uint8_t buffer[64];
    std::uint64_t count = 0;
    EXPECT_EQ(s.Read(buffer, 64, &count), 0);
    EXPECT_EQ(count, 64u);
    const FileChannel empty;
    // Braces are needed: with round brackets the statement would declare a new variable named
    // empty instead of building a stream from the channel.
    EXPECT_THROW(ufs{empty}, TovinException);
}

TEST_F(FileStreams, VerifyStreamComparesWithAFile)
{
    const std::vector<std::uint8_t> bytes = Pattern(10000);
    const std::string path = folder.Write("image.bin", bytes);
    CountedPtr<rt_stream> image(new ufs(FileSpec(path), ufs::kRead));
    // The reference is moved in, so image is not used again and the verifying stream keeps the
    // file stream going.
    verify_image_rt_stream verify(std::move(image));
    std::uint64_t count = 0;
    EXPECT_EQ(verify.Write(bytes.data(), bytes.size(), &count), 0);
    EXPECT_EQ(verify.Flush(), 0);
    std::vector<std::uint8_t> changed(bytes);
    // One flipped bit deep in the data must be enough to turn the whole write into a mismatch.
    changed[7777] ^= 0x10;
    EXPECT_EQ(verify.WriteAt(0, changed.data(), changed.size(), &count), -51002);
}

TEST_F(FileStreams, MultiStreamReadsFileRanges)
{
    const std::vector<std::uint8_t> a = Pattern(300, 1);
    const std::vector<std::uint8_t> b = Pattern(200, 2);
    const std::string pathA = folder.Write("a.bin", a);
    const std::string pathB = folder.Write("b.bin", b);
    multi_rt_stream multi(false);
    // Skips the first 100 bytes of the file, which leaves 200 of its 300.
    EXPECT_EQ(multi.AppendFile(FileSpec(pathA), 100), 0);
    // The end is passed by reference and cut to the file: 1000 comes back as 200. Together with
    // the 200 bytes before it that makes the total of 400.
    std::uint64_t end = 1000;
    EXPECT_EQ(multi.AppendFileRange(FileSpec(pathB), 0, end), 0);
    EXPECT_EQ(end, 200u);
    EXPECT_EQ(multi.GetTotalLength(), 400u);
    EXPECT_EQ(multi.AppendFile(FileSpec(folder.File("none.bin")), 0), -10005);

    std::vector<std::uint8_t> out(400);
    std::uint64_t count = 0;
    EXPECT_EQ(multi.Read(out.data(), 400, &count), 0);
    std::vector<std::uint8_t> expected(a.begin() + 100, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(out, expected);
}

TEST_F(FileStreams, MultiStreamOpensFileEntriesWhenWritingReachesThem)
{
    MemoryStream head;
    const std::string pathA = folder.File("wa.bin");
    const std::string pathB = folder.File("wb.bin");
    multi_rt_stream multi(true);
    multi.AppendStream(&head, 0, 10);
    std::uint64_t end = 20;
    // The file does not exist yet, and in a writing stream that is accepted, where the reading
    // stream above answers -10005.
    EXPECT_EQ(multi.AppendFileRange(FileSpec(pathA), 0, end), 0);
    end = 30;
    EXPECT_EQ(multi.AppendFileRange(FileSpec(pathB), 5, end), 0);
    // The 55 bytes fill the entries exactly: 10 for head, 20 for the first file, and 25 for the
    // second, whose range runs from 5 to 30.
    const std::vector<std::uint8_t> data = Pattern(55);
    std::uint64_t count = 0;
    EXPECT_EQ(multi.Write(data.data(), data.size(), &count), 0);
    EXPECT_EQ(count, 55u);
    // Comes before the files are read back, so that the entries no longer stand between the
    // written data and the files.
    multi.Clear();
    EXPECT_EQ(TempFolder::Read(pathA), std::vector<std::uint8_t>(data.begin() + 10, data.begin() + 30));
    const std::vector<std::uint8_t> fileB = TempFolder::Read(pathB);
    // The range starts at 5, so the file is 30 bytes long although only 25 were written; the first
    // five are left out of the comparison.
    ASSERT_EQ(fileB.size(), 30u);
    EXPECT_EQ(std::vector<std::uint8_t>(fileB.begin() + 5, fileB.end()),
              std::vector<std::uint8_t>(data.begin() + 30, data.end()));
}

} // namespace
