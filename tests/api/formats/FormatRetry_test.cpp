// A format flush cancelled while it writes (DVD-Video, BD movie) can be retried: the retry writes
// the whole image, and the image the cancelled flush left never mounts as a volume whose files
// hold bytes that were not written.
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/BdTreeWriter.h"
#include "support/DvdAuthorTree.h"
#include "support/MidWriteCancel.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The result borrows the characters of the argument, so the string has to outlive it; callers keep
// a named string for that instead of passing a temporary. The size leaves out the terminating
// zero.
QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

using WriteCancel = testsupport::MidWriteCancel;

// One row describes a format to create and the point at which its first flush is cancelled.
struct FormatCase
{
    const char* name;
    // The value 5 selects the DVD content and the title comparison; any other value takes the
    // Blu-ray branches.
    uint32_t type;
    uint32_t fileSystems;
    uint32_t closeMode;
    double cancelAt;
};

// Each row runs the same course: create a format on an image file, add host folders, cancel the
// first flush, look at what it left, flush again and check the finished image. Content supplies
// the folders, Flush writes with or without the cancelling client, and MountCopy reads an image
// back through the same C interface.
class FormatRetry : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("format_retry");
    }
    void TearDown() override
    {
        // The error_code overload does not throw on a failed removal, so cleaning up cannot hide
        // the result of the test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The host folders the format takes (entry path, host path).
    std::vector<std::pair<std::string, fs::path>> Content()
    {
        // This branch leaves bd empty, which is fine because the final check reads bd only for the
        // other type.
        if (GetParam().type == 5)
            return {{"/VIDEO_TS", dvdtest::PalTitleTree().videoTs}};
        // The tree is kept in the member because the test compares the image against its files
        // after the flush.
        bd = bdtest::StereoMovieTree(root / "movie", 64);
        return {{"/BDMV", bd.root / "BDMV"}};
    }

    int32_t Flush(QS_Volume& volume, WriteCancel* client)
    {
        uint32_t closeMode = GetParam().closeMode, flushFlags = 0;
        // Without a client the callback is null too, so nothing can cancel the flush.
        return QS_Volume_Flush(&volume, client != nullptr ? WriteCancel::Callback : nullptr, client, &closeMode,
                               &flushFlags);
    }

    // Our read-only mount of a copy of the image: false when it refuses the image; else the sizes
    // of the files it lists under `folder` (every one must read back whole from the image).
    bool MountCopy(const fs::path& image, const std::string& folder, std::vector<uint64_t>& sizes)
    {
        // Each call works on a numbered copy of its own, because the format still has the image
        // itself open and will write it again.
        const fs::path copy = root / ("copy" + std::to_string(copies++) + ".iso");
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        const std::string copyPath = copy.string();
        QS_String copyText = Text(copyPath);
        QS_StorageDevice device{};
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &copyText), 0);
        QS_Volume volume{};
        uint32_t found = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        uint32_t access = 0x1;
        const bool mounted = QS_Volume_Mount(&volume, &access, nullptr, nullptr) == 0;
        QS_String folderText = Text(folder);
        // A refused mount skips the loop and adds no sizes. Otherwise the index counts up until
        // GetEntry fails, which marks the end of the folder.
        for (int32_t index = 0; mounted; ++index) {
            char buffer[512];
            QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
            uint32_t length = 0;
            if (QS_Volume_GetEntry(&volume, &folderText, index, &length, &name) != 0)
                break;
            // The text returned is used as a whole path: it goes to GetEntryInfo and OpenFile with
            // no folder put in front.
            const std::string path(buffer, length);
            QS_String pathText = Text(path);
            uint16_t type = 0;
            uint64_t size = 0;
            EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &pathText, &type, &size), 0) << path;
            // Subfolders are passed over and not entered, so the sizes cover just the files
            // directly in the folder.
            if (type == QS_EntryType_Folder)
                continue;
            // Recorded before the file is opened, so a file that is listed but cannot be opened
            // still counts as listed.
            sizes.push_back(size);
            QS_File file{};
            uint32_t mode = QS_FileMode_Read;
            if (QS_Volume_OpenFile(&volume, &pathText, &mode, &file) != 0) {
                ADD_FAILURE() << path << " does not open";
                continue;
            }
            uint64_t total = 0;
            std::vector<char> chunk(1 << 16);
            for (;;) {
                uint32_t count = uint32_t(chunk.size()), got = 0;
                // A read error ends the loop just as the end of the file does; it then shows as a
                // total below the listed size.
                if (QS_File_Read(&file, &count, chunk.data(), &got) != 0 || got == 0)
                    break;
                total += got;
            }
            QS_File_Close(&file);
            EXPECT_EQ(total, size) << path << " lists bytes the image does not hold";
        }
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        return mounted;
    }

    fs::path root;
    bdtest::BdTree bd;
    int copies = 0;
};

