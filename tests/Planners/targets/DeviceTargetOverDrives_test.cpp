// The recorder target over the real device manager, its drives and media streams, with the
// scripted engine underneath: one write through the target's stream reaches three recorders. And
// over an image-file device as the C interface's device context holds it.

#include "Planners/DeviceTarget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"
#include "support/FakeEngine.h"
#include "support/FakeMediaStream.h"

namespace {

class DeviceTargetOverDrives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char16_t* path : {u"/dev/sr0", u"/dev/sr1", u"/dev/sr2"})
            engine.AddDevice(path);
        // A different medium in each recorder would show which one the target reads.
        engine.Medium(1).SetType(0x4000);
        ASSERT_NE(DeviceManager::GetDriveList(), nullptr);
        for (uint32_t i = 0; i < 3; ++i) {
            auto context = std::make_unique<Api::DeviceContext>();
            context->handleNumber = Api::AllocateDeviceHandleId();
            context->engineDeviceHandle = 0x100 + i;
            records[i] = QS_StorageDevice{};
            records[i].handle = context->handleNumber;
            Api::RegisterDeviceContext(std::move(context));
            const CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&records[i]);
            ASSERT_FALSE(drive.IsNull());
            ASSERT_NE(drive->GetMediaInfo(), nullptr);
            ASSERT_TRUE(drive->GetMediaInfo()->Refresh(false));
        }
    }
    void TearDown() override
    {
        for (QS_StorageDevice& record : records)
            Api::UnregisterHandle(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        for (int i = 0; i < 500 && engine.StopCount() != engine.StartCount(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    Testing::FakeEngine engine;
    QS_StorageDevice records[3];
};

TEST_F(DeviceTargetOverDrives, ThePrimaryRecordersMediumAnswers)
{
    DeviceTarget target(records[0]);
    EXPECT_EQ(target.GetTargetKind(), 0u);
    EXPECT_EQ(target.GetMediaType(), 6u); // CD-R
    EXPECT_TRUE(target.IsBlank());
    EXPECT_TRUE(target.IsWritable());
    EXPECT_FALSE(target.IsOverwriteMedia());
    EXPECT_TRUE(target.IsReadyToWrite());
    ASSERT_EQ(target.GetTrackList()->size(), 1u);
    EXPECT_EQ(target.GetTargetCapacity(), 359849u);

    DeviceTarget bd(records[1]);
    EXPECT_EQ(bd.GetMediaType(), 15u); // BD-R
}

TEST_F(DeviceTargetOverDrives, ThreeRecordersWriteThroughOneStream)
{
    // Each drive makes its media stream once it has read its medium.
    for (const QS_StorageDevice& record : records)
        ASSERT_TRUE(DeviceTarget(record).IsMediaReady());
    DeviceTarget target(3, records);
    const CountedPtr<rt_stream> stream = target.GetOutputStream();
    ASSERT_FALSE(stream.IsNull());
    auto* recorder = dynamic_cast<DeviceManager::media_rt_stream*>(stream.Get());
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->GetTargetCount(), 3u);

    std::vector<uint8_t> data(65536);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_EQ(stream->WriteAt(0, data.data(), data.size()), 0);
    EXPECT_EQ(engine.CountCalls("OpenJob(3)"), 1u);

    std::vector<DeviceJobStatus> status;
    ASSERT_TRUE(target.GetDeviceJobStatus(status));
    ASSERT_EQ(status.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(status[i].deviceNumber, records[i].handle) << i;

    ASSERT_EQ(recorder->FinishWrite(nullptr, nullptr), 0);
    for (size_t index : {0u, 1u, 2u})
        EXPECT_EQ(engine.Medium(index).Dump(0, 32), data) << index;
}

} // namespace

namespace {

TEST(DeviceTargetOverImageDevice, TheDeviceContextGivesMediumAndStream)
{
    // An image-file device as the C interface keeps it: its medium's record and raw-access stream.
    DeviceManager::MediaInfo media(0xFFFFFFFFu);
    media.imageBacked = true;
    media.mediaType = 0;
    media.blank = true;
    media.writable = true;
    auto context = std::make_unique<Api::DeviceContext>();
    context->handleNumber = Api::AllocateDeviceHandleId();
    context->kind = Api::DeviceKind::ImageFile;
    context->mediaInfo = &media;
    context->rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>(new FakeMediaStream);
    DeviceManager::media_rt_stream* raw = context->rawAccessStream.Get();
    QS_StorageDevice record{};
    record.handle = context->handleNumber;
    record.kind = Api::DeviceKind::ImageFile;
    Api::RegisterDeviceContext(std::move(context));
    {
        DeviceTarget target(record);
        EXPECT_EQ(target.GetTargetKind(), 1u);
        EXPECT_TRUE(target.IsMediaReady());
        EXPECT_EQ(target.GetMediaType(), 3u); // no medium kind on an image file
        EXPECT_TRUE(target.IsBlank());
        EXPECT_EQ(target.GetOutputStream().Get(), raw);
        media.mediaType = 0x400;
        EXPECT_EQ(target.GetMediaType(), 2u); // the record is read as it is now
    }
    Api::UnregisterHandle(&record);
}

} // namespace
