// Decoding through the plug-in: files made by sox, flac, lame and oggenc, read as CD audio and
// compared with sox's own conversion (byte for byte where the conversion is exact), their
// lengths, seeking, client streams and the files a decoder refuses.
#include <cmath>
#include <cstring>

#include "AudioTestSupport.h"

// libsndfile 1.2.0 leaks the Vorbis header record of an Ogg file cut inside its headers when it
// refuses the file (a plain C program opening such a file shows the same); the damaged-file test
// meets it.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name and takes its suppressions from the text. The
    // entry hides each leak whose call stack has a matching function, so a leak through that
    // function in another test stays unseen too.
    return "leak:vorbis_info_init\n";
}

namespace {

using namespace audiotest;

// Copies the bytes instead of casting the pointer, which keeps alignment and aliasing rules.
// Samples are taken in the machine's byte order, and an odd last byte is dropped.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Root-mean-square difference of two sample runs of equal length, in sample steps.
double RmsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // The loop runs over x alone, so b must not be shorter than a; the caller asserts equal sizes
    // first. Differences are squared as double because 65535 squared overflows a 32-bit int.
    const std::vector<int16_t> x = Samples(a), y = Samples(b);
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    return x.empty() ? 0 : std::sqrt(sum / x.size());
}

class AudioDecodeTest : public AudioPluginTest
{
protected:
    // A tone of two sines (one for mono) made by sox.
    fs::path Tone(const std::string& name, int rate, int channels, double seconds = 1.0)
    {
        // Stereo gets a different sine in each channel, so swapped channels would show in a
        // comparison.
        const fs::path out = Fixture(name);
        const std::string sines = channels == 1 ? "sine 440" : "sine 440 sine 660";
        // ASSERT_TRUE works only in functions returning void; here a failed sox run is recorded
        // and the path is returned all the same.
        EXPECT_TRUE(RunTool("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                        Quote(out) + " synth " + std::to_string(seconds) + " " + sines + " vol 0.5"));
        return out;
    }
};

// One row of the decoding test: sox makes tone.wav with this rate and channel count, the tool, if
// there is one, converts it, and the file named is opened and compared.
struct DecodeCase
{
    const char* name;
    std::string decoder; // empty: the library chooses from the content
    int rate;
    int channels;
    std::string tool; // how the tested file is made from the sox tone "tone.wav"
    std::string file;
    bool exact;       // equal to sox's conversion byte for byte
    double tolerance; // otherwise the largest RMS difference allowed
};

TEST_F(AudioDecodeTest, DecodesToCdAudioLikeSox)
{
    // Exact rows keep the rate of 44,100 Hz and use lossless formats; doubling a mono channel
    // loses nothing either. Converted rates may differ by a few sample steps, since two resamplers
    // need not round alike, and the lossy formats get far wider tolerances.
    const DecodeCase cases[] = {
        {"wav 44.1 kHz stereo", "", 44100, 2, "", "tone.wav", true, 0},
        {"wav chosen by name", "wav", 44100, 2, "", "tone.wav", true, 0},
        {"aiff 44.1 kHz stereo", "aif", 44100, 2, "sox tone.wav tone.aif", "tone.aif", true, 0},
        {"raw CD audio", "pcm", 44100, 2, "sox tone.wav -t raw tone.pcm", "tone.pcm", true, 0},
        {"mono doubled", "", 44100, 1, "", "tone.wav", true, 0},
        {"flac", "flac", 44100, 2, "flac -s tone.wav -o tone.flac", "tone.flac", true, 0},
        {"wav 22,050 Hz mono", "", 22050, 1, "", "tone.wav", false, 4},
        {"wav 48,000 Hz stereo", "wav", 48000, 2, "", "tone.wav", false, 4},
        {"aiff 48,000 Hz mono", "", 48000, 1, "sox tone.wav tone.aiff", "tone.aiff", false, 4},
        {"mp3 by lame", "mp3", 44100, 2, "lame --quiet -b 192 tone.wav tone.mp3", "tone.mp3", false, 1000},
        {"ogg by oggenc", "ogg", 44100, 2, "oggenc -Q -q 6 tone.wav -o tone.ogg", "tone.ogg", false, 400},
        {"flac 48,000 Hz", "", 48000, 2, "flac -s tone.wav -o tone.flac", "tone.flac", false, 4},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse the same file names, so the folder is emptied first: a leftover could
        // pass for this row's file, and flac refuses to overwrite an existing output.
        fs::remove_all(files.path);
        fs::create_directories(files.path);
        const fs::path tone = Tone("tone.wav", c.rate, c.channels);
        if (!c.tool.empty()) {
            ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && " + c.tool));
        }
        CountedPtr<AudioReader_IF> reader = Open(Fixture(c.file), c.decoder);
        ASSERT_TRUE(reader);
        // The format is asked for before ToCdAudio changes the output; until then the reader
        // reports the file's own rate and channels.
        std::unique_ptr<AudioFormat_IF> native = AudioLib::CreateFormat();
        ASSERT_EQ(reader->GetOutputFormat(native.get()), 0);
        EXPECT_EQ(native->GetSampleRate(), uint32_t(c.rate));
        EXPECT_EQ(native->GetChannels(), uint32_t(c.channels));
        ASSERT_EQ(ToCdAudio(*reader), 0);

        // sox's conversion of the source tone is the reference.
        const std::vector<uint8_t> expected = SoxRaw(tone, "-r 44100 -c 2");
        uint64_t frames = 0;
        // The length counts frames of the output format, 4 bytes each: one second recorded at
        // 48,000 Hz must answer 44,100. For mp3 it must also leave out the silence the encoder
        // adds around the sound.
        ASSERT_EQ(reader->GetLength(true, &frames), 0);
        EXPECT_EQ(frames, expected.size() / 4);
        const std::vector<uint8_t> decoded = ReadAll(*reader);
        // This has to stop the test on a mismatch, because RmsDifference indexes both runs by the
        // length of the first.
        ASSERT_EQ(decoded.size(), expected.size());
        if (c.exact)
            EXPECT_TRUE(decoded == expected);
        else
            EXPECT_LT(RmsDifference(decoded, expected), c.tolerance);

        // Reads of any size, not only whole frames, give the same bytes.
        uint64_t reached = 1;
        // Starting reached at 1 shows that Seek really writes the 0.
        ASSERT_EQ(reader->Seek(0, 0, &reached), 0);
        EXPECT_EQ(reached, 0u);
        // 4093 is 1023 frames and one byte, so reads end in the middle of samples and the reader
        // has to carry the rest over.
        EXPECT_TRUE(ReadAll(*reader, 4093) == decoded);
    }
}

TEST_F(AudioDecodeTest, SeeksLandOnTheFrameAskedFor)
{
    struct SeekCase
    {
        const char* name;
        int rate;
        std::string tool;
        std::string file;
    } cases[] = {
        {"wav", 44100, "", "tone.wav"},
        {"converted rate", 22050, "", "tone.wav"},
        {"flac", 44100, "flac -s tone.wav -o tone.flac", "tone.flac"},
        {"mp3", 44100, "lame --quiet tone.wav tone.mp3", "tone.mp3"},
        {"ogg", 44100, "oggenc -Q tone.wav -o tone.ogg", "tone.ogg"},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(files.path);
        fs::create_directories(files.path);
        Tone("tone.wav", c.rate, 2);
        if (!c.tool.empty()) {
            ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && " + c.tool));
        }
        CountedPtr<AudioReader_IF> reader = Open(Fixture(c.file));
        ASSERT_TRUE(reader);
        ASSERT_EQ(ToCdAudio(*reader), 0);
        // The reader's own decoding from start to end is the reference here, so even the lossy
        // formats can be compared byte for byte.
        const std::vector<uint8_t> all = ReadAll(*reader);
        const uint64_t length = all.size() / 4;
        // Keeps frame 30000 inside the tone and length - 10 from wrapping below zero.
        ASSERT_GT(length, 40000u);
        // Forward, backward, to the end and past it.
        for (uint64_t frame : {uint64_t{30000}, uint64_t{1234}, uint64_t{0}, length - 10, length - 10, length, length + 5}) {
            // The frame length - 10 comes twice in a row: the first read runs to the end, and the
            // second seek has to come back from there.
            SCOPED_TRACE(frame);
            uint64_t reached = 0;
            ASSERT_EQ(reader->Seek(0, frame, &reached), 0);
            // A seek past the end succeeds and stops at the length.
            EXPECT_EQ(reached, std::min(frame, length));
            std::vector<uint8_t> block(4000);
            uint32_t got = 0;
            bool end = false;
            // At length - 10 only 40 bytes are left and the end is reported with them, not by a
            // further empty read. At the length itself the read succeeds with 0 bytes and the end
            // set.
            ASSERT_EQ(reader->Read(block.data(), 4000, &got, &end), 0);
            const size_t at = size_t(reached) * 4;
            const size_t want = std::min<size_t>(4000, all.size() - at);
            ASSERT_EQ(got, want);
            EXPECT_EQ(std::memcmp(block.data(), all.data() + at, want), 0);
            EXPECT_EQ(end, at + want == all.size());
        }
        uint64_t reached = 0;
        // A first argument of 1 is refused, even though frame 0 exists.
        EXPECT_EQ(reader->Seek(1, 0, &reached), -97038);
    }
}

// Backs a client stream; calls shows that the data really came through the callback.
struct MemoryStream
{
    std::vector<uint8_t> bytes;
    uint32_t calls = 0;
};

// Each call names its absolute position, so the stream keeps no place of its own. At or past the
// end it delivers 0 bytes and still returns 0: the end shows in the delivered count, not as an
// error.
int32_t ReadMemory(uint64_t position, void* buffer, uint32_t count, int32_t* delivered, void* context)
{
    auto& stream = *static_cast<MemoryStream*>(context);
    ++stream.calls;
    // Comparing before subtracting matters: with unsigned values, a position past the end would
    // otherwise give a huge count.
    const size_t n = position < stream.bytes.size() ? std::min<size_t>(count, stream.bytes.size() - position) : 0;
    std::memcpy(buffer, stream.bytes.data() + position, n);
    *delivered = int32_t(n);
    return 0;
}

TEST_F(AudioDecodeTest, ClientStreamsDecodeLikeTheirFiles)
{
    const fs::path wav = Tone("tone.wav", 48000, 1);
    // The wav and flac files stay at 48,000 Hz mono and so pass through rate and channel
    // conversion. Raw samples carry no header to tell their format, so tone.pcm is written as CD
    // audio already.
    ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && flac -s tone.wav -o tone.flac && sox tone.wav -t raw -r 44100 -c 2 tone.pcm"));
    for (const char* decoder : {"wav", "flac", "pcm"}) {
        SCOPED_TRACE(decoder);
        const fs::path file = Fixture(std::string("tone.") + decoder);
        CountedPtr<AudioReader_IF> fromFile = Open(file, decoder);
        ASSERT_TRUE(fromFile);
        ASSERT_EQ(ToCdAudio(*fromFile), 0);

        // Declared before the reader that gets its address, so it is destroyed after it.
        MemoryStream stream{ReadBytes(file)};
        CountedPtr<AudioReader_IF> fromStream = AudioLib::CreateReader();
        // A stream has no file name to judge by, so the decoder is picked by the ending of a
        // made-up one, before the stream is opened.
        Text name(std::string("dummy.") + decoder);
        ASSERT_EQ(AudioLib::SelectDecoderByName(name.Get(), fromStream.Get(), false), 0);
        ASSERT_EQ(AudioLib::OpenStream(fromStream.Get(), stream.bytes.size(), ReadMemory, &stream), 0);
        ASSERT_EQ(ToCdAudio(*fromStream), 0);
        const std::vector<uint8_t> expected = ReadAll(*fromFile);
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(ReadAll(*fromStream) == expected);
        EXPECT_GT(stream.calls, 0u);
    }
}

TEST_F(AudioDecodeTest, FilesADecoderCannotTakeAreRefused)
{
    const fs::path wav = Tone("tone.wav", 44100, 2);
    WriteBytes(Fixture("notes.txt"), std::string(5000, 'x'));
    fs::create_directories(Fixture("folder.wav"));
    // The two statuses tell content from access: -97030 when the file is there but no decoder, or
    // not the one chosen, takes it; -97081 when the path is missing or a folder.
    struct Refusal
    {
        fs::path file;
        std::string decoder;
        int32_t status;
    } cases[] = {
        {Fixture("notes.txt"), "", -97030},
        {Fixture("notes.txt"), "wav", -97030},
        {wav, "mp3", -97030},
        {wav, "flac", -97030},
        {Fixture("missing.wav"), "", -97081},
        {Fixture("folder.wav"), "wav", -97081},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + c.decoder);
        CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
        Text path(c.file.string());
        int32_t status;
        if (c.decoder.empty()) {
            status = AudioLib::OpenFile(path.Get(), 1, reader.Get());
        } else {
            // A chosen decoder is binding: a good wav file opened with "mp3" is refused, with no
            // second try by content.
            Text name("dummy." + c.decoder);
            ASSERT_EQ(AudioLib::SelectDecoderByName(name.Get(), reader.Get(), false), 0);
            status = AudioLib::OpenFileWithDecoder(path.Get(), 1, reader.Get());
        }
        EXPECT_EQ(status, c.status);
        uint64_t frames = 0;
        // After a refusal the reader counts as not open.
        EXPECT_EQ(reader->GetLength(true, &frames), -97037);
    }
    // An open reader is not opened twice; a closed one answers no more.
    CountedPtr<AudioReader_IF> reader = Open(wav);
    Text path(wav.string());
    // The same -97037 answers opening an open reader and asking a closed one for its length; it
    // stands for a call that does not fit the reader's state.
    EXPECT_EQ(AudioLib::OpenFile(path.Get(), 1, reader.Get()), -97037);
    EXPECT_EQ(AudioLib::CloseReader(reader.Get()), 0);
    EXPECT_EQ(AudioLib::ReleaseReader(reader.Get()), 0);
    uint64_t frames = 0;
    EXPECT_EQ(reader->GetLength(true, &frames), -97037);
    // A format the reader cannot deliver.
    CountedPtr<AudioReader_IF> other = Open(wav);
    std::unique_ptr<AudioFormat_IF> bad = AudioLib::CreateFormat();
    // Each row has one value the reader cannot deliver, 24 bits, 3 channels, 10 Hz or no channels,
    // beside values that are fine for CD audio.
    for (auto [bits, channels, rate] : {std::tuple{24u, 2u, 44100u}, {16u, 3u, 44100u}, {16u, 2u, 10u}, {16u, 0u, 44100u}}) {
        bad->Set(bits, channels, rate);
        EXPECT_EQ(other->SetOutputFormat(bad.get()), -97038);
    }
}

TEST_F(AudioDecodeTest, DamagedFilesAreRefusedOrDeliverTheirAnnouncedLength)
{
    Tone("tone.wav", 44100, 2);
    ASSERT_TRUE(RunTool("cd " + Quote(files.path) +
                        " && flac -s tone.wav -o tone.flac && lame --quiet tone.wav tone.mp3 && oggenc -Q tone.wav -o tone.ogg"));
    for (const char* name : {"tone.wav", "tone.flac", "tone.mp3", "tone.ogg"}) {
        const std::vector<uint8_t> whole = ReadBytes(Fixture(name));
        // Cut inside the header, after it, and in the middle; and the middle overwritten.
        for (size_t cut : {size_t{30}, size_t{200}, whole.size() / 2, whole.size()}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            // The last cut equals the whole size and removes nothing; it selects the case where
            // the bytes from a third to half of the file are overwritten.
            std::string bytes(whole.begin(), whole.begin() + std::min(cut, whole.size()));
            if (cut == whole.size())
                std::fill(bytes.begin() + bytes.size() / 3, bytes.begin() + bytes.size() / 2, '\x5A');
            const fs::path damaged = Fixture(std::string("damaged_") + name);
            WriteBytes(damaged, bytes);
            CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
            Text path(damaged.string());
            // Either outcome is accepted, since a decoder may still make sense of damaged data. A
            // refusal must be -97030, because the file itself can be read.
            const int32_t status = AudioLib::OpenFile(path.Get(), 1, reader.Get());
            if (status != 0) {
                EXPECT_EQ(status, -97030);
                continue;
            }
            ASSERT_EQ(ToCdAudio(*reader), 0);
            uint64_t frames = 0;
            ASSERT_EQ(reader->GetLength(true, &frames), 0);
            // Once a file is accepted, the announced length is binding: reading must yield exactly
            // that many 4-byte frames, even where the data behind them is cut off or overwritten.
            EXPECT_EQ(ReadAll(*reader).size(), frames * 4);
        }
    }
}

} // namespace
