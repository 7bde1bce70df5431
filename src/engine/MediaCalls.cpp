/*
 * Carries out the client's calls on media. Calls that change, compare or position a medium pack
 * their arguments into 64-bit words and hand them with a runner to DispatchCommand; the runner
 * unpacks the words by index, tests whether the command is allowed and calls the medium's method.
 * The index order in a call and in its runner must therefore agree. Property reads, data reads and
 * audio calls skip the queues and work on the caller's thread under the medium's mutex. Calls
 * write their trace through CallTrace, runners through QueuedTrace, which is silent for a medium
 * without a job.
 */
#include "engine/MediaCalls.h"

#include "core/QorLog.h"
#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/EngineClock.h"
#include "engine/Job.h"
#include "engine/MediaLookup.h"
#include "engine/QorMedia.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace Engine {
namespace {

constexpr uint32_t kTapeOnly = 0; // media value [32] is non-zero on tape media

// The lines a runner writes while it runs on a job's queue thread.
class QueuedTrace
{
public:
    // Writes the opening line when the medium belongs to a job and call tracing is on. Without a
    // job the number stays invalid and nothing is written, as the call's own trace already tells
    // the story.
    QueuedTrace(QorMedia* media, const char* name, std::initializer_list<uint32_t> args, bool noBlank = false)
    {
        {
            // The job reference may change unless the link lock is held. Only the handle is kept,
            // so no later line has to touch the job.
            std::lock_guard link(JobLinkLock());
            if (media->job != nullptr)
                job_ = media->job->handle;
        }
        if (job_ == kInvalidHandle || !EngineLog::CallTraceOn())
            return;
        on_ = true;
        // A number is drawn only when a line will be written, and Result repeats it, so the two
        // lines can be matched even when several queue threads log in between.
        number_ = EngineLog::NextCallNumber();
        std::string text = std::string(name) + "(";
        // The longest piece is a comma, a blank and 0x with eight digits, 12 characters, so 16
        // bytes hold it with its terminator.
        char piece[16];
        std::snprintf(piece, sizeof(piece), "0x%08x", media->handle);
        text += piece;
        for (uint32_t arg : args) {
            std::snprintf(piece, sizeof(piece), ", 0x%08x", arg);
            text += piece;
        }
        text += ")";
        EngineLog::Line(noBlank ? "/%x/ %u:%s" : "/%x/ %u: %s", job_, number_, text.c_str());
    }
    // Hands the status back unchanged, so a runner can log and return in one expression. Operation
    // and site come from the last recorded engine status.
    EngineStatus Result(EngineStatus status) const
    {
        if (on_) {
            uint32_t operation = 0;
            uint32_t site = 0;
            GetLastEngineStatus(nullptr, &operation, &site);
            EngineLog::Line("/%x/ %u< 0x%08x 0x%08x 0x%08x", job_, number_, status, operation, site);
        }
        return status;
    }

private:
    uint32_t job_ = kInvalidHandle;
    uint32_t number_ = 0;
    bool on_ = false;
};

// The test depends on the slot type alone, not on the medium's state. Runners that ask here answer
// InvalidAccess before they touch the medium.
bool ReadOnly(uint32_t slotType)
{
    return slotType == kSlotMediaMode3;
}

// Words are 64 bits wide because some hold pointers. Cutting one down loses nothing where the call
// put in a 32-bit argument; in trace lines it shows just the lower half of a pointer or wide
// value.
uint32_t Low(uint64_t word)
{
    return uint32_t(word);
}

// Undoes the cast by which the calls below turned a pointer into a word.
void* Pointer(uint64_t word)
{
    return reinterpret_cast<void*>(uintptr_t(word));
}

// The words are id, length, data, value32 and value64, as SetMediaPropertyEx packs them.
EngineStatus RunSetMediaProperty(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "SetMediaPropertyEx", {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4])});
    uint32_t id = Low(w[0]);
    // These ids may be set even through a read-only slot: id 23 goes on to the medium, while id 3
    // ends in InvalidAccess. A new property is refused there until it is added to this list.
    bool allowed = id == 2 || id == 23 || id == 31 || id == 0x10000 || id == 0x30002;
    if (ReadOnly(slotType) && !allowed)
        return trace.Result(QorStatus::InvalidAccess);
    return trace.Result(media->SetMediaPropertyEx(id, Low(w[1]), Pointer(w[2]), Low(w[3]), w[4]));
}

