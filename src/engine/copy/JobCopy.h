// Disc copy: the tracks of one source medium are copied to the target media of a job, or compared
// with them. The request checks what can be known before a block moves and starts a copy thread
// that reads the source and drives the targets through the job's queues; the job's status follows
// the copy and ends with its result.
#pragma once

#include "core/Threads.h"
#include "core/Locks.h"
#include "engine/EngineStatus.h"
#include "engine/Job.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QorMedia;

namespace DiscCopy {

// Copy modes.
namespace Mode {
inline constexpr uint32_t Copy = 1;
inline constexpr uint32_t TestWrite = 2;
inline constexpr uint32_t Compare = 3;
inline constexpr uint32_t CompareSkippingAudio = 4;
inline constexpr uint32_t StreamingAsked = 5;
inline constexpr uint32_t WriteFlag4 = 6;
inline constexpr uint32_t StreamingForced = 9;
} // namespace Mode

struct CopyParameters
{
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> stop{0};
    uint32_t job = 0;
    uint32_t source = 0; // media handle of the source or of its single-track view
    uint32_t mode = 0;
    uint32_t reserved = 0;
    uint32_t firstTrack = 0;
    uint32_t lastTrack = 0;
    uint32_t firstTargetTrack = 0;
    uint32_t wholeDisc = 0;
    uint32_t lastTrackType11 = 0;
    uint32_t passSpareSize = 1;
    uint32_t ownsView = 0;
};

// One piece of a track to copy; flag bit 0 marks it.
struct Extent
{
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
};

// Fits a single track's extent list to write units of `unit` blocks (2 or more): starts move down
// to a unit, ends up to one, without two extents overlapping. Refuses (false) a list whose starts
// descend or whose ends pass 2^32, which the fitting would wrap.
bool FitExtentsToUnit(std::vector<Extent>& extents, uint32_t unit);

class JobCopyThread final : public CommonThread, public JobCopyRun
{
public:
    explicit JobCopyThread(std::unique_ptr<QorMedia> view);
    ~JobCopyThread() override;

    void Run() override;
    bool Ended() override { return endEvent_.Wait(0); }
    EngineStatus Result() const override { return parameters.status; }
    void Stop() override { parameters.stop = 1; }
    void WaitForEnd() override { endEvent_.Wait(kInfiniteWait); }
    void ResetEnd() { endEvent_.Reset(); }

    CopyParameters parameters;

private:
    struct Worker;
    void End();

    CommonEvent endEvent_{true};
    std::unique_ptr<QorMedia> view_; // the single-track view the thread owns, or null
};

} // namespace DiscCopy

namespace Engine {

// The copy request: 1 when the copy thread started, else the failure (operation 56).
EngineStatus JobCopy(uint32_t job, uint32_t source, uint32_t mode, uint32_t reserved, uint32_t sourceTrack,
                     uint32_t targetTrack, uint32_t traced1 = 0, uint32_t traced2 = 0, uint32_t traced3 = 0);

} // namespace Engine
