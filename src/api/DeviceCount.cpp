/*
 * Counts the drives the client may see and, in the same call, replaces the process-wide class
 * filter. The filter is stored first, then the drive list is rescanned or created, and both are
 * copied out for counting.
 */
#include "api/DeviceCount.h"

#include <vector>

#include "devicemanager/DriveListHook.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "core/Locks.h"

namespace Api {

namespace {
constexpr uint32_t kKnownClassBits = 0x3;
}

DeviceVisibility& GetDeviceVisibility()
{
    static DeviceVisibility visibility;
    return visibility;
}

int32_t StorageDeviceCount(uint32_t flags, uint32_t* count)
{
    if (count == nullptr)
        return QS_StorageError_InvalidParameter;
    *count = 0;
    if ((flags & ~kKnownClassBits) != 0)
        return QS_StorageError_InvalidParameter;
    {
        CommonMutexLock lock(GetRegistryMutex());
        DeviceVisibility& visibility = GetDeviceVisibility();
        // Request bits are not class values: flags 2 clears optical and sets tape, so only drives
        // of class 4 count.
        visibility.optical = flags == 0 || (flags & 0x1) != 0;
        visibility.tape = flags == 0 || (flags & 0x2) != 0;
    }
    DriveListHook* driveList = GetDriveListHook();
    if (driveList != nullptr && driveList->Exists())
        driveList->Rescan();
    if (driveList == nullptr || !driveList->GetOrCreate())
        return QS_StorageError_FatalError;
    std::vector<uint32_t> classes;
    DeviceVisibility visibility;
    {
        // Classes and filter are copied under one lock, so the counting loop needs none.
        CommonMutexLock lock(GetRegistryMutex());
        classes = driveList->CopyDriveClasses();
        visibility = GetDeviceVisibility();
    }
    // An empty list is an error, but drives that are all filtered out give success with a count of
    // 0.
    if (classes.empty())
        return QS_StorageError_DeviceError;
    for (uint32_t deviceClass : classes)
        if (visibility.IsVisible(deviceClass))
            ++*count;
    return 0;
}

} // namespace Api

extern "C" int32_t QS_GetStorageDeviceCount(uint32_t deviceClasses, uint32_t* count)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_GetStorageDeviceCount(0x%08x, %u)", deviceClasses, Api::Peek(count));
        return Api::StorageDeviceCount(deviceClasses, count);
    });
}
