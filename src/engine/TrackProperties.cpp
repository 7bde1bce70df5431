// Track properties of every medium, planned-track settings with their CD gap rules, and the
// lookup of the track and extent that hold a block range.
#include "engine/PropertyCopy.h"
#include "engine/QorMedia.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWindowGrowth = 30;
// Track numbers travel as 16-bit values in the drive's track fields.
constexpr uint32_t kMaxTrackNumber = 65535;
constexpr uint32_t kNewPlannedFlags = 0x101E;

EngineStatus CopyList(const uint32_t* values, uint32_t count, uint32_t size, void* buffer,
                      uint32_t* outLength)
{
    uint32_t total = count * 4;
    if (outLength != nullptr)
        *outLength = total;
    if (buffer == nullptr)
        return QorStatus::Success;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, values, std::min(size / 4 * 4, total));
    return QorStatus::Success;
}

} // namespace

EngineStatus QorMedia::GetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                          uint32_t* outLength, uint32_t, uint64_t)
{
    TrackEntry* entry = LookupTrackEntry(track);
    if (entry == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::GetTrackProperty, 2);
    auto u32 = [&](uint32_t value) { return CopyU32PropertyToCaller(value, size, buffer, outLength); };
    switch (id) {
    case 1:
        if (entry->dataMode == DataMode::Undetermined && writeTrack != nullptr)
            return u32(writeTrack->sectorSize);
        return u32(entry->sectorSize);
    case 2:
        return u32(entry->packetSize);
    case 3:
        return u32(entry->transferLimit);
    case 4:
        return u32(entry->dataMode);
    case 5:
        return u32(entry->writeType);
    case 6:
        return u32(entry->session);
    case 7:
        return CopyList(entry->extentStart, entry->Extents(), size, buffer, outLength);
    case 8:
        return CopyList(entry->extentLength, entry->Extents(), size, buffer, outLength);
    case 9:
        ResolveTrackEnds();
        return u32(entry->recordedLength);
    case 10:
        return u32(entry->nextWritable);
    case 11:
        return u32(entry->flags);
    case 12:
        return u32(entry->extra);
    case 13:
        return CopyList(entry->perFormat, std::min(formatCount, kMaxFormatKinds), size, buffer, outLength);
    case 14:
        return u32(entry->copyProhibited);
    case 23:
        return u32(entry->extentCount);
    case 27:
        ResolveTrackEnds();
        return u32(entry->lastRecorded);
    case 28:
        return u32(entry->layerJump);
    case 29:
        return u32(entry->blockingFactor);
    default:
        return SetLastEngineStatus(QorStatus::NotImplemented, QorOp::GetTrackProperty, 3);
    }
}

