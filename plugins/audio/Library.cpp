// The library object of the audio plug-in and the two functions the storage library looks up.
#include <algorithm>
#include <new>

#include "Normalizer.h"
#include "Reader.h"
#include "Writer.h"

// C linkage keeps the names unmangled so they can be looked up by plain name, and default
// visibility exports them even in a build that hides symbols.
#define QS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace AudioPlugin {

namespace {

// A failed allocation gives null instead of throwing std::bad_alloc through the plug-in interface,
// so callers have to test the result.
template <typename T> T* Make()
{
    return new (std::nothrow) T();
}

// Hands out formats, readers, writers and normalizers, and forwards calls on them to the plug-in's
// own classes. It has no fields, so what is open or chosen lives in those objects. Each interface
// pointer coming back goes through dynamic_cast, which yields null both for a null pointer and for
// another implementation's object, and both are refused with an error code.
class Library final : public AudioLibrary_IF, private LiveObject
{
public:
    bool IsInitialized() override { return true; }
    int32_t CheckReady(uint32_t) override { return kOk; }

    // Format takes constructor arguments, which Make cannot pass on, hence the direct allocation
    // here and in the CD variant.
    AudioFormat_IF* CreateFormat() override { return new (std::nothrow) Format(0, 0, 0); }
    AudioFormat_IF* CreateCdFormat() override { return new (std::nothrow) Format(16, 2, 44100); }
    AudioReader_IF* CreateReader() override { return Make<Reader>(); }

    int32_t OpenFile(const QS_String* path, uint32_t, AudioReader_IF* reader) override
    {
        // The two path-opening calls differ only in this flag, and both ignore their uint32_t
        // argument.
        return OpenPath(path, reader, false);
    }
    int32_t OpenFileWithDecoder(const QS_String* path, uint32_t, AudioReader_IF* reader) override
    {
        return OpenPath(path, reader, true);
    }
    int32_t SelectDecoderByName(const QS_String* name, AudioReader_IF* reader, bool probeContent) override
    {
        Reader* ours = dynamic_cast<Reader*>(reader);
        std::string text;
        // The reader is tested first, so the name is converted only when there is a reader to
        // receive it.
        if (ours == nullptr || !ReadQsString(name, text))
            return kInvalidParameter;
        return ours->ChooseDecoder(text, probeContent);
    }
    int32_t OpenStream(AudioReader_IF* reader, uint64_t size, AudioStreamCallback callback, void* context) override
    {
        Reader* ours = dynamic_cast<Reader*>(reader);
        // Size, callback and context go on unexamined; only the reader's type is checked here.
        return ours != nullptr ? ours->OpenCallback(size, callback, context) : kInvalidParameter;
    }
    int32_t CloseReader(AudioReader_IF* reader) override
    {
        Reader* ours = dynamic_cast<Reader*>(reader);
        return ours != nullptr ? ours->Close() : kInvalidParameter;
    }
    // Releasing a reader closes it and reports the result of that close; the object is not deleted
    // here.
    int32_t ReleaseReader(AudioReader_IF* reader) override { return CloseReader(reader); }

