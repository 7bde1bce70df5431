// Raw access: sectors read and written through the media stream of a device, outside any file
// system, and the client's own command blocks sent to a drive.
#include "api/RawAccess.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/DeviceTickle.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "Planners/DeviceTarget.h"
#include "core/Tickler.h"
#include "core/Locks.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/MediaInfo.h"

namespace Api {

namespace {

constexpr uint32_t kCheckCondition = 0x60002;
constexpr uint32_t kRawMode = 1;
constexpr uint32_t kCloseOperation = 0;
constexpr uint32_t kClientBufferOwnership = 1;

// The lock of one stream's client work, there while a call holds or waits for it.
struct StreamWork
{
    std::recursive_mutex mutex;
    uint32_t users = 0;
};

// The streams' locks by the address of the stream object, under the guard.
std::mutex& StreamWorkGuard()
{
    static std::mutex guard;
    return guard;
}

std::map<const void*, StreamWork>& StreamWorks()
{
    static std::map<const void*, StreamWork> works;
    return works;
}

// A raw-access call's device and stream, the stream's work lock held from the lookup to the end
// of the call: an image-file device's own raw-access stream (its media information refreshed for
// the open and the close, under the lock), a drive's media stream. The data of an image file goes
// through the stream its open opened, never through the stream of the pseudo device's drive.
struct RawCall
{
    DeviceAccess access;
    DeviceWorkLock lock;
    // 0; -97038 for a folder or a handle without a drive, -97061 without a stream.
    int32_t status = 0;

