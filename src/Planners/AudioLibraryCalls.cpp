/*
 * Forwards each operation to the audio library in the shared holder, or answers for it when the
 * holder is empty. Operations with a status go through StatusCall, and those that make an object
 * the caller alone owns go through CreateCall. Every call takes its own counted reference and
 * drops it on return, so the library can disappear between two calls, and a sequence such as
 * select, open and measure has to check each result.
 */
#include "Planners/AudioLibraryCalls.h"

#include "core/Identifiers.h"

namespace AudioLib {

namespace {

// A share of the holder for the length of one call, so that a shutdown emptying the holder
// meanwhile does not delete the library under the call.
CountedPtr<AudioLibrary_IF> Library()
{
    return AudioLibrary;
}

// Runs the callable before returning, which is why the lambdas below may capture their parameters
// by reference.
template <typename Call> int32_t StatusCall(Call call)
{
    CountedPtr<AudioLibrary_IF> library = Library();
    // The callable does not run without a library, so output parameters such as a preset count
    // keep whatever the caller put there.
    return library ? call(*library) : kAbsent;
}

// The raw pointer from the library goes straight into a unique_ptr, so the caller deletes the
// object. Null means either no library or a library that made nothing; the caller cannot tell
// which.
template <typename T, typename Call> std::unique_ptr<T> CreateCall(Call call)
{
    CountedPtr<AudioLibrary_IF> library = Library();
    return std::unique_ptr<T>(library ? call(*library) : nullptr);
}

} // namespace

bool IsInitialized()
{
    CountedPtr<AudioLibrary_IF> library = Library();
    // A library that is present but not initialised also answers false.
    // AudioDataSource::CloseReader relies on this test before it closes and releases a reader.
    return library && library->IsInitialized();
}

int32_t CheckReady()
{
    return StatusCall([](AudioLibrary_IF& l) { return l.CheckReady(0); });
}

std::unique_ptr<AudioFormat_IF> CreateFormat()
{
    return CreateCall<AudioFormat_IF>([](AudioLibrary_IF& l) { return l.CreateFormat(); });
}

std::unique_ptr<AudioFormat_IF> CreateCdFormat()
{
    return CreateCall<AudioFormat_IF>([](AudioLibrary_IF& l) { return l.CreateCdFormat(); });
}

CountedPtr<AudioReader_IF> CreateReader()
{
    // Does not use CreateCall because its unique_ptr would be a second owner beside the counted
    // reference returned here.
    CountedPtr<AudioLibrary_IF> library = Library();
    return CountedPtr<AudioReader_IF>(library ? library->CreateReader() : nullptr);
}

int32_t OpenFile(const QS_String* path, uint32_t flag, AudioReader_IF* reader)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.OpenFile(path, flag, reader); });
}

// Expects the decoder to be chosen already: the file source calls SelectDecoder on the same reader
// first, and uses OpenFile when the library is to choose.
int32_t OpenFileWithDecoder(const QS_String* path, uint32_t flag, AudioReader_IF* reader)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.OpenFileWithDecoder(path, flag, reader); });
}

int32_t SelectDecoderByName(const QS_String* name, AudioReader_IF* reader, bool probeContent)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.SelectDecoderByName(name, reader, probeContent); });
}

// The stream source selects the decoder by kind before this call, since a stream brings no file
// name to choose by.
int32_t OpenStream(AudioReader_IF* reader, uint64_t size, AudioStreamCallback callback, void* context)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.OpenStream(reader, size, callback, context); });
}

int32_t CloseReader(AudioReader_IF* reader)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.CloseReader(reader); });
}

// Gets a bare pointer, so this function leaves the caller's counted reference as it was. The data
// source calls it after CloseReader, while it still holds that reference.
int32_t ReleaseReader(AudioReader_IF* reader)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.ReleaseReader(reader); });
}

std::unique_ptr<AudioWriter_IF> CreateWriter()
{
    return CreateCall<AudioWriter_IF>([](AudioLibrary_IF& l) { return l.CreateWriter(); });
}

int32_t OpenWriterOutput(const QS_String* path, uint32_t options, AudioWriter_IF* writer)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.OpenWriterOutput(path, options, writer); });
}

int32_t SelectEncoderByName(const QS_String* name, AudioWriter_IF* writer)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.SelectEncoderByName(name, writer); });
}

int32_t CloseWriter(AudioWriter_IF* writer)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.CloseWriter(writer); });
}

int32_t ReleaseWriter(AudioWriter_IF* writer)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.ReleaseWriter(writer); });
}

int32_t GetEncoderPresetCount(AudioWriter_IF* writer, uint32_t* count)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.GetEncoderPresetCount(writer, count); });
}

int32_t GetEncoderPreset(AudioWriter_IF* writer, uint32_t index, AudioEncoderPreset* preset)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.GetEncoderPreset(writer, index, preset); });
}

int32_t SetReaderCallback(void* callback)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.SetReaderCallback(callback); });
}

std::unique_ptr<AudioNormalizer_IF> CreateNormalizer(uint32_t track, uint32_t settingsSize, const void* settings)
{
    return CreateCall<AudioNormalizer_IF>(
        [&](AudioLibrary_IF& l) { return l.CreateNormalizer(track, settingsSize, settings); });
}

// The unique_ptr from CreateNormalizer is not emptied by this call; the caller still holds it
// afterwards.
int32_t ReleaseNormalizer(AudioNormalizer_IF* normalizer)
{
    return StatusCall([&](AudioLibrary_IF& l) { return l.ReleaseNormalizer(normalizer); });
}

} // namespace AudioLib
