#include "streams/ring_rt_stream.h"

#include <cstring>

namespace {

std::uint64_t Min(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

} // namespace

ring_rt_stream::ring_rt_stream(std::uint64_t capacity)
    : buffer(new std::uint8_t[capacity == 0 ? 1 : capacity]), capacity(capacity)
{
    Rewind();
}

std::uint64_t ring_rt_stream::Available() const
{
    if (readPosition > writePosition) {
        return 0;
    }
    return Min(writePosition - readPosition, capacity);
}

ring_rt_stream::Regions ring_rt_stream::Split(std::uint64_t index, std::uint64_t length) const
{
    Regions r;
    r.first = buffer.get() + index;
    r.second = buffer.get();
    if (index + length <= capacity) {
        r.firstLength = length;
    } else {
        r.firstLength = capacity - index;
        r.secondLength = length - r.firstLength;
    }
    return r;
}

void ring_rt_stream::Publish(const Regions& r, std::uint8_t** first, std::uint64_t* firstLength,
                             std::uint8_t** second, std::uint64_t* secondLength)
{
    if (first != nullptr) {
        *first = r.first;
    }
    if (firstLength != nullptr) {
        *firstLength = r.firstLength;
    }
    if (second != nullptr) {
        *second = r.second;
    }
    if (secondLength != nullptr) {
        *secondLength = r.secondLength;
    }
}

void ring_rt_stream::Gather(const Regions& r, void* out)
{
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (r.firstLength > 0) {
        std::memcpy(bytes, r.first, r.firstLength);
    }
    if (r.secondLength > 0) {
        std::memcpy(bytes + r.firstLength, r.second, r.secondLength);
    }
}

void ring_rt_stream::Scatter(const Regions& r, const void* in)
{
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    if (r.firstLength > 0) {
        std::memcpy(r.first, bytes, r.firstLength);
    }
    if (r.secondLength > 0) {
        std::memcpy(r.second, bytes + r.firstLength, r.secondLength);
    }
}

std::int32_t ring_rt_stream::SetReadPosition(std::uint64_t position)
{
    status = 0;
    readPosition = position;
    readIndex = Index(position);
    return 0;
}

std::uint64_t ring_rt_stream::GetReadPosition(std::uint64_t* position)
{
    status = 0;
    if (position != nullptr) {
        *position = readPosition;
    }
    return readPosition;
}

std::int32_t ring_rt_stream::SkipRead(std::uint64_t count)
{
    status = 0;
    // Unsigned wrap-around lets a caller step back; the index follows the position.
    readPosition += count;
    readIndex = Index(readPosition);
    return 0;
}

std::int32_t ring_rt_stream::SetWritePosition(std::uint64_t position)
{
    status = 0;
    writePosition = position;
    writeIndex = Index(position);
    return 0;
}

std::uint64_t ring_rt_stream::GetWritePosition(std::uint64_t* position)
{
    status = 0;
    if (position != nullptr) {
        *position = writePosition;
    }
    return writePosition;
}

std::int32_t ring_rt_stream::SkipWrite(std::uint64_t count)
{
    status = 0;
    writePosition += count;
    writeIndex = Index(writePosition);
    return 0;
}

std::int32_t ring_rt_stream::GetReadRegion(std::uint64_t* length, std::uint8_t** region)
{
    status = 0;
    std::uint64_t n = length != nullptr ? Min(*length, Available()) : 0;
    n = Min(n, capacity - readIndex);
    if (length != nullptr) {
        *length = n;
    }
    if (region != nullptr) {
        *region = buffer.get() + readIndex;
    }
    return 0;
}

std::int32_t ring_rt_stream::GetReadRegions(std::uint64_t* length, std::uint8_t** first,
                                            std::uint64_t* firstLength, std::uint8_t** second,
                                            std::uint64_t* secondLength)
{
    status = 0;
    const std::uint64_t n = length != nullptr ? Min(*length, Available()) : 0;
    if (length != nullptr) {
        *length = n;
    }
    Publish(Split(readIndex, n), first, firstLength, second, secondLength);
    return 0;
}

std::int32_t ring_rt_stream::GetReadRegionsAt(std::uint64_t position, std::uint64_t* length,
                                              std::uint8_t** first, std::uint64_t* firstLength,
                                              std::uint8_t** second, std::uint64_t* secondLength)
{
    status = 0;
    // More than the capacity would run the second region past the end of the buffer.
    const std::uint64_t n = length != nullptr ? Min(*length, capacity) : 0;
    if (length != nullptr) {
        *length = n;
    }
    Publish(Split(Index(position), n), first, firstLength, second, secondLength);
    return 0;
}

std::int32_t ring_rt_stream::GetWriteRegion(std::uint64_t* length, std::uint8_t** region)
{
    status = 0;
    std::uint64_t n = length != nullptr ? Min(*length, FreeSpace()) : 0;
    n = Min(n, capacity - writeIndex);
    if (length != nullptr) {
        *length = n;
    }
    if (region != nullptr) {
        *region = buffer.get() + writeIndex;
    }
    return 0;
}

std::int32_t ring_rt_stream::GetWriteRegions(std::uint64_t* length, std::uint8_t** first,
                                             std::uint64_t* firstLength, std::uint8_t** second,
                                             std::uint64_t* secondLength)
{
    status = 0;
    const std::uint64_t n = length != nullptr ? Min(*length, FreeSpace()) : 0;
    if (length != nullptr) {
        *length = n;
    }
    Publish(Split(writeIndex, n), first, firstLength, second, secondLength);
    return 0;
}

std::int32_t ring_rt_stream::GetWriteRegionsAt(std::uint64_t position, std::uint64_t* length,
                                               std::uint8_t** first, std::uint64_t* firstLength,
                                               std::uint8_t** second, std::uint64_t* secondLength)
{
    return GetReadRegionsAt(position, length, first, firstLength, second, secondLength);
}

std::int32_t ring_rt_stream::Read(void* out, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    std::uint64_t n = out != nullptr ? length : 0;
    Regions r;
    GetReadRegions(&n, &r.first, &r.firstLength, &r.second, &r.secondLength);
    Gather(r, out);
    SkipRead(r.firstLength);
    SkipRead(r.secondLength);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

std::int32_t ring_rt_stream::ReadAt(std::uint64_t position, void* out, std::uint64_t length,
                                    std::uint64_t* count)
{
    status = 0;
    std::uint64_t n = out != nullptr ? length : 0;
    if (writePosition > position && writePosition - position < n) {
        n = writePosition - position;
    }
    n = Min(n, capacity);
    Regions r;
    GetReadRegionsAt(position, &n, &r.first, &r.firstLength, &r.second, &r.secondLength);
    Gather(r, out);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

std::int32_t ring_rt_stream::Write(const void* in, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    std::uint64_t n = in != nullptr ? length : 0;
    Regions r;
    GetWriteRegions(&n, &r.first, &r.firstLength, &r.second, &r.secondLength);
    Scatter(r, in);
    SkipWrite(r.firstLength);
    SkipWrite(r.secondLength);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

std::int32_t ring_rt_stream::WriteAt(std::uint64_t position, const void* in, std::uint64_t length,
                                     std::uint64_t* count)
{
    status = 0;
    std::uint64_t n = in != nullptr ? Min(length, capacity) : 0;
    Regions r;
    GetWriteRegionsAt(position, &n, &r.first, &r.firstLength, &r.second, &r.secondLength);
    Scatter(r, in);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

std::int32_t ring_rt_stream::WriteZeros(std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    std::uint64_t n = length;
    Regions r;
    GetWriteRegions(&n, &r.first, &r.firstLength, &r.second, &r.secondLength);
    if (r.firstLength > 0) {
        std::memset(r.first, 0, r.firstLength);
    }
    SkipWrite(r.firstLength);
    if (r.secondLength > 0) {
        std::memset(r.second, 0, r.secondLength);
    }
    SkipWrite(r.secondLength);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

std::int32_t ring_rt_stream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (target == nullptr) {
        return NotSupported();
    }
    if (target->GetKind() == 0) {
        status = target->CopyFrom(this, length, count);
        return status;
    }
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    done = length;
    Regions r;
    GetReadRegions(&done, &r.first, &r.firstLength, &r.second, &r.secondLength);
    std::uint64_t written = 0;
    std::int32_t result = target->Write(r.first, r.firstLength, &written);
    if (result != 0) {
        status = result;
        return status;
    }
    SkipRead(written);
    if (written < r.firstLength) {
        done = written;
        return status;
    }
    if (r.secondLength > 0) {
        written = 0;
        result = target->Write(r.second, r.secondLength, &written);
        if (result != 0) {
            status = result;
            return status;
        }
        SkipRead(written);
        if (written < r.secondLength) {
            done = r.firstLength + written;
        }
    }
    return status;
}

std::int32_t ring_rt_stream::CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (length == 0) {
        return 0;
    }
    if (source == nullptr) {
        return NotSupported();
    }
    if (source->GetKind() == 0) {
        status = source->CopyTo(this, length, count);
        return status;
    }
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    done = length;
    Regions r;
    GetWriteRegions(&done, &r.first, &r.firstLength, &r.second, &r.secondLength);
    std::uint64_t got = 0;
    const std::int32_t result = source->Read(r.first, r.firstLength, &got);
    got = Min(got, r.firstLength);
    if (got == 0) {
        done = 0;
        status = result != 0 ? result : EndOfFileStatus();
        return status;
    }
    SkipWrite(got);
    if (got < r.firstLength) {
        done = got;
        return status;
    }
    if (r.secondLength > 0) {
        got = 0;
        source->Read(r.second, r.secondLength, &got);
        got = Min(got, r.secondLength);
        SkipWrite(got);
        if (got < r.secondLength) {
            done = r.firstLength + got;
        }
    }
    return status;
}

void ring_rt_stream::Rewind()
{
    status = 0;
    readPosition = 0;
    writePosition = 0;
    readIndex = 0;
    writeIndex = 0;
}

std::uint64_t ring_rt_stream::GetCapacity()
{
    status = 0;
    return FreeSpace();
}

std::uint64_t ring_rt_stream::GetRemaining()
{
    status = 0;
    return Available();
}

std::uint32_t ring_rt_stream::GetKind()
{
    status = 0;
    return kSequential;
}
