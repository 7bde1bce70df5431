#include "Planners/AudioDataSource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "Planners/AudioLibraryCalls.h"
#include "core/ApiLog.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"

namespace {

constexpr uint32_t kFrameBytes = 4;
constexpr size_t kLogMessageBuffer = 1024;

// The log lines print addresses in the 32-bit form of their format.
unsigned AddressText(const void* address)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(address));
}

// The stream of a decoding source. Planners and volumes keep their own references to a source's
// stream and may keep them after the source is gone; from then on a read fails instead of reaching
// the source it no longer has.
class DecodingStream final : public callback_rt_stream
{
public:
    explicit DecodingStream(AudioDataSource* source) : callback_rt_stream(&ReadSource, this), source(source) {}

    void Detach() { source = nullptr; }

private:
    static int32_t ReadSource(uint64_t position, void* buffer, uint32_t count, int32_t* delivered, void* context)
    {
        AudioDataSource* owner = static_cast<DecodingStream*>(context)->source;
        if (owner == nullptr) {
            if (delivered != nullptr)
                *delivered = 0;
            return QS_StorageError_InvalidFile;
        }
        return AudioDataSource::ReadCallback(position, buffer, count, delivered, owner);
    }

    AudioDataSource* source;
};

void DetachDecodingStream(const CountedPtr<rt_stream>& stream)
{
    if (auto* decoding = dynamic_cast<DecodingStream*>(stream.Get()))
        decoding->Detach();
}

} // namespace

void LogWithContext(const char* context, const char* format, ...)
{
    char message[kLogMessageBuffer];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length <= 0)
        return;
    Api::ApiLogError(Api::LogCategory::Format, "%s [%s]", context, message);
}

// ---- effects

AudioEffect::~AudioEffect() = default;

NormalizeEffect::NormalizeEffect(AudioNormalizer_IF* normalizer, uint32_t parameter)
    : normalizer(normalizer), parameter(parameter)
{
}

// The normaliser belongs to the planner that made it.
NormalizeEffect::~NormalizeEffect() = default;

uint32_t NormalizeEffect::GetKind()
{
    return kKind;
}

int32_t NormalizeEffect::Apply(uint64_t, void* buffer, uint32_t count)
{
    if (normalizer == nullptr)
        return QS_StorageError_FatalError;
    return normalizer->Apply(level, buffer, count);
}

int32_t NormalizeEffect::Prepare(AudioReader_IF* reader)
{
    if (normalizer == nullptr)
        return QS_StorageError_FatalError;
    return normalizer->Analyze(reader, parameter, &level);
}

// ---- the common part of the sources

AudioDataSource::AudioDataSource(std::string name) : name(std::move(name)) {}

AudioDataSource::~AudioDataSource()
{
    DetachDecodingStream(stream);
    if (reader) {
        try {
            CloseReader();
        } catch (...) {
            // The reader goes with the source whatever its closing met.
        }
    }
}

void AudioDataSource::CloseReader()
{
    if (AudioLib::IsInitialized()) {
        AudioLib::CloseReader(reader.Get());
        AudioLib::ReleaseReader(reader.Get());
        return;
    }
    LogWithContext("AudioDataSource::CloseReader", "AudioLibrary not initialized. Close/Destroy of (0x%x) aborted.",
                   AddressText(reader.Get()));
}

uint64_t AudioDataSource::GetSize()
{
    return size;
}

CountedPtr<rt_stream> AudioDataSource::GetStream()
{
    return stream;
}

int32_t AudioDataSource::AddEffect(CountedPtr<AudioEffect> effect)
{
    if (effect.IsNull())
        return QS_StorageError_InvalidParameter;
    const uint32_t kind = effect->GetKind();
    for (CountedPtr<AudioEffect>& present : effects) {
        if (present->GetKind() == kind) {
            present = std::move(effect);
            return 0;
        }
    }
    effects.push_back(std::move(effect));
    return 0;
}

