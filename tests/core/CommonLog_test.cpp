/*
 * Drives CommonLog against real files in a temporary folder and compares what lands on disk with
 * exact text, sizes or patterns. Most tests put a file under the log's name first, because opening
 * succeeds only where one exists, then print and read the file back while the log is still open.
 * What they read is therefore only what has been flushed. Time stamps, size settings and
 * scrambling are also checked on their own, without a file.
 */
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "core/CommonLog.h"
#include "core/TextConversion.h"

namespace {

using logtest::AfterHeader;
using logtest::ReadAll;
using logtest::ReadUnscrambled;
using logtest::TempFolder;
using logtest::Touch;
using logtest::WithoutTimeStamps;

class CommonLogTest : public testing::Test
{
protected:
    // A log over "test.log" in the test's folder, which is made fixed.
    bool OpenFixed(bool scrambled = false, uint64_t maximum = 1 << 20)
    {
        // The file has to exist before the open, and its old text lets a test see that the open
        // truncates it. The fixed folder keeps the log from searching elsewhere when the open
        // fails.
        Touch(folder / "test.log", "old content that the open truncates");
        log.SetLogFolder(folder.Wide(), true);
        return log.OpenLogFile(u"test.log", maximum, scrambled);
    }
    std::string Body() { return AfterHeader(ReadAll(folder / "test.log")); }

