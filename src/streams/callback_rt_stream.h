#pragma once

// A positioned source whose bytes come from a client's read callback.

#include "streams/file_rt_stream.h"

class callback_rt_stream : public file_rt_stream
{
public:
    // (position, buffer, length, out bytes read, context) -> status, 0 for success.
    using ReadCallback = std::int32_t (*)(std::uint64_t position, void* buffer, std::uint32_t length,
                                          std::int32_t* bytesRead, void* context);

    callback_rt_stream(ReadCallback callback, void* context);

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    // The size is known only to the data source that holds this stream.
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;

private:
    ReadCallback callback;
    void* context;
};
