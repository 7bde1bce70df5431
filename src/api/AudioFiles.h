// Audio files opened by the client as numbered handles, each over a reader of the audio library:
// their decoded size and their conversion into another kind of audio file.
#pragma once

#include <cstdint>
#include <memory>

#include "core/AudioLibrary.h"
#include "core/CountedPtr.h"
#include "core/Locks.h"
#include "qs_storage.h"

namespace Api {

// One open audio file. Queries and conversions of the handle hold `lock` while they use the
// reader; the reader is closed and released in the library when the last user lets the entry go,
// which may be after the handle was closed.
class AudioFileEntry
{
public:
    explicit AudioFileEntry(CountedPtr<AudioReader_IF> reader) : reader(std::move(reader)) {}
    ~AudioFileEntry();
    AudioFileEntry(const AudioFileEntry&) = delete;
    AudioFileEntry& operator=(const AudioFileEntry&) = delete;

    CountedPtr<AudioReader_IF> reader;
    CommonMutex lock;
};

using AudioFileRef = std::shared_ptr<AudioFileEntry>;

// Opens the path on a new reader under the next free handle number (1 to 0xFFFFFFFE, numbers
// still open passed over after a wrap); the library's refusal leaves no entry and a number of 0.
int32_t OpenAudioFileHandle(const QS_String* path, uint32_t& handle);
bool IsAudioFileOpen(uint32_t handle);
AudioFileRef FindAudioFile(uint32_t handle);
// Takes the entry out of the registry at once; false when there was none.
bool CloseAudioFileHandle(uint32_t handle);
// The number the next open tries first.
void SetNextAudioFileHandle(uint32_t handle);

int32_t OpenAudioFile(const QS_String* path, QS_AudioFile* file);
int32_t GetAudioFileProperty(const QS_AudioFile* file, uint32_t id, uint32_t size, void* buffer, uint32_t* needed);
int32_t CloseAudioFile(QS_AudioFile* file);
int32_t ConvertAudioFile(const QS_AudioFile* file, const QS_String* target, const uint32_t* encoder,
                         const void* tags, QS_ProgressCallback callback, void* context);

} // namespace Api
