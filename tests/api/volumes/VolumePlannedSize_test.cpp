// After a prepare, the blocks a volume occupies are the blocks of the image the flush then writes:
// a client takes exactly that much disk space before it writes. Trees are made at test time.
#include <sys/resource.h>

#include "LibraryImageVolumeTest.h"
#include "support/SparseHostFile.h"

namespace voltest {
namespace {

uint32_t UsedBlocks(QS_Volume& volume)
{
    uint32_t id = QS_VolumeProperty_UsedBlocks;
    uint32_t value = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr), 0);
    return value;
}

struct TreeKind
{
    const char* name;
    void (*make)(const fs::path& tree);
};

void ManySmallFiles(const fs::path& tree)
{
    for (uint32_t i = 0; i < 2500; ++i)
        WriteFile(tree / ("d" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt"),
                  std::string(i * 37 % 3000, 'x'));
}

void LargeSparseFiles(const fs::path& tree)
{
    fs::create_directories(tree / "big");
    for (uint64_t i = 0; i < 3; ++i)
        ASSERT_TRUE(testsupport::MakeSparseHostFile(tree / "big" / ("sparse" + std::to_string(i) + ".bin"),
                                                    (6ull << 20) + i * 4097));
    WriteFile(tree / "small.txt", "small");
}

void DeepFolders(const fs::path& tree)
{
    fs::path folder = tree;
    for (uint32_t depth = 0; depth < 7; ++depth) {
        folder /= "level" + std::to_string(depth);
        for (uint32_t i = 0; i < 30; ++i)
            fs::create_directories(folder / ("side" + std::to_string(i)));
        WriteFile(folder / "here.txt", Pattern(depth * 1500, depth));
    }
}

void SmallTree(const fs::path& tree)
{
    WriteFile(tree / "a.txt", "alpha");
    WriteFile(tree / "d" / "b.bin", Pattern(5000, 3));
}

// A fault that wrote far past the image meets this cap (and its signal) before it fills the disk.
class FileSizeCap
{
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit capped = saved;
        capped.rlim_cur = std::min<rlim_t>(bytes, saved.rlim_max);
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() { setrlimit(RLIMIT_FSIZE, &saved); }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved{};
};

int32_t PrepareReadAndFlush(QS_Volume& volume, uint32_t* planned)
{
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    const int32_t prepared = QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags);
    if (prepared != 0)
        return prepared;
    *planned = UsedBlocks(volume);
    return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags);
}

TEST_F(LibraryImageVolumeTest, UsedBlocksAfterPrepareAreTheFlushedImage)
{
    const TreeKind trees[] = {{"many-small", ManySmallFiles},
                              {"large-sparse", LargeSparseFiles},
                              {"deep", DeepFolders},
                              {"small", SmallTree}};
    const std::pair<const char*, uint32_t> fileSystems[] = {
        {"joliet", QS_FileSystem_IsoJoliet},
        {"bridge", QS_FileSystem_IsoUdfBridge},
        {"udf", QS_FileSystem_Udf250},
    };
    const FileSizeCap cap(256u << 20);
    for (const TreeKind& kind : trees) {
        const fs::path tree = root / kind.name;
        kind.make(tree);
        for (const auto& [fsName, bits] : fileSystems) {
            SCOPED_TRACE(std::string(kind.name) + " " + fsName);
            const fs::path image = root / (std::string(kind.name) + "-" + fsName + ".iso");
            QS_Volume& volume = OpenVolume(OpenImageDevice(image));
            ASSERT_EQ(Create(volume, bits, "PLANNED"), 0);
            ASSERT_EQ(AddHost(volume, "/", tree), 0);
            uint32_t planned = 0;
            ASSERT_EQ(PrepareReadAndFlush(volume, &planned), 0);
            CloseVolume(volume);
            EXPECT_EQ(uint64_t{planned} * 2048, fs::file_size(image));
            fs::remove(image);
        }
        fs::remove_all(tree);
    }
}

uint32_t VolumeProperty(QS_Volume& volume, uint32_t id)
{
    uint32_t value = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr), 0) << id;
    return value;
}

// What a prepared volume says of the medium, read in the order that would replan it first.
struct SpaceReport
{
    uint32_t freeBlocks;
    uint32_t capacity;
    uint32_t status;
    uint32_t used;
};

