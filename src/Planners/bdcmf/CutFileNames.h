// The member files of a BD cutting-master set: their names, spelled once here for the set writer,
// the file lists and the information document, and the size each one has in a set.
#pragma once

#include <cstdint>
#include <string_view>

namespace bdcmf {

// The cutting-master information document.
inline constexpr char kCmfInfoFileName[] = "BDCMF.CMF";
// Permanent information and control data, 64 KiB (BD only).
inline constexpr char kPicFileName[] = "PIC.DAT";
// Physical access control blocks of layer 0 and layer 1, 64 KiB each (BD only).
inline constexpr char kPacLayer0FileName[] = "PACL0.DAT";
inline constexpr char kPacLayer1FileName[] = "PACL1.DAT";
// The volume's sectors; the image file of the set.
inline constexpr char kUserDataFileName[] = "UD.DAT";
// User control data: zero bytes, 18 per sector (6 on DVD media).
inline constexpr char kUserControlDataFileName[] = "UCD.DAT";
// Disc areas of layer 0 and 1: sizes only, never written.
inline constexpr char kDiscAreaLayer0FileName[] = "DAL0.DAT";
inline constexpr char kDiscAreaLayer1FileName[] = "DAL1.DAT";
// Control data of a set on DVD media, 512 KiB of zeros; its control file.
inline constexpr char kControlFileName[] = "CONTROL.DAT";
// The file address information document.
inline constexpr char kFileAddressInfoFileName[] = "FAI.DAT";
// The 40-character hexadecimal SHA-1 of the information document.
inline constexpr char kDigestFileName[] = "BDCMF.SHA";

// The general type of a set: BD content on BD media, or on DVD media.
inline constexpr std::uint32_t kGeneralTypeBd = 0;
inline constexpr std::uint32_t kGeneralTypeBd9 = 1;

// What a set needs to size its files.
struct CutFileSizes
{
    std::uint32_t totalSectors = 0;
    std::uint32_t generalType = kGeneralTypeBd;
    std::uint64_t fileAddressInfoBytes = 0; // of the UTF-8 text
};

// The size in bytes of the named member file. The name is compared exactly (case and all); any
// other name, the information document among them, is 0. Products are taken in 64 bits.
std::uint64_t CutFileSize(std::string_view name, const CutFileSizes& set);

} // namespace bdcmf
