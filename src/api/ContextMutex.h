// The mutex of one device or volume context, made on first use. Two threads that reach the first
// use at once get the same mutex.
#pragma once

#include <atomic>
#include <memory>

class CommonMutex;

namespace Api {

// Makes an unnamed mutex in `slot` when it holds none; the slot's mutex, or null when none can
// be made. The caller serialises calls on one slot.
CommonMutex* CreateMutexIfMissing(std::unique_ptr<CommonMutex>& slot);

class ContextMutex
{
public:
    ContextMutex();
    ~ContextMutex();
    ContextMutex(const ContextMutex&) = delete;
    ContextMutex& operator=(const ContextMutex&) = delete;

    // The context's mutex, created unnamed when there is none yet; null when that fails. Only
    // the first use takes the process-wide creation guard; later ones read the published mutex.
    CommonMutex* Get();

private:
    std::unique_ptr<CommonMutex> mutex;           // written under the creation guard
    std::atomic<CommonMutex*> published{nullptr}; // the mutex, once made
};

} // namespace Api