EngineStatus QorMedia::SetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t length, const void* data,
                                          uint32_t, uint64_t)
{
    constexpr uint32_t kOp = QorOp::SetTrackProperty;
    if (tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOp, 1);
    uint32_t first = firstPlanned;
    if (first == kNoPlannedTrack || track < first || track > kMaxTrackNumber)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 2);
    const TrackEntry* anchor = LookupTrackEntryInTable(first);
    if (anchor == nullptr || (anchor->flags & (TrackFlag::Incomplete | TrackFlag::Packet)) == 0)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 2);

    uint32_t i = track - first;
    try {
        // Grow in steps until the window reaches the position; one step may not be enough.
        while (i >= planned.size())
            planned.resize(planned.size() + kWindowGrowth);
    } catch (const std::bad_alloc&) {
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 3);
    }
    if (planned[i] == nullptr) {
        std::unique_ptr<TrackEntry> made(new (std::nothrow) TrackEntry);
        if (made == nullptr)
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 4);
        if (track == first && track == tracks.size()) {
            *made = tracks.back();
            made->extentLength[0] = 0;
        } else {
            *made = TrackEntry{};
            SetTrackDataMode(*made, DataMode::Undetermined);
            made->sectorSize = 2048;
            made->packetSize = 0;
            made->extentCount = 0;
            made->session = anchor->session;
            made->pregap = 150;
            made->flags = kNewPlannedFlags;
        }
        planned[i] = std::move(made);
    }
    plannedCount = std::max(plannedCount, i + 1);

    TrackEntry& entry = *planned[i];
    EngineStatus status = QorStatus::Success;
    switch (id) {
    case 4:
        status = CopyPropertyFromCaller(4, &entry.dataMode, length, data);
        if (IsSuccess(status))
            SetTrackDataMode(entry, entry.dataMode);
        break;
    case 8:
        if (length > sizeof(entry.extentLength) || length < 4)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 6);
        entry.extentCount = length / 4;
        std::memset(entry.extentLength, 0, sizeof(entry.extentLength));
        std::memcpy(entry.extentLength, data, entry.extentCount * 4);
        break;
    case 11: {
        uint32_t value = 0;
        status = CopyPropertyFromCaller(4, &value, length, data);
        if (IsSuccess(status))
            entry.flagsGiven = (value & TrackFlag::Reserved) == 0 ? 1 : 0;
        break;
    }
    case 15:
        status = CopyPropertyFromCaller(4, &entry.pregap, length, data);
        if (IsSuccess(status)) {
            entry.pregapGiven = 1;
            const TrackEntry& last = tracks.back();
            if (i == 0 && tracks.size() == first && (last.flags & TrackFlag::NextWritableValid) != 0 &&
                last.nextWritable == last.Start()) {
                entry.extentStart[0] = entry.pregap - last.pregap + last.Start();
                entry.nextWritable = last.Start();
            }
        }
        break;
    case 24:
        status = CopyPropertyFromCaller(4, &entry.postgap, length, data);
        if (IsSuccess(status))
            entry.postgapGiven = 1;
        break;
    case 28:
        status = CopyPropertyFromCaller(4, &entry.layerJump, length, data);
        break;
    default:
        status = QorStatus::InvalidProperty;
        break;
    }
    if (!IsSuccess(status))
        return SetLastEngineStatus(status, kOp, 5);
    if (id == 4 || id == 8 || id == 15 || id == 24)
        RecomputePlannedChain();
    return QorStatus::Success;
}

const TrackEntry* QorMedia::LookupTrackEntryInTable(uint32_t trackNumber) const
{
    if (trackNumber == 0 || trackNumber > tracks.size())
        return nullptr;
    return &tracks[trackNumber - 1];
}

EngineStatus QorMedia::RecomputePlannedChain()
{
    if (planned.empty() || planned[0] == nullptr || plannedCount < 2)
        return QorStatus::Success;
    bool cd = IsCdOrDdcd();
    for (uint32_t k = 1; k < plannedCount && k < planned.size() && planned[k] != nullptr; ++k) {
        TrackEntry* p = planned[k - 1].get();
        TrackEntry& c = *planned[k];
        if (p == nullptr)
            break;
        if (cd && p->dataMode != 0 && p->dataMode != c.dataMode && p->postgapGiven == 0)
            p->postgap = 150;
        else if (!(cd && p->postgapGiven != 0))
            p->postgap = 0;
        if (c.pregapGiven == 0) {
            if (c.dataMode != 0 && c.dataMode != p->dataMode)
                c.pregap = 225;
            else if (c.dataMode == 0 && p->dataMode == 0)
                c.pregap = 0;
            else
                c.pregap = 150;
        }
        c.extentStart[0] = p->Start() + p->extentLength[0] + p->postgap + c.pregap;
        if (c.postgapGiven == 0)
            c.postgap = 0;
        if ((c.flags & TrackFlag::NextWritableValid) != 0)
            c.nextWritable = c.Start();
    }
    return QorStatus::Success;
}

