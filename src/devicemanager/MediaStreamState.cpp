// The media stream's object, its status mapping, media handles and engine jobs.
#include "devicemanager/drive_media_rt_stream.h"

#include "devicemanager/Drive.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"

namespace DeviceManager {

namespace {

// Keeps one stream's links to its media: a list of targets, each with an info object, an open
// handle and a mode, plus an optional engine job that writes to all of them at once. ioHandle
// names where reads and writes go, either the first target's handle or the job, and opening or
// closing either one redirects it. Engine results become the stream's status through
// MapEngineStatus, where the first failure stays until a method resets it. mediaLock guards the
// handles and jobLock the job; both are recursive because the methods call each other while
// holding them. Closing runs in a fixed order: end the engine's write, wait for the job, close the
// job, then close the handles.
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kProgressPollMs = 500;
constexpr uint32_t kPoolBuffers = 16;
constexpr uint64_t kLongTransferBytes = 1024 * 1024;
constexpr uint32_t kLongTransferBuffers = 4;

// Job results: below the first the target's commands succeeded; the job's own state for "some
// targets failed, others succeeded".
constexpr uint32_t kFirstFailure = 0x20000;
constexpr uint32_t kSomeTargetsFailed = 0x10000;

// The class of a result sits in its upper half: 0x60002 >> 16 is 6, so it is a check condition and
// the device has sense data to fetch, while 0x50000 is not.
bool IsCheckCondition(uint32_t status)
{
    return (status >> 16) == 0x6;
}

} // namespace

int32_t EngineStatusMessage(uint32_t s)
{
    // 0x10000, a job where only some targets failed, gives no message here; PollJob replaces it
    // with the failing target's own result when it finds one.
    if (s <= 0xFFFF || s == 0x10000)
        return 0;
    switch (s) {
    case 0x10001: return -92007;
    case 0x10002: return -92008;
    case 0x10003: return -92009;
    case 0x10004: return -92010;
    case 0x20000: return -92011;
    case 0x20001: return -92012;
    case 0x20002: return -92013;
    case 0x20003: return -92014;
    case 0x20004: return -92015;
    case 0x20005: return -92016;
    case 0x20006: return -92017;
    case 0x20007: return -92018;
    case 0x20008: return -92019;
    case 0x20009: return -92020;
    case 0x2000A: return -92021;
    case 0x2000B: return -92022;
    case 0x2000C: return -92023;
    case 0x30000: return -92004;
    case 0x30001: return -92003;
    case 0x30002: return -92026;
    case 0x30003: return -92027;
    case 0x30004: return -92028;
    case 0x50000: return -92034;
    case 0x60000: return -92029;
    case 0x60001: return -92030;
    case 0x60002: return -92031;
    case 0x60003: return -92032;
    default: return -92035;
    }
}

// Slot 0 of the four parallel lists is this stream itself; an index means the same target in each
// of them. The sector size comes from the first track if that is nonzero and within
// kMaxSectorSize, else 2048.
drive_media_rt_stream::drive_media_rt_stream(MediaInfo* info, uint32_t device)
    : targetInfos{info}, mediaHandles{kNoMediaHandle}, openModes{3}, targetStreams{this}, deviceHandle(device)
{
    uint64_t size = 2048;
    if (info != nullptr) {
        const std::vector<TrackRecord> tracks = info->CopyTracks();
        if (!tracks.empty() && tracks.front().blockSize != 0 && tracks.front().blockSize <= kMaxSectorSize)
            size = tracks.front().blockSize;
    }
    SetSectorSize(size);
    // A size that SetSectorSize did not take would leave 0 here, and sectorSize is a divisor
    // throughout the write path.
    if (sectorSize == 0)
        SetSectorSize(2048);
    status = 0;
    channel = std::make_unique<SCSI::CommandChannel>(device);
}

drive_media_rt_stream::~drive_media_rt_stream()
{
    // Held data goes out first, while the job and the handles it needs are still open.
    if (HasPendingWrite())
        EndWrite(false);
    trackPlan.clear();
    CloseEngineWrite(2);
    CloseWriteJob(1);
    {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        // CloseWriteJob passes over handles opened in mode 1, so the first one is closed here
        // whatever its mode.
        CloseMediaHandle(0);
    }
    ForgetWriteBuffer();
    bufferOwnership = BufferOwner::None;
}

// Turns an engine result into the stream's status. An earlier nonzero status wins, so a caller
// that wants this result alone sets status to 0 beforehand. Results up to 0xFFFF, including 1 for
// a running job, count as success.
int32_t drive_media_rt_stream::MapEngineStatus(uint32_t engineStatus, bool keepSense)
{
    if (status != 0)
        return status;
    if (engineStatus <= 0xFFFF)
        return 0;
    if (IsCheckCondition(engineStatus)) {
        uint32_t word = 0;
        if (EngineSucceeded(GetEngineCalls().GetMediaError(FirstHandle(), &word))) {
            // The low three bytes, key, ASC and ASCQ, go into the status under 0x7F. A word of
            // 0x28052400 gives status 0x7F052400, and with keepSense also opcode 0x28, key 0x05,
            // ASC 0x24 and ASCQ 0x00. If the word can't be read, the table's message for the
            // result is used instead.
            status = int32_t(0x7F000000u + (word & 0xFFFFFF));
            if (keepSense) {
                lastSense[0] = uint8_t(word >> 24);
                lastSense[1] = uint8_t(word >> 16);
                lastSense[2] = uint8_t(word >> 8);
                lastSense[3] = uint8_t(word);
            }
            return status;
        }
    }
    status = EngineStatusMessage(engineStatus);
    return status;
}

void drive_media_rt_stream::GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq)
{
    if (opcode != nullptr)
        *opcode = lastSense[0];
    if (key != nullptr)
        *key = lastSense[1];
    if (asc != nullptr)
        *asc = lastSense[2];
    if (ascq != nullptr)
        *ascq = lastSense[3];
}

