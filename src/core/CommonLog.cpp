#include "core/CommonLog.h"

#include <cstdio>
#include <cstring>

#include "core/TextConversion.h"
#include "core/CommonFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"
#include "platform/Time.h"

namespace {

size_t FolderLength(const char16_t* folder, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && folder[n] != u'\0')
        ++n;
    return n;
}

// The path with "(k)" inserted before the file name's last dot, or appended without one.
std::u16string NumberedPath(const std::u16string& base, int k)
{
    const char16_t insert[] = {u'(', static_cast<char16_t>(u'0' + k), u')', u'\0'};
    size_t slash = base.find_last_of(u'/');
    size_t dot = base.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return base + insert;
    return base.substr(0, dot) + insert + base.substr(dot);
}

} // namespace

CommonLog::CommonLog()
{
    mutex.Create(nullptr);
    CommonLog::Initialize();
}

CommonLog::~CommonLog()
{
    CommonLog::Close();
    mutex.Close();
}

void CommonLog::Initialize()
{
    DetachFile();
    open = false;
    std::memset(line, 0, sizeof line);
    std::memset(folder, 0, sizeof folder);
    maxFileSize = 0;
    wrapPosition = 0;
    level = 0;
    BuildScrambleTable(scrambleTable);
    scramble = false;
    lineOpen = false;
    folderFixed = false;
    wrap = true;
    timeStamps = true;
}

void CommonLog::DetachFile()
{
    if (file != nullptr) {
        file->Close();
        file.reset();
    }
    path.clear();
}

bool CommonLog::Close()
{
    if (open) {
        PrintLine("%s", kEndTraceText);
        open = false;
    }
    DetachFile();
    return true;
}

// ---- settings ------------------------------------------------------------------------------

std::u16string CommonLog::GetLogFolder() const
{
    return std::u16string(folder, FolderLength(folder, kFolderSize));
}

void CommonLog::SetLogFolder(std::u16string_view text, bool fixed)
{
    size_t n = text.size() < kFolderSize - 1 ? text.size() : kFolderSize - 1;
    // An embedded NUL ends the folder, as it would end a C string.
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == u'\0') {
            n = i;
            break;
        }
    }
    std::memset(folder, 0, sizeof folder);
    if (n > 0)
        std::memcpy(folder, text.data(), n * sizeof(char16_t));
    folderFixed = fixed;
}

void CommonLog::SetMaxFileSize(uint64_t size)
{
    maxFileSize = size;
    if (wrapPosition > maxFileSize)
        wrapPosition = 0;
}

void CommonLog::SetWrapPosition(uint64_t position)
{
    wrapPosition = position > maxFileSize ? 0 : position;
}

void CommonLog::MarkWrapPosition()
{
    if (!open)
        return;
    CommonMutexLock guard(mutex);
    uint64_t position = 0;
    if (file != nullptr && file->Seek(0, CommonFile::kSeekCurrent, &position) == CommonFile::kOk)
        wrapPosition = position > maxFileSize ? 0 : position;
}

void CommonLog::WrapIfFullUnlocked()
{
    uint64_t position = 0;
    if (file == nullptr || file->Seek(0, CommonFile::kSeekCurrent, &position) != CommonFile::kOk)
        return;
    if (position >= maxFileSize && wrap)
        file->Seek(static_cast<int64_t>(wrapPosition), CommonFile::kSeekBegin, nullptr);
}

// ---- opening -------------------------------------------------------------------------------

void CommonLog::UseDefaultFolder(int mode)
{
    std::string base;
    if (mode == 0) {
        base = platform::CurrentFolder();
    } else {
        // The per-user temporary folder: a shared one would let other users plant the log file.
        base = platform::UserTemporaryFolder();
        if (!base.empty())
            base += "RyxStorageEngine";
    }
    std::u16string wide = Utf8ToWide(base);
    if (wide.size() > kMaxPathLength - 1)
        wide.clear();
    SetLogFolder(std::u16string_view(wide), false);
}

