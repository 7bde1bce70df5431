// The handle of an open file, host or stream-volume. Every copy shares the one channel object; the
// last one to go closes the file.
#pragma once

#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"

class FileChannel
{
public:
    FileChannel() = default;
    explicit FileChannel(CountedPtr<FileSystem::FileChannel_IF> implementation);
    FileChannel(const FileChannel& other) = default;
    FileChannel& operator=(const FileChannel& other) = default;
    virtual ~FileChannel() = default;

    bool IsNull() const { return impl.IsNull(); }
    // False for an empty handle; never throws.
    bool IsOpen() const;

    void Close();
    uint64_t GetSize() const;
    FileSpec GetFileSpec() const;
    uint64_t GetPosition() const;
    void Read(void* buffer, uint64_t count, uint64_t& done);
    void SetEndOfFile(uint64_t size);
    void Seek(uint64_t position);
    void Write(const void* buffer, uint64_t count);

    const CountedPtr<FileSystem::FileChannel_IF>& GetImplementation() const { return impl; }

private:
    void Check(uint32_t line) const;

    CountedPtr<FileSystem::FileChannel_IF> impl;
};
