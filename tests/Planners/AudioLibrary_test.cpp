// The audio library holder: the absent answers while it is empty, and the plug-in filling it at
// start-up from the library's own folder and leaving at shutdown.
#include "AudioTestSupport.h"
#include "api/ApiTestSupport.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace {

using namespace audiotest;

// Every helper of the callers' side, each as it answers while the holder is empty.
void ExpectAbsentAnswers()
{
    ASSERT_TRUE(AudioLibrary.IsNull());
    Text path("/nonexistent.wav");
    Text name("dummy.wav");
    uint32_t count = 77;
    AudioEncoderPreset preset{};
    const uint32_t settings[2] = {1, 0};
    EXPECT_FALSE(AudioLib::IsInitialized());
    EXPECT_FALSE(AudioLib::CreateFormat());
    EXPECT_FALSE(AudioLib::CreateCdFormat());
    EXPECT_FALSE(AudioLib::CreateReader());
    EXPECT_FALSE(AudioLib::CreateWriter());
    EXPECT_FALSE(AudioLib::CreateNormalizer(1, sizeof settings, settings));
    const int32_t statuses[] = {
        AudioLib::CheckReady(),
        AudioLib::OpenFile(path.Get(), 1, nullptr),
        AudioLib::OpenFileWithDecoder(path.Get(), 1, nullptr),
        AudioLib::SelectDecoderByName(name.Get(), nullptr, false),
        AudioLib::OpenStream(nullptr, 100, nullptr, nullptr),
        AudioLib::CloseReader(nullptr),
        AudioLib::ReleaseReader(nullptr),
        AudioLib::OpenWriterOutput(path.Get(), 0, nullptr),
        AudioLib::SelectEncoderByName(name.Get(), nullptr),
        AudioLib::CloseWriter(nullptr),
        AudioLib::ReleaseWriter(nullptr),
        AudioLib::GetEncoderPresetCount(nullptr, &count),
        AudioLib::GetEncoderPreset(nullptr, 0, &preset),
        AudioLib::SetReaderCallback(nullptr),
        AudioLib::ReleaseNormalizer(nullptr),
    };
    for (size_t i = 0; i < std::size(statuses); ++i)
        EXPECT_EQ(statuses[i], -97015) << "call " << i;
    EXPECT_EQ(count, 77u);
}

TEST(AudioLibraryAbsent, ProgramFolderWithoutThePlugInAnswersAbsent)
{
    // The test program's own folder holds no plug-in.
    const std::string program = platform::ModuleFilePath(nullptr);
    ASSERT_FALSE(fs::exists(fs::path(program).parent_path() / "TovinAudioPlugin.so"));
    logtest::TempFolder logs;
    apitest::ResetLibrary(logs.path);
    Api::GetStorageGlobals().modulePath = program;
    ASSERT_TRUE(Api::StorageInit());
    ExpectAbsentAnswers();
    Api::StorageShutdown();
}

TEST(AudioLibraryAbsent, PlugInsThatDoNotServeLeaveTheHolderEmpty)
{
    TempFolder folder;
    // No file, a library without the creator, and folders that are not the library's own.
    EXPECT_FALSE(Api::LoadAudioPlugin(folder.Folder()));
    fs::copy_file(kBarePlugin, folder / "TovinAudioPlugin.so");
    EXPECT_FALSE(Api::LoadAudioPlugin(folder.Folder()));
    fs::remove(folder / "TovinAudioPlugin.so");
    fs::copy_file(kAudioPlugin, folder / "TovinAudioPlugin.so");
    EXPECT_FALSE(Api::LoadAudioPlugin(folder.path.string())); // no closing '/'
    EXPECT_FALSE(Api::LoadAudioPlugin(""));
    EXPECT_FALSE(Api::LoadAudioPlugin("./"));
    ExpectAbsentAnswers();
    // The plug-in itself refuses another version of the interface.
    platform::LibraryHandle handle = platform::LoadLibraryFile((folder / "TovinAudioPlugin.so").string());
    ASSERT_NE(handle, nullptr);
    auto create = reinterpret_cast<AUDIO_CreateLibrary_Fn>(platform::FindLibrarySymbol(handle, kAudioCreateLibraryExport));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(kAudioLibraryInterfaceVersion + 1), nullptr);
    platform::FreeLibrary(handle);
}

