// What every part of the audio plug-in shares: its statuses, the count of its live objects and
// the text of the client's string records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/AudioLibrary.h"

namespace AudioPlugin {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFatal = QS_StorageError_FatalError;
inline constexpr int32_t kNotSupported = QS_StorageError_NotSupported;
inline constexpr int32_t kInvalidAccess = QS_StorageError_InvalidAccess;
inline constexpr int32_t kInvalidFile = QS_StorageError_InvalidFile;
inline constexpr int32_t kInvalidOperation = QS_StorageError_InvalidOperation;
inline constexpr int32_t kInvalidParameter = QS_StorageError_InvalidParameter;
inline constexpr int32_t kFileNotFound = QS_StorageError_FileNotFound;

// Every object handed to the library counts itself, so that the library unloads the plug-in
// only once none is left.
std::atomic<uint32_t>& LiveObjectCount();

class LiveObject
{
public:
    LiveObject() { LiveObjectCount().fetch_add(1); }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
    ~LiveObject() { LiveObjectCount().fetch_sub(1); }
};

// The UTF-8 text of an input record: up to its first NUL or its size. False for a null record,
// an unknown encoding, a size without a buffer or text that is not well formed.
bool ReadQsString(const QS_String* record, std::string& utf8);

// Writes the text into an output record in the record's encoding, cut at a whole character so
// that it and its NUL fit the record's size. False when nothing fits or the encoding is unknown.
bool WriteQsString(QS_String* record, const std::string& utf8);

// The extension of a file name in lower case, without the dot; empty when it has none.
std::string LowerExtension(const std::string& name);

} // namespace AudioPlugin
