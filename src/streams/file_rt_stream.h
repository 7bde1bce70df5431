#pragma once

// Base of every positioned stream: independent read and write positions, with the sequential
// operations built on the positioned ones.

#include "streams/rt_stream.h"

class file_rt_stream : public rt_stream
{
public:
    file_rt_stream() = default;

    std::int32_t SetReadPosition(std::uint64_t position) override;
    std::uint64_t GetReadPosition(std::uint64_t* position = nullptr) override;
    std::int32_t SkipRead(std::uint64_t count) override;
    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t SetWritePosition(std::uint64_t position) override;
    std::uint64_t GetWritePosition(std::uint64_t* position = nullptr) override;
    std::int32_t SkipWrite(std::uint64_t count) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count = nullptr) override;
    void Rewind() override;
    std::uint64_t GetCapacity() override;
    std::uint64_t GetRemaining() override;
    std::uint32_t GetKind() override;

    virtual std::int32_t GetSize(std::uint64_t* size) = 0;
    virtual std::int32_t SetEndOfFile() = 0;

protected:
    static std::int32_t BlockCopy(rt_stream& from, rt_stream& to, std::uint64_t length, std::uint64_t& total);

    std::uint64_t writePosition = 0;
    std::uint64_t readPosition = 0;
};
