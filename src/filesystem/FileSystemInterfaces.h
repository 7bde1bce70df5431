// The file-system interfaces shared by host files and stream file-system volumes. Implementations
// are owned through counted pointers; one object may offer several of these views, reached from one
// another by dynamic_cast, and the count belongs to the object whichever view a pointer holds.
// Paths and names are UTF-8; only FileSpec_GetOsPath gives UTF-16 text. A host spec's path is the
// host's own bytes, which are UTF-8 wherever the host's names are.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace FileSystem {

class FileSpec_IF;
class FolderSpec_Iterator;
class Volume_IF;
class FileChannel_IF;

// Attribute bits of FileSpec_GetAttributes and FileSpec_SetAttributes.
inline constexpr uint32_t kAttributeArchive = 0x1;
inline constexpr uint32_t kAttributeHidden = 0x2;
inline constexpr uint32_t kAttributeReadOnly = 0x4;
inline constexpr uint32_t kAttributeSystem = 0x8;

// Open-mode bits of FileSpec_OpenFileChannel.
inline constexpr uint32_t kOpenRead = 0x1;
inline constexpr uint32_t kOpenWrite = 0x2;
inline constexpr uint32_t kOpenCreate = 0x10;   // create the file when it is missing
inline constexpr uint32_t kOpenTruncate = 0x20; // cut to length 0 on opening (needs kOpenWrite)
inline constexpr uint32_t kOpenShareRead = 0x100;
inline constexpr uint32_t kOpenShareWrite = 0x200;

// One file or folder, which need not exist.
class FileSpec_IF
{
public:
    virtual ~FileSpec_IF() = default;

    virtual void FileSpec_CreateFile() = 0;
    virtual void FileSpec_CreateFolder() = 0;
    // Removes the file or the empty folder; nothing happens when it does not exist.
    virtual void FileSpec_Delete() = 0;
    virtual DateTime& FileSpec_GetAccessTime(DateTime& time) = 0;
    virtual uint32_t FileSpec_GetAttributes() = 0;
    virtual std::string& FileSpec_GetBaseName(std::string& name) = 0;
    virtual std::string& FileSpec_GetNormalizedPath(std::string& path) = 0;
    virtual DateTime& FileSpec_GetCreateTime(DateTime& time) = 0;
    virtual std::string& FileSpec_GetExtension(std::string& extension) = 0;
    virtual uint64_t FileSpec_GetSize() = 0;
    virtual DateTime& FileSpec_GetModifyTime(DateTime& time) = 0;
    virtual std::string& FileSpec_GetName(std::string& name) = 0;
    virtual std::u16string& FileSpec_GetOsPath(std::u16string& path) = 0;
    virtual std::string& FileSpec_GetPath(std::string& path) = 0;
    virtual CountedPtr<Volume_IF>& FileSpec_GetVolume(CountedPtr<Volume_IF>& volume) = 0;
    virtual bool FileSpec_IsAlias() = 0;
    virtual bool FileSpec_TestEntryFlag() = 0;
    virtual bool FileSpec_IsSame(CountedPtr<FileSpec_IF> other) = 0;
    virtual bool FileSpec_IsFile() = 0;
    virtual bool FileSpec_IsFolder() = 0;
    virtual bool FileSpec_Exists() = 0;
    virtual bool FileSpec_IsRoot() = 0;
    virtual CountedPtr<FileSpec_IF>& FileSpec_GetChild(CountedPtr<FileSpec_IF>& child,
                                                       const std::string& name) = 0;
    // `self` is the caller's own counted reference to this object; the channel keeps it.
    virtual CountedPtr<FileChannel_IF>& FileSpec_OpenFileChannel(CountedPtr<FileChannel_IF>& channel,
                                                                 uint32_t mode,
                                                                 CountedPtr<FileSpec_IF> self) = 0;
    // Empty for a root.
    virtual CountedPtr<FileSpec_IF>& FileSpec_GetParent(CountedPtr<FileSpec_IF>& parent) = 0;
    virtual void FileSpec_Rename(CountedPtr<FileSpec_IF> target) = 0;
    virtual CountedPtr<FileSpec_IF>& FileSpec_GetRoot(CountedPtr<FileSpec_IF>& root) = 0;
    virtual void FileSpec_SetAccessTime(const DateTime& time) = 0;
    virtual void FileSpec_SetAttributes(uint32_t attributes) = 0;
    virtual void FileSpec_SetCreateTime(const DateTime& time) = 0;
    virtual void FileSpec_SetSize(uint64_t size) = 0;
    virtual void FileSpec_SetModifyTime(const DateTime& time) = 0;
};

