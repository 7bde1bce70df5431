// A file over a C buffered stream that answers with result codes instead of exceptions; the log
// files, the configuration-file search and the raw and CUE image files read and write through it.
//
// Paths are UTF-8 on this platform, so the wide open converts and the narrow ("ANSI") open takes
// the path as it stands. The share flag is kept with advisory locks among the library's own opens
// (platform/StdioFile.h): a log file held for writing by one process is refused to the next.
#pragma once

#include <cstdint>
#include <cstdio>

class CommonFile
{
public:
    // Result codes.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kOpenFailed = 2; // also for a null or empty path
    static constexpr int32_t kSeekFailed = 4;
    static constexpr int32_t kTransferFailed = 5; // nothing transferred though bytes were asked for

    // Creation flags.
    static constexpr uint32_t kCreationExisting = 1;
    static constexpr uint32_t kCreationCreate = 2; // create or truncate
    // Access flags.
    static constexpr uint32_t kAccessRead = 1;
    static constexpr uint32_t kAccessWrite = 2;
    // Share flags (see above).
    static constexpr uint32_t kShareDenyReadWrite = 0x10;
    static constexpr uint32_t kShareDenyWrite = 0x20;
    static constexpr uint32_t kShareDenyRead = 0x30;
    static constexpr uint32_t kShareDenyNone = 0x40;

    // Seek origins.
    static constexpr uint32_t kSeekBegin = 0;
    static constexpr uint32_t kSeekCurrent = 1;
    static constexpr uint32_t kSeekEnd = 2;

    CommonFile() = default;
    virtual ~CommonFile();
    CommonFile(const CommonFile&) = delete;
    CommonFile& operator=(const CommonFile&) = delete;

    virtual int32_t Open(const char16_t* path, uint32_t creation, uint32_t access, uint32_t share);
    virtual int32_t OpenAnsi(const char* path, uint32_t creation, uint32_t access, uint32_t share);
    virtual int32_t Read(void* buffer, uint32_t count, uint32_t* readCount);
    virtual int32_t Write(const void* buffer, uint32_t count, uint32_t* writtenCount);
    virtual int32_t Seek(int64_t offset, uint32_t origin, uint64_t* position);
    virtual int32_t Close();
    virtual int32_t Flush();

    bool IsOpen() const { return stream != nullptr; }

    // Opens that follow come without following a symbolic link as the last path component and
    // only on regular files. The log files set it: their folders may be shared ones.
    void SetRefuseLinks(bool refuse) { refuseLinks = refuse; }

    // The fopen mode for the creation and access flags.
    static const char* ModeFor(uint32_t creation, uint32_t access);

private:
    enum class LastOperation : uint8_t { None, Write, Read };

    std::FILE* stream = nullptr;
    LastOperation lastOperation = LastOperation::None;
    bool refuseLinks = false;
};
