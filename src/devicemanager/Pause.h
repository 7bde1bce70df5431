// Every pause and poll interval of the device manager goes through one function, so that tests
// can run the watcher, the drive threads and the command retries without waiting in real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DeviceManager {

using PauseFunction = void (*)(uint32_t milliseconds);

void Pause(uint32_t milliseconds);
// Null restores the real sleep.
void SetPauseFunction(PauseFunction pause);

// The pause of a thread that is told to stop: Wake ends the pause under way and every later one at
// once, so that the thread's owner need not wait out an interval to join it. With a test's pause
// function installed, that function runs as for Pause.
class WakeablePause
{
public:
    void Pause(uint32_t milliseconds);
    void Wake();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
};

} // namespace DeviceManager
