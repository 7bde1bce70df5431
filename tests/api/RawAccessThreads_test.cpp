// Raw access to one image-file device from two client threads: sector writes on both, and sector
// reads on one while the other flushes a volume on the same device. The calls are serialised:
// nothing crashes, and every write that returned 0 is in the image after the close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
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
    constexpr uint32_t kPerThread = 80;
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

TEST_F(RawAccessThreads, BufferedWritesWhileAnotherThreadFlushesTheDevice)
{
    const std::string path = (folder / "buffered.iso").string();
    QS_String pathText = Text(path);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &pathText), 0);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&device, 1, 0), 0);

    // One thread writes sectors in order without flushing; the other flushes the device all the while.
    constexpr uint32_t kSectors = 200;
    std::vector<int32_t> results(kSectors, -1);
    std::atomic<bool> writing{true};
    std::thread flusher([&] {
        while (writing.load())
            QS_StorageDevice_Flush(&device);
    });
    for (uint32_t sector = 0; sector < kSectors; ++sector) {
        uint32_t done = 0;
        results[sector] = QS_StorageDevice_WriteAsync(&device, sector, 1, SectorBytes(sector).data(), &done, nullptr);
    }
    writing = false;
    flusher.join();
    EXPECT_EQ(QS_StorageDevice_Flush(&device), 0);
    ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&device, nullptr, nullptr), 0);
    ASSERT_EQ(QS_StorageDevice_Close(&device), 0);

    const std::string image = ReadFile(path);
    for (uint32_t sector = 0; sector < kSectors; ++sector) {
        ASSERT_EQ(results[sector], 0) << "sector " << sector;
        ASSERT_GE(image.size(), uint64_t(sector + 1) * kSector) << "sector " << sector;
        const std::vector<uint8_t> expected = SectorBytes(sector);
        EXPECT_TRUE(image.compare(size_t(sector) * kSector, kSector, reinterpret_cast<const char*>(expected.data()),
                                  kSector) == 0)
            << "sector " << sector << " is not what its write put there";
    }
}

TEST_F(RawAccessThreads, ReadsWhileAVolumeOnTheDeviceFlushes)
{
    // The system area of a volume image, read raw while the volume is flushed again with one
    // more file: the read waits for the flush, and finds the system area as it was.
    const std::string path = (folder / "read_during_flush.iso").string();
    const fs::path host = folder / "file.bin";
    std::ofstream(host, std::ios::binary) << std::string(2 << 20, 'h');
    const std::string hostPath = host.string();
    QS_String pathText = Text(path);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &pathText), 0);
    QS_Volume volume{0};
    uint32_t bits = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &bits, nullptr, nullptr, &volume), 0);
    uint32_t fileSystems = 0x22, access = 0x2;
    const std::string label = "RAWREAD";
    QS_String labelText = Text(label);
    ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &labelText, &access, nullptr, nullptr), 0);
    auto addAndFlush = [&](const std::string& name, QS_ProgressCallback callback, void* context) {
        QS_String entry = Text(name);
        QS_String hostText = Text(hostPath);
        uint32_t flags = 0, closeMode = 1, flushFlags = 0;
        if (const int32_t status = QS_Volume_CreateEntryFromHD(&volume, &entry, &hostText, &flags))
            return status;
        return QS_Volume_Flush(&volume, callback, context, &closeMode, &flushFlags);
    };
    ASSERT_EQ(addAndFlush("/first.bin", nullptr, nullptr), 0);

    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&device, 1, 0), 0);
    // Reads of a whole read buffer (32 sectors) go to the medium each time, past the stream's
    // cache; the first 16 are the system area.
    constexpr uint32_t kCount = 32, kSystemArea = 16;
    std::vector<uint8_t> systemArea(kCount * kSector, 0x55);
    uint32_t done = 0;
    ASSERT_EQ(QS_StorageDevice_Read(&device, 0, kCount, systemArea.data(), &done), 0);
    ASSERT_EQ(done, kCount);
    systemArea.resize(kSystemArea * kSector);

    // Halfway through the next flush its progress callback lets the reader read once and waits
    // a while for that read: the read must wait for the flush instead.
    struct MidFlush
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false, readDone = false, readDuringFlush = false;
    } mid;
    QS_ProgressCallback halfway = [](uint32_t*, uint32_t percent, void*, void* context) -> int32_t {
        auto& state = *static_cast<MidFlush*>(context);
        std::unique_lock<std::mutex> lock(state.mutex);
        if (state.asked || percent < 20 || percent >= 90)
            return 0;
        state.asked = true;
        state.changed.notify_all();
        state.readDuringFlush = state.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return state.readDone; });
        return 0;
    };
    bool readSound = false;
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mid.mutex);
        mid.changed.wait(lock, [&] { return mid.asked; });
        lock.unlock();
        std::vector<uint8_t> buffer(kCount * kSector);
        uint32_t count = 0;
        readSound = QS_StorageDevice_Read(&device, 0, kCount, buffer.data(), &count) == 0 && count == kCount &&
                    std::equal(systemArea.begin(), systemArea.end(), buffer.begin());
        lock.lock();
        mid.readDone = true;
        mid.changed.notify_all();
    });
    EXPECT_EQ(addAndFlush("/second.bin", halfway, &mid), 0);
    {
        // A flush that reported no progress halfway lets the reader go.
        std::lock_guard<std::mutex> lock(mid.mutex);
        EXPECT_TRUE(mid.asked) << "the flush reported no progress between 20 and 90 %";
        mid.asked = true;
        mid.changed.notify_all();
    }
    reader.join();
    EXPECT_FALSE(mid.readDuringFlush) << "a raw read ran while a volume on the device was being written";
    EXPECT_TRUE(readSound);
    EXPECT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_EQ(QS_StorageDevice_CloseRawAccess(&device, nullptr, nullptr), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
}

} // namespace
