#include "streams/sector_rt_stream.h"

#include <cstring>

namespace {

std::uint64_t Min(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

} // namespace

sector_rt_stream::sector_rt_stream(rt_stream* inner, std::uint64_t headerSize, std::uint64_t dataSize,
                                   std::uint64_t trailerSize)
    : filter_rt_stream(inner), headerSize(headerSize), dataSize(dataSize), trailerSize(trailerSize),
      sectorSize(headerSize + dataSize + trailerSize), headerTemplate(new std::uint8_t[headerSize]()),
      trailerTemplate(new std::uint8_t[trailerSize]())
{
}

std::uint64_t sector_rt_stream::Overhead(std::uint64_t position, std::uint64_t unit) const
{
    if (unit == 0) {
        return 0;
    }
    const std::uint64_t whole = position / unit;
    const std::uint64_t started = whole + (position % unit != 0 ? 1 : 0);
    return whole * trailerSize + started * headerSize;
}

std::uint64_t sector_rt_stream::DataPosition(std::uint64_t innerPosition)
{
    const std::uint64_t overhead = GetOverhead(innerPosition, GetSectorSize());
    return innerPosition > overhead ? innerPosition - overhead : 0;
}

void sector_rt_stream::SetHeaderTemplate(const void* header)
{
    headerTemplate.reset();
    if (header != nullptr) {
        headerTemplate.reset(new std::uint8_t[headerSize]);
        std::memcpy(headerTemplate.get(), header, headerSize);
    }
}

void sector_rt_stream::SetTrailerTemplate(const void* trailer)
{
    trailerTemplate.reset();
    if (trailer != nullptr) {
        trailerTemplate.reset(new std::uint8_t[trailerSize]);
        std::memcpy(trailerTemplate.get(), trailer, trailerSize);
    }
}

std::uint64_t sector_rt_stream::GetFramingUnit()
{
    const std::uint64_t d = GetDataSize();
    const std::uint64_t s = GetSectorSize();
    return d > s ? d : s;
}

std::uint64_t sector_rt_stream::GetInnerReadPosition()
{
    const std::uint64_t own = GetReadPosition();
    const std::uint64_t innerPosition = HasInner() ? inner->GetReadPosition() : 0;
    return own > innerPosition ? own : innerPosition;
}

std::uint64_t sector_rt_stream::GetInnerWritePosition()
{
    const std::uint64_t own = GetWritePosition();
    const std::uint64_t innerPosition = HasInner() ? inner->GetWritePosition() : 0;
    return own > innerPosition ? own : innerPosition;
}

std::int32_t sector_rt_stream::ReadHeaderAt(rt_stream*, std::uint64_t& offset, std::uint64_t& count,
                                            std::uint64_t remaining)
{
    return ReadHeader(nullptr, offset, count, remaining);
}

std::int32_t sector_rt_stream::ReadTrailerAt(rt_stream*, std::uint64_t& offset, std::uint64_t& count,
                                             std::uint64_t remaining)
{
    return ReadTrailer(nullptr, offset, count, remaining);
}

std::int32_t sector_rt_stream::WriteHeaderAt(rt_stream*, std::uint64_t& offset, std::uint64_t& count,
                                             std::uint64_t remaining)
{
    return WriteHeader(nullptr, offset, count, remaining);
}

std::int32_t sector_rt_stream::WriteTrailerAt(rt_stream*, std::uint64_t& offset, std::uint64_t& count,
                                              std::uint64_t remaining)
{
    return WriteTrailer(nullptr, offset, count, remaining);
}

std::int32_t sector_rt_stream::CopyDataTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    status = inner->CopyTo(target, length, count);
    return status;
}

std::int32_t sector_rt_stream::ReadData(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    status = inner->Read(buffer, length, count);
    return status;
}

std::int32_t sector_rt_stream::CopyDataFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    status = inner->CopyFrom(source, length, count);
    return status;
}

std::int32_t sector_rt_stream::WriteData(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    status = inner->Write(buffer, length, count);
    return status;
}

std::int32_t sector_rt_stream::SetReadPosition(std::uint64_t position)
{
    if (!HasInner()) {
        return NotSupported();
    }
    logicalRead = position;
    status = inner->SetReadPosition(position + GetOverhead(position, GetDataSize()));
    return status;
}

std::int32_t sector_rt_stream::SetWritePosition(std::uint64_t position)
{
    status = 0;
    if (position == logicalWrite) {
        return 0;
    }
    if (!HasInner()) {
        return NotSupported();
    }
    logicalWrite = position;
    status = inner->SetWritePosition(position + GetOverhead(position, GetDataSize()));
    return status;
}

std::uint64_t sector_rt_stream::GetReadPosition(std::uint64_t* position)
{
    if (HasInner()) {
        const std::uint64_t d = DataPosition(inner->GetReadPosition());
        if (d > logicalRead) {
            logicalRead = d;
        }
    }
    if (position != nullptr) {
        *position = logicalRead;
    }
    return logicalRead;
}

