// The read-ahead ring: every byte of the file arrives once, in order, in chunks of one buffer,
// and the consumer never waits once the reader has ended, however it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/FileSystemStartup.h"
#include "engine/image/VexlaReadThread.h"
#include "filesystem/FileSpec.h"
#include "support/UniqueTempPath.h"

namespace {

// Runs sha1sum through the shell and takes the first 40 characters of its output, the length of a
// SHA-1 digest in hex. The path stands in single quotes, so it must not contain one itself.
std::string Sha1Of(const std::filesystem::path& path)
{
    const std::string command = "sha1sum '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("sha1sum did not start");
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // The pipe is closed before either result is judged, so the child is reaped on the failure
    // path too. A missing sha1sum shows up here as a non-zero status, because popen itself only
    // has to start the shell.
    const int status = pclose(pipe);
    if (!got || status != 0)
        throw std::runtime_error("sha1sum failed (is it installed?)");
    return std::string(line).substr(0, 40);
}

// A channel of endless pattern bytes that counts its reads and can fail the n-th one.
class CountingChannel : public FileSystem::FileChannel_IF
{
public:
    // Reads are numbered from 1, so the default 0 matches no read and the channel never fails.
    explicit CountingChannel(int failOnRead = 0) : failOnRead(failOnRead) {}
    // Atomic because the ring's thread counts up while the test thread polls it.
    std::atomic<int> reads{0};
    int failOnRead;

