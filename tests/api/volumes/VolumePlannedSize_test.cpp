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

} // namespace
} // namespace voltest
