#include "engine/MediaLocks.h"

#include "core/Locks.h"

#include <memory>
#include <new>
#include <vector>

namespace {

struct MediaMutexPool
{
    std::mutex guard;
    std::vector<std::unique_ptr<CommonMutex>> all; // every mutex made; they live as long as the pool
    std::vector<CommonMutex*> free;
};

MediaMutexPool& Pool()
{
    static MediaMutexPool* pool = new MediaMutexPool(); // outlives every medium
    return *pool;
}

} // namespace

CommonMutex* TakeMediaMutex()
{
    MediaMutexPool& pool = Pool();
    std::lock_guard hold(pool.guard);
    if (!pool.free.empty()) {
        CommonMutex* mutex = pool.free.back();
        pool.free.pop_back();
        return mutex;
    }
    try {
        auto mutex = std::make_unique<CommonMutex>();
        if (!mutex->Create(nullptr))
            return nullptr;
        pool.free.reserve(pool.all.size() + 1); // a later return never allocates
        pool.all.push_back(std::move(mutex));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pool.all.back().get();
}

void ReturnMediaMutex(CommonMutex* mutex)
{
    if (mutex == nullptr)
        return;
    MediaMutexPool& pool = Pool();
    std::lock_guard hold(pool.guard);
    pool.free.push_back(mutex);
}

void WaitForIdleMediaMutexes()
{
    MediaMutexPool& pool = Pool();
    std::vector<CommonMutex*> every;
    {
        std::lock_guard hold(pool.guard);
        every.reserve(pool.all.size());
        for (const auto& mutex : pool.all)
            every.push_back(mutex.get());
    }
    // Without the guard: a holder of one of them may be handing another back meanwhile.
    for (CommonMutex* mutex : every) {
        mutex->Lock();
        mutex->Unlock();
    }
}

std::mutex& CopyRequestLock()
{
    static std::mutex* lock = new std::mutex(); // outlives every copy
    return *lock;
}