    void FileChannel_Close() override {}
    void FileChannel_Flush() override {}
    // The largest possible size, so a reader never reaches the end of the data by size.
    uint64_t FileChannel_GetSize() override { return ~uint64_t{0}; }
    CountedPtr<FileSystem::FileSpec_IF>& FileChannel_GetFileSpec(CountedPtr<FileSystem::FileSpec_IF>& spec) override
    {
        return spec;
    }
    uint64_t FileChannel_GetPosition() override { return 0; }
    bool FileChannel_IsOpen() override { return true; }
    void FileChannel_Read(void* buffer, uint64_t count, uint64_t& done) override
    {
        const int n = ++reads;
        if (n == failOnRead)
            throw std::runtime_error("medium error while reading the image");
        // Each read fills the buffer with its own number, which lets a consumer tell which read a
        // chunk came from. The low byte repeats after 256 reads.
        std::memset(buffer, n & 0xFF, count);
        done = count;
    }
    std::FILE* FileChannel_Detach() override { return nullptr; }
    void FileChannel_SetEndOfFile(uint64_t) override {}
    void FileChannel_Seek(uint64_t) override {}
    void FileChannel_Write(const void*, uint64_t) override {}
};

class ReadAheadRing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("ring");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(ReadAheadRing, DeliversEveryByteInOrderInBufferChunks)
{
    constexpr uint64_t kSize = 4096;
    constexpr uint64_t kCount = 4;
    // Empty, a single byte, exactly one full ring (16384), one byte beyond it (16385), and many
    // laps with a short tail: 5243657 bytes are 1280 full buffers and 777 bytes.
    const uint64_t sizes[] = {0, 1, kCount * kSize, kCount * kSize + 1, 5 * 1024 * 1024 + 777};
    std::mt19937 random(7);
    for (const uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const auto in = folder / ("in_" + std::to_string(size));
        const auto out = folder / ("out_" + std::to_string(size));
        {
            std::vector<char> bytes(size);
            for (char& b : bytes)
                b = static_cast<char>(random());
            std::ofstream(in, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        }
        FileChannel channel = FileSpec(in.string()).OpenFileChannel(FileSystem::kOpenRead);
        std::ofstream sink(out, std::ios::binary);
        uint64_t chunks = 0;
        uint64_t total = 0;
        {
            VexlaReadThread ring(channel, kSize, kCount);
            ring.Resume();
            for (;;) {
                uint64_t length = 0;
                const uint8_t* buffer = ring.GetFilledBuffer(length);
                if (length == 0) {
                    EXPECT_EQ(buffer, nullptr);
                    break;
                }
                ASSERT_NE(buffer, nullptr);
                // Only the last chunk may be shorter than a buffer.
                if (length != kSize) {
                    EXPECT_EQ(total + length, size);
                }
                sink.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(length));
                total += length;
                ++chunks;
                // The buffer goes back to the reader here and may be refilled, so its bytes must
                // have been written out before this call.
                ring.ReleaseFilledBuffer();
            }
            // Asked again after the end: answered at once, still empty.
            for (int i = 0; i < 3; ++i) {
                // Starts non-zero so that the check proves the call itself sets the length to 0.
                uint64_t length = 99;
                EXPECT_EQ(ring.GetFilledBuffer(length), nullptr);
                EXPECT_EQ(length, 0u);
            }
        }
        // Flushes the copy to disk before sha1sum reads it.
        sink.close();
        EXPECT_EQ(total, size);
        // Rounded up: 16385 bytes make 5 chunks, the last of one byte, and an empty file makes
        // none.
        EXPECT_EQ(chunks, (size + kSize - 1) / kSize);
        EXPECT_EQ(Sha1Of(in), Sha1Of(out));
    }
}

TEST_F(ReadAheadRing, DestroyedWhileFullStopsAfterTheReadsItHolds)
{
    // The plain pointer reads the counter; the counted pointer below keeps the channel alive after
    // the ring is gone.
    auto* raw = new CountingChannel();
    CountedPtr<FileSystem::FileChannel_IF> impl(raw);
    {
        VexlaReadThread ring(FileChannel(impl), 512, 4);
        ring.Resume();
        uint64_t length = 0;
        // This buffer is never released, so its slot stays taken and the reader has room for four
        // reads in all.
        ASSERT_NE(ring.GetFilledBuffer(length), nullptr);
        EXPECT_EQ(length, 512u);
        // Let the reader fill the ring and block for space.
        while (raw->reads.load() < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives a reader that ignored the full ring time to make a fifth read and be caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(raw->reads.load(), 4);
    }
    // Allows for one more read made while the ring is being torn down.
    EXPECT_LE(raw->reads.load(), 5);
}

TEST_F(ReadAheadRing, DestroyedBeforeItsThreadRanReadsNothing)
{
    auto* raw = new CountingChannel();
    CountedPtr<FileSystem::FileChannel_IF> impl(raw);
    {
        // Resume is deliberately not called, so destruction has to cope with a thread that has not
        // begun reading.
        VexlaReadThread ring(FileChannel(impl), 512, 4);
    }
    EXPECT_EQ(raw->reads.load(), 0);
}

TEST_F(ReadAheadRing, AFailedReadEndsTheDataWithoutBlockingTheConsumer)
{
    // With two buffers, these fail the very first read, the first one that reuses a slot, and one
    // after several laps.
    for (const int failOn : {1, 3, 6}) {
        SCOPED_TRACE(failOn);
        auto* raw = new CountingChannel(failOn);
        CountedPtr<FileSystem::FileChannel_IF> impl(raw);
        VexlaReadThread ring(FileChannel(impl), 256, 2);
        ring.Resume();
        int delivered = 0;
        for (;;) {
            uint64_t length = 0;
            const uint8_t* buffer = ring.GetFilledBuffer(length);
            if (length == 0)
                break;
            EXPECT_EQ(buffer[0], static_cast<uint8_t>(delivered + 1));
            ++delivered;
            ring.ReleaseFilledBuffer();
        }
        // Chunks read before the failure still arrive: when read 3 throws, chunks 1 and 2 are
        // delivered.
        EXPECT_EQ(delivered, failOn - 1);
        uint64_t length = 1;
        EXPECT_EQ(ring.GetFilledBuffer(length), nullptr);
        EXPECT_EQ(length, 0u);
    }
}

} // namespace
