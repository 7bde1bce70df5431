// Text records to packs. Strings of one pack type run on from pack to pack in track order, each
// ending with a zero byte; a pack starts afresh when a track has no string of that type. Each
// block ends with three size packs that describe every block, so they are completed only after
// the last block.

#include "engine/cdtext/CdTextCharsets.h"
#include "engine/cdtext/CdTextPacks.h"

#include "core/Utilities.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kTextTypes[] = {
    CdTextPackType::Title,    CdTextPackType::Performer, CdTextPackType::Songwriter, CdTextPackType::Composer,
    CdTextPackType::Arranger, CdTextPackType::Message,   CdTextPackType::Genre,
};

// From this sequence number on a block's text is brought to an end.
constexpr uint32_t kSequenceLimit = 250;

void Encode(uint8_t characterCode, const std::u16string& text, uint8_t* buffer, uint32_t bufferBytes)
{
    switch (characterCode) {
    case 0x80:
        WideToShiftJis(reinterpret_cast<char*>(buffer), text.c_str(), bufferBytes);
        break;
    case 0x81:
        WideToEucKr(reinterpret_cast<char*>(buffer), text.c_str(), bufferBytes);
        break;
    case 0x82:
        if (CdTextChineseIsBig5())
            WideToBig5(reinterpret_cast<char*>(buffer), text.c_str(), bufferBytes);
        else
            WideToGbk(reinterpret_cast<char*>(buffer), text.c_str(), bufferBytes);
        break;
    default:
        CdTextWideToLatin1(buffer, text.c_str(), bufferBytes);
        break;
    }
}

class PackWriter
{
public:
    PackWriter(uint8_t* output, uint32_t outputBytes) : out_(output), left_(outputBytes) {}

    // Seals and writes a pack when it fits; a pack that does not fit is dropped.
    void Emit(uint8_t* pack)
    {
        if (left_ < kCdTextRawPackSize)
            return;
        CdTextPackToRaw(pack, out_);
        out_ += kCdTextRawPackSize;
        left_ -= kCdTextRawPackSize;
    }
    // Room for a block's three size packs, or null.
    uint8_t* Reserve()
    {
        if (left_ < 3 * kCdTextRawPackSize)
            return nullptr;
        uint8_t* at = out_;
        out_ += 3 * kCdTextRawPackSize;
        left_ -= 3 * kCdTextRawPackSize;
        return at;
    }
    uint32_t Left() const { return left_; }

private:
    uint8_t* out_;
    uint32_t left_;
};

struct SizePacks
{
    uint8_t* reserved = nullptr;
    uint8_t element[3][kCdTextPackSize] = {};
};

// The text packs of one block.
class BlockBuilder
{
public:
    BlockBuilder(PackWriter& writer, uint8_t blockNumber, uint8_t characterCode, uint8_t* buffer)
        : writer_(writer), block_(blockNumber), characterCode_(characterCode), buffer_(buffer)
    {
    }

    // Writes the packs of one type for the block's records from `first`; false when the block
    // reached its sequence limit.
    bool BuildType(uint8_t type, CdTextRecord* first)
    {
        type_ = type;
        fill_ = 0;
        uint32_t expectedTrack = 0;
        bool hasPrevious = false;
        std::u16string previous;
        for (CdTextRecord* r = first; r != nullptr && r->languageCode == first->languageCode; r = r->next) {
            position_ = 0;
            currentTrack_ = r->trackNumber;
            const std::u16string* stored = r->Text(type);
            const bool genreCodeOnly = type == CdTextPackType::Genre && stored->empty() && r->genreCode != 0;
            if (stored->empty() && !genreCodeOnly)
                continue;
            // The packs carry the full-width forms; the store keeps the texts as they were given.
            std::u16string text = *stored;
            CdTextToFullWidth(text);
            // A TAB stands for the same text as the track before. Track 1 follows the disc's own
            // text, which is no track: a reader keeps a TAB there as the text itself.
            const bool repeat =
                r->trackNumber >= 2 && r->trackNumber == expectedTrack && hasPrevious && previous == text;
            previous = text;
            hasPrevious = true;
            Encode(characterCode_, repeat ? std::u16string(u"\t") : text, buffer_, kCdTextWideBufferSize);
            uint32_t remaining = uint32_t(std::strlen(reinterpret_cast<char*>(buffer_))) + 1;
            const uint8_t* from = buffer_;
            while (remaining > 0) {
                if (fill_ == kCdTextPackTextSize || (fill_ != 0 && r->trackNumber != expectedTrack)) {
                    if (!Flush())
                        return false;
                }
                if (fill_ == 0) {
                    expectedTrack = r->trackNumber;
                    Start(*r);
                }
                const uint32_t n = std::min(kCdTextPackTextSize - fill_, remaining);
                std::memcpy(&pack_[4 + fill_], from, n);
                fill_ += n;
                from += n;
                remaining -= n;
                position_ = std::min<uint32_t>(position_ + n, 15);
            }
            expectedTrack = r->trackNumber + 1;
        }
        if (fill_ > 0)
            return Flush();
        return true;
    }

