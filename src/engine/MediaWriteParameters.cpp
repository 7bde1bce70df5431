// The write parameters a medium offers, the blocks closing a session takes, and the sizes and
// blank state derived from the track table.
#include "engine/QorMedia.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Tested against dvdDualLayerFlags of the optical device; it matters only for the DvdRDl branch of
// ChooseWriteParameters.
constexpr uint32_t kDualLayerJumpRecording = 0x2;

// The whole array is zeroed first, so entries past the new count never keep values from an earlier
// medium. The capacity bounds only this clearing, not the copy, so a caller must not pass more
// values than the array holds; the longest lists here have three.
void SetList(uint32_t* codes, uint32_t& count, uint32_t capacity, std::initializer_list<uint32_t> values)
{
    std::fill(codes, codes + capacity, 0u);
    count = 0;
    for (uint32_t v : values)
        codes[count++] = v;
}

// The first limit that the start lies below picks the overhead; past all of them, the last value.
uint32_t ByStart(uint32_t start, std::initializer_list<uint32_t> limits,
                 std::initializer_list<uint32_t> values)
{
    // There must be one more value than there are limits, because running past the last limit
    // reads one further value. The comparison is strict: with limits {534016, 1267456}, a start of
    // 534015 takes the first value and 534016 the second.
    auto limit = limits.begin();
    auto value = values.begin();
    for (; limit != limits.end(); ++limit, ++value) {
        if (start < *limit)
            return *value;
    }
    return *value;
}

// Enlarges the overhead when start plus overhead would stop short of end. With start 60000,
// overhead 28672 and end 93952, the sum 88672 falls short and the result is 33952. The sum is
// taken in 64 bits so that a large start cannot wrap and look too small.
uint32_t RaiseToReach(uint32_t start, uint32_t overhead, uint32_t end)
{
    return uint64_t(start) + overhead < end ? end - start : overhead;
}

} // namespace

