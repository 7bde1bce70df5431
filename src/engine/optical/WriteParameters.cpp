// The write parameters mode page (MMC page 5): loaded once, put into a neutral write mode before
// the track table or a capacity is read, stored back when a write ends; and the capacity a blank
// or formattable disc offers for a format kind or write type.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPageBytes = sizeof(Optical::writeParametersPage);
constexpr uint32_t kQuirkNoTestWrite = 0x4000;
constexpr uint32_t kQuirkMode2Form1 = 0x10000;
constexpr uint32_t kModelRawBlocks = 2100;
constexpr uint32_t kFormatCapacitiesBytes = 124;
// The answer area holds a 4-byte header, the 8-byte current descriptor and 14 formattable ones:
// 124 - 12 = 112 = 14 * 8. The two constants must change together.
constexpr uint32_t kFormatDescriptorLimit = 14;

uint32_t Be32(const uint8_t* p)
{
    return Cmd::detail::Be32(p);
}

// Formattable descriptors of a READ FORMAT CAPACITIES answer: as many as its list length names,
// never more than the answer area holds.
uint32_t FormatDescriptors(const uint8_t* answer)
{
    uint32_t list = answer[3];
    // The list length includes the 8-byte current descriptor, so a length of 32 means three
    // formattable ones. Anything below 8 gives none instead of wrapping around.
    uint32_t count = list >= 8 ? (list - 8) / 8 : 0;
    return std::min(count, kFormatDescriptorLimit);
}

} // namespace

// Works out the transfer length from the header, the block descriptors and the page's own length.
// If the page isn't found, the whole buffer is sent.
uint32_t Optical::WriteParametersLength(const uint8_t* page) const
{
    int32_t at = FindModePage(page, kPageBytes);
    if (at < 0)
        return kPageBytes;
    uint32_t length = uint32_t(Cmd::detail::Be16(&page[6])) + page[at + 1] + 10;
    return std::min(length, kPageBytes);
}

// Reads the list from the drive unless it is already held; StoreWriteParameters ends that hold.
// Success doesn't mean the page was found, so users of the list search for it again and check.
EngineStatus Optical::LoadWriteParameters()
{
    if (writeParametersLoaded != 0)
        return QorStatus::Success;
    EngineStatus status = Cmd::ModeSense10(device, 5, writeParametersPage, kPageBytes, 1);
    if (!IsSuccess(status))
        return status;
    writeParametersPage[0] = 0;
    writeParametersPage[1] = 0;
    int32_t at = FindModePage(writeParametersPage, kPageBytes);
    if (at >= 0 && !IsCdOrDdcd()) {
        // Type 1, track at once, exists only for CD, so on other discs it becomes 0. The same is
        // done for any type while restrictedOverwrite is set.
        uint8_t& type = writeParametersPage[at + 2];
        if ((type & 0x0F) == 1 || restrictedOverwrite != 0)
            type &= 0xF0;
    }
    writeParametersLoaded = 1;
    return QorStatus::Success;
}

// Sends the cached list back and gives it up, so the next load asks the drive again. The drive's
// answer is ignored, and callers get success even if it rejects the list.
EngineStatus Optical::StoreWriteParameters()
{
    if (writeParametersLoaded == 0)
        return QorStatus::Success;
    writeParametersLoaded = 0;
    int32_t at = FindModePage(writeParametersPage, kPageBytes);
    uint32_t sum = uint32_t(Cmd::detail::Be16(&writeParametersPage[6])) + (at >= 0 ? writeParametersPage[at + 1] : 0);
    uint32_t length = sum >= 62 ? kPageBytes : sum + 10;
    Cmd::ModeSelect10(device, length, writeParametersPage, 1);
    return QorStatus::Success;
}

// Ends a write and returns the drive to the cached settings. Flag 0x4 turns the test bit on, 0x8
// turns it off, and with neither the cached bit stays; 0x4 wins over 0x8.
void Optical::ResetWriteState(uint32_t flags)
{
    writeState = 0;
    testWrite = 0;
    if (writeParametersLoaded != 0) {
        int32_t at = FindModePage(writeParametersPage, kPageBytes);
        if (at >= 0) {
            if ((flags & 0x4) != 0) {
                testWrite = 1;
                writeParametersPage[at + 2] |= 0x10;
            } else if ((flags & 0x8) != 0) {
                writeParametersPage[at + 2] &= uint8_t(~0x10);
            }
        }
    }
    // Comes after the edit above because it sends the list and then marks it as no longer loaded.
    StoreWriteParameters();
    FreePlannedWindow();
    layerBreak = 0;
}

bool Optical::SelectWriteParameters(uint8_t* copy)
{
    return IsSuccess(Cmd::ModeSelect10(device, WriteParametersLength(copy), copy, 1));
}

