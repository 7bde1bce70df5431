#pragma once

// Turns writing into comparing: every write is compared with what the source holds at the same
// position, which is how written volumes and images are verified.

#include "streams/file_rt_stream.h"

class verify_image_rt_stream : public file_rt_stream
{
public:
    // Takes the caller's reference over.
    explicit verify_image_rt_stream(CountedPtr<rt_stream> source);
    // The caller keeps the source alive; it may be null.
    explicit verify_image_rt_stream(rt_stream* source);
    ~verify_image_rt_stream() override;

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                           std::uint64_t* count = nullptr) override;
    std::int32_t Flush() override;

    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;

private:
    CountedPtr<rt_stream> sourceRef;
    rt_stream* source = nullptr;
};
