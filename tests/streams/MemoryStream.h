/*
 * Transfers go straight to and from a public vector, so a test can preload the content and inspect
 * it afterwards, while the public limits and failure codes steer the next call. Pattern supplies
 * repeatable content for it.
 */
#pragma once

// A positioned stream over a byte vector for the stream tests: it records the length of every
// transfer and can be told to fail or to stop short.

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
        // A failing read copies nothing and leaves `count` untouched.
        if (readFailure != 0) {
            status = readFailure;
            return status;
        }
        status = 0;
        // A read at or beyond the end succeeds with a count of 0; one that crosses the end is cut
        // there.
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
        const std::uint64_t n = std::min(length, writeLimit);
        if (n > 0) {
            // Writing beyond the end fills the gap with zeros: 4 bytes at position 10 of a 3-byte
            // vector make it 14 long.
            if (data.size() < position + n) {
                data.resize(position + n);
            }
            std::memcpy(data.data() + position, buffer, n);
        }
        if (count != nullptr) {
            *count = n;
        }
        // Unlike a failing read, a failing write has already stored its bytes and set `count`.
        status = writeFailure;
        return status;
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
};

inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> out(length);
    // Xorshift never leaves a zero state, so the added constant keeps seed 0 from giving only
    // zeros.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return out;
}
