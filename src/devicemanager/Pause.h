// Every pause and poll interval of the device manager goes through one function, so that tests
// can run the watcher, the drive threads and the command retries without waiting in real time.
#pragma once

#include <cstdint>

namespace DeviceManager {

using PauseFunction = void (*)(uint32_t milliseconds);

void Pause(uint32_t milliseconds);
// Null restores the real sleep.
void SetPauseFunction(PauseFunction pause);

} // namespace DeviceManager
