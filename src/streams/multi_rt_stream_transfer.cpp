#include "streams/multi_rt_stream.h"

namespace {

std::uint64_t Min(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

} // namespace

template <typename Step>
std::int32_t multi_rt_stream::Transfer(std::uint64_t length, std::uint64_t* count, bool jumpOnShortRead,
                                       Step step)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    done = 0;
    status = 0;
    if (entries.empty()) {
        status = EndOfFileStatus();
        return status;
    }
    std::uint64_t amount = Min(length, totalLength);
    while (amount > 0 && HasCurrent()) {
        Entry& entry = entries[current];
        const std::uint64_t chunk = Min(amount, entry.end - entry.current);
        if (PositionMember(entry) != 0 && entry.stream == nullptr) {
            return status;
        }
        std::uint64_t moved = 0;
        const std::int32_t result = step(*entry.stream, done, chunk, moved);
        // What a failing member moved before it failed is counted: a reader gets the bytes that
        // were there, then the failure.
        moved = Min(moved, chunk);
        entry.current += moved;
        done += moved;
        position += moved;
        if (result != 0) {
            status = result;
            return status;
        }
        amount -= Min(moved, amount);
        if (entry.current >= entry.end) {
            if (NextEntry() != 0) {
                return status;
            }
            continue;
        }
        if (moved < chunk) {
            if (jumpOnShortRead) {
                // A member that ends early is taken as read to the end of its range.
                entry.current = entry.end;
                position = entry.base + entry.Length();
                if (NextEntry() != 0) {
                    return status;
                }
            }
            break;
        }
    }
    status = done == length ? 0 : EndOfFileStatus();
    return status;
}

std::int32_t multi_rt_stream::Read(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    if (writeMode) {
        return NotSupported();
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return Transfer(length, count, true,
                    [&](rt_stream& member, std::uint64_t at, std::uint64_t chunk, std::uint64_t& moved) {
                        return member.Read(bytes + at, chunk, &moved);
                    });
}

std::int32_t multi_rt_stream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    if (writeMode || target == nullptr) {
        return NotSupported();
    }
    return Transfer(length, count, false,
                    [&](rt_stream& member, std::uint64_t, std::uint64_t chunk, std::uint64_t& moved) {
                        return member.CopyTo(target, chunk, &moved);
                    });
}

std::int32_t multi_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    if (!writeMode) {
        return NotSupported();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return Transfer(length, count, false,
                    [&](rt_stream& member, std::uint64_t at, std::uint64_t chunk, std::uint64_t& moved) {
                        return member.Write(bytes + at, chunk, &moved);
                    });
}

std::int32_t multi_rt_stream::CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    if (!writeMode || source == nullptr) {
        return NotSupported();
    }
    return Transfer(length, count, false,
                    [&](rt_stream& member, std::uint64_t, std::uint64_t chunk, std::uint64_t& moved) {
                        return member.CopyFrom(source, chunk, &moved);
                    });
}

std::int32_t multi_rt_stream::WriteZeros(std::uint64_t length, std::uint64_t* count)
{
    if (!writeMode) {
        return NotSupported();
    }
    return Transfer(length, count, false,
                    [&](rt_stream& member, std::uint64_t, std::uint64_t chunk, std::uint64_t& moved) {
                        return member.WriteZeros(chunk, &moved);
                    });
}

std::int32_t multi_rt_stream::SetReadPosition(std::uint64_t target)
{
    return writeMode ? NotSupported() : Seek(target);
}

std::uint64_t multi_rt_stream::GetReadPosition(std::uint64_t* out)
{
    if (out != nullptr) {
        *out = position;
    }
    return position;
}

std::int32_t multi_rt_stream::ReadAt(std::uint64_t at, void* buffer, std::uint64_t length,
                                     std::uint64_t* count)
{
    if (writeMode) {
        return NotSupported();
    }
    SetReadPosition(at);
    return Read(buffer, length, count);
}

std::int32_t multi_rt_stream::SkipRead(std::uint64_t count)
{
    return writeMode ? NotSupported() : Skip(count);
}

std::int32_t multi_rt_stream::SetWritePosition(std::uint64_t target)
{
    if (!writeMode) {
        return NotSupported();
    }
    if (target <= position) {
        Seek(target);
    } else {
        SkipWrite(target - position);
    }
    return status;
}

std::uint64_t multi_rt_stream::GetWritePosition(std::uint64_t* out)
{
    const std::uint64_t value = writeMode ? position : 0;
    if (out != nullptr) {
        *out = value;
    }
    return value;
}

std::int32_t multi_rt_stream::WriteAt(std::uint64_t at, const void* buffer, std::uint64_t length,
                                      std::uint64_t* count)
{
    if (!writeMode) {
        return NotSupported();
    }
    SetWritePosition(at);
    return Write(buffer, length, count);
}

std::int32_t multi_rt_stream::SkipWrite(std::uint64_t count)
{
    return writeMode ? Skip(count) : NotSupported();
}

void multi_rt_stream::Rewind()
{
    if (!entries.empty()) {
        current = 0;
        Entry& first = entries.front();
        first.current = first.start;
        PositionMember(first);
    }
    position = 0;
}

std::uint64_t multi_rt_stream::GetCapacity()
{
    return writeMode ? totalLength - position : 0;
}

std::uint64_t multi_rt_stream::GetRemaining()
{
    return writeMode ? position : totalLength - position;
}

std::uint32_t multi_rt_stream::GetKind()
{
    return kSequential;
}
