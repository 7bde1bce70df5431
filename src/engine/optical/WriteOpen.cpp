// Opening a write: the write type, the track the writes go to, the write parameters page for
// that kind of disc and track, and what the disc needs before its first block (formatting, the
// DVD-R time stamp, the layer break or jump, the disc-at-once reservation).
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Spans the whole cached mode parameter list, header included, not the write parameters page
// alone. The openers below edit a stack copy of this size, copy it back over the cached list and
// then send it, so buffers, page search and transfer length must share the one bound.
constexpr uint32_t kPageBytes = sizeof(Optical::writeParametersPage);
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr uint32_t kOpOpenWrite = QorOp::OpenWrite;
constexpr uint32_t kOpDvdIncremental = 40;
constexpr uint64_t kBdR = 0x4000;
constexpr uint64_t kBdRe = 0x8000;
constexpr uint64_t kDvdRam = 0x800;
constexpr uint64_t kHdDvdR = 0x20000;
constexpr uint64_t kHdDvdRw = 0x40000;
constexpr uint8_t kStructureBd = 1;
// A layer break the disc can no longer take.
constexpr EngineStatus kLayerBoundaryFixed = 0x10006;

uint32_t Be32(const uint8_t* p)
{
    return Cmd::detail::Be32(p);
}

// Keeps the low 16 bits and drops the rest, which PutBe32 relies on when it passes the full value
// for its second half.
void PutBe16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}

} // namespace

// Builds the 22 bytes sent to the drive before a DVD-R write: a length, then fourteen ASCII digits
// from offset 8. The clock is read as UTC, so 5 March 2024, 07:08:09 becomes "20240305070809".
std::array<uint8_t, 22> MakeTimeStamp()
{
    std::array<uint8_t, 22> stamp{};
    // The length counts what follows its own two bytes: 22 - 2 = 20.
    stamp[1] = 20;
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss<seconds> time{now - day};
    char text[32];
    // The modulo holds the year to four digits, so the text is fourteen characters plus the
    // terminator.
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", int(date.year()) % 10000, unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    // Copies fourteen characters without the terminator; 8 + 14 fills the array exactly.
    std::memcpy(stamp.data() + 8, text, 14);
    return stamp;
}

// Gives the caller a private image of the cached list to edit. The returned page points into copy,
// so it lives no longer than that buffer, which must hold kPageBytes. The cached list stays as it
// was until the caller copies its edits back.
EngineStatus Optical::LoadPageCopy(uint8_t* copy, uint8_t*& page)
{
    EngineStatus status = LoadWriteParameters();
    if (!IsSuccess(status))
        return status;
    std::memcpy(copy, writeParametersPage, kPageBytes);
    int32_t at = FindModePage(copy, kPageBytes);
    // Callers write as far as bytes 14 and 15 of the page (the pause length), so a page with fewer
    // than 16 bytes left in the buffer is refused here once for all of them.
    if (at < 0 || uint32_t(at) + 16 > kPageBytes)
        return QorStatus::InvalidOperation;
    page = copy + at;
    return QorStatus::Success;
}

EngineStatus Optical::WaitWithoutLimit(uint32_t firstWaitMs)
{
    return WaitUntilReady(kNoLimit, firstWaitMs, 0, 0);
}

// Sends an edited image to the drive. It changes the first two bytes of the caller's buffer, so
// callers update the cached list before they call it; that list therefore holds the new settings
// even when the drive rejects them.
EngineStatus Optical::StorePage(uint8_t* copy)
{
    int32_t at = FindModePage(copy, kPageBytes);
    // The mode data length is filled in by MODE SENSE but reserved in MODE SELECT, so it goes back
    // as zero.
    copy[0] = 0;
    copy[1] = 0;
    // The length is the 8-byte header, any block descriptors, the 2-byte page header and the page
    // body. With no descriptors and a body of 50 bytes that is 0 + 50 + 10 = 60.
    uint32_t sum = uint32_t(Cmd::detail::Be16(&copy[6])) + (at >= 0 ? copy[at + 1] : 0);
    uint32_t length = std::min<uint32_t>(sum + 10, kPageBytes);
    return Cmd::ModeSelect10(device, length, copy, 1);
}

// Handles drives whose underrun protection sits in mode page 0x30; for other kinds it returns
// without a command. Protection is switched on for a real disc and off for a file medium. The
// openers ignore the result, so a failure here does not stop the write.
EngineStatus Optical::SetUnderrunVendorPage(uint8_t* page)
{
    if (opticalDevice == nullptr || opticalDevice->underrunProtection != UnderrunProtection::VendorPage30)
        return QorStatus::Success;
    uint8_t vendor[kModeDataBytes] = {};
    bool underrunSwitch = !IsFileMedium();
    EngineStatus status = Cmd::ModeSense10(device, 0x30, vendor, sizeof vendor, 1);
    if (IsSuccess(status)) {
        int32_t at = FindModePage(vendor, sizeof vendor);
        // Byte 3 of the page is changed below, so four bytes must be present. A missing page
        // counts as success and leaves the drive as it is.
        if (at < 0 || uint32_t(at) + 4 > sizeof vendor)
            return QorStatus::Success;
        if (underrunSwitch)
            vendor[at + 3] |= 1;
        else
            vendor[at + 3] &= uint8_t(~1);
        vendor[0] = 0;
        vendor[1] = 0;
        uint32_t length = std::min<uint32_t>(uint32_t(Cmd::detail::Be16(&vendor[6])) + vendor[at + 1] + 10,
                                             sizeof vendor);
        return Cmd::ModeSelect10(device, length, vendor, 1);
    }
    // When page 0x30 can't be read, the standard buffer underrun bit in the caller's write
    // parameters page is set instead. This reaches the drive because callers store that page after
    // this call.
    if (underrunSwitch && page != nullptr)
        page[2] |= 0x40;
    return QorStatus::Success;
}

