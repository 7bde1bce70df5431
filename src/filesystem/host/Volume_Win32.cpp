#include "filesystem/host/Volume_Win32.h"

#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/host/HostApi.h"

#include <map>
#include <mutex>

namespace FileSystem {
namespace {

// The volume answer kept for a folder, with the device it was read on and the call table that read it.
struct FolderVolume
{
    const FileSystem_Win32::API* table = nullptr;
    uint64_t device = 0;
    CountedPtr<Volume_Win32> volume;
};

// Bounds the folders kept: a walk over a large tree starts afresh now and then.
constexpr size_t kFolderLimit = 4096;

struct Cache
{
    std::mutex lock;
    std::map<VolumeInfo, CountedPtr<Volume_Win32>> volumes;
    std::map<std::u16string, FolderVolume> folders;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

platform::HostVolumeFacts ReadVolumeFacts(const std::u16string& path)
{
    platform::HostVolumeFacts facts;
    if (!HostApi().GetVolumeInformation(path, facts))
        ThrowFileExceptionForWin32Error(platform::LastHostError(), WideToUtf8(path));
    return facts;
}

// The folder that holds a path ("/" for an entry of the root); empty for the root itself.
std::u16string HoldingFolder(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    if (slash == std::u16string::npos || path.size() <= 1)
        return std::u16string();
    return slash == 0 ? std::u16string(1, u'/') : path.substr(0, slash);
}

// The volume a folder keeps, when the installed table read it on that device; empty otherwise.
CountedPtr<Volume_Win32> KeptVolume(Cache& cache, const std::u16string& folder, uint64_t device)
{
    if (folder.empty())
        return CountedPtr<Volume_Win32>();
    std::lock_guard<std::mutex> guard(cache.lock);
    const auto found = cache.folders.find(folder);
    if (found == cache.folders.end() || found->second.table != ActiveAPI || found->second.device != device)
        return CountedPtr<Volume_Win32>();
    return found->second.volume;
}

void KeepVolume(Cache& cache, const std::u16string& folder, uint64_t device, const CountedPtr<Volume_Win32>& volume)
{
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.folders.size() >= kFolderLimit)
        cache.folders.clear();
    cache.folders[folder] = FolderVolume{ActiveAPI, device, volume};
}

} // namespace

VolumeInfo::VolumeInfo(const std::u16string& path) : VolumeInfo(ReadVolumeFacts(path)) {}

VolumeInfo::VolumeInfo(const platform::HostVolumeFacts& facts)
{
    fileSystemFlags = facts.flags;
    maxComponentLength = facts.maxComponentLength;
    serialNumber = static_cast<uint32_t>(facts.device ^ (facts.device >> 32));
    label = Utf8ToWide(facts.label);
    root = platform::HostPathToUtf16(facts.mountRoot);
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

CountedPtr<Volume_Win32> Volume_Win32::ForPath(const std::u16string& path, uint64_t device)
{
    Cache& cache = TheCache();
    const std::u16string folder = HoldingFolder(path);
    if (CountedPtr<Volume_Win32> kept = KeptVolume(cache, folder, device); !kept.IsNull())
        return kept;
    // A folder on the device of the folder that holds it is no mount point: the walk to the mount
    // root passes through both, so the outer folder's answer is this folder's too.
    uint64_t folderDevice = 0;
    if (CountedPtr<Volume_Win32> outer = KeptVolume(cache, HoldingFolder(folder), device);
        !outer.IsNull() && platform::GetHostDevice(platform::Utf16ToHostPath(folder), folderDevice) && folderDevice == device) {
        KeepVolume(cache, folder, device, outer);
        return outer;
    }
    const platform::HostVolumeFacts facts = ReadVolumeFacts(path);
    const VolumeInfo info(facts);
    CountedPtr<Volume_Win32> volume = Find(info, true);
    // The answer is the folder's own when the path is no mount point (the walk to the mount root
    // passed through the folder) and lies on the folder's device. A removable, optical or remote
    // volume is asked every time: its medium or its mount may change under the same name.
    const bool mountPoint = info.root == path + u"/";
    if (!folder.empty() && !mountPoint && facts.device == device && !facts.removable && !facts.optical &&
        !facts.remote)
        KeepVolume(cache, folder, device, volume);
    return volume;
}

void Volume_Win32::ClearCache()
{
    std::map<VolumeInfo, CountedPtr<Volume_Win32>> dropped;
    std::map<std::u16string, FolderVolume> droppedFolders;
    {
        Cache& cache = TheCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        dropped.swap(cache.volumes);
        droppedFolders.swap(cache.folders);
    }
}

CountedPtr<FileSpec_IF>& Volume_Win32::Volume_GetRootFolder(CountedPtr<FileSpec_IF>& rootFolder,
                                                            CountedPtr<Volume_IF> self)
{
    rootFolder.Reset(ClassFactory_IF::CreateFileSpec(platform::Utf16ToHostPath(root), self));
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
