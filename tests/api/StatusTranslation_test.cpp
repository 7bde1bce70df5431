// The translations from engine statuses, exception numbers and caught exceptions to the status
// codes of the C interface, and the lines they leave in the API log.
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/ExportFrame.h"
#include "core/StatusTranslation.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "core/TovinText.h"

namespace {

// Checks how engine statuses, exception numbers and caught exceptions become status codes of the C
// interface, and what the translations write to the API log. TranslateQorError and
// TranslateTovinException are driven by tables of Case, whose 64-bit input holds both 0xFFFFFFFF
// and negative numbers before the cast to the parameter's type. ExceptionToStatus and RunExport,
// by contrast, hand back an exception's own number untranslated. The log test needs the library up
// in a temporary folder, while the others call their functions directly. The last test pins the
// header's constants to their numbers and to the message table.
struct Case
{
    int64_t input;
    int32_t expected;
};

} // namespace

TEST(TranslateQorError, TableAndClasses)
{
    // The upper 16 bits act as a class with its own fallback, and some lower halves have a status
    // of their own. In class 7, 0x70000 and 0x7FFFF give -97034 but 0x70005 gives -97074. Class 1
    // falls back to 0, so 0x1FFFF counts as success while 0x10001 is an error. From 0x80000 on,
    // the two samples give -97060.
    const Case cases[] = {
        {0, 0},
        {0xFFFF, 0},
        {0x10000, 0},
        {0x10001, -97060},
        {0x10002, 0},
        {0x10004, -97061},
        {0x1FFFF, 0},
        {0x20000, -97060},
        {0x20004, -97037},
        {0x20006, -97120},
        {0x20007, -97060},
        {0x20009, -97044},
        {0x2000a, -97140},
        {0x2000b, -97074},
        {0x30000, -97061},
        {0x30001, -97060},
        {0x30004, -97074},
        {0x30005, -97072},
        {0x40000, -97019},
        {0x40001, -97060},
        {0x50000, -97060},
        {0x60000, -97071},
        {0x60001, -97071},
        {0x60002, -97071},
        {0x6ABCD, -97071},
        {0x70000, -97034},
        {0x70005, -97074},
        {0x70006, -97074},
        {0x7FFFF, -97034},
        {0x80000, -97060},
        {0xFFFFFFFF, -97060},
    };
    // The input is printed in hex so that a failure shows the class and the code as they stand in
    // the table.
    for (const Case& c : cases)
        EXPECT_EQ(Api::TranslateQorError(static_cast<uint32_t>(c.input)), c.expected) << std::hex << c.input;
}

TEST(TranslateTovinException, TableRangesAndFallbacks)
{
    // Several numbers may share one status, and a number without a rule ends as -97011.
    // Translating twice is therefore wrong for most codes: -69003 becomes -97038, and -97038 put
    // through again becomes -97011. Positive numbers depend on their range: 0x7F052400 gives
    // -97071, but 0x7E000000 and 1 give -97011.
    const Case cases[] = {
        {0, 0},
        {-97120, -97120},
        {-69001, -97120},
        {-97030, -97030},
        {-69018, -97030},
        {-92022, -97030},
        {-69000, -97035},
        {-69002, -97011},
        {-69010, -97011},
        {-69003, -97038},
        {-69004, -97060},
        {-69005, -97060},
        {-69006, -97064},
        {-69007, -97081},
        {-69008, -97083},
        {-69009, -97140},
        {-92021, -97140},
        {-51002, -97140},
        {-69011, -97037},
        {-69012, -97013},
        {-69013, -97010},
        {-69014, -97121},
        {-69015, -97071},
        {-69016, -97046},
        {-69017, -97019},
        {-92039, -97019},
        {-92040, -97019},
        {-69019, -97080},
        {-10004, -97080},
        {-69020, -97074},
        {-92028, -97074},
        {-69021, -97015},
        {-96010, -97015},
        {-10005, -97081},
        {-10008, -97081},
        {-10010, -97081},
        {-10014, -97031},
        {-92001, -97061},
        {-92003, -97061},
        {-92004, -97061},
        {-92000, -97060},
        {-92002, -97060},
        {-92026, -97060},
        {-92027, -97060},
        {-92034, -97060},
        {-92035, -97060},
        {-92029, -97071},
        {-92030, -97071},
        {-92031, -97071},
        {-92032, -97071},
        {-92036, -97020},
        {-92037, -97020},
        {-92038, -97065},
        {-96006, -97033},
        {-96012, -97017},
        {-96016, -97017},
        {-96000, -97036},
        {-96001, -97036},
        {-96009, -97036},
        {-96015, -97036},
        {-96017, -97011},
        {0x7F052400, -97071},
        {0x7FFFFFFF, -97071},
        {0x7E000000, -97011},
        // Only two of the interface's own codes map to themselves.
        {-97038, -97011},
        {-97011, -97011},
        {-97060, -97011},
        {-10000, -97011},
        {-19012, -97011},
        {-3, -97011},
        {1, -97011},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Api::TranslateTovinException(static_cast<int32_t>(c.input)), c.expected) << c.input;
}

