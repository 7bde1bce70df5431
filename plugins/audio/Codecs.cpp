/*
 * Holds a fixed table of audio formats and answers questions about it in terms of libsndfile.
 * FindCodec turns a file name into a pointer to a table row, and the other functions take that
 * row. CheckSettings tests encoder settings against the row's modes and bit depths, then
 * SubtypeFor builds the format word from them. SubtypeFor checks nothing itself, so settings need
 * to pass CheckSettings first. The table is the only shared state and does not change once built.
 */
#include "Codecs.h"

#include <sndfile.h>

#include <algorithm>

namespace AudioPlugin {

namespace {

constexpr uint64_t kAllTags = 0x7F;
constexpr uint64_t kAiffTags = AudioTag::Title | AudioTag::Artist | AudioTag::Comment;

// The shift is defined only for modes below 32, so a mode from outside needs a range check before
// it comes here.
constexpr uint32_t Mode(uint32_t mode)
{
    return 1u << mode;
}

AudioEncoderSettings Settings(uint32_t mode, uint32_t value, uint32_t bits = 0)
{
    // The empty braces zero the reserved words too. CheckSettings refuses settings with a nonzero
    // reserved word, so presets built here pass that test.
    AudioEncoderSettings s{};
    s.mode = mode;
    s.value = value;
    s.bitsPerSample = bits;
    return s;
}

std::vector<PresetEntry> PcmPresets()
{
    // Position is the preset index that clients pass in, so reordering changes what an index
    // means. The 16-bit entry leaves the bits at 0, which SubtypeFor resolves to the default
    // subtype.
    return {{u"16-bit", Settings(0, 0)},
            {u"24-bit", Settings(0, 0, 24)},
            {u"8-bit", Settings(0, 0, 8)},
            {u"32-bit", Settings(0, 0, 32)}};
}

const std::vector<Codec>& Codecs()
{
    using namespace AudioEncoderMode;
    // Built on the first call and kept until the program ends, so the row pointers FindCodec hands
    // out stay valid. The fields follow the order of Codec's members.
    static const std::vector<Codec> codecs = {
        {"pcm", SF_FORMAT_RAW, SF_FORMAT_PCM_16, 0, Mode(Default), {8, 16, 24, 32}, PcmPresets()},
        {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, kAllTags, Mode(Default), {8, 16, 24, 32}, PcmPresets()},
        {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, kAiffTags, Mode(Default), {8, 16, 24, 32}, PcmPresets()},
        {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, kAllTags, Mode(Default) | Mode(CompressionLevel), {16, 24},
         {{u"Fast (level 0)", Settings(CompressionLevel, 0)},
          {u"Default (level 5)", Settings(CompressionLevel, 5)},
          {u"Best (level 8)", Settings(CompressionLevel, 8)},
          {u"24-bit (level 5)", Settings(CompressionLevel, 5, 24)}}},
        {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, kAllTags, Mode(Default) | Mode(VariableBitRate), {16},
         {{u"Quality 3", Settings(VariableBitRate, 3)},
          {u"Quality 6", Settings(VariableBitRate, 6)},
          {u"Quality 9", Settings(VariableBitRate, 9)}}},
        {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, kAllTags,
         Mode(Default) | Mode(ConstantBitRate) | Mode(VariableBitRate), {16},
         {{u"CBR 128 kbit/s", Settings(ConstantBitRate, 128)},
          {u"CBR 192 kbit/s", Settings(ConstantBitRate, 192)},
          {u"CBR 320 kbit/s", Settings(ConstantBitRate, 320)},
          {u"VBR quality 8", Settings(VariableBitRate, 8)}}},
    };
    return codecs;
}

// Kinds of audio the library knows by name but has no codec for.
constexpr const char* kWithoutCodec[] = {"wma", "m4a", "aac", "ac3"};

// Whether the installed libsndfile can write the container at all (MPEG needs its encoder).
bool Available(const Codec& codec)
{
    // sf_format_check judges format, channels and sample rate together, so a plain stereo 44,100
    // Hz setup is filled in to leave the format as the deciding part.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = codec.majorFormat | codec.defaultSubtype;
    return sf_format_check(&info) != 0;
}

} // namespace

const Codec* FindCodec(const std::string& fileName, bool& known)
{
    std::string extension = LowerExtension(fileName);
    // The table has one row for both spellings, under the shorter one.
    if (extension == "aiff")
        extension = "aif";
    // Null has two meanings that this flag separates: "a.txt" gives null with false, while
    // "a.wma", or an mp3 that libsndfile cannot write, gives null with true.
    known = false;
    for (const char* name : kWithoutCodec)
        if (extension == name)
            known = true;
    for (const Codec& codec : Codecs()) {
        if (extension == codec.name) {
            known = true;
            return Available(codec) ? &codec : nullptr;
        }
    }
    return nullptr;
}

bool IsRawCodec(const Codec& codec)
{
    return codec.majorFormat == SF_FORMAT_RAW;
}

bool DecoderAccepts(const Codec& codec, int format)
{
    // Drops the encoding and byte order bits, leaving only the container to compare.
    const int major = format & SF_FORMAT_TYPEMASK;
    // libsndfile reports extensible and 64-bit WAVE files as container types of their own, so
    // comparing with the row alone would turn them away.
    if (codec.majorFormat == SF_FORMAT_WAV)
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    return major == codec.majorFormat;
}

int32_t CheckSettings(const Codec& codec, const AudioEncoderSettings& settings)
{
    for (uint32_t word : settings.reserved)
        if (word != 0)
            return kInvalidParameter;
    // The range test has to stand first, because it keeps Mode from shifting by 32 or more.
    if (settings.mode >= 32 || (codec.modes & Mode(settings.mode)) == 0)
        return kInvalidParameter;
    // 0 means the codec's default and passes for every row. Otherwise the depth must be listed: 8
    // suits wav but not flac.
    if (settings.bitsPerSample != 0 &&
        std::find(codec.bits.begin(), codec.bits.end(), settings.bitsPerSample) == codec.bits.end())
        return kInvalidParameter;
    switch (settings.mode) {
    case AudioEncoderMode::Default:
        return settings.value == 0 ? kOk : kInvalidParameter;
    case AudioEncoderMode::ConstantBitRate:
        // Only exact table rates pass: 128 gives 0.65 and is accepted, 100 gives -1.0 and is
        // refused. The comparison must include zero, since 320 maps to 0.0.
        return Mp3CompressionFor(settings.value) >= 0 ? kOk : kInvalidParameter;
    case AudioEncoderMode::VariableBitRate:
        return settings.value <= 10 ? kOk : kInvalidParameter;
    case AudioEncoderMode::CompressionLevel:
        return settings.value <= 8 ? kOk : kInvalidParameter;
    default:
        return kInvalidParameter;
    }
}

int SubtypeFor(const Codec& codec, const AudioEncoderSettings& settings)
{
    // Vorbis and MP3 have no PCM sample width to choose, so the bits setting does not affect their
    // format word.
    if (codec.majorFormat == SF_FORMAT_OGG || codec.majorFormat == SF_FORMAT_MPEG)
        return codec.majorFormat | codec.defaultSubtype;
    switch (settings.bitsPerSample) {
    case 8:
        // WAVE keeps 8-bit samples unsigned; the other containers signed.
        return codec.majorFormat | (codec.majorFormat == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8);
    case 24:
        return codec.majorFormat | SF_FORMAT_PCM_24;
    case 32:
        return codec.majorFormat | SF_FORMAT_PCM_32;
    default:
        // Both 0 and 16 arrive here. Raw data has no header to state its byte order, so the format
        // word fixes it as little-endian.
        return codec.majorFormat | codec.defaultSubtype | (IsRawCodec(codec) ? SF_ENDIAN_LITTLE : 0);
    }
}

double Mp3CompressionFor(uint32_t kbitPerSecond)
{
    // libsndfile maps its compression level onto LAME's constant bit rates without saying how;
    // each level here lies in the middle of the band that gives its bit rate with libsndfile 1.2.
    struct Band
    {
        uint32_t kbit;
        double level;
    };
    // Levels fall as bit rates rise, because libsndfile treats 0.0 as the highest quality and 1.0
    // as the strongest compression.
    constexpr Band kBands[] = {{32, 1.0},   {40, 0.97},  {48, 0.94},  {56, 0.91},  {64, 0.875},
                               {80, 0.83},  {96, 0.775}, {112, 0.72}, {128, 0.65}, {160, 0.55},
                               {192, 0.44}, {224, 0.33}, {256, 0.19}, {320, 0.0}};
    for (const Band& band : kBands)
        if (band.kbit == kbitPerSecond)
            return band.level;
    return -1.0;
}

} // namespace AudioPlugin
