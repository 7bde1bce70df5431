// Emptying and preparing rewritable discs: BLANK for write-once-readable media, zeros over the
// start and end of overwritable media, the drive's own erase, formatting, and the time a blank
// or erase is expected to take.
#include "engine/optical/Optical.h"

#include "engine/Job.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The job's time estimate follows the erase's own progress: the drive's progress of a format or
// of opening the write in between is not the erase's, so the estimate is off while they run.
class JobTimingOff
{
public:
    // A null job is allowed and makes the object do nothing, so callers need no check of their
    // own.
    explicit JobTimingOff(Job* job) : job_(job)
    {
        if (job_ != nullptr)
            job_->timing = 0;
    }
    // Timing is set to 1 here and not to the value found at the start, so an inner object nested
    // in another would turn it back on too early.
    ~JobTimingOff()
    {
        if (job_ != nullptr)
            job_->timing = 1;
    }
    // A copy would turn timing back on when it died, while the first object still needs it off.
    JobTimingOff(const JobTimingOff&) = delete;
    JobTimingOff& operator=(const JobTimingOff&) = delete;

private:
    Job* job_;
};

constexpr uint32_t kOpErase = 43;
constexpr uint32_t kOpFormat = 44;
constexpr uint32_t kLongWaitSeconds = 86400;
constexpr uint32_t kBlankWaitSeconds = 10800;
constexpr uint32_t kCloseWaitSeconds = 3600;
// These are bits of mediaType and are tested with a mask.
constexpr uint64_t kDvdRam = 0x800;
constexpr uint64_t kDvdPlusRw = 0x400;
constexpr uint64_t kBdRe = 0x8000;
constexpr uint64_t kDvdRw = 0x100;
constexpr uint64_t kCdRw = 0x4;
constexpr uint64_t kHdDvdRw = 0x40000;
constexpr uint32_t kVendorEraseBit = 0x20;

uint32_t Be32(const uint8_t* p)
{
    return Cmd::detail::Be32(p);
}

// When the command fails, *blocks is left as it was and false comes back, so callers choose their
// own fallback.
bool FirstFormattable(QorDevice* device, uint32_t* blocks)
{
    // Byte 3 is the length of the descriptor list that starts at byte 4, at 8 bytes a descriptor.
    // A length of 16 or more means a second one is there, and its block count at byte 12 is taken;
    // with 8 the count at byte 4 has to do.
    uint8_t answer[20] = {};
    if (!IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1)))
        return false;
    *blocks = answer[3] >= 16 ? Be32(answer + 12) : Be32(answer + 4);
    return true;
}

} // namespace

EngineStatus Optical::Erase(const uint64_t* words)
{
    // words[2] carries the address of the caller's 32-bit result, or 0 when the erase is to be
    // carried out.
    uint32_t* estimate = reinterpret_cast<uint32_t*>(uintptr_t(words[2]));
    return EraseWith(uint32_t(words[0]), uint32_t(words[1]), estimate);
}

