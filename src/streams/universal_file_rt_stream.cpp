/*
 * Opens a file channel and serves positioned reads and writes on it. The file constructor checks
 * for or creates the file, opens it, cuts it if asked and only then sets the start positions.
 * Afterwards reads, writes and size calls run inside Guarded, which turns an exception into a
 * status; the constructors do not, so their failures reach the caller. Reads and writes seek
 * first, so they share and move the one channel position.
 */
#include "streams/universal_file_rt_stream.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileException.h"

#include <exception>

namespace {

std::uint32_t ChannelMode(std::uint32_t flags)
{
    // Write access adds 2 and read access 1: flags 0x18 give 3, 0x10 give 2, 0x08 give 1, and
    // neither gives 0.
    const bool read = (flags & universal_file_rt_stream::kRead) != 0;
    if ((flags & universal_file_rt_stream::kWrite) != 0) {
        return read ? 3 : 2;
    }
    return read ? 1 : 0;
}

FileChannel OpenChannel(const FileSpec& constFile, std::uint32_t flags)
{
    FileSpec file(constFile);
    if (!file.Exists()) {
        if ((flags & universal_file_rt_stream::kWrite) == 0) {
            throw FileException(Messages::FileNotFound, file.GetPath(), CountedPtr<TovinException>());
        }
        file.CreateFile();
    }
    return file.OpenFileChannel(ChannelMode(flags));
}

} // namespace

universal_file_rt_stream::universal_file_rt_stream(const FileSpec& file, std::uint32_t flags)
    : channel(OpenChannel(file, flags))
{
    if ((flags & kTruncate) != 0) {
        channel.SetEndOfFile(channel.GetPosition());
    }
    // Read after the cut, so that the end positions match the shortened file.
    const std::uint64_t size = channel.GetSize();
    if ((flags & (kWriteAtEnd | kBothAtEnd)) != 0) {
        writePosition = size;
    }
    if ((flags & kBothAtEnd) != 0) {
        readPosition = size;
    }
}

universal_file_rt_stream::universal_file_rt_stream(const FileChannel& channel) : channel(channel)
{
    if (this->channel.IsNull()) {
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    }
}

universal_file_rt_stream::~universal_file_rt_stream() = default;

template <typename Call> std::int32_t universal_file_rt_stream::Guarded(Call call)
{
    // Clears the result of the previous call, so an old failure does not outlive a later success.
    status = 0;
    try {
        call();
    } catch (const std::exception& error) {
        status = TovinException(error).GetNumber();
    } catch (...) {
        status = Messages::RuntimeError.GetId();
    }
    return status;
}

std::int32_t universal_file_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                              std::uint64_t* count)
{
    return Guarded([&] {
        std::uint64_t done = 0;
        channel.Seek(position);
        channel.Read(buffer, length, done);
        // Reached only when nothing threw; on failure the caller's count is not set here.
        if (count != nullptr) {
            *count = done;
        }
    });
}

std::int32_t universal_file_rt_stream::WriteAt(std::uint64_t position, const void* buffer,
                                               std::uint64_t length, std::uint64_t* count)
{
    return Guarded([&] {
        channel.Seek(position);
        channel.Write(buffer, length);
        if (count != nullptr) {
            *count = length;
        }
    });
}

std::int32_t universal_file_rt_stream::GetSize(std::uint64_t* size)
{
    return Guarded([&] {
        const std::uint64_t bytes = channel.GetSize();
        if (size != nullptr) {
            *size = bytes;
        }
    });
}

std::int32_t universal_file_rt_stream::SetEndOfFile()
{
    // Cuts at the channel's own position, which ReadAt and WriteAt move, not at writePosition.
    return Guarded([&] { channel.SetEndOfFile(channel.GetPosition()); });
}

void universal_file_rt_stream::Close()
{
    try {
        channel.Close();
    } catch (...) {
        // Closing is best effort; the channel object goes with the stream anyway.
    }
}
