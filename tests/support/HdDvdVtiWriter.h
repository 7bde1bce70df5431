// Writes an HD DVD advanced video title set information file (HVA00001.VTI) byte by byte from the
// format's offset tables, independently of the library's records: the management table, the EVOB
// attribute table at byte 2048 and the EVOB information table at the next 2048-byte boundary, each
// table padded to whole sectors. Reserved bytes are zero. Tests and fuzz seeds share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hddvdtest {

using Bytes = std::vector<std::uint8_t>;

struct VtiEvob
{
    std::string fileName;              // up to 255 bytes, NUL-filled
    std::uint8_t applicationType = 1;  // EVOB_ID byte 0 bits 7-4
    std::uint8_t gapLocations = 0;     // (A0_GAP_LOC << 2) | A1_GAP_LOC
    std::uint32_t addressOffset = 0;
    std::uint32_t attributeNumber = 1;
    std::uint32_t startPtm = 0;
    std::uint32_t endPtm = 0;
    std::uint32_t size = 0;
    std::uint16_t index = 1;
    std::uint32_t firstScr = 0;
    std::uint32_t previousLastScr = 0;
    std::uint32_t stopPtm[2] = {0, 0};
    std::uint16_t gapLength[2] = {0, 0};
};

struct VtiSpec
{
    std::string identifier = "ADVANCED-VTS";
    std::uint16_t version = 0x10;
    std::uint32_t category = 0;
    std::uint32_t attributeSets = 3;
    // Byte 0-1 of attribute set i (EVOB type) and its main video byte 2, so sets differ.
    std::vector<VtiEvob> evobs = {
        {.fileName = "HVA00001.EVO", .applicationType = 1, .index = 1, .firstScr = 100},
        {.fileName = "HVA00002.EVO", .applicationType = 2, .gapLocations = 0x0B, .size = 512, .index = 2},
    };
    // When set, the start addresses in the management table point somewhere else than the tables.
    bool wrongStartAddresses = false;
    // When not ~0, the EVOB count written in place of evobs.size().
    std::uint32_t evobCountField = ~0u;
};

