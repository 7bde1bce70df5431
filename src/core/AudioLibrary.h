// The audio library: decoder readers, encoder writers, sample formats and a normaliser, reached
// through the one process-wide holder `AudioLibrary` (core/Identifiers.h). The library comes from
// a run-time plug-in; while none is loaded the holder is empty and the helpers of
// Planners/AudioLibraryCalls.h answer as absent.
//
// Every object the library creates belongs to the caller, who deletes it (its virtual destructor)
// after the matching close and release calls. Statuses are 0 or a negative QS_StorageError code.
// Audio passes as interleaved signed 16-bit little-endian samples; a sample frame holds one
// sample per channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qs_storage.h"

// Raised by the plug-in's creator when the library and the plug-in disagree on these classes.
inline constexpr uint32_t kAudioLibraryInterfaceVersion = 1;

// Bits of a supported-tag mask; tag field n+1 of an AudioTagRecord carries bit n.
namespace AudioTag {
inline constexpr uint64_t Title = 1u << 0;
inline constexpr uint64_t Artist = 1u << 1;
inline constexpr uint64_t Album = 1u << 2;
inline constexpr uint64_t Comment = 1u << 3;
inline constexpr uint64_t Date = 1u << 4;
inline constexpr uint64_t TrackNumber = 1u << 5;
inline constexpr uint64_t Genre = 1u << 6;
inline constexpr uint32_t kCount = 7;
} // namespace AudioTag

// The tag record of the client interface: fields 1 to 7 are the tags of the mask bits above,
// field 8 is carried but never read or filled. A field is a QS_String or none.
struct AudioTagRecord
{
    uint32_t size; // 72 for a complete record
    uint32_t reserved;
    QS_String* fields[8];
};
static_assert(sizeof(AudioTagRecord) == 72 && offsetof(AudioTagRecord, fields) == 8);

// Encoder settings in the library's own form: the bytes from offset 8 of the client's encoder
// record. Which modes and values an encoder takes is the plug-in's table (plugins/audio/Codecs.h).
namespace AudioEncoderMode {
inline constexpr uint32_t Default = 0;
inline constexpr uint32_t ConstantBitRate = 1;  // value: kbit/s
inline constexpr uint32_t VariableBitRate = 2;  // value: quality 0 to 10, 10 best
inline constexpr uint32_t CompressionLevel = 3; // value: level 0 to 8, 8 smallest
} // namespace AudioEncoderMode

struct AudioEncoderSettings
{
    uint32_t mode;
    uint32_t value;
    uint32_t bitsPerSample; // of the file written; 0 means 16
    uint32_t reserved[7];   // zero
};
static_assert(sizeof(AudioEncoderSettings) == 40);

// What a preset query fills: a name for people and the settings it stands for.
struct AudioEncoderPreset
{
    char16_t name[32]; // NUL-terminated
    AudioEncoderSettings settings;
};
static_assert(sizeof(AudioEncoderPreset) == 104);

// A client's read callback: the bytes at a position into the buffer, their number through the
// out value; 0 on success. The form of the data callbacks of streams (callback_rt_stream).
using AudioStreamCallback = int32_t (*)(uint64_t position, void* buffer, uint32_t count, int32_t* delivered,
                                        void* context);

// A sample format: bits of one sample, channels, sample frames per second.
class AudioFormat_IF
{
public:
    virtual ~AudioFormat_IF() = default;
    virtual uint32_t GetBitsPerSample() const = 0;
    virtual uint32_t GetChannels() const = 0;
    virtual uint32_t GetSampleRate() const = 0;
    virtual void Set(uint32_t bitsPerSample, uint32_t channels, uint32_t sampleRate) = 0;
};

// A decoder opened on a file or a client stream. Its output format starts as the source's own
// rate and channels (at most two) at 16 bits; another output format converts the rate and the
// channels, and restarts the reader at frame 0.
class AudioReader_IF
{
public:
    virtual ~AudioReader_IF() = default;
    // The tags the chosen decoder can read.
    virtual int32_t GetSupportedTags(uint64_t* mask) = 0;
    // Fills the fields that are present in the record with the file's tags, in each field's
    // encoding and cut to its size; a tag the file lacks leaves an empty text.
    virtual int32_t ReadTags(AudioTagRecord* tags) = 0;
    virtual int32_t GetOutputFormat(AudioFormat_IF* format) = 0;
    virtual int32_t SetOutputFormat(const AudioFormat_IF* format) = 0;
    // The length in sample frames of the output format. Every decoder of the plug-in knows the
    // exact length, so `exact` changes nothing there.
    virtual int32_t GetLength(bool exact, uint64_t* frames) = 0;
    // Up to `count` bytes (not only whole frames); the end-of-data flag is set once the last byte
    // has been delivered.
    virtual int32_t Read(void* buffer, uint32_t count, uint32_t* delivered, bool* endOfData) = 0;
    // Origin 0 (the start) only; a frame past the end reaches the end.
    virtual int32_t Seek(uint32_t origin, uint64_t frame, uint64_t* reached) = 0;
};

