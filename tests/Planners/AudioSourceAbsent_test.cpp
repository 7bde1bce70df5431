// The table of audio kinds, and the audio sources while no audio library is loaded: every decoding
// source is refused as not supported, CD audio from a client stream passes through untouched.
#include "Planners/AudioDataSource.h"

#include <gtest/gtest.h>

#include "SourceTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "core/Identifiers.h"

namespace {

using namespace sourcetest;

TEST(AudioKinds, ExtensionsAndValidity)
{
    struct Case
    {
        AudioKind kind;
        const char* extension; // null: none
        // Validity is separate from having an extension: kind 10 is valid, yet asking for its
        // extension fails.
        bool valid;
    };
    const Case cases[] = {
        {0, nullptr, false}, {1, "pcm", true},  {2, "wav", true},  {3, "mp3", true},   {4, "wma", true},
        {5, "m4a", true},    {6, "ogg", true},  {7, "aac", true},  {8, "aif", true},   {9, "flac", true},
        {10, nullptr, true}, {11, "ac3", true}, {12, nullptr, false}, {0xFFFFFFFF, nullptr, false},
    };
    for (const Case& c : cases) {
        // The old content proves that a failed lookup empties the string instead of leaving it as
        // it was.
        std::string extension = "stale";
        const int32_t status = KindToExtension(c.kind, extension);
        if (c.extension != nullptr) {
            EXPECT_EQ(status, 0) << c.kind;
            EXPECT_EQ(extension, c.extension) << c.kind;
        } else {
            EXPECT_EQ(status, -97038) << c.kind;
            EXPECT_EQ(extension, "") << c.kind;
        }
        EXPECT_EQ(IsValidAudioKind(c.kind), c.valid) << c.kind;
    }
}

class AudioSourcesWithoutLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        // The expected statuses hold only while the global library pointer is null. A library left
        // loaded in the same process stops the test here, before its body runs.
        ASSERT_TRUE(AudioLibrary.IsNull());
    }

    ScratchFolder folder;
};

TEST_F(AudioSourcesWithoutLibrary, DecodingSourcesAreRefused)
{
    // 400000 bytes reach into a 171st sector, well over the minimum of 150, so length can't be the
    // reason for a refusal of this file.
    const std::string wav = folder.Write("t.wav", Pattern(400000));
    struct Case
    {
        const char* what;
        std::string path;
        AudioKind kind;
        int32_t status;
    };
    // The statuses show the order of the checks. A kind without a codec name gives -97038 although
    // the library is absent too, and a source that is too short gives -97030 before the absent
    // library can give -97015.
    const Case fileCases[] = {
        {"library chooses", wav, 0, -97015},    {"wav", wav, 2, -97015},
        {"flac", wav, 9, -97015},               {"CD audio file", wav, 1, -97015},
        {"kind 10 has no codec name", wav, 10, -97038},
        {"kind 12", wav, 12, -97038},
        // Nothing to decode measures 0 bytes: too short, before the library is asked.
        {"missing file", folder.File("none.wav"), 2, -97030},
        {"folder", folder.path.string(), 2, -97030},
    };
    for (const Case& c : fileCases) {
        const Utf8StringRecord path(c.path);
        AudioDataSourceFile source(path.Get(), &c.kind, "/Track01");
        EXPECT_EQ(source.GetStatus(), c.status) << c.what;
        EXPECT_EQ(source.GetSize(), 0u) << c.what;
        EXPECT_TRUE(source.GetStream().IsNull()) << c.what;
        EXPECT_FALSE(source.IsValid()) << c.what;
        // The name survives a failed construction, so a refused track can still be identified.
        EXPECT_EQ(source.GetName(), "/Track01") << c.what;
    }

    ScriptedClient client;
    client.data = Pattern(400000);
    // The path member is unused for streams. Kind 0, which lets the library choose for a file, is
    // refused here as a bad argument.
    const Case streamCases[] = {
        {"wav", "", 2, -97015},
        {"kind 0 is for files only", "", 0, -97038},
        {"kind 10", "", 10, -97038},
    };
    for (const Case& c : streamCases) {
        AudioDataSourceStream source(client.data.size(), &ScriptedClient::Read, &client, &c.kind, "/Track02");
        EXPECT_EQ(source.GetStatus(), c.status) << c.what;
        EXPECT_EQ(source.GetSize(), 0u) << c.what;
        EXPECT_TRUE(source.GetStream().IsNull()) << c.what;
    }
    // Each refusal came from the kind or the absent library alone, without one read from the
    // client.
    EXPECT_TRUE(client.calls.empty());

    const Utf8StringRecord path(wav);
    AudioDataSourceFile noKind(path.Get(), nullptr, "/Track03");
    EXPECT_EQ(noKind.GetStatus(), -97038);
    // The library's exception for a length without a buffer, translated.
    const QS_String broken{QS_StringType_Utf8, 0, 10, nullptr};
    const AudioKind wavKind = 2;
    // The constructor must turn the exception into a status; if it escaped, there would be no
    // source to ask.
    AudioDataSourceFile badPath(&broken, &wavKind, "/Track04");
    EXPECT_EQ(badPath.GetStatus(), -97038);
}

