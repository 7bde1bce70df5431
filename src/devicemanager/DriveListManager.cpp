#include "devicemanager/DriveListManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/ApiLog.h"
#include "devicemanager/DeviceRegistryHook.h"
#include "devicemanager/DriveListHook.h"
#include "core/Locks.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "devicemanager/EngineCalls.h"

namespace DeviceManager {

namespace {

constexpr int32_t kFatalError = -97011;
constexpr int32_t kInvalidParameter = -97038;
constexpr uint32_t kNoHandle = 0xFFFFFFFF;
constexpr uint32_t kEngineLogFolder = 8;
constexpr uint32_t kEngineModeInUse = 6;

// The client's function and context. Shared, so that a delivery that copied it under the
// registry mutex keeps it alive while an unregistration drops it.
struct CallbackHolder
{
    DeviceCallback function = nullptr;
    void* context = nullptr;
    std::atomic<int> activeDeliveries{0};
};

// Guarded by the registry mutex.
std::unique_ptr<DriveList> driveList;
std::shared_ptr<CallbackHolder> callbackHolder;
uint32_t openDeviceCount = 0;

std::mutex deliveryMutex;
std::condition_variable deliveryEnded;
thread_local const CallbackHolder* deliveringHolder = nullptr;

CommonMutex* RegistryMutex()
{
    DeviceRegistryHook* registry = GetDeviceRegistryHook();
    return registry != nullptr ? registry->GetRegistryMutex() : nullptr;
}

uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle)
{
    DeviceRegistryHook* registry = GetDeviceRegistryHook();
    return registry != nullptr ? registry->FindHandleNumberByEngineDevice(deviceHandle) : 0;
}

bool FindDeviceContext(const QS_StorageDevice* device, uint32_t& engineDeviceHandle, uint32_t& kind)
{
    DeviceRegistryHook* registry = GetDeviceRegistryHook();
    return registry != nullptr && registry->FindDeviceContext(device, engineDeviceHandle, kind);
}

// A list or drive released on one of the device manager's own threads would wait for that very
// thread; it goes on a thread of its own instead.
template <class Owned> void ReleaseOutsideLocks(Owned owned)
{
    if (OnDeviceManagerThread()) {
        std::thread([held = std::move(owned)]() mutable { held = Owned(); }).detach();
        return;
    }
    owned = Owned();
}

void WaitForDeliveries(const std::shared_ptr<CallbackHolder>& holder)
{
    if (!holder)
        return;
    // A delivery on this thread is the caller's own callback: waiting for it would never end.
    const int own = deliveringHolder == holder.get() ? 1 : 0;
    std::unique_lock<std::mutex> lock(deliveryMutex);
    deliveryEnded.wait(lock, [&] { return holder->activeDeliveries.load() <= own; });
}

uint32_t ClientEvent(uint32_t scannerEvent)
{
    switch (scannerEvent) {
    case ScannerEvent::MediumGone:
        return 1;
    case ScannerEvent::MediumArrived:
        return 2;
    case ScannerEvent::DevicesChanged:
        return 6;
    default:
        return 0;
    }
}

void DeviceCallbackAdapter(uint32_t event, Drive* drive, void*)
{
    const uint32_t clientEvent = ClientEvent(event);
    if (clientEvent == 0)
        return;
    std::shared_ptr<CallbackHolder> holder;
    DeviceCallback function = nullptr;
    void* context = nullptr;
    uint32_t handleNumber = 0;
    {
        CommonMutexLock lock(RegistryMutex());
        if (drive != nullptr)
            handleNumber = FindHandleNumberByEngineDevice(drive->GetEngineDeviceHandle());
        holder = callbackHolder;
        if (!holder || holder->function == nullptr)
            return;
        function = holder->function;
        context = holder->context;
        holder->activeDeliveries.fetch_add(1);
    }
    const CallbackHolder* outer = deliveringHolder;
    deliveringHolder = holder.get();
    try {
        function(clientEvent, handleNumber, context);
    } catch (...) {
        // A client callback's exception must not end the watcher or a drive thread.
    }
    deliveringHolder = outer;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        holder->activeDeliveries.fetch_sub(1);
    }
    deliveryEnded.notify_all();
}

