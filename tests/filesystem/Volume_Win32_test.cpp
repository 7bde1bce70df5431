#include "HostTree.h"

#include "core/TextConversion.h"
#include "filesystem/FileException.h"
#include "filesystem/Volume.h"
#include "filesystem/host/Volume_Win32.h"

namespace {

using HostVolume = HostTree;
using FileSystem::Volume_IF;
using FileSystem::Volume_Win32;

CountedPtr<Volume_IF> VolumeOf(const FileSpec& spec)
{
    CountedPtr<Volume_IF> volume;
    spec.GetImplementation()->FileSpec_GetVolume(volume);
    return volume;
}

TEST_F(HostVolume, SpecsOnOneFileSystemShareOneVolume)
{
    WriteFile("deep/er/file", "x");
    CountedPtr<Volume_IF> a = VolumeOf(FileSpec(Path()));
    CountedPtr<Volume_IF> b = VolumeOf(FileSpec(Path("deep/er/file")));
    CountedPtr<Volume_IF> c = VolumeOf(FileSpec(Path("not/yet/there")));
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), c.Get());
    EXPECT_TRUE(a->Volume_IsSame(b));
    EXPECT_TRUE(a->Volume_IsCaseSensitive());
    EXPECT_TRUE(a->Volume_IsMounted());
    EXPECT_TRUE(a->Volume_Mount());
    EXPECT_GT(a->Volume_GetCapacity(), 0u);
    EXPECT_LE(a->Volume_GetFreeSpace(), a->Volume_GetCapacity());
}

TEST_F(HostVolume, RootFolderIsTheMountPointOnTheSameVolume)
{
    CountedPtr<Volume_IF> volume = VolumeOf(FileSpec(Path()));
    Volume handle(volume);
    FileSpec rootFolder = handle.GetRootFolder();
    EXPECT_TRUE(rootFolder.IsFolder());
    EXPECT_EQ(VolumeOf(rootFolder).Get(), volume.Get());
    EXPECT_EQ(Path().rfind(rootFolder.GetPath(), 0), 0u);
}

TEST_F(HostVolume, MaximumFileSizeGoesByTheExactName)
{
    const struct
    {
        const char16_t* name;
        uint64_t maximum;
    } cases[] = {
        {u"FAT16", 0xFFFFFFFFULL}, {u"FAT32", 0xFFFFFFFFULL}, {u"NTFS", 0xFFFFFFFFFFFF0000ULL},
        {u"fat32", ~0ULL},         {u"FAT12", ~0ULL},         {u"exFAT", ~0ULL},
        {u"ext", ~0ULL},
    };
    for (const auto& c : cases) {
        FileSystem::VolumeInfo info;
        info.fileSystemName = c.name;
        Volume_Win32 volume(info);
        EXPECT_EQ(volume.Volume_GetMaxFileSize(), c.maximum) << WideToUtf8(c.name);
    }
}

TEST_F(HostVolume, DismountIsRefused)
{
    CountedPtr<Volume_IF> volume = VolumeOf(FileSpec(Path()));
    try {
        volume->Volume_Dismount();
        FAIL();
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -2);
        EXPECT_NE(e.GetMessage().find("line 145"), std::string::npos);
    }
}

TEST_F(HostVolume, CacheFindsWithoutCreatingOnlyWhatItHolds)
{
    // The cache lives as long as the process; a root of its own keeps a repeated run from finding
    // the volume an earlier run made.
    FileSystem::VolumeInfo unknown;
    unknown.root = Utf8ToWide("/no/such/mount/" + std::to_string(std::random_device()()) + "/");
    EXPECT_TRUE(Volume_Win32::Find(unknown, false).IsNull());
    CountedPtr<Volume_Win32> made = Volume_Win32::Find(unknown, true);
    EXPECT_EQ(Volume_Win32::Find(unknown, false).Get(), made.Get());
}

} // namespace
