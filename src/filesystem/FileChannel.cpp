/*
 * Forwards calls to the shared channel object once Check has ruled out an empty handle, so
 * position, size and open state belong to that object and are common to the copies of a handle.
 */
#include "filesystem/FileChannel.h"

#include "filesystem/FileException.h"

namespace {
const char kFileChannelSource[] = "Private\\FileChannel";
} // namespace

FileChannel::FileChannel(CountedPtr<FileSystem::FileChannel_IF> implementation)
    : impl(std::move(implementation))
{
}

// Each caller passes a number of its own, so the exception tells which method met the empty
// handle.
void FileChannel::Check(uint32_t line) const
{
    if (impl.IsNull())
        FileException::ThrowInternalError(kFileChannelSource, line);
}

bool FileChannel::IsOpen() const
{
    return !impl.IsNull() && impl->FileChannel_IsOpen();
}

void FileChannel::Close()
{
    Check(48);
    // The reference is kept, so IsNull stays false after closing and IsOpen asks the channel
    // object.
    impl->FileChannel_Close();
}

uint64_t FileChannel::GetSize() const
{
    Check(60);
    return impl->FileChannel_GetSize();
}

FileSpec FileChannel::GetFileSpec() const
{
    Check(66);
    CountedPtr<FileSystem::FileSpec_IF> spec;
    impl->FileChannel_GetFileSpec(spec);
    return FileSpec(std::move(spec));
}

uint64_t FileChannel::GetPosition() const
{
    Check(72);
    return impl->FileChannel_GetPosition();
}

void FileChannel::Read(void* buffer, uint64_t count, uint64_t& done)
{
    // An empty handle throws here, before `done` is written.
    Check(97);
    impl->FileChannel_Read(buffer, count, done);
}

void FileChannel::SetEndOfFile(uint64_t size)
{
    Check(110);
    impl->FileChannel_SetEndOfFile(size);
}

void FileChannel::Seek(uint64_t position)
{
    Check(117);
    impl->FileChannel_Seek(position);
}

void FileChannel::Write(const void* buffer, uint64_t count)
{
    Check(125);
    impl->FileChannel_Write(buffer, count);
}
