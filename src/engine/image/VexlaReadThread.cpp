#include "engine/image/VexlaReadThread.h"

#include <stdexcept>

#include "core/TovinException.h"

VexlaReadThread::VexlaReadThread(const FileChannel& channel, uint64_t bufferSize, uint64_t bufferCount)
    : TovinThread(0), channel(channel), bufferCount(bufferCount), bufferSize(bufferSize)
{
    if (bufferCount == 0 || bufferSize == 0)
        throw std::invalid_argument("VexlaReadThread: empty ring");
    mutex.Create();
    slots.resize(bufferCount);
    for (Slot& slot : slots)
        slot.buffer = std::make_unique<uint8_t[]>(bufferSize);
    spaceEvent.Set();
    dataEvent.Reset();
}

VexlaReadThread::~VexlaReadThread()
{
    stopFlag = true;
    spaceEvent.Set();
    while (GetState() == kThreadStateSuspended)
        Resume();
    while (GetState() != kThreadStateFinished)
        SleepMs(1);
    mutex.Close();
}

void VexlaReadThread::MarkReaderEnded()
{
    CommonMutexLock lock(mutex);
    readerEnded = true;
    dataEvent.Set();
}

uint32_t VexlaReadThread::Body()
{
    // However the reader ends (end of file, stop, or an exception from the read), the consumer
    // must learn of it rather than wait for a signal that never comes.
    struct EndGuard
    {
        VexlaReadThread* ring;
        ~EndGuard() { ring->MarkReaderEnded(); }
    } guard{this};

    for (;;) {
        if (stopFlag)
            return 0;
        spaceEvent.Wait(kInfiniteWait);
        if (stopFlag)
            return 0;
        Slot& slot = slots[writeIndex];
        uint64_t done = 0;
        try {
            channel.Read(slot.buffer.get(), bufferSize, done);
        } catch (const TovinException& e) {
            CommonMutexLock lock(mutex);
            readFailure = e.GetNumber() != 0 ? e.GetNumber() : -1;
            throw;
        } catch (const std::exception& e) {
            const int32_t number = TovinException(e).GetNumber();
            CommonMutexLock lock(mutex);
            readFailure = number != 0 ? number : -1;
            throw;
        }
        slot.length = done;
        if (done == 0)
            return 0;
        writeIndex = (writeIndex + 1) % bufferCount;
        CommonMutexLock lock(mutex);
        ++filledCount;
        if (filledCount == bufferCount)
            spaceEvent.Reset();
        dataEvent.Set();
    }
}

const uint8_t* VexlaReadThread::GetFilledBuffer(uint64_t& length)
{
    dataEvent.Wait(kInfiniteWait);
    CommonMutexLock lock(mutex);
    if (filledCount == 0) {
        length = 0;
        return nullptr;
    }
    const Slot& slot = slots[readIndex];
    length = slot.length;
    return slot.buffer.get();
}

int32_t VexlaReadThread::GetReadFailure()
{
    CommonMutexLock lock(mutex);
    return readFailure;
}

void VexlaReadThread::ReleaseFilledBuffer()
{
    CommonMutexLock lock(mutex);
    if (filledCount == 0)
        return; // nothing was handed out
    readIndex = (readIndex + 1) % bufferCount;
    --filledCount;
    if (filledCount == 0 && !readerEnded)
        dataEvent.Reset();
    spaceEvent.Set();
}
