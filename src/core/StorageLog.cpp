/*
 * Writes numbered entries for API calls to a log file and, if the mirror is on, copies some of
 * them to the debug trace. The variadic methods hand their arguments to TraceCallV or TraceLineV,
 * which format the text and pass it to WriteNumbered for the number and, in the full file, the
 * thread. TraceCall takes a new number; the other entries and the dumps use the current one.
 * Entries from TraceLineV appear only when Open has found the full or the API file.
 */
#include "core/StorageLog.h"

#include <cstdio>
#include <new>

#include "platform/Paths.h"
#include "platform/Thread.h"

namespace Storage {

const char* const kLibraryVersionText = "0.1.0.0";

namespace {

constexpr size_t kCallBuffer = 2048; // TraceCall and TraceContinue
constexpr size_t kLineBuffer = 4096; // slot 4 and TraceLine
constexpr size_t kBytesPerDumpLine = 64;

// Maps a level mask to a debug trace level, testing the largest bound first: 0x10000000 gives 4,
// the default 0x200 gives 1, and 100 or less gives 3.
uint64_t TraceLevelFor(uint64_t mask)
{
    if (mask > 0x0FFFFFFF)
        return 4;
    if (mask > 100)
        return 1;
    return 3;
}

} // namespace

StorageLog::StorageLog()
{
    StorageLog::Initialize();
}

// Closed while still a StorageLog, so that the end-of-trace line is an entry like any other.
StorageLog::~StorageLog()
{
    Close();
}

void StorageLog::Initialize()
{
    opened = false;
    apiTrace = false;
    fullTrace = false;
    debugMirror = false;
    sequenceNumber = 0;
    levelMask = kDefaultLevelMask;
    configuredMaxFileSize = kDefaultMaxFileSize;
}

void StorageLog::SetLevel(uint64_t mask)
{
    // Stored before the entry below is written. The debug trace's own level follows the mask only
    // while the mirror is on.
    levelMask = mask;
    CommonLog::SetLevel(mask);
    if (debugMirror)
        SetDebugTraceLevel(static_cast<int32_t>(TraceLevelFor(mask)));
    if (IsOpen())
        PrintLine("Logging Level: %llu", static_cast<unsigned long long>(mask));
}

bool StorageLog::IsSilent() const
{
    // The mirror counts as a destination only if it is on, the mask is not 0 and the debug trace
    // accepts lines.
    return !IsOpen() && !(debugMirror && levelMask != 0 && DebugTraceTakesLines());
}

bool StorageLog::Open()
{
    if (IsOpen())
        return true; // the trace switches belong to the file already in use
    struct Traces
    {
        bool api, full;
    };
    // Must stay in the order of the file names below, because found is an index into both.
    static constexpr Traces kTraces[] = {{true, true}, {true, false}, {false, false}};
    const int found = OpenFirstLogFile(
        {{u"QS_Storage_full.log", true}, {u"QS_Storage_api.log", true}, {u"QS_Storage.log", false}},
        configuredMaxFileSize);
    if (found < 0)
        return false;
    // The switches have to be set before the entries below, since PrintLine drops its text while
    // both are off. With the third file both stay off, so these three entries are not written
    // there.
    apiTrace = kTraces[found].api;
    fullTrace = kTraces[found].full;
    opened = true;
    std::string module = platform::ModuleFilePath(nullptr);
    if (module.size() > 511)
        module.resize(511);
    PrintLine("QS_Storage Version: %s", kLibraryVersionText);
    PrintLine("Logging Level: %llu", static_cast<unsigned long long>(levelMask));
    PrintLine("Process module name: %s", module.c_str());
    return true;
}

// ---- entries -------------------------------------------------------------------------------

void StorageLog::WriteNumbered(uint32_t number, const char* text, size_t bufferSize, bool mirror)
{
    char entry[kLineBuffer];
    // One byte is kept for the NUL: entries from TraceCallV hold at most 2047 characters, those
    // from TraceLineV at most 4095, number included.
    const size_t limit = (bufferSize < sizeof entry ? bufferSize : sizeof entry) - 1;
    int n = fullTrace ? std::snprintf(entry, limit + 1, "%d: %d: %s", static_cast<int>(number),
                                      static_cast<int>(platform::CurrentThreadId()), text)
                      : std::snprintf(entry, limit + 1, "%d: %s", static_cast<int>(number), text);
    entry[ProducedLength(n, limit)] = '\0';
    // The base version must be named here. A plain PrintLine would call this class's override,
    // which leads back through TraceLineV into this method without end. The "%s" keeps percent
    // signs in the finished entry from being read as a format.
    CommonLog::PrintLine("%s", entry);
    if (mirror && debugMirror && levelMask != 0)
        DebugTraceDetail("%s", entry);
}

void StorageLog::TraceCallV(bool newNumber, const char* format, va_list arguments)
{
    // Checked first, so a null format uses up no number.
    if (format == nullptr)
        return;
    char text[kCallBuffer];
    text[ProducedLength(std::vsnprintf(text, sizeof text, format, arguments), sizeof text - 1)] = '\0';
    const uint32_t number = newNumber ? NextSequenceNumber() : sequenceNumber.load();
    WriteNumbered(number, text, kCallBuffer, true);
}

void StorageLog::TraceCall(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceCallV(true, format, arguments);
    va_end(arguments);
}

void StorageLog::TraceContinue(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceCallV(false, format, arguments);
    va_end(arguments);
}

void StorageLog::TraceLineV(const char* format, va_list arguments)
{
    // Only the full and API files take these entries.
    if (!apiTrace && !fullTrace)
        return;
    if (format == nullptr)
        return;
    char text[kLineBuffer];
    // Three bytes stay free for the line break and the NUL: a text cut at 4093 characters puts
    // them at 4093, 4094 and 4095.
    size_t n = ProducedLength(std::vsnprintf(text, sizeof text, format, arguments), sizeof text - 3);
    text[n++] = '\r';
    text[n++] = '\n';
    text[n] = '\0';
    WriteNumbered(sequenceNumber, text, kLineBuffer, false);
}

void StorageLog::PrintLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceLineV(format, arguments);
    va_end(arguments);
}

