// Encoding through the plug-in: presets and settings per encoder, files judged by soxi, sox,
// file, flac, metaflac, lame and ogginfo, and tags written and read back both ways.
#include <cstring>
#include <map>

#include "AudioTestSupport.h"

namespace {

using namespace audiotest;

// What one Encode run reports. The status is the first nonzero answer of a step, or else the
// answer of closing the writer. The byte count is filled in only after closing, so it stays 0 when
// a step before that fails.
struct Encoded
{
    int32_t status = 0;
    size_t bytes = 0;
};

// Gives each test a fresh tone file and its raw samples. Encode writes those samples, so tests can
// compare a lossless file with pcm byte for byte, and know a lossy one should last 44,100 frames.
class AudioEncodeTest : public AudioPluginTest
{
protected:
    void SetUp() override
    {
        AudioPluginTest::SetUp();
        tone = Fixture("tone.wav");
        // The two channels carry different tones, so swapping or mixing them would change the
        // samples and fail the exact comparisons. A fatal failure here keeps the test body from
        // running on missing input.
        ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(tone) + " synth 1 sine 440 sine 660 vol 0.5"));
        pcm = SoxRaw(tone);
        // One second is 44,100 frames of 2 channels at 2 bytes each, or 176,400 bytes.
        ASSERT_EQ(pcm.size(), 44100u * 4);
    }

    // The encoder is chosen from the ending of a made-up name such as "dummy.flac"; the real
    // output path is given later. The check is a non-fatal one because a gtest ASSERT cannot be
    // used in a function that returns a value.
    static std::unique_ptr<AudioWriter_IF> Writer(const std::string& encoder)
    {
        std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
        Text name("dummy." + encoder);
        EXPECT_EQ(AudioLib::SelectEncoderByName(name.Get(), writer.get()), 0) << encoder;
        return writer;
    }

    // Writes the tone's CD audio into a new file, in writes of `step` bytes.
    Encoded Encode(const std::string& encoder, const fs::path& out, const AudioEncoderSettings* settings,
                   const AudioTagRecord* tags = nullptr, uint32_t step = 32768)
    {
        Encoded result;
        std::unique_ptr<AudioWriter_IF> writer = Writer(encoder);
        // Tags and settings go in before the output is opened. Each condition stores the status as
        // it tests it, so an early return hands back the failing step's own code.
        if (tags != nullptr && (result.status = writer->SetTags(tags)) != 0)
            return result;
        // Null settings must skip the call instead of being passed on, since ApplySettings answers
        // a null pointer with -97038.
        if (settings != nullptr && (result.status = writer->ApplySettings(settings, nullptr, nullptr)) != 0)
            return result;
        Text path(out.string());
        std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
        // The input format is set only if the output was opened; the short circuit leaves the
        // status of the failing call in place.
        if ((result.status = AudioLib::OpenWriterOutput(path.Get(), 0, writer.get())) != 0 ||
            (result.status = writer->SetInputFormat(cd.get())) != 0)
            return result;
        // The last write takes what is left: with a step of 1001, 176 full writes cover 176,176
        // bytes and a final one carries 224. A step of 0 would never advance.
        for (size_t at = 0; at < pcm.size(); at += step) {
            const uint32_t n = uint32_t(std::min<size_t>(step, pcm.size() - at));
            uint32_t written = 0;
            if ((result.status = writer->Write(pcm.data() + at, n, &written)) != 0)
                return result;
            // The writer has to report the full count even when a write ends inside a frame, as it
            // does with a step of 1001.
            EXPECT_EQ(written, n);
        }
        // Closing has a status of its own, and it becomes the result, so a failure while finishing
        // the file is not lost. The size is read only after the writer is closed and released.
        result.status = AudioLib::CloseWriter(writer.get());
        AudioLib::ReleaseWriter(writer.get());
        result.bytes = fs::exists(out) ? fs::file_size(out) : 0;
        return result;
    }

    AudioEncoderPreset Preset(const std::string& encoder, uint32_t index)
    {
        std::unique_ptr<AudioWriter_IF> writer = Writer(encoder);
        AudioEncoderPreset preset{};
        EXPECT_EQ(AudioLib::GetEncoderPreset(writer.get(), index, &preset), 0);
        return preset;
    }

    fs::path tone;
    std::vector<uint8_t> pcm;
};