    // The log is declared after the folder and so is destroyed before it, while the folder object
    // its file belongs to still exists.
    TempFolder folder;
    CommonLog log;
};

TEST_F(CommonLogTest, NothingIsCreatedWhereNoLogFileExists)
{
    log.SetLogFolder(folder.Wide(), true);
    EXPECT_FALSE(log.OpenLogFile(u"test.log", 0, false));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
    // Printing to a log that failed to open is allowed: the text is dropped, and no file is
    // created late.
    log.PrintLine("dropped");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST_F(CommonLogTest, HeaderNamesProgramProcessAndLocalTime)
{
    // The requested maximum of 100 is below the smallest size allowed and is raised to
    // kMinimumFileSize, not refused.
    ASSERT_TRUE(OpenFixed(false, 100));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.GetMaxFileSize(), CommonLog::kMinimumFileSize);
    EXPECT_EQ(log.GetLogFilePath(), folder.Wide() + u"/test.log");
    const std::regex header("\r\n/.+ \\(id=[0-9]+\\)----- Debug output started "
                            "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                            "[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} ----- \r\n\r\n");
    // The pattern must match the whole file, so text left from before the open would fail here as
    // well as a malformed header.
    EXPECT_TRUE(std::regex_match(ReadAll(folder / "test.log"), header)) << ReadAll(folder / "test.log");
}

TEST_F(CommonLogTest, LinesRawTextAndLineEnds)
{
    ASSERT_TRUE(OpenFixed());
    // Raw text without a line end leaves the line open, so the next PrintLine first ends it and
    // then writes its stamp. After "raw\r\n" the line is already closed and no extra break
    // appears.
    log.Print("abc");
    log.PrintLine("first %d", 1);
    log.Print("raw\r\n");
    log.PrintLine("second");
    log.Close();
    EXPECT_EQ(WithoutTimeStamps(Body()), "abc\r\nfirst 1\r\nraw\r\nsecond\r\n"
                                         "----------------- end trace -------------------\r\n\r\n");
    // In this regex syntax a dot does not match line ends, so [^]* is used to take the rest of the
    // text across lines.
    const std::regex stamped("abc\r\n[0-9]{2,}:[0-5][0-9]:[0-5][0-9]\\.[0-9]{2} first 1\r\n[^]*");
    EXPECT_TRUE(std::regex_match(Body(), stamped));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(log.GetLogFilePath().empty());
}

TEST_F(CommonLogTest, LongLinesAreCutButStillEnded)
{
    ASSERT_TRUE(OpenFixed());
    const std::string longText(5000, 'x');
    log.PrintLine("%s", longText.c_str());
    log.Print("%s", longText.c_str());
    const std::string body = Body();
    const size_t firstEnd = body.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The limit of 2047 counts the stamp and the line end. The break is at 2045: a stamp of 12
    // characters, with hours below 100, leaves room for 2033 of the 5000 x's.
    EXPECT_EQ(firstEnd + 2, 2047u);
    EXPECT_EQ(body.size() - (firstEnd + 2), 2047u); // raw text cut at 2047 bytes
}

TEST(TimeStampTest, HoursAreNotWrapped)
{
    struct Case
    {
        uint32_t tick;
        const char* text;
    };
    // Ticks are milliseconds and the hundredths are cut, not rounded: 3723456 is 1 h, 2 min and
    // 3.456 s, giving 03.45. In the last case 59.999 s stays 59.99 and does not carry into the
    // minute.
    const Case cases[] = {
        {0, "00:00:00.00 "}, {3723456, "01:02:03.45 "}, {100 * 3600000u + 59999, "100:00:59.99 "}};
    for (const auto& c : cases)
        EXPECT_EQ(CommonLog::TimeStampFor(c.tick), c.text);
}

TEST_F(CommonLogTest, HexDumpLayout)
{
    ASSERT_TRUE(OpenFixed());
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xF0 + i);
    // Twenty bytes give a full row and a row of four. A partial row ends with a blank before its
    // line end, a full one does not. A length that is a multiple of 16 is followed by an empty
    // line, as the dumps of 16 and 0 bytes show.
    log.HexDump(bytes.data(), 20);
    log.HexDump(bytes.data(), 16);
    log.HexDump(bytes.data(), 9);
    log.HexDump(nullptr, 0);
    log.Print("|"); // dumps are not flushed; raw text is
    EXPECT_EQ(Body(), "00000000: f0 f1 f2 f3 f4 f5 f6 f7 - f8 f9 fa fb fc fd fe ff\r\n"
                      "00000010: 00 01 02 03 \r\n"
                      "00000000: f0 f1 f2 f3 f4 f5 f6 f7 - f8 f9 fa fb fc fd fe ff\r\n"
                      "\r\n"
                      "00000000: f0 f1 f2 f3 f4 f5 f6 f7 - f8 \r\n"
                      "\r\n|");
}

TEST_F(CommonLogTest, WrapKeepsTheHeaderAndOverwritesInPlace)
{
    ASSERT_TRUE(OpenFixed(false, 4096));
    // Marked right after the open, the wrap position is the end of the header, so wrapping returns
    // there and leaves the header in place. The 300 lines of roughly 50 bytes come to about 15000
    // and pass the 4096 limit several times.
    log.MarkWrapPosition();
    const uint64_t start = log.GetWrapPosition();
    ASSERT_GT(start, 0u);
    for (int i = 0; i < 300; ++i)
        log.PrintLine("line %03d ------------------------------", i);
    const std::string text = ReadAll(folder / "test.log");
    // A piece that crosses the limit is written whole; nothing starts beyond it.
    EXPECT_LE(text.size(), 4096u + 64u);
    EXPECT_GE(text.size(), 4096u);
    EXPECT_TRUE(text.find("Debug output started") != std::string::npos);
    // The newest line sits right after the header or after older lines, and line 299 is present.
    EXPECT_NE(text.find("line 299"), std::string::npos);
    EXPECT_EQ(text.find("line 000"), std::string::npos);
    const std::string afterHeader = text.substr(start);
    EXPECT_TRUE(std::regex_search(afterHeader, std::regex("^[0-9]{2,}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} line ")))
        << "a line begins right after the header";
}

TEST_F(CommonLogTest, WithoutWrapLinesBeyondTheLimitAreLost)
{
    ASSERT_TRUE(OpenFixed(false, 4096));
    // With wrapping off the earliest lines survive and the later ones are dropped, the reverse of
    // the test above. Reaching the limit does not close the log.
    log.SetWrapEnabled(false);
    for (int i = 0; i < 300; ++i)
        log.PrintLine("line %03d ------------------------------", i);
    const std::string text = ReadAll(folder / "test.log");
    EXPECT_LE(text.size(), 4096u + 64u);
    EXPECT_NE(text.find("line 000"), std::string::npos);
    EXPECT_EQ(text.find("line 299"), std::string::npos);
    EXPECT_TRUE(log.IsOpen());
}

TEST(CommonLogSettingsTest, WrapPositionNeverExceedsTheMaximum)
{
    CommonLog log;
    log.SetMaxFileSize(5000);
    log.SetWrapPosition(2000);
    EXPECT_EQ(log.GetWrapPosition(), 2000u);
    // Lowering the maximum below the wrap position resets that position to 0 instead of moving it
    // to 1000. Afterwards 1001, just one above the maximum, is not taken either.
    log.SetMaxFileSize(1000);
    EXPECT_EQ(log.GetWrapPosition(), 0u);
    log.SetWrapPosition(1001);
    EXPECT_EQ(log.GetWrapPosition(), 0u);
    EXPECT_TRUE(log.IsWrapEnabled());

    log.SetLogFolder(std::u16string(3000, u'a'), false);
    EXPECT_EQ(log.GetLogFolder().size(), 2047u);
    log.SetLogFolder(static_cast<const char16_t*>(nullptr), true);
    EXPECT_TRUE(log.GetLogFolder().empty());
    EXPECT_TRUE(log.IsFolderFixed());
}

TEST(ScrambleTest, DependsOnlyOnByteOffsetAndTable)
{
    uint8_t table[CommonLog::kScrambleTableSize];
    CommonLog::BuildScrambleTable(table);
    std::vector<uint8_t> all(256 * 2);
    // Each value stands at two neighbouring offsets, 0, 0, 1, 1 and so on.
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i / 2);
    std::vector<uint8_t> scrambled = all;
    CommonLog::ScrambleLogBytes(scrambled.data(), scrambled.size(), 1000, table);
    EXPECT_NE(scrambled, all);
    // Scrambling piecewise at the same offsets gives the same bytes; the offset counts mod 256.
    std::vector<uint8_t> pieces = all;
    CommonLog::ScrambleLogBytes(pieces.data(), 7, 1000, table);
    // The second piece starts at 1007 + 768 = 1775. Both 1007 and 1775 leave 239 when divided by
    // 256, so the result must equal that of the single call.
    CommonLog::ScrambleLogBytes(pieces.data() + 7, pieces.size() - 7, 1000 + 7 + 256 * 3, table);
    EXPECT_EQ(pieces, scrambled);
    // Every offset maps the 256 byte values one to one, so a reader can restore them.
    for (uint64_t offset = 0; offset < 256; ++offset) {
        std::vector<bool> seen(256, false);
        for (int b = 0; b < 256; ++b) {
            uint8_t value = static_cast<uint8_t>(b);
            CommonLog::ScrambleLogBytes(&value, 1, offset, table);
            ASSERT_FALSE(seen[value]) << offset;
            seen[value] = true;
            CommonLog::UnscrambleLogBytes(&value, 1, offset, table);
            ASSERT_EQ(value, b);
        }
    }
}

