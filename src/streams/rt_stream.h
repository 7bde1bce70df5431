#pragma once

// The one byte-moving interface of the library. Every operation that can fail returns a status
// (0 or a message number of the message table) and also leaves it in the stream's status word,
// so a caller may test the outcome of the last operation later. Streams never throw for
// ordinary failures; callers turn a nonzero status into an exception.

#include "core/CountedPtr.h"
#include "streams/md_stream.h"

#include <atomic>
#include <cstdint>

class rt_stream
{
public:
    // Kinds answered by GetKind.
    static constexpr std::uint32_t kPositioned = 1;
    static constexpr std::uint32_t kSequential = 2;

    rt_stream();
    rt_stream(const rt_stream&) = delete;
    rt_stream& operator=(const rt_stream&) = delete;
    virtual ~rt_stream();

    virtual std::int32_t SetReadPosition(std::uint64_t position);
    virtual std::uint64_t GetReadPosition(std::uint64_t* position = nullptr);
    virtual std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                std::uint64_t* count = nullptr);
    virtual std::int32_t SkipRead(std::uint64_t count);
    virtual std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* count = nullptr);
    virtual std::int32_t CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count = nullptr);
    virtual std::int32_t SetWritePosition(std::uint64_t position);
    virtual std::uint64_t GetWritePosition(std::uint64_t* position = nullptr);
    virtual std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                 std::uint64_t* count = nullptr);
    virtual std::int32_t SkipWrite(std::uint64_t count);
    virtual std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr);
    virtual std::int32_t CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count = nullptr);
    virtual std::int32_t WriteZeros(std::uint64_t length, std::uint64_t* count = nullptr);
    virtual std::int32_t CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                   std::uint64_t* count = nullptr);
    virtual void Rewind();
    virtual std::uint64_t GetCapacity();
    virtual std::uint64_t GetRemaining();
    virtual std::uint32_t GetKind();
    virtual std::int32_t GetWriteRegionsAt(std::uint64_t position, std::uint64_t* length,
                                           std::uint8_t** first, std::uint64_t* firstLength,
                                           std::uint8_t** second, std::uint64_t* secondLength);
    virtual std::int32_t GetWriteRegions(std::uint64_t* length, std::uint8_t** first,
                                         std::uint64_t* firstLength, std::uint8_t** second,
                                         std::uint64_t* secondLength);
    virtual std::int32_t GetWriteRegion(std::uint64_t* length, std::uint8_t** region);
    virtual std::int32_t GetReadRegionsAt(std::uint64_t position, std::uint64_t* length, std::uint8_t** first,
                                          std::uint64_t* firstLength, std::uint8_t** second,
                                          std::uint64_t* secondLength);
    virtual std::int32_t GetReadRegions(std::uint64_t* length, std::uint8_t** first,
                                        std::uint64_t* firstLength, std::uint8_t** second,
                                        std::uint64_t* secondLength);
    virtual std::int32_t GetReadRegion(std::uint64_t* length, std::uint8_t** region);
    virtual std::int32_t ClearStatus();
    virtual std::int32_t Flush();
    virtual std::uint64_t ReturnZero();
    virtual std::uint64_t GetTransferSize();
    virtual std::int32_t AttachDigest(std::uint32_t kind);
    virtual bool HasDigest();
    virtual CountedPtr<md_stream> GetDigest();

    // The status word: the result of the last status-returning operation.
    std::int32_t GetStatus() const { return status; }

    // Process-wide statuses, refreshed from the message table by every constructor.
    static std::int32_t NotSupportedStatus() { return s_notSupported.load(std::memory_order_relaxed); }
    static std::int32_t EndOfFileStatus() { return s_endOfFile.load(std::memory_order_relaxed); }

protected:
    // Stores the not-supported status and returns it.
    std::int32_t NotSupported();

    std::int32_t status = 0;
    CountedPtr<md_stream> digest;

private:
    // Streams are built on many threads; every constructor stores the same values.
    static std::atomic<std::int32_t> s_notSupported;
    static std::atomic<std::int32_t> s_endOfFile;
};

// Out-arguments for counts are optional; transfers write through this so a null pointer is harmless.
inline std::uint64_t& CountRef(std::uint64_t* count, std::uint64_t& scratch)
{
    return count != nullptr ? *count : scratch;
}
