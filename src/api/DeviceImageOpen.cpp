#include "api/DeviceImageOpen.h"

#include <string>
#include <vector>

#include "api/DeviceContext.h"
#include "core/TextConversion.h"
#include "devicemanager/Drive.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"
#include "platform/HostFiles.h"
#include "platform/HostLinks.h"
#include "qs_storage.h"

namespace Api {

namespace {

constexpr uint32_t kOpenExisting = 0x80000003;
constexpr uint32_t kOpenNew = 0x80000002;
constexpr uint32_t kImageFlagsExisting = 2;
constexpr uint32_t kImageFlagsNewGi = 6;
constexpr uint32_t kImageFlagsNew = 3;
constexpr uint32_t kImageFlagsSectors2048 = 3;
constexpr uint32_t kImageFormatBytes = 1;
constexpr uint32_t kNoFileDevice = 0x20009;
constexpr uint32_t kEngineNoDevice = 0x30001;

// The engine's pseudo device for image files; when its device list is not ready the engine
// rescans once. 0x20009 when both attempts fail.
uint32_t OpenFileDevice()
{
    DeviceManager::EngineCalls& engine = DeviceManager::GetEngineCalls();
    uint32_t handle = kNoFileDevice;
    uint32_t status = engine.OpenFileDevice(&handle);
    if (status == kEngineNoDevice) {
        uint32_t count = 0;
        engine.RefreshDevices(&count);
        status = engine.OpenFileDevice(&handle);
    }
    return DeviceManager::EngineSucceeded(status) ? handle : kNoFileDevice;
}

bool HasGiExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string extension = path.substr(dot + 1);
    return extension.size() == 2 && (extension[0] | 0x20) == 'g' && (extension[1] | 0x20) == 'i';
}

void RememberCreatedImage(const std::string& path, CreatedImage* created);

// A new image starts as an empty file: the medium is first read through a read-only open, which
// finds no file to read otherwise and leaves the device without a medium to write. The file is
// made only when nothing is there (never truncating what is), and `created` tells which file it is.
void CreateEmptyImage(const std::string& path, CreatedImage* created)
{
    const platform::HostFile file =
        platform::OpenHostFile(path, platform::kHostAccessRead | platform::kHostAccessWrite,
                               platform::kHostShareRead | platform::kHostShareWrite, platform::HostDisposition::CreateNew,
                               false);
    if (file == platform::kInvalidHostFile)
        return;
    platform::CloseHostFile(file);
    RememberCreatedImage(path, created);
}

// Whether the record's medium came out of detection as a byte image: a plain file of no sector
// structure whose size is not whole sectors. Its blocks would be single bytes, and a volume
// created on it would be written in sectors of one byte, none of it where a reader looks.
bool IsByteImage(DeviceManager::DeviceRecord& record)
{
    if (!record.mediaStream || record.mediaInfo == nullptr)
        return false;
    uint32_t format = 0;
    uint32_t length = 0;
    if (record.mediaStream->GetMediaProperty(31, sizeof format, &format, &length) != 0 || format != kImageFormatBytes)
        return false;
    const std::vector<DeviceManager::TrackRecord> tracks = record.mediaInfo->CopyTracks();
    return !tracks.empty() && tracks.front().sectorSize < 2048;
}

void RememberCreatedImage(const std::string& path, CreatedImage* created)
{
    platform::HostAttributeData data;
    if (created != nullptr && platform::GetHostAttributes(path, data)) {
        created->path = path;
        created->device = data.device;
        created->inode = data.inode;
    }
}

} // namespace

int32_t SettleImagePath(const std::string& path, CreatedImage& created)
{
    if (path.size() > 1 && path.back() == '/')
        return QS_StorageError_InvalidParameter;
    if (!platform::IsDanglingHostLink(path))
        return 0;
    // Following the link, the open makes the file it names, never a second link or a file in its
    // place; the file is then opened as the new image it is.
    const platform::HostFile file =
        platform::OpenHostFile(path, platform::kHostAccessRead | platform::kHostAccessWrite,
                               platform::kHostShareRead | platform::kHostShareWrite, platform::HostDisposition::OpenAlways,
                               false);
    if (file == platform::kInvalidHostFile)
        return QS_StorageError_FileNotFound;
    platform::CloseHostFile(file);
    platform::HostResolvedPath resolved;
    if (platform::ResolveHostPath(path, resolved) && resolved.regularFile)
        RememberCreatedImage(resolved.path, &created);
    return 0;
}

void RemoveCreatedImage(const CreatedImage& created)
{
    // Only the empty file the open made goes: a file that was put in its place, or that someone
    // has written to since, is not the open's to remove.
    platform::HostAttributeData data;
    if (created.path.empty() || !platform::GetHostAttributes(created.path, data))
        return;
    if (data.device == created.device && data.inode == created.inode && data.size == 0 &&
        (data.attributes & platform::kHostAttributeDirectory) == 0)
        platform::DeleteHostFile(created.path);
}

int32_t OpenImageFileRecord(DeviceContext& context, bool fileExists, CreatedImage* created)
{
    const uint32_t fileDevice = OpenFileDevice();
    if (fileDevice == kNoFileDevice)
        return -97060;
    // The device record's media information keeps a reference of its own; this one only tells
    // that the file device is there, and goes at once, so that no context outlives the engine
    // holding one.
    DeviceManager::GetEngineCalls().CloseDevice(fileDevice);
    context.engineDeviceHandle = fileDevice;
    if (!fileExists)
        CreateEmptyImage(context.path, created);
    const uint32_t openMode = fileExists ? kOpenExisting : kOpenNew;
    const uint32_t imageFlags =
        fileExists ? kImageFlagsExisting : (HasGiExtension(context.path) ? kImageFlagsNewGi : kImageFlagsNew);
    std::unique_ptr<DeviceManager::DeviceRecord> record =
        DeviceManager::OpenImageFileDevice(Utf8ToWide(context.path), openMode, imageFlags);
    // A device's sectors are 2048 bytes: a file that is none of the image kinds is taken as such
    // sectors, its last one partial, as a file of whole sectors is.
    if (fileExists && record && IsByteImage(*record)) {
        record.reset();
        record = DeviceManager::OpenImageFileDevice(Utf8ToWide(context.path), openMode, kImageFlagsSectors2048);
    }
    if (record) {
        context.mediaHandle = record->mediaHandle;
        context.rawAccessStream = record->mediaStream;
        context.mediaInfo = record->mediaInfo;
        context.deviceRecord = std::move(record);
    }
    return 0;
}

} // namespace Api
