// The plug-in's reader: a libsndfile decoder on a file or a client stream, with the channel and
// rate conversion (libsamplerate) of its output format.
#pragma once

#include <samplerate.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "Codecs.h"

namespace AudioPlugin {

// A plain holder of an output format. Set stores whatever it is given; the limits are checked when
// Reader::SetOutputFormat receives the format.
class Format final : public AudioFormat_IF, private LiveObject
{
public:
    Format(uint32_t bits, uint32_t channels, uint32_t rate) : bits(bits), channels(channels), rate(rate) {}
    uint32_t GetBitsPerSample() const override { return bits; }
    uint32_t GetChannels() const override { return channels; }
    uint32_t GetSampleRate() const override { return rate; }
    void Set(uint32_t b, uint32_t c, uint32_t r) override
    {
        bits = b;
        channels = c;
        rate = r;
    }

private:
    uint32_t bits;
    uint32_t channels;
    uint32_t rate;
};

// One reader serves one source. The format, length and position fields mean something only while
// the state is Open, and the libsndfile and libsamplerate handles belong to the reader until
// Close.
class Reader final : public AudioReader_IF, private LiveObject
{
public:
    Reader() = default;
    ~Reader() override;

    int32_t GetSupportedTags(uint64_t* mask) override;
    int32_t ReadTags(AudioTagRecord* tags) override;
    int32_t GetOutputFormat(AudioFormat_IF* format) override;
    int32_t SetOutputFormat(const AudioFormat_IF* format) override;
    int32_t GetLength(bool exact, uint64_t* frames) override;
    int32_t Read(void* buffer, uint32_t count, uint32_t* delivered, bool* endOfData) override;
    int32_t Seek(uint32_t origin, uint64_t frame, uint64_t* reached) override;

    // The library's operations on a reader.
    int32_t ChooseDecoder(const std::string& name, bool probeContent);
    // With `withChosenDecoder` the file must match the codec set by ChooseDecoder, if there is
    // one.
    int32_t OpenPath(const std::string& path, bool withChosenDecoder);
    // The callback and its context must stay valid until Close, as decoding reads through them.
    int32_t OpenCallback(uint64_t size, AudioStreamCallback callback, void* context);
    int32_t Close();

    // The byte position of the output, for the normaliser that puts the reader back.
    uint64_t BytePosition() const { return bytePosition; }
    int32_t SeekToByte(uint64_t position);

private:
    int32_t FinishOpen(SNDFILE* opened, const SF_INFO& openedInfo);
    void Restart();
    bool Produce();
    void ProduceDirect(uint64_t frames);
    void ProduceResampled(uint64_t frames);
    // Two bytes for each 16-bit sample. It is 0 before opening, so code that divides by it checks
    // for Open first.
    uint32_t FrameBytes() const { return outChannels * 2; }
    uint64_t TotalBytes() const { return lengthFrames * FrameBytes(); }

    static sf_count_t VirtualLength(void* self);
    static sf_count_t VirtualSeek(sf_count_t offset, int whence, void* self);
    static sf_count_t VirtualRead(void* buffer, sf_count_t count, void* self);
    static sf_count_t VirtualWrite(const void* buffer, sf_count_t count, void* self);
    static sf_count_t VirtualTell(void* self);

    // Opening requires Fresh, and reading and seeking require Open.
    enum class State { Fresh, Open, Closed };
    State state = State::Fresh;
    // Null until a codec is chosen or found on opening; it is kept after Close.
    const Codec* decoder = nullptr;
    bool decoderChosen = false;
    SNDFILE* file = nullptr;
    SF_INFO info{};

    AudioStreamCallback callback = nullptr;
    void* context = nullptr;
    uint64_t streamSize = 0;
    // Where libsndfile's next read of the client stream starts, in bytes; unrelated to the output
    // position.
    uint64_t streamPosition = 0;

    uint32_t outChannels = 0;
    uint32_t outRate = 0;
    uint64_t lengthFrames = 0;
    // Counts frames put into `chunk`, so between calls it runs ahead of `bytePosition` by the
    // bytes not yet delivered. It must not pass `lengthFrames`, or the subtraction in Produce
    // would wrap.
    uint64_t producedFrames = 0;
    uint64_t bytePosition = 0;
    std::vector<uint8_t> chunk;
    size_t chunkUsed = 0;
    // Recomputed by Restart, as it depends on the output rate.
    bool exactFileSeek = false;

    SRC_STATE* resampler = nullptr;
    std::vector<float> input;    // decoded frames at outChannels not yet resampled
    size_t inputUsed = 0;        // frames of `input` consumed
    std::vector<float> resampled; // resampled frames not yet produced
    // The decoder has no more frames; the resampler may still hold some until `flushed` is set.
    bool sourceEnded = false;
    bool flushed = false;
};

} // namespace AudioPlugin
