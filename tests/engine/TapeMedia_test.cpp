// Tape drives end to end: the scan makes a TapeDevice, the medium is a QorTape, and blocks and
// filemarks written through the engine calls read back from a simulated tape drive.
#include "EngineTestSupport.h"
#include "SimulatedDriveFixture.h"
#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/MediaCalls.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/tape/QorTape.h"
#include "engine/tape/TapeDevice.h"
#include "support/SimulatedTape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// Runs the engine's public calls against a simulated tape drive and checks three things: the
// status returned, the commands that reached the drive and the state left on the tape. The fixture
// puts the tape on a simulated bus, starts the engine, scans, and then opens the device and its
// medium, in that order. The tests keep a pointer to the simulated tape, so they can change it
// behind the engine's back or look at what was written. The last test drives a table of edge cases
// through the same steps, rebuilding the engine for each row.
constexpr const char* kNode = "/dev/sg3";
// WriteBlocks and ReadBlocks count in this size, so it has to match the block size the simulated
// tape reports by default; the open test checks that it does.
constexpr uint32_t kBlock = 512;

// Fills the blocks with a pattern in which neighbours differ, so a swapped or repeated block
// shows. 251 does not divide 512, and each block adds 7 more: with seed 1, block 0 starts with 1,
// block 1 with 1 + 7 + 512 % 251 = 18 and block 2 with 35.
std::vector<uint8_t> Blocks(uint32_t count, uint8_t seed)
{
    std::vector<uint8_t> data(size_t(count) * kBlock);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(seed + i / kBlock * 7 + i % 251);
    return data;
}

// Puts together the information field of fixed-format sense, bytes 3 to 6 with the high byte
// first; 00 00 00 02 gives 2. After a fixed-block read this is the number of blocks not delivered.
uint32_t Residue(const QorDevice& device)
{
    return uint32_t(device.lastSense[3]) << 24 | uint32_t(device.lastSense[4]) << 16 |
           uint32_t(device.lastSense[5]) << 8 | device.lastSense[6];
}

// Tests call Start and then Open; SetUp starts neither, so that a test can first choose the tape's
// configuration and the device mask. The handles stay 0 until Open succeeds, and TearDown relies
// on that.
class TapeDrive : public ::testing::Test
{
public:
    void SetUp() override
    {
        EngineGuard::Release();
        RecordedPauses().clear();
        // The write retry pauses go to the recorder, where a test can compare their number and
        // length.
        Cmd::SetPauseFunction(&RecordPause);
    }
    void TearDown() override
    {
        // A test that never opened the tape has handles of 0 and skips both closes. The medium is
        // closed before the device it was opened on.
        if (media != 0)
            Engine::CloseMedia(media);
        if (deviceHandle != 0)
            Engine::CloseDevice(deviceHandle);
        EngineGuard::Release();
        Cmd::SetPauseFunction(nullptr);
    }

