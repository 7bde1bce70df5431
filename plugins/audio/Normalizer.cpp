#include "Normalizer.h"

#include <algorithm>
#include <vector>

#include "Reader.h"

namespace AudioPlugin {

namespace {

constexpr uint64_t kFullScale = 32767;
// The largest gain an analysis gives (a peak of one step). A larger level handed to Apply is held
// to it, which keeps the products below within 64 bits.
constexpr uint64_t kMaximumGain = kFullScale * kUnityGain;

} // namespace

int32_t Normalizer::Initialize(uint32_t options)
{
    if (options != 0)
        return kInvalidParameter;
    initialized = true;
    return kOk;
}

int32_t Normalizer::Analyze(AudioReader_IF* reader, uint32_t parameter, uint64_t* level)
{
    if (level == nullptr || parameter != 0)
        return kInvalidParameter;
    if (!initialized || released)
        return kInvalidOperation;
    Reader* ours = dynamic_cast<Reader*>(reader);
    if (ours == nullptr)
        return kInvalidParameter;
    const uint64_t start = ours->BytePosition();
    int32_t status = ours->SeekToByte(0);
    uint32_t peak = 0;
    std::vector<uint8_t> block(65536);
    bool end = false;
    while (status == kOk && !end) {
        uint32_t got = 0;
        status = ours->Read(block.data(), static_cast<uint32_t>(block.size()), &got, &end);
        for (uint32_t i = 0; i + 1 < got; i += 2) {
            const int16_t sample = static_cast<int16_t>(static_cast<uint16_t>(block[i] | (block[i + 1] << 8)));
            peak = std::max<uint32_t>(peak, static_cast<uint32_t>(sample < 0 ? -int32_t{sample} : sample));
        }
        if (got == 0)
            break;
    }
    // The reader goes back to where its user left it, whatever the analysis met.
    const int32_t back = ours->SeekToByte(start);
    if (status != kOk)
        return status;
    if (back != kOk)
        return back;
    *level = peak == 0 ? kUnityGain : std::min(kMaximumGain, kFullScale * kUnityGain / peak);
    return kOk;
}

int32_t Normalizer::Apply(uint64_t level, void* buffer, uint32_t count)
{
    if (buffer == nullptr && count != 0)
        return kInvalidParameter;
    if (!initialized || released)
        return kInvalidOperation;
    const int64_t gain = static_cast<int64_t>(std::min(level, kMaximumGain));
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        const int16_t sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
        // Rounded to the nearest step; a gain that overshoots saturates at the sample range.
        const int64_t scaled = (int64_t{sample} * gain + 32768) >> 16;
        const auto out = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767)));
        bytes[i] = static_cast<uint8_t>(out & 0xFF);
        bytes[i + 1] = static_cast<uint8_t>(out >> 8);
    }
    return kOk;
}

} // namespace AudioPlugin
