// The codecs of the audio plug-in, over libsndfile: which name chooses which, the tags each
// reads and writes, the encoder settings each takes and its presets.
//
// | name            | container      | tags (bits)                 | settings (mode: value)             | bits per sample |
// |-----------------|----------------|-----------------------------|------------------------------------|-----------------|
// | pcm             | raw CD audio   | none                        | default only                       | 8, 16, 24, 32   |
// | wav             | RIFF WAVE      | all seven (0x7F)            | default only                       | 8, 16, 24, 32   |
// | aif, aiff       | AIFF           | title, artist, comment (0x0B)| default only                      | 8, 16, 24, 32   |
// | flac            | FLAC           | all seven                   | default (level 5); 3: level 0-8    | 16, 24          |
// | ogg             | Ogg Vorbis     | all seven                   | default (quality 4); 2: quality 0-10 | 16            |
// | mp3             | MPEG layer III | all seven (ID3)             | default (CBR 128); 1: kbit/s of MPEG-1 layer III; 2: quality 0-10 | 16 |
// | wma, m4a, aac, ac3 | none: choosing one answers -97015                                             |
//
// Raw CD audio is signed 16-bit little-endian stereo at 44,100 Hz. Bits per sample 0 means 16.
// The MP3 container is offered only when the installed libsndfile writes it.
//
// Presets (index: name = settings):
// - pcm, wav, aif: 0 "16-bit" = default; 1 "24-bit" = bits 24; 2 "8-bit" = bits 8; 3 "32-bit" = bits 32.
// - flac: 0 "Fast (level 0)"; 1 "Default (level 5)"; 2 "Best (level 8)"; 3 "24-bit (level 5)".
// - ogg: 0 "Quality 3"; 1 "Quality 6"; 2 "Quality 9".
// - mp3: 0 "CBR 128 kbit/s"; 1 "CBR 192 kbit/s"; 2 "CBR 320 kbit/s"; 3 "VBR quality 8".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PluginSupport.h"

namespace AudioPlugin {

struct PresetEntry
{
    const char16_t* name;
    AudioEncoderSettings settings;
};

struct Codec
{
    const char* name;
    int majorFormat;       // libsndfile's container
    int defaultSubtype;    // libsndfile's encoding at 16 bits
    uint64_t tagMask;
    uint32_t modes;        // bit n: AudioEncoderMode n accepted (Default always)
    std::vector<uint32_t> bits; // accepted bits per sample besides 0
    std::vector<PresetEntry> presets;
};

// The codec a name's extension chooses, or null. `known` tells whether the extension names a
// kind of audio at all (the codec-less ones among them).
const Codec* FindCodec(const std::string& fileName, bool& known);
bool IsRawCodec(const Codec& codec);

// Which container types of libsndfile a decoder accepts when it opens a file.
bool DecoderAccepts(const Codec& codec, int format);

// 0, or -97038 when the settings do not suit the encoder.
int32_t CheckSettings(const Codec& codec, const AudioEncoderSettings& settings);
// libsndfile's full format word for the settings.
int SubtypeFor(const Codec& codec, const AudioEncoderSettings& settings);

// The libsndfile compression level for a constant MP3 bit rate, or a negative value when the
// bit rate is not one of MPEG-1 layer III.
double Mp3CompressionFor(uint32_t kbitPerSecond);

} // namespace AudioPlugin
