// CD-TEXT packs (Red Book CD-TEXT; MMC READ TOC/PMA/ATIP format 0101b): the 18-byte packs of a
// disc's lead-in, their CRC and their 24-symbol sub-channel form, and the conversions between
// packs and the text records of a CdTextStore.
#pragma once

#include "engine/EngineStatus.h"
#include "engine/cdtext/CdTextStore.h"

#include <cstdint>
#include <functional>

class QorDevice;

// One pack, 18 bytes:
//   0      pack type (0x80-0x8F)
//   1      bits 0-6 track number of the first character that starts here (0 the disc); for
//          0x8F the element number 0-2; bit 7 extension flag (ignored when read, 0 when built)
//   2      sequence number within the block
//   3      bit 7 double-byte flag; bits 4-6 block number; bits 0-3 characters of the string
//          that began in an earlier pack (15 for 15 or more)
//   4-15   text
//   16-17  CRC of bytes 0-15, big-endian
inline constexpr uint32_t kCdTextPackSize = 18;
inline constexpr uint32_t kCdTextPackTextSize = 12;
inline constexpr uint32_t kCdTextRawPackSize = 24;
// READ TOC format 5 answers: a 4-byte header (data length, big-endian, then two reserved bytes)
// and at most 2048 packs.
inline constexpr uint32_t kCdTextTocHeaderSize = 4;
inline constexpr uint32_t kCdTextMaxPacks = 2048;
inline constexpr uint32_t kCdTextTocBufferSize = kCdTextTocHeaderSize + kCdTextMaxPacks * kCdTextPackSize;
// The conversion buffers: one assembled string (2048 packs of text and a double-byte terminator)
// and its wide form.
inline constexpr uint32_t kCdTextBytesBufferSize = kCdTextMaxPacks * kCdTextPackTextSize + 2;
inline constexpr uint32_t kCdTextWideBufferSize = 49152;

// The operation number of the CD-TEXT reader in the last-status record.
inline constexpr uint32_t kCdTextReadOperation = 53;

// CRC-16/CCITT (polynomial 0x1021, initial value 0, no reflection), inverted as the packs carry
// it. A count below 1 gives 0xFFFF.
uint16_t CdTextCrc(const uint8_t* bytes, int64_t count);

// Seals the pack (its CRC into bytes 16-17) and writes its 24 six-bit symbols.
void CdTextPackToRaw(uint8_t* pack, uint8_t* raw);
// The 18 pack bytes of 24 symbols (the top two bits of each symbol are ignored).
void CdTextRawToPack(const uint8_t* raw, uint8_t* pack);

// The character code a block of the language is written in: 0x81 Korean (0x65), 0x80 Japanese
// (0x69), 0x82 Chinese (0x75), else 0x00.
uint8_t CdTextCharacterCodeOf(uint8_t languageCode);

// Builds the raw packs of the store's records into `output`: for each block its text packs of
// the types 0x80-0x85 and 0x87 and its three size packs. `lastTrack` is the last track number the
// size packs announce. The packs carry the full-width forms of the texts; the store keeps the
// texts as they were given. Packs that do not fit are dropped. Always 0; `used` gets the bytes
// written.
EngineStatus BuildCdTextPacks(CdTextStore& store, uint32_t lastTrack, uint8_t* output, uint32_t outputBytes,
                              uint32_t* used);

// Replaces the store's text records with those of a READ TOC format 5 answer of `answerBytes`
// bytes (only those bytes are read). Returns 0, or 0x40002 with (53, site) when a record cannot
// be made (memory, or a ninth language); the store then holds no records.
EngineStatus ParseCdTextAnswer(CdTextStore& store, const uint8_t* answer, uint32_t answerBytes);

// Replaces the store's CD-TEXT by the raw form of the answer's packs (disc copy). The CRCs in the
// answer are rewritten on the way.
void SetCdTextPacksFromToc(CdTextStore& store, uint32_t answerBytes, uint8_t* answer);

// READ TOC format 5 into the buffer, sent a second time when the first answer holds no packs.
EngineStatus ReadCdTextPacks(QorDevice* device, uint32_t bufferBytes, uint8_t* buffer);

// Reads the disc's CD-TEXT into the store (the store is marked loaded first; the caller marks the
// medium touched).
EngineStatus ReadCdText(CdTextStore& store, QorDevice* device);
// The same with the packs from `readPacks` (buffer size, buffer), which fills the buffer with READ
// TOC format 5 data: a drive's answer or an image's own CD-TEXT.
EngineStatus ReadCdText(CdTextStore& store, const std::function<EngineStatus(uint32_t, uint8_t*)>& readPacks);
