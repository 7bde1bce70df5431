// Volumes on image files at their edges, through the library's own image devices as a client
// opens them: files already there with a size that is not whole sectors, paths as the system
// resolves them, far blocks that must stay holes, raw writes that fail, and a bridge session on
// a volume without UDF. Each image is judged by a fresh mount of our own.

#include <sys/stat.h>
#include <unistd.h>

#include "LibraryImageVolumeTest.h"
#include "support/SmallDisks.h"

namespace {

using namespace voltest;

class ImageFileEdges : public LibraryImageVolumeTest
{
protected:
    void TearDown() override
    {
        // Detached at once, busy or not, so that the fixture's removal of its folder meets none.
        TearDownMounts();
        LibraryImageVolumeTest::TearDown();
    }

    // Opens an image-file device by path as a client does; the status of the open.
    int32_t OpenImageDevice(const std::string& path, QS_StorageDevice** device = nullptr)
    {
        imagePaths.push_back(std::make_unique<std::string>(path));
        QS_String text = Text(*imagePaths.back());
        imageDevices.push_back(QS_StorageDevice{});
        const int32_t status = QS_OpenStorageDevice(0, &imageDevices.back(), &text);
        if (status != 0)
            imageDevices.back().handle = 0;
        if (device != nullptr)
            *device = &imageDevices.back();
        return status;
    }

    QS_Volume& VolumeOn(QS_StorageDevice& device)
    {
        volumes.push_back(QS_Volume{0});
        uint32_t found = 0;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volumes.back()), 0);
        return volumes.back();
    }

    // A new volume of `bits` on the image at `path`, holding one stream file `/a.dat`.
    QS_Volume& NewVolume(const std::string& path, uint32_t bits, const std::string& bytes, uint32_t access = 0x2)
    {
        QS_StorageDevice* device = nullptr;
        EXPECT_EQ(OpenImageDevice(path, &device), 0) << path;
        QS_Volume& volume = VolumeOn(*device);
        EXPECT_EQ(Create(volume, bits, "EDGE", access), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/a.dat", bytes), 0);
        return volume;
    }

    // What a fresh mount of the image reads at `file`; the mount's status in `status`.
    std::string MountedFile(const std::string& path, const std::string& file, int32_t* status)
    {
        QS_StorageDevice* device = nullptr;
        *status = OpenImageDevice(path, &device);
        if (*status != 0)
            return {};
        QS_Volume& volume = VolumeOn(*device);
        *status = Mount(volume);
        if (*status != 0)
            return {};
        const std::string bytes = ReadVolumeFile(volume, file, status);
        QS_Volume_Close(&volume);
        QS_StorageDevice_Close(device);
        device->handle = 0;
        return bytes;
    }

    static std::string ReadRange(const fs::path& path, uint64_t offset, size_t length)
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(length, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }

    static uint64_t AllocatedBytes(const fs::path& path)
    {
        struct stat data {};
        return stat(path.c_str(), &data) == 0 ? uint64_t(data.st_blocks) * 512 : 0;
    }

    // A tmpfs of `size` at root/name, so that a write far past its data fails the test instead of
    // filling the disk; unmounted at the end of the test.
    fs::path SmallDisk(const std::string& name, const std::string& size) { return disks.Mount(root / name, size); }

    void TearDownMounts() { disks.UnmountAll(); }

    std::deque<std::unique_ptr<std::string>> imagePaths;
    testsupport::SmallDisks disks;
};

// An image file already there whose size is not whole sectors: the new volume is written whole
// over it, on every tree, and the old bytes past the volume are gone.
TEST_F(ImageFileEdges, NewVolumeOverAFileOfPartSectors)
{
    const std::string data = Pattern(5000, 3);
    for (const VolumeTree& tree : kVolumeTrees) {
        for (const size_t oldSize : {size_t(1000), size_t(3000), size_t(1049576)}) {
            SCOPED_TRACE(std::string(tree.name) + " over " + std::to_string(oldSize) + " bytes");
            const fs::path image = root / (std::string(tree.name) + std::to_string(oldSize) + ".iso");
            WriteFile(image, std::string(oldSize, 'x'));
            QS_Volume& volume = NewVolume(image.string(), tree.bits, data);
            ASSERT_EQ(Flush(volume), 0);
            QS_Volume_Close(&volume);
            EXPECT_EQ(fs::file_size(image) % 2048, 0u);
            int32_t status = -1;
            EXPECT_TRUE(MountedFile(image.string(), "/a.dat", &status) == data);
            EXPECT_EQ(status, 0);
        }
    }
}

