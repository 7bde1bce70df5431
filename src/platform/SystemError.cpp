/*
 * Describes errno values, Win32 codes and HRESULTs as text, and translates errno values into Win32
 * codes. Two constant tables, searched from the top, carry the Win32 side; the C run-time texts
 * are asked of strerror_r. The steps chain: an errno put through Win32ErrorFromErrno gives a code
 * that Win32ErrorText can describe, and an HRESULT is unwrapped before it takes the same lookup.
 * No state is kept between calls. A number without a match is an ordinary result, not an error:
 * the text functions return an empty string and the errno translation returns InvalidFunction.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <string.h>

namespace platform {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*)
{
    // The GNU function may return a string of its own and leave the caller's buffer untouched, so
    // the returned pointer counts and the buffer is ignored.
    return text;
}
// Overload resolution on the return type of strerror_r picks the right function at compile time,
// without a test of platform macros. The other overload is then never called, which is why both
// are marked maybe_unused.
[[maybe_unused]] const char* StrerrorResult(int status, const char* buffer)
{
    // After a nonzero status the buffer need not hold a message; null tells ErrnoText to return an
    // empty string.
    return status == 0 ? buffer : nullptr;
}

// One row of the text table. The text points to a string literal, so the table is a compile-time
// constant that owns nothing and is usable before any static constructor has run.
struct Win32Text
{
    uint32_t code;
    const char16_t* text;
};

// The Win32 codes the library raises or maps, with the texts their system messages carry.
constexpr Win32Text kWin32Texts[] = {
    {Win32Error::Success, u"The operation completed successfully."},
    {Win32Error::InvalidFunction, u"Incorrect function."},
    {Win32Error::FileNotFound, u"The system cannot find the file specified."},
    {Win32Error::PathNotFound, u"The system cannot find the path specified."},
    {Win32Error::TooManyOpenFiles, u"The system cannot open the file."},
    {Win32Error::AccessDenied, u"Access is denied."},
    {Win32Error::InvalidHandle, u"The handle is invalid."},
    {Win32Error::NotEnoughMemory, u"Not enough memory resources are available to process this command."},
    {Win32Error::InvalidData, u"The data is invalid."},
    {Win32Error::OutOfMemory, u"Not enough memory resources are available to complete this operation."},
    {Win32Error::InvalidDrive, u"The system cannot find the drive specified."},
    {Win32Error::NotSameDevice, u"The system cannot move the file to a different disk drive."},
    {Win32Error::NoMoreFiles, u"There are no more files."},
    {Win32Error::WriteProtect, u"The media is write protected."},
    {Win32Error::NotReady, u"The device is not ready."},
    {Win32Error::Crc, u"Data error (cyclic redundancy check)."},
    {Win32Error::Seek, u"The drive cannot locate a specific area or track on the disk."},
    {Win32Error::SectorNotFound, u"The drive cannot find the sector requested."},
    {Win32Error::WriteFault, u"The system cannot write to the specified device."},
    {Win32Error::ReadFault, u"The system cannot read from the specified device."},
    {Win32Error::GenFailure, u"A device attached to the system is not functioning."},
    {Win32Error::SharingViolation,
     u"The process cannot access the file because it is being used by another process."},
    {Win32Error::LockViolation,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {Win32Error::HandleEof, u"Reached the end of the file."},
    {Win32Error::HandleDiskFull, u"The disk is full."},
    {Win32Error::NotSupported, u"The request is not supported."},
    {Win32Error::BadNetPath, u"The network path was not found."},
    {Win32Error::FileExists, u"The file exists."},
    {Win32Error::CannotMake, u"The directory or file cannot be created."},
    {Win32Error::InvalidParameter, u"The parameter is incorrect."},
    {Win32Error::OpenFailed, u"The system cannot open the device or file specified."},
    {Win32Error::BufferOverflow, u"The file name is too long."},
    {Win32Error::DiskFull, u"There is not enough space on the disk."},
    {Win32Error::CallNotImplemented, u"This function is not supported on this system."},
    {Win32Error::InsufficientBuffer, u"The data area passed to a system call is too small."},
    {Win32Error::InvalidName, u"The filename, directory name, or volume label syntax is incorrect."},
    {Win32Error::ModNotFound, u"The specified module could not be found."},
    {Win32Error::ProcNotFound, u"The specified procedure could not be found."},
    {Win32Error::DirNotEmpty, u"The directory is not empty."},
    {Win32Error::BadPathname, u"The specified path is invalid."},
    {Win32Error::AlreadyExists, u"Cannot create a file when that file already exists."},
    {Win32Error::FilenameExcedRange, u"The filename or extension is too long."},
    {Win32Error::MoreData, u"More data is available."},
    {Win32Error::NoMoreItems, u"No more data is available."},
    {Win32Error::Directory, u"The directory name is invalid."},
    {Win32Error::OperationAborted,
     u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {Win32Error::UnrecognizedVolume, u"The volume does not contain a recognized file system."},
    {Win32Error::NoMediaInDrive, u"No media in drive."},
    {Win32Error::IoDevice, u"The request could not be performed because of an I/O device error."},
    {Win32Error::DeviceNotConnected, u"The device is not connected."},
    {Win32Error::Cancelled, u"The operation was canceled by the user."},
    {Win32Error::NetworkUnreachable, u"The network location cannot be reached."},
    {Win32Error::FileCorrupt, u"The file or directory is corrupted and unreadable."},
    {Win32Error::NoSystemResources,
     u"Insufficient system resources exist to complete the requested service."},
    {Win32Error::Timeout, u"This operation returned because the timeout period expired."},
    {Win32Error::UnrecognizedMedia, u"The disk media is not recognized. It may not be formatted."},
    {Win32Error::InvalidMedia, u"The media identifier does not represent a valid medium."},
    {Win32Error::DriveMediaMismatch,
     u"The drive and medium are not compatible or exist in different libraries."},
    {Win32Error::MediaUnavailable, u"No media is currently available in this media pool or library."},
    {Win32Error::MediaIncompatible, u"The medium is not compatible with the device or media pool."},
    {Win32Error::MediaNotAvailable, u"The media is not mounted or ready for use."},
};

// One row of the errno translation. The fields differ in type because errno values are signed ints
// while Win32 codes are unsigned 32-bit numbers.
struct ErrnoMapping
{
    int errnoValue;
    uint32_t code;
};

// Several errno values may share a code: ENOSPC, EFBIG and EDQUOT all become DiskFull, so a code
// cannot be turned back into its errno. The codes used here all have a row in kWin32Texts; a new
// mapping needs one there too, or its text comes out empty.
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, Win32Error::FileNotFound},
    {ENOTDIR, Win32Error::PathNotFound},
    {EMFILE, Win32Error::TooManyOpenFiles},
    {ENFILE, Win32Error::TooManyOpenFiles},
    {EACCES, Win32Error::AccessDenied},
    {EPERM, Win32Error::AccessDenied},
    {EROFS, Win32Error::WriteProtect},
    {EBADF, Win32Error::InvalidHandle},
    {ENOMEM, Win32Error::NotEnoughMemory},
    {EXDEV, Win32Error::NotSameDevice},
    {EBUSY, Win32Error::SharingViolation},
    {ETXTBSY, Win32Error::SharingViolation},
    {EEXIST, Win32Error::FileExists},
    {EINVAL, Win32Error::InvalidParameter},
    {ENOSPC, Win32Error::DiskFull},
    {EFBIG, Win32Error::DiskFull},
    {EDQUOT, Win32Error::DiskFull},
    {ENOSYS, Win32Error::CallNotImplemented},
    {ENOTSUP, Win32Error::NotSupported},
    {ENAMETOOLONG, Win32Error::FilenameExcedRange},
    {ENOTEMPTY, Win32Error::DirNotEmpty},
    {EISDIR, Win32Error::AccessDenied},
    {EIO, Win32Error::IoDevice},
    {ENXIO, Win32Error::DeviceNotConnected},
    {ENODEV, Win32Error::DeviceNotConnected},
    {ENOMEDIUM, Win32Error::NoMediaInDrive},
    {ETIMEDOUT, Win32Error::Timeout},
    {ECANCELED, Win32Error::OperationAborted},
    {ELOOP, Win32Error::InvalidName},
    {EAGAIN, Win32Error::NoSystemResources},
};

} // namespace

// Formats into a local buffer and returns a copy, so threads can call it at the same time without
// sharing a message buffer.
std::string ErrnoText(int errnoValue)
{
    // Zero-filled, so the buffer is a terminated string even if strerror_r writes nothing into it.
    char buffer[1024] = {};
    // The buffer is passed twice: strerror_r may fill it, and the XSI overload hands it back as
    // the text.
    const char* text = StrerrorResult(strerror_r(errnoValue, buffer, sizeof buffer), buffer);
    if (text == nullptr)
        return {};
    // The limit of 1023 bytes also holds for a GNU text that lies outside the buffer, so the
    // result has the same maximum length with either form of strerror_r.
    return std::string(text, strnlen(text, sizeof buffer - 1));
}

std::u16string Win32ErrorText(uint32_t errorCode)
{
    // A linear search is enough for a table this small, and rows may be added in any order. If a
    // code were listed twice, the first row would win.
    for (const Win32Text& entry : kWin32Texts) {
        if (entry.code == errorCode)
            return entry.text;
    }
    return {};
}

std::u16string SystemHResultText(uint32_t resultCode)
{
    // The upper half, 0x8007, is the severity bit together with facility 7; the lower 16 bits are
    // free for the Win32 code.
    constexpr uint32_t kWin32Facility = 0x80070000;
    // Success needs its own case: HRESULT_FROM_WIN32 leaves 0 as 0, without the facility bits, so
    // the test below would not recognise it.
    if (resultCode == 0)
        return Win32ErrorText(0);
    // The whole upper half must match. 0x80070005 gives code 5, "Access is denied."; 0x80004005
    // has another facility and 0x00070005 lacks the severity bit, so both end in the empty text.
    if ((resultCode & 0xFFFF0000) == kWin32Facility)
        return Win32ErrorText(resultCode & 0xFFFF);
    return {};
}

// Both parameters are unnamed because the answer depends on neither; a caller has to be ready for
// an empty text on each call.
std::u16string LibraryMessageText(std::u16string_view /*library*/, uint32_t /*code*/)
{
    return {};
}

uint32_t Win32ErrorFromErrno(int errnoValue)
{
    for (const ErrnoMapping& entry : kErrnoMappings) {
        if (entry.errnoValue == errnoValue)
            return entry.code;
    }
    // Zero is not in the table either and ends up here as InvalidFunction, not Success, so call
    // this only after an operation has failed.
    return Win32Error::InvalidFunction;
}

} // namespace platform