// The track comes first, so every other word sits one place later than in RunSetMediaProperty: the
// id is word 1 and the data word 3.
EngineStatus RunSetTrackProperty(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "SetTrackPropertyEx",
                      {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5])});
    // Property 1 is the single track property a read-only slot may set.
    if (ReadOnly(slotType) && Low(w[1]) != 1)
        return trace.Result(QorStatus::InvalidAccess);
    return trace.Result(
        media->SetTrackPropertyEx(Low(w[0]), Low(w[1]), Low(w[2]), Pointer(w[3]), Low(w[4]), w[5]));
}

EngineStatus RunReserveTrack(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "ReserveTrack", {Low(w[0]), Low(w[1]), Low(w[2])});
    if (ReadOnly(slotType))
        return trace.Result(QorStatus::InvalidAccess);
    // The medium gets the word array itself and picks its arguments by index, so the order packed
    // by the ReserveTrack call below is the order it sees.
    return trace.Result(media->ReserveTrack(w));
}

EngineStatus RunOpenWrite(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "OpenWrite", {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5])});
    if (ReadOnly(slotType))
        return trace.Result(QorStatus::InvalidAccess);
    // Tested when the command runs, not when it is queued, so the flag is taken as earlier
    // commands left it. The slot test comes first and so decides the status when both would
    // refuse.
    if ((media->mediaFlags & MediaFlag::Writable) == 0)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidOperation, QorOp::OpenWrite, 1));
    return trace.Result(media->OpenWrite(w));
}

EngineStatus RunCloseSection(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "CloseSection", {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3])});
    if (ReadOnly(slotType))
        return trace.Result(QorStatus::InvalidAccess);
    // Unless the first word is 1, a section of 0 stands for the last track's session: with that
    // session at 3, the words 2 and 0 become 2 and 3. Without tracks the 0 goes through. The
    // change is made in the word array, after the trace line was written, so the log still shows
    // 0.
    if (Low(w[0]) != 1 && Low(w[1]) == 0 && !media->tracks.empty())
        w[1] = media->tracks.back().session;
    return trace.Result(media->CloseSection(w));
}

EngineStatus RunWrite(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "Write",
                      {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5]), Low(w[6])});
    if (ReadOnly(slotType))
        return trace.Result(QorStatus::InvalidAccess);
    // Same test as in RunOpenWrite, repeated for each write because the flag may have changed
    // since the opening.
    if ((media->mediaFlags & MediaFlag::Writable) == 0)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidOperation, QorOp::Write, 1));
    return trace.Result(media->Write(w));
}

// Has no slot test, so a comparison also runs through a read-only slot.
EngineStatus RunCompare(QorMedia* media, uint64_t* w, uint32_t)
{
    QueuedTrace trace(media, "Compare",
                      {Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5]), Low(w[6])});
    return trace.Result(media->CompareMedia(w));
}

EngineStatus RunErase(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    QueuedTrace trace(media, "Erase", {Low(w[0]), Low(w[1]), Low(w[2])});
    if (ReadOnly(slotType))
        return trace.Result(QorStatus::InvalidAccess);
    return trace.Result(media->Erase(w));
}

EngineStatus RunWriteFilemark(QorMedia* media, uint64_t* w, uint32_t)
{
    QueuedTrace trace(media, "WriteFilemark", {Low(w[0]), Low(w[1])});
    // A zero here means the medium is not a tape; the call ends before the drive is asked for
    // anything.
    if (media->mediaValue32 == kTapeOnly)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::WriteFilemark, 3));
    return trace.Result(media->WriteFilemarks(Low(w[0]), w[1]));
}

EngineStatus RunSeek(QorMedia* media, uint64_t* w, uint32_t)
{
    // The last argument leaves out the blank after the colon, in keeping with the unspaced line
    // that the Seek call itself writes.
    QueuedTrace trace(media, "Seek", {Low(w[0]), Low(w[1]), Low(w[2])}, true);
    if (media->mediaValue32 == kTapeOnly)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::Seek, 2));
    return trace.Result(media->SeekTape(Low(w[0]), w[1], w[2]));
}

