#include "core/CommonFile.h"

#include <cstdint>
#include <string>

#include "core/TextConversion.h"
#include "platform/StdioFile.h"

// 64-bit positions go through fseek/ftell, whose long is 64 bits wide here.
static_assert(sizeof(long) == 8, "CommonFile needs a 64-bit long for file positions");

CommonFile::~CommonFile()
{
    CommonFile::Close();
}

const char* CommonFile::ModeFor(uint32_t creation, uint32_t access)
{
    if ((access & kAccessWrite) == 0)
        return "rb";
    if ((creation & kCreationCreate) != 0)
        return "w+b";
    if ((creation & kCreationExisting) != 0)
        return "r+b";
    return "a+b";
}

int32_t CommonFile::Open(const char16_t* path, uint32_t creation, uint32_t access, uint32_t share)
{
    Close();
    if (path == nullptr || path[0] == u'\0')
        return kOpenFailed;
    std::string utf8;
    try {
        utf8 = WideToUtf8(path);
    } catch (...) {
        return kOpenFailed;
    }
    if (utf8.empty())
        return kOpenFailed; // not convertible
    return OpenAnsi(utf8.c_str(), creation, access, share);
}

int32_t CommonFile::OpenAnsi(const char* path, uint32_t creation, uint32_t access, uint32_t share)
{
    Close();
    if (path == nullptr || path[0] == '\0')
        return kOpenFailed;
    const char* mode = ModeFor(creation, access);
    std::FILE* opened = nullptr;
    try {
        opened = platform::OpenSharedFile(path, mode, share, refuseLinks);
    } catch (...) {
        opened = nullptr;
    }
    if (opened == nullptr)
        return kOpenFailed;
    stream = opened;
    lastOperation = LastOperation::None;
    std::fseek(stream, 0, SEEK_SET);
    return kOk;
}

int32_t CommonFile::Read(void* buffer, uint32_t count, uint32_t* readCount)
{
    if (readCount != nullptr)
        *readCount = 0;
    if (count == 0)
        return kOk;
    if (stream == nullptr || buffer == nullptr)
        return kTransferFailed;
    if (lastOperation == LastOperation::Write)
        std::fflush(stream);
    size_t done = std::fread(buffer, 1, count, stream);
    if (readCount != nullptr)
        *readCount = static_cast<uint32_t>(done);
    lastOperation = LastOperation::Read;
    return done > 0 ? kOk : kTransferFailed;
}

int32_t CommonFile::Write(const void* buffer, uint32_t count, uint32_t* writtenCount)
{
    if (writtenCount != nullptr)
        *writtenCount = 0;
    if (count == 0)
        return kOk;
    if (stream == nullptr || buffer == nullptr)
        return kTransferFailed;
    // ISO C asks for a positioning call between input and output on an update stream.
    if (lastOperation == LastOperation::Read)
        std::fseek(stream, 0, SEEK_CUR);
    size_t done = std::fwrite(buffer, 1, count, stream);
    if (writtenCount != nullptr)
        *writtenCount = static_cast<uint32_t>(done);
    lastOperation = LastOperation::Write;
    return done > 0 ? kOk : kTransferFailed;
}

int32_t CommonFile::Seek(int64_t offset, uint32_t origin, uint64_t* position)
{
    if (stream == nullptr)
        return kSeekFailed;
    if (origin == kSeekBegin) {
        if (offset < 0 || std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0)
            return kSeekFailed;
        lastOperation = LastOperation::None;
        if (position != nullptr)
            *position = static_cast<uint64_t>(offset);
        return kOk;
    }
    if (origin == kSeekEnd) {
        std::fflush(stream);
        if (std::fseek(stream, 0, SEEK_END) != 0)
            return kSeekFailed;
        lastOperation = LastOperation::None;
    }
    long current = std::ftell(stream);
    if (current < 0)
        return kSeekFailed;
    if (offset == 0) {
        if (position != nullptr)
            *position = static_cast<uint64_t>(current);
        return kOk;
    }
    if (offset > 0 && current > INT64_MAX - offset)
        return kSeekFailed;
    const int64_t target = current + offset;
    if (target < 0 || std::fseek(stream, static_cast<long>(target), SEEK_SET) != 0)
        return kSeekFailed;
    lastOperation = LastOperation::None;
    if (position != nullptr)
        *position = static_cast<uint64_t>(target);
    return kOk;
}

int32_t CommonFile::Close()
{
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    lastOperation = LastOperation::None;
    return kOk;
}

int32_t CommonFile::Flush()
{
    if (stream != nullptr)
        std::fflush(stream);
    lastOperation = LastOperation::None;
    return kOk;
}
