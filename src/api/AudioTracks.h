// The bodies of the audio-track exports of an audio-CD format and of audio play on a recorder.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

// PLAY AUDIO (12) of the media stream; the audio controls of the recorder.
inline constexpr uint32_t kPlayAudio12 = 1;
inline constexpr uint32_t kAudioPause = 0;
inline constexpr uint32_t kAudioResume = 1;
inline constexpr uint32_t kAudioStop = 2;

int32_t AddAudioTrackFromFile(const QS_Format* format, const QS_String* path, const int32_t* kind,
                              uint32_t* trackNumber);
// Client streams of CD audio (kind 1) only; checked before the handle is looked up.
int32_t AddAudioTrackFromStream(const QS_Format* format, const uint64_t* size, QS_ReadCallback callback,
                                void* context, const int32_t* kind, uint32_t* trackNumber);
int32_t AddAudioTrackEffect(const QS_Format* format, uint32_t track, const int32_t* effectKind, uint32_t size,
                            const void* settings);
// Only on a format that writes to a recorder (-97037 elsewhere).
int32_t SetAudioTrackProperty(const QS_Format* format, const int32_t* propertyId, uint32_t track, uint32_t size,
                              const void* value, uint32_t extra1, uint32_t extra2, uint64_t extra3);
int32_t SetWmaReaderCallback(void* callback);

int32_t PlayAudio(const QS_StorageDevice* device, uint32_t start, uint32_t length);
int32_t PauseResumeAudio(const QS_StorageDevice* device, uint32_t resume);
int32_t StopAudio(const QS_StorageDevice* device);
int32_t GetAudioPosition(const QS_StorageDevice* device, int32_t* trackPosition, int32_t* absolute);

} // namespace Api