DriveList* GetOrCreateLocked()
{
    if (!driveList) {
        try {
            driveList = std::make_unique<DriveList>(Api::GetTransportMode());
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::system_error&) {
            return nullptr;
        }
    }
    return driveList.get();
}

void LogEngineSettings()
{
    EngineCalls& engine = GetEngineCalls();
    char16_t folder[512] = {};
    uint32_t length = 0;
    if (EngineSucceeded(engine.GetEngineProperty(kEngineLogFolder, sizeof folder - sizeof(char16_t), folder, &length))) {
        size_t units = 0;
        while (units < std::size(folder) && folder[units] != 0)
            ++units;
        std::string text = WideToAnsi(std::u16string_view(folder, units));
        if (text.size() > 511)
            text.resize(511);
        Api::ApiLogError(0, "Ryx logging to folder: %s", text.c_str());
    }
    uint32_t mode = 0;
    if (!EngineSucceeded(engine.GetEngineProperty(kEngineModeInUse, sizeof mode, &mode, &length)))
        return;
    DeviceRegistryHook* registry = GetDeviceRegistryHook();
    if (Storage::StorageLog* log = Api::GetApiLog(); log != nullptr && registry != nullptr)
        log->LogLine("%s", registry->TransportModeLine(mode).c_str());
}

class DriveListHookImpl final : public Api::DriveListHook
{
public:
    bool Exists() override { return DriveListExists(); }
    void Rescan() override { RescanDriveList(); }
    bool GetOrCreate() override { return GetDriveList() != nullptr; }
    std::vector<uint32_t> CopyDriveClasses() override
    {
        CommonMutexLock lock(RegistryMutex());
        return driveList ? driveList->CopyDriveClasses() : std::vector<uint32_t>{};
    }
    bool HasDeviceCallback() override
    {
        CommonMutexLock lock(RegistryMutex());
        return callbackHolder != nullptr;
    }
    void StartNotifying() override
    {
        CommonMutexLock lock(RegistryMutex());
        if (driveList && callbackHolder)
            driveList->StartDeviceNotifications(DeviceCallbackAdapter, nullptr);
    }
    void StopNotifying() override { StopClientNotifications(); }
    uint32_t OpenDeviceCount() override { return GetOpenDeviceCount(); }
    void Destroy() override { DestroyDriveList(); }
};

DriveListHookImpl hookImpl;

// The C interface reaches the drive list from the moment the library is loaded.
struct HookInstaller
{
    HookInstaller() { Api::SetDriveListHook(&hookImpl); }
} hookInstaller;

} // namespace

DriveList* GetDriveList()
{
    CommonMutexLock lock(RegistryMutex());
    return GetOrCreateLocked();
}

bool DriveListExists()
{
    CommonMutexLock lock(RegistryMutex());
    return driveList != nullptr;
}

bool RescanDriveList()
{
    std::vector<CountedPtr<Drive>> dropped;
    bool changed = true;
    {
        CommonMutexLock lock(RegistryMutex());
        if (driveList)
            changed = driveList->Rescan(dropped);
    }
    ReleaseOutsideLocks(std::move(dropped));
    return changed;
}

CountedPtr<Drive> GetDriveForDeviceHandle(uint32_t engineDeviceHandle)
{
    if (!DriveListExists()) {
        if (GetDriveList() == nullptr)
            return {};
        LogEngineSettings();
    }
    CountedPtr<Drive> result;
    CommonMutexLock lock(RegistryMutex());
    if (driveList)
        driveList->FindDriveByDeviceHandle(engineDeviceHandle, result);
    return result;
}

CountedPtr<Drive> GetDriveForHandle(const QS_StorageDevice* device)
{
    uint32_t engineDeviceHandle = kNoHandle;
    {
        CommonMutexLock lock(RegistryMutex());
        uint32_t found = kNoHandle;
        uint32_t kind = 0;
        if (FindDeviceContext(device, found, kind))
            engineDeviceHandle = found;
    }
    return GetDriveForDeviceHandle(engineDeviceHandle);
}