// Sets the session format (byte 8) and the data block type (low half of byte 4) for a CD track.
// Both depend on the other tracks of the session, which are searched backwards and then forwards
// until a missing entry or another session ends the run.
void Optical::SetCdDataForm(uint32_t trackNumber, uint32_t dataMode, uint8_t* page)
{
    // A session holding a Mode 2 track is written as CD-ROM XA throughout.
    bool xa = dataMode == DataMode::Mode2;
    const TrackEntry* self = LookupTrackEntry(trackNumber);
    uint32_t session = self != nullptr ? self->session : 0;
    // The decrement comes after the test, so the body starts at the track before this one and ends
    // with track 1: from 3 it looks at 2, then 1. The search stops once a Mode 2 track is found.
    for (uint32_t n = trackNumber; n-- > 1 && !xa;) {
        const TrackEntry* t = LookupTrackEntry(n);
        if (t == nullptr || t->session != session)
            break;
        xa = t->dataMode == DataMode::Mode2;
    }
    for (uint32_t n = trackNumber + 1; !xa; ++n) {
        const TrackEntry* t = LookupTrackEntry(n);
        if (t == nullptr || t->session != session)
            break;
        xa = t->dataMode == DataMode::Mode2;
    }
    page[8] = xa ? 0x20 : 0x00;
    uint8_t type = 0;
    // A Mode 1 request gives block type 8 in a plain session but 10 in an XA one, where user data
    // has to go into Mode 2 Form 1 sectors. Mode 2 gives 13, and audio keeps 0.
    if (dataMode == DataMode::Mode1)
        type = xa ? 10 : 8;
    else if (dataMode == DataMode::Mode2)
        type = 13;
    page[4] = uint8_t((page[4] & 0xF0) | type);
}

// Fills in the page for a track-at-once write, sends it, rereads the last table entry and
// calibrates the laser where needed. With skipCalibration it returns before the calibration and
// leaves writeState unchanged.
EngineStatus Optical::OpenCdTrackAtOnce(bool skipCalibration)
{
    uint32_t model = opticalDevice != nullptr ? opticalDevice->driveModel : 0;
    if (model == 1500 || model == 3500 || model == 4000) {
        EngineStatus s = Cmd::RezeroUnit(device, 1);
        if (!IsSuccess(s))
            return s;
    }
    uint8_t copy[kPageBytes];
    uint8_t* page = nullptr;
    EngineStatus status = LoadPageCopy(copy, page);
    if (!IsSuccess(status))
        return status;
    uint32_t kind = opticalDevice != nullptr ? opticalDevice->underrunProtection : 0;
    // The standard underrun bit is for drives that use neither of the two excluded kinds;
    // VendorPage30 drives are handled by SetUnderrunVendorPage further down.
    bool bufe = !IsFileMedium() && kind != UnderrunProtection::None && kind != UnderrunProtection::VendorPage30;
    // Write type 1 is track at once. The test bit follows this call's flag or a testWrite left
    // from an earlier open, so one simulated write keeps later ones simulated until testWrite is
    // reset.
    page[2] = uint8_t((page[2] & 0xE0) | 1 | (testWrite != 0 || (writeFlags & 0x4) != 0 ? 0x10 : 0));
    page[2] = uint8_t((page[2] & ~0x40) | (bufe ? 0x40 : 0));
    const TrackEntry* plannedEntry = PlannedEntry(writeTrackNumber);
    // A pause of 150 blocks is two seconds at 75 blocks a second. It is dropped only when the
    // planned entry asks for no pregap; a track with no plan gets the full pause.
    uint32_t pause = plannedEntry != nullptr && plannedEntry->pregap == 0 ? 0 : 150;
    PutBe16(page + 14, pause);
    // The top two bits leave the disc open for another session. The mask also clears the fixed
    // packet bit, and the lines below clear the link size flag and the packet size, which a fixed
    // packet write may have left in the cached page.
    page[3] = uint8_t((page[3] & 0x1F) | 0xC0);
    page[4] &= 0x7F;
    PutBe32(page + 10, 0);
    const TrackEntry& track = *writeTrack;
    bool data = track.dataMode != DataMode::Audio;
    // Bit 2 marks a data track. For audio it is cleared and bit 0 carries the pre-emphasis, so the
    // two cases must not leave each other's bits behind.
    if (data)
        page[3] = uint8_t((page[3] & ~0x01) | 0x04);
    else
        page[3] = uint8_t((page[3] & ~0x05) | (track.preEmphasis != 0 ? 1 : 0));
    if ((mediaType & MediaKind::DdcdFamily) != 0) {
        page[3] |= 0x12;
        page[4] = uint8_t((page[4] & 0xF0) | 10);
        page[8] = 0x20;
    } else {
        page[3] |= 0x02;
        SetCdDataForm(writeTrackNumber, track.dataMode, page);
    }
    // Has to run before the copy and the store below, as it may still set the underrun bit in this
    // page.
    SetUnderrunVendorPage(page);
    std::memcpy(writeParametersPage, copy, kPageBytes);
    status = StorePage(copy);
    if (!IsSuccess(status))
        return status;
    if (!tracks.empty()) {
        uint32_t last = uint32_t(tracks.size()) - 1;
        ReloadTracks(last, last, false);
        // writeTrack can point at an entry outside the table, which the reload does not touch. Its
        // start and next writable address are then taken from the table entry with the same
        // number; numbers count from 1, indexes from 0.
        if (const TrackEntry* t = writeTrackNumber >= 1 && writeTrackNumber <= tracks.size()
                                      ? &tracks[writeTrackNumber - 1]
                                      : nullptr;
            t != nullptr && t != writeTrack) {
            writeTrack->extentStart[0] = t->extentStart[0];
            writeTrack->nextWritable = t->nextWritable;
        }
    }
    if (skipCalibration)
        return QorStatus::Success;
    // Calibration is done once per disc, before track 1, and not on the four models listed.
    bool calibrate = writeTrackNumber == 1 && (mediaType & MediaKind::CdFamily) != 0 && model != 1000 &&
                     model != 1010 && model != 1050 && model != 1060;
    if (calibrate) {
        // Model 1900 gets a write command with no data and zero length in place of the calibration
        // command.
        status = model == 1900 ? Cmd::WritePaced(device, 0, 0, nullptr, 0, 1) : Cmd::SendOpcInformation(device, 1);
        if (!IsSuccess(status))
            return status;
    }
    writeState = 1;
    return QorStatus::Success;
}

