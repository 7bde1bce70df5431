// The media and track properties that need the disc in an optical drive: catalogue number and
// ISRCs, pregaps, CD-TEXT, the media identifier, book type, capacity for a write mode, layer
// break and layer jumps, refresh and persistent write protection. Every other id is the base's.
#include "engine/optical/Optical.h"

#include "engine/EngineClock.h"
#include "engine/internal/EngineLog.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kOpSet = QorOp::SetMediaProperty;
constexpr uint32_t kOpSetTrack = QorOp::SetTrackProperty;
constexpr uint32_t kOpGetTrack = QorOp::GetTrackProperty;
constexpr uint8_t kStructureBd = 1;

// The table order must match the indexes from MediaTextIndex and TrackTextIndex. Their -1 becomes
// a huge unsigned value here and yields null, as a missing record does.
std::u16string* FieldOf(CdTextRecord* record, uint32_t index)
{
    static const uint8_t types[] = {CdTextPackType::Title,    CdTextPackType::Performer, CdTextPackType::Songwriter,
                                    CdTextPackType::Composer, CdTextPackType::Arranger,  CdTextPackType::Message,
                                    CdTextPackType::Genre};
    return index < 7 && record != nullptr ? record->Text(types[index]) : nullptr;
}

EngineStatus CopyText(const std::u16string* text, uint32_t size, void* buffer, uint32_t* outLength)
{
    // A missing text is answered as an empty one, so the caller still gets a terminator. Going
    // through c_str() cuts the text at its first null. Lengths are in bytes: "AB" takes 6.
    std::u16string value = text != nullptr ? std::u16string(text->c_str()) : std::u16string();
    value.push_back(u'\0');
    return CopyPropertyToCaller(uint32_t(value.size() * 2), value.data(), size, buffer, outLength);
}

// The text field index (0-6) of a media CD-TEXT id, or -1.
int MediaTextIndex(uint32_t id)
{
    return id >= 0x20001 && id <= 0x20007 ? int(id - 0x20001) : -1;
}

// The text field index of a track CD-TEXT id, or -1.
int TrackTextIndex(uint32_t id)
{
    // Ids 17 to 22 give 0 to 5. Genre text sits apart at 25, and 26 is the numeric genre code,
    // which has no index here.
    if (id >= 17 && id <= 22)
        return int(id - 17);
    return id == 25 ? 6 : -1;
}

} // namespace

EngineStatus Optical::ReadCdTextPacks(uint32_t size, uint8_t* buffer)
{
    // The leading :: picks the free function; the plain name would find this member instead.
    return ::ReadCdTextPacks(device, size, buffer);
}

EngineStatus Optical::LoadCdText()
{
    // SetCdTextField sets both flags too, so text the caller has entered is not replaced by a read
    // from the disc.
    if (cdText.loaded || cdTextLoaded != 0)
        return QorStatus::Success;
    touched = 1;
    // The lambda goes through the virtual ReadCdTextPacks, so a medium that overrides it supplies
    // its own packs to the same parser.
    const EngineStatus status =
        ReadCdText(cdText, [this](uint32_t size, uint8_t* buffer) { return ReadCdTextPacks(size, buffer); });
    if (!IsSuccess(status)) {
        // Nothing is known of the medium's CD-TEXT: the next ask reads it again and hears the error.
        FreeCdText(cdText);
        cdText.loaded = false;
        return status;
    }
    cdTextLoaded = 1;
    return QorStatus::Success;
}

