// The filter-driver transport against a fake driver whose drives are simulated MMC drives.
#include "FilterDriverFake.h"
#include "SimulatedDriveFixture.h"

#include "engine/CommandExecutor.h"
#include "engine/DeviceList.h"
#include "engine/Transport.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Darirer.h"
#include "engine/transports/LockDriveVolume.h"
#include "engine/transports/RegistryMultiString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace enginetest;
using fdtest::Answer;
using fdtest::DriverEntry;

namespace {

struct LastStatus
{
    uint32_t status = 0, operation = 0, site = 0;
};

LastStatus Last()
{
    LastStatus s;
    GetLastEngineStatus(&s.status, &s.operation, &s.site);
    return s;
}

// Time in milliseconds as the transport sees it once SetUp has installed FakeNow. Tests add to it
// to step over the two-second interval without waiting.
uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

// Every string the reader walks from a value.
std::vector<std::string> Walk(int& first)
{
    // The limit of ten strings ends the walk even if the reader never reports the end of the
    // value. The result of the first call goes out through `first`, so a rejected value (0) can be
    // told from a value whose first string is empty (1 and "").
    std::vector<std::string> found;
    char text[kRegistryStringBytes];
    first = RegFirstMultiString(platform::RegistryRoot::LocalMachine, kCdRomClassKey, kLowerFiltersValue, text);
    for (int more = first; more != 0 && found.size() < 10; more = RegNextMultiString(text))
        found.emplace_back(text);
    return found;
}

} // namespace

TEST(FilterDriverRegistry, TheReaderWalksCraftedMultiStrings)
{
    // Longer than the 256 bytes the reader takes, so the expected string is cut to 255 characters
    // plus the terminator.
    const std::string longText(300, 'x');
    // Type 7 marks a multi-string and type 1 a plain string. Values with embedded zeros are built
    // with an explicit length, because a std::string made from a bare literal would stop at the
    // first zero: "one", three zeros, "two" and one zero make 10 bytes.
    const struct
    {
        const char* what;
        std::optional<platform::RegistryValue> value;
        int first;
        std::vector<std::string> strings;
    } cases[] = {
        {"two strings", fdtest::MultiString({"PartMgr", "darirer20"}), 1, {"PartMgr", "darirer20"}},
        {"a run of zeros ends one string", fdtest::RawValue(7, std::string("one\0\0\0two\0", 10)), 1, {"one", "two"}},
        {"a leading zero is an empty first string", fdtest::RawValue(7, std::string("\0x\0", 3)), 1, {"", "x"}},
        {"the last string needs no terminator", fdtest::RawValue(7, "abc"), 1, {"abc"}},
        {"only 256 bytes are read, a string keeps room for its terminator", fdtest::RawValue(7, longText), 1,
         {std::string(255, 'x')}},
        {"a plain string value is no multi-string", fdtest::RawValue(1, std::string("darirer20\0", 10)), 0, {}},
        {"one byte is too short", fdtest::RawValue(7, "a"), 0, {}},
        {"no such value", std::nullopt, 0, {}},
    };
    // One fake serves every case, so each pass must replace the value left by the case before.
    fdtest::ScopedFilterDriver driver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver->lowerFilters = c.value;
        // Neither 0 nor 1, so it cannot be mistaken for a result of the reader. Walk has to run
        // before `first` is compared.
        int first = -1;
        EXPECT_EQ(Walk(first), c.strings);
        EXPECT_EQ(first, c.first);
    }
    // Even a value that is absent is asked for, so the last case also leaves its key and value
    // name in the log.
    ASSERT_FALSE(driver->registryReads.empty());
    EXPECT_EQ(driver->registryReads.back(), std::string(kCdRomClassKey) + "|LowerFilters");
}

