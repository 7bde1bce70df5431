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

void SetPauseFunction(PauseFunction pause)
{
    installedPause.store(pause);
}

} // namespace DeviceManager