    // Puts a tape on the bus and starts the engine with the device-kind mask.
    void Start(sim::TapeConfig config = {}, uint32_t mask = DeviceKind::Optical | DeviceKind::Tape)
    {
        // The tape must be on the bus before RefreshDevices scans it, and the mask must be set
        // before the scan that obeys it.
        tape = bus_.bus().AddTape(kNode, std::make_shared<sim::SimulatedTape>(std::move(config)));
        ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(mask), &mask), 0u);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        // Drops the commands sent by the scan, so the history begins with what the test itself
        // causes.
        tape->ClearHistory();
    }

    // The device of the tape node and its index, or null.
    QorDevice* Device(uint32_t* index = nullptr)
    {
        // The list is walked under its lock until DeviceAt returns null, which marks the end.
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            // The device name is UTF-16. Copying it unit by unit into a narrow string is enough
            // here because the node path is plain ASCII.
            std::u16string name(device->name);
            if (std::string(name.begin(), name.end()) == kNode) {
                if (index != nullptr)
                    *index = i;
                return device;
            }
        }
        return nullptr;
    }

    // Opens the tape's device and medium (open mode 2).
    void Open()
    {
        uint32_t index = 0;
        ASSERT_NE(Device(&index), nullptr);
        ASSERT_EQ(Engine::OpenDevice(index, &deviceHandle), 0u);
        ASSERT_EQ(Engine::OpenMedia(deviceHandle, 2, nullptr, &media), 0u);
    }

    uint32_t MediaU32(uint32_t id)
    {
        // A recognisable start value, so a call that succeeds without writing anything does not
        // pass for a real answer.
        uint32_t value = 0xDEADBEEF;
        // Any status below 0x10000 is accepted here, not just 0; BlockSize, by contrast, insists
        // on 0.
        EXPECT_LT(Engine::GetMediaProperty(media, id, sizeof(value), &value, nullptr), 0x10000u);
        return value;
    }
    uint32_t BlockSize()
    {
        uint32_t value = 0;
        EXPECT_EQ(Engine::GetTrackProperty(media, 1, 1, sizeof(value), &value, nullptr), 0u);
        return value;
    }
    EngineStatus WriteBlocks(const std::vector<uint8_t>& data)
    {
        // The block count comes from the byte count, so the data must be a whole number of blocks:
        // 1536 bytes are written as 3.
        return Engine::Write(media, 0, 0, uint32_t(data.size() / kBlock), data.data(), 0, 0, 0);
    }
    EngineStatus ReadBlocks(uint32_t count, std::vector<uint8_t>& out)
    {
        // The buffer is refilled with 0xEE before each read, so data left from an earlier read
        // cannot satisfy a comparison.
        out.assign(size_t(count) * kBlock, 0xEE);
        return Engine::Read(media, 0, 0, count, out.data(), 0, nullptr, 0);
    }
    // Gives the first command byte of everything sent since the history was last cleared, in order
    // of sending.
    std::vector<uint8_t> Opcodes() const
    {
        std::vector<uint8_t> ops;
        for (const sim::CommandRecord& c : tape->History())
            ops.push_back(c.cdb[0]);
        return ops;
    }

    QorTape* Medium()
    {
        uint32_t type = 0;
        // The cast gives null when the handle's object is not a QorTape, which lets a test check
        // the kind of medium as well.
        return dynamic_cast<QorTape*>(LookupHandle(media, &type, true));
    }

    // Shared with the bus, so changes made here, such as unloading the tape, are seen by the
    // engine's next command.
    std::shared_ptr<sim::SimulatedTape> tape;
    uint32_t deviceHandle = 0;
    uint32_t media = 0;

private:
    // Belongs to the fixture object, so it stays in place when EdgeCases calls TearDown and SetUp
    // between its rows.
    sim::ScopedTapeBus bus_;
};

TEST_F(TapeDrive, ScanMakesTapeDevicesOnlyWhenTheMaskAsksForThem)
{
    struct Case
    {
        uint32_t mask;
        bool tape;
    };
    for (const Case& c : {Case{DeviceKind::Optical, false}, Case{DeviceKind::Tape, true},
                          Case{DeviceKind::Optical | DeviceKind::Tape, true}}) {
        SCOPED_TRACE(c.mask);
        // The loop starts the engine once per mask, so the previous run is released before the
        // next Start.
        EngineGuard::Release();
        Start({}, c.mask);
        QorDevice* device = Device();
        // The device must be found exactly when the mask has the tape bit; for the optical-only
        // mask its absence is the whole check.
        ASSERT_EQ(device != nullptr, c.tape);
        if (!c.tape)
            continue;
        auto* tapeDevice = dynamic_cast<TapeDevice*>(device);
        ASSERT_NE(tapeDevice, nullptr);
        EXPECT_EQ(device->kindFlags, DeviceKind::Tape);
        EXPECT_EQ(device->deviceFlags & 9u, 9u);
        EXPECT_EQ(device->present, 1u);
        EXPECT_NE(device->mediaCapabilities & kTapeMediaBit, 0u);
        EXPECT_EQ(device->loadingMechanism & 60u, 60u);
        EXPECT_STREQ(device->product, "TAPE DRIVE");
        uint32_t deviceClass = 0;
        uint32_t length = sizeof(deviceClass);
        EXPECT_EQ(Engine::GetDeviceProperty(device->handle, 7, sizeof(deviceClass), &deviceClass, &length, 0,
                                            nullptr),
                  0u);
        EXPECT_EQ(deviceClass, 4u);
    }
}

