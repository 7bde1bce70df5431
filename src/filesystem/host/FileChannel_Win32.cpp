/*
 * Opens a host file, or adopts one already open, and moves bytes at a position the channel keeps
 * itself, so reads, writes and seeks share one cursor. Raise turns the last host error into an
 * exception thrown by the owning spec, so no other host call may come between a failure and Raise.
 * Operations that may alter the file hold a NotedChange, which counts the change when they end,
 * even by an exception. Closing or detaching gives up the handle but leaves mode and position as
 * they were.
 */
#include "filesystem/host/FileChannel_Win32.h"

#include "core/SystemException.h"
#include "filesystem/host/FileSpec_Win32.h"

#include <cerrno>
#include <utility>

namespace FileSystem {
namespace {

const char kChannelSource[] = ".\\Private\\Windows\\FileSystem_FileChannel_Win32";

uint32_t AccessOf(uint32_t mode)
{
    uint32_t access = 0;
    if ((mode & kOpenRead) != 0)
        access |= platform::kHostAccessRead;
    if ((mode & kOpenWrite) != 0)
        access |= platform::kHostAccessWrite;
    return access;
}

uint32_t ShareOf(uint32_t mode)
{
    uint32_t share = 0;
    if ((mode & kOpenShareRead) != 0)
        share |= platform::kHostShareRead;
    if ((mode & kOpenShareWrite) != 0)
        share |= platform::kHostShareWrite;
    // With no share flag, a channel that does not write still lets others read, while a writing
    // one shares nothing: kOpenRead alone gives kHostShareRead, kOpenRead with kOpenWrite gives 0.
    if (share == 0 && (mode & kOpenWrite) == 0)
        share = platform::kHostShareRead;
    return share;
}

// Counts a change of the file on every way out of an operation that may alter it, after the
// change, so that no spec keeps facts read before it.
class NotedChange
{
public:
    explicit NotedChange(bool alters) : alters(alters) {}
    ~NotedChange()
    {
        if (alters)
            NoteHostChange();
    }
    NotedChange(const NotedChange&) = delete;
    NotedChange& operator=(const NotedChange&) = delete;

private:
    bool alters;
};

} // namespace

FileChannel_Win32::FileChannel_Win32(const std::u16string& osPath, uint32_t mode,
                                     CountedPtr<FileSpec_Win32> owner)
    : mode(mode), owner(std::move(owner))
{
    const bool read = (mode & kOpenRead) != 0;
    const bool write = (mode & kOpenWrite) != 0;
    // At least one access is required and truncating needs write access, so kOpenRead with
    // kOpenTruncate is refused before the file is touched.
    if ((!read && !write) || ((mode & kOpenTruncate) != 0 && !write))
        throw TovinException::TovinExceptionInternalError(kChannelSource, 31);
    const uint32_t disposition =
        (mode & kOpenCreate) != 0 ? FileSystem_Win32::kOpenAlways : FileSystem_Win32::kOpenExisting;
    // kOpenCreate counts as a change even without write access, since the open may make a new
    // entry.
    const NotedChange change((mode & (kOpenWrite | kOpenCreate | kOpenTruncate)) != 0);
    // The member owns the descriptor: a constructor that throws below closes it with the member.
    handle.Reset(HostApi().CreateFile(osPath, AccessOf(mode), ShareOf(mode), disposition,
                                      FileSystem_Win32::kFileAttributeNormal));
    if (!handle.IsOpen())
        Raise();
    if ((mode & kOpenTruncate) != 0 && !platform::SetHostFileSize(handle.Get(), 0)) {
        // Saved before the reset, because closing the file may replace the last host error.
        const uint32_t error = platform::LastHostError();
        handle.Reset();
        this->owner->ThrowError(error);
    }
}

FileChannel_Win32::FileChannel_Win32(platform::OwnedHostFile&& adopted, CountedPtr<FileSpec_Win32> owner)
    : mode(kOpenRead), owner(std::move(owner))
{
    // The parameter owner has been moved from by now, so the member is the one to test.
    if (!adopted.IsOpen() || this->owner.Get() == nullptr)
        throw TovinException::TovinExceptionInternalError(kChannelSource, 32);
    handle = std::move(adopted);
}

FileChannel_Win32::~FileChannel_Win32()
{
    if (handle.IsOpen()) {
        // An exception must not leave a destructor, so a failed close goes unreported here; a
        // caller who needs to know calls FileChannel_Close first.
        try {
            FileChannel_Close();
        } catch (...) {
        }
    }
}

void FileChannel_Win32::Raise() const
{
    owner->ThrowError(platform::LastHostError());
}

void FileChannel_Win32::FileChannel_Close()
{
    // A descriptor is released even by a close that reports an error; keeping it for another try
    // would later close whatever file has taken its number since.
    if (!handle.Close())
        Raise();
}

void FileChannel_Win32::FileChannel_Flush()
{
    if ((mode & kOpenWrite) != 0 && !platform::SyncHostFile(handle.Get()))
        Raise();
}

uint64_t FileChannel_Win32::FileChannel_GetSize()
{
    uint64_t size = 0;
    if (!HostApi().GetFileSize(handle.Get(), size))
        Raise();
    return size;
}

CountedPtr<FileSpec_IF>& FileChannel_Win32::FileChannel_GetFileSpec(CountedPtr<FileSpec_IF>& spec)
{
    spec = owner;
    return spec;
}

uint64_t FileChannel_Win32::FileChannel_GetPosition()
{
    return position;
}

bool FileChannel_Win32::FileChannel_IsOpen()
{
    return handle.IsOpen();
}

void FileChannel_Win32::FileChannel_Read(void* buffer, uint64_t count, uint64_t& done)
{
    done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        uint64_t chunk = 0;
        if (!platform::ReadHostFileAt(handle.Get(), bytes + done, count - done, position, chunk))
            Raise();
        // A chunk of 0 is the end of the file, not an error: asking for 100 bytes with 30 left
        // ends with done = 30 and position 30 further on.
        if (chunk == 0)
            break;
        done += chunk;
        position += chunk;
    }
}

