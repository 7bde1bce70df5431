// Writing blocks after a write is open: the track the run belongs to (opening CD tracks on the
// way), what a CD session written at once needs from the host (the CD-TEXT lead-in, pregaps,
// postgaps), block formats the drive wants, the write command, and the cursor bookkeeping.
#include "engine/optical/Optical.h"

#include "engine/cdtext/CdTextPacks.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kOpWrite = QorOp::Write;
constexpr uint32_t kQuirkRawAudio = 0x20;
constexpr uint32_t kQuirkBufferWait = 0x4000;
constexpr uint32_t kQuirkE1a = 0x8000;
constexpr uint32_t kQuirkE1b = 0x10000;
constexpr uint32_t kLongDataPregap = 225;
constexpr uint32_t kLeadInStep = 341;
constexpr uint32_t kSubchannelBytes = 96;
constexpr uint32_t kPackBuffer = 49152;
constexpr uint32_t kFillMinimum = 32736;
constexpr uint64_t kBdR = 0x4000;
constexpr uint64_t kDvdRw = 0x100;
constexpr uint32_t kDefaultTransfer = 65536;

uint8_t Bcd(uint32_t v)
{
    return uint8_t((v / 10 % 10) * 16 + v % 10);
}

} // namespace

void MakeTrackDescriptor(uint8_t* out, uint32_t pregap, uint32_t trackNumber)
{
    out[0] = 0x54;
    out[1] = 0x44;
    out[2] = 0x49;
    uint32_t high = pregap / 65536;
    out[3] = uint8_t((high / 10) * 16 + high % 10);
    uint32_t low = pregap & 0xFF;
    out[4] = uint8_t((low / 10) * 16 + low % 10);
    out[5] = 1;
    out[6] = out[7] = out[8] = Bcd(trackNumber);
    out[9] = 0x80;
    out[10] = out[11] = out[12] = 0xFF;
}

EngineStatus Optical::Write(const uint64_t* words)
{
    const uint8_t* buffer = reinterpret_cast<const uint8_t*>(uintptr_t(words[3]));
    return WriteBlocks(uint32_t(words[0]), uint32_t(words[1]), uint32_t(words[2]), buffer, words + 4);
}