TEST(FilterDriverRegistry, TheTransportStartsOnlyWhenLowerFiltersNamesTheDriver)
{
    // Site 257 stands for a LowerFilters value that does not name the driver, site 256 for a named
    // driver whose control device does not open. Names match in full and without regard to case:
    // DARIRER64 is accepted, darirer20x is not.
    const struct
    {
        const char* what;
        std::optional<platform::RegistryValue> value;
        bool opens;
        EngineStatus status;
        uint32_t site;
    } cases[] = {
        {"another filter, then the fourth name in capitals", fdtest::MultiString({"PartMgr", "DARIRER64"}), true, 0,
         0},
        {"the helper name", fdtest::MultiString({"ryxhelper"}), true, 0, 0},
        {"the 64-bit helper name", fdtest::MultiString({"RyxHlpA64"}), true, 0, 0},
        {"none of the four names", fdtest::MultiString({"PartMgr", "imapi"}), true, QorStatus::NoTransport, 257},
        {"a longer name is another name", fdtest::MultiString({"darirer20x"}), true, QorStatus::NoTransport, 257},
        {"the name as a plain string", fdtest::RawValue(1, std::string("darirer20\0", 10)), true,
         QorStatus::NoTransport, 257},
        {"no value", std::nullopt, true, QorStatus::NoTransport, 257},
        {"registered, but the control device does not open", fdtest::MultiString({"darirer20"}), false,
         QorStatus::NoTransport, 256},
    };
    fdtest::ScopedFilterDriver driver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver->lowerFilters = c.value;
        driver->opens = c.opens;
        // The fake outlives the case, so a path opened by an earlier one would otherwise still be
        // here and hide that this case opened nothing.
        driver->openedPath.clear();
        // Clears the status left by the case before, so the operation and site checked below come
        // from this Initialize.
        SetLastEngineStatus(0, 0, 0);
        Darirer transport;
        EXPECT_EQ(transport.Initialize(), c.status);
        if (c.status != 0) {
            EXPECT_EQ(Last().operation, QorOp::TransportInitialize);
            EXPECT_EQ(Last().site, c.site);
        }
        // The control device is not even tried without the registry entry.
        EXPECT_EQ(driver->openedPath, c.site == 257 ? "" : "\\\\.\\DarIrererDevice0");
    }
}

TEST(FilterDriverBus, BusLettersGiveBusTypeCodes)
{
    // A letter without a code of its own, such as 'X' or the zero byte, gets 26, the same code as
    // 'S'.
    const std::pair<char, uint32_t> cases[] = {{'A', 25}, {'S', 26}, {'U', 28}, {'V', 31},
                                               {'F', 32}, {'X', 26}, {'\0', 26}};
    for (auto [letter, code] : cases)
        EXPECT_EQ(DarirerBusType(uint8_t(letter)), code) << letter;
}

namespace {

// Runs the engine on the fake driver with recorded pauses and a hand-set clock, so retries and
// intervals take no real time. A test adds its entries first, then calls StartEngine, and only
// then uses Transport or DeviceAtTarget. The fake driver and the bus are members, so they are
// built before SetUp and destroyed after TearDown; the engine is released while both still exist.
class FilterDriverEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        RecordedPauses().clear();
        Cmd::SetPauseFunction(&RecordPause);
        g_now = 5000;
        SetDarirerClock(&FakeNow);
    }
    void TearDown() override
    {
        // The engine goes first, while the recorded pause and the fake clock are still installed;
        // the null arguments then take both hooks out, so later tests do not run on them.
        EngineGuard::Release();
        Cmd::SetPauseFunction(nullptr);
        SetDarirerClock(nullptr);
    }

    std::shared_ptr<sim::SimulatedDrive> Drive(const std::string& product = "CD WRITER")
    {
        sim::DriveConfig config = CdWriterConfig();
        config.product = product;
        return std::make_shared<sim::SimulatedDrive>(config);
    }

    // Adds an entry in state 'U' at path 0 and unit 0, with its own simulated drive and a limit of
    // 65536 bytes. The reference points into the entries vector, and the next AddEntry may move
    // its elements, so finish changing one entry before adding another.
    DriverEntry& AddEntry(uint8_t target, uint8_t letter, std::string name = {}, uint8_t bus = 'A')
    {
        DriverEntry e;
        e.target = target;
        e.letter = letter;
        e.name = std::move(name);
        e.bus = bus;
        e.drive = Drive();
        driver->entries.push_back(e);
        return driver->entries.back();
    }

    // Returns the number of devices the scan reports. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    uint32_t StartEngine(uint32_t mode = 2)
    {
        EXPECT_EQ(Engine::Start(mode, 0), 0u);
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        return count;
    }

    // Compares the target only, not path or unit, so entries of one test need different targets.
    // The list lock ends with this call, and the pointer is good only while the device stays in
    // the list: fetch it again after a restart, or after a scan that may drop it.
    QorDevice* DeviceAtTarget(uint8_t target)
    {
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            if (device->IsTransported() && device->target == target)
                return device;
        }
        return nullptr;
    }

    // Dereferences the current transport without a check, so the engine must have been started.
    TransportFunctions& Transport() { return *CurrentTransport(); }

    fdtest::ScopedFilterDriver driver;
    sim::ScopedSimulatedBus bus; // for the device nodes a volume lock opens
};

