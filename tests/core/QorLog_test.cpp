/*
 * Drives QorLog against files in temporary folders and checks which file it opens, which traces
 * that choice turns on and what text reaches the disk. A log opens only if a file with one of its
 * expected names is already there, so the tests create that file with Touch before they call Open.
 * What was written is read back from disk, and AfterHeader and WithoutTimeStamps cut away the
 * parts that differ from run to run. Later tests follow one log through suspending, resuming and
 * full closing, and then check the word format of dumps.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "core/QorLog.h"
#include "core/TextConversion.h"

namespace {

using logtest::AfterHeader;
using logtest::IsolatedFolders;
using logtest::ReadAll;
using logtest::ReadUnscrambled;
using logtest::TempFolder;
using logtest::Touch;
using logtest::WithoutTimeStamps;

// One folder content and the state the log must have after Open.
struct Selection
{
    std::vector<std::string> present;
    const char* used; // null: nothing opens
    bool full, call, command, scrambled;
};

TEST(QorLogTest, TheFirstExistingFileChoosesWhatIsTraced)
{
    // The first two rows also hold the plain file, so they prove that the full and the api file
    // are each preferred to it. The last row holds only a name that QorLog does not look for: Open
    // must fail and the three trace flags must stay off.
    const Selection cases[] = {
        {{"tovin_ryxfull.log", "tovin_ryx.log"}, "tovin_ryxfull.log", true, true, true, true},
        {{"tovin_ryxapi.log", "tovin_ryx.log"}, "tovin_ryxapi.log", true, true, false, true},
        {{"tovin_ryx.log"}, "tovin_ryx.log", false, false, true, false},
        {{"QS_Storage.log"}, nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        for (const auto& name : c.present)
            Touch(folder / name);
        QorLog log;
        log.SetLogFolder(folder.Wide(), true);
        ASSERT_EQ(log.Open(0), c.used != nullptr);
        EXPECT_EQ(log.IsFullTrace(), c.full);
        EXPECT_EQ(log.IsCallTrace(), c.call);
        EXPECT_EQ(log.IsCommandTrace(), c.command);
        // With nothing open there is no path or content to check, and c.used is null, which the
        // path and string operations below cannot take.
        if (c.used == nullptr)
            continue;
        EXPECT_EQ(log.GetLogFilePath(), folder.Wide() + u"/" + Utf8ToWide(c.used));
        EXPECT_EQ(log.IsScrambled(), c.scrambled);
        EXPECT_EQ(log.GetMaxFileSize(), QorLog::kDefaultMaxFileSize);
        log.PrintLine("marker");
        const std::string raw = ReadAll(folder / c.used);
        // A scrambled file must hide the marker in its raw bytes and show it after unscrambling.
        // For the plain file both checks turn around, since unscrambling readable text garbles it.
        EXPECT_EQ(raw.find("marker") == std::string::npos, c.scrambled);
        EXPECT_EQ(ReadUnscrambled(folder / c.used).find("marker") != std::string::npos, c.scrambled);
    }
}

TEST(QorLogTest, WithoutAnyLogFileNothingOpensAndNothingIsCreated)
{
    // No folder is given to the log here, so Open has to search. The current and the runtime
    // folder are both checked afterwards, because a wrongly created log could land in either.
    IsolatedFolders isolated;
    QorLog log;
    EXPECT_FALSE(log.Open(0));
    EXPECT_TRUE(std::filesystem::is_empty(isolated.current.path));
    EXPECT_TRUE(std::filesystem::is_empty(isolated.runtime.path));
}

TEST(QorLogTest, AnEmptyFolderFallsBackToTheTemporaryRyxStorageEngineFolder)
{
    IsolatedFolders isolated;
    std::filesystem::create_directory(isolated.runtime / "RyxStorageEngine");
    Touch(isolated.runtime / "RyxStorageEngine" / "tovin_ryx.log");
    QorLog log;
    ASSERT_TRUE(log.Open(0));
    EXPECT_EQ(WideToUtf8(log.GetLogFolder()), (isolated.runtime / "RyxStorageEngine").string());
    EXPECT_FALSE(log.IsFolderFixed());
}

TEST(QorLogTest, SuspendAndResumeContinueAtTheSamePosition)
{
    TempFolder folder;
    Touch(folder / "tovin_ryx.log");
    QorLog log;
    log.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(log.Open(0));
    log.PrintLine("before");
    // With false the file is closed but its position is kept, so the log counts as suspended and
    // the next Open appends.
    ASSERT_TRUE(log.EndTrace(false));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(log.IsSuspended());
    const std::string suspended = ReadAll(folder / "tovin_ryx.log");
    // The saved position is the full file size, end-trace line included; a smaller value would let
    // the resumed log overwrite its own ending.
    EXPECT_EQ(log.GetSavedPosition(), suspended.size());

    ASSERT_TRUE(log.Open(0));
    log.PrintLine("after");
    const std::string text = WithoutTimeStamps(AfterHeader(ReadAll(folder / "tovin_ryx.log")));
    const std::string expectedStart = "before\r\n----------------- end trace -------------------\r\n\r\n"
                                      "\r\n----- Debug output started ";
    // The new start line carries a time, so the text is compared up to that point only, and the
    // next check picks up again behind it.
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(text.find(" ----- \r\n\r\n\r\nafter\r\n"), std::string::npos) << text;

    // Closing fully forgets the suspension: the next open starts the file afresh.
    log.EndTrace(true);
    EXPECT_FALSE(log.IsSuspended());
    ASSERT_TRUE(log.Open(0));
    EXPECT_EQ(ReadAll(folder / "tovin_ryx.log").find("before"), std::string::npos);
}

TEST(QorLogTest, CloseSuspendsAndOpeningAnOpenLogChangesNothing)
{
    TempFolder folder;
    Touch(folder / "tovin_ryx.log");
    Touch(folder / "tovin_ryxfull.log");
    QorLog log;
    log.SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(log.Open(0));
    // Removing the full file makes a repeated search visible: a second Open that looked again
    // would find only the plain file and turn the full trace off.
    std::filesystem::remove(folder / "tovin_ryxfull.log");
    EXPECT_TRUE(log.Open(0));
    EXPECT_TRUE(log.IsFullTrace());
    log.Close();
    EXPECT_TRUE(log.IsSuspended());
}

// Opens the plain, unscrambled log before each test so that Body can be compared as exact text.
// Members are destroyed in reverse order, so log goes before the folder that holds its file.
class QorDumpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Touch(folder / "tovin_ryx.log");
        log.SetLogFolder(folder.Wide(), true);
        ASSERT_TRUE(log.Open(0));
    }
    std::string Body() { return WithoutTimeStamps(AfterHeader(ReadAll(folder / "tovin_ryx.log"))); }

    TempFolder folder;
    QorLog log;
};

TEST_F(QorDumpTest, CallDataAsWords)
{
    // The counter starts at 1. The dumps below do not use it; they print the number passed by the
    // caller.
    EXPECT_EQ(log.NextCallNumber(), 1u);
    EXPECT_EQ(log.NextCallNumber(), 2u);
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    // Full words are read as little-endian, so 01 02 03 04 gives 0x04030201, while the bytes left
    // over keep their order, so 05 06 gives 0x00000506. The flag picks the mark, '>' for false and
    // '<' for true, and a length of zero still writes the mark.
    log.DumpCallData(7, 6, six, false);
    log.DumpCallData(7, 0, six, true);
    std::vector<uint8_t> many(130);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint8_t>(i);
    // A line takes 16 words. 130 bytes are 32 words and 2 bytes, which gives two full lines and a
    // third with bytes 128 and 129 as 0x00008081.
    log.DumpCallData(9, 130, many.data(), true);
    // The terminating zero is dumped too: ABC makes four 16-bit units, hence two whole words.
    log.DumpCallString(3, u"ABC");

    std::string words;
    for (int w = 0; w < 16; ++w) {
        char text[16];
        std::snprintf(text, sizeof text, " 0x%02x%02x%02x%02x", 4 * w + 3, 4 * w + 2, 4 * w + 1, 4 * w);
        words += text;
    }
    std::string second;
    for (int w = 16; w < 32; ++w) {
        char text[16];
        std::snprintf(text, sizeof text, " 0x%02x%02x%02x%02x", 4 * w + 3, 4 * w + 2, 4 * w + 1, 4 * w);
        second += text;
    }
    EXPECT_EQ(Body(), "7> 0x04030201 0x00000506\r\n"
                      "7<\r\n"
                      "9<" +
                          words + "\r\n" + "9<" + second + "\r\n" +
                          "9< 0x00008081\r\n"
                          "3> 0x00420041 0x00000043\r\n");
}

} // namespace
