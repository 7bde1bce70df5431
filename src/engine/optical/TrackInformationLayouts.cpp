// The loaders of the DVD and BD kinds that fill the track table: which flags the disc allows,
// which format list it offers, its layers, and the single formatted track of overwrite media.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/optical/TrackInformationInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace trackinfo;

namespace {

// Settles what kind of DVD or BD disc is loaded, then has its track table filled. The layout
// loaders first set the media type, flags, format state and layer sizes, because ReloadTracks and
// the loaders it reaches choose their path by them; changing that order changes which path a disc
// takes. LoadOverwriteTrack and LoadRestrictedOverwriteTrack are reached from that reload and fill
// one entry each. LoadDvdLayout falls back to a single track made from the capacity. The constant
// is the size in blocks used until the drive names one.
constexpr uint32_t kDefaultOverwriteSize = 2200000;

// The first formattable descriptor's block count of a 20-byte READ FORMAT CAPACITIES answer.
bool CurrentCapacity(QorDevice* device, uint32_t* blocks)
{
    uint8_t answer[20] = {};
    // On failure the caller's value is left as it was, so callers put a default there first.
    if (!IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1)))
        return false;
    *blocks = Be32(answer + 4);
    return true;
}

} // namespace

// Fills entry 0 for media that hold one formatted track. The random path succeeds even when the
// drive gives no capacity, since a default size is in place. The other path returns the status of
// the track query on a writable disc, and a failure there makes ReloadTracks drop the table.
EngineStatus Optical::LoadOverwriteTrack(bool random)
{
    if (tracks.empty())
        return QorStatus::Success;
    TrackEntry& e = tracks[0];
    e = TrackEntry{};
    e.session = 1;
    if (random) {
        uint32_t capacity = kDefaultOverwriteSize;
        if ((mediaFlags & 0x200) != 0) {
            SetTrackDataMode(e, DataMode::Mode1);
            uint8_t answer[8] = {};
            // The answer names the last block address, so one is added: 999 means 1000 blocks.
            if (IsSuccess(Cmd::ReadCapacity(device, answer, 1)))
                capacity = Be32(answer) + 1;
        } else {
            CurrentCapacity(device, &capacity);
        }
        e.extentLength[0] = capacity;
        e.recordedLength = capacity;
        e.writeType = WriteType::RandomOverwrite;
        if ((mediaFlags & MediaFlag::Writable) != 0) {
            e.flags |= 0x22;
            SetTrackDataMode(e, DataMode::Mode1);
        }
        firstPlanned = 1;
        e.lastRecorded = capacity - 1;
        return QorStatus::Success;
    }
    bool dvdPlusRw = (mediaType & kDvdPlusRw) != 0;
    uint32_t size = 0;
    // A DVD+RW not marked writable is not asked for track information: its size comes from the
    // format list, and the data mode stays undetermined.
    if (dvdPlusRw && (mediaFlags & MediaFlag::Writable) == 0) {
        size = kDefaultOverwriteSize;
        CurrentCapacity(device, &size);
        SetTrackDataMode(e, DataMode::Undetermined);
        e.lastRecorded = size == 0 ? 0 : size - 1;
        e.extentLength[0] = size;
        formatState = 1;
        return QorStatus::Success;
    }
    bool backgroundNone = discInformationValid != 0 && (discInformation[7] & 3) == 0;
    SetTrackDataMode(e, backgroundNone ? DataMode::Undetermined : DataMode::Mode1);
    e.flags |= 0x22;
    e.writeType = WriteType::RandomOverwrite;
    uint8_t ti[kTrackInformationBytes] = {};
    EngineStatus status = Cmd::ReadTrackInformation(device, 1, 0, ti, 1);
    bool blankSize = false;
    if (IsSuccess(status)) {
        e.extentStart[0] = Be32(ti + 8);
        uint32_t length = Be16(ti);
        // A blank track counts as size 0 here, which for BD-RE leads to the format list below.
        size = length >= 26 && (ti[6] & 0x40) == 0 ? Be32(ti + 24) : 0;
        e.recordedLength = size;
        if (mediaValue2 == 1)
            e.recordedLength = 1024;
        if ((mediaType & kBdRe) != 0 && size == 0) {
            blankSize = true;
            SetTrackDataMode(e, DataMode::Undetermined);
        }
        uint32_t factor = Be32(ti + 20);
        e.blockingFactor = factor == 0 ? 1 : factor;
    }
    if (dvdPlusRw || blankSize) {
        uint8_t answer[124] = {};
        if (IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1))) {
            size = Be32(answer + 4);
            // The list length in byte 3 includes the first 8-byte descriptor: 24 means two more.
            // Fourteen is what fits in the buffer, 4 + 8 + 14 * 8 = 124, and the test for 8 keeps
            // the subtraction from wrapping.
            uint32_t count = std::min<uint32_t>(answer[3] >= 8 ? (answer[3] - 8) / 8 : 0, 14);
            uint32_t largest = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* d = answer + 12 + i * 8;
                uint32_t blocks = Be32(d);
                largest = std::max(largest, blocks);
                // The recorded size replaces the first descriptor's size when a descriptor offers
                // the same number of blocks, or when the recorded length is 1024 and the list
                // holds one with 0x90 in byte 4.
                if (blocks == e.recordedLength || (e.recordedLength == 1024 && d[4] == 0x90))
                    size = e.recordedLength;
            }
            // What the largest format offers beyond the chosen size is the spare: 1000 against 900
            // leaves 100.
            if (largest > size)
                spareSize = largest - size;
        } else {
            size = std::max(e.recordedLength, kDefaultOverwriteSize);
        }
        spareInformationLoaded = 1;
    }
    e.extentLength[0] = size;
    firstPlanned = 1;
    e.lastRecorded = size == 0 ? 0 : size - 1;
    formatState = 1;
    return status;
}

