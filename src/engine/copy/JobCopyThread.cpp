/*
 * Runs a copy or compare on its own thread, from the source's track table to the closing of the
 * targets. Run builds a Worker; its Prepare folds the mode and collects what the targets demand,
 * then CopyTrack takes one track at a time: OpenTrack, Records, CopyRecord per record, Close.
 * Blocks are read into job buffers and handed to the job's queues, which finish them later, so the
 * job's status has to be polled as well as the calls' results. The stop flag in the shared
 * parameters ties it together: a failure or a request to stop sets it, and the loops test it.
 */
#include "engine/copy/JobCopy.h"

#include "engine/DeviceList.h"
#include "engine/MediaCalls.h"
#include "engine/MediaLookup.h"
#include "engine/QorMedia.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/optical/Optical.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace DiscCopy {

namespace {

constexpr uint32_t kOp = QorOp::DiscCopy;
constexpr uint32_t kMaxChunkBytes = 65536;
constexpr uint32_t kAnchorBlock = 256;
constexpr uint32_t kTolerateReadErrors = 2;

// Poll interval of the loops that wait for the job's status to leave 1, the value it has while its
// queues are still working.
void Sleep1ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The sum is taken in 64 bits so that adding the unit cannot wrap before the division. A unit of 0
// or 1 returns the value as it is; 33 with a unit of 16 gives 48.
uint32_t RoundUp(uint32_t value, uint32_t unit)
{
    return unit <= 1 ? value : uint32_t((uint64_t(value) + unit - 1) / unit * unit);
}

// Bitwise CRC, high bit first, with polynomial 0x1021 and a start value of 0, as UDF descriptor
// tags use it.
uint16_t Crc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) != 0 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Moves an anchor to `location` and renews its tag's CRC and checksum.
void RelocateAnchor(uint8_t* tag, uint32_t location)
{
    // The order matters: the location and the CRC lie inside the 16 tag bytes that the checksum
    // adds up, so both must be in place before the sum is taken.
    for (int i = 0; i < 4; ++i)
        tag[12 + i] = uint8_t(location >> (8 * i));
    // The tag states how many bytes its CRC covers, counted from byte 16. The cap of 2032 keeps
    // the calculation inside a 2048-byte block when the stated length is larger.
    const uint32_t crcLength = std::min<uint32_t>(uint32_t(tag[10] | tag[11] << 8), 2048 - 16);
    const uint16_t crc = Crc16(tag + 16, crcLength);
    tag[8] = uint8_t(crc);
    tag[9] = uint8_t(crc >> 8);
    uint8_t sum = 0;
    // Byte 4 holds the checksum itself and is left out of the sum.
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = uint8_t(sum + tag[i]);
    tag[4] = sum;
}

// A UDF anchor has tag identifier 2 and carries its own block number, both little-endian.
// Comparing the number rejects a block that holds an anchor belonging to another address.
bool IsAnchorAt(const uint8_t* block, uint32_t location)
{
    const uint32_t tagLocation = uint32_t(block[12]) | uint32_t(block[13]) << 8 | uint32_t(block[14]) << 16 |
                                 uint32_t(block[15]) << 24;
    return (block[0] | block[1] << 8) == 2 && tagLocation == location;
}

} // namespace

bool FitExtentsToUnit(std::vector<Extent>& extents, uint32_t unit)
{
    // The whole list is checked before anything is changed, so a refused list comes back
    // untouched. The check also runs for a unit below 2, where no fitting follows.
    for (size_t i = 0; i < extents.size(); ++i) {
        if (uint64_t(extents[i].start) + extents[i].length > 0xFFFFFFFFu)
            return false;
        if (i > 0 && extents[i].start < extents[i - 1].start)
            return false;
    }
    if (unit < 2)
        return true;
    // Example with unit 16: {5,10} and {20,30} become {0,16} and {16,48}. An extent is finished
    // before its successor is looked at, and it then ends on a unit boundary no later than the
    // successor's start.
    for (size_t i = 0; i < extents.size(); ++i) {
        Extent& e = extents[i];
        const uint32_t down = e.start % unit;
        e.start -= down;
        e.length += down;
        if (i > 0) {
            Extent& previous = extents[i - 1];
            if (e.start < previous.start + previous.length && e.length >= unit) {
                e.start += unit;
                e.length -= unit;
                previous.length = e.start - previous.start;
            }
        }
        uint64_t end = RoundUp(e.start + e.length, unit);
        // The rounded end would run into the next extent, so this one gives up whole units and the
        // next one is pulled down to cover them. With unit 16, {0,20} and {24,40} become {0,16}
        // and {16,48}: blocks 16 to 19 change hands but are still copied. If both begin in the
        // same unit, the first ends up with length 0.
        if (i + 1 < extents.size() && end > extents[i + 1].start) {
            Extent& next = extents[i + 1];
            uint64_t length = end - e.start;
            while (length >= unit && e.start + length > next.start)
                length -= unit;
            e.length = uint32_t(length);
            const uint32_t stop = e.start + e.length;
            if (stop < next.start) {
                next.length += next.start - stop;
                next.start = stop;
            }
        } else {
            e.length = uint32_t(end - e.start);
        }
    }
    return true;
}

// Takes ownership of the single-track view, which must live as long as the copy reads through its
// handle; Run releases it at the end.
JobCopyThread::JobCopyThread(std::unique_ptr<QorMedia> view) : CommonThread(0x10000, 2, 3), view_(std::move(view)) {}

JobCopyThread::~JobCopyThread() = default;

