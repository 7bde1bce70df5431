// Audio sources over the audio plug-in, with inputs made by sox, flac, lame and oggenc: the decoded
// CD audio compared with sox's own conversion, the two-second minimum, reads at any byte, the
// silence after the last byte, client streams, and the effect chain with the normaliser.
#include "Planners/AudioDataSource.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "AudioTestSupport.h"
#include "SourceTestSupport.h"
#include "api/ApiTestSupport.h"
#include "filesystem/FileSystemStartup.h"

namespace {

using namespace audiotest;
using sourcetest::ScriptedClient;

// Everything a source delivers, read from byte 0 in requests of `step` bytes, `size` bytes in all.
std::vector<uint8_t> ReadTrack(rt_stream& stream, uint64_t size, uint64_t step)
{
    std::vector<uint8_t> out(size);
    for (uint64_t at = 0; at < size;) {
        const uint64_t want = std::min(step, size - at);
        uint64_t got = 0;
        EXPECT_EQ(stream.ReadAt(at, out.data() + at, want, &got), 0) << at;
        if (got == 0) {
            ADD_FAILURE() << "nothing delivered at " << at;
            out.resize(at);
            break;
        }
        at += got;
    }
    return out;
}

uint32_t Peak(const std::vector<uint8_t>& bytes)
{
    uint32_t peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
        peak = std::max<uint32_t>(peak, uint32_t(std::abs(int32_t(sample))));
    }
    return peak;
}

// An effect that records where it was applied, and can fail or invert the samples.
struct RecordingEffect : AudioEffect
{
    explicit RecordingEffect(uint32_t kind, int32_t failure = 0) : kind(kind), failure(failure) {}
    uint32_t GetKind() override { return kind; }
    int32_t Apply(uint64_t position, void* buffer, uint32_t count) override
    {
        applied.push_back({position, count});
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(~bytes[i]);
        return failure;
    }
    int32_t Prepare(AudioReader_IF* reader) override
    {
        preparedWith = reader;
        return failure;
    }

    struct Call
    {
        uint64_t position;
        uint32_t count;
    };
    uint32_t kind;
    int32_t failure;
    std::vector<Call> applied;
    AudioReader_IF* preparedWith = nullptr;
};

class AudioSourceTest : public AudioPluginTest
{
protected:
    void SetUp() override
    {
        AudioPluginTest::SetUp();
        FileSystem::Initialize(nullptr);
    }

    // A two-tone WAV of `frames` sample frames made by sox.
    fs::path Tone(const std::string& name, uint64_t frames, int rate = 44100, int channels = 2,
                  const std::string& volume = "0.5")
    {
        const fs::path out = Fixture(name);
        const std::string sines = channels == 1 ? "sine 440" : "sine 440 sine 660";
        // The rate goes to the null input, so that the length in samples is the file's.
        EXPECT_TRUE(RunTool("sox -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b 16 " +
                            Quote(out) + " synth " + std::to_string(frames) + "s " + sines + " vol " + volume));
        return out;
    }

    static std::unique_ptr<AudioDataSourceFile> FileSource(const fs::path& file, AudioKind kind,
                                                           const std::string& name = "/Track01")
    {
        const Utf8StringRecord path(file.string());
        return std::make_unique<AudioDataSourceFile>(path.Get(), &kind, name);
    }

    // What the plug-in's own reader gives for the file as CD audio.
    std::vector<uint8_t> ReaderOutput(const fs::path& file)
    {
        CountedPtr<AudioReader_IF> reader = Open(file);
        if (!reader)
            return {};
        EXPECT_EQ(ToCdAudio(*reader), 0);
        std::vector<uint8_t> out = ReadAll(*reader);
        AudioLib::CloseReader(reader.Get());
        AudioLib::ReleaseReader(reader.Get());
        return out;
    }
};

