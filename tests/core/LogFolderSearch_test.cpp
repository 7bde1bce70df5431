// Which file the API log and the engine log take when their folder is not fixed: every name is
// looked for in the log folder, then in the current folder, then in the temporary one, and the
// first name found anywhere wins.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "core/QorLog.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"

namespace {

using logtest::IsolatedFolders;
using logtest::TempFolder;
using logtest::Touch;

enum Place { kLogFolder, kCurrent, kTemporary };

struct Present
{
    Place place;
    int name; // 0 the full file, 1 the API file, 2 the plain file
};

struct SearchCase
{
    const char* what;
    std::vector<Present> present;
    int used; // the name opened; -1 nothing opens
    Place where;
};

const SearchCase kCases[] = {
    {"the plain file alone in the log folder", {{kLogFolder, 2}}, 2, kLogFolder},
    {"the API file alone in the log folder", {{kLogFolder, 1}}, 1, kLogFolder},
    {"the full file alone in the log folder", {{kLogFolder, 0}}, 0, kLogFolder},
    {"the log folder before the fallbacks", {{kTemporary, 1}, {kCurrent, 1}, {kLogFolder, 1}}, 1, kLogFolder},
    {"the current folder before the temporary one", {{kTemporary, 2}, {kCurrent, 2}}, 2, kCurrent},
    {"a file only in the temporary folder", {{kTemporary, 2}}, 2, kTemporary},
    {"a better name in a fallback wins", {{kLogFolder, 2}, {kCurrent, 0}}, 0, kCurrent},
    {"no file anywhere", {}, -1, kLogFolder},
};

// Runs every case on a fresh log; `open` opens it, `traces` checks the switches for a name.
template <class Log, class Open, class Traces>
void CheckSearch(const char* const (&names)[3], Open open, Traces traces)
{
    for (const SearchCase& c : kCases) {
        SCOPED_TRACE(c.what);
        IsolatedFolders isolated;
        TempFolder logFolder("_log");
        const std::filesystem::path places[] = {std::filesystem::canonical(logFolder.path),
                                                std::filesystem::canonical(isolated.current.path),
                                                std::filesystem::canonical(isolated.Temporary())};
        for (const Present& p : c.present)
            Touch(places[p.place] / names[p.name]);
        Log log;
        log.SetLogFolder(Utf8ToWide(places[kLogFolder].string()), false);
        ASSERT_EQ(open(log), c.used >= 0);
        if (c.used >= 0) {
            EXPECT_EQ(WideToUtf8(log.GetLogFilePath()), (places[c.where] / names[c.used]).string());
            EXPECT_EQ(WideToUtf8(log.GetLogFolder()), places[c.where].string());
            traces(log, c.used);
            continue;
        }
        // A failed search leaves the folder where it was, so the next open looks there again.
        EXPECT_EQ(WideToUtf8(log.GetLogFolder()), places[kLogFolder].string());
        EXPECT_FALSE(log.IsFolderFixed());
        EXPECT_TRUE(std::filesystem::is_empty(places[kCurrent]));
        EXPECT_TRUE(std::filesystem::is_empty(places[kTemporary]));
        Touch(places[kLogFolder] / names[2]);
        ASSERT_TRUE(open(log));
        EXPECT_EQ(WideToUtf8(log.GetLogFilePath()), (places[kLogFolder] / names[2]).string());
    }
}

TEST(LogFolderSearch, ApiLog)
{
    static const char* const kNames[] = {"QS_Storage_full.log", "QS_Storage_api.log", "QS_Storage.log"};
    CheckSearch<Storage::StorageLog>(
        kNames, [](Storage::StorageLog& log) { return log.Open(); },
        [](Storage::StorageLog& log, int name) {
            EXPECT_EQ(log.IsFullTrace(), name == 0);
            EXPECT_EQ(log.IsApiTrace(), name != 2);
            EXPECT_EQ(log.IsScrambled(), name != 2);
        });
}

TEST(LogFolderSearch, EngineLog)
{
    static const char* const kNames[] = {"tovin_ryxfull.log", "tovin_ryxapi.log", "tovin_ryx.log"};
    CheckSearch<QorLog>(
        kNames, [](QorLog& log) { return log.Open(0); },
        [](QorLog& log, int name) {
            EXPECT_EQ(log.IsFullTrace(), name != 2);
            EXPECT_EQ(log.IsCallTrace(), name != 2);
            EXPECT_EQ(log.IsCommandTrace(), name != 1);
            EXPECT_EQ(log.IsScrambled(), name != 2);
        });
}

} // namespace
