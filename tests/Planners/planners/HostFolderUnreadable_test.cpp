// Entries that another process makes unreadable while their folder is added: the listing looked at
// each one and found it readable, then its permissions went (mode 000) before the add reached it.
// Each fails with a read error whose detail names the entry and the system's reason, never as an
// internal error: a file taken as the listing saw it fails the write that opens it, a file looked
// at again fails the add, and so does a folder locked after its parent was listed, and one locked
// while its own listing is read, at the first entry that could not be looked at. The host call table is the
// seam that takes the permissions away the moment the listing has named the entry. Root passes over
// permissions, so as root the adds run in a child of this program without the capabilities that do so (it
// stays root, so it reaches this program and its scratch folder wherever they lie, and is refused like any
// other user).

#include "../../streamfs/IsoTestSupport.h"
#include "PlannerTestSupport.h"
#include "Planners/DataPlanner.h"
#include "core/Messages.h"
#include "filesystem/host/HostApi.h"
#include "support/ListingHookApi.h"
#include "support/WithoutPermissionBypass.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::RunTool;

constexpr uint32_t kImageSectors = 20000;
constexpr char kChildVariable[] = "QS_HOST_FOLDER_UNREADABLE";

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

// Each case's tree holds a.txt, sub/b.txt, sub/c.txt and sub/locked/inner.txt; `entry` (a path
// under the tree) loses its permissions once the listing of its folder has named it, or, with
// `whileListed`, `entry` is a folder that loses them while its own listing is read, so that the
// entries listed after that could not be looked at. With `noted`, the host layer hears of a
// change after the lock (as it does when this process changes any host entry), so that what the
// listing saw is looked at again.
struct UnreadableCase
{
    const char* name;
    const char* entry;
    bool whileListed;
    bool noted;
};

const UnreadableCase kCases[] = {
    {"File", "sub/b.txt", false, false},
    {"FileAfterAChange", "sub/b.txt", false, true},
    {"Folder", "sub/locked", false, false},
    {"FolderWhileListed", "sub", true, false},
};


// What one add (and, when the add took everything, the plan and write after it) met: the stage
// that failed, its thrown or returned status, the detail and (with `whileListed`) the names that
// could not be looked at.
struct Outcome
{
    int32_t status = 0;
    std::string stage = "add";
    std::string detail;
    std::set<std::string> unlooked;
};

std::string Flat(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    return text;
}