TEST_F(AudioSourceTest, DecodesFilesOfEveryKindToCdAudio)
{
    const uint64_t frames = 100000; // 400,000 bytes: 170 sectors, the last one part full
    struct Case
    {
        const char* what;
        std::string make; // shell command in the fixture folder; empty: the sox tone itself
        std::string file;
        AudioKind kind;
        bool likeSox; // equal to sox's raw conversion of the tone, byte for byte
    };
    const Case cases[] = {
        {"wav, library chooses", "", "tone.wav", 0, true},
        {"wav", "", "tone.wav", 2, true},
        {"aiff", "sox tone.wav tone.aif", "tone.aif", 8, true},
        {"raw CD audio", "sox tone.wav -t raw tone.pcm", "tone.pcm", 1, true},
        {"flac", "flac -s tone.wav -o tone.flac", "tone.flac", 9, true},
        {"mp3", "lame --quiet -b 192 tone.wav tone.mp3", "tone.mp3", 3, false},
        {"ogg", "oggenc -Q -q 6 tone.wav -o tone.ogg", "tone.ogg", 6, false},
        {"22,050 Hz mono", "sox tone.wav -r 22050 -c 1 low.wav", "low.wav", 2, false},
        {"48,000 Hz", "sox tone.wav -r 48000 high.wav", "high.wav", 0, false},
    };
    const fs::path tone = Tone("tone.wav", frames);
    const std::vector<uint8_t> sox = SoxRaw(tone);
    ASSERT_EQ(sox.size(), frames * 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make.empty()) {
            ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && " + c.make));
        }
        const std::vector<uint8_t> expected = c.likeSox ? sox : ReaderOutput(Fixture(c.file));
        ASSERT_FALSE(expected.empty());
        auto source = FileSource(Fixture(c.file), c.kind);
        ASSERT_EQ(source->GetStatus(), 0);
        ASSERT_TRUE(source->IsValid());
        EXPECT_EQ(source->GetSize(), expected.size());
        CountedPtr<rt_stream> stream = source->GetStream();
        EXPECT_EQ(ReadTrack(*stream, source->GetSize(), 2352), expected);
    }
}

TEST_F(AudioSourceTest, CodecsChosenByKind)
{
    struct Case
    {
        AudioKind kind;
        int32_t status;
    };
    const Case cases[] = {
        {0, -97038}, {1, 0},       {2, 0},  {3, 0},       {4, -97015}, {5, -97015},       {6, 0},
        {7, -97015}, {8, 0},       {9, 0},  {10, -97038}, {11, -97015}, {12, -97038},
    };
    for (const Case& c : cases) {
        CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
        std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
        ASSERT_TRUE(reader && writer);
        EXPECT_EQ(SelectDecoder(c.kind, reader.Get()), c.status) << c.kind;
        EXPECT_EQ(SelectEncoder(c.kind, writer.get()), c.status) << c.kind;
        AudioLib::ReleaseReader(reader.Get());
        AudioLib::ReleaseWriter(writer.get());
    }
}

TEST_F(AudioSourceTest, ReaderFormatsAreMeasuredInCdAudioAndPutBack)
{
    std::unique_ptr<AudioFormat_IF> a = AudioLib::CreateFormat(), b = AudioLib::CreateFormat();
    ASSERT_TRUE(a && b);
    struct FormatCase
    {
        uint32_t bits, channels, rate;
        bool equal;
    };
    const FormatCase formats[] = {
        {16, 2, 44100, true}, {8, 2, 44100, false}, {16, 1, 44100, false}, {16, 2, 48000, false},
    };
    for (const FormatCase& c : formats) {
        a->Set(16, 2, 44100);
        b->Set(c.bits, c.channels, c.rate);
        EXPECT_EQ(FormatsEqual(*a, *b), c.equal) << c.bits << " " << c.channels << " " << c.rate;
    }

    // 48,000 Hz mono: measured as CD audio, then given its own format back.
    CountedPtr<AudioReader_IF> reader = Open(Tone("m.wav", 48000, 48000, 1));
    ASSERT_TRUE(reader);
    uint64_t bytes = 0;
    ASSERT_EQ(GetDecodedSize(*reader, 1, bytes), 0);
    EXPECT_EQ(bytes, 44100u * 4);
    ASSERT_EQ(reader->GetOutputFormat(a.get()), 0);
    EXPECT_EQ(a->GetSampleRate(), 48000u);
    EXPECT_EQ(a->GetChannels(), 1u);

    // Wanted CD audio: set, and the format found before is left in the scratch object.
    std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    EXPECT_TRUE(EnsureReaderFormat(*reader, *cd, b.get()));
    EXPECT_EQ(b->GetSampleRate(), 48000u);
    ASSERT_EQ(reader->GetOutputFormat(a.get()), 0);
    EXPECT_TRUE(FormatsEqual(*a, *cd));
    // A format the reader cannot give.
    b->Set(16, 7, 44100);
    EXPECT_FALSE(EnsureReaderFormat(*reader, *b, nullptr));
    AudioLib::CloseReader(reader.Get());
    AudioLib::ReleaseReader(reader.Get());
}