void drive_media_rt_stream::SetLastSense(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq)
{
    lastSense[0] = opcode;
    lastSense[1] = key;
    lastSense[2] = asc;
    lastSense[3] = ascq;
}

MediaInfo* drive_media_rt_stream::GetMediaInfo()
{
    return targetInfos[0];
}

// Gives 0 when there is no media info; the write path takes 0 as a medium of no known kind.
uint64_t drive_media_rt_stream::MediaKind() const
{
    return targetInfos[0] != nullptr ? targetInfos[0]->mediaType : 0;
}

uint32_t drive_media_rt_stream::GetState()
{
    return state;
}

uint32_t drive_media_rt_stream::OpenFirstTarget(uint32_t mode)
{
    if (targetInfos[0] == nullptr)
        return OpenResult::Failed;
    return targetInfos[0]->OpenMediaHandle(mode, &mediaHandles[0], &openModes[0]);
}

// Opens the first target unless mode is 0; in that case it just records the buffer ownership and
// returns the current handle. The sign bit of mode is a separate flag: 0x80000002 stores open mode
// 2 but passes the whole value to the open.
int32_t drive_media_rt_stream::OpenTargetMedia(int32_t mode, uint32_t ownership, uint32_t* handle)
{
    std::lock_guard<std::recursive_mutex> lock(mediaLock);
    // The open answers for itself: a failure an earlier call left in the status (a property of a
    // track the medium lacks) must not turn an open that succeeds into a refusal.
    status = 0;
    if (mode != 0) {
        previousOpenMode = openMode;
        // Mode 1 sticks: once set, a later request here opens with 1 again, whatever mode it
        // names.
        openMode = openMode == 1 ? 1 : (uint32_t(mode) & 0x7FFFFFFF);
        const uint32_t result = OpenFirstTarget(openMode | (uint32_t(mode) & 0x80000000));
        if (result == OpenResult::Failed) {
            MapEngineStatus(0x2000C, false);
        } else {
            mediaOpen = true;
            firstOpenResult = result;
            if (result == OpenResult::AlreadyOpen && mode < 0)
                GetEngineCalls().SetMediaProperty(FirstHandle(), 47, 0, nullptr, 0, 0);
            // While a job is open reads and writes keep going to it.
            if (jobHandle == kNoJob)
                ioHandle = FirstHandle();
        }
    }
    bufferOwnership = ownership;
    if (handle != nullptr)
        *handle = FirstHandle();
    return status;
}

