// The files a conversion or a track extraction writes, through the C interface: an existing target
// (the source itself by any of its names included) is refused and left as it was, a cancelled
// conversion or extraction leaves no file behind, and an extraction that cannot read its track
// makes no file at all, so that it can be asked again.
#include "engine/RecorderFixture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Planners/AudioTestSupport.h"
#include "qs_storage.h"

namespace {

namespace fs = std::filesystem;
using audiotest::Quote;
using audiotest::ReadBytes;
using audiotest::RunTool;

// Bytes in one track sector here; the track of 300 sectors is 300 * 2352 = 705600 bytes.
constexpr uint32_t kSector = 2352;

// The result borrows the string's characters, so the string must outlive it; callers keep a named
// local for that reason. The size counts the terminating zero: "AUDIO" gives 6.
QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

// Zeroed first, so only the size and kind are set. Callers pass the address of the size field as
// the encoder argument.
QS_AudioEncoder Encoder(uint32_t kind)
{
    QS_AudioEncoder encoder{};
    encoder.size = sizeof(QS_AudioEncoder);
    encoder.kind = kind;
    return encoder;
}

// Lets a set number of progress reports pass, then cancels. With after = 2, reports 1 and 2 answer
// 0 and report 3 cancels; with after = 0 the first one does. The count is never reset, so each run
// needs a new object, passed as the callback's context.
struct CancelAfter
{
    int after = 0;
    int seen = 0;
    static int32_t Callback(uint32_t*, uint32_t, void*, void* context)
    {
        auto* self = static_cast<CancelAfter*>(context);
        return ++self->seen > self->after ? QS_StorageError_CancelledByUser : 0;
    }
};

// Each byte depends only on its absolute position, so the stream is the same however the reader
// splits it, and a test can call this directly for the expected bytes. Positions 0 to 3 give 0, 3,
// 7 and 10.
int32_t PatternRead(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(((position + i) * 7) >> 1);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

// Holds the handles and the temporary folder for one test. A zero handle means never opened, which
// lets TearDown run after a setup step that failed halfway.
class AudioFileTargets : public enginetest::RecorderTest
{
protected:
    void TearDown() override
    {
        // Closed from the inside out: the format was opened on the recorder, so it goes before it,
        // and both go before the base fixture is torn down.
        if (file.handle != 0)
            QS_AudioFile_Close(&file);
        if (format.handle != 0)
            QS_Format_Close(&format);
        // 0xFFFFFFFF is what a device handle holds once closed, so it is passed over like 0.
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        RecorderTest::TearDown();
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, so cleanup cannot
        // fail the test.
        fs::remove_all(folder, ignored);
    }

    // A WAV source opened as an audio file handle.
    void OpenSource()
    {
        ASSERT_TRUE(plugin->loaded);
        // Three seconds of 16-bit stereo at 44100 Hz, about 529200 bytes of samples. An ASSERT
        // returns only from this helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop
        // as well.
        ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(source) + " synth 3 sine 440"));
        const std::string path = source.string();
        QS_String text = Text(path);
        ASSERT_EQ(QS_Open_AudioFile(&text, &file, 0, 0), 0);
    }

    // Returns the library's status unjudged, so that a test can expect a refusal, a cancel or
    // success. It uses the handle from OpenSource, which must have run first.
    int32_t Convert(const fs::path& target, QS_ProgressCallback callback = nullptr, void* context = nullptr)
    {
        const std::string path = target.string();
        QS_String text = Text(path);
        QS_AudioEncoder encoder = Encoder(QS_AudioKind_Wav);
        QS_AudioTags noTags{};
        noTags.size = 64;
        return QS_AudioFile_ConvertToFile(&file, &text, &encoder.size, &noTags, callback, context, 0);
    }

    // An audio-CD format created on a blank CD-R in a simulated recorder, with one track of a
    // client stream.
    void CreateFormatWithOneTrack()
    {
        ASSERT_TRUE(plugin->loaded);
        // The simulated drive has to exist before the devices are counted and device 1 is opened.
        drive_ = AddDrive(sim::RecorderConfig({0x09, 0x08}, 0x09), sim::BlankDisc(0x09, 359849, 0));
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, &format), 0);
        uint32_t bits = 0x200000;
        uint32_t type = 2;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "AUDIO";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Format_Create(&format, &bits, &type, &label, &access, nullptr, nullptr), 0);
        uint64_t size = 300 * kSector;
        int32_t pcm = 1;
        uint32_t number = 0;
        // The track is described by its length and a reader; the context is passed along, but
        // PatternRead ignores it.
        ASSERT_EQ(QS_Format_AddAudioTrackFromStream2(&format, &size, PatternRead, &streamContext, &pcm, &number), 0);
    }

    // Extracts track 1 as WAV and returns the status unjudged, like Convert. It needs a format
    // opened by CreateFormatWithOneTrack.
    int32_t Extract(const fs::path& target, QS_ProgressCallback callback = nullptr, void* context = nullptr)
    {
        const std::string path = target.string();
        QS_String text = Text(path);
        QS_AudioEncoder encoder = Encoder(QS_AudioKind_Wav);
        return QS_Format_ExtractAudioTrackToFile(&format, 1, &text, 0, 0, -1, nullptr, &encoder.size, callback,
                                                 context, nullptr);
    }

    std::optional<audiotest::PluginInstalled> plugin{std::in_place};
    fs::path folder = testsupport::MakeUniqueTempFolder("audio_targets");
    // Built from folder, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path source = folder / "source.wav";
    QS_AudioFile file{};
    QS_StorageDevice record{};
    QS_Format format{};
    int streamContext = 0;
};