TEST_F(AudioSourceTest, RefusesWhatItCannotDecode)
{
    const fs::path tone = Tone("tone.wav", 100000);
    ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && head -c 500000 /dev/urandom > noise.bin"));
    struct Case
    {
        const char* what;
        fs::path file;
        AudioKind kind;
        int32_t status;
    };
    const Case cases[] = {
        {"wma has no codec", tone, 4, -97015},
        {"m4a has no codec", tone, 5, -97015},
        {"aac has no codec", tone, 7, -97015},
        {"ac3 has no codec", tone, 11, -97015},
        {"kind 10 has no extension", tone, 10, -97038},
        {"a WAV read as FLAC", tone, 9, -97030},
        {"noise, library chooses", Fixture("noise.bin"), 0, -97030},
    };
    for (const Case& c : cases) {
        auto source = FileSource(c.file, c.kind);
        EXPECT_EQ(source->GetStatus(), c.status) << c.what;
        EXPECT_EQ(source->GetSize(), 0u) << c.what;
        EXPECT_TRUE(source->GetStream().IsNull()) << c.what;
    }
}

TEST_F(AudioSourceTest, TracksStartAtTwoSeconds)
{
    // 87,612 frames are 350,448 bytes, 149 sectors; one frame more starts the 150th.
    for (const auto& [frames, status] : {std::pair<uint64_t, int32_t>{87612, -97030}, {87613, 0}}) {
        auto source = FileSource(Tone("t" + std::to_string(frames) + ".wav", frames), 2);
        EXPECT_EQ(source->GetStatus(), status) << frames;
        EXPECT_EQ(source->GetSize(), status == 0 ? frames * 4 : 0) << frames;
    }
}

TEST_F(AudioSourceTest, ReadsAtAnyByteAndPadsTheLastSector)
{
    const fs::path tone = Tone("tone.wav", 100001);
    const std::vector<uint8_t> sox = SoxRaw(tone);
    auto source = FileSource(tone, 2);
    ASSERT_TRUE(source->IsValid());
    const uint64_t size = source->GetSize();
    ASSERT_EQ(size, 400004u);
    CountedPtr<rt_stream> stream = source->GetStream();

    // Back and forth, inside frames and on frame boundaries, with odd lengths.
    const std::pair<uint64_t, uint64_t> reads[] = {
        {1, 3}, {2, 2}, {3, 1}, {3, 5000}, {5003, 7}, {123457, 2351}, {6, 10}, {0, 4}, {399999, 5}, {200002, 1},
    };
    for (const auto& [at, length] : reads) {
        std::vector<uint8_t> block(length);
        uint64_t got = 0;
        ASSERT_EQ(stream->ReadAt(at, block.data(), length, &got), 0) << at;
        ASSERT_EQ(got, length) << at;
        EXPECT_TRUE(std::equal(block.begin(), block.end(), sox.begin() + std::ptrdiff_t(at))) << at;
    }

    // The last sector asked for whole: the track's bytes, then silence up to 2352.
    const uint64_t lastSector = size / 2352 * 2352;
    std::vector<uint8_t> sector(2352, 0xEE);
    uint64_t got = 0;
    ASSERT_EQ(stream->ReadAt(lastSector, sector.data(), sector.size(), &got), 0);
    ASSERT_EQ(got, 2352u);
    const auto tail = std::ptrdiff_t(size - lastSector);
    EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + tail, sox.begin() + std::ptrdiff_t(lastSector)));
    EXPECT_TRUE(std::all_of(sector.begin() + tail, sector.end(), [](uint8_t b) { return b == 0; }));

    // A sequential reader sees the same bytes as positioned ones.
    stream->SetReadPosition(0);
    std::vector<uint8_t> whole(size);
    for (uint64_t at = 0; at < size;) {
        uint64_t n = 0;
        ASSERT_EQ(stream->Read(whole.data() + at, std::min<uint64_t>(9999, size - at), &n), 0);
        ASSERT_GT(n, 0u);
        at += n;
    }
    EXPECT_EQ(whole, sox);

    // Requests the callback refuses.
    std::vector<uint8_t> block(8);
    EXPECT_EQ(stream->ReadAt(uint64_t(1) << 63, block.data(), block.size(), &got), -97038);
    EXPECT_EQ(stream->ReadAt(0, block.data(), 0, &got), -97038);
    // Past the end there is no frame to seek to.
    EXPECT_EQ(stream->ReadAt(size + 4000, block.data(), block.size(), &got), -97030);
    EXPECT_EQ(stream->GetStatus(), -97030);
}

