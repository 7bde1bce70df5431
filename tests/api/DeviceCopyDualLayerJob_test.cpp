// A two-layer image written through the C interface's copy under a job description: the job file
// made here names the image and its first layer's size, the video-disc services the library
// installs choose the break, and the simulated two-layer recorder's dump is judged by
// cmp and isoinfo.
#include "engine/RecorderFixture.h"

#include <fstream>
#include <sstream>

#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"
#include "api/image/CopyImageWithJob.h"
#include "api/image/VideoImageServices.h"
#include "Planners/dvdvideo/VideoImageChecks.h"
#include "filesystem/FileSpec.h"
#include "streams/VolumeParms.h"
#include "streams/universal_file_rt_stream.h"
#include "support/DvdAuthorTree.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"
#include "xml/JobDescription.h"
#include "xml/XmlTestSupport.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kCapacity = 2048;
constexpr uint32_t kLayerZero = 1024;

// The services the library installed while it started, with the image sizes they were asked
// about recorded.
struct PlannerRules : VideoImageServices
{
    explicit PlannerRules(std::shared_ptr<VideoImageServices> installed) : installed(std::move(installed)) {}
    std::shared_ptr<VideoImageServices> installed;
    std::vector<uint32_t> asked;
    int compared = 0;
    uint32_t FindImageLayerBreak(DeviceManager::Drive& drive, StreamVolume& image, const JobDescription* job,
                                 uint32_t imageSectors) override
    {
        asked.push_back(imageSectors);
        return installed->FindImageLayerBreak(drive, image, job, imageSectors);
    }
    int32_t ValidateLayerBreak(StreamVolume& image, uint32_t layerBreak) override
    {
        return installed->ValidateLayerBreak(image, layerBreak);
    }
    int32_t CompareFileTrees(StreamVolume& first, StreamVolume& second, const std::string& root,
                             StepTickler* progress) override
    {
        ++compared;
        return installed->CompareFileTrees(first, second, root, progress);
    }
};