EngineStatus Optical::IssueWrite(uint32_t flags, uint32_t first, uint32_t count, const uint8_t* buffer)
{
    uint32_t s = writeTrack->sectorSize;
    uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
    bool sao = writeTrack->writeType == WriteType::SessionAtOnce;
    uint32_t limit = device->maxTransferLength != 0 ? device->maxTransferLength : kDefaultTransfer;
    uint8_t* data = const_cast<uint8_t*>(buffer);
    std::vector<uint8_t> packed;
    if ((mediaType & MediaKind::CdFamily) != 0) {
        bool atOnce = writeTrack->writeType == WriteType::TrackAtOnce ||
                      writeTrack->writeType == WriteType::VariablePackets;
        if (atOnce && writeTrack->dataMode == DataMode::Mode2 && s == 2336) {
            // The drive takes Mode 2 blocks written at once without their last four bytes.
            packed.resize(size_t(count) * 2332);
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(&packed[size_t(i) * 2332], buffer + size_t(i) * 2336, 2332);
            data = packed.data();
            s = 2332;
        }
        uint32_t step = std::max<uint32_t>(limit / s, 1);
        auto chunked = [&](auto&& send) {
            for (uint32_t done = 0; done < count;) {
                uint32_t n = std::min(step, count - done);
                EngineStatus st = send(first + done, n, data + size_t(done) * s, n * s);
                if (!IsSuccess(st))
                    return st;
                done += n;
            }
            return EngineStatus(QorStatus::Success);
        };
        if ((quirks & kQuirkBufferWait) != 0)
            return chunked([&](uint32_t at, uint32_t n, uint8_t* p, uint32_t bytes) {
                return sao ? Cmd::VendorWriteE1WhenBufferFree(device, bytes, p, 1)
                           : Cmd::WriteWhenBufferFree(device, bytes, uint16_t(n), p, at, 1);
            });
        if ((quirks & (kQuirkE1a | kQuirkE1b)) != 0)
            return chunked([&](uint32_t at, uint32_t n, uint8_t* p, uint32_t bytes) {
                return sao ? Cmd::VendorWriteE1(device, bytes, p, 1)
                           : Cmd::WriteRetryNotReady(device, bytes, uint16_t(n), p, at, 1);
            });
        if (sao && writeTrack->dataMode == DataMode::Audio && (quirks & kQuirkRawAudio) != 0) {
            std::vector<uint8_t> raw;
            try {
                raw.resize(size_t(count) * 2368);
            } catch (const std::bad_alloc&) {
                return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 8);
            }
            uint32_t start = writeTrack->Start();
            bool before = first < start;
            for (uint32_t k = 0; k < count; ++k) {
                uint8_t* b = &raw[size_t(k) * 2368];
                std::memcpy(b, buffer + size_t(k) * 2352, 2352);
                uint8_t* q = b + 2352;
                uint32_t relative = before ? start - first + k : first - start + k;
                uint32_t absolute = first + k + 150;
                q[0] = 0x01;
                q[1] = Bcd(writeTrackNumber);
                q[2] = before ? 0 : 1;
                q[3] = Bcd(relative / 4500);
                q[4] = Bcd(relative / 75 % 60);
                q[5] = Bcd(relative % 75);
                q[6] = 0;
                q[7] = Bcd(absolute / 4500);
                q[8] = Bcd(absolute / 75 % 60);
                q[9] = Bcd(absolute % 75);
                q[15] = before ? 0x80 : 0x00;
            }
            data = raw.data();
            s = 2368;
            step = std::max<uint32_t>(limit / s, 1);
            return chunked([&](uint32_t at, uint32_t n, uint8_t* p, uint32_t bytes) {
                return Cmd::WritePaced(device, bytes, uint16_t(n), p, at, 1);
            });
        }
    }
    bool restricted = IsDvdMinusRFamily() && IsOverwriteMedium();
    if (restricted && (writeTrack->flags & TrackFlag::Reserved) == 0 &&
        (writeTrack->flags & TrackFlag::NextWritableValid) != 0 && writeTrack->nextWritable >= first &&
        writeTrack->nextWritable < first + count) {
        EngineStatus st = Cmd::FormatUnit(device, 0x13, 1, false, 0, 0, false, 0, 1);
        if (!IsSuccess(st))
            return st;
        writeTrack->flags |= TrackFlag::Reserved;
        st = WaitWithoutLimit();
        if (!IsSuccess(st))
            return st;
    }
    if ((mediaType & kBdR) != 0 && first == 0 && (writeTrack->flags & TrackFlag::Blank) != 0 &&
        writeTrack->writeType == WriteType::IncrementalSequential && spareSizeRequest != 0xFFFFFFFF) {
        std::vector<uint8_t> answer(2048, 0);
        EngineStatus st = Cmd::ReadFormatCapacities(device, answer.data(), 2048, 1);
        if (!IsSuccess(st))
            return st;
        uint32_t received = std::min<uint32_t>(2048, answer[3] + 4u);
        uint32_t size = SpareFormatSize(answer.data(), received, spareSizeRequest);
        if (size != 0 && !tracks.empty() && size < tracks[0].extentLength[0]) {
            st = Cmd::FormatUnit(device, 0x32, 0, false, size, 0, false, 1, 1);
            if (!IsSuccess(st))
                return st;
            writeTrack->flags |= TrackFlag::Reserved;
            st = WaitWithoutLimit();
            if (!IsSuccess(st))
                return st;
            ReloadTracks(0, 0xFFFFFFFF, false);
        }
    }
    uint32_t step = std::max<uint32_t>(std::min<uint32_t>(limit / s, 0xFFFF), 1);
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(step, count - done);
        uint8_t* p = data + size_t(done) * s;
        uint32_t at = first + done;
        EngineStatus st = QorStatus::Success;
        bool streamed = false;
        bool fallBack = false;
        if ((flags & 0x2) != 0 && (mediaFlags2 & 0x100) != 0) {
            streamed = true;
            bool firstStreaming = firstWrite == 0;
            if (firstWrite == 0)
                firstWrite = 1;
            st = Cmd::Write12Paced(device, n * s, n, p, at, 0x80, 1);
            if (!IsSuccess(st) && firstStreaming) {
                // A drive that refuses the first streaming write never gets another.
                mediaFlags2 &= ~0x100u;
                fallBack = true;
            }
        }
        if ((flags & 0x4) != 0 && (mediaType & kBdR) != 0 && (!streamed || IsSuccess(st))) {
            streamed = true;
            st = Cmd::Write12Paced(device, n * s, n, p, at, 0x40, 1);
        } else if (!streamed || fallBack) {
            st = Cmd::WritePaced(device, n * s, uint16_t(n), p, at, 1);
        }
        if (!IsSuccess(st))
            return st;
        done += n;
    }
    return QorStatus::Success;
}

