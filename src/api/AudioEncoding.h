// Encoded audio files: a writer set up from the client's encoder and tag records, the encoder
// queries, and the extraction of an audio-CD track into an encoded file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/AudioLibrary.h"
#include "api/VolumeTickle.h"
#include "qs_storage.h"

namespace Api {

// The client's encoder record: its size, the kind of the encoder, then the library's settings,
// handed on only when the record holds all of them.
struct AudioEncoderRecord
{
    uint32_t size;
    uint32_t kind;
    AudioEncoderSettings settings;
};
static_assert(sizeof(AudioEncoderRecord) == 48);
inline constexpr uint32_t kEncoderRecordWithSettings = 48;
inline constexpr uint32_t kTagRecordSize = 72;
// The transfer buffer of extractions and conversions.
inline constexpr uint32_t kAudioTransferBytes = 32768;

// Encoder of the record's kind, the tags (a record of 72 bytes or more), the settings (48 bytes
// or more), the output file and the CD-audio input format; the first failing step's status.
int32_t OpenWriter(AudioWriter_IF& writer, const QS_String* path, const AudioTagRecord* tags,
                   const AudioEncoderRecord* encoder);
// Closes the writer's file and releases it in the library; their statuses are not looked at.
void FinishWriter(AudioWriter_IF& writer);
// Fills the fields of the tags the reader can read with the file's texts; fields left empty are
// freed again. The strings made stay in the record on failure: FreeTagRecord frees them.
int32_t ReadTags(AudioReader_IF& reader, AudioTagRecord& tags);
void FreeTagRecord(AudioTagRecord& tags);

int32_t GetSupportedTags(const int32_t* kind, uint64_t* readMask, uint64_t* writeMask);
int32_t GetEncoderPresetCount(const int32_t* kind, uint32_t* count);
int32_t GetEncoderPreset(const int32_t* kind, uint32_t index, void* preset);
int32_t VerifyEncoderSettings(const int32_t* kind, const void* first, const void* second, const void* third);

// `length` -1 runs to the end of the track; a negative start reaches into the track's pregap.
int32_t ExtractAudioTrackToFile(const QS_Format* format, uint32_t track, const QS_String* target, int32_t start,
                                int32_t length, const AudioTagRecord* tags, const AudioEncoderRecord* encoder,
                                QS_ProgressCallback callback, void* context);

// -97080 for an existing file (or anything else of that name, a link included); its missing
// folders are made, -97083 when that fails.
int32_t PrepareTargetPath(const std::string& utf8Path);

// The file a conversion or an extraction makes. Prepare applies the one rule both follow for an
// existing target (PrepareTargetPath: the source itself, by any of its names, is one); unless the
// call keeps it, the file made at the path is removed again when the call ends, so that a failed
// or cancelled call leaves nothing behind.
class NewAudioTarget
{
public:
    explicit NewAudioTarget(std::string utf8Path) : path(std::move(utf8Path)) {}
    ~NewAudioTarget();
    NewAudioTarget(const NewAudioTarget&) = delete;
    NewAudioTarget& operator=(const NewAudioTarget&) = delete;

    int32_t Prepare();
    // Notes the file the writer opened, so that only that file is ever removed.
    void Opened();
    void Keep() { kept = true; }

private:
    std::string path;
    bool prepared = false;
    bool kept = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

} // namespace Api
