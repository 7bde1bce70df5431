// The engine calls on media. Direct calls run the medium's operation at once under the medium's
// mutex (MediaLocks.h); dispatched calls go through DispatchCommand, which queues them on the
// medium's job when it has one. A read-only open (mode 3) refuses every modifying operation with 0x2000C.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

namespace Engine {

EngineStatus OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t* path, uint32_t* mediaHandle);
EngineStatus CloseMedia(uint32_t mediaHandle);

EngineStatus GetMediaPropertyEx(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                uint32_t value32, uint64_t value64);
EngineStatus GetTrackPropertyEx(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                uint32_t* outLength, uint32_t value32, uint64_t value64);
EngineStatus GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* outLength);
EngineStatus GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                              uint32_t* outLength);
EngineStatus SetMediaPropertyEx(uint32_t media, uint32_t id, uint32_t length, const void* data,
                                uint32_t value32, uint64_t value64);
EngineStatus SetTrackPropertyEx(uint32_t media, uint32_t track, uint32_t id, uint32_t length,
                                const void* data, uint32_t value32, uint64_t value64);
EngineStatus SetMediaProperty(uint32_t media, uint32_t id, uint32_t length, const void* data);
EngineStatus SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t length, const void* data);

EngineStatus Read(uint32_t media, uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                  uint32_t* resultWord, uint32_t raw);
EngineStatus GetMediaError(uint32_t media, uint32_t kind, uint32_t size, void* buffer, uint32_t* outLength);
EngineStatus PlayAudio(uint32_t media, uint32_t kind, uint32_t first, uint32_t count);
// 0 pause, 1 resume, 2 stop.
EngineStatus ControlAudio(uint32_t media, uint32_t operation);
EngineStatus GetAudioPosition(uint32_t media, int32_t* relative, int32_t* absolute);

EngineStatus ReserveTrack(uint32_t media, uint64_t a, uint64_t b, uint64_t c);
EngineStatus OpenWrite(uint32_t media, const uint64_t (&values)[6]);
EngineStatus CloseSection(uint32_t media, uint32_t a, uint32_t b, uint32_t c, uint64_t d);
EngineStatus CloseWrite(uint32_t media, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
// Values: flags, first block, length in bytes, data, and three values of the write path. On a job
// handle the data must be a buffer of the job's pool; the call returns 1 once queued.
EngineStatus Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t length, const void* data,
                   uint64_t e, uint64_t f, uint64_t g);
// Values: read flags, first block, block count, expected data, tolerance mode, limit, raw flag.
EngineStatus Compare(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* expected,
                     uint32_t mode, uint32_t* limit, uint32_t raw);
EngineStatus Erase(uint32_t media, uint64_t a, uint64_t b, uint64_t c);
EngineStatus WriteFilemark(uint32_t media, uint32_t count, uint64_t value);
EngineStatus Seek(uint32_t media, uint32_t kind, uint64_t a, uint64_t b);

} // namespace Engine
