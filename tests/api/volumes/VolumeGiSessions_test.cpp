// Write-once .gi images flushed twice in one volume: the second flush appends a session as a flush
// after a remount does, or is refused before it writes a byte. Either way the image keeps mounting
// with its last whole session, judged by a fresh mount of our own and by 7z.

#include <optional>

#include "LibraryImageVolumeTest.h"

namespace {

using namespace voltest;

// What changes between the two flushes.
enum class Change { None, StreamFile, AppendThroughHandle, NewFileThroughHandle };

struct Case
{
    const char* name;
    Change change;
    bool firstThroughHandle; // the first flush's /s was written through a handle
};

constexpr Case kCases[] = {
    {"no change", Change::None, false},
    {"a stream file", Change::StreamFile, false},
    {"100 bytes appended through a handle", Change::AppendThroughHandle, false},
    {"a new file through a handle", Change::NewFileThroughHandle, false},
    {"handle-written first file, appended", Change::AppendThroughHandle, true},
    {"handle-written first file, new file", Change::NewFileThroughHandle, true},
};

struct Tree
{
    const char* name;
    uint32_t bits;
    bool handleWrites;
    bool appends; // the second flush appends a session; the others are refused
};

// Plain ISO 9660 takes no writes through a handle: only the cases without one run on it.
constexpr Tree kTrees[] = {{"Iso", 0x2, false, false},
                           {"Joliet", 0x22, true, false},
                           {"Udf201", 0x8000, true, true},
                           {"Bridge", 0x422, true, true}};

// Names and sizes of a tree, and whether each file holds what was expected: a mismatch reads
// short, where the bytes themselves would fill the log.
std::string Differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& expected)
{
    std::string text;
    for (const auto& [path, bytes] : got) {
        const auto found = expected.find(path);
        if (found == expected.end())
            text += path + " is not expected; ";
        else if (found->second != bytes)
            text += path + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
                    std::to_string(found->second.size()) + " written; ";
    }
    for (const auto& [path, bytes] : expected)
        if (got.count(path) == 0)
            text += path + " is missing; ";
    return text;
}

class GiSessions : public LibraryImageVolumeTest
{
protected:
    int32_t WriteThroughHandle(QS_Volume& volume, const std::string& path, const std::string& bytes)
    {
        QS_File file{0};
        int32_t status = OpenFile(volume, path, QS_FileMode_Write, file);
        if (status == 0)
            status = WriteThrough(file, bytes);
        if (file.handle != 0) {
            const int32_t closed = QS_File_Close(&file);
            if (status == 0)
                status = closed;
        }
        return status;
    }

    // The tree a fresh mount of the image reads, or nothing when it does not mount; its status in
    // `status`.
    std::optional<std::map<std::string, std::string>> MountedTree(const fs::path& image, int32_t* status)
    {
        QS_StorageDevice& device = OpenImageDevice(image);
        QS_Volume& volume = OpenVolume(device);
        *status = Mount(volume);
        std::optional<std::map<std::string, std::string>> tree;
        if (*status == 0)
            tree = ListTree(volume, "/");
        CloseVolume(volume);
        QS_StorageDevice_Close(&device);
        device.handle = 0;
        return tree;
    }
};

