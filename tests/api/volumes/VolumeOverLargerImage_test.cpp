// A new volume written over an existing, larger plain image replaces it whole: the file ends where
// the new volume ends and none of the old image's bytes are left behind it, in every file system.
// A session added to a mounted image keeps the first session's files. Judged by isoinfo (the
// volume's size against the file), udfinfo (the last anchor in the file's last block) and 7z
// (the files read back are exactly the new tree).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::RunTool;
using voltest::Text;

// Text a reader of the file would find if the old image's data were still there.
const std::string kOldMarker = "OLD-IMAGE-BYTES-";

long long NumberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImageOverwrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_image_overwrite");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // The large tree of the old image: a file of marker text, some thousands of sectors of it.
    fs::path OldTree()
    {
        const fs::path top = folder / "old";
        fs::create_directories(top / "sub");
        std::string bytes;
        for (int i = 0; bytes.size() < 6000000; ++i)
            bytes += kOldMarker + std::to_string(i) + "\n";
        std::ofstream(top / "sub" / "old.txt", std::ios::binary) << bytes;
        std::ofstream(top / "keep.txt", std::ios::binary) << "first session\n";
        return top;
    }

    fs::path NewTree()
    {
        const fs::path top = folder / "new";
        fs::create_directories(top);
        std::ofstream(top / "new.txt", std::ios::binary) << "the new volume\n";
        return top;
    }

    // Opens the image device, creates (or mounts) its volume, adds the tree at the root and
    // flushes; every step must succeed.
    void WriteVolume(const fs::path& image, const fs::path& tree, uint32_t fileSystems, bool mount)
    {
        const std::string imageText = image.string();
        const std::string hostText = tree.string();
        const std::string labelText = "OVERWRITE";
        const std::string rootText = "/";
        QS_String imagePath = Text(imageText);
        QS_String label = Text(labelText);
        QS_String root = Text(rootText);
        QS_String host = Text(hostText);
        QS_StorageDevice device{};
        QS_Volume volume{};
        uint32_t found = 0;
        uint32_t bits = fileSystems;
        uint32_t access = QS_VolumeAccess_Mode2;
        uint32_t flags = 0;
        uint32_t closeMode = 1;
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imagePath), 0);
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        if (mount)
            ASSERT_EQ(QS_Volume_Mount(&volume, &access, nullptr, nullptr), 0);
        else
            ASSERT_EQ(QS_Volume_Create(&volume, &bits, &label, &access, nullptr, nullptr), 0);
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
        ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        ASSERT_EQ(QS_StorageDevice_Close(&device), 0);
    }

    // 7z extracts the image; the extracted tree must equal `expected`.
    void ExpectExtractsAs(const fs::path& image, const fs::path& expected, const std::string& into)
    {
        int status = 0;
        const fs::path out = folder / into;
        fs::create_directories(out);
        const std::string extract = RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << extract;
        const std::string diff = RunTool("diff -r '" + expected.string() + "' '" + out.string() + "'", &status);
        EXPECT_EQ(status, 0) << diff;
    }

    fs::path folder;
};

struct OverwriteCase
{
    const char* name;
    uint32_t fileSystems;
    bool iso;
    bool udf;
};

class NewVolumeOverLargerImage : public ImageOverwrite, public ::testing::WithParamInterface<OverwriteCase>
{
};

TEST_P(NewVolumeOverLargerImage, LeavesOnlyTheNewVolume)
{
    const OverwriteCase& row = GetParam();
    const fs::path image = folder / "image.iso";
    WriteVolume(image, OldTree(), row.fileSystems, false);
    if (HasFatalFailure())
        return;
    const uint64_t oldSize = fs::file_size(image);
    const fs::path tree = NewTree();
    WriteVolume(image, tree, row.fileSystems, false);
    if (HasFatalFailure())
        return;

    const uint64_t size = fs::file_size(image);
    EXPECT_LT(size, oldSize);
    ASSERT_EQ(size % 2048, 0u) << size;
    const long long blocks = static_cast<long long>(size / 2048);
    EXPECT_EQ(ReadAll(image).find(kOldMarker), std::string::npos) << "the old image's data is still in the file";
    int status = 0;
    if (row.iso) {
        const std::string info = RunTool("isoinfo -d -i '" + image.string() + "'", &status);
        ASSERT_EQ(status, 0) << info;
        EXPECT_EQ(NumberAfter(info, "Volume size is: "), blocks) << info;
    }
    if (row.udf) {
        const std::string info = RunTool("udfinfo '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("start=" + std::to_string(blocks - 1) + ", blocks=1, type=ANCHOR"), std::string::npos)
            << info;
    }
    ExpectExtractsAs(image, tree, "x");
}

const OverwriteCase kOverwriteCases[] = {
    {"Joliet", 0x22, true, false},
    {"Bridge", 0x402, true, true},
    {"Udf201", 0x8000, false, true},
};

INSTANTIATE_TEST_SUITE_P(FileSystems, NewVolumeOverLargerImage, ::testing::ValuesIn(kOverwriteCases),
                         [](const ::testing::TestParamInfo<OverwriteCase>& info) { return info.param.name; });

// A session added to a mounted image writes after what the image holds: nothing of the first
// session is cut away, and a reader finds both sessions' files.
TEST_F(ImageOverwrite, AddedSessionKeepsTheFirst)
{
    const fs::path image = folder / "image.iso";
    const fs::path first = OldTree();
    WriteVolume(image, first, 0x22, false);
    if (HasFatalFailure())
        return;
    const std::string before = ReadAll(image);
    const fs::path tree = NewTree();
    WriteVolume(image, tree, 0x22, true);
    if (HasFatalFailure())
        return;

    const std::string after = ReadAll(image);
    ASSERT_GE(after.size(), before.size());
    EXPECT_NE(after.find(kOldMarker + "0\n"), std::string::npos) << "the first session's data is gone";
    fs::copy(first, tree, fs::copy_options::recursive);
    ExpectExtractsAs(image, tree, "x");
}

} // namespace