// Opens a track for packets of varying length: write type 0, no fixed packet bit and a packet size
// of zero. The state it leaves is 2, as for fixed packets, where track at once leaves 1.
EngineStatus Optical::OpenCdVariablePackets()
{
    uint8_t copy[kPageBytes];
    uint8_t* page = nullptr;
    EngineStatus status = LoadPageCopy(copy, page);
    if (!IsSuccess(status))
        return status;
    // Clears the type and the old test bit but keeps bit 6, so the underrun setting already in the
    // page carries over. Unlike track at once, an earlier testWrite has no say here.
    page[2] = uint8_t((page[2] & 0xC0) | ((writeFlags & 0x4) != 0 ? 0x10 : 0));
    page[5] = 0;
    PutBe32(page + 10, 0);
    const TrackEntry& track = *writeTrack;
    uint8_t mode = track.dataMode != DataMode::Audio ? 7 : (track.preEmphasis != 0 ? 1 : 0);
    // Replaces the whole byte, so no fixed packet bit survives. Data gives 0xC7: another session
    // allowed, plus an incrementally written data track with copying permitted.
    page[3] = uint8_t(0xC0 | mode);
    SetCdDataForm(writeTrackNumber, track.dataMode, page);
    SetUnderrunVendorPage(page);
    std::memcpy(writeParametersPage, copy, kPageBytes);
    status = StorePage(copy);
    if (!IsSuccess(status))
        return status;
    if (!tracks.empty())
        ReloadTracks(uint32_t(tracks.size()) - 1, uint32_t(tracks.size()) - 1, false);
    writeState = 2;
    return QorStatus::Success;
}

// Edits the cached page directly, so the caller must have loaded it first. The copy bit and data
// mode follow track 1 when that is already a fixed packet track, so that new packets match the
// ones on the disc; otherwise copying is permitted and the mode is 2.
EngineStatus Optical::SetFixedPacketParameters(uint32_t packetSize, bool test)
{
    uint8_t info[48] = {};
    uint8_t copyBit = 1;
    uint32_t dataMode = 2;
    if (IsSuccess(Cmd::ReadTrackInformation(device, 1, 0, info, 1)) && (info[6] & 0x30) == 0x30) {
        copyBit = (info[5] >> 1) & 1;
        dataMode = info[6] & 0x0F;
    }
    int32_t at = FindModePage(writeParametersPage, kPageBytes);
    if (at < 0 || uint32_t(at) + 16 > kPageBytes)
        return QorStatus::InvalidOperation;
    uint8_t* page = writeParametersPage + at;
    page[4] &= 0x7F;
    PutBe32(page + 10, packetSize);
    // Only bit 7 survives, so the underrun bit is cleared along with the write type.
    page[2] = uint8_t((page[2] & 0x80) | (test ? 0x10 : 0));
    // Combines another session allowed, fixed packets and an incremental data track. A copy bit of
    // 1 gives 0xE7, a copy bit of 0 gives 0xE5.
    page[3] = uint8_t(0xE5 | (copyBit << 1));
    if (dataMode == 1) {
        page[8] = 0;
        page[4] = uint8_t((page[4] & 0xF0) | 8);
    } else {
        page[8] = 0x20;
        page[4] = uint8_t((page[4] & 0xF0) | 10);
    }
    // StorePage writes into the buffer it is given, so it gets a copy rather than the cached list.
    uint8_t copy[kPageBytes];
    std::memcpy(copy, writeParametersPage, kPageBytes);
    return StorePage(copy);
}