// Without applyNow the mode is just noted for the next open, and an existing mode 1 is kept. With
// applyNow it replaces even mode 1: mode 1 is opened at once, and any other mode closes the first
// handle so that the next open uses the new one.
int32_t drive_media_rt_stream::SetOpenMode(uint32_t mode, bool applyNow)
{
    if (!applyNow) {
        if (openMode != 1)
            openMode = mode;
        return status;
    }
    openMode = mode;
    std::lock_guard<std::recursive_mutex> lock(mediaLock);
    if (mode == 1) {
        if (OpenFirstTarget(1) != OpenResult::Failed)
            mediaOpen = true;
        else
            MapEngineStatus(0x2000C, false);
    } else {
        CloseMediaHandle(0);
    }
    return status;
}

int32_t drive_media_rt_stream::CloseMediaHandle(uint32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(mediaLock);
    if (index >= mediaHandles.size())
        return status;
    // ioHandle must not outlive the handle it copies. While a job is open it holds the job's
    // handle and stays as it is.
    if (mediaHandles[index] == ioHandle)
        ioHandle = kNoMediaHandle;
    if (mediaHandles[index] != kNoMediaHandle) {
        MediaInfo* info = targetInfos[index];
        // A target without info or backed by an image is closed directly at the engine. Otherwise
        // the MediaInfo that opened the handle closes it, and is given both slots to update.
        if (info == nullptr || info->imageBacked) {
            GetEngineCalls().CloseMedia(mediaHandles[index]);
            mediaHandles[index] = kNoMediaHandle;
            openModes[index] = 0;
        } else {
            info->CloseMediaHandle(&mediaHandles[index], &openModes[index]);
        }
    } else {
        openModes[index] = 0;
    }
    if (index == 0) {
        mediaOpen = false;
        writeOpen = false;
    }
    return status;
}

void drive_media_rt_stream::GetMediaHandle(uint32_t* mode, uint32_t* handle)
{
    if (mode != nullptr)
        *mode = openModes[0];
    if (handle != nullptr)
        *handle = mediaHandles[0];
}