// Completes an entry from the track information already read and the drive's format list; the
// caller does no further work on the track itself.
void Optical::LoadRestrictedOverwriteTrack(TrackEntry& e, const uint8_t* ti, uint32_t number)
{
    uint32_t length = Be16(ti);
    e.writeType = WriteType::RestrictedOverwrite;
    uint32_t size = kDefaultOverwriteSize;
    uint32_t trackSize = length >= 26 ? Be32(ti + 24) : 0;
    uint8_t answer[20] = {};
    if (IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1))) {
        if ((answer[8] & 3) == 3 && length >= 26)
            trackSize = std::min(trackSize, Be32(answer + 4));
        uint32_t list = answer[3];
        // Both limits must hold: the buffer has room for one descriptor after the first, and the
        // list length must be at least 16 for it to be present. It sets the size when the upper
        // six bits of its fifth byte are 0.
        for (uint32_t at = 12; at + 8 <= sizeof answer && at + 8 <= 4 + list; at += 8) {
            if (answer[at + 4] < 4) {
                size = Be32(answer + at);
                break;
            }
        }
    }
    bool blank = (ti[6] & 0x40) != 0;
    // Without a valid next writable address the formatted area is taken as written to its end.
    uint32_t nwa = (ti[7] & 1) != 0 ? Be32(ti + 12) : size;
    // Tested with the drive's address, before a blank track has its own set back to the start.
    if (size > nwa - e.Start() || (discInformationValid != 0 && ((discInformation[2] >> 2) & 3) == 1))
        e.flags |= TrackFlag::Reserved;
    if (blank || length < 14)
        nwa = e.Start();
    e.nextWritable = nwa;
    e.extentLength[0] = size;
    e.recordedLength = nwa - e.Start();
    e.lastRecorded = e.recordedLength == 0 ? 0 : nwa - 1;
    e.packetSize = (mediaType & MediaKind::HdDvd) != 0 ? 32 : 16;
    e.blockingFactor = e.packetSize;
    e.transferLimit = 32;
    // Blocks left between the next writable address and the formatted end mean that writing can go
    // on from there.
    if (size > nwa)
        e.flags |= TrackFlag::NextWritableValid;
    e.flags |= 0x22;
    mediaFlags |= 0x20;
    formatState = 1;
    firstPlanned = number;
}