EngineStatus Optical::OpenCdFixedPackets()
{
    EngineStatus status = LoadWriteParameters();
    if (!IsSuccess(status))
        return status;
    // A recorded size of 0 or 1 does not describe a fixed packet, so the usual 32 blocks are used.
    uint32_t size = writeTrack->packetSize > 1 ? writeTrack->packetSize : 32;
    status = SetFixedPacketParameters(size, (writeFlags & 0x4) != 0);
    if (!IsSuccess(status))
        return status;
    if (!tracks.empty())
        ReloadTracks(uint32_t(tracks.size()) - 1, uint32_t(tracks.size()) - 1, false);
    writeState = 2;
    return QorStatus::Success;
}

// Sets up incremental writing on DVD-R: first the page, then the time stamp, then a fresh next
// writable address. Model 1200 is refused before anything is sent to the drive.
EngineStatus Optical::OpenDvdMinusRIncremental()
{
    if (opticalDevice != nullptr && opticalDevice->driveModel == 1200)
        return SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpDvdIncremental, 1);
    uint8_t copy[kPageBytes];
    uint8_t* page = nullptr;
    EngineStatus status = LoadPageCopy(copy, page);
    if (!IsSuccess(status))
        return status;
    page[3] = uint8_t((page[3] & 0x1F) | 0xC0);
    // The mask clears the write type to 0 (incremental) together with the old test and underrun
    // bits, which are then set anew from this call's flags and the medium.
    page[2] = uint8_t((page[2] & 0xA0) | ((writeFlags & 0x4) != 0 ? 0x10 : 0) | (!IsFileMedium() ? 0x40 : 0));
    page[4] = uint8_t((page[4] & 0xF0) | 8);
    std::memcpy(writeParametersPage, copy, kPageBytes);
    status = StorePage(copy);
    if (!IsSuccess(status))
        return status;
    std::array<uint8_t, 22> stamp = MakeTimeStamp();
    status = Cmd::SendTimestamp(device, stamp.data(), 1);
    if (!IsSuccess(status))
        return status;
    uint8_t info[48] = {};
    // Bytes 12 to 15 hold the next writable address. If the read fails, the address known before
    // stays and the open still succeeds.
    if (IsSuccess(Cmd::ReadTrackInformation(device, writeTrackNumber, 0, info, 1)))
        writeTrack->nextWritable = Be32(info + 12);
    mediaFlags &= ~0x20u;
    return QorStatus::Success;
}

// Tells the drive where layer 0 ends. DVD+R and HD DVD-R take a block count that can be read back;
// other discs take the address itself in a disc structure. Only the first kind adjusts layerBreak
// and the layer table afterwards.
EngineStatus Optical::ApplyLayerBreak()
{
    uint32_t l = layerBreak;
    bool plus = (mediaType & (MediaKind::DvdPlusR | kHdDvdR)) != 0;
    EngineStatus status = QorStatus::Success;
    if (!plus) {
        uint8_t data[12] = {};
        // The length leaves out its own two bytes, so 12 bytes are announced as 10; the break
        // fills the last four.
        PutBe16(data, 10);
        PutBe32(data + 8, l);
        status = Cmd::SendDiscStructure(device, 0x23, sizeof data, data, 0, 1);
    } else {
        uint32_t changeable = 0;
        uint32_t capacity = 0;
        status = Cmd::ReadLayerBoundary(device, 0, &changeable, &capacity, 1);
        if (!IsSuccess(status))
            return status;
        // The drive reports a block count while layerBreak is an address, hence the offset of one
        // here and in the send below. With a count of 1000 the highest break accepted is 999,
        // which is sent as 1000.
        if (changeable == 0 || capacity == 0 || l > capacity - 1)
            return kLayerBoundaryFixed;
        status = Cmd::SendLayerBoundary(device, l + 1, 1);
        if (!IsSuccess(status))
            return status;
        // The drive may round the boundary up, so the value it reports is adopted when it is less
        // than 32 blocks above the request. For a break of 1000 a reported count of 1008 gives
        // 1007; a failed read or a value outside that range keeps 1000.
        if (IsSuccess(Cmd::ReadLayerBoundary(device, 0, &changeable, &capacity, 1)) && capacity != 0 &&
            capacity - 1 >= l && capacity - 1 < l + 32)
            l = capacity - 1;
        layerBreak = l;
    }
    if (IsSuccess(status) && plus && layers.size() >= 2 && (layerFlags & 1) != 0) {
        if (!tracks.empty()) {
            TrackEntry& last = tracks.back();
            // Both layers hold l + 1 blocks, so a break of 999 ends the disc at 2000. The sum is
            // made in 64 bits so that a large break can't wrap, and the length changes only if the
            // end lies beyond the track's start.
            uint64_t end = 2ull * l + 2;
            if (end > last.Start())
                last.extentLength[0] = uint32_t(end - last.Start());
        }
        if (layers[0].start == 0) {
            layers[0].size = l;
            layers[1].start = l;
            layers[1].size = l;
        }
    }
    return status;
}

