// Tray control, device state, the last error, exclusive access and erasing.
#include "api/DeviceOperations.h"

#include <string>

#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/DeviceTickle.h"
#include "core/Tickler.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Locks.h"
#include "devicemanager/DriveListManager.h"

namespace Api {

namespace {

// GetState answers one of these three values: path devices get ready outright, and a handle
// without a drive gets not ready along with an error status.
constexpr uint32_t kStateReady = 17;
constexpr uint32_t kStateNotReady = 70;
constexpr uint32_t kStateChanging = 71;
// Neither take (1) nor query (4): the drive releases its exclusive access.
constexpr uint32_t kReleaseAccess = 2;
// One leading byte that GetError sets to 1, then the four sense bytes of the stream.
constexpr uint32_t kErrorDetailSize = 5;
constexpr uint32_t kEraseOperation = 7;

// A null context answers false, so a true result also proves the context exists. Callers have to
// refuse an unknown handle separately: ExclusiveAccess tests the context itself, while TrayControl
// and GetState rely on the drive lookup that follows.
bool IsPathDevice(const DeviceContext* context)
{
    return context != nullptr && (context->kind == DeviceKind::ImageFile || context->kind == DeviceKind::Folder);
}

} // namespace

// A medium that is present but not yet read still counts as changing; only MediumRead makes the
// drive ready. A state added to the drive later falls into the default and shows as not ready.
uint32_t ClientDriveState(uint32_t driveState)
{
    switch (driveState) {
    case DeviceManager::DriveState::Changing:
    case DeviceManager::DriveState::MediumPresent:
        return kStateChanging;
    case DeviceManager::DriveState::MediumRead:
        return kStateReady;
    default:
        return kStateNotReady;
    }
}

int32_t TrayControl(QS_StorageDevice* device, int32_t action)
{
    DeviceContextRef context = FindDeviceContextForHandle(device);
    if (IsPathDevice(context))
        return QS_StorageError_InvalidParameter;
    CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(device);
    if (!drive)
        return QS_StorageError_InvalidParameter;
    // The drive's own failure code is dropped here: any nonzero result reaches the client as the
    // one device error.
    return drive->TrayControl(static_cast<uint32_t>(action)) == 0 ? 0 : QS_StorageError_DeviceError;
}

int32_t GetState(QS_StorageDevice* device, uint32_t* state)
{
    if (state == nullptr)
        return QS_StorageError_InvalidParameter;
    DeviceContextRef context = FindDeviceContextForHandle(device);
    // An image file or folder has no medium to wait for, so it is ready at once and no drive is
    // looked up.
    if (IsPathDevice(context)) {
        *state = kStateReady;
        return 0;
    }
    CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(device);
    // The state is written although the call fails, because the export dumps and logs it whatever
    // the status is.
    if (!drive) {
        *state = kStateNotReady;
        return QS_StorageError_InvalidParameter;
    }
    *state = ClientDriveState(drive->GetState());
    return 0;
}

int32_t ExclusiveAccess(QS_StorageDevice* device, const uint32_t* mode, const QS_String* clientName,
                        QS_String* owner)
{
    DeviceContextRef context = FindDeviceContextForHandle(device);
    if (!context || IsPathDevice(context))
        return QS_StorageError_InvalidParameter;
    CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(device);
    if (!drive || mode == nullptr)
        return QS_StorageError_InvalidParameter;
    uint32_t flags = 0;
    // Modes 1 and 2 both take the access, 3 releases it and 4 only asks. Any other mode is refused
    // before the drive is touched.
    switch (static_cast<int32_t>(*mode)) {
    case 1:
    case 2:
        flags = DeviceManager::AccessFlag::Take;
        break;
    case 3:
        flags = kReleaseAccess;
        break;
    case 4:
        flags = DeviceManager::AccessFlag::Query;
        break;
    default:
        return QS_StorageError_InvalidParameter;
    }
    // The string goes in as the client's name, and after a locked result it is what `owner`
    // receives, so it must outlive the block below.
    std::string name = QsString::ToString(clientName);
    int32_t result = 0;
    {
        // The context's mutex covers only the drive's call; translating the result and filling
        // `owner` happen after it is released.
        CommonMutexLock lock(DeviceContext::GetMutex(context.get()));
        result = drive->ExclusiveAccess(name, flags);
    }
    const int32_t status = result == 0 ? 0 : TranslateTovinException(result);
    // `owner` is written only when the access is locked; after any other result the client's
    // string stays as it was.
    if (status == QS_StorageError_DeviceLocked && owner != nullptr)
        QsString::AssignFromString(owner, name, nullptr);
    return status;
}

int32_t GetError(QS_StorageDevice* device, uint32_t size, uint8_t* detail)
{
    // Checked before the device lookup, since five bytes are written unconditionally further down.
    // In a larger buffer the bytes after the fifth are left alone.
    if (detail == nullptr || size < kErrorDetailSize)
        return QS_StorageError_InvalidParameter;
    DeviceAccess access = LookUpDeviceStream(device);
    if (!access.stream)
        return QS_StorageError_InvalidParameter;
    detail[0] = 1;
    access.stream->GetLastSense(&detail[1], &detail[2], &detail[3], &detail[4]);
    return 0;
}

int32_t EraseMedia(QS_StorageDevice* device, int32_t eraseType, QS_ProgressCallback callback, void* callbackContext)
{
    DeviceAccess access = LookUpDevice(device);
    if (!access.context || access.IsPathDevice() || !access.drive)
        return QS_StorageError_InvalidParameter;
    // Held through the wait and the whole erase, so calls that need this context's mutex, such as
    // ExclusiveAccess, block until the erase is over. It is declared after `access` and thus
    // released before the context reference goes.
    CommonMutexLock lock(DeviceContext::GetMutex(access.context.get()));
    if (!access.drive->WaitForMediaState())
        return QS_StorageError_DeviceNotReady;
    CountedPtr<DeviceManager::media_rt_stream> stream = access.drive->GetMediaStream();
    // The range keeps a pointer to the reporter, so the reporter must be declared first and
    // destroyed last.
    DeviceTickleImpl reporter(callback, callbackContext, access.HandleNumber(), kEraseOperation);
    Tickler range(&reporter);
    // A missing stream becomes -1 and takes the same path as a failed erase: the reporter is told
    // of the error and the call returns it.
    const int32_t result =
        stream ? stream->Erase(static_cast<uint32_t>(eraseType), 0, 0, ReportPercentToSubRange, &range) : -1;
    if (result != 0) {
        reporter.ReportStatus(QS_StorageError_DeviceError);
        return QS_StorageError_DeviceError;
    }
    // Full progress is reported only after success; the failure path has already returned with a
    // status report instead.
    range.ReportFraction(1.0);
    return 0;
}

} // namespace Api

