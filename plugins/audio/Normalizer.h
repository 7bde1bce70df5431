// The plug-in's peak normaliser. The level it hands out is a gain in 1/65536 steps (65536 leaves
// the audio as it is): the one that brings the measured peak to full scale.
#pragma once

#include "PluginSupport.h"

namespace AudioPlugin {

inline constexpr uint64_t kUnityGain = 65536;

class Normalizer final : public AudioNormalizer_IF, private LiveObject
{
public:
    int32_t Initialize(uint32_t options) override;
    int32_t Analyze(AudioReader_IF* reader, uint32_t parameter, uint64_t* level) override;
    int32_t Apply(uint64_t level, void* buffer, uint32_t count) override;

    bool released = false;

private:
    bool initialized = false;
};

} // namespace AudioPlugin
