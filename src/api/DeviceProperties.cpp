// Device, media and track properties: the ids the library answers itself, and the route of all
// others to the drive, the media stream and the engine.
#include "api/DeviceProperties.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "core/StatusTranslation.h"
#include "core/Locks.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "devicemanager/MediaInfo.h"
#include "platform/HostFiles.h"

namespace Api {

namespace {

namespace DeviceId {
constexpr uint32_t Path = 6;
constexpr uint32_t Identity = 17;
constexpr uint32_t Extended = 20;
constexpr uint32_t MediumPresent = 30;
constexpr uint32_t Kind = 99;
// These three ids are not consecutive, so CopyOptionIndex maps them to positions 0 to 2 of the
// context's copyOptions.
constexpr uint32_t CopyOption1 = 100;
constexpr uint32_t CopyOption2 = 1000;
constexpr uint32_t CopyOption3 = 1001;
constexpr uint32_t SerialNumber = 0x30005;
} // namespace DeviceId

// GetIdentity fills only the first 8 of these bytes: a 4-byte value, a flag byte and 3 bytes from
// a second engine property. The other 128 stay zero.
constexpr uint32_t kIdentitySize = 136;
// The largest room that still fits the 8-bit length GetDeviceInfoText takes. A client size of 256
// passed on unclamped would arrive there as 0.
constexpr uint32_t kSerialTextMax = 255;
// Engine statuses below this limit count as success even when they are not zero: 0xFFFF passes,
// 0x10000 fails.
constexpr uint32_t kEngineFailure = 0x10000;

bool EngineFailed(uint32_t status)
{
    return status >= kEngineFailure;
}

void WriteLength(uint32_t* length, uint32_t value)
{
    if (length != nullptr)
        *length = value;
}

// The length is written before the buffer is checked, so a caller with a null or short buffer is
// refused but still learns that 4 bytes are needed.
int32_t PutWord(uint32_t value, uint32_t size, void* buffer, uint32_t* length)
{
    WriteLength(length, sizeof value);
    if (buffer == nullptr || size < sizeof value)
        return QS_StorageError_InvalidParameter;
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

// The engine's getters copy what fits of a value and report its whole size, so a client buffer
// shorter than the value would end up holding a cut one. The getter runs on a scratch copy of
// the buffer; the client's buffer takes the value only when all of it fits, or, for a list of
// `unit`-byte values, when at least its first whole value does. Otherwise the buffer is left as
// it was, `refused` is set and `returned` is the size the value needs.
constexpr uint32_t kScratchBytes = 4096;

template <typename Read>
auto ReadWithoutCut(uint32_t size, void* buffer, uint32_t unit, uint32_t& returned, bool& refused, Read&& read)
{
    refused = false;
    returned = 0;
    // Without a buffer nothing can be cut, so the getter answers the size query directly and
    // `refused` stays false.
    if (buffer == nullptr || size == 0)
        return read(size, buffer, &returned);
    // The scratch copy is capped: a client size of 100 gets 100 bytes, one of 10000 gets 4096, and
    // the getter is told the smaller room.
    std::vector<uint8_t> scratch(std::min(size, kScratchBytes));
    // The client's bytes go in first, so that the getter sees what the buffer held and bytes it
    // does not write return unchanged in the copy back.
    std::memcpy(scratch.data(), buffer, scratch.size());
    auto status = read(static_cast<uint32_t>(scratch.size()), scratch.data(), &returned);
    // With a 12-byte value and an 8-byte buffer, unit 0 refuses the read, while unit 4 accepts it
    // because two whole values fit.
    const bool fits = returned <= size || (unit != 0 && size >= unit);
    if (!fits) {
        // The getter's own status is returned with the refusal, so callers have to test both: a
        // successful status alone does not mean the buffer was filled.
        refused = true;
        return status;
    }
    // The value was larger than the scratch copy but the client's buffer has more room, so the
    // getter runs a second time straight into that buffer. For a 6000-byte value and a 10000-byte
    // buffer, the first read only finds out the size. A getter passed in here must therefore bear
    // being called twice.
    if (size > scratch.size() && returned > scratch.size())
        return read(size, buffer, &returned);
    std::memcpy(buffer, scratch.data(), scratch.size());
    return status;
}

// Copies the bytes instead of casting the pointer, because a client buffer need not be aligned for
// a 32-bit read. The caller must have checked that at least 4 bytes are there.
uint32_t ReadWord(const void* buffer)
{
    uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// Both the getter and the setter use this mapping; -1 tells them the id is not a copy option and
// must never be used as an index.
int32_t CopyOptionIndex(uint32_t id)
{
    switch (id) {
    case DeviceId::CopyOption1:
        return 0;
    case DeviceId::CopyOption2:
        return 1;
    case DeviceId::CopyOption3:
        return 2;
    default:
        return -1;
    }
}

int32_t GetIdentity(DeviceManager::Drive& drive, uint32_t size, void* buffer, uint32_t* length)
{
    // A refused call reports the full 136 bytes as the needed size. An engine failure further down
    // leaves `length` untouched.
    if (buffer == nullptr || size < kIdentitySize) {
        WriteLength(length, kIdentitySize);
        return QS_StorageError_InvalidParameter;
    }
    // The reply is put together locally, so a failure of the second engine read leaves the
    // client's buffer as it was.
    uint8_t reply[kIdentitySize] = {};
    uint32_t value = 0;
    uint32_t read = 0;
    if (EngineFailed(drive.GetEngineDevicePropertyBasic(5, sizeof value, &value, &read)))
        return QS_StorageError_DeviceError;
    std::memcpy(reply, &value, sizeof value);
    // The flag at offset 4 is derived from the value just read: 25 and 26 give 1, every other
    // value gives 0. The second read then fills offsets 5 to 7.
    reply[4] = (value == 25 || value == 26) ? 1 : 0;
    if (EngineFailed(drive.GetEngineDevicePropertyBasic(17, 3, reply + 5, &read)))
        return QS_StorageError_DeviceError;
    std::memcpy(buffer, reply, kIdentitySize);
    WriteLength(length, kIdentitySize);
    return 0;
}

int32_t GetSerialNumber(DeviceManager::Drive& drive, uint32_t size, void* buffer, uint32_t* length)
{
    char scratch[kSerialTextMax] = {};
    char* text = static_cast<char*>(buffer);
    uint32_t room = std::min(size, kSerialTextMax);
    // A null buffer with size 0 is a length query, answered by reading the text into the scratch
    // array. Only one of the two being empty is an error. After these branches `room` is at least
    // 1, which the terminator step below depends on.
    if (buffer == nullptr && size == 0) {
        text = scratch;
        room = kSerialTextMax;
    } else if (buffer == nullptr || size == 0) {
        return QS_StorageError_InvalidParameter;
    }
    drive.GetDeviceInfoText(text, static_cast<uint8_t>(room));
    size_t used = 0;
    while (used < room && text[used] != 0)
        ++used;
    // No terminator was found within the room, so the last character gives way to one. With room
    // 10 and 10 characters, 9 characters remain and the reported length is 10.
    if (used == room)
        text[--used] = 0;
    WriteLength(length, static_cast<uint32_t>(used + 1));
    return 0;
}

int32_t GetPath(const DeviceContext& context, uint32_t size, void* buffer, uint32_t* length)
{
    const std::u16string wide = Utf8ToWide(context.path);
    // The size in bytes of the UTF-16 text with its terminator: 10 code units need 22 bytes. It is
    // reported in every case, so a client can ask first and allocate afterwards.
    const uint64_t needed = 2 * uint64_t(wide.size()) + 2;
    WriteLength(length, static_cast<uint32_t>(needed));
    if (buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    // A short buffer has its own status here, unlike a null one, and receives no part of the path.
    if (size < needed)
        return QS_StorageError_BufferOverflow;
    std::memcpy(buffer, wide.c_str(), size_t(needed));
    return 0;
}

// Turns the file at the path into an empty folder (new kind 4) or the folder into an empty file
// (new kind 1) when what is there is of the other kind.
void SwapPathKind(const std::string& path, uint32_t newKind)
{
    platform::HostAttributeData data;
    // With nothing at the path there is nothing to convert; the open that follows in SetKind then
    // deals with the missing file.
    if (!platform::GetHostAttributes(path, data))
        return;
    const bool isFolder = (data.attributes & platform::kHostAttributeDirectory) != 0;
    if (newKind == DeviceKind::Folder && !isFolder) {
        // The file goes whatever it contains; nothing of it is carried over into the folder.
        platform::DeleteHostFile(path);
        platform::CreateHostFolder(path);
    } else if (newKind == DeviceKind::ImageFile && isFolder) {
        platform::RemoveHostFolder(path);
        platform::HostFile file = platform::OpenHostFile(path, platform::kHostAccessWrite, 0,
                                                         platform::HostDisposition::CreateNew, false);
        // The file only has to exist, so the handle is closed at once; OpenDeviceByPath opens the
        // image anew.
        if (file != platform::kInvalidHostFile)
            platform::CloseHostFile(file);
    }
}

int32_t SetKind(QS_StorageDevice* device, uint32_t newKind)
{
    // Held across the unregistering and the new open, so that no other thread holding this mutex
    // sees the path half changed. OpenDeviceByPath locks it again on the same thread, which
    // requires the mutex to be recursive.
    CommonMutexLock lock(GetRegistryMutex());
    std::string path;
    {
        // The inner block drops this reference before the handle is unregistered; kept longer, it
        // would hold the old context and its image open during the swap. The path is copied out
        // because the context may be gone afterwards.
        DeviceContextRef context = FindDeviceContextForHandle(device);
        if (!context || context->kind == DeviceKind::Drive)
            return QS_StorageError_InvalidParameter;
        // Asking for the kind the device already has succeeds without touching the file or the
        // handle.
        if (context->kind == newKind)
            return 0;
        path = context->path;
    }
    try {
        // The old context goes first (and with it its hold on the image), so that the path can
        // be replaced; a context left registered would name nothing the client can close.
        UnregisterHandle(device);
        SwapPathKind(path, newKind);
        // On success the client's record carries a newly allocated handle number; on failure the
        // old handle is already gone and the record is left without a valid one.
        return OpenDeviceByPath(device, path);
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

} // namespace

int32_t GetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                          uint32_t extraSize, void* extra)
{
    DeviceAccess access = LookUpDevice(device);
    const int32_t option = CopyOptionIndex(id);
    // A folder answers a single property, its kind; every other id is refused before the drive is
    // considered.
    if (access.Kind() == DeviceKind::Folder && access.context) {
        if (id != DeviceId::Kind)
            return QS_StorageError_InvalidParameter;
        return PutWord(access.Kind(), size, buffer, length);
    }
    if (!access.drive)
        return QS_StorageError_InvalidParameter;
    DeviceManager::Drive& drive = *access.drive;
    // Only an image file takes its path from the context. For a drive the same id falls through
    // the switch to the engine.
    if (id == DeviceId::Path && access.Kind() == DeviceKind::ImageFile)
        return GetPath(*access.context, size, buffer, length);
    switch (id) {
    case DeviceId::Identity:
        return GetIdentity(drive, size, buffer, length);
    case DeviceId::Extended: {
        // This property takes further input, of which at least 8 bytes must be given; the check
        // comes before the engine is called.
        if (extraSize < 8 || extra == nullptr)
            return QS_StorageError_InvalidParameter;
        uint32_t returned = 0;
        bool refused = false;
        const uint32_t status =
            ReadWithoutCut(size, buffer, 0, returned, refused, [&](uint32_t room, void* into, uint32_t* got) {
                return drive.GetEngineDeviceProperty(id, room, into, got, extraSize, extra);
            });
        // Tested before the length is written, so after an engine failure `length` keeps its old
        // content. After a refusal it does get the size the value needs.
        if (EngineFailed(status))
            return QS_StorageError_DeviceError;
        WriteLength(length, returned);
        return refused ? QS_StorageError_InvalidParameter : 0;
    }
    // A medium counts as soon as it is present, even before it has been read, so this can answer 1
    // while GetState still reports the drive as changing.
    case DeviceId::MediumPresent: {
        const uint32_t state = drive.PeekState();
        return PutWord(state == DeviceManager::DriveState::MediumPresent ||
                               state == DeviceManager::DriveState::MediumRead
                           ? 1
                           : 0,
                       size, buffer, length);
    }
    case DeviceId::Kind:
        return PutWord(access.Kind(), size, buffer, length);
    case DeviceId::SerialNumber:
        return GetSerialNumber(drive, size, buffer, length);
    default:
        break;
    }
    if (option >= 0) {
        uint32_t word = 0;
        // Without a context the option reads as 0. With one, the lock pairs with the one
        // SetDeviceProperty holds while storing the word.
        if (access.context) {
            CommonMutexLock lock(DeviceContext::GetMutex(access.context.get()));
            word = access.context->copyOptions[option];
        }
        return PutWord(word, size, buffer, length);
    }
    uint32_t returned = 0;
    bool refused = false;
    // All ids not handled above go to the engine unchanged, with unit 0, so the client gets a
    // whole value or none of it.
    const uint32_t status =
        ReadWithoutCut(size, buffer, 0, returned, refused, [&](uint32_t room, void* into, uint32_t* got) {
            return drive.GetEngineDevicePropertyBasic(id, room, into, got);
        });
    if (EngineFailed(status))
        return QS_StorageError_DeviceError;
    WriteLength(length, returned);
    return refused ? QS_StorageError_InvalidParameter : 0;
}

int32_t SetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, const void* buffer)
{
    if (buffer == nullptr || size == 0)
        return QS_StorageError_InvalidParameter;
    // Handled before any context is looked up here, because a reference held in this method would
    // keep the old context alive while SetKind replaces it.
    if (id == DeviceId::Kind) {
        if (size < sizeof(uint32_t))
            return QS_StorageError_InvalidParameter;
        return SetKind(device, ReadWord(buffer));
    }
    const int32_t option = CopyOptionIndex(id);
    // Apart from the kind, only the copy options can be set. The first 4 bytes of the buffer are
    // used and any further ones ignored.
    if (option < 0 || size < sizeof(uint32_t))
        return QS_StorageError_InvalidParameter;
    DeviceContextRef context = FindDeviceContextForHandle(device);
    if (!context)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(DeviceContext::GetMutex(context.get()));
    context->copyOptions[option] = ReadWord(buffer);
    return 0;
}


namespace {

namespace MediaId {
constexpr uint32_t WriteModeSet = 5;
constexpr uint32_t List8 = 8;
constexpr uint32_t List9 = 9;
constexpr uint32_t Persistent = 23;
constexpr uint32_t Deferred = 24;
constexpr uint32_t MediaType = 30;
constexpr uint32_t ImageFlags = 31;
constexpr uint32_t LayerBreak = 37;
constexpr uint32_t SecondExtra = 42;
constexpr uint32_t Pass46 = 46;
constexpr uint32_t BookType = 49;
constexpr uint32_t Pass52 = 52;
constexpr uint32_t TestWrite = 99;
constexpr uint32_t WriteMode = 100;
constexpr uint32_t DataType = 101;
// The persistent and deferred settings each have two ids, this one and its neighbour being the
// second. The setters pass the id on with the value, so the stream can tell which one was used.
constexpr uint32_t PersistentHigh = 0x10000;
constexpr uint32_t DeferredHigh = 0x10001;
// Both ends belong to the range: the nine ids from 0x20000 to 0x20008 go to the stream's setter as
// they are.
constexpr uint32_t PassFirst = 0x20000;
constexpr uint32_t PassLast = 0x20008;
} // namespace MediaId

// An `extra` argument with this value leaves a List8 or List9 reply as the stream wrote it; any
// other value has it reduced to its first word.
constexpr uint32_t kNoExtraArgument = 0xFFFFFFFF;

// The media stream of a handle for the media and track properties: none for folders (-97038),
// for an unknown handle or a drive that is gone (-97038), a missing stream -97061.
int32_t StreamForProperties(QS_StorageDevice* device, DeviceAccess& access)
{
    access = LookUpDeviceStream(device, true);
    if (!access.context || access.Kind() == DeviceKind::Folder)
        return QS_StorageError_InvalidParameter;
    // Tested before the stream, so that a drive that went away gives the invalid-parameter answer
    // and not the not-ready one.
    if (access.Kind() == DeviceKind::Drive && !access.drive)
        return QS_StorageError_InvalidParameter;
    if (!access.stream)
        return QS_StorageError_DeviceNotReady;
    return 0;
}

// The track properties that are lists of 32-bit values (extent starts, extent lengths, the
// per-format values): a buffer of whole leading values is a sound read of them, the reported
// length telling the caller how many there are.
uint32_t TrackListUnit(uint32_t id)
{
    return id == 7 || id == 8 || id == 13 ? 4 : 0;
}

// Zero stays zero and any other status is replaced by `failure`, so the stream's own code is lost.
// Use Translated where the client should see the cause.
int32_t ZeroOnFailure(int32_t status, int32_t failure)
{
    return status == 0 ? 0 : failure;
}

int32_t Translated(int32_t streamStatus)
{
    return streamStatus == 0 ? 0 : TranslateTovinException(streamStatus);
}

} // namespace

int32_t GetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                         uint32_t extra, uint32_t extra2, void* extraPointer)
{
    // Filled by StreamForProperties and kept for the whole call, since `stream` below is a plain
    // reference into it.
    DeviceAccess access;
    if (const int32_t status = StreamForProperties(device, access))
        return status;
    DeviceManager::media_rt_stream& stream = *access.stream;
    const uint64_t extraValue = reinterpret_cast<uintptr_t>(extraPointer);
    switch (id) {
    // These ids can be set but not read back.
    case MediaId::Deferred:
    case MediaId::DeferredHigh:
        return QS_StorageError_InvalidParameter;
    case MediaId::TestWrite:
        if (access.mediaInfo == nullptr || !access.mediaInfo->SupportsTestWrite())
            return QS_StorageError_InvalidMediaType;
        // The answer comes from the context, where SetMediaProperty records the mode after the
        // stream accepted it, and not from the stream.
        return PutWord(access.context->testWrite ? 1 : 0, size, buffer, length);
    case MediaId::WriteMode:
    case MediaId::DataType: {
        uint32_t mode = 0;
        uint32_t dataType = 0;
        // The stream hands out both values together, so the two ids share one read and differ only
        // in the word they return.
        stream.GetWriteMode(&mode, &dataType);
        return PutWord(id == MediaId::WriteMode ? mode : dataType, size, buffer, length);
    }
    // These lists are read straight into the client's buffer instead of through ReadWithoutCut; a
    // buffer of one word is enough.
    case MediaId::List8:
    case MediaId::List9: {
        if (buffer == nullptr || size < sizeof(uint32_t))
            return QS_StorageError_InvalidParameter;
        uint32_t returned = 0;
        const int32_t status = stream.GetMediaProperty(id, size, buffer, &returned, extra, extraValue);
        if (extra != kNoExtraArgument) {
            // Only the first word answers a call with an extra argument, so the rest is cleared:
            // with a size of 16, bytes 4 to 15 become zero. The size check above keeps the
            // subtraction from going below zero.
            std::memset(static_cast<uint8_t*>(buffer) + sizeof(uint32_t), 0, size - sizeof(uint32_t));
            WriteLength(length, std::min(returned, size));
        }
        return Translated(status);
    }
    default:
        break;
    }
    uint32_t returned = 0;
    bool refused = false;
    // Only this id takes its argument from the second extra value; all others get the first.
    const uint32_t passed = id == MediaId::SecondExtra ? extra2 : extra;
    const int32_t status =
        ReadWithoutCut(size, buffer, 0, returned, refused, [&](uint32_t room, void* into, uint32_t* got) {
            return stream.GetMediaProperty(id, room, into, got, passed, extraValue);
        });
    // Written even when the stream failed, unlike the engine's device properties, where a failure
    // leaves the length alone.
    WriteLength(length, returned);
    // A failure of the stream takes precedence; the refusal counts only for a read that otherwise
    // succeeded.
    if (status == 0 && refused)
        return QS_StorageError_InvalidParameter;
    return ZeroOnFailure(status, QS_StorageError_DeviceError);
}

int32_t SetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, const void* buffer, uint32_t extra)
{
    if (buffer == nullptr || size == 0)
        return QS_StorageError_InvalidParameter;
    DeviceAccess access;
    if (const int32_t status = StreamForProperties(device, access))
        return status;
    DeviceManager::media_rt_stream& stream = *access.stream;
    const bool imageFile = access.Kind() == DeviceKind::ImageFile;
    // Setters read their 32-bit value only when the size covers it.
    const bool hasWord = size >= sizeof(uint32_t);
    // A shorter buffer gives 0 here, which is no valid input: each case that uses `value` has to
    // check `hasWord` first.
    const uint32_t value = hasWord ? ReadWord(buffer) : 0;
    // Taken out ahead of the switch because it is a range of ids. The buffer goes on at its full
    // size, for drives and image files alike.
    if (id >= MediaId::PassFirst && id <= MediaId::PassLast)
        return ZeroOnFailure(stream.SetMediaProperty(id, size, buffer, extra), QS_StorageError_InvalidParameter);
    switch (id) {
    case MediaId::WriteModeSet:
    case MediaId::List8:
    case MediaId::List9:
        // On a drive these ids are refused; only an image file passes them to its stream, and then
        // without the extra argument.
        if (!imageFile)
            return QS_StorageError_InvalidParameter;
        return ZeroOnFailure(stream.SetMediaProperty(id, size, buffer), QS_StorageError_InvalidParameter);
    case MediaId::Pass46:
    case MediaId::Pass52:
        return ZeroOnFailure(stream.SetMediaProperty(id, size, buffer, extra), QS_StorageError_InvalidParameter);
    case MediaId::Persistent:
    case MediaId::PersistentHigh:
        if (!hasWord)
            return QS_StorageError_InvalidParameter;
        // The stream's result is translated for the client here, whereas the deferred setter below
        // reports nothing and the call then always succeeds.
        return Translated(stream.SetPersistentProperty(value, id));
    case MediaId::Deferred:
    case MediaId::DeferredHigh:
        if (!hasWord)
            return QS_StorageError_InvalidParameter;
        stream.SetDeferredProperty(value, id);
        return 0;
    case MediaId::MediaType: {
        // The type is a 64-bit value, so `hasWord` is not enough and 8 bytes are required.
        if (!imageFile || size < sizeof(uint64_t))
            return QS_StorageError_InvalidParameter;
        uint64_t type = 0;
        std::memcpy(&type, buffer, sizeof type);
        stream.SetMediaType(type);
        return 0;
    }
    case MediaId::ImageFlags:
        return QS_StorageError_NotImplemented;
    case MediaId::LayerBreak:
        if (!hasWord)
            return QS_StorageError_InvalidParameter;
        return Translated(stream.SetLayerBreak(value));
    case MediaId::BookType:
        if (!hasWord)
            return QS_StorageError_InvalidParameter;
        return ZeroOnFailure(stream.SetBookType(value), QS_StorageError_InvalidParameter);
    case MediaId::TestWrite: {
        // One status covers all refusals here, including a buffer too short for the word.
        if (imageFile || access.mediaInfo == nullptr || !access.mediaInfo->SupportsTestWrite() || !hasWord)
            return QS_StorageError_InvalidMediaType;
        // Only the value 1 switches the mode on; 0, 2 or anything else switches it off. The
        // context's copy changes only after the stream agreed, so that a later read does not
        // report a mode that was rejected.
        const int32_t status = stream.SetTestWrite(value == 1);
        if (status == 0)
            access.context->testWrite = value == 1;
        return Translated(status);
    }
    case MediaId::WriteMode:
    case MediaId::DataType: {
        if (!hasWord)
            return QS_StorageError_InvalidParameter;
        uint32_t mode = 0;
        uint32_t dataType = 0;
        // The stream takes the two values only as a pair, so the current pair is read first, one
        // half replaced and both written back. Without the read, setting the mode would reset the
        // data type to 0.
        stream.GetWriteMode(&mode, &dataType);
        if (id == MediaId::WriteMode)
            mode = value;
        else
            dataType = value;
        return ZeroOnFailure(stream.SetWriteMode(mode, dataType), QS_StorageError_InvalidParameter);
    }
    default:
        return QS_StorageError_InvalidParameter;
    }
}

int32_t GetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                         uint32_t* length, uint32_t extra, void* extraPointer)
{
    // Tracks count from 1. A null or empty buffer is refused as well, so unlike the media
    // properties this getter has no size query.
    if (buffer == nullptr || size == 0 || track == 0)
        return QS_StorageError_InvalidParameter;
    DeviceAccess access;
    if (const int32_t status = StreamForProperties(device, access))
        return status;
    // Track data needs the media information too; a stream without it counts as not ready.
    if (access.mediaInfo == nullptr)
        return QS_StorageError_DeviceNotReady;
    uint32_t returned = 0;
    bool refused = false;
    // For the list ids a short buffer is a valid read: with three 4-byte values and room for 8
    // bytes, the client gets the first two and a length of 12. All other ids are refused when cut.
    const int32_t status = ReadWithoutCut(
        size, buffer, TrackListUnit(id), returned, refused, [&](uint32_t room, void* into, uint32_t* got) {
            return access.stream->GetTrackProperty(id, track, room, into, got, extra,
                                                   reinterpret_cast<uintptr_t>(extraPointer));
        });
    WriteLength(length, returned);
    if (status == 0 && refused)
        return QS_StorageError_InvalidParameter;
    // Failures keep their translated cause here, where GetMediaProperty would turn them into one
    // device error.
    return Translated(status);
}

int32_t SetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size, const void* buffer,
                         uint32_t extra)
{
    if (buffer == nullptr || size == 0)
        return QS_StorageError_InvalidParameter;
    DeviceAccess access;
    if (const int32_t status = StreamForProperties(device, access))
        return status;
    switch (id) {
    case 1:
        if (size < sizeof(uint32_t))
            return QS_StorageError_InvalidParameter;
        // The sector size is set on the stream as a whole; the track number plays no part in it.
        access.stream->SetSectorSize(ReadWord(buffer));
        return 0;
    // Only these ids reach the stream's setter, which also gets the size to judge; an id not
    // listed is refused without a call.
    case 4:
    case 8:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 25:
    case 26:
        return ZeroOnFailure(access.stream->SetTrackProperty(id, track, size, buffer, extra),
                             QS_StorageError_InvalidParameter);
    default:
        return QS_StorageError_InvalidParameter;
    }
}

} // namespace Api