    RawCall(QS_StorageDevice* device, bool refreshImage)
    {
        access = LookUpDevice(device);
        if (access.Kind() == DeviceKind::ImageFile && access.context) {
            access.stream = GetRawAccessStream(access.context.get());
            access.mediaInfo = access.context->mediaInfo;
        } else if (access.Kind() == DeviceKind::Drive && access.drive) {
            access.stream = access.drive->GetMediaStream();
            access.mediaInfo = access.drive->GetMediaInfo();
        } else {
            status = QS_StorageError_InvalidParameter;
            return;
        }
        if (!access.stream) {
            status = QS_StorageError_DeviceNotReady;
            return;
        }
        lock.Add(dynamic_cast<const void*>(access.stream.Get()));
        if (refreshImage && access.Kind() == DeviceKind::ImageFile && access.mediaInfo != nullptr)
            access.mediaInfo->Refresh(false);
    }
};

// The progress adapter of an engine copy reads the media handles under the registry mutex.
void SetMediaHandle(DeviceContext& context, uint32_t handle)
{
    CommonMutexLock lock(GetRegistryMutex());
    context.mediaHandle = handle;
}

} // namespace

DeviceWorkLock::DeviceWorkLock(FormatTarget* target)
{
    const auto* device = dynamic_cast<DeviceTarget*>(target);
    if (device == nullptr)
        return;
    std::vector<const void*> streams;
    for (const QS_StorageDevice& record : device->GetDeviceRecords()) {
        // An image file's stream is its context's own: looking it up through the drive list
        // would start the list (and the engine with it) for a flush that needs no drive.
        const DeviceContextRef context = FindDeviceContextForHandle(&record);
        if (!context)
            continue;
        CountedPtr<DeviceManager::media_rt_stream> stream;
        if (context->kind == DeviceKind::ImageFile)
            stream = GetRawAccessStream(context.get());
        else if (const DeviceAccess access = LookUpDeviceStream(&record); access.stream)
            stream = access.stream;
        if (stream)
            streams.push_back(dynamic_cast<const void*>(stream.Get()));
    }
    std::sort(streams.begin(), streams.end());
    for (const void* stream : streams)
        Add(stream);
}

void DeviceWorkLock::Add(const void* stream)
{
    if (stream == nullptr || std::find(held.begin(), held.end(), stream) != held.end())
        return;
    StreamWork* work = nullptr;
    {
        std::lock_guard<std::mutex> guard(StreamWorkGuard());
        work = &StreamWorks()[stream];
        ++work->users;
    }
    // The entry stays while it has a user, so it is locked outside the guard.
    work->mutex.lock();
    held.push_back(stream);
}

DeviceWorkLock::~DeviceWorkLock()
{
    std::lock_guard<std::mutex> guard(StreamWorkGuard());
    for (auto stream = held.rbegin(); stream != held.rend(); ++stream) {
        const auto found = StreamWorks().find(*stream);
        found->second.mutex.unlock();
        if (--found->second.users == 0)
            StreamWorks().erase(found);
    }
}

int32_t OpenRawAccess(QS_StorageDevice* device, uint32_t mode, uint32_t flag)
{
    RawCall call(device, true);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    uint32_t handle = 0xFFFFFFFF;
    if (access.stream->OpenTargetMedia(static_cast<int32_t>(mode), flag != 0 ? kClientBufferOwnership : 0, &handle) != 0)
        return QS_StorageError_DeviceError;
    if (handle == 0xFFFFFFFF)
        return QS_StorageError_InvalidHandle;
    if (access.Kind() == DeviceKind::ImageFile)
        SetMediaHandle(*access.context, handle);
    return 0;
}

int32_t ReadSectors(QS_StorageDevice* device, uint32_t first, uint32_t count, void* buffer, uint32_t* done,
                    bool wholeOnly)
{
    if (buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    uint64_t read = 0;
    const int32_t status = access.stream->ReadSectors(first, count, buffer, &read);
    if (done != nullptr)
        *done = static_cast<uint32_t>(read);
    if (wholeOnly)
        return read < count ? QS_StorageError_DeviceError : 0;
    return status == 0 ? 0 : QS_StorageError_DeviceError;
}

int32_t WriteSectors(QS_StorageDevice* device, uint32_t first, uint32_t count, const void* buffer, uint32_t* done,
                     bool complete)
{
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    if (buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    DeviceManager::media_rt_stream& stream = *access.stream;
    const uint64_t sectorSize = stream.GetSectorSize();
    const uint64_t length = uint64_t(count) * sectorSize;
    uint64_t written = 0;
    const int32_t status = stream.WriteAt(uint64_t(first) * sectorSize, buffer, length, &written);
    if (done != nullptr)
        *done = sectorSize == 0 ? 0 : static_cast<uint32_t>(written / sectorSize);
    if (status != 0 || written < length)
        return QS_StorageError_DeviceError;
    if (!complete)
        return 0;
    if (stream.Flush() != 0)
        return QS_StorageError_DeviceError;
    // Each call is a complete write: a finish that fails leaves the data unwritten.
    if (stream.FinishWrite(nullptr, nullptr) != 0)
        return QS_StorageError_DeviceError;
    return 0;
}

int32_t GetBuffer(QS_StorageDevice* device, void** buffer)
{
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    if (buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    *buffer = nullptr;
    return access.stream->GetClientBuffer(buffer) == 0 ? 0 : QS_StorageError_DeviceError;
}

int32_t PrepareWrite(QS_StorageDevice* device, uint32_t option)
{
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    if (option == 0 || option == 1)
        access.stream->SetWriteOptionA(option == 1);
    return 0;
}

int32_t SetReadFlags(QS_StorageDevice* device, uint32_t flags)
{
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    access.stream->SetReadFlags((flags & 1) != 0);
    return 0;
}

int32_t GetReadFlags(QS_StorageDevice* device, uint32_t* flags)
{
    if (flags != nullptr)
        *flags = 0;
    RawCall call(device, false);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    if (flags == nullptr)
        return QS_StorageError_InvalidParameter;
    if (access.stream->GetReadFlags())
        *flags |= 1;
    return 0;
}

bool HasDevice(QS_StorageDevice* device)
{
    const DeviceAccess access = LookUpDevice(device);
    return access.drive || (access.context && access.Kind() == DeviceKind::ImageFile);
}

int32_t SetMode(QS_StorageDevice* device, uint32_t mode)
{
    if (!HasDevice(device))
        return QS_StorageError_InvalidParameter;
    return mode == kRawMode ? 0 : QS_StorageError_NotImplemented;
}

int32_t GetMode(QS_StorageDevice* device, uint32_t* mode)
{
    if (!HasDevice(device) || mode == nullptr)
        return QS_StorageError_InvalidParameter;
    *mode = kRawMode;
    return 0;
}

int32_t SendCommand(QS_StorageDevice* device, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                    void* data, uint32_t flags, uint32_t timeout, uint32_t senseLength, uint8_t* sense,
                    uint32_t* asc, uint32_t* ascq)
{
    if (asc != nullptr)
        *asc = 0;
    if (ascq != nullptr)
        *ascq = 0;
    DeviceAccess access = LookUpDevice(device);
    if (!access.drive || cdb == nullptr || (data == nullptr && dataLength != 0))
        return QS_StorageError_InvalidParameter;
    const uint32_t status = DeviceManager::GetEngineCalls().CdbPassthrough(
        access.drive->GetEngineDeviceHandle(), cdbLength, cdb, dataLength, data, (flags & 0x2) != 0,
        sense != nullptr ? senseLength : 0, sense, timeout);
    if (status == kCheckCondition) {
        // Bytes 12 and 13 of fixed-format sense data (SPC), read only when the client's buffer
        // holds them.
        if (sense != nullptr) {
            if (senseLength > 13 && ascq != nullptr)
                *ascq = sense[13];
            if (senseLength > 12 && asc != nullptr)
                *asc = sense[12];
        }
        return QS_StorageError_DeviceError;
    }
    // Any other failure of the engine is one too; only success and warnings are 0.
    return status >= 0x20000 ? QS_StorageError_DeviceError : 0;
}

int32_t CloseRawAccess(QS_StorageDevice* device, QS_ProgressCallback callback, void* callbackContext)
{
    RawCall call(device, true);
    if (call.status != 0)
        return call.status;
    DeviceAccess& access = call.access;
    DeviceTickleImpl reporter(callback, callbackContext, access.HandleNumber(), kCloseOperation);
    const std::vector<Tickler> ranges = Tickler(&reporter).SplitByWeights({0.95, 0.05});
    if (access.stream->FinishWrite(ReportPercentToSubRange, const_cast<Tickler*>(&ranges[0])) != 0) {
        reporter.ReportStatus(QS_StorageError_DeviceError);
        return QS_StorageError_DeviceError;
    }
    ranges[0].ReportFraction(1.0);
    if (access.stream->CloseAll() != 0) {
        reporter.ReportStatus(QS_StorageError_DeviceError);
        return QS_StorageError_DeviceError;
    }
    ranges[1].ReportFraction(1.0);
    if (access.Kind() == DeviceKind::ImageFile)
        SetMediaHandle(*access.context, 0xFFFFFFFF);
    return 0;
}

} // namespace Api

using Api::DeviceHandleArg;

extern "C" int32_t QS_StorageDevice_OpenRawAccess(QS_StorageDevice* device, uint32_t mode, uint32_t flag)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_OpenRawAccess(0x%08x, 0x%08x, 0x%08x)", DeviceHandleArg(device), mode, flag);
        return Api::OpenRawAccess(device, mode, flag);
    });
}

