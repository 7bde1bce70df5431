// The plug-in's normaliser: the peak measured over a reader that is put back where it was, the
// gain that brings that peak to full scale, and the saturating application.
#include <cstring>

#include "AudioTestSupport.h"

namespace {

using namespace audiotest;

// The index counts samples, not bytes, and each sample is stored low byte first: 0x18 0xFC reads
// as 0xFC18, which is -1000. There is no bounds check, so the vector must hold at least 2 * i + 2
// bytes.
int16_t SampleAt(const std::vector<uint8_t>& bytes, size_t i)
{
    return int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

uint32_t Peak(const std::vector<uint8_t>& bytes)
{
    uint32_t peak = 0;
    // The halved size drops an odd last byte. The sample is widened to 32 bits before the absolute
    // value, so -32768 counts as 32768, a magnitude that 16 bits could not hold.
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        peak = std::max<uint32_t>(peak, uint32_t(std::abs(int32_t(SampleAt(bytes, i)))));
    return peak;
}

class AudioNormalizerTest : public AudioPluginTest
{
protected:
    // A failed creation or initialisation is recorded but doesn't stop the test here; after a
    // failed creation the caller gets a null pointer.
    std::unique_ptr<AudioNormalizer_IF> Make()
    {
        const uint32_t settings[2] = {1, 0};
        std::unique_ptr<AudioNormalizer_IF> normalizer = AudioLib::CreateNormalizer(1, sizeof settings, settings);
        EXPECT_TRUE(normalizer);
        if (normalizer) {
            EXPECT_EQ(normalizer->Initialize(0), 0);
        }
        return normalizer;
    }
};

TEST_F(AudioNormalizerTest, AnalysisMeasuresThePeakAndPutsTheReaderBack)
{
    const fs::path quiet = Fixture("quiet.wav");
    ASSERT_TRUE(RunTool("sox -n -r 22050 -c 1 -b 16 " + Quote(quiet) + " synth 1 sine 440 vol 0.2"));
    CountedPtr<AudioReader_IF> reader = Open(quiet);
    ASSERT_TRUE(reader);
    ASSERT_EQ(ToCdAudio(*reader), 0);
    const std::vector<uint8_t> all = ReadAll(*reader);
    const uint32_t peak = Peak(all);
    // A sine at volume 0.2 peaks near 0.2 * 32767, about 6553. The bounds catch a fixture that
    // came out silent or unscaled before its peak is used as a divisor.
    ASSERT_GT(peak, 5000u);
    ASSERT_LT(peak, 8000u);

    // The reader stands at an odd byte when the analysis runs.
    uint64_t reached = 0;
    // ReadAll has moved the reader on, so it goes back to byte 0 first. The 1001 bytes read next
    // end between the two bytes of sample 500, a place that a position kept in whole samples or
    // frames would lose.
    ASSERT_EQ(reader->Seek(0, 0, &reached), 0);
    std::vector<uint8_t> head(1001);
    uint32_t got = 0;
    bool end = false;
    ASSERT_EQ(reader->Read(head.data(), 1001, &got, &end), 0);
    std::unique_ptr<AudioNormalizer_IF> normalizer = Make();
    uint64_t level = 0;
    ASSERT_EQ(normalizer->Analyze(reader.Get(), 0, &level), 0);
    // The level is a fixed-point gain with 65536 as unity, cut to a whole number. A peak of 6553
    // gives 2147418112 / 6553 = 327700, a gain of about 5.
    EXPECT_EQ(level, 32767u * 65536u / peak);
    std::vector<uint8_t> next(3000);
    ASSERT_EQ(reader->Read(next.data(), 3000, &got, &end), 0);
    ASSERT_EQ(got, 3000u);
    EXPECT_EQ(std::memcmp(next.data(), all.data() + 1001, 3000), 0);

    // Applied, the track's peak comes to full scale, less rounding.
    std::vector<uint8_t> scaled = all;
    ASSERT_EQ(normalizer->Apply(level, scaled.data(), uint32_t(scaled.size())), 0);
    EXPECT_GE(Peak(scaled), 32760u);
    // Peak would report 32768 for a sample driven to -32768, so this bound also shows that the
    // gain doesn't push the negative side into saturation.
    EXPECT_LE(Peak(scaled), 32767u);

    // One normaliser serves a second track with its own level.
    const fs::path loud = Fixture("loud.wav");
    ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(loud) + " synth 1 sine 440 vol 0.9"));
    CountedPtr<AudioReader_IF> second = Open(loud);
    uint64_t secondLevel = 0;
    ASSERT_EQ(normalizer->Analyze(second.Get(), 0, &secondLevel), 0);
    EXPECT_EQ(secondLevel, 32767u * 65536u / Peak(ReadAll(*second)));
    EXPECT_LT(secondLevel, level);
}

