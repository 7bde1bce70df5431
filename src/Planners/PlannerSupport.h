// What the planner bodies share: the status codes they return, the checked track list of a
// target and the recorder stream behind a target.
#pragma once

#include <cstdint>

#include "core/CountedPtr.h"
#include "qs_storage.h"
#include "streams/VolumeParms.h"

class FormatTarget;
class rt_stream;

namespace DeviceManager {
class media_rt_stream;
}

namespace Planners {

inline constexpr int32_t kBufferOverflow = QS_StorageError_BufferOverflow;
inline constexpr int32_t kFatalError = QS_StorageError_FatalError;
inline constexpr int32_t kFeatureNotAvailable = QS_StorageError_NotImplemented;
inline constexpr int32_t kInvalidMediaType = QS_StorageError_InvalidMediaType;
inline constexpr int32_t kInvalidOperation = QS_StorageError_InvalidOperation;
inline constexpr int32_t kInvalidParameter = QS_StorageError_InvalidParameter;
inline constexpr int32_t kWriteWithoutPlan = QS_StorageError_FileDefinitionPending;
inline constexpr int32_t kDeviceError = QS_StorageError_DeviceError;
inline constexpr int32_t kNotEnoughFreeStorage = QS_StorageError_NotEnoughFreeStorage;
inline constexpr int32_t kFileExists = QS_StorageError_FileExists;
inline constexpr int32_t kFileNotFound = QS_StorageError_FileNotFound;

// The target's track list. A missing or empty list throws "Empty tracklist!" (-69003, a bad
// parameter) naming the method: no body reads a first track that is not there.
const StreamFS::TrackList& CheckedTrackList(FormatTarget& target, const char* method);

// The target's output stream when it is a recorder's media stream, else null. `holder` keeps the
// stream alive while the caller uses it.
DeviceManager::media_rt_stream* FindRecorderStream(FormatTarget& target, CountedPtr<rt_stream>& holder);
DeviceManager::media_rt_stream* AsRecorderStream(rt_stream* stream);

// Reserves a track of `sectors` on the target's recorder: 0 without a recorder, -97060 when the
// recorder refuses. On DVD-R DL the first 64 KiB at the last track's next writable address are
// then written with zeros, and the write position goes back to 0.
int32_t ReserveTrackOnTarget(uint32_t sectors, uint32_t trackNumber, FormatTarget& target);

} // namespace Planners
