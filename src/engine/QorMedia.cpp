/*
 * Opens, shares, refreshes and releases the object that stands for a medium, and gives base
 * answers for operations a medium kind does not override. OpenMedia either builds an object, wakes
 * the idle one kept by the device or adds a second handle to one in use; ReleaseMedia reverses
 * that. Reads go through LockMediaForRead, which refreshes stale state under the medium's mutex,
 * and must end with UnlockMedia, which renews the time stamp. The device's mediaHandle ties
 * successive opens to the same object, while image files each get an object and mutex of their
 * own.
 */
#include "engine/QorMedia.h"

#include "engine/DeviceList.h"
#include "engine/EngineClock.h"
#include "engine/MediaLocks.h"
#include "engine/MediaLookup.h"
#include "engine/Transport.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/QorDevice.h"
#include "engine/emulator/EmulatorDevice.h"
#include "engine/internal/EngineLog.h"
#include "engine/optical/Optical.h"
#include "engine/tape/QorTape.h"

#include <atomic>

namespace {

// Atomic because image opens read it without holding a device mutex.
std::atomic<FileMediaFactory> g_fileMediaFactory{nullptr};

// Only sets the flag; the refresh itself happens in a later LockMediaForRead. Handles that are not
// media are ignored.
void MarkNeedsRefresh(QorHandle* handle)
{
    if (auto* media = dynamic_cast<QorMedia*>(handle))
        media->needsRefresh = 1;
}

// Media objects mark themselves when the executor or a tray movement reports a medium change. The
// handler is installed at start-up and again by every open, so that one removed meanwhile (tests
// put their own in place) is back before a medium can miss a change.
const bool g_refreshHandlerInstalled = (MediaHooks::SetNeedsRefreshHandler(&MarkNeedsRefresh), true);

// The status of the refresh is dropped, so an open goes through even when the refresh reports an
// error.
void TraceRefresh(QorMedia& media)
{
    bool trace = EngineLog::CallTraceOn();
    if (trace)
        EngineLog::Line("// Media Refresh Started %d ms", int(EngineClock::NowMs()));
    media.RefreshMedia(0);
    if (trace)
        EngineLog::Line("// Media Refresh Ended %d ms", int(EngineClock::NowMs()));
}

// A new medium object for a device with no medium yet: optical drives get an Optical, tape
// drives a QorTape.
QorMedia* NewDeviceMedium(QorDevice* device, uint32_t mode, uint32_t* outHandle)
{
    if ((device->kindFlags & DeviceKind::Tape) != 0)
        return NewTapeMedium(device, mode, outHandle);
    if (!device->IsOptical())
        return nullptr;
    void* memory = AllocateHandle(sizeof(Optical));
    if (memory == nullptr)
        return nullptr;
    // The constructor picks up the handle AllocateHandle chose, so nothing may come between the
    // two calls.
    return new (memory) Optical(outHandle, device, mode);
}

} // namespace

// The refresh bit is masked off first, so 0x80000001 gives the same slot type as 1.
uint32_t SlotTypeForOpenMode(uint32_t mode)
{
    switch (mode & ~kOpenRefresh) {
    case 1:
        return kSlotMediaMode1;
    case 2:
        return kSlotMediaMode2;
    default:
        return kSlotMediaMode3;
    }
}

void SetFileMediaFactory(FileMediaFactory factory)
{
    g_fileMediaFactory.store(factory);
}

FileMediaFactory GetFileMediaFactory()
{
    return g_fileMediaFactory.load();
}

QorMedia::QorMedia(uint32_t* outHandle, QorDevice* owner, uint32_t openMode)
    : QorHandle(outHandle), device(owner)
{
    SetSlotType(SlotTypeForOpenMode(openMode));
    // A new object knows nothing about its medium yet, so it starts out due for a refresh.
    needsRefresh = 1;
}

QorMedia::~QorMedia()
{
    // A lookup reads the mutex of the medium in the slot: the slot is let go before the mutex is.
    if (ownMutex != nullptr)
        UnregisterEngineHandle(this, handle);
    FreePlannedWindow();
}