// Works from mediaType, mediaFlags, tracks, layers and writeTrack, so those must be current before
// the call. Both lists are emptied first, which leaves a medium without the Writable flag offering
// nothing. The order inside a list matters, since ChooseWriteType falls back to its first entry.
void QorMedia::ChooseWriteParameters()
{
    SetList(writeTypes, writeTypeCount, 8, {});
    SetList(dataModes, dataModeCount, 3, {});
    if ((mediaFlags & MediaFlag::Writable) == 0)
        return;
    // Read-only kinds that still carry the Writable flag are settled here, before the track table
    // or the device is consulted.
    if (IsReadOnlyKind()) {
        if (IsCdOrDdcd()) {
            SetList(writeTypes, writeTypeCount, 8, {2, 8});
            SetList(dataModes, dataModeCount, 3, {1, 2, 0});
        } else {
            SetList(writeTypes, writeTypeCount, 8, {IsBd() ? 5u : 8u});
            SetList(dataModes, dataModeCount, 3, {1});
        }
        return;
    }
    if (IsCdOrDdcd()) {
        SetList(writeTypes, writeTypeCount, 8, {1, 2, 8});
        SetList(dataModes, dataModeCount, 3, {1, 2, 0});
        return;
    }
    auto hasTrackOfType = [&](uint32_t type) {
        return std::any_of(tracks.begin(), tracks.end(),
                           [&](const TrackEntry& t) { return t.writeType == type; });
    };
    // The cast gives null when there is no device or it is not an OpticalDevice; layer jump then
    // counts as unsupported.
    auto* optical = dynamic_cast<OpticalDevice*>(device);
    bool layerJump = optical != nullptr && (optical->dvdDualLayerFlags & kDualLayerJumpRecording) != 0;
    bool blank = (mediaFlags & MediaFlag::Blank) != 0;
    // The first matching branch decides, so the order is part of the rule: HdDvdRw gets {6} even
    // where IsOverwriteMedium would also hold. The DVD minus R family is kept out of the overwrite
    // branch because a restricted-overwrite track alone makes IsOverwriteMedium true, and those
    // discs have their own lists below.
    if ((mediaType & MediaType::HdDvdRw) != 0) {
        SetList(writeTypes, writeTypeCount, 8, {6});
    } else if (IsOverwriteMedium() && !IsDvdMinusRFamily()) {
        SetList(writeTypes, writeTypeCount, 8, {7});
    } else if ((mediaType & MediaType::DvdRw) != 0) {
        if (layers.size() >= 2)
            SetList(writeTypes, writeTypeCount, 8, {6});
        else
            SetList(writeTypes, writeTypeCount, 8, {6, 5, 8});
    } else if ((mediaType & MediaType::DvdRDl) != 0) {
        // A disc already holding a layer-jump track can only go on that way. If the drive lacks
        // the ability, the list stays empty and ChooseWriteType hands the request back unchanged.
        if (blank)
            layerJump ? SetList(writeTypes, writeTypeCount, 8, {9, 8, 11})
                      : SetList(writeTypes, writeTypeCount, 8, {8});
        else if (hasTrackOfType(WriteType::LayerJump))
            layerJump ? SetList(writeTypes, writeTypeCount, 8, {9})
                      : SetList(writeTypes, writeTypeCount, 8, {});
        else
            SetList(writeTypes, writeTypeCount, 8, {11});
    } else if ((mediaType & MediaType::BdR) != 0) {
        // Type 10 stands unless a track says otherwise. The first track of type
        // IncrementalSequential or None ends the search, and tracks of other types are passed
        // over: a None track followed by an IncrementalSequential one gives {5, 10}, the reverse
        // order gives {5}.
        SetList(writeTypes, writeTypeCount, 8, {10});
        for (const TrackEntry& t : tracks) {
            if (t.writeType == WriteType::IncrementalSequential) {
                SetList(writeTypes, writeTypeCount, 8, {5});
                break;
            }
            if (t.writeType == WriteType::None) {
                SetList(writeTypes, writeTypeCount, 8, {5, 10});
                break;
            }
        }
    } else if (IsDvdMinusRFamily()) {
        blank ? SetList(writeTypes, writeTypeCount, 8, {5, 8}) : SetList(writeTypes, writeTypeCount, 8, {5});
    } else if ((mediaType & MediaType::HdDvdR) != 0) {
        layers.size() < 2 ? SetList(writeTypes, writeTypeCount, 8, {5})
                          : SetList(writeTypes, writeTypeCount, 8, {11});
    } else {
        SetList(writeTypes, writeTypeCount, 8, {5});
    }
    // CD and DDCD media returned earlier with three data modes; everything that gets this far
    // offers mode 1 alone.
    SetList(dataModes, dataModeCount, 3, {1});
}

// Searches only the counted entries, so the zero padding is never taken for an offer, and caps the
// count at the array's eight places.
bool QorMedia::WriteTypeOffered(uint32_t writeType) const
{
    return std::find(writeTypes, writeTypes + std::min<uint32_t>(writeTypeCount, 8), writeType) !=
           writeTypes + std::min<uint32_t>(writeTypeCount, 8);
}

// Without bit 0x8 the caller's type is final, offered or not. With it, an unoffered type is
// replaced: a request for 6 with flags 0x8 against the list {5, 8} returns 5.
uint32_t QorMedia::ChooseWriteType(uint32_t writeType, uint32_t flags) const
{
    if ((flags & 0x8) == 0)
        return writeType;
    // Bit 0x10 makes disc-at-once win here even over a requested type that is offered. The test
    // needs mediaType to equal DvdRw exactly, and a restricted-overwrite request is left alone.
    if ((flags & 0x10) != 0 && mediaType == MediaType::DvdRw && writeType != WriteType::RestrictedOverwrite &&
        WriteTypeOffered(WriteType::DiscAtOnce))
        return WriteType::DiscAtOnce;
    if (WriteTypeOffered(writeType))
        return writeType;
    if ((flags & 0x10) != 0 && !IsCdOrDdcd() && WriteTypeOffered(WriteType::DiscAtOnce))
        return WriteType::DiscAtOnce;
    if (writeTypeCount == 0)
        return writeType;
    return writeTypes[0];
}