bool CommonLog::CreateLogFile(std::u16string_view name)
{
    const size_t folderLength = FolderLength(folder, kFolderSize);
    // An empty folder would put the file at the root of the file system.
    if (folderLength == 0 || name.empty() || folderLength + name.size() + 2 > kMaxPathLength)
        return false;
    std::u16string first(folder, folderLength);
    first += u'/';
    first += name;

    auto candidate = std::make_unique<CommonFile>();
    candidate->SetRefuseLinks(true);
    if (candidate->Open(first.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                        CommonFile::kShareDenyNone) != CommonFile::kOk)
        return false; // a log file is never created where none exists
    candidate->Close();

    std::u16string attempt = first;
    for (int k = 1; k <= 10; ++k) {
        if (attempt.size() < kMaxPathLength &&
            candidate->Open(attempt.c_str(), CommonFile::kCreationCreate,
                            CommonFile::kAccessRead | CommonFile::kAccessWrite,
                            CommonFile::kShareDenyWrite) == CommonFile::kOk) {
            DetachFile();
            file = std::move(candidate);
            path = attempt;
            return true;
        }
        if (k < 10)
            attempt = NumberedPath(first, k);
    }
    return false;
}

bool CommonLog::OpenLogFile(std::u16string_view name, uint64_t maximum, bool scrambled)
{
    if (open)
        return true;
    if (folder[0] == u'\0')
        UseDefaultFolder(0);
    // Not through the slot: the API log gives it the meaning of the next open's size.
    CommonLog::SetMaxFileSize(maximum < kMinimumFileSize ? kMinimumFileSize : maximum);
    if (!CreateLogFile(name)) {
        if (folderFixed)
            return false;
        UseDefaultFolder(0);
        if (!CreateLogFile(name)) {
            UseDefaultFolder(1);
            if (!CreateLogFile(name))
                return false;
        }
    }
    if (file == nullptr)
        return false;
    scramble = scrambled;

    const std::string started = StartTimeText();
    std::string program = platform::ModuleFilePath(nullptr);
    if (program.size() > 1023)
        program.resize(1023);

    CommonMutexLock guard(mutex);
    int n = std::snprintf(line, sizeof line, "\r\n%s (id=%d)----- Debug output started %s ----- \r\n\r\n",
                          program.c_str(), static_cast<int>(platform::CurrentProcessId()), started.c_str());
    open = WritePieceUnlocked(line, ProducedLength(n, sizeof line - 1));
    file->Flush();
    return true;
}

int CommonLog::OpenFirstLogFile(std::initializer_list<LogFileChoice> choices, uint64_t maximum)
{
    const std::u16string start = GetLogFolder();
    const bool fixed = folderFixed;
    int index = 0;
    for (const LogFileChoice& choice : choices) {
        CommonLog::SetLogFolder(std::u16string_view(start), fixed);
        if (OpenLogFile(choice.name, maximum, choice.scrambled))
            return index;
        ++index;
    }
    // The next open searches the log folder again, not the last fallback.
    CommonLog::SetLogFolder(std::u16string_view(start), fixed);
    return -1;
}

// ---- writing -------------------------------------------------------------------------------

bool CommonLog::WritePieceUnlocked(char* data, size_t length)
{
    if (file == nullptr)
        return false;
    if (length == 0)
        return true;
    uint64_t position = 0;
    if (file->Seek(0, CommonFile::kSeekCurrent, &position) != CommonFile::kOk)
        return false;
    if (scramble)
        ScrambleLogBytes(reinterpret_cast<uint8_t*>(data), length, position, scrambleTable);
    uint32_t written = 0;
    return file->Write(data, static_cast<uint32_t>(length), &written) == CommonFile::kOk && written == length;
}

void CommonLog::EmitUnlocked(size_t length)
{
    uint64_t position = 0;
    if (file == nullptr || file->Seek(0, CommonFile::kSeekCurrent, &position) != CommonFile::kOk) {
        open = false;
        return;
    }
    if (position < maxFileSize) {
        if (!WritePieceUnlocked(line, length))
            open = false;
        file->Flush();
    }
    WrapIfFullUnlocked();
}

