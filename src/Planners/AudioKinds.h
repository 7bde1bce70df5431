// The audio file kinds shared by the audio sources, the encoders and the audio functions of the C
// interface, with the file extension that names each kind's codec to the audio library, and the
// routines that bring a reader's output to CD audio and measure it there.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/AudioLibrary.h"

using AudioKind = uint32_t;

namespace AudioKinds {
// Lets the library choose the decoder of a file source; invalid everywhere else.
inline constexpr AudioKind kChosenByLibrary = 0;
// CD audio as it stands: 44,100 Hz, 16 bits, two channels, little-endian.
inline constexpr AudioKind kCdAudio = 1;
// A kind with no codec of its own and no extension.
inline constexpr AudioKind kNoExtension = 10;
inline constexpr AudioKind kEnd = 12;
} // namespace AudioKinds

// The bytes of one sector of CD audio, and the shortest track an audio source accepts (two seconds).
inline constexpr uint64_t kCdAudioSectorBytes = 2352;
inline constexpr uint64_t kMinimumTrackSectors = 150;

// A failing step of the audio bodies: its status code travels to the body's catch, which returns
// or records it unchanged.
struct AudioStatusError
{
    int32_t status;
};
[[noreturn]] inline void RaiseAudioStatus(int32_t status)
{
    throw AudioStatusError{status};
}

// A UTF-8 string record over its own text, as the library takes names and paths: its length
// counts the terminator.
class Utf8StringRecord
{
public:
    explicit Utf8StringRecord(std::string value) : text(std::move(value))
    {
        record.type = QS_StringType_Utf8;
        record.size = text.size() + 1;
        record.buffer = text.data();
    }
    Utf8StringRecord(const Utf8StringRecord&) = delete;
    Utf8StringRecord& operator=(const Utf8StringRecord&) = delete;
    const QS_String* Get() const { return &record; }

private:
    std::string text;
    QS_String record{};
};

// 1 <= kind < 12, kind 10 included.
bool IsValidAudioKind(AudioKind kind);
// 0 with the extension of the kind; -97038 with an empty text for 0, 10 and kinds above 11.
int32_t KindToExtension(AudioKind kind, std::string& extension);
// The library's codec choice for a kind, named by "dummy." and the kind's extension: the library's
// status, or the extension's failure.
int32_t SelectDecoder(AudioKind kind, AudioReader_IF* reader);
int32_t SelectEncoder(AudioKind kind, AudioWriter_IF* writer);

// Bits per sample, sample rate and channels all equal.
bool FormatsEqual(const AudioFormat_IF& a, const AudioFormat_IF& b);
// Gives the reader the wanted output format unless it has it already. The current one is read
// into `scratch` (made here when null). False when the library fails any of these steps.
bool EnsureReaderFormat(AudioReader_IF& reader, const AudioFormat_IF& wanted, AudioFormat_IF* scratch);
// The bytes of CD audio the reader delivers, measured in CD-audio format; the reader's output
// format is put back afterwards. Mode 1 asks the reader for its exact length. -97011 when a
// format cannot be made or set, the reader's status when it cannot tell its length.
int32_t GetDecodedSize(AudioReader_IF& reader, uint32_t mode, uint64_t& bytes);