// An own mutex takes precedence over the device's. The result is null when the medium has neither,
// which UnlockMedia allows for.
CommonMutex* QorMedia::Mutex() const
{
    if (ownMutex != nullptr)
        return ownMutex.get();
    return device != nullptr ? device->mutex : nullptr;
}

// Returns the description to that of an unknown medium; setting mediaFlags to 1 also drops
// Writable and Blank. The track, layer and planned tables, formatState and the speed values are
// not touched, so a refresh has to replace those itself.
void QorMedia::ResetMediaState()
{
    mediaValue1 = 1;
    needsRefresh = 0;
    speedsLoaded = 0;
    mediaType = 0;
    tableValid = 0;
    layerMode = 0;
    layerFlags = 0;
    mediaFlags = 1;
    mediaFlags2 = 0;
    mediaValue14 = 1;
    formatCount = 0;
    std::fill(std::begin(formatKinds), std::end(formatKinds), 0u);
    writeTypeCount = 0;
    std::fill(std::begin(writeTypes), std::end(writeTypes), 0u);
    dataModeCount = 0;
    std::fill(std::begin(dataModes), std::end(dataModes), 0u);
    backgroundFormat = 0;
    recordedBytes = 0;
    writableBytes = 0;
    mediaValue21 = 0;
    defaultDataMode = 3;
    mediaValue28 = 0;
    defectManagement = 0;
    writeProtectCaps = 0;
    persistentWriteProtect = 0;
    std::fill(std::begin(probeFlags), std::end(probeFlags), 0u);
}

// Having no speeds still counts as loaded.
void QorMedia::LoadSpeeds()
{
    readSpeed = 0;
    writeSpeed = 0;
    speeds.clear();
    speedUnit = 1;
    speedsLoaded = 1;
}

// Success here lets LockMediaForRead go straight on to the refresh for media without a wait of
// their own.
EngineStatus QorMedia::WaitUntilReady(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return QorStatus::Success;
}

EngineStatus QorMedia::RefreshMedia(uint32_t)
{
    ResetMediaState();
    return QorStatus::Success;
}