    AudioWriter_IF* CreateWriter() override { return Make<Writer>(); }
    int32_t OpenWriterOutput(const QS_String* path, uint32_t options, AudioWriter_IF* writer) override
    {
        Writer* ours = dynamic_cast<Writer*>(writer);
        std::string text;
        // Unlike the number given to OpenFile, which is ignored, any nonzero options value is
        // refused.
        if (ours == nullptr || options != 0 || !ReadQsString(path, text))
            return kInvalidParameter;
        return ours->SetOutput(text);
    }
    int32_t SelectEncoderByName(const QS_String* name, AudioWriter_IF* writer) override
    {
        Writer* ours = dynamic_cast<Writer*>(writer);
        std::string text;
        if (ours == nullptr || !ReadQsString(name, text))
            return kInvalidParameter;
        return ours->ChooseEncoder(text);
    }
    int32_t CloseWriter(AudioWriter_IF* writer) override
    {
        Writer* ours = dynamic_cast<Writer*>(writer);
        return ours != nullptr ? ours->Close() : kInvalidParameter;
    }
    int32_t ReleaseWriter(AudioWriter_IF* writer) override
    {
        // Checks the type only. The writer is neither closed nor deleted, so finishing the output
        // is left to CloseWriter.
        return dynamic_cast<Writer*>(writer) != nullptr ? kOk : kInvalidParameter;
    }
    int32_t GetEncoderPresetCount(AudioWriter_IF* writer, uint32_t* count) override
    {
        // EncoderOf gives null for a foreign writer as well as for one without an encoder, so here
        // both end in kInvalidOperation. A null count is tested earlier and takes precedence.
        const Codec* codec = EncoderOf(writer);
        if (count == nullptr)
            return kInvalidParameter;
        if (codec == nullptr)
            return kInvalidOperation;
        *count = static_cast<uint32_t>(codec->presets.size());
        return kOk;
    }
    int32_t GetEncoderPreset(AudioWriter_IF* writer, uint32_t index, AudioEncoderPreset* preset) override
    {
        const Codec* codec = EncoderOf(writer);
        if (preset == nullptr)
            return kInvalidParameter;
        if (codec == nullptr)
            return kInvalidOperation;
        // Valid indexes run from 0 to the preset count less one: ogg has three presets, so 2 is
        // the last and 3 is refused.
        if (index >= codec->presets.size())
            return kInvalidParameter;
        const PresetEntry& entry = codec->presets[index];
        *preset = AudioEncoderPreset{};
        // Stops one short of the array's size, so a longer name is cut and the last element keeps
        // the zero from the reset above as its terminator.
        for (size_t i = 0; entry.name[i] != 0 && i + 1 < std::size(preset->name); ++i)
            preset->name[i] = entry.name[i];
        preset->settings = entry.settings;
        return kOk;
    }

    // No codec of this library reads through a client's own decoder.
    int32_t SetReaderCallback(void*) override { return kNotSupported; }

    AudioNormalizer_IF* CreateNormalizer(uint32_t, uint32_t settingsSize, const void* settings) override
    {
        // The settings must be present and at least 8 bytes long, but their content is not read
        // here. Null can therefore mean either refused settings or a failed allocation.
        if (settings == nullptr || settingsSize < 8)
            return nullptr;
        return Make<Normalizer>();
    }
    int32_t ReleaseNormalizer(AudioNormalizer_IF* normalizer) override
    {
        Normalizer* ours = dynamic_cast<Normalizer*>(normalizer);
        if (ours == nullptr)
            return kInvalidParameter;
        // Only marks the object; it is not deleted here.
        ours->released = true;
        return kOk;
    }

private:
    static int32_t OpenPath(const QS_String* path, AudioReader_IF* reader, bool withChosenDecoder)
    {
        Reader* ours = dynamic_cast<Reader*>(reader);
        std::string text;
        if (ours == nullptr || !ReadQsString(path, text))
            return kInvalidParameter;
        return ours->OpenPath(text, withChosenDecoder);
    }
    // Lets the preset calls share one lookup, with null covering every case in which there is no
    // encoder to ask.
    static const Codec* EncoderOf(AudioWriter_IF* writer)
    {
        Writer* ours = dynamic_cast<Writer*>(writer);
        return ours != nullptr ? ours->GetEncoder() : nullptr;
    }
};

} // namespace

} // namespace AudioPlugin

QS_PLUGIN_EXPORT AudioLibrary_IF* AUDIO_CreateLibrary(uint32_t interfaceVersion)
{
    // The version must match exactly, neither older nor newer, because the caller uses the
    // returned object through that interface's layout. A failed allocation also gives null, so the
    // caller cannot tell the two apart.
    if (interfaceVersion != kAudioLibraryInterfaceVersion)
        return nullptr;
    return new (std::nothrow) AudioPlugin::Library();
}

QS_PLUGIN_EXPORT uint32_t AUDIO_LiveObjects()
{
    // The value is a snapshot and may be out of date once other threads create or destroy objects.
    return AudioPlugin::LiveObjectCount().load();
}