TEST_F(AudioSourceTest, DecodesClientStreams)
{
    const fs::path tone = Tone("tone.wav", 100000);
    ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && flac -s tone.wav -o tone.flac"));
    const std::vector<uint8_t> sox = SoxRaw(tone);
    struct Case
    {
        const char* file;
        AudioKind kind;
    };
    for (const Case& c : {Case{"tone.wav", 2}, Case{"tone.flac", 9}}) {
        ScriptedClient client;
        client.data = ReadBytes(Fixture(c.file));
        AudioDataSourceStream source(client.data.size(), &ScriptedClient::Read, &client, &c.kind, "/Track04");
        ASSERT_EQ(source.GetStatus(), 0) << c.file;
        EXPECT_EQ(source.GetSize(), sox.size()) << c.file;
        EXPECT_EQ(ReadTrack(*source.GetStream(), source.GetSize(), 65536), sox) << c.file;
    }

    // A client stream of another kind than its bytes.
    ScriptedClient client;
    client.data = ReadBytes(tone);
    const AudioKind flac = 9;
    AudioDataSourceStream wrong(client.data.size(), &ScriptedClient::Read, &client, &flac, "/Track05");
    EXPECT_EQ(wrong.GetStatus(), -97030);
    EXPECT_TRUE(wrong.GetStream().IsNull());
}

TEST_F(AudioSourceTest, EffectsAreReplacedRemovedAndAppliedInOrder)
{
    const fs::path tone = Tone("tone.wav", 100000);
    const std::vector<uint8_t> sox = SoxRaw(tone);
    auto source = FileSource(tone, 2);
    ASSERT_TRUE(source->IsValid());

    auto* first = new RecordingEffect(5);
    auto* second = new RecordingEffect(7);
    auto* replacement = new RecordingEffect(5);
    const CountedPtr<AudioEffect> a(first), b(second), c(replacement);
    EXPECT_EQ(source->AddEffect(a), 0);
    EXPECT_EQ(source->AddEffect(b), 0);
    EXPECT_EQ(source->AddEffect(c), 0); // kind 5 again: in the place of the first
    ASSERT_EQ(source->GetEffects().size(), 2u);
    EXPECT_EQ(source->GetEffects()[0].Get(), replacement);
    EXPECT_EQ(source->GetEffects()[1].Get(), second);
    EXPECT_EQ(a.UseCount(), 1u); // the source let go of the one it replaced

    EXPECT_EQ(source->PrepareEffects(), 0);
    EXPECT_EQ(replacement->preparedWith, source->GetReader().Get());
    EXPECT_EQ(second->preparedWith, source->GetReader().Get());

    // Both effects invert: applied twice, the track comes out as it went in, and each saw every
    // block at its track position.
    CountedPtr<rt_stream> stream = source->GetStream();
    EXPECT_EQ(ReadTrack(*stream, source->GetSize(), 2352 * 10), sox);
    for (RecordingEffect* effect : {replacement, second}) {
        ASSERT_FALSE(effect->applied.empty());
        uint64_t expectedPosition = 0;
        for (const auto& call : effect->applied) {
            EXPECT_EQ(call.position, expectedPosition);
            expectedPosition += call.count;
        }
        EXPECT_EQ(expectedPosition, sox.size());
    }
    EXPECT_TRUE(first->applied.empty());

    // Removing: the first of the kind, and 0 also when there is none.
    EXPECT_EQ(source->RemoveEffect(7), 0);
    EXPECT_EQ(source->RemoveEffect(7), 0);
    EXPECT_EQ(source->RemoveEffect(2), 0);
    ASSERT_EQ(source->GetEffects().size(), 1u);
    EXPECT_EQ(source->GetEffects()[0].Get(), replacement);

    // A failing effect fails the read and its preparation.
    auto* failing = new RecordingEffect(9, -5);
    EXPECT_EQ(source->AddEffect(CountedPtr<AudioEffect>(failing)), 0);
    EXPECT_EQ(source->PrepareEffects(), -5);
    std::vector<uint8_t> block(2352);
    uint64_t got = 0;
    EXPECT_EQ(stream->ReadAt(0, block.data(), block.size(), &got), -97030);
    EXPECT_EQ(got, 0u);
    // The same read again without it: the first sector, not the bytes after the failed block.
    EXPECT_EQ(source->RemoveEffect(9), 0);
    ASSERT_EQ(stream->ReadAt(0, block.data(), block.size(), &got), 0);
    ASSERT_EQ(got, block.size());
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(uint8_t(~block[i]), sox[i]) << i;
}

