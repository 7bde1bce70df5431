// Packing, unpacking, reading, dumping and validating DVD-Video records in tests.
#pragma once

#include "BitPacker/BitPacker.h"
#include "core/TovinException.h"
#include "streams/file_rt_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace dvdtest {

using Bytes = std::vector<std::uint8_t>;

// A positioned stream over bytes: what records are read from and dumped or validated into.
class ByteStream : public file_rt_stream
{
public:
    explicit ByteStream(Bytes content = {}) : data(std::move(content)) {}

    // Reading at or past the end is no error: it returns 0 with a count of 0, and a read across
    // the end is cut short. With 10 bytes held, asking for 4 at position 8 gives 2. Callers must
    // look at the count to notice missing data.
    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count) override
    {
        const std::uint64_t n =
            position < data.size() ? std::min<std::uint64_t>(length, data.size() - position) : 0;
        if (n != 0)
            std::memcpy(buffer, data.data() + position, n);
        if (count != nullptr)
            *count = n;
        status = 0;
        return 0;
    }
    // Writing past the end grows the data, and any gap is filled with zeros: 2 bytes at position 4
    // of an empty stream leave 6 bytes, the first four zero.
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count) override
    {
        if (data.size() < position + length)
            data.resize(static_cast<std::size_t>(position + length));
        if (length != 0)
            std::memcpy(data.data() + position, buffer, length);
        if (count != nullptr)
            *count = length;
        status = 0;
        return 0;
    }
    // Unlike the counts above, the size pointer must not be null.
    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = data.size();
        return 0;
    }
    // Reports success without cutting the data.
    std::int32_t SetEndOfFile() override { return 0; }
    std::string Text() const { return std::string(data.begin(), data.end()); }

    Bytes data;
};

inline Bytes PackBytes(bitpacker::BitField& record)
{
    // Rounds up to whole bytes, so a 12-bit record gets two. The buffer starts as zeros.
    Bytes bytes(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(bytes);
    record.Pack(cursor);
    return bytes;
}

// Binds the record to `bytes` (which must outlive it); returns the bits the cursor moved.
inline std::uint64_t UnpackFrom(bitpacker::BitField& record, const Bytes& bytes)
{
    bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    // Unpack moves the cursor, so a copy of the starting point is kept to measure from.
    const bitpacker::ConstBitPtr start = cursor;
    record.Unpack(cursor);
    return static_cast<std::uint64_t>(cursor.BitDistance(start));
}

// Reads the record from a positioned stream over `bytes`; returns the bits read.
inline std::uint64_t ReadFrom(bitpacker::BitField& record, const Bytes& bytes, std::uint64_t at = 0)
{
    ByteStream stream(bytes);
    // `at` is in bytes, while `position` starts at 0 and counts the bits of this record only.
    stream.SetReadPosition(at);
    std::uint64_t position = 0;
    record.Read(stream, position);
    // The stream must have moved exactly as far as the record says: 2624 bits read from byte 0
    // leave it at byte 328.
    EXPECT_EQ(stream.GetReadPosition(), at + position / 8);
    return position;
}

// Empty text means that no field failed.
inline std::string ValidationText(bitpacker::BitPacker& record)
{
    ByteStream report;
    record.Validate(report);
    return report.Text();
}

inline std::string DumpText(bitpacker::BitField& record, std::uint32_t level = 0)
{
    ByteStream out;
    record.Dump(out, level);
    return out.Text();
}

// Counts line breaks, so a last line without one is not included.
inline std::size_t LineCount(const std::string& text)
{
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

inline std::string FailureLine(const std::string& name)
{
    return "BitPacker: " + name + " validation failed\n";
}

// There is no range check: `at + n` must not exceed the size of `bytes`.
inline Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t n)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The detail of the TovinException a call throws ("" when it throws none).
inline std::string DetailOf(const std::function<void()>& call)
{
    // Other exception types pass through to the caller. A TovinException with an empty detail
    // looks the same as no exception.
    try {
        call();
    } catch (const TovinException& e) {
        return e.GetDetail();
    }
    return "";
}

} // namespace dvdtest
