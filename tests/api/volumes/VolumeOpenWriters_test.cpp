// Files open for writing while other calls run: writers interleaved with each other, a writer
// whose entry is deleted, the space a writer holds while other files are added, and flushes while
// writers are open. Each case runs on Joliet, UDF 2.01 and the bridge; what the volume holds is
// read through the volume, after the flush, from a read-only mount and from the extract of
// xorriso (7z for UDF 2.01).

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"

namespace {

using namespace voltest;

// The track of a new image file: 2^32 - 64 sectors.
constexpr uint32_t kImageTrackSectors = 0xFFFFFFC0u;

int32_t Read(QS_File& file, uint32_t count, std::string& bytes)
{
    bytes.assign(count, '\0');
    uint32_t done = 0;
    const int32_t status = QS_File_Read(&file, &count, bytes.data(), &done);
    bytes.resize(status == 0 ? done : 0);
    return status;
}

uint32_t FreeBlocks(QS_Volume& volume)
{
    uint32_t id = QS_VolumeProperty_FreeBlocks;
    uint32_t value = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr), 0);
    return value;
}

// Volumes on image files: through the library's own image devices, as a client opens them, or
// through the tests' image devices, which write the file's bytes as they are given.
class OpenWriters : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        InstallImageFileMedia();
    }
    void TearDown() override
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                QS_Volume_Close(&volume);
        for (QS_StorageDevice& device : imageDevices)
            QS_StorageDevice_Close(&device);
        VolumeTest::TearDown();
    }

    QS_Volume& OpenImage(const fs::path& path)
    {
        if (!libraryDevices)
            return OpenVolume(OpenDevice(path, QS_DeviceKind_ImageFile, 0, true, kImageTrackSectors));
        imagePaths.push_back(std::make_unique<std::string>(path.string()));
        QS_String text = Text(*imagePaths.back());
        imageDevices.push_back(QS_StorageDevice{});
        EXPECT_EQ(QS_OpenStorageDevice(0, &imageDevices.back(), &text), 0);
        volumes.push_back(QS_Volume{0});
        uint32_t found = 0;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&imageDevices.back(), &found, nullptr, nullptr, &volumes.back()), 0);
        return volumes.back();
    }

    // The library's image devices replace the tests' ones from here on.
    void UseLibraryDevices()
    {
        SetRecorderDevices({});
        libraryDevices = true;
    }

    QS_Volume& NewVolume(const std::string& label)
    {
        image = root / (label + ".iso");
        QS_Volume& volume = OpenImage(image);
        EXPECT_EQ(Create(volume, GetParam().bits, label, 0x4), 0);
        return volume;
    }

    // Each file, read through the volume, holds its bytes.
    void ExpectFiles(QS_Volume& volume, const std::map<std::string, std::string>& files, const std::string& when)
    {
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(ReadVolumeFile(volume, path) == bytes) << path << " " << when;
    }

    // The volume closed, its image holds exactly the files: mounted read only in ours, and as
    // xorriso extracts it (7z for the UDF-only tree).
    void ExpectImageHolds(QS_Volume& volume, const std::map<std::string, std::string>& files)
    {
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        if (libraryDevices) {
            ASSERT_EQ(QS_StorageDevice_Close(&imageDevices.back()), 0);
            imageDevices.pop_back();
        }
        QS_Volume& mounted = OpenImage(image);
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        ExpectFiles(mounted, files, "after a mount");
        ASSERT_EQ(QS_Volume_Close(&mounted), 0);
        const fs::path out = root / (image.stem().string() + "_extract");
        int status = 0;
        const std::string log =
            GetParam().joliet
                ? RunTool("xorriso -osirrox on -indev '" + image.string() + "' -extract / '" + out.string() + "'",
                          &status)
                : RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", &status);
        ASSERT_EQ(status, 0) << log;
        size_t found = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            found += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(found, files.size()) << log;
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(ReadFile(out / path.substr(1)) == bytes) << path << " in the extract";
    }

    fs::path image;
    bool libraryDevices = false;
    std::deque<std::unique_ptr<std::string>> imagePaths;
    std::deque<QS_StorageDevice> imageDevices;
};

// One step of interleaved writers: the writer (0, 1, 2 for /a, /b, /c) writes `size` bytes of its
// own pattern; a writer is opened at its first step, and a size of 0 only opens it.
struct Step
{
    int writer;
    size_t size;
};

