#include "devicemanager/DriveListHook.h"

#include <atomic>

namespace Api {

namespace {
// Read without the registry mutex: the shutdown reaches the list after it destroyed that mutex.
std::atomic<DriveListHook*> installedHook{nullptr};
std::atomic<uint32_t> transportMode{kDefaultTransportMode};
} // namespace

uint32_t GetTransportMode()
{
    return transportMode.load();
}

void SetTransportMode(uint32_t mode)
{
    transportMode.store(mode);
}

DriveListHook* GetDriveListHook()
{
    return installedHook.load();
}

void SetDriveListHook(DriveListHook* hook)
{
    installedHook.store(hook);
}

} // namespace Api
