// Tracks and sessions of a disc written by raw access: reserving a track, flushing, closing a
// border or session, and closing tracks.
#include "api/TrackOperations.h"

#include <vector>

#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/DeviceTickle.h"
#include "api/ExportFrame.h"
#include "api/RawAccess.h"
#include "core/Tickler.h"
#include "devicemanager/MediaInfo.h"

namespace Api {

namespace {

constexpr uint32_t kCloseOperation = 3;
constexpr uint32_t kFinalizeOperation = 9;
// A value of the client's `mode` argument, not an operation code; that it equals kCloseOperation
// is no link between the two.
constexpr uint32_t kFinalizeMode = 3;

// The handle's media stream: a drive's (after waiting for its medium when `waitForMedium` is
// set), an image-file device's raw-access stream. -97038 without a drive or image file, -97061
// when the drive never becomes ready or there is no stream. The stream's raw-access lock is
// held in `lock` from then on.
int32_t DeviceStream(QS_StorageDevice* device, DeviceAccess& access, DeviceWorkLock& lock, bool waitForMedium)
{
    // Filled step by step, so after an error return `access` may hold a drive or context without a
    // stream; callers return at once and touch nothing in it.
    access = LookUpDevice(device);
    // An image-file device without a context fails this test and the next one, so it ends as an
    // invalid parameter, not as a device that is not ready.
    if (access.Kind() == DeviceKind::ImageFile && access.context) {
        access.stream = GetRawAccessStream(access.context.get());
        access.mediaInfo = access.context->mediaInfo;
    } else if (access.Kind() == DeviceKind::Drive && access.drive) {
        // A drive that never becomes ready is reported, as the erase reports it.
        if (waitForMedium && !access.drive->WaitForMediaState())
            return QS_StorageError_DeviceNotReady;
        access.stream = access.drive->GetMediaStream();
        access.mediaInfo = access.drive->GetMediaInfo();
    } else {
        return QS_StorageError_InvalidParameter;
    }
    if (!access.stream)
        return QS_StorageError_DeviceNotReady;
    // The cast to void yields the address of the complete object, so one stream gives one lock key
    // whichever base class it is reached through. Locking comes last: the wait for the medium
    // above runs without this lock, and the error returns have not added it.
    lock.Add(dynamic_cast<const void*>(access.stream.Get()));
    return 0;
}

bool IsOpenTrack(const StreamFS::TrackRecord& track)
{
    // Both bits count: a track with kTrackOpen set is still passed over when kTrackFlag1000 is set
    // too.
    return (track.flags & DeviceManager::kTrackOpen) != 0 && (track.flags & DeviceManager::kTrackFlag1000) == 0;
}

} // namespace

int32_t ReserveTrack(QS_StorageDevice* device, uint32_t reservation, uint32_t size)
{
    DeviceAccess access;
    // Declared after `access` so that it is destroyed first: the lock goes while `access` still
    // holds the stream it was taken for. The other bodies keep the same order.
    DeviceWorkLock lock;
    if (const int32_t status = DeviceStream(device, access, lock, true))
        return status;
    // The stream takes the size first, the reverse of this function's parameters. Its result is
    // true on success, whereas Flush, CloseDisc and CloseTrackSession answer 0.
    return access.stream->ReserveTrack(size, reservation) ? 0 : QS_StorageError_DeviceError;
}

int32_t FlushDevice(QS_StorageDevice* device)
{
    DeviceAccess access;
    DeviceWorkLock lock;
    // No wait for the medium here or in CloseBorder; ReserveTrack and CloseTracks do wait.
    if (const int32_t status = DeviceStream(device, access, lock, false))
        return status;
    return access.stream->Flush() == 0 ? 0 : QS_StorageError_DeviceError;
}

int32_t CloseBorder(QS_StorageDevice* device, uint32_t mode, QS_ProgressCallback callback, void* callbackContext)
{
    DeviceAccess access;
    DeviceWorkLock lock;
    if (const int32_t status = DeviceStream(device, access, lock, false))
        return status;
    // Mode 3 alone finalizes. Every other value, unknown ones included, is accepted and closes
    // without finalizing.
    const bool finalize = mode == kFinalizeMode;
    // Built only after DeviceStream has succeeded, since the handle number comes from the `access`
    // it fills. Earlier errors therefore reach the client by the return value alone, without a
    // callback.
    DeviceTickleImpl reporter(callback, callbackContext, access.HandleNumber(),
                              finalize ? kFinalizeOperation : kCloseOperation);
    Tickler range(&reporter);
    if (access.stream->CloseDisc(finalize, ReportPercentToSubRange, &range) != 0) {
        reporter.ReportStatus(QS_StorageError_DeviceError);
        return QS_StorageError_DeviceError;
    }
    range.ReportFraction(1.0);
    return 0;
}

int32_t CloseTracks(QS_StorageDevice* device, uint32_t mode, uint32_t trackNumber, QS_ProgressCallback callback,
                    void* callbackContext)
{
    DeviceAccess access;
    DeviceWorkLock lock;
    if (const int32_t status = DeviceStream(device, access, lock, true))
        return status;
    DeviceTickleImpl reporter(callback, callbackContext, access.HandleNumber(), kCloseOperation);
    Tickler whole(&reporter);
    // The list is copied under the stream's lock and before anything is closed, so the walk below
    // keeps its indexes and flags whatever the closing does to the media information. Without
    // media information it is empty, and modes other than 0 then succeed without closing a track.
    const std::vector<StreamFS::TrackRecord> tracks =
        access.mediaInfo != nullptr ? access.mediaInfo->CopyTracks() : std::vector<StreamFS::TrackRecord>{};
    auto fail = [&] {
        reporter.ReportStatus(QS_StorageError_DeviceError);
        return QS_StorageError_DeviceError;
    };
    // The only mode that uses `trackNumber`. It goes to the stream unchecked against the track
    // list, and IsOpenTrack is not asked.
    if (mode == 0) {
        if (access.stream->CloseTrackSession(true, false, false, trackNumber, true, ReportPercentToSubRange, &whole) !=
            0)
            return fail();
        whole.ReportFraction(1.0);
        return 0;
    }
    // Mode 2 leaves out the first track, mode 3 the first and the last; other modes walk them all.
    size_t first = 0;
    size_t end = tracks.size();
    if (mode == 2 || mode == 3)
        first = 1;
    if (mode == 3 && end > 0)
        --end;
    // Guards the unsigned subtraction. Mode 3 with four tracks gives first 1 and end 3, so indexes
    // 1 and 2 are walked; with a single track first is 1 and end 0, which would wrap around to a
    // huge count.
    const size_t count = end > first ? end - first : 0;
    const std::vector<Tickler> ranges = whole.SplitEvenly(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const StreamFS::TrackRecord& track = tracks[first + i];
        if (!IsOpenTrack(track))
            continue;
        // The first failure ends the walk: later tracks are not tried, and those already closed
        // are not reopened.
        if (access.stream->CloseTrackSession(true, false, false, track.trackNumber, true, ReportPercentToSubRange,
                                             const_cast<Tickler*>(&ranges[i])) != 0)
            return fail();
    }
    // Tracks that were passed over never report on their share of the range, so this brings the
    // progress to its end, also when nothing had to be closed.
    whole.ReportFraction(1.0);
    return 0;
}

} // namespace Api

