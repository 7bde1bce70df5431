/*
 * Both pauses load the installed function on each call and sleep for real only while it is null;
 * the atomic lets one thread swap it while others pause.
 */
#include "devicemanager/Pause.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace DeviceManager {

namespace {
std::atomic<PauseFunction> installedPause{nullptr};
}

void Pause(uint32_t milliseconds)
{
    if (PauseFunction pause = installedPause.load()) {
        pause(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void WakeablePause::Pause(uint32_t milliseconds)
{
    if (PauseFunction pause = installedPause.load()) {
        pause(milliseconds);
        return;
    }
    std::unique_lock lock(mutex_);
    // The predicate is tested under mutex_ before any waiting, so a Wake that comes first is not
    // lost.
    woken_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return awake_; });
}

void WakeablePause::Wake()
{
    {
        std::lock_guard lock(mutex_);
        awake_ = true;
    }
    woken_.notify_all();
}

void SetPauseFunction(PauseFunction pause)
{
    installedPause.store(pause);
}

} // namespace DeviceManager