TEST_F(CommonLogTest, ScrambledFilesRestoreExactlyAlsoAfterAWrap)
{
    ASSERT_TRUE(OpenFixed(true, 4096));
    log.MarkWrapPosition();
    // About 24 bytes a line makes some 4800 for the 200 lines, enough to wrap. Since the
    // scrambling depends on the byte offset, overwritten parts can be restored without knowing
    // where the wrap took place.
    for (int i = 0; i < 200; ++i)
        log.PrintLine("secret %03d", i);
    log.HexDump("\x01\x02\x03", 3);
    // The dump is not flushed by itself; this raw text brings it to disk before the file is read.
    log.Print("|");
    const std::string raw = ReadAll(folder / "test.log");
    EXPECT_EQ(raw.find("secret"), std::string::npos);
    EXPECT_EQ(raw.find("Debug output started"), std::string::npos);
    const std::string plain = ReadUnscrambled(folder / "test.log");
    EXPECT_NE(plain.find("Debug output started"), std::string::npos);
    EXPECT_NE(plain.find("secret 199\r\n00000000: 01 02 03 \r\n"), std::string::npos);
    EXPECT_TRUE(log.IsScrambled());
}

TEST_F(CommonLogTest, SymbolicLinksAndSpecialFilesAreNotLogFiles)
{
    Touch(folder / "target.txt", "keep");
    std::filesystem::create_symlink(folder / "target.txt", folder / "test.log");
    log.SetLogFolder(folder.Wide(), true);
    EXPECT_FALSE(log.OpenLogFile(u"test.log", 0, false));
    // The unchanged text shows that the link was not followed: the target was neither truncated
    // nor given a header.
    EXPECT_EQ(ReadAll(folder / "target.txt"), "keep");

    // A directory under the log's name is refused too (and a FIFO would not block the open).
    std::filesystem::create_directory(folder / "dir.log");
    EXPECT_FALSE(log.OpenLogFile(u"dir.log", 0, false));
}