// Follows the incremental DVD-R setup but with write type 4. A requested layer break goes out
// after the page and the time stamp, and the next writable address is read last, when the drive
// has taken all three.
EngineStatus Optical::OpenDvdMinusRLayerJump()
{
    uint8_t copy[kPageBytes];
    uint8_t* page = nullptr;
    EngineStatus status = LoadPageCopy(copy, page);
    if (!IsSuccess(status))
        return status;
    page[3] = uint8_t((page[3] & 0x1F) | 0xC0);
    page[4] = uint8_t((page[4] & 0xF0) | 8);
    page[2] = uint8_t((page[2] & 0xA0) | 4 | ((writeFlags & 0x4) != 0 ? 0x10 : 0) | (!IsFileMedium() ? 0x40 : 0));
    std::memcpy(writeParametersPage, copy, kPageBytes);
    status = StorePage(copy);
    if (!IsSuccess(status))
        return status;
    std::array<uint8_t, 22> stamp = MakeTimeStamp();
    status = Cmd::SendTimestamp(device, stamp.data(), 1);
    if (!IsSuccess(status))
        return status;
    if (layerBreak != 0) {
        status = ApplyLayerBreak();
        if (!IsSuccess(status))
            return status;
    }
    uint8_t info[48] = {};
    if (IsSuccess(Cmd::ReadTrackInformation(device, writeTrackNumber, 0, info, 1)))
        writeTrack->nextWritable = Be32(info + 12);
    return QorStatus::Success;
}

// Writes a whole DVD-R in one pass, so it needs exactly one planned track and an empty disc.
// Addresses are computed here because OpenWriteWith does so only for the other write types.
EngineStatus Optical::OpenDvdMinusRDiscAtOnce()
{
    if (firstPlanned == kNoPlannedTrack || plannedCount != 1 || planned.empty() || planned[0] == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOpOpenWrite, 0x10000);
    if (discInformationValid == 0)
        ReadDiscInformation(false);
    // The low two bits are the disc status, where 0 means empty. The test follows an attempt to
    // read the information, so a disc whose status can't be read is refused as well.
    if (discInformationValid == 0 || (discInformation[2] & 3) != 0)
        return SetLastEngineStatus(QorStatus::InvalidMediaState, kOpOpenWrite, 0x10002);
    uint8_t copy[kPageBytes];
    uint8_t* page = nullptr;
    EngineStatus status = LoadPageCopy(copy, page);
    if (!IsSuccess(status))
        return status;
    page[4] = uint8_t((page[4] & 0xF0) | 8);
    // Clearing the top two bits allows no further session, unlike the incremental and layer jump
    // setups.
    page[3] &= 0x1F;
    page[2] = uint8_t((page[2] & 0xA0) | 0x40 | 2 | ((writeFlags & 0x4) != 0 ? 0x10 : 0));
    std::memcpy(writeParametersPage, copy, kPageBytes);
    status = StorePage(copy);
    if (!IsSuccess(status))
        return status;
    status = ComputePlannedAddresses(WriteType::SessionAtOnce);
    if (!IsSuccess(status))
        return status;
    std::array<uint8_t, 22> stamp = MakeTimeStamp();
    status = Cmd::SendTimestamp(device, stamp.data(), 1);
    if (!IsSuccess(status))
        return status;
    // The drive must know the full length before the first block of a disc-at-once write arrives.
    status = Cmd::ReserveTrackSize(device, planned[0]->extentLength[0], 1);
    if (!IsSuccess(status))
        return status;
    mediaFlags &= ~0x20u;
    // Resetting the type to None lets OpenWriteWith enter the new one, since it fills in the type
    // only where none is set.
    if (!tracks.empty() && tracks[0].writeType == WriteType::RestrictedOverwrite)
        tracks[0].writeType = WriteType::None;
    return QorStatus::Success;
}

