/*
 * Opens an audio source with libsndfile and serves it as interleaved 16-bit little-endian PCM at
 * the chosen channel count and rate. An open call, by path or through the client's callback, ends
 * in FinishOpen, which fixes the codec and calls Restart to set up the output. Read then drains
 * `chunk`, and Produce refills it by direct decoding or through the libsamplerate resampler.
 * Seeking and Restart share the counters `producedFrames` and `bytePosition` with that path, so
 * whoever moves the source must reset the buffers with them. An opened reader goes to Closed and
 * cannot be opened again.
 */
#include "Reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace AudioPlugin {

namespace {

// Largest number of frames decoded or produced in one step; it also sizes the scratch buffers of
// the resampling and skipping loops.
constexpr uint64_t kBlockFrames = 4096;
constexpr uint32_t kMinimumRate = 1000;
constexpr uint32_t kMaximumRate = 384000;
// Indexed by tag bit: entry n serves bit n of a codec's `tagMask` and `fields[n]` of a tag record,
// so the order must stay in step with AudioTag.
constexpr int kTagIds[AudioTag::kCount] = {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM,      SF_STR_COMMENT,
                                           SF_STR_DATE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};

// The codec of the table whose container libsndfile found.
const Codec* CodecOfContent(int format)
{
    // Made-up names whose extensions lead FindCodec to the table entries; the first codec that
    // accepts the format wins, and null means that none does.
    static const char* const kNames[] = {"x.wav", "x.aif", "x.flac", "x.ogg", "x.mp3"};
    for (const char* name : kNames) {
        bool known = false;
        const Codec* codec = FindCodec(name, known);
        if (codec != nullptr && DecoderAccepts(*codec, format))
            return codec;
    }
    return nullptr;
}

// Mono is doubled to stereo; more channels give the first two, or their mean for mono.
template <typename T, typename Mean>
void MapChannels(const T* in, uint32_t inChannels, T* out, uint32_t outChannels, uint64_t frames, Mean mean)
{
    // Frames are interleaved, so frame f starts at sample f * channels on each side. Equal counts
    // are copied whole; the other branches rely on `outChannels` being 1 or 2, which the reader
    // enforces.
    for (uint64_t f = 0; f < frames; ++f) {
        const T* src = in + f * inChannels;
        T* dst = out + f * outChannels;
        if (inChannels == outChannels)
            std::copy(src, src + inChannels, dst);
        else if (inChannels == 1)
            dst[0] = dst[1] = src[0];
        else if (outChannels == 1)
            dst[0] = mean(src[0], src[1]);
        else
            dst[0] = src[0], dst[1] = src[1];
    }
}

// Writes the low byte first whatever the host's byte order, since the output is defined as
// little-endian.
void PutSample(uint8_t* at, int16_t sample)
{
    const uint16_t bits = static_cast<uint16_t>(sample);
    at[0] = static_cast<uint8_t>(bits & 0xFF);
    at[1] = static_cast<uint8_t>(bits >> 8);
}

// Clamping comes before the cast because a float outside the int16_t range has no defined
// conversion. So 0.5 gives 16384, while 1.0 scales to 32768 and is held to 32767.
int16_t ToSample(float value)
{
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

Reader::~Reader()
{
    Close();
}

// Must come before opening. A null codec is accepted only when FindCodec leaves `known` false and
// `probeContent` is set; `decoderChosen` then stays false and FinishOpen picks the codec from the
// content.
int32_t Reader::ChooseDecoder(const std::string& name, bool probeContent)
{
    if (state != State::Fresh)
        return kInvalidOperation;
    bool known = false;
    const Codec* codec = FindCodec(name, known);
    if (codec == nullptr && (known || !probeContent))
        return kNotSupported;
    decoder = codec;
    decoderChosen = codec != nullptr;
    return kOk;
}

int32_t Reader::OpenPath(const std::string& path, bool withChosenDecoder)
{
    if (state != State::Fresh)
        return kInvalidOperation;
    // The error_code overload keeps a file system failure from throwing; such a path is reported
    // as not found.
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
        return kFileNotFound;
    const Codec* wanted = withChosenDecoder && decoderChosen ? decoder : nullptr;
    if (!withChosenDecoder) {
        bool known = false;
        const Codec* byName = FindCodec(path, known);
        if (byName != nullptr && IsRawCodec(*byName))
            wanted = byName;
    }
    SF_INFO opened{};
    // Raw PCM has no header, so libsndfile needs rate, channels and sample format before it opens
    // the source. For other containers the zeroed SF_INFO is filled in by sf_open.
    if (wanted != nullptr && IsRawCodec(*wanted)) {
        opened.samplerate = 44100;
        opened.channels = 2;
        opened.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &opened);
    if (handle == nullptr)
        return kInvalidFile;
    // Opening succeeds for whatever container libsndfile recognises, so the result is still
    // checked against the wanted codec. The handle is not yet owned by the reader and has to be
    // closed here.
    if (wanted != nullptr && !DecoderAccepts(*wanted, opened.format)) {
        sf_close(handle);
        return kInvalidFile;
    }
    return FinishOpen(handle, opened);
}

int32_t Reader::OpenCallback(uint64_t size, AudioStreamCallback readCallback, void* readContext)
{
    if (state != State::Fresh)
        return kInvalidOperation;
    // The size has to fit a signed 64-bit count, because the virtual I/O functions return it as
    // sf_count_t and VirtualSeek uses it as a signed base.
    if (readCallback == nullptr || size == 0 || size > static_cast<uint64_t>(INT64_MAX))
        return kInvalidParameter;
    // These fields must be set before sf_open_virtual, which already calls back into the Virtual
    // functions to read the header.
    callback = readCallback;
    context = readContext;
    streamSize = size;
    streamPosition = 0;
    SF_VIRTUAL_IO io{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
    SF_INFO opened{};
    if (decoderChosen && IsRawCodec(*decoder)) {
        opened.samplerate = 44100;
        opened.channels = 2;
        opened.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    // libsndfile keeps `this` as its user data for the life of the handle, so the reader must stay
    // at the same address until Close.
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &opened, this);
    if (handle == nullptr)
        return kInvalidFile;
    if (decoderChosen && !DecoderAccepts(*decoder, opened.format)) {
        sf_close(handle);
        return kInvalidFile;
    }
    return FinishOpen(handle, opened);
}

// Takes over the handle: it is either stored in `file` or closed here, so callers must not touch
// it afterwards. On failure the state stays Fresh. Sources with more than two channels start with
// stereo output, and the rate starts as the source's own.
int32_t Reader::FinishOpen(SNDFILE* opened, const SF_INFO& openedInfo)
{
    const Codec* codec = decoderChosen ? decoder : CodecOfContent(openedInfo.format);
    if (codec == nullptr || openedInfo.channels < 1 || openedInfo.samplerate < 1 || openedInfo.frames < 0) {
        sf_close(opened);
        return kInvalidFile;
    }
    decoder = codec;
    file = opened;
    info = openedInfo;
    state = State::Open;
    outChannels = std::min<uint32_t>(static_cast<uint32_t>(info.channels), 2);
    outRate = static_cast<uint32_t>(info.samplerate);
    Restart();
    return kOk;
}

// Can be called repeatedly, as the destructor relies on, because released pointers are set to
// null. A reader that was not opened stays Fresh and can still be opened.
int32_t Reader::Close()
{
    if (file != nullptr)
        sf_close(file);
    file = nullptr;
    if (resampler != nullptr)
        src_delete(resampler);
    resampler = nullptr;
    if (state == State::Open)
        state = State::Closed;
    return kOk;
}

// Puts the source and the whole output pipeline back to frame 0 for the current `outChannels` and
// `outRate`. It runs after opening, after a format change and for backward seeks that cannot be
// done in the file.
void Reader::Restart()
{
    const uint64_t sourceFrames = static_cast<uint64_t>(info.frames);
    const uint64_t sourceRate = static_cast<uint64_t>(info.samplerate);
    // The length is in output frames, rounded to nearest by adding half the divisor: 100 frames
    // from 44100 to 48000 Hz give (4800000 + 22050) / 44100 = 109.
    lengthFrames = outRate == sourceRate ? sourceFrames : (sourceFrames * outRate + sourceRate / 2) / sourceRate;
    // Ogg Vorbis seeks of libsndfile land near, not on, the frame; so does any position of a
    // converted rate. Those decode from the start instead.
    exactFileSeek = outRate == sourceRate && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG;
    sf_seek(file, 0, SEEK_SET);
    // A new resampler is made instead of reusing the old one, as it holds filter history and a
    // channel count fixed at creation.
    if (resampler != nullptr)
        src_delete(resampler);
    resampler = nullptr;
    if (outRate != sourceRate) {
        int error = 0;
        resampler = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(outChannels), &error);
    }
    producedFrames = 0;
    bytePosition = 0;
    chunk.clear();
    chunkUsed = 0;
    input.clear();
    inputUsed = 0;
    resampled.clear();
    sourceEnded = false;
    flushed = false;
}

// Refills `chunk` with the next frames, at most a block and not past the announced length: 10000
// frames come as 4096, 4096 and 1808. False means that the end is reached.
bool Reader::Produce()
{
    chunk.clear();
    chunkUsed = 0;
    const uint64_t frames = std::min(kBlockFrames, lengthFrames - producedFrames);
    if (frames == 0)
        return false;
    // Zero filling matters: samples that the decoder or resampler fails to supply remain silence,
    // so the output still has the length given by GetLength.
    chunk.assign(frames * FrameBytes(), 0);
    if (resampler == nullptr)
        ProduceDirect(frames);
    else
        ProduceResampled(frames);
    producedFrames += frames;
    return true;
}

void Reader::ProduceDirect(uint64_t frames)
{
    std::vector<int16_t> in(frames * static_cast<uint64_t>(info.channels));
    std::vector<int16_t> out(frames * outChannels);
    // sf_readf_short converts other sample widths to 16 bits itself. Once a read falls short,
    // later chunks skip the file and are silent until a seek or restart clears `sourceEnded`.
    sf_count_t got = sourceEnded ? 0 : sf_readf_short(file, in.data(), static_cast<sf_count_t>(frames));
    if (got < static_cast<sf_count_t>(frames))
        sourceEnded = true;
    // What the source does not deliver up to its announced length stays silence.
    MapChannels(in.data(), static_cast<uint32_t>(info.channels), out.data(), outChannels,
                static_cast<uint64_t>(std::max<sf_count_t>(got, 0)),
                [](int16_t a, int16_t b) { return static_cast<int16_t>((a + b) / 2); });
    for (size_t i = 0; i < out.size(); ++i)
        PutSample(&chunk[i * 2], out[i]);
}

// Channels are mapped before resampling, so `input`, `generated` and `resampled` all hold frames
// of `outChannels` samples. The loop runs until the chunk can be filled or the resampler has
// nothing more to give.
void Reader::ProduceResampled(uint64_t frames)
{
    const double ratio = static_cast<double>(outRate) / info.samplerate;
    std::vector<float> decoded(kBlockFrames * static_cast<uint64_t>(info.channels));
    std::vector<float> generated(kBlockFrames * outChannels);
    while (resampled.size() < frames * outChannels && !flushed) {
        // New input is read only when the old is used up. Going from 44100 to 48000 Hz, 4096
        // frames yield about 4458, more than one call may output, so the rest of the input waits
        // for the next pass.
        if (inputUsed == input.size() / outChannels && !sourceEnded) {
            const sf_count_t got = sf_readf_float(file, decoded.data(), static_cast<sf_count_t>(kBlockFrames));
            if (got <= 0) {
                sourceEnded = true;
            }
            input.assign(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * outChannels, 0.0f);
            inputUsed = 0;
            MapChannels(decoded.data(), static_cast<uint32_t>(info.channels), input.data(), outChannels,
                        static_cast<uint64_t>(std::max<sf_count_t>(got, 0)),
                        [](float a, float b) { return (a + b) / 2; });
        }
        SRC_DATA data{};
        data.data_in = input.data() + inputUsed * outChannels;
        data.input_frames = static_cast<long>(input.size() / outChannels - inputUsed);
        data.data_out = generated.data();
        data.output_frames = static_cast<long>(kBlockFrames);
        data.src_ratio = ratio;
        // Tells the resampler that no input follows, so that it releases the frames still held in
        // its filter.
        data.end_of_input = sourceEnded ? 1 : 0;
        // An error ends the conversion for good; what is missing up to the length stays silent.
        if (src_process(resampler, &data) != 0) {
            flushed = true;
            break;
        }
        inputUsed += static_cast<size_t>(data.input_frames_used);
        resampled.insert(resampled.end(), generated.begin(),
                         generated.begin() + data.output_frames_gen * static_cast<long>(outChannels));
        // With the source ended, a pass that neither takes nor gives frames shows the filter is
        // empty. Without this the loop would not stop when the output falls short.
        if (sourceEnded && data.output_frames_gen == 0 && data.input_frames_used == 0)
            flushed = true;
    }
    const size_t samples = std::min<size_t>(resampled.size(), frames * outChannels);
    for (size_t i = 0; i < samples; ++i)
        PutSample(&chunk[i * 2], ToSample(resampled[i]));
    // Frames beyond this chunk stay queued for the next one.
    resampled.erase(resampled.begin(), resampled.begin() + static_cast<std::ptrdiff_t>(samples));
}

// Needs just a decoder, not an open source, so it also answers after ChooseDecoder has found a
// codec.
int32_t Reader::GetSupportedTags(uint64_t* mask)
{
    if (mask == nullptr)
        return kInvalidParameter;
    if (decoder == nullptr)
        return kInvalidOperation;
    *mask = decoder->tagMask;
    return kOk;
}

int32_t Reader::ReadTags(AudioTagRecord* tags)
{
    if (tags == nullptr)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    // A null field means the client does not want that tag. A supported tag missing from the
    // source is written as empty text.
    for (uint32_t bit = 0; bit < AudioTag::kCount; ++bit) {
        QS_String* field = tags->fields[bit];
        if (field == nullptr || (decoder->tagMask & (uint64_t{1} << bit)) == 0)
            continue;
        const char* text = sf_get_string(file, kTagIds[bit]);
        WriteQsString(field, text != nullptr ? text : "");
    }
    return kOk;
}

int32_t Reader::GetOutputFormat(AudioFormat_IF* format)
{
    if (format == nullptr)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    format->Set(16, outChannels, outRate);
    return kOk;
}

int32_t Reader::SetOutputFormat(const AudioFormat_IF* format)
{
    if (format == nullptr)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    const uint32_t channels = format->GetChannels();
    const uint32_t rate = format->GetSampleRate();
    if (format->GetBitsPerSample() != 16 || channels < 1 || channels > 2 || rate < kMinimumRate || rate > kMaximumRate)
        return kInvalidParameter;
    // An unchanged format returns early and keeps the position; a real change restarts the output
    // at frame 0 and recomputes the length.
    if (channels == outChannels && rate == outRate)
        return kOk;
    outChannels = channels;
    outRate = rate;
    Restart();
    // Restart reports nothing itself: a null resampler is right only when the rates match,
    // otherwise src_new has failed.
    return resampler != nullptr || rate == static_cast<uint32_t>(info.samplerate) ? kOk : kFatal;
}

int32_t Reader::GetLength(bool, uint64_t* frames)
{
    if (frames == nullptr)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    *frames = lengthFrames;
    return kOk;
}

// Accepts any byte count, even one that splits a frame. With stereo output, 20000 bytes take a
// full chunk of 16384 and 3616 of the next, whose remainder serves the following call.
int32_t Reader::Read(void* buffer, uint32_t count, uint32_t* delivered, bool* endOfData)
{
    // Cleared before the other checks so that a failed call also reports no bytes.
    if (delivered != nullptr)
        *delivered = 0;
    if ((buffer == nullptr && count != 0) || delivered == nullptr || endOfData == nullptr)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (chunkUsed == chunk.size() && !Produce())
            break;
        const size_t n = std::min<size_t>(chunk.size() - chunkUsed, count - done);
        std::memcpy(out + done, chunk.data() + chunkUsed, n);
        chunkUsed += n;
        done += static_cast<uint32_t>(n);
    }
    bytePosition += done;
    *delivered = done;
    *endOfData = bytePosition >= TotalBytes();
    return kOk;
}

int32_t Reader::Seek(uint32_t origin, uint64_t frame, uint64_t* reached)
{
    if (reached == nullptr || origin != 0)
        return kInvalidParameter;
    if (state != State::Open)
        return kInvalidOperation;
    // A frame past the end is held to the end, and `reached` reports the actual position even when
    // the seek fails.
    const uint64_t target = std::min(frame, lengthFrames);
    const int32_t status = SeekToByte(target * FrameBytes());
    *reached = bytePosition / FrameBytes();
    return status;
}

// Moves the output to a byte position, held to the end of the data. It jumps in the file when that
// is exact, and otherwise decodes forward, from the start if the target lies behind.
int32_t Reader::SeekToByte(uint64_t position)
{
    if (state != State::Open)
        return kInvalidOperation;
    position = std::min(position, TotalBytes());
    if (position == bytePosition)
        return kOk;
    // The file can seek to whole frames only; the loop below skips the rest. Byte 4098 in stereo
    // is frame 1024, byte 4096, plus 2 skipped bytes.
    const uint64_t frame = position / FrameBytes();
    if (exactFileSeek && sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) == static_cast<sf_count_t>(frame)) {
        producedFrames = frame;
        bytePosition = frame * FrameBytes();
        // The buffered bytes belong to the old position and would be delivered first if they were
        // kept.
        chunk.clear();
        chunkUsed = 0;
        sourceEnded = false;
    } else if (position < bytePosition) {
        Restart();
    }
    std::vector<uint8_t> skipped(kBlockFrames * FrameBytes());
    while (bytePosition < position) {
        uint32_t got = 0;
        bool end = false;
        const uint64_t want = std::min<uint64_t>(skipped.size(), position - bytePosition);
        // Read advances `bytePosition`, which moves the loop on; a read that delivers nothing ends
        // it with an error instead of spinning.
        Read(skipped.data(), static_cast<uint32_t>(want), &got, &end);
        if (got == 0)
            return kInvalidFile;
    }
    return kOk;
}