// Fields that are not passed stay zero, including the reserved ones, where a nonzero value gets
// the settings refused. Leaving bits at 0 is accepted, as with "mp3" mode 1 value 224 below.
AudioEncoderSettings Settings(uint32_t mode, uint32_t value, uint32_t bits = 0)
{
    AudioEncoderSettings s{};
    s.mode = mode;
    s.value = value;
    s.bitsPerSample = bits;
    return s;
}

// Narrows each UTF-16 unit to a char, so only ASCII names come out intact. It stops at the first
// zero or at the end of the array, whichever comes first.
std::string Name(const AudioEncoderPreset& preset)
{
    std::string out;
    for (char16_t c : preset.name) {
        if (c == 0)
            break;
        out += char(c);
    }
    return out;
}

TEST_F(AudioEncodeTest, EveryEncoderOffersItsPresets)
{
    const std::map<std::string, uint32_t> counts = {{"pcm", 4}, {"wav", 4}, {"aif", 4},
                                                   {"flac", 4}, {"ogg", 3}, {"mp3", 4}};
    for (const auto& [encoder, expected] : counts) {
        SCOPED_TRACE(encoder);
        std::unique_ptr<AudioWriter_IF> writer = Writer(encoder);
        uint32_t count = 0;
        ASSERT_EQ(AudioLib::GetEncoderPresetCount(writer.get(), &count), 0);
        EXPECT_EQ(count, expected);
        for (uint32_t i = 0; i < count; ++i) {
            AudioEncoderPreset preset{};
            ASSERT_EQ(AudioLib::GetEncoderPreset(writer.get(), i, &preset), 0);
            EXPECT_FALSE(Name(preset).empty());
            // Every preset is settings the encoder takes.
            std::unique_ptr<AudioWriter_IF> other = Writer(encoder);
            EXPECT_EQ(other->ApplySettings(&preset.settings, nullptr, nullptr), 0) << Name(preset);
        }
        AudioEncoderPreset preset{};
        // Valid indexes run from 0 to count - 1. For "mp3", with 4 presets, index 4 is the first
        // one refused.
        EXPECT_EQ(AudioLib::GetEncoderPreset(writer.get(), count, &preset), -97038);
    }
    // Without a chosen encoder there is nothing to count.
    std::unique_ptr<AudioWriter_IF> bare = AudioLib::CreateWriter();
    uint32_t count = 0;
    EXPECT_EQ(AudioLib::GetEncoderPresetCount(bare.get(), &count), -97037);
}

TEST_F(AudioEncodeTest, SettingsOutsideTheEncodersTableAreRefused)
{
    // Differs from an all-zero record in a single reserved element, so the "wav" row that uses it
    // tests that element and not the mode or value.
    AudioEncoderSettings reserved = Settings(0, 0);
    reserved.reserved[6] = 1;
    struct Case
    {
        const char* encoder;
        AudioEncoderSettings settings;
        int32_t status;
    } cases[] = {
        {"wav", Settings(0, 0, 24), 0},    {"wav", Settings(0, 0, 12), -97038}, {"wav", Settings(1, 128), -97038},
        {"wav", Settings(0, 5), -97038},   {"aif", Settings(0, 0, 8), 0},       {"pcm", Settings(2, 5), -97038},
        {"flac", Settings(3, 8, 24), 0},   {"flac", Settings(3, 9), -97038},    {"flac", Settings(0, 0, 32), -97038},
        {"ogg", Settings(2, 10), 0},       {"ogg", Settings(2, 11), -97038},    {"ogg", Settings(1, 128), -97038},
        {"mp3", Settings(1, 224), 0},      {"mp3", Settings(1, 100), -97038},   {"mp3", Settings(2, 0), 0},
        {"mp3", Settings(3, 5), -97038},   {"mp3", Settings(9, 0), -97038},     {"wav", reserved, -97038},
    };
    // Each row gets its own writer, so settings accepted in one row cannot affect the answer in
    // the next. Several rows sit on either side of a limit: "flac" mode 3 takes value 8 but not 9,
    // and "ogg" mode 2 takes 10 but not 11.
    for (const Case& c : cases) {
        std::unique_ptr<AudioWriter_IF> writer = Writer(c.encoder);
        EXPECT_EQ(writer->ApplySettings(&c.settings, nullptr, nullptr), c.status)
            << c.encoder << " mode " << c.settings.mode << " value " << c.settings.value;
    }
    std::unique_ptr<AudioWriter_IF> writer = Writer("wav");
    EXPECT_EQ(writer->ApplySettings(nullptr, nullptr, nullptr), -97038);
}

