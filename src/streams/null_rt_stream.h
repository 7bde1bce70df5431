#pragma once

// A positioned sink: accepts every write and reads as zeros.

#include "streams/file_rt_stream.h"

class null_rt_stream : public file_rt_stream
{
public:
    null_rt_stream() = default;

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;
};