TEST_F(AudioSourceTest, OneNormaliserServesTwoTracks)
{
    const uint32_t settings[2] = {1, 0};
    std::unique_ptr<AudioNormalizer_IF> normalizer = AudioLib::CreateNormalizer(1, sizeof settings, settings);
    ASSERT_TRUE(normalizer);
    ASSERT_EQ(normalizer->Initialize(0), 0);

    auto loud = FileSource(Tone("loud.wav", 100000, 44100, 2, "0.8"), 2, "/Track01");
    auto quiet = FileSource(Tone("quiet.wav", 100000, 48000, 1, "0.1"), 0, "/Track02");
    ASSERT_TRUE(loud->IsValid());
    ASSERT_TRUE(quiet->IsValid());
    auto* loudEffect = new NormalizeEffect(normalizer.get(), 0);
    auto* quietEffect = new NormalizeEffect(normalizer.get(), 0);
    EXPECT_EQ(loudEffect->GetKind(), 2u);
    EXPECT_EQ(loudEffect->GetLevel(), 0u);
    ASSERT_EQ(loud->AddEffect(CountedPtr<AudioEffect>(loudEffect)), 0);
    ASSERT_EQ(quiet->AddEffect(CountedPtr<AudioEffect>(quietEffect)), 0);

    // Read a little before preparing: the analysis puts the reader back where the source left it.
    std::vector<uint8_t> head(1000);
    uint64_t got = 0;
    ASSERT_EQ(quiet->GetStream()->ReadAt(0, head.data(), head.size(), &got), 0);
    const uint32_t quietPeakBefore = Peak(ReaderOutput(Fixture("quiet.wav")));
    const uint32_t loudPeakBefore = Peak(ReaderOutput(Fixture("loud.wav")));

    EXPECT_EQ(loud->PrepareEffects(), 0);
    EXPECT_EQ(quiet->PrepareEffects(), 0);
    EXPECT_GT(quietEffect->GetLevel(), loudEffect->GetLevel());
    EXPECT_GT(loudEffect->GetLevel(), 0u);

    const std::vector<uint8_t> loudOut = ReadTrack(*loud->GetStream(), loud->GetSize(), 2352);
    const std::vector<uint8_t> quietOut = ReadTrack(*quiet->GetStream(), quiet->GetSize(), 2352);
    // Both tracks reach full scale within a step of rounding, each from its own peak.
    EXPECT_LT(quietPeakBefore, 5000u);
    EXPECT_GT(loudPeakBefore, 20000u);
    EXPECT_GE(Peak(loudOut), 32766u);
    EXPECT_GE(Peak(quietOut), 32766u);
    EXPECT_EQ(loudOut.size(), loud->GetSize());

    // The sources drop their effects; the normaliser is still the planner's.
    loud.reset();
    quiet.reset();
    EXPECT_EQ(normalizer->Apply(65536, head.data(), uint32_t(head.size())), 0);
    EXPECT_EQ(AudioLib::ReleaseNormalizer(normalizer.get()), 0);
}