using Api::DeviceHandleArg;

extern "C" int32_t QS_StorageDevice_ReserveTrack(QS_StorageDevice* device, uint32_t reservation, uint32_t size)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_ReserveTrack(0x%08x, 0x%08x, 0x%08x)", DeviceHandleArg(device), reservation,
                          size);
        return Api::ReserveTrack(device, reservation, size);
    });
}

extern "C" int32_t QS_StorageDevice_Flush(QS_StorageDevice* device)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_Flush(0x%08x)", DeviceHandleArg(device));
        return Api::FlushDevice(device);
    });
}

extern "C" int32_t QS_StorageDevice_CloseBorder(QS_StorageDevice* device, uint32_t mode, QS_ProgressCallback callback,
                                                void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_CloseBorder(0x%08x, 0x%08x, 0x%08x, 0x%08x)", DeviceHandleArg(device), mode,
                          Api::PointerArg(reinterpret_cast<const void*>(callback)), Api::PointerArg(context));
        return Api::CloseBorder(device, mode, callback, context);
    });
}

extern "C" int32_t QS_StorageDevice_CloseTracks(QS_StorageDevice* device, uint32_t mode, uint32_t trackNumber,
                                                QS_ProgressCallback callback, void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_CloseTracks(0x%08x, 0x%08x, %u, 0x%08x, 0x%08x)", DeviceHandleArg(device),
                          mode, trackNumber, Api::PointerArg(reinterpret_cast<const void*>(callback)),
                          Api::PointerArg(context));
        return Api::CloseTracks(device, mode, trackNumber, callback, context);
    });
}
