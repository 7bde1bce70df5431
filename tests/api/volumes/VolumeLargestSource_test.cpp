// The largest sources an image takes: every source the add accepts is written. A source is a
// sparse host file of thousands of GiB; its flush is cancelled from the progress callback once
// the volume's metadata and the first megabytes of the file are written, so the test writes a few
// megabytes of its terabytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/SparseHostFile.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::Text;

// Sectors written before the flush is cancelled: past the metadata, into the file's data. A
// flush that got so far writes the rest the same way.
constexpr uint32_t kWrittenSectors = 4096;

struct FlushProbe
{
    uint32_t done = 0;
};

int32_t CancelOnceWritten(uint32_t* event, uint32_t, void* record, void* context)
{
    auto* probe = static_cast<FlushProbe*>(context);
    if (event == nullptr || *event != QS_ProgressEvent_Progress || record == nullptr)
        return 0;
    probe->done = std::max(probe->done, static_cast<const QS_VolumeProgress*>(record)->done);
    return probe->done >= kWrittenSectors ? QS_StorageError_CancelledByUser : 0;
}

class LargestSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_largest_source");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // A new volume of `fileSystems` on a new image, and the status of the add of a tree of one
    // sparse file /huge.bin of `size` bytes.
    int32_t AddSource(uint32_t fileSystems, uint64_t size)
    {
        const fs::path tree = folder / "tree";
        fs::create_directories(tree);
        EXPECT_TRUE(testsupport::MakeSparseHostFile(tree / "huge.bin", size));
        const std::string image = (folder / "huge.iso").string();
        const std::string host = tree.string();
        QS_String imageText = Text(image);
        QS_String label = Text("HUGE");
        QS_String root = Text("/");
        QS_String hostText = Text(host);
        uint32_t found = 0;
        uint32_t access = QS_VolumeAccess_Mode2;
        uint32_t flags = 0;
        device = {};
        volume = {};
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        EXPECT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
        return QS_Volume_CreateEntryFromHD(&volume, &root, &hostText, &flags);
    }
    // The flush, cancelled once it wrote kWrittenSectors; its status, and the sectors written.
    int32_t FlushPastTheMetadata(uint32_t& written)
    {
        uint32_t closeMode = QS_CloseMode_LeaveSessionOpen;
        uint32_t flushFlags = 0;
        FlushProbe probe;
        const int32_t status = QS_Volume_Flush(&volume, CancelOnceWritten, &probe, &closeMode, &flushFlags);
        written = probe.done;
        return status;
    }
    void CloseAll()
    {
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        std::error_code error;
        fs::remove(folder / "huge.iso", error);
        fs::remove_all(folder / "tree", error);
    }

    fs::path folder;
    QS_StorageDevice device{};
    QS_Volume volume{};
};

TEST_F(LargestSource, ASourceTheAddAcceptsIsWrittenAndALargerOneIsRefusedByTheAdd)
{
    // ISO 9660 records such a file in pieces of under 4 GiB, a directory record each; sources past
    // 8,188 GiB were planned with too few records and failed as the first directory was written.
    // The image addresses 2^32 - 64 sectors (8 TiB less 128 KiB), the volume's metadata included:
    // a source a few MiB below that edge fits one tree and not another, and either the add
    // refuses it or it is written; at the edge itself no tree has room for its metadata.
    constexpr uint64_t kGiB = 1ull << 30;
    constexpr uint64_t kEdge = 8192 * kGiB - (128ull << 10);
    enum Expected { kWritten, kWrittenOrRefused, kRefused };
    const std::pair<uint64_t, Expected> sizes[] = {
        {8189 * kGiB, kWritten}, {8191 * kGiB, kWritten}, {kEdge - (2ull << 20), kWrittenOrRefused}, {kEdge, kRefused}};
    const std::pair<const char*, uint32_t> trees[] = {{"iso and joliet", QS_FileSystem_IsoJoliet},
                                                      {"iso and udf", QS_FileSystem_IsoUdfBridge},
                                                      {"udf 2.01", QS_FileSystem_Udf201}};
    for (const auto& [name, fileSystems] : trees) {
        for (const auto& [size, expected] : sizes) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(size) + " bytes");
            const int32_t added = AddSource(fileSystems, size);
            if (expected == kRefused || (expected == kWrittenOrRefused && added != 0)) {
                EXPECT_EQ(added, QS_StorageError_NotEnoughFreeStorage);
            } else {
                EXPECT_EQ(added, 0);
                uint32_t written = 0;
                EXPECT_EQ(FlushPastTheMetadata(written), QS_StorageError_CancelledByUser);
                EXPECT_GE(written, kWrittenSectors);
            }
            CloseAll();
        }
    }
}

} // namespace
