#pragma once

// An ordered list of byte ranges of other streams, read or written as one sequential stream.
// The direction is fixed at construction; the other one is refused.

#include "filesystem/FileSpec.h"
#include "streams/rt_stream.h"

#include <vector>

class multi_rt_stream : public rt_stream
{
public:
    explicit multi_rt_stream(bool writeMode);
    ~multi_rt_stream() override;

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
    std::int32_t WriteZeros(std::uint64_t length, std::uint64_t* count = nullptr) override;
    void Rewind() override;
    std::uint64_t GetCapacity() override;
    std::uint64_t GetRemaining() override;
    std::uint32_t GetKind() override;

    virtual std::int32_t AppendFile(const FileSpec& file, std::uint64_t start);
    // In read mode opens the file and clips end to its size (end 0 means the whole file).
    virtual std::int32_t AppendFileRange(const FileSpec& file, std::uint64_t start, std::uint64_t& end);
    virtual std::int32_t AppendEntry(rt_stream* stream, std::uint64_t start, std::uint64_t end,
                                     const FileSpec* file);
    virtual std::int32_t AppendEntry(rt_stream* stream, std::uint64_t start, std::uint64_t end,
                                     const FileSpec& file);
    virtual std::int32_t AppendCountedStream(const CountedPtr<rt_stream>& stream, std::uint64_t start,
                                             std::uint64_t end, const FileSpec* file);
    virtual std::int32_t AppendCountedStream(const CountedPtr<rt_stream>& stream, std::uint64_t start,
                                             std::uint64_t end);
    virtual std::int32_t AppendStream(rt_stream* stream, std::uint64_t start, std::uint64_t end);
    // Appends the ranges of another multiple stream that cover [from, to) of its concatenation.
    virtual std::int32_t AppendRangesOf(const multi_rt_stream& other, std::uint64_t from, std::uint64_t to);
    virtual std::int32_t Clear();
    virtual std::uint64_t GetTotalLength();
    virtual std::uint64_t GetEntryPosition();
    virtual std::int32_t Skip(std::uint64_t count);
    virtual std::int32_t NextEntry();
    virtual std::int32_t Seek(std::uint64_t position);

    std::uint64_t GetEntryCount() const { return entries.size(); }

private:
    struct Entry
    {
        rt_stream* stream = nullptr;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t current = 0;
        std::uint64_t base = 0;
        FileSpec file;
        bool closed = false;
        // A stream this multiple stream opened for a file entry in write mode.
        CountedPtr<rt_stream> opened;

        std::uint64_t Length() const { return end - start; }
    };

    // Opens a write-mode file entry's stream when it has none yet; the status on failure.
    std::int32_t EnsureStream(Entry& entry);
    // Puts the member's position of this direction at the entry's current.
    std::int32_t PositionMember(Entry& entry);
    bool HasCurrent() const { return current < entries.size(); }
    // The shared loop of the five transfers. The step moves one chunk through the member.
    template <typename Step>
    std::int32_t Transfer(std::uint64_t length, std::uint64_t* count, bool jumpOnShortRead, Step step);

    std::vector<CountedPtr<rt_stream>> referenced;
    std::vector<Entry> entries;
    std::size_t current = 0;
    std::uint64_t totalLength = 0;
    std::uint64_t position = 0;
    bool writeMode;
};