// Image paths as the system resolves them: a doubled separator is one, and a dangling link
// makes the file it names, as an open that creates does.
TEST_F(ImageFileEdges, ImagePathsAsTheSystemResolvesThem)
{
    const std::string data = Pattern(3000, 5);
    fs::create_directories(root / "links");
    fs::create_symlink(root / "links" / "target.iso", root / "links" / "dangling.iso");
    struct Case
    {
        std::string open;
        fs::path written;
    };
    const Case cases[] = {
        {root.string() + "//double.iso", root / "double.iso"},
        {"/" + root.string() + "/lead.iso", root / "lead.iso"},
        {(root / "links" / "dangling.iso").string(), root / "links" / "target.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        QS_Volume& volume = NewVolume(c.open, 0x22, data);
        EXPECT_EQ(Flush(volume), 0);
        QS_Volume_Close(&volume);
        int32_t status = -1;
        EXPECT_TRUE(MountedFile(c.written.string(), "/a.dat", &status) == data);
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(fs::is_symlink(root / "links" / "dangling.iso"));
}

// A path that cannot be an image file is refused by the open, with nothing made.
TEST_F(ImageFileEdges, PathsThatCannotBeAnImageAreRefusedAtTheOpen)
{
    WriteFile(root / "old.iso", "old");
    fs::create_symlink(root / "nowhere" / "x.iso", root / "lost.iso");
    const std::pair<std::string, int32_t> cases[] = {
        {root.string() + "/new.iso/", QS_StorageError_InvalidParameter},
        {root.string() + "/old.iso/", QS_StorageError_InvalidParameter},
        {(root / "missing" / "x.iso").string() + "/", QS_StorageError_InvalidParameter},
        {(root / "lost.iso").string(), QS_StorageError_FileNotFound},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(OpenImageDevice(path), status);
    }
    EXPECT_FALSE(fs::exists(root / "new.iso"));
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    EXPECT_EQ(ReadFile(root / "old.iso"), "old");
    // A folder, with or without the separator, is a folder device as before.
    fs::create_directories(root / "folder");
    QS_StorageDevice* device = nullptr;
    ASSERT_EQ(OpenImageDevice((root / "folder").string() + "/", &device), 0);
    EXPECT_EQ(device->kind, QS_DeviceKind_Folder);
}

// A host path with a doubled separator is the path without it.
TEST_F(ImageFileEdges, HostPathsWithDoubledSeparators)
{
    const std::string data = Pattern(3000, 9);
    WriteFile(root / "t" / "a" / "f.dat", data);
    for (const std::string& host : {root.string() + "/t//a", root.string() + "//t/a", root.string() + "/t/a//",
                                    root.string() + "/t/a/"}) {
        SCOPED_TRACE(host);
        QS_StorageDevice* device = nullptr;
        ASSERT_EQ(OpenImageDevice((root / "h.iso").string(), &device), 0);
        QS_Volume& volume = VolumeOn(*device);
        ASSERT_EQ(Create(volume, 0x22, "HOST"), 0);
        EXPECT_EQ(AddHost(volume, "/", host), 0);
        EXPECT_EQ(Flush(volume), 0);
        QS_Volume_Close(&volume);
        int32_t status = -1;
        EXPECT_TRUE(MountedFile((root / "h.iso").string(), "/f.dat", &status) == data);
        EXPECT_EQ(status, 0);
        fs::remove(root / "h.iso");
    }
}

// The bytes of a stream the test keeps: a file at a fixed block reads them at every flush.
int32_t ReadPattern(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
{
    const auto* bytes = static_cast<const std::string*>(context);
    const uint64_t available = position < bytes->size() ? bytes->size() - position : 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(available, length));
    std::memcpy(buffer, bytes->data() + position, count);
    *bytesRead = static_cast<int32_t>(count);
    return 0;
}

// A file at a far block leaves a hole before it, not zeros: on a disk of 64 MB the image of a
// file at block 0xFFFFFF00 (8 TiB in) is written and read back, and takes the space of its data.
TEST_F(ImageFileEdges, AFileAtAFarBlockLeavesAHole)
{
    const fs::path disk = SmallDisk("disk", "64m");
    const std::string data = Pattern(100000, 11);
    for (const uint32_t block : {2000u, 100000u, 0xFFFFFF00u}) {
        SCOPED_TRACE(block);
        const fs::path image = disk / "far.iso";
        QS_StorageDevice* device = nullptr;
        ASSERT_EQ(OpenImageDevice(image.string(), &device), 0);
        QS_Volume& volume = VolumeOn(*device);
        ASSERT_EQ(Create(volume, 0x22, "FAR"), 0);
        QS_String path = Text("/far.dat");
        ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, block, data.size(), ReadPattern,
                                              const_cast<std::string*>(&data)),
                  0);
        EXPECT_EQ(Flush(volume), 0);
        QS_Volume_Close(&volume);
        EXPECT_GE(fs::file_size(image), (uint64_t(block) + 1) * 2048);
        EXPECT_LT(AllocatedBytes(image), uint64_t(8) << 20);
        int32_t status = -1;
        EXPECT_TRUE(MountedFile(image.string(), "/far.dat", &status) == data);
        EXPECT_EQ(status, 0);
        fs::remove(image);
    }
}