extern "C" int32_t QS_StorageDevice_CloseRawAccess(QS_StorageDevice* device, QS_ProgressCallback callback,
                                                   void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_CloseRawAccess(0x%08x)", DeviceHandleArg(device));
        return Api::CloseRawAccess(device, callback, context);
    });
}

extern "C" int32_t QS_StorageDevice_SetMode(QS_StorageDevice* device, uint32_t mode)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_SetMode(0x%08x, 0x%08x)", DeviceHandleArg(device), mode);
        return Api::SetMode(device, mode);
    });
}

extern "C" int32_t QS_StorageDevice_GetMode(QS_StorageDevice* device, uint32_t* mode)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetMode(0x%08x, 0x%08x)", DeviceHandleArg(device), Api::Peek(mode));
        return Api::GetMode(device, mode);
    });
}

extern "C" int32_t QS_StorageDevice_SetReadFlags(QS_StorageDevice* device, uint32_t flags)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_SetReadMode(0x%08x, 0x%08x)", DeviceHandleArg(device), flags);
        return Api::SetReadFlags(device, flags);
    });
}

extern "C" int32_t QS_StorageDevice_GetReadFlags(QS_StorageDevice* device, uint32_t* flags)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetReadMode(0x%08x, 0x%08x)", DeviceHandleArg(device), Api::Peek(flags));
        return Api::GetReadFlags(device, flags);
    });
}

extern "C" int32_t QS_StorageDevice_Read(QS_StorageDevice* device, uint32_t first, uint32_t count, void* buffer,
                                         uint32_t* done)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_Read(0x%08x, 0x%08x, %d, 0x%08x, 0x%08x)", DeviceHandleArg(device), first,
                          static_cast<int>(count), Api::PointerArg(buffer), Api::PointerArg(done));
        return Api::ReadSectors(device, first, count, buffer, done, false);
    });
}

extern "C" int32_t QS_StorageDevice_ReadAsync(QS_StorageDevice* device, uint32_t first, uint32_t count,
                                              void* buffer, uint32_t* done)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_ReadAsync(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", DeviceHandleArg(device),
                          first, count, Api::PointerArg(buffer), Api::PointerArg(done));
        return Api::ReadSectors(device, first, count, buffer, done, true);
    });
}

extern "C" int32_t QS_StorageDevice_Write(QS_StorageDevice* device, uint32_t first, uint32_t count,
                                          const void* buffer, uint32_t* done)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_Write(0x%08x, %u, %u, 0x%08x)", DeviceHandleArg(device), first, count,
                          Api::PointerArg(buffer));
        return Api::WriteSectors(device, first, count, buffer, done, true);
    });
}

extern "C" int32_t QS_StorageDevice_WriteAsync(QS_StorageDevice* device, uint32_t first, uint32_t count,
                                               const void* buffer, uint32_t* done, void* reserved)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_WriteAsync(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          DeviceHandleArg(device), first, count, Api::PointerArg(buffer), Api::PointerArg(done),
                          Api::PointerArg(reserved));
        return Api::WriteSectors(device, first, count, buffer, done, false);
    });
}

extern "C" int32_t QS_StorageDevice_PrepareWrite(QS_StorageDevice* device, uint32_t option)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_PrepareWrite(0x%08x, 0x%08x)", DeviceHandleArg(device), option);
        return Api::PrepareWrite(device, option);
    });
}

// No call line and no result line: the frame's handler only.
extern "C" int32_t QS_StorageDevice_GetBuffer(QS_StorageDevice* device, void** buffer)
{
    try {
        return Api::GetBuffer(device, buffer);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

// Writes no lines; its handler keeps a failed lookup from reaching the client.
extern "C" int32_t QS_StorageDevice_SendCommand(QS_StorageDevice* device, uint8_t cdbLength, const uint8_t* cdb,
                                                uint32_t dataLength, void* data, uint32_t flags, uint32_t timeout,
                                                uint32_t senseLength, uint8_t* sense, uint32_t* asc, uint32_t* ascq)
{
    try {
        return Api::SendCommand(device, cdbLength, cdb, dataLength, data, flags, timeout, senseLength, sense, asc,
                                ascq);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}