// Returns an engine result, not a stream status: callers compare it with 0x20000 and map it
// themselves. Bit 2 of flags asks for the job's buffer pool as well.
uint32_t drive_media_rt_stream::OpenWriteJob(uint32_t flags)
{
    EngineCalls& engine = GetEngineCalls();
    {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        // With no job yet, open mode 3 and no compare running, the first target's handle is enough
        // and no job is made. This is why callers that need a job, such as GetClientBuffer, call
        // SetOpenMode(2, false) first.
        if (jobHandle != kNoJob || openMode != 3 || state == StreamState::Comparing) {
            for (size_t i = 0; i < mediaHandles.size(); ++i) {
                if (mediaHandles[i] != kNoMediaHandle && openModes[i] == 1)
                    continue;
                // Only the first target may be opened in mode 1; the joined ones then get mode 2.
                const uint32_t mode = i == 0 ? openMode : (openMode == 1 ? 2 : openMode);
                MediaInfo* info = targetInfos[i];
                const uint32_t result =
                    info != nullptr ? info->OpenMediaHandle(mode, &mediaHandles[i], &openModes[i]) : 0;
                if (result == OpenResult::Failed)
                    return 0x2000C;
                if (i == 0)
                    firstOpenResult = result;
            }
            mediaOpen = true;
        } else {
            const uint32_t result = OpenFirstTarget(openMode);
            if (result == OpenResult::Failed)
                return 0x2000C;
            firstOpenResult = result;
            mediaOpen = true;
            ioHandle = FirstHandle();
            return 0;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(jobLock);
    if (jobHandle == kNoJob) {
        uint32_t job = kNoJob;
        const uint32_t opened = engine.OpenJob(uint32_t(mediaHandles.size()), mediaHandles.data(), &job);
        if (!EngineSucceeded(opened))
            return opened;
        jobHandle = job;
        poolReady = false;
        poolBufferSize = 0;
    }
    // The pool is sized once per job. If transferSize grows later, FillBuffer cuts it back to
    // poolBufferSize, since a larger transfer would run past the end of a job buffer.
    if ((flags & 2) != 0 && !poolReady) {
        uint64_t bufferSize = transferSize != 0 ? transferSize : readBufferSize != 0 ? readBufferSize : 32 * sectorSize;
        // An image file's long transfers need few buffers in flight to keep its disk busy.
        const uint64_t buffers =
            OnlyImageTargets() && bufferSize >= kLongTransferBytes ? kLongTransferBuffers : kPoolBuffers;
        // Total size first, then the size of one buffer. A transfer size of 65536 gives 16
        // buffers, 1048576 bytes in all; 1 MiB transfers to image targets give 4 buffers, 4 MiB in
        // all.
        const uint64_t pool[2] = {buffers * bufferSize, bufferSize};
        const uint32_t made = engine.SetJobProperty(jobHandle, 8, sizeof pool, pool);
        if (!EngineSucceeded(made))
            return made;
        poolReady = true;
        poolBufferSize = bufferSize;
    }
    ioHandle = jobHandle;
    return 0;
}

// Returns the job's state: 1 while it runs, above 0xFFFF when something failed. It also returns 0
// when there is no job or the state can't be read, which ends the callers' wait loops.
uint32_t drive_media_rt_stream::PollJob(uint32_t job)
{
    std::lock_guard<std::recursive_mutex> lock(jobLock);
    if (job == kNoJob)
        return 0;
    EngineCalls& engine = GetEngineCalls();
    uint32_t jobState = 0;
    uint32_t length = sizeof jobState;
    if (!EngineSucceeded(engine.GetJobProperty(job, 1, sizeof jobState, &jobState, &length)))
        return 0;
    if (jobState == 1) {
        uint32_t progress = 0;
        length = sizeof progress;
        if (EngineSucceeded(engine.GetJobProperty(job, 6, sizeof progress, &progress, &length)))
            jobProgress = progress;
    }
    // The engine writes on to the other targets when one fails and calls the job a success of
    // some; a stream joined to several media must write the whole of it to every one of them, so
    // the first target's failure is the job's, seen while the others still run.
    if (jobState == 1 && mediaHandles.size() < 2)
        return jobState;
    // The collection also stores each failed target's sense data, so it runs for a failed job too,
    // although that job's own state is what gets returned. With two targets, state 1 and results
    // {0, 0x60001}, the return value is 0x60001 while the other target is still being written.
    if (jobState > 0xFFFF || jobState == 1) {
        uint32_t results[kMaxTargetStreams] = {};
        uint32_t count = 0;
        CollectErrorsOf(job, sizeof results, results, &count);
        if (jobState == 1 || jobState == kSomeTargetsFailed)
            for (size_t i = 0; i < std::min<size_t>(count / 4, kMaxTargetStreams); ++i)
                if (results[i] >= kFirstFailure)
                    return results[i];
    }
    return jobState;
}

// Reads one 32-bit result per target into buffer, and copies the sense data of each check
// condition to that target's stream. count receives the length in bytes, not entries, even when
// the read fails.
void drive_media_rt_stream::CollectErrorsOf(uint32_t job, uint64_t size, void* buffer, uint32_t* count)
{
    EngineCalls& engine = GetEngineCalls();
    // The cap is the largest 32-bit multiple of 4, so a 64-bit size can't wrap to a small one.
    const uint32_t bytes = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFC));
    uint32_t length = bytes;
    const uint32_t read = engine.GetJobProperty(job, 2, bytes, buffer, &length);
    if (count != nullptr)
        *count = length;
    if (!EngineSucceeded(read))
        return;
    // An entry is used only if it fits the buffer, was reported by the engine, and has both a
    // stream and a handle at its index.
    const size_t entries = std::min<size_t>({bytes / 4, std::min<uint32_t>(length, bytes) / 4,
                                             targetStreams.size(), mediaHandles.size()});
    for (size_t i = 0; i < entries; ++i) {
        uint32_t result = 0;
        std::memcpy(&result, static_cast<uint8_t*>(buffer) + i * 4, 4);
        if (!IsCheckCondition(result))
            continue;
        uint32_t word = 0;
        if (EngineSucceeded(engine.GetMediaError(mediaHandles[i], &word)))
            targetStreams[i]->SetLastSense(uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                                           uint8_t(word));
    }
}