// Runs a direct media call under the medium's mutex; `op` gets the medium.
template <class Op> EngineStatus Direct(uint32_t handle, uint32_t operation, Op op)
{
    uint32_t type = 0;
    QorMedia* media = LockMediaByHandle<QorMedia>(handle, &type);
    // Nothing was locked in this case, so there is nothing to unlock and the operation is not run.
    if (media == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidHandle, operation, 1);
    // Runs on the caller's thread and waits its turn for the mutex, which a queue thread holds
    // while it runs a command on the same medium. The operation must not release the medium, as it
    // is still needed for the unlock.
    EngineStatus status = op(*media);
    UnlockMedia(media);
    return status;
}

// Limits a dump to what the caller's buffer can hold: a size of 512 and a reported length of 2048
// give 512, a reported length of 4 gives 4. Without a length pointer the full size is used.
uint32_t DumpLength(uint32_t size, const uint32_t* outLength)
{
    return outLength != nullptr ? std::min(size, *outLength) : size;
}

} // namespace

// Finds the device, gives an absent drive one more chance to answer, and opens the medium on it.
// The device is unlocked exactly once on each path: on refusal, before the opening for a medium
// with its own mutex, or after it for the others.
EngineStatus OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t* path, uint32_t* mediaHandle)
{
    CallTrace trace("OpenMedia", {deviceHandle, mode, TraceArg(path), TraceArg(mediaHandle)});
    if (trace.Enabled() && path != nullptr)
        GetEngineLog().DumpCallString(trace.Number(), path);
    // Without a place for the handle there is none to log, so this refusal uses the plain result
    // line and the later ones the form with a handle.
    if (mediaHandle == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::OpenMedia, 2));
    QorDevice* device = LockDeviceByHandle(deviceHandle);
    if (device == nullptr)
        return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::OpenMedia, 3),
                                      mediaHandle);
    // The drive may have come back since it was last looked at. A successful inquiry sets the
    // device up again from the fresh identity, and the test that follows looks at its presence
    // anew. Other kinds of device go straight to that test.
    if (device->present == 0 && device->IsOptical() && device->IsTransported()) {
        uint8_t identity[kInquiryLength] = {};
        if (IsSuccess(Cmd::Inquiry(device, identity, 0)))
            device->Initialize(identity);
    }
    EngineStatus status = QorStatus::Success;
    if (device->present == 0) {
        status = SetLastEngineStatus(QorStatus::DeviceNotReady, QorOp::OpenMedia, 5);
        UnlockDevice(device);
        return trace.ResultWithHandle(status, mediaHandle);
    }
    // An image on the file device is read in under its own mutex only: opening one image does not
    // hold up the others.
    const bool ownMutex = HasMediaOfItsOwn(*device);
    // Decided while the device is still locked and kept in a constant, so the unlock after the
    // opening can't disagree with this one.
    if (ownMutex)
        UnlockDevice(device);
    if (QorMedia::OpenMedia(device, mode, path, mediaHandle) == nullptr)
        status = SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::OpenMedia, 4);
    if (!ownMutex)
        UnlockDevice(device);
    return trace.ResultWithHandle(status, mediaHandle);
}

// Gives back one handle. The medium may be deleted by the release, so what is needed afterwards,
// the device and the mutex, is fetched beforehand.
EngineStatus CloseMedia(uint32_t mediaHandle)
{
    CallTrace trace("CloseMedia", {mediaHandle});
    uint32_t type = 0;
    QorMedia* media = LockMediaByHandle<QorMedia>(mediaHandle, &type);
    if (media == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CloseMedia, 1));
    QorDevice* device = media->device;
    CommonMutex* mutex = media->Mutex();
    const std::shared_ptr<CommonMutex> keep = media->ownMutex; // outlives the medium
    bool inJob;
    {
        std::lock_guard link(JobLinkLock());
        inJob = media->job != nullptr;
    }
    // The last handle of a job's target stays until the job is closed: its queue thread still
    // runs commands on the object, and an image-file medium would be deleted under it.
    if (inJob && media->referenceCount == 1) {
        mutex->Unlock();
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::CloseMedia, 2));
    }
    // A medium with a mutex of its own shares its device's bookkeeping (its media handle) with the
    // other media of the device: the device mutex comes second (MediaLocks.h).
    const bool nested = mutex != device->mutex && device->mutex != nullptr && device->mutex->Lock();
    QorMedia::ReleaseMedia(mediaHandle, media);
    if (nested)
        device->mutex->Unlock();
    mutex->Unlock(); // the medium may be gone; its mutex is not
    return trace.Result(QorStatus::Success);
}