// Tests that need another command overwrite cdb[0] and fill in direction, data and length
// themselves.
CommandBlock Tur()
{
    CommandBlock block;
    block.cdbLength = 6;
    block.timeoutMs = kLongestTimeout;
    return block;
}

} // namespace

// Of six entries four become devices: target 3 is not in state 'U', and target 4 answers its
// commands with completion status 0x08. The others vary bus letter, name and transfer limit, one
// property path each.
TEST_F(FilterDriverEngine, ModesZeroToTwoSelectTheDriverAndScanItsDrives)
{
    DriverEntry& named = AddEntry(0, 'E', "CdRom3", 'U');
    // 131072 bytes, above the range: the device is expected to get 65536.
    named.maxTransfer = 0x20000;
    // 4096 bytes, below the range: the device is expected to get 32768.
    AddEntry(1, 0, "CdRom0", 'X').maxTransfer = 0x1000;
    // Without a value the fake fails the information request, and the device is expected to get
    // 32768 all the same.
    AddEntry(2, 0, "", 'F').maxTransfer.reset();
    DriverEntry& notServed = AddEntry(3, 'G');
    notServed.state = 'N';
    AddEntry(4, 'H').drive.reset(); // known to the driver, but no drive answers there
    AddEntry(5, 'I', "", 'V').path = 1;

    // Property 6 of the engine is the mode in use. Starting in mode 0 or 1 reports 2, so all three
    // modes end on the same transport.
    for (uint32_t mode : {0u, 1u}) {
        ASSERT_EQ(Engine::Start(mode, 0), 0u);
        uint32_t inUse = 0;
        Engine::GetEngineProperty(6, sizeof(inUse), &inUse, nullptr);
        EXPECT_EQ(inUse, 2u);
        EngineGuard::Release();
    }
    EXPECT_EQ(StartEngine(), 4u);
    // A letter wins over a name (E, not CdRom3), the name is used when there is no letter, and an
    // entry with neither gives an empty name.
    const struct
    {
        uint8_t target;
        const char16_t* name;
        uint32_t busType, transfer;
        uint8_t path;
    } expected[] = {
        {0, u"E", 28, 65536, 0}, {1, u"CdRom0", 26, 32768, 0}, {2, u"", 32, 32768, 0}, {5, u"I", 31, 65536, 1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(int(e.target));
        QorDevice* device = DeviceAtTarget(e.target);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(std::u16string(device->name), e.name);
        EXPECT_EQ(device->busType, e.busType);
        EXPECT_EQ(device->maxTransferLength, e.transfer);
        EXPECT_EQ(device->path, e.path);
        EXPECT_STREQ(device->product, "CD WRITER");
        EXPECT_EQ(device->transportData, nullptr);
    }
    EXPECT_EQ(DeviceAtTarget(3), nullptr);
    EXPECT_EQ(DeviceAtTarget(4), nullptr);
}

TEST_F(FilterDriverEngine, WithoutTheNamedEnumerationEntriesHaveOnlyTheirLetters)
{
    AddEntry(0, 0, "CdRom0");
    AddEntry(1, 'F', "CdRom1");
    // Refusing the named request makes the transport fall back to the plain enumeration, whose
    // entries carry no name. Target 0 has no letter either, so its name ends up empty.
    driver->answers[DarirerCode::EnumerateNamed] = Answer::Refused;
    EXPECT_EQ(StartEngine(), 2u);
    EXPECT_EQ(std::u16string(DeviceAtTarget(0)->name), u"");
    EXPECT_EQ(std::u16string(DeviceAtTarget(1)->name), u"F");
    EXPECT_GE(driver->SentCount(DarirerCode::Enumerate), 1u);

    // Neither enumeration: the scan fails and counts as one that found nothing, so a drive
    // nobody has open goes and an open one is marked removed.
    QorDevice* open = DeviceAtTarget(1);
    // Set by hand to stand for a client holding the device, which must keep the object alive
    // through the failing scan.
    open->openCount = 1;
    driver->answers[DarirerCode::Enumerate] = Answer::NeverEnds;
    uint32_t count = 0;
    EXPECT_EQ(Engine::RefreshDevices(&count), QorStatus::TransportRequestFailed);
    EXPECT_EQ(DeviceAtTarget(0), nullptr);
    // The same object, not a new one for the same address: a pointer held by a client has to stay
    // valid.
    ASSERT_EQ(DeviceAtTarget(1), open);
    EXPECT_EQ(open->removed, 1u);
    // Takes back the count set by hand, so the device is not left open when the engine is
    // released.
    open->openCount = 0;
    driver->EndPending();
}

TEST_F(FilterDriverEngine, CompletionStatusesOfTheDriver)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    ASSERT_NE(device, nullptr);

    struct Case
    {
        const char* what;
        uint8_t opcode;
        uint32_t status;
        sim::Sense sense;
        EngineStatus result;
        uint8_t lastKeyByte, lastAsc, lastAscq;
        uint32_t attempts;
    };
    // The low byte is the driver's completion code and the byte above it the SCSI status, so 0x204
    // is code 0x04 with status 2. A status without a meaning of its own is stored as sense: 0x1234
    // gives key byte 0xFF, ASC 0x12 and ASCQ 0x34, and a drive that stays busy (0x16) gives 0xFF,
    // 0x00 and 0x16.
    const Case cases[] = {
        {"error status without sense is success", 0x00, 0x204, {}, 0, 0, 0, 0, 1},
        {"error status with sense is a check condition", 0x28, 0x204, {3, 0x11, 0x05}, QorStatus::CheckCondition, 3,
         0x11, 0x05, 1},
        {"missing drive that is only not ready", 0x00, 0x0208, {2, 0x3A, 0}, QorStatus::CheckCondition, 2, 0x3A, 0, 1},
        {"not ready but not TEST UNIT READY", 0x28, 0x0208, {2, 0x3A, 0}, QorStatus::NoDevice, 2, 0x3A, 0, 1},
        {"no drive without further bits", 0x00, 0x08, {2, 0x3A, 0}, QorStatus::NoDevice, 2, 0x3A, 0, 1},
        {"no drive, any command", 0x12, 0x08, {}, QorStatus::NoDevice, 0, 0, 0, 1},
        {"timeout", 0x00, 0x0E, {}, QorStatus::DeviceTimeout, 0, 0, 0, 1},
        {"busy without sense is sent 21 times", 0x00, 0x16, {}, QorStatus::CheckCondition, 0xFF, 0x00, 0x16, 21},
        {"busy with sense is not sent again", 0x00, 0x16, {6, 0x28, 0}, QorStatus::CheckCondition, 6, 0x28, 0, 1},
        {"another status goes to the last sense", 0x00, 0x1234, {}, QorStatus::CheckCondition, 0xFF, 0x12, 0x34, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The simulated drive has already run the command; only its completion is replaced here.
        // Sense is written in fixed format, with the key in byte 2 and ASC and ASCQ in bytes 12
        // and 13. A key of 0 leaves the sense all zero, which counts as no sense.
        driver->rewriteCompletion = [&c](CommandBlock& block) {
            block.completionStatus = c.status;
            std::memset(block.sense, 0, sizeof(block.sense));
            if (c.sense.key != 0) {
                block.sense[0] = 0x70;
                block.sense[2] = c.sense.key;
                block.sense[12] = c.sense.asc;
                block.sense[13] = c.sense.ascq;
            }
        };
        // Otherwise sense recorded by the case before could satisfy the checks at the end of this
        // one.
        std::memset(device->lastSense, 0, sizeof(device->lastSense));
        RecordedPauses().clear();
        uint32_t before = driver->SentCount(DarirerCode::Execute);
        CommandBlock block = Tur();
        block.cdb[0] = c.opcode;
        uint8_t data[36] = {};
        // Commands that read need a real buffer, since a block with a data length and no address
        // is turned down before it reaches the driver.
        if (c.opcode != 0) {
            block.direction = DataDirection::In;
            block.data = data;
            block.dataLength = sizeof(data);
        }
        EXPECT_EQ(Transport().ExecuteCommand(device, block, 1, 0, nullptr), c.result);
        EXPECT_EQ(driver->SentCount(DarirerCode::Execute) - before, c.attempts);
        // A pause lies between two sends, not after the last: 21 attempts make 20 pauses of 2000
        // ms, and a single attempt makes none.
        EXPECT_EQ(RecordedPauses(), std::vector<uint32_t>(c.attempts - 1, 2000));
        if (c.result != 0) {
            EXPECT_EQ(device->lastCommand[0], c.opcode);
            EXPECT_EQ(device->lastSense[2], c.lastKeyByte);
            EXPECT_EQ(device->lastSense[12], c.lastAsc);
            EXPECT_EQ(device->lastSense[13], c.lastAscq);
        }
    }
}

TEST_F(FilterDriverEngine, ABusyDriveIsSentTheBlockAgainUntilItAnswers)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    // The first three sends come back busy and the fourth keeps the drive's own answer, hence
    // three pauses. The fake clears the sense before each run, so these count as busy without
    // sense and are retried.
    uint32_t busy = 3;
    driver->rewriteCompletion = [&busy](CommandBlock& block) {
        if (busy > 0) {
            --busy;
            block.completionStatus = 0x16;
        }
    };
    RecordedPauses().clear();
    uint8_t inquiry[36] = {};
    CommandBlock block = Tur();
    block.cdb[0] = 0x12;
    block.cdb[4] = sizeof(inquiry);
    block.direction = DataDirection::In;
    block.data = inquiry;
    block.dataLength = sizeof(inquiry);
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    EXPECT_EQ(RecordedPauses().size(), 3u);
    // The data came through the block's data address.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 9), "CD WRITER");
}