int32_t AudioDataSource::RemoveEffect(uint32_t kind)
{
    for (auto it = effects.begin(); it != effects.end(); ++it) {
        if ((*it)->GetKind() == kind) {
            effects.erase(it);
            break;
        }
    }
    return 0;
}

int32_t AudioDataSource::PrepareEachEffect()
{
    for (const CountedPtr<AudioEffect>& effect : effects) {
        if (const int32_t result = effect->Prepare(reader.Get()); result != 0)
            return result;
    }
    return 0;
}

void AudioDataSource::MakeDecodingStream()
{
    stream.Reset(new DecodingStream(this));
}

void AudioDataSource::MeasureDecodedTrack()
{
    const std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    if (reader.IsNull() || cd == nullptr || !EnsureReaderFormat(*reader, *cd, nullptr))
        RaiseAudioStatus(QS_StorageError_InvalidFile);
    if (const int32_t result = GetDecodedSize(*reader, 1, size); result != 0)
        RaiseAudioStatus(result);
}

void AudioDataSource::CheckMinimumLength() const
{
    const uint64_t sectors = size / kCdAudioSectorBytes + (size % kCdAudioSectorBytes != 0 ? 1 : 0);
    if (sectors < kMinimumTrackSectors)
        RaiseAudioStatus(QS_StorageError_InvalidFile);
}

void AudioDataSource::RecordFailure(int32_t failure)
{
    DetachDecodingStream(stream);
    stream.Release();
    size = 0;
    status = failure;
}

void AudioDataSource::RecordCurrentException() noexcept
{
    int32_t failure = QS_StorageError_FatalError;
    try {
        throw;
    } catch (const AudioStatusError& raised) {
        failure = raised.status;
    } catch (const TovinException& exception) {
        try {
            failure = Api::LogAndTranslateTovinException(exception);
        } catch (...) {
            failure = Api::TranslateTovinException(exception.GetNumber());
        }
    } catch (...) {
    }
    RecordFailure(failure);
}

// ---- reading

