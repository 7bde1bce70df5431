// The process-wide table of host file and volume calls. Every host spec, volume and channel reads
// FileSystem::ActiveAPI at the moment of a call, so a test or a different host can install its own
// table. Paths are UTF-16 in the form that keeps every byte of a host path
// (platform::HostPathToUtf16); failures leave platform::LastHostError set, as the calls themselves
// do.
#pragma once

#include "platform/HostFiles.h"

#include <cstdint>
#include <string>

namespace FileSystem_Win32 {

// Dispositions of CreateFile.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
// Lets CreateFile open a folder (to change its times).
inline constexpr uint32_t kFlagBackupSemantics = 0x02000000;

// Kinds of GetDriveType.
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdrom = 5;

struct FindData
{
    platform::HostAttributeData data;
    std::u16string name;
};

class API
{
public:
    virtual ~API() = default;

    virtual bool CopyFileEx(const std::u16string& from, const std::u16string& to, bool failIfExists);
    virtual bool CreateDirectory(const std::u16string& path);
    virtual platform::HostFile CreateFile(const std::u16string& path, uint32_t access, uint32_t share,
                                          uint32_t disposition, uint32_t flagsAndAttributes);
    virtual bool DeleteFile(const std::u16string& path);
    // The pattern is a folder followed by "/*.*" (or "*.*" after the root).
    virtual platform::HostFolderSearch FindFirstFile(const std::u16string& pattern, FindData& data);
    // The same; with `checkReadable`, each regular file listed carries its readCheck too
    // (platform::OpenHostFolderSearch).
    virtual platform::HostFolderSearch FindFirstFileEx(const std::u16string& pattern, FindData& data,
                                                       bool checkReadable);
    virtual bool FindNextFile(platform::HostFolderSearch search, FindData& data);
    virtual bool GetCurrentDirectory(std::u16string& folder);
    virtual bool GetDiskFreeSpaceEx(const std::u16string& root, uint64_t* availableToCaller, uint64_t* total,
                                    uint64_t* totalFree);
    virtual uint32_t GetDriveType(const std::u16string& root);
    virtual bool GetFileAttributesEx(const std::u16string& path, platform::HostAttributeData& data);
    virtual bool GetFileSize(platform::HostFile file, uint64_t& size);
    // Absolute and with "." and ".." resolved, as text; nothing is read from the disk.
    virtual bool GetFullPathName(const std::u16string& path, std::u16string& fullPath);
    virtual bool GetTempPath(std::u16string& folder);
    virtual bool GetVolumeInformation(const std::u16string& root, platform::HostVolumeFacts& facts);
    virtual bool MoveFile(const std::u16string& from, const std::u16string& to);
    virtual bool RemoveDirectory(const std::u16string& path);
    virtual bool SetCurrentDirectory(const std::u16string& path);
    virtual bool SetFileAttributes(const std::u16string& path, uint32_t attributes);
    // Method 0 from the beginning, 1 from the current position, 2 from the end.
    virtual bool SetFilePointer64(platform::HostFile file, int64_t distance, uint64_t& newPosition,
                                  uint32_t method);
};

} // namespace FileSystem_Win32

namespace FileSystem_Win9x {

// The host layer's start-up entry. There is no ANSI-only host here, so it installs no table of its
// own and goes straight on with FileSystem::Initialize.
void Initialize(const void* moduleHandle);

} // namespace FileSystem_Win9x

namespace FileSystem {

// Owned; null before start-up and after shutdown.
extern FileSystem_Win32::API* ActiveAPI;

// The installed table; throws the internal-error exception when none is installed.
FileSystem_Win32::API& HostApi();

// A count of the changes made to host entries through this layer (files and folders made, removed,
// renamed or written, attributes, times and sizes set). A spec keeps what it last read of its entry
// only while the count stands where it stood before that look.
uint64_t HostChangeCount();
void NoteHostChange();

// Raises the FileException for a Win32-style error code and a UTF-8 path; never returns.
[[noreturn]] void ThrowFileExceptionForWin32Error(uint32_t code, const std::string& path);

} // namespace FileSystem
