/*
 * Double-checked creation: an atomic pointer serves the fast path, and one lock shared by all
 * contexts covers the slow one.
 */
#include "api/ContextMutex.h"

#include <mutex>
#include <new>

#include "core/Locks.h"

namespace Api {

namespace {
std::mutex& CreationGuard()
{
    static std::mutex guard;
    return guard;
}
} // namespace

CommonMutex* CreateMutexIfMissing(std::unique_ptr<CommonMutex>& slot)
{
    if (!slot) {
        auto created = std::unique_ptr<CommonMutex>(new (std::nothrow) CommonMutex);
        if (!created || !created->Create())
            return nullptr;
        slot = std::move(created);
    }
    return slot.get();
}

ContextMutex::ContextMutex() = default;

ContextMutex::~ContextMutex()
{
    if (mutex)
        mutex->Close();
}

CommonMutex* ContextMutex::Get()
{
    if (CommonMutex* made = published.load(std::memory_order_acquire))
        return made;
    std::lock_guard<std::mutex> guard(CreationGuard());
    CommonMutex* made = CreateMutexIfMissing(mutex);
    // The release store pairs with the acquire load above, so the pointer is seen only after
    // Create has finished. A failure publishes null, and the next call tries again.
    published.store(made, std::memory_order_release);
    return made;
}

} // namespace Api