int32_t AudioDataSource::ReadCallback(uint64_t position, void* buffer, uint32_t count, int32_t* delivered,
                                      void* context)
{
    if (delivered == nullptr || context == nullptr)
        return QS_StorageError_InvalidParameter;
    *delivered = 0;
    // The position is signed for the client's callbacks: the top half of the range is negative.
    if (position > uint64_t(std::numeric_limits<int64_t>::max()) || count < 1 || buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    auto* source = static_cast<AudioDataSource*>(context);
    uint32_t got = 0;
    if (!source->Seek(position) || !source->Read(buffer, count, got))
        return QS_StorageError_InvalidFile;
    *delivered = static_cast<int32_t>(got);
    return 0;
}

// Readers seek by sample frame: a position inside a frame is reached by reading and dropping the
// bytes of the frame before it. They go to a scratch frame rather than the caller's buffer, so a
// request shorter than those bytes (one byte at the last byte of a frame) is served too.
bool AudioDataSource::Seek(uint64_t to)
{
    if (to == position)
        return true;
    if (reader.IsNull())
        return false;
    const uint64_t frame = to / kFrameBytes;
    uint64_t reached = 0;
    if (reader->Seek(0, frame, &reached) != 0 || reached != frame)
        return false;
    position = frame * kFrameBytes;
    const auto rest = static_cast<uint32_t>(to % kFrameBytes);
    if (rest == 0)
        return true;
    uint8_t scratch[kFrameBytes];
    uint32_t got = 0;
    bool endOfData = false;
    if (reader->Read(scratch, rest, &got, &endOfData) != 0 || got != rest)
        return false;
    position += rest;
    return true;
}

bool AudioDataSource::Read(void* buffer, uint32_t count, uint32_t& delivered)
{
    delivered = 0;
    if (reader.IsNull())
        return false;
    uint32_t got = 0;
    bool endOfData = false;
    if (reader->Read(buffer, count, &got, &endOfData) != 0)
        return false;
    // The reader is outside code: it never owns more of the buffer than it was given.
    if (got > count)
        got = count;
    // The field follows the reader even when an effect fails below, so that a read again at the
    // same place seeks back instead of taking the reader's next bytes for the ones asked for.
    const uint64_t blockStart = position;
    position += got;
    for (const CountedPtr<AudioEffect>& effect : effects) {
        if (const int32_t result = effect->Apply(blockStart, buffer, got); result != 0) {
            LogWithContext("AudioDataSource::Read", "%d = AudioEffect[%d]::Apply(0x%x, %u)", result,
                           static_cast<int>(effect->GetKind()), AddressText(buffer), got);
            return false;
        }
    }
    // The last sector of a track is filled up with silence.
    if (endOfData && got < count) {
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
        position += count - got;
        got = count;
    }
    delivered = got;
    return true;
}

// ---- file sources

AudioDataSourceFile::AudioDataSourceFile(const QS_String* path, const AudioKind* kind, std::string name) noexcept
    : AudioDataSource(std::move(name))
{
    try {
        if (kind == nullptr)
            RaiseAudioStatus(QS_StorageError_InvalidParameter);
        const std::string utf8Path = QsString::ToString(path);
        const FileSpec file(utf8Path);
        if (file.Exists() && !file.IsFolder()) {
            reader = AudioLib::CreateReader();
            MakeDecodingStream();
            OpenReaderOnFile(utf8Path, *kind);
        }
        // A missing file or a folder measures 0 bytes, which is too short.
        CheckMinimumLength();
    } catch (...) {
        RecordCurrentException();
    }
}

void AudioDataSourceFile::OpenReaderOnFile(const std::string& utf8Path, AudioKind kind)
{
    const Utf8StringRecord path(utf8Path);
    int32_t result = 0;
    if (kind == AudioKinds::kChosenByLibrary) {
        result = AudioLib::OpenFile(path.Get(), 1, reader.Get());
    } else {
        result = SelectDecoder(kind, reader.Get());
        if (result == 0)
            result = AudioLib::OpenFileWithDecoder(path.Get(), 1, reader.Get());
    }
    if (result != 0)
        RaiseAudioStatus(result);
    MeasureDecodedTrack();
}

int32_t AudioDataSourceFile::PrepareEffects()
{
    return PrepareEachEffect();
}

// ---- stream sources

AudioDataSourceStream::AudioDataSourceStream(uint64_t clientSize, callback_rt_stream::ReadCallback callback,
                                             void* context, const AudioKind* kind, std::string name) noexcept
    : AudioDataSource(std::move(name))
{
    try {
        if (kind == nullptr)
            RaiseAudioStatus(QS_StorageError_InvalidParameter);
        if (*kind == AudioKinds::kCdAudio) {
            stream.Reset(new callback_rt_stream(callback, context));
            size = clientSize;
        } else {
            reader = AudioLib::CreateReader();
            MakeDecodingStream();
            OpenReaderOnStream(clientSize, callback, context, *kind);
        }
        CheckMinimumLength();
    } catch (...) {
        RecordCurrentException();
    }
}

void AudioDataSourceStream::OpenReaderOnStream(uint64_t clientSize, callback_rt_stream::ReadCallback callback,
                                               void* context, AudioKind kind)
{
    int32_t result = SelectDecoder(kind, reader.Get());
    if (result == 0)
        result = AudioLib::OpenStream(reader.Get(), clientSize, callback, context);
    if (result != 0)
        RaiseAudioStatus(result);
    MeasureDecodedTrack();
}

int32_t AudioDataSourceStream::PrepareEffects()
{
    return PrepareEachEffect();
}

int32_t AudioDataSourceStream::AddEffect(CountedPtr<AudioEffect> effect)
{
    if (reader.IsNull())
        return QS_StorageError_NotSupported;
    return AudioDataSource::AddEffect(std::move(effect));
}

int32_t AudioDataSourceStream::RemoveEffect(uint32_t kind)
{
    if (reader.IsNull())
        return QS_StorageError_NotSupported;
    return AudioDataSource::RemoveEffect(kind);
}
