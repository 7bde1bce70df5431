// The data source of one audio CD track: its stream delivers the track as CD audio (2352 bytes a
// sector, four bytes a sample frame). A source decodes an audio file or a client stream through
// the audio library, or passes a client stream that holds CD audio already through unchanged.
// Decoded blocks run through the track's effects before they leave the source.
//
// Constructors never throw: a failure leaves size 0, no stream and the failure's status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Planners/AudioKinds.h"
#include "Planners/DataSource.h"
#include "core/CountedPtr.h"
#include "core/DebugTrace.h" // QS_PRINTF_FORMAT

class AudioEffect
{
public:
    AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;
    virtual ~AudioEffect();

    virtual uint32_t GetKind() = 0;
    // Changes `count` bytes of CD audio that start at byte `position` of the track in place.
    virtual int32_t Apply(uint64_t position, void* buffer, uint32_t count) = 0;
    // Runs once per write before any audio of the track is read.
    virtual int32_t Prepare(AudioReader_IF* reader) = 0;
};

// Peak normalisation through the library's normaliser, which the creator keeps alive while any
// track uses it: one normaliser may serve many tracks, each effect keeps its own track's level.
class NormalizeEffect : public AudioEffect
{
public:
    static constexpr uint32_t kKind = 2;

    NormalizeEffect(AudioNormalizer_IF* normalizer, uint32_t parameter);
    ~NormalizeEffect() override;

    uint32_t GetKind() override;
    int32_t Apply(uint64_t position, void* buffer, uint32_t count) override;
    // Measures the track on its reader and keeps the level found.
    int32_t Prepare(AudioReader_IF* reader) override;

    uint64_t GetLevel() const { return level; }

private:
    AudioNormalizer_IF* normalizer;
    uint32_t parameter;
    uint64_t level = 0;
};

class AudioDataSource : public DataSource
{
public:
    ~AudioDataSource() override;

    uint64_t GetSize() override;
    CountedPtr<rt_stream> GetStream() override;
    virtual int32_t PrepareEffects() = 0;
    // Puts the effect in the place of the first one of its kind, or at the end.
    virtual int32_t AddEffect(CountedPtr<AudioEffect> effect);
    // Drops the first effect of the kind; 0 whether there was one or not.
    virtual int32_t RemoveEffect(uint32_t kind);

    // 0, or the status with which construction failed.
    int32_t GetStatus() const { return status; }
    // A valid source has status 0 and a stream.
    bool IsValid() const { return status == 0 && !stream.IsNull(); }
    const std::string& GetName() const { return name; }
    const std::vector<CountedPtr<AudioEffect>>& GetEffects() const { return effects; }
    const CountedPtr<AudioReader_IF>& GetReader() const { return reader; }

    // The read callback of a decoding source's stream; the context is the source. It fails
    // with -97038 for a negative position or an empty request and with -97030 when the reader or an
    // effect fails.
    static int32_t ReadCallback(uint64_t position, void* buffer, uint32_t count, int32_t* delivered,
                                void* context);

    // Track layout values that only the audio CD planner sets and reads.
    uint32_t pregapSectors = 0;
    int32_t startShift = 0;

protected:
    explicit AudioDataSource(std::string name);

    // The reader's part of the file and stream sources' PrepareEffects.
    int32_t PrepareEachEffect();
    // Records a failure of construction the way every constructor must: size 0, no stream.
    void RecordFailure(int32_t failure);
    // Records whatever the construction step raised; never throws.
    void RecordCurrentException() noexcept;
    void MakeDecodingStream();
    // The CD-audio output format and the size of the decoded track, shared by both openers.
    void MeasureDecodedTrack();
    // Refuses a track under two seconds of audio (-97030).
    void CheckMinimumLength() const;

    CountedPtr<AudioReader_IF> reader;
    CountedPtr<rt_stream> stream;
    uint64_t size = 0;
    uint64_t position = 0;
    std::string name;
    int32_t status = 0;
    std::vector<CountedPtr<AudioEffect>> effects;


private:
    bool Seek(uint64_t to);
    bool Read(void* buffer, uint32_t count, uint32_t& delivered);
    void CloseReader();
};

// An audio file decoded to CD audio. Kind 0 lets the library choose the decoder from the file.
class AudioDataSourceFile : public AudioDataSource
{
public:
    AudioDataSourceFile(const QS_String* path, const AudioKind* kind, std::string name) noexcept;

    int32_t PrepareEffects() override;

private:
    void OpenReaderOnFile(const std::string& utf8Path, AudioKind kind);
};

// A client stream: CD audio passed through unchanged (kind 1), or decoded from any other kind.
class AudioDataSourceStream : public AudioDataSource
{
public:
    AudioDataSourceStream(uint64_t size, callback_rt_stream::ReadCallback callback, void* context,
                          const AudioKind* kind, std::string name) noexcept;

    int32_t PrepareEffects() override;
    // Effects need the reader: a pass-through source answers -97015.
    int32_t AddEffect(CountedPtr<AudioEffect> effect) override;
    int32_t RemoveEffect(uint32_t kind) override;

private:
    void OpenReaderOnStream(uint64_t clientSize, callback_rt_stream::ReadCallback callback, void* context,
                            AudioKind kind);
};

// One error line of the audio sources in the API log (category 0x10000): "<context> [<message>]",
// the message formatted into 1024 bytes; a message that formats to nothing writes no line.
void LogWithContext(const char* context, const char* format, ...) QS_PRINTF_FORMAT(2, 3);
