// The host open file: positioned 64-bit reads and writes at the channel's own position, size
// control and a hand-over of the open file to a C stream.
#pragma once

#include "core/Locks.h"
#include "filesystem/FileSystemInterfaces.h"
#include "platform/HostFiles.h"
#include "platform/OwnedHostFile.h"

namespace FileSystem {

class FileSpec_Win32;

class FileChannel_Win32 : public FileChannel_IF
{
public:
    FileChannel_Win32(const std::u16string& osPath, uint32_t mode, CountedPtr<FileSpec_Win32> owner);
    // Takes over a descriptor of `owner` that is open to read (the channel closes it), so that a
    // file opened and checked in one pass is not opened a second time by its path. The descriptor
    // is taken only once the channel exists: when the construction fails (or the allocation of
    // the channel before it), `adopted` still owns it.
    FileChannel_Win32(platform::OwnedHostFile&& adopted, CountedPtr<FileSpec_Win32> owner);
    ~FileChannel_Win32() override;

    void FileChannel_Close() override;
    void FileChannel_Flush() override;
    uint64_t FileChannel_GetSize() override;
    CountedPtr<FileSpec_IF>& FileChannel_GetFileSpec(CountedPtr<FileSpec_IF>& spec) override;
    uint64_t FileChannel_GetPosition() override;
    bool FileChannel_IsOpen() override;
    void FileChannel_Read(void* buffer, uint64_t count, uint64_t& done) override;
    std::FILE* FileChannel_Detach() override;
    void FileChannel_SetEndOfFile(uint64_t size) override;
    void FileChannel_Seek(uint64_t position) override;
    void FileChannel_Write(const void* buffer, uint64_t count) override;

    // The open descriptor (kInvalidHostFile once closed), for a look at what it names.
    platform::HostFile GetHandle() const { return handle.Get(); }

private:
    [[noreturn]] void Raise() const;

    platform::OwnedHostFile handle;
    uint32_t mode;
    CountedPtr<FileSpec_Win32> owner;
    TovinCriticalSection lock;
    uint64_t position = 0;
};

} // namespace FileSystem
