/*
 * Runs CommonFile on real files in a temp folder of each test's own and checks stream modes,
 * result codes, positions and the effect of one open on another. The tests pass bare numbers: with
 * access 3 (read and write), creation 1 opens an existing file, 2 creates or truncates and 0
 * appends, while access 1 only reads. Share value 0x20 denies other writers and 0x40 lets them in.
 * Contents are checked through separate standard streams, so CommonFile has to flush or close
 * before the check.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/TextConversion.h"
#include "core/CommonFile.h"
#include "support/UniqueTempPath.h"

namespace {

class CommonFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = testsupport::MakeUniqueTempFolder(std::string("qs_commonfile_") + info->name());
    }
    void TearDown() override
    {
        // The error_code overload does not throw. The member file is destroyed only after
        // TearDown, so the folder may be removed while a test still has it open.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Open takes UTF-16. The c_str() of the returned temporary is valid only within the calling
    // expression, so pass it on directly and do not store it.
    std::u16string Path(const std::string& name) { return Utf8ToWide((folder / name).string()); }
    void Write(const std::string& name, const std::string& content)
    {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder;
    CommonFile file;
};

TEST(CommonFileModeTest, FlagsChooseTheStreamMode)
{
    struct Case
    {
        uint32_t creation, access;
        const char* mode;
    };
    // Read access gives "rb" whatever the creation value is. Write-only access has no mode of its
    // own: {0, 2} gives "a+b", just as {0, 3} does.
    const Case cases[] = {
        {0, 1, "rb"}, {2, 1, "rb"}, {1, 3, "r+b"}, {2, 3, "w+b"}, {3, 3, "w+b"}, {0, 3, "a+b"}, {0, 2, "a+b"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CommonFile::ModeFor(c.creation, c.access), c.mode) << c.creation << "/" << c.access;
}

TEST_F(CommonFileTest, OpenFailuresAreCodeTwoAndLeaveTheFileClosed)
{
    Write("present", "data");
    // A file is open before the first failure, so the IsOpen check shows that a failed Open also
    // drops the earlier stream.
    ASSERT_EQ(file.Open(Path("present").c_str(), 1, 1, 0x40), 0);
    EXPECT_EQ(file.Open(u"", 1, 1, 0x40), 2);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(nullptr, 1, 1, 0x40), 2);
    EXPECT_EQ(file.OpenAnsi(nullptr, 1, 1, 0x40), 2);
    EXPECT_EQ(file.Open(Path("missing").c_str(), 1, 1, 0x40), 2);
    EXPECT_EQ(file.Open(Path("missing").c_str(), 1, 3, 0x40), 2); // "r+b" does not create
    // 0xD800 is half of a surrogate pair and has no UTF-8 form. The open must fail even with
    // creation 2, which would otherwise create the file.
    const char16_t unpaired[] = {u'/', 0xD800, u'x', 0};
    EXPECT_EQ(file.Open(unpaired, 2, 3, 0x40), 2);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(CommonFileTest, ReadWriteAndTheirResultCodes)
{
    ASSERT_EQ(file.Open(Path("new").c_str(), 2, 3, 0x20), 0);
    uint32_t count = 99;
    EXPECT_EQ(file.Write("hello world", 11, &count), 0);
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(file.Write("", 0, &count), 0);
    EXPECT_EQ(count, 0u);
    char buffer[32] = {};
    // A read right after a write (flushed first) is at the end: nothing to read.
    EXPECT_EQ(file.Read(buffer, sizeof buffer, &count), 5);
    EXPECT_EQ(count, 0u);
    // A request for zero bytes succeeds even at the end of the file, where a request for more
    // answers 5.
    EXPECT_EQ(file.Read(buffer, 0, &count), 0);

    uint64_t position = 0;
    ASSERT_EQ(file.Seek(6, 0, &position), 0);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(file.Read(buffer, 3, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "wor");
    // A write that follows a read, without a seek, goes on where the read stopped.
    EXPECT_EQ(file.Write("LD", 2, &count), 0);
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(Read("new"), "hello worLD");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Close(), 0);

    // Without a stream nothing is transferred and nothing crashes.
    EXPECT_EQ(file.Read(buffer, 1, &count), 5);
    EXPECT_EQ(file.Write("x", 1, nullptr), 5);
    EXPECT_EQ(file.Seek(0, 1, &position), 4);
}

TEST_F(CommonFileTest, SeekOrigins)
{
    Write("data", std::string(100, 'd'));
    ASSERT_EQ(file.Open(Path("data").c_str(), 1, 3, 0x40), 0);
    struct Case
    {
        int64_t offset;
        uint32_t origin;
        int32_t result;
        uint64_t position;
    };
    // The order matters, as each case starts where the last one ended: 100, 90, then 90 + 5 = 95.
    // Going back 96 from 95 would give -1, so it is refused and the position stays. Position 250
    // is past the 100 bytes and is allowed.
    const Case cases[] = {
        {0, 2, 0, 100}, {-10, 2, 0, 90}, {5, 1, 0, 95},    {0, 1, 0, 95},  {-96, 1, 4, 95},
        {10, 0, 0, 10}, {-1, 0, 4, 10},  {250, 0, 0, 250}, {0, 7, 0, 250},
    };
    for (const auto& c : cases) {
        uint64_t position = 12345;
        EXPECT_EQ(file.Seek(c.offset, c.origin, &position), c.result) << c.offset << "@" << c.origin;
        uint64_t now = 0;
        // A seek by 0 from the current position reads the position without moving it, so it also
        // checks the refused cases.
        ASSERT_EQ(file.Seek(0, 1, &now), 0);
        EXPECT_EQ(now, c.position) << c.offset << "@" << c.origin;
        if (c.result == 0) {
            EXPECT_EQ(position, c.position);
        }
    }
}

TEST_F(CommonFileTest, CreateTruncatesExistingKeepsAppendAppends)
{
    Write("f", "0123456789");
    // Creation 1 starts at the front and keeps the rest, so "ab" replaces only the first two
    // digits.
    ASSERT_EQ(file.Open(Path("f").c_str(), 1, 3, 0x40), 0);
    uint32_t count = 0;
    file.Write("ab", 2, &count);
    file.Close();
    EXPECT_EQ(Read("f"), "ab23456789");

    ASSERT_EQ(file.Open(Path("f").c_str(), 0, 3, 0x40), 0);
    file.Write("Z", 1, &count);
    file.Close();
    EXPECT_EQ(Read("f"), "ab23456789Z");

    ASSERT_EQ(file.Open(Path("f").c_str(), 2, 3, 0x40), 0);
    file.Close();
    EXPECT_EQ(Read("f"), "");
}

TEST_F(CommonFileTest, RefusingLinksLeavesLinkTargetsAlone)
{
    Write("target", "keep");
    std::filesystem::create_symlink(folder / "target", folder / "link");
    file.SetRefuseLinks(true);
    // Creation 2 would truncate the target through the link, so the refusal must come before the
    // file is touched.
    EXPECT_EQ(file.Open(Path("link").c_str(), 2, 3, 0x20), 2);
    EXPECT_EQ(file.Open(Path("link").c_str(), 1, 1, 0x40), 2);
    EXPECT_EQ(Read("target"), "keep");
    EXPECT_EQ(file.Open(Path("target").c_str(), 1, 1, 0x40), 0);
    file.SetRefuseLinks(false);
    EXPECT_EQ(file.Open(Path("link").c_str(), 1, 1, 0x40), 0);
}

// Share flags between two opens of one file: (creation, access, share) of the first and the second
// open, and whether the second succeeds.
TEST_F(CommonFileTest, ShareFlagsKeepConflictingOpensApart)
{
    struct Open
    {
        uint32_t creation, access, share;
    };
    struct Case
    {
        const char* name;
        Open first, second;
        bool secondOpens;
    };
    const Open readShared{1, 1, 0x40}, writeShared{1, 3, 0x40}, writeExclusive{1, 3, 0x20},
        createExclusive{2, 3, 0x20}, readDenyingWriters{1, 1, 0x20};
    // The denial works both ways: a writer using 0x20 is refused beside a writer that is already
    // there, even if that one shares. A reader using 0x40 conflicts with neither.
    const Case cases[] = {
        {"readers_share", readShared, readShared, true},
        {"writers_that_deny_nothing_share", writeShared, writeShared, true},
        {"reader_beside_an_exclusive_writer", writeExclusive, readShared, true},
        {"writer_beside_an_exclusive_writer", writeExclusive, writeShared, false},
        {"exclusive_writer_beside_a_writer", writeShared, writeExclusive, false},
        {"create_beside_an_exclusive_writer", writeExclusive, createExclusive, false},
        {"exclusive_writer_beside_a_reader", readShared, writeExclusive, true},
        {"reader_denying_writers_beside_an_exclusive_writer", writeExclusive, readDenyingWriters, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because reopening with createExclusive at the end of a case
        // empties the file.
        Write("shared", "content");
        CommonFile first, second;
        ASSERT_EQ(first.Open(Path("shared").c_str(), c.first.creation, c.first.access, c.first.share), 0);
        EXPECT_EQ(second.Open(Path("shared").c_str(), c.second.creation, c.second.access, c.second.share),
                  c.secondOpens ? 0 : 2);
        EXPECT_EQ(second.IsOpen(), c.secondOpens);
        first.Close();
        second.Close();
        // A refused create never truncated the file; a closed file is free again.
        EXPECT_EQ(Read("shared"), "content");
        // The same flags that may have been refused must succeed now, which shows that Close gave
        // up the first open's claim.
        ASSERT_EQ(second.Open(Path("shared").c_str(), c.second.creation, c.second.access, c.second.share), 0);
        second.Close();
    }
}

} // namespace