EngineStatus Optical::WriteLeadIn()
{
    std::vector<uint8_t> packs;
    if (!cdText.rawPacks.empty()) {
        packs = cdText.rawPacks;
    } else {
        try {
            packs.assign(kPackBuffer, 0);
        } catch (const std::bad_alloc&) {
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 5);
        }
        uint32_t used = 0;
        uint32_t lastTrack = firstPlanned != kNoPlannedTrack ? firstPlanned + plannedCount - 1 : TrackCount();
        BuildCdTextPacks(cdText, lastTrack, packs.data(), kPackBuffer, &used);
        packs.resize(used - used % kCdTextRawPackSize);
    }
    if (packs.empty())
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 6);
    if (uint32_t(fillBuffer.GetSize()) < kFillMinimum)
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 7);
    uint32_t blocks = std::min<uint32_t>(uint32_t(uint32_t(fillBuffer.GetSize())) / kSubchannelBytes, kLeadInStep);
    uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
    size_t next = 0;
    int64_t from = -150 - int64_t(leadInLength);
    for (int64_t at = from; at < -150;) {
        uint32_t n = uint32_t(std::min<int64_t>(blocks, -150 - at));
        uint8_t* out = fillBuffer.GetData();
        for (uint32_t b = 0; b < n * 4; ++b) {
            std::memcpy(out + size_t(b) * kCdTextRawPackSize, packs.data() + next, kCdTextRawPackSize);
            next += kCdTextRawPackSize;
            if (next >= packs.size())
                next = 0;
        }
        uint32_t bytes = n * kSubchannelBytes;
        EngineStatus st;
        if ((quirks & kQuirkBufferWait) != 0)
            st = Cmd::VendorWriteE1WhenBufferFree(device, bytes, out, 1);
        else if ((quirks & (kQuirkE1a | kQuirkE1b)) != 0)
            st = Cmd::VendorWriteE1(device, bytes, out, 1);
        else
            st = Cmd::WritePaced(device, bytes, uint16_t(n), out, uint32_t(int32_t(at)), 1);
        if (!IsSuccess(st))
            return st;
        at += n;
    }
    return QorStatus::Success;
}