EngineStatus GetMediaPropertyEx(uint32_t handle, uint32_t id, uint32_t size, void* buffer,
                                uint32_t* outLength, uint32_t value32, uint64_t value64)
{
    CallTrace trace("GetMediaPropertyEx",
                    {handle, id, size, TraceArg(buffer), TraceArg(outLength), value32, uint32_t(value64)});
    uint32_t warning = 0;
    // The lookup for reading can hand back a warning along with a usable medium.
    QorMedia* media = LockMediaForRead(handle, nullptr, &warning);
    EngineStatus status;
    if (media == nullptr) {
        status = SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::GetMediaProperty, 1);
    } else {
        status = media->GetMediaPropertyEx(id, size, buffer, outLength, value32, value64);
        // The warning takes the place of a plain success only; a real failure keeps its own
        // status.
        if (IsSuccess(status))
            status = warning;
        UnlockMedia(media);
    }
    trace.Result(status);
    // Comes after the result line, so the trace shows the status first and then the data.
    trace.DumpOutput(DumpLength(size, outLength), buffer);
    return status;
}

EngineStatus GetTrackPropertyEx(uint32_t handle, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                uint32_t* outLength, uint32_t value32, uint64_t value64)
{
    CallTrace trace("GetTrackPropertyEx", {handle, track, id, size, TraceArg(buffer), TraceArg(outLength),
                                           value32, uint32_t(value64)});
    uint32_t warning = 0;
    QorMedia* media = LockMediaForRead(handle, nullptr, &warning);
    EngineStatus status;
    if (media == nullptr) {
        status = SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::GetMediaProperty, 1);
    } else {
        status = media->GetTrackPropertyEx(track, id, size, buffer, outLength, value32, value64);
        // Same rule as for media properties: the warning shows only when the read itself
        // succeeded.
        if (IsSuccess(status))
            status = warning;
        UnlockMedia(media);
    }
    trace.Result(status);
    trace.DumpOutput(DumpLength(size, outLength), buffer);
    return status;
}

EngineStatus GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* outLength)
{
    // The short forms pass 0 for both extra values and leave locking and tracing to the extended
    // call, so a call is traced once, under the extended name.
    return GetMediaPropertyEx(media, id, size, buffer, outLength, 0, 0);
}

EngineStatus GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                              uint32_t* outLength)
{
    return GetTrackPropertyEx(media, track, id, size, buffer, outLength, 0, 0);
}

EngineStatus SetMediaPropertyEx(uint32_t media, uint32_t id, uint32_t length, const void* data,
                                uint32_t value32, uint64_t value64)
{
    CallTrace trace("SetMediaPropertyEx", {media, id, length, TraceArg(data), value32, uint32_t(value64)});
    trace.DumpInput(length, data);
    const uint64_t words[] = {id, length, uint64_t(uintptr_t(data)), value32, value64};
    // The byte counts mark which word is a pointer and how much it points to, so a queued command
    // keeps a copy and the caller may reuse its buffer. Eight bytes of data give 0, 0, 8, 0, 0;
    // null data gets 0, whatever the length says.
    const uint32_t bytes[] = {0, 0, data != nullptr ? length : 0, 0, 0};
    return trace.Result(DispatchCommand(media, JobCommand::Setting, &RunSetMediaProperty, 5, words, bytes));
}

EngineStatus SetTrackPropertyEx(uint32_t media, uint32_t track, uint32_t id, uint32_t length,
                                const void* data, uint32_t value32, uint64_t value64)
{
    CallTrace trace("SetTrackPropertyEx",
                    {media, track, id, length, TraceArg(data), value32, uint32_t(value64)});
    trace.DumpInput(length, data);
    const uint64_t words[] = {track, id, length, uint64_t(uintptr_t(data)), value32, value64};
    // The data is word 3 here because of the leading track, and its count has to stand at the same
    // index.
    const uint32_t bytes[] = {0, 0, 0, data != nullptr ? length : 0, 0, 0};
    return trace.Result(DispatchCommand(media, JobCommand::Setting, &RunSetTrackProperty, 6, words, bytes));
}

