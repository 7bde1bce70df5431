// The typed lookup of an opened medium with its mutex taken (its own, or its device's: see
// MediaLocks.h). The lookup notes the mutex under the table mutex and takes it only after that
// mutex is released (the engine's lock order).
#pragma once

#include "core/Locks.h"
#include "engine/DeviceList.h"
#include "engine/QorHandle.h"
#include "engine/QorMedia.h"
#include "engine/devices/QorDevice.h"

#include <cstdint>
#include <memory>
#include <type_traits>

// The medium of `handle` (slot types 2, 3 and 4 only, `type` receiving the type) with its mutex
// held, or null: while lookups are disabled, for any other slot, a medium without a device, or
// when the slot was closed while the mutex was awaited. The caller releases it with UnlockMedia.
template <class Media> Media* LockMediaByHandle(uint32_t handle, uint32_t* type)
{
    struct Noted
    {
        CommonMutex* mutex = nullptr;
        std::shared_ptr<CommonMutex> own; // keeps the medium's own mutex alive while it is awaited
    };
    auto note = [](QorHandle* media, void* context) {
        const auto* medium = static_cast<const Media*>(media);
        auto* noted = static_cast<Noted*>(context);
        if (medium->device == nullptr)
            return;
        if constexpr (std::is_base_of_v<QorMedia, Media>) {
            noted->own = medium->ownMutex;
            noted->mutex = medium->Mutex();
        } else {
            noted->mutex = medium->device->mutex;
        }
    };
    Noted noted;
    QorHandle* object = LookupOpenMediaLocked(handle, type, note, &noted);
    if (object == nullptr || noted.mutex == nullptr || !noted.mutex->Lock())
        return nullptr;
    if (noted.own == nullptr) {
        if (IsHandleOf(handle, object) == nullptr) {
            noted.mutex->Unlock();
            return nullptr;
        }
        return static_cast<Media*>(object);
    }
    // The medium may have been closed meanwhile (its mutex lives on in `noted`): the slot must
    // still hold the same medium with the same mutex, which the table mutex shows.
    Noted again;
    uint32_t typeAgain = 0;
    if (LookupOpenMediaLocked(handle, &typeAgain, note, &again) != object || again.mutex != noted.mutex) {
        noted.mutex->Unlock();
        return nullptr;
    }
    return static_cast<Media*>(object);
}
