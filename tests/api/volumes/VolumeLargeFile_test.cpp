// A UDF volume holding a file over 4 GiB: its size and the bytes on both sides of the 4 GiB line
// survive the image, the field's tools and a remount. Source and image are sparse files, so the
// test costs only their few data blocks on disk, and it runs under a file-size bound.

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VolumeTestSupport.h"
#include "support/SparseFileStream.h"

namespace {

using namespace voltest;

constexpr uint64_t kFourGiB = 4ull << 30;
// What may really reach the disk for the image (its data and descriptors are a few KiB).
constexpr uint64_t kWriteBudget = 64ull << 20;

// Image-file devices whose images keep their zero blocks as holes.
class SparseImageDevices : public ImageDevices
{
public:
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        auto found = devices.find(record.handle);
        if (found == devices.end())
            return {};
        return CountedPtr<rt_stream>(new SparseFileStream(found->second.path, kWriteBudget));
    }
};

// Disk space a file really takes.
uint64_t AllocatedBytes(const fs::path& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return ~0ull;
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

class VolumeLargeFile : public VolumeTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        devices = std::make_shared<SparseImageDevices>();
        SetRecorderDevices(devices);
        // No file of this process may grow past the image's plan: a writer that fills its holes
        // or runs on fails with EFBIG instead of filling the disk.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        struct rlimit bound = savedLimit;
        bound.rlim_cur = kFourGiB + (256ull << 20);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bound), 0);
        savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override
    {
        ::setrlimit(RLIMIT_FSIZE, &savedLimit);
        std::signal(SIGXFSZ, savedSignal);
        VolumeTest::TearDown();
    }

    struct rlimit savedLimit{};
    void (*savedSignal)(int) = SIG_DFL;
};

struct Piece
{
    uint64_t offset;
    std::string bytes;
};

TEST_F(VolumeLargeFile, SparseFileOverFourGiBOnUdf)
{
    const uint64_t size = kFourGiB + 12345;
    const std::vector<Piece> pieces = {
        {0, Pattern(5000, 1)},
        {kFourGiB - 3000, Pattern(6000, 2)},
        {size - 1500, Pattern(1500, 3)},
    };
    const fs::path tree = root / "tree";
    fs::create_directories(tree);
    const fs::path source = tree / "big.bin";
    {
        const int fd = ::open(source.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const Piece& piece : pieces)
            ASSERT_EQ(::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.offset)),
                      static_cast<ssize_t>(piece.bytes.size()));
        ::close(fd);
    }
    ASSERT_LT(AllocatedBytes(source), 1u << 20);

    const fs::path image = root / "big.udf";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x8000, "QS_LARGE"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_GT(fs::file_size(image), size);
    EXPECT_LT(AllocatedBytes(image), kWriteBudget);

    int status = 0;
    const std::string info = RunTool("udfinfo " + image.string(), &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("udfrev=2.01"), std::string::npos) << info;
    EXPECT_NE(info.find("numfiles=1\n"), std::string::npos) << info;

    // 7z lists the file with its whole size and streams it out byte for byte: cmp reads the
    // sparse source, so nothing large is written.
    const std::string listing = RunTool("7z l " + image.string(), &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find(std::to_string(size) + " "), std::string::npos) << listing;
    EXPECT_NE(listing.find("big.bin"), std::string::npos) << listing;
    const std::string compared =
        RunTool("7z x -so " + image.string() + " big.bin | cmp - " + source.string(), &status);
    EXPECT_EQ(status, 0) << compared;

    // Remounted: the size, and the data at the start, across 4 GiB and at the end.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    QS_String path = Text("/big.bin");
    uint16_t type = 0;
    uint64_t length = 0;
    ASSERT_EQ(QS_Volume_GetEntryInfo(&remounted, &path, &type, &length), 0);
    EXPECT_EQ(length, size);
    QS_File file{0};
    ASSERT_EQ(OpenFile(remounted, "/big.bin", QS_FileMode_Read, file), 0);
    for (const Piece& piece : pieces) {
        // A little of the holes on either side, so a block in the wrong place shows.
        const uint64_t from = piece.offset >= 100 ? piece.offset - 100 : 0;
        const uint64_t to = std::min(size, piece.offset + piece.bytes.size() + 100);
        std::string expected(to - from, '\0');
        expected.replace(piece.offset - from, piece.bytes.size(), piece.bytes);
        uint64_t position = from;
        ASSERT_EQ(QS_File_Seek(&file, &position), 0) << piece.offset;
        std::string got(to - from, '\0');
        uint32_t want = static_cast<uint32_t>(got.size());
        uint32_t read = 0;
        ASSERT_EQ(QS_File_Read(&file, &want, got.data(), &read), 0) << piece.offset;
        EXPECT_EQ(read, got.size()) << piece.offset;
        EXPECT_TRUE(got == expected) << "at " << piece.offset;
    }
    EXPECT_EQ(QS_File_Close(&file), 0);
}

// The stream that keeps the image sparse must not lose data: zeros over written bytes are written,
// and a write past the budget fails.
TEST_F(VolumeLargeFile, SparseStreamKeepsDataAndItsBudget)
{
    const fs::path path = root / "stream.bin";
    SparseFileStream stream(path.string(), 3 * SparseFileStream::kBlock);
    const std::string data = Pattern(SparseFileStream::kBlock, 4);
    const std::string zeros(4 * SparseFileStream::kBlock, '\0');
    ASSERT_EQ(stream.WriteAt(0, data.data(), data.size()), 0);
    // A zero block beyond the end is a hole; the file grows over it.
    ASSERT_EQ(stream.WriteAt(8 * SparseFileStream::kBlock, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(fs::file_size(path), 12 * SparseFileStream::kBlock);
    EXPECT_EQ(stream.Written(), SparseFileStream::kBlock);
    // Zeros over the data are written.
    ASSERT_EQ(stream.WriteAt(0, zeros.data(), SparseFileStream::kBlock), 0);
    EXPECT_EQ(ReadFile(path), std::string(12 * SparseFileStream::kBlock, '\0'));
    // An unaligned write keeps its bytes around the skipped whole block.
    std::string mixed = "head" + std::string(2 * SparseFileStream::kBlock, '\0') + "tail";
    ASSERT_EQ(stream.WriteAt(SparseFileStream::kBlock - 4, mixed.data(), mixed.size()), 0);
    const std::string back = ReadFile(path);
    EXPECT_EQ(back.substr(SparseFileStream::kBlock - 4, 4), "head");
    EXPECT_EQ(back.substr(3 * SparseFileStream::kBlock, 4), "tail");
    // Over the budget: refused.
    const std::string more = Pattern(2 * SparseFileStream::kBlock, 5);
    EXPECT_EQ(stream.WriteAt(20 * SparseFileStream::kBlock, more.data(), more.size()), SparseFileStream::kOverBudget);
    EXPECT_EQ(fs::file_size(path), 12 * SparseFileStream::kBlock);
}

} // namespace
