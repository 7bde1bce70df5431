#pragma once

// An image-file stream for tests of very large outputs: whole 2048-byte blocks of zeros are not
// written but left as holes (the file is extended over them), so an image of several GiB that is
// mostly zeros costs only its data on disk. Bytes really written are counted against a budget;
// a write past it fails, so a writer that sends more data than planned cannot fill the disk.

#include "streams/universal_file_rt_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

class SparseFileStream : public universal_file_rt_stream
{
public:
    static constexpr std::uint64_t kBlock = 2048;
    // The status of a write past the budget.
    static constexpr std::int32_t kOverBudget = -28;

    SparseFileStream(const std::string& path, std::uint64_t budget)
        : universal_file_rt_stream(FileSpec(path), kRead | kWrite), path(path), budget(budget)
    {
    }

    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        std::uint64_t size = 0;
        if (GetSize(&size) != 0)
            return status;
        // Pending run of bytes to write: [runStart, done).
        std::uint64_t runStart = 0;
        std::uint64_t done = 0;
        while (done < length) {
            const std::uint64_t at = position + done;
            const std::uint64_t step = std::min(length - done, kBlock - at % kBlock);
            if (step == kBlock && IsZero(bytes + done) && HoldsZeros(at, size)) {
                if (Put(position + runStart, bytes + runStart, done - runStart) != 0)
                    return Finish(runStart, count);
                runStart = done + step;
            }
            done += step;
        }
        if (Put(position + runStart, bytes + runStart, done - runStart) != 0)
            return Finish(runStart, count);
        // The skipped tail still belongs to the file.
        if (position + length > size && ::truncate(path.c_str(), static_cast<off_t>(position + length)) != 0) {
            status = kOverBudget;
            return Finish(runStart, count);
        }
        status = 0;
        return Finish(length, count);
    }

    // Bytes that went to the disk.
    std::uint64_t Written() const { return written; }

private:
    static bool IsZero(const std::uint8_t* block)
    {
        static const std::uint8_t zeros[kBlock] = {};
        return std::memcmp(block, zeros, kBlock) == 0;
    }

    // A block past the end is a hole once the file grows; one inside it is skipped only when it
    // already reads as zeros, so overwriting data with zeros still writes them.
    bool HoldsZeros(std::uint64_t at, std::uint64_t size)
    {
        if (at >= size)
            return true;
        std::uint8_t existing[kBlock];
        std::uint64_t got = 0;
        if (universal_file_rt_stream::ReadAt(at, existing, kBlock, &got) != 0)
            return false;
        std::fill(existing + got, existing + kBlock, std::uint8_t{0});
        return IsZero(existing);
    }

    std::int32_t Put(std::uint64_t at, const std::uint8_t* bytes, std::uint64_t length)
    {
        if (length == 0)
            return 0;
        if (written + length > budget) {
            status = kOverBudget;
            return status;
        }
        written += length;
        return universal_file_rt_stream::WriteAt(at, bytes, length);
    }

    std::int32_t Finish(std::uint64_t done, std::uint64_t* count)
    {
        if (count != nullptr)
            *count = done;
        return status;
    }

    std::string path;
    std::uint64_t budget;
    std::uint64_t written = 0;
};
