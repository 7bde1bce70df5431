// System error texts and the Win32-style error codes the library raises. The host has no system
// message tables: the texts of C run-time errors come from strerror_r, and the texts of the Win32
// codes come from a small table of the codes the library itself raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Win32 error codes (numeric values as Win32 defines them).
namespace Win32Error {
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t InvalidFunction = 1;
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t PathNotFound = 3;
inline constexpr uint32_t TooManyOpenFiles = 4;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidHandle = 6;
inline constexpr uint32_t NotEnoughMemory = 8;
inline constexpr uint32_t InvalidData = 13;
inline constexpr uint32_t OutOfMemory = 14;
inline constexpr uint32_t InvalidDrive = 15;
inline constexpr uint32_t NotSameDevice = 17;
inline constexpr uint32_t NoMoreFiles = 18;
inline constexpr uint32_t WriteProtect = 19;
inline constexpr uint32_t NotReady = 21;
inline constexpr uint32_t Crc = 23;
inline constexpr uint32_t Seek = 25;
inline constexpr uint32_t SectorNotFound = 27;
inline constexpr uint32_t WriteFault = 29;
inline constexpr uint32_t ReadFault = 30;
inline constexpr uint32_t GenFailure = 31;
inline constexpr uint32_t SharingViolation = 32;
inline constexpr uint32_t LockViolation = 33;
inline constexpr uint32_t HandleEof = 38;
inline constexpr uint32_t HandleDiskFull = 39;
inline constexpr uint32_t NotSupported = 50;
inline constexpr uint32_t BadNetPath = 53;
inline constexpr uint32_t FileExists = 80;
inline constexpr uint32_t CannotMake = 82;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t OpenFailed = 110;
inline constexpr uint32_t BufferOverflow = 111;
inline constexpr uint32_t DiskFull = 112;
inline constexpr uint32_t CallNotImplemented = 120;
inline constexpr uint32_t InsufficientBuffer = 122;
inline constexpr uint32_t InvalidName = 123;
inline constexpr uint32_t ModNotFound = 126;
inline constexpr uint32_t ProcNotFound = 127;
inline constexpr uint32_t DirNotEmpty = 145;
inline constexpr uint32_t BadPathname = 161;
inline constexpr uint32_t AlreadyExists = 183;
inline constexpr uint32_t FilenameExcedRange = 206;
inline constexpr uint32_t MoreData = 234;
inline constexpr uint32_t NoMoreItems = 259;
inline constexpr uint32_t Directory = 267;
inline constexpr uint32_t OperationAborted = 995;
inline constexpr uint32_t UnrecognizedVolume = 1005;
inline constexpr uint32_t NoMediaInDrive = 1112;
inline constexpr uint32_t IoDevice = 1117;
inline constexpr uint32_t DeviceNotConnected = 1167;
inline constexpr uint32_t Cancelled = 1223;
inline constexpr uint32_t NetworkUnreachable = 1231;
inline constexpr uint32_t FileCorrupt = 1392;
inline constexpr uint32_t NoSystemResources = 1450;
inline constexpr uint32_t Timeout = 1460;
inline constexpr uint32_t UnrecognizedMedia = 1785;
inline constexpr uint32_t InvalidMedia = 4300;
inline constexpr uint32_t DriveMediaMismatch = 4303;
inline constexpr uint32_t MediaUnavailable = 4308;
inline constexpr uint32_t MediaIncompatible = 4315;
inline constexpr uint32_t MediaNotAvailable = 4318;
} // namespace Win32Error

// The C run time's text for an errno value, at most 1023 bytes, in the host's narrow encoding.
std::string ErrnoText(int errnoValue);

// The text of a Win32 error code (UTF-16, no trailing line break); empty when the code is not one
// the library raises.
std::u16string Win32ErrorText(uint32_t errorCode);

// The host's stand-in for the system message table's HRESULT texts: an HRESULT that wraps a Win32
// code (HRESULT_FROM_WIN32: 0, or facility 7 with the severity bit) gives that code's text; any
// other gives an empty text.
std::u16string SystemHResultText(uint32_t resultCode);

// The text of a code from the message table of a named message library. The host has none of
// the libraries that carry such tables (media, networking and XML components of another system),
// so there is never a text: every code is described from the system's own table instead.
std::u16string LibraryMessageText(std::u16string_view library, uint32_t code);

// The Win32 error code that best describes an errno value (InvalidFunction when none fits).
uint32_t Win32ErrorFromErrno(int errnoValue);

} // namespace platform