    uint32_t sequence = 0;
    uint8_t counts[8] = {};

private:
    void Start(const CdTextRecord& r)
    {
        std::memset(pack_, 0, sizeof pack_);
        pack_[0] = type_;
        pack_[1] = uint8_t(r.trackNumber & 0x7F);
        pack_[2] = uint8_t(sequence++);
        pack_[3] = uint8_t(block_ * 16 + position_);
        ++counts[type_ - 0x80];
        if (type_ == CdTextPackType::Genre && position_ == 0) {
            pack_[4] = uint8_t(r.genreCode >> 8);
            pack_[5] = uint8_t(r.genreCode);
            fill_ = 2;
        }
    }

    // Writes the pack being built; false when it ends the block's text.
    bool Flush()
    {
        std::memset(&pack_[4 + fill_], 0, kCdTextPackTextSize - fill_);
        const bool full = fill_ == kCdTextPackTextSize;
        fill_ = 0;
        if (pack_[2] < kSequenceLimit) {
            writer_.Emit(pack_);
            return true;
        }
        // The block's last text pack must end its string: a full pack that already does is
        // followed by an empty one, any other is cut.
        if (full && pack_[15] == 0) {
            writer_.Emit(pack_);
            std::memset(pack_, 0, sizeof pack_);
            pack_[0] = type_;
            pack_[1] = uint8_t(currentTrack_ & 0x7F);
            pack_[2] = uint8_t(sequence++);
            pack_[3] = uint8_t(block_ * 16 + position_);
            ++counts[type_ - 0x80];
            writer_.Emit(pack_);
        } else {
            pack_[15] = 0;
            writer_.Emit(pack_);
        }
        return false;
    }

    PackWriter& writer_;
    uint8_t block_;
    uint8_t characterCode_;
    uint8_t* buffer_;
    uint8_t type_ = 0;
    uint32_t fill_ = 0;
    uint32_t position_ = 0;
    uint32_t currentTrack_ = 0;
    uint8_t pack_[kCdTextPackSize] = {};
};

} // namespace

EngineStatus BuildCdTextPacks(CdTextStore& store, uint32_t lastTrack, uint8_t* output, uint32_t outputBytes,
                              uint32_t* used)
{
    if (used != nullptr)
        *used = 0;
    LockedBuffer conversion;
    if (conversion.Allocate(kCdTextWideBufferSize, true, false) != kLockedBufferSuccess)
        return 0;
    PackWriter writer(output, output != nullptr ? outputBytes : 0);
    SizePacks sizes[kCdTextMaxBlocks];
    uint8_t lastSequence[kCdTextMaxBlocks] = {};

    CdTextRecord* record = store.head;
    for (uint32_t n = 0; n < store.languageCount && n < kCdTextMaxBlocks && record != nullptr; ++n) {
        const uint8_t language = record->languageCode;
        const uint8_t characterCode = CdTextCharacterCodeOf(language);
        BlockBuilder builder(writer, uint8_t(n), characterCode, conversion.GetData());
        for (uint8_t type : kTextTypes) {
            if (!builder.BuildType(type, record))
                break;
        }
        while (record != nullptr && record->languageCode == language)
            record = record->next;

        SizePacks& size = sizes[n];
        size.reserved = writer.Reserve();
        if (size.reserved == nullptr)
            continue;
        for (uint8_t e = 0; e < 3; ++e) {
            uint8_t* pack = size.element[e];
            pack[0] = CdTextPackType::SizeInfo;
            pack[1] = e;
            pack[2] = uint8_t(builder.sequence + e);
            pack[3] = uint8_t(n * 16);
        }
        uint8_t* first = size.element[0];
        first[4] = characterCode;
        first[5] = 1;
        first[6] = uint8_t(lastTrack);
        std::memcpy(&first[8], builder.counts, 8);
        size.element[2][8 + n] = language;
        lastSequence[n] = uint8_t(builder.sequence + 2);
    }

    for (uint32_t n = 0; n < kCdTextMaxBlocks && sizes[n].reserved != nullptr; ++n) {
        uint8_t* second = sizes[n].element[1];
        uint8_t* third = sizes[n].element[2];
        second[11] = 3;
        std::memcpy(&second[12], &lastSequence[0], 4);
        std::memcpy(&third[4], &lastSequence[4], 4);
        for (uint32_t b = 0; b < kCdTextMaxBlocks; ++b)
            third[8 + b] = b < store.languageCount ? store.languageCodes[b] : 0;
        for (uint32_t e = 0; e < 3; ++e)
            CdTextPackToRaw(sizes[n].element[e], sizes[n].reserved + e * kCdTextRawPackSize);
    }
    if (used != nullptr)
        *used = (output != nullptr ? outputBytes : 0) - writer.Left();
    return 0;
}