TEST_F(AudioFileTargets, AConversionNeverWritesOverItsSourceOrAnExistingFile)
{
    ASSERT_NO_FATAL_FAILURE(OpenSource());
    const std::vector<uint8_t> original = ReadBytes(source);
    // A hard link has its own path but shares the source's data, so comparing path text would not
    // reveal that writing to it destroys the source. The symbolic link reaches the same data by
    // following its target.
    fs::create_hard_link(source, folder / "hard.wav");
    fs::create_symlink(source, folder / "soft.wav");
    audiotest::WriteBytes(folder / "other.wav", "keep me");
    const fs::path targets[] = {source, folder / "." / "source.wav", folder / "hard.wav", folder / "soft.wav",
                                folder / "other.wav"};
    for (const fs::path& target : targets)
        EXPECT_EQ(Convert(target), QS_StorageError_FileExists) << target;
    // Compared inside EXPECT_TRUE, so a mismatch does not print half a million bytes.
    EXPECT_TRUE(ReadBytes(source) == original) << "the source is whole";
    EXPECT_EQ(ReadBytes(folder / "other.wav"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // A new name is converted, from the same handle.
    ASSERT_EQ(Convert(folder / "new.wav"), 0);
    // Both files are reduced to raw samples, so differences in the WAV headers do not count.
    ASSERT_TRUE(RunTool("sox " + Quote(folder / "new.wav") + " -t raw " + Quote(folder / "a.raw")));
    ASSERT_TRUE(RunTool("sox " + Quote(source) + " -t raw " + Quote(folder / "b.raw")));
    EXPECT_TRUE(ReadBytes(folder / "a.raw") == ReadBytes(folder / "b.raw"));
}

TEST_F(AudioFileTargets, ACancelledConversionLeavesNoFile)
{
    ASSERT_NO_FATAL_FAILURE(OpenSource());
    for (const int after : {0, 2}) {
        CancelAfter cancel{after};
        // Each round needs its own name, because the successful conversion that ends a round
        // leaves a real file there.
        const fs::path target = folder / ("cancelled" + std::to_string(after) + ".wav");
        EXPECT_EQ(Convert(target, &CancelAfter::Callback, &cancel), QS_StorageError_CancelledByUser);
        EXPECT_FALSE(fs::exists(target)) << target;
        // The name is free again for the next try.
        EXPECT_EQ(Convert(target), 0) << target;
    }
}

// Created but not flushed: the track has no recorded bytes to read yet.
TEST_F(AudioFileTargets, AnExtractionThatCannotReadMakesNoFile)
{
    ASSERT_NO_FATAL_FAILURE(CreateFormatWithOneTrack());
    const fs::path target = folder / "unflushed.wav";
    const int32_t first = Extract(target);
    EXPECT_NE(first, 0);
    EXPECT_FALSE(fs::exists(target));
    // Had the first attempt left a file, this one would meet an existing target and answer
    // FileExists instead.
    EXPECT_EQ(Extract(target), first) << "asked again, the same answer";
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(AudioFileTargets, ACancelledExtractionLeavesNoFile)
{
    ASSERT_NO_FATAL_FAILURE(CreateFormatWithOneTrack());
    uint32_t closeMode = 3;
    uint32_t flushFlags = 0;
    // The track is written out here, then the format is closed, opened again from the disc and
    // mounted read-only, so the extraction reads recorded bytes and not the client stream.
    ASSERT_EQ(QS_Volume_Flush(reinterpret_cast<QS_Volume*>(&format), nullptr, nullptr, &closeMode, &flushFlags), 0);
    ASSERT_EQ(QS_Format_Close(&format), 0);
    uint32_t found = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, &format), 0);
    uint32_t access = QS_VolumeAccess_ReadOnly;
    ASSERT_EQ(QS_Volume_Mount(reinterpret_cast<QS_Volume*>(&format), &access, nullptr, nullptr), 0);
    for (const int after : {0, 2}) {
        CancelAfter cancel{after};
        const fs::path target = folder / ("cancelled" + std::to_string(after) + ".wav");
        EXPECT_EQ(Extract(target, &CancelAfter::Callback, &cancel), QS_StorageError_CancelledByUser);
        EXPECT_FALSE(fs::exists(target)) << target;
    }
    // Extracted whole, the track's bytes.
    const fs::path whole = folder / "whole.wav";
    // The same mounted format still extracts after two cancelled attempts.
    ASSERT_EQ(Extract(whole), 0);
    ASSERT_TRUE(RunTool("sox " + Quote(whole) + " -t raw " + Quote(folder / "whole.raw")));
    std::vector<uint8_t> expected(300 * kSector);
    int32_t got = 0;
    // The pattern for all 705600 bytes, made by the function that fed the track.
    PatternRead(0, expected.data(), static_cast<uint32_t>(expected.size()), &got, nullptr);
    EXPECT_TRUE(ReadBytes(folder / "whole.raw") == expected);
}

} // namespace