sf_count_t Reader::VirtualLength(void* self)
{
    return static_cast<sf_count_t>(static_cast<Reader*>(self)->streamSize);
}

sf_count_t Reader::VirtualSeek(sf_count_t offset, int whence, void* self)
{
    Reader& reader = *static_cast<Reader*>(self);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(reader.streamPosition)
                                              : static_cast<int64_t>(reader.streamSize);
    // Both checks come before the position changes: the first avoids signed overflow, the second
    // rejects a negative position. A position past the end is allowed, and VirtualRead returns 0
    // there.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    reader.streamPosition = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(reader.streamPosition);
}

sf_count_t Reader::VirtualRead(void* buffer, sf_count_t count, void* self)
{
    Reader& reader = *static_cast<Reader*>(self);
    if (count <= 0 || reader.streamPosition >= reader.streamSize)
        return 0;
    // Limited to what the stream has left and to the largest int32_t, since the callback reports
    // its count in one.
    const uint64_t want =
        std::min<uint64_t>({static_cast<uint64_t>(count), reader.streamSize - reader.streamPosition, 0x7FFFFFFF});
    int32_t delivered = 0;
    // The callback gets the absolute position with each call. If it fails, no bytes are reported
    // and the position stays put.
    if (reader.callback(reader.streamPosition, buffer, static_cast<uint32_t>(want), &delivered, reader.context) != 0 ||
        delivered < 0)
        return 0;
    const uint64_t got = std::min<uint64_t>(static_cast<uint64_t>(delivered), want);
    reader.streamPosition += got;
    return static_cast<sf_count_t>(got);
}

// Fills the write slot of the virtual I/O table; the source is opened for reading only.
sf_count_t Reader::VirtualWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t Reader::VirtualTell(void* self)
{
    return static_cast<sf_count_t>(static_cast<Reader*>(self)->streamPosition);
}

} // namespace AudioPlugin
