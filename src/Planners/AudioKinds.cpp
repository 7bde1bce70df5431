/*
 * Turns an audio kind into the codec choice of the audio library, and measures how many bytes a
 * reader yields as CD audio. The two selectors look up an extension by kind and hand the library
 * an invented file name ending in it. GetDecodedSize runs on EnsureReaderFormat twice: to switch
 * the reader to CD audio before asking its length, and to return to the earlier format once the
 * size is known.
 */
#include "Planners/AudioKinds.h"

#include <limits>
#include <memory>

#include "Planners/AudioLibraryCalls.h"

namespace {

// Indexed by kind; kind 0 and kind 10 have none.
constexpr const char* kExtensions[AudioKinds::kEnd] = {
    nullptr, "pcm", "wav", "mp3", "wma", "m4a", "ogg", "aac", "aif", "flac", nullptr, "ac3",
};

} // namespace

bool IsValidAudioKind(AudioKind kind)
{
    return kind >= 1 && kind < AudioKinds::kEnd;
}

int32_t KindToExtension(AudioKind kind, std::string& extension)
{
    // Cleared before the test, so a refused kind leaves no text from an earlier call.
    extension.clear();
    // The range test must stay first because it guards the index: kind 12 would read past the end
    // of the table.
    if (kind >= AudioKinds::kEnd || kExtensions[kind] == nullptr)
        return QS_StorageError_InvalidParameter;
    extension = kExtensions[kind];
    return 0;
}

int32_t SelectDecoder(AudioKind kind, AudioReader_IF* reader)
{
    std::string extension;
    if (const int32_t status = KindToExtension(kind, extension); status != 0)
        return status;
    // The library chooses codecs by a file name whose extension names the codec.
    Utf8StringRecord name("dummy." + extension);
    // The record owns its text, so the name stays valid until the library call returns.
    return AudioLib::SelectDecoderByName(name.Get(), reader, false);
}

int32_t SelectEncoder(AudioKind kind, AudioWriter_IF* writer)
{
    std::string extension;
    if (const int32_t status = KindToExtension(kind, extension); status != 0)
        return status;
    Utf8StringRecord name("dummy." + extension);
    return AudioLib::SelectEncoderByName(name.Get(), writer);
}

bool FormatsEqual(const AudioFormat_IF& a, const AudioFormat_IF& b)
{
    return a.GetBitsPerSample() == b.GetBitsPerSample() && a.GetSampleRate() == b.GetSampleRate() &&
           a.GetChannels() == b.GetChannels();
}

bool EnsureReaderFormat(AudioReader_IF& reader, const AudioFormat_IF& wanted, AudioFormat_IF* scratch)
{
    std::unique_ptr<AudioFormat_IF> made;
    if (scratch == nullptr) {
        // `made` owns this format until the function returns; a caller's own scratch is only
        // borrowed.
        made = AudioLib::CreateFormat();
        scratch = made.get();
        if (scratch == nullptr)
            return false;
    }
    // Overwrites the scratch, which is how GetDecodedSize learns the format to go back to.
    if (reader.GetOutputFormat(scratch) != 0)
        return false;
    if (!FormatsEqual(*scratch, wanted) && reader.SetOutputFormat(&wanted) != 0)
        return false;
    return true;
}

int32_t GetDecodedSize(AudioReader_IF& reader, uint32_t mode, uint64_t& bytes)
{
    const std::unique_ptr<AudioFormat_IF> earlier = AudioLib::CreateFormat();
    const std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    // `earlier` serves as the scratch here and so holds the reader's format from before the
    // switch.
    if (earlier == nullptr || cd == nullptr || !EnsureReaderFormat(reader, *cd, earlier.get()))
        return QS_StorageError_FatalError;
    uint64_t frames = 0;
    if (const int32_t status = reader.GetLength(mode == 1, &frames); status != 0)
        return status;
    const uint64_t frameBits = uint64_t{cd->GetBitsPerSample()} * cd->GetChannels();
    // A decoder's length is outside input: it must not wrap the byte count.
    if (frameBits != 0 && frames > std::numeric_limits<uint64_t>::max() / frameBits)
        return QS_StorageError_InvalidFile;
    // At 16 bits and two channels a frame has 32 bits, so 44,100 frames give 1,411,200 bits, or
    // 176,400 bytes.
    bytes = frameBits * frames / 8;
    // `bytes` is already set at this point, so a caller must go by the status and not by the
    // value.
    if (!EnsureReaderFormat(reader, *earlier, nullptr))
        return QS_StorageError_FatalError;
    return 0;
}