EngineStatus Optical::EraseWith(uint32_t kind, uint32_t track, uint32_t* estimate)
{
    // Kinds 2 and 3 are settled in this block and never reach the track and media checks below.
    if (kind == 2 || kind == 3) {
        if ((mediaFlags2 & 0x200) == 0)
            return SetLastEngineStatus(QorStatus::InvalidOperation, kOpErase, 9);
        if (opticalDevice == nullptr || (opticalDevice->vendorFeatures & kVendorEraseBit) == 0)
            return SetLastEngineStatus(QorStatus::NotImplemented, kOpErase, 10);
        // Byte 2 is 0 for kind 3 and 1 for kind 2.
        EngineStatus status = Cmd::VendorDC(device, true, kind == 3, 1);
        if (!IsSuccess(status)) {
            // Raised on failure too, since a command that failed may still have changed the disc.
            needsRefresh = 1;
            return status;
        }
        status = WaitUntilReady(kLongWaitSeconds, 0, 0, 1);
        needsRefresh = 1;
        return status;
    }
    // Track 0 stands for the whole disc. Any other number needs a loaded table and an entry marked
    // as blankable.
    if (track != 0) {
        if (tracks.empty())
            return SetLastEngineStatus(QorStatus::InvalidSequence, kOpErase, 2);
        const TrackEntry* t = LookupTrackEntry(track);
        if (t == nullptr || (t->flags & TrackFlag::Blankable) == 0)
            return SetLastEngineStatus(QorStatus::InvalidOperation, kOpErase, 4);
    }
    if ((mediaFlags & 0x80) == 0)
        return SetLastEngineStatus(QorStatus::InvalidOperation, kOpErase, 1);

    // This format comes ahead of the zero write and does not replace it. If the capacity query or
    // both format commands fail, the erase simply goes on; only a failed wait after an accepted
    // format ends it.
    if ((mediaType & kBdRe) != 0 && (kind == 1 || spareSize == 0) && estimate == nullptr) {
        uint32_t n = 0;
        if (FirstFormattable(device, &n)) {
            JobTimingOff quiet(job);
            EngineStatus status = Cmd::FormatUnit(device, 0x30, 1, false, n, 0, false, 0, 1);
            if (!IsSuccess(status))
                status = Cmd::FormatUnit(device, 0, 0, false, n, 0, false, 0, 1);
            if (IsSuccess(status)) {
                status = WaitUntilReady(kLongWaitSeconds, 2000, 0, 1);
                if (!IsSuccess(status))
                    return status;
                ReloadTracks(0, 0xFFFFFFFF, false);
            }
        }
    }
    // Discs of the DVD minus R family get zeros only through the first clause, as DVD-RW with two
    // or more layers. The others of that family go on to BLANK.
    bool zeroWrite = ((mediaType & kDvdRw) != 0 && layers.size() >= 2) ||
                     (IsOverwriteMedium() && !IsDvdMinusRFamily() && (mediaType & kHdDvdRw) == 0);
    if (zeroWrite) {
        if (formatState == 3) {
            EngineStatus status = FormatWith(1, 0);
            if (!IsSuccess(status))
                return status;
            // The single-track check and the sizes below read the table, so it has to describe the
            // disc as formatted.
            ReloadTracks(0, 0xFFFFFFFF, false);
        }
        if (tracks.size() != 1)
            return SetLastEngineStatus(QorStatus::InvalidMediaState, kOpErase, 5);
        // A copy: opening the write below may reload the table and move or empty it.
        const TrackEntry t1 = tracks[0];
        // The write step is 16 blocks unless the track's blocking factor or packet size does not
        // divide it. A factor of 8 keeps 16; a factor of 32 gives 16 % 32 = 16, so the step
        // becomes 32. The packet size is tested last and wins.
        uint32_t u = 16;
        if (t1.blockingFactor != 0 && 16 % t1.blockingFactor != 0)
            u = t1.blockingFactor;
        if (t1.packetSize > 1 && u % t1.packetSize != 0)
            u = t1.packetSize;
        EngineStatus failure = QorStatus::Success;
        if (estimate == nullptr) {
            {
                // The inner scope ends with the open, so timing is back on before the first zero
                // is written.
                JobTimingOff quiet(job);
                failure = OpenWriteWith(WriteType::RandomOverwrite, DataMode::Mode1, 0x8, 0, nullptr);
            }
            // A failed open returns directly; once it has succeeded, errors must go through finish
            // so that the write is closed.
            if (!IsSuccess(failure))
                return failure;
        }
        uint32_t head = 0;
        uint32_t tail = 0;
        uint32_t c = 0;
        if (kind == 1) {
            head = tracks.empty() ? 0 : tracks[0].extentLength[0];
        } else if (kind == 0) {
            ReadDiscInformation(false);
            // The reloaded table may be empty, in which case the copy taken before the open stands
            // in.
            const TrackEntry& t = tracks.empty() ? t1 : tracks[0];
            uint32_t background = discInformationValid != 0 ? discInformation[7] & 3 : 0;
            if (IsDvdMinusRFamily()) {
                // c is the block the tail must end at. It stays 0 when no source applies or the
                // capacity query fails, and then no tail is written.
                c = (t.flags & TrackFlag::NextWritableValid) != 0 ? t.nextWritable : t.extentLength[0];
            } else if ((mediaType & (kDvdRam | kBdRe)) != 0 || (discInformationValid != 0 && background != 0)) {
                uint8_t answer[20] = {};
                if (IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1)))
                    c = Be32(answer + 4);
            }
            head = 2048;
            bool formatRunning = discInformationValid != 0 && (background == 1 || background == 2);
            // The tail is left out while a background format is unfinished and c is still the full
            // track length, and also when the head already covers all of c.
            if (!(c == t.extentLength[0] && formatRunning) && c > 2048) {
                // With c = 10000 and a step of 16, l is 10000 - 9712 = 288 and the tail covers
                // blocks 9712 to 9999.
                uint32_t l = c - std::max<uint32_t>(c - 288, 2048);
                tail = l + l % u;
            }
        } else {
            // Kept in failure instead of returned, because the write is already open and finish
            // has to close it.
            failure = SetLastEngineStatus(QorStatus::InvalidParameter, kOpErase, 7);
        }
        // Blocks count as 2 KB each against writeSpeed, plus 15 seconds. For 2336 blocks at 1385
        // that is 4672 / 1385 = 3, so 18 seconds.
        if (estimate != nullptr) {
            *estimate = writeSpeed != 0 ? uint32_t(uint64_t(head + tail) * 2 / writeSpeed + 15) : 0;
            return QorStatus::Success;
        }
        // The first error outranks the result of closing, which is reported only when all before
        // it went well.
        auto finish = [&](EngineStatus first) {
            EngineStatus closed = CloseWriteWith(2);
            eraseInProgress = 0;
            needsRefresh = 1;
            return IsSuccess(first) ? closed : first;
        };
        if (!IsSuccess(failure))
            return finish(failure);
        uint32_t sector = tracks.empty() ? 2048 : tracks[0].sectorSize;
        if (transferBuffer.Allocate(uint64_t(u) * sector, true, false) != 0)
            return finish(SetLastEngineStatus(QorStatus::OutOfMemory, kOpErase, 6));
        if (kind == 1)
            eraseInProgress = 1;
        // The total is in blocks, the same unit the loops add after each step.
        if (job != nullptr)
            SetTargetTotal(job, this, uint64_t(head) + tail);
        uint32_t flags = kind == 1 ? 0x2 : 0;
        for (uint32_t at = 0; at < head && IsSuccess(failure);) {
            uint32_t n = std::min(u, head - at);
            failure = WriteBlocks(flags, at, n, transferBuffer.GetData(), nullptr);
            if (job != nullptr)
                AddTargetBytes(job, this, n);
            at += n;
        }
        // A failed head skips the tail, and tail <= c keeps the unsigned c - tail from wrapping.
        if (tail > 0 && IsSuccess(failure) && tail <= c) {
            // The tail ends at the capacity: its last step is cut there, never past the disc.
            for (uint32_t at = c - tail; at < c && IsSuccess(failure);) {
                uint32_t n = std::min(u, c - at);
                failure = WriteBlocks(flags, at, n, transferBuffer.GetData(), nullptr);
                if (job != nullptr)
                if (job != nullptr)
                    AddTargetBytes(job, this, n);
                at += n;
            }
        }
        return finish(failure);
    }

    uint32_t options = 0;
    if (track != 0)
        options = 0x10;
    else if (kind == 0)
        options = 0x01;
    else if (kind == 1)
        options = 0x02;
    else
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpErase, 8);
    // Blanking a single track is timed with the quick figures, even when kind is 1.
    bool full = kind == 1 && track == 0;
    uint32_t seconds = 0;
    uint32_t s = writeSpeed;
    // A speed of 0, or a medium not listed here, leaves the estimate at 0. A CD at 1764 gives
    // 29500 / 1764 + 15 = 31 seconds quick and 835000 / 1764 + 15 = 488 full.
    if (s != 0) {
        // Bytes 11 and 6 are the high and low halves of the last track number in the last session.
        // Above 1, a DVD minus R family disc gets the extra format before BLANK, hence the 20
        // seconds added.
        bool lastAboveOne = discInformationValid != 0 && (uint32_t(discInformation[11]) << 8 | discInformation[6]) > 1;
        if ((mediaType & MediaKind::CdFamily) != 0)
            seconds = (full ? 835000 : 29500) / s + 15;
        else if ((mediaType & MediaKind::DdcdFamily) != 0)
            seconds = (full ? 3875000 : 59000) / s + 15;
        else if (IsDvdMinusRFamily())
            seconds = (full ? 4840000 : 145000) / s + 15 + (lastAboveOne ? 20 : 0);
        else if ((mediaType & kHdDvdRw) != 0)
            seconds = (full ? 4840000 : 145000) / s + 15;
    }
    if (estimate != nullptr) {
        *estimate = seconds;
        return QorStatus::Success;
    }
    if (job != nullptr)
        SetTargetExpectedTime(job, this, seconds);
    // Bit 0x10 of byte 2 is the page's test write bit; left set, it could turn the blank into a
    // simulation. A failed load does not stop the erase.
    if (IsSuccess(LoadWriteParameters())) {
        int32_t at = FindModePage(writeParametersPage, sizeof writeParametersPage);
        if (at >= 0)
            writeParametersPage[at + 2] &= uint8_t(~0x10);
        StoreWriteParameters();
    }
    if ((mediaType & MediaKind::CdFamily) != 0 && !tracks.empty() && tracks[0].dataMode == DataMode::Audio)
        Cmd::RezeroUnit(device, 1);
    if (IsDvdMinusRFamily() && discInformationValid != 0 &&
        (uint32_t(discInformation[11]) << 8 | discInformation[6]) > 1) {
        // Failure here is not fatal: BLANK is tried either way.
        if (IsSuccess(Cmd::FormatUnit(device, 0x15, 0, false, 0, 0, false, 0, 1)))
            WaitWithoutLimit(1000);
    }
    EngineStatus status = Cmd::Blank(device, true, options, 1);
    // Sense 5/24/00 is an illegal request with an invalid field in the command, the way a refused
    // immediate bit shows. Other errors are returned as they are.
    if (!IsSuccess(status) && device->LastSenseKey() == 5 && device->LastAsc() == 0x24 && device->lastSense[13] == 0) {
        // Drives that refuse the immediate form blank before they answer; nothing to wait for.
        status = Cmd::Blank(device, false, options, 1);
    } else if (IsSuccess(status)) {
        status = WaitUntilReady(kBlankWaitSeconds, 2000, 0, 1);
    }
    ResetWriteState(0);
    needsRefresh = 1;
    return status;
}

