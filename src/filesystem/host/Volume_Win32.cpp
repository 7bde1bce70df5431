#include "filesystem/host/Volume_Win32.h"

#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/host/HostApi.h"

#include <map>
#include <mutex>

namespace FileSystem {
namespace {

struct Cache
{
    std::mutex lock;
    std::map<VolumeInfo, CountedPtr<Volume_Win32>> volumes;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

} // namespace

VolumeInfo::VolumeInfo(const std::u16string& path)
{
    platform::HostVolumeFacts facts;
    if (!HostApi().GetVolumeInformation(path, facts))
        ThrowFileExceptionForWin32Error(platform::LastHostError(), WideToUtf8(path));
    fileSystemFlags = facts.flags;
    maxComponentLength = facts.maxComponentLength;
    serialNumber = static_cast<uint32_t>(facts.device ^ (facts.device >> 32));
    label = Utf8ToWide(facts.label);
    root = Utf8ToWide(facts.mountRoot);
    fileSystemName = Utf8ToWide(facts.fileSystemName);
    device = facts.device;
}

bool VolumeInfo::SameIdentity(const VolumeInfo& other) const
{
    return root == other.root && label == other.label && serialNumber == other.serialNumber;
}

bool VolumeInfo::operator<(const VolumeInfo& other) const
{
    if (root != other.root)
        return root < other.root;
    if (label != other.label)
        return label < other.label;
    return serialNumber < other.serialNumber;
}

CountedPtr<Volume_Win32> Volume_Win32::Find(const VolumeInfo& info, bool create)
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.volumes.find(info);
    if (found != cache.volumes.end())
        return found->second;
    if (!create)
        return CountedPtr<Volume_Win32>();
    CountedPtr<Volume_Win32> volume(new Volume_Win32(info));
    cache.volumes.emplace(info, volume);
    return volume;
}

void Volume_Win32::ClearCache()
{
    std::map<VolumeInfo, CountedPtr<Volume_Win32>> dropped;
    {
        Cache& cache = TheCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        dropped.swap(cache.volumes);
    }
}

CountedPtr<FileSpec_IF>& Volume_Win32::Volume_GetRootFolder(CountedPtr<FileSpec_IF>& rootFolder,
                                                            CountedPtr<Volume_IF> self)
{
    rootFolder.Reset(ClassFactory_IF::CreateFileSpec(WideToUtf8(root), self));
    return rootFolder;
}

uint64_t Volume_Win32::Volume_GetCapacity()
{
    uint64_t total = 0;
    if (!HostApi().GetDiskFreeSpaceEx(root, nullptr, &total, nullptr))
        ThrowFileExceptionForWin32Error(platform::LastHostError(), WideToUtf8(root));
    return total;
}

uint64_t Volume_Win32::Volume_GetFreeSpace()
{
    uint64_t available = 0;
    if (!HostApi().GetDiskFreeSpaceEx(root, &available, nullptr, nullptr))
        ThrowFileExceptionForWin32Error(platform::LastHostError(), WideToUtf8(root));
    return available;
}

uint64_t Volume_Win32::Volume_GetMaxFileSize()
{
    if (fileSystemName == u"FAT16" || fileSystemName == u"FAT32")
        return 0xFFFFFFFFULL;
    if (fileSystemName == u"NTFS")
        return 0xFFFFFFFFFFFF0000ULL;
    return 0xFFFFFFFFFFFFFFFFULL;
}

uint32_t Volume_Win32::Volume_GetMaxNameSize()
{
    return maxComponentLength;
}

std::string& Volume_Win32::Volume_GetName(std::string& name)
{
    name = WideToUtf8(label);
    return name;
}

// Host names compare as the host's file systems do: by their bytes.
bool Volume_Win32::Volume_IsCaseSensitive()
{
    return true;
}

bool Volume_Win32::Volume_IsSame(CountedPtr<Volume_IF> other)
{
    return other.Get() == static_cast<Volume_IF*>(this);
}

bool Volume_Win32::Volume_IsMounted()
{
    if (!Volume_IsRemovable())
        return true;
    try {
        return VolumeInfo(root).SameIdentity(*this);
    } catch (...) {
        return false;
    }
}

bool Volume_Win32::Volume_IsRemote()
{
    return HostApi().GetDriveType(root) == FileSystem_Win32::kDriveRemote;
}

bool Volume_Win32::Volume_IsRemovable()
{
    const uint32_t type = HostApi().GetDriveType(root);
    return type == FileSystem_Win32::kDriveCdrom || type == FileSystem_Win32::kDriveRemovable;
}

bool Volume_Win32::Volume_Mount()
{
    return Volume_IsMounted();
}

// Host volumes are locked and dismounted by the system's own tools, never by this library.
void Volume_Win32::Volume_Dismount()
{
    throw TovinException::TovinExceptionInternalError(".\\Private\\Windows\\FileSystem_Volume_Win32", 145);
}

} // namespace FileSystem
