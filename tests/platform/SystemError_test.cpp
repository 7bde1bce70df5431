/*
 * Checks the texts and mappings of system errors: errno to text, Win32 code to text, HRESULT to
 * text and errno to Win32 code. Unknown numbers differ by kind: errno still yields a text, while
 * Win32 codes and HRESULTs yield an empty one.
 */
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(PlatformSystemError, ErrnoTextIsTheRuntimeText)
{
    EXPECT_EQ(platform::ErrnoText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(platform::ErrnoText(EACCES), std::strerror(EACCES));
    // An unknown number still gets the run time's text for it, never a failure.
    EXPECT_FALSE(platform::ErrnoText(123456).empty());
}

TEST(PlatformSystemError, Win32TextsOfTheCodesTheLibraryRaises)
{
    using namespace platform::Win32Error;
    for (uint32_t code :
         {FileNotFound, PathNotFound, AccessDenied, SharingViolation, FileExists, InvalidParameter, DiskFull,
          AlreadyExists, WriteProtect, HandleEof, HandleDiskFull, DirNotEmpty, BadPathname, NoMediaInDrive,
          UnrecognizedMedia, InvalidMedia, MediaNotAvailable}) {
        const std::u16string text = platform::Win32ErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        // Callers get the bare sentence, without a line end to strip.
        EXPECT_NE(text.back(), u'\n') << code;
    }
    EXPECT_EQ(platform::Win32ErrorText(AccessDenied), u"Access is denied.");
    EXPECT_EQ(platform::Win32ErrorText(12345), u"");
}

TEST(PlatformSystemError, HResultTextsFollowTheWrappedWin32Code)
{
    // An HRESULT of the form 0x8007xxxx carries a Win32 code in its low 16 bits: 0x0020 is 32.
    EXPECT_EQ(platform::SystemHResultText(0x80070020), platform::Win32ErrorText(32));
    EXPECT_EQ(platform::SystemHResultText(0), platform::Win32ErrorText(0));
    // Wrapped correctly, but code 12345 has no text, so the result is empty too.
    EXPECT_EQ(platform::SystemHResultText(0x80070000 | 12345), u"");
    EXPECT_EQ(platform::SystemHResultText(0x80004005), u"");
    // A bare 5 is not a wrapped code, so it must not get the text of Win32 error 5.
    EXPECT_EQ(platform::SystemHResultText(5), u"");
}

TEST(PlatformSystemError, ErrnoToWin32)
{
    using namespace platform::Win32Error;
    // The last pair shows that errno 0 maps to InvalidFunction and not to a success code.
    const std::pair<int, uint32_t> cases[] = {
        {ENOENT, FileNotFound}, {ENOTDIR, PathNotFound},  {EACCES, AccessDenied},     {EEXIST, FileExists},
        {ENOSPC, DiskFull},     {ENOTEMPTY, DirNotEmpty}, {EINVAL, InvalidParameter}, {0, InvalidFunction},
    };
    for (const auto& [errnoValue, code] : cases)
        EXPECT_EQ(platform::Win32ErrorFromErrno(errnoValue), code) << errnoValue;
}

} // namespace
