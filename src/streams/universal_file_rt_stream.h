#pragma once

// The positioned stream over a host or image file, opened through the file-system handles.
// Channel failures never leave it: their exception's number becomes the status.
//
// Each write reaches the file before the call returns, so that anything else reading the file sees
// it. An owner that alone reads the file back, and flushes or closes the stream when done, may ask
// it to gather back-to-back writes in memory (kGatherWrites) and hand them to the file in one
// write. What it holds goes out before any read, size query, end-of-file change, write elsewhere,
// flush, close or destruction; a failed write-out is the status of the call that caused it (Close
// raises it).

#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/file_rt_stream.h"

#include <vector>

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
    // With kWrite: gather back-to-back writes (see above).
    static constexpr std::uint32_t kGatherWrites = 0x40;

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
    // Writes out what the stream holds.
    std::int32_t Flush() override;

    // Writes out what the stream holds, raising the failure of that write; then closes the
    // channel, swallowing a failure of the close itself.
    virtual void Close();

private:
    // Runs a channel call and turns whatever it throws into the status.
    template <typename Call> std::int32_t Guarded(Call call);
    // Writes the gathered run at its position, raising a failure; nothing stays held after one.
    void PutHeld();
    // PutHeld with its failure as the status.
    std::int32_t WriteHeld();
    std::int32_t WriteThrough(std::uint64_t position, const void* buffer, std::uint64_t length,
                              std::uint64_t* count);

    FileChannel channel;
    bool gathers = false;
    std::vector<std::uint8_t> held;
    std::uint64_t heldAt = 0;
};