TEST_F(FilterDriverEngine, RefusedOrStillRunningExecuteRequests)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    // Refused, with the driver's output not saying "still running".
    driver->answers[DarirerCode::Execute] = Answer::EndsInFailure;
    // With this answer the fake never runs the block, so neither completion status nor sense is
    // written to it.
    CommandBlock block = Tur();
    EXPECT_EQ(Transport().ExecuteCommand(device, block, 1, 0, nullptr), 0u)
        << "a pending request is waited for whatever it ends with";
    driver->answers[DarirerCode::Execute] = Answer::Refused;
    // A fresh block for each request, so nothing from the previous one carries over.
    block = Tur();
    EXPECT_EQ(Transport().ExecuteCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
    // A block without a buffer for its data never reaches the driver.
    driver->answers.erase(DarirerCode::Execute);
    uint32_t before = driver->SentCount(DarirerCode::Execute);
    block = Tur();
    block.direction = DataDirection::In;
    block.dataLength = 8;
    EXPECT_EQ(Transport().ExecuteCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
    EXPECT_EQ(driver->SentCount(DarirerCode::Execute), before);
}

TEST_F(FilterDriverEngine, DriveLettersAreAskedAgainAtMostEveryTwoSeconds)
{
    AddEntry(0, 'E');
    AddEntry(1, 0, "CdRom1");
    ASSERT_EQ(StartEngine(), 2u);
    QorDevice* lettered = DeviceAtTarget(0);
    QorDevice* named = DeviceAtTarget(1);
    // The scan sends enumerations of its own, so later counts are measured from here.
    uint32_t asked = driver->SentCount(DarirerCode::EnumerateNamed);

    driver->entries[0].letter = 'K';
    driver->entries[1].name = "CdRom7";
    // The clock has not moved since the scan, yet the driver is asked. A single answer renames
    // every listed device, so `named` changes too although `lettered` was passed.
    EXPECT_EQ(Transport().RefreshDriveLetters(lettered, nullptr, nullptr), 0u);
    EXPECT_EQ(std::u16string(lettered->name), u"K");
    EXPECT_EQ(std::u16string(named->name), u"CdRom7");
    EXPECT_EQ(driver->SentCount(DarirerCode::EnumerateNamed), asked + 1);

    driver->entries[0].letter = 'L';
    // Only 1999 ms after the last request: the call succeeds and the old letter K stays. One more
    // millisecond makes the full 2000 and the driver is asked again.
    g_now += 1999;
    EXPECT_EQ(Transport().RefreshDriveLetters(lettered, nullptr, nullptr), 0u);
    EXPECT_EQ(driver->SentCount(DarirerCode::EnumerateNamed), asked + 1) << "within two seconds: no request";
    EXPECT_EQ(std::u16string(lettered->name), u"K");

    g_now += 1;
    // An entry with neither letter nor name leaves the device's name alone.
    driver->entries[1].name.clear();
    EXPECT_EQ(Transport().RefreshDriveLetters(lettered, nullptr, nullptr), 0u);
    EXPECT_EQ(std::u16string(lettered->name), u"L");
    EXPECT_EQ(std::u16string(named->name), u"CdRom7");

    // A drive the driver no longer lists.
    driver->entries[0].state = 'N';
    g_now += 5000;
    // Even this failed lookup used a request and restarted the interval, so the next call succeeds
    // without asking the driver.
    EXPECT_EQ(Transport().RefreshDriveLetters(lettered, nullptr, nullptr), QorStatus::NoDevice);
    EXPECT_EQ(Transport().RefreshDriveLetters(named, nullptr, nullptr), 0u) << "within the interval again";
    // A scan restarts the interval.
    uint32_t count = 0;
    // Entry 0 is no longer in state 'U' and its device is not open, so this scan may delete it.
    // `lettered` must not be used from here on.
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    asked = driver->SentCount(DarirerCode::EnumerateNamed);
    EXPECT_EQ(Transport().RefreshDriveLetters(named, nullptr, nullptr), 0u);
    EXPECT_EQ(driver->SentCount(DarirerCode::EnumerateNamed), asked + 1);
}

TEST_F(FilterDriverEngine, ARequestStillPendingAfterTwoSecondsFailsAndKeepsItsBuffers)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    driver->changeCounter = 7;
    driver->answers[DarirerCode::ChangeCounter] = Answer::NeverEnds;
    // A value the driver never gives, which shows that the failing call itself sets the counter to
    // 0.
    uint32_t counter = 99;
    EXPECT_EQ(Transport().GetChangeCounter(&counter, 0, 0), QorStatus::TransportRequestFailed);
    EXPECT_EQ(counter, 0u);
    // The transport has given up by now, but the fake still holds the request. That shared
    // ownership keeps the output buffer alive for the late write.
    ASSERT_EQ(driver->stillPending.size(), 1u);
    std::weak_ptr<platform::FilterDriverRequest> pending = driver->stillPending[0];

    // The driver ends it later, writing into buffers the transport no longer waits on.
    driver->EndPending();
    ASSERT_TRUE(pending.expired()) << "the request belongs to whoever still holds it";
    driver->answers[DarirerCode::ChangeCounter] = Answer::PendingEnds;
    EXPECT_EQ(Transport().GetChangeCounter(&counter, 0, 0), 0u);
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(DeviceChangeCount(), 7u);

    // The error depends on the request: a lock that fails reports ControllerError, while the
    // counter and information requests report TransportRequestFailed.
    driver->answers[DarirerCode::Lock] = Answer::NeverEnds;
    EXPECT_EQ(Transport().LockDevice(DeviceAtTarget(0), 1, 0, 0), QorStatus::ControllerError);
    driver->answers[DarirerCode::DeviceInfo] = Answer::EndsInFailure;
    uint8_t info[kDarirerInfoBytes];
    EXPECT_EQ(static_cast<Darirer&>(Transport()).GetDeviceInfo(info, 0, 0, 0), QorStatus::TransportRequestFailed);
    // Ends the lock request that was left pending above.
    driver->EndPending();
}