// Without a job the buffer is zeroed and the count is 0, so old contents are not taken for
// results. A state of 0x10000 maps to success here, so a failure of some targets shows in the
// buffer and not in the return value.
int32_t drive_media_rt_stream::CollectTargetErrors(uint64_t size, void* buffer, uint32_t* count)
{
    std::lock_guard<std::recursive_mutex> lock(jobLock);
    if (jobHandle == kNoJob) {
        if (buffer != nullptr)
            std::memset(buffer, 0, size_t(size));
        if (count != nullptr)
            *count = 0;
        return status;
    }
    if (buffer == nullptr || size < 4)
        return MapEngineStatus(0x20003, false);
    uint32_t jobState = 0;
    uint32_t length = sizeof jobState;
    GetEngineCalls().GetJobProperty(jobHandle, 1, sizeof jobState, &jobState, &length);
    CollectErrorsOf(jobHandle, size, buffer, count);
    return MapEngineStatus(jobState == 1 ? 0 : jobState, false);
}

int32_t drive_media_rt_stream::GetJobInfo(uint32_t size, void* buffer, uint32_t* count)
{
    std::lock_guard<std::recursive_mutex> lock(jobLock);
    if (count != nullptr)
        *count = 0;
    if (jobHandle == kNoJob)
        return status;
    uint32_t length = size;
    const uint32_t read = GetEngineCalls().GetJobProperty(jobHandle, 9, size, buffer, &length);
    if (count != nullptr)
        *count = length;
    return MapEngineStatus(read, true);
}

// Takes the result of a call just made on the job and waits only if it is 1, still running; other
// results pass through. The return value is an engine result for the caller to map.
uint32_t drive_media_rt_stream::WaitForJob(uint32_t result, uint32_t job, MediaProgressCallback callback,
                                           void* context)
{
    jobProgress = 0;
    if (job == kNoJob)
        return result;
    const bool own = job == jobHandle;
    if (own) {
        std::lock_guard<std::recursive_mutex> lock(jobLock);
        // The stream shows no job during the wait, so WaitIdle called meanwhile finds nothing to
        // poll. The lock is not held while waiting, and the handle is put back at the end, after a
        // timeout too.
        jobHandle = kNoJob;
    }
    // A job that never leaves "running" is given up after the engine's own budget. The progress
    // interval is the longest single wait: the job's own signal ends it as soon as the job is done.
    uint64_t waited = 0;
    while (result == 1) {
        if (waited >= kNotReadyBudgetMs) {
            // Maps to message -92026.
            result = 0x30002;
            break;
        }
        waited += GetEngineCalls().WaitForJobChange(job, kProgressPollMs);
        result = PollJob(job);
        if (callback != nullptr)
            callback(jobProgress, 0, context);
    }
    GetEngineCalls().SetJobProperty(job, 7, 0, nullptr);
    if (own) {
        std::lock_guard<std::recursive_mutex> lock(jobLock);
        jobHandle = job;
    }
    return result;
}

// Polls until the job stops running, and returns its last state or 0x30002 once the budget is
// spent. If the handle is withdrawn between two polls, the last state may still be 1, so callers
// treat 1 as no failure.
uint32_t drive_media_rt_stream::WaitIdle()
{
    uint64_t waited = 0;
    uint32_t jobState = 0;
    while (jobHandle != kNoJob && (jobState = PollJob(jobHandle)) == 1) {
        if (waited >= kNotReadyBudgetMs)
            return 0x30002;
        waited += GetEngineCalls().WaitForJobChange(jobHandle, kPollMs);
    }
    return jobState;
}

