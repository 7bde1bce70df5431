/*
 * Builds exceptions from message objects, bare numbers, a file name with a line, and standard
 * exceptions, then reads back number, message, detail and what(). The detail is empty until
 * SetDetail fills it, and it has to travel with the number and message through copies, clones and
 * conversions. The expected texts are the built-in English ones, so the tests need a process in
 * which no other language is active.
 */
#include "core/Messages.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace {

// A derived exception that does not override Throw.
class DerivedException : public TovinException
{
public:
    using TovinException::TovinException;
};

TEST(TovinException, FromMessageObjectAndArguments)
{
    // Without arguments the placeholders stay in the message as they are; nothing fills or removes
    // them.
    const TovinException plain(Messages::InternalSoftwareError);
    EXPECT_EQ(plain.GetNumber(), -2);
    EXPECT_EQ(plain.GetMessage(), "internal software error: %0, line %1");
    EXPECT_EQ(plain.GetDetail(), "");

    TovinTextArgs text(Messages::RuntimeError);
    text.Arg("disk on fire");
    const TovinException withArguments(text);
    EXPECT_EQ(withArguments.GetNumber(), -3);
    EXPECT_EQ(withArguments.GetMessage(), "runtime error: disk on fire");
}

TEST(TovinException, InternalErrorNamesFileAndLine)
{
    const TovinException direct("src/core/Thing.cpp", 42);
    EXPECT_EQ(direct.GetNumber(), -2);
    EXPECT_EQ(direct.GetMessage(), "internal software error: src/core/Thing.cpp, line 42");
    const TovinException named = TovinException::TovinExceptionInternalError("a.cpp", 7);
    EXPECT_EQ(named.GetMessage(), "internal software error: a.cpp, line 7");
    // A null file name is accepted and put in as empty text, which leaves the bare comma after the
    // colon.
    EXPECT_EQ(TovinException(nullptr, 1).GetMessage(), "internal software error: , line 1");
}

struct NumberCase
{
    int32_t number;
    const char* message;
};

TEST(TovinException, FromNumber)
{
    // Numbers with a text of their own return it with its placeholders unfilled, which is why -4
    // keeps its "%0". Numbers without one, such as -5 and 123456, borrow that wording with the
    // number filled in, yet GetNumber still returns the number passed in. INT32_MIN checks that
    // the sign and all ten digits are printed.
    const NumberCase cases[] = {
        {-97038, "invalid parameter"}, {-92000, "Device Error - Sense Code (%1 %2 %3)"},
        {-4, "unknown error: %0"},     {123456, "unknown error: 123456"},
        {-5, "unknown error: -5"},     {INT32_MIN, "unknown error: -2147483648"},
    };
    for (const NumberCase& c : cases) {
        const TovinException e(c.number);
        EXPECT_EQ(e.GetNumber(), c.number);
        EXPECT_EQ(e.GetMessage(), c.message);
        EXPECT_STREQ(e.what(), c.message);
    }
}

TEST(TovinException, FromStandardExceptions)
{
    const TovinException fromAlloc{std::bad_alloc()};
    EXPECT_EQ(fromAlloc.GetNumber(), -1);
    EXPECT_EQ(fromAlloc.GetMessage(), "memory allocation error");

    const TovinException fromRuntime{std::runtime_error("boom")};
    EXPECT_EQ(fromRuntime.GetNumber(), -3);
    EXPECT_EQ(fromRuntime.GetMessage(), "runtime error: boom");

    DerivedException original(Messages::VolWriteError);
    original.SetDetail("sector 17");
    // The static type is std::exception here, so the number and detail survive only if the
    // conversion looks at the dynamic type.
    const std::exception& asStd = original;
    const TovinException fromTovin = TovinException::TovinExceptionFromStd(asStd);
    EXPECT_EQ(fromTovin.GetNumber(), -69004);
    EXPECT_EQ(fromTovin.GetMessage(), "Write Error");
    EXPECT_EQ(fromTovin.GetDetail(), "sector 17");
}

TEST(TovinException, CopyAssignCloneKeepNumberMessageDetail)
{
    TovinException original(Messages::VolReadError);
    original.SetDetail("block 9");
    EXPECT_STREQ(original.what(), "Read Error");

    const TovinException copy(original);
    TovinException assigned(Messages::Empty);
    assigned = original;
    const std::unique_ptr<TovinException> clone(original.Clone());
    // An initializer list needs one element type, so the three pointers are all brought to const
    // TovinException*.
    for (const TovinException* e :
         {static_cast<const TovinException*>(&copy), &static_cast<const TovinException&>(assigned),
          static_cast<const TovinException*>(clone.get())}) {
        EXPECT_EQ(e->GetNumber(), -69005);
        EXPECT_EQ(e->GetMessage(), "Read Error");
        EXPECT_EQ(e->GetDetail(), "block 9");
        EXPECT_STREQ(e->what(), "Read Error");
    }
}

TEST(TovinException, SetDetailAtTheThrowSite)
{
    try {
        // The throw copies the object SetDetail hands back, so the detail has to be set before
        // that copy is made.
        throw TovinException(Messages::VolBadParameter).SetDetail("Empty tracklist!");
    } catch (const std::exception& caught) {
        const auto* tovin = dynamic_cast<const TovinException*>(&caught);
        ASSERT_NE(tovin, nullptr);
        EXPECT_EQ(tovin->GetNumber(), -69003);
        EXPECT_EQ(tovin->GetDetail(), "Empty tracklist!");
        EXPECT_STREQ(caught.what(), "Bad Parameter");
    }
}

TEST(TovinException, ThrowWithoutOverrideThrowsTheBasePart)
{
    const DerivedException derived(Messages::VolFatalError);
    try {
        derived.Throw();
        FAIL() << "Throw returned";
    } catch (const TovinException& caught) {
        // The handler would also match a DerivedException, so only the exact typeid shows that the
        // derived part was cut off.
        EXPECT_EQ(typeid(caught), typeid(TovinException));
        EXPECT_EQ(caught.GetNumber(), -69010);
    }
}

TEST(TovinException, WhatOnUnconvertibleMessageIsEmpty)
{
    // A language file may carry bytes that are not UTF-8.
    const TovinText broken(1999999100, "bad \xFF byte");
    const TovinException e(broken);
    EXPECT_EQ(e.GetMessage(), "bad \xFF byte");
    EXPECT_STREQ(e.what(), "");
    // Valid two-byte and three-byte UTF-8 sequences pass through what() unchanged.
    const TovinText wide(1999999101, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
    EXPECT_STREQ(TovinException(wide).what(), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
}

} // namespace
