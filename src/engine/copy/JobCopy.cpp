/*
 * Validates a request to copy or compare media for a job and starts the thread that carries it
 * out. JobCopy takes the request lock, then the source; Request::Check then locks the targets,
 * works out the track range, may replace the source by a single-track view and tests each target.
 * Its findings collect in a CopyParameters that is copied into a new JobCopyThread, which the job
 * owns before it is resumed. Rejections go through Fail, whose site number points to the check.
 * Targets are unlocked when Check returns, the source only after the thread was started or
 * refused.
 */
#include "engine/copy/JobCopy.h"

#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/MediaLocks.h"
#include "engine/MediaLookup.h"
#include "engine/QorMedia.h"
#include "engine/cdtext/CdTextPacks.h"
#include "engine/copy/SingleTrackMedia.h"
#include "engine/copy/UdfVirtualPartition.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/optical/Optical.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kOp = QorOp::DiscCopy;
constexpr uint32_t kCdTextBufferBytes = 36868;
// These four bits are read from `mediaFlags2`, on targets as well as on the source; kWriteOnce
// below belongs to `mediaFlags`, so the two sets must not be mixed.
constexpr uint32_t kOpticalSource = 0x8; // second flags word
constexpr uint32_t kCdSource = 0x10;
constexpr uint32_t kClosesTracks = 0x4;
constexpr uint32_t kClosesSessions = 0x2;
constexpr uint32_t kWriteOnce = 0x20; // media flags

// Stores the status with its site as the last engine status. Some related checks share a site, so
// status and site are best read together.
EngineStatus Fail(EngineStatus status, uint32_t site)
{
    return SetLastEngineStatus(status, kOp, site);
}

bool IsImageTrackKind(uint32_t kind)
{
    return kind == 1 || kind == 3 || kind == 4 || kind == 5;
}

// The locked target media of a job, in job order; every one is unlocked on destruction. Taken
// only under the copy request lock, with the source locked (MediaLocks.h).
struct LockedTargets
{
    // A handle that cannot be locked stays in the list as null: Check reports it later, and code
    // before that has to test for null. The object must not be copied, since each copy would
    // unlock the same media again.
    explicit LockedTargets(Job& job)
    {
        for (auto& queue : job.queues) {
            uint32_t type = 0;
            QorMedia* m = LockMediaByHandle<QorMedia>(queue->mediaHandle, &type);
            media.push_back(m);
        }
    }
    ~LockedTargets()
    {
        for (QorMedia* m : media)
            if (m != nullptr)
                UnlockMedia(m);
    }
    std::vector<QorMedia*> media;
};

// The end of the source data over the copied tracks: of the blank tracks and of the others.
struct SourceEnd
{
    uint64_t blank = 0;
    uint64_t data = 0;
    uint64_t Larger() const { return std::max(blank, data); }
};

// Ends are exclusive, one past the last block. `last` is inclusive and is cut off at the track
// count.
SourceEnd EndOfSource(const QorMedia& s, uint32_t first, uint32_t last)
{
    SourceEnd end;
    for (uint32_t i = first; i <= last && i < s.TrackCount(); ++i) {
        const TrackEntry& t = s.tracks[i];
        uint64_t e = 0;
        // The furthest end of the track's extents, added in 64 bits so that start plus length
        // cannot wrap.
        for (uint32_t x = 0; x < t.Extents(); ++x)
            e = std::max<uint64_t>(e, uint64_t(t.extentStart[x]) + t.extentLength[x]);
        if ((t.flags & TrackFlag::Blank) != 0) {
            end.blank = std::max(end.blank, e);
            continue;
        }
        // A track still open for writing holds data only up to its next writable block: start 0,
        // length 1000 and next writable 600 end at 600.
        if (t.Extents() == 1 && (t.flags & TrackFlag::NextWritableValid) != 0 && t.nextWritable != 0)
            e = std::min<uint64_t>(e, t.nextWritable);
        end.data = std::max(end.data, e);
    }
    // For a single track of a write-once image the recorded length limits the data further: start
    // 100 with 500 recorded blocks ends no later than 600. The blank end is left alone.
    if (first == last && first < s.TrackCount()) {
        const TrackEntry& t = s.tracks[first];
        if (t.Extents() == 1 && s.IsFileMedium() && (s.mediaFlags & kWriteOnce) != 0 && t.recordedLength != 0)
            end.data = std::min<uint64_t>(end.data, uint64_t(t.Start()) + t.recordedLength);
    }
    return end;
}