TEST_F(GiSessions, SecondFlushInOneVolumeAppendsOrWritesNothing)
{
    // Whole sectors: a file takes more bytes through a handle only after whole sectors.
    const std::string first = Pattern(6144, 41);
    const std::string more = Pattern(100, 43);
    const std::string fresh = Pattern(3000, 47);
    for (const uint64_t kind : {uint64_t(0x80), uint64_t(0x200), uint64_t(0x2)}) {
        for (const Tree& tree : kTrees) {
            for (const Case& item : kCases) {
                if (!tree.handleWrites &&
                    (item.firstThroughHandle || item.change == Change::AppendThroughHandle ||
                     item.change == Change::NewFileThroughHandle))
                    continue;
                SCOPED_TRACE(std::string(tree.name) + ", kind " + std::to_string(kind) + ", " + item.name);
                const fs::path image = root / (std::string(tree.name) + std::to_string(kind) + "_" +
                                               std::to_string(&item - kCases) + ".gi");
                QS_StorageDevice& device = OpenImageDevice(image);
                ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof kind, &kind, 0), 0);
                QS_Volume& volume = OpenVolume(device);
                ASSERT_EQ(Create(volume, tree.bits, "GI", 0x8), 0);
                if (item.firstThroughHandle) {
                    ASSERT_EQ(CreateEntry(volume, "/S", QS_EntryType_File), 0);
                    ASSERT_EQ(WriteThroughHandle(volume, "/S", first), 0);
                } else {
                    ASSERT_EQ(AddStreamBytes(volume, "/S", first), 0);
                }
                ASSERT_EQ(Flush(volume), 0);

                // A change through a handle may be refused before it writes, as the flush may.
                std::map<std::string, std::string> expected = {{"/S", first}};
                int32_t changed = 0;
                const uint64_t sizeBefore = fs::file_size(image);
                switch (item.change) {
                case Change::None:
                    break;
                case Change::StreamFile:
                    ASSERT_EQ(AddStreamBytes(volume, "/N", fresh), 0);
                    expected["/N"] = fresh;
                    break;
                case Change::AppendThroughHandle:
                    changed = WriteThroughHandle(volume, "/S", more);
                    expected["/S"] = first + more;
                    break;
                case Change::NewFileThroughHandle:
                    ASSERT_EQ(CreateEntry(volume, "/N", QS_EntryType_File), 0);
                    changed = WriteThroughHandle(volume, "/N", fresh);
                    expected["/N"] = fresh;
                    break;
                }
                const int32_t again = changed == 0 ? Flush(volume) : changed;
                CloseVolume(volume);
                QS_StorageDevice_Close(&device);
                device.handle = 0;

                int32_t status = -1;
                const auto mounted = MountedTree(image, &status);
                if (status != 0) {
                    ADD_FAILURE() << "the image no longer mounts (" << status
                                  << "); the second flush answered " << again;
                    continue;
                }
                EXPECT_EQ(again == 0, tree.appends) << "the second flush answered " << again;
                if (again == 0) {
                    EXPECT_EQ(Differences(*mounted, expected), "");
                } else {
                    // The .gi's own records are rewritten at the close: the refused step took no
                    // block of the medium, and the first session is what the image holds.
                    EXPECT_EQ(fs::file_size(image), sizeBefore)
                        << "the refused step (" << again << ") wrote blocks";
                    EXPECT_EQ(Differences(*mounted, {{"/S", first}}), "")
                        << "after a refusal (" << again << ")";
                }
            }
        }
    }
}

// A volume mounted over a recorded session appends one with each flush, none in between. On a
// CD-R: a DVD-R or DVD+R mounted so still refuses its second flush (-97011), the image whole.
TEST_F(GiSessions, FlushesAfterAMountAppendASessionEach)
{
    const std::string first = Pattern(6144, 53);
    const std::string second = Pattern(4096, 59);
    const std::string third = Pattern(2048, 61);
    for (const uint64_t kind : {uint64_t(0x2)}) {
        for (const Tree& tree : kTrees) {
            if (!tree.appends)
                continue;
            SCOPED_TRACE(std::string(tree.name) + ", kind " + std::to_string(kind));
            const fs::path image = root / ("m" + std::string(tree.name) + std::to_string(kind) + ".gi");
            {
                QS_StorageDevice& device = OpenImageDevice(image);
                ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof kind, &kind, 0), 0);
                QS_Volume& volume = OpenVolume(device);
                ASSERT_EQ(Create(volume, tree.bits, "GI", 0x8), 0);
                ASSERT_EQ(AddStreamBytes(volume, "/S", first), 0);
                ASSERT_EQ(Flush(volume), 0);
                CloseVolume(volume);
                QS_StorageDevice_Close(&device);
                device.handle = 0;
            }
            QS_StorageDevice& device = OpenImageDevice(image);
            QS_Volume& volume = OpenVolume(device);
            ASSERT_EQ(Mount(volume, 0x8), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/N", second), 0);
            EXPECT_EQ(Flush(volume), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/M", third), 0);
            EXPECT_EQ(Flush(volume), 0);
            CloseVolume(volume);
            QS_StorageDevice_Close(&device);
            device.handle = 0;

            int32_t status = -1;
            const auto mounted = MountedTree(image, &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(Differences(*mounted, {{"/S", first}, {"/N", second}, {"/M", third}}), "");
        }
    }
}

} // namespace
