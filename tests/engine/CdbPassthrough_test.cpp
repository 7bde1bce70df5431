// The client's own command blocks, sent end to end to a simulated drive.
#include "SimulatedDriveFixture.h"

#include "engine/QorHandle.h"
#include "engine/devices/MediaHooks.h"

#include <algorithm>
#include <cstring>

namespace enginetest {
namespace {

// A bare QorHandle with slot type kSlotMediaMode1. SetUp puts its handle into device->mediaHandle,
// so a command that changes the medium has an open medium to report to the refresh hook.
class MarkedMedium : public QorHandle
{
public:
    explicit MarkedMedium(uint32_t* handle) : QorHandle(handle) { SetSlotType(kSlotMediaMode1); }
};

class CdbPassthrough : public SimulatedDriveTest
{
protected:
    // The drive is added before StartEngine and the device is looked up after it. Block 3 alone
    // gets contents, 2048 bytes of 0x5A, which the read test asks for and compares.
    void SetUp() override
    {
        SimulatedDriveTest::SetUp();
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = 32;
        medium.blocks[3] = std::vector<uint8_t>(2048, 0x5A);
        drive_ = AddDrive(CdWriterConfig(), medium);
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
        uint32_t ignored = 0;
        medium_ = new (AllocateHandle(sizeof(MarkedMedium))) MarkedMedium(&ignored);
        device->mediaHandle = medium_->handle;
        Marked() = nullptr;
        // The lambda captures nothing and reports through the static behind Marked(). That static
        // outlives a test, so it is cleared first; a pointer left by an earlier test would break
        // the checks for null.
        MediaHooks::SetNeedsRefreshHandler([](QorHandle* media) { Marked() = media; });
    }
    // Runs even when an assertion ends SetUp early, hence the null check on device. The hook goes
    // first, then the device lets go of the media handle before the medium is deleted, so neither
    // can still lead to the freed object.
    void TearDown() override
    {
        MediaHooks::SetNeedsRefreshHandler(nullptr);
        if (device != nullptr) {
            device->mediaHandle = kNoMediaHandle;
        }
        delete medium_;
        SimulatedDriveTest::TearDown();
    }
    static QorHandle*& Marked()
    {
        static QorHandle* marked = nullptr;
        return marked;
    }

    // Sends to the fixture's device unless another handle is given. The sense size passed on is a
    // fixed 32, so a sense pointer must have room for 32 bytes. Null data is replaced by a
    // one-byte static buffer; a test that needs a null buffer calls Engine::CdbPassthrough itself.
    EngineStatus Send(std::vector<uint8_t> cdb, uint8_t* data, uint32_t length, uint8_t dataOut,
                      uint8_t* sense = nullptr, uint32_t* senseLength = nullptr,
                      uint32_t handle = kInvalidHandle)
    {
        static uint8_t none[1];
        return Engine::CdbPassthrough(handle == kInvalidHandle ? device->handle : handle, uint8_t(cdb.size()),
                                      cdb.data(), length, data != nullptr ? data : none, dataOut, 32, sense,
                                      senseLength, 5000);
    }

    OpticalDevice* device = nullptr;
    MarkedMedium* medium_ = nullptr;
};

TEST_F(CdbPassthrough, AReadComesBackAndLeavesTheMediumUnmarked)
{
    std::vector<uint8_t> block(2048);
    EXPECT_EQ(Send({0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}, block.data(), 2048, 0), 0u);
    EXPECT_EQ(block, std::vector<uint8_t>(2048, 0x5A));
    EXPECT_EQ(Marked(), nullptr);
    auto reads = drive_->Commands(0x28);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].timeoutMs, 5000u);
}

TEST_F(CdbPassthrough, AWriteMarksTheMediumChanged)
{
    std::vector<uint8_t> block(2048, 1);
    Send({0x2A, 0, 0, 0, 0, 3, 0, 0, 1, 0}, block.data(), 2048, 1);
    EXPECT_EQ(Marked(), medium_);
    ASSERT_EQ(drive_->Commands(0x2A).size(), 1u);
    EXPECT_EQ(drive_->Commands(0x2A)[0].dataOut, block);
}

TEST_F(CdbPassthrough, ACheckConditionHandsBackTheSense)
{
    // The fault hits TEST UNIT READY once. Its three sense values come back at the fixed-format
    // places: the key in the low half of byte 2, the ASC in byte 12, the ASCQ in byte 13.
    drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x00, 1, {2, 0x3A, 0x01}});
    uint8_t sense[32] = {};
    uint32_t senseLength = 0;
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0, sense, &senseLength), QorStatus::CheckCondition);
    EXPECT_EQ(senseLength, 18u);
    EXPECT_EQ(sense[2] & 0x0F, 2);
    EXPECT_EQ(sense[12], 0x3A);
    EXPECT_EQ(sense[13], 0x01);
    EXPECT_EQ(device->LastAsc(), 0x3A); // recorded in the device too
}