extern "C" int32_t QS_StorageDevice_TrayControl(QS_StorageDevice* device, int32_t action)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_TrayControl(0x%08x, 0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device),
                          Api::DeviceKindArg(device), Api::DeviceNameArg(device), static_cast<uint32_t>(action));
        return Api::TrayControl(device, action);
    });
}

extern "C" int32_t QS_StorageDevice_GetState(QS_StorageDevice* device, uint32_t* state)
{
    return Api::RunExportWith(
        [&] {
            Api::ApiCallTrace("QS_StorageDevice_GetState(0x%08x, 0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device),
                              Api::DeviceKindArg(device), Api::DeviceNameArg(device), Api::Peek(state));
            const int32_t status = Api::GetState(device, state);
            if (state != nullptr)
                Api::ApiDumpBuffer(Api::LogCategory::Device, sizeof *state, state, Api::kDumpOut);
            return status;
        },
        [&](int32_t status) {
            // The result line shows the state next to the status: a ready device logs "0:17".
            Api::ApiLogResultFormat(status, "%d:%d", static_cast<int>(status), static_cast<int>(Api::Peek(state)));
        });
}

extern "C" int32_t QS_StorageDevice_ExclusiveAccess(QS_StorageDevice* device, uint32_t mode, QS_String* clientName,
                                                    QS_String* owner)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_ExclusiveAccess(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device), mode,
                          Api::PointerArg(clientName), Api::PointerArg(owner));
        const uint32_t ownMode = mode;
        return Api::ExclusiveAccess(device, &ownMode, clientName, owner);
    });
}

extern "C" int32_t QS_StorageDevice_GetError(QS_StorageDevice* device, uint32_t size, uint8_t* detail)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetError(0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device), size,
                          Api::PointerArg(detail));
        const int32_t status = Api::GetError(device, size, detail);
        if (detail != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Device, size, detail, Api::kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_EraseMedia(QS_StorageDevice* device, int32_t eraseType,
                                               QS_ProgressCallback callback, void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_EraseMedia(0x%08x, 0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device),
                          static_cast<uint32_t>(eraseType), Api::PointerArg(reinterpret_cast<const void*>(callback)),
                          Api::PointerArg(context));
        return Api::EraseMedia(device, eraseType, callback, context);
    });
}