EngineStatus Optical::GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                         uint32_t value32, uint64_t value64)
{
    switch (id) {
    case 8:
    case 9:
    case 46:
    case 50:
        // This only fills in the values; the base class call at the end answers the id.
        LoadSpareInfo();
        break;
    case 22:
        return GetMediaId(size, static_cast<char16_t*>(buffer), outLength);
    case 42: {
        // The caller's input comes as an address in value64 and a byte count in value32. Words it
        // does not supply stay 0, so a count of 4 sets only the format kind, and anything past 8
        // bytes is ignored.
        uint32_t pair[2] = {};
        const void* input = reinterpret_cast<const void*>(uintptr_t(value64));
        if (input != nullptr)
            std::memcpy(pair, input, std::min<uint32_t>(value32, sizeof pair));
        return CopyU32PropertyToCaller(GetCapacityForWriteMode(pair[0], pair[1]), size, buffer, outLength);
    }
    case 49:
        return CopyU32PropertyToCaller(GetBookType(), size, buffer, outLength);
    case 0x20000:
        if (mcnIsrcLoaded == 0)
            ReadMcnAndIsrc();
        // Exactly 13 characters are handed over, with no terminator added.
        return CopyPropertyToCaller(13, mcn, size, buffer, outLength);
    default:
        break;
    }
    if (id >= 0x20001 && id <= 0x2000A) {
        if (!IsSuccess(LoadCdText()))
            return QorStatus::PropertyUnavailable;
        // The language count is answered before the test for an empty store, so a medium without
        // text can still report its count.
        if (id == 0x20009)
            return CopyU32PropertyToCaller(cdText.languageCount, size, buffer, outLength);
        if (id == 0x2000A)
            return CopyPropertyToCaller(std::min<uint32_t>(cdText.languageCount, kCdTextMaxBlocks),
                                        cdText.languageCodes, size, buffer, outLength);
        if (cdText.head == nullptr)
            return QorStatus::PropertyUnavailable;
        // The low byte of value32 selects the language and track 0 stands for the disc as a whole.
        // The last argument is false so that a query does not create a record; a null result reads
        // as genre code 0 or empty text.
        CdTextRecord* record = CdTextFindOrAddBlock(cdText, nullptr, uint8_t(value32), 0, false);
        if (id == 0x20008) {
            uint16_t code = record != nullptr ? record->genreCode : 0;
            return CopyPropertyToCaller(2, &code, size, buffer, outLength);
        }
        return CopyText(FieldOf(record, uint32_t(MediaTextIndex(id))), size, buffer, outLength);
    }
    return QorMedia::GetMediaPropertyEx(id, size, buffer, outLength, value32, value64);
}

EngineStatus Optical::GetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                         uint32_t* outLength, uint32_t value32, uint64_t value64)
{
    if (id == 15) {
        if (pregapsLoaded == 0)
            ReadPregaps();
        // The entry is looked up after the measurement, so the pregap copied is the measured one.
        TrackEntry* measured = LookupTrackEntry(track);
        if (measured == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpGetTrack, 2);
        return CopyU32PropertyToCaller(measured->pregap, size, buffer, outLength);
    }
    bool ours = id == 16 || TrackTextIndex(id) >= 0 || id == 26;
    // Foreign ids leave before the track lookup, so the base class decides how to treat their
    // track number.
    if (!ours)
        return QorMedia::GetTrackPropertyEx(track, id, size, buffer, outLength, value32, value64);
    TrackEntry* entry = LookupTrackEntry(track);
    if (entry == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpGetTrack, 2);
    if (id == 16) {
        if (mcnIsrcLoaded == 0) {
            ReadMcnAndIsrc();
            // The entry is fetched again because the pointer taken before the read is not relied
            // on after it.
            entry = LookupTrackEntry(track);
            if (entry == nullptr)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpGetTrack, 2);
        }
        return CopyPropertyToCaller(12, entry->isrc, size, buffer, outLength);
    }
    if (!IsSuccess(LoadCdText()))
        return QorStatus::PropertyUnavailable;
    uint8_t language = uint8_t(value32);
    CdTextRecord* record = CdTextFindOrAddBlock(cdText, nullptr, language, track, false);
    if (id == 26) {
        uint16_t code = record != nullptr ? record->genreCode : 0;
        return CopyPropertyToCaller(2, &code, size, buffer, outLength);
    }
    uint32_t index = uint32_t(TrackTextIndex(id));
    const std::u16string* text = FieldOf(record, index);
    // A text that is a tab stands for the same text as the track before.
    for (uint32_t t = track; t >= 2 && text != nullptr && !text->empty() && (*text)[0] == u'\t';) {
        --t;
        CdTextRecord* previous = CdTextFindOrAddBlock(cdText, nullptr, language, t, false);
        if (previous == nullptr)
            break;
        text = FieldOf(previous, index);
    }
    return CopyText(text, size, buffer, outLength);
}