// Run calls this last on both of its ways out, after releasing the view and, when there was a job,
// after resetting the job's copy settings. Whoever waits on the event can count on that work being
// done.
void JobCopyThread::End()
{
    endEvent_.Set();
}

// The state of one run.
struct JobCopyThread::Worker
{
    explicit Worker(CopyParameters& parameters) : p(parameters) {}

    CopyParameters& p;
    Job* job = nullptr;
    bool write = false;
    bool compare = false;
    bool streamingAsked = false;
    bool streamingForced = false;
    bool streaming = false;
    uint32_t writeFlags = 0;
    uint32_t openFlags = 0;
    bool imageSource = false;
    bool markedExtents = false;
    uint32_t blocking = 1;
    uint32_t streamUnit = 1;
    bool exactSize = false;
    bool multiTrack = false;
    std::vector<Extent> extents;
    uint32_t volumeSize = 0;
    uint32_t readLimit = 0;
    uint32_t markedLimit = 0;
    uint32_t compareOption = 0;
    uint32_t targetTrack = 0;

    // Folds a failed job into the stop flag: a status from InvalidProperty upwards counts as
    // failure. Once set, the flag stays set for the run, even if the job's status changes later.
    bool Stopped()
    {
        if (p.stop != 0)
            return true;
        if (job->Status() >= QorStatus::InvalidProperty)
            p.stop = 1;
        return p.stop != 0;
    }
    // For failures found by the copy itself, which the job does not know about. The status is
    // stored before the flag, so whoever sees the flag set here also finds the reason.
    void StopWith(EngineStatus status, uint32_t site)
    {
        p.status = SetLastEngineStatus(status, kOp, site);
        p.stop = 1;
    }
    // A failed engine call on the job stops the copy; its status stays in the job.
    bool Ok(EngineStatus status)
    {
        if (IsSuccess(status))
            return true;
        p.stop = 1;
        return false;
    }
    // Looks the source up by handle for one read and lets go of it again, so the lock is not held
    // while a buffer waits for the targets. A handle that no longer resolves is reported as a
    // failed read.
    EngineStatus ReadSource(uint32_t flags, uint32_t block, uint32_t count, void* buffer)
    {
        uint32_t type = 0;
        QorMedia* source = LockMediaByHandle<QorMedia>(p.source, &type);
        if (source == nullptr)
            return QorStatus::InvalidHandle;
        uint32_t result = 0;
        EngineStatus status = source->Read(flags, block, count, buffer, 0, &result, 0);
        UnlockMedia(source);
        return status;
    }
    uint32_t SetTrackValue(uint32_t track, uint32_t id, uint32_t value)
    {
        return Engine::SetTrackPropertyEx(p.job, track, id, 4, &value, 0, 0);
    }
    void Go(QorMedia& source);
    bool Prepare(QorMedia& source);
    bool CopyTrack(QorMedia& source, uint32_t index);
    bool OpenTrack(QorMedia& source, uint32_t index, uint32_t size);
    std::vector<Extent> Records(QorMedia& source, uint32_t index, uint32_t size);
    std::vector<Extent> SplitAtTargetBoundaries(std::vector<Extent> records);
    bool CopyRecord(QorMedia& source, uint32_t index, Extent record, bool anchorCandidate, uint32_t chunk,
                    uint32_t sector, bool singleRecord);
    void WriteAnchors(QorMedia& source, uint32_t nextTarget);
    void Close(QorMedia& source, uint32_t index);
};