TEST_F(TapeDrive, TapesAndOpticalDrivesShareOneScan)
{
    auto optical = std::make_shared<sim::SimulatedBus>();
    optical->AddDrive("/dev/sr0", std::make_shared<sim::SimulatedDrive>(CdWriterConfig()), 0, 1, 0);
    // The tape bus wraps the optical one, so a single scan sees both drives. It is installed in
    // place of the fixture's bus, which is why this test repeats the steps of Start.
    auto bus = std::make_shared<sim::TapeBus>(optical);
    tape = bus->AddTape(kNode, std::make_shared<sim::SimulatedTape>(), 0, 2, 0);
    platform::InstallScsiBus(bus);
    uint32_t mask = DeviceKind::Optical | DeviceKind::Tape;
    ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(mask), &mask), 0u);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    std::vector<std::string> kinds;
    {
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            if (dynamic_cast<TapeDevice*>(device) != nullptr)
                kinds.push_back("tape");
            else if (device->IsTransported())
                kinds.push_back(dynamic_cast<OpticalDevice*>(device) != nullptr ? "optical" : "other");
        }
    }
    // Sorted because the test is about which devices are found, not about their order in the list.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"optical", "tape"}));
    // Beside an optical drive the tape still opens as a tape medium.
    Open();
    EXPECT_NE(Medium(), nullptr);
}

TEST_F(TapeDrive, OpenLoadsAndRefreshDescribesTheTape)
{
    Start();
    Open();
    // Taken before the property reads below, so nothing they might send can end up in the
    // comparison.
    std::vector<uint8_t> ops = Opcodes();
    // LOAD from the constructor, then the refresh.
    const std::vector<uint8_t> expected = {0x1B, 0x00, 0x1A, 0x15, 0x34, 0x1A, 0x15, 0x1A};
    EXPECT_EQ(ops, expected);
    // Byte 4 holds the load bit (1) and the retension bit (2), together 3.
    EXPECT_EQ(tape->Commands(0x1B).at(0).cdb, (std::vector<uint8_t>{0x1B, 0, 0, 0, 3, 0}));
    EXPECT_EQ(BlockSize(), kBlock);
    EXPECT_EQ(MediaU32(4), 1u);
    EXPECT_EQ(MediaU32(5), 1u);
    EXPECT_EQ(MediaU32(14), 2u);
    EXPECT_EQ(MediaU32(32), 7u);
    // Only the masked bits are checked; others in the same property may be set without failing the
    // test.
    EXPECT_EQ(MediaU32(12) & 0x20Bu, 0x20Bu);
    EXPECT_EQ(MediaU32(13) & 0x44u, 0x44u);
    // This property is read as 64 bits, so MediaU32 with its four-byte buffer does not fit.
    uint64_t type = 0;
    EXPECT_EQ(Engine::GetMediaProperty(media, 30, sizeof(type), &type, nullptr), 0u);
    EXPECT_EQ(type, 0x80000000u);
}

TEST_F(TapeDrive, BlocksAndFilemarksReadBackAfterRewind)
{
    Start();
    Open();
    std::vector<uint8_t> first = Blocks(3, 1);
    std::vector<uint8_t> second = Blocks(2, 90);
    ASSERT_EQ(WriteBlocks(first), 0u);
    // The last argument of WriteFilemark carries the address of a 32-bit value as an integer. The
    // start value of all ones shows that the call really stores 0 there; the later call with 0
    // passes no address.
    uint32_t cleared = 0xFFFFFFFF;
    ASSERT_EQ(Engine::WriteFilemark(media, 1, uint64_t(uintptr_t(&cleared))), 0u);
    EXPECT_EQ(cleared, 0u);
    ASSERT_EQ(WriteBlocks(second), 0u);
    ASSERT_EQ(Engine::WriteFilemark(media, 1, 0), 0u);
    // Three blocks, a filemark, two blocks and a filemark make seven objects, numbered 0 to 6. The
    // Locate and position checks below count in these objects, filemarks included.
    ASSERT_EQ(tape->objects.size(), 7u);

    ASSERT_EQ(Engine::Seek(media, TapeSeek::Rewind, 0, 0), 0u);
    QorDevice* device = Device();
    std::vector<uint8_t> got;
    // Five asked, three there before the filemark: the drive's residue is two.
    EXPECT_EQ(ReadBlocks(5, got), QorStatus::FilemarkMet);
    EXPECT_EQ(Residue(*device), 2u);
    // Only the three delivered blocks are compared; the buffer has room for five.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    // Meeting the filemark leaves the tape behind it, so this read starts at the second file
    // without any seek.
    EXPECT_EQ(ReadBlocks(2, got), 0u);
    EXPECT_EQ(got, second);
    EXPECT_EQ(ReadBlocks(1, got), QorStatus::FilemarkMet);
    EXPECT_EQ(Residue(*device), 1u);
    EXPECT_EQ(ReadBlocks(4, got), QorStatus::BlankArea);
    EXPECT_EQ(Residue(*device), 4u);

    // Back over both filemarks, forward over the first, and the second file again.
    ASSERT_EQ(Engine::Seek(media, TapeSeek::Rewind, 0, 0), 0u);
    ASSERT_EQ(Engine::Seek(media, TapeSeek::SpaceFilemarks, 1, 0), 0u);
    EXPECT_EQ(ReadBlocks(2, got), 0u);
    EXPECT_EQ(got, second);
    // Object 1 is the second block of the first file. Reading it moves to object 2, spacing one
    // block moves to object 3, and that is the filemark the next read meets.
    ASSERT_EQ(Engine::Seek(media, TapeSeek::Locate, 1, 0), 0u);
    EXPECT_EQ(ReadBlocks(1, got), 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), first.begin() + kBlock));
    ASSERT_EQ(Engine::Seek(media, TapeSeek::SpaceBlocks, 1, 0), 0u);
    EXPECT_EQ(ReadBlocks(1, got), QorStatus::FilemarkMet);
    ASSERT_EQ(Engine::Seek(media, TapeSeek::EndOfData, 0, 0), 0u);
    EXPECT_EQ(tape->position, 7u);
    EXPECT_EQ(ReadBlocks(1, got), QorStatus::BlankArea);
}

