// Audio CDs on image files through the C interface: a medium that cannot hold audio sectors is
// refused when the format is created, tracks longer than any disc are refused when added, and a
// flush retried after a failed stream or a cancel leaves the image exactly its sectors, judged by
// cd-info and bchunk.
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kAudioSector = 2352;
constexpr uint64_t kCdR = 0x2; // media property 30: a CD-R

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

// A tool's output, its errors included, and its exit status.
std::string Capture(const std::string& command, int& status)
{
    return bdtest::RunStatus(command + " 2>&1", status);
}

// CD audio of a pattern. The stream fails its first read at `failAt` while `failures` is not 0.
struct PatternStream
{
    uint64_t failAt = UINT64_MAX;
    int failures = 0;

    static int32_t Read(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
    {
        auto& stream = *static_cast<PatternStream*>(context);
        if (stream.failures > 0 && position + length > stream.failAt) {
            --stream.failures;
            *bytesRead = 0;
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        // Each 4-byte word holds its own word number, so that a misplaced block shows.
        for (uint32_t i = 0; i < length; ++i) {
            const uint64_t at = position + i;
            out[i] = static_cast<uint8_t>((at / 4) >> (8 * (at % 4)));
        }
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }
};

class FormatAudioImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("format_audio_image");
    }
    void TearDown() override
    {
        if (format.handle != 0)
            QS_Format_Close(&format);
        if (device.handle != 0)
            QS_StorageDevice_Close(&device);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // An image device over `name` in the folder, of media type `mediaType` (0 leaves a new image's
    // default), with an audio-CD format opened on it; the create's status.
    int32_t CreateAudioCd(const std::string& name, uint64_t mediaType)
    {
        imagePath = (folder / name).string();
        QS_String pathText = Text(imagePath);
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &pathText), 0);
        if (mediaType != 0) {
            EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof mediaType, &mediaType, 0), 0);
        }
        uint32_t found = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t bits = 0x200000, type = 2, access = QS_VolumeAccess_Mode2;
        const std::string label = "AUDIO";
        QS_String labelText = Text(label);
        return QS_Format_Create(&format, &bits, &type, &labelText, &access, nullptr, nullptr);
    }

    int32_t AddStreamTrack(uint64_t bytes, PatternStream& stream)
    {
        int32_t kind = QS_AudioKind_Pcm; // CD audio
        uint32_t number = 0;
        return QS_Format_AddAudioTrackFromStream2(&format, &bytes, PatternStream::Read, &stream, &kind, &number);
    }

    int32_t Flush(QS_ProgressCallback callback = nullptr, void* context = nullptr)
    {
        uint32_t closeMode = 3, flushFlags = 0;
        return QS_Volume_Flush(reinterpret_cast<QS_Volume*>(&format), callback, context, &closeMode, &flushFlags);
    }

    fs::path folder;
    std::string imagePath;
    QS_StorageDevice device{};
    QS_Format format{};
};

TEST_F(FormatAudioImage, ANewImageWithoutACdMediaTypeIsRefusedAtCreate)
{
    // A new image is a data medium of 2048-byte sectors until the client gives it a CD type.
    EXPECT_EQ(CreateAudioCd("no_type.bin", 0), QS_StorageError_InvalidMediaType);
    std::error_code error;
    EXPECT_EQ(fs::exists(imagePath, error) ? fs::file_size(imagePath) : 0u, 0u) << "nothing is written";

    // Once it is a CD-R, the same image takes the audio CD in audio sectors.
    ASSERT_EQ(QS_Format_Close(&format), 0);
    format = {};
    ASSERT_EQ(QS_StorageDevice_Close(&device), 0);
    device = {};
    ASSERT_EQ(CreateAudioCd("no_type.bin", kCdR), 0);
    PatternStream stream;
    ASSERT_EQ(AddStreamTrack(300 * kAudioSector, stream), 0);
    ASSERT_EQ(AddStreamTrack(300 * kAudioSector, stream), 0);
    ASSERT_EQ(Flush(), 0);
    EXPECT_EQ(fs::file_size(imagePath) % kAudioSector, 0u);
}

