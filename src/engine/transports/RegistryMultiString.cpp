/*
 * Reads one registry value into a process-wide buffer and hands out its strings one per call. The
 * first call fills the buffer and sets the string index to 0; each later call walks again from the
 * start of the buffer to the string the index names. Both run under one mutex, and a new first
 * call that finds a value replaces the walk in progress.
 */
#include "engine/transports/RegistryMultiString.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct ReaderState
{
    std::mutex mutex;
    uint8_t buffer[kRegistryStringBytes] = {};
    uint32_t byteCount = kRegistryStringBytes;
    uint32_t index = 0;
};

ReaderState& State()
{
    static ReaderState* state = new ReaderState();
    return *state;
}

// Caller holds the mutex. For the seven bytes "ab", 0, "cd", 0, 0 and index 1, the skip stops at
// offset 3 and "cd" is copied; index 2 runs to the end at 7 and gives 0.
int NextLocked(ReaderState& s, char* output)
{
    uint32_t wanted = s.index++;
    uint32_t end = std::min<uint32_t>(s.byteCount, kRegistryStringBytes);
    uint32_t at = 0;
    // Each string ends at a run of zero bytes, however long.
    for (uint32_t skipped = 0; skipped < wanted && at < end; ++skipped) {
        while (at < end && s.buffer[at] != 0)
            ++at;
        while (at < end && s.buffer[at] == 0)
            ++at;
    }
    if (at >= end)
        return 0;
    uint32_t length = 0;
    // Stops at 255 characters, so the closing zero fits even when the buffer holds none.
    while (at + length < end && s.buffer[at + length] != 0 && length < kRegistryStringBytes - 1)
        ++length;
    std::memcpy(output, s.buffer + at, length);
    output[length] = '\0';
    return 1;
}

} // namespace

int RegFirstMultiString(platform::RegistryRoot root, const std::string& subkey, const std::string& valueName,
                        char* output)
{
    ReaderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memset(s.buffer, 0, sizeof(s.buffer));
    std::optional<platform::RegistryValue> value =
        platform::CurrentFilterDriverPort()->ReadRegistryValue(root, subkey, valueName);
    if (!value)
        return 0;
    if (value->type == platform::kRegistryMultiString && value->bytes.size() >= 2) {
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(value->bytes.size(), kRegistryStringBytes));
        std::memcpy(s.buffer, value->bytes.data(), count);
        s.byteCount = count;
    } else {
        s.byteCount = 0; // nothing to walk: another type, or an empty value
    }
    s.index = 0;
    return NextLocked(s, output);
}

int RegNextMultiString(char* output)
{
    ReaderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return NextLocked(s, output);
}
