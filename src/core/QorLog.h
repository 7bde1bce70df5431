// The engine's log: an engine call counter, dumps of call data as 32-bit words, three file names
// that choose what the engine traces, and suspension with a later resume at the same position.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/CommonLog.h"

class QorLog : public CommonLog
{
public:
    static constexpr uint64_t kDefaultMaxFileSize = 0xa00800;

    QorLog();
    ~QorLog() override;

    void Initialize() override;
    // Same as EndTrace(false): the log is suspended, not forgotten.
    bool Close() override;

    // Resumes a suspended log, or opens the first of "tovin_ryxfull.log", "tovin_ryxapi.log"
    // and "tovin_ryx.log" that exists, each looked for in the log folder first; 0 stands for
    // GetMaxFileSize().
    bool Open(uint64_t maximum);
    // Fully closes (true) or suspends (false), keeping file path and position for Open.
    bool EndTrace(bool closeFully);
    // Queue threads number their calls too.
    uint32_t NextCallNumber() { return ++callNumber; }
    // "%d>" or "%d<" lines of at most 64 bytes as 32-bit words.
    void DumpCallData(uint32_t callNumber, uint32_t length, const void* bytes, bool output);
    // The text with its terminator as words, one "%d>" line.
    void DumpCallString(uint32_t callNumber, std::u16string_view text);
    void DumpCallString(uint32_t callNumber, const char16_t* text);

    // The engine reads these without a lock.
    bool IsFullTrace() const { return fullTrace; }
    bool IsCallTrace() const { return callTrace; }
    bool IsCommandTrace() const { return commandTrace; }
    bool IsSuspended() const { return !open && file != nullptr && !path.empty(); }
    uint64_t GetSavedPosition() const { return savedPosition; }

private:
    bool Resume();

    std::atomic<uint32_t> callNumber{0};
    uint64_t savedPosition = 0;
    bool fullTrace = false;
    bool callTrace = false;
    bool commandTrace = false;
};

// The one engine log of the process, built on first use and destroyed at exit.
QorLog& GetEngineLog();