TEST_F(FormatAudioImage, TracksLongerThanAnyDiscAreRefusedWhenAdded)
{
    ASSERT_EQ(CreateAudioCd("long.bin", kCdR), 0);
    PatternStream stream;
    for (const uint64_t bytes : {uint64_t(1) << 40, uint64_t(1) << 63, UINT64_MAX, uint64_t(450001) * kAudioSector})
        EXPECT_EQ(AddStreamTrack(bytes, stream), QS_StorageError_NotEnoughFreeStorage) << bytes;
    // None was added: the next track is track 1.
    ASSERT_EQ(AddStreamTrack(300 * kAudioSector, stream), 0);
    const std::string first = "/Track01", second = "/Track02";
    QS_String firstPath = Text(first), secondPath = Text(second);
    uint16_t type = 0;
    uint64_t size = 0;
    EXPECT_EQ(QS_Volume_GetEntryInfo(reinterpret_cast<QS_Volume*>(&format), &firstPath, &type, &size), 0);
    EXPECT_EQ(size, 300 * kAudioSector);
    EXPECT_NE(QS_Volume_GetEntryInfo(reinterpret_cast<QS_Volume*>(&format), &secondPath, &type, &size), 0);
}

// Cancels once the write is under way.
int32_t CancelHalfway(uint32_t*, uint32_t percent, void*, void*)
{
    return percent >= 30 ? QS_StorageError_CancelledByUser : 0;
}

TEST_F(FormatAudioImage, ARetriedFlushLeavesExactlyTheDiscsSectors)
{
    // The audio of the stream, as the whole disc must hold it.
    constexpr uint64_t kSectors = 600;
    std::vector<uint8_t> expected(kSectors * kAudioSector);
    int32_t got = 0;
    PatternStream whole;
    ASSERT_EQ(PatternStream::Read(0, expected.data(), uint32_t(expected.size()), &got, &whole), 0);

    for (const bool cancel : {false, true}) {
        const std::string name = cancel ? "cancelled" : "failed";
        SCOPED_TRACE(name);
        ASSERT_EQ(CreateAudioCd(name + ".bin", kCdR), 0);
        PatternStream stream;
        if (!cancel) {
            stream.failAt = 400 * kAudioSector;
            stream.failures = 1;
        }
        ASSERT_EQ(AddStreamTrack(kSectors * kAudioSector, stream), 0);
        const int32_t first = Flush(cancel ? CancelHalfway : nullptr);
        if (cancel) {
            EXPECT_EQ(first, QS_StorageError_CancelledByUser);
        } else {
            EXPECT_NE(first, 0) << "the stream failed";
        }
        ASSERT_EQ(Flush(), 0);
        EXPECT_EQ(fs::file_size(imagePath), kSectors * kAudioSector);
        std::ifstream in(imagePath, std::ios::binary);
        std::vector<uint8_t> image(expected.size());
        in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
        EXPECT_TRUE(image == expected) << "the audio is the stream's, from the first sector on";

        // cd-info reads the image through a cue sheet of one audio track over the whole file, and
        // bchunk cuts that track out as the same audio.
        const fs::path cue = folder / (name + ".cue");
        std::ofstream(cue) << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        int status = 0;
        const std::string info =
            Capture("cd-info --no-device-info --no-cddb --cue-file '" + cue.string() + "'", status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("not multiple of blocksize"), std::string::npos) << info;
        const std::string split = Capture("cd '" + folder.string() + "' && bchunk -w " + name + ".bin " + name +
                                              ".cue " + name + "_",
                                          status);
        EXPECT_EQ(status, 0) << split;
        std::ifstream wav(folder / (name + "_01.wav"), std::ios::binary);
        const std::vector<uint8_t> track((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
        constexpr size_t kWavHeader = 44;
        EXPECT_TRUE(track.size() == kWavHeader + expected.size() &&
                    std::equal(expected.begin(), expected.end(), track.begin() + kWavHeader))
            << split;

        ASSERT_EQ(QS_Format_Close(&format), 0);
        format = {};
        ASSERT_EQ(QS_StorageDevice_Close(&device), 0);
        device = {};
    }
}

} // namespace
