#include "core/TovinException.h"
#include "streams/sector_rt_stream.h"

#include <cstring>

sector_pad_rt_stream::sector_pad_rt_stream(rt_stream* inner, std::uint64_t headerSize, std::uint64_t dataSize,
                                           std::uint64_t trailerSize)
    : sector_rt_stream(inner, headerSize, dataSize, trailerSize),
      scratch(new std::uint8_t[headerSize > trailerSize ? headerSize : trailerSize])
{
}

std::uint64_t sector_pad_rt_stream::GetDataSize()
{
    return dataSize;
}

std::uint64_t sector_pad_rt_stream::GetSectorSize()
{
    return sectorSize;
}

std::uint64_t sector_pad_rt_stream::GetOverhead(std::uint64_t position, std::uint64_t unit)
{
    return Overhead(position, unit);
}

// The framing steps move the offset by what the inner stream really took or gave: an inner
// stream that moves fewer bytes leaves the part open, the framing loop stops there, and the next
// transfer finishes the part instead of putting data bytes where framing bytes belong.
std::uint64_t sector_pad_rt_stream::Discard(std::uint64_t length)
{
    std::uint64_t got = 0;
    status = inner->Read(scratch.get(), length, &got);
    return got < length ? got : length;
}

std::uint64_t sector_pad_rt_stream::Emit(const std::uint8_t* bytes, std::uint64_t length)
{
    std::uint64_t put = 0;
    status = inner->Write(bytes, length, &put);
    return put < length ? put : length;
}

std::int32_t sector_pad_rt_stream::ReadHeader(std::uint8_t*, std::uint64_t& offset, std::uint64_t&,
                                              std::uint64_t)
{
    if (headerTemplate && offset < headerSize) {
        offset += Discard(headerSize - offset);
    } else {
        offset = headerSize;
    }
    return status;
}

std::int32_t sector_pad_rt_stream::ReadTrailer(std::uint8_t*, std::uint64_t& offset, std::uint64_t&,
                                               std::uint64_t)
{
    // A read that stopped inside the trailer resumes where it stopped.
    const std::uint64_t into = offset - headerSize - dataSize;
    if (trailerTemplate && into < trailerSize) {
        offset += Discard(trailerSize - into);
    }
    if (!trailerTemplate || offset - headerSize - dataSize >= trailerSize) {
        offset = 0;
    }
    return status;
}

std::int32_t sector_pad_rt_stream::WriteHeader(const std::uint8_t*, std::uint64_t& offset, std::uint64_t&,
                                               std::uint64_t)
{
    if (headerTemplate && offset < headerSize) {
        offset += Emit(headerTemplate.get() + offset, headerSize - offset);
    } else {
        offset = headerSize;
    }
    return status;
}

std::int32_t sector_pad_rt_stream::WriteTrailer(const std::uint8_t*, std::uint64_t& offset, std::uint64_t&,
                                                std::uint64_t)
{
    const std::uint64_t into = offset - headerSize - dataSize;
    if (trailerTemplate && into < trailerSize) {
        offset += Emit(trailerTemplate.get() + into, trailerSize - into);
    }
    if (!trailerTemplate || offset - headerSize - dataSize >= trailerSize) {
        offset = 0;
    }
    return status;
}

namespace {

rt_stream* CheckedInner(const CountedPtr<rt_stream>& inner)
{
    if (inner.Get() == nullptr) {
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    }
    return inner.Get();
}

} // namespace

sector_padding_rt_stream::sector_padding_rt_stream(CountedPtr<rt_stream> inner, const void* header,
                                                   std::uint64_t headerSize, std::uint64_t dataSize,
                                                   std::uint64_t trailerSize, const void* trailer)
    : sector_pad_rt_stream(CheckedInner(inner), headerSize, dataSize, trailerSize), innerRef(inner)
{
    SetHeaderTemplate(header);
    SetTrailerTemplate(trailer);
}

sector_padding_rt_stream::~sector_padding_rt_stream()
{
    innerRef.Release();
}