// Turns the request into the settings of this run and checks that the targets agree. The order
// counts: the targets' block units must be known before the extents are fitted to them.
bool JobCopyThread::Worker::Prepare(QorMedia& s)
{
    for (uint32_t i = 0; i < job->queues.size(); ++i)
        job->queues[i]->bytesDone = 0;
    // The streaming and write-flag variants are plain copies with an extra switch. The folded mode
    // is written back to the parameters, so later code has just Copy, TestWrite and the two
    // compare modes to tell apart.
    uint32_t mode = p.mode;
    if (mode == Mode::StreamingAsked) {
        mode = Mode::Copy;
        streamingAsked = true;
    } else if (mode == Mode::WriteFlag4) {
        mode = Mode::Copy;
        writeFlags |= 0x4;
    } else if (mode == Mode::StreamingForced) {
        mode = Mode::Copy;
        streamingForced = true;
    }
    p.mode = mode;
    write = mode == Mode::Copy || mode == Mode::TestWrite;
    compare = mode == Mode::Compare || mode == Mode::CompareSkippingAudio;
    readLimit = job->readErrorLimit;
    markedLimit = job->markedReadErrorLimit;
    // A limit of 0 means that no read error is tolerated. A nonzero general limit is raised to the
    // marked one, and a missing marked limit takes over the general one: 5 and 20 become 20 and
    // 20, 50 and 0 become 50 and 50, while 0 and 20 stay as they are.
    if (readLimit != 0 && readLimit < markedLimit)
        readLimit = markedLimit;
    if (markedLimit == 0)
        markedLimit = readLimit;
    compareOption = job->compareOption;
    volumeSize = job->rewritableVolumeSize;
    for (const Job::Extent& e : job->extents)
        extents.push_back({e.block, e.length, e.flags});
    if (s.tracks.empty() || p.lastTrack >= s.TrackCount())
        return false;
    openFlags = mode == Mode::TestWrite ? 0x4 : 0;
    // Holds for the length of the run, here and for the targets below; Run undoes it with
    // RestoreReadCommand.
    s.UseRead10();
    imageSource = s.IsFileMedium() && s.TrackCount() == 1 &&
                  (s.ImageKind() == 1 || (s.ImageKind() >= 3 && s.ImageKind() <= 5));
    multiTrack = p.firstTrack != p.lastTrack;
    if (!multiTrack) {
        openFlags |= 0x8;
        if (imageSource || (s.mediaFlags & 0x28) == 0)
            openFlags |= 0x10;
    }
    markedExtents = std::any_of(extents.begin(), extents.end(), [](const Extent& e) { return (e.flags & 1) != 0; });

    const TrackEntry& firstSource = s.tracks[p.firstTrack];
    bool haveStart = false;
    bool commonStart = true;
    bool overwriteTarget = false;
    uint32_t start = 0;
    // One buffer serves all targets, so the strictest demand wins: the largest block unit counts,
    // and a single target that needs exact sizes switches rounding off for the whole job. A target
    // that cannot be locked clears commonStart, which ends the run further down.
    for (auto& queue : job->queues) {
        uint32_t type = 0;
        QorMedia* t = LockMediaByHandle<QorMedia>(queue->mediaHandle, &type);
        if (t == nullptr) {
            commonStart = false;
            continue;
        }
        t->UseRead10();
        uint32_t here = 0;
        if (p.firstTargetTrack < t->TrackCount()) {
            const TrackEntry& tt = t->tracks[p.firstTargetTrack];
            here = tt.Start();
            // Whole CDs may measure the first pregap differently and still match. Source start 150
            // with pregap 150 and target start 152 with pregap 152 both begin at 0, so the
            // source's start is taken. The signed 64-bit difference allows a pregap larger than
            // the start.
            if (p.wholeDisc != 0 && s.IsCdOrDdcd() && t->IsCdOrDdcd() &&
                int64_t(firstSource.Start()) - firstSource.pregap == int64_t(tt.Start()) - tt.pregap)
                here = firstSource.Start();
            blocking = std::max(blocking, std::max<uint32_t>(tt.packetSize, 1));
            const bool offersStreaming = (t->mediaFlags2 & 0x1) != 0;
            if (offersStreaming && (streamingAsked || markedExtents))
                streamUnit = std::max({streamUnit, blocking, tt.blockingFactor});
            if (offersStreaming && streamingAsked)
                streaming = true;
        }
        if (t->ChooseWriteType(firstSource.writeType, 0x8) == WriteType::RestrictedOverwrite)
            overwriteTarget = true;
        if ((t->mediaFlags & 0x8) != 0 || (t->mediaFlags & MediaFlag::Writable) == 0)
            exactSize = true;
        if (!haveStart) {
            start = here;
            haveStart = true;
        } else if (here != start) {
            commonStart = false;
        }
        UnlockMedia(t);
    }
    if (overwriteTarget)
        blocking = std::max<uint32_t>(blocking, (s.mediaType & MediaKind::HdDvd) != 0 ? 32 : 16);
    // Keeps the streaming unit from being smaller than the block unit, also after the overwrite
    // case has raised the latter.
    streamUnit = std::max(streamUnit, blocking);
    if (exactSize && imageSource && !markedExtents) {
        extents.clear();
        volumeSize = 0;
    }

    const TrackEntry& only = s.tracks[p.firstTrack];
    if (!multiTrack && only.Extents() == 1 && !extents.empty()) {
        // Extents are cut at the end of the track and, if one is set, at the volume size. With a
        // track of 1000 blocks and a volume of 600, {500,300} shrinks to {500,100}. An extent that
        // begins at or past the limit gets length 0 and is removed.
        const uint32_t trackLength = imageSource ? only.recordedLength : only.extentLength[0];
        for (Extent& e : extents) {
            uint64_t limit = trackLength;
            if (volumeSize != 0)
                limit = std::min<uint64_t>(limit, volumeSize);
            if (e.start >= limit)
                e.length = 0;
            else
                e.length = uint32_t(std::min<uint64_t>(e.length, limit - e.start));
        }
        // The volume size has been applied to the extents by now. Clearing it keeps CopyRecord
        // from shortening the record a second time.
        volumeSize = 0;
        extents.erase(std::remove_if(extents.begin(), extents.end(), [](const Extent& e) { return e.length == 0; }),
                      extents.end());
        if (write) {
            const uint32_t unit = markedExtents ? streamUnit : blocking;
            // The request refused lists the fitting cannot take.
            FitExtentsToUnit(extents, unit);
        }
        // With exact sizes the target is written without gaps from block 0. A marked list {10,20},
        // {50,10} becomes {0,50}, {50,10} and keeps its flags; an unmarked one becomes the single
        // extent {0,60}.
        if (exactSize && !extents.empty()) {
            if (markedExtents) {
                extents[0].length += extents[0].start;
                extents[0].start = 0;
                for (size_t i = 0; i + 1 < extents.size(); ++i)
                    extents[i].length = extents[i + 1].start - extents[i].start;
            } else {
                uint32_t end = 0;
                for (const Extent& e : extents)
                    end = std::max(end, e.start + e.length);
                extents.assign(1, Extent{0, end, 0});
            }
        }
    } else if (!markedExtents && (multiTrack || only.Extents() != 1)) {
        extents.clear();
    }

    // Several tracks are written at the source's own addresses, so the targets must begin exactly
    // where the source does. For a single track it is enough that the targets agree among
    // themselves, because CopyRecord can shift the address.
    if (multiTrack && (!commonStart || start != firstSource.Start())) {
        StopWith(0x70006, 31);
        return false;
    }
    if (!commonStart) {
        StopWith(0x70005, 30);
        return false;
    }
    if (write && s.layers.size() >= 2 && (s.layerFlags == 3 || s.layerMode == 2) && !multiTrack) {
        // The value is the last block of the first layer, not the first of the second: start 0 and
        // size 1000 give 999.
        uint32_t layerBreak = s.layers[0].start + s.layers[0].size - 1;
        if (!Ok(Engine::SetMediaPropertyEx(p.job, 37, 4, &layerBreak, 0, 0)))
            return false;
    }
    if (write && s.IsCdOrDdcd()) {
        if (auto* optical = dynamic_cast<Optical*>(&s); optical != nullptr && optical->mcnIsrcLoaded != 0 &&
                                                        optical->mcn[0] != 0) {
            char mcn[13];
            std::memcpy(mcn, optical->mcn, 13);
            // The result is not checked: a target that refuses the catalog number still gets its
            // copy.
            Engine::SetMediaPropertyEx(p.job, 0x20000, 13, mcn, 0, 0);
        }
    }
    return true;
}

