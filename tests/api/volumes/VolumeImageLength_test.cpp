// An image file made through the C interface is exactly as long as its volume says, in every file
// system, whatever the tree holds: an empty folder and a folder of empty folders (no file data,
// so nothing is written after the metadata zone), a single small file and a tree with data.
// Judged by the field's tools: isoinfo's volume size against the file, 7z testing every entry,
// and udfinfo finding the last anchor in the file's last block. Closing the device closes the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "imagefiles/QorFile.h"
#include "VolumeTestSupport.h"
#include "qs_storage.h"
#include "support/ResourceUsage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::RunTool;
using voltest::Text;

// The number after `key` in a tool's output; -1 when the key is missing.
long long NumberAfter(const std::string& text, const std::string& key, size_t from = 0)
{
    const size_t at = text.find(key, from);
    if (at == std::string::npos)
        return -1;
    return std::atoll(text.c_str() + at + key.size());
}

enum class Tree { Empty, EmptyFolders, OneSmallFile, Data };

void MakeTree(const fs::path& top, Tree tree)
{
    fs::create_directories(top);
    switch (tree) {
    case Tree::Empty:
        break;
    case Tree::EmptyFolders:
        fs::create_directories(top / "a" / "b" / "c");
        fs::create_directories(top / "d");
        break;
    case Tree::OneSmallFile:
        std::ofstream(top / "one.txt") << "x";
        break;
    case Tree::Data:
        fs::create_directories(top / "sub");
        std::ofstream(top / "sub" / "big.bin") << std::string(300000, 'b');
        std::ofstream(top / "top.txt") << "top\n";
        break;
    }
}

struct LengthCase
{
    const char* name;
    Tree tree;
    uint32_t fileSystems;
    bool iso;
    bool udf;
};

class ImageLength : public ::testing::TestWithParam<LengthCase>
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_image_length");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    fs::path folder;
};

TEST_P(ImageLength, TheFileEndsWhereItsVolumeEnds)
{
    const LengthCase& row = GetParam();
    const fs::path top = folder / "tree";
    MakeTree(top, row.tree);
    const std::string image = (folder / "out.iso").string();
    const std::string host = top.string();
    const std::string labelText = "LENGTH";
    const std::string rootText = "/";
    QS_String imageText = Text(image);
    QS_String label = Text(labelText);
    QS_String root = Text(rootText);
    QS_String hostText = Text(host);
    QS_StorageDevice device{};
    QS_Volume volume{};
    uint32_t found = 0;
    uint32_t fileSystems = row.fileSystems;
    uint32_t access = QS_VolumeAccess_Mode2;
    uint32_t flags = 0;
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    const long descriptors = QsOpenDescriptorCount();
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
    ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &hostText, &flags), 0);
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    ASSERT_EQ(QS_StorageDevice_Close(&device), 0);
    char open[2048];
    QsDescribeOpenDescriptors(open, sizeof open);
    EXPECT_EQ(QsOpenDescriptorCount(), descriptors) << "the closed image stays open: " << open;

    const uint64_t size = fs::file_size(image);
    ASSERT_EQ(size % 2048, 0u) << size;
    const long long blocks = static_cast<long long>(size / 2048);
    int status = 0;
    if (row.iso) {
        const std::string info = RunTool("isoinfo -d -i '" + image + "'", &status);
        ASSERT_EQ(status, 0) << info;
        EXPECT_EQ(NumberAfter(info, "Volume size is: "), blocks) << info;
    }
    if (row.udf) {
        // udfinfo takes the disc's size from the file and looks for the last anchor in its last
        // block; an image that ends early has none there.
        const std::string info = RunTool("udfinfo '" + image + "'", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        EXPECT_NE(info.find("start=" + std::to_string(blocks - 1) + ", blocks=1, type=ANCHOR"), std::string::npos)
            << info;
        const size_t space = info.find("type=PSPACE");
        ASSERT_NE(space, std::string::npos) << info;
        const size_t line = info.rfind("start=", space);
        EXPECT_LE(NumberAfter(info, "start=", line) + NumberAfter(info, "blocks=", line), blocks) << info;
    }
    // 7z reads the whole volume (the UDF tree when there is one) and tests every file.
    const std::string test = RunTool("7z t '" + image + "'", &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_EQ(test.find("Unexpected end"), std::string::npos) << test;
    EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
    const fs::path out = folder / "x";
    fs::create_directories(out);
    const std::string extract = RunTool("7z x -y -o'" + out.string() + "' '" + image + "'", &status);
    EXPECT_EQ(status, 0) << extract;
    const std::string diff = RunTool("diff -r '" + host + "' '" + out.string() + "'", &status);
    EXPECT_EQ(status, 0) << diff;
}

const LengthCase kCases[] = {
    {"EmptyJoliet", Tree::Empty, 0x22, true, false},
    {"EmptyBridge", Tree::Empty, 0x402, true, true},
    {"EmptyUdf201", Tree::Empty, 0x8000, false, true},
    {"EmptyFoldersJoliet", Tree::EmptyFolders, 0x22, true, false},
    {"EmptyFoldersBridge", Tree::EmptyFolders, 0x402, true, true},
    {"EmptyFoldersJolietBridge", Tree::EmptyFolders, 0x422, true, true},
    {"EmptyFoldersUdf201", Tree::EmptyFolders, 0x8000, false, true},
    {"EmptyFoldersUdf250", Tree::EmptyFolders, 0x2000, false, true},
    {"OneSmallFileJoliet", Tree::OneSmallFile, 0x22, true, false},
    {"OneSmallFileBridge", Tree::OneSmallFile, 0x402, true, true},
    {"DataJoliet", Tree::Data, 0x22, true, false},
    {"DataBridge", Tree::Data, 0x402, true, true},
    {"DataUdf201", Tree::Data, 0x8000, false, true},
};

INSTANTIATE_TEST_SUITE_P(Trees, ImageLength, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

} // namespace
