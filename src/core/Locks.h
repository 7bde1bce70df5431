// Critical sections, mutexes, events, per-thread values and the microsecond clock.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Sync.h"

class BaseCriticalSection
{
public:
    virtual ~BaseCriticalSection() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

// Recursive for the owning thread.
class WinCriticalSection : public BaseCriticalSection
{
public:
    WinCriticalSection() = default;
    ~WinCriticalSection() override = default;
    WinCriticalSection(const WinCriticalSection&) = delete;
    WinCriticalSection& operator=(const WinCriticalSection&) = delete;

    void Enter() override { section.Enter(); }
    void Leave() override { section.Leave(); }

private:
    platform::CriticalSection section;
};

class TovinCriticalSection : public WinCriticalSection
{
public:
    TovinCriticalSection() = default;
    ~TovinCriticalSection() override = default;
};

// Enters on construction and leaves on destruction, also while an exception passes.
class TovinAutoCriticalSection
{
public:
    explicit TovinAutoCriticalSection(BaseCriticalSection* section);
    explicit TovinAutoCriticalSection(BaseCriticalSection& section) : TovinAutoCriticalSection(&section) {}
    virtual ~TovinAutoCriticalSection();
    TovinAutoCriticalSection(const TovinAutoCriticalSection&) = delete;
    TovinAutoCriticalSection& operator=(const TovinAutoCriticalSection&) = delete;

private:
    BaseCriticalSection* section;
};

// A critical section that is plain storage, usable before any global object is constructed
// (it is constant-initialised); set up and torn down by the two functions below.
struct StaticCriticalSection
{
    platform::CriticalSection* section = nullptr;
};
void InitializeStaticCriticalSection(StaticCriticalSection& cs);
void DeleteStaticCriticalSection(StaticCriticalSection& cs);
void EnterStaticCriticalSection(StaticCriticalSection& cs); // nothing before initialisation
void LeaveStaticCriticalSection(StaticCriticalSection& cs);

// Holder of one mutex handle, recursive for its owning thread.
class CommonMutex
{
public:
    CommonMutex() = default;
    ~CommonMutex() = default;
    CommonMutex(const CommonMutex&) = delete;
    CommonMutex& operator=(const CommonMutex&) = delete;

    // Named mutexes are shared by every holder in the process that names them; null or empty
    // makes an unnamed one. True when a handle was obtained.
    bool Create(const char* name = nullptr);
    bool Close();
    bool IsCreated() const { return handle != nullptr; }
    bool Lock();       // no time limit; false when abandoned, failed or without a handle
    int32_t TryLock(); // 1 acquired, 0 busy, -1 any other outcome
    bool Unlock();     // false without a handle or when the caller does not own it

private:
    std::shared_ptr<platform::Mutex> handle;
};

// Scoped lock over a CommonMutex: takes it without a time limit and goes on whatever the
// outcome; releases it on destruction. A null mutex is ignored.
class CommonMutexLock
{
public:
    explicit CommonMutexLock(CommonMutex* mutex);
    explicit CommonMutexLock(CommonMutex& mutex) : CommonMutexLock(&mutex) {}
    virtual ~CommonMutexLock();
    CommonMutexLock(const CommonMutexLock&) = delete;
    CommonMutexLock& operator=(const CommonMutexLock&) = delete;

private:
    CommonMutex* mutex;
};

constexpr uint32_t kInfiniteWait = platform::kInfiniteWait;

class CommonWaitable
{
public:
    virtual bool Wait(uint32_t timeoutMs = kInfiniteWait) = 0;
    virtual platform::Event* GetHandle() const = 0;

protected:
    virtual ~CommonWaitable() = default;
};

class CommonEvent : public CommonWaitable
{
public:
    // Not signalled at first. Named events are shared by the whole process.
    explicit CommonEvent(bool manualReset, const char* name = nullptr);
    CommonEvent(const CommonEvent&) = delete;
    CommonEvent& operator=(const CommonEvent&) = delete;

    bool Wait(uint32_t timeoutMs = kInfiniteWait) override; // true when signalled in time
    platform::Event* GetHandle() const override { return handle.get(); }
    virtual bool Set();
    virtual bool Reset();
    virtual ~CommonEvent();

private:
    std::shared_ptr<platform::Event> handle;
};

// `count` values of type T per thread, each thread's block made on its first access and kept
// (also after the thread ended) until the object is destroyed.
template <typename T> class tls_data : public TovinCriticalSection
{
public:
    explicit tls_data(uint64_t count = 1, T initialValue = T())
        : tlsIndex(platform::AllocateThreadSlot()), count(count), initialValue(initialValue)
    {
    }

    ~tls_data() override
    {
        platform::FreeThreadSlot(tlsIndex);
        while (blocks) {
            std::unique_ptr<Block> next = std::move(blocks->next);
            blocks = std::move(next);
        }
    }

    tls_data(const tls_data&) = delete;
    tls_data& operator=(const tls_data&) = delete;

    // The reference stays valid until the object is destroyed; only the calling thread uses it.
    T& operator[](uint64_t index)
    {
        if (index >= count)
            throw std::out_of_range("tls_data::operator[index] - invalid index");
        TovinAutoCriticalSection guard(this);
        auto* block = static_cast<Block*>(platform::GetThreadSlot(tlsIndex));
        if (!block) {
            auto fresh = std::make_unique<Block>();
            fresh->values.assign(count, initialValue);
            block = fresh.get();
            platform::SetThreadSlot(tlsIndex, block);
            fresh->next = std::move(blocks);
            blocks = std::move(fresh);
        }
        return block->values[index];
    }

private:
    struct Block
    {
        std::unique_ptr<Block> next;
        std::vector<T> values;
    };

    uint32_t tlsIndex;
    std::unique_ptr<Block> blocks;
    uint64_t count;
    T initialValue;
};

// Microseconds of the high-resolution monotonic clock.
uint64_t MicrosecondClock();
