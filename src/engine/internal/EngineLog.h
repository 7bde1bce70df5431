// The engine's view of its log (the global QorLog): the two trace switches and the writes the
// engine makes. Every engine file writes through these.
#pragma once

#include <cstdint>
#include <string>

namespace EngineLog {

bool CallTraceOn();
bool CommandTraceOn();
bool IsOpen();

// One complete time-stamped line, and raw text without a line end.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Raw(const char* format, ...) __attribute__((format(printf, 1, 2)));

uint32_t NextCallNumber();
void DumpCallData(uint32_t callNumber, uint32_t length, const void* bytes, bool output);

bool Open();
void EndTrace(bool closeFully);
void SetFolder(const std::u16string& folder);
std::u16string Folder();
uint64_t MaxFileSize();
void SetMaxFileSize(uint64_t size);

} // namespace EngineLog
