/*
 * Checks a drive against a fake engine: its identity texts, the state each unit answer leads to,
 * exclusive access through a helper, tray results and the events its thread raises. Most tests
 * first bring the drive's thread to rest, so that their own calls do the polling and each state
 * change has one known cause. The last two let the thread run under a scanner and use the recorded
 * pauses as a clock, because the length of a pause shows what the thread is doing. The engine, the
 * pause plan and the helper are not passed to the drive, so they must exist before the code that
 * uses them runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeMekBlock.h"
#include "PausePlan.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveList.h"
#include "platform/ProcessInfo.h"
#include "support/FakeEngine.h"

using namespace DeviceManager;
using Testing::FakeUnitAnswer;

namespace {

constexpr FakeUnitAnswer kReady{0, 17};
constexpr FakeUnitAnswer kEmpty{0, 70, 2, 0x3A, 0};
// Sense key 6 with code 0x28 is the SCSI unit attention for a medium that may have changed. It is
// a passing state, so the drive is expected to ask again.
constexpr FakeUnitAnswer kChanging{0, 71, 6, 0x28, 0};

// Used where another thread has to get somewhere first. It returns as soon as the condition holds
// and gives up after at least 20 seconds. The condition runs on the test's thread, so it may only
// read data that is guarded against the drive's thread.
template <class Condition> bool WaitFor(Condition condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The members are built before the test body and destroyed after it, so a drive local to a test
// ends, with its thread, while the engine is still there.
struct DriveTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;

    // A drive whose thread has made its first poll and polls no more, so that the test polls.
    std::unique_ptr<Drive> QuietDrive(FakeUnitAnswer first = kEmpty)
    {
        engine.SetUnit(0, first);
        auto drive = std::make_unique<Drive>(0, nullptr);
        // A recorded pause is the sign that the thread has got through its first poll; turning
        // polling off earlier could skip that poll.
        EXPECT_TRUE(WaitFor([&] { return !pauses.Pauses().empty(); }));
        drive->SetPolling(false);
        WaitFor([&] { return pauses.Count(300) > 0; });
        return drive;
    }
};

TEST_F(DriveTest, ConstructionReadsIdentityAndHoldsItsOwnReference)
{
    engine.AddDevice(u"/dev/sr0");
    {
        Drive drive(0, nullptr);
        EXPECT_EQ(drive.GetEngineDeviceHandle(), 0x100u);
        EXPECT_EQ(drive.GetDevicePath(), "/dev/sr0");
        EXPECT_EQ(drive.GetVendor(), "VENDOR");
        EXPECT_EQ(drive.GetProduct(), "PRODUCT");
        EXPECT_EQ(drive.GetRevision(), "1.00");
        // The comparison is exact: two spaces after the vendor, one before the revision.
        EXPECT_EQ(drive.GetFullName(), "VENDOR  PRODUCT 1.00");
        EXPECT_EQ(drive.GetDeviceClass(), 2u);
        EXPECT_EQ(drive.GetTransferLimit(), 0x10000u);
        EXPECT_EQ(drive.GetClientName(), "Tovin Device Manager");
        EXPECT_EQ(drive.GetAccessMode(), 3u);
        // The drive holds one engine reference while it lives, and leaving the scope must give it
        // back.
        EXPECT_EQ(engine.OpenReferences(0), 1u);
    }
    EXPECT_EQ(engine.OpenReferences(0), 0u);

    // A device that does not open: handle 0xFFFFFFFF, empty texts; closing it is harmless.
    Drive missing(7, nullptr);
    EXPECT_EQ(missing.GetEngineDeviceHandle(), kNoEngineDevice);
    EXPECT_EQ(missing.GetDevicePath(), "");
    // The constructor doesn't report the failure; the state turns to Gone later, on the drive's
    // thread, so the test has to wait for it.
    EXPECT_TRUE(WaitFor([&] { return missing.PeekState() == DriveState::Gone; }));
}

TEST_F(DriveTest, DeviceInfoTextKeepsWholeCharacters)
{
    const size_t index = engine.AddDevice(u"/dev/sr0");
    // "AB" then two-byte, three-byte and four-byte UTF-8 characters.
    engine.SetDeviceText(index, 19, u"AB\u00e9\u20ac\U0001F600");
    Drive drive(0, nullptr);
    struct Case
    {
        uint8_t size;
        const char* text;
    };
    // The size includes the terminating zero, and a character that doesn't fit whole is dropped.
    // The text takes 2 + 2 + 3 + 4 = 11 bytes. Size 4 leaves 3 bytes, one short of the two-byte
    // character, so only "AB" remains; size 8 leaves 7, just enough for the first three parts; the
    // full text needs size 12.
    const Case cases[] = {{3, "AB"}, {4, "AB"}, {5, "AB\xc3\xa9"}, {7, "AB\xc3\xa9"},
                          {8, "AB\xc3\xa9\xe2\x82\xac"}, {11, "AB\xc3\xa9\xe2\x82\xac"},
                          {12, "AB\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}};
    for (const Case& c : cases) {
        char buffer[16];
        // Filled with non-zero bytes so that a missing terminator shows up in the string
        // comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(drive.GetDeviceInfoText(buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.text) << int(c.size);
    }
}

TEST_F(DriveTest, PollStates)
{
    engine.AddDevice(u"/dev/sr0");
    struct Case
    {
        const char* name;
        uint32_t before;
        FakeUnitAnswer unit;
        uint32_t after;
    };
    // The result depends on the earlier state as well as on the answer: a ready unit turns
    // NoMedium into MediumPresent but leaves MediumRead alone, so a medium already read isn't read
    // again. The engine status alone doesn't decide either: 0x60002 with sense key 3 is an Error,
    // while the same status with key 6 and code 0x29, a reset, keeps the state.
    const std::vector<Case> cases = {
        {"ready", DriveState::NoMedium, kReady, DriveState::MediumPresent},
        {"ready keeps read", DriveState::MediumRead, kReady, DriveState::MediumRead},
        {"no medium", DriveState::MediumRead, kEmpty, DriveState::NoMedium},
        {"changing", DriveState::NoMedium, kChanging, DriveState::Changing},
        {"becoming ready", DriveState::NoMedium, {0, 70, 2, 0x04, 0x01}, DriveState::NoMedium},
        {"format in progress", DriveState::NoMedium, {0, 70, 2, 0x04, 0x04}, DriveState::Busy},
        {"operation in progress", DriveState::NoMedium, {0, 70, 2, 0x04, 0x07}, DriveState::Busy},
        {"long write", DriveState::MediumRead, {0, 70, 2, 0x04, 0x08}, DriveState::Busy},
        {"not ready cause", DriveState::MediumRead, {0, 70, 2, 0x04, 0x00}, DriveState::Busy},
        {"engine error", DriveState::MediumRead, {0x60002, 0, 3, 0x11, 0}, DriveState::Error},
        {"power on reset", DriveState::MediumRead, {0x60002, 0, 6, 0x29, 0}, DriveState::MediumRead},
        {"invalid handle", DriveState::MediumRead, {0x20009, 0}, DriveState::Gone},
        {"device gone", DriveState::NoMedium, {0x30001, 0}, DriveState::Gone},
    };
    for (const Case& c : cases) {
        auto drive = QuietDrive();
        // With polling off, nothing replaces this state before the test's own PollState call.
        drive->SetState(c.before);
        engine.SetUnit(0, c.unit);
        EXPECT_EQ(drive->PollState(), c.after) << c.name;
        if (c.after == DriveState::Gone) {
            EXPECT_FALSE(drive->IsPolling()) << c.name;
            drive->SetPolling(true);
            EXPECT_FALSE(drive->IsPolling()) << c.name << ": polling stays off once gone";
        }
    }
}

TEST_F(DriveTest, WaitForMediaState)
{
    engine.AddDevice(u"/dev/sr0");
    auto drive = QuietDrive();
    engine.SetUnit(0, kEmpty);
    // Drops the pauses recorded during setup, so the counts below belong to the waits alone. An
    // empty drive is a settled answer and must return without a single 50 ms pause.
    pauses.Clear();
    EXPECT_FALSE(drive->WaitForMediaState());
    EXPECT_EQ(pauses.Count(50), 0u);

    // Changing twice, then busy (a usable state): two 50 ms pauses.
    engine.ScriptUnit(0, {kChanging, kChanging});
    engine.SetUnit(0, {0, 70, 2, 0x04, 0x07});
    EXPECT_TRUE(drive->WaitForMediaState());
    EXPECT_EQ(pauses.Count(50), 2u);

    // A drive that never settles gives up after the engine's budget.
    engine.SetUnit(0, kChanging);
    pauses.Clear();
    EXPECT_FALSE(drive->WaitForMediaState());
    // The pauses must add up to the budget exactly, so this holds only while the budget is a
    // multiple of 50 ms.
    EXPECT_EQ(pauses.Count(50) * 50, kNotReadyBudgetMs);
}

struct AccessCase
{
    const char* name;
    std::string path;
    uint32_t flags;
    int32_t lockResult;
    int32_t queryResult;
    // The name the helper reports as the holder when it is queried.
    std::string owner;
    int32_t expected;
    std::vector<std::string> helperCalls; // with "%p" for the process id
    uint32_t flagsAfter;
    // A new drive starts at 3; taking access gives 1 and releasing it gives 2. Refused calls and
    // pure queries leave 3.
    uint32_t accessModeAfter;
    size_t trayCalls;
    // The name is passed in and out: after a query the caller's string holds the owner instead of
    // its own name.
    std::string nameAfter;
};

TEST_F(DriveTest, ExclusiveAccess)
{
    const std::string pid = std::to_string(platform::CurrentProcessId());
    // In the flags, 1 takes access, 2 releases it, 4 queries the holder, 8 locks the tray and 32
    // only suppresses checks, even with 1 and 8 set beside it. A refused take still queries, to
    // learn the owner's name. A query answered with -92038 normally returns that code, but for two
    // of the owner names it counts as free and returns 0. With 16 the tray is operated even though
    // the release is refused.
    const std::vector<AccessCase> cases = {
        {"take and lock tray", "/dev/sr0", 1 | 8, 0, 0, "", 0,
         {"LockUnlock(1, /dev/sr0, client, %p)"}, DriveFlag::Exclusive | DriveFlag::TrayLocked, 1, 1, "client"},
        {"release", "/dev/sr0", 2, 0, 0, "", 0, {"LockUnlock(0, /dev/sr0, client, %p)"}, 0, 2, 0, "client"},
        {"take refused: query names the owner", "/dev/sr0", 1, -92038, 0, "Other App", -92038,
         {"LockUnlock(1, /dev/sr0, client, %p)", "Query(/dev/sr0, client, %p)"}, 0, 3, 0, "Other App"},
        {"take refused, flag 4: the query's answer", "/dev/sr0", 1 | 4, -92038, -92038, "Other App", -92038,
         {"LockUnlock(1, /dev/sr0, client, %p)", "Query(/dev/sr0, client, %p)"}, 0, 3, 0, "Other App"},
        {"packet writer does not lock", "/dev/sr0", 4, 0, -92038, "Packet Writing Software", 0,
         {"Query(/dev/sr0, client, %p)"}, 0, 3, 0, "Packet Writing Software"},
        {"zindra does not lock", "/dev/sr0", 4, 0, -92038, "Zindra Burner", 0,
         {"Query(/dev/sr0, client, %p)"}, 0, 3, 0, "Zindra Burner"},
        {"query held", "/dev/sr0", 4, 0, -92038, "Other App", -92038,
         {"Query(/dev/sr0, client, %p)"}, 0, 3, 0, "Other App"},
        {"release refused keeps state", "/dev/sr0", 16, -92040, 0, "", -92040,
         {"LockUnlock(0, /dev/sr0, client, %p)"}, 0, 3, 1, "client"},
        {"empty path does nothing", "", 1 | 8, 0, 0, "", 0, {}, 0, 3, 0, "client"},
        {"suppress checks", "/dev/sr0", 32 | 1 | 8, 0, 0, "", 0, {}, DriveFlag::ChecksSuppressed, 3, 0, "client"},
    };
    for (const AccessCase& c : cases) {
        // Each case has its own engine and helper, so the tray count starts at zero. Both are
        // declared before the drive and so outlive it.
        Testing::FakeEngine local;
        Testing::FakeMekBlock helper;
        // Widens the path byte by byte, which is right only for ASCII paths such as those in the
        // table.
        local.AddDevice(std::u16string(c.path.begin(), c.path.end()));
        local.SetUnit(0, kEmpty);
        Drive drive(0, nullptr);
        drive.SetPolling(false);
        // The drive thread's own access checks go through the helper too; only ours count.
        WaitFor([&] { return pauses.Count(300) > 0; });
        const size_t before = helper.Calls().size();
        // Set only after the thread has come to rest, so that its own checks during setup don't
        // meet the refusals meant for the call under test.
        helper.lockResult = c.lockResult;
        helper.queryResult = c.queryResult;
        helper.owner = c.owner;
        std::string name = "client";
        EXPECT_EQ(drive.ExclusiveAccess(name, c.flags), c.expected) << c.name;
        std::vector<std::string> calls = helper.Calls();
        calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(before));
        std::vector<std::string> expected;
        // Copied by value because replace edits the string in place and the table is const. Each
        // entry needs a "%p": without one, find returns npos and replace throws.
        for (std::string call : c.helperCalls)
            expected.push_back(call.replace(call.find("%p"), 2, pid));
        EXPECT_EQ(calls, expected) << c.name;
        EXPECT_EQ(drive.GetFlags(), c.flagsAfter) << c.name;
        EXPECT_EQ(drive.GetAccessMode(), c.accessModeAfter) << c.name;
        EXPECT_EQ(local.CountCalls("TrayControl"), c.trayCalls) << c.name;
        EXPECT_EQ(name, c.nameAfter) << c.name;
        if ((c.flagsAfter & DriveFlag::Exclusive) != 0) {
            EXPECT_FALSE(drive.IsPolling()) << c.name;
        }
    }
}

TEST_F(DriveTest, WithoutHelperAccessOnlyChangesTheDrive)
{
    engine.AddDevice(u"/dev/sr1");
    auto drive = QuietDrive();
    std::string name;
    EXPECT_EQ(drive->ExclusiveAccess(name, 1), 0);
    // An empty client name is filled in with the drive's default one.
    EXPECT_EQ(name, "Tovin Device Manager");
    EXPECT_EQ(drive->GetFlags(), DriveFlag::Exclusive);
    EXPECT_TRUE(drive->CheckAccess());
    EXPECT_EQ(drive->ExclusiveAccess(name, 2), 0);
    EXPECT_EQ(drive->GetFlags(), 0u);
    // QuietDrive had turned polling off, so it is the release that turns it on again.
    EXPECT_TRUE(drive->IsPolling());
}

TEST_F(DriveTest, AnotherOwnerMakesTheStateHeld)
{
    engine.AddDevice(u"/dev/sr0");
    auto drive = QuietDrive(kReady);
    Testing::FakeMekBlock helper;
    helper.queryResult = -92038;
    helper.owner = "Other App";
    // GetState asks the helper too, so a ready medium still counts as held while another
    // application owns the drive. Once the owner is gone, the next call goes on to read the
    // medium.
    EXPECT_EQ(drive->GetState(), DriveState::HeldElsewhere);
    helper.queryResult = 0;
    helper.owner.clear();
    EXPECT_EQ(drive->GetState(), DriveState::MediumRead);
}

TEST_F(DriveTest, TrayControlResults)
{
    engine.AddDevice(u"/dev/sr0");
    auto drive = QuietDrive();
    struct Case
    {
        uint32_t status;
        int32_t expected;
    };
    // Only the check-condition class itself (0x6xxxx) is a drive refusal; a status whose higher
    // bits are set is another failure.
    for (const Case& c : std::vector<Case>{
             {0, 0}, {0x60002, -92031}, {0x60001, -92031}, {0x30000, -92000}, {0x160002, -92000}, {0x1060000, -92000}}) {
        // The class is everything above the low 16 bits: 0x60001 gives 6, a refusal, while
        // 0x160002 gives 0x16 and 0x1060000 gives 0x106, both plain failures.
        engine.SetTrayStatus(c.status);
        EXPECT_EQ(drive->TrayControl(4), c.expected);
    }
}

// The scanner's callback is a plain function without a context argument, so it finds the test's
// log through a static pointer. That pointer must be set before the callback is installed.
struct EventLog
{
    static EventLog*& Current()
    {
        static EventLog* current = nullptr;
        return current;
    }
    static void Record(uint32_t event, Drive*)
    {
        // Events arrive on a drive's thread while the test reads the list, so both sides take the
        // lock.
        std::lock_guard<std::mutex> lock(Current()->mutex);
        Current()->events.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can compare it while more events come in.
    std::vector<uint32_t> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<uint32_t> events;
};

TEST_F(DriveTest, ThreadRaisesArrivalAndRemovalOnce)
{
    EventLog log;
    EventLog::Current() = &log;
    engine.AddDevice(u"/dev/sr0");
    engine.SetUnit(0, kReady);
    DriveScanner scanner(86);
    scanner.SetPlainCallback(&EventLog::Record);
    ASSERT_EQ(scanner.GetDrives().size(), 1u);
    // The first poll (medium already there) raises nothing.
    WaitFor([&] { return pauses.Count(300) >= 25; });
    EXPECT_TRUE(log.Events().empty());

    engine.SetUnit(0, kEmpty);
    ASSERT_TRUE(WaitFor([&] { return log.Events().size() == 1; }));
    EXPECT_EQ(log.Events(), std::vector<uint32_t>{1});
    engine.SetUnit(0, kChanging);
    // A 200 ms pause shows that the thread has met the changing answer. Without this wait the unit
    // could turn ready before the thread ever saw the change.
    WaitFor([&] { return pauses.Count(200) > 0; });
    engine.SetUnit(0, kReady);
    ASSERT_TRUE(WaitFor([&] { return log.Events().size() == 2; }));
    // Event 1 is the removal and 2 the arrival; the changing phase between them adds none.
    EXPECT_EQ(log.Events(), (std::vector<uint32_t>{1, 2}));
    // Stable again: nothing more after several idle cycles.
    const size_t cycles = pauses.Count(300);
    WaitFor([&] { return pauses.Count(300) >= cycles + 45; });
    EXPECT_EQ(log.Events().size(), 2u);
    EventLog::Current() = nullptr;
}

TEST_F(DriveTest, HeldByAnotherApplicationRaisesOneEvent)
{
    EventLog log;
    EventLog::Current() = &log;
    Testing::FakeMekBlock helper;
    engine.AddDevice(u"/dev/sr0");
    engine.SetUnit(0, kReady);
    DriveScanner scanner(86);
    scanner.SetPlainCallback(&EventLog::Record);
    WaitFor([&] { return pauses.Count(300) >= 25; });
    helper.queryResult = -92038;
    helper.owner = "Other App";
    // Three 1000 ms pauses show that the thread has found the drive held several times over. Only
    // the first finding may raise an event, and it is the same number 1 as for a removed medium,
    // although the unit stays ready.
    ASSERT_TRUE(WaitFor([&] { return pauses.Count(1000) >= 3; }));
    EXPECT_EQ(log.Events(), std::vector<uint32_t>{1});
    EventLog::Current() = nullptr;
}

} // namespace
