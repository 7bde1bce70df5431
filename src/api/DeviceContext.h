// The registry entry behind a device handle number: what the device operations keep per open
// device (a drive, an image file or a folder), and the counted reference by which a body holds
// it, so that a close on another thread never frees a context a running call still uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/ContextMutex.h"
#include "core/CountedPtr.h"
#include "devicemanager/media_rt_stream.h"

class CommonMutex;
struct QS_StorageDevice;

namespace DeviceManager {
class DeviceRecord;
class MediaInfo;
} // namespace DeviceManager

namespace Api {

inline constexpr uint32_t kNoEngineHandle = 0xFFFFFFFF;

// What a device record names (the record's kind word).
namespace DeviceKind {
inline constexpr uint32_t Drive = 0;
inline constexpr uint32_t ImageFile = 1;
inline constexpr uint32_t Folder = 4;
} // namespace DeviceKind

class DeviceContext
{
public:
    DeviceContext() = default;
    virtual ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // The context's mutex, made on first use; with no context, the registry mutex.
    static CommonMutex* GetMutex(DeviceContext* context);

    // The device record of an image-file device: its media stream, media information and media
    // handle. A copy makes its own records for drives.
    std::shared_ptr<DeviceManager::DeviceRecord> deviceRecord;
    // The heap copy of the path whose address the client record's name field holds.
    std::unique_ptr<char[]> nameBuffer;
    // The engine device handle: of the drive, or of the engine's pseudo device for image files.
    uint32_t engineDeviceHandle = kNoEngineHandle;
    // The engine media handle by which the engine's progress records name this device: the
    // device record's, replaced by the raw-access one while raw access is open and by the copy's
    // own while a copy runs; 0xFFFFFFFF while it has none.
    uint32_t mediaHandle = kNoEngineHandle;
    uint32_t handleNumber = 0;
    // The path of an image-file or folder device, UTF-8; empty for drives.
    std::string path;
    // Device properties 100, 1000 and 1001; the next disc copy hands them to the engine and
    // sets them back to 0.
    uint32_t copyOptions[3] = {0, 0, 0};
    // DeviceKind::*.
    uint32_t kind = DeviceKind::Drive;
    // The job-description path an image copy with a job description keeps; empty when none.
    std::string jobDescriptionPath;
    // The raw-access stream of an image-file device (the device record's media stream) and the
    // media information it reads; empty and null for drives, whose stream is the drive's.
    CountedPtr<DeviceManager::media_rt_stream> rawAccessStream;
    DeviceManager::MediaInfo* mediaInfo = nullptr;
    // The test-write setting the client made through media property 99.
    bool testWrite = false;

private:
    ContextMutex mutex;
};

// A counted reference to a registered context. It converts to a plain pointer for code that
// only tests or reads the context under the registry mutex.
class DeviceContextRef
{
public:
    DeviceContextRef() = default;
    explicit DeviceContextRef(std::shared_ptr<DeviceContext> context) : context(std::move(context)) {}

    DeviceContext* get() const { return context.get(); }
    operator DeviceContext*() const { return context.get(); }
    DeviceContext* operator->() const { return context.get(); }
    DeviceContext& operator*() const { return *context; }
    const std::shared_ptr<DeviceContext>& shared() const { return context; }

private:
    std::shared_ptr<DeviceContext> context;
};

// The media stream of an image-file device (its raw-access stream); empty when it has none,
// for drives, folders and a null context.
CountedPtr<DeviceManager::media_rt_stream> GetRawAccessStream(const DeviceContext* context);

} // namespace Api
