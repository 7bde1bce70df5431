// Image copy under a device copy request: the image named by the record or by the job
// description the device keeps, the capacity check, the layer-break step behind the video-disc
// services, and the two small readers of the layer-break search. The drive is the scripted
// engine's, opened through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/HandleRegistry.h"
#include "filesystem/FileSystemStartup.h"
#include "devicemanager/DriveListManager.h"
#include "api/image/CopyImageWithJob.h"
#include "api/image/VideoImageServices.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"
#include "streams/universal_file_rt_stream.h"
#include "support/FakeEngine.h"
#include "support/FakeMediaStream.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

namespace {

constexpr uint32_t kSector = 2048;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records what the copy asked of the planners' services.
struct FakeServices : VideoImageServices
{
    uint32_t answer = 0;
    int32_t validation = 0;
    uint32_t askedSectors = 0;
    uint32_t validated = 0;
    uint32_t FindImageLayerBreak(DeviceManager::Drive&, StreamVolume&, const JobDescription*,
                                 uint32_t imageSectors) override
    {
        askedSectors = imageSectors;
        return answer;
    }
    int32_t ValidateLayerBreak(StreamVolume&, uint32_t layerBreak) override
    {
        validated = layerBreak;
        return validation;
    }
    int32_t CompareFileTrees(StreamVolume&, StreamVolume&, const std::string&, StepTickler*) override { return 0; }
};

struct ImageCopyJob : ::testing::Test
{
    Testing::FakeEngine engine;
    size_t index = engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record{};
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("imagecopyjob");
    std::string nameText;
    std::string jobText;

    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        engine.Medium(index).SetSingleTrack(0, 400, 0, 0x18);
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    }
    void TearDown() override
    {
        SetVideoImageServices(nullptr);
        QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        std::filesystem::remove_all(folder);
    }
    // The copy's record: the device's handle with an image path and a job-description path.
    QS_StorageDevice Request(const std::string& image, const std::string& job = "")
    {
        nameText = image;
        jobText = job;
        QS_StorageDevice request = record;
        request.name = QS_String{1, 0, nameText.size(), nameText.empty() ? nullptr : nameText.data()};
        request.jobPath = QS_String{1, 0, jobText.size(), jobText.empty() ? nullptr : jobText.data()};
        return request;
    }
    std::string JobPathOnDevice()
    {
        Api::DeviceContextRef context = Api::FindDeviceContextForHandle(&record);
        return context.get() != nullptr ? context->jobDescriptionPath : "<no context>";
    }
};

TEST_F(ImageCopyJob, AnImageOfExactlyTheTrackSizeIsWrittenOneSectorMoreIsRefused)
{
    const auto exact = folder / "exact.img";
    const std::vector<uint8_t> bytes = RandomBytes(400 * kSector, 1);
    WriteFile(exact, bytes);
    QS_StorageDevice request = Request(exact.string());
    ASSERT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(engine.Medium(index).Dump(0, 400), bytes);
    // Mode 3 compares the same bytes back; a changed sector on the medium fails it.
    EXPECT_EQ(CopyImageWithJob(&request, 2, 3, 1, nullptr, nullptr), 0);
    std::vector<uint8_t> changed(kSector, 0x11);
    engine.Medium(index).WriteBlocks(123, 1, changed.data());
    EXPECT_EQ(CopyImageWithJob(&request, 2, 3, 1, nullptr, nullptr), QS_StorageError_CompareError);

    const auto bigger = folder / "bigger.img";
    WriteFile(bigger, RandomBytes(401 * kSector, 2));
    request = Request(bigger.string());
    EXPECT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), QS_StorageError_NotEnoughFreeStorage);
}

