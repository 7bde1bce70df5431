// A refused call changes nothing: a replace the volume refuses keeps the entry it was to replace.

#include <functional>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class VolumeRefusedCalls : public VolumeTest
{
protected:
    QS_Volume& NewVolume(const std::string& name, uint32_t fileSystems)
    {
        QS_StorageDevice& device = OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, fileSystems, "REFUSED", 0x4), 0);
        return volume;
    }

    QS_Volume& MountAgain(QS_Volume& flushed, const std::string& name, uint32_t access)
    {
        EXPECT_EQ(QS_Volume_Close(&flushed), 0);
        QS_StorageDevice& device = OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Mount(volume, access), 0);
        return volume;
    }

    static int32_t Mirror(QS_Volume& volume, const char* mirror, const char* source,
                          const std::vector<QS_MirrorExtent>& extents, uint32_t flags)
    {
        QS_String mirrorPath = Text(mirror);
        QS_String sourcePath = Text(source);
        return QS_Volume_CreateMirrorFile(&volume, &mirrorPath, &sourcePath, static_cast<uint32_t>(extents.size()),
                                          extents.empty() ? nullptr : extents.data(), &flags);
    }

    static int32_t Zeros(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 0, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }
};

// A replace refused for its size, or for extents the volume refuses, or a mirror onto its own
// source, keeps the old file whole through the flush.
TEST_F(VolumeRefusedCalls, ARefusedReplaceKeepsTheOldEntry)
{
    const std::string source = Pattern(10000, 4);
    for (const VolumeTree& tree : kVolumeTrees) {
        SCOPED_TRACE(tree.name);
        const std::string name = std::string("replace") + tree.name;
        QS_Volume& volume = NewVolume(name, tree.bits);
        ASSERT_EQ(AddStreamBytes(volume, "/src.dat", source), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/m", "old m"), 0);
        const std::map<std::string, std::string> before = ListTree(volume, "/");
        QS_String path = Text("/m");
        uint64_t huge = uint64_t{1} << 45;
        uint32_t replace = 0x2;
        EXPECT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &huge, Zeros, nullptr, &replace),
                  QS_StorageError_NotEnoughFreeStorage);
        EXPECT_EQ(ListTree(volume, "/"), before);
        if (!tree.joliet) {
            for (const auto& extents : std::vector<std::vector<QS_MirrorExtent>>{
                     {},
                     {{0, 0, 100000}},
                     {{2, 0, 100}, {1, 0, 100}},
                     {{0, 0, 4096}, {1, 0, 100}},
                 }) {
                EXPECT_EQ(Mirror(volume, "/m", "/src.dat", extents, 0x2), QS_StorageError_InvalidParameter)
                    << extents.size() << " extents";
                EXPECT_EQ(ListTree(volume, "/"), before);
            }
            EXPECT_EQ(Mirror(volume, "/src.dat", "/src.dat", {{0, 0, 100}}, 0x2), QS_StorageError_InvalidParameter);
            EXPECT_EQ(ListTree(volume, "/"), before);
        }
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume& again = MountAgain(volume, name, 0x1);
        EXPECT_EQ(ListTree(again, "/"), before);
    }
}

} // namespace
