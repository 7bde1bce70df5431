// An HVDVD_TS tree through the C interface: a new image, an HD DVD video format (type 11), the
// host folder added and flushed. udfinfo reads the image's UDF revision and file count, 7z
// extracts every file byte for byte, and the image holds each listed file's bytes at 1504 plus its
// offset from the placement list. A damaged header ends the flush before anything is written.
#include "HdDvdTrees.h"

#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace hddvdplannertest;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

Bytes ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HdDvdFlush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("hddvd_flush");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The tree as a host folder "<name>/HVDVD_TS".
    fs::path WriteTree(const std::string& name, const Tree& tree)
    {
        const fs::path folder = root / name / "HVDVD_TS";
        fs::create_directories(folder);
        for (const auto& [file, bytes] : tree)
            std::ofstream(folder / file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder;
    }

    // Creates the format with `fileSystems` on a new image, adds the folder and flushes it.
    // A refused add ends it with the add's status, unflushed.
    int32_t Flush(const fs::path& folder, const fs::path& image, uint32_t fileSystems)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        QS_Format format{};
        uint32_t found = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t type = 11;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "HDDVD";
        QS_String label = Text(name);
        int32_t status = QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr);
        if (status == 0) {
            QS_Volume volume{format.handle};
            const std::string target = "/HVDVD_TS", host = folder.string();
            QS_String targetText = Text(target), hostText = Text(host);
            uint32_t flags = 0;
            status = QS_Volume_CreateEntryFromHD(&volume, &targetText, &hostText, &flags);
            uint32_t closeMode = 1, flushFlags = 0;
            if (status == 0)
                status = QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
        }
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        return status;
    }

    // Opens the image's format again: the file systems found and the content recognised.
    void Reopened(const fs::path& image, uint32_t& fileSystems, uint32_t& content)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        QS_Format format{};
        fileSystems = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&device, &fileSystems, nullptr, nullptr, &format), 0);
        QS_Volume volume{format.handle};
        uint32_t id = 2, length = 0;
        content = 0xFFFFFFFF;
        EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof content, &content, &length, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }

    fs::path root;
};

TEST_F(HdDvdFlush, StandardAndAdvancedContentLieWhereTheirListSays)
{
    Tree tree = StandardTree();
    tree.merge(AdvancedTree());
    PlacementList list = kStandardList;
    const PlacementList advanced = AdvancedList(74);
    list.insert(list.end(), advanced.begin(), advanced.end());
    const fs::path folder = WriteTree("both", tree);

    // UDF 2.00 is read back as a plain UDF 2.00 volume: only UDF 2.50 is taken for HD DVD video.
    const struct
    {
        uint32_t fileSystems;
        const char* revision;
        uint32_t found;
        bool recognised;
    } cases[] = {{1, "2.50", 0x2000, true}, {0x2000, "2.50", 0x2000, true}, {0x1000, "2.00", 0x1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSystems);
        const fs::path image = root / ("hddvd_" + std::to_string(c.fileSystems) + ".iso");
        ASSERT_EQ(Flush(folder, image, c.fileSystems), 0);

        const std::string udf = dvdtest::RunCapture("udfinfo '" + image.string() + "' 2>&1");
        EXPECT_NE(udf.find(std::string("\nudfrev=") + c.revision + "\n"), std::string::npos) << udf;
        EXPECT_NE(udf.find("\nnumfiles=" + std::to_string(tree.size()) + "\n"), std::string::npos) << udf;

        const fs::path extracted = root / ("x_" + std::to_string(c.fileSystems));
        dvdtest::RunCapture("7z x -y -o'" + extracted.string() + "' '" + image.string() + "' 2>&1");
        for (const auto& [name, bytes] : tree) {
            const fs::path file = extracted / "HVDVD_TS" / name;
            ASSERT_TRUE(fs::exists(file)) << name;
            dvdtest::RunCapture("cmp '" + file.string() + "' '" + (folder / name).string() + "' 2>&1");
        }

        std::ifstream in(image, std::ios::binary);
        for (const PlacementEntry& entry : list) {
            const Bytes& expected = tree.at(fs::path(entry.path).filename().string());
            Bytes onImage(expected.size());
            in.seekg(static_cast<std::streamoff>(1504 + entry.offset) * 2048);
            in.read(reinterpret_cast<char*>(onImage.data()), static_cast<std::streamsize>(onImage.size()));
            EXPECT_TRUE(in.good() && onImage == expected) << entry.path << " at " << 1504 + entry.offset;
        }

        // Opening the written image makes the format's planner again from what it finds.
        uint32_t found = 0, content = 0;
        ASSERT_NO_FATAL_FAILURE(Reopened(image, found, content));
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(content == 11, c.recognised) << content;
    }
}

// Bits that name no HD DVD file system are refused when the format is created; a damaged header
// ends the flush with the information-file status and the image gets nothing.
TEST_F(HdDvdFlush, RefusedFileSystemsAndDamagedHeadersWriteNothing)
{
    const fs::path whole = WriteTree("whole", StandardTree());
    for (uint32_t fileSystems : {0x402u, 0x4000u, 0x3000u}) {
        const fs::path image = root / ("refused_" + std::to_string(fileSystems) + ".iso");
        EXPECT_EQ(Flush(whole, image, fileSystems), QS_StorageError_InvalidParameter) << fileSystems;
    }
    Tree damaged = StandardTree();
    damaged["HV001I01.IFO"] = TitleSetIfo(0, 0xFFFFFF00u);
    const fs::path folder = WriteTree("damaged", damaged);
    const fs::path image = root / "damaged.iso";
    EXPECT_EQ(Flush(folder, image, 0x2000), QS_StorageError_InvalidFile);
    EXPECT_TRUE(!fs::exists(image) || fs::file_size(image) == 0) << "nothing written";
    EXPECT_EQ(ReadHostFile(folder / "HV001I01.IFO"), damaged.at("HV001I01.IFO"));

    // An information or video object file that is a link, a FIFO or a folder: the add is refused
    // and nothing is written.
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    const struct
    {
        const char* what;
        std::function<void(const fs::path&)> make;
    } unusable[] = {
        {"title EVO linked out of the tree",
         [&](const fs::path& f) {
             fs::rename(f / "HV001T01.EVO", outside / "HV001T01.EVO");
             fs::create_symlink(outside / "HV001T01.EVO", f / "HV001T01.EVO");
         }},
        {"title set information linked inside the tree",
         [](const fs::path& f) {
             fs::rename(f / "HV001I01.IFO", f / "title.dat");
             fs::create_symlink("title.dat", f / "HV001I01.IFO");
         }},
        {"title EVO a folder",
         [](const fs::path& f) {
             fs::remove(f / "HV001T01.EVO");
             fs::create_directory(f / "HV001T01.EVO");
         }},
        {"title EVO a FIFO",
         [](const fs::path& f) {
             fs::remove(f / "HV001T01.EVO");
             ASSERT_EQ(mkfifo((f / "HV001T01.EVO").c_str(), 0644), 0);
         }},
    };
    int n = 0;
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.what);
        const fs::path tree = WriteTree("unusable" + std::to_string(n), StandardTree());
        ASSERT_NO_FATAL_FAILURE(c.make(tree));
        const fs::path refused = root / ("unusable" + std::to_string(n++) + ".iso");
        EXPECT_EQ(Flush(tree, refused, 0x2000), QS_StorageError_InvalidFile);
        EXPECT_TRUE(!fs::exists(refused) || fs::file_size(refused) == 0) << "nothing written";
    }
}

} // namespace