TEST_F(ImageCopyJob, RequestsRefusedBeforeTheMediumIsTouched)
{
    // The file comparison is refused while the services the library installs are removed.
    SetVideoImageServices(nullptr);
    const auto image = folder / "small.img";
    WriteFile(image, RandomBytes(10 * kSector, 3));
    const auto missing = (folder / "missing.img").string();
    struct Case
    {
        const char* name;
        std::string image;
        std::string job;
        uint32_t sourceKind;
        uint32_t deviceKind;
        uint32_t mode;
        int32_t expected;
    } cases[] = {
        {"device kind 2", image.string(), "", 2, 2, 1, QS_StorageError_InvalidParameter},
        {"source kind 5", image.string(), "", 5, 1, 1, QS_StorageError_NotImplemented},
        {"source kind 8", image.string(), "", 8, 1, 1, QS_StorageError_InvalidParameter},
        {"file comparison without the video services", image.string(), "", 2, 1, 0x301,
         QS_StorageError_NotImplemented},
        {"no image and no job description", missing, "", 2, 1, 1, QS_StorageError_InvalidParameter},
        {"no image and a missing job description", missing, (folder / "nojob.xml").string(), 2, 1, 1,
         QS_StorageError_FileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QS_StorageDevice request = Request(c.image, c.job);
        EXPECT_EQ(CopyImageWithJob(&request, c.sourceKind, c.mode, c.deviceKind, nullptr, nullptr), c.expected);
    }
    EXPECT_EQ(engine.Medium(index).blocksWritten, 0u);
    // The job-description path of the record stays on the device for later operations.
    EXPECT_EQ(JobPathOnDevice(), (folder / "nojob.xml").string());
}

// A job description naming `image`, written as a client would and checked by xmllint.
std::filesystem::path WriteJobDescription(const std::filesystem::path& folder, const std::string& image)
{
    const auto job = folder / "job.xml";
    std::ofstream(job) << "<?xml version=\"1.0\"?>\n<job>\n  <source>\n    <source_path>" << image
                       << "</source_path>\n    <source_layer_zero_blocks>123</source_layer_zero_blocks>\n"
                          "  </source>\n  <ISO/>\n  <output/>\n</job>\n";
    EXPECT_EQ(std::system(("xmllint --noout '" + job.string() + "'").c_str()), 0) << "xmllint is needed for this test";
    return job;
}

// The same with the XML plug-in in place, laid out after the file layer has started.
struct ImageCopyJobFile : ImageCopyJob
{
    void SetUp() override
    {
        ImageCopyJob::SetUp();
        layout = std::make_unique<xmltest::PluginLayout>(std::vector<xmltest::PluginCopy>{
            {xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
    }
    void TearDown() override
    {
        ImageCopyJob::TearDown();
        layout.reset();
    }
    std::unique_ptr<xmltest::PluginLayout> layout;
};

TEST_F(ImageCopyJobFile, TheJobDescriptionKeptOnTheDeviceNamesTheImageEvenOverAnExistingOne)
{
    const auto named = folder / "named.img";
    const std::vector<uint8_t> bytes = RandomBytes(200 * kSector, 5);
    WriteFile(named, bytes);
    const auto job = WriteJobDescription(folder, named.string());
    // No image of its own: the record's job description is taken and kept on the device. One
    // layer: the description's layer-zero size is not looked at.
    QS_StorageDevice request = Request((folder / "absent.img").string(), job.string());
    ASSERT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(engine.Medium(index).Dump(0, 200), bytes);
    EXPECT_EQ(JobPathOnDevice(), job.string());
    // An existing image of the record's own does not displace the kept description: the compare
    // is against the named image, which the medium holds.
    const auto own = folder / "own.img";
    WriteFile(own, RandomBytes(200 * kSector, 4));
    request = Request(own.string());
    EXPECT_EQ(CopyImageWithJob(&request, 2, 3, 1, nullptr, nullptr), 0);
}

TEST_F(ImageCopyJobFile, ASourcePathOf512BytesOrMoreIsRefusedNeverCut)
{
    // Folders of 100 characters keep every name within what a file system takes.
    auto pathOf = [&](size_t length) {
        std::string path = (folder / "").string();
        while (path.size() + 101 < length)
            path += std::string(100, 'd') + "/";
        return path + std::string(length - path.size(), 'p');
    };
    struct Case
    {
        size_t length;
        int32_t expected;
    } cases[] = {{511, QS_StorageError_FileNotFound}, {512, QS_StorageError_InvalidParameter},
                 {900, QS_StorageError_InvalidParameter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = pathOf(c.length);
        ASSERT_EQ(path.size(), c.length);
        const auto job = WriteJobDescription(folder, path);
        QS_StorageDevice request = Request((folder / "absent.img").string(), job.string());
        EXPECT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), c.expected);
    }
    EXPECT_EQ(engine.Medium(index).blocksWritten, 0u);
}

struct TwoLayerImageCopyJob : ImageCopyJob
{
    void SetUp() override
    {
        engine.Medium(index).SetType(0x1000); // DVD+R DL
        engine.Medium(index).SetU32(5, 2);
        ImageCopyJob::SetUp();
    }
};

TEST_F(TwoLayerImageCopyJob, TheServicesOfTheVideoPlannersDecideTheLayerBreak)
{
    // Video discs carry UDF 1.02, which is what the copy mounts the image as.
    const auto iso = folder / "video.udf";
    ASSERT_EQ(std::system(("mkudffs --blocksize=2048 --udfrev=1.02 --label=TWO --new-file '" + iso.string() +
                           "' 300 >/dev/null 2>&1")
                              .c_str()),
              0);
    const uint32_t isoSectors = static_cast<uint32_t>(ReadFile(iso).size() / kSector);
    QS_StorageDevice request = Request(iso.string());

    // Without the services (the library installs them while it starts) no break can be chosen.
    SetVideoImageServices(nullptr);
    EXPECT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), QS_StorageError_InvalidLayerBreak);

    auto services = std::make_shared<FakeServices>();
    SetVideoImageServices(services);
    EXPECT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), QS_StorageError_InvalidLayerBreak);
    EXPECT_EQ(services->askedSectors, isoSectors);
    services->answer = 96;
    services->validation = QS_StorageError_InvalidLayerBreak;
    EXPECT_EQ(CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr), QS_StorageError_InvalidLayerBreak);
    EXPECT_EQ(services->validated, 96u);
    // An accepted break reaches the medium (property 37: the last of the first layer's 96 sectors)
    // before the image is transferred. (The scripted engine refuses the data writes of its
    // two-layer media, so the transfer's outcome is not looked at here; the transfer has tests of
    // its own.)
    services->validation = 0;
    const auto breaksSet = [&] {
        const std::vector<std::string> calls = engine.Calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("SetMediaProperty(", 0) == 0 && call.find(", 37, 0x5f)") != std::string::npos;
        });
    };
    EXPECT_EQ(breaksSet(), 0);
    CopyImageWithJob(&request, 2, 1, 1, nullptr, nullptr);
    EXPECT_EQ(breaksSet(), 1);
}

TEST_F(ImageCopyJob, LayerBreakRecordAndFirstLayerCapacityReaders)
{
    std::vector<uint8_t> bytes(0x8800, 0);
    std::memcpy(bytes.data() + 0x8000 + 2036, "TvLB", 4);
    const uint32_t value = 0x0012F0A1;
    std::memcpy(bytes.data() + 0x8000 + 2040, &value, 4);
    struct Case
    {
        const char* name;
        size_t size;
        bool tag;
        uint32_t expected;
    } cases[] = {{"tagged", 0x8800, true, value}, {"no tag", 0x8800, false, 0}, {"short", 0x87FF, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(bytes.begin(), bytes.begin() + static_cast<long>(c.size));
        if (!c.tag)
            image[0x8000 + 2036] = 'X';
        const auto path = folder / (std::string(c.name) + ".img");
        WriteFile(path, image);
        universal_file_rt_stream stream(FileSpec(path.string()).OpenFileChannel(FileSystem::kOpenRead));
        EXPECT_EQ(ReadLayerBreakRecord(stream), c.expected);
        EXPECT_EQ(GetMediaStreamValue8(stream), 0u);
    }
}

} // namespace