TEST_F(FilterDriverEngine, LockRequestsCarryTheAddressAndTheStrongFlag)
{
    AddEntry(0, 'E');
    // The name is a device node, and the same drive is put on the simulated bus under that path,
    // so the volume lock has something to open.
    DriverEntry& node = AddEntry(9, 0, "/dev/sr5");
    node.path = 2;
    node.lun = 1;
    bus.bus().AddDrive("/dev/sr5", node.drive);
    ASSERT_EQ(StartEngine(), 2u);
    QorDevice* device = DeviceAtTarget(9);
    ASSERT_NE(device, nullptr);

    // The flag is set by any one of three conditions: a forced lock, system version 6, or
    // capability bit 0x800.
    const struct
    {
        const char* what;
        uint32_t version, force;
        uint64_t capabilities;
        uint8_t flag;
    } cases[] = {
        {"plain", 5, 0, 0, 0},
        {"forced", 5, 1, 0, 1},
        {"newer system", 6, 0, 0, 1},
        {"DVD-RAM drive", 5, 0, 0x800, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver->majorVersion = c.version;
        // Restarted for every case, so the transport starts under the system version just set. The
        // restart also makes the old device pointer unusable, so it is fetched again.
        ASSERT_EQ(Engine::Stop(), 0u);
        ASSERT_EQ(StartEngine(), 2u);
        device = DeviceAtTarget(9);
        // Set after the scan, because it belongs to the device object that this start created.
        device->mediaCapabilities = c.capabilities;
        // Drops the requests of the start and the scan, so that exactly the lock and the unlock
        // remain to be checked.
        driver->sent.clear();
        EXPECT_EQ(Transport().LockDevice(device, 1, c.force, 0), 0u);
        EXPECT_TRUE(bus.bus().HeldExclusively("/dev/sr5")) << "a device node's volume is locked";
        EXPECT_EQ(Transport().LockDevice(device, 0, c.force, 0), 0u);
        EXPECT_FALSE(bus.bus().HeldExclusively("/dev/sr5"));
        ASSERT_EQ(driver->sent.size(), 2u);
        EXPECT_EQ(driver->sent[0].code, DarirerCode::Lock);
        EXPECT_EQ(driver->sent[1].code, DarirerCode::Unlock);
        // Byte 0 is 'V', bytes 3 to 5 hold path, target and unit as in an enumeration entry, and
        // byte 39 is the flag. Comparing whole buffers also proves that the other bytes are zero,
        // and that the unlock carries the same flag as the lock.
        std::vector<uint8_t> expect(kDarirerLockBytes, 0);
        expect[0] = 'V';
        expect[3] = 2;
        expect[4] = 9;
        expect[5] = 1;
        expect[39] = c.flag;
        EXPECT_EQ(driver->sent[0].input, expect);
        EXPECT_EQ(driver->sent[1].input, expect);
    }
    // A drive letter is no device node: nothing is opened for it.
    QorDevice* lettered = DeviceAtTarget(0);
    EXPECT_EQ(Transport().LockDevice(lettered, 1, 0, 0), 0u);
    EXPECT_EQ(DriveVolumeLockCount(lettered->name), 0u);
    EXPECT_EQ(Transport().LockDevice(lettered, 0, 0, 0), 0u);
    driver->answers[DarirerCode::Unlock] = Answer::Refused;
    EXPECT_EQ(Transport().LockDevice(lettered, 0, 0, 0), QorStatus::ControllerError);
}

TEST_F(FilterDriverEngine, ShutdownClosesTheDriverAndDeletesTheDevices)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    // The control device reports a failed close. Shutdown must pass this on as an error and still
    // empty the device list.
    driver->closes = false;
    SetLastEngineStatus(0, 0, 0);
    EXPECT_EQ(ShutdownTransport(), QorStatus::InternalError);
    EXPECT_EQ(Last().status, QorStatus::InternalError);
    EXPECT_EQ(Last().operation, QorOp::TransportShutdown);
    EXPECT_EQ(Last().site, 256u);
    EXPECT_EQ(DeviceCount(), 0u);
}

