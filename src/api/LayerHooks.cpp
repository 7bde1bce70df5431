// What the C interface lends the layers below it. Those layers declare a hook for each record of
// the interface they need (the API log, the volume and device contexts, the handle registries);
// the interface installs its implementations here while the library's objects start, so the
// hooks are in place wherever the interface is linked in.
#include "Planners/PlannerHooks.h"
#include "Planners/dvdvideo/VideoImageChecks.h"
#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "api/StorageGlobals.h"
#include "api/StorageProperties.h"
#include "api/VolumeContext.h"
#include "api/VolumeBody.h"
#include "api/VolumeTickle.h"
#include "api/image/VideoImageServices.h"
#include "core/ApiLog.h"
#include "core/Locks.h"
#include "core/StorageLog.h"
#include "devicemanager/DeviceRegistryHook.h"
#include "qs_storage.h"

namespace Api {

namespace {

// Never destroyed: lower layers may still log while the process's objects are destroyed.
template <class Hook> Hook& Lasting()
{
    // Each Hook type gets its own instance, built on the first call. Later calls return the same
    // object, so an address handed to a setter stays valid for the life of the process.
    static Hook* hook = new Hook();
    return *hook;
}

// Every method asks GetStorageGlobals() anew and caches nothing, so a log or mutex replaced there
// is seen on the next call. The pointers are borrowed; the globals keep ownership.
class ApiLogHookImpl final : public ApiLogHook
{
public:
    CommonMutex* GetMutex() override { return GetStorageGlobals().apiLogMutex.get(); }
    Storage::StorageLog* GetLog() override { return GetStorageGlobals().apiLog.get(); }
    uint32_t ReadClock() override { return GetStorageGlobals().clock(); }
    // Returned by reference, so the layer below can set the tick in the globals as well as read
    // it.
    uint32_t& CallStartTick() override { return GetStorageGlobals().callStartTick; }
};

// Turns records and handle numbers into the contexts behind them. A failed lookup shows as null,
// an empty value or false, not as a status code.
class PlannerHooksImpl final : public PlannerHooks
{
public:
    StreamVolume* GetVolume(VolumeContext& context) override { return context.volume.get(); }
    // A context fresh from OpenVolumeImage is still in kVolumeStateNone and answers false here;
    // any other state answers true.
    bool IsVolumeMountedOrCreated(VolumeContext& context) override { return context.state != kVolumeStateNone; }
    std::shared_ptr<void> FindImageDevice(const QS_StorageDevice& record,
                                          DeviceManager::MediaInfo*& mediaInfo) override
    {
        const DeviceContextRef context = FindDeviceContextForHandle(&record);
        if (context.get() == nullptr)
            return nullptr;
        // Written only when the device is found, so on a null result the caller's pointer is
        // unchanged. The returned pointer shares ownership of the context and keeps it alive while
        // the caller holds it.
        mediaInfo = context->mediaInfo;
        return context.shared();
    }
    std::string GetImageDevicePath(const QS_StorageDevice& record) override
    {
        const DeviceContextRef context = FindDeviceContextForHandle(&record);
        return context.get() != nullptr ? context->path : std::string();
    }
    CountedPtr<DeviceManager::media_rt_stream> GetImageDeviceStream(const QS_StorageDevice& record) override
    {
        const DeviceContextRef context = FindDeviceContextForHandle(&record);
        // An unknown record is not filtered out here: GetRawAccessStream receives null for it.
        return GetRawAccessStream(context.get());
    }
    std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* writeReporter) override
    {
        // A null reporter also fails the cast, so both no reporter and one of another kind give
        // null.
        auto* volumeReporter = dynamic_cast<VolumeTickleImplBase*>(writeReporter);
        if (volumeReporter == nullptr)
            return nullptr;
        return std::make_unique<CloseMediaTickleImpl>(*volumeReporter);
    }
    // The qualification matters: a plain MarkModified would find this member first and call itself
    // without end. The other forwarding methods here are qualified for the same reason.
    void MarkModified(VolumeContext& context) override { Api::MarkModified(context); }
    RegisteredVolume FindRegisteredVolume(uint32_t handleNumber) override
    {
        // The registry lookup takes a signed number. 0x7FFFFFFF is the largest that survives the
        // cast below; 0x80000000 would turn negative.
        if (handleNumber == 0 || handleNumber > 0x7FFFFFFF)
            return {};
        const VolumeContextRef context = FindVolumeContext(static_cast<int32_t>(handleNumber));
        // A context lacking a planner or a target counts as not registered, so a filled result has
        // both.
        if (context.get() == nullptr || !context->planner || !context->target)
            return {};
        // The shared reference comes along because the three raw pointers are only good while the
        // context lives.
        return {context.shared(), context.get(), context->planner.get(), context->target.get()};
    }
    int32_t OpenImageVolume(const std::string& path, uint32_t& handle) override
    {
        // The size counts the terminating null: a path of 6 characters gives 7. The record borrows
        // the path's own buffer, so it must not outlive this call.
        QS_String record{QS_StringType_Utf8, 0, path.size() + 1, const_cast<char*>(path.c_str())};
        return OpenImageFileVolume(&record, &handle);
    }
    void CloseImageVolume(uint32_t handle) override
    {
        // UnregisterVolumeHandle works on the local copy of the number, so the caller's own
        // variable keeps its old value.
        if (handle != 0)
            UnregisterVolumeHandle(&handle);
    }
    StreamVolume* FindHandleVolume(uint32_t handle) override
    {
        if (handle == 0)
            return nullptr;
        const QS_Volume record{handle};
        const VolumeContextRef context = FindVolumeContextForHandle(&record);
        // The reference ends with this call. The pointer is therefore usable only while the handle
        // stays registered or something else holds the context.
        return context.get() != nullptr ? context->volume.get() : nullptr;
    }
    bool RequestNextMedium(TickleImplBase* reporter, int32_t& answer) override
    {
        auto* volumeReporter = dynamic_cast<VolumeTickleImpl*>(reporter);
        if (volumeReporter == nullptr)
            return false;
        // True means the question was put, whatever the answer was. On false, the answer is left
        // untouched.
        answer = volumeReporter->RequestNextMedium(0);
        return true;
    }
    void SetVerifying(TickleImplBase* reporter, bool on) override
    {
        if (auto* volumeReporter = dynamic_cast<VolumeTickleImpl*>(reporter))
            volumeReporter->SetVerifying(on);
    }
    bool IsPlanned(VolumeContext& context) override { return context.prepared; }
};

// Gives the device manager access to the handle registry without its depending on the interface's
// context types.
class DeviceRegistryHookImpl final : public DeviceManager::DeviceRegistryHook
{
public:
    CommonMutex* GetRegistryMutex() override { return Api::GetRegistryMutex(); }
    uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle) override
    {
        return Api::FindHandleNumberByEngineDevice(deviceHandle);
    }
    bool FindDeviceContext(const QS_StorageDevice* device, uint32_t& engineDeviceHandle, uint32_t& kind) override
    {
        const DeviceContextRef context = FindDeviceContextForHandle(device);
        if (context.get() == nullptr)
            return false;
        // Both outputs are written only once the context is found; after false they hold what the
        // caller put there.
        engineDeviceHandle = context->engineDeviceHandle;
        kind = context->kind;
        return true;
    }
    bool UnregisterHandle(QS_StorageDevice* device) override { return Api::UnregisterHandle(device); }
    std::string TransportModeLine(uint32_t mode) override { return Api::TransportModeLine(mode); }
};