uint32_t QorMedia::GetSessionOverhead(uint32_t trackNumber, uint32_t flag) const
{
    // An unknown track number is treated as start 0 in a later session, not as an error.
    const TrackEntry* track = LookupTrackEntry(trackNumber);
    uint32_t start = track != nullptr ? track->Start() : 0;
    bool firstSession = track != nullptr && track->session == 1;
    if (IsCdOrDdcd())
        return firstSession ? 11250 : 6750;
    if ((mediaType & MediaKind::DvdPlusR) != 0)
        return 2032;
    // A start of 100000 picks 15904, which would end at 115904, so the result is raised to 46464
    // to reach 146464.
    if ((mediaType & MediaType::HdDvdR) != 0)
        return RaiseToReach(start, ByStart(start, {1707520, 4070400}, {15904, 17184, 18784}), 146464);
    if (!IsDvdMinusRFamily())
        return 0;
    if (layers.size() > 1)
        return RaiseToReach(start, ByStart(start, {534016, 1267456}, {29504, 39072, 47552}), 94784);
    // The flag moves the limits as well as dropping the minimum end: a start of 550000 costs 37888
    // with flag 0 but 28672 otherwise. Later sessions have smaller values and no minimum end in
    // either case.
    if (firstSession) {
        if (flag == 0)
            return RaiseToReach(start, ByStart(start, {534016, 1267456}, {28672, 37888, 47104}), 93952);
        return ByStart(start, {571904, 1314560}, {28672, 37888, 47104});
    }
    if (flag == 0)
        return ByStart(start, {534016, 1267456}, {6144, 7680, 9728});
    return ByStart(start, {541696, 1277184}, {6144, 7680, 9728});
}

void QorMedia::SumTrackSizes()
{
    recordedBytes = 0;
    writableBytes = 0;
    bool singleLayerDvdRw = mediaType == MediaType::DvdRw && layers.size() == 1;
    for (const TrackEntry& t : tracks) {
        uint64_t sector = t.sectorSize;
        // An open track counts as writable over all its extents and adds nothing to recordedBytes.
        // A packet track on a blank medium is treated the same way, except on single-layer DVD-RW,
        // where only the Incomplete flag counts.
        bool open =
            (t.flags & TrackFlag::Incomplete) != 0 ||
            (!singleLayerDvdRw && (t.flags & TrackFlag::Packet) != 0 && (mediaFlags & MediaFlag::Blank) != 0);
        if (open) {
            for (uint32_t e = 0; e < t.Extents(); ++e)
                writableBytes += uint64_t(t.extentLength[e]) * sector;
            continue;
        }
        recordedBytes += uint64_t(t.recordedLength) * sector;
        if ((t.flags & TrackFlag::NextWritableValid) == 0)
            continue;
        // Extents before the one holding nextWritable add nothing, that one adds its tail, and
        // later ones count in full. With extents 1000 to 1099 and 5000 to 5049 and nextWritable
        // 1040, 60 + 50 sectors are added. If no extent holds the address, nothing is.
        bool found = false;
        for (uint32_t e = 0; e < t.Extents(); ++e) {
            uint64_t end = uint64_t(t.extentStart[e]) + t.extentLength[e];
            if (found) {
                writableBytes += uint64_t(t.extentLength[e]) * sector;
            } else if (t.nextWritable >= t.extentStart[e] && t.nextWritable < end) {
                writableBytes += (end - t.nextWritable) * sector;
                found = true;
            }
        }
    }
}