// Formats just enough of a DVD-RW or HD DVD-RW for overwriting. Nothing is done when the track has
// no valid next writable address, or when that address is nonzero and the track is reserved or
// flag 0x2 is set.
EngineStatus Optical::PrepareRestrictedOverwrite(uint32_t flags)
{
    TrackEntry& t = *writeTrack;
    if ((t.flags & TrackFlag::NextWritableValid) == 0)
        return QorStatus::Success;
    if (((t.flags & TrackFlag::Reserved) != 0 || (flags & 0x2) != 0) && t.nextWritable != 0)
        return QorStatus::Success;
    // Type 0x13 extends the last border of a disc that already holds data; 0x15 is a quick format
    // from the start, used when the next writable address is 0.
    uint32_t type = t.nextWritable != 0 ? 0x13 : 0x15;
    EngineStatus status = Cmd::FormatUnit(device, type, type == 0x13 ? 1 : 0, false, 0, 0, false, 0, 1);
    if (!IsSuccess(status))
        return status;
    t.flags |= TrackFlag::Reserved;
    status = WaitWithoutLimit();
    if (!IsSuccess(status))
        return status;
    ReloadTracks(0, 0xFFFFFFFF, false);
    return QorStatus::Success;
}

// Picks the block count for a format with spares. By default it is the first formattable
// descriptor, or the first of type 0x32 if there is one. A requested spare size changes this only
// when it falls strictly inside the range the drive offers.
uint32_t Optical::SpareFormatSize(const uint8_t* answer, uint32_t received, uint32_t request) const
{
    uint32_t list = answer[3];
    uint32_t end = std::min<uint32_t>(received, 4 + list);
    uint32_t size = end >= 20 ? Be32(answer + 12) : 0;
    // Also counts the current capacity descriptor at offset 4, so fewer than three means at most
    // one formattable entry and nothing to choose from.
    uint32_t descriptors = end >= 12 ? (end - 4) / 8 : 0;
    if (request == 0xFFFFFFFF || descriptors < 3 || tracks.empty())
        return size;
    uint32_t found[3] = {};
    uint32_t n = 0;
    for (uint32_t at = 12; at + 8 <= end && n < 3; at += 8)
        if ((answer[at + 4] >> 2) == 0x32)
            found[n++] = Be32(answer + at);
    if (n == 0)
        return size;
    size = found[0];
    uint32_t smallest = *std::min_element(found, found + n);
    uint32_t largest = *std::max_element(found, found + n);
    uint64_t length = tracks[0].extentLength[0];
    // With a track of 1000 blocks and offers of 900 and 600, a request between 100 and 400 is met
    // exactly: 250 gives 750. A request of 100 or 500 gets the first offer. Signed arithmetic
    // keeps the differences correct when an offer exceeds the track.
    if (int64_t(length) - largest < int64_t(request) && int64_t(request) < int64_t(length) - smallest)
        size = uint32_t(length - request);
    return size;
}

// Formats a BD-R with spare areas, which is possible only while disc and track are still blank;
// otherwise it succeeds without doing anything.
EngineStatus Optical::FormatSpareArea(uint32_t request)
{
    bool emptyDisc = discInformationValid != 0 && (discInformation[2] & 3) == 0;
    if (!emptyDisc || (writeTrack->flags & TrackFlag::Blank) == 0)
        return QorStatus::Success;
    std::vector<uint8_t> answer(2048, 0);
    EngineStatus status = Cmd::ReadFormatCapacities(device, answer.data(), 2048, 1);
    if (!IsSuccess(status))
        return status;
    uint32_t received = std::min<uint32_t>(2048, answer[3] + 4u);
    uint32_t size = SpareFormatSize(answer.data(), received, request);
    status = Cmd::FormatUnit(device, 0x32, 0, false, size, 0, false, 0, 1);
    if (!IsSuccess(status))
        return status;
    writeTrack->flags |= TrackFlag::Reserved;
    // The table is reread even if the wait fails, but the wait's result is what the caller gets.
    status = WaitWithoutLimit();
    ReloadTracks(0, 0xFFFFFFFF, false);
    return status;
}

