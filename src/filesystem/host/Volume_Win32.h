// The host volume: the mounted file system that holds a path, shared by every host spec on it
// through a process-wide cache keyed by the volume's identity (mount root, label, device).
#pragma once

#include "filesystem/FileSystemInterfaces.h"
#include "platform/HostFiles.h"

#include <string>

namespace FileSystem {

struct VolumeInfo
{
    // Reads the facts of the file system that holds the path; raises the file-system exception
    // for the host's error with the path as given.
    explicit VolumeInfo(const std::u16string& path);
    explicit VolumeInfo(const platform::HostVolumeFacts& facts);
    VolumeInfo() = default;

    uint32_t fileSystemFlags = 0;
    uint32_t maxComponentLength = 0;
    uint32_t serialNumber = 0;
    std::u16string label;
    std::u16string root; // the mount point, ending in '/'
    std::u16string fileSystemName;
    uint64_t device = 0;

    // Identity: root, label and serial number.
    bool SameIdentity(const VolumeInfo& other) const;
    bool operator<(const VolumeInfo& other) const;
};

class Volume_Win32 : public Volume_IF, public VolumeInfo
{
public:
    explicit Volume_Win32(const VolumeInfo& info) : VolumeInfo(info) {}

    CountedPtr<FileSpec_IF>& Volume_GetRootFolder(CountedPtr<FileSpec_IF>& rootFolder,
                                                  CountedPtr<Volume_IF> self) override;
    uint64_t Volume_GetCapacity() override;
    uint64_t Volume_GetFreeSpace() override;
    uint64_t Volume_GetMaxFileSize() override;
    uint32_t Volume_GetMaxNameSize() override;
    std::string& Volume_GetName(std::string& name) override;
    bool Volume_IsCaseSensitive() override;
    bool Volume_IsSame(CountedPtr<Volume_IF> other) override;
    bool Volume_IsMounted() override;
    bool Volume_IsRemote() override;
    bool Volume_IsRemovable() override;
    bool Volume_Mount() override;
    void Volume_Dismount() override;

    // The cached volume of that identity; with `create`, a new entry when there is none.
    static CountedPtr<Volume_Win32> Find(const VolumeInfo& info, bool create);
    // The volume of an existing path on the given device (GetHostDevice), as Find(VolumeInfo(path),
    // true) gives it. The folder that holds the path remembers the answer for the other entries
    // in it on the same device, and a folder on the device of the folder that holds it takes that
    // folder's answer, so the file system is asked about once per volume, not once per entry.
    static CountedPtr<Volume_Win32> ForPath(const std::u16string& path, uint64_t device);
    // Drops the cache's references (shutdown).
    static void ClearCache();
};

} // namespace FileSystem
