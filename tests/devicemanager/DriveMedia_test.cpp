// The media side of a drive: the media-information record read when a medium is found, the media
// stream made over it, exclusive access holding the medium open, and device records.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeMekBlock.h"
#include "PausePlan.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "support/FakeEngine.h"

using namespace DeviceManager;
using Testing::FakeUnitAnswer;

namespace {

constexpr FakeUnitAnswer kReady{0, 17};
// The last three numbers are SCSI sense data: key 2 with code 0x3A is "not ready, medium not
// present". Drives built on this answer start without a medium.
constexpr FakeUnitAnswer kEmpty{0, 70, 2, 0x3A, 0};

// Tests the condition before sleeping, so one that already holds costs no delay. It gives up after
// 20000 sleeps of 1 ms, at least 20 seconds, and returns false instead of failing the test;
// callers that need the condition must check the result.
template <class Condition> bool WaitFor(Condition condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct DriveMediaTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;

    // Starts on an empty unit so that the thread's first poll finds nothing, then turns polling
    // off before the unit becomes ready. The order matters: with polling still on, the thread
    // could find the medium first, and the tests could not see the step from no medium to a read
    // one.
    std::unique_ptr<Drive> QuietDrive()
    {
        engine.SetUnit(0, kEmpty);
        auto drive = std::make_unique<Drive>(0, nullptr);
        EXPECT_TRUE(WaitFor([&] { return !pauses.Pauses().empty(); }));
        drive->SetPolling(false);
        WaitFor([&] { return pauses.Count(300) > 0; });
        engine.SetUnit(0, kReady);
        return drive;
    }
};

TEST_F(DriveMediaTest, ANewMediumIsReadAndGetsAStream)
{
    engine.AddDevice(u"/dev/sr0");
    auto drive = QuietDrive();
    // The drive has seen only the empty unit so far, so there is no stream yet.
    EXPECT_FALSE(drive->GetMediaStream());
    ASSERT_NE(drive->GetMediaInfo(), nullptr);
    EXPECT_EQ(drive->GetState(), DriveState::MediumRead);
    CountedPtr<media_rt_stream> stream = drive->GetMediaStream();
    ASSERT_TRUE(stream);
    // Compares the pointers: the stream must share the drive's record, and an equal copy would
    // fail.
    EXPECT_EQ(stream->GetMediaInfo(), drive->GetMediaInfo());
    EXPECT_EQ(drive->GetMediaInfo()->mediaType, MediaType::CdR);
    // A transfer limit of 64 KiB or more is not the stream's business.
    auto* concrete = dynamic_cast<drive_media_rt_stream*>(stream.Get());
    ASSERT_NE(concrete, nullptr);
    // The fake's limit is 0x10000 here, exactly 64 KiB, so it already counts as too large to pass
    // on and the stream keeps 0.
    EXPECT_EQ(concrete->GetMaxTransferLength(), 0u);
    EXPECT_EQ(concrete->GetOpenMode(), 3u);
    EXPECT_TRUE(drive->WaitForMediaState());
    // Reading the medium must close whatever it opened; only exclusive access keeps a medium open.
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
}

TEST_F(DriveMediaTest, SmallTransferLimitGoesToTheStream)
{
    engine.AddDevice(u"/dev/sr0");
    // 0x8000 is 32 KiB, below the 64 KiB bound, so the stream takes it over and sizes its read
    // buffer by it.
    engine.SetTransferLimit(0, 0x8000);
    auto drive = QuietDrive();
    EXPECT_EQ(drive->GetTransferLimit(), 0x8000u);
    ASSERT_EQ(drive->GetState(), DriveState::MediumRead);
    // The temporary counted pointer ends with this statement, so the raw pointer relies on the
    // drive's own reference to the stream.
    auto* stream = dynamic_cast<drive_media_rt_stream*>(drive->GetMediaStream().Get());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetMaxTransferLength(), 0x8000u);
    EXPECT_EQ(stream->GetReadBufferSize(), 0x8000u);
}

TEST_F(DriveMediaTest, FailedReadKeepsThePreviousStream)
{
    engine.AddDevice(u"/dev/sr0");
    auto drive = QuietDrive();
    ASSERT_EQ(drive->GetState(), DriveState::MediumRead);
    // Holding a reference also keeps the address from being reused, so the later pointer
    // comparison can't match a new stream by chance.
    CountedPtr<media_rt_stream> first = drive->GetMediaStream();
    // The medium goes and another comes that cannot be opened.
    engine.SetUnit(0, kEmpty);
    // Polling is off, so this call is what lets the drive notice the removal before the next
    // medium comes.
    EXPECT_EQ(drive->GetState(), DriveState::NoMedium);
    engine.SetUnit(0, kReady);
    engine.FailCall("OpenMedia", 0x30000, -1);
    EXPECT_EQ(drive->GetState(), DriveState::Error);
    EXPECT_EQ(drive->GetMediaStream().Get(), first.Get());
    EXPECT_FALSE(drive->WaitForMediaState());
}

