#include "streams/rt_stream.h"

#include "streams/StreamStatus.h"
#include "streams/md_stream.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint64_t kZeroBlock = 16384;

// Never written after it is zero-initialised, so concurrent readers need no lock.
const std::uint8_t g_zeros[kZeroBlock] = {};

} // namespace

std::atomic<std::int32_t> rt_stream::s_notSupported{-19010};
std::atomic<std::int32_t> rt_stream::s_endOfFile{-10003};

rt_stream::rt_stream()
{
    s_notSupported.store(StreamStatus::NotSupported(), std::memory_order_relaxed);
    s_endOfFile.store(StreamStatus::EndOfFile(), std::memory_order_relaxed);
}

rt_stream::~rt_stream() = default;

std::int32_t rt_stream::NotSupported()
{
    status = NotSupportedStatus();
    return status;
}

std::int32_t rt_stream::SetReadPosition(std::uint64_t)
{
    return NotSupported();
}

std::uint64_t rt_stream::GetReadPosition(std::uint64_t* position)
{
    if (position != nullptr) {
        *position = 0;
    }
    return 0;
}

std::int32_t rt_stream::ReadAt(std::uint64_t, void*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::SkipRead(std::uint64_t)
{
    return NotSupported();
}

std::int32_t rt_stream::Read(void*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::CopyTo(rt_stream*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::SetWritePosition(std::uint64_t)
{
    return NotSupported();
}

std::uint64_t rt_stream::GetWritePosition(std::uint64_t* position)
{
    if (position != nullptr) {
        *position = 0;
    }
    return 0;
}

std::int32_t rt_stream::WriteAt(std::uint64_t, const void*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::SkipWrite(std::uint64_t)
{
    return NotSupported();
}

std::int32_t rt_stream::Write(const void*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::CopyFrom(rt_stream*, std::uint64_t, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::WriteZeros(std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& total = CountRef(count, scratch);
    status = 0;
    total = 0;
    while (length > 0) {
        const std::uint64_t chunk = length < kZeroBlock ? length : kZeroBlock;
        std::uint64_t written = 0;
        Write(g_zeros, chunk, &written);
        total += written;
        if (status != 0) {
            break;
        }
        // A write that takes nothing and reports no error would otherwise loop forever.
        if (written == 0) {
            break;
        }
        length -= written < length ? written : length;
    }
    return status;
}

std::int32_t rt_stream::CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                  std::uint64_t* count)
{
    if (length == 0) {
        status = 0;
        return 0;
    }
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    std::unique_ptr<std::uint8_t[]> temp(new std::uint8_t[length]);
    status = ReadAt(position, temp.get(), length, &done);
    if (status == 0) {
        const std::uint64_t n = done < length ? done : length;
        if (n > 0 && std::memcmp(buffer, temp.get(), n) != 0) {
            status = StreamStatus::DidNotCompare();
        }
    }
    return status;
}

void rt_stream::Rewind() {}

std::uint64_t rt_stream::GetCapacity()
{
    return 0;
}

std::uint64_t rt_stream::GetRemaining()
{
    return 0;
}

std::uint32_t rt_stream::GetKind()
{
    return kSequential;
}

std::int32_t rt_stream::GetWriteRegionsAt(std::uint64_t, std::uint64_t*, std::uint8_t**, std::uint64_t*,
                                          std::uint8_t**, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::GetWriteRegions(std::uint64_t*, std::uint8_t**, std::uint64_t*, std::uint8_t**,
                                        std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::GetWriteRegion(std::uint64_t*, std::uint8_t**)
{
    return NotSupported();
}

std::int32_t rt_stream::GetReadRegionsAt(std::uint64_t, std::uint64_t*, std::uint8_t**, std::uint64_t*,
                                         std::uint8_t**, std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::GetReadRegions(std::uint64_t*, std::uint8_t**, std::uint64_t*, std::uint8_t**,
                                       std::uint64_t*)
{
    return NotSupported();
}

std::int32_t rt_stream::GetReadRegion(std::uint64_t*, std::uint8_t**)
{
    return NotSupported();
}

std::int32_t rt_stream::ClearStatus()
{
    status = 0;
    return 0;
}

std::int32_t rt_stream::Flush()
{
    status = 0;
    return 0;
}

std::uint64_t rt_stream::ReturnZero()
{
    return 0;
}

std::uint64_t rt_stream::GetTransferSize()
{
    return 0;
}

std::int32_t rt_stream::AttachDigest(std::uint32_t kind)
{
    status = 0;
    if (kind != 0) {
        digest.Reset(new md_stream(kind));
    } else {
        digest.Release();
    }
    return 0;
}

bool rt_stream::HasDigest()
{
    return digest.Get() != nullptr;
}

CountedPtr<md_stream> rt_stream::GetDigest()
{
    if (!HasDigest()) {
        return CountedPtr<md_stream>();
    }
    return digest;
}
