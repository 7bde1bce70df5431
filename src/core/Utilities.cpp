/*
 * Implements the lockable heap buffer, the zeroing helper and access to the process-wide stack
 * walker. LockedBuffer keeps pointer, size and lock flag in step: each change of the block first
 * unlocks it, then allocates, and locks again last if that was asked for or was the case before.
 * Memory comes from the C heap, so it must go back through free.
 */
#include "core/Utilities.h"

#include <cstdlib>

#include "core/CountedPtr.h"
#include "platform/MemoryLock.h"

namespace {

// Allocation size with the reserve; 0 when it would overflow.
uint64_t WithReserve(uint64_t size, uint64_t reserve)
{
    // With a reserve of 4096 the sum itself cannot be 0, so callers can take 0 as overflow.
    return size > UINT64_MAX - reserve ? 0 : size + reserve;
}

} // namespace

uint32_t LockedBuffer::Allocate(uint64_t newSize, bool zeroed, bool lock)
{
    // The old block is gone even when the new allocation then fails.
    Free();
    const uint64_t bytes = lock ? WithReserve(newSize, lockReserve) : newSize;
    if (lock && bytes == 0)
        return kLockedBufferOutOfMemory;
    // Never ask for 0 bytes: the answer to that is not an allocation failure.
    const size_t request = bytes == 0 ? 1 : static_cast<size_t>(bytes);
    void* block = zeroed ? std::calloc(request, 1) : std::malloc(request);
    if (!block)
        return kLockedBufferOutOfMemory;
    data = static_cast<uint8_t*>(block);
    size = newSize;
    // If locking fails, the block stays allocated and usable although the result is not success.
    return lock ? Lock() : kLockedBufferSuccess;
}

uint32_t LockedBuffer::Resize(uint64_t newSize)
{
    if (!data)
        return Allocate(newSize, false, false);
    const bool wasLocked = locked;
    // realloc may move the block, so the lock must be released first. The contents are zeroed only
    // when the block is about to be freed; otherwise they must survive the move.
    Unlock(newSize == 0);
    if (newSize == 0) {
        std::free(data);
        data = nullptr;
        size = 0;
        return kLockedBufferSuccess;
    }
    const uint64_t bytes = wasLocked ? WithReserve(newSize, lockReserve) : newSize;
    if (bytes == 0)
        return kLockedBufferOutOfMemory;
    void* block = std::realloc(data, static_cast<size_t>(bytes));
    if (!block)
        return kLockedBufferOutOfMemory;
    data = static_cast<uint8_t*>(block);
    size = newSize;
    return wasLocked ? Lock() : kLockedBufferSuccess;
}

uint32_t LockedBuffer::Lock()
{
    if (locked)
        return kLockedBufferSuccess;
    // Covers the requested size without the reserve, the same length that Unlock passes.
    if (!platform::LockMemory(data, static_cast<size_t>(size)))
        return kLockedBufferLockFailed;
    locked = true;
    return kLockedBufferSuccess;
}

bool LockedBuffer::Unlock(bool zeroFirst)
{
    if (!locked)
        return true;
    locked = false;
    // Zeroed before the pages are unlocked, while they still cannot be swapped out.
    if (zeroFirst)
        ZeroBytes(data, size);
    return platform::UnlockMemory(data, static_cast<size_t>(size));
}

bool LockedBuffer::ZeroFill()
{
    if (!data)
        return false;
    ZeroBytes(data, size);
    return true;
}

void LockedBuffer::Free()
{
    // Does nothing on an unlocked or empty buffer, so Free can be called repeatedly and from the
    // destructor.
    Unlock(true);
    std::free(data);
    data = nullptr;
    size = 0;
}

void ZeroBytes(void* pointer, uint64_t count)
{
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(pointer);
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] = 0;
}

void FreeOwnedBuffer(void*& holder)
{
    std::free(holder);
    holder = nullptr;
}

StackWalker::StackWalker_IF* GetStackWalker()
{
    // Kept for the whole life of the process: exceptions built while other globals are being
    // destroyed at exit still find it.
    static CountedPtr<StackWalker::StackWalker_IF>* const walker =
        new CountedPtr<StackWalker::StackWalker_IF>(new StackWalker::DummyStackWalker());
    return walker->Get();
}