TEST_F(DriveMediaTest, ExclusiveAccessHoldsTheMediumOpen)
{
    engine.AddDevice(u"/dev/sr0");
    Testing::FakeMekBlock helper;
    auto drive = QuietDrive();
    ASSERT_EQ(drive->GetState(), DriveState::MediumRead);
    std::string name = "client";
    EXPECT_EQ(drive->ExclusiveAccess(name, AccessFlag::Take), 0);
    // Taking access opens the medium in mode 1, and the stream reports that same mode below.
    EXPECT_EQ(engine.CountCalls("OpenMedia(0x100, 1)"), 1u);
    EXPECT_EQ(engine.OpenMediaCount(), 1u);
    CountedPtr<media_rt_stream> stream = drive->GetMediaStream();
    uint32_t mode = 0;
    uint32_t handle = 0;
    stream->GetMediaHandle(&mode, &handle);
    EXPECT_EQ(mode, 1u);
    // A write in between leaves the held medium open.
    const std::vector<uint8_t> data(65536, 0x42);
    EXPECT_EQ(stream->WriteAt(0, data.data(), data.size()), 0);
    EXPECT_EQ(stream->FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 1u);
    // Without the Take flag the call gives access back: the held medium is closed and the access
    // mode ends at 2, not at the 3 a new drive starts with.
    EXPECT_EQ(drive->ExclusiveAccess(name, 0), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(drive->GetAccessMode(), 2u);
}

struct DeviceRecordTest : DriveMediaTest
{
    // Runs while the engine and the pause plan still exist, since fixture members are destroyed
    // only after it. The drive list outlives a single record, so it is taken down here, and the
    // wait for equal start and stop counts keeps the engine alive until then.
    void TearDown() override
    {
        pauses.Release();
        StopClientNotifications();
        DestroyDriveList();
        WaitFor([&] { return engine.StopCount() == engine.StartCount(); });
    }
};

TEST_F(DeviceRecordTest, DriveRecordOpensTheStreamsMedium)
{
    engine.AddDevice(u"/dev/sr0");
    engine.SetUnit(0, kReady);
    {
        std::unique_ptr<DeviceRecord> record = OpenDriveDevice(0x100, 3, false);
        ASSERT_NE(record, nullptr);
        // Without suppressed checks the record holds no drive, yet its media information and
        // stream stay usable.
        EXPECT_FALSE(record->drive);
        ASSERT_NE(record->mediaInfo, nullptr);
        ASSERT_TRUE(record->mediaStream);
        EXPECT_NE(record->mediaHandle, kNoMediaHandle);
        EXPECT_EQ(engine.OpenMediaCount(), 1u);
        // Reopening must leave a valid handle in the new mode, and the record's end must close
        // that one too.
        record->Reopen(2);
        EXPECT_NE(record->mediaHandle, kNoMediaHandle);
        EXPECT_EQ(engine.CountCalls("OpenMedia(0x100, 2)"), 1u);
    }
    EXPECT_EQ(engine.OpenMediaCount(), 0u);

    // Suppressed checks keep the drive for the record's lifetime and are allowed again after it.
    {
        std::unique_ptr<DeviceRecord> record = OpenDriveDevice(0x100, 3, true);
        ASSERT_TRUE(record->drive);
        EXPECT_NE(record->drive->GetFlags() & DriveFlag::ChecksSuppressed, 0u);
        // A second reference keeps the drive alive after the record is gone, so its flags can
        // still be read.
        CountedPtr<Drive> drive = record->drive;
        record.reset();
        EXPECT_EQ(drive->GetFlags() & DriveFlag::ChecksSuppressed, 0u);
    }
    // An unknown device handle gives a record without a stream.
    std::unique_ptr<DeviceRecord> none = OpenDriveDevice(0x999, 3, false);
    EXPECT_FALSE(none->mediaStream);
    EXPECT_EQ(none->mediaHandle, kNoMediaHandle);
}

TEST_F(DeviceRecordTest, ImageRecordWithoutAFileDeviceHasNoStream)
{
    std::unique_ptr<DeviceRecord> record = OpenImageFileDevice(u"/tmp/none.iso", 3, 0);
    ASSERT_NE(record->mediaInfo, nullptr);
    EXPECT_FALSE(record->mediaInfo->imageBacked);
    EXPECT_FALSE(record->mediaStream);
    EXPECT_EQ(record->mediaHandle, kNoMediaHandle);
    EXPECT_EQ(record->imagePath, u"/tmp/none.iso");
    // This failure is not retried: one call, and no rescan, as the total of one rescan below
    // confirms.
    EXPECT_EQ(engine.CountCalls("OpenFileDevice"), 1u);
    // A file device that is not ready yet is asked for once more after a rescan.
    engine.FailCall("OpenFileDevice", 0x30001, 2);
    std::unique_ptr<DeviceRecord> retried = OpenImageFileDevice(u"/tmp/none.iso", 3, 0);
    // Counts run over the whole test: one call from the first record and two from this one make
    // three.
    EXPECT_EQ(engine.CountCalls("OpenFileDevice"), 3u);
    EXPECT_EQ(engine.CountCalls("RefreshDevices"), 1u);
    EXPECT_FALSE(retried->mediaStream);
}

} // namespace