TEST_F(AudioSourceTest, KindTenIsRefusedAndCdAudioStreamsTakeNoEffect)
{
    const fs::path tone = Tone("tone.wav", 100000);
    auto ten = FileSource(tone, AudioKinds::kNoExtension);
    EXPECT_EQ(ten->GetStatus(), -97038);

    const std::vector<uint8_t> raw = SoxRaw(tone);
    ScriptedClient client;
    client.data = raw;
    const AudioKind cd = AudioKinds::kCdAudio;
    AudioDataSourceStream source(raw.size(), &ScriptedClient::Read, &client, &cd, "/Track01");
    ASSERT_TRUE(source.IsValid());
    EXPECT_TRUE(source.GetReader().IsNull());
    EXPECT_EQ(source.AddEffect(CountedPtr<AudioEffect>(new RecordingEffect(2))), -97015);
    EXPECT_EQ(source.RemoveEffect(2), -97015);
    EXPECT_EQ(ReadTrack(*source.GetStream(), source.GetSize(), 5000), raw);
}

TEST_F(AudioSourceTest, AStreamKeptAfterItsSourceFailsItsReads)
{
    CountedPtr<rt_stream> stream;
    {
        auto source = FileSource(Tone("tone.wav", 100000), 2);
        ASSERT_TRUE(source->IsValid());
        stream = source->GetStream();
    }
    std::vector<uint8_t> block(2352);
    uint64_t got = 7;
    EXPECT_EQ(stream->ReadAt(0, block.data(), block.size(), &got), -97030);
    EXPECT_EQ(got, 0u);
}

// The two error lines of the sources in the API log: a failing effect, and a source that outlives
// the library it decoded through, which must leave its reader alone.
TEST_F(AudioSourceTest, ErrorLinesOfAFailingEffectAndOfALibraryGone)
{
    logtest::TempFolder logs;
    logtest::Touch(logs / "QS_Storage_full.log");
    apitest::ResetLibrary(logs.path);
    ASSERT_TRUE(Api::StorageInit());
    Api::GetStorageGlobals().apiLog->SetLevel(0x10000);
    // The start-up looked for the plug-in beside the log folder's library file and found none.
    ASSERT_TRUE(Api::LoadAudioPlugin(plugin.folder.Folder()));
    ASSERT_TRUE(AudioLib::IsInitialized());

    auto source = FileSource(Tone("tone.wav", 100000), 2);
    ASSERT_TRUE(source->IsValid());
    ASSERT_EQ(source->AddEffect(CountedPtr<AudioEffect>(new RecordingEffect(9, -5))), 0);
    std::vector<uint8_t> block(2352);
    uint64_t got = 0;
    EXPECT_EQ(source->GetStream()->ReadAt(0, block.data(), block.size(), &got), -97030);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(reinterpret_cast<uintptr_t>(block.data())));
    const std::string effectLine = "AudioDataSource::Read [-5 = AudioEffect[9]::Apply(" + std::string(buffer) + ", 2352)]";
    std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(reinterpret_cast<uintptr_t>(source->GetReader().Get())));
    const std::string closeLine =
        "AudioDataSource::CloseReader [AudioLibrary not initialized. Close/Destroy of (" + std::string(buffer) + ") aborted.]";

    // The library leaves; the reader's code stays mapped while the reader exists.
    Api::ReleaseAudioPlugin();
    ASSERT_FALSE(AudioLib::IsInitialized());
    source.reset();
    Api::StorageShutdown();

    const std::string log = apitest::LogBody(logs / "QS_Storage_full.log", true);
    EXPECT_NE(log.find(effectLine), std::string::npos) << log;
    EXPECT_NE(log.find(closeLine), std::string::npos) << log;
}

} // namespace
