#include "core/SystemException.h"
#include "filesystem/FileException.h"
#include "filesystem/host/HostApi.h"

#include <gtest/gtest.h>

namespace {

FileException Raised(uint32_t code)
{
    try {
        FileSystem::ThrowFileExceptionForWin32Error(code, "/some/path");
    } catch (const FileException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing raised for " << code;
    return FileException(TovinException(-1), "", CountedPtr<TovinException>());
}

TEST(HostErrors, MappedCodesGiveFileMessagesWithTheWin32Cause)
{
    const struct
    {
        uint32_t code;
        int32_t number;
        const char* text;
    } cases[] = {
        {5, -10000, "access denied"},        {32, -10000, "access denied"},
        {38, -10003, "end of file"},         {80, -10004, "file exists"},
        {183, -10004, "file exists"},        {2, -10005, "file not found"},
        {145, -10006, "folder not empty"},   {1785, -10007, "invalid media"},
        {4315, -10007, "invalid media"},     {123, -10008, "invalid file path"},
        {161, -10008, "invalid file path"},  {21, -10009, "media not found"},
        {1231, -10009, "media not found"},   {3, -10010, "file path not found"},
        {53, -10010, "file path not found"}, {39, -10011, "volume full"},
        {112, -10011, "volume full"},        {19, -10012, "volume locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const FileException e = Raised(c.code);
        EXPECT_EQ(e.GetNumber(), c.number);
        EXPECT_EQ(e.GetMessage(), c.text);
        EXPECT_EQ(e.GetPath(), "/some/path");
        auto* cause = dynamic_cast<SystemException::Win32*>(e.GetObject());
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->GetCode(), c.code);
    }
}

TEST(HostErrors, UnmappedCodesCarryTheSystemExceptionItself)
{
    const FileException win32 = Raised(17);
    EXPECT_EQ(win32.GetNumber(), -12);
    ASSERT_NE(dynamic_cast<SystemException::Win32*>(win32.GetObject()), nullptr);
    EXPECT_EQ(win32.GetMessage(), win32.GetObject()->GetMessage());

    const FileException hresult = Raised(0x80004005);
    EXPECT_EQ(hresult.GetNumber(), -14);
    ASSERT_NE(dynamic_cast<SystemException::HRESULT*>(hresult.GetObject()), nullptr);
    EXPECT_NE(hresult.GetMessage().find("HRESULT = 0x80004005"), std::string::npos);
}

TEST(HostErrors, ThrowRethrowsOnlyTheBase)
{
    const FileException e = Raised(2);
    try {
        e.Throw();
    } catch (const FileException&) {
        FAIL() << "the path and cause should not survive Throw";
    } catch (const TovinException& base) {
        EXPECT_EQ(base.GetNumber(), -10005);
    }
    std::unique_ptr<FileException> clone(e.Clone());
    EXPECT_EQ(clone->GetPath(), "/some/path");
    EXPECT_EQ(clone->GetObject(), e.GetObject());
}

} // namespace
