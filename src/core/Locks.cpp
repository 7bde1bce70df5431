#include "core/Locks.h"

#include "platform/Clock.h"

TovinAutoCriticalSection::TovinAutoCriticalSection(BaseCriticalSection* section) : section(section)
{
    if (section)
        section->Enter();
}

TovinAutoCriticalSection::~TovinAutoCriticalSection()
{
    if (section)
        section->Leave();
}

void InitializeStaticCriticalSection(StaticCriticalSection& cs)
{
    if (!cs.section)
        cs.section = new platform::CriticalSection();
}

void DeleteStaticCriticalSection(StaticCriticalSection& cs)
{
    delete cs.section;
    cs.section = nullptr;
}

void EnterStaticCriticalSection(StaticCriticalSection& cs)
{
    if (cs.section)
        cs.section->Enter();
}

void LeaveStaticCriticalSection(StaticCriticalSection& cs)
{
    if (cs.section)
        cs.section->Leave();
}

bool CommonMutex::Create(const char* name)
{
    handle = platform::NewMutex(name);
    return handle != nullptr;
}

bool CommonMutex::Close()
{
    if (!handle)
        return false;
    handle.reset();
    return true;
}

bool CommonMutex::Lock()
{
    return handle && handle->Wait(platform::kInfiniteWait) == platform::WaitResult::Signaled;
}

int32_t CommonMutex::TryLock()
{
    if (!handle)
        return -1;
    switch (handle->Wait(0)) {
    case platform::WaitResult::Signaled:
        return 1;
    case platform::WaitResult::Timeout:
        return 0;
    default:
        return -1;
    }
}

bool CommonMutex::Unlock()
{
    return handle && handle->Release();
}

CommonMutexLock::CommonMutexLock(CommonMutex* mutex) : mutex(mutex)
{
    if (mutex)
        mutex->Lock();
}

CommonMutexLock::~CommonMutexLock()
{
    if (mutex)
        mutex->Unlock();
}

CommonEvent::CommonEvent(bool manualReset, const char* name) : handle(platform::NewEvent(manualReset, name))
{
}

CommonEvent::~CommonEvent() = default;

bool CommonEvent::Wait(uint32_t timeoutMs)
{
    return handle && handle->Wait(timeoutMs) == platform::WaitResult::Signaled;
}

bool CommonEvent::Set()
{
    return handle && handle->Set();
}

bool CommonEvent::Reset()
{
    return handle && handle->Reset();
}

uint64_t MicrosecondClock()
{
    return platform::MicrosecondCounter();
}
