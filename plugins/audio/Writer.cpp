/*
 * Collects an encoder, its settings, an output path, an input format and tag texts, then turns
 * 16-bit PCM bytes into an audio file through libsndfile. The encoder has to be chosen before
 * settings or tags are given, since both are checked against it. The file is opened by the first
 * Write, or by Close when none came, and once it is open the configuring methods refuse changes.
 * Write cuts the byte stream into whole frames, holding a split frame back in partial, and
 * WriteFrames passes them on as samples. Close completes the last frame and ends the writer for
 * good.
 */
#include "Writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace AudioPlugin {

namespace {

// The position of an entry is also the bit in a codec's tagMask and the index into the record's
// fields and the writer's tags, so the order here must match theirs.
constexpr int kTagIds[AudioTag::kCount] = {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM,      SF_STR_COMMENT,
                                           SF_STR_DATE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};

// libsndfile hands MP3 tag texts to LAME, which stores them as ISO 8859-1 and reads them back as
// UTF-8; characters beyond that set become '?'.
std::string ToLatin1(const std::string& utf8)
{
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        const unsigned char first = static_cast<unsigned char>(utf8[at]);
        // The top bits of the lead byte give the length of the sequence, so a character outside
        // the set is skipped whole: E2 82 AC has length 3 and leaves a single '?'.
        const size_t length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : 4;
        // Two-byte sequences with a lead byte up to C3 end at U+00FF: C3 A9 becomes (3 << 6) |
        // 0x29 = E9. The test of at + 1 keeps a text cut off after its lead byte from being read
        // past its end.
        if (first < 0x80)
            out += static_cast<char>(first);
        else if (length == 2 && first <= 0xC3 && at + 1 < utf8.size())
            out += static_cast<char>(((first & 0x1F) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3F));
        else
            out += '?';
        at += length;
    }
    return out;
}

bool Command(SNDFILE* file, int command, double value)
{
    return sf_command(file, command, &value, sizeof value) == SF_TRUE;
}

} // namespace

Writer::~Writer()
{
    // Deleted without a close (a conversion that failed): what was written is finished, but no
    // file is made for a writer that never wrote.
    if (file != nullptr)
        sf_close(file);
}

int32_t Writer::ChooseEncoder(const std::string& name)
{
    if (file != nullptr || closed)
        return kInvalidOperation;
    bool known = false;
    const Codec* codec = FindCodec(name, known);
    if (codec == nullptr)
        return kNotSupported;
    // Settings belong to one encoder, so a new choice drops those applied before, and
    // ApplySettings has to follow it. A name that finds no codec has returned above and left the
    // former choice alone.
    encoder = codec;
    settings = AudioEncoderSettings{};
    return kOk;
}

int32_t Writer::SetOutput(const std::string& target)
{
    if (file != nullptr || closed)
        return kInvalidOperation;
    if (target.empty())
        return kInvalidParameter;
    path = target;
    return kOk;
}

int32_t Writer::GetSupportedTags(uint64_t* mask)
{
    if (mask == nullptr)
        return kInvalidParameter;
    if (encoder == nullptr)
        return kInvalidOperation;
    *mask = encoder->tagMask;
    return kOk;
}

int32_t Writer::ApplySettings(const void* values, const void*, const void*)
{
    if (values == nullptr)
        return kInvalidParameter;
    if (encoder == nullptr || file != nullptr || closed)
        return kInvalidOperation;
    // The values are copied and checked before they replace anything, so refused settings leave
    // the earlier ones in force. The caller's block must hold at least sizeof wanted bytes.
    AudioEncoderSettings wanted;
    std::memcpy(&wanted, values, sizeof wanted);
    const int32_t status = CheckSettings(*encoder, wanted);
    if (status == kOk)
        settings = wanted;
    return status;
}

int32_t Writer::SetInputFormat(const AudioFormat_IF* format)
{
    if (format == nullptr)
        return kInvalidParameter;
    if (file != nullptr || closed)
        return kInvalidOperation;
    // Two channels of 16 bits make the largest frame, 4 bytes, which is the size of partial; wider
    // input would overrun that buffer in Write.
    if (format->GetBitsPerSample() != 16 || format->GetChannels() < 1 || format->GetChannels() > 2 ||
        format->GetSampleRate() < 1000 || format->GetSampleRate() > 384000)
        return kInvalidParameter;
    channels = format->GetChannels();
    rate = format->GetSampleRate();
    return kOk;
}

int32_t Writer::SetTags(const AudioTagRecord* record)
{
    if (record == nullptr)
        return kInvalidParameter;
    if (encoder == nullptr || file != nullptr || closed)
        return kInvalidOperation;
    for (uint32_t bit = 0; bit < AudioTag::kCount; ++bit) {
        // A null field, an empty text or a tag outside the encoder's mask leaves the entry unset,
        // and Open then writes nothing for it.
        tags[bit].reset();
        const QS_String* field = record->fields[bit];
        if (field == nullptr || (encoder->tagMask & (uint64_t{1} << bit)) == 0)
            continue;
        std::string text;
        if (!ReadQsString(field, text))
            return kInvalidParameter;
        if (!text.empty())
            tags[bit] = text;
    }
    return kOk;
}