EngineStatus Optical::SetCdTextField(uint32_t track, int index, bool genreCode, uint32_t length, const void* data,
                                     uint8_t language, uint32_t op)
{
    // Marking the store loaded first keeps a later query from reading the disc over the caller's
    // text.
    cdTextLoaded = 1;
    cdText.loaded = true;
    CdTextRecord* record = nullptr;
    // The first disc-level text in an empty store starts the language count again from 0 before
    // its block is added.
    if (cdText.head == nullptr && track == 0) {
        cdText.languageCount = 0;
        record = CdTextFindOrAddBlock(cdText, nullptr, language, 0, true);
    } else {
        record = CdTextFindOrAddBlock(cdText, nullptr, language, track, true);
    }
    if (record == nullptr)
        return SetLastEngineStatus(QorStatus::OutOfMemory, op, 4);
    if (genreCode) {
        uint16_t code = 0;
        EngineStatus status = CopyPropertyFromCaller(2, &code, length, data);
        if (!IsSuccess(status))
            return status;
        record->genreCode = code;
        return QorStatus::Success;
    }
    if (length < 2 || data == nullptr)
        return SetLastEngineStatus(QorStatus::OutOfMemory, op, 5);
    // An odd last byte is dropped, and the last whole character is then overwritten by the
    // terminator. The caller's length must therefore include a terminator: 7 bytes make 3
    // characters, of which 2 are kept, and 2 bytes clear the field.
    uint32_t chars = (length & ~1u) / 2;
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), data, size_t(chars) * 2);
    text.back() = u'\0';
    *FieldOf(record, uint32_t(index)) = std::u16string(text.c_str());
    return QorStatus::Success;
}

bool Optical::BlankCdForWriting() const
{
    return (mediaFlags & MediaFlag::Blank) != 0 && (mediaType & MediaKind::CdFamily) != 0;
}

