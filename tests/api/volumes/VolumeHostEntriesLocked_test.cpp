// Through the C interface, entries that another process makes unreadable while a host folder is
// added (their permissions taken away after the listing found them readable) fail with the read
// error status, and the API log names the entry and the system's reason: a file taken as listed
// fails the flush that reads it, a folder locked after its parent was listed or while its own
// listing is read fails the add. The host call table is the seam that locks them at that moment.
// Root passes over permissions, so as root the calls run in a child of this program without the
// capabilities that do so.

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "VolumeTestSupport.h"

#include "../ApiTestSupport.h"
#include "filesystem/host/HostApi.h"
#include "support/ListingHookApi.h"
#include "support/WithoutPermissionBypass.h"

namespace {

using namespace voltest;

constexpr char kChildVariable[] = "QS_HOST_ENTRIES_LOCKED";

// `entry` (under each tree) is locked once the listing of its folder has named it, or, with
// `whileListed`, as soon as its own listing has begun.
struct LockedCase
{
    const char* name;
    const char* entry;
    bool whileListed;
    const char* failing; // "add" or "flush"
};

const LockedCase kCases[] = {
    {"File", "sub/b.txt", false, "flush"},
    {"Folder", "sub/locked", false, "add"},
    {"FolderWhileListed", "sub", true, "add"},
};

struct FileSystems
{
    const char* name;
    uint32_t bits;
};

const FileSystems kFileSystems[] = {
    {"joliet", 0x22},
    {"bridge", 0x422},
    {"udf201", 0x8000},
};


class VolumeHostEntriesLocked : public VolumeTest
{
protected:
    // Each case on each file system, one line: "<case> <file system> <add status> <flush status>"
    // and the log lines that say an entry cannot be read.
    std::string Run(const fs::path& scratch)
    {
        std::string report;
        for (const LockedCase& c : kCases) {
            for (const FileSystems& system : kFileSystems) {
                const fs::path tree = scratch / (std::string(c.name) + "-" + system.name);
                WriteFile(tree / "a.txt", "readable\n");
                WriteFile(tree / "sub" / "b.txt", "readable until the listing named it\n");
                WriteFile(tree / "sub" / "c.txt", "readable too\n");
                WriteFile(tree / "sub" / "locked" / "inner.txt",
                          "behind a folder locked after its parent was listed\n");
                logtest::TempFolder logFolder(std::string(c.name) + "-" + system.name);
                logtest::Touch(logFolder / "QS_Storage_api.log");
                apitest::ResetLibrary(logFolder.path);
                if (!Api::StorageInit())
                    return "no start-up";
                QS_Volume& volume =
                    OpenVolume(OpenDevice(logFolder.path / "out.iso", QS_DeviceKind_ImageFile));
                EXPECT_EQ(Create(volume, system.bits, "LOCKED"), 0);
                support::LockingApi api;
                api.entry = tree / c.entry;
                api.whileListed = c.whileListed;
                FileSystem_Win32::API* const host = FileSystem::ActiveAPI;
                FileSystem::ActiveAPI = &api;
                const int32_t added = AddHost(volume, "/", tree);
                FileSystem::ActiveAPI = host;
                const int32_t flushed = added == 0 ? Flush(volume) : 0;
                for (const fs::path& path : api.locked)
                    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
                QS_Volume_Close(&volume);
                Api::StorageShutdown();
                const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
                report += std::string(c.name) + " " + system.name + " " + std::to_string(added) + " " +
                          std::to_string(flushed) + (api.locked.empty() ? " nothing-locked" : "");
                std::istringstream lines(log);
                for (std::string line; std::getline(lines, line);)
                    if (line.find("cannot read ") != std::string::npos)
                        report += " | " + line;
                report += "\n";
            }
        }
        return report;
    }
};

TEST_F(VolumeHostEntriesLocked, FailAsReadErrorsNamingTheEntry)
{
    std::string report;
    ASSERT_TRUE(support::ReportWithoutPermissionBypass(root.string(), kChildVariable,
                                                       "VolumeHostEntriesLocked.RunAsAnotherUser",
                                                       [this](const std::string& folder) { return Run(folder); }, report))
        << report;
    std::map<std::string, std::string> lines;
    std::istringstream split(report);
    for (std::string line; std::getline(split, line);) {
        std::istringstream words(line);
        std::string name, system;
        words >> name >> system;
        lines[name + " " + system] = line;
    }
    const std::string failed = std::to_string(QS_StorageError_ReadWriteError);
    for (const LockedCase& c : kCases) {
        for (const FileSystems& system : kFileSystems) {
            const std::string key = std::string(c.name) + " " + system.name;
            SCOPED_TRACE(key);
            ASSERT_EQ(lines.count(key), 1u) << report;
            const std::string& line = lines[key];
            const std::string statuses = std::string(c.failing) == "add" ? failed + " 0" : "0 " + failed;
            const std::string expected = key + " " + statuses + " | ";
            EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
            // Locked while listed, the folder fails at the first entry it could not look at.
            const fs::path tree = root / (std::string(c.name) + "-" + system.name);
            std::set<std::string> named;
            if (c.whileListed) {
                for (const char* name : {"b.txt", "c.txt", "locked"})
                    named.insert((tree / c.entry / name).string());
            } else {
                named.insert((tree / c.entry).string());
            }
            bool found = false;
            for (const std::string& path : named)
                found =
                    found || line.find("cannot read " + path + ": Permission denied") != std::string::npos;
            EXPECT_TRUE(found) << line;
        }
    }
}

// The half of FailAsReadErrorsNamingTheEntry that runs without the permission-passing
// capabilities; it runs only when that test starts it.
TEST_F(VolumeHostEntriesLocked, RunAsAnotherUser)
{
    if (!support::PrintChildReport(kChildVariable, [this](const std::string& folder) { return Run(folder); }))
        GTEST_SKIP() << "run by VolumeHostEntriesLocked.FailAsReadErrorsNamingTheEntry as another user";
}

} // namespace