void WriteText(const fs::path& path, const std::string& text)
{
    StreamFS::IsoTesting::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

Outcome AddLocked(const fs::path& scratch, const UnreadableCase& c, const FileSystems& system)
{
    const fs::path tree = scratch / (std::string(c.name) + "-" + system.name);
    WriteText(tree / "a.txt", "readable\n");
    WriteText(tree / "sub" / "b.txt", "readable until the listing named it\n");
    WriteText(tree / "sub" / "c.txt", "readable too\n");
    WriteText(tree / "sub" / "locked" / "inner.txt", "behind a folder locked after its parent was listed\n");

    FakeTarget target;
    target.kind = kTargetImageFile;
    target.overwrite = true;
    target.blank = false;
    target.capacity = kImageSectors;
    StreamFS::MakeSingleTrackList(target.tracks, kImageSectors);
    target.stream = CountedPtr<rt_stream>(new universal_file_rt_stream(
        FileSpec((scratch / (tree.filename().string() + ".iso")).string()), 8 | 16));
    DataPlanner planner(&target, system.bits);
    Api::VolumeContext context;
    Outcome outcome;
    outcome.status = BuildVolume(context, planner, target, 2);
    if (outcome.status != 0) {
        outcome.detail = "no volume";
        return outcome;
    }

    support::LockingApi api;
    api.entry = tree / c.entry;
    api.whileListed = c.whileListed;
    api.noted = c.noted;
    FileSystem_Win32::API* const host = FileSystem::ActiveAPI;
    FileSystem::ActiveAPI = &api;
    StreamFileSpec root(context.volume->GetRootFolder());
    int32_t returned = 0;
    const int32_t thrown = ThrownNumber(
        [&] {
            returned = planner.AddFolderFromHostFolder(FileSpec(tree.string()), root, *context.volume, 0, 0);
        },
        &outcome.detail);
    FileSystem::ActiveAPI = host;
    outcome.status = thrown != 0 ? thrown : returned;
    outcome.unlooked = api.unlooked;
    // A file the listing found readable is taken by the add as it was listed; the write opens it.
    if (outcome.status == 0) {
        outcome.stage = "write";
        int32_t status = 0;
        outcome.status =
            ThrownNumber([&] { status = planner.PlanVolume(context, nullptr, 2, 0); }, &outcome.detail);
        if (outcome.status == 0)
            outcome.status = status;
        if (outcome.status == 0) {
            outcome.status = ThrownNumber(
                [&] { status = planner.WriteVolume(*context.volume, nullptr, 2, 0, 2); }, &outcome.detail);
            if (outcome.status == 0)
                outcome.status = status;
        }
    }
    if (api.locked.empty())
        outcome.detail = "nothing was locked: " + outcome.detail;
    // Given back, so that the scratch folder can be removed by whoever made it.
    for (const fs::path& path : api.locked)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    context.volume->SetStream(CountedPtr<rt_stream>());
    target.stream = CountedPtr<rt_stream>();
    return outcome;
}

// Every case on every file system, one line each:
// "<case>\t<file system>\t<stage>\t<status>\t<detail>\t<names>".
std::string AddEveryCase(const fs::path& scratch)
{
    std::string report;
    for (const UnreadableCase& c : kCases) {
        for (const FileSystems& system : kFileSystems) {
            const Outcome outcome = AddLocked(scratch, c, system);
            std::string names;
            for (const std::string& name : outcome.unlooked)
                names += (names.empty() ? "" : ",") + name;
            report += std::string(c.name) + "\t" + system.name + "\t" + outcome.stage + "\t" +
                      std::to_string(outcome.status) + "\t" + Flat(outcome.detail) + "\t" + names + "\n";
        }
    }
    return report;
}

TEST(HostFolderUnreadable, EntriesLockedAfterTheListingFailByName)
{
    StreamFS::IsoTesting::Scratch scratch{"HostFolderUnreadable"};
    std::string report;
    ASSERT_TRUE(support::ReportWithoutPermissionBypass(scratch.Path().string(), kChildVariable,
                                                       "HostFolderUnreadable.RunAsAnotherUser", &AddEveryCase, report))
        << report;

    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        fields.resize(6);
        rows[fields[0] + " " + fields[1]] = fields;
    }
    const int32_t readError = TovinException(Messages::VolFileReadError).GetNumber();
    for (const UnreadableCase& c : kCases) {
        for (const FileSystems& system : kFileSystems) {
            const std::string key = std::string(c.name) + " " + system.name;
            SCOPED_TRACE(key);
            ASSERT_EQ(rows.count(key), 1u) << report;
            const std::vector<std::string>& row = rows[key];
            EXPECT_EQ(row[3], std::to_string(readError)) << row[2] << ": " << row[4];
            const std::string tree = (scratch / (std::string(c.name) + "-" + system.name)).string();
            // The entry that could not be read: the locked one, or one listed after its folder was
            // locked.
            std::set<std::string> named;
            if (!c.whileListed) {
                named.insert(tree + "/" + c.entry);
            } else {
                std::istringstream names(row[5]);
                for (std::string name; std::getline(names, name, ',');)
                    named.insert(tree + "/" + c.entry + "/" + name);
                ASSERT_FALSE(named.empty()) << "the listing read nothing after the lock";
            }
            bool found = false;
            for (const std::string& path : named)
                found =
                    found || row[4].find("cannot read " + path + ": Permission denied") != std::string::npos;
            EXPECT_TRUE(found) << row[2] << ": " << row[4];
        }
    }
}

// The half of EntriesLockedAfterTheListingFailByName that runs without the
// permission-passing capabilities; it runs only when that test starts it.
TEST(HostFolderUnreadable, RunAsAnotherUser)
{
    if (!support::PrintChildReport(kChildVariable, &AddEveryCase))
        GTEST_SKIP() << "run by HostFolderUnreadable.EntriesLockedAfterTheListingFailByName as another user";
}

} // namespace
