#pragma once

// A pass-through in front of an inner stream, so a subclass can observe or change the data on
// the way. The inner stream is not owned; its creator keeps it alive and may replace it.

#include "streams/rt_stream.h"

class filter_rt_stream : public rt_stream
{
public:
    explicit filter_rt_stream(rt_stream* inner);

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
    std::uint32_t GetKind() override;
    std::int32_t ClearStatus() override;
    std::int32_t Flush() override;

    rt_stream* GetInnerStream() const { return inner; }
    void SetInnerStream(rt_stream* stream) { inner = stream; }

protected:
    // Without an inner stream every forwarded operation answers not supported.
    bool HasInner() const { return inner != nullptr; }

    rt_stream* inner;
};