// A single track's end as the job's extent list (or its rewritable volume size) limits it.
uint64_t LimitByJob(const Job& job, uint64_t end)
{
    if (!job.extents.empty()) {
        // Finds the furthest end among the extents, cut to the volume size. With (0,100), (50,20),
        // (200,50) and a volume of 220 it goes 100, 100, 220. If all extents start beyond the
        // volume the result is 0.
        uint64_t running = 0;
        for (const Job::Extent& e : job.extents) {
            uint64_t start = e.block;
            uint64_t stop = start + e.length;
            if (job.rewritableVolumeSize != 0) {
                if (start >= job.rewritableVolumeSize)
                    continue;
                stop = std::min<uint64_t>(stop, job.rewritableVolumeSize);
            }
            if (start >= running || stop > running)
                running = std::max(running, stop);
        }
        return running;
    }
    // The volume size replaces `end` even when it is larger; the caller takes the smaller of the
    // two.
    return job.rewritableVolumeSize != 0 ? job.rewritableVolumeSize : end;
}

bool OffersDataMode(const QorMedia& t, uint32_t mode)
{
    // Limits the search to three entries, even if the media reports a larger count.
    const uint32_t n = std::min<uint32_t>(t.dataModeCount, 3);
    return std::find(t.dataModes, t.dataModes + n, mode) != t.dataModes + n;
}

// Checks one request and gathers what the thread needs. It keeps references, so the job must
// outlive it and the source must stay locked while it is used.
class Request
{
public:
    Request(Job& job, QorMedia& source, uint32_t mode) : job_(job), source_(source), mode_(mode) {}

    EngineStatus Check(uint32_t sourceTrack, uint32_t targetTrack, DiscCopy::CopyParameters& p,
                       std::unique_ptr<QorMedia>& view);

private:
    // Modes 3 and 4 compare existing data, so CheckTarget looks at matching layouts instead of
    // room and writing abilities.
    bool Compares() const { return mode_ == 3 || mode_ == 4; }
    // Looked up on first use and remembered, because the answer may be needed once for the view
    // and again for each target.
    bool SourceHasVirtualPartition()
    {
        if (!vpChecked_) {
            vpChecked_ = true;
            vp_ = DiscCopy::MediaHasUdfVirtualPartition(source_);
        }
        return vp_;
    }
    void LoadDiscWide(bool wholeDisc, const std::vector<QorMedia*>& targets);
    EngineStatus CheckTarget(QorMedia& s, QorMedia& t, DiscCopy::CopyParameters& p, bool multiTrack,
                             bool multiSession);

    Job& job_;
    QorMedia& source_;
    uint32_t mode_;
    bool vpChecked_ = false;
    bool vp_ = false;
};

// Loads details that belong to the disc rather than to a track, before any target is checked.
// Targets may still be null here.
void Request::LoadDiscWide(bool wholeDisc, const std::vector<QorMedia*>& targets)
{
    auto* optical = dynamic_cast<Optical*>(&source_);
    if ((source_.mediaFlags2 & kOpticalSource) != 0 && optical != nullptr) {
        optical->LoadSpareInfo();
        // Neither the result nor the length is used, so a target that cannot answer does not stop
        // the request.
        for (QorMedia* t : targets) {
            uint32_t length = 0;
            if (t != nullptr)
                t->GetMediaPropertyEx(46, 0, nullptr, &length, 0, 0);
        }
    }
    // Catalogue number, ISRC and pregaps matter only when a whole CD is copied from a drive; the
    // loaded flags below keep them from being read twice.
    if (!wholeDisc || (source_.mediaFlags2 & kCdSource) == 0 || optical == nullptr ||
        (source_.mediaFlags2 & kOpticalSource) == 0)
        return;
    if (optical->mcnIsrcLoaded == 0)
        optical->ReadMcnAndIsrc();
    if (optical->pregapsLoaded == 0)
        optical->ReadPregaps();
}

