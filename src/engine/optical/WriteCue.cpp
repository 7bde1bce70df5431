// A CD written session at once: the write parameters for it and the cue sheet (MMC SEND CUE
// SHEET) that describes the whole session to the drive before its first block.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>

namespace {

constexpr uint32_t kPageBytes = sizeof(Optical::writeParametersPage);
constexpr uint32_t kOpCueSheet = 52;
constexpr uint32_t kMaxCueEntries = 300;
// Three seconds at 75 blocks a second: one second in the form of the track before, and two in the
// track's own.
constexpr uint32_t kLongDataPregap = 225;

// These are the forms in which the drive generates the main data itself. BuildCueSheet uses them
// for the lead-in and lead-out on its second attempt.
uint8_t DriveMadeForm(uint32_t dataMode)
{
    return dataMode == DataMode::Audio ? 0x01 : dataMode == DataMode::Mode1 ? 0x14 : 0x24;
}

} // namespace

// Writes minute, second and frame as plain binary, not BCD. 4650 frames become 1, 2, 0, and a
// negative time becomes 0, 0, 0.
void PutCueTime(uint8_t* at, int64_t t)
{
    if (t < 0)
        t = 0;
    at[0] = uint8_t(t / 4500);
    at[1] = uint8_t(t % 4500 / 75);
    at[2] = uint8_t(t % 75);
}

bool Optical::HasCdText() const
{
    return (cdTextLoaded != 0 && cdText.head != nullptr) || !cdText.rawPacks.empty();
}

// Fills the sheet with 8-byte entries: catalogue number, lead-in, tracks, lead-out. Attempt 1
// changes the forms of lead-in and lead-out, and attempt 2 stops splitting long data pregaps.
// writeTrack and the planned entries must not be null, and the addresses must already be computed.
EngineStatus Optical::BuildCueSheet(uint32_t attempt, std::vector<uint8_t>& sheet)
{
    sheet.clear();
    uint32_t entries = 0;
    bool overflow = false;
    auto add = [&](uint8_t control, uint8_t track, uint8_t index, uint8_t form, uint8_t scms, int64_t time,
                   const char* text = nullptr, uint32_t textBytes = 0, uint32_t textAt = 1) {
        // Entry 300 still fits; the next one sets overflow and is dropped. The error is raised
        // only once the whole sheet has been gone through.
        if (++entries > kMaxCueEntries) {
            overflow = true;
            return;
        }
        uint8_t e[8] = {control, track, index, form, scms, 0, 0, 0};
        // Text takes the place of the fields from textAt on. A catalogue entry overwrites bytes 1
        // to 7, so the zeros passed for track and index never reach the sheet.
        if (text != nullptr)
            std::memcpy(e + textAt, text, textBytes);
        else
            PutCueTime(e + 5, time);
        sheet.insert(sheet.end(), e, e + 8);
    };
    const TrackEntry& current = *writeTrack;
    bool session1 = current.session == 1;
    // The 13 digits are split into 7 and 6, and the second entry is filled up with a zero byte.
    // Only the first session carries them.
    if (session1 && mcnIsrcLoaded != 0 && mcn[0] != 0) {
        add(0x02, 0, 0, 0, 0, 0, mcn, 7, 1);
        char tail[7] = {};
        std::memcpy(tail, mcn + 7, 6);
        add(0x02, 0, 0, 0, 0, 0, tail, 7, 1);
    }
    bool data = current.dataMode != DataMode::Audio;
    uint8_t leadInControl = uint8_t(0x01 | (data ? 0x40 : 0) | (current.preEmphasis != 0 ? 0x10 : 0));
    uint8_t leadInForm = 0x01;
    // CD-Text keeps its lead-in form on every attempt; the drive-made form applies only without
    // it.
    if (session1 && HasCdText())
        leadInForm = 0x41;
    else if (attempt == 1)
        leadInForm = DriveMadeForm(current.dataMode);
    add(leadInControl, 0, 0, leadInForm, 0, 0);

    // Turns a track number into an index of the planned list: with firstPlanned 3 and track 4
    // being written, the loop starts at 1.
    uint32_t from = writeTrackNumber - firstPlanned;
    const TrackEntry* last = nullptr;
    for (uint32_t p = from; p < plannedCount && p < planned.size(); ++p) {
        const TrackEntry& t = *planned[p];
        last = &t;
        uint8_t number = uint8_t(firstPlanned + p);
        bool audio = t.dataMode == DataMode::Audio;
        uint8_t emphasis = t.preEmphasis != 0 ? 0x10 : 0;
        uint8_t control = uint8_t(0x01 | emphasis);
        if (!audio)
            control |= 0x40;
        else if (copySetting == 1 && t.copyProhibited == 0)
            control |= 0x20;
        uint8_t form = audio ? 0x00 : t.dataMode == DataMode::Mode1 ? 0x10 : 0x20;
        if (audio && mcnIsrcLoaded != 0 && t.isrc[0] != 0) {
            add(uint8_t(0x03 | emphasis), number, 0, 0, 0, 0, t.isrc, 6, 2);
            add(uint8_t(0x03 | emphasis), number, 0, 0, 0, 0, t.isrc + 6, 6, 2);
        }
        uint32_t gap = t.pregap;
        if (gap > 0) {
            // Cue times are absolute and start 150 frames before block 0. A first track at 0 with
            // a pregap of 150 thus has its index 0 at time 0.
            int64_t a = int64_t(t.Start()) - gap + 150;
            if (attempt == 2 || audio || gap < kLongDataPregap) {
                add(control, number, 0, form, 0, a);
            } else {
                // The first 75 pregap blocks belong to the track before and are written in its form.
                uint8_t before = sheet.size() >= 8 ? sheet[sheet.size() - 8] : leadInControl;
                // The previous entry's control is 8 bytes from the end of the sheet and its form
                // 5. For the first track that entry is the lead-in.
                uint8_t beforeForm = sheet.size() >= 8 ? sheet[sheet.size() - 5] : leadInForm;
                add(before, number, 0, beforeForm, 0, a);
                add(control, number, 0, form, 0, a + 75);
            }
        }
        uint8_t scms = copySetting == 1 ? 0x80 : 0;
        add(control, number, 1, form, scms, int64_t(t.Start()) + 150);
        uint8_t k = 2;
        // The stored offsets count from the track's start, and the extra indexes are numbered from
        // 2.
        for (uint32_t offset : t.indexes)
            add(control, number, k++, form, scms, int64_t(t.Start()) + offset + 150);
    }
    if (last == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOpCueSheet, 1);
    uint8_t leadOutControl = sheet.size() >= 8 ? sheet[sheet.size() - 8] : leadInControl;
    uint8_t leadOutForm = attempt == 1 ? DriveMadeForm(last->dataMode) : 0x01;
    // A last track at 0 with 1000 blocks and a postgap of 150 puts the lead-out at 1300.
    add(leadOutControl, 0xAA, 1, leadOutForm, 0,
        int64_t(last->Start()) + last->extentLength[0] + last->postgap + 150);
    if (overflow)
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOpCueSheet, 2);
    return QorStatus::Success;
}