// Formats a rewritable disc if it needs it, or again if another spare size is asked for. A spare
// of all ones means no preference. The steps are: decide whether to format, collect the sizes
// offered, choose type and size, format with fallbacks, then wait and reload the table.
EngineStatus Optical::FormatForRandomWrite(bool quick, uint32_t spare)
{
    ReadDiscInformation(false);
    bool bd = IsBd();
    bool mountRainier = mediaValue14 == 2;
    bool emptyDisc = discInformationValid != 0 && (discInformation[2] & 3) == 0;
    bool reformat = !(bd && emptyDisc) && spare != 0xFFFFFFFF && spare != spareUsed;
    // Background format state: 0 none, 1 begun but stopped, 2 running, 3 complete.
    uint32_t background = discInformationValid != 0 ? discInformation[7] & 3 : 0;
    // Without a blank Blu-ray disc or a changed spare size, Blu-ray is left as it is. Other discs
    // are left alone when their background format is running or complete, or was stopped and a
    // quick open is enough.
    if (!(discInformationValid != 0 && ((bd && emptyDisc) || reformat))) {
        if (bd)
            return QorStatus::Success;
        if (background == 2 || background == 3 || (background == 1 && quick))
            return QorStatus::Success;
    }
    uint32_t size = 0;
    uint32_t fullSize = 0;
    bool hasFull = false;
    uint32_t largest = 0;
    uint32_t smallest30 = 0;
    uint32_t first30 = 0;
    uint32_t largest30 = 0;
    if (!mountRainier) {
        uint8_t answer[124] = {};
        EngineStatus status = Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1);
        if (!IsSuccess(status))
            return status;
        uint32_t end = std::min<uint32_t>(sizeof answer, answer[3] + 4u);
        if (end >= 20) {
            size = Be32(answer + 12);
            if ((answer[16] >> 2) == 0) {
                fullSize = size;
                hasFull = true;
            }
        }
        // Starts at the second formattable descriptor, the first having been taken above as the
        // default size. The sizes of type 0x30 are kept apart, as they limit the choice of spare
        // size and serve as fallbacks.
        for (uint32_t i = 1, at = 20; i <= 14 && at + 8 <= end; ++i, at += 8) {
            uint32_t blocks = Be32(answer + at);
            largest = std::max(largest, blocks);
            if ((answer[at + 4] >> 2) == 0x30) {
                if (first30 == 0)
                    first30 = blocks;
                smallest30 = smallest30 == 0 ? blocks : std::min(smallest30, blocks);
                largest30 = std::max(largest30, blocks);
            }
        }
    }
    uint32_t type = bd ? 0x30 : (mountRainier ? 0x24 : 0x26);
    if (bd) {
        std::vector<uint8_t> feature(2048, 0);
        // The feature follows an 8-byte header. Its code is checked because a drive can answer
        // successfully without having the feature.
        bool quickCertify = IsSuccess(Cmd::GetConfiguration(device, 0x23, feature.data(), 1)) &&
                            Cmd::detail::Be16(&feature[8]) == 0x23 && (feature[12] & 0x08) != 0;
        if (spare == 0 && quickCertify) {
            type = 0x31;
            size = largest;
        } else if (spare != 0xFFFFFFFF) {
            // The spare size is what is left of the largest offer, held within the type 0x30
            // sizes. With a largest of 1000 and offers from 800 to 950, a spare of 100 gives 900,
            // 20 gives 950 and 400 gives 800.
            uint32_t want = largest > spare ? largest - spare : 0;
            if (largest30 != 0 && want >= smallest30 && want <= largest30)
                size = want;
            else if (largest30 != 0 && want > largest30)
                size = largest30;
            else if (smallest30 != 0)
                size = smallest30;
        }
        if (reformat) {
            // Clamping can lead back to the layout the disc already has: in the example above a
            // request of 20 yields 50 spare blocks, so a disc that uses 50 is not formatted again.
            if (type == 0x30 && spareUsed == (largest > size ? largest - size : 0))
                return QorStatus::Success;
            if (type == 0x31 && spareUsed == 0)
                return QorStatus::Success;
        }
    }
    EngineStatus status = Cmd::FormatUnit(device, type, background == 1 ? 1 : 0, false, size, 0, false, 0, 1);
    if (!IsSuccess(status) && (mediaType & kBdRe) != 0 && type == 0x30) {
        // A BD-RE drive may reject the chosen size, so the listed type 0x30 sizes that are no
        // smaller are tried until one is accepted. After that, a plain type 0 format remains as
        // the last resort.
        for (uint32_t count : {smallest30, first30, largest30}) {
            if (count == 0 || count < size || IsSuccess(status))
                continue;
            status = Cmd::FormatUnit(device, 0x30, 0, false, count, 0, false, 0, 1);
        }
        if (!IsSuccess(status) && hasFull && fullSize >= size)
            status = Cmd::FormatUnit(device, 0, 0, false, size, 0, false, 0, 1);
    }
    if (!IsSuccess(status))
        return status;
    status = WaitWithoutLimit();
    ReloadTracks(0, 0xFFFFFFFF, false);
    return status;
}

// Unpacks the command's five words: write type, data mode, flags, parameter length and the
// parameter's address. The parameter must stay readable during the call.
EngineStatus Optical::OpenWrite(const uint64_t* words)
{
    const uint32_t* parameter = reinterpret_cast<const uint32_t*>(uintptr_t(words[4]));
    return OpenWriteWith(uint32_t(words[0]), uint32_t(words[1]), uint32_t(words[2]), uint32_t(words[3]),
                         parameter);
}