struct Interleaving
{
    const char* name;
    std::vector<Step> steps;
};

const Interleaving kInterleavings[] = {
    // Within one sector each: the second writer's byte lies in the sector the first goes on in.
    {"SmallWrites", {{0, 10}, {1, 1}, {0, 10}}},
    {"ThirdOpenedBetween", {{0, 10}, {1, 1}, {2, 0}, {0, 10}}},
    {"ThreeSmallWriters", {{0, 10}, {1, 1}, {2, 7}, {0, 10}, {2, 3}, {1, 2}}},
    // Across sectors, and ones that end exactly at a sector's end.
    {"CrossingSectors", {{0, 3000}, {1, 5000}, {0, 2100}, {1, 100}, {0, 1}}},
    {"ThreeCrossingSectors", {{0, 3000}, {1, 5000}, {2, 100}, {0, 2100}, {1, 2048}, {2, 4000}, {0, 1}}},
    {"WholeSectors", {{0, 2048}, {1, 2048}, {0, 4096}, {1, 1}, {0, 2048}}},
};

TEST_P(OpenWriters, InterleavedWritersKeepTheirOwnBytes)
{
    // The medium's stream writes whole units of sectors: a writer that goes on in its last sector
    // after another file wrote the next one must leave that one as it is.
    UseLibraryDevices();
    for (const Interleaving& interleaving : kInterleavings) {
        SCOPED_TRACE(interleaving.name);
        QS_Volume& volume = NewVolume(std::string("W") + interleaving.name);
        const char* const names[] = {"/a", "/b", "/c"};
        QS_File files[3] = {{0}, {0}, {0}};
        std::map<std::string, std::string> expected;
        uint32_t seed = 1;
        for (const Step& step : interleaving.steps) {
            QS_File& file = files[step.writer];
            const std::string name = names[step.writer];
            if (file.handle == 0) {
                ASSERT_EQ(OpenFile(volume, name, QS_FileMode_Write, file), 0) << name;
                expected[name];
            }
            if (step.size == 0)
                continue;
            const std::string bytes = Pattern(step.size, seed++);
            ASSERT_EQ(WriteThrough(file, bytes), 0) << name;
            expected[name] += bytes;
        }
        for (QS_File& file : files) {
            if (file.handle != 0) {
                ASSERT_EQ(QS_File_Close(&file), 0);
            }
        }
        ExpectFiles(volume, expected, "before the flush");
        ASSERT_EQ(Flush(volume), 0);
        ExpectFiles(volume, expected, "after the flush");
        ExpectImageHolds(volume, expected);
    }
}

// A file open for writing whose entry is deleted: its handle neither writes nor reads any more and
// blocks nothing, and closing it succeeds. The sectors it had are free for the next file, which
// keeps them.
TEST_P(OpenWriters, DeletedEntryDetachesItsHandle)
{
    QS_Volume& volume = NewVolume("DELETED");
    QS_File gone{0};
    ASSERT_EQ(OpenFile(volume, "/gone", QS_FileMode_Write, gone), 0);
    ASSERT_EQ(WriteThrough(gone, Pattern(3000, 1)), 0);
    QS_File kept{0};
    ASSERT_EQ(OpenFile(volume, "/kept", QS_FileMode_Write, kept), 0);
    const std::string keptBytes = Pattern(5000, 2);
    ASSERT_EQ(WriteThrough(kept, keptBytes), 0);
    ASSERT_EQ(QS_File_Close(&kept), 0);

    ASSERT_EQ(DeletePath(volume, "/gone"), 0);
    EXPECT_EQ(WriteThrough(gone, Pattern(4000, 3)), QS_StorageError_FileNotFound);

    // A new writer is not blocked, and what it writes stays its own while the old handle tries.
    QS_File next{0};
    ASSERT_EQ(OpenFile(volume, "/next", QS_FileMode_Write, next), 0);
    const std::string nextBytes = Pattern(6000, 4);
    ASSERT_EQ(WriteThrough(next, nextBytes), 0);
    EXPECT_EQ(WriteThrough(gone, Pattern(2048, 5)), QS_StorageError_FileNotFound);
    ASSERT_EQ(WriteThrough(next, "end"), 0);
    ASSERT_EQ(QS_File_Close(&next), 0);
    EXPECT_EQ(WriteThrough(gone, Pattern(100, 6)), QS_StorageError_FileNotFound);

    // A reader of a deleted entry reads nothing more.
    QS_File reader{0};
    ASSERT_EQ(OpenFile(volume, "/kept", QS_FileMode_Read, reader), 0);
    std::string got;
    ASSERT_EQ(Read(reader, 100, got), 0);
    EXPECT_TRUE(got == keptBytes.substr(0, 100));
    QS_File keptWriter{0};
    ASSERT_EQ(DeletePath(volume, "/kept"), 0);
    EXPECT_EQ(Read(reader, 100, got), QS_StorageError_FileNotFound);
    EXPECT_EQ(OpenFile(volume, "/other", QS_FileMode_Write, keptWriter), 0);
    ASSERT_EQ(WriteThrough(keptWriter, "other"), 0);
    ASSERT_EQ(QS_File_Close(&keptWriter), 0);

    // The detached handles hold back no flush; closing them succeeds.
    const std::map<std::string, std::string> expected = {{"/next", nextBytes + "end"}, {"/other", "other"}};
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(QS_File_Close(&gone), 0);
    EXPECT_EQ(QS_File_Close(&reader), 0);
    EXPECT_EQ(ListFolder(volume, "/"), (std::vector<std::string>{"/next", "/other"}));
    ExpectFiles(volume, expected, "after the flush");
    ExpectImageHolds(volume, expected);
}