// Reads one 112-byte unit per layer after a 4-byte header. Discs of one layer, or without valid
// disc information, keep the layer sizes they have.
void Optical::LoadBdLayerTable()
{
    constexpr uint32_t kUnitBytes = 112;
    if (layers.size() < 2 || bdDiscInformationValid == 0)
        return;
    for (size_t i = 0; i < layers.size(); ++i) {
        size_t at = 4 + i * kUnitBytes;
        // The furthest field read ends at byte 32 of a unit, so a unit that does not fit that far
        // ends the walk and later layers keep their sizes.
        if (at + 32 > sizeof(discStructure))
            break;
        const uint8_t* unit = discStructure + at;
        uint64_t first = 0;
        uint64_t last = 0;
        if (unit[2] < 4) {
            // Addresses are stored in steps of 8, and 15 is added to take in the last 16 blocks: 0
            // and 1000 give blocks 0 to 8015, a size of 8016.
            first = uint64_t(Be32(unit + 24)) * 8;
            last = uint64_t(Be32(unit + 28)) * 8 + 15;
        } else {
            first = uint64_t(Be32(unit + 19)) * 8;
            last = uint64_t(Be32(unit + 23)) * 8 + 15;
        }
        // A layer that ends before it starts is empty; sizes beyond 32 bits are cut.
        uint64_t size = last >= first ? last - first + 1 : 0;
        layers[i].size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
        // Each layer starts where the one before it ends, so the layers must be worked through in
        // order.
        layers[i].start = i == 0 ? 0 : layers[i - 1].start + layers[i - 1].size;
    }
}

void Optical::LoadDvdMinusRLayout()
{
    mediaFlags |= MediaFlag::Writable;
    bool erasable = discInformationValid != 0 && (discInformation[2] & 0x10) != 0;
    // The type is settled in two steps: erasable discs keep 0x100 whatever their layers, and two
    // layers turn the other kind into 0x2000.
    mediaType = erasable ? 0x100 : 0x80;
    if (layers.size() >= 2 && !erasable)
        mediaType = 0x2000;
    if (erasable) {
        mediaFlags |= 0x180;
        formatCount = 1;
        formatKinds[0] = 1;
    }
    bool emptyDisc = false;
    if (IsFeatureCurrent(0x2C)) {
        mediaFlags |= 0x200;
        restrictedOverwrite = 1;
    } else if (discInformationValid != 0) {
        // The low two bits give the disc status: 0 is empty, 1 can be added to, 2 is finished and
        // loses the Writable flag.
        switch (discInformation[2] & 3) {
        case 0:
            emptyDisc = true;
            mediaFlags |= 0x8;
            if ((mediaFlags & 0x100) != 0)
                mediaFlags |= 0x200;
            // An empty erasable disc is planned for restricted overwrite unless its format state
            // is already above 1.
            if (erasable && formatState <= 1) {
                restrictedOverwrite = 1;
                if (formatState == 0)
                    formatState = 1;
            }
            break;
        case 1:
            mediaFlags |= 0x8;
            break;
        case 2:
            mediaFlags &= ~MediaFlag::Writable;
            break;
        default:
            break;
        }
    }
    if (restrictedOverwrite != 0) {
        mediaFlags |= 0x28;
        if (!emptyDisc)
            formatState = 1;
    }
    ReloadTracks(0, 0xFFFFFFFF, false);
    if (!tracks.empty()) {
        // The next writable address has reached the formatted size, so the 0x8 flag set above is
        // taken back. This needs the loaded table and cannot move before the reload.
        if (restrictedOverwrite != 0 && tracks[0].nextWritable == tracks[0].extentLength[0])
            mediaFlags &= ~0x8u;
        if ((mediaFlags & 0x80) != 0)
            MarkLastSessionStart();
    }
    // The 0x2000 flag needs a writable two-layer disc that is still blank or whose first track was
    // written by layer jump.
    if ((mediaFlags & MediaFlag::Writable) != 0 && layers.size() >= 2 &&
        ((mediaFlags & MediaFlag::Blank) != 0 || tracks.empty() || (tracks[0].flags & TrackFlag::Blank) != 0 ||
         tracks[0].writeType == WriteType::LayerJump))
        mediaFlags |= 0x2000;
}

void Optical::LoadDvdPlusRLayout()
{
    mediaType = layers.size() >= 2 ? MediaKind::DvdPlusR & 0x1000 : 0x200;
    // Any status other than finished leaves the disc open for writing.
    if (discInformationValid != 0 && (discInformation[2] & 3) != 2)
        mediaFlags |= 0xA;
    ReloadTracks(0, 0xFFFFFFFF, false);
}