// Opens a write: settles the write type, refreshes the medium if needed, selects the track and
// hands over to the opener for that type. On success writeTrack stays set and blocks a second
// open; on failure it is cleared so that another attempt can be made.
EngineStatus Optical::OpenWriteWith(uint32_t requested, uint32_t dataMode, uint32_t flags,
                                    uint32_t parameterLength, const uint32_t* parameter)
{
    if (writeTrack != nullptr || tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOpOpenWrite, 2);
    uint32_t type = ChooseWriteType(requested, flags);
    writeFlags = flags;
    writeDataMode = dataMode;
    if (type == WriteType::DualLayerSequential)
        type = WriteType::IncrementalSequential;
    bool hasParameter = parameterLength >= 4 && parameter != nullptr;
    uint32_t parameterValue = hasParameter ? *parameter : 0;

    // Set by an earlier successful open, so the tables may be out of date before this one.
    if (needsRefresh != 0) {
        WaitWithoutLimit();
        TrackEntry temporary;
        temporary.sectorSize = 2048;
        temporary.extentCount = 1;
        SetTrackDataMode(temporary, dataMode);
        temporary.writeType = type;
        writeTrack = &temporary;
        RefreshMedia(0);
        writeTrack = nullptr;
        writeTrackNumber = 0;
        // The refresh can leave the table empty, so the test made on entry is repeated.
        if (tracks.empty())
            return SetLastEngineStatus(QorStatus::InvalidSequence, kOpOpenWrite, 2);
    }
    // Disc at once runs as session at once with closeDisc set; chosen keeps the type from before
    // this change for the bookkeeping at the end.
    uint32_t chosen = type;
    bool closeDisc = false;
    if (type == WriteType::DiscAtOnce) {
        type = WriteType::SessionAtOnce;
        closeDisc = true;
    }
    SelectWriteTrack(type);
    if (writeTrack == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpOpenWrite, 3);
    if (writeTrack->dataMode == DataMode::Undetermined)
        SetTrackDataMode(*writeTrack, dataMode);

    bool cd = IsCdOrDdcd();
    bool quick = (flags & 0x2) == 0;
    EngineStatus status = QorStatus::Success;
    if (type == WriteType::SessionAtOnce) {
        if (cd)
            status = OpenCdSessionAtOnce(closeDisc);
        else if (IsDvdMinusRFamily() && closeDisc)
            status = OpenDvdMinusRDiscAtOnce();
        else
            status = SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpOpenWrite, 6);
        if (IsSuccess(status))
            writeState = 1;
    } else {
        // Comes before the openers because they may use planned entries, as the track-at-once
        // pause does.
        status = ComputePlannedAddresses(type);
        if (IsSuccess(status)) {
            bool overwrite = IsOverwriteMedium();
            // A type that doesn't suit the medium clears this and ends in error 8, whereas an
            // opener's own error is passed on unchanged.
            bool accepted = true;
            switch (type) {
            case WriteType::TrackAtOnce:
                accepted = cd;
                if (accepted)
                    status = OpenCdTrackAtOnce(false);
                break;
            case WriteType::FixedPackets:
                accepted = cd;
                if (accepted) {
                    status = OpenCdFixedPackets();
                    // A medium with mediaValue14 of 2 also needs its background format under way;
                    // one that is running or complete is left alone.
                    if (IsSuccess(status) && mediaValue14 == 2)
                        status = FormatForRandomWrite(true, 0xFFFFFFFF);
                }
                break;
            case WriteType::VariablePackets:
                accepted = cd;
                if (accepted)
                    status = OpenCdVariablePackets();
                break;
            case WriteType::IncrementalSequential:
                accepted = !cd;
                if (!accepted)
                    break;
                if (IsDvdMinusRFamily()) {
                    status = OpenDvdMinusRIncremental();
                } else if (overwrite) {
                    status = SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpOpenWrite, 7);
                } else if ((mediaType & (MediaKind::DvdPlusR | kHdDvdR)) != 0 && layerBreak != 0) {
                    status = ApplyLayerBreak();
                } else if ((mediaType & kBdR) != 0 && hasParameter) {
                    // No command is sent for BD-R here. The size is kept for a later open that
                    // formats and brings no parameter of its own.
                    spareSizeRequest = parameterValue;
                }
                break;
            case WriteType::RestrictedOverwrite:
                accepted = overwrite && (IsDvdMinusRFamily() || (mediaType & kHdDvdRw) != 0);
                if (accepted)
                    status = PrepareRestrictedOverwrite(flags);
                break;
            case WriteType::RandomOverwrite:
                accepted = overwrite && !IsDvdMinusRFamily();
                if (accepted && (mediaType & kDvdRam) == 0)
                    status = FormatForRandomWrite(quick, hasParameter ? parameterValue : spareSizeRequest);
                break;
            case WriteType::LayerJump:
                accepted = layers.size() >= 2 && !cd;
                if (accepted)
                    status = IsDvdMinusRFamily() ? OpenDvdMinusRLayerJump()
                                                 : SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpOpenWrite, 7);
                break;
            case WriteType::SequentialWithSpares:
                accepted = (mediaType & kBdR) != 0;
                if (accepted)
                    status = FormatSpareArea(hasParameter ? parameterValue : spareSizeRequest);
                break;
            default:
                accepted = false;
                break;
            }
            if (!accepted)
                status = SetLastEngineStatus(QorStatus::InvalidWriteMode, kOpOpenWrite, 8);
        }
    }
    // Codes below this limit count as opened. kLayerBoundaryFixed is 0x10006, so a layer break the
    // disc refuses is reported while the write stays open.
    if (status < 0x20000) {
        needsRefresh = 1;
        if (writeTrack != nullptr && writeTrack->writeType == WriteType::None)
            writeTrack->writeType = chosen == WriteType::DiscAtOnce ? WriteType::SessionAtOnce : chosen;
        if ((flags & 0x4) != 0)
            testWrite = 1;
    } else {
        writeTrack = nullptr;
        writeTrackNumber = 0;
    }
    firstWrite = 0;
    (void)kStructureBd;
    return status;
}