TEST_P(FormatRetry, ACancelledWriteRetriesWhole)
{
    const FormatCase& row = GetParam();
    const fs::path image = root / "out.iso";
    const std::string imagePath = image.string();
    QS_String imageText = Text(imagePath);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    QS_Format format{};
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = row.fileSystems, type = row.type, access = QS_VolumeAccess_Mode2;
    const std::string name = "RETRY";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    // The volume and the format share one handle number: entries are added and flushed through the
    // volume type, and the format type closes it.
    QS_Volume volume{format.handle};
    const auto content = Content();
    for (const auto& [entry, host] : content) {
        const std::string hostPath = host.string();
        QS_String entryText = Text(entry), hostText = Text(hostPath);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &entryText, &hostText, &flags), 0) << entry;
    }

    WriteCancel cancel{row.cancelAt};
    EXPECT_EQ(Flush(volume, &cancel), QS_StorageError_CancelledByUser);
    ASSERT_TRUE(cancel.cancelled) << "no report of the write phase to cancel at";
    std::vector<uint64_t> sizes;
    // Two outcomes are accepted after the cancel: the image does not mount, or it mounts and the
    // content folder lists no files.
    if (MountCopy(image, content.front().first, sizes)) {
        EXPECT_TRUE(sizes.empty()) << "the cancelled write's image lists the new files";
    }

    // No entry is added again before this call, so the format must still hold its whole content
    // after the cancelled flush.
    ASSERT_EQ(Flush(volume, nullptr), 0) << "the retry after the cancel";
    EXPECT_EQ(QS_Format_Close(&format), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    // MountCopy appends to the vector, so entries from the first look would otherwise make the
    // check below pass.
    sizes.clear();
    ASSERT_TRUE(MountCopy(image, content.front().first, sizes));
    EXPECT_FALSE(sizes.empty());
    if (row.type == 5) {
        // The titles read from the image must equal those read from the source tree.
        EXPECT_EQ(dvdtest::Titles(imagePath), dvdtest::Titles(dvdtest::PalTitleTree().root));
    } else {
        // Only the sizes of files present in both are compared; files that the image holds beyond
        // the source tree are passed over.
        for (const auto& [path, file] : bdtest::UdfFiles(image))
            if (bd.files.count(path) != 0) {
                EXPECT_EQ(file.size, bd.files.at(path).size()) << path;
            }
    }
    // The exit status is echoed into the captured text so that a failure message shows it; the
    // verdict itself rests on the success line.
    const std::string test = dvdtest::RunCapture("7z t '" + imagePath + "' 2>&1; echo status=$?");
    EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
}

// In the first row 0x402 joins two file-system bits, 0x400 and 0x2. Both rows cancel at 0.5.
const FormatCase kFormats[] = {
    {"DvdVideo", 5, 0x402, 1, 0.5},
    {"BdMovie", 10, 1, 2, 0.5},
};

// GoogleTest builds the test name from this string, so each row's name must be unique and hold
// just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FormatRetry, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