EngineStatus Optical::SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                         uint64_t value64)
{
    switch (id) {
    case 2: {
        // The address space can be switched only when this flag is set. Valid numbers run from 0
        // to mediaValue1 - 1, and choosing the current one sends nothing to the drive.
        if ((mediaFlags2 & 0x1) == 0)
            return SetLastEngineStatus(QorStatus::InvalidOperation, kOpSet, 4);
        uint32_t value = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &value, length, data);
        if (!IsSuccess(status))
            return status;
        if (value >= mediaValue1)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpSet, 5);
        if (value == mediaValue2)
            return QorStatus::Success;
        uint8_t page[16] = {};
        if (!ReadAddressSpacePage(page, &status))
            return status;
        mediaValue2 = value;
        status = WriteAddressSpacePage(page, value);
        // Track addresses depend on the address space, so the table is read again after the
        // switch.
        ReloadTracks(0, 0xFFFFFFFF, false);
        if (!tracks.empty() && layers.size() == 1) {
            // A single layer is stretched to cover the tracks just read: a first track at 0 and a
            // last one at 1000 with 500 blocks give a size of 1500.
            layers[0].start = tracks.front().Start();
            layers[0].size = tracks.back().Start() + tracks.back().extentLength[0] - layers[0].start;
        }
        return status;
    }
    case 22:
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpSet, 1);
    case 37: {
        // The layer break needs at least two layers, and on the DVD-R family also a drive with
        // this flag bit set. A medium whose owner is not an OpticalDevice has a null pointer here
        // and counts as lacking it.
        bool jumpDrive = opticalDevice != nullptr && (opticalDevice->dvdDualLayerFlags & 2) != 0;
        if (layers.size() <= 1 || (IsDvdMinusRFamily() && !jumpDrive))
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSet, 2);
        uint32_t value = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &value, length, data);
        if (!IsSuccess(status))
            return status;
        // A break at the last block of layer 0 is where the layer ends anyway, so it is stored as
        // 0, meaning no special break. For a layer at 0 with 1000 blocks, 999 becomes 0. The sum
        // is made in 64 bits so that it cannot wrap.
        if (uint64_t(value) == uint64_t(layers[0].start) + layers[0].size - 1)
            value = 0;
        layerBreak = value;
        // The break goes to the drive at once only when a write track is set; otherwise the value
        // just stays in layerBreak.
        if (layerBreak != 0 && writeTrack != nullptr)
            status = ApplyLayerBreak();
        ReloadTracks(0, 0xFFFFFFFF, false);
        return status;
    }
    case 38: {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < 4; ++i) {
            // Addresses the caller leaves out become 0xFFFFFFFF: 8 bytes set two and reset the
            // other two, and null data resets all four. The copy length is limited so that a
            // partial last word does not read past the input.
            uint32_t v = 0xFFFFFFFF;
            if (bytes != nullptr && length > 4 * i)
                std::memcpy(&v, bytes + 4 * i, std::min<uint32_t>(4, length - 4 * i));
            layerJumpAddresses[i] = v;
        }
        return QorStatus::Success;
    }
    case 23:
    case 24:
    case 0x10000:
    case 0x10001:
        return SetSpeed(id, length, data);
    case 49:
        return SetBookTypeProperty(length, data);
    case 46:
        // The request is only stored here; no command is sent.
        return CopyPropertyFromCaller(4, &spareSizeRequest, length, data);
    case 47: {
        bool trace = EngineLog::CallTraceOn();
        if (trace)
            EngineLog::Line("// Media Refresh Started %d ms", int(EngineClock::NowMs()));
        // The status of the refresh is not passed on, so success here says only that it ran. The
        // time is taken afterwards and so marks its end.
        RefreshMedia(0);
        if (trace)
            EngineLog::Line("// Media Refresh Ended %d ms", int(EngineClock::NowMs()));
        refreshTime = EngineClock::NowMs();
        return QorStatus::Success;
    }
    case 52: {
        uint32_t value = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &value, length, data);
        if (!IsSuccess(status))
            return status;
        // Without the capability bit, or when the disc already has the wanted state, the call
        // succeeds and sends nothing. Only bit 0 of the value matters.
        if ((writeProtectCaps & 1) == 0 || (value & 1) == (persistentWriteProtect & 1))
            return QorStatus::Success;
        uint8_t structure[8] = {};
        // The structure starts with a two-byte big-endian length that does not count itself, hence
        // 6 for 8 bytes. Bit 1 of byte 4 is the persistent write protection.
        structure[1] = 6;
        structure[4] = (value & 1) != 0 ? 2 : 0;
        status = Cmd::SendDiscStructure(device, 0xC0, sizeof structure, structure, IsBd() ? kStructureBd : 0, 1);
        // The cached protection state is not changed here; a refresh is requested instead.
        if (IsSuccess(status))
            needsRefresh = 1;
        return status;
    }
    case 0x20000:
        if (!BlankCdForWriting())
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSet, 3);
        {
            EngineStatus status = CopyPropertyFromCaller(13, mcn, length, data);
            // The flag is shared with the ISRCs. Once it is set, queries for either return what is
            // in memory and no longer go to the disc, so the number set here is not overwritten.
            if (IsSuccess(status))
                mcnIsrcLoaded = 1;
            return status;
        }
    default:
        break;
    }
    // The language count and codes, 0x20009 and 0x2000A, are left out of this range and go to the
    // base class.
    if (id >= 0x20001 && id <= 0x20008) {
        if (!BlankCdForWriting())
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSet, 3);
        // For the genre code the index is a placeholder, because SetCdTextField returns before
        // using it.
        return SetCdTextField(0, id == 0x20008 ? 0 : MediaTextIndex(id), id == 0x20008, length, data,
                              uint8_t(value32), kOpSet);
    }
    return QorMedia::SetMediaPropertyEx(id, length, data, value32, value64);
}

EngineStatus Optical::SetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t length, const void* data,
                                         uint32_t value32, uint64_t value64)
{
    // The base class gets the first try. Only when it does not know an id from 16 to 28 is the id
    // handled here, so its other errors and its successes are returned unchanged.
    EngineStatus base = QorMedia::SetTrackPropertyEx(track, id, length, data, value32, value64);
    if (base != QorStatus::InvalidProperty || id < 16 || id > 28)
        return base;
    // Only a planned track can take these settings; for others the base class answer stands.
    TrackEntry* entry = PlannedEntry(track);
    if (entry == nullptr)
        return base;
    if (id == 16) {
        if (!BlankCdForWriting())
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSetTrack, 3);
        EngineStatus status = CopyPropertyFromCaller(12, entry->isrc, length, data);
        // As with the catalogue number, this keeps a later query from reading the disc over the
        // new ISRC.
        if (IsSuccess(status))
            mcnIsrcLoaded = 1;
        return status;
    }
    int index = TrackTextIndex(id);
    if (index >= 0 || id == 26) {
        if (!BlankCdForWriting())
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSet, 3);
        return SetCdTextField(track, index < 0 ? 0 : index, id == 26, length, data, uint8_t(value32), kOpSet);
    }
    // Ids in the range that are neither the ISRC nor CD-TEXT, such as 23 or 27, end here with
    // InvalidProperty.
    return base;
}