void FileChannel_Win32::FileChannel_Write(const void* buffer, uint64_t count)
{
    const NotedChange change(count != 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t written = 0;
    while (written < count) {
        uint64_t chunk = 0;
        if (!platform::WriteHostFileAt(handle.Get(), bytes + written, count - written, position, chunk))
            Raise();
        // A write that reports success but moves nothing would repeat this loop forever. Chunks
        // written before a failure stay counted in position.
        if (chunk == 0)
            throw TovinException::TovinExceptionInternalError(kChannelSource, 216);
        written += chunk;
        position += chunk;
    }
}

std::FILE* FileChannel_Win32::FileChannel_Detach()
{
    if (!handle.IsOpen())
        throw TovinException::TovinExceptionInternalError(kChannelSource, 153);
    const bool read = (mode & kOpenRead) != 0;
    const bool write = (mode & kOpenWrite) != 0;
    const char* streamMode = read && write ? "rb+" : read ? "rb" : "wb";
    // What the C stream writes later passes this layer by: no spec keeps facts read before it.
    const NotedChange change(write);
    // The stream is given the channel's position. If this fails, the channel has not released the
    // handle and still owns it.
    std::FILE* stream = platform::HostFileToStream(handle.Get(), streamMode, position);
    if (stream == nullptr)
        throw SystemException::Errno(errno);
    // The stream owns the descriptor now.
    handle.Release();
    return stream;
}

void FileChannel_Win32::FileChannel_SetEndOfFile(uint64_t size)
{
    TovinAutoCriticalSection guard(lock);
    // Declared after the guard and so destroyed before it: the change is counted while the lock is
    // still held. The channel's position stays put, even when the file becomes shorter than it.
    const NotedChange change(true);
    if (!platform::SetHostFileSize(handle.Get(), size))
        Raise();
}

void FileChannel_Win32::FileChannel_Seek(uint64_t newPosition)
{
    // The largest position accepted is INT64_MAX, 2^63 - 1; 2^63 is refused and leaves position
    // unchanged. No host call has failed here, so the error is set by hand for Raise to read.
    if (newPosition > static_cast<uint64_t>(INT64_MAX)) {
        platform::SetLastHostError(platform::Win32Error::InvalidParameter);
        Raise();
    }
    position = newPosition;
}

} // namespace FileSystem
