// The plug-in's writer: a libsndfile encoder that creates its file at the first write.
#pragma once

#include <sndfile.h>

#include <array>
#include <optional>
#include <string>

#include "Codecs.h"

namespace AudioPlugin {

// Configured first, then fed with Write and ended with Close. Deleting it without Close drops the
// bytes of an unfinished frame.
class Writer final : public AudioWriter_IF, private LiveObject
{
public:
    Writer() = default;
    ~Writer() override;

    int32_t GetSupportedTags(uint64_t* mask) override;
    int32_t ApplySettings(const void* settings, const void* second, const void* third) override;
    int32_t SetInputFormat(const AudioFormat_IF* format) override;
    int32_t SetTags(const AudioTagRecord* tags) override;
    int32_t Write(const void* buffer, uint32_t count, uint32_t* written) override;

    int32_t ChooseEncoder(const std::string& name);
    int32_t SetOutput(const std::string& path);
    int32_t Close();
    const Codec* GetEncoder() const { return encoder; }

private:
    int32_t Open();
    int32_t WriteFrames(const uint8_t* bytes, size_t frames);

    const Codec* encoder = nullptr;
    std::string path;
    AudioEncoderSettings settings{};
    // Texts are kept as UTF-8 until Open; an entry without a value is not written.
    std::array<std::optional<std::string>, AudioTag::kCount> tags;
    // Zero means that no input format has been accepted, and Open refuses to run.
    uint32_t channels = 0;
    uint32_t rate = 0;
    SNDFILE* file = nullptr;
    bool closed = false;
    // The start of a frame split between two Write calls; partialBytes stays below the frame size
    // between successful calls.
    std::array<uint8_t, 4> partial{};
    size_t partialBytes = 0;
};

} // namespace AudioPlugin
