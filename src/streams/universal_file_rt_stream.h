#pragma once

// The positioned stream over a host or image file, opened through the file-system handles.
// Channel failures never leave it: their exception's number becomes the status.

#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/file_rt_stream.h"

class universal_file_rt_stream : public file_rt_stream
{
public:
    // Open flags.
    static constexpr std::uint32_t kWriteAtEnd = 0x01;
    static constexpr std::uint32_t kBothAtEnd = 0x02;
    static constexpr std::uint32_t kRead = 0x08;
    // Write access, creating the file when it does not exist.
    static constexpr std::uint32_t kWrite = 0x10;
    static constexpr std::uint32_t kTruncate = 0x20;

    // Throws FileException "file not found" with the path for a missing file without kWrite.
    universal_file_rt_stream(const FileSpec& file, std::uint32_t flags);
    // Shares the channel; throws the internal-error exception for an empty handle.
    explicit universal_file_rt_stream(const FileChannel& channel);
    ~universal_file_rt_stream() override;

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;

    // Closes the channel; a failure is swallowed.
    virtual void Close();

private:
    // Runs a channel call and turns whatever it throws into the status.
    template <typename Call> std::int32_t Guarded(Call call);

    FileChannel channel;
};