TEST_F(TapeDrive, UnloadedTapeRefreshesNotReady)
{
    Start();
    tape->loaded = false;
    // The open's LOAD loads the tape; a tape taken out afterwards makes the refresh fail.
    Open();
    EXPECT_TRUE(tape->loaded);
    tape->loaded = false;
    uint32_t flags = 0;
    // Selecting the size already in force still asks the drive, so the missing tape comes back as
    // CheckCondition.
    EXPECT_EQ(Engine::SetTrackProperty(media, 1, 1, 4, &kBlock), QorStatus::CheckCondition);
    // Reading the flags works even without a tape; what changes is bit 0, which is set after a
    // normal open.
    EXPECT_EQ(Engine::GetMediaProperty(media, 12, sizeof(flags), &flags, nullptr), 0u);
    EXPECT_EQ(flags & 1u, 0u);
    // Key 2 with 3A is not ready, medium not present, the sense that tells an absent tape from one
    // still becoming ready.
    EXPECT_EQ(Device()->LastSenseKey(), 2u);
    EXPECT_EQ(Device()->LastAsc(), 0x3Au);
}

// One edge case: a drive, what the engine is asked, and what must follow.
struct EdgeCase
{
    const char* name;
    // Runs before the simulated tape is created, because the tape takes its configuration when it
    // is built.
    std::function<void(sim::TapeConfig&)> configure;
    std::function<EngineStatus(TapeDrive&)> act;
    EngineStatus status;
    std::vector<uint8_t> opcodes; // the commands the action sends, in order
    // Runs after the status and opcodes have been compared, so it may make engine calls of its
    // own.
    std::function<void(TapeDrive&)> check;
};

