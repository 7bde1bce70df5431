// Images made by the field's tools, mounted through the interface (on an image device, and as a
// source image volume), listed with GetEntry and read back byte for byte.

#include "VolumeTestSupport.h"

#include "api/VolumeBody.h"
#include "api/VolumeContext.h"

namespace {

using namespace voltest;

struct ToolCase
{
    const char* name;
    // The command that makes OUT from the folder IN.
    const char* command;
    // Any of these bits found at open.
    uint32_t expectBits;
    bool longNames;
};

class ToolImages : public VolumeTest, public ::testing::WithParamInterface<ToolCase>
{
};

std::map<std::string, std::string> ToolTree(const fs::path& top)
{
    std::map<std::string, std::string> files = {
        {"/one.txt", "one"},
        {"/sub/two.bin", Pattern(5000, 7)},
        {"/sub/deeper/three.dat", Pattern(2048, 8)},
        {"/empty.txt", ""},
        {"/VIDEO_TS/VTS_01_0.IFO", Pattern(2048, 9)},
    };
    for (const auto& [path, bytes] : files)
        WriteFile(top / path.substr(1), bytes);
    return files;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(ToolImages, MountedAndReadBack)
{
    const ToolCase& row = GetParam();
    const fs::path tree = root / "in";
    const std::map<std::string, std::string> files = ToolTree(tree);
    const fs::path image = root / "tool.img";
    int status = 0;
    const std::string command = Replace(Replace(row.command, "OUT", image.string()), "IN", tree.string());
    const std::string output = RunTool(command, &status);
    ASSERT_EQ(status, 0) << command << "\n" << output;

    // On an image device: opened, probed, mounted read only.
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    uint32_t found = 0;
    QS_Volume& volume = OpenVolume(device, &found);
    EXPECT_NE(found & row.expectBits, 0u) << std::hex << found;
    ASSERT_EQ(Mount(volume, 0x1), 0);
    std::map<std::string, std::string> listed = ListTree(volume, "/");
    for (const auto& [path, bytes] : files) {
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << path;
        EXPECT_EQ(it->second, bytes) << path;
    }
    // Listing past the end of a folder, and reading a folder's entry count.
    QS_String sub = Text("/sub");
    uint16_t type = 0;
    uint64_t count = 0;
    ASSERT_EQ(QS_Volume_GetEntryInfo(&volume, &sub, &type, &count), 0);
    EXPECT_EQ(type, QS_EntryType_Folder);
    EXPECT_EQ(count, 2u);
    char buffer[256];
    QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetEntry(&volume, &sub, 2, &length, &name), QS_StorageError_InvalidIndex);
    // Cell start sectors: a file named as a title-set information file whose records cannot be
    // read has none, as any other file.
    for (const auto& [file, expected] : std::vector<std::pair<std::string, int32_t>>{
             {"/VIDEO_TS/VTS_01_0.IFO", QS_StorageError_InvalidFile}, {"/one.txt", QS_StorageError_InvalidFile}}) {
        QS_File handle{0};
        ASSERT_EQ(OpenFile(volume, file, QS_FileMode_Read, handle), 0) << file;
        uint32_t id = 28;
        uint32_t sectors[8];
        EXPECT_EQ(QS_File_GetProperty(&handle, &id, sizeof sectors, sectors, &length, 0, 0, nullptr, nullptr), expected)
            << file;
        EXPECT_EQ(QS_File_Close(&handle), 0);
    }
    // Read only: no edits.
    EXPECT_EQ(CreateEntry(volume, "/new", QS_EntryType_Folder), QS_StorageError_InvalidAccess);

    // As a source image volume, once the device's volume no longer holds the file open.
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    const std::string path = image.string();
    QS_String imagePath = Text(path);
    uint32_t number = 0;
    ASSERT_EQ(Api::OpenImageFileVolume(&imagePath, &number), 0);
    QS_Volume source{number};
    volumes.push_back(source);
    EXPECT_EQ(ReadVolumeFile(volumes.back(), "/sub/two.bin"), files.at("/sub/two.bin"));
    uint32_t id = 1;
    uint32_t bits = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&volumes.back(), &id, 4, &bits, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_NE(bits & row.expectBits, 0u) << std::hex << bits;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolImages,
    ::testing::Values(ToolCase{"GenisoimageJolietUdf", "genisoimage -quiet -J -udf -V TOOLS -o OUT IN", 0x400, true},
                      ToolCase{"Xorriso", "xorriso -outdev OUT -joliet on -map IN / -commit", 0x22, true}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

TEST_F(VolumeTest, MkudffsVolumeMountsEmpty)
{
    const fs::path image = root / "udf.img";
    int status = 0;
    const std::string output = RunTool("truncate -s 8M " + image.string() + " && mkudffs --media-type=hd --blocksize=2048 "
                                       "--label=EMPTYUDF " + image.string(), &status);
    ASSERT_EQ(status, 0) << output;
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    uint32_t found = 0;
    QS_Volume& volume = OpenVolume(device, &found);
    EXPECT_NE(found & 0x8000, 0u) << std::hex << found;
    char label[32] = {};
    uint32_t id = 4;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof label, label, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(label, "EMPTYUDF");
    ASSERT_EQ(Mount(volume, 0x1), 0);
    QS_String top = Text("/");
    char buffer[64];
    QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
    EXPECT_EQ(QS_Volume_GetEntry(&volume, &top, 0, &length, &name), QS_StorageError_InvalidIndex);
}

TEST_F(VolumeTest, MissingSourceImageLeavesNoHandle)
{
    QS_String path = Text("/nonexistent/dir/image.iso");
    uint32_t number = 0xABCD;
    const size_t before = Api::GetHandleRegistries().VolumeCount();
    EXPECT_NE(Api::OpenImageFileVolume(&path, &number), 0);
    EXPECT_EQ(Api::GetHandleRegistries().VolumeCount(), before);
}

} // namespace