TEST_F(AudioEncodeTest, LosslessFilesHoldTheAudioExactly)
{
    struct Case
    {
        const char* encoder;
        int presetIndex; // -1: no settings
        const char* file;
        int bits;
    } cases[] = {
        {"wav", -1, "out.wav", 16}, {"wav", 1, "out24.wav", 24}, {"aif", -1, "out.aif", 16},
        {"aif", 2, "out8.aif", 8},  {"flac", 2, "out.flac", 16}, {"flac", 3, "out24.flac", 24},
        {"pcm", -1, "out.pcm", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = Fixture(c.file);
        AudioEncoderPreset preset{};
        if (c.presetIndex >= 0)
            preset = Preset(c.encoder, uint32_t(c.presetIndex));
        // 1001 bytes are 250 frames and one byte over, so most writes end inside a frame and the
        // writer has to carry the remainder into the next one. Losing or padding it there would
        // shift all later samples.
        const Encoded encoded = Encode(c.encoder, out, c.presetIndex >= 0 ? &preset.settings : nullptr, nullptr, 1001);
        ASSERT_EQ(encoded.status, 0);
        // Raw output has no header for soxi to read, so the file itself must equal the input
        // bytes.
        if (std::string(c.encoder) == "pcm") {
            EXPECT_TRUE(ReadBytes(out) == pcm);
            continue;
        }
        EXPECT_EQ(Capture("soxi -b " + Quote(out)), std::to_string(c.bits) + "\n");
        // soxi counts samples per channel, so one second of stereo gives 44,100 and not 88,200.
        // The captured text keeps its line end, hence the "\n".
        EXPECT_EQ(Capture("soxi -s " + Quote(out)), "44100\n");
        if (std::string(c.encoder) == "flac") {
            EXPECT_TRUE(RunTool("flac -s -t " + Quote(out)));
            EXPECT_EQ(Capture("metaflac --show-bps " + Quote(out)), std::to_string(c.bits) + "\n");
        }
        // 8 bits cannot hold the samples; the others give them back unchanged.
        if (c.bits >= 16) {
            // SoxRaw also brings the 24-bit files to the sample layout of pcm, so widening to 24
            // bits and coming back must change nothing.
            EXPECT_TRUE(SoxRaw(out) == pcm);
        }
    }
    // The smallest FLAC level makes no larger a file than the fastest.
    const AudioEncoderPreset fast = Preset("flac", 0), best = Preset("flac", 2);
    const Encoded small = Encode("flac", Fixture("best.flac"), &best.settings);
    const Encoded large = Encode("flac", Fixture("fast.flac"), &fast.settings);
    EXPECT_LE(small.bytes, large.bytes);
}

TEST_F(AudioEncodeTest, LossyPresetsGiveTheirBitRates)
{
    for (uint32_t index : {0u, 1u, 2u}) {
        const AudioEncoderPreset preset = Preset("mp3", index);
        const fs::path out = Fixture("out" + std::to_string(index) + ".mp3");
        ASSERT_EQ(Encode("mp3", out, &preset.settings).status, 0);
        // For these presets the value is the bit rate itself, and it is looked for in the
        // description that the file tool prints.
        const std::string kbps = std::to_string(preset.settings.value) + " kbps";
        EXPECT_NE(Capture("file -b " + Quote(out)).find(kbps), std::string::npos) << Name(preset);
        EXPECT_TRUE(RunTool("lame --quiet --decode " + Quote(out) + " " + Quote(Fixture("decoded.wav"))));
        // The encoder's delay and padding are recorded, so the decoding gives every frame back.
        CountedPtr<AudioReader_IF> reader = Open(out);
        uint64_t frames = 0;
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->GetLength(true, &frames), 0);
        // MP3 stores blocks of 1152 samples, so 44,100 frames need 39 blocks, which hold 44,928.
        // Only a reader that trims the recorded delay and padding arrives at exactly 44,100.
        EXPECT_EQ(frames, 44100u);
    }
    // Ogg Vorbis: a higher quality announces a higher nominal bit rate.
    std::vector<long> nominal;
    for (uint32_t index : {0u, 2u}) {
        const AudioEncoderPreset preset = Preset("ogg", index);
        const fs::path out = Fixture("out" + std::to_string(index) + ".ogg");
        ASSERT_EQ(Encode("ogg", out, &preset.settings).status, 0);
        const std::string info = Capture("ogginfo " + Quote(out));
        const size_t at = info.find("Nominal bitrate: ");
        ASSERT_NE(at, std::string::npos) << info;
        // The searched label is 17 characters long, so the number starts right after it; stol
        // stops at the first character that is not part of a whole number. The assertion before it
        // keeps a failed search from being used as an offset.
        nominal.push_back(std::stol(info.substr(at + 17)));
        EXPECT_EQ(Capture("soxi -s " + Quote(out)), "44100\n");
    }
    EXPECT_LT(nominal[0], nominal[1]);
}