EngineStatus SetMediaProperty(uint32_t media, uint32_t id, uint32_t length, const void* data)
{
    return SetMediaPropertyEx(media, id, length, data, 0, 0);
}

EngineStatus SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t length, const void* data)
{
    return SetTrackPropertyEx(media, track, id, length, data, 0, 0);
}

EngineStatus Read(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, void* buffer,
                  uint32_t mode, uint32_t* resultWord, uint32_t raw)
{
    CallTrace trace("Read", {handle, flags, block, count, TraceArg(buffer), mode, TraceArg(resultWord), raw});
    // Doesn't go through a job's queue, so the data is in the buffer when the call returns. It is
    // not ordered behind commands still waiting there either.
    return trace.Result(Direct(handle, QorOp::Read, [&](QorMedia& m) {
        return m.Read(flags, block, count, buffer, mode, resultWord, raw);
    }));
}

EngineStatus GetMediaError(uint32_t handle, uint32_t kind, uint32_t size, void* buffer, uint32_t* outLength)
{
    CallTrace trace("GetMediaError", {handle, kind, size, TraceArg(buffer), TraceArg(outLength)});
    EngineStatus status = Direct(handle, QorOp::GetMediaError,
                                 [&](QorMedia& m) { return m.GetMediaError(kind, size, buffer, outLength); });
    trace.Result(status);
    trace.DumpOutput(DumpLength(size, outLength), buffer);
    return status;
}

EngineStatus PlayAudio(uint32_t handle, uint32_t kind, uint32_t first, uint32_t count)
{
    CallTrace trace("PlayAudio", {handle, kind, first, count});
    // The audio calls also act at once, between queued commands rather than behind them.
    return trace.Result(
        Direct(handle, QorOp::PlayAudio, [&](QorMedia& m) { return m.PlayAudio(kind, first, count); }));
}

EngineStatus ControlAudio(uint32_t handle, uint32_t operation)
{
    CallTrace trace("ControlAudio", {handle, operation});
    return trace.Result(
        Direct(handle, QorOp::ControlAudio, [&](QorMedia& m) { return m.ControlAudio(operation); }));
}

EngineStatus GetAudioPosition(uint32_t handle, int32_t* relative, int32_t* absolute)
{
    CallTrace trace("GetAudioPosition", {handle, TraceArg(relative), TraceArg(absolute)});
    return trace.Result(Direct(handle, QorOp::GetAudioPosition,
                               [&](QorMedia& m) { return m.GetAudioPosition(relative, absolute); }));
}

EngineStatus ReserveTrack(uint32_t media, uint64_t a, uint64_t b, uint64_t c)
{
    CallTrace trace("ReserveTrack", {media, uint32_t(a), uint32_t(b), uint32_t(c)});
    const uint64_t words[] = {a, b, c};
    // No byte counts: the words are plain numbers and there is nothing behind them to copy.
    return trace.Result(DispatchCommand(media, JobCommand::Setting, &RunReserveTrack, 3, words, nullptr));
}

// The parameter is a reference to an array of exactly six, so the compiler refuses any other
// number of words than the six dispatched below.
EngineStatus OpenWrite(uint32_t media, const uint64_t (&values)[6])
{
    CallTrace trace("OpenWrite", {media, uint32_t(values[0]), uint32_t(values[1]), uint32_t(values[2]),
                                  uint32_t(values[3]), uint32_t(values[4]), uint32_t(values[5])});
    return trace.Result(DispatchCommand(media, JobCommand::Setting, &RunOpenWrite, 6, values, nullptr));
}

EngineStatus CloseSection(uint32_t media, uint32_t a, uint32_t b, uint32_t c, uint64_t d)
{
    CallTrace trace("CloseSection", {media, a, b, c, uint32_t(d)});
    const uint64_t words[] = {a, b, c, d};
    // Shares the Close type with CloseWrite; the runner is what tells the two apart.
    return trace.Result(DispatchCommand(media, JobCommand::Close, &RunCloseSection, 4, words, nullptr));
}

EngineStatus CloseWrite(uint32_t media, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    CallTrace trace("CloseWrite", {media, uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(d)});
    const uint64_t words[] = {a, b, c, d};
    // Has to pass this very runner: it is the one that a queue in its error state still runs, so a
    // write can be closed after a failure.
    return trace.Result(DispatchCommand(media, JobCommand::Close, &RunCloseWrite, 4, words, nullptr));
}