// What an open writer holds is what it wrote: files added beside it find the rest of the medium,
// and the free count neither wraps nor counts the writer's bytes twice.
TEST_P(OpenWriters, AddsBesideAnOpenWriter)
{
    QS_Volume& volume = NewVolume("SPACE");
    const uint32_t fresh = FreeBlocks(volume);
    EXPECT_GT(fresh, kImageTrackSectors - 4096);

    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
    const uint32_t whileOpen = FreeBlocks(volume);
    EXPECT_LE(whileOpen, fresh);
    EXPECT_GE(whileOpen + 16, fresh);
    const std::string stream = Pattern(100, 1);
    EXPECT_EQ(AddStreamBytes(volume, "/s", stream, QS_Create_MakeParents), 0);

    const std::string first = Pattern(3000, 2);
    ASSERT_EQ(WriteThrough(writer, first), 0);
    const uint32_t afterWrite = FreeBlocks(volume);
    EXPECT_LE(afterWrite, whileOpen);
    EXPECT_GE(afterWrite + 32, whileOpen);
    const fs::path host = root / "host.bin";
    const std::string hostBytes = Pattern(5000, 3);
    WriteFile(host, hostBytes);
    EXPECT_EQ(AddHost(volume, "/h", host), 0);
    const std::string second = Pattern(7000, 4);
    ASSERT_EQ(WriteThrough(writer, second), 0);
    ASSERT_EQ(QS_File_Close(&writer), 0);

    const std::map<std::string, std::string> expected = {{"/h", hostBytes}, {"/s", stream}, {"/w", first + second}};
    ASSERT_EQ(Flush(volume), 0);
    ExpectFiles(volume, expected, "after the flush");
    ExpectImageHolds(volume, expected);
}

// A flush waits for every writer: closing the newest one leaves the older one's file open, and
// its later bytes follow its first ones.
TEST_P(OpenWriters, FlushWaitsForEveryWriter)
{
    QS_Volume& volume = NewVolume("FLUSH");
    QS_File older{0};
    QS_File newer{0};
    ASSERT_EQ(OpenFile(volume, "/older", QS_FileMode_Write, older), 0);
    const std::string first = Pattern(3000, 1);
    ASSERT_EQ(WriteThrough(older, first), 0);
    ASSERT_EQ(OpenFile(volume, "/newer", QS_FileMode_Write, newer), 0);
    const std::string newerBytes = Pattern(2500, 2);
    ASSERT_EQ(WriteThrough(newer, newerBytes), 0);
    EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);
    ASSERT_EQ(QS_File_Close(&newer), 0);
    EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);

    const std::string second = Pattern(4000, 3);
    ASSERT_EQ(WriteThrough(older, second), 0);
    EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);
    ASSERT_EQ(QS_File_Close(&older), 0);
    const std::map<std::string, std::string> expected = {{"/newer", newerBytes}, {"/older", first + second}};
    ASSERT_EQ(Flush(volume), 0);
    ExpectFiles(volume, expected, "after the flush");
    ExpectImageHolds(volume, expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, OpenWriters, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return std::string(info.param.name); });

} // namespace