EngineStatus Optical::Format(const uint64_t* words)
{
    return FormatWith(uint32_t(words[0]), uint32_t(words[2]));
}

// This method and EraseWith call each other without looping: the CD branch that calls EraseWith is
// reached only when IsOverwriteMedium() is false, while EraseWith comes here only for media it
// fills with zeros.
EngineStatus Optical::FormatWith(uint32_t kind, uint32_t flags)
{
    if ((mediaFlags & 0x100) == 0)
        return SetLastEngineStatus(QorStatus::InvalidOperation, kOpFormat, 1);
    EngineStatus status = QorStatus::Success;
    if (kind == 1) {
        if (IsOverwriteMedium()) {
            uint32_t n = 0;
            // For the DVD minus R family the query is skipped and n stays 0; elsewhere a failed
            // query asks for 0xFFFFFFFF blocks.
            if (!IsDvdMinusRFamily() && !FirstFormattable(device, &n))
                n = 0xFFFFFFFF;
            uint32_t type = IsDvdMinusRFamily() ? 0x15 : IsBd() ? 0x30 : (mediaType & kDvdRam) != 0 ? 0x00 : 0x26;
            status = Cmd::FormatUnit(device, type, 0, false, n, 0, false, 0, 1);
            if (!IsSuccess(status) && type >= 0x30 && (mediaType & kBdRe) != 0)
                status = Cmd::FormatUnit(device, 0, 0, false, n, 0, false, 0, 1);
            if (!IsSuccess(status))
                return status;
            status = WaitWithoutLimit();
            if (!IsSuccess(status))
                return status;
        } else if (IsCdOrDdcd()) {
            if (flags != 0)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpFormat, 2);
            // Both signs must agree before the erase is skipped; an empty table therefore counts
            // as not blank.
            bool blankDisc = (mediaFlags & MediaFlag::Blank) != 0 && !tracks.empty() &&
                             tracks[0].writeType == WriteType::None;
            if (!blankDisc) {
                status = EraseWith(0, 0, nullptr);
                if (!IsSuccess(status))
                    return status;
                // The packet count below is worked out from the track length, which the erase has
                // changed.
                ReloadTracks(0, 0xFFFFFFFF, false);
            }
            // Each packet of 32 user blocks takes 39 on the disc, 7 being link blocks. Dividing
            // first drops a partial packet: 336075 / 39 = 8617 packets, or 275744 user blocks. The
            // 32 here must match the packet size in the two calls below.
            uint32_t n = tracks.size() == 1 ? tracks[0].extentLength[0] / 39 * 32 : 0xFFFFFFFF;
            status = LoadWriteParameters();
            if (!IsSuccess(status))
                return status;
            status = SetFixedPacketParameters(32, false);
            if (!IsSuccess(status))
                return status;
            status = Cmd::FormatUnit(device, 0, 0, false, n, 32, false, 0, 1);
            if (!IsSuccess(status))
                return status;
            status = WaitWithoutLimit();
            if (!IsSuccess(status))
                return status;
        } else {
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpFormat, 2);
        }
    } else if (kind == 3) {
        if ((mediaType & (kCdRw | kDvdPlusRw)) == 0 || formatCount < 2)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpFormat, 2);
        status = Cmd::FormatUnit(device, 0x24, 0, false, 0xFFFFFFFF, 0, false, 0, 1);
        if (!IsSuccess(status))
            return status;
        status = WaitWithoutLimit();
        if (!IsSuccess(status))
            return status;
        ReadDiscInformation(false);
        // Status 2 is a background format still running, which the close is meant to stop. Neither
        // its result nor that of the wait reaches the caller.
        if (discInformationValid != 0 && (discInformation[7] & 3) == 2) {
            if (IsSuccess(Cmd::CloseTrackSession(device, 2, 0, true, 1)))
                WaitUntilReady(kCloseWaitSeconds, 0, 0, 0);
        }
        // Read again because the close may have changed the status; if this fails,
        // backgroundFormat keeps its earlier value.
        ReadDiscInformation(false);
        if (discInformationValid != 0)
            backgroundFormat = discInformation[7] & 3;
    } else {
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpFormat, 2);
    }
    // Only a table that was loaded before is refreshed.
    if (!tracks.empty())
        ReloadTracks(0, 0xFFFFFFFF, false);
    return status;
}