TEST_F(AudioSourcesWithoutLibrary, CdAudioStreamPassesThroughFromTwoSecondsOn)
{
    const AudioKind cd = AudioKinds::kCdAudio;
    struct Case
    {
        // A CD plays 75 sectors a second, so two seconds are 150 sectors. A part-full sector
        // counts as a whole one: 350449 / 2352 is just over 149 and rounds up to 150.
        uint64_t size;
        int32_t status;
    };
    // 149 sectors are 350448 bytes; one byte more starts the 150th sector.
    const Case cases[] = {{0, -97030}, {350448, -97030}, {350449, 0}, {150 * 2352, 0}};
    for (const Case& c : cases) {
        ScriptedClient client;
        // The client holds 100 bytes more than it declares, so the size checked below can only
        // come from the declared number.
        client.data = Pattern(c.size + 100, 4);
        AudioDataSourceStream source(c.size, &ScriptedClient::Read, &client, &cd, "/Track01");
        EXPECT_EQ(source.GetStatus(), c.status) << c.size;
        EXPECT_EQ(source.IsValid(), c.status == 0) << c.size;
        // Rounding up to sectors serves the minimum only; the reported size stays at the client's
        // exact count, 350449 and not 352800.
        EXPECT_EQ(source.GetSize(), c.status == 0 ? c.size : 0) << c.size;
        if (c.status != 0)
            continue;
        CountedPtr<rt_stream> stream = source.GetStream();
        ASSERT_TRUE(stream);
        // The client's bytes, at the client's positions, unchanged.
        std::vector<uint8_t> block(2352);
        uint64_t got = 0;
        // Byte 1001 lies on neither a sector nor a sample boundary, so a position rounded to
        // either would show in the comparison.
        ASSERT_EQ(stream->ReadAt(1001, block.data(), block.size(), &got), 0);
        ASSERT_EQ(got, block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), client.data.begin() + 1001));
        // One request becomes one client call. The count also proves that constructing the source
        // and taking its stream read nothing.
        ASSERT_EQ(client.calls.size(), 1u);
        EXPECT_EQ(client.calls[0].position, 1001u);
    }
}

// An effect that changes nothing; only its kind matters here.
struct InertEffect : AudioEffect
{
    uint32_t GetKind() override { return 2; }
    int32_t Apply(uint64_t, void*, uint32_t) override { return 0; }
    int32_t Prepare(AudioReader_IF*) override { return 0; }
};

TEST_F(AudioSourcesWithoutLibrary, CdAudioStreamTakesNoEffects)
{
    const AudioKind cd = AudioKinds::kCdAudio;
    ScriptedClient client;
    // The client has no data at all: for CD audio the declared size alone makes the source valid.
    AudioDataSourceStream source(400000, &ScriptedClient::Read, &client, &cd, "/Track01");
    ASSERT_TRUE(source.IsValid());
    // The temporary pointer holds the effect only for this call, and the empty list below confirms
    // that the refused effect was not kept.
    EXPECT_EQ(source.AddEffect(CountedPtr<AudioEffect>(new InertEffect)), -97015);
    // Removal is refused outright, not answered with 0 as if the kind had merely been absent from
    // the list.
    EXPECT_EQ(source.RemoveEffect(2), -97015);
    EXPECT_TRUE(source.GetEffects().empty());
    // Preparing still succeeds, as there is no effect to prepare, so a caller can prepare this
    // source like a decoding one.
    EXPECT_EQ(source.PrepareEffects(), 0);
}

} // namespace