std::uint64_t sector_rt_stream::GetWritePosition(std::uint64_t* position)
{
    if (HasInner()) {
        const std::uint64_t d = DataPosition(inner->GetWritePosition());
        // Inside a trailer the conversion overshoots into the next sector's data.
        if (d > logicalWrite && !trailerInProgress) {
            logicalWrite = d;
        }
    }
    if (position != nullptr) {
        *position = logicalWrite;
    }
    return logicalWrite;
}

std::int32_t sector_rt_stream::SkipRead(std::uint64_t count)
{
    status = 0;
    return SetReadPosition(GetReadPosition() + count);
}

std::int32_t sector_rt_stream::SkipWrite(std::uint64_t count)
{
    status = 0;
    return SetWritePosition(GetWritePosition() + count);
}

std::int32_t sector_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                      std::uint64_t* count)
{
    status = 0;
    if (SetReadPosition(position) != 0) {
        return status;
    }
    return Read(buffer, length, count);
}

std::int32_t sector_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                       std::uint64_t* count)
{
    status = 0;
    if (SetWritePosition(position) != 0) {
        return status;
    }
    return Write(buffer, length, count);
}

void sector_rt_stream::Rewind()
{
    filter_rt_stream::Rewind();
    // The logical positions only ever rise from the inner ones, so they must fall with them.
    logicalRead = 0;
    logicalWrite = 0;
    trailerInProgress = false;
}

std::uint64_t sector_rt_stream::GetCapacity()
{
    const std::uint64_t v = filter_rt_stream::GetCapacity();
    const std::uint64_t overhead = GetOverhead(v, GetSectorSize());
    return v > overhead ? v - overhead : 0;
}

std::uint64_t sector_rt_stream::GetRemaining()
{
    const std::uint64_t v = filter_rt_stream::GetRemaining();
    const std::uint64_t overhead = GetOverhead(v, GetSectorSize());
    return v > overhead ? v - overhead : 0;
}

template <bool Writing, typename Bytes, typename DataStep>
std::int32_t sector_rt_stream::Frames(Bytes* buffer, rt_stream* partner, std::uint64_t length,
                                      std::uint64_t& count, DataStep dataStep)
{
    status = 0;
    count = 0;
    const std::uint64_t h = headerSize;
    const std::uint64_t hd = headerSize + GetDataSize();
    const std::uint64_t s = GetSectorSize();
    if (!HasInner() || GetDataSize() == 0 || s == 0) {
        return length == 0 ? 0 : NotSupported();
    }
    std::uint64_t offset = (Writing ? GetInnerWritePosition() : GetInnerReadPosition()) % s;
    if (length == 0) {
        return 0;
    }
    // The copy forms hand the framing steps no cursor into a caller's buffer.
    auto header = [&] {
        if constexpr (Writing) {
            partner != nullptr ? WriteHeaderAt(partner, offset, count, length - count)
                               : WriteHeader(buffer + count, offset, count, length - count);
        } else {
            partner != nullptr ? ReadHeaderAt(partner, offset, count, length - count)
                               : ReadHeader(buffer + count, offset, count, length - count);
        }
    };
    auto trailer = [&] {
        if constexpr (Writing) {
            trailerInProgress = true;
            partner != nullptr ? WriteTrailerAt(partner, offset, count, length - count)
                               : WriteTrailer(buffer + count, offset, count, length - count);
            if (offset == 0 && status == 0) {
                trailerInProgress = false;
            }
        } else {
            partner != nullptr ? ReadTrailerAt(partner, offset, count, length - count)
                               : ReadTrailer(buffer + count, offset, count, length - count);
        }
    };
    std::uint64_t& logical = Writing ? logicalWrite : logicalRead;
    while (count < length) {
        if (offset < h) {
            header();
            if (status != 0 || offset < h) {
                break;
            }
        }
        if (offset < hd) {
            const std::uint64_t n = Min(length - count, hd - offset);
            std::uint64_t moved = 0;
            dataStep(count, n, moved);
            count += moved;
            logical += moved;
            offset += moved;
            if (status != 0 || moved < n) {
                break;
            }
        }
        if (offset >= hd) {
            trailer();
            if (offset != 0 || status != 0) {
                break;
            }
        }
    }
    return status;
}

std::int32_t sector_rt_stream::Read(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return Frames<false>(
        bytes, nullptr, length, done,
        [&](std::uint64_t at, std::uint64_t n, std::uint64_t& got) { ReadData(bytes + at, n, &got); });
}

std::int32_t sector_rt_stream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    if (target == nullptr) {
        return NotSupported();
    }
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    return Frames<false, std::uint8_t>(
        nullptr, target, length, done,
        [&](std::uint64_t, std::uint64_t n, std::uint64_t& got) { CopyDataTo(target, n, &got); });
}

std::int32_t sector_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return Frames<true>(
        bytes, nullptr, length, done,
        [&](std::uint64_t at, std::uint64_t n, std::uint64_t& put) { WriteData(bytes + at, n, &put); });
}

std::int32_t sector_rt_stream::CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    if (source == nullptr) {
        return NotSupported();
    }
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    return Frames<true, const std::uint8_t>(
        nullptr, source, length, done,
        [&](std::uint64_t, std::uint64_t n, std::uint64_t& put) { CopyDataFrom(source, n, &put); });
}
