/*
 * Checks StorageLog as a writer of log files and as a mirror to the debug output. The name of the
 * file found by Open decides whether API entries, the full trace and scrambling are on. TraceCall
 * and LogCall advance the sequence number, while continuations, results and dumps repeat it, so
 * the expected texts show which entries belong together. The mirror tests rely on the global debug
 * trace, which their fixture starts and stops around each test, and read the mirrored text from
 * stderr.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "core/DebugTrace.h"
#include "core/StorageLog.h"
#include "platform/DebugOut.h"
#include "platform/Thread.h"

namespace {

using logtest::AfterHeader;
using logtest::ReadAll;
using logtest::ReadUnscrambled;
using logtest::TempFolder;
using logtest::Touch;
using logtest::WithoutTimeStamps;

// Gives each test a folder and a closed log. OpenWith must come before Body, because it stores the
// file name that Body reads.
class StorageLogTest : public testing::Test
{
protected:
    bool OpenWith(const std::string& name)
    {
        fileName = name;
        Touch(folder / name);
        log.SetLogFolder(folder.Wide(), true);
        return log.Open();
    }
    // The entries after the start header, without time stamps.
    std::string Body()
    {
        // Body asks the log itself whether to unscramble, so one helper serves the plain and the
        // scrambled files.
        const std::string text =
            log.IsScrambled() ? ReadUnscrambled(folder / fileName) : ReadAll(folder / fileName);
        return WithoutTimeStamps(AfterHeader(text));
    }

    TempFolder folder;
    std::string fileName;
    Storage::StorageLog log;
};

struct FileCase
{
    const char* name;
    bool api, full, scrambled;
};

TEST_F(StorageLogTest, TheFileFoundDecidesEntriesAndScrambling)
{
    // A full log also counts as an API log. The plain file has neither trace and is the only one
    // that can be read directly.
    const FileCase cases[] = {
        {"QS_Storage_full.log", true, true, true},
        {"QS_Storage_api.log", true, false, true},
        {"QS_Storage.log", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and log, so a file from an earlier case cannot be picked
        // up and the numbers start over.
        TempFolder own(c.name);
        Storage::StorageLog each;
        Touch(own / c.name);
        each.SetLogFolder(own.Wide(), true);
        ASSERT_TRUE(each.Open());
        EXPECT_TRUE(each.IsOpened());
        EXPECT_EQ(each.IsApiTrace(), c.api);
        EXPECT_EQ(each.IsFullTrace(), c.full);
        EXPECT_EQ(each.IsScrambled(), c.scrambled);
        each.TraceCall("QS_Call(0x%08x)", 0x1234u);
        const std::string raw = ReadAll(own / c.name);
        EXPECT_EQ(raw.find("QS_Call") == std::string::npos, c.scrambled);
        const std::string body =
            WithoutTimeStamps(AfterHeader(c.scrambled ? ReadUnscrambled(own / c.name) : raw));
        std::string intro;
        if (c.api) {
            // The introduction is written under number 0 before any call, which is why the call
            // below has number 1. The full trace adds the thread id after the number, as in "0:
            // <id>: QS_Storage Version".
            intro = "0: " + std::string(c.full ? std::to_string(platform::CurrentThreadId()) + ": " : "") +
                    "QS_Storage Version: " + Storage::kLibraryVersionText + "\r\n\r\n";
            EXPECT_EQ(body.substr(0, intro.size()), intro);
            EXPECT_NE(body.find("Logging Level: 512\r\n\r\n"), std::string::npos);
            EXPECT_NE(body.find("Process module name: /"), std::string::npos);
        } else {
            EXPECT_EQ(body.find("Version"), std::string::npos);
            EXPECT_EQ(body.find("Logging Level"), std::string::npos);
        }
        const std::string call =
            c.full ? "1: " + std::to_string(platform::CurrentThreadId()) + ": QS_Call(0x00001234)\r\n"
                   : "1: QS_Call(0x00001234)\r\n";
        // Only the end is compared, since the lines between introduction and call depend on the
        // running process.
        EXPECT_EQ(body.substr(body.size() - call.size()), call);
    }
}

TEST_F(StorageLogTest, NoLogFileMeansNothingIsWritten)
{
    log.SetLogFolder(folder.Wide(), true);
    EXPECT_FALSE(log.Open());
    EXPECT_FALSE(log.IsOpened());
    log.TraceCall("call");
    EXPECT_EQ(log.GetSequenceNumber(), 1u); // numbers advance whether or not a file takes them
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST_F(StorageLogTest, ContinuationsShareTheCallsNumber)
{
    // The plain file takes calls, continuations and results but drops TraceLine and LogError.
    ASSERT_TRUE(OpenWith("QS_Storage.log"));
    log.TraceCall("first %s", "call");
    log.TraceContinue("%d", -97038);
    log.LogResult("0::16");
    // LogCall takes finished text, so the percent sign arrives unchanged, while TraceCall formats
    // its arguments.
    log.LogCall("second 100% sure");
    log.TraceLine("not in the plain file");
    log.LogError("nor this");
    EXPECT_EQ(Body(), "1: first call\r\n1: -97038\r\n1: 0::16\r\n2: second 100% sure\r\n");
}

TEST_F(StorageLogTest, TraceLinesLeaveAnEmptyLineInTheApiFile)
{
    ASSERT_TRUE(OpenWith("QS_Storage_api.log"));
    // The introduction names the process, so its text is not fixed. It is read before the first
    // entry and its length is cut off the later body.
    const std::string intro = Body();
    log.TraceCall("call");
    log.TraceLine("Error #%d: %s", -97038, "Bad Parameter");
    log.LogLine("Using SPTI (%d) Transport mode", 86);
    EXPECT_EQ(Body().substr(intro.size()),
              "1: call\r\n1: Error #-97038: Bad Parameter\r\n\r\n1: Using SPTI (86) Transport mode\r\n\r\n");
}

TEST_F(StorageLogTest, BufferAndStringDumps)
{
    ASSERT_TRUE(OpenWith("QS_Storage.log"));
    log.TraceCall("call");
    // 65 bytes are 16 words and one byte over: the first line starts with 0x00000011, and the last
    // byte stands alone on a second line as 0x000000ab.
    std::vector<uint8_t> bytes(65, 0);
    bytes[0] = 0x11;
    bytes[64] = 0xAB;
    // A length of zero and a null pointer each write nothing, not even the mark that QorLog prints
    // for an empty dump.
    log.DumpBuffer(0, bytes.data(), false);
    log.DumpBuffer(65, nullptr, false);
    log.DumpBuffer(65, bytes.data(), true);
    // The terminating zero is included, so AB is six bytes: one whole word and a rest of two zero
    // bytes.
    log.DumpWideString(u"AB");
    std::string first = "1< 0x00000011";
    for (int i = 1; i < 16; ++i)
        first += " 0x00000000";
    EXPECT_EQ(Body(), "1: call\r\n" + first + "\r\n1< 0x000000ab\r\n1> 0x00420041 0x00000000\r\n");
}

TEST_F(StorageLogTest, MaximumFileSizeIsTheOneTheNextOpenUses)
{
    EXPECT_EQ(log.GetMaxFileSize(), Storage::StorageLog::kDefaultMaxFileSize);
    log.SetMaxFileSize(100);
    EXPECT_EQ(log.GetConfiguredMaxFileSize(), 100u);
    ASSERT_TRUE(OpenWith("QS_Storage.log"));
    // The qualified call reads the value the base class works with. It got its minimum instead of
    // the requested 100, while StorageLog itself goes on reporting 100.
    EXPECT_EQ(log.CommonLog::GetMaxFileSize(), CommonLog::kMinimumFileSize);
    EXPECT_EQ(log.GetMaxFileSize(), 100u);
}

// Turns the debug output on for one test at a time. The trace is global state, so it is stopped
// before the start as well, in case something else left it running.
class StorageLogMirrorTest : public StorageLogTest
{
protected:
    void SetUp() override
    {
        platform::SetDebugOutputEnabled(true);
        StopDebugTrace();
        ASSERT_TRUE(StartDebugTrace());
        // The module name becomes the prefix of each mirrored line.
        SetDebugTraceModule("Quillora Advanced Data");
    }
    // Runs even if the assertion in SetUp failed, so the debug output does not stay on for later
    // tests.
    void TearDown() override
    {
        StopDebugTrace();
        platform::SetDebugOutputEnabled(false);
    }
};

TEST_F(StorageLogMirrorTest, LevelMaskSetsTheTraceLevelWhileMirroring)
{
    struct Case
    {
        uint64_t mask;
        int32_t traceLevel;
    };
    // The values sit on both sides of each border: 0x10000000 and above gives 4, 101 up to
    // 0x0FFFFFFF gives 1, and 100 or less, tested down to 5, gives 3.
    const Case cases[] = {{0xFFFFFFFF, 4}, {0x10000000, 4}, {0x0FFFFFFF, 1}, {512, 1},
                          {101, 1},        {100, 3},        {5, 3}};
    log.SetDebugMirror(true);
    for (const auto& c : cases) {
        // Reset before each case so that the level read back can only come from this SetLevel.
        SetDebugTraceLevel(-1);
        log.SetLevel(c.mask);
        EXPECT_EQ(GetDebugTraceLevel(), c.traceLevel) << c.mask;
        EXPECT_EQ(log.GetLevel(), c.mask);
    }
    // Without the mirror, SetLevel must leave the global trace level alone.
    log.SetDebugMirror(false);
    SetDebugTraceLevel(-1);
    log.SetLevel(512);
    EXPECT_EQ(GetDebugTraceLevel(), -1);
}

TEST_F(StorageLogMirrorTest, EntriesAreMirroredAsPlainText)
{
    ASSERT_TRUE(OpenWith("QS_Storage.log"));
    log.SetTraceEcho(true);
    testing::internal::CaptureStderr();
    // The text holds %s and a lone percent sign; reaching stderr unchanged proves that it is not
    // used as a format string.
    log.LogCall("QS_Format(\"%s\" 100%)");
    log.SetLevel(4);
    log.DumpWideString(u"A");
    log.DumpBuffer(4, "\x01\x02\x03\x04", false); // level 4: buffers are not mirrored
    log.TraceLine("never mirrored");
    const std::string mirrored = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mirrored, "Quillora Advanced Data: 1: QS_Format(\"%s\" 100%)\r\n"
                        "Quillora Advanced Data: 1> 0x00000041\r\n");
}

TEST_F(StorageLogMirrorTest, LevelZeroStopsTheCallMirror)
{
    // No file is opened here, so this also shows that mirroring works without one.
    log.SetDebugMirror(true);
    log.SetLevel(0);
    testing::internal::CaptureStderr();
    // The call is not printed at level 0 but still takes number 1, which the dump at level 5 then
    // shows.
    log.TraceCall("quiet");
    log.SetLevel(5);
    log.DumpBuffer(2, "\x01\x02", true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillora Advanced Data: 1< 0x00000102\r\n");
}

} // namespace
