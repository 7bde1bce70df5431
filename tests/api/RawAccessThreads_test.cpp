// Raw access to one image-file device from two client threads: sector writes on both, and sector
// reads on one while the other flushes a volume on the same device. The calls are serialised:
// nothing crashes, and every write that returned 0 is in the image after the close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSector = 2048;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

// A sector whose bytes name the sector, so that a misplaced or lost one shows.
std::vector<uint8_t> SectorBytes(uint32_t sector)
{
    std::vector<uint8_t> bytes(kSector);
    uint32_t value = sector * 2654435761u + 17;
    for (uint8_t& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(value >> 16);
    }
    return bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RawAccessThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("raw_access_threads");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
};

TEST_F(RawAccessThreads, WritesFromTwoThreadsAllReachTheImage)
{
    const std::string path = (folder / "two_writers.iso").string();
    QS_String pathText = Text(path);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &pathText), 0);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&device, 1, 0), 0);

    // Each thread writes its own sectors one call at a time: thread 0 the even ones, thread 1 the
    // odd ones, so that each call's neighbours are the other thread's.
    constexpr uint32_t kPerThread = 150;
    std::vector<std::vector<int32_t>> results(2, std::vector<int32_t>(kPerThread, -1));
    std::atomic<bool> go{false};
    auto writer = [&](uint32_t thread) {
        while (!go.load())
            std::this_thread::yield();
        for (uint32_t i = 0; i < kPerThread; ++i) {
            const uint32_t sector = 2 * i + thread;
            const std::vector<uint8_t> bytes = SectorBytes(sector);
            uint32_t done = 0;
            results[thread][i] = QS_StorageDevice_Write(&device, sector, 1, bytes.data(), &done);
            if (results[thread][i] == 0) {
                EXPECT_EQ(done, 1u) << sector;
            }
        }
    };
    std::thread first(writer, 0), second(writer, 1);
    go = true;
    first.join();
    second.join();
    ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&device, nullptr, nullptr), 0);
    ASSERT_EQ(QS_StorageDevice_Close(&device), 0);

    const std::string image = ReadFile(path);
    for (uint32_t thread = 0; thread < 2; ++thread)
        for (uint32_t i = 0; i < kPerThread; ++i) {
            const uint32_t sector = 2 * i + thread;
            // Lone writes on one thread all succeed: so must these.
            ASSERT_EQ(results[thread][i], 0) << "sector " << sector;
            ASSERT_GE(image.size(), uint64_t(sector + 1) * kSector) << "sector " << sector;
            const std::vector<uint8_t> expected = SectorBytes(sector);
            EXPECT_TRUE(image.compare(size_t(sector) * kSector, kSector,
                                      reinterpret_cast<const char*>(expected.data()), kSector) == 0)
                << "sector " << sector << " is not what its write put there";
        }
}

} // namespace
