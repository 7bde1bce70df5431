// Image write and compare end to end: the engine over a simulated recorder, the drive's media
// stream, and the dump judged by udfinfo and cmp.
#include "engine/RecorderFixture.h"

#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "api/image/ImageTransfer.h"
#include "api/image/WriteImage.h"
#include "filesystem/FileSystemStartup.h"
#include "devicemanager/DriveListManager.h"
#include "filesystem/FileSpec.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace enginetest {
namespace {

class ImageTransferDrive : public RecorderTest
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        FileSystem::Initialize(nullptr);
    }
};

TEST_F(ImageTransferDrive, UdfImageExtendedToTheEndOfADvdPlusRwAndComparedBack)
{
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("transfer_dvdrw");
    const std::filesystem::path udf = folder / "udf.img";
    Run("mkudffs --blocksize=2048 --udfrev=1.50 --label=DRIVEUDF --new-file '" + udf.string() + "' 1000");
    constexpr uint32_t kCapacity = 3000;
    sim::DriveConfig config = sim::RecorderConfig({0x1A, 0x08}, 0x1A);
    drive_ = AddDrive(config, sim::BlankDisc(0x1A, kCapacity));
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);

    DeviceManager::MediaInfo info(device->handle);
    ASSERT_TRUE(info.Refresh(false));
    const auto tracks = info.CopyTracks();
    ASSERT_FALSE(tracks.empty());
    const uint32_t trackEnd = tracks.back().start + tracks.back().size;
    ASSERT_GE(tracks.back().size, 1000u + 256);
    {
        CountedPtr<DeviceManager::media_rt_stream> stream(new DeviceManager::drive_media_rt_stream(&info, device->handle));
        const auto open = [&] { return FileSpec(udf.string()).OpenFileChannel(FileSystem::kOpenRead); };
        ASSERT_EQ(TransferImage(tracks, stream, open(), 0x300, nullptr, nullptr), 0);
        EXPECT_EQ(stream->Flush(), 0);
        EXPECT_EQ(stream->CloseDisc(true, nullptr, nullptr), 0);
        // The image write does not look at the finish's answer either (this recorder's is -92014
        // after a write that reached the end of the disc).
        stream->FinishWrite(nullptr, nullptr);
        EXPECT_EQ(TransferImage(tracks, stream, open(), 8, nullptr, nullptr), 0);
        EXPECT_EQ(TransferImage(tracks, stream, open(), 3, nullptr, nullptr), 0);
    }
    const std::filesystem::path dump = folder / "dump.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), trackEnd));
    const std::string described = Run("udfinfo '" + dump.string() + "'");
    EXPECT_NE(described.find("DRIVEUDF"), std::string::npos) << described;
    EXPECT_EQ(std::system(("cmp -s -n " + std::to_string(1000 * 2048) + " '" + dump.string() + "' '" + udf.string() +
                           "'")
                              .c_str()),
              0);
    std::filesystem::remove_all(folder);
}

// The drive answers the write late and refuses it: a DVD+RW write stays open after a flush, but
// the flush still has to wait for the queued write and report its failure, not return first.
TEST_F(ImageTransferDrive, AFlushReportsAWriteTheDriveRefusesLate)
{
    drive_ = AddDrive(sim::RecorderConfig({0x1A, 0x08}, 0x1A), sim::BlankDisc(0x1A, 3000));
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);
    DeviceManager::MediaInfo info(device->handle);
    ASSERT_TRUE(info.Refresh(false));
    std::atomic<int> writes{0};
    drive_->SetHandler(0x2A, [&](sim::SimulatedDrive&, const sim::CommandRecord&) {
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sim::Reply::Fail(3, 0x0C, 0x00);
    });
    {
        CountedPtr<DeviceManager::media_rt_stream> stream(new DeviceManager::drive_media_rt_stream(&info, device->handle));
        std::vector<uint8_t> data(64 * 1024, 0x5A);
        uint64_t done = 0;
        const int32_t written = stream->WriteAt(0, data.data(), data.size(), &done);
        const int32_t flushed = stream->Flush();
        EXPECT_NE(written == 0 ? flushed : written, 0) << "a refused write is never reported as success";
        EXPECT_GE(writes.load(), 1);
    }
    drive_->SetHandler(0x2A, nullptr);
}

TEST(WriteImageArguments, RefusedBeforeAnythingIsLookedUp)
{
    QS_StorageDevice none{};
    none.handle = 0x7777;
    QS_String path{};
    EXPECT_EQ(WriteImage(&none, 2, 1, path, nullptr, nullptr), QS_StorageError_NotImplemented);
    EXPECT_EQ(WriteImage(&none, 1, 1, path, nullptr, nullptr), QS_StorageError_InvalidParameter);
    EXPECT_EQ(WriteImage(nullptr, 1, 1, path, nullptr, nullptr), QS_StorageError_InvalidParameter);
    DeviceManager::DestroyDriveList();
}

} // namespace
} // namespace enginetest