// Serves BD-RE as well: a media type that already says so is kept, and anything else becomes
// DVD+RW.
void Optical::LoadDvdPlusRwLayout()
{
    LoadBdLayerTable();
    bool bdRe = (mediaType & kBdRe) != 0;
    if (bdRe)
        defectManagement = 1;
    else
        mediaType = kDvdPlusRw;
    if (bdRe ? IsFeatureCurrent(0x41) : IsFeatureCurrent(0x23))
        mediaFlags |= 0x100;
    else if (!bdRe)
        mediaFlags |= 0x200;
    if ((mediaFlags & 0x100) != 0 || (!bdRe && IsFeatureCurrent(0x20)))
        mediaFlags |= 0x3A2;
    if ((mediaFlags & 0x100) != 0) {
        formatCount = 1;
        formatKinds[0] = 1;
    }
    if (!bdRe)
        ReadBackgroundFormatState();
    ReloadTracks(0, 0xFFFFFFFF, false);
}

// Returns true once a background format has been started, whatever its stage. States 0 and 1 store
// the same value, so the return value is what tells them apart.
bool Optical::ReadBackgroundFormatState()
{
    if (discInformationValid == 0) {
        backgroundFormat = 0;
        return false;
    }
    switch (discInformation[7] & 3) {
    case 0: backgroundFormat = 2; return false;
    case 1: backgroundFormat = 2; return true;
    case 2: backgroundFormat = 1; return true;
    default: backgroundFormat = 3; return true;
    }
}

void Optical::LoadDvdRamLayout()
{
    if ((mediaType & kHdDvdRam) == 0) {
        mediaFlags |= 0x200;
        mediaType = kDvdRam;
        formatState = 1;
    }
    defectManagement = 1;
    if (IsFeatureCurrent(0x23)) {
        formatState = 0;
        mediaFlags = (mediaFlags & ~0x200u) | 0x100;
    }
    // Must follow the test of 0x23: when both features are current, this puts back the 0x200 flag
    // and the format state of 1. LoadOverwriteTrack then takes the size from the disc's capacity
    // and not from the format list.
    if (IsFeatureCurrent(0x20)) {
        mediaFlags |= 0x2A2;
        formatState = 1;
    }
    if ((mediaFlags & 0x100) != 0) {
        formatCount = 1;
        formatKinds[0] = 1;
    }
    spareInformationLoaded = 1;
    ReloadTracks(0, 0xFFFFFFFF, false);
}

void Optical::LoadBdRLayout()
{
    LoadBdLayerTable();
    // The disc counts as open when one of the two features is current and its status is not
    // finished.
    if (discInformationValid != 0 && (IsFeatureCurrent(0x41) || IsFeatureCurrent(0x51)) &&
        (discInformation[2] & 3) != 2)
        mediaFlags |= 0xA;
    if (IsFeatureCurrent(0x24))
        defectManagement = 1;
    ReloadTracks(0, 0xFFFFFFFF, false);
}

void Optical::LoadDvdLayout()
{
    uint32_t capacity = 0;
    if (layers.size() > 1)
        capacity = layers.back().start + layers.back().size;
    uint8_t answer[8] = {};
    // The smaller of the layer total and the drive's capacity wins; a single-layer disc starts at
    // 0 and takes the drive's value.
    if (IsSuccess(Cmd::ReadCapacity(device, answer, 1)) && (capacity == 0 || Be32(answer) + 1 < capacity))
        capacity = Be32(answer) + 1;
    if (WritesDvdBdHdDvd(*device) || (mediaType & kBdR) != 0) {
        // Clearing the flag makes ReloadTracks read the disc information anew. If the reload
        // fails, the single track below takes its place.
        discInformationValid = 0;
        if (ReloadTracks(0, 0xFFFFFFFF, false))
            return;
    }
    ResizeTrackTable(1);
    // The table can still be empty if the resize did not succeed, and there is then no entry to
    // fill.
    if (tracks.empty())
        return;
    TrackEntry& e = tracks[0];
    SetTrackDataMode(e, DataMode::Mode1);
    e.session = 1;
    e.writeType = WriteType::IncrementalSequential;
    e.extentLength[0] = capacity;
    e.recordedLength = capacity;
    e.lastRecorded = capacity == 0 ? 0 : capacity - 1;
}
