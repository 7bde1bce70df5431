// A DDP 2.00 set with disc tags asked through the C interface, on a folder device, when the
// disc-tag library is not there: the metadata's date is checked as it is set, and the flush fails
// as a missing component before any file of the set is written.

#include "Planners/bdcmf/IntegrityLibraries.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using settest::Text;

size_t FilesUnder(const fs::path& folder)
{
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files += entry.is_directory() ? 0 : 1;
    return files;
}

TEST(DdpSignedSet, DiscTagsWithoutTheirLibraryFailTheFlushBeforeAnyFile)
{
    FileSystem::Initialize(nullptr);
    const fs::path scratch = testsupport::MakeUniqueTempFolder("ddp_signed_set");
    const fs::path setFolder = scratch / "set";
    const fs::path libraries = scratch / "libraries";
    fs::create_directories(setFolder);
    fs::create_directories(libraries);

    const std::string folderText = setFolder.string();
    QS_String folderName = Text(folderText);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &folderName), 0);
    QS_Format format{0};
    uint32_t bits = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &bits, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 0x402;
    uint32_t type = 12;
    uint32_t access = QS_VolumeAccess_Mode2;
    const std::string labelText = "TAGGED";
    QS_String label = Text(labelText);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    // The library's own folder, where the disc-tag library would be, holds none.
    bdcmf::SetIntegrityLibraryFolder(libraries.string() + "/");

    QS_Volume volume{format.handle};
    // A DDP 2.00 set masters a DVD-Video disc: its files are a VIDEO_TS tree.
    const std::string volumePath = "/VIDEO_TS";
    const std::string hostPath = dvdtest::PalTitleTree().videoTs.string();
    QS_String vp = Text(volumePath);
    QS_String hp = Text(hostPath);
    uint32_t entryFlags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &entryFlags), 0);

    const std::vector<std::string> texts = {"Title", "Studio", "Notes", "Four", "Five", "Six"};
    std::vector<std::uint8_t> metadata(6 * sizeof(QS_String) + sizeof(QS_TimeValue));
    for (size_t i = 0; i < texts.size(); ++i) {
        const QS_String record = Text(texts[i]);
        std::memcpy(metadata.data() + i * sizeof(QS_String), &record, sizeof record);
    }
    uint32_t id = 0x70B;
    auto setMetadata = [&](const QS_TimeValue& date) {
        std::memcpy(metadata.data() + 6 * sizeof(QS_String), &date, sizeof date);
        return QS_Format_SetProperty(&format, &id, static_cast<uint32_t>(metadata.size()), metadata.data(), 0, 0,
                                     nullptr);
    };
    EXPECT_EQ(setMetadata(QS_TimeValue{2024, 2, 30, 10, 0, 0, 0}), QS_StorageError_InvalidParameter);
    ASSERT_EQ(setMetadata(QS_TimeValue{2024, 2, 29, 10, 0, 0, -10}), 0);

    uint32_t closeMode = 1;
    uint32_t flushFlags = 1;
    EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), -97019);
    EXPECT_EQ(FilesUnder(setFolder), 0u) << "a file of the set was written";

    // Turning the checksum file back on turns disc tags off: the same format then flushes.
    uint32_t checksum = 1;
    id = 0x709;
    ASSERT_EQ(QS_Format_SetProperty(&format, &id, sizeof checksum, &checksum, 0, 0, nullptr), 0);
    EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    EXPECT_TRUE(fs::is_regular_file(setFolder / "MAIN.DAT"));
    EXPECT_TRUE(fs::is_regular_file(setFolder / "CHECKSUM.CHK"));

    bdcmf::SetIntegrityLibraryFolder("");
    EXPECT_EQ(QS_Format_Close(&format), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    FileSystem::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

} // namespace
