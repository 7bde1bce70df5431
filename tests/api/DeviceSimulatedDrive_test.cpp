// Device calls over the real engine and a simulated recorder: raw sectors written through the
// C interface reach the drive and read back, on the media a client meets.
#include "engine/RecorderFixture.h"

#include <numeric>

#include "DeviceTestSupport.h"
#include "devicemanager/DriveListManager.h"
#include "qs_storage.h"

namespace {

// Drives raw sector transfers and an image write through the QS_ C interface into a simulated
// recorder. A test first calls OpenRecorder, which adds the drive with a blank disc, checks that
// one device is counted and opens it into the shared record; the later device calls all go through
// that record. TearDown closes the record if it is still open and then takes down the drive list
// before the base fixture. The table at the end supplies the media for the parameterised test,
// while the image test picks its own.
struct SimulatedMedium
{
    const char* name;
    uint16_t profile;
    uint32_t capacity;
    // The mode raw access is opened in first; 0 writes without opening it.
    uint32_t openMode;
};

// gtest finds this overload by argument lookup and prints the medium's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SimulatedMedium& c, std::ostream* out)
{
    *out << c.name;
}

class SimulatedDriveDevice : public enginetest::RecorderTest,
                             public ::testing::WithParamInterface<SimulatedMedium>
{
protected:
    QS_StorageDevice record{};

    // A failed ASSERT returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void OpenRecorder(uint16_t profile, uint32_t capacity)
    {
        drive_ = AddDrive(sim::RecorderConfig({profile, 0x08}, profile), sim::BlankDisc(profile, capacity, 0));
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
        uint32_t state = 0;
        ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
        ASSERT_EQ(state, 17u);
    }

    void TearDown() override
    {
        // The record starts zeroed, so 0 means the open was never reached, and 0xFFFFFFFF marks a
        // handle that was already given up.
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
    }
};

TEST_P(SimulatedDriveDevice, RawSectorsReachTheDriveAndReadBack)
{
    const SimulatedMedium& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenRecorder(c.profile, c.capacity));
    std::vector<uint8_t> data(40 * 2048);
    // Byte i holds (5 + i) mod 256: byte 250 is 255 and byte 251 starts again at 0.
    std::iota(data.begin(), data.end(), uint8_t(5));
    if (c.openMode != 0) {
        ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&record, c.openMode, 0), 0);
    }
    uint32_t written = 0;
    ASSERT_EQ(QS_StorageDevice_Write(&record, 0, 40, data.data(), &written), 0);
    EXPECT_EQ(written, 40u);
    // Checked before the read and the close, so the write must have reached the drive by itself
    // and not only on closing.
    ASSERT_FALSE(Only({"WRITE"}).empty());
    std::vector<uint8_t> back(data.size());
    uint32_t read = 0;
    ASSERT_EQ(QS_StorageDevice_Read(&record, 0, 40, back.data(), &read), 0);
    EXPECT_EQ(read, 40u);
    EXPECT_TRUE(back == data);
    // The close must return 0 also for the cases that skipped OpenRawAccess.
    EXPECT_EQ(QS_StorageDevice_CloseRawAccess(&record, nullptr, nullptr), 0);
}

// An image made by genisoimage, written to a blank DVD+RW through the image write and compared
// back by it; the drive's dump is judged by cmp and isoinfo.
TEST_F(SimulatedDriveDevice, WriteImageWritesAnIsoAndComparesIt)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("write_image");
    const std::filesystem::path iso = MakeGenIso(folder);
    const std::vector<uint8_t> bytes = enginetest::ReadFileBytes(iso);
    ASSERT_FALSE(bytes.empty());
    // TEST_F supplies no parameter, so the profile and capacity stand here and GetParam must not
    // be used.
    ASSERT_NO_FATAL_FAILURE(OpenRecorder(0x1A, 2295104));
    const std::string text = iso.string();
    // The record borrows the characters of text, which therefore has to outlive every call that
    // takes path.
    QS_String path{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
    // The second argument is 1 whatever the record's kind (0 for this recorder).
    EXPECT_EQ(QS_StorageDevice_WriteImage(&record, 0, 0, path, nullptr, nullptr), -97013);
    devicetest::ProgressLog progress;
    ASSERT_EQ(QS_StorageDevice_WriteImage(&record, 1, 0, path, &devicetest::ProgressLog::Callback, &progress), 0);
    ASSERT_FALSE(progress.entries.empty());
    EXPECT_EQ(progress.entries.back().percent, 100u);
    EXPECT_EQ(progress.entries.back().record.device, record.handle);
    EXPECT_EQ(QS_StorageDevice_WriteImage(&record, 1, 3, path, nullptr, nullptr), 0) << "compared back";

    const std::filesystem::path dump = folder / "dump.img";
    // cmp also fails on unequal lengths, so the dump is cut to the image's own sector count:
    // 409600 bytes would give 200 sectors.
    ASSERT_TRUE(drive_->DumpImage(dump.string(), uint32_t(bytes.size() / 2048)));
    EXPECT_EQ(std::system(("cmp -s '" + dump.string() + "' '" + iso.string() + "'").c_str()), 0);
    const std::string described = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(described.find("Volume id: ENGINE"), std::string::npos) << described;
    std::filesystem::remove_all(folder);
}

// The lambda's result becomes part of the test name, so each name must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Media, SimulatedDriveDevice,
                         ::testing::Values(SimulatedMedium{"CdR", 0x09, 359849, 1},
                                           SimulatedMedium{"DvdPlusRw", 0x1A, 2295104, 2},
                                           SimulatedMedium{"DvdMinusR", 0x11, 2298496, 0},
                                           SimulatedMedium{"BdRe", 0x43, 12219392, 1},
                                           SimulatedMedium{"CdRWithoutOpen", 0x09, 359849, 0}),
                         [](const ::testing::TestParamInfo<SimulatedMedium>& i) { return std::string(i.param.name); });

} // namespace