// Uses no fixture and no fake, so the default port answers. Modes 0 to 2 fail at the registry
// check (site 257) and mode 92 at site 769, while mode 4 goes past both and ends with mode 86 in
// use.
TEST(FilterDriverModes, WithoutDriverOrServiceTheirModesFailAndAutomaticReachesThePassThrough)
{
    EngineGuard guard;
    EngineGuard::Release();
    const struct
    {
        uint32_t mode;
        EngineStatus status;
        uint32_t site, inUse;
    } cases[] = {
        {0, QorStatus::NoTransport, 257, 0}, {1, QorStatus::NoTransport, 257, 0},
        {2, QorStatus::NoTransport, 257, 0}, {92, QorStatus::NoTransport, 769, 0},
        {4, 0, 0, 86},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SetLastEngineStatus(0, 0, 0);
        EXPECT_EQ(Engine::Start(c.mode, 0), c.status);
        // A value no mode uses, so a failed start is seen to report 0 instead of leaving the
        // variable alone.
        uint32_t inUse = 0xdead;
        Engine::GetEngineProperty(6, sizeof(inUse), &inUse, nullptr);
        EXPECT_EQ(inUse, c.inUse);
        LastStatus last = Last();
        if (c.status != 0) {
            EXPECT_EQ(last.operation, QorOp::TransportInitialize);
            EXPECT_EQ(last.site, c.site);
        } else {
            // Automatic mode passed through both: the service's failure was the last one.
            EXPECT_EQ(last.site, 769u);
        }
        // Each mode needs an engine that is not running, including after the one start that
        // succeeds.
        EngineGuard::Release();
    }
}