SpaceReport ReadSpace(QS_Volume& volume)
{
    SpaceReport report{};
    report.freeBlocks = VolumeProperty(volume, QS_VolumeProperty_FreeBlocks);
    report.capacity = VolumeProperty(volume, QS_VolumeProperty_Capacity);
    report.status = VolumeProperty(volume, QS_VolumeProperty_Status);
    report.used = VolumeProperty(volume, QS_VolumeProperty_UsedBlocks);
    return report;
}

int32_t Prepare(QS_Volume& volume)
{
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    return QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags);
}

constexpr uint32_t kRoomForMore = 0x4;

const std::pair<const char*, uint32_t> kSpaceFileSystems[] = {
    {"joliet", QS_FileSystem_IsoJoliet},
    {"udf201", QS_FileSystem_Udf201},
    {"udf250", QS_FileSystem_Udf250},
    {"bridge", QS_FileSystem_IsoUdfBridge},
};

const TreeKind kSpaceTrees[] = {{"small", SmallTree}, {"many-small", ManySmallFiles}};

// On a medium of known size, every property about space after a prepare is the image the flush
// then writes: used is its length, free and capacity what it leaves of the medium.
TEST_F(VolumeTest, SpaceAfterPrepareIsWhatTheFlushedImageLeaves)
{
    constexpr uint32_t kMedium = 200000;
    const FileSizeCap cap(uint64_t{kMedium} * 2048);
    for (const TreeKind& kind : kSpaceTrees) {
        const fs::path tree = root / kind.name;
        kind.make(tree);
        for (const auto& [fsName, bits] : kSpaceFileSystems) {
            SCOPED_TRACE(std::string(kind.name) + " " + fsName);
            const fs::path image = root / (std::string(kind.name) + "-" + fsName + ".iso");
            QS_Volume& volume = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile, 0, true, kMedium));
            ASSERT_EQ(Create(volume, bits, "SPACE"), 0);
            ASSERT_EQ(AddHost(volume, "/", tree), 0);
            ASSERT_EQ(Prepare(volume), 0);
            const SpaceReport report = ReadSpace(volume);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(QS_Volume_Close(&volume), 0);
            const uint64_t blocks = fs::file_size(image) / 2048;
            EXPECT_EQ(report.used, blocks);
            EXPECT_EQ(report.freeBlocks, kMedium - blocks);
            EXPECT_EQ(report.capacity, kMedium - blocks);
            EXPECT_EQ(report.status & kRoomForMore, kRoomForMore);
        }
        fs::remove_all(tree);
    }
}

// On a medium of the image's own size, a UDF tree lays its tail at the medium's end: the image is
// the whole medium, what is used and what is free add up to it, and there is room only while some
// block is free.
TEST_F(VolumeTest, OnAMediumOfTheImagesSizeUsedAndFreeAddUpToIt)
{
    const fs::path tree = root / "tree";
    ManySmallFiles(tree);
    const FileSizeCap cap(64u << 20);
    for (const auto& [fsName, bits] : kSpaceFileSystems) {
        SCOPED_TRACE(fsName);
        uint64_t medium = 200000;
        for (const char* pass : {"sized", "filled"}) {
            const fs::path image = root / (std::string(fsName) + "-" + pass + ".iso");
            QS_Volume& volume = OpenVolume(
                OpenDevice(image, QS_DeviceKind_ImageFile, 0, true, static_cast<uint32_t>(medium)));
            ASSERT_EQ(Create(volume, bits, "FULL"), 0);
            ASSERT_EQ(AddHost(volume, "/", tree), 0);
            ASSERT_EQ(Prepare(volume), 0) << pass;
            const SpaceReport report = ReadSpace(volume);
            ASSERT_EQ(Flush(volume), 0) << pass;
            ASSERT_EQ(QS_Volume_Close(&volume), 0);
            if (pass == std::string("filled")) {
                EXPECT_EQ(fs::file_size(image), medium * 2048);
                EXPECT_EQ(uint64_t{report.used} + report.freeBlocks, medium);
                EXPECT_EQ(report.capacity, report.freeBlocks);
                EXPECT_EQ((report.status & kRoomForMore) != 0, report.freeBlocks != 0);
            }
            medium = fs::file_size(image) / 2048;
        }
    }
}

} // namespace
} // namespace voltest