// Tests one target against the source or its view. `p` is shared by all targets: once a target
// clears `passSpareSize` or sets `lastTrackType11`, the change holds for those that follow.
EngineStatus Request::CheckTarget(QorMedia& s, QorMedia& t, DiscCopy::CopyParameters& p, bool multiTrack,
                                  bool multiSession)
{
    const uint32_t first = p.firstTrack;
    const uint32_t last = p.lastTrack;
    if (Compares()) {
        if (t.tracks.empty())
            return Fail(QorStatus::InvalidOperation, 7);
        // A second track marked incomplete does not count, so a disc with one track and an open
        // remainder can be compared with a plain one-track medium.
        auto oneTrackish = [](const QorMedia& m) {
            return m.TrackCount() == 1 ||
                   (m.TrackCount() == 2 && (m.tracks[1].flags & TrackFlag::Incomplete) != 0);
        };
        if (p.wholeDisc != 0 && t.TrackCount() != s.TrackCount() && !(oneTrackish(s) && oneTrackish(t)))
            return Fail(0x70001, 22);
        for (uint32_t i = first; i <= last && i < t.TrackCount(); ++i) {
            const TrackEntry& a = s.tracks[i];
            const TrackEntry& b = t.tracks[i];
            // Sizes are not compared for an undetermined mode or when either side is write-once.
            if (a.dataMode == DataMode::Undetermined || (s.mediaFlags & kWriteOnce) != 0 ||
                (t.mediaFlags & kWriteOnce) != 0)
                continue;
            uint64_t sl = a.extentLength[0];
            uint64_t dl = b.extentLength[0];
            const bool nextSameSession = i + 1 < s.TrackCount() && i + 1 < t.TrackCount() &&
                                         s.tracks[i + 1].session == a.session &&
                                         t.tracks[i + 1].session == b.session;
            // For audio followed by another track of the same session, that track's pregap is
            // added to the allowed size on both sides.
            if (i + 1 < s.TrackCount() && i + 1 < t.TrackCount() && a.dataMode == DataMode::Audio &&
                nextSameSession) {
                sl += s.tracks[i + 1].pregap;
                dl += t.tracks[i + 1].pregap;
            }
            // Rounds up to a multiple of 16, so 1000 becomes 1008 and 1008 stays.
            auto up16 = [](uint64_t v) { return (v + 15) / 16 * 16; };
            // Each side's recorded length may exceed the other's size only within that rounding:
            // against 1000 source blocks a target with 1008 recorded passes and one with 1009
            // fails.
            if (a.Extents() == 1 && b.Extents() == 1 && (b.recordedLength > up16(sl) || a.recordedLength > up16(dl)))
                return Fail(0x70002, 8);
        }
        return QorStatus::Success;
    }

    const SourceEnd end = EndOfSource(s, first, last);
    uint64_t sourceEnd = end.Larger();
    const bool bdR = (s.mediaType & MediaType::BdR) != 0;
    if (bdR && s.spareSize != 0 && s.layers.empty()) {
        // kept
    } else if (bdR && !s.layers.empty()) {
        p.passSpareSize = 0;
    }
    // A blank image can still take the source's shape, so it is adapted before the capacity checks
    // below read it. These changes remain even if a later check rejects the request.
    if (t.IsFileMedium() && t.UpdateBlankFlag()) {
        const uint32_t sector = s.tracks.empty() ? 2048 : s.tracks[first].sectorSize;
        if (t.mediaType == s.mediaType) {
            // Media without layer entries count as having one layer.
            uint32_t layerCount = uint32_t(std::max<size_t>(s.layers.size(), 1));
            EngineStatus status = t.SetMediaPropertyEx(5, 4, &layerCount, 0, 0);
            if (!IsSuccess(status))
                return status;
            uint32_t spare = s.spareSize;
            // The spare size is set at once and its result is not checked; clearing
            // `passSpareSize` then stops the size sum below from adding the spare a second time.
            t.SetMediaPropertyEx(46, 4, &spare, 0, 0);
            p.passSpareSize = 0;
        }
        // Media type 0 takes the source's size as well, but not its layer count or spare size from
        // the block above.
        if (t.mediaType == s.mediaType || t.mediaType == 0) {
            // Unless both sides have the same number of layers, two or more, one total size is
            // enough; otherwise the layers are copied one by one.
            if (t.layers.size() < 2 || t.layers.size() != s.layers.size() || s.layers.empty()) {
                uint64_t bytes = uint64_t(sector) * sourceEnd;
                if (p.passSpareSize != 0 && s.spareSize > t.spareSize)
                    bytes += uint64_t(sector) * (s.spareSize - t.spareSize);
                // The image is only ever enlarged. A source ending at block 1000 with 2048-byte
                // sectors asks for 2048000 bytes, and a larger capacity stays as it is.
                if (t.writableBytes < bytes) {
                    EngineStatus status = t.SetMediaPropertyEx(19, 8, &bytes, 0, 0);
                    if (!IsSuccess(status))
                        return status;
                }
            } else {
                // Mode, then starts, then sizes; a step runs only if the one before it succeeded.
                uint32_t layerMode = s.layerMode;
                std::vector<uint32_t> starts, sizes;
                for (const LayerEntry& l : s.layers) {
                    starts.push_back(l.start);
                    sizes.push_back(l.size);
                }
                EngineStatus status = t.SetMediaPropertyEx(6, 4, &layerMode, 0, 0);
                if (IsSuccess(status))
                    status = t.SetMediaPropertyEx(9, uint32_t(starts.size() * 4), starts.data(), 0, 0);
                if (IsSuccess(status))
                    status = t.SetMediaPropertyEx(8, uint32_t(sizes.size() * 4), sizes.data(), 0, 0);
                if (!IsSuccess(status))
                    return status;
            }
        }
    }
    // Extents chosen by the job narrow only a single track with one extent. Taking the minimum
    // keeps a large volume size from moving the end outward.
    if (first == last && s.tracks[first].Extents() == 1)
        sourceEnd = std::min<uint64_t>(sourceEnd, LimitByJob(job_, sourceEnd));
    // A layer jump recording depends on where the layers meet, so both sides need the same number
    // of layers with identical starts and sizes.
    if (!s.tracks.empty() && s.tracks[first].writeType == WriteType::LayerJump) {
        if (s.layers.empty() || t.layers.empty())
            return Fail(0x70002, 19);
        if (s.layers.size() != t.layers.size())
            return Fail(0x70002, 21);
        for (size_t i = 0; i < s.layers.size(); ++i)
            if (s.layers[i].start != t.layers[i].start || s.layers[i].size != t.layers[i].size)
                return Fail(0x70002, 21);
    }
    if (t.tracks.empty())
        return Fail(QorStatus::InvalidOperation, 9);
    if (p.firstTargetTrack >= t.TrackCount())
        return Fail(QorStatus::InvalidParameter, 10);
    const TrackEntry& target = t.tracks[p.firstTargetTrack];
    // A track with a valid next writable block and some recorded length has already been started
    // and is not accepted as a target.
    if ((target.flags & TrackFlag::NextWritableValid) != 0 && target.recordedLength != 0)
        return Fail(QorStatus::InvalidParameter, 10);
    if (s.IsFileMedium() && s.mediaType != 0 && t.IsBd() && !s.IsBd())
        return Fail(0x70004, 11);
    for (uint32_t i = first; i <= last; ++i) {
        const TrackEntry& track = s.tracks[i];
        if (track.writeType == WriteType::None)
            continue;
        if (track.dataMode != DataMode::Undetermined && !OffersDataMode(t, track.dataMode))
            return Fail(0x70000, 13);
        const bool lastOfDisc = i + 1 == s.TrackCount();
        // Session-at-once tracks are also accepted by media that offer disc-at-once.
        bool accepted = t.WriteTypeOffered(track.writeType) ||
                        (track.writeType == WriteType::SessionAtOnce && t.WriteTypeOffered(WriteType::DiscAtOnce));
        // Only the last track of the source may fall back to dual-layer sequential writing; the
        // flag passes that choice on to the thread.
        if (!accepted && track.writeType == WriteType::IncrementalSequential && lastOfDisc &&
            t.WriteTypeOffered(WriteType::DualLayerSequential)) {
            accepted = true;
            p.lastTrackType11 = 1;
        }
        // An unsupported write type rejects a copy of several tracks only; a single track goes on
        // to the remaining checks.
        if (!accepted && multiTrack)
            return Fail(0x70000, 12);
    }
    // Several tracks or sessions need a target that can close them, and the media family has to
    // match too: a CD source, for example, does not fit a DVD target.
    if (multiTrack || multiSession) {
        bool fits = (!multiTrack || (t.mediaFlags2 & kClosesTracks) != 0) &&
                    (!multiSession || (t.mediaFlags2 & kClosesSessions) != 0);
        if ((s.mediaType & MediaKind::CdFamily) != 0 && (t.mediaType & MediaKind::CdFamily) == 0)
            fits = false;
        if ((s.mediaType & MediaKind::DdcdFamily) != 0 && (t.mediaType & MediaKind::DdcdFamily) == 0)
            fits = false;
        if ((s.mediaType & MediaKind::DvdPlusR) != 0 && (t.mediaType & MediaKind::DvdPlusR) == 0)
            fits = false;
        // For DVD-R family sources of up to two layers the target must be of that family, and with
        // several sessions it must also have the same number of layers.
        if (s.IsDvdMinusRFamily() && s.layers.size() <= 2 &&
            (!t.IsDvdMinusRFamily() || (multiSession && s.layers.size() != t.layers.size())))
            fits = false;
        if (!fits)
            return Fail(0x70001, 14);
    }
    // CD and DDCD targets skip this capacity test.
    if (!t.IsCdOrDdcd()) {
        // The room ends with the target track's first extent, or with its second if there is more
        // than one.
        uint64_t targetEnd = uint64_t(target.Start()) + target.extentLength[0];
        if (target.Extents() > 1)
            targetEnd = uint64_t(target.extentStart[1]) + target.extentLength[1];
        // A larger spare area on the target counts as extra room for a single random-overwrite
        // track. Source end 1000, target end 900 and spares of 100 and 300 give 1100, which fits;
        // because it fell short without the credit, `passSpareSize` is cleared.
        if (s.TrackCount() == 1 && s.tracks[0].writeType == WriteType::RandomOverwrite && t.spareSize > s.spareSize) {
            const bool shortOfIt = targetEnd < sourceEnd;
            targetEnd += t.spareSize - s.spareSize;
            if (shortOfIt)
                p.passSpareSize = 0;
        }
        if (targetEnd < sourceEnd)
            return Fail(0x70002, 15);
    }
    // The partition lookup comes last in the condition, so it runs only for a rewritable source
    // and a write-once target of known type.
    if (t.mediaType != 0 && (s.mediaFlags & kWriteOnce) == 0 && (t.mediaFlags & kWriteOnce) != 0 &&
        SourceHasVirtualPartition())
        return Fail(0x70003, 16);
    return QorStatus::Success;
}

