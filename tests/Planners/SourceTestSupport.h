// Helpers of the data and audio source tests: a scratch folder, byte patterns, a client read
// callback whose deliveries and failures a test scripts, and reading a whole stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/TovinException.h"
#include "streams/rt_stream.h"
#include "support/UniqueTempPath.h"

namespace sourcetest {

namespace fs = std::filesystem;

class ScratchFolder
{
public:
    ScratchFolder() : path(testsupport::MakeUniqueTempFolder("qs_sources")) {}
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string file = File(name);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }

    fs::path path;
};

// Bytes that differ from their neighbours and from every shifted copy of themselves.
inline std::vector<uint8_t> Pattern(size_t length, uint32_t seed = 1)
{
    std::vector<uint8_t> out(length);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

// A client whose read callback serves `data`: at most `chunk` bytes a call, nothing from `cutAt`
// on, and `failure` as the answer while it is non-zero. Every call is recorded.
struct ScriptedClient
{
    struct Call
    {
        uint64_t position;
        uint32_t count;
    };

    std::vector<uint8_t> data;
    uint32_t chunk = ~0u;
    uint64_t cutAt = ~0ull;
    int32_t failure = 0;
    std::vector<Call> calls;

    static int32_t Read(uint64_t position, void* buffer, uint32_t count, int32_t* delivered, void* context)
    {
        auto& self = *static_cast<ScriptedClient*>(context);
        self.calls.push_back({position, count});
        *delivered = 0;
        if (self.failure != 0)
            return self.failure;
        const uint64_t end = std::min<uint64_t>(self.data.size(), self.cutAt);
        if (position >= end)
            return 0;
        const auto n = uint32_t(std::min<uint64_t>({count, self.chunk, end - position}));
        std::memcpy(buffer, self.data.data() + position, n);
        *delivered = int32_t(n);
        return 0;
    }
};

// Reads the stream from its read position to its end in blocks of `block` bytes.
inline std::vector<uint8_t> ReadAll(rt_stream& stream, uint64_t block = 4096)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(block);
    for (;;) {
        uint64_t got = 0;
        EXPECT_EQ(stream.Read(buffer.data(), block, &got), 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got));
        if (got == 0)
            return out;
    }
}

// The number of the library exception an action raises; 0 when it raises none.
inline int32_t NumberOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TovinException& e) {
        return e.GetNumber();
    }
    return 0;
}

} // namespace sourcetest