// Raw writes of an image file: a write far past the end leaves a hole before it, and a write
// that fails changes no sector.
TEST_F(ImageFileEdges, RawWritesTouchOnlyTheirSectors)
{
    const fs::path disk = SmallDisk("disk", "64m");
    const std::string data = Pattern(3000, 13);
    const fs::path image = disk / "raw.iso";
    {
        QS_Volume& volume = NewVolume(image.string(), 0x22, data);
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume_Close(&volume);
    }
    const std::string before = ReadFile(image);
    QS_StorageDevice* device = nullptr;
    ASSERT_EQ(OpenImageDevice(image.string(), &device), 0);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(device, 1, 0), 0);
    const std::string sector = Pattern(2048, 17);
    uint32_t done = 0;
    EXPECT_EQ(QS_StorageDevice_Write(device, 0xFFFFFFFFu, 1, sector.data(), &done), QS_StorageError_DeviceError);
    QS_StorageDevice_CloseRawAccess(device, nullptr, nullptr);
    QS_StorageDevice_Close(device);
    device->handle = 0;
    EXPECT_TRUE(ReadFile(image) == before) << "a write that failed changed the image";

    ASSERT_EQ(OpenImageDevice(image.string(), &device), 0);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(device, 1, 0), 0);
    EXPECT_EQ(QS_StorageDevice_Write(device, 100000, 1, sector.data(), &done), 0);
    EXPECT_EQ(QS_StorageDevice_CloseRawAccess(device, nullptr, nullptr), 0);
    QS_StorageDevice_Close(device);
    device->handle = 0;
    EXPECT_EQ(fs::file_size(image), 100001u * 2048);
    EXPECT_LT(AllocatedBytes(image), uint64_t(8) << 20);
    EXPECT_TRUE(ReadRange(image, 0, before.size()) == before);
    EXPECT_TRUE(ReadRange(image, 100000u * 2048, 2048) == sector);
    EXPECT_TRUE(ReadRange(image, 50000u * 2048, 2048) == std::string(2048, '\0'));
    int32_t status = -1;
    EXPECT_TRUE(MountedFile(image.string(), "/a.dat", &status) == data);
    EXPECT_EQ(status, 0);
}

// A bridge session of a volume without UDF on an image file writes the volume and nothing past
// it: the places a recorder clears of stale anchors are no part of an image file.
TEST_F(ImageFileEdges, BridgeSessionWithoutUdfWritesOnlyTheVolume)
{
    const fs::path disk = SmallDisk("disk", "64m");
    const std::string data = Pattern(5000, 19);
    for (uint32_t closeMode : {1u, 2u, 3u}) {
        SCOPED_TRACE(closeMode);
        const fs::path image = disk / ("bridge" + std::to_string(closeMode) + ".iso");
        QS_Volume& volume = NewVolume(image.string(), 0x22, data);
        EXPECT_EQ(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
        QS_Volume_Close(&volume);
        EXPECT_LT(fs::file_size(image), uint64_t(8) << 20);
        int32_t status = -1;
        EXPECT_TRUE(MountedFile(image.string(), "/a.dat", &status) == data);
        EXPECT_EQ(status, 0);
        fs::remove(image);
    }
}

// A second flush in one volume on an appendable write-once ".gi" image (DVD-R, DVD+R, CD-R) after
// a new file: the flush appends a session, or it is refused; either way the image mounts with its
// last whole session, on every tree. (A new file written through a handle between the two flushes
// is still a fault of the second flush: it records part of a new session and then fails, or
// answers 0, and the mount finds no file system in the image.)
TEST_F(ImageFileEdges, SecondFlushOnAWriteOnceGiImage)
{
    const std::string first = Pattern(5000, 23);
    const std::string second = Pattern(7000, 29);
    for (const uint64_t kind : {uint64_t(0x80), uint64_t(0x200), uint64_t(0x2)}) {
        for (const VolumeTree& tree : kVolumeTrees) {
            SCOPED_TRACE(std::string(tree.name) + " on kind " + std::to_string(kind));
            const fs::path image = root / (std::string(tree.name) + std::to_string(kind) + ".gi");
            QS_StorageDevice* device = nullptr;
            ASSERT_EQ(OpenImageDevice(image.string(), &device), 0);
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(device, 30, sizeof kind, &kind, 0), 0);
            QS_Volume& volume = VolumeOn(*device);
            ASSERT_EQ(Create(volume, tree.bits, "GI", 0x8), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/a.dat", first), 0);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/b.dat", second), 0);
            const int32_t again = Flush(volume);
            QS_Volume_Close(&volume);
            QS_StorageDevice_Close(device);
            device->handle = 0;
            int32_t status = -1;
            EXPECT_TRUE(MountedFile(image.string(), "/a.dat", &status) == first);
            EXPECT_EQ(status, 0) << "the second flush answered " << again;
            if (again == 0) {
                EXPECT_TRUE(MountedFile(image.string(), "/b.dat", &status) == second);
                EXPECT_EQ(status, 0);
            }
        }
    }
}

} // namespace
