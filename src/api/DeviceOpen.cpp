// Opening and closing device handles: drives of the drive list by their visible index, image
// files and folders by path, and the device callback registration.
#include "api/DeviceOpen.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/DeviceCount.h"
#include "api/DeviceImageOpen.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "devicemanager/DriveListManager.h"
#include "platform/HostFiles.h"

namespace Api {

namespace {

void SetEmptyText(QS_String& text)
{
    text.type = QS_StringType_Utf8;
    text.reserved = 0;
    text.size = 0;
    text.buffer = nullptr;
}

bool IsFolder(const std::string& path)
{
    platform::HostAttributeData data;
    return !path.empty() && platform::GetHostAttributes(path, data) &&
           (data.attributes & platform::kHostAttributeDirectory) != 0;
}

bool Exists(const std::string& path)
{
    platform::HostAttributeData data;
    return !path.empty() && platform::GetHostAttributes(path, data);
}

// The open by path after the record got its number: kind, name and what the kind opens.
int32_t OpenPathInto(DeviceContext& context, QS_StorageDevice& record, const std::string& path,
                     CreatedImage& created)
{
    context.path = path;
    context.nameBuffer.reset(new char[path.size() + 1]);
    std::memcpy(context.nameBuffer.get(), path.c_str(), path.size() + 1);
    record.name.type = QS_StringType_Utf8;
    record.name.reserved = 0;
    record.name.size = path.size() + 1;
    record.name.buffer = context.nameBuffer.get();
    SetEmptyText(record.jobPath);
    if (IsFolder(path)) {
        context.kind = record.kind = DeviceKind::Folder;
        return 0;
    }
    context.kind = record.kind = DeviceKind::ImageFile;
    if (const int32_t status = SettleImagePath(path, created))
        return status;
    return OpenImageFileRecord(context, created.path.empty() && Exists(path), &created);
}

} // namespace

int32_t OpenDeviceByPath(QS_StorageDevice* record, const std::string& path)
{
    CommonMutexLock lock(GetRegistryMutex());
    if (DeviceManager::GetDriveList() == nullptr)
        return QS_StorageError_FatalError;
    std::unique_ptr<DeviceContext> context;
    CreatedImage created;
    int32_t status = 0;
    try {
        context = std::make_unique<DeviceContext>();
        context->handleNumber = record->handle = AllocateDeviceHandleId();
        record->reserved = 0;
        status = OpenPathInto(*context, *record, path, created);
        if (status == 0) {
            RegisterDeviceContext(std::move(context));
            return 0;
        }
    } catch (const TovinException& exception) {
        status = LogAndTranslateTovinException(exception);
    } catch (...) {
        status = QS_StorageError_FatalError;
    }
    // The context lets go of the image before the file it made for it goes.
    context.reset();
    RemoveCreatedImage(created);
    record->handle = kNoEngineHandle;
    record->name.size = 0;
    record->name.buffer = nullptr;
    return status;
}

int32_t OpenStorageDevice(int32_t index, QS_StorageDevice* record, const QS_String* path)
{
    if (record == nullptr)
        return QS_StorageError_InvalidParameter;
    // Declared before the lock, so that shares of drives a rescan dropped go after it is
    // released: a drive's last share waits for its thread, whose events take the mutex.
    std::vector<CountedPtr<DeviceManager::Drive>> drives;
    CommonMutexLock lock(GetRegistryMutex());
    if (index == 0) {
        const int32_t status = OpenDeviceByPath(record, QsString::ToString(path));
        if (status == 0)
            DeviceManager::CountOpenedDevice();
        return status;
    }
    DeviceManager::DriveList* list = DeviceManager::GetDriveList();
    if (list == nullptr)
        return QS_StorageError_FatalError;
    drives = list->CopyDrives();
    if (drives.empty())
        return QS_StorageError_DeviceError;
    const DeviceVisibility visibility = GetDeviceVisibility();
    const DeviceManager::Drive* chosen = nullptr;
    int32_t visible = 0;
    for (const CountedPtr<DeviceManager::Drive>& drive : drives) {
        if (drive && visibility.IsVisible(drive->GetDeviceClass()) && ++visible == index) {
            chosen = drive.Get();
            break;
        }
    }
    if (chosen == nullptr)
        return QS_StorageError_InvalidIndex;
    auto context = std::make_unique<DeviceContext>();
    context->handleNumber = record->handle = AllocateDeviceHandleId();
    record->reserved = 0;
    SetEmptyText(record->name);
    SetEmptyText(record->jobPath);
    context->kind = record->kind = DeviceKind::Drive;
    context->engineDeviceHandle = chosen->GetEngineDeviceHandle();
    RegisterDeviceContext(std::move(context));
    DeviceManager::CountOpenedDevice();
    return 0;
}

int32_t CloseStorageDevice(QS_StorageDevice* record)
{
    const int32_t status = DeviceManager::CloseStorageDeviceBody(record);
    if (status != QS_StorageError_InvalidParameter)
        return status;
    // A drive handle whose drive went away is refused by the close, which still answers -97038
    // for it; the handle is closed all the same, as one without a drive, so that the count of
    // open devices comes down and the transport mode can change again.
    {
        CommonMutexLock lock(GetRegistryMutex());
        DeviceContextRef context = FindDeviceContextForHandle(record);
        if (!context || context->kind != DeviceKind::Drive)
            return status;
        context->kind = DeviceKind::Folder;
        context->engineDeviceHandle = kNoEngineHandle;
    }
    DeviceManager::CloseStorageDeviceBody(record);
    return status;
}

} // namespace Api

namespace {

// The byte count of the path text a call line dumps: from the text itself, within its buffer.
uint32_t PathTextBytes(const QS_String* path)
{
    if (path == nullptr || path->buffer == nullptr || path->size == 0)
        return 0;
    uint64_t units = 0;
    if (path->type == QS_StringType_Utf16) {
        const auto* text = static_cast<const char16_t*>(path->buffer);
        while (units < path->size && text[units] != 0)
            ++units;
        return static_cast<uint32_t>(units * 2);
    }
    const auto* text = static_cast<const char*>(path->buffer);
    while (units < path->size && text[units] != 0)
        ++units;
    return static_cast<uint32_t>(units);
}

} // namespace

extern "C" int32_t QS_OpenStorageDevice(int32_t index, QS_StorageDevice* device, QS_String* path)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_OpenStorageDevice(%d, 0x%08x, 0x%08x)", index, Api::PointerArg(device),
                          Api::PointerArg(path));
        if (const uint32_t bytes = PathTextBytes(path))
            Api::ApiDumpBuffer(Api::LogCategory::Device, bytes, path->buffer, Api::kDumpIn);
        const int32_t status = Api::StatusOf([&] { return Api::OpenStorageDevice(index, device, path); });
        if (device != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Device, sizeof *device, device, Api::kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_Close(QS_StorageDevice* device)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_Close(0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device),
                          Api::DeviceKindArg(device), Api::DeviceNameArg(device));
        return Api::CloseStorageDevice(device);
    });
}

extern "C" int32_t QS_SetStorageDeviceCallback(uint32_t mode, void* reserved, QS_DeviceCallback callback,
                                               void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_SetStorageDeviceCallback(0x%08x, 0x%08x, 0x%08x)", mode,
                          Api::PointerArg(reinterpret_cast<const void*>(callback)), Api::PointerArg(context));
        const uint32_t command = mode;
        return DeviceManager::SetStorageDeviceCallbackBody(&command, reserved, callback, context);
    });
}