// Sets the target track's values and opens it for writing. Tracks outside session-at-once are
// opened one by one; a session-at-once session is opened once, at its first copied track, with the
// values of its tracks set beforehand, and later calls for that session have nothing left to do.
bool JobCopyThread::Worker::OpenTrack(QorMedia& s, uint32_t index, uint32_t size)
{
    const TrackEntry& track = s.tracks[index];
    const uint32_t number = targetTrack + 1;
    if (track.writeType != WriteType::SessionAtOnce) {
        if (!Ok(Engine::SetMediaPropertyEx(p.job, 38, 0, nullptr, 0, 0)))
            return false;
        if (track.Extents() == 2 && track.dataMode != DataMode::Undetermined) {
            uint32_t layerBreak = track.extentStart[0] + track.extentLength[0] - 1;
            if (!Ok(Engine::SetMediaPropertyEx(p.job, 37, 4, &layerBreak, 0, 0)))
                return false;
        }
        // Pairs of property id and value, set in this order until one fails. The size must match
        // what CopyRecord will write: 100 blocks with a block unit of 16 are announced as 112,
        // unless a target needs the exact size.
        const uint32_t values[][2] = {{4, track.dataMode},
                                      {8, exactSize ? size : RoundUp(size, blocking)},
                                      {15, track.pregap},
                                      {24, track.postgap},
                                      {11, track.flags}};
        for (const auto& v : values)
            if (!Ok(SetTrackValue(number, v[0], v[1])))
                return false;
        // The source track is not recorded up to its end. Reserving its full extent keeps room for
        // it, so the next track can still start at its source address, as a copy of several tracks
        // requires.
        if (multiTrack && track.Extents() == 1 && track.lastRecorded + 1 != track.Start() + track.extentLength[0] &&
            track.lastRecorded != 0 && !Ok(Engine::ReserveTrack(p.job, 0, track.extentLength[0], 0)))
            return false;
        uint32_t type = track.writeType;
        if (p.lastTrackType11 != 0 && type == WriteType::IncrementalSequential && index + 1 == s.TrackCount())
            type = WriteType::DualLayerSequential;
        uint32_t spare = s.spareSize;
        // Mind the sense of the parameter: the spare size is handed over when passSpareSize is 0,
        // and its default of 1 leaves it out. The pointer refers to a local variable and is valid
        // just until this method returns.
        const bool passSpare = p.passSpareSize == 0 &&
                               (type == WriteType::RandomOverwrite || type == WriteType::SequentialWithSpares);
        // CopyTrack tests the same two flag bits before it copies any data. The masks must stay
        // equal, or blocks would be sent to a track that was not opened.
        if ((track.flags & 0x1004) == 0) {
            const uint64_t words[6] = {type, track.dataMode, openFlags, passSpare ? 4u : 0u,
                                       passSpare ? uint64_t(uintptr_t(&spare)) : 0, 0};
            if (!Ok(Engine::OpenWrite(p.job, words)))
                return false;
        }
        return true;
    }
    const bool firstOfSession = index == p.firstTrack || s.tracks[index - 1].session != track.session;
    if (!firstOfSession)
        return true;
    uint32_t i = index;
    for (; i < s.TrackCount() && s.tracks[i].session == track.session; ++i) {
        // The session goes on past the last track to copy. It can only be opened as a whole, so
        // the run stops here before anything of it is written.
        if (i > p.lastTrack) {
            p.stop = 1;
            return false;
        }
        const TrackEntry& t = s.tracks[i];
        // Target numbers count from 1 and follow the position in the session: with targetTrack 2
        // at index 2, the tracks at 2, 3 and 4 become numbers 3, 4 and 5.
        const uint32_t n = targetTrack + 1 + (i - index);
        const uint32_t values[][2] = {
            {4, t.dataMode}, {8, t.extentLength[0]}, {15, t.pregap}, {24, t.postgap}, {11, t.flags}};
        for (const auto& v : values)
            if (!Ok(SetTrackValue(n, v[0], v[1])))
                return false;
        if (index == 0 && s.IsCdOrDdcd() && t.isrc[0] != 0 &&
            !Ok(Engine::SetTrackPropertyEx(p.job, n, 16, 12, t.isrc, 0, 0)))
            return false;
    }
    // The loop stopped at the first track of another session or at the end of the table. In the
    // second case nothing follows this session, and disc-at-once is used.
    const bool lastOfDisc = i >= s.TrackCount();
    const uint64_t words[6] = {lastOfDisc ? WriteType::DiscAtOnce : WriteType::SessionAtOnce, track.dataMode,
                               openFlags, 0, 0, 0};
    return Ok(Engine::OpenWrite(p.job, words));
}

