#include "engine/MediaLocks.h"

#include "core/Locks.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Every media mutex still alive, for WaitForIdleMediaMutexes.
struct MediaMutexList
{
    std::mutex guard;
    std::vector<std::weak_ptr<CommonMutex>> made;
};

MediaMutexList& List()
{
    static MediaMutexList* list = new MediaMutexList(); // outlives every medium
    return *list;
}

} // namespace

std::shared_ptr<CommonMutex> MakeMediaMutex()
{
    try {
        auto mutex = std::make_shared<CommonMutex>();
        if (!mutex->Create(nullptr))
            return nullptr;
        MediaMutexList& list = List();
        std::lock_guard hold(list.guard);
        std::erase_if(list.made, [](const std::weak_ptr<CommonMutex>& entry) { return entry.expired(); });
        list.made.push_back(mutex);
        return mutex;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void WaitForIdleMediaMutexes()
{
    std::vector<std::shared_ptr<CommonMutex>> alive;
    {
        MediaMutexList& list = List();
        std::lock_guard hold(list.guard);
        for (const std::weak_ptr<CommonMutex>& entry : list.made)
            if (auto mutex = entry.lock())
                alive.push_back(std::move(mutex));
    }
    // Without the guard: a holder of one of them may be opening another medium meanwhile.
    for (const auto& mutex : alive) {
        mutex->Lock();
        mutex->Unlock();
    }
}

std::mutex& CopyRequestLock()
{
    static std::mutex* lock = new std::mutex(); // outlives every copy
    return *lock;
}
