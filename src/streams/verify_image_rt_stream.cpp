/*
 * Passes reads to a source stream and turns writes into compares against it, recording the
 * source's answer as its own status. A write thus never reaches the source as a write; a mismatch
 * shows up as whatever status CompareAt returns. Without a source, calls report 0.
 */
#include "streams/verify_image_rt_stream.h"

#include <utility>

// sourceRef is declared before source, so it is filled first and Get reads the member; the
// parameter is already moved from by then.
verify_image_rt_stream::verify_image_rt_stream(CountedPtr<rt_stream> source)
    : sourceRef(std::move(source)), source(sourceRef.Get())
{
}

verify_image_rt_stream::verify_image_rt_stream(rt_stream* source) : source(source) {}

verify_image_rt_stream::~verify_image_rt_stream()
{
    // Empty after the raw-pointer constructor, so the caller's own stream is not released here.
    sourceRef.Release();
}

std::int32_t verify_image_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                            std::uint64_t* count)
{
    status = 0;
    if (source == nullptr) {
        if (count != nullptr) {
            *count = 0;
        }
        return 0;
    }
    status = source->ReadAt(position, buffer, length, count);
    return status;
}

std::int32_t verify_image_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                             std::uint64_t* count)
{
    status = 0;
    if (source == nullptr) {
        return 0;
    }
    status = source->CompareAt(position, buffer, length, count);
    return status;
}

std::int32_t verify_image_rt_stream::CompareAt(std::uint64_t position, const void* buffer,
                                               std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (source == nullptr) {
        if (count != nullptr) {
            *count = 0;
        }
        return 0;
    }
    status = source->CompareAt(position, buffer, length, count);
    return status;
}

std::int32_t verify_image_rt_stream::Flush()
{
    status = 0;
    if (source != nullptr) {
        // The flush reaches the source as a compare of zero bytes, and its status counts.
        status = source->CompareAt(0, nullptr, 0, nullptr);
    }
    return status;
}

std::int32_t verify_image_rt_stream::GetSize(std::uint64_t*)
{
    return 0;
}

std::int32_t verify_image_rt_stream::SetEndOfFile()
{
    return 0;
}
