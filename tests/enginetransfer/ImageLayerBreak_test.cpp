// Where an image copy breaks a DVD-Video image between the layers of the simulated recorder's
// medium: the image genisoimage lays out from an authored tree, the first layer's capacity as the
// drive reports it, the job's, the image's own or a searched break.
#include "engine/RecorderFixture.h"

#include "Planners/dvdvideo/VideoImageChecks.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "streams/StreamVolume.h"
#include "streams/VolumeParms.h"
#include "streams/universal_file_rt_stream.h"
#include "support/DvdAuthorTree.h"
#include "xml/JobDescription.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDvdFileSystems = 0x402;

uint32_t Align16(uint32_t sector) { return (sector + 15) / 16 * 16; }

// The sizes a case is stated in: the image's sectors, half of them in ECC blocks, a first layer
// one sector short of the image, and the break the search finds from half the image.
struct Sizes
{
    uint32_t sectors, half, below, searched;
};
using Value = uint32_t (*)(const Sizes&);

struct Case
{
    const char* what;
    uint16_t profile;
    Value layerZero;
    uint64_t mediaType; // 0: as the drive reports it
    Value job, record, expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

uint32_t None(const Sizes&) { return 0; }
uint32_t Below(const Sizes& s) { return s.below; }
uint32_t Searched(const Sizes& s) { return s.searched; }
uint32_t Whole(const Sizes& s) { return Align16(s.sectors); }
uint32_t Roomy(const Sizes& s) { return s.sectors + 100; }
uint32_t Exact(const Sizes& s) { return s.sectors; }
uint32_t Half16(const Sizes& s) { return s.half + 16; }
uint32_t Half32(const Sizes& s) { return s.half + 32; }
uint32_t Half48(const Sizes& s) { return s.half + 48; }
uint32_t HalfLess16(const Sizes& s) { return s.half - 16; }
uint32_t Half33(const Sizes& s) { return s.half + 33; }
uint32_t AboveBelow(const Sizes& s) { return Align16(s.below) + 16; }

const Case kCases[] = {
    {"fits", 0x2B, Roomy, 0, None, None, Whole},
    {"exactly the first layer, the job not asked", 0x2B, Exact, 0, Half32, None, Whole},
    {"the job's break", 0x2B, Below, 0, Half32, None, Half32},
    {"the image's record", 0x2B, Below, 0, None, Half48, Half48},
    {"the job before the record", 0x2B, Below, 0, Half16, Half48, Half16},
    {"searched", 0x2B, Below, 0, None, None, Searched},
    {"searched, media type 0x200000000", 0x2B, Below, 0x200000000, None, None, Searched},
    {"below half the image", 0x2B, Below, 0, HalfLess16, None, None},
    {"above the first layer", 0x2B, Below, 0, AboveBelow, None, None},
    {"the record above the first layer", 0x2B, Below, 0, None, AboveBelow, None},
    {"not on an ECC block", 0x2B, Below, 0, Half33, None, None},
    {"DVD-R DL: the first layer, whatever the job", 0x15, Below, 0, Half32, None, Below},
    {"DVD-R DL: the first layer though the image fits", 0x15, Roomy, 0, None, None, Roomy},
    {"media type 0x100000000", 0x15, Below, 0x100000000, None, None, Below},
    {"DVD+R: no break", 0x1B, None, 0, Half32, None, None},
};

class ImageLayerBreak : public enginetest::RecorderTest, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("image_layer_break");
        const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
        image = folder / "video.iso";
        dvdtest::RunCapture("genisoimage -quiet -dvd-video -V DVD -o '" + image.string() + "' '" +
                            tree.root.string() + "' 2>&1");
        sectors = static_cast<uint32_t>(fs::file_size(image) / 2048);
        half = Align16(sectors / 2);
    }
    void TearDown() override
    {
        if (target.handle != 0 && target.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&target);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
        fs::remove_all(folder);
    }

    // A blank disc of `profile` whose first layer holds `layerZero` sectors (0: one layer).
    CountedPtr<DeviceManager::Drive> DriveWith(uint16_t profile, uint32_t layerZero)
    {
        drive_ = AddDrive(sim::RecorderConfig({profile, 0x16, 0x08}, profile),
                          sim::BlankDisc(profile, 4 * sectors, layerZero), "/dev/sr0", 0);
        uint32_t count = 0;
        EXPECT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        EXPECT_EQ(QS_OpenStorageDevice(1, &target, nullptr), 0);
        CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&target);
        EXPECT_FALSE(drive.IsNull());
        if (!drive.IsNull()) {
            EXPECT_TRUE(drive->WaitForMediaState());
        }
        return drive;
    }

    // The image, or a copy carrying a layer-break record of `record` sectors, mounted.
    std::unique_ptr<StreamVolume> Mounted(uint32_t record)
    {
        fs::path path = image;
        if (record != 0) {
            path = folder / ("record_" + std::to_string(record) + ".iso");
            fs::copy_file(image, path, fs::copy_options::overwrite_existing);
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(0x8000 + 2036);
            const char bytes[8] = {'T', 'v', 'L', 'B', char(record), char(record >> 8), char(record >> 16),
                                   char(record >> 24)};
            out.write(bytes, sizeof bytes);
        }
        auto volume = std::make_unique<StreamVolume>(0x7FFFFFC0, kDvdFileSystems, StreamFS::VolumeParms());
        volume->SetStream(CountedPtr<rt_stream>(
            new universal_file_rt_stream(FileSpec(path.string()), universal_file_rt_stream::kRead)));
        EXPECT_TRUE(volume->Mount(nullptr)) << path;
        return volume;
    }

    fs::path folder, image;
    uint32_t sectors = 0, half = 0;
    QS_StorageDevice target{};
};

TEST_P(ImageLayerBreak, OverTheSimulatedRecorder)
{
    const Case& c = GetParam();
    // The search's own answer is judged against isoinfo and libdvdread elsewhere; here it must
    // be what the choice takes when nothing else names a break.
    const Sizes sizes{sectors, half, sectors - 1, FindDvdVideoLayerBreak(half, *Mounted(0))};
    ASSERT_GE(sizes.searched, half);
    ASSERT_LT(sizes.searched, sizes.below);
    ASSERT_GT(half, 64u);
    CountedPtr<DeviceManager::Drive> drive = DriveWith(c.profile, c.layerZero(sizes));
    ASSERT_FALSE(drive.IsNull());
    if (c.mediaType != 0)
        drive->GetMediaInfo()->SetMediaType(c.mediaType);
    JobDescription job;
    job.layerZeroBlocks = c.job(sizes);
    const auto volume = Mounted(c.record(sizes));
    EXPECT_EQ(FindImageLayerBreak(*drive, *volume, job.layerZeroBlocks != 0 ? &job : nullptr, sectors),
              c.expected(sizes));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLayerBreak, ::testing::ValuesIn(kCases));

} // namespace
