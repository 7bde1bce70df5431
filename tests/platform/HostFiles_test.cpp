/*
 * Runs the platform layer's file calls against real files, folders, links and a FIFO, and checks
 * both the result and the Win32-style code left behind. A failing call reports its reason through
 * `LastHostError`, so each test reads it before making another host call. Tests that touch the
 * disk share a fixture that gives each its own temporary folder and removes it afterwards. The
 * path-text tests need no folder: they check the conversions between host bytes, UTF-16 and
 * readable text against one another.
 */
#include "support/UniqueTempPath.h"
#include "platform/HostFiles.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform;

class HostFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::MakeUniqueTempFolder("qs_hostfiles");
    }
    void TearDown() override
    {
        // The overload with an error code does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Returns a temporary string, so a `c_str()` taken from it is valid only within the same full
    // expression.
    std::string P(const char* name) const { return (root / name).string(); }

    fs::path root;
};

TEST_F(HostFiles, ErrnoValuesBecomeWin32Codes)
{
    // ENOENT is a missing name, while ENOTDIR means that a part of the path is not a folder.
    // EWOULDBLOCK is what a non-blocking `flock` gives when another holder has the lock.
    const struct
    {
        int errnoValue;
        uint32_t code;
    } cases[] = {
        {ENOENT, Win32Error::FileNotFound}, {ENOTDIR, Win32Error::PathNotFound},
        {EACCES, Win32Error::AccessDenied}, {EEXIST, Win32Error::AlreadyExists},
        {ENOSPC, Win32Error::DiskFull},     {ENOTEMPTY, Win32Error::DirNotEmpty},
        {EROFS, Win32Error::WriteProtect},  {EWOULDBLOCK, Win32Error::SharingViolation},
        {ENOMEDIUM, Win32Error::NotReady},  {ENAMETOOLONG, Win32Error::FilenameExcedRange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostErrorFromErrno(c.errnoValue), c.code) << c.errnoValue;
}

TEST_F(HostFiles, FoldersOpenOnlyWhenAllowed)
{
    // The last argument decides whether a folder may be opened. Without it the folder is refused
    // even though no access is asked for.
    EXPECT_EQ(OpenHostFile(root.string(), 0, 0, HostDisposition::OpenExisting, false), kInvalidHostFile);
    EXPECT_EQ(LastHostError(), Win32Error::AccessDenied);
    // POSIX `open` refuses a directory for writing with EISDIR, so write access to a folder cannot
    // simply be passed on as a write flag.
    const HostFile folder =
        OpenHostFile(root.string(), kHostAccessWrite, 0, HostDisposition::OpenExisting, true);
    ASSERT_NE(folder, kInvalidHostFile);
    EXPECT_TRUE(CloseHostFile(folder));
}

TEST_F(HostFiles, MovesNeverReplace)
{
    std::ofstream(P("a")) << "a";
    std::ofstream(P("b")) << "b";
    // A plain POSIX `rename` would silently replace `b`. The refused move must also leave `a` in
    // place, since the next move uses it.
    EXPECT_FALSE(MoveHostEntry(P("a"), P("b")));
    EXPECT_EQ(LastHostError(), Win32Error::AlreadyExists);
    EXPECT_TRUE(MoveHostEntry(P("a"), P("c")));
    EXPECT_TRUE(fs::exists(P("c")));
}

TEST_F(HostFiles, LinksAreDescribedAndRemovedAsThemselves)
{
    fs::create_directory(P("target"));
    // This file shows that removing the link leaves the target alone, and it is also what makes
    // the target's own removal fail as not empty.
    std::ofstream(root / "target" / "kept") << "x";
    fs::create_directory_symlink(P("target"), P("link"));
    HostAttributeData data;
    ASSERT_TRUE(GetHostAttributes(P("link"), data));
    EXPECT_EQ(data.attributes & (kHostAttributeReparsePoint | kHostAttributeDirectory),
              kHostAttributeReparsePoint | kHostAttributeDirectory);
    EXPECT_TRUE(RemoveHostFolder(P("link")));
    EXPECT_TRUE(fs::exists(root / "target" / "kept"));
    EXPECT_FALSE(RemoveHostFolder(P("target")));
    EXPECT_EQ(LastHostError(), Win32Error::DirNotEmpty);
}

TEST_F(HostFiles, VolumeFactsNameTheMountPoint)
{
    HostVolumeFacts facts;
    // Neither part of this path exists, so the answer has to come from the folder above them.
    ASSERT_TRUE(QueryHostVolume(P("missing/deeper"), facts));
    ASSERT_FALSE(facts.mountRoot.empty());
    EXPECT_EQ(facts.mountRoot.back(), '/');
    // `rfind` with position 0 tests for a prefix. The final slash is cut so that a mount point
    // equal to the folder itself still matches; for "/" the prefix becomes empty and matches at 0.
    EXPECT_EQ(root.string().rfind(facts.mountRoot.substr(0, facts.mountRoot.size() - 1), 0), 0u);
    EXPECT_GT(facts.maxComponentLength, 0u);
    uint64_t device = 0;
    ASSERT_TRUE(GetHostDevice(root.string(), device));
    EXPECT_EQ(device, facts.device);
}

// Host names are bytes: every path converts to UTF-16 and back to exactly its bytes, valid UTF-8
// as its characters; as text each stray byte becomes U+FFFD.
TEST(HostPathText, EveryByteSurvivesAndTextShowsStrayBytes)
{
    // Each bad byte gives its own EF BF BD, so the three bytes ED A0 80 become three marks, not
    // one. In the last row F0 90 82 80 is U+10080, in UTF-16 D800 DC80, and the way back must keep
    // that pair whole before the stray byte.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string text;
    } rows[] = {
        {"ascii", "/src/a.txt", "/src/a.txt"},
        {"unicode", "/\xc3\x9cn\xc3\xaf/\xe6\x97\xa5\xf0\x9f\x98\x80", "/\xc3\x9cn\xc3\xaf/\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"stray byte", "bad\xff name", "bad\xef\xbf\xbd name"},
        {"lone continuation", "\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"encoded surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut short", "a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"stray after a pair", "\xf0\x90\x82\x80\xdc", "\xf0\x90\x82\x80\xef\xbf\xbd"},
    };
    for (const auto& row : rows) {
        const std::u16string wide = HostPathToUtf16(row.bytes);
        EXPECT_EQ(Utf16ToHostPath(wide), row.bytes) << row.name;
        EXPECT_EQ(HostPathLength(wide), row.bytes.size()) << row.name;
        EXPECT_EQ(HostNameToText(row.bytes), row.text) << row.name;
        // A stray byte changes the text, so a row is valid UTF-8 exactly when its two columns are
        // equal. The strict conversion is tried on those rows only.
        EXPECT_EQ(IsValidUtf8(row.bytes), row.bytes == row.text) << row.name;
        std::u16string strict;
        if (row.bytes == row.text) {
            ASSERT_TRUE(Utf8ToUtf16(row.bytes, strict)) << row.name;
            EXPECT_EQ(wide, strict) << row.name;
        }
    }
}

// Wide text that no host bytes gave (a surrogate without its partner) is counted as the bytes it
// becomes.
TEST(HostPathText, TheLengthOfWideTextIsThatOfItsBytes)
{
    // Beside ordinary text these hold a high surrogate alone, one between letters, a pair in the
    // wrong order and two low ones in a row. Lengths are in bytes: U+1F600 is two UTF-16 units but
    // four bytes.
    const std::u16string texts[] = {u"", u"plain", u"\u00e9t\u00e9", u"\u65e5\u672c", u"\U0001F600",
                                    std::u16string(1, char16_t(0xD800)), std::u16string(u"a") + char16_t(0xDBFF) + u"b",
                                    std::u16string(1, char16_t(0xDFFF)) + char16_t(0xD83D),
                                    std::u16string(1, char16_t(0xDCFE)) + char16_t(0xDC7F)};
    for (const std::u16string& text : texts)
        EXPECT_EQ(HostPathLength(text), Utf16ToHostPath(text).size()) << Utf16ToHostPath(text);
}

// No open of a host file waits: a FIFO is refused for reading and for writing, and a file is
// read and written as before (its descriptor blocking again).
TEST_F(HostFiles, OpensNeverWaitForAFifo)
{
    alarm(30); // an open that waits ends the program instead of hanging it
    ASSERT_EQ(mkfifo(P("pipe").c_str(), 0644), 0);
    // No other end is open. On Linux a non-blocking open for writing then fails, but one for
    // reading or for both succeeds, so refusing all three takes more than the result of `open`.
    for (const uint32_t access : {kHostAccessRead, kHostAccessWrite, kHostAccessRead | kHostAccessWrite}) {
        EXPECT_EQ(OpenHostFile(P("pipe"), access, kHostShareRead, HostDisposition::OpenExisting, false),
                  kInvalidHostFile)
            << access;
        EXPECT_EQ(LastHostError(), Win32Error::OpenFailed) << access;
    }
    std::ofstream(P("file")) << "bytes";
    const HostFile file = OpenHostFile(P("file"), kHostAccessRead, kHostShareRead, HostDisposition::OpenExisting, false);
    ASSERT_NE(file, kInvalidHostFile);
    // The flag belongs to the open file and would affect later reads and writes, so it must be
    // gone by the time the caller gets the descriptor.
    EXPECT_EQ(fcntl(file, F_GETFL) & O_NONBLOCK, 0);
    CloseHostFile(file);
    // The alarm counts for the whole process and would otherwise end a later test.
    alarm(0);
}

} // namespace