void StorageLog::TraceLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceLineV(format, arguments);
    va_end(arguments);
}

void StorageLog::LogLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceLineV(format, arguments);
    va_end(arguments);
}

// ---- dumps ---------------------------------------------------------------------------------

void StorageLog::DumpWideString(std::u16string_view text)
{
    try {
        // The bytes include the terminator, so an empty text still gives an entry.
        const std::string bytes = WideBytesWithTerminator(text);
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%d>", static_cast<int>(sequenceNumber));
        std::string entry = prefix;
        AppendWords(entry, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        CommonLog::PrintLine("%s", entry.c_str());
        if (debugMirror && levelMask == 4)
            DebugTraceDetail("%s", entry.c_str());
    } catch (const std::bad_alloc&) {
        // a dump that cannot get its line buffer is left out
    }
}

void StorageLog::DumpBuffer(uint32_t length, const void* bytes, bool output)
{
    if (length == 0 || bytes == nullptr)
        return;
    try {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, output ? "%d<" : "%d>", static_cast<int>(sequenceNumber));
        const auto* data = static_cast<const uint8_t*>(bytes);
        std::string entry;
        // Enough for a full line of 16 words, 16 * 11 + 26; the same string is refilled for each
        // line.
        entry.reserve(202);
        for (uint32_t offset = 0; offset < length; offset += kBytesPerDumpLine) {
            // The last line takes what is left: 150 bytes are written as 64, 64 and 22.
            const uint32_t count = length - offset < kBytesPerDumpLine ? length - offset : kBytesPerDumpLine;
            entry = prefix;
            AppendWords(entry, data + offset, count);
            CommonLog::PrintLine("%s", entry.c_str());
            if (debugMirror && levelMask > 4)
                DebugTraceDetail("%s", entry.c_str());
        }
    } catch (const std::bad_alloc&) {
    }
}

} // namespace Storage