EngineStatus Optical::WritePregapBlocks(uint32_t first, uint32_t count, uint32_t sectorSize, uint32_t dataMode,
                                        uint32_t pregap, uint32_t trackNumber)
{
    uint32_t chunk = std::max<uint32_t>(uint32_t(uint32_t(fillBuffer.GetSize())) / sectorSize, 1);
    std::memset(fillBuffer.GetData(), 0, uint32_t(fillBuffer.GetSize()));
    if (dataMode != DataMode::Audio) {
        uint32_t offset = dataMode == DataMode::Mode2 ? 8 : 0;
        for (uint32_t i = 0; i < chunk; ++i)
            MakeTrackDescriptor(fillBuffer.GetData() + size_t(i) * sectorSize + offset, pregap, trackNumber);
    }
    TrackEntry* saved = writeTrack;
    TrackEntry pregapTrack = *writeTrack;
    SetTrackDataMode(pregapTrack, dataMode);
    pregapTrack.sectorSize = sectorSize;
    writeTrack = &pregapTrack;
    EngineStatus status = QorStatus::Success;
    for (uint32_t done = 0; done < count && IsSuccess(status);) {
        uint32_t n = std::min(chunk, count - done);
        status = IssueWrite(0, first + done, n, fillBuffer.GetData());
        done += n;
    }
    writeTrack = saved;
    return status;
}

EngineStatus Optical::PadPostgap(TrackEntry* track, uint32_t flags)
{
    if (track == nullptr || !IsCdOrDdcd() || track->postgap == 0)
        return QorStatus::Success;
    uint32_t end = track->Start() + track->extentLength[0] + track->postgap;
    if (track->nextWritable >= end)
        return QorStatus::Success;
    uint32_t limit = device->maxTransferLength != 0 ? device->maxTransferLength : kDefaultTransfer;
    uint32_t chunk = std::max<uint32_t>(limit / track->sectorSize, 1);
    std::vector<uint8_t> zeros;
    try {
        zeros.assign(size_t(chunk) * track->sectorSize, 0);
    } catch (const std::bad_alloc&) {
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 0x10000);
    }
    TrackEntry* saved = writeTrack;
    uint32_t savedNumber = writeTrackNumber;
    writeTrack = track;
    EngineStatus status = QorStatus::Success;
    while (track->nextWritable < end && IsSuccess(status)) {
        uint32_t n = std::min(chunk, end - track->nextWritable);
        uint32_t at = track->nextWritable;
        status = IssueWrite(flags, at, n, zeros.data());
        if (IsSuccess(status))
            track->nextWritable = at + n;
    }
    writeTrack = saved;
    writeTrackNumber = savedNumber;
    return status;
}

