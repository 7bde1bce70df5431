// Packs to text records: READ TOC format 5 and the walk of its packs. Strings run on from pack to
// pack; a further string that starts inside a pack belongs to the next track. Every count and
// offset is bounded by the bytes of the answer.

#include "engine/cdtext/CdTextCharsets.h"
#include "engine/cdtext/CdTextPacks.h"

#include "core/Utilities.h"
#include "engine/commands/Commands.h"
#include "engine/internal/EngineLog.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

uint32_t DataLength(const uint8_t* answer)
{
    return uint32_t(answer[0]) << 8 | answer[1];
}

// Packs in an answer of `answerBytes` bytes: as many as its data length announces and the bytes
// hold. A data length below 2 (shorter than its own reserved bytes) announces none.
uint32_t PackCount(const uint8_t* answer, uint32_t answerBytes)
{
    if (answer == nullptr || answerBytes < kCdTextTocHeaderSize)
        return 0;
    const uint32_t length = DataLength(answer);
    if (length < 2)
        return 0;
    return std::min((length - 2) / kCdTextPackSize, (answerBytes - kCdTextTocHeaderSize) / kCdTextPackSize);
}

void Decode(uint8_t characterCode, const uint8_t* bytes, char16_t* wide, uint32_t wideBytes)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    switch (characterCode) {
    case 0x00:
    case 0x01:
        CdTextLatin1ToWide(wide, bytes, wideBytes);
        break;
    case 0x80:
        ShiftJisToWide(wide, text, wideBytes);
        break;
    case 0x81:
        EucKrToWide(wide, text, wideBytes);
        break;
    case 0x82:
        if (CdTextChineseIsBig5())
            Big5ToWide(wide, text, wideBytes);
        else
            GbkToWide(wide, text, wideBytes);
        break;
    default:
        wide[0] = 0;
        break;
    }
}

EngineStatus FailAndFree(CdTextStore& store, uint32_t site)
{
    FreeCdText(store);
    return SetLastEngineStatus(QorStatus::OutOfMemory, kCdTextReadOperation, site);
}

// The language (from the block's element-2 size pack) and character code (element 0) of block b,
// looked for in the run of packs of that block from `first` on.
void BlockIdentity(const uint8_t* packs, uint32_t count, uint32_t first, uint8_t b, uint8_t& language,
                   uint8_t& characterCode)
{
    language = 0;
    characterCode = 0;
    bool haveLanguage = false;
    bool haveCode = false;
    for (uint32_t i = first; i < count; ++i) {
        const uint8_t* p = packs + i * kCdTextPackSize;
        if (((p[3] >> 4) & 7) != b)
            break;
        if (p[0] != CdTextPackType::SizeInfo)
            continue;
        const uint8_t element = p[1] & 0x7F;
        if (element == 0 && !haveCode) {
            characterCode = p[4];
            haveCode = true;
        } else if (element == 2 && !haveLanguage) {
            language = p[8 + b];
            haveLanguage = true;
        }
        if (haveCode && haveLanguage)
            break;
    }
}

// The end of the string piece that starts at `pos` of the text bytes: its index and the length
// of its terminator (0 when the piece runs on into the next pack, with index 12).
void FindEnd(const uint8_t* text, uint32_t pos, bool doubleByte, uint32_t& end, uint32_t& terminator)
{
    for (uint32_t j = pos; j < kCdTextPackTextSize; ++j) {
        if (text[j] != 0)
            continue;
        if (!doubleByte || j == kCdTextPackTextSize - 1) {
            end = j;
            terminator = 1;
            return;
        }
        if (text[j + 1] == 0) {
            end = j;
            terminator = 2;
            return;
        }
    }
    end = kCdTextPackTextSize;
    terminator = 0;
}

} // namespace

