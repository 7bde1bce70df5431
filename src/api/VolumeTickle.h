// Progress reporters of volume operations: writing a volume (per track on a recorder), closing a
// medium, sector counts and operations that only report fractions.
#pragma once

#include <cstdint>
#include <vector>

#include "api/StorageTickle.h"
#include "core/TrackProgress.h"
#include "streams/StreamVolume.h"

namespace Api {

using VolumeProgressBase = StorageTickleImplBase<QS_VolumeProgress>;

// Phases of a volume record beyond the volume's own tasks 0 to 4.
inline constexpr uint32_t kPhaseClosingMedia = 5;
inline constexpr uint32_t kPhaseVerifying = 6;

class VolumeTickleImplBase : public VolumeProgressBase
{
public:
    using VolumeProgressBase::VolumeProgressBase;

    // Asks the client for the next medium of a spanning set, with `value` in the status word:
    // the callback's answer; -97120 without a callback or once cancelled.
    int32_t RequestNextMedium(int32_t value);
    // The recorder whose tracks the reporter follows, or none.
    virtual TrackProgressSource* GetTarget() = 0;

    // The volume's task as a phase.
    static uint32_t PhaseOfTask(uint32_t task);
};

// The reporter of a volume write: the volume's task, and on a recorder one record per track.
// Cancelling it cancels the volume's write.
class VolumeTickleImpl : public VolumeTickleImplBase
{
public:
    // `volume` may be empty (nothing is open yet); `target` may be null.
    VolumeTickleImpl(const StreamVolume& volume, TrackProgressSource* target, QS_ProgressCallback callback,
                     void* context);
    TrackProgressSource* GetTarget() override { return target; }
    // While a pass only compares what it wrote, its write task is reported as verifying.
    void SetVerifying(bool on) { verifying = on; }

protected:
    void FillRecords(std::vector<QS_VolumeProgress>& records) override;
    void Abort() override;

private:
    StreamVolume volume;
    TrackProgressSource* target;
    bool verifying = false;
    std::vector<TrackProgressEntry> tracks;
};

// The reporter of closing a medium, continuing the reporter of the write before it.
class CloseMediaTickleImpl : public VolumeTickleImplBase
{
public:
    explicit CloseMediaTickleImpl(VolumeTickleImplBase& writeReporter);
    TrackProgressSource* GetTarget() override { return target; }

protected:
    void FillRecords(std::vector<QS_VolumeProgress>& records) override;
    void Abort() override {}

private:
    TrackProgressSource* target;
    std::vector<TrackProgressEntry> tracks;
};

// One record of sectors done out of a known total.
class SectorVolumeTickleImpl : public VolumeTickleImplBase
{
public:
    SectorVolumeTickleImpl(QS_ProgressCallback callback, void* context, uint32_t totalSectors);
    TrackProgressSource* GetTarget() override { return nullptr; }
    void SetDone(uint32_t sectors) { record.done = sectors; }

protected:
    void FillRecords(std::vector<QS_VolumeProgress>& records) override { records.assign(1, record); }
    void Abort() override {}

private:
    QS_VolumeProgress record;
};

// Fractions only: one blank record.
class BasicVolumeTickleImpl : public VolumeTickleImplBase
{
public:
    using VolumeTickleImplBase::VolumeTickleImplBase;
    TrackProgressSource* GetTarget() override { return nullptr; }

protected:
    void FillRecords(std::vector<QS_VolumeProgress>& records) override
    {
        records.assign(1, BlankRecord<QS_VolumeProgress>());
    }
    void Abort() override {}
};

} // namespace Api