TEST(ExceptionToStatus, NumbersAreNotTranslated)
{
    // The same number -69003 goes through TranslateTovinException as -97038; here it has to come
    // back unchanged, so a caller must know which of the two it is using.
    EXPECT_EQ(Api::ExceptionToStatus(TovinException(Messages::VolBadParameter)), -69003);
    EXPECT_EQ(Api::ExceptionToStatus(TovinException(Messages::StatusInvalidParameter)), -97038);
    EXPECT_EQ(Api::ExceptionToStatus(TovinException(Messages::AuthUserCancelled)), -97120);
    EXPECT_EQ(Api::ExceptionToStatus(std::runtime_error("boom")), -3);
    // std::bad_alloc is a std::exception too, so it has to be told apart before the general case
    // that yields -3.
    EXPECT_EQ(Api::ExceptionToStatus(std::bad_alloc()), -1);
}

// Whatever escapes a body becomes the export's status; nothing escapes the frame.
TEST(ExportFrame, EveryExceptionBecomesAStatus)
{
    // The lambdas that only throw spell out their return type, since it would otherwise be deduced
    // as void and give RunExport no status.
    EXPECT_EQ(Api::RunExport([]() -> int32_t { throw std::logic_error("x"); }), -3);
    EXPECT_EQ(Api::RunExport([]() -> int32_t { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(Api::RunExport([]() -> int32_t { throw TovinException(Messages::StatusFileNotFound); }),
              -97081);
    // A thrown string literal is no std::exception and carries no number, so it ends as the fatal
    // error -97011.
    EXPECT_EQ(Api::RunExport([]() -> int32_t { throw "text"; }), -97011);
    // A body that returns normally has its value passed through as it is.
    EXPECT_EQ(Api::RunExport([] { return -97044; }), -97044);
}

// Each translation writes its line; a translated exception leaves two.
TEST(TranslationLines, WrittenToTheApiLog)
{
    // The log file, the reset and the log folder are all in place before StorageInit, so the lines
    // of the translations below land in this temporary folder.
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_api.log");
    apitest::ResetLibrary(folder.path);
    Api::GetStorageGlobals().apiLog->SetLogFolder(folder.Wide(), true);
    ASSERT_TRUE(Api::StorageInit());
    EXPECT_EQ(Api::TranslateQorError(0x1FFFF), 0);
    EXPECT_EQ(Api::TranslateTovinException(0), 0);
    EXPECT_EQ(Api::TranslateQorError(0x60005), -97071);
    // Unlike ExceptionToStatus this returns the translated code. It leaves one line for the bare
    // number and one with the message text and the detail, and both are looked for below.
    EXPECT_EQ(Api::LogAndTranslateTovinException(
                  TovinException(Messages::VolBadParameter).SetDetail("Invalid QS_String buffer")),
              -97038);
    Api::StorageShutdown();

    // The log is read after the shutdown, so the checks do not depend on a file the library may
    // still be writing.
    const std::string body = apitest::LogBody(folder / "QS_Storage_api.log", true);
    // A status translated to 0 leaves no line. The search uses the form of the lines that are
    // written, eight lower-case hex digits, because "0x1ffff" would be absent in either case.
    EXPECT_EQ(body.find("0x0001ffff"), std::string::npos) << body;
    EXPECT_NE(body.find("Qor Error [0x00060005] received, translating to QS_StorageError [-97071]"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("TovinException number [-69003] received, translating to QS_StorageError [-97038]"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("TovinException [-69003 [Bad Parameter (Invalid QS_String buffer)]] received, "
                        "translating to QS_StorageError [-97038]"),
              std::string::npos)
        << body;
}

// The codes of the public header, and the message each one has in the library's table (or that
// it has none).
TEST(StatusCodes, HeaderValuesAndMessageTexts)
{
    // The value comes from the header and the number is typed out again, so that renumbering a
    // constant, which would break clients already built against it, fails here.
    struct Code
    {
        int32_t value;
        int32_t number;
        const char* text; // null: no message
    };
    // The entry for -97072 uses the bare number on both sides, so it checks just that the table
    // has no message for it. TranslateQorError returns that code for 0x30005.
    const Code codes[] = {
        {QS_StorageError_BufferOverflow, -97010, "buffer overflow"},
        {QS_StorageError_FatalError, -97011, "fatal error"},
        {QS_StorageError_ItemNotFound, -97012, "item not found"},
        {QS_StorageError_NotInitialized, -97014, "Quillora not initialized"},
        {QS_StorageError_NotSupported, -97015, "not supported"},
        {QS_StorageError_InvalidAccess, -97017, "invalid access"},
        {QS_StorageError_ReentrantCall, -97018, "re-entrant call"},
        {QS_StorageError_ComponentUnavailable, -97019, nullptr},
        {QS_StorageError_ComError, -97020, nullptr},
        {QS_StorageError_InvalidFile, -97030, "invalid file"},
        {QS_StorageError_InvalidFolder, -97031, "invalid folder"},
        {QS_StorageError_InvalidIndex, -97032, "invalid index"},
        {QS_StorageError_InvalidLanguageCode, -97033, "invalid language code"},
        {QS_StorageError_InvalidMediaType, -97034, "invalid media type"},
        {QS_StorageError_InvalidMetadata, -97035, "invalid metadata"},
        {QS_StorageError_InvalidMetadataName, -97036, "invalid metadata name"},
        {QS_StorageError_InvalidOperation, -97037, "invalid operation"},
        {QS_StorageError_InvalidParameter, -97038, "invalid parameter"},
        {QS_StorageError_InvalidProjectType, -97039, "invalid project type"},
        {QS_StorageError_InvalidStringType, -97040, "invalid string type"},
        {QS_StorageError_InvalidTimeSpecification, -97041, "invalid time specification"},
        {QS_StorageError_InvalidTimeUnit, -97042, "invalid time unit"},
        {QS_StorageError_InvalidTrackType, -97043, "invalid track type"},
        {QS_StorageError_InvalidHandle, -97044, nullptr},
        {QS_StorageError_FileDefinitionPending, -97045, nullptr},
        {QS_StorageError_InvalidLayerBreak, -97046, nullptr},
        {QS_StorageError_DeviceError, -97060, "device error"},
        {QS_StorageError_DeviceNotReady, -97061, "device not ready"},
        {QS_StorageError_DeviceAlreadySelected, -97062, "device already selected"},
        {QS_StorageError_MediaFull, -97063, "media is full"},
        {QS_StorageError_NotEnoughFreeStorage, -97064, "not enough free storage"},
        {QS_StorageError_DeviceLocked, -97065, nullptr},
        {QS_StorageError_TrackCountOverflow, -97070, "track count overflow"},
        {QS_StorageError_ReadWriteError, -97071, nullptr},
        {-97072, -97072, nullptr},
        {QS_StorageError_MediaError, -97074, nullptr},
        {QS_StorageError_FileExists, -97080, "file exists"},
        {QS_StorageError_FileNotFound, -97081, "file not found"},
        {QS_StorageError_FolderExists, -97082, "folder exists"},
        {QS_StorageError_FolderNotFound, -97083, "folder not found"},
        {QS_StorageError_MetadataNotFound, -97100, "metadata not found"},
        {QS_StorageError_MetadataTypeMismatch, -97101, "metadata type mismatch"},
        {QS_StorageError_CancelledByUser, -97120, "cancelled by user"},
        {QS_StorageError_StreamCallbackError, -97121, nullptr},
        {QS_StorageError_CompareError, -97140, nullptr},
    };
    for (const Code& code : codes) {
        EXPECT_EQ(code.value, code.number);
        const TovinText* message = TovinText::Find(code.number);
        if (code.text == nullptr) {
            EXPECT_EQ(message, nullptr) << code.number;
        } else {
            // This must be an ASSERT, as the next line dereferences the message; the price is that
            // a missing one ends the test before the remaining codes.
            ASSERT_NE(message, nullptr) << code.number;
            EXPECT_EQ(message->GetText(), code.text) << code.number;
        }
    }
    // Checked by value alone, with no statement about a message. It is the status that exception
    // number -69012 translates to.
    EXPECT_EQ(QS_StorageError_NotImplemented, -97013);
}