EngineStatus Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t length, const void* data,
                   uint64_t e, uint64_t f, uint64_t g)
{
    CallTrace trace("Write",
                    {handle, flags, block, length, TraceArg(data), uint32_t(e), uint32_t(f), uint32_t(g)});
    // The data goes along as a bare address. With no byte counts it is not copied, so in a job the
    // buffer must stay valid and unchanged until every target has written it. The use counts of
    // the job's pool buffers serve this purpose.
    const uint64_t words[] = {flags, block, length, uint64_t(uintptr_t(data)), e, f, g};
    return trace.Result(DispatchCommand(handle, JobCommand::Write, &RunWrite, 7, words, nullptr));
}

EngineStatus Compare(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* expected,
                     uint32_t mode, uint32_t* limit, uint32_t raw)
{
    CallTrace trace("Compare", {handle, flags, block, count, TraceArg(expected), mode, TraceArg(limit), raw});
    // Both the expected data and the limit travel as bare addresses, so on a queued comparison
    // they too must outlive this call.
    const uint64_t words[] = {
        flags, block, count, uint64_t(uintptr_t(expected)), mode, uint64_t(uintptr_t(limit)), raw};
    return trace.Result(DispatchCommand(handle, JobCommand::Compare, &RunCompare, 7, words, nullptr));
}

EngineStatus Erase(uint32_t media, uint64_t a, uint64_t b, uint64_t c)
{
    CallTrace trace("Erase", {media, uint32_t(a), uint32_t(b), uint32_t(c)});
    // Taken before the dispatch, so the time logged at the end covers all of it.
    uint32_t started = EngineClock::NowMs();
    const uint64_t words[] = {a, b, c};
    EngineStatus status = DispatchCommand(media, JobCommand::Erase, &RunErase, 3, words, nullptr);
    // Writes its own result line instead of calling the trace's Result, because this one also
    // carries the elapsed milliseconds. Using both would log the result twice.
    if (trace.Enabled()) {
        if (!IsSuccess(status))
            EngineLog::Line("// ERROR");
        uint32_t operation = 0;
        uint32_t site = 0;
        GetLastEngineStatus(nullptr, &operation, &site);
        EngineLog::Line("%u< 0x%08x 0x%08x 0x%08x %d", trace.Number(), status, operation, site,
                        int(EngineClock::NowMs() - started));
    }
    return status;
}

EngineStatus WriteFilemark(uint32_t media, uint32_t count, uint64_t value)
{
    CallTrace trace("WriteFilemark", {media, count, uint32_t(value)});
    // The count is widened to a word and cut back by the runner; the value keeps all its 64 bits
    // on the way to the medium.
    const uint64_t words[] = {count, value};
    return trace.Result(DispatchCommand(media, JobCommand::Filemark, &RunWriteFilemark, 2, words, nullptr));
}

EngineStatus Seek(uint32_t media, uint32_t kind, uint64_t a, uint64_t b)
{
    CallTrace trace;
    // The line is formatted by hand because it has no blank after its number. The last argument is
    // not in it; for a medium in a job, the runner's line shows it.
    trace.BeginUnspaced("Seek(0x%08x, 0x%08x, 0x%08x)", media, kind, uint32_t(a));
    const uint64_t words[] = {kind, a, b};
    return trace.Result(DispatchCommand(media, JobCommand::Seek, &RunSeek, 3, words, nullptr));
}

} // namespace Engine

// Stands outside the namespace because Job.h declares it globally, where the queue code can name
// it as well.
EngineStatus RunCloseWrite(QorMedia* media, uint64_t* w, uint32_t slotType)
{
    Engine::QueuedTrace trace(media, "CloseWrite",
                              {uint32_t(w[0]), uint32_t(w[1]), uint32_t(w[2]), uint32_t(w[3])});
    // Makes the same slot test as the other writing runners. The medium's Writable flag is not
    // consulted here, unlike in RunWrite and RunOpenWrite.
    if (slotType == kSlotMediaMode3)
        return trace.Result(QorStatus::InvalidAccess);
    return trace.Result(media->CloseWrite(w));
}
