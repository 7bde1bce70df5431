#include "api/DriveListHook.h"

#include <atomic>

namespace Api {

namespace {
// Read without the registry mutex: the shutdown reaches the list after it destroyed that mutex.
std::atomic<DriveListHook*> installedHook{nullptr};
} // namespace

DriveListHook* GetDriveListHook()
{
    return installedHook.load();
}

void SetDriveListHook(DriveListHook* hook)
{
    installedHook.store(hook);
}

} // namespace Api
