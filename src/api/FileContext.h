// The record of one open file of a volume context, found by its handle number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filesystem/FileChannel.h"
#include "streams/StreamFileSpec.h"

namespace Api {

class VolumeContext;

// Values of FileContext::mode.
enum : uint32_t {
    kFileModeClosed = 0, // the channel was closed by the file's close
    kFileModeRead = 1,
    kFileModeWrite = 2,
};

class FileContext
{
public:
    FileContext() = default;
    virtual ~FileContext() = default;
    FileContext(const FileContext&) = delete;
    FileContext& operator=(const FileContext&) = delete;

    // The file's entry on the stream volume.
    StreamFileSpec entry;
    // Only the volume's current writer holds an open write channel.
    FileChannel channel;
    // The channel position the file had when it last stopped being the current writer.
    uint64_t savedPosition = 0;
    uint32_t mode = kFileModeClosed;
    // The owning context (not owned).
    VolumeContext* volume = nullptr;
    // Never 0, unique among the open files of all volumes.
    uint32_t handleNumber = 0;
    // The entry's path as the look-ups by path of every volume compare it (a deleted entry goes
    // on naming the place where it was); none when the entry names no path. Guarded by the
    // registry mutex; the owning volume refreshes it, holding its own mutex, before a volume call
    // lets go of that mutex and after a file's properties change. So a look-up never reads
    // another volume's entries, which only that volume's mutex guards.
    std::optional<std::string> knownPath;
    // Counted among its volume's writers by the registry (set when it was added in write mode), so
    // that a volume call with no writer open walks none of its open files.
    bool countedWriter = false;
};

} // namespace Api