TEST(AudioLibraryPlugIn, StartUpLoadsItFromTheLibraryFolderAndShutdownReleasesIt)
{
    logtest::TempFolder folder;
    fs::copy_file(kAudioPlugin, folder.path / "TovinAudioPlugin.so");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    ASSERT_FALSE(AudioLibrary.IsNull());
    EXPECT_TRUE(AudioLib::IsInitialized());
    EXPECT_EQ(AudioLib::CheckReady(), 0);
    std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->GetBitsPerSample() * cd->GetChannels(), 32u);
    EXPECT_EQ(cd->GetSampleRate(), 44100u);
    cd.reset();

    Api::StorageShutdown();
    ExpectAbsentAnswers();
    // A second start-up loads it again.
    ASSERT_TRUE(Api::StorageInit());
    EXPECT_TRUE(AudioLib::IsInitialized());
    Api::StorageShutdown();
    EXPECT_TRUE(AudioLibrary.IsNull());
}

TEST(AudioLibraryPlugIn, ObjectsLeftAtShutdownKeepTheirCode)
{
    TempFolder folder;
    fs::copy_file(kAudioPlugin, folder / "TovinAudioPlugin.so");
    ASSERT_TRUE(Api::LoadAudioPlugin(folder.Folder()));
    // A handle of our own on the same plug-in, to watch its count of live objects.
    platform::LibraryHandle handle = platform::LoadLibraryFile((folder / "TovinAudioPlugin.so").string());
    auto live = reinterpret_cast<AUDIO_LiveObjects_Fn>(platform::FindLibrarySymbol(handle, kAudioLiveObjectsExport));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live(), 1u); // the library object
    CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
    std::unique_ptr<AudioFormat_IF> format = AudioLib::CreateCdFormat();
    ASSERT_TRUE(reader && format);
    EXPECT_EQ(live(), 3u);
    Api::ReleaseAudioPlugin();
    EXPECT_EQ(live(), 2u);
    EXPECT_TRUE(AudioLibrary.IsNull());
    // Their code is still there: they answer and are deleted without harm.
    uint64_t frames = 0;
    EXPECT_EQ(reader->GetLength(true, &frames), -97037); // never opened
    EXPECT_EQ(format->GetSampleRate(), 44100u);
    reader.Release();
    format.reset();
    EXPECT_EQ(live(), 0u);
    platform::FreeLibrary(handle);
}

TEST(AudioLibraryPlugIn, CodecLessKindsAndTheReaderCallbackAnswerNotSupported)
{
    PluginInstalled plugin;
    ASSERT_TRUE(plugin.loaded);
    for (const char* name : {"dummy.wma", "dummy.m4a", "dummy.aac", "dummy.ac3", "dummy.xyz", "dummy"}) {
        SCOPED_TRACE(name);
        Text text(name);
        CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
        std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
        EXPECT_EQ(AudioLib::SelectDecoderByName(text.Get(), reader.Get(), false), -97015);
        EXPECT_EQ(AudioLib::SelectEncoderByName(text.Get(), writer.get()), -97015);
        // Only a name without any kind of audio may be left to the content.
        const bool unknown = std::string(name) == "dummy.xyz" || std::string(name) == "dummy";
        EXPECT_EQ(AudioLib::SelectDecoderByName(text.Get(), reader.Get(), true), unknown ? 0 : -97015);
    }
    for (const char* name : {"dummy.pcm", "dummy.wav", "dummy.mp3", "dummy.ogg", "dummy.aif", "dummy.FLAC"}) {
        Text text(name);
        CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
        std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
        EXPECT_EQ(AudioLib::SelectDecoderByName(text.Get(), reader.Get(), false), 0) << name;
        EXPECT_EQ(AudioLib::SelectEncoderByName(text.Get(), writer.get()), 0) << name;
    }
    int dummy = 0;
    EXPECT_EQ(AudioLib::SetReaderCallback(&dummy), -97015);
}

} // namespace
