#pragma once

// An in-memory ring of fixed capacity: bytes written at the write position are read back at the
// read position. It never blocks and has no locks; a transfer moves what fits or what is there.
// It alone gives direct access to its memory through the region operations.

#include "streams/rt_stream.h"

#include <memory>

class ring_rt_stream : public rt_stream
{
public:
    // A ring of capacity 0 holds nothing; its transfers move no bytes.
    explicit ring_rt_stream(std::uint64_t capacity);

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
    std::int32_t GetWriteRegionsAt(std::uint64_t position, std::uint64_t* length, std::uint8_t** first,
                                   std::uint64_t* firstLength, std::uint8_t** second,
                                   std::uint64_t* secondLength) override;
    std::int32_t GetWriteRegions(std::uint64_t* length, std::uint8_t** first, std::uint64_t* firstLength,
                                 std::uint8_t** second, std::uint64_t* secondLength) override;
    std::int32_t GetWriteRegion(std::uint64_t* length, std::uint8_t** region) override;
    std::int32_t GetReadRegionsAt(std::uint64_t position, std::uint64_t* length, std::uint8_t** first,
                                  std::uint64_t* firstLength, std::uint8_t** second,
                                  std::uint64_t* secondLength) override;
    std::int32_t GetReadRegions(std::uint64_t* length, std::uint8_t** first, std::uint64_t* firstLength,
                                std::uint8_t** second, std::uint64_t* secondLength) override;
    std::int32_t GetReadRegion(std::uint64_t* length, std::uint8_t** region) override;

private:
    struct Regions
    {
        std::uint8_t* first = nullptr;
        std::uint64_t firstLength = 0;
        std::uint8_t* second = nullptr;
        std::uint64_t secondLength = 0;
    };

    std::uint64_t Available() const;
    std::uint64_t FreeSpace() const { return capacity - Available(); }
    std::uint64_t Index(std::uint64_t position) const { return capacity == 0 ? 0 : position % capacity; }
    // Splits length bytes from index at the end of the buffer; length must not exceed the capacity.
    Regions Split(std::uint64_t index, std::uint64_t length) const;
    // Copy both regions out to, or in from, one contiguous buffer.
    static void Gather(const Regions& r, void* out);
    static void Scatter(const Regions& r, const void* in);
    static void Publish(const Regions& r, std::uint8_t** first, std::uint64_t* firstLength,
                        std::uint8_t** second, std::uint64_t* secondLength);

    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t capacity;
    std::uint64_t writeIndex = 0;
    std::uint64_t readIndex = 0;
    std::uint64_t writePosition = 0;
    std::uint64_t readPosition = 0;
};