EngineStatus Request::Check(uint32_t sourceTrack, uint32_t targetTrack, DiscCopy::CopyParameters& p,
                            std::unique_ptr<QorMedia>& view)
{
    if (source_.tracks.empty())
        return Fail(QorStatus::InvalidOperation, 3);
    // The thread fits the extents in list order: starts that descend, or an end past the block
    // range, would make the fitting wrap.
    for (size_t i = 0; i < job_.extents.size(); ++i) {
        const Job::Extent& e = job_.extents[i];
        // The sum is made in 64 bits, so an end of 0xFFFFFFFF passes and one block more fails.
        // Equal starts are allowed; only a start below the previous one is refused.
        if (uint64_t(e.block) + e.length > 0xFFFFFFFFu || (i > 0 && e.block < job_.extents[i - 1].block))
            return Fail(QorStatus::InvalidParameter, 23);
    }
    // Holds the targets until Check returns, on the error paths too; the source was locked by the
    // caller before this.
    LockedTargets targets(job_);
    // Track numbers in the request count from 1, and source track 0 stands for the whole disc.
    const bool wholeDisc = sourceTrack == 0;
    LoadDiscWide(wholeDisc, targets.media);
    if (wholeDisc && (source_.mediaFlags2 & kCdSource) != 0 && (source_.mediaFlags2 & kOpticalSource) != 0) {
        if (Compares()) {
            for (QorMedia* t : targets.media) {
                uint32_t pregap = 0;
                uint32_t length = 0;
                if (t != nullptr)
                    t->GetTrackPropertyEx(1, 15, 4, &pregap, &length, 0, 0);
            }
        } else if (source_.tracks[0].dataMode == DataMode::Audio) {
            // CD-Text is looked for only if the disc begins with an audio track.
            std::unique_ptr<uint8_t[]> packs(new (std::nothrow) uint8_t[kCdTextBufferBytes]);
            if (packs == nullptr)
                return Fail(QorStatus::OutOfMemory, 4);
            std::memset(packs.get(), 0, kCdTextBufferBytes);
            // A disc without readable CD-Text is no error: the copy goes on and the targets' text
            // stays as it was.
            if (IsSuccess(ReadCdTextPacks(source_.device, kCdTextBufferBytes, packs.get()))) {
                for (QorMedia* t : targets.media) {
                    // A null target yields a null cast here, so `t` is not dereferenced in the
                    // condition below.
                    auto* optical = dynamic_cast<Optical*>(t);
                    if (optical != nullptr && (t->mediaFlags2 & kOpticalSource) != 0)
                        SetCdTextPacksFromToc(optical->cdText, kCdTextBufferBytes, packs.get());
                }
            }
        }
    }
    const uint32_t count = source_.TrackCount();
    // The request's numbers become zero-based, so source track 3 is stored as 2. A whole-disc
    // request ignores `targetTrack` and starts at the first target track.
    if (!wholeDisc) {
        if (targetTrack == 0)
            return Fail(QorStatus::InvalidParameter, 5);
        if (sourceTrack > count)
            return Fail(QorStatus::InvalidParameter, 6);
        p.firstTrack = p.lastTrack = sourceTrack - 1;
        p.firstTargetTrack = targetTrack - 1;
    } else {
        p.firstTrack = 0;
        p.lastTrack = count - 1;
        p.firstTargetTrack = 0;
    }
    p.wholeDisc = wholeDisc ? 1 : 0;
    // An incomplete last track is left out, so three tracks with an open third copy 0 to 1. This
    // comes before the two flags below, which must describe the reduced range.
    if (p.lastTrack > p.firstTrack && (source_.tracks[p.lastTrack].flags & TrackFlag::Incomplete) != 0)
        --p.lastTrack;
    bool multiTrack = p.firstTrack != p.lastTrack;
    bool multiSession = source_.tracks[p.firstTrack].session != source_.tracks[p.lastTrack].session;

    QorMedia* s = &source_;
    // Several tracks can go into a one-track image only if they share a session and a sector size,
    // and every target is such an image. One unsuitable target keeps the original source for all
    // of them.
    if (multiTrack && !multiSession && p.firstTrack == 0 && !targets.media.empty()) {
        bool flatten = true;
        for (uint32_t i = 1; i < count && flatten; ++i)
            flatten = source_.tracks[i].sectorSize == source_.tracks[0].sectorSize;
        for (QorMedia* t : targets.media)
            flatten = flatten && t != nullptr && t->IsFileMedium() && t->TrackCount() == 1 &&
                      IsImageTrackKind(t->ImageKind());
        if (flatten && !SourceHasVirtualPartition()) {
            void* memory = AllocateHandle(sizeof(SingleTrackMedia));
            if (memory == nullptr)
                return Fail(QorStatus::OutOfMemory, 18);
            uint32_t handle = 0;
            // The view is built in handle memory and owned by `view` from here on; it later moves
            // into the thread, which needs it for as long as it reads.
            view.reset(new (memory) SingleTrackMedia(&handle, &source_));
            s = view.get();
            // From here the range refers to the view, whose only track is 0; `wholeDisc` still
            // describes the original request.
            p.firstTrack = p.lastTrack = 0;
            multiTrack = false;
            p.ownsView = 1;
        }
    }
    for (QorMedia* t : targets.media) {
        if (t == nullptr)
            return Fail(QorStatus::InvalidHandle, 9);
        EngineStatus status = CheckTarget(*s, *t, p, multiTrack, multiSession);
        if (!IsSuccess(status))
            return status;
    }
    // A job without targets passes the loop above untouched, so it has to be refused here.
    if (targets.media.empty())
        return Fail(QorStatus::InvalidParameter, 17);
    p.source = s->handle;
    return QorStatus::Success;
}

} // namespace