// Bit 1 of flags closes the media even if this stream found them already open; bit 2 reloads the
// media info.
int32_t drive_media_rt_stream::CloseWriteJob(uint32_t flags)
{
    // The close starts from a clean status so that its own steps and their errors are not masked.
    // An earlier error is restored at the end and outranks one met here.
    const int32_t kept = status;
    status = 0;
    CloseEngineWrite(2);
    const uint32_t finished = WaitIdle();
    if (finished > 0xFFFF)
        MapEngineStatus(finished, false);
    {
        std::lock_guard<std::recursive_mutex> lock(jobLock);
        ForgetWriteBuffer();
        // These buffers came from the job's pool and mean nothing once the job is closed.
        clientBuffers.clear();
        if (jobHandle != kNoJob)
            GetEngineCalls().CloseJob(jobHandle);
        jobHandle = kNoJob;
        ioHandle = kNoMediaHandle;
        poolReady = false;
        poolBufferSize = 0;
    }
    // The reload needs the first handle, so it comes before the handles are closed.
    if ((flags & 2) != 0 && targetInfos[0] != nullptr)
        targetInfos[0]->Reload(FirstHandle());
    if (firstOpenResult == OpenResult::Opened || firstOpenResult == OpenResult::Reopened || (flags & 1) != 0) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        for (uint32_t i = 0; i < mediaHandles.size(); ++i)
            if (openModes[i] != 1)
                CloseMediaHandle(i);
        SetOpenMode(3, false);
    }
    if (kept != 0)
        status = kept;
    return status;
}

// A first handle in mode 1 survives only if the mode before the last open was 1 too.
// previousOpenMode is then reset to 3, so a second CloseAll does close it.
int32_t drive_media_rt_stream::CloseAll()
{
    CloseWriteJob(1);
    if (!(openMode == 1 && previousOpenMode == 1)) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        CloseMediaHandle(0);
        openMode = 3;
    }
    ForgetWriteBuffer();
    bufferOwnership = BufferOwner::None;
    state = StreamState::Idle;
    previousOpenMode = 3;
    return status;
}

int32_t drive_media_rt_stream::SetMaxTransferLength(int32_t length)
{
    if (length == 0)
        return 0;
    // A negative length is read as unsigned. Values above 32768 are rounded down to a multiple of
    // it: 100000 becomes 98304, and -1 becomes 4294934528. Zero leaves the limit unchanged.
    uint64_t limit = uint32_t(length);
    if (length < 0 || limit > 32768)
        limit = limit / 32768 * 32768;
    maxTransferLength = limit;
    if (limit != 0) {
        // Buffer sizes stay whole sectors and at least one: with 2048-byte sectors a limit of 5000
        // gives 4096, but a limit of 1000 gives 2048, more than the limit itself.
        const uint64_t whole = std::max<uint64_t>(1, limit / sectorSize) * sectorSize;
        if (readBufferSize > limit)
            readBufferSize = whole;
        if (transferSize > limit)
            transferSize = whole;
    }
    return 0;
}

int32_t drive_media_rt_stream::SetTransferSize(uint32_t size)
{
    transferSize = size;
    status = 0;
    return 0;
}

std::uint64_t drive_media_rt_stream::GetTransferSize()
{
    return transferSize;
}

uint64_t drive_media_rt_stream::GetSectorSize()
{
    return sectorSize;
}

// Drops the pointers without freeing anything: the memory belongs to the job's pool or to
// ownBuffer.
void drive_media_rt_stream::ForgetWriteBuffer()
{
    writeBuffer = nullptr;
    fillPointer = nullptr;
}

// A fillPosition of 0 is the mark for nothing held. writeBuffer stays set, because the write path
// clears the positions first and then writes that buffer out.
void drive_media_rt_stream::ClearBufferPositions()
{
    bufferStart = 0;
    fillPosition = 0;
}

// EngineWrite calls this before each write, so blocks cached earlier are not taken for the new
// contents.
void drive_media_rt_stream::EmptyCache()
{
    cacheFirst = 0xFFFFFFFF;
    cacheCount = 0;
}

std::int32_t drive_media_rt_stream::SetEndOfFile()
{
    return 0;
}

// More than a buffer flush: EndWrite also waits for queued writes and, on media other than DVD+RW,
// closes the engine's write.
std::int32_t drive_media_rt_stream::Flush()
{
    return EndWrite(false);
}

CountedPtr<media_rt_stream> CreateMediaStream(std::shared_ptr<MediaInfo> mediaInfo, uint32_t deviceHandle)
{
    auto* stream = new drive_media_rt_stream(mediaInfo.get(), deviceHandle);
    // The stream's target list holds just the raw pointer, so the shared ownership is handed over
    // right after construction.
    stream->KeepMediaInfo(std::move(mediaInfo));
    return CountedPtr<media_rt_stream>(stream);
}

} // namespace DeviceManager
