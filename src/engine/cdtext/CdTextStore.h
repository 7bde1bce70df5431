// The CD-TEXT a medium holds: one text record per language block and track, kept in a sorted
// doubly linked list, with the block languages and the raw packs beside it. The optical medium
// owns one store; the property calls, the pack reader and the pack builder work on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pack types of the text a record holds (Red Book CD-TEXT).
namespace CdTextPackType {
inline constexpr uint8_t Title = 0x80;
inline constexpr uint8_t Performer = 0x81;
inline constexpr uint8_t Songwriter = 0x82;
inline constexpr uint8_t Composer = 0x83;
inline constexpr uint8_t Arranger = 0x84;
inline constexpr uint8_t Message = 0x85;
inline constexpr uint8_t DiscId = 0x86;
inline constexpr uint8_t Genre = 0x87;
inline constexpr uint8_t SizeInfo = 0x8F;
} // namespace CdTextPackType

// Track number of a record whose track a reader has not met yet.
inline constexpr uint32_t kCdTextTrackUnknown = 255;
// A disc carries at most eight language blocks.
inline constexpr uint32_t kCdTextMaxBlocks = 8;

// The text of one track (0: the disc as a whole) in one language. An empty string stands for a
// text that is not there; texts end at their first NUL.
struct CdTextRecord
{
    CdTextRecord* next = nullptr;
    CdTextRecord* previous = nullptr;
    std::u16string title;
    std::u16string performer;
    std::u16string songwriter;
    std::u16string composer;
    std::u16string arranger;
    std::u16string message;
    std::u16string discId;
    std::u16string genre;
    uint32_t trackNumber = 0;
    uint16_t genreCode = 0;
    uint8_t languageCode = 0;
    uint8_t characterCode = 0;

    // The text of a pack type 0x80-0x87; null for any other type.
    std::u16string* Text(uint8_t packType);
};

class CdTextStore
{
public:
    CdTextStore() = default;
    ~CdTextStore();
    CdTextStore(const CdTextStore&) = delete;
    CdTextStore& operator=(const CdTextStore&) = delete;

    // The first record: lowest language, then lowest track.
    CdTextRecord* head = nullptr;
    // Languages of the blocks in ascending order; a block's number is its position here.
    uint8_t languageCodes[kCdTextMaxBlocks] = {};
    uint32_t languageCount = 0;
    // Packs in their 24-symbol lead-in form, when the medium has them as packs.
    std::vector<uint8_t> rawPacks;
    // The CD-TEXT was read from the disc or set by the client.
    bool loaded = false;
};

// Finds the record of (language, track), walking from `start` (any record of the list, or null
// for the head), and with `create` adds it in its sorted place when it is missing. Null when it
// is missing and not created, when a ninth language would be needed, or when memory runs out
// (the head stays correct). A record for a new track takes the character code of its neighbour
// of the same language; one of a new language starts with character code 0.
CdTextRecord* CdTextFindOrAddBlock(CdTextStore& store, CdTextRecord* start, uint8_t language, uint32_t track,
                                   bool create);

// Frees the raw packs and every record; the block count becomes 0.
void FreeCdText(CdTextStore& store);

// Printable ASCII and half-width katakana become their full-width forms, in place, up to the
// first NUL. Packs carry the full-width forms so that double-byte blocks stay double-byte.
void CdTextToFullWidth(std::u16string& text);

// The 8-bit CD-TEXT character set (character codes 0x00 and 0x01: ISO 8859-1 with five symbols
// of its own) to and from wide text. Text that does not fit is cut; the output is always
// terminated when it has room for a terminator.
void CdTextLatin1ToWide(char16_t* output, const uint8_t* input, uint32_t outputBytes);
void CdTextWideToLatin1(uint8_t* output, const char16_t* input, uint32_t outputBytes);