TEST_F(CommonLogTest, AFileHeldByAnotherWriterLeadsToNumberedNames)
{
    Touch(folder / "held.log", "another writer's text");
    // The other writer (another process of the library, or another log object) holds its file as
    // the logs do, keeping other writers out.
    CommonLog holder;
    holder.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(holder.OpenLogFile(u"held.log", 0, false));
    // Taken after the holder's open, so this is the holder's own header and not the text put there
    // first.
    const std::string heldContent = ReadAll(folder / "held.log");

    log.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(log.OpenLogFile(u"held.log", 0, false));
    // The number goes before the extension. Only held.log was prepared, so a numbered file need
    // not exist beforehand.
    EXPECT_EQ(log.GetLogFilePath(), folder.Wide() + u"/held(1).log");
    CommonLog third;
    third.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(third.OpenLogFile(u"held.log", 0, false));
    EXPECT_EQ(third.GetLogFilePath(), folder.Wide() + u"/held(2).log");
    EXPECT_EQ(ReadAll(folder / "held.log"), heldContent); // neither truncated nor written

    // Once all ten names are taken the folder counts as failed.
    std::vector<std::unique_ptr<CommonLog>> others;
    // With held.log and the numbers 1 and 2 in use, 3 to 9 complete the ten names. The logs are
    // kept in the vector because each must stay open to hold its file.
    for (int k = 3; k <= 9; ++k) {
        others.push_back(std::make_unique<CommonLog>());
        others.back()->SetLogFolder(folder.Wide(), true);
        ASSERT_TRUE(others.back()->OpenLogFile(u"held.log", 0, false)) << k;
    }
    CommonLog refused;
    refused.SetLogFolder(folder.Wide(), true);
    EXPECT_FALSE(refused.OpenLogFile(u"held.log", 0, false));

    // A name without an extension gets the number appended.
    Touch(folder / "plain", "");
    CommonLog plainHolder, plainNext;
    plainHolder.SetLogFolder(folder.Wide(), true);
    plainNext.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(plainHolder.OpenLogFile(u"plain", 0, false));
    ASSERT_TRUE(plainNext.OpenLogFile(u"plain", 0, false));
    EXPECT_EQ(plainNext.GetLogFilePath(), folder.Wide() + u"/plain(1)");
}

TEST_F(CommonLogTest, FallsBackToTheCurrentAndTheTemporaryFolder)
{
    TempFolder current("_current");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(current.path);
    Touch(current / "test.log");
    log.SetLogFolder(folder.Wide(), false); // holds no log file
    const bool opened = log.OpenLogFile(u"test.log", 0, false);
    // The current folder belongs to the whole process, so it is restored before the assertion,
    // which could leave the test early. That is why the result of the open is stored first.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened);
    // The log now reports the folder where it found the file, not the one it was given. The
    // canonical form is compared because the temporary path may contain symbolic links.
    EXPECT_EQ(WideToUtf8(log.GetLogFolder()), std::filesystem::canonical(current.path).string());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST_F(CommonLogTest, FolderAndNameLongerThanThePathLimitCountAsAFailure)
{
    // The folder setting itself keeps up to 2047 characters, so the 600 added here remain and the
    // failure has to come from creating the file.
    log.SetLogFolder(folder.Wide() + u"/" + std::u16string(600, u'd'), true);
    EXPECT_FALSE(log.CreateLogFile(u"test.log"));
}

} // namespace