namespace Engine {

// Returns 1 once the thread has been started, otherwise the status of the failed check. The three
// `traced` arguments are only logged, while `reserved` is handed on to the thread.
EngineStatus JobCopy(uint32_t jobHandle, uint32_t sourceHandle, uint32_t mode, uint32_t reserved, uint32_t sourceTrack,
                     uint32_t targetTrack, uint32_t traced1, uint32_t traced2, uint32_t traced3)
{
    CallTrace trace("JobCopy",
                    {jobHandle, sourceHandle, mode, reserved, sourceTrack, targetTrack, traced1, traced2, traced3});
    auto* job = static_cast<Job*>(FindJobByHandle(jobHandle));
    if (job == nullptr)
        return trace.Result(Fail(QorStatus::InvalidHandle, 1));
    job->unreadableBlocks = 0;
    // A job runs one copy at a time. A thread that has ended is released here, and a running one
    // makes the request fail before anything is locked.
    if (job->copyThread != nullptr) {
        if (!job->copyThread->Ended())
            return trace.Result(Fail(QorStatus::InvalidSequence, 20));
        job->copyThread.reset();
    }
    // The request holds its source's mutex and then every target's (MediaLocks.h).
    std::lock_guard several(CopyRequestLock());
    uint32_t type = 0;
    QorMedia* source = LockMediaByHandle<QorMedia>(sourceHandle, &type);
    if (source == nullptr)
        return trace.Result(Fail(QorStatus::InvalidHandle, 2));
    DiscCopy::CopyParameters p;
    std::unique_ptr<QorMedia> view;
    Request request(*job, *source, mode);
    EngineStatus status = request.Check(sourceTrack, targetTrack, p, view);
    if (IsSuccess(status)) {
        std::unique_ptr<DiscCopy::JobCopyThread> thread(new (std::nothrow) DiscCopy::JobCopyThread(std::move(view)));
        // A thread object that exists but is in state 2 is reported like a failed allocation.
        if (thread == nullptr || thread->GetState() == 2) {
            status = Fail(QorStatus::OutOfMemory, 18);
        } else {
            // The parameters must be complete before Resume, because the thread works from this
            // copy and not from `p`.
            DiscCopy::CopyParameters& q = thread->parameters;
            q.job = jobHandle;
            q.source = p.source;
            q.mode = mode;
            q.reserved = reserved;
            q.firstTrack = p.firstTrack;
            q.lastTrack = p.lastTrack;
            q.firstTargetTrack = p.firstTargetTrack;
            q.wholeDisc = p.wholeDisc;
            q.lastTrackType11 = p.lastTrackType11;
            q.passSpareSize = p.passSpareSize;
            q.ownsView = p.ownsView;
            thread->ResetEnd();
            // `thread` is empty after the move, so the pointer is taken first. The job owns the
            // thread before it runs, which lets later requests find it.
            DiscCopy::JobCopyThread* started = thread.get();
            job->copyThread = std::move(thread);
            started->Resume();
            status = 1;
        }
    }
    // Reached on success and failure alike; the earlier returns leave before the source is locked.
    UnlockMedia(source);
    return trace.Result(status);
}

} // namespace Engine
