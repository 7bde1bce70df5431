// The member files of a BD cutting-master set. Every writer, size table and document of the set
// names its files through these, so that each name is spelled once.
#pragma once

namespace bdcmf {

inline constexpr const char* kCmfInfoFileName = "BDCMF.CMF";
inline constexpr const char* kPicFileName = "PIC.DAT";
inline constexpr const char* kPacLayer0FileName = "PACL0.DAT";
inline constexpr const char* kPacLayer1FileName = "PACL1.DAT";
inline constexpr const char* kUserDataFileName = "UD.DAT";
inline constexpr const char* kUserControlDataFileName = "UCD.DAT";
// Listed in the size table only; no set writes them.
inline constexpr const char* kDiscAreaLayer0FileName = "DAL0.DAT";
inline constexpr const char* kDiscAreaLayer1FileName = "DAL1.DAT";
// The control data of a BD9 set (BD content on DVD media): zero bytes.
inline constexpr const char* kControlDataFileName = "CONTROL.DAT";
inline constexpr const char* kFileAddressInfoFileName = "FAI.DAT";
// The upper-case hexadecimal SHA-1 of the cutting-master information file.
inline constexpr const char* kDigestFileName = "BDCMF.SHA";

} // namespace bdcmf