inline void PutBE(Bytes& b, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

inline std::size_t RoundUpToSector(std::size_t n)
{
    return (n + 2047) / 2048 * 2048;
}

constexpr std::size_t kAttributeSetBytes = 1024;
constexpr std::size_t kEvobEntryBytes = 320;

inline std::size_t AttributeTableBytes(std::size_t sets)
{
    return 8 + 4 * sets + kAttributeSetBytes * sets;
}

inline std::size_t InformationTableBytes(std::size_t evobs)
{
    return 8 + 4 * evobs + kEvobEntryBytes * evobs;
}

// Byte offset of the EVOB information table for `sets` attribute sets.
inline std::size_t InformationTableOffset(std::size_t sets)
{
    return 2048 + RoundUpToSector(AttributeTableBytes(sets));
}

// Content of attribute set i (from 1): a few bytes that tell the sets apart and stay in range.
inline void FillAttributeSet(Bytes& b, std::size_t at, std::size_t i)
{
    b[at + 0] = 0x10;                                     // advanced stream present
    b[at + 2] = static_cast<std::uint8_t>(0x20 | (i & 3) << 2); // compression 1, TV system i mod 4
    b[at + 4] = 0x40;                                     // main video resolution 4
    b[at + 10] = 16;                                      // sub video luma range
    b[at + 11] = 235;
    PutBE(b, at + 14, 1, 2);                              // one main audio stream
    b[at + 16] = 0x08;                                    // audio coding 2
    b[at + 17] = 0x20;                                    // fs 1
    b[at + 18] = 0x14;                                    // five channels
    b[at + 48] = 0xFC;                                    // down-mix phases and a coefficient pair
    b[at + 49] = 0x04;
    b[at + 50] = static_cast<std::uint8_t>(i);
    b[at + 51] = 0x80;
    PutBE(b, at + 228, 1, 2);                             // one sub-picture stream
    b[at + 230] = 0x20;
    b[at + 231] = 0x21;
    for (std::size_t k = 0; k < 16; ++k) {                // palette: grey ramp
        b[at + 390 + 4 * k + 1] = static_cast<std::uint8_t>(16 + 13 * k);
        b[at + 390 + 4 * k + 2] = 128;
        b[at + 390 + 4 * k + 3] = 128;
    }
}

inline Bytes WriteVti(const VtiSpec& spec)
{
    const std::size_t sets = spec.attributeSets;
    const std::size_t evobs = spec.evobs.size();
    const std::size_t evobit = InformationTableOffset(sets);
    const std::size_t end = evobit + RoundUpToSector(InformationTableBytes(evobs));
    Bytes b(end, 0);

    // Management table.
    for (std::size_t i = 0; i < 12 && i < spec.identifier.size(); ++i)
        b[i] = static_cast<std::uint8_t>(spec.identifier[i]);
    PutBE(b, 28, end - 1, 4);
    PutBE(b, 32, spec.version, 2);
    PutBE(b, 34, spec.category, 4);
    PutBE(b, 128, 1023, 4);
    PutBE(b, 184, spec.wrongStartAddresses ? 0x1234 : 2048, 4);
    PutBE(b, 188, spec.wrongStartAddresses ? 0x10 : evobit, 4);

    // EVOB attribute table.
    const std::size_t atrt = 2048;
    PutBE(b, atrt + 0, sets, 2);
    PutBE(b, atrt + 4, AttributeTableBytes(sets) - 1, 4);
    for (std::size_t i = 1; i <= sets; ++i) {
        const std::size_t setAt = 8 + 4 * sets + kAttributeSetBytes * (i - 1);
        PutBE(b, atrt + 8 + 4 * (i - 1), spec.wrongStartAddresses ? 0xFFFF : setAt, 4);
        FillAttributeSet(b, atrt + setAt, i);
    }

    // EVOB information table.
    PutBE(b, evobit + 0, spec.evobCountField != ~0u ? spec.evobCountField : evobs, 4);
    PutBE(b, evobit + 4, InformationTableBytes(evobs) - 1, 4);
    for (std::size_t i = 1; i <= evobs; ++i) {
        const VtiEvob& e = spec.evobs[i - 1];
        const std::size_t entryAt = 8 + 4 * evobs + kEvobEntryBytes * (i - 1);
        PutBE(b, evobit + 8 + 4 * (i - 1), spec.wrongStartAddresses ? 7 : entryAt, 4);
        const std::size_t at = evobit + entryAt;
        b[at + 0] = static_cast<std::uint8_t>(e.applicationType << 4);
        b[at + 1] = static_cast<std::uint8_t>((e.gapLocations & 0x0F) << 3);
        for (std::size_t k = 0; k < 255 && k < e.fileName.size(); ++k)
            b[at + 2 + k] = static_cast<std::uint8_t>(e.fileName[k]);
        PutBE(b, at + 258, e.addressOffset, 4);
        PutBE(b, at + 262, e.attributeNumber, 4);
        PutBE(b, at + 266, e.startPtm, 4);
        PutBE(b, at + 270, e.endPtm, 4);
        PutBE(b, at + 274, e.size, 4);
        PutBE(b, at + 278, e.index, 2);
        PutBE(b, at + 282, e.firstScr, 4);
        PutBE(b, at + 286, e.previousLastScr, 4);
        PutBE(b, at + 290, e.stopPtm[0], 4);
        PutBE(b, at + 294, e.stopPtm[1], 4);
        PutBE(b, at + 298, e.gapLength[0], 2);
        PutBE(b, at + 300, e.gapLength[1], 2);
    }
    return b;
}

// `count` EVOBs named HVA%05u.EVO with indexes 1..count.
inline std::vector<VtiEvob> NumberedEvobs(std::size_t count)
{
    std::vector<VtiEvob> evobs(count);
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "HVA%05zu.EVO", i + 1);
        evobs[i].fileName = name;
        evobs[i].index = static_cast<std::uint16_t>(i + 1);
    }
    return evobs;
}

} // namespace hddvdtest
