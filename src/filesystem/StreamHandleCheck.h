// The empty-handle check of the stream-volume handles: one trace line naming the method, then the
// internal-error FileException naming the check's own source and line.
#pragma once

#include <cstdint>

[[noreturn]] void ThrowEmptyStreamHandle(const char* method, const char* source, uint32_t methodLine,
                                         uint32_t checkLine);
