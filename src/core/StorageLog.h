// The log of the exported API: one numbered entry per call, per result and per error, and dumps of
// argument buffers, with an optional mirror of the entries into the debug trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/CommonLog.h"

namespace Storage {

// The library's version text, four dot-separated numbers; the engine carries the same text.
extern const char* const kLibraryVersionText;

class StorageLog : public CommonLog
{
public:
    static constexpr uint64_t kDefaultLevelMask = 0x200;
    static constexpr uint64_t kDefaultMaxFileSize = 0xa00800;

    StorageLog();
    ~StorageLog() override;

    void Initialize() override;
    // A numbered entry with the current number, only in the full and API files.
    void PrintLine(const char* format, ...) override QS_PRINTF_FORMAT(2, 3);
    uint64_t GetLevel() const override { return levelMask; }
    void SetLevel(uint64_t mask) override;
    // The maximum size that the next Open uses (the API layer's view of the maximum): the
    // current file keeps the size it was opened with.
    uint64_t GetMaxFileSize() const override { return configuredMaxFileSize; }
    void SetMaxFileSize(uint64_t size) override { configuredMaxFileSize = size; }

    virtual uint64_t GetConfiguredMaxFileSize() const { return configuredMaxFileSize; }
    virtual void SetConfiguredMaxFileSize(uint64_t size) { configuredMaxFileSize = size; }
    virtual bool IsDebugMirror() const { return debugMirror; }
    virtual void SetDebugMirror(bool on) { debugMirror = on; }
    virtual uint32_t NextSequenceNumber() { return ++sequenceNumber; }
    virtual void DumpWideString(std::u16string_view text);
    virtual void DumpBuffer(uint32_t length, const void* bytes, bool output);
    // An entry with a new number, in every file.
    virtual void TraceCall(const char* format, ...) QS_PRINTF_FORMAT(2, 3);
    // An entry with the current number, in every file.
    virtual void TraceContinue(const char* format, ...) QS_PRINTF_FORMAT(2, 3);
    // An entry with the current number, only in the full and API files.
    virtual void TraceLine(const char* format, ...) QS_PRINTF_FORMAT(2, 3);

    // Opens the first of "QS_Storage_full.log", "QS_Storage_api.log" and "QS_Storage.log" that
    // exists (each looked for in the log folder first, then in the fallbacks of an unfixed
    // folder) and writes the version, level and module entries.
    bool Open();

    bool IsOpened() const { return opened; }
    bool IsApiTrace() const { return apiTrace; }
    bool IsFullTrace() const { return fullTrace; }
    // No file is open and nothing is mirrored: an entry goes nowhere, so a writer need neither
    // format it nor wait for the log's lock (a call still takes its number).
    bool IsSilent() const;
    uint32_t GetSequenceNumber() const { return sequenceNumber; }

    // The names the API layer uses. Its texts are finished entries, never formats.
    bool GetWrap() const { return IsWrapEnabled(); }
    void SetWrap(bool enabled) { SetWrapEnabled(enabled); }
    bool IsTraceEchoOn() const { return IsDebugMirror(); }
    void SetTraceEcho(bool on) { SetDebugMirror(on); }
    uint32_t NextCallNumber() { return NextSequenceNumber(); }
    void LogCall(const char* text) { TraceCall("%s", text != nullptr ? text : ""); }
    void LogResult(const char* text) { TraceContinue("%s", text != nullptr ? text : ""); }
    void LogError(const char* text) { TraceLine("%s", text != nullptr ? text : ""); }
    void LogLine(const char* format, ...) QS_PRINTF_FORMAT(2, 3);

private:
    // Composes "%d: %s" (or "%d: %d: %s" with the thread in the full file) within the buffer size
    // and writes it; `mirror` lets the entry go to the debug trace as well.
    void WriteNumbered(uint32_t number, const char* text, size_t bufferSize, bool mirror);
    void TraceCallV(bool newNumber, const char* format, va_list arguments);
    void TraceLineV(const char* format, va_list arguments);

    bool opened = false;
    bool apiTrace = false;
    bool fullTrace = false;
    // Numbers advance on every call, open or not, from any thread.
    std::atomic<uint32_t> sequenceNumber{0};
    std::atomic<uint64_t> levelMask{kDefaultLevelMask};
    uint64_t configuredMaxFileSize = kDefaultMaxFileSize;
    std::atomic<bool> debugMirror{false};
};

} // namespace Storage