// Lists the pieces of a track to copy, in source addresses. For a single track with one extent the
// list made by Prepare is used as it stands, already clipped and fitted; otherwise the pieces come
// from the track table and are cut down to the requested extents.
std::vector<Extent> JobCopyThread::Worker::Records(QorMedia& s, uint32_t index, uint32_t size)
{
    const TrackEntry& track = s.tracks[index];
    std::vector<Extent> records;
    if (multiTrack || track.Extents() != 1 || extents.empty() || exactSize) {
        for (uint32_t e = 0; e < track.Extents(); ++e) {
            uint32_t length = e == 0 ? size : track.extentLength[e];
            if (track.Extents() == 1 && track.writeType != WriteType::SequentialWithSpares &&
                (track.flags & TrackFlag::NextWritableValid) == 0 && track.recordedLength != 0)
                length = std::min(length, track.recordedLength);
            records.push_back({track.extentStart[e], length, 0});
        }
        // Inside a session-at-once session the pregap belongs to the continuous run of blocks, so
        // a later track begins with it: start 10000, length 5000 and pregap 150 give {9850,5150}.
        // The first copied track is left without it.
        if (track.writeType == WriteType::SessionAtOnce && index > p.firstTrack &&
            s.tracks[index - 1].session == track.session && !records.empty()) {
            records[0].start -= std::min(records[0].start, track.pregap);
            records[0].length += track.pregap;
        }
        if (compare && track.Extents() == 1)
            records = SplitAtTargetBoundaries(std::move(records));
        if (!extents.empty()) {
            std::vector<Extent> cut;
            for (const Extent& r : records)
                for (const Extent& x : extents) {
                    // Keeps the overlap of record and extent: {0,100} with {80,50} leaves {80,20},
                    // carrying the extent's flags. The sums are 64-bit so that an end past 2^32
                    // does not wrap, and an empty overlap adds nothing.
                    const uint64_t a = std::max<uint64_t>(r.start, x.start);
                    const uint64_t b = std::min<uint64_t>(uint64_t(r.start) + r.length, uint64_t(x.start) + x.length);
                    if (a < b)
                        cut.push_back({uint32_t(a), uint32_t(b - a), x.flags});
                }
            records = std::move(cut);
        } else if (streamingAsked || streamingForced) {
            for (Extent& r : records)
                r.flags |= 1;
        }
    } else {
        records = extents;
    }
    return records;
}

// A target's tables may place its track boundaries elsewhere than the source's (its pregaps
// measured anew, run-out blocks taken off): a compare run must not cross one, or the target
// refuses a run that leaves the track it starts in.
std::vector<Extent> JobCopyThread::Worker::SplitAtTargetBoundaries(std::vector<Extent> records)
{
    std::vector<uint32_t> cuts;
    for (auto& queue : job->queues) {
        uint32_t type = 0;
        QorMedia* t = LockMediaByHandle<QorMedia>(queue->mediaHandle, &type);
        if (t == nullptr)
            continue;
        for (const TrackEntry& tt : t->tracks) {
            cuts.push_back(tt.Start() - std::min(tt.Start(), tt.pregap));
            cuts.push_back(uint32_t(std::min<uint64_t>(uint64_t(tt.Start()) + tt.extentLength[0], 0xFFFFFFFFu)));
        }
        UnlockMedia(t);
    }
    // Sorting is required, since a cut takes the front off what remains: with 600 handled before
    // 400, the cut at 400 would be lost. A record {0,1000} cut at 400 gives {0,400} and {400,600}.
    // Repeated cuts and cuts at a piece's start have no effect.
    std::sort(cuts.begin(), cuts.end());
    std::vector<Extent> split;
    for (const Extent& r : records) {
        Extent piece = r;
        for (uint32_t at : cuts) {
            if (at > piece.start && at - piece.start < piece.length) {
                split.push_back({piece.start, at - piece.start, piece.flags});
                piece.length -= at - piece.start;
                piece.start = at;
            }
        }
        split.push_back(piece);
    }
    return split;
}

