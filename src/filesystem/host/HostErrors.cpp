/*
 * Turns a Win32-style error code and a path into a FileException. The code is looked up in a fixed
 * table: a hit takes the file message listed there, a miss builds the exception from the system
 * exception for the code. Either way that system exception goes along as the cause, so the exact
 * code is not lost.
 */
#include "core/Messages.h"
#include "core/SystemException.h"
#include "filesystem/FileException.h"
#include "filesystem/host/HostApi.h"

namespace FileSystem {
namespace {

struct ErrorMapping
{
    uint32_t code;
    // A reference, not a copy: the Messages object must be alive whenever a lookup uses it.
    const TovinText& message;
};

// Each code stands here once, so the order of the rows does not matter.
const ErrorMapping kMappings[] = {
    {5, Messages::FileAccessDenied},     {32, Messages::FileAccessDenied},
    {38, Messages::FileEndOfFile},       {80, Messages::FileExists},
    {183, Messages::FileExists},         {2, Messages::FileNotFound},
    {145, Messages::FileFolderNotEmpty}, {1785, Messages::FileInvalidMedia},
    {4300, Messages::FileInvalidMedia},  {4303, Messages::FileInvalidMedia},
    {4315, Messages::FileInvalidMedia},  {123, Messages::FileInvalidPath},
    {161, Messages::FileInvalidPath},    {21, Messages::FileMediaNotFound},
    {1112, Messages::FileMediaNotFound}, {1231, Messages::FileMediaNotFound},
    {4308, Messages::FileMediaNotFound}, {4318, Messages::FileMediaNotFound},
    {3, Messages::FilePathNotFound},     {15, Messages::FilePathNotFound},
    {53, Messages::FilePathNotFound},    {39, Messages::FileVolumeFull},
    {112, Messages::FileVolumeFull},     {19, Messages::FileVolumeLocked},
};

} // namespace

void ThrowFileExceptionForWin32Error(uint32_t code, const std::string& path)
{
    for (const ErrorMapping& mapping : kMappings) {
        if (mapping.code == code) {
            CountedPtr<TovinException> cause(new SystemException::Win32(code));
            throw FileException(mapping.message, path, cause);
        }
    }
    CountedPtr<TovinException> cause;
    // A set top bit marks an HRESULT. 0x80070005 is negative as int32_t and goes this way; it does
    // not match the row for 5, as whole values are compared.
    if (static_cast<int32_t>(code) < 0)
        cause.Reset(new SystemException::HRESULT(code));
    else
        cause.Reset(new SystemException::Win32(code));
    throw FileException(*cause, path, cause);
}

} // namespace FileSystem