void CommonLog::PrintLineV(const char* format, va_list arguments)
{
    if (!open || format == nullptr)
        return;
    CommonMutexLock guard(mutex);
    // Everything before the closing CR LF takes at most 2045 bytes.
    constexpr size_t kTextLimit = kLineSize - 3;
    size_t n = 0;
    if (lineOpen) {
        line[n++] = '\r';
        line[n++] = '\n';
    }
    if (timeStamps) {
        std::string stamp = TimeStamp();
        std::memcpy(line + n, stamp.data(), stamp.size());
        n += stamp.size();
    }
    n += ProducedLength(std::vsnprintf(line + n, kTextLimit - n + 1, format, arguments), kTextLimit - n);
    line[n++] = '\r';
    line[n++] = '\n';
    line[n] = '\0';
    lineOpen = false;
    EmitUnlocked(n);
}

void CommonLog::PrintLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintLineV(format, arguments);
    va_end(arguments);
}

void CommonLog::Print(const char* format, ...)
{
    if (!open || format == nullptr)
        return;
    CommonMutexLock guard(mutex);
    va_list arguments;
    va_start(arguments, format);
    int produced = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    size_t n = ProducedLength(produced, sizeof line - 1);
    lineOpen = !(n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n');
    EmitUnlocked(n);
}

void CommonLog::HexDump(const void* bytes, uint32_t length)
{
    if (!open || (bytes == nullptr && length != 0))
        return;
    CommonMutexLock guard(mutex);
    const auto* data = static_cast<const uint8_t*>(bytes);
    char piece[96];
    uint32_t offset = 0;
    for (; length - offset >= 16; offset += 16) {
        const uint8_t* b = data + offset;
        int n = std::snprintf(piece, sizeof piece,
                              "%08x: %02x %02x %02x %02x %02x %02x %02x %02x - "
                              "%02x %02x %02x %02x %02x %02x %02x %02x\r\n",
                              offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                              b[11], b[12], b[13], b[14], b[15]);
        if (!WritePieceUnlocked(piece, static_cast<size_t>(n))) {
            open = false;
            return;
        }
    }
    std::string tail;
    if (offset < length) {
        std::snprintf(piece, sizeof piece, "%08x: ", offset);
        tail = piece;
        uint32_t i = offset;
        if (length - i > 8) {
            const uint8_t* b = data + i;
            std::snprintf(piece, sizeof piece, "%02x %02x %02x %02x %02x %02x %02x %02x - ", b[0], b[1], b[2],
                          b[3], b[4], b[5], b[6], b[7]);
            tail += piece;
            i += 8;
        }
        for (; i < length; ++i) {
            std::snprintf(piece, sizeof piece, "%02x ", data[i]);
            tail += piece;
        }
    }
    tail += "\r\n";
    if (!WritePieceUnlocked(tail.data(), tail.size()))
        open = false;
}

// ---- time and words ------------------------------------------------------------------------

std::string CommonLog::StartTimeText()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t now = 0;
    if (!platform::CurrentUnixTime(now))
        now = 500000000; // the stand-in the header has always used when the clock cannot be read
    platform::CalendarTime local;
    platform::LocalCalendarTime(now, local);
    const int day = local.dayOfWeek >= 0 && local.dayOfWeek < 7 ? local.dayOfWeek : 0;
    const int month = local.month >= 1 && local.month <= 12 ? local.month - 1 : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[day], kMonths[month], local.day,
                  local.hour, local.minute, local.second, local.year);
    return text;
}

std::string CommonLog::TimeStampFor(uint32_t t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d ", static_cast<int>(t / 3600000),
                  static_cast<int>((t / 1000 % 3600) / 60), static_cast<int>(t / 1000 % 60),
                  static_cast<int>((t % 1000) / 10));
    return text;
}

std::string CommonLog::TimeStamp()
{
    return TimeStampFor(platform::TickCountMs());
}

void CommonLog::AppendWords(std::string& out, const uint8_t* bytes, size_t count)
{
    char word[16];
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t value = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                         static_cast<uint32_t>(bytes[i + 2]) << 16 |
                         static_cast<uint32_t>(bytes[i + 3]) << 24;
        std::snprintf(word, sizeof word, " 0x%08x", value);
        out += word;
    }
    if (i < count) {
        uint32_t value = 0;
        for (; i < count; ++i)
            value = value << 8 | bytes[i];
        std::snprintf(word, sizeof word, " 0x%08x", value);
        out += word;
    }
}

std::string CommonLog::WideBytesWithTerminator(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    bytes.append(2, '\0');
    return bytes;
}