// The video-disc planners' checks, as the image copy asks for them.
class VideoImageServicesImpl final : public VideoImageServices
{
public:
    uint32_t FindImageLayerBreak(DeviceManager::Drive& drive, StreamVolume& image, const JobDescription* job,
                                 uint32_t imageSectors) override
    {
        return ::FindImageLayerBreak(drive, image, job, imageSectors);
    }
    int32_t ValidateLayerBreak(StreamVolume& image, uint32_t layerBreak) override
    {
        // The leading :: reaches the planners' function rather than this member, and the arguments
        // change places: the layer break goes first there.
        return ::ValidateLayerBreak(layerBreak, image);
    }
    int32_t CompareFileTrees(StreamVolume& first, StreamVolume& second, const std::string& root,
                             StepTickler* progress) override
    {
        return ::CompareFileTrees(root, first, second, progress);
    }
};

// Does its work in the constructor, so defining one object is enough to install the hooks.
struct HookInstaller
{
    HookInstaller()
    {
        SetApiLogHook(&Lasting<ApiLogHookImpl>());
        SetPlannerHooks(&Lasting<PlannerHooksImpl>());
        DeviceManager::SetDeviceRegistryHook(&Lasting<DeviceRegistryHookImpl>());
        // This one is handed over as a shared pointer, which carries its own ownership, so it
        // needs no Lasting instance.
        SetVideoImageServices(std::make_shared<VideoImageServicesImpl>());
    }
};
// Built during this file's static initialisation. The order between source files is not fixed by
// the language, so another file's static initialisers must not count on the hooks being set.
const HookInstaller installer;

} // namespace

} // namespace Api