// Pins down the order a writer needs: choose the output, set the input format, write, close.
// Writing before an output is chosen and changing the format after a write both answer -97037.
TEST_F(AudioEncodeTest, WriterTakesItsInputFormatAndCompletesACutFrame)
{
    // Mono at 22,050 Hz goes into the file as it comes.
    std::unique_ptr<AudioWriter_IF> writer = Writer("wav");
    const fs::path mono = Fixture("mono.wav");
    Text path(mono.string());
    std::unique_ptr<AudioFormat_IF> format = AudioLib::CreateFormat();
    format->Set(16, 1, 22050);
    uint32_t written = 0;
    EXPECT_EQ(writer->Write(pcm.data(), 4, &written), -97037); // no output chosen yet
    ASSERT_EQ(AudioLib::OpenWriterOutput(path.Get(), 0, writer.get()), 0);
    ASSERT_EQ(writer->SetInputFormat(format.get()), 0);
    // 44,100 bytes of 16-bit mono are 22,050 samples, one second at this rate. The bytes come from
    // the stereo tone, which does not matter because only the rate, channels and length are
    // checked.
    ASSERT_EQ(writer->Write(pcm.data(), 22050 * 2, &written), 0);
    EXPECT_EQ(writer->SetInputFormat(format.get()), -97037); // too late once written
    ASSERT_EQ(AudioLib::CloseWriter(writer.get()), 0);
    EXPECT_EQ(Capture("soxi -r " + Quote(mono)), "22050\n");
    EXPECT_EQ(Capture("soxi -c " + Quote(mono)), "1\n");
    EXPECT_EQ(Capture("soxi -s " + Quote(mono)), "22050\n");

    // 250 frames and half of one: the last frame is completed with silence.
    writer = Writer("pcm");
    const fs::path raw = Fixture("cut.pcm");
    Text rawPath(raw.string());
    std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    ASSERT_EQ(AudioLib::OpenWriterOutput(rawPath.Get(), 0, writer.get()), 0);
    ASSERT_EQ(writer->SetInputFormat(cd.get()), 0);
    // Each write is 125 frames and one byte, so the second one must continue the frame that the
    // first left open. A null pointer for the written count is accepted.
    ASSERT_EQ(writer->Write(pcm.data(), 501, nullptr), 0);
    ASSERT_EQ(writer->Write(pcm.data() + 501, 501, nullptr), 0);
    ASSERT_EQ(AudioLib::CloseWriter(writer.get()), 0);
    std::vector<uint8_t> expected(pcm.begin(), pcm.begin() + 1002);
    // 1002 bytes are 250 frames and 2 bytes; two zero bytes complete the 251st frame, giving 1004.
    // The filling belongs at the end of the audio and not after each write.
    expected.resize(1004, 0);
    EXPECT_TRUE(ReadBytes(raw) == expected);

    // An output in a folder that does not exist fails at the first write.
    writer = Writer("wav");
    Text nowhere((files.path / "missing" / "x.wav").string());
    // Opening and setting the format both answer 0 here, so a 0 from OpenWriterOutput does not
    // prove that the file can be created.
    ASSERT_EQ(AudioLib::OpenWriterOutput(nowhere.Get(), 0, writer.get()), 0);
    ASSERT_EQ(writer->SetInputFormat(cd.get()), 0);
    EXPECT_EQ(writer->Write(pcm.data(), 4, nullptr), -97017);
}