EngineStatus QorMedia::FindTrackForBlock(uint32_t block, uint32_t count)
{
    constexpr uint32_t kOp = QorOp::BlockToTrack;
    uint64_t end = uint64_t(block) + count;
    uint32_t trackCount = TrackCount();
    // 0 not here, 1 found, 2 starts here but runs past the extent's end.
    auto holds = [&](uint32_t t, uint32_t e) {
        const TrackEntry& track = tracks[t];
        if (e >= track.Extents())
            return 0;
        uint64_t s = track.extentStart[e];
        uint64_t z = s + track.extentLength[e];
        if (e == 0) {
            if (track.pregap < s)
                s -= track.pregap;
            else if (t == 0)
                s = 0;
            if (track.Extents() == 1) {
                if (t + 1 < trackCount) {
                    const TrackEntry& next = tracks[t + 1];
                    uint64_t nextStart = next.pregap < next.Start() ? next.Start() - next.pregap : 0;
                    if (next.Start() >= z)
                        z = nextStart;
                } else {
                    z = 0xFFFFFFFFu;
                }
            }
        }
        if (block < s || block >= z)
            return 0;
        return end > z ? 2 : 1;
    };
    auto tryAt = [&](uint32_t t, uint32_t e) -> int {
        if (t >= trackCount)
            return 0;
        int result = holds(t, e);
        if (result == 1) {
            cursorTrack = t;
            cursorExtent = e;
        }
        return result;
    };
    const std::pair<uint32_t, uint32_t> candidates[] = {
        {cursorTrack, cursorExtent}, {cursorTrack, cursorExtent + 1}, {cursorTrack + 1, 0}};
    for (const auto& [t, e] : candidates) {
        int result = tryAt(t, e);
        if (result == 1)
            return QorStatus::Success;
        if (result == 2)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 3);
    }
    for (uint32_t t = 0; t < trackCount; ++t) {
        for (uint32_t e = 0; e < tracks[t].Extents(); ++e) {
            int result = tryAt(t, e);
            if (result == 1)
                return QorStatus::Success;
            if (result == 2)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 3);
        }
    }
    cursorTrack = 0;
    return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 5);
}

EngineStatus QorMedia::FindTrackIndexForWrite(uint32_t block, uint32_t count, TrackEntry** outEntry,
                                              uint32_t* outTrack, uint32_t* outExtent)
{
    constexpr uint32_t kOp = QorOp::TrackIndexLookup;
    if (writeTrack == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOp, 1);
    uint64_t b = block;
    uint64_t end = b + count;
    auto in = [&](const TrackEntry& entry, uint32_t e) {
        uint64_t s = entry.extentStart[e];
        uint64_t g = e == 0 ? entry.pregap : 0;
        uint64_t z = s + entry.extentLength[e] + (e == 0 ? entry.postgap : 0);
        return s <= b + g && b + g < z + g;
    };
    auto crosses = [&](const TrackEntry& entry, uint32_t e) {
        uint64_t z = uint64_t(entry.extentStart[e]) + entry.extentLength[e] + (e == 0 ? entry.postgap : 0);
        return b < z && z < end;
    };
    auto found = [&](TrackEntry* entry, uint32_t number, uint32_t e) {
        *outEntry = entry;
        *outTrack = number;
        *outExtent = e;
        return QorStatus::Success;
    };
    TrackEntry& current = *writeTrack;
    uint32_t e = std::min(current.currentExtent, kMaxExtents - 1);
    if (in(current, e)) {
        if (crosses(current, e))
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 2);
        return found(&current, writeTrackNumber, e);
    }
    if (e + 1 < current.Extents()) {
        uint64_t s = current.extentStart[e + 1];
        uint64_t z = s + current.extentLength[e + 1];
        if (s <= b && b < z) {
            if (end <= z)
                return found(&current, writeTrackNumber, e + 1);
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 3);
        }
    }
    for (uint32_t p = 0; p < plannedCount && p < planned.size(); ++p) {
        TrackEntry* entry = planned[p].get();
        if (entry == nullptr)
            continue;
        for (uint32_t x = 0; x < entry->Extents(); ++x) {
            if (!in(*entry, x))
                continue;
            if (crosses(*entry, x))
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 4);
            return found(entry, firstPlanned + p, x);
        }
    }
    for (uint32_t t = 0; t < tracks.size(); ++t) {
        for (uint32_t x = 0; x < tracks[t].Extents(); ++x) {
            if (!in(tracks[t], x))
                continue;
            if (crosses(tracks[t], x))
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 5);
            return found(&tracks[t], t + 1, x);
        }
    }
    return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 6);
}