// Moves one record in chunks through the job's buffers. Returns true when the record was handed
// over or skipped, false when the track must not go on.
bool JobCopyThread::Worker::CopyRecord(QorMedia& s, uint32_t index, Extent record, bool anchorCandidate, uint32_t chunk,
                                    uint32_t sector, bool singleRecord)
{
    const TrackEntry& track = s.tracks[index];
    const bool nextIsAudio = index + 1 < s.TrackCount() && s.tracks[index + 1].dataMode == DataMode::Audio;
    const bool dataBeforeAudio = track.dataMode != DataMode::Audio && nextIsAudio &&
                                 s.tracks[index + 1].session == track.session;
    uint32_t lba = record.start;
    uint64_t n = record.length;
    const uint64_t recordEnd = uint64_t(record.start) + record.length;
    // The source's volume is clearly shorter than its track, so the rest is left out and the
    // progress total is lowered to match. Of 1000 blocks, a volume of 700 is copied alone because
    // 700 is below 728; with 730 the full record is copied.
    if (anchorCandidate && volumeSize != 0 && n > 272 && volumeSize < n - 272) {
        n = volumeSize;
        SetTargetTotal(job, nullptr, n);
    }
    const bool marked = (record.flags & 1) != 0;
    // Target addresses equal source addresses unless a single track is copied from its start,
    // where the target track's start is used. Asking the first queue is enough, as Prepare has
    // refused targets that start at different blocks.
    uint32_t target = lba;
    if (!multiTrack && singleRecord && lba == track.Start()) {
        uint32_t type = 0;
        if (QorMedia* t = job->queues.empty() ? nullptr : LockMediaByHandle<QorMedia>(job->queues[0]->mediaHandle, &type)) {
            if (targetTrack < t->TrackCount())
                target = t->tracks[targetTrack].Start();
            UnlockMedia(t);
        }
    }
    uint32_t flags = writeFlags;
    if (marked && (streaming || streamingForced))
        flags |= 0x2;
    const uint32_t readFlags = (readLimit != 0 || (marked && markedLimit != 0)) ? kTolerateReadErrors : 0;
    const uint32_t unit = marked && !exactSize ? streamUnit : blocking;
    while (n > 0) {
        if (Stopped())
            return false;
        // c counts the blocks read from the source, w those sent to the target. They differ only
        // in a last chunk that is filled up to a whole unit.
        uint32_t c = chunk;
        uint32_t w = c;
        uint32_t chunkFlags = flags;
        // Avoids leaving a single block for the last chunk before an audio track, whose final two
        // blocks are handled together below. With a chunk of 32 and 33 blocks left, 31 are taken
        // now and 2 remain.
        if (n == uint64_t(chunk) + 1 && nextIsAudio && blocking == 1 && chunk > 1)
            c = chunk - 1;
        if (n < c) {
            c = uint32_t(n);
            // With 20 blocks left and a unit of 16, 20 are read and 32 written; the 12 extra ones
            // are the zeros the buffer was filled with.
            w = write ? (exactSize ? c : RoundUp(c, unit)) : c;
        } else {
            w = c;
        }
        // A marked record may begin inside a block unit. A short chunk brings it to the boundary,
        // so that later chunks are aligned: at target 40 with a unit of 16, 8 blocks go first. The
        // streaming flag is dropped for it, as it is below for chunks that are no multiple of the
        // streaming unit.
        if (write && marked && blocking > 1 && target % blocking != 0) {
            const uint32_t toUnit = blocking - target % blocking;
            c = w = uint32_t(std::min<uint64_t>(toUnit, n));
            chunkFlags &= ~0x2u;
        }
        if (write && w % streamUnit != 0)
            chunkFlags &= ~0x2u;
        if (p.mode == Mode::CompareSkippingAudio && marked) {
            // The rest of the record is counted as done without being read, so progress still
            // reaches its total. The counter advances in blocks here, whatever its name says.
            for (auto& q : job->queues)
                q->bytesDone += n;
            return true;
        }
        void* buffer = nullptr;
        if (!IsSuccess(Engine::GetJobBuffer(p.job, 0, &buffer, 0)) || buffer == nullptr ||
            uint64_t(w) * sector > GetJobBufferSize(job))
            return false;
        auto* bytes = static_cast<uint8_t*>(buffer);
        std::memset(bytes, 0, size_t(w) * sector);
        const bool lastOfData = dataBeforeAudio && uint64_t(lba) + c >= recordEnd;
        // A failed read counts the whole chunk as unreadable, and the count runs on across
        // records. Up to the limit the chunk is replaced by zeros; beyond it the run stops with
        // the read's status. With a limit of 64 and chunks of 32, two failures pass and the third
        // stops the copy.
        auto readCounted = [&](uint32_t first, uint32_t count, uint8_t* into) {
            EngineStatus status = ReadSource(readFlags, first, count, into);
            if (IsSuccess(status))
                return true;
            job->unreadableBlocks += count;
            const uint32_t limit = marked ? markedLimit : readLimit;
            if (job->unreadableBlocks > limit) {
                p.status = status;
                p.stop = 1;
                return false;
            }
            std::memset(into, 0, size_t(count) * sector);
            return true;
        };
        bool read = true;
        // The last two blocks of a data track in front of audio are often run-out blocks that
        // cannot be read. They are read apart from the others, and a failure leaves zeros without
        // touching the error count. For 10 blocks from 990 on, 990 to 997 are counted as usual and
        // 998 and 999 are not.
        if (lastOfData) {
            const uint32_t tail = c == 1 ? 1 : 2;
            if (c > tail)
                read = readCounted(lba, c - tail, bytes);
            if (read && !IsSuccess(ReadSource(readFlags, lba + c - tail, tail, bytes + size_t(c - tail) * sector)))
                std::memset(bytes + size_t(c - tail) * sector, 0, size_t(tail) * sector);
        } else {
            read = readCounted(lba, c, bytes);
        }
        if (!read) {
            ReleaseJobBuffer(job, buffer);
            return false;
        }
        EngineStatus status;
        if (write) {
            status = Engine::Write(p.job, chunkFlags, target, w, buffer, 0, 0, 0);
        } else {
            // Those two blocks may be zeros instead of real data, so a compare leaves them out;
            // the addresses still move on by the full chunk.
            const uint32_t count = lastOfData && w >= 2 ? w - 2 : w;
            uint32_t option = compareOption;
            const bool withOption = marked && compareOption != 0;
            status = Engine::Compare(p.job, marked ? 2 : 0, target, count, buffer, withOption ? 0x40000000u : 0,
                                     withOption ? &option : nullptr, 0);
        }
        if (!IsSuccess(status)) {
            // The buffer goes back here when the call was refused, as it does after a failed read.
            // After an accepted call this loop neither releases nor touches it again.
            ReleaseJobBuffer(job, buffer);
            p.stop = 1;
            return false;
        }
        target += w;
        lba += c;
        n -= c;
    }
    // A call that was accepted can still fail later in a queue, so the job's status is looked at
    // once more after the last chunk.
    if (job->Status() >= QorStatus::InvalidProperty) {
        p.stop = 1;
        return false;
    }
    if (write && anchorCandidate)
        WriteAnchors(s, target);
    return true;
}

