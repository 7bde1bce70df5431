#pragma once

// A positioned stream over a byte vector for tests: it records the length of every transfer and
// zero fill, and can be told to fail (at once or once a number of bytes went through) or to stop
// a write short.

#include "streams/file_rt_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

class MemoryStream : public file_rt_stream
{
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}) : data(std::move(bytes)) {}

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override
    {
        readLengths.push_back(length);
        if (readFailure != 0) {
            status = readFailure;
            return status;
        }
        status = 0;
        std::uint64_t n =
            position < data.size() ? std::min<std::uint64_t>(length, data.size() - position) : 0;
        n = std::min(n, readLimit);
        if (n > 0) {
            std::memcpy(buffer, data.data() + position, n);
        }
        if (count != nullptr) {
            *count = n;
        }
        return 0;
    }

    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override
    {
        writeLengths.push_back(length);
        std::uint64_t n = std::min(length, writeLimit);
        if (failAfterBytes != ~0ull) {
            const std::uint64_t left = failAfterBytes > bytesWritten ? failAfterBytes - bytesWritten : 0;
            if (n >= left) {
                n = left;
                writeFailure = failAfterStatus;
            }
        }
        if (shortWriteCall != ~0ull && writeLengths.size() - 1 == shortWriteCall)
            n -= std::min(n, shortWriteBy);
        bytesWritten += n;
        if (n > 0) {
            if (data.size() < position + n) {
                data.resize(position + n);
            }
            std::memcpy(data.data() + position, buffer, n);
        }
        if (count != nullptr) {
            *count = n;
        }
        status = writeFailure;
        return status;
    }

    std::int32_t WriteZeros(std::uint64_t length, std::uint64_t* count = nullptr) override
    {
        zeroLengths.push_back(length);
        return file_rt_stream::WriteZeros(length, count);
    }

    std::int32_t SkipWrite(std::uint64_t count) override
    {
        // The sequential write advances through SkipWrite too; only the callers' skips count.
        if (!inWrite)
            skipLengths.push_back(count);
        return file_rt_stream::SkipWrite(count);
    }

    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override
    {
        inWrite = true;
        const std::int32_t result = file_rt_stream::Write(buffer, length, count);
        inWrite = false;
        return result;
    }

    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = data.size();
        return 0;
    }

    std::int32_t SetEndOfFile() override { return 0; }

    std::vector<std::uint8_t> data;
    std::vector<std::uint64_t> readLengths;
    std::vector<std::uint64_t> writeLengths;
    std::int32_t readFailure = 0;
    std::int32_t writeFailure = 0;
    std::uint64_t readLimit = ~0ull;
    std::uint64_t writeLimit = ~0ull;
    // Every WriteZeros and SkipWrite request, in order.
    std::vector<std::uint64_t> zeroLengths;
    std::vector<std::uint64_t> skipLengths;
    // Once this many bytes were written, the write that reaches it stops there and the stream
    // fails with failAfterStatus from then on.
    std::uint64_t failAfterBytes = ~0ull;
    std::int32_t failAfterStatus = -69004;
    // The WriteAt call of that index (from 0) writes shortWriteBy bytes fewer and reports success.
    std::uint64_t shortWriteCall = ~0ull;
    std::uint64_t shortWriteBy = 1;
    std::uint64_t bytesWritten = 0;

private:
    bool inWrite = false;
};

inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> out(length);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return out;
}
