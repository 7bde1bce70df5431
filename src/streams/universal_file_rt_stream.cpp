#include "streams/universal_file_rt_stream.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileException.h"

#include <cstdint>
#include <exception>

namespace {

// The most a stream gathers; a run that would grow past it goes out first, and a write this
// large goes straight to the file.
constexpr std::uint64_t kGatherBytes = 1 << 20;

std::uint32_t ChannelMode(std::uint32_t flags)
{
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
    : channel(OpenChannel(file, flags)),
      gathers((flags & kWrite) != 0 && (flags & kGatherWrites) != 0)
{
    if ((flags & kTruncate) != 0) {
        channel.SetEndOfFile(channel.GetPosition());
    }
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

universal_file_rt_stream::~universal_file_rt_stream()
{
    // Nobody is left to hear of a failure here; an owner that needs it flushes or closes first.
    WriteHeld();
}

template <typename Call> std::int32_t universal_file_rt_stream::Guarded(Call call)
{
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
    if (WriteHeld() != 0) {
        return status;
    }
    return Guarded([&] {
        std::uint64_t done = 0;
        channel.Seek(position);
        channel.Read(buffer, length, done);
        if (count != nullptr) {
            *count = done;
        }
    });
}

void universal_file_rt_stream::PutHeld()
{
    std::vector<std::uint8_t> run;
    run.swap(held);
    channel.Seek(heldAt);
    channel.Write(run.data(), run.size());
    run.clear();
    held.swap(run); // keeps the gathering room for the next run
}

std::int32_t universal_file_rt_stream::WriteHeld()
{
    status = 0;
    if (held.empty()) {
        return 0;
    }
    return Guarded([&] { PutHeld(); });
}

std::int32_t universal_file_rt_stream::WriteAt(std::uint64_t position, const void* buffer,
                                               std::uint64_t length, std::uint64_t* count)
{
    const bool joins = !held.empty() && position == heldAt + held.size();
    if (!held.empty() && (!joins || held.size() + length > kGatherBytes) && WriteHeld() != 0) {
        return status;
    }
    // A position past what a file can hold goes to the channel at once, which refuses it.
    if (!gathers || length == 0 || length >= kGatherBytes ||
        position > static_cast<std::uint64_t>(INT64_MAX) - length) {
        if (WriteHeld() != 0) {
            return status;
        }
        return WriteThrough(position, buffer, length, count);
    }
    if (held.empty()) {
        heldAt = position;
        held.reserve(kGatherBytes);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    held.insert(held.end(), bytes, bytes + length);
    if (count != nullptr) {
        *count = length;
    }
    status = 0;
    return 0;
}

std::int32_t universal_file_rt_stream::WriteThrough(std::uint64_t position, const void* buffer,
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
    if (WriteHeld() != 0) {
        return status;
    }
    return Guarded([&] {
        const std::uint64_t bytes = channel.GetSize();
        if (size != nullptr) {
            *size = bytes;
        }
    });
}

std::int32_t universal_file_rt_stream::SetEndOfFile()
{
    if (WriteHeld() != 0) {
        return status;
    }
    return Guarded([&] { channel.SetEndOfFile(channel.GetPosition()); });
}

std::int32_t universal_file_rt_stream::Flush()
{
    return WriteHeld();
}

void universal_file_rt_stream::Close()
{
    // Held bytes that never reach the file are a failed write, never a quiet close.
    std::exception_ptr failure;
    if (!held.empty()) {
        try {
            PutHeld();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        channel.Close();
    } catch (...) {
        // Closing is best effort; the channel object goes with the stream anyway.
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