// A tag record over UTF-16 texts, one per tag bit.
struct TagTexts
{
    // Values are given in the order of the tag bits: title, artist, album, comment, date, track
    // number, genre. An empty text leaves its field null, so that tag is absent from the record.
    explicit TagTexts(const std::vector<std::u16string>& values) : texts(values)
    {
        // This must come before the loop takes any data() pointer, because resizing can move the
        // strings. It also pads a short list, so that the loop can index all seven places.
        texts.resize(8);
        record.size = 72;
        for (size_t i = 0; i < 7; ++i) {
            if (texts[i].empty())
                continue;
            // The length counts UTF-16 units including the closing zero: "Título" gives 7.
            strings[i] = QS_String{QS_StringType_Utf16, 0, texts[i].size() + 1, texts[i].data()};
            record.fields[i] = &strings[i];
        }
    }
    // The record points into strings, and strings into texts. Keep the object alive and the texts
    // unchanged while the record is in use; a copy's record would still point into the original.
    std::vector<std::u16string> texts;
    QS_String strings[8]{};
    AudioTagRecord record{};
};

// Tag fields as the library's tag reading leaves them: UTF-8 records of 256 bytes.
std::vector<std::string> ReadTags(AudioReader_IF& reader)
{
    std::vector<std::string> buffers(7, std::string(256, '\0'));
    QS_String strings[7];
    AudioTagRecord record{};
    record.size = 72;
    for (size_t i = 0; i < 7; ++i) {
        // Here the length is the room in the buffer, not the length of a text. The buffers already
        // have their full size, so the pointers hold until the reading is done.
        strings[i] = QS_String{QS_StringType_Utf8, 0, 256, buffers[i].data()};
        record.fields[i] = &strings[i];
    }
    EXPECT_EQ(reader.ReadTags(&record), 0);
    for (std::string& text : buffers)
        text.resize(std::strlen(text.c_str()));
    return buffers;
}