// Puts the drive into a plain track-at-once data mode. Just a copy is changed, so the cached list
// still holds the earlier settings for StoreWriteParameters to send back. If the page can't be
// loaded or found, the drive is left as it is.
void Optical::SetCdWriteParameters()
{
    if (!IsSuccess(LoadWriteParameters()))
        return;
    uint8_t copy[kPageBytes];
    std::memcpy(copy, writeParametersPage, kPageBytes);
    int32_t at = FindModePage(copy, kPageBytes);
    if (at < 0 || uint32_t(at) + 9 > kPageBytes)
        return;
    uint8_t* page = copy + at;
    uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
    uint32_t model = opticalDevice != nullptr ? opticalDevice->driveModel : 0;
    // Clears bits 1 to 3 and sets bit 0, which makes the write type 1 whatever it was before.
    page[2] = uint8_t((page[2] & 0xF1) | 1);
    if ((quirks & kQuirkNoTestWrite) != 0)
        page[2] &= uint8_t(~0x10);
    page[3] = uint8_t((page[3] & ~0x21) | 0x04);
    if ((quirks & kQuirkNoTestWrite) != 0)
        page[3] &= 0x3F;
    else
        page[3] &= uint8_t(~0x02);
    // This model gets block type 0, raw blocks, and its session format byte is left as read. The
    // others get Mode 1, or Mode 2 Form 1 with the XA session format when the quirk asks for it.
    if (model == kModelRawBlocks) {
        page[4] = page[4] & 0xF0;
    } else if ((quirks & kQuirkMode2Form1) != 0) {
        page[4] = uint8_t((page[4] & 0xF0) | 10);
        page[8] = 0x20;
    } else {
        page[4] = uint8_t((page[4] & 0xF0) | 8);
        page[8] = 0;
    }
    SelectWriteParameters(copy);
}

// Selects a DVD write type in a copy of the page, leaving the cached list alone. A named type maps
// directly to its code. Otherwise the drive, the layers and the disc state decide, and for
// two-layer DVD-R the choice may be corrected after a look at track 1.
void Optical::SetDvdWriteParameters(uint32_t t)
{
    if (!IsSuccess(LoadWriteParameters()))
        return;
    uint8_t copy[kPageBytes];
    std::memcpy(copy, writeParametersPage, kPageBytes);
    int32_t at = FindModePage(copy, kPageBytes);
    if (at < 0 || uint32_t(at) + 9 > kPageBytes)
        return;
    uint8_t* page = copy + at;
    // The last track number is split, with its high byte at 11 and its low byte at 6.
    auto lastTrack = [&]() { return uint32_t(discInformation[11]) << 8 | discInformation[6]; };
    bool twoLayerMinusR = IsDvdMinusRFamily() && layers.size() == 2;
    bool followUp = false;
    uint8_t type = 0;
    if (t == WriteType::LayerJump) {
        type = 4;
    } else if (t == WriteType::SessionAtOnce || t == WriteType::DiscAtOnce) {
        type = 2;
    } else if (t == WriteType::IncrementalSequential) {
        type = 0;
    } else {
        bool layerJumpDrive = opticalDevice != nullptr && (opticalDevice->dvdDualLayerFlags & 2) != 0;
        bool completeSingle = discInformationValid != 0 && (discInformation[2] & 3) == 2 && lastTrack() == 1;
        if (layerJumpDrive && twoLayerMinusR && !completeSingle)
            type = 4;
        else
            followUp = twoLayerMinusR;
    }
    page[2] = uint8_t((page[2] & 0xF0) | type);
    page[4] = uint8_t((page[4] & 0xF0) | 8);
    page[3] &= uint8_t(~0x20);
    if (!SelectWriteParameters(copy))
        return;
    uint8_t info[48] = {};
    if (type == 4 && discInformationValid != 0) {
        // With a single track, or one that can't be read, the layer jump type stays selected.
        if (lastTrack() == 1 || !IsSuccess(Cmd::ReadTrackInformation(device, 1, 0, info, 1)))
            return;
        if ((info[5] & 0xC0) != 0) {
            // A length of at least 46 after its own two bytes means that the answer reaches byte
            // 47, so both layer jump addresses are present. If both are zero although the next
            // writable address is valid, no jump has been set, and type 0 is selected instead.
            bool unset = Cmd::detail::Be16(info) >= 46 && (info[7] & 1) != 0 && Be32(&info[40]) == 0 &&
                         Be32(&info[44]) == 0;
            if (!unset)
                return;
        }
        page[2] &= 0xF0;
        SelectWriteParameters(copy);
    } else if (followUp) {
        ReadDiscInformation(false);
        if (lastTrack() != 1 || !IsSuccess(Cmd::ReadTrackInformation(device, 1, 0, info, 1)))
            return;
        // A first track that is not blank and was written incrementally fits type 0, so that
        // stays. Any other is read as disc at once, type 2, and the disc information is then read
        // again under that type.
        if ((info[6] & 0x40) == 0 && (info[6] & 0x20) != 0)
            return;
        page[2] = uint8_t((page[2] & 0xF0) | 2);
        SelectWriteParameters(copy);
        ReadDiscInformation(false);
    }
}

