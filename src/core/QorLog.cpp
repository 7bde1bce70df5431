/*
 * Keeps a trace log for the engine: the name of the log file found sets the trace switches, and a
 * suspended log can be continued in the same file. Open first tries to resume at the saved
 * position and otherwise searches by name. Close and EndTrace(false) save that position and close
 * the file but keep its object and path, which Resume needs. The dump methods write nothing while
 * the log is not open.
 */
#include "core/QorLog.h"

#include <cstdio>
#include <new>
#include <string>

#include "core/CommonFile.h"

namespace {

constexpr size_t kBytesPerDumpLine = 64;

std::string Prefix(uint32_t callNumber, bool output)
{
    char text[16];
    std::snprintf(text, sizeof text, output ? "%d<" : "%d>", static_cast<int>(callNumber));
    return text;
}

} // namespace

QorLog::QorLog()
{
    QorLog::Initialize();
}

QorLog::~QorLog()
{
    // Calls the base version because this class's own Close only suspends.
    CommonLog::Close();
}

void QorLog::Initialize()
{
    callNumber = 0;
    savedPosition = 0;
    fullTrace = false;
    callTrace = false;
    commandTrace = false;
    SetMaxFileSize(kDefaultMaxFileSize);
}

bool QorLog::Close()
{
    return EndTrace(false);
}

bool QorLog::EndTrace(bool closeFully)
{
    if (closeFully) {
        savedPosition = 0;
        return CommonLog::Close();
    }
    // The closing text goes out before the position is read, so a resumed log continues behind it.
    // If the seek fails, the earlier savedPosition stays.
    if (open) {
        PrintLine("%s", kEndTraceText);
        open = false;
    }
    if (file != nullptr) {
        uint64_t position = 0;
        if (file->Seek(0, CommonFile::kSeekCurrent, &position) == CommonFile::kOk)
            savedPosition = position;
        file->Close();
    }
    return true;
}

bool QorLog::Resume()
{
    // Opens an existing file only, so a log deleted while suspended is not recreated: the file is
    // detached and Open goes on to its search.
    if (file->Open(path.c_str(), CommonFile::kCreationExisting,
                   CommonFile::kAccessRead | CommonFile::kAccessWrite,
                   CommonFile::kShareDenyNone) == CommonFile::kOk) {
        open = true;
        file->Seek(static_cast<int64_t>(savedPosition), CommonFile::kSeekBegin, nullptr);
        PrintLine("\r\n----- Debug output started %s ----- \r\n\r\n", StartTimeText().c_str());
        return true;
    }
    DetachFile();
    return false;
}

bool QorLog::Open(uint64_t maximum)
{
    if (maximum == 0)
        maximum = GetMaxFileSize();
    // Opening an open log changes nothing, in particular not the trace switches.
    if (open)
        return true;
    // A resumed log returns here and so keeps the trace switches it had before.
    if (file != nullptr && !path.empty() && Resume())
        return true;
    savedPosition = 0;
    struct Traces
    {
        bool full, call, command;
    };
    // The rows must stay in the order of the names below, since found indexes them: 1 means full
    // and call without command.
    static constexpr Traces kTraces[] = {{true, true, true}, {true, true, false}, {false, false, true}};
    const int found = OpenFirstLogFile(
        {{u"tovin_ryxfull.log", true}, {u"tovin_ryxapi.log", true}, {u"tovin_ryx.log", false}}, maximum);
    if (found < 0)
        return false;
    fullTrace = kTraces[found].full;
    callTrace = kTraces[found].call;
    commandTrace = kTraces[found].command;
    return true;
}

void QorLog::DumpCallData(uint32_t number, uint32_t length, const void* bytes, bool output)
{
    if (!open)
        return;
    try {
        const std::string prefix = Prefix(number, output);
        if (length == 0 || bytes == nullptr) {
            PrintLine("%s", prefix.c_str());
            return;
        }
        const auto* data = static_cast<const uint8_t*>(bytes);
        for (uint32_t offset = 0; offset < length; offset += kBytesPerDumpLine) {
            const uint32_t count = length - offset < kBytesPerDumpLine ? length - offset : kBytesPerDumpLine;
            std::string text = prefix;
            // A full line holds 16 words, so 16 * 11 + 26 = 202 characters are reserved at once.
            text.reserve((count / 4) * 11 + 26);
            AppendWords(text, data + offset, count);
            PrintLine("%s", text.c_str());
        }
    } catch (const std::bad_alloc&) {
        // a dump that cannot get its line buffer is left out
    }
}

void QorLog::DumpCallString(uint32_t number, std::u16string_view text)
{
    if (!open)
        return;
    try {
        const std::string bytes = WideBytesWithTerminator(text);
        std::string line = Prefix(number, false);
        AppendWords(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        PrintLine("%s", line.c_str());
    } catch (const std::bad_alloc&) {
    }
}

void QorLog::DumpCallString(uint32_t number, const char16_t* text)
{
    // A null pointer is dumped as an empty text, so its line still appears.
    DumpCallString(number, text != nullptr ? std::u16string_view(text) : std::u16string_view());
}

QorLog& GetEngineLog()
{
    static QorLog log;
    return log;
}