// Every row gets a fresh engine and tape, then its action runs and three things are compared:
// status, the exact list of opcodes and whatever the row checks itself. An empty opcode list means
// the call must be refused before the drive hears of it.
TEST_F(TapeDrive, EdgeCases)
{
    auto none = [](sim::TapeConfig&) {};
    auto nothing = [](TapeDrive&) {};
    auto seek = [](uint32_t operation, int64_t value) {
        // The inner lambda copies the arguments, since it runs long after seek has returned. A
        // negative count passes through the unsigned parameter as two's complement, so -1 arrives
        // as all ones.
        return [=](TapeDrive& t) { return Engine::Seek(t.media, operation, uint64_t(value), 0); };
    };
    auto setU32 = [](bool track, uint32_t id, uint32_t value) {
        return [=](TapeDrive& t) {
            return track ? Engine::SetTrackProperty(t.media, 1, id, 4, &value)
                         : Engine::SetMediaProperty(t.media, id, 4, &value);
        };
    };
    // The next read-locked call refreshes the medium.
    auto refresh = [](TapeDrive& t) {
        // Marks the medium as stale by hand; reading the property then triggers the refresh whose
        // commands the row lists.
        t.Medium()->needsRefresh = 1;
        uint32_t value = 0;
        return Engine::GetMediaProperty(t.media, 28, 4, &value, nullptr);
    };
    auto lastCdb = [](uint8_t opcode, std::vector<uint8_t> cdb) {
        // Compares the whole command block, not just the opcode, of the last command of this kind.
        return [=](TapeDrive& t) { EXPECT_EQ(t.tape->Commands(opcode).back().cdb, cdb); };
    };
    auto read = [](uint32_t count) {
        return [=](TapeDrive& t) {
            // Four blocks are enough for the rows that transfer data. The row asking for 65536
            // blocks relies on being refused before the buffer is used.
            std::vector<uint8_t> buffer(size_t(kBlock) * 4);
            return Engine::Read(t.media, 0, 0, count, buffer.data(), 0, nullptr, 0);
        };
    };
    auto write = [](uint32_t count) {
        return [=](TapeDrive& t) {
            std::vector<uint8_t> buffer(size_t(kBlock) * 4, 0x5A);
            return Engine::Write(t.media, 0, 0, count, buffer.data(), 0, 0, 0);
        };
    };
    // TEST UNIT READY, then MODE SENSE and MODE SELECT for the buffered mode, READ POSITION, and
    // MODE SENSE, MODE SELECT, MODE SENSE for compression.
    const std::vector<uint8_t> fullRefresh = {0x00, 0x1A, 0x15, 0x34, 0x1A, 0x15, 0x1A};
    // Without a usable compression page the refresh stops after asking for it, so the last MODE
    // SELECT and MODE SENSE are missing.
    const std::vector<uint8_t> refreshWithoutPage = {0x00, 0x1A, 0x15, 0x34, 0x1A};

    const std::vector<EdgeCase> cases = {
        {"buffered mode 0 becomes 1, the 12 bytes go back as read",
         [](sim::TapeConfig& c) { c.bufferedMode = 0; }, refresh, 0, fullRefresh,
         [](TapeDrive& t) {
             EXPECT_EQ(t.tape->config.bufferedMode, 1u);
             // The first MODE SELECT of a refresh is the one for the buffered mode; the
             // compression one comes last, which is why other rows use back().
             auto select = t.tape->Commands(0x15).front().dataOut;
             ASSERT_EQ(select.size(), 12u);
             // The mode data length is sent back as MODE SENSE gave it: 12 bytes less the length
             // byte itself. Byte 2 carries the buffered mode in bits 4 to 6, so mode 1 reads 0x10
             // and mode 2 reads 0x20.
             EXPECT_EQ(select[0], 11u);
             EXPECT_EQ(select[2], 0x10u);
         }},
        {"buffered mode 2 is kept and still sent back", [](sim::TapeConfig& c) { c.bufferedMode = 2; },
         refresh, 0, fullRefresh,
         [](TapeDrive& t) {
             EXPECT_EQ(t.tape->config.bufferedMode, 2u);
             EXPECT_EQ(t.tape->Commands(0x15).front().dataOut.at(2), 0x20u);
         }},
        {"no compression page: refreshed, not compressing",
         [](sim::TapeConfig& c) { c.compressionPage = false; }, refresh, 0, refreshWithoutPage,
         [](TapeDrive& t) {
             EXPECT_EQ(t.MediaU32(28), 0u);
             EXPECT_EQ(t.MediaU32(13) & 0x80u, 0u);
         }},
        {"not compression capable: the page is left alone",
         [](sim::TapeConfig& c) { c.compressionCapable = false; }, refresh, 0, refreshWithoutPage,
         [](TapeDrive& t) { EXPECT_EQ(t.MediaU32(13) & 0x80u, 0u); }},
        {"refresh enables decompression and DCLZ and keeps compression on",
         [](sim::TapeConfig& c) {
             c.compressionEnabled = true;
             c.density = 0x25;
         },
         refresh, 0, fullRefresh,
         [](TapeDrive& t) {
             EXPECT_TRUE(t.tape->config.compressionEnabled);
             EXPECT_TRUE(t.tape->config.decompressionEnabled);
             EXPECT_EQ(t.tape->config.compressionAlgorithm, 0x20u);
             // Byte 12 is the first byte of the page, after the 4-byte header and the 8-byte block
             // descriptor. Its top bit is meaningful in MODE SENSE but reserved in MODE SELECT, so
             // it must go out as 0.
             EXPECT_EQ(t.tape->Commands(0x15).back().dataOut.at(12) & 0x80u, 0u);
             EXPECT_EQ(t.MediaU32(28), 1u);
             EXPECT_EQ(t.MediaU32(13) & 0x80u, 0x80u);
         }},
        {"other densities keep their algorithm",
         [](sim::TapeConfig& c) {
             c.density = 0x40;
             c.compressionAlgorithm = 0x10;
         },
         refresh, 0, fullRefresh,
         [](TapeDrive& t) { EXPECT_EQ(t.tape->config.compressionAlgorithm, 0x10u); }},
        {"compression on takes the buffer's 1",
         none,
         setU32(false, 28, 1),
         0,
         {0x1A, 0x15, 0x1A},
         [](TapeDrive& t) {
             EXPECT_TRUE(t.tape->config.compressionEnabled);
             EXPECT_EQ(t.MediaU32(28), 1u);
         }},
        {"compression off takes the buffer's 0",
         [](sim::TapeConfig& c) { c.compressionEnabled = true; },
         setU32(false, 28, 0),
         0,
         {0x1A, 0x15, 0x1A},
         [](TapeDrive& t) {
             EXPECT_FALSE(t.tape->config.compressionEnabled);
             EXPECT_EQ(t.MediaU32(28), 0u);
         }},
        {"another compression value leaves the switch",
         [](sim::TapeConfig& c) { c.compressionEnabled = true; },
         setU32(false, 28, 2),
         0,
         {0x1A, 0x15, 0x1A},
         [](TapeDrive& t) { EXPECT_TRUE(t.tape->config.compressionEnabled); }},
        {"another media property is not implemented",
         none,
         setU32(false, 29, 1),
         QorStatus::NotImplemented,
         {},
         nothing},
        {"another track property is not implemented",
         none,
         setU32(true, 2, 1),
         QorStatus::NotImplemented,
         {},
         nothing},
        {"block size already in force: no MODE SELECT, refresh still due",
         none,
         setU32(true, 1, kBlock),
         0,
         {0x1A},
         [](TapeDrive& t) { EXPECT_EQ(t.Medium()->needsRefresh, 1u); }},
        {"new block size is selected",
         none,
         setU32(true, 1, 1024),
         0,
         {0x1A, 0x15},
         [](TapeDrive& t) {
             EXPECT_EQ(t.tape->config.blockSize, 1024u);
             auto select = t.tape->Commands(0x15).back().dataOut;
             ASSERT_EQ(select.size(), 12u);
             // Here the length byte goes out as 0, unlike in the buffered-mode select. Bytes 9 to
             // 11 hold the block length, so 1024, or 0x000400, puts 4 in byte 10.
             EXPECT_EQ(select[0], 0u);
             EXPECT_EQ(select[10], 4u);
             // The engine's own copy of the block size must follow the drive, since transfers are
             // measured with it; the next row shows that a refused select leaves it alone.
             EXPECT_EQ(t.Medium()->tracks.at(0).sectorSize, 1024u);
         }},
        {"rejected block size keeps the old one",
         [](sim::TapeConfig& c) { c.refuseModeSelect = true; },
         setU32(true, 1, 1024),
         QorStatus::CheckCondition,
         {0x1A, 0x15},
         [](TapeDrive& t) { EXPECT_EQ(t.Medium()->tracks.at(0).sectorSize, kBlock); }},
        {"seek operation 0 sends nothing", none, seek(0, 0), QorStatus::NotImplemented, {}, nothing},
        {"seek operation 6 sends nothing", none, seek(6, 0), QorStatus::NotImplemented, {}, nothing},
        {"space back one filemark",
         none,
         seek(TapeSeek::SpaceFilemarks, -1),
         0,
         {0x11},
         lastCdb(0x11, {0x11, 1, 0xFF, 0xFF, 0xFF, 0})},
        {"space back over the mark and the block",
         none,
         seek(TapeSeek::SpaceBlocks, -2),
         QorStatus::FilemarkMet,
         {0x11},
         lastCdb(0x11, {0x11, 0, 0xFF, 0xFF, 0xFE, 0})},
        {"space to end of data sends count 0",
         none,
         seek(TapeSeek::EndOfData, 99),
         0,
         {0x11},
         lastCdb(0x11, {0x11, 3, 0, 0, 0, 0})},
        {"write while becoming ready: tried again 250 ms apart",
         none,
         [](TapeDrive& t) {
             // Three refusals are within the limit of four attempts, so the fourth write succeeds
             // after three pauses.
             t.tape->becomingReadyWrites = 3;
             std::vector<uint8_t> buffer(kBlock, 0x5A);
             return Engine::Write(t.media, 0, 0, 1, buffer.data(), 0, 0, 0);
         },
         0,
         {0x0A, 0x0A, 0x0A, 0x0A},
         [](TapeDrive& t) {
             EXPECT_EQ(RecordedPauses(), (std::vector<uint32_t>{250, 250, 250}));
             // The two objects prepared for each row plus the one block written; the refused
             // attempts must leave nothing on the tape.
             EXPECT_EQ(t.tape->objects.size(), 3u);
         }},
        {"write while never ready: four attempts",
         none,
         [](TapeDrive& t) {
             // More refusals than attempts, so the write gives up after the fourth, with a pause
             // after that one too.
             t.tape->becomingReadyWrites = 9;
             std::vector<uint8_t> buffer(kBlock, 0x5A);
             return Engine::Write(t.media, 0, 0, 1, buffer.data(), 0, 0, 0);
         },
         QorStatus::CheckCondition,
         {0x0A, 0x0A, 0x0A, 0x0A},
         [](TapeDrive&) {
             EXPECT_EQ(RecordedPauses(), (std::vector<uint32_t>{250, 250, 250, 250}));
         }},
        // Counts the command fields cannot carry, and transfers without a block size, are refused
        // before anything reaches the drive.
        {"read of 65536 blocks", none, read(0x10000), QorStatus::InvalidParameter, {}, nothing},
        {"write of 65536 blocks", none, write(0x10000), QorStatus::InvalidParameter, {}, nothing},
        {"65536 filemarks",
         none,
         [](TapeDrive& t) { return Engine::WriteFilemark(t.media, 0x10000, 0); },
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"65535 filemarks are sent",
         none,
         [](TapeDrive& t) { return Engine::WriteFilemark(t.media, 0xFFFF, 0); },
         0,
         {0x10},
         lastCdb(0x10, {0x10, 0, 0, 0xFF, 0xFF, 0})},
        {"space forward beyond 24 bits",
         none,
         seek(TapeSeek::SpaceBlocks, 0x800000),
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"space back beyond 24 bits",
         none,
         seek(TapeSeek::SpaceFilemarks, -0x800001),
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"space back at the 24-bit limit is sent",
         none,
         seek(TapeSeek::SpaceFilemarks, -0x800000),
         0,
         {0x11},
         lastCdb(0x11, {0x11, 1, 0x80, 0, 0, 0})},
        {"locate beyond 32 bits",
         none,
         seek(TapeSeek::Locate, 0x100000000LL),
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"read into no buffer",
         none,
         [](TapeDrive& t) { return Engine::Read(t.media, 0, 0, 1, nullptr, 0, nullptr, 0); },
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"read in variable-block mode",
         [](sim::TapeConfig& c) { c.blockSize = 0; },
         read(1),
         QorStatus::InvalidParameter,
         {},
         nothing},
        {"write in variable-block mode",
         [](sim::TapeConfig& c) { c.blockSize = 0; },
         write(1),
         QorStatus::InvalidParameter,
         {},
         nothing},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // TearDown closes the handles but does not reset them. Without this, a row whose Open
        // failed would leave the next TearDown closing handles that are already gone.
        media = 0;
        deviceHandle = 0;
        SetUp();
        sim::TapeConfig config;
        c.configure(config);
        Start(config);
        Open();
        // One block and a filemark behind the head, so that spacing back has something to cross.
        tape->objects = {sim::TapeObject{false, std::vector<uint8_t>(kBlock, 1)}, sim::TapeObject{true, {}}};
        // The head stands behind both objects. Going back one filemark therefore succeeds, while
        // going back two blocks meets the mark first and ends with FilemarkMet.
        tape->position = 2;
        // A refresh still due would add its commands to those of the action, so it is cancelled
        // before the history is emptied.
        Medium()->needsRefresh = 0;
        tape->ClearHistory();
        RecordedPauses().clear();
        EXPECT_EQ(c.act(*this), c.status);
        // Compared before the row's check, whose own property reads could otherwise add commands
        // to the history.
        EXPECT_EQ(Opcodes(), c.opcodes);
        c.check(*this);
    }
}

} // namespace
} // namespace enginetest