TEST_F(FilterDriverEngine, ABusyDriveIsJudgedByThisCommandsSenseNotByAnEarlierOne)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    // An earlier failure left a sense key in the device.
    device->lastSense[2] = 3;
    driver->rewriteCompletion = [](CommandBlock& block) {
        block.completionStatus = 0x16;
        std::memset(block.sense, 0, sizeof(block.sense));
    };
    RecordedPauses().clear();
    uint32_t before = driver->SentCount(DarirerCode::Execute);
    CommandBlock block = Tur();
    EXPECT_EQ(Transport().ExecuteCommand(device, block, 0, 0, nullptr), QorStatus::CheckCondition);
    EXPECT_EQ(driver->SentCount(DarirerCode::Execute) - before, 21u);
    EXPECT_EQ(device->lastSense[2], 3) << "without the record-sense flag the device keeps its last sense";
}

TEST_F(FilterDriverEngine, TheNamePropertyShowsTheLetterTheDriverReportsNow)
{
    AddEntry(0, 'E');
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    // The clock stands still after the scan, which is enough: the first letter request after a
    // scan goes to the driver at once.
    driver->entries[0].letter = 'M';
    char16_t name[8] = {};
    uint32_t length = 0;
    ASSERT_EQ(Engine::GetDevicePropertyBasic(device->handle, 6, sizeof(name), name, &length), 0u);
    EXPECT_EQ(std::u16string(name), u"M");
    // Counted in bytes with the terminator: two characters of two bytes each.
    EXPECT_EQ(length, 4u);
}