TEST_F(AudioEncodeTest, TagsWrittenAreReadBack)
{
    // Latin-1 characters, which every container keeps, and one that only some do.
    const std::vector<std::u16string> values = {u"Título", u"Artist", u"Album", u"Comment €", u"2024", u"7", u"Genre"};
    // The same texts in UTF-8 and in the same order, because tags are written as UTF-16 here but
    // read back as UTF-8.
    const std::vector<std::string> utf8 = {"Título", "Artist", "Album", "Comment €", "2024", "7", "Genre"};
    TagTexts tags(values);
    struct Case
    {
        const char* encoder;
        // Bit n stands for field n of the record. 0x7F is all seven, while 0x0B has bits 0, 1 and
        // 3 set: title, artist and comment.
        uint64_t mask;
        const char* soxiComments; // what soxi shows of them, or null
    } cases[] = {
        {"flac", 0x7F, "title=Título\nartist=Artist\nalbum=Album\ncomment=Comment €\ndate=2024\ntracknumber=7\ngenre=Genre"},
        {"ogg", 0x7F, "TITLE=Título\nARTIST=Artist\nALBUM=Album\nCOMMENT=Comment €\nDATE=2024\nTracknumber=7\nGenre=Genre"},
        {"wav", 0x7F, nullptr},
        {"aif", 0x0B, "Comment        : 'Comment €'"},
        {"mp3", 0x7F, nullptr},
        {"pcm", 0x00, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        std::unique_ptr<AudioWriter_IF> writer = Writer(c.encoder);
        uint64_t mask = 0;
        ASSERT_EQ(writer->GetSupportedTags(&mask), 0);
        EXPECT_EQ(mask, c.mask);
        const fs::path out = Fixture(std::string("tagged.") + c.encoder);
        ASSERT_EQ(Encode(c.encoder, out, nullptr, &tags.record).status, 0);
        if (c.soxiComments != nullptr) {
            const std::string info = Capture("soxi " + Quote(out));
            EXPECT_NE(info.find(c.soxiComments), std::string::npos) << info;
        }
        CountedPtr<AudioReader_IF> reader = Open(out, c.encoder);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->GetSupportedTags(&mask), 0);
        EXPECT_EQ(mask, c.mask);
        const std::vector<std::string> read = ReadTags(*reader);
        for (size_t bit = 0; bit < 7; ++bit) {
            // A tag outside the mask must read back empty, although Encode was given all seven.
            // For "aif", 0x0B shifted right by 2 ends in 0, so no album is expected.
            std::string expected = (c.mask >> bit) & 1 ? utf8[bit] : "";
            if (std::string(c.encoder) == "mp3" && bit == 3)
                expected = "Comment ?";
            EXPECT_EQ(read[bit], expected) << "bit " << bit;
        }
    }
    EXPECT_NE(Capture("file -b " + Quote(Fixture("tagged.mp3"))).find("ID3"), std::string::npos);
}

// Files tagged by other programs test the reader alone. In the round trip above, a mistake shared
// by writer and reader, such as two swapped fields, could cancel out.
TEST_F(AudioEncodeTest, TagsOfTheToolsAreRead)
{
    const std::string common = Quote(tone);
    struct Case
    {
        const char* file;
        std::string command;
        std::vector<std::string> expected;
    } cases[] = {
        {"t.flac",
         "flac -s --tag=TITLE=Song --tag=ARTIST=Band --tag=ALBUM=Record --tag=COMMENT=Note --tag=DATE=1999 "
         "--tag=TRACKNUMBER=3 --tag=GENRE=Jazz -o t.flac " + common,
         {"Song", "Band", "Record", "Note", "1999", "3", "Jazz"}},
        {"t.ogg", "oggenc -Q -t Song -a Band -l Record -c COMMENT=Note -d 1999 -N 3 -G Jazz -o t.ogg " + common,
         {"Song", "Band", "Record", "Note", "1999", "3", "Jazz"}},
        {"t.mp3", "lame --quiet --id3v2-only --tt Song --ta Band --tl Record --tc Note --ty 1999 --tn 3 --tg Jazz " +
                      common + " t.mp3",
         {"Song", "Band", "Record", "Note", "1999", "3", "Jazz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The commands name their output without a folder, so the shell must first move to the
        // fixture folder; "&&" keeps the tool from running elsewhere if that fails.
        ASSERT_TRUE(RunTool("cd " + Quote(files.path) + " && " + c.command));
        CountedPtr<AudioReader_IF> reader = Open(Fixture(c.file));
        ASSERT_TRUE(reader);
        // Compares all seven fields at once, so a tag that lands in the wrong field fails as
        // surely as one that is missing.
        EXPECT_EQ(ReadTags(*reader), c.expected);
    }
}

} // namespace
