/*
 * Builds the progress records that the client's callback receives for a volume operation. A
 * reporter prepares one base record and, where a recorder is followed, PerTrack spreads it over
 * the tracks, reusing the reporter's track list from report to report. When the client answers a
 * request for the next medium with a cancel, the reporter is marked cancelled and Abort is called,
 * which for a volume write cancels the volume itself.
 */
#include "api/VolumeTickle.h"

#include <algorithm>

#include "core/StatusTranslation.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h" // StreamFS::CurrentTask

namespace Api {

namespace {

constexpr uint32_t kVolumeTaskWrite = 4;
constexpr uint32_t kVolumeTaskVerify = 5;

QS_VolumeProgress VolumeRecord(uint32_t done, uint32_t total, uint32_t phase)
{
    QS_VolumeProgress record = BlankRecord<QS_VolumeProgress>();
    record.done = done;
    record.total = total;
    record.phase = phase;
    return record;
}

// One record per track of a recorder that can tell, else the base record alone. With several
// tracks each record shows its own track's progress, bounded by the volume's total.
void PerTrack(TrackProgressSource* target, std::vector<TrackProgressEntry>& tracks,
              const QS_VolumeProgress& base, bool ownDone, std::vector<QS_VolumeProgress>& records)
{
    tracks.clear();
    if (target == nullptr || !target->GetTrackProgress(tracks) || tracks.empty()) {
        records.assign(1, base);
        return;
    }
    records.clear();
    for (const TrackProgressEntry& entry : tracks) {
        QS_VolumeProgress record = base;
        record.status = static_cast<uint32_t>(TranslateQorError(entry.engineStatus));
        record.track = entry.track;
        // A single track keeps the volume's own count. With two tracks, a total of 1000 and
        // entries of 400 and 1200, the records show 400 and 1000.
        if (ownDone && tracks.size() > 1)
            record.done = std::min(entry.done, base.total);
        records.push_back(record);
    }
}

} // namespace

uint32_t VolumeTickleImplBase::PhaseOfTask(uint32_t task)
{
    // Task 5 must not pass through unchanged, since phase 5 already means closing a medium: 4
    // stays 4, 5 becomes 6, 7 becomes 0.
    if (task <= kVolumeTaskWrite)
        return task;
    return task == kVolumeTaskVerify ? kPhaseVerifying : 0;
}

int32_t VolumeTickleImplBase::RequestNextMedium(int32_t value)
{
    if (callback == nullptr || IsCancelled())
        return QS_StorageError_CancelledByUser;
    // The last record sent is the starting point, so the request carries the latest counts and
    // only its status word differs.
    QS_VolumeProgress record;
    if (lastSent.empty())
        InitRecord(record);
    else
        record = lastSent.front();
    record.status = static_cast<uint32_t>(value);
    const int32_t answer = Call(QS_ProgressEvent_NextMedium, record);
    if (answer == QS_StorageError_CancelledByUser) {
        MarkCancelled();
        Abort();
    }
    return answer;
}

VolumeTickleImpl::VolumeTickleImpl(const StreamVolume& volume, TrackProgressSource* target,
                                   QS_ProgressCallback callback, void* context)
    : VolumeTickleImplBase(callback, context), volume(volume), target(target)
{
}

void VolumeTickleImpl::FillRecords(std::vector<QS_VolumeProgress>& records)
{
    StreamFS::CurrentTask task;
    // Before a volume exists (while opening) there is no task to show.
    if (volume.GetStreamImplementation())
        volume.GetCurrentTask(task);
    // PhaseOfTask then gives 6 instead of 4; the other tasks keep their phase.
    if (verifying && task.task == kVolumeTaskWrite)
        task.task = kVolumeTaskVerify;
    PerTrack(target, tracks, VolumeRecord(task.done, task.total, PhaseOfTask(task.task)), true, records);
}

void VolumeTickleImpl::Abort()
{
    if (volume.GetStreamImplementation())
        volume.CancelWrite();
}

CloseMediaTickleImpl::CloseMediaTickleImpl(VolumeTickleImplBase& writeReporter)
    : VolumeTickleImplBase(writeReporter), target(writeReporter.GetTarget())
{
}

void CloseMediaTickleImpl::FillRecords(std::vector<QS_VolumeProgress>& records)
{
    // Closing has no counts, so done and total stay 0 and the tracks add only their number and
    // status.
    PerTrack(target, tracks, VolumeRecord(0, 0, kPhaseClosingMedia), false, records);
}

SectorVolumeTickleImpl::SectorVolumeTickleImpl(QS_ProgressCallback callback, void* context,
                                               uint32_t totalSectors)
    : VolumeTickleImplBase(callback, context), record(VolumeRecord(0, totalSectors, 0))
{
    threshold = SectorThreshold(totalSectors);
}

} // namespace Api