// When a UDF volume lands on a larger packet-written track, its closing anchors would not be at
// the end of the target. The source's anchor from block 256 is written there with its address
// changed; without an anchor in that block nothing is done.
void JobCopyThread::Worker::WriteAnchors(QorMedia&, uint32_t nextTarget)
{
    std::vector<uint8_t> first(2352, 0);
    if (!IsSuccess(ReadSource(0, kAnchorBlock, 1, first.data())) || !IsAnchorAt(first.data(), kAnchorBlock))
        return;
    std::vector<uint8_t> second = first;
    // The anchors go straight to the media, past the queues, so the queued blocks must be finished
    // first.
    while (job->Status() == 1)
        Sleep1ms();
    for (auto& queue : job->queues) {
        uint32_t type = 0;
        QorMedia* t = LockMediaByHandle<QorMedia>(queue->mediaHandle, &type);
        if (t == nullptr)
            continue;
        if (targetTrack < t->TrackCount()) {
            const TrackEntry& tt = t->tracks[targetTrack];
            const bool fits = tt.Extents() == 1 && tt.extentLength[0] > nextTarget &&
                              (tt.flags & TrackFlag::Packet) != 0 && (t->backgroundFormat == 0 || t->backgroundFormat == 3) &&
                              !t->IsFileMedium() && tt.packetSize == 1;
            if (fits) {
                const uint32_t end = tt.Start() + tt.extentLength[0];
                // For a track that starts at 0 and has 10000 blocks, the anchors go to 9743 and
                // 9999. The first is left out when the copied data already reaches beyond its
                // block, as it would overwrite it.
                RelocateAnchor(first.data(), end - 257);
                RelocateAnchor(second.data(), end - 1);
                auto put = [&](uint32_t block, const uint8_t* data) {
                    const uint64_t words[7] = {0, block, 1, uint64_t(uintptr_t(data)), 0, 0, 0};
                    return t->Write(words);
                };
                EngineStatus status = QorStatus::Success;
                if (nextTarget <= end - 257)
                    status = put(end - 257, first.data());
                if (IsSuccess(status))
                    status = put(end - 1, second.data());
                if (IsSuccess(status))
                    status = t->FlushWrite();
                // A medium whose anchors could not be moved is not readable past its old end.
                if (!IsSuccess(status))
                    StopWith(status, 34);
            }
        }
        UnlockMedia(t);
    }
}

// Closes the target track, then the session or disc where the source's layout calls for it, and
// finally ends the write. CopyTrack also comes here after a stop, because an opened write has to
// be ended in that case too.
void JobCopyThread::Worker::Close(QorMedia& s, uint32_t index)
{
    const TrackEntry& track = s.tracks[index];
    if (write && !Stopped() && (track.flags & TrackFlag::Reserved) == 0) {
        const uint32_t closeFlags = p.mode == Mode::TestWrite ? 4 : 0;
        if (Ok(Engine::CloseSection(p.job, 1, targetTrack + 1, closeFlags, 0)) && !Stopped()) {
            const bool lastCopied = index == p.lastTrack;
            // Reading the next track's entry is allowed because this is not the last copied track,
            // and Prepare has checked that the last one is in the table.
            const bool sessionEnds = !lastCopied && s.tracks[index + 1].session != track.session;
            if (s.mediaType != 0 && (sessionEnds || (lastCopied && (track.flags & 0x20) != 0)))
                Ok(Engine::CloseSection(p.job, 2, track.session, closeFlags + 8, 0));
            else if (lastCopied && (track.flags & TrackFlag::Incomplete) == 0)
                Ok(Engine::CloseSection(p.job, 3, track.session, closeFlags + 8, 0));
        }
    }
    if (job->Status() >= QorStatus::InvalidProperty)
        p.stop = 1;
    if (!write)
        return;
    // The write was opened for the whole session, so it stays open for the next track. A stopped
    // run ends it regardless, since no further track will come.
    const bool saoContinues = track.writeType == WriteType::SessionAtOnce && index < p.lastTrack &&
                              s.tracks[index + 1].session == track.session;
    if (saoContinues && p.stop == 0)
        return;
    uint32_t flags = 0;
    if (p.stop != 0) {
        flags = 2;
    } else if (p.mode == Mode::TestWrite) {
        // An incomplete last track is skipped by CopyTrack, so the one before it already counts as
        // the end. With five tracks and the last incomplete, index 3 gets 8 instead of 4.
        const bool onlyIncompleteFollows = index + 1 == s.TrackCount() - 1 &&
                                           (s.tracks.back().flags & TrackFlag::Incomplete) != 0;
        flags = index < p.lastTrack && !onlyIncompleteFollows ? 4 : 8;
    }
    Engine::CloseWrite(p.job, flags, 0, 0, 0);
}

