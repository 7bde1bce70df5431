// A volume written through the C interface onto a new blank two-layer DVD-R ".gi" image, planned
// for both layers and written with a layer jump: the image read back block by block through the
// device is a flat image in which xorriso and udfinfo find every file with its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDvdMinusRDl = 0x2000;
// Small layers, so that a volume of a few megabytes runs over both.
constexpr uint32_t kLayerBlocks = 2048;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
}

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RunTool(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

uint32_t TrackU32(QS_StorageDevice* device, uint32_t track, uint32_t id)
{
    uint32_t value = 0, length = 0;
    EXPECT_EQ(QS_StorageDevice_GetTrackProperty(device, track, id, sizeof value, &value, &length, 0, 0, nullptr), 0)
        << "track " << track << " property " << id;
    return value;
}

std::vector<uint32_t> TrackList(QS_StorageDevice* device, uint32_t track, uint32_t id)
{
    std::vector<uint32_t> values(8, 0);
    uint32_t length = 0;
    EXPECT_EQ(QS_StorageDevice_GetTrackProperty(device, track, id, uint32_t(values.size() * 4), values.data(),
                                                &length, 0, 0, nullptr),
              0);
    values.resize(std::min<size_t>(values.size(), length / 4));
    return values;
}

class VolumeOnDualLayerImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A test links the library's objects one by one: the image-file media's registration
        // comes only with a call into their object.
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("volume_dl_image");
    }
    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        if (device.handle != 0 && device.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&device);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::map<std::string, std::string> MakeTree()
    {
        std::map<std::string, std::string> files = {
            {"readme.txt", "a volume over two layers\n"},
            {"docs/nested/deep.bin", std::string(3 * 2048 + 17, 'd')},
        };
        // A file larger than layer 0 holds, so that it runs across the jump.
        std::string big(2700000, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char((i * 131) ^ (i >> 9) ^ (i >> 17));
        files["across.bin"] = big;
        for (const auto& [name, bytes] : files) {
            fs::create_directories((folder / "tree" / name).parent_path());
            std::ofstream(folder / "tree" / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        return files;
    }

    // The blocks of track 1's indexes at their addresses, as a flat image; the blocks the layer
    // jump passed over (the rest of layer 0 and its mirror in layer 1) are zeros.
    void DumpFlat(const fs::path& out)
    {
        const std::vector<uint32_t> starts = TrackList(&device, 1, 7), lengths = TrackList(&device, 1, 8);
        ASSERT_FALSE(starts.empty());
        ASSERT_EQ(starts.size(), lengths.size());
        uint32_t end = 0;
        for (size_t x = 0; x < starts.size(); ++x)
            end = std::max(end, starts[x] + lengths[x]);
        std::vector<uint8_t> flat(size_t(end) * 2048, 0);
        for (size_t x = 0; x < starts.size(); ++x) {
            for (uint32_t at = starts[x]; at < starts[x] + lengths[x];) {
                const uint32_t count = std::min<uint32_t>(64, starts[x] + lengths[x] - at);
                uint32_t read = 0;
                ASSERT_EQ(QS_StorageDevice_Read(&device, at, count, flat.data() + size_t(at) * 2048, &read), 0)
                    << "block " << at;
                ASSERT_EQ(read, count);
                at += count;
            }
        }
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(flat.data()), std::streamsize(flat.size()));
    }

    fs::path folder;
    QS_StorageDevice device{};
    QS_Volume volume{};
};

TEST_F(VolumeOnDualLayerImage, AVolumePlannedForBothLayersIsWrittenAndReadsBackEqual)
{
    // Closing the session or the disc: either way a two-layer DVD-R is planned for a layer jump.
    for (uint32_t closeMode : {2u, 3u}) {
        SCOPED_TRACE("close mode " + std::to_string(closeMode));
        if (device.handle != 0 && device.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&device);
        device = {};
        const std::map<std::string, std::string> files = MakeTree();
        const fs::path image = folder / ("dl" + std::to_string(closeMode) + ".gi");
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof kDvdMinusRDl, &kDvdMinusRDl, 0), 0);
        const uint32_t starts[2] = {0, kLayerBlocks}, lengths[2] = {kLayerBlocks, kLayerBlocks};
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 9, sizeof starts, starts, 0), 0);
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 8, sizeof lengths, lengths, 0), 0);
        EXPECT_EQ(TrackList(&device, 1, 7), (std::vector<uint32_t>{0, kLayerBlocks}))
            << "the blank track shows its part in each layer";
        EXPECT_EQ(TrackList(&device, 1, 8), (std::vector<uint32_t>{kLayerBlocks, kLayerBlocks}));

        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        EXPECT_EQ(found, 0u) << "a blank disc holds no file system";
        uint32_t bits = 0x422; // ISO 9660 with Joliet, and UDF
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "TWOLAYERS";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Volume_Create(&volume, &bits, &label, &access, nullptr, nullptr), 0);
        const std::string tree = (folder / "tree").string();
        const std::string slash = "/";
        QS_String root = Text(slash);
        QS_String host = Text(tree);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        volume = {};
        EXPECT_EQ(TrackU32(&device, 1, 5), 9u) << "written with a layer jump";
        const std::vector<uint32_t> written = TrackList(&device, 1, 7);
        ASSERT_GE(written.size(), 2u);
        EXPECT_GE(written.back(), kLayerBlocks) << "the volume reaches layer 1";

        const fs::path flat = folder / ("flat" + std::to_string(closeMode) + ".iso");
        ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
        const std::string info = RunTool("udfinfo '" + flat.string() + "' 2>&1");
        EXPECT_NE(info.find("label=TWOLAYERS"), std::string::npos) << info;
        const fs::path out = folder / ("out" + std::to_string(closeMode));
        ASSERT_EQ(std::system(("xorriso -osirrox on -indev '" + flat.string() + "' -extract / '" + out.string() +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        for (const auto& [file, bytes] : files)
            EXPECT_EQ(Slurp(out / file), bytes) << file;
    }
}

} // namespace
