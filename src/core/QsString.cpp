/*
 * Moves text between the client's typed, sized buffers and UTF-8 strings. Reading stops at the
 * first NUL or the record's size and then converts by encoding; writing converts first and then
 * checks the fit in characters of the target encoding. Bad records raise an exception on input but
 * give a status code on output.
 */
#include "core/QsString.h"

#include <algorithm>
#include <cstring>

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"

namespace QsString {

namespace {

template <class Char> std::basic_string<Char> BoundedText(const void* buffer, uint64_t size)
{
    const auto* text = static_cast<const Char*>(buffer);
    uint64_t length = 0;
    // The size is tested before the character is read, so a full buffer without a NUL is not
    // overrun: size 4 holding "abcd" gives four characters.
    while (length < size && text[length] != Char(0))
        ++length;
    return std::basic_string<Char>(text, static_cast<size_t>(length));
}

template <class Char>
int32_t Fill(QS_String* record, const std::basic_string<Char>& text, uint32_t* lengthOut)
{
    // Set before the fit is checked, so a caller can pass size 0 with no buffer, read the length
    // and come back with length + 1.
    if (lengthOut != nullptr)
        *lengthOut = static_cast<uint32_t>(std::min<uint64_t>(text.size(), UINT32_MAX));
    // Equality fails too, because the NUL needs a place: five characters need size 6.
    if (text.size() >= record->size)
        return QS_StorageError_BufferOverflow;
    auto* buffer = static_cast<Char*>(record->buffer);
    std::fill(buffer, buffer + record->size, Char(0));
    std::copy(text.begin(), text.end(), buffer);
    return 0;
}

} // namespace

std::string ToString(const QS_String* record)
{
    if (record == nullptr)
        return std::string();
    if (record->size > 0 && record->buffer == nullptr)
        throw TovinException(Messages::VolBadParameter).SetDetail("Invalid QS_String buffer");
    if (record->buffer == nullptr)
        return std::string();
    switch (record->type) {
    case QS_StringType_Ansi:
        return AnsiToUtf8(BoundedText<char>(record->buffer, record->size));
    case QS_StringType_Utf8:
        return BoundedText<char>(record->buffer, record->size);
    case QS_StringType_Utf16:
        return WideToUtf8(BoundedText<char16_t>(record->buffer, record->size));
    default:
        return std::string();
    }
}

int32_t AssignFromString(QS_String* record, std::string_view utf8, uint32_t* lengthOut)
{
    if (record == nullptr)
        return QS_StorageError_InvalidParameter;
    const bool knownType = record->type == QS_StringType_Ansi || record->type == QS_StringType_Utf8 ||
                           record->type == QS_StringType_Utf16;
    if (!knownType)
        return QS_StorageError_InvalidParameter;
    if (record->size > 0 && record->buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    switch (record->type) {
    case QS_StringType_Ansi:
        return Fill(record, Utf8ToAnsi(utf8), lengthOut);
    case QS_StringType_Utf8:
        return Fill(record, std::string(utf8), lengthOut);
    // Only UTF-16 can arrive here, as unknown types were turned away above.
    default:
        return Fill(record, Utf8ToWide(utf8), lengthOut);
    }
}

} // namespace QsString

std::string ToBackslashPath(std::string_view path)
{
    std::string result(path);
    // Bytes of multibyte UTF-8 characters are 0x80 or higher, so none can be mistaken for a slash.
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}
