/*
 * Checks the exception classes for Win32, errno and HRESULT codes: the fixed number of each class,
 * the code it carries and the message built from that code. The lookups behind the messages are
 * also called directly, including the list of message libraries for an HRESULT facility. A
 * template then runs the same clone and throw checks on each class through a base reference, where
 * a derived class is easily lost.
 */
#include "core/Messages.h"
#include "core/SystemException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace {

TEST(SystemException, Win32MessageCarriesCodeAndSystemText)
{
    const SystemException::Win32 e(5);
    EXPECT_EQ(e.GetNumber(), -12);
    EXPECT_EQ(e.GetCode(), 5u);
    // The code is printed with eight hexadecimal digits, and a code without a known text ends in
    // n/a.
    EXPECT_EQ(e.GetMessage(), "operating system error: number = 0x00000005 - Access is denied.");
    EXPECT_EQ(SystemException::Win32(0xABCDEF12).GetMessage(),
              "operating system error: number = 0xABCDEF12 - n/a");
}

TEST(SystemException, ErrnoMessageCarriesDecimalCodeAndRuntimeText)
{
    const SystemException::Errno e(ENOENT);
    EXPECT_EQ(e.GetNumber(), -11);
    EXPECT_EQ(e.GetCode(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(e.GetMessage(), std::string("operating system error: number = 2 - ") + std::strerror(ENOENT));
    // Only the beginning is compared, because the wording for an unknown errno value is up to the
    // C runtime.
    EXPECT_EQ(SystemException::Errno(-3).GetMessage().rfind("operating system error: number = -3 - ", 0), 0u);
}

TEST(SystemException, HResultMessage)
{
    // Facility 7 wraps a Win32 code in the low 16 bits, so 0x80070002 shows the text of error 2.
    const SystemException::HRESULT wrapped(0x80070002);
    EXPECT_EQ(wrapped.GetNumber(), -14);
    EXPECT_EQ(wrapped.GetMessage(),
              "operating system error: HRESULT = 0x80070002 - The system cannot find the file specified.");
    // A code without a known text ends after the separator.
    EXPECT_EQ(SystemException::HRESULT(0x80004005).GetMessage(),
              "operating system error: HRESULT = 0x80004005 - ");
}

TEST(SystemException, HResultFacilitiesChooseTheirMessageLibrariesInOrder)
{
    using Names = std::vector<std::u16string>;
    const struct
    {
        // The facility starts at bit 16: 0x80040200 has facility 4, 0xC00D0001 has 13 and
        // 0x80004005 has 0, which has no library.
        uint32_t code;
        Names libraries;
    } cases[] = {
        {0x80040200, {u"QUARTZ.DLL"}},
        {0x80070005, {u"WMERROR.DLL", u"NETMSG.DLL"}},
        {0xC00D0001, {u"WMERROR.DLL"}},
        {0xC00CE001, {u"MSXML6R.DLL", u"MSXML5R.DLL", u"MSXML4R.DLL", u"MSXML3R.DLL", u"WININET.DLL"}},
        {0x80004005, {}},
        // Bits 29 and 30 are not part of the facility.
        {0xE0070000, {u"WMERROR.DLL", u"NETMSG.DLL"}},
    };
    for (const auto& c : cases) {
        Names found;
        // The names are copied into strings so that the comparison looks at their text and order,
        // not at pointer values.
        for (const char16_t* library : HResultMessageLibraries(c.code))
            found.emplace_back(library);
        EXPECT_EQ(found, c.libraries) << std::hex << c.code;
    }
}

TEST(SystemException, MessageTexts)
{
    EXPECT_EQ(GetSystemMessageText(32),
              u"The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(GetSystemMessageText(99999), u"n/a");
    EXPECT_EQ(GetHResultMessageText(0x80070005), GetSystemMessageText(5));
    // An unknown code in facility 7 gives an empty text here, whereas GetSystemMessageText answers
    // n/a.
    EXPECT_EQ(GetHResultMessageText(0x8007FFFF), u"");
    // Facility 7 codes without the severity bit, and other facilities, have no text.
    EXPECT_EQ(GetHResultMessageText(0x00070005), u"");
    EXPECT_EQ(GetHResultMessageText(0x800C0005), u"");
}

// Checks that cloning and rethrowing through TovinException keep the class, the code and the
// detail of E.
template <typename E> void ExpectThrowCloneAndDetailKeepClassAndCode(uint32_t code)
{
    // SetDetail must return E& and not the base type: throw copies the static type of its operand,
    // so a chained throw would otherwise lose the derived class.
    static_assert(std::is_same_v<decltype(std::declval<E&>().SetDetail("")), E&>);
    E original(code);
    original.SetDetail("while opening");
    const std::unique_ptr<TovinException> clone(original.Clone());
    const TovinException& cloned = *clone;
    // On a reference to a polymorphic class, typeid gives the dynamic type. The check is fatal
    // because the static_cast below is only valid if the clone really is an E.
    ASSERT_EQ(typeid(cloned), typeid(E));
    EXPECT_EQ(static_cast<const E&>(*clone).GetCode(), code);
    EXPECT_EQ(clone->GetDetail(), "while opening");
    EXPECT_EQ(clone->GetMessage(), original.GetMessage());
    try {
        // Called through the base on purpose. Throw has to be overridden in each class, since
        // throwing *this from the base would cut the object down to a TovinException and miss the
        // handler.
        static_cast<const TovinException&>(original).Throw();
        FAIL() << "Throw returned";
    } catch (const E& caught) {
        EXPECT_EQ(caught.GetCode(), code);
        EXPECT_EQ(caught.GetNumber(), original.GetNumber());
        EXPECT_EQ(caught.GetDetail(), "while opening");
    }
}

TEST(SystemException, ThrowAndCloneKeepClassAndCode)
{
    ExpectThrowCloneAndDetailKeepClassAndCode<SystemException::Errno>(13);
    ExpectThrowCloneAndDetailKeepClassAndCode<SystemException::Win32>(183);
    ExpectThrowCloneAndDetailKeepClassAndCode<SystemException::HRESULT>(0x80070057);
}

} // namespace