EngineStatus Optical::WriteBlocks(uint32_t flags, uint32_t first, uint32_t count, const uint8_t* buffer,
                                  const uint64_t* extra)
{
    if (writeTrack == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOpWrite, 1);
    uint32_t l = layerBreak;
    if (l != 0 && writeTrack->packetSize <= 1 && first < l + 1 && l + 1 < uint64_t(first) + count) {
        uint32_t head = l + 1 - first;
        EngineStatus status = WriteBlocks(flags, first, head, buffer, extra);
        // The part after the break is never written over a failed first part.
        if (!IsSuccess(status))
            return status;
        return WriteBlocks(flags, l + 1, count - head, buffer + size_t(writeTrack->sectorSize) * head, extra);
    }
    bool cd = IsCdOrDdcd();
    if (testWrite != 0 && !cd) {
        uint32_t redirect = 0;
        bool remembered = false;
        bool stop = false;
        for (uint32_t i = 0; i < tracks.size() && !stop; ++i) {
            TrackEntry* t = i + 1 == writeTrackNumber ? writeTrack : &tracks[i];
            if ((t->flags & TrackFlag::NextWritableValid) == 0)
                continue;
            uint32_t x = t->Extents() - 1;
            if (t->nextWritable == t->extentStart[x] + t->extentLength[x]) {
                FlushWrite();
                t->flags &= ~0x18u;
                continue;
            }
            if (!remembered) {
                remembered = true;
                redirect = t->nextWritable;
            }
            stop = t->nextWritable == first ||
                   ((t->flags & TrackFlag::Packet) != 0 && first >= t->Start() && first < t->Start() + t->extentLength[0]);
        }
        if (!stop && remembered) {
            for (const TrackEntry& t : tracks) {
                for (uint32_t x = 0; x < t.Extents(); ++x) {
                    uint64_t s = t.extentStart[x];
                    uint64_t z = s + t.extentLength[x];
                    if (redirect >= s && redirect < z) {
                        first = redirect;
                        count = uint32_t(std::min<uint64_t>(count, z - redirect));
                    }
                }
            }
        }
    }
    TrackEntry* entry = nullptr;
    uint32_t number = 0;
    uint32_t extent = 0;
    EngineStatus status = FindTrackIndexForWrite(first, count, &entry, &number, &extent);
    if (!IsSuccess(status))
        return status;
    if (entry != writeTrack) {
        if (entry->writeType == WriteType::None)
            entry->writeType = writeTrack->writeType;
        else if (entry->writeType != writeTrack->writeType)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpWrite, 2);
        TrackEntry* previous = writeTrack;
        uint32_t previousNumber = writeTrackNumber;
        uint32_t previousMode = previous->dataMode;
        bool previousOpen = previousNumber > tracks.size() || (previous->flags & 0x1010) == TrackFlag::Reserved;
        writeTrack = entry;
        writeTrackNumber = number;
        if (entry->dataMode == DataMode::Undetermined)
            SetTrackDataMode(*entry, writeDataMode);
        if (cd && entry->writeType == WriteType::TrackAtOnce) {
            if (previousOpen) {
                TrackEntry* keep = writeTrack;
                uint32_t keepNumber = writeTrackNumber;
                writeTrack = previous;
                writeTrackNumber = previousNumber;
                status = CloseSectionWith(1, previousNumber, 0);
                writeTrack = keep;
                writeTrackNumber = keepNumber;
                if (!IsSuccess(status))
                    return status;
            }
            status = OpenCdTrackAtOnce(false);
            if (!IsSuccess(status))
                return status;
        } else if (cd && entry->writeType == WriteType::VariablePackets && entry->dataMode != previousMode) {
            status = OpenCdVariablePackets();
            if (!IsSuccess(status))
                return status;
        }
    }
    TrackEntry& track = *writeTrack;
    track.currentExtent = extent;
    if (writeState != 1)
        writeState = 2;
    bool sao = track.writeType == WriteType::SessionAtOnce;
    const TrackEntry* before = writeTrackNumber > 1 ? LookupTrackEntry(writeTrackNumber - 1) : nullptr;
    // The fill buffer holds as many blocks of the sector size as one transfer takes.
    auto allocateFill = [&](uint32_t sectorSize) {
        uint32_t limit = device->maxTransferLength != 0 ? device->maxTransferLength : kDefaultTransfer;
        uint32_t chunk = std::max<uint32_t>(limit / std::max<uint32_t>(sectorSize, 1), 1);
        return fillBuffer.Allocate(uint64_t(chunk) * sectorSize, true, false) == 0;
    };
    if (first != track.Start()) {
        const uint64_t transitionEnd = uint64_t(track.Start()) + 75;
        if (sao && before != nullptr && track.dataMode != DataMode::Audio && track.pregap >= kLongDataPregap &&
            uint64_t(first) + track.pregap < transitionEnd && uint64_t(first) + track.pregap >= track.Start()) {
            // The cue sheet gives the first 75 blocks of a long data pregap the form of the track
            // before: the drive takes them only in that form, which the host's blocks of this
            // track's size cannot fill, so they get the track before's pregap blocks.
            uint32_t head = uint32_t(std::min<uint64_t>(count, transitionEnd - (uint64_t(first) + track.pregap)));
            if (!allocateFill(before->sectorSize))
                return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 4);
            status = WritePregapBlocks(first, head, before->sectorSize, before->dataMode, track.pregap,
                                       writeTrackNumber);
            if (!IsSuccess(status))
                return status;
            // What is left (possibly nothing) is written below and counted with these blocks.
            first += head;
            count -= head;
            buffer += size_t(head) * track.sectorSize;
        }
        if ((writeFlags & 0x1) != 0 && track.writeType == WriteType::TrackAtOnce) {
            uint64_t extentEnd = uint64_t(track.Start()) + track.extentLength[0];
            uint64_t end = uint64_t(first) + count;
            if (end + 2 > extentEnd && extentEnd >= end && extentEnd >= uint64_t(first) + 2)
                count = uint32_t(extentEnd - 2 - first);
        }
    } else if (sao && ((first == 0 && HasCdText()) || track.pregap != 0 || (before != nullptr && before->postgap != 0))) {
        if (!allocateFill(std::max(track.sectorSize, before != nullptr ? before->sectorSize : 0u)))
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOpWrite, 4);
        if (first == 0 && HasCdText()) {
            status = WriteLeadIn();
            if (!IsSuccess(status))
                return status;
        }
        if (before != nullptr) {
            status = PadPostgap(const_cast<TrackEntry*>(before), flags);
            if (!IsSuccess(status))
                return status;
        }
        uint32_t gap = track.pregap;
        if (gap != 0 && track.nextWritable + gap == first) {
            uint32_t at = first - gap;
            if (track.dataMode != DataMode::Audio && gap >= kLongDataPregap) {
                uint32_t size = before != nullptr ? before->sectorSize : track.sectorSize;
                uint32_t mode = before != nullptr ? before->dataMode : track.dataMode;
                status = WritePregapBlocks(at, 75, size, mode, gap, writeTrackNumber);
                if (!IsSuccess(status))
                    return status;
                at += 75;
                gap -= 75;
            }
            status = WritePregapBlocks(at, gap, track.sectorSize, track.dataMode, gap, writeTrackNumber);
            if (!IsSuccess(status))
                return status;
            track.nextWritable = first;
        }
    }
    uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
    bool cdFamily = (mediaType & MediaKind::CdFamily) != 0;
    bool direct = cdFamily && ((quirks & (kQuirkBufferWait | kQuirkE1a | kQuirkE1b)) != 0 ||
                               (sao && track.dataMode == DataMode::Audio && (quirks & kQuirkRawAudio) != 0));
    status = IssueWrite(flags, first, count, buffer);
    if (direct)
        return status;
    if (!IsSuccess(status)) {
        if (first == 0 && (status == 0x60001 || status == 0x60002) && (mediaType & kDvdRw) != 0 &&
            track.writeType == WriteType::IncrementalSequential)
            return SetLastEngineStatus(QorStatus::DeviceState5, kOpWrite, 9);
        return status;
    }
    if ((mediaType & kDvdRw) != 0 && track.writeType != WriteType::RestrictedOverwrite)
        restrictedOverwrite = 0;
    track.flags &= ~(TrackFlag::Blank | TrackFlag::Incomplete);
    uint64_t end = uint64_t(first) + count;
    if ((track.flags & TrackFlag::NextWritableValid) != 0 && end > track.nextWritable) {
        uint32_t x = std::min(track.currentExtent, kMaxExtents - 1);
        uint32_t old = track.nextWritable;
        bool grow = true;
        if (first < track.extentStart[x]) {
            old = track.extentStart[x];
            grow = end > track.extentStart[x];
        }
        track.nextWritable = uint32_t(end);
        if (grow && end > old)
            track.recordedLength += uint32_t(end - old);
        uint64_t extentEnd = uint64_t(track.extentStart[x]) + track.extentLength[x] + (x == 0 ? track.postgap : 0);
        if (track.nextWritable == extentEnd) {
            if (x + 1 < track.Extents()) {
                track.currentExtent = x + 1;
                track.nextWritable = track.extentStart[x + 1];
            } else {
                track.flags &= ~TrackFlag::NextWritableValid;
                track.nextWritable = 0;
            }
        }
    }
    track.lastRecorded = uint32_t(end - 1);
    return QorStatus::Success;
}