// A shortcut file.
class AliasSpec_IF
{
public:
    virtual ~AliasSpec_IF() = default;
    virtual CountedPtr<FileSpec_IF>& AliasSpec_Resolve(CountedPtr<FileSpec_IF>& target) = 0;
};

// Operations on a folder; `self` is the caller's reference to this object through this view.
class FolderSpec_IF
{
public:
    virtual ~FolderSpec_IF() = default;
    virtual void FolderSpec_DeleteTree(CountedPtr<FolderSpec_IF> self) = 0;
    virtual void FolderSpec_DeleteContents(bool recursive, CountedPtr<FolderSpec_IF> self) = 0;
    // Positioned before the first entry.
    virtual CountedPtr<FolderSpec_Iterator>& FolderSpec_GetIterator(CountedPtr<FolderSpec_Iterator>& iterator,
                                                                    CountedPtr<FolderSpec_IF> self) = 0;
};

class FolderSpec_Iterator
{
public:
    virtual ~FolderSpec_Iterator() = default;
    // The next entry, or an empty reference after the last one.
    virtual CountedPtr<FileSpec_IF>& FolderSpec_Iterator_Next(CountedPtr<FileSpec_IF>& entry) = 0;
};

// The volume that holds specs.
class Volume_IF
{
public:
    virtual ~Volume_IF() = default;
    virtual CountedPtr<FileSpec_IF>& Volume_GetRootFolder(CountedPtr<FileSpec_IF>& root,
                                                          CountedPtr<Volume_IF> self) = 0;
    virtual uint64_t Volume_GetCapacity() = 0;
    virtual uint64_t Volume_GetFreeSpace() = 0;
    virtual uint64_t Volume_GetMaxFileSize() = 0;
    virtual uint32_t Volume_GetMaxNameSize() = 0;
    virtual std::string& Volume_GetName(std::string& name) = 0;
    virtual bool Volume_IsCaseSensitive() = 0;
    virtual bool Volume_IsSame(CountedPtr<Volume_IF> other) = 0;
    virtual bool Volume_IsMounted() = 0;
    virtual bool Volume_IsRemote() = 0;
    virtual bool Volume_IsRemovable() = 0;
    virtual bool Volume_Mount() = 0;
    virtual void Volume_Dismount() = 0;
};

// An open file.
class FileChannel_IF
{
public:
    virtual ~FileChannel_IF() = default;
    virtual void FileChannel_Close() = 0;
    virtual void FileChannel_Flush() = 0;
    virtual uint64_t FileChannel_GetSize() = 0;
    virtual CountedPtr<FileSpec_IF>& FileChannel_GetFileSpec(CountedPtr<FileSpec_IF>& spec) = 0;
    virtual uint64_t FileChannel_GetPosition() = 0;
    virtual bool FileChannel_IsOpen() = 0;
    // Reads until count bytes are read or the end of the file; done is 0 at the end.
    virtual void FileChannel_Read(void* buffer, uint64_t count, uint64_t& done) = 0;
    // Hands the open file to a C stream and forgets it; null when the channel cannot.
    virtual std::FILE* FileChannel_Detach() = 0;
    // The position is kept.
    virtual void FileChannel_SetEndOfFile(uint64_t size) = 0;
    virtual void FileChannel_Seek(uint64_t position) = 0;
    // Writes all count bytes or fails.
    virtual void FileChannel_Write(const void* buffer, uint64_t count) = 0;
};

// Makes the FileSpec_IF of a path; one factory is registered for the process.
class ClassFactory_IF
{
public:
    // A new object owned by the caller, or null for an empty path.
    virtual FileSpec_IF* ClassFactory_CreateFileSpec(const std::string& path,
                                                     CountedPtr<Volume_IF> volume) = 0;
    virtual ~ClassFactory_IF() = default;

    // Registers the factory unless one is registered already; the first one stays.
    static void SetFactory(CountedPtr<ClassFactory_IF> factory);
    // Null for an empty path; throws the internal-error exception when no factory is registered.
    static FileSpec_IF* CreateFileSpec(const std::string& path, CountedPtr<Volume_IF> volume);
};

} // namespace FileSystem