// Prepares the page, computes the addresses, calibrates the laser power and then offers the drive
// up to three versions of the cue sheet. Success means that the drive accepted one.
EngineStatus Optical::OpenCdSessionAtOnce(bool closeDisc)
{
    if (firstPlanned == kNoPlannedTrack || plannedCount == 0 || writeTrackNumber < firstPlanned)
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOpCueSheet, 1);
    // BuildCueSheet follows these pointers without checking them, so each one is tested here.
    for (uint32_t p = writeTrackNumber - firstPlanned; p < plannedCount; ++p)
        if (p >= planned.size() || planned[p] == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidSequence, kOpCueSheet, 2);
    EngineStatus status = LoadWriteParameters();
    if (!IsSuccess(status))
        return status;
    // A separate copy of the page, so the calls made before it is stored can change
    // writeParametersPage without affecting it.
    uint8_t prepared[kPageBytes];
    std::memcpy(prepared, writeParametersPage, kPageBytes);
    int32_t at = FindModePage(prepared, kPageBytes);
    if (at < 0 || uint32_t(at) + 16 > kPageBytes)
        return QorStatus::InvalidOperation;
    uint8_t* page = prepared + at;
    uint32_t kind = opticalDevice != nullptr ? opticalDevice->underrunProtection : 0;
    bool bufe = !IsFileMedium() && kind != UnderrunProtection::None && kind != UnderrunProtection::VendorPage30;
    // Write type 2 is session at once; 0x10 is the test bit and 0x40 the underrun protection. 0x61
    // with protection and no test becomes 0x62.
    page[2] = uint8_t((page[2] & 0xA0) | 2 | ((writeFlags & 0x4) != 0 ? 0x10 : 0) | (bufe ? 0x40 : 0));
    const TrackEntry& current = *writeTrack;
    const TrackEntry* plannedEntry = PlannedEntry(writeTrackNumber);
    if (current.dataMode != DataMode::Audio) {
        page[3] = uint8_t((page[3] & ~0x03) | 0x04);
        page[4] = uint8_t((page[4] & 0xF0) | (current.dataMode == DataMode::Mode1 ? 8 : 13));
    } else {
        bool copy = copySetting == 1 && plannedEntry != nullptr && plannedEntry->copyProhibited == 0;
        page[3] = uint8_t((page[3] & ~0x07) | (current.preEmphasis != 0 ? 1 : 0) | (copy ? 2 : 0));
        page[4] &= 0xF0;
    }
    // The mask also clears the fixed-packet bit, 0x20. The top bits stay 0 when no further session
    // may follow.
    page[3] = uint8_t((page[3] & 0x1F) | (closeDisc ? 0x00 : 0xC0));
    page[8] = current.dataMode == DataMode::Mode2 ? 0x20 : 0x00;
    SetUnderrunVendorPage(page);

    SetCdWriteParameters();
    if (!tracks.empty()) {
        uint32_t last = uint32_t(tracks.size()) - 1;
        ReloadTracks(last, last, false);
        // The reload may have left the table empty, so it is tested again. The 150 blocks are the
        // pregap, which in this mode belongs to the data that is written.
        if (!tracks.empty())
            tracks.back().nextWritable -= 150;
    }
    // This has to come before the cue sheet, whose times are built from each track's start.
    status = ComputePlannedAddresses(WriteType::SessionAtOnce);
    if (!IsSuccess(status))
        return status;
    status = Cmd::SendOpcInformation(device, 1);
    if (!IsSuccess(status))
        return status;
    std::vector<uint8_t> sheet;
    // Only a refused cue sheet leads to the next attempt; a failure in any other step ends the
    // call. The unit is rezeroed and the page stored afresh each time, and after the third refusal
    // its status is returned.
    for (uint32_t attempt = 0; attempt < 3; ++attempt) {
        status = Cmd::RezeroUnit(device, 1);
        if (!IsSuccess(status))
            return status;
        uint8_t copy[kPageBytes];
        std::memcpy(copy, prepared, kPageBytes);
        status = StorePage(copy);
        if (!IsSuccess(status))
            return status;
        status = BuildCueSheet(attempt, sheet);
        if (!IsSuccess(status))
            return status;
        status = Cmd::SendCueSheet(device, uint32_t(sheet.size() / 8), sheet.data(), 1);
        if (IsSuccess(status))
            return status;
    }
    return status;
}