// Gives the block count the disc offers for a format kind k or a write type t. The end of the last
// layer or track is the starting value and also the answer whenever the drive offers nothing more
// precise.
uint32_t Optical::GetCapacityForWriteMode(uint32_t k, uint32_t t)
{
    if ((mediaFlags & (MediaFlag::Writable | 0x100)) == 0)
        return 0;
    uint64_t base64 = 0;
    if (!layers.empty())
        base64 = uint64_t(layers.back().start) + layers.back().size;
    else if (!tracks.empty())
        base64 = uint64_t(tracks.back().extentStart[0]) + tracks.back().extentLength[0];
    uint32_t base = uint32_t(std::min<uint64_t>(base64, 0xFFFFFFFFu));
    bool blank = (mediaFlags & MediaFlag::Blank) != 0;
    bool cdRw = (mediaType & 0x4) != 0;
    bool dvdRw = (mediaType & 0x100) != 0;
    // A CD-RW or DVD-RW asked about without a format kind is treated as kind 1, unless it is blank
    // and a write type was given.
    if ((cdRw || dvdRw) && k == 0 && !(blank && t != 0))
        k = 1;
    uint8_t answer[kFormatCapacitiesBytes] = {};
    if ((mediaFlags & 0x100) != 0 && k != 0) {
        if (std::find(formatKinds, formatKinds + std::min(formatCount, kMaxFormatKinds), k) ==
            formatKinds + std::min(formatCount, kMaxFormatKinds))
            return base;
        if (IsSuccess(Cmd::ReadFormatCapacities(device, answer, uint16_t(kFormatCapacitiesBytes), 1))) {
            uint32_t n = FormatDescriptors(answer);
            auto d = [&](uint32_t i) { return answer + 12 + i * 8; };
            if (k == 1 && cdRw) {
                uint64_t best = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t type = d(i)[4];
                    if (type != 0x40 && type != 0x44 && type != 0x48)
                        continue;
                    uint64_t blocks = Be32(d(i));
                    // A fixed packet of 32 blocks takes up 39 on the disc, links included. An
                    // offer of 320000 therefore stays as it is for fixed packets and becomes 10000
                    // * 39 = 390000 for other types.
                    best = std::max<uint64_t>(best, t == WriteType::FixedPackets ? blocks : blocks / 32 * 39);
                }
                if (best != 0)
                    return uint32_t(std::min<uint64_t>(best, 0xFFFFFFFFu));
            } else if (k == 1 && dvdRw) {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t type = d(i)[4];
                    // A type 0 descriptor settles the size and ends the search; the other two
                    // types can only raise it.
                    if ((type & 0xFC) == 0) {
                        base = Be32(d(i));
                        break;
                    }
                    if ((type == 0x40 || type == 0x54) && Be32(d(i)) > base)
                        base = Be32(d(i));
                }
                bool atOnce = t == WriteType::SessionAtOnce || t == WriteType::DiscAtOnce;
                return atOnce ? base + 608 : base;
            } else if (k == 3) {
                for (uint32_t i = 0; i < n; ++i)
                    if (d(i)[4] == 0x90)
                        return Be32(d(i));
            }
        }
    }
    if (t == 0 || !blank)
        return base;
    auto offered = [&](uint32_t w) {
        uint32_t count = std::min<uint32_t>(writeTypeCount, 8);
        return std::find(writeTypes, writeTypes + count, w) != writeTypes + count;
    };
    bool atOnce = t == WriteType::SessionAtOnce || t == WriteType::DiscAtOnce;
    // Session at once and disc at once count as one here, so a drive that lists either of them
    // satisfies a request for the other.
    if (!(offered(t) || (atOnce && (offered(WriteType::SessionAtOnce) || offered(WriteType::DiscAtOnce)))))
        return base;
    // The reverse of the conversion above, where 390000 blocks hold 320000. Dividing first drops
    // an incomplete packet.
    if (t == WriteType::FixedPackets)
        return base / 39 * 32;
    if (t == WriteType::SequentialWithSpares) {
        std::memset(answer, 0, sizeof(answer));
        if (!IsSuccess(Cmd::ReadFormatCapacities(device, answer, uint16_t(kFormatCapacitiesBytes), 1)))
            return base;
        uint32_t n = FormatDescriptors(answer);
        for (uint32_t i = 0; i < n; ++i)
            if ((answer[12 + i * 8 + 4] & 0xFC) == 0xC8)
                return Be32(answer + 12 + i * 8);
        return base;
    }
    if (!atOnce && t != WriteType::IncrementalSequential)
        return base;
    if (!(IsDvdClass() && tracks.size() == 1 && tracks[0].dataMode == DataMode::Undetermined))
        return base;
    // A blank DVD's free space can depend on the write type, so the type is selected for the
    // length of one track query and then undone. The reset also clears writeState, testWrite, the
    // planned window and layerBreak, so this must not be called while a write is being set up or
    // is open.
    SetDvdWriteParameters(t);
    uint8_t info[48] = {};
    if (IsSuccess(Cmd::ReadTrackInformation(device, 1, 0, info, 1)) && (info[6] & 0x40) != 0)
        base = Be32(&info[16]);
    ResetWriteState(0);
    return base;
}
