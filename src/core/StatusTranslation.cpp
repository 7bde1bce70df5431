/*
 * Turns engine statuses and library exception numbers into interface codes, and caught exceptions
 * into numbers. Both translators look in a table of single values first and fall back on rules for
 * whole ranges, so a table entry overrides its range. ExceptionToStatus stands apart: it logs the
 * exception and returns the library's number, which still has to go through
 * TranslateTovinException to become an interface code.
 */
#include "core/StatusTranslation.h"

#include <cstdio>

#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "qs_storage.h"

namespace Api {

namespace {

// One table row. The 64-bit key holds unsigned engine statuses and negative exception numbers
// alike, without either changing its value in the comparison.
struct Translation
{
    int64_t from;
    int32_t to;
};

// Without its own row, status 0x30005 would fall to the class rule and be reported as a device
// error.
constexpr int32_t kUnnamedMediaState = -97072;

// Engine statuses whose code differs from the one of their class.
constexpr Translation kEngineStatuses[] = {
    {0x10001, QS_StorageError_DeviceError},          {0x10004, QS_StorageError_DeviceNotReady},
    {0x20004, QS_StorageError_InvalidOperation},     {0x20006, QS_StorageError_CancelledByUser},
    {0x20009, QS_StorageError_InvalidHandle},        {0x2000a, QS_StorageError_CompareError},
    {0x2000b, QS_StorageError_MediaError},           {0x30000, QS_StorageError_DeviceNotReady},
    {0x30004, QS_StorageError_MediaError},           {0x30005, kUnnamedMediaState},
    {0x40000, QS_StorageError_ComponentUnavailable}, {0x60001, QS_StorageError_ReadWriteError},
    {0x60003, QS_StorageError_ReadWriteError},       {0x70005, QS_StorageError_MediaError},
    {0x70006, QS_StorageError_MediaError},
};

// Library exception numbers with their code.
constexpr Translation kExceptionNumbers[] = {
    {-97120, QS_StorageError_CancelledByUser},
    {-69001, QS_StorageError_CancelledByUser},
    {-97030, QS_StorageError_InvalidFile},
    {-69018, QS_StorageError_InvalidFile},
    {-92022, QS_StorageError_InvalidFile},
    {-69000, QS_StorageError_InvalidMetadata},
    {-69002, QS_StorageError_FatalError},
    {-69010, QS_StorageError_FatalError},
    {-69003, QS_StorageError_InvalidParameter},
    {-69004, QS_StorageError_DeviceError},
    {-69005, QS_StorageError_DeviceError},
    {-69006, QS_StorageError_NotEnoughFreeStorage},
    {-69007, QS_StorageError_FileNotFound},
    {-69008, QS_StorageError_FolderNotFound},
    {-69009, QS_StorageError_CompareError},
    {-92021, QS_StorageError_CompareError},
    {-51002, QS_StorageError_CompareError},
    {-69011, QS_StorageError_InvalidOperation},
    {-69012, QS_StorageError_NotImplemented},
    {-69013, QS_StorageError_BufferOverflow},
    {-69014, QS_StorageError_StreamCallbackError},
    {-69015, QS_StorageError_ReadWriteError},
    {-69016, QS_StorageError_InvalidLayerBreak},
    {-69017, QS_StorageError_ComponentUnavailable},
    {-92039, QS_StorageError_ComponentUnavailable},
    {-92040, QS_StorageError_ComponentUnavailable},
    {-69019, QS_StorageError_FileExists},
    {-10004, QS_StorageError_FileExists},
    {-69020, QS_StorageError_MediaError},
    {-92028, QS_StorageError_MediaError},
    {-69021, QS_StorageError_NotSupported},
    {-96010, QS_StorageError_NotSupported},
    {-10005, QS_StorageError_FileNotFound},
    {-10008, QS_StorageError_FileNotFound},
    {-10010, QS_StorageError_FileNotFound},
    {-10014, QS_StorageError_InvalidFolder},
    {-92001, QS_StorageError_DeviceNotReady},
    {-92003, QS_StorageError_DeviceNotReady},
    {-92004, QS_StorageError_DeviceNotReady},
    {-92000, QS_StorageError_DeviceError},
    {-92002, QS_StorageError_DeviceError},
    {-92026, QS_StorageError_DeviceError},
    {-92027, QS_StorageError_DeviceError},
    {-92034, QS_StorageError_DeviceError},
    {-92035, QS_StorageError_DeviceError},
    {-92029, QS_StorageError_ReadWriteError},
    {-92030, QS_StorageError_ReadWriteError},
    {-92031, QS_StorageError_ReadWriteError},
    {-92032, QS_StorageError_ReadWriteError},
    {-92036, QS_StorageError_ComError},
    {-92037, QS_StorageError_ComError},
    {-92038, QS_StorageError_DeviceLocked},
    {-96006, QS_StorageError_InvalidLanguageCode},
    {-96012, QS_StorageError_InvalidAccess},
    {-96016, QS_StorageError_InvalidAccess},
};

// Both ends belong to the range. Some numbers inside it, such as -96006, -96010 and -96012, have
// rows of their own in the table above, while -96016 lies just outside and depends on its row.
constexpr int32_t kFirstDomError = -96015;
constexpr int32_t kLastDomError = -96000;
// Raw media stream errors carry sense data in their low 24 bits under this upper byte.
constexpr uint32_t kMediaStreamErrorByte = 0x7F;
constexpr int32_t kUserCancelled = -19012;
constexpr size_t kExceptionLineBuffer = 512;

// Linear search that returns the first match, or null when the value has no row; the pointer
// refers to a static table and stays valid.
template <size_t N> const Translation* Lookup(const Translation (&table)[N], int64_t value)
{
    for (const Translation& entry : table)
        if (entry.from == value)
            return &entry;
    return nullptr;
}

// The fallback for statuses without a row, judged by the upper 16 bits: 0x70002 gives the invalid
// media type code, 0x50001 a device error, and 0x10002 gives 0 because it lies below 0x20000.
int32_t EngineClassCode(uint32_t status)
{
    switch (status >> 16) {
    case 0x6:
        return QS_StorageError_ReadWriteError;
    case 0x7:
        return QS_StorageError_InvalidMediaType;
    default:
        return status >= 0x20000 ? QS_StorageError_DeviceError : 0;
    }
}

int32_t ExceptionCode(int32_t number)
{
    // The table has to come before the range test: -96010 means "not supported" here, but the
    // range would make it an invalid metadata name.
    if (const Translation* entry = Lookup(kExceptionNumbers, number))
        return entry->to;
    if (number >= kFirstDomError && number <= kLastDomError)
        return QS_StorageError_InvalidMetadataName;
    // The cast makes the shift unsigned, so that a negative number does not bring copies of its
    // sign bit along. 0x7F031100, for example, leaves 0x7F and counts as a read/write error.
    if ((static_cast<uint32_t>(number) >> 24) == kMediaStreamErrorByte)
        return QS_StorageError_ReadWriteError;
    return QS_StorageError_FatalError;
}

} // namespace

int32_t TranslateQorError(uint32_t engineStatus)
{
    if (engineStatus == 0)
        return 0;
    const Translation* entry = Lookup(kEngineStatuses, engineStatus);
    // A row can make an error even of a status below 0x20000: 0x10001 becomes a device error,
    // whereas its neighbour 0x10002 becomes 0.
    const int32_t code = entry != nullptr ? entry->to : EngineClassCode(engineStatus);
    // Statuses that translate to 0 are not logged, so warnings leave no error line.
    if (code != 0)
        ApiLogError(LogCategory::Always, "Qor Error [0x%08x] received, translating to QS_StorageError [%d]",
                    engineStatus, static_cast<int>(code));
    return code;
}

int32_t TranslateTovinException(int32_t exceptionNumber)
{
    if (exceptionNumber == 0)
        return 0;
    const int32_t code = ExceptionCode(exceptionNumber);
    ApiLogError(LogCategory::Always,
                "TovinException number [%d] received, translating to QS_StorageError [%d]",
                static_cast<int>(exceptionNumber), static_cast<int>(code));
    return code;
}

int32_t LogAndTranslateTovinException(const TovinException& exception)
{
    // This call already logs the number and its code, unless the number is 0; the entry below adds
    // message and detail.
    const int32_t code = TranslateTovinException(exception.GetNumber());
    ApiLogError(LogCategory::Always,
                "TovinException [%d [%s (%s)]] received, translating to QS_StorageError [%d]",
                static_cast<int>(exception.GetNumber()), exception.GetMessage().c_str(),
                exception.GetDetail().c_str(), static_cast<int>(code));
    return code;
}

// Meant for the frame of an exported function, where no exception may pass. The work sits inside
// the try block because formatting and text conversion can throw themselves, and an exception
// leaving a noexcept function ends the process.
int32_t ExceptionToStatus(const std::exception& exception) noexcept
{
    try {
        TovinException caught = TovinException::TovinExceptionFromStd(exception);
        // Replaced before logging, so that the log line and the returned number agree. The table
        // has no row for -19012, which would otherwise translate to a fatal error.
        if (caught.GetNumber() == kUserCancelled)
            caught = TovinException(Messages::StatusCancelledByUser);
        if (Storage::StorageLog* log = GetApiLog()) {
            char line[kExceptionLineBuffer];
            // Longer messages are cut to 511 characters plus the NUL.
            std::snprintf(line, sizeof line, "Error #%d: %s", static_cast<int>(caught.GetNumber()),
                          Utf8ToAnsi(caught.GetMessage()).c_str());
            log->LogError(line);
        }
        return caught.GetNumber();
    } catch (...) {
        // Already an interface code, unlike the number returned above. Translating it again does
        // no harm, since it has no row and falls back to the same code.
        return QS_StorageError_FatalError;
    }
}

} // namespace Api
