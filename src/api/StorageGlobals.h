// The one process-wide object of the C interface: where the library lives, its version, the API
// log with the mutex that serialises call and result lines, and the configuration object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CommonMutex;

namespace Storage {
class StorageLog;
class StorageConfig;
} // namespace Storage

namespace Api {

class StorageGlobals
{
public:
    StorageGlobals();
    ~StorageGlobals();
    StorageGlobals(const StorageGlobals&) = delete;
    StorageGlobals& operator=(const StorageGlobals&) = delete;

    // Set when the log set-up and the trace start-up completed. Exports of any thread read it.
    std::atomic<bool> ready{false};
    // An address inside the library (the shared object's entry passes one of its own).
    const void* moduleHandle = nullptr;
    // The library's file path after attach; its folder, ending in '/', after start-up.
    std::string modulePath;
    // The API log folder and the configuration folder are the configuration's own settings, so
    // both name the strings that the configuration reads and writes.
    std::string& logFolder;
    std::string& configFolder;
    std::unique_ptr<CommonMutex> apiLogMutex;
    std::unique_ptr<Storage::StorageLog> apiLog;
    std::unique_ptr<Storage::StorageConfig> config;
    uint16_t versionNumbers[4] = {};
    // The clock reading of the latest call line, for the duration on its result line.
    uint32_t callStartTick = 0;
    std::string versionTextCommas;
    std::string versionText;
    // The millisecond clock of call durations; tests replace it to get fixed durations.
    uint32_t (*clock)() = nullptr;
};

// Built on first use, destroyed at exit after the shutdown has run.
StorageGlobals& GetStorageGlobals();

// Up to four dot-separated decimal fields of a version text as 16-bit numbers.
void ParseVersionNumbers(const std::string& text, uint16_t (&numbers)[4]);

} // namespace Api
