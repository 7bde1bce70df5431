// Conversions between the client's QS_String records and the library's UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qs_storage.h"

namespace QsString {

// The text of an input record. Reads at most `size` characters of the buffer: a text ends at
// its first NUL or at the end of the buffer. A size without a buffer raises "Bad Parameter"
// (-69003); no buffer at all, or an unknown encoding, gives an empty text.
std::string ToString(const QS_String* record);

// Fills an output record: 0; -97010 when the text and its NUL do not fit (the buffer is left
// as it was and `lengthOut` already holds the length needed without the NUL); -97038 for an
// unknown encoding, a null record, or a size without a buffer. The buffer is zeroed up to its
// size before the text goes in.
int32_t AssignFromString(QS_String* record, std::string_view utf8, uint32_t* lengthOut);

} // namespace QsString

// A copy with every '/' turned into '\'.
std::string ToBackslashPath(std::string_view path);