TEST_F(AudioNormalizerTest, GainIsRoundedAndSaturates)
{
    std::unique_ptr<AudioNormalizer_IF> normalizer = Make();
    // Halves round upwards, not away from zero: at 32768, a gain of 0.5, 3 becomes 1.5 and then 2,
    // while -3 becomes -1.5 and then -1. Saturation follows rounding: 21845 at a gain of 1.5 is
    // 32767.5, which would round to 32768 and is held at 32767. The level 1 << 40 needs a product
    // wider than 32 bits.
    struct Case
    {
        uint64_t level;
        int16_t in;
        int16_t out;
    } cases[] = {
        {65536, 12345, 12345},   {65536, -32768, -32768}, {131072, 1000, 2000},    {131072, -1000, -2000},
        {131072, 20000, 32767},  {131072, -20000, -32768}, {32768, 3, 2},          {32768, -3, -1},
        {98304, 21845, 32767},   {uint64_t{1} << 40, 1, 32767}, {0, 5000, 0},
    };
    for (const Case& c : cases) {
        uint8_t bytes[3] = {uint8_t(uint16_t(c.in) & 0xFF), uint8_t(uint16_t(c.in) >> 8), 0x5A};
        ASSERT_EQ(normalizer->Apply(c.level, bytes, 3), 0);
        EXPECT_EQ(SampleAt(std::vector<uint8_t>(bytes, bytes + 2), 0), c.out) << c.level << " " << c.in;
        EXPECT_EQ(bytes[2], 0x5A); // a lone last byte is no sample
    }
}

TEST_F(AudioNormalizerTest, SilenceKeepsUnityAndMisuseIsRefused)
{
    const fs::path silent = Fixture("silent.wav");
    // The -D switch turns off sox's dither, whose noise would otherwise be able to give the silent
    // file a peak above zero.
    ASSERT_TRUE(RunTool("sox -D -n -r 44100 -c 2 -b 16 " + Quote(silent) + " trim 0 0.5"));
    CountedPtr<AudioReader_IF> reader = Open(silent);
    ASSERT_TRUE(reader);
    std::unique_ptr<AudioNormalizer_IF> normalizer = Make();
    uint64_t level = 0;
    ASSERT_EQ(normalizer->Analyze(reader.Get(), 0, &level), 0);
    // A peak of zero has no gain that reaches full scale, and the division would fail, so the
    // level is unity.
    EXPECT_EQ(level, 65536u);
    EXPECT_EQ(normalizer->Analyze(reader.Get(), 1, &level), -97038);
    EXPECT_EQ(normalizer->Analyze(nullptr, 0, &level), -97038);
    EXPECT_EQ(normalizer->Initialize(1), -97038);

    const uint32_t settings[2] = {1, 0};
    // Two 32-bit settings take 8 bytes; a stated size of 4 is refused even though the array behind
    // it is complete.
    EXPECT_FALSE(AudioLib::CreateNormalizer(1, 4, settings));
    EXPECT_FALSE(AudioLib::CreateNormalizer(1, 8, nullptr));
    std::unique_ptr<AudioNormalizer_IF> fresh = AudioLib::CreateNormalizer(2, sizeof settings, settings);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Analyze(reader.Get(), 0, &level), -97037); // not initialised

    uint8_t bytes[4] = {};
    // Releasing doesn't free the object, which the unique_ptr still owns. Apply can therefore
    // still be called, and answers with the same status as a normaliser that was not initialised.
    EXPECT_EQ(AudioLib::ReleaseNormalizer(normalizer.get()), 0);
    EXPECT_EQ(normalizer->Apply(65536, bytes, 4), -97037);
}

} // namespace
