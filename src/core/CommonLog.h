// The library's text log file: one file, one mutex, a fixed line buffer, time-stamped lines, raw
// text, hex dumps, a size limit with wrap-around to a remembered position, optional scrambling of
// everything written, and the search for the folder the log lives in.
//
// A log is written only where its file already exists: creating the file (by hand) switches the
// log on, and which of several names exists chooses how much is traced. Nothing here ever fails
// towards its caller: a write error only silences the log until it is opened again.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/DebugTrace.h" // QS_PRINTF_FORMAT
#include "core/Locks.h"

class CommonFile;

class CommonLog
{
public:
    static constexpr size_t kLineSize = 2048;
    static constexpr size_t kFolderSize = 2048;   // characters, terminator included
    static constexpr size_t kMaxPathLength = 512; // characters of folder, "/" and name
    static constexpr uint64_t kMinimumFileSize = 4096;
    static constexpr size_t kScrambleTableSize = 8;
    static constexpr const char* kEndTraceText = "----------------- end trace -------------------\r\n";

    CommonLog();
    virtual ~CommonLog();
    CommonLog(const CommonLog&) = delete;
    CommonLog& operator=(const CommonLog&) = delete;

    // Resets all state; an attached file is closed first.
    virtual void Initialize();
    virtual bool IsOpen() const { return open; }
    // Writes the end-of-trace line when open, then detaches the file. Always true.
    virtual bool Close();
    // One line: a line end first when raw text left a line open, the time stamp, the text (cut so
    // that the line takes at most 2047 bytes) and CR LF.
    virtual void PrintLine(const char* format, ...) QS_PRINTF_FORMAT(2, 3);
    // Raw formatted text (cut at 2047 bytes), no time stamp and no line end.
    virtual void Print(const char* format, ...) QS_PRINTF_FORMAT(2, 3);
    // 16 bytes a line with offsets; not flushed, not limited by the maximum size.
    virtual void HexDump(const void* bytes, uint32_t length);
    virtual std::u16string GetLogFolder() const;
    // Keeps at most 2047 characters; `fixed` forbids falling back to other folders on open.
    virtual void SetLogFolder(std::u16string_view path, bool fixed);
    virtual uint64_t GetMaxFileSize() const { return maxFileSize; }
    virtual void SetMaxFileSize(uint64_t size);
    virtual uint64_t GetWrapPosition() const { return wrapPosition; }
    virtual void SetWrapPosition(uint64_t position);
    virtual bool IsWrapEnabled() const { return wrap; }
    virtual void SetWrapEnabled(bool enabled) { wrap = enabled; }
    // While open: the current file position becomes the wrap position (0 beyond the maximum).
    virtual void MarkWrapPosition();
    // With the mutex held: at or beyond the maximum with wrapping on, go back to the wrap position.
    virtual void WrapIfFullUnlocked();
    virtual uint64_t GetLevel() const { return level; }
    virtual void SetLevel(uint64_t value) { level = value; }

    void SetLogFolder(const char16_t* path, bool fixed)
    {
        SetLogFolder(path != nullptr ? std::u16string_view(path) : std::u16string_view(), fixed);
    }
    // The API layer's name for MarkWrapPosition.
    void SyncWrapPosition() { MarkWrapPosition(); }

    // Finds the existing file in the log folder (falling back to the current folder and the
    // temporary "RyxStorageEngine" folder unless the folder is fixed), opens it truncated and
    // writes the start header. True at once when already open.
    bool OpenLogFile(std::u16string_view name, uint64_t maximum, bool scrambled);
    // The existence test and the creation step of OpenLogFile in the current folder.
    bool CreateLogFile(std::u16string_view name);
    // 0: the process's current folder; 1: the temporary folder followed by "RyxStorageEngine".
    void UseDefaultFolder(int mode);

    // The line prefix "hh:mm:ss.cc " from the system tick count (hours not wrapped at 24).
    static std::string TimeStamp();
    static std::string TimeStampFor(uint32_t tickMs);

    // Scrambles bytes in place as they are written at `filePosition` onwards. Each byte depends
    // only on itself, the low 8 bits of its own offset and the table, so text written after a
    // wrap or a resume is scrambled consistently and any part of a file can be restored.
    static void ScrambleLogBytes(uint8_t* bytes, size_t length, uint64_t filePosition, const uint8_t* table);
    // The reader's inverse.
    static void UnscrambleLogBytes(uint8_t* bytes, size_t length, uint64_t filePosition,
                                   const uint8_t* table);
    // The table every log object derives.
    static void BuildScrambleTable(uint8_t* table);

    // The full path of the log file in use; empty before a file was created.
    const std::u16string& GetLogFilePath() const { return path; }
    bool IsScrambled() const { return scramble; }
    bool IsFolderFixed() const { return folderFixed; }
    bool HasTimeStamps() const { return timeStamps; }

protected:
    struct LogFileChoice
    {
        std::u16string_view name;
        bool scrambled;
    };
    // Opens the first of the names that exists (OpenLogFile each) and returns its index, or -1
    // with the log folder as it was. Every name is searched from the log folder: OpenLogFile
    // leaves the folder at its last fallback when a name is missing there.
    int OpenFirstLogFile(std::initializer_list<LogFileChoice> choices, uint64_t maximum);

    // The start header's time: "Www Mmm dd hh:mm:ss yyyy" in local time.
    static std::string StartTimeText();
    // Appends " 0x%08x" per 32-bit little-endian word; 1 to 3 remaining bytes form one more word,
    // packed most significant first.
    static void AppendWords(std::string& out, const uint8_t* bytes, size_t count);
    // The length that snprintf-style formatting left in a buffer of `limit` + 1 bytes.
    static size_t ProducedLength(int produced, size_t limit)
    {
        if (produced <= 0)
            return 0;
        return static_cast<size_t>(produced) < limit ? static_cast<size_t>(produced) : limit;
    }
    // The UTF-16 units little-endian, with a terminating NUL unit.
    static std::string WideBytesWithTerminator(std::u16string_view text);

    // PrintLine's body over a va_list (no virtual dispatch).
    void PrintLineV(const char* format, va_list arguments);
    // Writes `length` bytes of `line` at the current position within the size limit, then wraps.
    void EmitUnlocked(size_t length);
    // Scrambles and writes a piece at the current position, ignoring the size limit.
    bool WritePieceUnlocked(char* data, size_t length);
    void DetachFile();

    std::unique_ptr<CommonFile> file;
    std::u16string path;
    // Read without the lock by writers that have nothing to write when no file is open.
    std::atomic<bool> open{false};
    CommonMutex mutex;
    char line[kLineSize] = {};
    char16_t folder[kFolderSize] = {};
    uint64_t maxFileSize = 0;
    uint64_t wrapPosition = 0;
    uint64_t level = 0;
    uint8_t scrambleTable[kScrambleTableSize] = {};
    bool scramble = false;
    bool lineOpen = false;
    bool folderFixed = false;
    bool wrap = true;
    bool timeStamps = true;
};