int32_t Writer::Open()
{
    if (encoder == nullptr || path.empty() || channels == 0 || closed)
        return kInvalidOperation;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = SubtypeFor(*encoder, settings);
    if (sf_format_check(&info) == 0)
        return kInvalidParameter;
    file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return kInvalidAccess;
    for (uint32_t bit = 0; bit < AudioTag::kCount; ++bit)
        if (tags[bit]) {
            const std::string text = encoder->majorFormat == SF_FORMAT_MPEG ? ToLatin1(*tags[bit]) : *tags[bit];
            sf_set_string(file, kTagIds[bit], text.c_str());
        }
    // Encoder parameters have to reach libsndfile before the first samples do, so they are sent
    // here and not from Write.
    bool applied = true;
    switch (settings.mode) {
    case AudioEncoderMode::ConstantBitRate: {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        applied = Command(file, SFC_SET_COMPRESSION_LEVEL, Mp3CompressionFor(settings.value));
        break;
    }
    case AudioEncoderMode::VariableBitRate:
        if (encoder->majorFormat == SF_FORMAT_MPEG) {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
            // libsndfile's compression level runs from 0 for the best quality to 1 for the
            // smallest file, so the value is turned round: 8 becomes 0.2 here but a quality of 0.8
            // for the other encoders.
            applied = Command(file, SFC_SET_COMPRESSION_LEVEL, 1.0 - settings.value / 10.0);
        } else {
            applied = Command(file, SFC_SET_VBR_ENCODING_QUALITY, settings.value / 10.0);
        }
        break;
    case AudioEncoderMode::CompressionLevel:
        applied = Command(file, SFC_SET_COMPRESSION_LEVEL, settings.value / 8.0);
        break;
    default:
        break;
    }
    if (!applied) {
        // With file null again, a later Write or Close attempts Open afresh.
        sf_close(file);
        file = nullptr;
        return kInvalidParameter;
    }
    return kOk;
}

int32_t Writer::WriteFrames(const uint8_t* bytes, size_t frames)
{
    std::vector<int16_t> samples(frames * channels);
    // Samples arrive low byte first and are joined by hand, so the result does not depend on the
    // machine's byte order: 00 80 gives 0x8000, which is -32768.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    const sf_count_t done = sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    return done == static_cast<sf_count_t>(frames) ? kOk : kInvalidAccess;
}

int32_t Writer::Write(const void* buffer, uint32_t count, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (buffer == nullptr && count != 0)
        return kInvalidParameter;
    if (file == nullptr) {
        const int32_t status = Open();
        if (status != kOk)
            return status;
    }
    const size_t frameBytes = channels * 2;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    size_t used = 0;
    // The held bytes come first in the stream, so they are completed before anything else is
    // written. With 4-byte frames, 3 bytes held and 10 arriving, 1 byte completes the frame, 8 go
    // out as two frames and 1 is held for the next call.
    if (partialBytes > 0) {
        const size_t take = std::min<size_t>(frameBytes - partialBytes, count);
        std::memcpy(partial.data() + partialBytes, in, take);
        partialBytes += take;
        used = take;
        if (partialBytes == frameBytes) {
            partialBytes = 0;
            if (const int32_t status = WriteFrames(partial.data(), 1); status != kOk)
                return status;
        }
    }
    const size_t frames = (count - used) / frameBytes;
    if (frames > 0) {
        if (const int32_t status = WriteFrames(in + used, frames); status != kOk)
            return status;
        used += frames * frameBytes;
    }
    std::memcpy(partial.data() + partialBytes, in + used, count - used);
    partialBytes += count - used;
    if (written != nullptr)
        *written = count;
    return kOk;
}

int32_t Writer::Close()
{
    // Closing again reports success and does nothing, even if the first close failed.
    if (closed)
        return kOk;
    int32_t status = kOk;
    // An output that was chosen gets its file even when no audio came.
    if (file == nullptr && encoder != nullptr && !path.empty() && channels != 0)
        status = Open();
    if (file != nullptr) {
        if (partialBytes > 0) {
            // A frame cut short at the end is completed with silence rather than lost.
            std::memset(partial.data() + partialBytes, 0, partial.size() - partialBytes);
            partialBytes = 0;
            status = WriteFrames(partial.data(), 1);
        }
        // libsndfile finishes the file here, so a failure counts as a failed write unless an
        // earlier error is already being reported.
        if (sf_close(file) != 0 && status == kOk)
            status = kInvalidAccess;
        file = nullptr;
    }
    closed = true;
    return status;
}

} // namespace AudioPlugin