// An encoder writing one file. Tags, settings and the input format are taken before the first
// write; the file is created at the first write (or at close when nothing was written).
class AudioWriter_IF
{
public:
    virtual ~AudioWriter_IF() = default;
    virtual int32_t GetSupportedTags(uint64_t* mask) = 0;
    // `settings` points to an AudioEncoderSettings; the other two values are not read.
    virtual int32_t ApplySettings(const void* settings, const void* second, const void* third) = 0;
    virtual int32_t SetInputFormat(const AudioFormat_IF* format) = 0;
    // Takes a copy of the texts of fields 1 to 7 that are present and that the encoder writes.
    virtual int32_t SetTags(const AudioTagRecord* tags) = 0;
    // Any number of bytes; a frame split across calls is joined. `written` may be null.
    virtual int32_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
};

// Peak normalisation: the analysis measures a reader's peak and gives a gain level, which the
// application multiplies into 16-bit samples, saturating at the sample range.
class AudioNormalizer_IF
{
public:
    virtual ~AudioNormalizer_IF() = default;
    virtual int32_t Initialize(uint32_t options) = 0;
    // Reads the reader to its end and puts it back where it was.
    virtual int32_t Analyze(AudioReader_IF* reader, uint32_t parameter, uint64_t* level) = 0;
    virtual int32_t Apply(uint64_t level, void* buffer, uint32_t count) = 0;
};

// The library. Kinds of audio are chosen by a file name whose extension names the codec
// ("dummy.wav"); a name without a codec of this library answers -97015.
class AudioLibrary_IF
{
public:
    virtual ~AudioLibrary_IF() = default;
    virtual bool IsInitialized() = 0;
    virtual int32_t CheckReady(uint32_t options) = 0;
    virtual AudioFormat_IF* CreateFormat() = 0;   // 0 bits, 0 channels, 0 Hz
    virtual AudioFormat_IF* CreateCdFormat() = 0; // 16 bits, 2 channels, 44,100 Hz
    virtual AudioReader_IF* CreateReader() = 0;
    // The decoder is chosen from the file's content (a ".pcm" file is raw CD audio). The flag
    // carries no option yet.
    virtual int32_t OpenFile(const QS_String* path, uint32_t flag, AudioReader_IF* reader) = 0;
    // With the decoder chosen before; a file of another kind is refused (-97030).
    virtual int32_t OpenFileWithDecoder(const QS_String* path, uint32_t flag, AudioReader_IF* reader) = 0;
    // With `probeContent` a name without a known codec leaves the choice to the content.
    virtual int32_t SelectDecoderByName(const QS_String* name, AudioReader_IF* reader, bool probeContent) = 0;
    virtual int32_t OpenStream(AudioReader_IF* reader, uint64_t size, AudioStreamCallback callback,
                               void* context) = 0;
    virtual int32_t CloseReader(AudioReader_IF* reader) = 0;
    virtual int32_t ReleaseReader(AudioReader_IF* reader) = 0;
    virtual AudioWriter_IF* CreateWriter() = 0;
    virtual int32_t OpenWriterOutput(const QS_String* path, uint32_t options, AudioWriter_IF* writer) = 0;
    virtual int32_t SelectEncoderByName(const QS_String* name, AudioWriter_IF* writer) = 0;
    // Finishes the file (its header and trailer); its status tells whether that worked.
    virtual int32_t CloseWriter(AudioWriter_IF* writer) = 0;
    virtual int32_t ReleaseWriter(AudioWriter_IF* writer) = 0;
    virtual int32_t GetEncoderPresetCount(AudioWriter_IF* writer, uint32_t* count) = 0;
    virtual int32_t GetEncoderPreset(AudioWriter_IF* writer, uint32_t index, AudioEncoderPreset* preset) = 0;
    // A client reader of a codec this library does not have.
    virtual int32_t SetReaderCallback(void* callback) = 0;
    // `settings` are the two 32-bit words of the client's normalisation request.
    virtual AudioNormalizer_IF* CreateNormalizer(uint32_t track, uint32_t settingsSize, const void* settings) = 0;
    virtual int32_t ReleaseNormalizer(AudioNormalizer_IF* normalizer) = 0;
};

// The entry points a plug-in exports. The creator answers null for another interface version;
// the live count tells whether objects of the plug-in still exist, the library among them.
extern "C" {
using AUDIO_CreateLibrary_Fn = AudioLibrary_IF* (*)(uint32_t interfaceVersion);
using AUDIO_LiveObjects_Fn = uint32_t (*)();
}
inline constexpr char kAudioCreateLibraryExport[] = "AUDIO_CreateLibrary";
inline constexpr char kAudioLiveObjectsExport[] = "AUDIO_LiveObjects";