// Keeps sector size and transfer limit in step with the mode. Limit times sector size gives 63504,
// 65408 or 65536 bytes, so none exceeds 64 KB. A limit of 0 is left at 0.
void QorMedia::SetTrackDataMode(TrackEntry& entry, uint32_t mode)
{
    entry.dataMode = mode;
    entry.sectorSize = mode == DataMode::Audio ? 2352 : mode == DataMode::Mode2 ? 2336 : 2048;
    if (entry.transferLimit != 0)
        entry.transferLimit = mode == DataMode::Audio ? 27 : mode == DataMode::Mode2 ? 28 : 32;
}

uint32_t QorMedia::GetMediumClass() const
{
    // Must come before the DVD test: the Bd bits lie inside the DvdClass mask, so a BD would
    // otherwise be reported as 4.
    if (IsBd())
        return 6;
    if (IsDvdClass())
        return 4;
    if ((mediaType & MediaKind::CdFamily) != 0)
        return 2;
    if ((mediaType & MediaKind::DdcdFamily) != 0)
        return 3;
    return 1;
}

bool QorMedia::UpdateBlankFlag()
{
    uint32_t kind = ImageKind();
    bool plainImage = kind == 1 || kind == 3 || kind == 4 || kind == 5;
    // For these image kinds a cleared Blank flag is taken as settled, and no block is read. If the
    // flag is set, the track table is examined again.
    if (IsFileMedium() && (mediaFlags & MediaFlag::Blank) == 0 && plainImage)
        return false;
    bool blank = tracks.empty();
    if (tracks.size() == 1) {
        TrackEntry& t = tracks[0];
        // The flag and the data mode are checked first because IsPacketTrackEmpty has to read from
        // the medium.
        blank = (t.flags & TrackFlag::Blank) != 0 || t.dataMode == DataMode::Undetermined ||
                ((t.flags & TrackFlag::Packet) != 0 && IsPacketTrackEmpty(t));
    }
    if (blank)
        mediaFlags |= MediaFlag::Blank;
    else
        mediaFlags &= ~MediaFlag::Blank;
    return blank;
}

// Judges the track from sample blocks of its first extent instead of reading it all. When in doubt
// about memory it answers false, so the medium is not called blank.
bool QorMedia::IsPacketTrackEmpty(const TrackEntry& entry)
{
    uint32_t sector = entry.sectorSize;
    std::vector<uint8_t> block;
    try {
        block.resize(sector);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t length = entry.extentLength[0];
    uint32_t last = entry.lastRecorded;
    // 1 zero block, 0 a block with data, -1 unreadable.
    auto probe = [&](uint32_t offset) {
        if (!IsSuccess(Read(0, entry.Start() + offset, 1, block.data(), 0, nullptr, 0)))
            return -1;
        return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }) ? 1 : 0;
    };
    // At the fixed offsets an unreadable block counts as not empty, unlike in the ranges further
    // down.
    if (length != 0 && last != 0 && probe(0) != 1)
        return false;
    const uint32_t offsets[] = {16, 256, 512, 704, 736};
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t offset = offsets[i];
        if (length > offset && last >= offset && probe(offset) != 1) {
            // Remembers which of offsets 16, 256 and 512 stopped the check; the last two offsets
            // have no place in the array.
            if (i < 3)
                probeFlags[i] = 1;
            return false;
        }
    }
    // The first readable block of a range decides; an unreadable range counts as empty.
    auto rangeEmpty = [&](uint32_t from, uint32_t to) {
        // Each range takes at most 16 probes, since both 768 to 1248 and 1280 to 1760 are walked
        // in steps of 32 with the end included.
        for (uint32_t offset = from; offset <= to; offset += 32) {
            int result = probe(offset);
            if (result >= 0)
                return result == 1;
        }
        return true;
    };
    if (length >= 1280 && last >= 1280 && !rangeEmpty(768, 1248))
        return false;
    if (length >= 1792 && last >= 1792 && !rangeEmpty(1280, 1760))
        return false;
    return true;
}