class DualLayerJobCopy : public enginetest::RecorderTest
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        folder = testsupport::MakeUniqueTempFolder("api_dl_job");
        installed = GetVideoImageServices();
        ASSERT_NE(installed, nullptr) << "the library installs the video-disc services while it starts";
        services = std::make_shared<PlannerRules>(installed);
        SetVideoImageServices(services);
    }
    void TearDown() override
    {
        SetVideoImageServices(installed);
        if (target.handle != 0 && target.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&target);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        layout.reset();
        RecorderTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    // A blank disc of `profile` (two layers unless `layerZero` is 0) in a recorder that also
    // records DVD-R DL by layer jump.
    void StartWithBlankTwoLayerDisc(uint16_t profile, uint32_t layerZero = kLayerZero)
    {
        drive_ = AddDrive(sim::RecorderConfig({profile, 0x16, 0x08}, profile),
                          sim::BlankDisc(profile, kCapacity, layerZero), "/dev/sr0", 0);
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(QS_OpenStorageDevice(1, &target, nullptr), 0);
        uint32_t state = 0;
        ASSERT_EQ(QS_StorageDevice_GetState(&target, &state), 0);
        // The job description is read through the XML plug-in, beside the file layer's anchor.
        layout = std::make_unique<xmltest::PluginLayout>(std::vector<xmltest::PluginCopy>{
            {xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
    }

    // An ISO 9660 and UDF image of about 1750 sectors (more than the first layer holds): one file
    // of 2.6 MiB that runs across the layer boundary, and a small one.
    void MakeTwoLayerIso()
    {
        std::filesystem::create_directories(folder / "tree");
        std::ofstream(folder / "tree/readme.txt") << "two layers under a job description\n";
        std::ofstream big(folder / "tree/across.bin", std::ios::binary);
        for (uint32_t i = 0; i < 2700000; ++i)
            big.put(char((i * 131) ^ (i >> 9) ^ (i >> 17)));
        big.close();
        iso = folder / "two_layer.iso";
        ASSERT_EQ(std::system(("genisoimage -quiet -R -J -udf -V TWOLAYER -o '" + iso.string() + "' '" +
                               (folder / "tree").string() + "' > /dev/null 2>&1")
                                  .c_str()),
                  0)
            << "genisoimage is needed for this test";
        isoSectors = uint32_t(std::filesystem::file_size(iso) / kSector);
        ASSERT_GT(isoSectors, kLayerZero);
        ASSERT_LT(isoSectors, kCapacity);
    }

    // The job description a client writes, checked by xmllint.
    std::filesystem::path WriteJob(uint32_t layerZeroBlocks)
    {
        const auto job = folder / "job.xml";
        std::ofstream(job) << "<?xml version=\"1.0\"?>\n<job>\n  <source>\n    <source_path>" << iso.string()
                           << "</source_path>\n    <source_layer_zero_blocks>" << layerZeroBlocks
                           << "</source_layer_zero_blocks>\n  </source>\n  <ISO/>\n  <output/>\n</job>\n";
        EXPECT_EQ(std::system(("xmllint --noout '" + job.string() + "'").c_str()), 0)
            << "xmllint is needed for this test";
        return job;
    }

    // The copy request of the target: no image of its own, the job description named.
    int32_t CopyUnderJob(const std::filesystem::path& job, uint32_t kind)
    {
        missing = (folder / "no_image.iso").string();
        jobText = job.string();
        QS_StorageDevice request = target;
        request.name = QS_String{QS_StringType_Utf8, 0, missing.size(), missing.data()};
        request.jobPath = QS_String{QS_StringType_Utf8, 0, jobText.size(), jobText.data()};
        return QS_StorageDevice_Copy(&target, 2, kind, 0, 1, &request, nullptr, nullptr);
    }

    // The layer-break commands the drive received: SEND DISC STRUCTURE 0x20 and 0x23 lines.
    std::vector<std::string> LayerCommands() const
    {
        std::vector<std::string> out;
        for (const std::string& line : drive_->WriteLog())
            if (line.rfind("SENDSTRUCT 20", 0) == 0 || line.rfind("SENDSTRUCT 23", 0) == 0)
                out.push_back(line);
        return out;
    }

    // The disc's dump, equal to the image byte for byte and read by isoinfo, with the file that
    // runs across the layers extracted equal to its source.
    void ExpectDumpIsTheImage()
    {
        const std::filesystem::path dump = folder / "dump.iso";
        ASSERT_TRUE(drive_->DumpImage(dump.string(), isoSectors));
        EXPECT_EQ(std::system(("cmp '" + dump.string() + "' '" + iso.string() + "'").c_str()), 0);
        const std::string info = Run("isoinfo -d -i '" + dump.string() + "'");
        EXPECT_NE(info.find("Volume id: TWOLAYER"), std::string::npos) << info;
        EXPECT_NE(info.find("Volume size is: " + std::to_string(isoSectors)), std::string::npos) << info;
        const std::string udf = Run("udfinfo '" + dump.string() + "'");
        EXPECT_NE(udf.find("TWOLAYER"), std::string::npos) << udf;
        EXPECT_NE(udf.find("exit=0"), std::string::npos) << udf;
        const std::filesystem::path extracted = folder / "across.out";
        ASSERT_EQ(std::system(
                      ("isoinfo -R -i '" + dump.string() + "' -x /across.bin > '" + extracted.string() + "'")
                          .c_str()),
                  0);
        EXPECT_EQ(
            std::system(
                ("cmp '" + extracted.string() + "' '" + (folder / "tree/across.bin").string() + "'").c_str()),
            0);
    }

    std::filesystem::path folder;
    std::filesystem::path iso;
    uint32_t isoSectors = 0;
    std::shared_ptr<VideoImageServices> installed;
    std::shared_ptr<PlannerRules> services;
    std::unique_ptr<xmltest::PluginLayout> layout;
    QS_StorageDevice target{};
    std::string missing;
    std::string jobText;
};

TEST_F(DualLayerJobCopy, ADvdPlusRDlImageBreaksWhereTheJobDescriptionSaysAndReadsBackEqual)
{
    ASSERT_NO_FATAL_FAILURE(StartWithBlankTwoLayerDisc(0x2B));
    ASSERT_NO_FATAL_FAILURE(MakeTwoLayerIso());
    // Two ECC blocks above the lowest break the image allows, within the first layer.
    const uint32_t layerZeroBlocks = (isoSectors / 2 + 15) / 16 * 16 + 32;
    ASSERT_LT(layerZeroBlocks, kLayerZero);
    const auto job = WriteJob(layerZeroBlocks);
    drive_->ClearHistory();
    ASSERT_EQ(CopyUnderJob(job, 0x100), 0);
    ASSERT_EQ(services->asked, std::vector<uint32_t>{isoSectors});
    // The first layer ends where the job description said: the drive was asked for a layer-0
    // capacity of exactly that many sectors, and keeps it.
    EXPECT_EQ(LayerCommands(), std::vector<std::string>{"SENDSTRUCT 20 " + std::to_string(layerZeroBlocks)});
    EXPECT_EQ(drive_->medium.recordable.layer0, layerZeroBlocks);
    ASSERT_NO_FATAL_FAILURE(ExpectDumpIsTheImage());
    EXPECT_EQ(drive_->medium.recordable.discStatus, 2) << "the copy finished the disc";

    // A compare under the same job passes without touching the finished disc; a changed sector
    // on the second layer fails it.
    drive_->ClearHistory();
    EXPECT_EQ(CopyUnderJob(job, 7), 0);
    EXPECT_EQ(services->asked, (std::vector<uint32_t>{isoSectors, isoSectors}));
    EXPECT_TRUE(LayerCommands().empty());
    EXPECT_TRUE(Only({"WRITE", "CLOSE", "MODESELECT"}).empty());
    drive_->medium.blocks[isoSectors - 10][100] ^= 0x40;
    EXPECT_EQ(CopyUnderJob(job, 7), QS_StorageError_CompareError);
}

TEST_F(DualLayerJobCopy, ADvdPlusRDlJobWhoseBreakDoesNotFitIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartWithBlankTwoLayerDisc(0x2B));
    ASSERT_NO_FATAL_FAILURE(MakeTwoLayerIso());
    // Below half the image, and not a whole number of ECC blocks.
    for (const uint32_t layerZeroBlocks : {(isoSectors / 2 + 15) / 16 * 16 - 16, 721u}) {
        SCOPED_TRACE(layerZeroBlocks);
        drive_->ClearHistory();
        EXPECT_EQ(CopyUnderJob(WriteJob(layerZeroBlocks), 0x100), QS_StorageError_InvalidLayerBreak);
        EXPECT_TRUE(drive_->medium.blocks.empty());
        EXPECT_TRUE(LayerCommands().empty());
    }
}

TEST_F(DualLayerJobCopy, ADvdMinusRDlImageFillsTheFirstLayerAndReadsBackEqual)
{
    ASSERT_NO_FATAL_FAILURE(StartWithBlankTwoLayerDisc(0x15));
    ASSERT_NO_FATAL_FAILURE(MakeTwoLayerIso());
    drive_->ClearHistory();
    // On DVD-R DL the job's first-layer size is not the break: the whole first layer is.
    ASSERT_EQ(CopyUnderJob(WriteJob(720), 0x100), 0);
    ASSERT_EQ(services->asked, std::vector<uint32_t>{isoSectors});
    // The break is the first layer's natural end, so the recording changes layers there and no
    // manual jump address is set (one would name a block of layer 1 here).
    EXPECT_TRUE(LayerCommands().empty()) << LayerCommands().front();
    EXPECT_EQ(drive_->medium.recordable.layer0, kLayerZero);
    const std::vector<std::string> modes = Only({"MODESELECT 5"});
    ASSERT_FALSE(modes.empty());
    EXPECT_NE(modes.front().find("wt=4"), std::string::npos) << modes.front() << ": written by layer jump";
    ASSERT_NO_FATAL_FAILURE(ExpectDumpIsTheImage());
    EXPECT_EQ(CopyUnderJob(WriteJob(720), 7), 0);
}

TEST_F(DualLayerJobCopy, OnOneLayerTheJobsLayerSizeIsIgnoredAndACompareCoversTheImagesLastSector)
{
    ASSERT_NO_FATAL_FAILURE(StartWithBlankTwoLayerDisc(0x1B, 0));
    ASSERT_NO_FATAL_FAILURE(MakeTwoLayerIso());
    const auto job = WriteJob(720);
    ASSERT_EQ(CopyUnderJob(job, 0x100), 0);
    EXPECT_TRUE(services->asked.empty()) << "no layer break is looked for";
    EXPECT_TRUE(LayerCommands().empty());
    ASSERT_NO_FATAL_FAILURE(ExpectDumpIsTheImage());
    // The compare reaches the image's end: a change in its last sector fails it.
    EXPECT_EQ(CopyUnderJob(job, 7), 0);
    drive_->medium.blocks[isoSectors - 1][2047] ^= 0x01;
    EXPECT_EQ(CopyUnderJob(job, 7), QS_StorageError_CompareError);
}

TEST_F(DualLayerJobCopy, ADvdVideoImageBreaksWhereTheSearchFindsAndItsDumpReadsInLsdvd)
{
    // An authored tree in genisoimage's DVD-Video layout, longer than the first layer; the job
    // names no break and the image carries no record, so the search over its title sets decides.
    const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
    iso = folder / "video.iso";
    dvdtest::RunCapture("genisoimage -quiet -dvd-video -V DVD -o '" + iso.string() + "' '" + tree.root.string() +
                        "' 2>&1");
    isoSectors = uint32_t(std::filesystem::file_size(iso) / kSector);
    ASSERT_LT(isoSectors, kCapacity);
    // The first layer one sector short of the image; the device opened starts the library.
    ASSERT_NO_FATAL_FAILURE(StartWithBlankTwoLayerDisc(0x2B, isoSectors - 1));
    const uint32_t half = (isoSectors / 2 + 15) / 16 * 16;
    uint32_t searched = 0;
    {
        StreamVolume image(0x7FFFFFC0, 0x402, StreamFS::VolumeParms());
        image.SetStream(CountedPtr<rt_stream>(
            new universal_file_rt_stream(FileSpec(iso.string()), universal_file_rt_stream::kRead)));
        ASSERT_TRUE(image.Mount(nullptr));
        searched = FindDvdVideoLayerBreak(half, image);
    }
    ASSERT_GE(searched, half);
    ASSERT_LT(searched, isoSectors - 1);
    drive_->ClearHistory();
    ASSERT_EQ(CopyUnderJob(WriteJob(0), 0x100), 0);
    EXPECT_EQ(services->asked, std::vector<uint32_t>{isoSectors});
    EXPECT_EQ(LayerCommands(), std::vector<std::string>{"SENDSTRUCT 20 " + std::to_string(searched)});
    EXPECT_EQ(drive_->medium.recordable.layer0, searched);

    const std::filesystem::path dump = folder / "dump.iso";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), isoSectors));
    EXPECT_EQ(std::system(("cmp '" + dump.string() + "' '" + iso.string() + "'").c_str()), 0);
    const auto titles = [](const std::string& path) {
        const std::string text = dvdtest::RunCapture("lsdvd '" + path + "' 2>/dev/null");
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Title: ", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> fromDump = titles(dump.string());
    EXPECT_FALSE(fromDump.empty());
    EXPECT_EQ(fromDump, titles(tree.root.string()));

    // The file comparison mounts the disc and walks both trees: equal here.
    EXPECT_EQ(CopyUnderJob(WriteJob(0), 0x301), 0);
    EXPECT_EQ(services->compared, 1);
}

} // namespace