EngineStatus QorMedia::GetMediaError(uint32_t, uint32_t, void*, uint32_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::SetMediaPropertyEx(uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::Format(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::Erase(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::Read(uint32_t, uint32_t, uint32_t, void*, uint32_t, uint32_t*, uint32_t)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::OpenWrite(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::Write(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::CloseWrite(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::CloseSection(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::ReserveTrack(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorMedia::PlayAudio(uint32_t, uint32_t, uint32_t)
{
    return QorStatus::InvalidOperation;
}

EngineStatus QorMedia::ControlAudio(uint32_t)
{
    return QorStatus::InvalidOperation;
}

EngineStatus QorMedia::GetAudioPosition(int32_t*, int32_t*)
{
    return QorStatus::InvalidOperation;
}

EngineStatus QorMedia::WriteFilemarks(uint32_t, uint64_t)
{
    return QorStatus::InvalidOperation;
}

EngineStatus QorMedia::SeekTape(uint32_t, uint64_t, uint64_t)
{
    return QorStatus::InvalidOperation;
}

bool QorMedia::IsFileMedium() const
{
    return device != nullptr && (device->kindFlags & DeviceKind::NotTransported) != 0;
}

bool QorMedia::IsOverwriteMedium() const
{
    if ((mediaType & MediaKind::Overwrite) != 0)
        return true;
    // The track being written speaks for the medium if there is one, otherwise the first track
    // does.
    const TrackEntry* track = writeTrack != nullptr ? writeTrack : (tracks.empty() ? nullptr : &tracks[0]);
    if (track == nullptr)
        return false;
    if (track->writeType == WriteType::RestrictedOverwrite)
        return true;
    // A single-layer medium of exactly type 0x100 also counts when its track has no write type
    // yet.
    return mediaType == 0x100 && layers.size() == 1 && track->writeType == WriteType::None;
}

bool HasMediaOfItsOwn(const QorDevice& device)
{
    return (device.kindFlags & DeviceKind::Emulated) == 0 &&
           (device.kindFlags & DeviceKind::NotTransported) != 0;
}

// Each image on the file device is independent of the others: it gets a mutex of its own, and is
// built and read in under it, with no device mutex held (MediaLocks.h).
QorMedia* QorMedia::OpenImageMedium(QorDevice* device, uint32_t kind, const char16_t* path,
                                    uint32_t* outHandle)
{
    // Loaded once, so the pointer tested for null is the one called even if the factory is
    // replaced meanwhile.
    FileMediaFactory factory = g_fileMediaFactory.load();
    if (path == nullptr || factory == nullptr)
        return nullptr;
    std::shared_ptr<CommonMutex> own = MakeMediaMutex();
    if (own == nullptr)
        return nullptr;
    // Taken before the medium exists, so that anyone reaching it through ownMutex waits until the
    // first refresh and its time stamp are done.
    own->Lock();
    uint32_t handle = kInvalidHandle;
    QorMedia* media = factory(device, kind, path, &handle);
    if (media == nullptr) {
        own->Unlock();
        return nullptr;
    }
    media->ownMutex = own;
    TraceRefresh(*media);
    media->refreshTime = EngineClock::NowMs();
    own->Unlock();
    *outHandle = handle;
    return media;
}

// The caller's handle is written only on success. Emulated devices and image files branch off
// early; the rest is for devices that keep one medium object, found again through
// device->mediaHandle.
QorMedia* QorMedia::OpenMedia(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle)
{
    MediaHooks::SetNeedsRefreshHandler(&MarkNeedsRefresh);
    uint32_t kind = mode & ~kOpenRefresh;
    uint32_t handle = kInvalidHandle;
    QorMedia* media = nullptr;
    bool reused = false;
    if ((device->kindFlags & DeviceKind::Emulated) != 0)
        return OpenEmulatedMedium(device, kind, outHandle);
    if (HasMediaOfItsOwn(*device))
        return OpenImageMedium(device, kind, path, outHandle);
    if (device->mediaHandle == kNoMediaHandle) {
        media = NewDeviceMedium(device, kind, &handle);
        if (media == nullptr) {
            if (EngineLog::CallTraceOn())
                EngineLog::Line("QorMedia::OpenMedia: unable to get new optical pointer");
            return nullptr;
        }
        device->mediaHandle = handle;
    } else {
        uint32_t type = 0;
        media = dynamic_cast<QorMedia*>(LookupHandleLocked(device->mediaHandle, &type));
        if (media == nullptr)
            return nullptr;
        // An idle object is reopened by changing the type of its slot, so the handle value stays
        // the same. Mode 1 does not count as reuse and so forces a refresh below.
        if (type == kSlotIdleMedia) {
            SetHandleType(device->mediaHandle, media, SlotTypeForOpenMode(kind));
            handle = device->mediaHandle;
            reused = kind != 1;
        } else {
            // Sharing needs mode 3 on one side: with mode 1 open, a second open in mode 2 is
            // refused and one in mode 3 gets an alias.
            if (type != kSlotMediaMode3 && kind != 3) {
                if (EngineLog::CallTraceOn())
                    EngineLog::Line("QorMedia::OpenMedia: unable to OpenMedia with multiple writers");
                return nullptr;
            }
            if (AliasHandle(device->mediaHandle, SlotTypeForOpenMode(kind), &handle) == nullptr)
                return nullptr;
            reused = true;
            // The check above looks only at the type in the device's slot, so that slot has to
            // name the handle that is not mode 3. Otherwise a second such open would slip through.
            if (kind != 3)
                device->mediaHandle = handle;
        }
    }
    // Mode 1 also needs the device lock. If that fails, ReleaseMedia takes back the handle just
    // made.
    if (kind == 1 && device->IsTransported() && !IsSuccess(LockDeviceNested(device, 1))) {
        ReleaseMedia(handle, media);
        return nullptr;
    }
    if (!reused || (mode & kOpenRefresh) != 0) {
        TraceRefresh(*media);
        media->refreshTime = EngineClock::NowMs();
    }
    *outHandle = handle;
    return media;
}

// Closes one handle. The object outlives it while other handles remain, and on a transported
// device even after the last one.
void QorMedia::ReleaseMedia(uint32_t handle, QorMedia* media)
{
    QorDevice* device = media->device;
    if ((device->kindFlags & DeviceKind::Emulated) != 0) {
        CloseEmulatedMedium(device, handle, media);
        return;
    }
    uint32_t type = 0;
    LookupHandle(handle, &type, true);
    // Gives back the device lock that a mode 1 open took; other modes never took it.
    if (type == kSlotMediaMode1 && device->IsTransported())
        LockDeviceNested(device, 0);
    if (media->referenceCount != 1) {
        // The device must be moved to another slot of the same object before this one is freed, or
        // the next open would look up a dead handle.
        if (device->mediaHandle == handle)
            device->mediaHandle = FindOtherSlot(handle);
        UnregisterEngineHandle(media, handle);
        return;
    }
    // The object may now stay idle for long, so its verify buffers are not kept with it.
    media->compareWindow = {};
    media->readBuffer.Free();
    media->compareBuffer.Free();
    // The slot released last may be an alias; the object's own slot is the one it keeps.
    media->handle = handle;
    // Without a transport the object is deleted and the device forgets it first. Otherwise it
    // stays as an idle slot, so the next open can use its tables without a refresh.
    if ((device->kindFlags & DeviceKind::NotTransported) != 0) {
        if (device->mediaHandle == handle)
            device->mediaHandle = kNoMediaHandle;
        delete media;
        return;
    }
    device->mediaHandle = handle;
    SetHandleType(handle, media, kSlotIdleMedia);
}

void UnlockMedia(QorMedia* media)
{
    // The stamp is renewed at the end of the call, so the refresh interval runs from the last use
    // and not from its start. This must happen while the mutex is still held.
    if (media->touched != 0) {
        media->touched = 0;
        media->refreshTime = EngineClock::NowMs();
    }
    if (CommonMutex* mutex = media->Mutex())
        mutex->Unlock();
}

// A medium that is returned is locked, also when the warning is MediumBusy, and the caller must
// pass it to UnlockMedia.
QorMedia* LockMediaForRead(uint32_t handle, uint32_t* type, uint32_t* warning)
{
    *warning = QorStatus::Success;
    uint32_t slotType = 0;
    QorMedia* media = LockMediaByHandle<QorMedia>(handle, &slotType);
    if (type != nullptr)
        *type = slotType;
    if (media == nullptr)
        return nullptr;
    // The unsigned difference survives a wrap of the millisecond counter: a stamp of 0xFFFFFF00
    // and a time of 0x100 give an age of 512.
    uint32_t age = EngineClock::NowMs() - media->refreshTime;
    bool fresh = media->touched != 0 || slotType == kSlotMediaMode1 || media->IsFileMedium() ||
                 age < kRefreshIntervalMs;
    // A reported medium change overrides every reason to call the medium fresh, mode 1 and image
    // files included.
    if (media->needsRefresh == 0 && fresh)
        return media;
    // No refresh is made while a write track is selected. The old state is then returned with the
    // warning, and needsRefresh stays as it was, so a later read tries again.
    if (media->writeTrack == nullptr && IsSuccess(media->WaitUntilReady(0, 0, 0, 0))) {
        bool trace = EngineLog::CallTraceOn();
        if (trace) {
            EngineLog::Line("// Media Refresh Started %d ms", int(EngineClock::NowMs()));
            EngineLog::Line("// Last Refresh Time %d ms", int(media->refreshTime));
        }
        media->RefreshMedia(0);
        if (trace)
            EngineLog::Line("// Media Refresh Ended %d ms", int(EngineClock::NowMs()));
        // Makes UnlockMedia stamp the time, which starts a new interval.
        media->touched = 1;
    } else {
        *warning = QorStatus::MediumBusy;
    }
    return media;
}