// Returns true when the next track may follow, which includes tracks that are skipped.
bool JobCopyThread::Worker::CopyTrack(QorMedia& s, uint32_t index)
{
    const TrackEntry& track = s.tracks[index];
    if ((track.flags & TrackFlag::Incomplete) != 0)
        return true;
    const bool saoAfterFirst = track.writeType == WriteType::SessionAtOnce && index > p.firstTrack &&
                               s.tracks[index - 1].session == track.session;
    // The lower bound of 1 keeps the division below from dividing by zero when the table gives no
    // sector size.
    const uint32_t sector = std::max<uint32_t>(track.sectorSize, track.dataMode == DataMode::Mode2 ? 2352 : 1);
    if (p.mode == Mode::CompareSkippingAudio && track.dataMode == DataMode::Audio) {
        uint64_t blocks = uint64_t(track.extentLength[0]) + (saoAfterFirst ? track.pregap : 0);
        for (auto& q : job->queues)
            q->bytesDone += blocks;
        return true;
    }
    uint32_t size = imageSource ? track.recordedLength : track.extentLength[0];
    if (!multiTrack && track.Extents() == 1 && extents.size() == 1 && extents[0].start == 0)
        size = extents[0].length;
    if (write && !OpenTrack(s, index, size))
        return false;
    if ((track.flags & 0x1004) != 0)
        return true;
    uint32_t bufferBytes = std::min<uint32_t>(GetJobBufferSize(job), kMaxChunkBytes);
    // A 64 KB buffer holds 32 sectors of 2048 bytes or 27 of 2352. Rounded down to a unit of 16,
    // the 27 become 16, so that full chunks keep the target aligned.
    uint32_t chunk = bufferBytes / sector;
    if (track.transferLimit > 1)
        chunk = std::min(chunk, track.transferLimit);
    const uint32_t unit = std::max(blocking, streamUnit);
    chunk = chunk / unit * unit;
    if (chunk != 0) {
        if (s.IsCdOrDdcd() && track.dataMode == DataMode::Audio && index > 0 &&
            s.tracks[index - 1].dataMode != DataMode::Audio && s.tracks[index - 1].session == track.session) {
            // Reads the first audio block once and drops the result. The status is ignored, so a
            // failure neither stops the copy nor counts as an unreadable block.
            std::vector<uint8_t> one(sector);
            ReadSource(kTolerateReadErrors, track.Start(), 1, one.data());
        }
        std::vector<Extent> records = Records(s, index, size);
        uint64_t total = 0;
        for (const Extent& r : records)
            total += r.length;
        SetTargetTotal(job, nullptr, total);
        for (size_t r = 0; r < records.size() && p.stop == 0; ++r) {
            // Anchors matter just for a first track copied in one piece from block 0. It needs at
            // least 257 blocks so that block 256, where the anchor is looked for, is part of it.
            const bool candidate = records.size() == 1 && track.Extents() == 1 && index == 0 &&
                                   records[r].start == 0 && records[r].length >= 257;
            if (!CopyRecord(s, index, records[r], candidate, chunk, sector, records.size() == 1))
                break;
        }
    }
    Close(s, index);
    return p.stop == 0;
}

// Source and target numbers advance together, also past skipped tracks: from source track 2 to
// target track 0, source track 4 goes to target track 2.
void JobCopyThread::Worker::Go(QorMedia& s)
{
    if (!Prepare(s))
        return;
    targetTrack = p.firstTargetTrack;
    for (uint32_t i = p.firstTrack; i <= p.lastTrack && p.stop == 0; ++i, ++targetTrack)
        if (!CopyTrack(s, i))
            break;
}

void JobCopyThread::Run()
{
    auto* job = static_cast<Job*>(FindJobByHandle(parameters.job));
    // Without a job there is nothing to report to, but the end must still be signalled, or
    // WaitForEnd would not return.
    if (job == nullptr) {
        view_.reset();
        End();
        return;
    }
    Worker run(parameters);
    run.job = job;
    uint32_t type = 0;
    QorMedia* source = LockMediaByHandle<QorMedia>(parameters.source, &type);
    if (source != nullptr) {
        // The source stays locked only for its own reads; the copy works on a snapshot of its table.
        UnlockMedia(source);
        run.Go(*source);
        source->RestoreReadCommand();
    }
    for (auto& queue : job->queues) {
        uint32_t t = 0;
        if (QorMedia* target = LockMediaByHandle<QorMedia>(queue->mediaHandle, &t)) {
            target->RestoreReadCommand();
            UnlockMedia(target);
        }
    }
    // The final status is known only when the queues have come to rest.
    while (job->Status() == 1)
        Sleep1ms();
    if (run.write && !IsSuccess(job->Status())) {
        // The write is closed once more after a failure, and that close sets statuses of its own.
        // Saving the queues' errors before it and restoring them afterwards lets the job end with
        // the failure that broke the copy.
        SaveQueueErrors(job);
        ClearQueueErrors(job, false);
        Engine::CloseWrite(parameters.job, 10, 0, 0, 0);
        while (job->Status() == 1)
            Sleep1ms();
        RestoreQueueErrors(job);
    }
    // The close marked each written target for a refresh; without it a compare on this job would
    // still see the blank disc's table.
    if (run.write)
        for (auto& queue : job->queues) {
            uint32_t t = 0;
            if (QorMedia* target = LockMediaByHandle<QorMedia>(queue->mediaHandle, &t)) {
                // Refreshes just a target that is marked for it, has no write open and reports
                // ready; the others keep the table they have.
                if (target->needsRefresh != 0 && target->writeTrack == nullptr &&
                    IsSuccess(target->WaitUntilReady(0, 0, 0, 0)))
                    target->RefreshMedia(0);
                UnlockMedia(target);
            }
        }
    // These settings hold for one copy. Left in place, they would shape the next copy or compare
    // on the same job.
    job->rewritableVolumeSize = 0;
    job->readErrorLimit = 0;
    job->markedReadErrorLimit = 0;
    job->compareOption = 0;
    job->extents.clear();
    view_.reset();
    End();
}

} // namespace DiscCopy
