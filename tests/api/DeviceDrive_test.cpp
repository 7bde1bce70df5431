// Device calls on a drive whose medium is the scripted engine's: raw sectors written and read
// back through the drive's media stream, erasing with progress and cancel, closing.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "DeviceTestSupport.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"

using devicetest::ProgressLog;

namespace {

struct DriveTest : ::testing::Test
{
    // The engine must stay declared before index, whose initialiser calls it. It is also destroyed
    // after TearDown has run, so closing the device and ending the drive list still reach a living
    // engine.
    Testing::FakeEngine engine;
    size_t index = engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record{};

    void SetUp() override
    {
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    }
    void TearDown() override
    {
        QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
    }
};

} // namespace

TEST_F(DriveTest, RawSectorsRoundTrip)
{
    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    ASSERT_EQ(state, 17u);
    std::vector<uint8_t> data(4 * 2048);
    // The bytes count up from 3 and wrap after 255, so byte 252 is 255 and byte 253 is 0.
    std::iota(data.begin(), data.end(), uint8_t(3));
    uint32_t written = 0;
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&record, 1, 0), 0);
    ASSERT_EQ(QS_StorageDevice_Write(&record, 0, 4, data.data(), &written), 0);
    EXPECT_EQ(written, 4u);
    // The medium is inspected directly before anything is read back. A matching mistake in both
    // write and read would pass the round trip alone, but not this check.
    EXPECT_EQ(engine.Medium(index).Dump(0, 4), data);
    std::vector<uint8_t> back(4 * 2048);
    uint32_t read = 0;
    ASSERT_EQ(QS_StorageDevice_Read(&record, 0, 4, back.data(), &read), 0);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(back, data);
    ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&record, nullptr, nullptr), 0);
}

TEST_F(DriveTest, EraseProgressCancelAndFailures)
{
    ProgressLog progress;
    ASSERT_EQ(QS_StorageDevice_EraseMedia(&record, 1, &ProgressLog::Callback, &progress), 0);
    ASSERT_FALSE(progress.entries.empty());
    for (const ProgressLog::Entry& entry : progress.entries) {
        EXPECT_EQ(entry.record.size, 36u);
        EXPECT_EQ(entry.record.operation, 7u);
        EXPECT_EQ(entry.record.device, record.handle);
    }
    EXPECT_EQ(progress.entries.back().percent, 100u);
    // The erase kind given by the caller reaches the engine unchanged as the first argument, and
    // one request starts one erase.
    EXPECT_EQ(engine.CountCalls("Erase(1, 0, 0)"), 1u);

    // A cancel at the first report silences the rest; the erase itself runs to its end.
    ProgressLog cancelling;
    cancelling.answer = QS_StorageError_CancelledByUser;
    // The call still answers 0 although the callback asked to cancel: the answer stops further
    // reports and does not become the result.
    ASSERT_EQ(QS_StorageDevice_EraseMedia(&record, 2, &ProgressLog::Callback, &cancelling), 0);
    EXPECT_EQ(cancelling.entries.size(), 1u);

    ProgressLog failed;
    engine.FailCall("Erase", 0x30000);
    EXPECT_EQ(QS_StorageDevice_EraseMedia(&record, 1, &ProgressLog::Callback, &failed), -97060);
    // A failure is also told to the callback: the last record carries the same status that the
    // call returns, cast here to a signed value for the comparison.
    ASSERT_FALSE(failed.entries.empty());
    EXPECT_EQ(static_cast<int32_t>(failed.entries.back().record.status), -97060);

    // A drive that never becomes ready.
    engine.SetUnit(index, Testing::FakeUnitAnswer{0, 70, 2, 0x3A, 0});
    // With the unit not ready, erasing, closing tracks and reserving a track all give the same
    // status, -97061, which differs from the -97060 of an erase that the engine itself failed.
    EXPECT_EQ(QS_StorageDevice_EraseMedia(&record, 1, nullptr, nullptr), -97061);
    EXPECT_EQ(QS_StorageDevice_CloseTracks(&record, 1, 0, nullptr, nullptr), -97061);
    EXPECT_EQ(QS_StorageDevice_ReserveTrack(&record, 0, 100), -97061);
}

TEST_F(DriveTest, AFailedWriteLeavesItsSenseForGetError)
{
    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    engine.FailCall("Write", 0x60001);
    // The error word is taken apart by bytes from the top: for 0x2A030C00 the second byte, 0x03,
    // comes back as detail[2] and the third, 0x0C, as detail[3].
    engine.Medium(index).errorWord = 0x2A030C00;
    std::vector<uint8_t> data(2048, 0x11);
    // The count of written blocks is optional; a null pointer is passed for it here.
    EXPECT_EQ(QS_StorageDevice_Write(&record, 0, 1, data.data(), nullptr), -97060);
    uint8_t detail[5] = {};
    ASSERT_EQ(QS_StorageDevice_GetError(&record, sizeof detail, detail), 0);
    EXPECT_EQ(detail[0], 1);
    EXPECT_EQ(detail[2], 3);
    EXPECT_EQ(detail[3], 0x0C);
}

TEST_F(DriveTest, CloseBorderAndTestWrites)
{
    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    ProgressLog progress;
    ASSERT_EQ(QS_StorageDevice_CloseBorder(&record, 3, &ProgressLog::Callback, &progress), 0);
    ASSERT_FALSE(progress.entries.empty());
    // Closing a border reports operation 9, where an erase reports 7, so a callback can tell the
    // two apart.
    EXPECT_EQ(progress.entries.front().record.operation, 9u);
    EXPECT_EQ(progress.entries.back().percent, 100u);
    EXPECT_GE(engine.CountCalls("CloseSection"), 1u);

    // Media property 99: the scripted blank CD-R can test-write.
    uint32_t on = 1;
    // Starts at 7 so that the 1 read back must come from the property.
    uint32_t value = 7;
    uint32_t length = 0;
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&record, 99, 4, &on, 0), 0);
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&record, 99, 4, &value, &length, 0, 0, nullptr), 0);
    EXPECT_EQ(value, 1u);
    // A DVD+RW cannot: the medium is changed, and read anew once it is back.
    engine.Medium(index).SetType(0x400);
    // The change takes two steps, each followed by a state call: 71 while the medium is away, then
    // 17 when it is back. It is through these calls that the device notices the change and drops
    // what it knew of the CD-R; the new type then makes both setting and getting property 99 fail
    // with -97034.
    engine.SetUnit(index, Testing::FakeUnitAnswer{0, 71});
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    EXPECT_EQ(state, 71u);
    engine.SetUnit(index, Testing::FakeUnitAnswer{0, 17});
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    EXPECT_EQ(state, 17u);
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&record, 99, 4, &on, 0), -97034);
    EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&record, 99, 4, &value, &length, 0, 0, nullptr), -97034);
    // The media type is set on image files only.
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&record, 30, 8, &on, 0), -97038);
}