namespace {

// The reply dump of a getter: min(buffer size, length) bytes when a length is given.
void DumpReply(uint32_t size, const void* buffer, const uint32_t* length)
{
    if (buffer == nullptr)
        return;
    // After a refused read the length is the size the value needs, which can exceed the buffer: a
    // size of 8 with a length of 12 dumps 8 bytes. Without the minimum the dump would run past the
    // client's memory.
    const uint32_t bytes = length != nullptr ? std::min(size, *length) : size;
    Api::ApiDumpBuffer(Api::LogCategory::Device, bytes, buffer, Api::kDumpOut);
}

} // namespace

extern "C" int32_t QS_StorageDevice_GetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                                      void* buffer, uint32_t* length, uint32_t, uint32_t extraSize,
                                                      void* extra, void*)
{
    return Api::RunExport([&] {
        // The extra arguments do not appear in the call line, and the unnamed parameters are not
        // used at all.
        Api::ApiCallTrace("QS_StorageDevice_GetDeviceProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, %d, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device), id,
                          static_cast<int>(size), Api::PointerArg(buffer), Api::PointerArg(length));
        const int32_t status = Api::GetDeviceProperty(device, id, size, buffer, length, extraSize, extra);
        DumpReply(size, buffer, length);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_SetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                                      const void* buffer, uint32_t, uint32_t, void*)
{
    return Api::RunExport([&] {
        // Logged before the body runs, because a change of kind gives the record a new handle
        // number; the line shows the one the client passed in.
        Api::ApiCallTrace("QS_StorageDevice_SetDeviceProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, %d, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device), id,
                          static_cast<int>(size), Api::PointerArg(buffer));
        // The input is dumped ahead of the call, so it is in the log even when the property is
        // then refused.
        if (buffer != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Device, size, buffer, Api::kDumpIn);
        return Api::SetDeviceProperty(device, id, size, buffer);
    });
}

extern "C" int32_t QS_StorageDevice_GetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                                     void* buffer, uint32_t* length, uint32_t extra, uint32_t extra2,
                                                     void* extraPointer)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetMediaProperty(0x%08x, 0x%08x, 0x%08x, %d, 0x%08x, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device),
                          static_cast<int>(id), size, Api::PointerArg(buffer), Api::PointerArg(length));
        // The reply is dumped after the getter and whatever its status, so a failed read shows
        // what the client's buffer holds at that point.
        const int32_t status = Api::GetMediaProperty(device, id, size, buffer, length, extra, extra2, extraPointer);
        DumpReply(size, buffer, length);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_SetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                                     const void* buffer, uint32_t extra)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_SetMediaProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, %d, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device), id,
                          static_cast<int>(size), Api::PointerArg(buffer));
        if (buffer != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Device, size, buffer, Api::kDumpIn);
        // Null and empty buffers are passed on as they are; the body refuses them before it looks
        // up the device.
        return Api::SetMediaProperty(device, id, size, buffer, extra);
    });
}

extern "C" int32_t QS_StorageDevice_GetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id,
                                                     uint32_t size, void* buffer, uint32_t* length, uint32_t extra,
                                                     uint32_t, void* extraPointer)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetTrackProperty(0x%08x, 0x%08x, 0x%08x, %d, 0x%08x, %d, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device),
                          static_cast<int>(track), id, static_cast<int>(size), Api::PointerArg(buffer),
                          Api::PointerArg(length));
        // The body checks the track number and the buffer; the export itself rejects nothing and
        // only logs around the call.
        const int32_t status = Api::GetTrackProperty(device, track, id, size, buffer, length, extra, extraPointer);
        DumpReply(size, buffer, length);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_SetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id,
                                                     uint32_t size, const void* buffer, uint32_t extra)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_SetTrackProperty(0x%08x, 0x%08x, 0x%08x, %d, 0x%08x, %d, 0x%08x)",
                          Api::DeviceHandleArg(device), Api::DeviceKindArg(device), Api::DeviceNameArg(device),
                          static_cast<int>(track), id, static_cast<int>(size), Api::PointerArg(buffer));
        if (buffer != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Device, size, buffer, Api::kDumpIn);
        return Api::SetTrackProperty(device, track, id, size, buffer, extra);
    });
}