EngineStatus ParseCdTextAnswer(CdTextStore& store, const uint8_t* answer, uint32_t answerBytes)
{
    FreeCdText(store);
    const uint32_t count = std::min(PackCount(answer, answerBytes), kCdTextMaxPacks);
    if (count == 0)
        return 0;

    LockedBuffer assembledBuffer;
    LockedBuffer wideBuffer;
    if (assembledBuffer.Allocate(kCdTextBytesBufferSize, true, false) != kLockedBufferSuccess ||
        wideBuffer.Allocate(kCdTextWideBufferSize, true, false) != kLockedBufferSuccess)
        return SetLastEngineStatus(QorStatus::OutOfMemory, kCdTextReadOperation, 1);
    uint8_t* assembled = assembledBuffer.GetData();
    auto* wide = reinterpret_cast<char16_t*>(wideBuffer.GetData());

    CdTextRecord* record = new (std::nothrow) CdTextRecord();
    if (record == nullptr)
        return SetLastEngineStatus(QorStatus::OutOfMemory, kCdTextReadOperation, 5);
    store.head = record;

    const uint8_t* packs = answer + kCdTextTocHeaderSize;
    int currentBlock = -1;
    uint32_t assembledLength = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* pack = packs + i * kCdTextPackSize;
        const uint8_t block = (pack[3] >> 4) & 7;
        if (block != currentBlock) {
            uint8_t language;
            uint8_t characterCode;
            BlockIdentity(packs, count, i, block, language, characterCode);
            if (currentBlock < 0) {
                record->languageCode = language;
                record->characterCode = characterCode;
                record->trackNumber = kCdTextTrackUnknown;
                store.languageCodes[0] = language;
                store.languageCount = 1;
            } else {
                record = CdTextFindOrAddBlock(store, record, language, kCdTextTrackUnknown, true);
                if (record == nullptr)
                    return FailAndFree(store, 6);
                record->characterCode = characterCode;
            }
            currentBlock = block;
        }
        const uint8_t type = pack[0];
        if (type < CdTextPackType::Title || type > CdTextPackType::Genre)
            continue;

        uint32_t track = pack[1] & 0x7F;
        if (record->trackNumber == kCdTextTrackUnknown) {
            record->trackNumber = track;
        } else {
            record = CdTextFindOrAddBlock(store, record, record->languageCode, track, true);
            if (record == nullptr)
                return FailAndFree(store, 7);
        }
        const uint8_t* text = pack + 4;
        uint32_t start = 0;
        if (type == CdTextPackType::Genre && (pack[3] & 0x0F) == 0) {
            record->genreCode = uint16_t(text[0] << 8 | text[1]);
            start = 2;
        }
        const bool doubleByte = (pack[3] & 0x80) != 0;

        uint32_t pos = start;
        while (pos < kCdTextPackTextSize) {
            uint32_t end;
            uint32_t terminator;
            FindEnd(text, pos, doubleByte, end, terminator);
            if (end == pos && assembledLength == 0)
                break; // padding
            if (pos != start) {
                ++track;
                record = CdTextFindOrAddBlock(store, record, record->languageCode, track, true);
                if (record == nullptr)
                    return FailAndFree(store, 8);
            }
            const uint32_t piece = std::min(end + terminator - pos, kCdTextPackTextSize);
            std::memcpy(assembled + assembledLength, text + pos, piece);
            if (terminator == 0) {
                assembledLength += piece;
                break;
            }
            // Two zero bytes close the text for either decoder.
            assembled[assembledLength + piece] = 0;
            assembled[assembledLength + piece + 1] = 0;
            assembledLength = 0;
            pos = end + terminator;
            Decode(record->characterCode, assembled, wide, kCdTextWideBufferSize);
            std::u16string* slot = record->Text(type);
            if (type == CdTextPackType::DiscId || slot == nullptr)
                continue;
            try {
                slot->assign(wide);
            } catch (const std::bad_alloc&) {
                return FailAndFree(store, 9);
            }
        }
    }
    while (store.head != nullptr && store.head->previous != nullptr)
        store.head = store.head->previous;
    return 0;
}

void SetCdTextPacksFromToc(CdTextStore& store, uint32_t answerBytes, uint8_t* answer)
{
    store.loaded = false;
    FreeCdText(store);
    const uint32_t count = PackCount(answer, answerBytes);
    try {
        store.rawPacks.resize(size_t(count) * kCdTextRawPackSize);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        CdTextPackToRaw(answer + kCdTextTocHeaderSize + i * kCdTextPackSize,
                        store.rawPacks.data() + i * kCdTextRawPackSize);
}

EngineStatus ReadCdTextPacks(QorDevice* device, uint32_t bufferBytes, uint8_t* buffer)
{
    const auto length = uint16_t(std::min<uint32_t>(bufferBytes, 0xFFFF));
    // An answer shorter than it claims leaves zeros, not older bytes, behind its end.
    auto holdsPacks = [&] { return length >= 2 && DataLength(buffer) + 2 > 4; };
    std::memset(buffer, 0, length);
    if (!IsSuccess(Cmd::ReadCdText(device, length, buffer, 1)))
        return SetLastEngineStatus(QorStatus::ReadError, kCdTextReadOperation, 2);
    if (holdsPacks())
        return 0;
    std::memset(buffer, 0, length);
    if (!IsSuccess(Cmd::ReadCdText(device, length, buffer, 1)))
        return SetLastEngineStatus(QorStatus::ReadError, kCdTextReadOperation, 3);
    if (holdsPacks())
        return 0;
    return SetLastEngineStatus(QorStatus::ReadError, kCdTextReadOperation, 4);
}

EngineStatus ReadCdText(CdTextStore& store, QorDevice* device)
{
    return ReadCdText(store, [device](uint32_t size, uint8_t* buffer) { return ReadCdTextPacks(device, size, buffer); });
}

EngineStatus ReadCdText(CdTextStore& store, const std::function<EngineStatus(uint32_t, uint8_t*)>& readPacks)
{
    store.loaded = true;
    FreeCdText(store);
    LockedBuffer answer;
    if (answer.Allocate(kCdTextTocBufferSize, true, false) != kLockedBufferSuccess)
        return SetLastEngineStatus(QorStatus::OutOfMemory, kCdTextReadOperation, 1);
    if (EngineLog::CallTraceOn())
        EngineLog::Line("// Reading cd-text Started %d ms", int(platform::ProcessClockMs()));
    EngineStatus status = readPacks(kCdTextTocBufferSize, answer.GetData());
    if (IsSuccess(status))
        status = ParseCdTextAnswer(store, answer.GetData(), kCdTextTocBufferSize);
    if (EngineLog::CallTraceOn())
        EngineLog::Line("// Reading cd-text Ended %d ms", int(platform::ProcessClockMs()));
    return status;
}
