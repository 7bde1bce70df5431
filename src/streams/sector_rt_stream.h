#pragma once

// Presents plain data bytes over an inner stream of sectors in which every D data bytes are framed
// by an H-byte header before them and a T-byte trailer after them. Reading skips the framing,
// writing inserts it; positions and sizes are converted between the two views.

#include "streams/filter_rt_stream.h"

#include <memory>

class sector_rt_stream : public filter_rt_stream
{
public:
    sector_rt_stream(rt_stream* inner, std::uint64_t headerSize, std::uint64_t dataSize,
                     std::uint64_t trailerSize);

    std::int32_t SetReadPosition(std::uint64_t position) override;
    std::uint64_t GetReadPosition(std::uint64_t* position = nullptr) override;
    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t SkipRead(std::uint64_t count) override;
    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t SetWritePosition(std::uint64_t position) override;
    std::uint64_t GetWritePosition(std::uint64_t* position = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t SkipWrite(std::uint64_t count) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count = nullptr) override;
    void Rewind() override;
    std::uint64_t GetCapacity() override;
    std::uint64_t GetRemaining() override;

    virtual void SetHeaderTemplate(const void* header);
    virtual void SetTrailerTemplate(const void* trailer);
    virtual std::uint64_t GetDataSize() = 0;
    virtual std::uint64_t GetSectorSize() = 0;
    virtual std::uint64_t GetFramingUnit();
    virtual std::uint64_t GetInnerReadPosition();
    virtual std::uint64_t GetInnerWritePosition();
    virtual std::uint64_t GetOverhead(std::uint64_t position, std::uint64_t unit) = 0;

    // The offset is the position within the current sector (0 <= offset < S); count gathers the
    // data bytes a framing step yields; remaining is what the caller still wants.
    virtual std::int32_t ReadHeaderAt(rt_stream* target, std::uint64_t& offset, std::uint64_t& count,
                                      std::uint64_t remaining);
    virtual std::int32_t ReadHeader(std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                                    std::uint64_t remaining) = 0;
    virtual std::int32_t CopyDataTo(rt_stream* target, std::uint64_t length, std::uint64_t* count);
    virtual std::int32_t ReadData(void* buffer, std::uint64_t length, std::uint64_t* count);
    virtual std::int32_t ReadTrailerAt(rt_stream* target, std::uint64_t& offset, std::uint64_t& count,
                                       std::uint64_t remaining);
    virtual std::int32_t ReadTrailer(std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                                     std::uint64_t remaining) = 0;
    virtual std::int32_t WriteHeaderAt(rt_stream* source, std::uint64_t& offset, std::uint64_t& count,
                                       std::uint64_t remaining);
    virtual std::int32_t WriteHeader(const std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                                     std::uint64_t remaining) = 0;
    virtual std::int32_t CopyDataFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count);
    virtual std::int32_t WriteData(const void* buffer, std::uint64_t length, std::uint64_t* count);
    virtual std::int32_t WriteTrailerAt(rt_stream* source, std::uint64_t& offset, std::uint64_t& count,
                                        std::uint64_t remaining);
    virtual std::int32_t WriteTrailer(const std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                                      std::uint64_t remaining) = 0;

protected:
    // overhead(p, u) = floor(p / u) * T + ceil(p / u) * H
    std::uint64_t Overhead(std::uint64_t position, std::uint64_t unit) const;
    // A data position from an inner one, never below zero inside a header.
    std::uint64_t DataPosition(std::uint64_t innerPosition);

    std::uint64_t headerSize;
    std::uint64_t dataSize;
    std::uint64_t trailerSize;
    std::uint64_t sectorSize;
    std::unique_ptr<std::uint8_t[]> headerTemplate;
    std::unique_ptr<std::uint8_t[]> trailerTemplate;
    std::uint64_t logicalRead = 0;
    std::uint64_t logicalWrite = 0;
    bool trailerInProgress = false;

private:
    // One framing pass over a read or a write; the data step moves the bytes of one data part.
    template <bool Writing, typename Bytes, typename DataStep>
    std::int32_t Frames(Bytes* buffer, rt_stream* partner, std::uint64_t length, std::uint64_t& count,
                        DataStep dataStep);
};

// Fixed header and trailer templates.
class sector_pad_rt_stream : public sector_rt_stream
{
public:
    sector_pad_rt_stream(rt_stream* inner, std::uint64_t headerSize, std::uint64_t dataSize,
                         std::uint64_t trailerSize);

    std::uint64_t GetDataSize() override;
    std::uint64_t GetSectorSize() override;
    std::uint64_t GetOverhead(std::uint64_t position, std::uint64_t unit) override;
    std::int32_t ReadHeader(std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                            std::uint64_t remaining) override;
    std::int32_t ReadTrailer(std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                             std::uint64_t remaining) override;
    std::int32_t WriteHeader(const std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                             std::uint64_t remaining) override;
    std::int32_t WriteTrailer(const std::uint8_t* cursor, std::uint64_t& offset, std::uint64_t& count,
                              std::uint64_t remaining) override;

private:
    // Read and drop, or write, framing bytes; each gives the number the inner stream moved.
    std::uint64_t Discard(std::uint64_t length);
    std::uint64_t Emit(const std::uint8_t* bytes, std::uint64_t length);

    std::unique_ptr<std::uint8_t[]> scratch;
};

// Built by the volume writer over a counted output stream, which it keeps alive.
class sector_padding_rt_stream : public sector_pad_rt_stream
{
public:
    sector_padding_rt_stream(CountedPtr<rt_stream> inner, const void* header, std::uint64_t headerSize,
                             std::uint64_t dataSize, std::uint64_t trailerSize, const void* trailer);
    ~sector_padding_rt_stream() override;

private:
    CountedPtr<rt_stream> innerRef;
};