TEST_F(CdbPassthrough, SenseCopyNeverPassesTheClientsBufferOrThirtyTwoBytes)
{
    // Size 4 cuts the 18-byte sense short, 18 fits it exactly and 64 exceeds the ceiling of 32.
    // The 8 extra bytes of 0xEE catch an overrun: with size 64, bytes 32 to 71 have to keep that
    // value.
    for (uint32_t size : {4u, 18u, 64u}) {
        SCOPED_TRACE(size);
        drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x00, 1, {3, 0x11, 0x05}});
        std::vector<uint8_t> sense(size + 8, 0xEE);
        uint32_t senseLength = 0;
        const uint8_t testUnitReady[6] = {};
        EXPECT_EQ(Engine::CdbPassthrough(device->handle, 6, testUnitReady, 0, nullptr, 0, size, sense.data(),
                                         &senseLength, 5000),
                  QorStatus::CheckCondition);
        // The reported length is that of the sense itself, 18 even when only 4 bytes fit, so it
        // does not tell how much was copied.
        EXPECT_EQ(senseLength, 18u);
        EXPECT_EQ(sense[0] & 0x7F, 0x70);
        EXPECT_EQ(sense[2] & 0x0F, 3);
        const size_t copied = std::min<size_t>(size, 32);
        for (size_t i = copied; i < sense.size(); ++i)
            EXPECT_EQ(sense[i], 0xEE) << i;
        // With size 4 the vector holds 12 bytes, so index 12 would lie past its end.
        if (size >= 18) {
            EXPECT_EQ(sense[12], 0x11);
            EXPECT_EQ(sense[13], 0x05);
        }
    }
}

TEST_F(CdbPassthrough, TimeoutsAndVanishedDrives)
{
    drive_->InjectFault(sim::Fault{sim::FaultKind::Timeout, 0x00, 1, {}});
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0), QorStatus::DeviceTimeout);
    // The fault is set for one command of any opcode, yet the second command fails too: a vanished
    // drive stays gone.
    drive_->InjectFault(sim::Fault{sim::FaultKind::Vanish, std::nullopt, 1, {}});
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0), QorStatus::ControllerError);
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0), QorStatus::ControllerError);
}

TEST_F(CdbPassthrough, RefusedArgumentsSendNothing)
{
    struct LastStatus
    {
        uint32_t status = 0, operation = 0, site = 0;
    };
    auto last = [] {
        LastStatus l;
        GetLastEngineStatus(&l.status, &l.operation, &l.site);
        return l;
    };
    // Drops what was recorded before this point, so the empty history checked below speaks for the
    // refused calls alone.
    drive_->ClearHistory();
    EXPECT_EQ(Send(std::vector<uint8_t>(17, 0), nullptr, 0, 0), QorStatus::InvalidParameter);
    EXPECT_EQ(last().site, 3u);
    EXPECT_EQ(Engine::CdbPassthrough(device->handle, 6, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, 0),
              QorStatus::InvalidParameter);
    EXPECT_EQ(Engine::CdbPassthrough(device->handle, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, 0),
              QorStatus::InvalidParameter);
    const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0};
    EXPECT_EQ(Engine::CdbPassthrough(device->handle, 10, read10, 2048, nullptr, 0, 0, nullptr, nullptr, 0),
              QorStatus::InvalidParameter); // a length without a buffer
    EXPECT_EQ(last().site, 3u);
    EXPECT_TRUE(drive_->History().empty());
    // A command without data may come without a buffer.
    const uint8_t testUnitReady[6] = {};
    EXPECT_EQ(Engine::CdbPassthrough(device->handle, 6, testUnitReady, 0, nullptr, 0, 0, nullptr, nullptr, 0),
              0u);

    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0, nullptr, nullptr, 0xFFFF0), QorStatus::InvalidHandle);
    LastStatus l = last();
    // 29 is 0x1d, the operation number the trace test looks for in the log. The site tells the
    // refusals apart: 3 for bad arguments, 2 for an unknown handle, 1 for the file device.
    EXPECT_EQ(l.operation, 29u);
    EXPECT_EQ(l.site, 2u);

    uint32_t file = 0;
    Engine::OpenFileDeviceWithRescan(&file);
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0, nullptr, nullptr, file), QorStatus::InvalidOperation);
    EXPECT_EQ(last().site, 1u);
}

TEST_F(CdbPassthrough, TheCallIsTraced)
{
    CapturedLog log("tovin_ryxapi.log");
    Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0, nullptr, nullptr, 0xFFFF0);
    Send({0, 0, 0, 0, 0, 0}, nullptr, 0, 0);
    std::string text = log.Text();
    char expected[96];
    std::snprintf(expected, sizeof expected, ": CdbPassthroughEx(0x%08x, 0x06, ", device->handle);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // 0x00000020 is the sense size of 32 that Send passes.
    EXPECT_NE(text.find(", 0, 0x00000020, "), std::string::npos) << text; // data-out flag in decimal
    // The failure, and the success after it repeating the failure's operation and site.
    size_t error = text.find("// ERROR");
    ASSERT_NE(error, std::string::npos) << text;
    std::snprintf(expected, sizeof expected, "< 0x%08x 0x0000001d 0x00000002", QorStatus::InvalidHandle);
    size_t failed = text.find(expected);
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_GT(failed, error) << text;
    size_t succeeded = text.find("< 0x00000000 0x0000001d 0x00000002");
    EXPECT_NE(succeeded, std::string::npos) << text;
    EXPECT_GT(succeeded, failed) << text;
}

} // namespace
} // namespace enginetest
