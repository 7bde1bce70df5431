// The callers' side of the audio library: one function per library operation, each of which
// calls the library held in `AudioLibrary` when there is one and otherwise answers as absent:
// -97015 for a status, none for a created object, false for the initialisation test. A close or
// release on an absent library is a no-op that answers -97015 too.
#pragma once

#include <cstdint>
#include <memory>

#include "core/AudioLibrary.h"
#include "core/CountedPtr.h"

namespace AudioLib {

inline constexpr int32_t kAbsent = QS_StorageError_NotSupported;

bool IsInitialized();
int32_t CheckReady();

std::unique_ptr<AudioFormat_IF> CreateFormat();
std::unique_ptr<AudioFormat_IF> CreateCdFormat();

// Readers are shared: the data sources and the audio-file registry hold counted references.
CountedPtr<AudioReader_IF> CreateReader();
int32_t OpenFile(const QS_String* path, uint32_t flag, AudioReader_IF* reader);
int32_t OpenFileWithDecoder(const QS_String* path, uint32_t flag, AudioReader_IF* reader);
int32_t SelectDecoderByName(const QS_String* name, AudioReader_IF* reader, bool probeContent);
int32_t OpenStream(AudioReader_IF* reader, uint64_t size, AudioStreamCallback callback, void* context);
int32_t CloseReader(AudioReader_IF* reader);
int32_t ReleaseReader(AudioReader_IF* reader);

std::unique_ptr<AudioWriter_IF> CreateWriter();
int32_t OpenWriterOutput(const QS_String* path, uint32_t options, AudioWriter_IF* writer);
int32_t SelectEncoderByName(const QS_String* name, AudioWriter_IF* writer);
int32_t CloseWriter(AudioWriter_IF* writer);
int32_t ReleaseWriter(AudioWriter_IF* writer);
int32_t GetEncoderPresetCount(AudioWriter_IF* writer, uint32_t* count);
int32_t GetEncoderPreset(AudioWriter_IF* writer, uint32_t index, AudioEncoderPreset* preset);

int32_t SetReaderCallback(void* callback);

std::unique_ptr<AudioNormalizer_IF> CreateNormalizer(uint32_t track, uint32_t settingsSize, const void* settings);
int32_t ReleaseNormalizer(AudioNormalizer_IF* normalizer);

} // namespace AudioLib
