// Read-ahead ring of an image transfer: one reader thread fills a fixed ring of equal buffers from
// a file in order while the transferring thread takes them in the same order, so that reading the
// image overlaps writing it. All buffers are allocated at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Locks.h"
#include "core/Threads.h"
#include "filesystem/FileChannel.h"

class VexlaReadThread : public TovinThread
{
public:
    // The thread is created suspended: it reads nothing until Resume. Reading starts at the
    // channel's current position.
    VexlaReadThread(const FileChannel& channel, uint64_t bufferSize, uint64_t bufferCount);
    // Stops the reader (resuming it if it never ran) and joins it; no read is in flight after.
    ~VexlaReadThread() override;

    VexlaReadThread(const VexlaReadThread&) = delete;
    VexlaReadThread& operator=(const VexlaReadThread&) = delete;

    // The next buffer in file order and its valid length; null and 0 once the reader has ended
    // (end of file, stop or a failed read) and no filled buffer waits. Blocks only while the ring
    // is empty and the reader still runs.
    const uint8_t* GetFilledBuffer(uint64_t& length);
    // Gives the buffer last returned by GetFilledBuffer back to the reader.
    void ReleaseFilledBuffer();

    // The library exception number of the read that ended the reader, or 0 when it ended at the
    // end of the file, by a stop, or is still reading.
    int32_t GetReadFailure();

    uint64_t GetBufferSize() const { return bufferSize; }
    uint64_t GetBufferCount() const { return bufferCount; }

    uint32_t Body() override;

private:
    struct Slot
    {
        std::unique_ptr<uint8_t[]> buffer;
        uint64_t length = 0;
    };

    void MarkReaderEnded();

    volatile bool stopFlag = false;
    FileChannel channel;
    uint64_t bufferCount;
    uint64_t bufferSize;
    uint64_t writeIndex = 0;
    uint64_t readIndex = 0;
    uint64_t filledCount = 0; // under the mutex
    std::vector<Slot> slots;
    CommonMutex mutex;
    CommonEvent dataEvent{true};
    CommonEvent spaceEvent{true};
    // Sticky end of data, under the mutex: the data event stays signalled once it is set.
    bool readerEnded = false;
    int32_t readFailure = 0; // under the mutex
};
