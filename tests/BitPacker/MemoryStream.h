// A byte vector behind the rt_stream interface, with a status that a test can force, for
// reading records sequentially and for collecting dump and validation text.
#pragma once

#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class MemoryStream : public rt_stream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> content) : bytes(std::move(content)) {}

    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        const std::uint64_t left = readPosition < bytes.size() ? bytes.size() - readPosition : 0;
        const std::uint64_t n = std::min(length, left);
        if (n != 0)
            std::memcpy(buffer, bytes.data() + readPosition, n);
        readPosition += n;
        if (count != nullptr)
            *count = n;
        status = 0;
        return status;
    }
    std::int32_t SkipRead(std::uint64_t count) override
    {
        readPosition += count; // wraps for a step back
        status = 0;
        return status;
    }
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        if (failWrites != 0) {
            status = failWrites;
            return status;
        }
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        if (count != nullptr)
            *count = length;
        status = 0;
        return status;
    }
    std::uint64_t GetRemaining() override
    {
        return readPosition < bytes.size() ? bytes.size() - readPosition : 0;
    }

    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> bytes;
    std::uint64_t readPosition = 0;
    std::int32_t failWrites = 0;
};

// The detail of the TovinException a call throws ("" when it throws none).
inline std::string DetailOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TovinException& e) {
        return e.GetDetail();
    }
    return "";
}