int32_t SetStorageDeviceCallbackBody(const uint32_t* command, void*, DeviceCallback callback, void* context)
{
    if (command == nullptr)
        return kInvalidParameter;
    switch (*command) {
    case kRegisterCallback: {
        CommonMutexLock lock(RegistryMutex());
        DriveList* list = GetOrCreateLocked();
        if (list == nullptr)
            return kFatalError;
        if (callbackHolder) {
            callbackHolder->function = callback;
            callbackHolder->context = context;
        } else {
            try {
                callbackHolder = std::make_shared<CallbackHolder>();
                callbackHolder->function = callback;
                callbackHolder->context = context;
            } catch (const std::bad_alloc&) {
                callbackHolder.reset();
            }
        }
        list->StartDeviceNotifications(DeviceCallbackAdapter, nullptr);
        return 0;
    }
    case kUnregisterCallback: {
        std::shared_ptr<CallbackHolder> old;
        std::unique_ptr<DriveList> retired;
        {
            CommonMutexLock lock(RegistryMutex());
            if (!callbackHolder)
                return 0;
            if (driveList)
                driveList->StopDeviceNotifications();
            old = std::move(callbackHolder);
            if (openDeviceCount == 0)
                retired = std::move(driveList);
        }
        WaitForDeliveries(old);
        ReleaseOutsideLocks(std::move(retired));
        return 0;
    }
    default:
        return kInvalidParameter;
    }
}

int32_t CloseStorageDeviceBody(QS_StorageDevice* device)
{
    uint32_t engineDeviceHandle = kNoHandle;
    uint32_t kind = 0;
    if (!FindDeviceContext(device, engineDeviceHandle, kind))
        return kInvalidParameter;
    {
        CountedPtr<Drive> drive;
        bool isDrive = false;
        {
            CommonMutexLock lock(RegistryMutex());
            isDrive = FindDeviceContext(device, engineDeviceHandle, kind) && kind == 0;
        }
        if (isDrive) {
            drive = GetDriveForHandle(device);
            if (!drive)
                return kInvalidParameter;
        }
        // The share is dropped outside the registry mutex; it may be the last of a drive that
        // a rescan dropped.
        ReleaseOutsideLocks(std::move(drive));
    }
    DeviceRegistryHook* registry = GetDeviceRegistryHook();
    if (registry == nullptr || !registry->UnregisterHandle(device))
        return kInvalidParameter;
    std::unique_ptr<DriveList> retired;
    {
        CommonMutexLock lock(RegistryMutex());
        if (openDeviceCount > 0) {
            --openDeviceCount;
            if (openDeviceCount == 0 && !callbackHolder)
                retired = std::move(driveList);
        }
    }
    ReleaseOutsideLocks(std::move(retired));
    return 0;
}

void CountOpenedDevice()
{
    CommonMutexLock lock(RegistryMutex());
    ++openDeviceCount;
}

uint32_t GetOpenDeviceCount()
{
    CommonMutexLock lock(RegistryMutex());
    return openDeviceCount;
}

uint32_t GetDeviceChangeCounter(uint32_t queryId, uint32_t, uint32_t* counter)
{
    if (queryId != 1 || counter == nullptr)
        return 0x20003;
    return GetEngineCalls().GetDeviceChangeCounter(counter);
}

void StopClientNotifications()
{
    std::shared_ptr<CallbackHolder> old;
    {
        CommonMutexLock lock(RegistryMutex());
        if (driveList)
            driveList->StopDeviceNotifications();
        old = std::move(callbackHolder);
    }
    WaitForDeliveries(old);
}

void DestroyDriveList()
{
    std::unique_ptr<DriveList> retired;
    {
        CommonMutexLock lock(RegistryMutex());
        retired = std::move(driveList);
    }
    ReleaseOutsideLocks(std::move(retired));
}

} // namespace DeviceManager
