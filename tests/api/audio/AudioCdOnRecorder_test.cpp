// An audio CD made through the C interface onto a blank CD-R in a simulated recorder, over the
// device manager and the real engine: a CD-audio client stream, WAV, FLAC and MP3 tracks with
// pregaps, a start shift, CD-TEXT and an ISRC. The recorder's dump is read by cd-info and split by
// bchunk, whose WAVs must hold the inputs byte for byte; then the disc is played on the recorder.
// The same disc written onto a new CD-R image file must read back the same way.
#include "engine/RecorderFixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "Planners/AudioCDPlanner.h"
#include "Planners/AudioTestSupport.h"
#include "Planners/planners/PlannerTestSupport.h"
#include "api/HandleRegistry.h"
#include "streamfs/StreamFS_Probes.h"
#include "api/AudioFiles.h"
#include "devicemanager/DriveListManager.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/MediumDump.h"

namespace {

namespace fs = std::filesystem;
using audiotest::Quote;
using audiotest::RunTool;

constexpr uint32_t kSector = 2352;
constexpr char kMcn[] = "0614141000418";

std::vector<uint8_t> Slurp(const fs::path& path)
{
    return audiotest::ReadBytes(path);
}

// The PCM bytes of a canonical 16-bit WAV file (its "data" chunk).
std::vector<uint8_t> WavData(const fs::path& path)
{
    const std::vector<uint8_t> bytes = Slurp(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
        if (std::memcmp(&bytes[at], "data", 4) == 0)
            return std::vector<uint8_t>(bytes.begin() + long(at + 8),
                                        bytes.begin() + long(std::min<size_t>(bytes.size(), at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return {};
}

// CD audio of a pattern, delivered by the client callback.
int32_t PatternRead(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(((position + i) * 13) >> 2);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

std::vector<uint8_t> CdPattern(uint64_t size)
{
    std::vector<uint8_t> bytes(size);
    int32_t got = 0;
    PatternRead(0, bytes.data(), static_cast<uint32_t>(size), &got, nullptr);
    return bytes;
}

// What the plug-in decodes a file to, as CD audio.
std::vector<uint8_t> Decoded(const fs::path& file)
{
    CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
    audiotest::Text path(file.string());
    EXPECT_EQ(AudioLib::OpenFile(path.Get(), 0, reader.Get()), 0);
    std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    EXPECT_EQ(reader->SetOutputFormat(cd.get()), 0);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(65536);
    for (bool end = false; !end;) {
        uint32_t got = 0;
        if (reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got, &end) != 0 || got == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    AudioLib::CloseReader(reader.Get());
    AudioLib::ReleaseReader(reader.Get());
    return out;
}

std::u16string Utf16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// One CD-TEXT item the disc is written with: track 0 is the disc; `id` the media property
// (disc) or track property (track) that reads it; `keyword` the cue sheet's name for it.
struct TextItem
{
    uint32_t track;
    uint32_t id;
    std::string text;
    const char* keyword;
};

// Every kind of text the CD-TEXT store holds, on the disc and on track 3; titles on every track.
const TextItem kCdTexts[] = {
    {0, 0x20001, "Test Disc", "TITLE"},        {0, 0x20002, "Performer", "PERFORMER"},
    {0, 0x20003, "Disc songwriter", "SONGWRITER"}, {0, 0x20004, "Disc composer", "COMPOSER"},
    {0, 0x20005, "Disc arranger", "ARRANGER"}, {0, 0x20006, "Disc message", "MESSAGE"},
    {0, 0x20007, "Disc genre", "GENRE"},       {1, 17, "Track 1", "TITLE"},
    {2, 17, "Second tone", "TITLE"},           {3, 17, "Track 3", "TITLE"},
    {3, 18, "Item 4", "PERFORMER"},            {3, 19, "Item 5", "SONGWRITER"},
    {3, 20, "Item 6", "COMPOSER"},             {3, 21, "Item 7", "ARRANGER"},
    {3, 22, "Item 8", "MESSAGE"},              {3, 25, "Item 9", "GENRE"},
    {4, 17, "Track 4", "TITLE"},
};
constexpr uint16_t kDiscGenre = 0x0019;
constexpr uint16_t kTrackGenre = 7;

// A CD-TEXT text as the medium reports it through the C interface (language block 0).
int32_t ReadCdTextItem(QS_StorageDevice* device, const TextItem& item, std::u16string& text)
{
    char16_t buffer[256] = {};
    uint32_t length = 0;
    const int32_t status =
        item.track == 0
            ? QS_StorageDevice_GetMediaProperty(device, item.id, sizeof buffer, buffer, &length, 0, 0, nullptr)
            : QS_StorageDevice_GetTrackProperty(device, item.track, item.id, sizeof buffer, buffer, &length, 0, 0,
                                                nullptr);
    buffer[255] = u'\0';
    text = buffer;
    return status;
}

// The cue sheet with the CD-TEXT the medium reports: the disc's items before its FILE line, each
// track's after its TRACK line.
std::string WithCdText(const std::string& cue, QS_StorageDevice* device)
{
    std::map<uint32_t, std::string> lines;
    for (const TextItem& item : kCdTexts) {
        std::u16string text;
        if (ReadCdTextItem(device, item, text) != 0 || text.empty())
            continue;
        lines[item.track] += std::string(item.track == 0 ? "" : "    ") + item.keyword + " \"" +
                             std::string(text.begin(), text.end()) + "\"\n";
    }
    std::string out = lines[0];
    std::istringstream in(cue);
    for (std::string line; std::getline(in, line);) {
        out += line + "\n";
        unsigned track = 0;
        if (std::sscanf(line.c_str(), "  TRACK %u", &track) == 1)
            out += lines[track];
    }
    return out;
}

class AudioCdOnRecorder : public enginetest::RecorderTest
{
protected:
    void TearDown() override
    {
        if (format.handle != 0)
            QS_Format_Close(&format);
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static QS_String Text(const std::string& text)
    {
        return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
    }

    // A blank CD-R in the recorder, or a new CD-R ".gi" image when `image` names one, and an
    // audio-CD format created on it.
    void CreateAudioFormat(const fs::path& image = {})
    {
        if (image.empty()) {
            drive_ = AddDrive(sim::RecorderConfig({0x09, 0x08}, 0x09), sim::BlankDisc(0x09, 359849, 0));
            uint32_t count = 0;
            ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
        } else {
            // A test links the library's objects one by one: the image-file media's
            // registration comes only with a call into their object.
            InstallImageFileMedia();
            const std::string imagePath = image.string();
            QS_String imageText = Text(imagePath);
            ASSERT_EQ(QS_OpenStorageDevice(0, &record, &imageText), 0);
            const uint64_t cdR = 0x2;
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&record, 30, sizeof cdR, &cdR, 0), 0);
        }
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, &format), 0);
        uint32_t bits = 0x200000;
        uint32_t type = 2;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "AUDIO";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Format_Create(&format, &bits, &type, &label, &access, nullptr, nullptr), 0);
    }

    int32_t SetTrackU32(uint32_t track, int32_t id, uint32_t value)
    {
        return QS_Format_SetAudioTrackProperty(&format, &id, track, sizeof value, &value, 0, 0, nullptr);
    }

    // Writes the four-track disc and fills `disc`, `audio` and `starts` with what it must hold.
    void WriteDisc(const fs::path& image = {})
    {
        ASSERT_TRUE(plugin->loaded);
        wav = folder / "tone.wav";
        flacSource = folder / "other.wav";
        flac = folder / "other.flac";
        mp3 = folder / "third.mp3";
        ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 4 sine 440 sine 660"));
        ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(flacSource) + " synth 3 square 220 vol 0.3"));
        ASSERT_TRUE(RunTool("flac -s -o " + Quote(flac) + " " + Quote(flacSource)));
        ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(folder / "mp3.wav") + " synth 2.5 sine 880"));
        ASSERT_TRUE(RunTool("lame --quiet -b 192 " + Quote(folder / "mp3.wav") + " " + Quote(mp3)));

        CreateAudioFormat(image);
        const uint64_t streamBytes = 225 * kSector;
        uint64_t size = streamBytes;
        int32_t pcm = 1;
        uint32_t number = 0;
        int dummyContext = 0;
        ASSERT_EQ(QS_Format_AddAudioTrackFromStream2(&format, &size, PatternRead, &dummyContext, &pcm, &number), 0);
        EXPECT_EQ(number, 1u);
        const std::string wavPath = wav.string();
        const std::string flacPath = flac.string();
        const std::string mp3Path = mp3.string();
        QS_String wavText = Text(wavPath);
        QS_String flacText = Text(flacPath);
        QS_String mp3Text = Text(mp3Path);
        int32_t wavKind = QS_AudioKind_Wav;
        int32_t flacKind = QS_AudioKind_Flac;
        int32_t mp3Kind = QS_AudioKind_ChosenByLibrary;
        ASSERT_EQ(QS_Format_AddAudioTrackFromFile(&format, &wavText, &wavKind, &number), 0);
        ASSERT_EQ(QS_Format_AddAudioTrackFromFile(&format, &flacText, &flacKind, &number), 0);
        ASSERT_EQ(QS_Format_AddAudioTrackFromFile(&format, &mp3Text, &mp3Kind, &number), 0);
        EXPECT_EQ(number, 4u);

        ASSERT_EQ(SetTrackU32(1, QS_AudioTrackProperty_Pregap, 150), 0);
        ASSERT_EQ(SetTrackU32(2, QS_AudioTrackProperty_Pregap, 300), 0);
        ASSERT_EQ(SetTrackU32(2, QS_AudioTrackProperty_StartShift, static_cast<uint32_t>(-100)), 0);
        ASSERT_EQ(SetTrackU32(3, QS_AudioTrackProperty_Pregap, 150), 0);
        EXPECT_EQ(SetTrackU32(4, 1, 0), -97013);
        EXPECT_EQ(SetTrackU32(5, QS_AudioTrackProperty_Pregap, 150), -97038);
        {
            int32_t id = QS_AudioTrackProperty_Pregap;
            uint32_t value = 200;
            EXPECT_EQ(QS_Format_SetAudioTrackProperty(&format, &id, 1, 3, &value, 0, 0, nullptr), -97038);
        }

        // The track list goes to the recorder when the layout is planned; the ISRC and the track's
        // CD-TEXT need it there.
        uint32_t closeMode = 3;
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_Volume_Prepare(reinterpret_cast<QS_Volume*>(&format), nullptr, nullptr, &closeMode, &flushFlags), 0);
        // The disc's catalogue number is the medium's, set on the device.
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&record, 0x20000, 13, kMcn, 0), 0);
        const std::string isrc = "USRC17607839";
        int32_t isrcId = QS_AudioTrackProperty_Isrc;
        ASSERT_EQ(QS_Format_SetAudioTrackProperty(&format, &isrcId, 2, 12, isrc.data(), 0, 0, nullptr), 0);
        const std::u16string trackTitle = Utf16("Second tone") + u'\0';
        int32_t titleId = QS_AudioTrackProperty_Title;
        ASSERT_EQ(QS_Format_SetAudioTrackProperty(&format, &titleId, 2, uint32_t(trackTitle.size() * 2), trackTitle.data(),
                                                  0, 0, nullptr),
                  0);
        // Track properties 4-10 are the track's further CD-TEXT items, kept by the recorder's medium.
        const std::pair<int32_t, uint32_t> items[] = {{4, 18}, {5, 19}, {6, 20}, {7, 21}, {8, 22}, {9, 25}};
        for (const auto& [id, engineId] : items) {
            SCOPED_TRACE(id);
            const std::u16string text = Utf16("Item " + std::to_string(id)) + u'\0';
            int32_t property = id;
            ASSERT_EQ(QS_Format_SetAudioTrackProperty(&format, &property, 3, uint32_t(text.size() * 2), text.data(), 0,
                                                      0, nullptr),
                      0);
            char16_t back[32] = {};
            uint32_t length = 0;
            ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&record, 3, engineId, sizeof back, back, &length, 0, 0, nullptr),
                      0);
            EXPECT_EQ(std::u16string(back), text.substr(0, text.size() - 1));
        }
        // Property 10 is the track's genre code.
        int32_t genreId = 10;
        const uint16_t genre = 7;
        ASSERT_EQ(QS_Format_SetAudioTrackProperty(&format, &genreId, 3, sizeof genre, &genre, 0, 0, nullptr), 0);
        uint16_t genreBack = 0;
        uint32_t genreLength = 0;
        ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&record, 3, 26, sizeof genreBack, &genreBack, &genreLength, 0, 0,
                                                    nullptr),
                  0);
        EXPECT_EQ(genreBack, genre);
        const std::u16string discTitle = Utf16("Test Disc") + u'\0';
        uint32_t discTitleId = 514;
        ASSERT_EQ(QS_Format_SetProperty(&format, &discTitleId, uint32_t(discTitle.size() * 2), discTitle.data(), 0, 0,
                                        nullptr),
                  0);
        const std::u16string performer = Utf16("Performer") + u'\0';
        uint32_t performerId = 515;
        ASSERT_EQ(QS_Format_SetProperty(&format, &performerId, uint32_t(performer.size() * 2), performer.data(), 0, 0,
                                        nullptr),
                  0);
        // The disc's further CD-TEXT items (516-520) and its genre code (521).
        for (const TextItem& item : kCdTexts) {
            if (item.track != 0 || item.id <= 0x20002)
                continue;
            const std::u16string text = Utf16(item.text) + u'\0';
            uint32_t id = item.id - 0x20000 + 513;
            ASSERT_EQ(QS_Format_SetProperty(&format, &id, uint32_t(text.size() * 2), text.data(), 0, 0, nullptr), 0)
                << item.text;
        }
        uint32_t discGenreId = 521;
        const uint16_t discGenre = kDiscGenre;
        ASSERT_EQ(QS_Format_SetProperty(&format, &discGenreId, sizeof discGenre, &discGenre, 0, 0, nullptr), 0);
        for (uint32_t track = 1; track <= 4; ++track) {
            const std::u16string title = Utf16("Track " + std::to_string(track)) + u'\0';
            if (track == 2)
                continue;
            ASSERT_EQ(QS_Format_SetAudioTrackProperty(&format, &titleId, track, uint32_t(title.size() * 2),
                                                      title.data(), 0, 0, nullptr),
                      0);
        }
        ASSERT_EQ(QS_Volume_Flush(reinterpret_cast<QS_Volume*>(&format), nullptr, nullptr, &closeMode, &flushFlags), 0);

        // The disc as it must be: track 1's audio, track 2's 200 sectors of pre-pad and its audio (of
        // which the first 100 sectors lie in its pregap), track 3's 150 sectors and its audio, track 4.
        const std::vector<uint8_t> mp3Audio = Decoded(mp3);
        audio = {CdPattern(streamBytes), WavData(wav), WavData(flacSource), mp3Audio};
        ASSERT_EQ(audio[1].size(), 300u * kSector);
        ASSERT_EQ(audio[2].size(), 225u * kSector);
        disc.clear();
        const uint32_t prePad[4] = {0, 200, 150, 0};
        std::vector<uint32_t> fileStarts;
        for (size_t t = 0; t < 4; ++t) {
            disc.insert(disc.end(), size_t(prePad[t]) * kSector, 0);
            fileStarts.push_back(static_cast<uint32_t>(disc.size() / kSector));
            disc.insert(disc.end(), audio[t].begin(), audio[t].end());
            disc.resize((disc.size() + kSector - 1) / kSector * kSector, 0);
        }
        starts = {0, fileStarts[1] + 100, fileStarts[2], fileStarts[3]};
    }

    struct ExtractRange
    {
        const char* name;
        int32_t start;
        int32_t length;
        int32_t expected;
    };
    // Extracts each range of the track as a WAV: its PCM must equal the medium's bytes from the
    // track's first byte `trackByte` plus the range's start, and soxi must count its samples.
    void CheckRanges(uint32_t track, const std::vector<ExtractRange>& ranges, const std::vector<uint8_t>& medium,
                     size_t trackByte, uint64_t trackBytes)
    {
        QS_AudioEncoder encoder{};
        encoder.size = 8;
        encoder.kind = QS_AudioKind_Wav;
        for (const ExtractRange& range : ranges) {
            SCOPED_TRACE(range.name);
            const std::string path = (folder / range.name).string();
            QS_String target = Text(path);
            ASSERT_EQ(QS_Format_ExtractAudioTrackToFile(&format, track, &target, 0, range.start, range.length, nullptr,
                                                        &encoder.size, nullptr, nullptr, nullptr),
                      range.expected);
            if (range.expected != 0) {
                EXPECT_FALSE(fs::exists(folder / range.name) && fs::file_size(folder / range.name) > 44);
                continue;
            }
            const size_t from = size_t(int64_t(trackByte) + range.start);
            const size_t bytes = range.length == -1 ? size_t(int64_t(trackBytes) - range.start) : size_t(range.length);
            const std::vector<uint8_t> pcm = WavData(folder / range.name);
            ASSERT_EQ(pcm.size(), bytes);
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), medium.begin() + long(from)));
            const std::string info = audiotest::Capture("soxi " + Quote(folder / range.name));
            EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
            EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
            EXPECT_NE(info.find(std::to_string(bytes / 4) + " samples"), std::string::npos) << info;
        }
    }

    // The disc's dump "disc.cue" and "disc.bin" in the folder, judged by cd-info (tracks, starts,
    // the lead-out, CD-TEXT when the dump carries it) and split by bchunk into WAVs that must hold
    // the inputs byte for byte.
    void JudgeDump(bool withCdText)
    {
        const uint32_t discSectors = static_cast<uint32_t>(disc.size() / kSector);
        const std::string base = (folder / "disc").string();
        const std::string info = audiotest::Capture("cd-info --no-device-info --no-cddb --cue-file " + Quote(base + ".cue"));
        SCOPED_TRACE(info);
        EXPECT_NE(info.find("audio"), std::string::npos);
        for (uint32_t t = 0; t < 4; ++t) {
            const uint32_t lba = starts[t];
            char line[64];
            std::snprintf(line, sizeof line, "%3u: %s  %06u audio", t + 1,
                          testsupport::CueTime(lba + 150).c_str(), lba);
            EXPECT_NE(info.find(line), std::string::npos) << line;
        }
        char leadout[64];
        std::snprintf(leadout, sizeof leadout, "170: %s  %06u leadout",
                      testsupport::CueTime(discSectors + 150).c_str(), discSectors);
        EXPECT_NE(info.find(leadout), std::string::npos) << leadout;
        const std::string cue(reinterpret_cast<const char*>(Slurp(base + ".cue").data()), Slurp(base + ".cue").size());
        EXPECT_NE(cue.find("ISRC USRC17607839"), std::string::npos) << cue;
        EXPECT_NE(cue.find(std::string("CATALOG ") + kMcn), std::string::npos) << cue;
        EXPECT_NE(info.find(std::string("Media Catalog Number (MCN): ") + kMcn), std::string::npos);
        EXPECT_NE(cue.find("INDEX 00 00:03:00"), std::string::npos) << "track 2's pregap starts after track 1\n" << cue;
        if (withCdText) {
            // CD-TEXT as cd-info reads it from the lead-in's packs.
            for (const char* text : {"TITLE: Test Disc", "PERFORMER: Performer", "TITLE: Second tone", "TITLE: Track 4"})
                EXPECT_NE(info.find(text), std::string::npos) << text;
            EXPECT_LT(info.find("CD-TEXT for Track  2:"), info.find("TITLE: Second tone"));
        }
        const std::vector<uint8_t> bin = Slurp(base + ".bin");
        ASSERT_GE(bin.size(), disc.size());
        EXPECT_TRUE(std::equal(disc.begin(), disc.end(), bin.begin())) << "the bin holds the disc as planned";

        // bchunk cuts each track from its index 1 to the next track's pregap.
        ASSERT_TRUE(RunTool("cd " + Quote(folder) + " && bchunk -w disc.bin disc.cue split"));
        const uint32_t pregaps[4] = {0, 300, 150, 0};
        for (uint32_t t = 0; t < 4; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, "split%02u.wav", t + 1);
            const std::vector<uint8_t> pcm = WavData(folder / name);
            const size_t from = size_t(starts[t]) * kSector;
            const size_t to = t + 1 < 4 ? size_t(starts[t + 1] - pregaps[t + 1]) * kSector : disc.size();
            ASSERT_EQ(pcm.size(), to - from) << name;
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), disc.begin() + long(from))) << name;
            // The track's own audio, track 2 without the 100 sectors in its pregap.
            const size_t skip = t == 1 ? 100u * kSector : 0u;
            const size_t own = audio[t].size() - skip;
            ASSERT_GE(pcm.size(), own) << name;
            EXPECT_TRUE(std::equal(audio[t].begin() + long(skip), audio[t].end(), pcm.begin())) << name;
        }
    }

    std::vector<uint8_t> disc;
    std::vector<std::vector<uint8_t>> audio;
    std::vector<uint32_t> starts;
    fs::path wav, flacSource, flac, mp3;

    std::optional<audiotest::PluginInstalled> plugin{std::in_place};
    fs::path folder = testsupport::MakeUniqueTempFolder("audio_cd");
    QS_StorageDevice record{};
    QS_Format format{};
};

TEST_F(AudioCdOnRecorder, TracksCdTextAndIsrcReachTheDiscAndReadBackByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(WriteDisc());
    const std::string base = (folder / "disc").string();
    ASSERT_TRUE(drive_->DumpCdSession(base));
    JudgeDump(true);

    // Audio play on the recorder: PLAY AUDIO (12), pause and resume, the position inside track 2's
    // pregap, and stop.
    drive_->ClearHistory();
    ASSERT_EQ(QS_StorageDevice_PlayAudio(&record, starts[1] - 50, 100), 0);
    const std::vector<sim::CommandRecord> plays = drive_->Commands(0xA5);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].cdb[2] << 24 | plays[0].cdb[3] << 16 | plays[0].cdb[4] << 8 | plays[0].cdb[5],
              int(starts[1] - 50));
    EXPECT_EQ(plays[0].cdb[9], 100);
    int32_t position = 0;
    int32_t absolute = 0;
    ASSERT_EQ(QS_StorageDevice_GetPositionAudio(&record, &position, &absolute), 0);
    EXPECT_EQ(absolute, int32_t(starts[1] - 50));
    EXPECT_EQ(position, -50) << "inside the pregap the track position counts down to the track";
    ASSERT_EQ(QS_StorageDevice_PauseResumeAudio(&record, 0), 0);
    EXPECT_TRUE(drive_->audio.paused);
    ASSERT_EQ(QS_StorageDevice_PauseResumeAudio(&record, 1), 0);
    EXPECT_FALSE(drive_->audio.paused);
    const std::vector<sim::CommandRecord> pauses = drive_->Commands(0x4B);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].cdb[8] & 1, 0);
    EXPECT_EQ(pauses[1].cdb[8] & 1, 1);
    ASSERT_EQ(QS_StorageDevice_StopAudio(&record), 0);
    EXPECT_EQ(drive_->Commands(0x4E).size(), 1u);
    EXPECT_FALSE(drive_->audio.playing);
    ASSERT_EQ(QS_StorageDevice_PlayAudio(&record, 0, 0), 0);
    EXPECT_EQ(drive_->Commands(0xA5).size(), 1u) << "a length of 0 plays nothing";
}

// The same disc onto a new CD-R ".gi" image opened by path: the new path opens as a blank CD-R
// that takes the planned write, and the image, read back through the library as 2352-byte blocks
// (also after it is opened again as an existing image), holds the disc as planned. A bin and a cue
// sheet made from the medium's own track table, ISRCs and MCN go to cd-info and bchunk.
TEST_F(AudioCdOnRecorder, OntoANewCdRImageReadsBackAsPlanned)
{
    const fs::path image = folder / "audio.gi";
    ASSERT_NO_FATAL_FAILURE(WriteDisc(image));
    ASSERT_EQ(QS_Format_Close(&format), 0);
    const uint32_t discSectors = static_cast<uint32_t>(disc.size() / kSector);
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "opened again" : "as written");
        if (reopened) {
            ASSERT_EQ(QS_StorageDevice_Close(&record), 0);
            const std::string imagePath = image.string();
            QS_String imageText = Text(imagePath);
            ASSERT_EQ(QS_OpenStorageDevice(0, &record, &imageText), 0);
        }
        uint32_t length = 0;
        uint64_t type = 0;
        ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&record, 30, sizeof type, &type, &length, 0, 0, nullptr), 0);
        EXPECT_EQ(type, 0x2u) << "a CD-R";
        // The medium's track table spans the disc from its first block.
        const std::vector<testsupport::MediumTrack> tracks = testsupport::MediumTracks(&record);
        ASSERT_FALSE(tracks.empty());
        EXPECT_EQ(tracks[0].start, 0u);
        const uint32_t end = testsupport::MediumEnd(tracks);
        ASSERT_EQ(end, discSectors);

        std::vector<uint8_t> bin;
        ASSERT_EQ(tracks[0].blockSize, kSector);
        ASSERT_EQ(testsupport::ReadMediumBlocks(&record, tracks, bin), 0);
        EXPECT_TRUE(bin == disc) << "the image holds the disc as planned";
        // Raw access opened after the write, and after a query of a track the medium lacks (as
        // the walk over the track table ends), reads the same bytes.
        uint32_t missing = 0;
        EXPECT_EQ(QS_StorageDevice_GetTrackProperty(&record, 99, 7, sizeof missing, &missing, &length, 0, 0, nullptr),
                  -97011);
        ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&record, 1, 0), 0);
        std::vector<uint8_t> raw;
        ASSERT_EQ(testsupport::ReadMediumBlocks(&record, tracks, raw), 0);
        EXPECT_TRUE(raw == disc) << "read through raw access";
        ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&record, nullptr, nullptr), 0);

        // The real tools judge the image through a bin/cue taken from what the medium reports.
        std::ofstream(folder / "disc.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                  std::streamsize(bin.size()));
        // The CD-TEXT comes back from the image's own record, every kind of it, as often as asked.
        for (int ask = 0; ask < 2; ++ask) {
            for (const TextItem& item : kCdTexts) {
                SCOPED_TRACE(item.text);
                std::u16string text;
                ASSERT_EQ(ReadCdTextItem(&record, item, text), 0);
                EXPECT_EQ(text, Utf16(item.text));
            }
        }
        uint16_t genre = 0;
        ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&record, 0x20008, sizeof genre, &genre, &length, 0, 0, nullptr), 0);
        EXPECT_EQ(genre, kDiscGenre);
        ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&record, 3, 26, sizeof genre, &genre, &length, 0, 0, nullptr), 0);
        EXPECT_EQ(genre, kTrackGenre);
        uint32_t languages = 0;
        ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&record, 0x20009, sizeof languages, &languages, &length, 0, 0,
                                                    nullptr),
                  0);
        EXPECT_EQ(languages, 1u);

        std::ofstream(folder / "disc.cue") << WithCdText(testsupport::MediumCueSheet(&record, "disc.bin"), &record);
        JudgeDump(true);
        const std::string info = audiotest::Capture("cd-info --no-device-info --no-cddb --cue-file " +
                                                    Quote(folder / "disc.cue"));
        for (const char* text : {"SONGWRITER: Disc songwriter", "COMPOSER: Disc composer", "ARRANGER: Disc arranger",
                                 "MESSAGE: Disc message", "GENRE: Disc genre", "PERFORMER: Item 4", "MESSAGE: Item 8",
                                 "GENRE: Item 9"})
            EXPECT_NE(info.find(text), std::string::npos) << text << "\n" << info;
    }
}

} // namespace

namespace {

// A progress callback that cancels once it has seen `after` records.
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

// The percents a progress callback was given.
struct Percents
{
    std::vector<uint32_t> seen;
    static int32_t Callback(uint32_t*, uint32_t percent, void*, void* context)
    {
        static_cast<Percents*>(context)->seen.push_back(percent);
        return 0;
    }
};

QS_AudioEncoder Encoder(uint32_t kind, uint32_t size = sizeof(QS_AudioEncoder))
{
    QS_AudioEncoder encoder{};
    encoder.size = size;
    encoder.kind = kind;
    return encoder;
}

} // namespace

// Tracks of the disc as the mounted format reads them, encoded into files that soxi and sox judge.
TEST_F(AudioCdOnRecorder, ExtractsTracksAndTheirPregapsFromTheMountedDisc)
{
    ASSERT_NO_FATAL_FAILURE(WriteDisc());
    ASSERT_EQ(QS_Format_Close(&format), 0);
    uint32_t found = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, &format), 0);
    EXPECT_NE(found & 0x200000, 0u) << "the recorded disc is an audio CD";
    uint32_t access = QS_VolumeAccess_ReadOnly;
    ASSERT_EQ(QS_Volume_Mount(reinterpret_cast<QS_Volume*>(&format), &access, nullptr, nullptr), 0);
    uint16_t type = 0;
    uint64_t trackBytes = 0;
    const std::string trackName = "/Track02";
    QS_String trackPath = Text(trackName);
    ASSERT_EQ(QS_Volume_GetEntryInfo(reinterpret_cast<QS_Volume*>(&format), &trackPath, &type, &trackBytes), 0);
    ASSERT_GT(trackBytes, 0u);

    const QS_AudioEncoder wavEncoder = Encoder(QS_AudioKind_Wav, 8);
    auto extract = [&](const std::string& name, int32_t start, int32_t length, const QS_AudioEncoder& encoder,
                       QS_ProgressCallback callback = nullptr, void* context = nullptr) {
        const std::string path = (folder / name).string();
        QS_String target = Text(path);
        return QS_Format_ExtractAudioTrackToFile(&format, 2, &target, 0, start, length, nullptr,
                                                 const_cast<uint32_t*>(&encoder.size), callback, context, nullptr);
    };
    auto slice = [&](int64_t fromByte, size_t bytes) {
        const size_t from = size_t(int64_t(starts[1]) * kSector + fromByte);
        return std::vector<uint8_t>(disc.begin() + long(from), disc.begin() + long(from + bytes));
    };
    const int32_t sector = static_cast<int32_t>(kSector);

    const int32_t size = static_cast<int32_t>(trackBytes);
    CheckRanges(2,
                {
                    {"whole.wav", 0, -1, 0},
                    {"exact.wav", 0, size, 0},
                    {"inner.wav", 10 * sector + 4, 20 * sector - 8, 0},
                    // A drive's medium is opened without measuring pregaps: no pregap files.
                    {"into_pregap.wav", -100 * sector, 110 * sector, -97081},
                    {"zero.wav", 0, 0, -97038},
                    {"below.wav", 0, -2, -97038},
                    {"at_size.wav", size, -1, -97038},
                    {"past_end.wav", sector, size, -97038},
                },
                disc, size_t(starts[1]) * kSector, trackBytes);
    const auto before = Slurp(folder / "whole.wav");
    EXPECT_EQ(extract("whole.wav", 0, -1, wavEncoder), -97080);
    EXPECT_EQ(Slurp(folder / "whole.wav"), before) << "an existing file is left alone";
    EXPECT_EQ(extract("made/on/the/way.wav", 0, sector, wavEncoder), 0) << "missing folders are made";

    // A FLAC of the highest level decodes by sox to the same bytes.
    QS_AudioEncoder flacEncoder = Encoder(QS_AudioKind_Flac);
    flacEncoder.settings.mode = QS_AudioEncoderMode_CompressionLevel;
    flacEncoder.settings.value = 8;
    ASSERT_EQ(extract("whole.flac", 0, -1, flacEncoder), 0);
    EXPECT_NE(audiotest::Capture("soxi -t " + Quote(folder / "whole.flac")).find("flac"), std::string::npos);
    ASSERT_TRUE(RunTool("sox " + Quote(folder / "whole.flac") + " -t raw " + Quote(folder / "whole.raw")));
    EXPECT_EQ(Slurp(folder / "whole.raw"), slice(0, size_t(size)));
    flacEncoder.settings.value = 9;
    EXPECT_EQ(extract("level9.flac", 0, -1, flacEncoder), -97038) << "no such level";

    CancelAfter cancel{2};
    EXPECT_EQ(extract("cancelled.wav", 0, -1, wavEncoder, &CancelAfter::Callback, &cancel), -97120);
    EXPECT_EQ(cancel.seen, 3) << "nothing is reported once the client cancelled";

    std::vector<uint32_t> small{8, 2};
    const std::string missingPath = (folder / "missing.wav").string();
    QS_String missing = Text(missingPath);
    EXPECT_EQ(QS_Format_ExtractAudioTrackToFile(&format, 9, &missing, 0, 0, -1, nullptr, small.data(), nullptr, nullptr,
                                                nullptr),
              -97081);
}

// An audio file handle: its decoded size, its conversion with and without tags, closing twice.
TEST_F(AudioCdOnRecorder, AudioFilesOpenConvertAndClose)
{
    drive_ = AddDrive(sim::RecorderConfig({0x09, 0x08}, 0x09), sim::BlankDisc(0x09, 359849, 0));
    const fs::path source = folder / "tagged.flac";
    ASSERT_TRUE(RunTool("sox -n -r 48000 -c 1 -b 16 " + Quote(folder / "mono.wav") + " synth 2.2 sine 500"));
    ASSERT_TRUE(RunTool("flac -s -T TITLE=Tagged -T ARTIST=Someone -o " + Quote(source) + " " +
                        Quote(folder / "mono.wav")));
    const std::string sourcePath = source.string();
    QS_String path = Text(sourcePath);
    QS_AudioFile file{};
    ASSERT_EQ(QS_Open_AudioFile(&path, &file, 0, 0), 0);
    EXPECT_EQ(file.handle, 1u);

    uint8_t small[4] = {};
    uint32_t needed = 0;
    EXPECT_EQ(QS_AudioFile_GetProperty(&file, 0, sizeof small, small, &needed, 0, 0, nullptr, nullptr), -97010);
    EXPECT_EQ(needed, 8u);
    uint64_t decoded = 0;
    ASSERT_EQ(QS_AudioFile_GetProperty(&file, 0, sizeof decoded, &decoded, &needed, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(decoded, uint64_t{97020} * 4) << "2.2 s at 44,100 Hz, stereo";
    EXPECT_EQ(QS_AudioFile_GetProperty(&file, 2, sizeof decoded, &decoded, &needed, 0, 0, nullptr, nullptr), -97038);

    // Without a tag record the source's tags go along; a record of 64 bytes hands none on.
    QS_AudioEncoder ogg = Encoder(QS_AudioKind_Ogg);
    const std::string withTagsPath = (folder / "with.ogg").string();
    QS_String withTags = Text(withTagsPath);
    ASSERT_EQ(QS_AudioFile_ConvertToFile(&file, &withTags, &ogg.size, nullptr, nullptr, nullptr, 0), 0);
    const std::string tags = audiotest::Capture("soxi -a " + Quote(folder / "with.ogg"));
    EXPECT_NE(tags.find("Tagged"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Someone"), std::string::npos) << tags;
    QS_AudioTags shortRecord{};
    shortRecord.size = 64;
    const std::string withoutPath = (folder / "without.wav").string();
    QS_String without = Text(withoutPath);
    QS_AudioEncoder wavEncoder = Encoder(QS_AudioKind_Wav);
    ASSERT_EQ(QS_AudioFile_ConvertToFile(&file, &without, &wavEncoder.size, &shortRecord, nullptr, nullptr, 0), 0);
    EXPECT_EQ(audiotest::Capture("soxi -a " + Quote(folder / "without.wav")).find("Tagged"), std::string::npos);
    // The conversion keeps the file's own rate and channels, and every sample.
    const std::string info = audiotest::Capture("soxi " + Quote(folder / "without.wav"));
    EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    ASSERT_TRUE(RunTool("sox " + Quote(folder / "without.wav") + " -t raw " + Quote(folder / "a.raw")));
    ASSERT_TRUE(RunTool("sox " + Quote(folder / "mono.wav") + " -t raw " + Quote(folder / "b.raw")));
    EXPECT_EQ(Slurp(folder / "a.raw"), Slurp(folder / "b.raw"));
    // A second conversion of the handle starts from the beginning again.
    const std::string againPath = (folder / "again.wav").string();
    QS_String again = Text(againPath);
    ASSERT_EQ(QS_AudioFile_ConvertToFile(&file, &again, &wavEncoder.size, &shortRecord, nullptr, nullptr, 0), 0);
    EXPECT_EQ(WavData(folder / "again.wav"), WavData(folder / "without.wav"));

    CancelAfter cancel{0};
    const std::string cancelledPath = (folder / "cancelled.wav").string();
    QS_String cancelled = Text(cancelledPath);
    EXPECT_EQ(QS_AudioFile_ConvertToFile(&file, &cancelled, &wavEncoder.size, &shortRecord, &CancelAfter::Callback,
                                         &cancel, 0),
              -97120);
    EXPECT_EQ(cancel.seen, 1);

    // A file without samples converts, reporting its end without dividing by its length.
    ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(folder / "empty.wav") + " trim 0 0"));
    const std::string emptyPath = (folder / "empty.wav").string();
    QS_String emptyText = Text(emptyPath);
    QS_AudioFile empty{};
    ASSERT_EQ(QS_Open_AudioFile(&emptyText, &empty, 0, 0), 0);
    Percents percents;
    const std::string emptyOutPath = (folder / "empty_out.wav").string();
    QS_String emptyOut = Text(emptyOutPath);
    ASSERT_EQ(QS_AudioFile_ConvertToFile(&empty, &emptyOut, &wavEncoder.size, &shortRecord, &Percents::Callback,
                                         &percents, 0),
              0);
    EXPECT_EQ(percents.seen, (std::vector<uint32_t>{0, 100}));
    EXPECT_TRUE(WavData(folder / "empty_out.wav").empty());
    EXPECT_NE(audiotest::Capture("soxi " + Quote(folder / "empty_out.wav")).find("Channels       : 2"), std::string::npos)
        << "a WAV file all the same";
    ASSERT_EQ(QS_AudioFile_Close(&empty), 0);

    // Handle numbers: a file the library refuses uses one up, a missing path none (1 and 2 are
    // the two files above).
    const fs::path text = folder / "not_audio.txt";
    audiotest::WriteBytes(text, std::string(5000, 'x'));
    const std::string textPath = text.string();
    QS_String notAudio = Text(textPath);
    QS_AudioFile refused{};
    EXPECT_NE(QS_Open_AudioFile(&notAudio, &refused, 0, 0), 0);
    EXPECT_EQ(refused.handle, 0u);
    const std::string missingPath = (folder / "missing.flac").string();
    QS_String missing = Text(missingPath);
    EXPECT_EQ(QS_Open_AudioFile(&missing, &refused, 0, 0), -97081);
    QS_AudioFile second{};
    ASSERT_EQ(QS_Open_AudioFile(&path, &second, 0, 0), 0);
    EXPECT_EQ(second.handle, 4u) << "1 and 2 were opened, 3 refused";

    // After the last number the count starts at 1 again and passes over numbers still open.
    Api::SetNextAudioFileHandle(0xFFFFFFFE);
    QS_AudioFile last{};
    ASSERT_EQ(QS_Open_AudioFile(&path, &last, 0, 0), 0);
    EXPECT_EQ(last.handle, 0xFFFFFFFEu);
    QS_AudioFile wrapped{};
    ASSERT_EQ(QS_Open_AudioFile(&path, &wrapped, 0, 0), 0);
    EXPECT_EQ(wrapped.handle, 2u) << "1 is still open";

    for (QS_AudioFile* open : {&second, &last, &wrapped})
        EXPECT_EQ(QS_AudioFile_Close(open), 0);
    EXPECT_EQ(QS_AudioFile_Close(&file), 0);
    EXPECT_EQ(file.handle, 0u);
    file.handle = 1;
    EXPECT_EQ(QS_AudioFile_Close(&file), -97044);
    EXPECT_EQ(file.handle, 0u);
    EXPECT_EQ(QS_AudioFile_GetProperty(&second, 0, sizeof decoded, &decoded, &needed, 0, 0, nullptr, nullptr), -97044);
    EXPECT_EQ(QS_AudioFile_ConvertToFile(&second, &again, &wavEncoder.size, nullptr, nullptr, nullptr, 0), -97044);
}

TEST_F(AudioCdOnRecorder, EncoderQueries)
{
    drive_ = AddDrive(sim::RecorderConfig({0x09, 0x08}, 0x09), sim::BlankDisc(0x09, 359849, 0));
    struct TagRow
    {
        int32_t kind;
        int32_t status;
        uint64_t read;
        uint64_t write;
    };
    const TagRow rows[] = {{QS_AudioKind_Wav, 0, 0x7F, 0x7F},  {QS_AudioKind_Flac, 0, 0x7F, 0x7F},
                           {QS_AudioKind_Aiff, 0, 0x0B, 0x0B}, {QS_AudioKind_Pcm, 0, 0, 0},
                           {QS_AudioKind_NoCodec, 0, 0, 0},    {QS_AudioKind_Wma, 0, 0, 0},
                           {0, -97038, 9, 9},                  {12, -97038, 9, 9}};
    // The first call brings the library up.
    int32_t kind = QS_AudioKind_Flac;
    uint32_t count = 0;
    ASSERT_EQ(QS_Format_GetEncoderPresetCount(&kind, &count), 0);
    EXPECT_EQ(count, 4u);
    for (const TagRow& row : rows) {
        SCOPED_TRACE(row.kind);
        uint64_t read = 9;
        uint64_t write = 9;
        int32_t k = row.kind;
        EXPECT_EQ(QS_Format_GetSupportedTags(&k, &read, &write), row.status);
        EXPECT_EQ(read, row.read);
        EXPECT_EQ(write, row.write);
    }
    QS_AudioEncoderPreset preset{};
    ASSERT_EQ(QS_Format_GetEncoderPreset(&kind, 2, &preset), 0);
    const std::u16string name(reinterpret_cast<const char16_t*>(preset.name));
    EXPECT_EQ(name, u"Best (level 8)");
    EXPECT_EQ(preset.settings.mode, uint32_t(QS_AudioEncoderMode_CompressionLevel));
    EXPECT_EQ(QS_Format_GetEncoderPreset(&kind, 4, &preset), -97038);
    QS_AudioEncoderSettings settings{QS_AudioEncoderMode_CompressionLevel, 8, 24, {}};
    EXPECT_EQ(QS_Format_VerifyEncoderSettings(&kind, &settings, nullptr, nullptr), 0);
    settings.value = 9;
    EXPECT_EQ(QS_Format_VerifyEncoderSettings(&kind, &settings, nullptr, nullptr), -97038);
    int32_t wma = QS_AudioKind_Wma;
    EXPECT_EQ(QS_Format_GetEncoderPresetCount(&wma, &count), -97015);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QS_Format_SetWMAReaderCallback(0, nullptr), -97015);
}

// A process whose plug-in is missing: decoding answers -97015, CD-audio streams still make tracks.
TEST_F(AudioCdOnRecorder, WithoutThePlugInOnlyCdAudioStreamsAdd)
{
    plugin.reset();
    ASSERT_FALSE(AudioLib::IsInitialized());
    CreateAudioFormat();
    ASSERT_FALSE(AudioLib::IsInitialized()) << "the library's folder holds no plug-in";
    ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(folder / "t.wav") + " synth 3 sine 440"));
    const std::string wavPath = (folder / "t.wav").string();
    QS_String wavText = Text(wavPath);
    int32_t wavKind = QS_AudioKind_Wav;
    uint32_t number = 0;
    EXPECT_EQ(QS_Format_AddAudioTrackFromFile(&format, &wavText, &wavKind, &number), -97015);
    EXPECT_EQ(QS_Format_AddAudioTrackFromHD(&format, &wavText), -97015);
    uint64_t size = 200 * kSector;
    int context = 0;
    int32_t wav = QS_AudioKind_Wav;
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream2(&format, &size, PatternRead, &context, &wav, &number), -97038)
        << "only CD audio comes from streams";
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, &context), 0);
    ASSERT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, &context), 0);
    uint16_t type = 0;
    uint64_t bytes = 0;
    const std::string second = "/Track02";
    QS_String secondPath = Text(second);
    ASSERT_EQ(QS_Volume_GetEntryInfo(reinterpret_cast<QS_Volume*>(&format), &secondPath, &type, &bytes), 0);
    EXPECT_EQ(bytes, size);
    const int32_t normalize = QS_AudioEffect_Normalize;
    int32_t effect = normalize;
    const uint32_t on[2] = {1, 0};
    EXPECT_EQ(QS_Format_AddAudioTrackEffect(&format, 1, &effect, 8, on), -97011) << "no normaliser without the library";
    int32_t flac = QS_AudioKind_Flac;
    uint64_t read = 0;
    uint64_t write = 0;
    EXPECT_EQ(QS_Format_GetSupportedTags(&flac, &read, &write), -97015);
    EXPECT_EQ(QS_Format_GetEncoderPresetCount(&flac, &number), -97015);
    QS_AudioFile file{};
    EXPECT_EQ(QS_Open_AudioFile(&wavText, &file, 0, 0), -97015);
    QS_AudioEncoder encoder = Encoder(QS_AudioKind_Wav);
    const std::string outPath = (folder / "out.wav").string();
    QS_String out = Text(outPath);
    EXPECT_EQ(QS_Format_ExtractAudioTrackToFile(&format, 1, &out, 0, 0, -1, nullptr, &encoder.size, nullptr, nullptr,
                                                nullptr),
              -97015);
    // Audio play needs a medium: a blank disc has none to play, a folder device is no drive.
    QS_StorageDevice folderDevice{};
    const std::string folderPath = folder.string();
    QS_String folderText = Text(folderPath);
    ASSERT_EQ(QS_OpenStorageDevice(0, &folderDevice, &folderText), 0);
    EXPECT_EQ(QS_StorageDevice_PlayAudio(&folderDevice, 0, 10), -97038);
    EXPECT_EQ(QS_StorageDevice_StopAudio(&folderDevice), -97038);
    QS_StorageDevice_Close(&folderDevice);
}

// Arguments and handles the track edits refuse.
TEST_F(AudioCdOnRecorder, EditsOfAFormatThatCannotTakeThem)
{
    CreateAudioFormat();
    uint64_t size = 200 * kSector;
    int context = 0;
    ASSERT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, &context), 0);
    int32_t kind2 = 2;
    uint32_t number = 0;
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream2(nullptr, &size, PatternRead, &context, &kind2, &number), -97038)
        << "the kind is checked before the handle";
    uint64_t zero = 0;
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&format, &zero, PatternRead, &context), -97038);
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, nullptr, &context), -97038);
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, nullptr), -97038);
    QS_Format closed{};
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&closed, &size, PatternRead, &context), -97038);
    int32_t effect = 0;
    EXPECT_EQ(QS_Format_AddAudioTrackEffect(&format, 1, &effect, 8, nullptr), -97013);
    effect = 3;
    EXPECT_EQ(QS_Format_AddAudioTrackEffect(&format, 1, &effect, 8, nullptr), -97038);
    int32_t id = 12;
    uint32_t value = 0;
    EXPECT_EQ(QS_Format_SetAudioTrackProperty(&format, &id, 1, 4, &value, 0, 0, nullptr), -97038);
    EXPECT_EQ(QS_Format_SetAudioTrackProperty(&format, &id, 0, 4, &value, 0, 0, nullptr), -97038);
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    EXPECT_EQ(QS_Volume_Prepare(reinterpret_cast<QS_Volume*>(&format), nullptr, nullptr, &closeMode, &flushFlags),
              -97038)
        << "an audio CD is closed when written";

    // A data format on the same recorder has no audio tracks.
    ASSERT_EQ(QS_Format_Close(&format), 0);
    uint32_t found = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, &format), 0);
    uint32_t bits = 0x2;
    uint32_t type = 1;
    uint32_t access = QS_VolumeAccess_Mode2;
    const std::string name = "DATA";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &bits, &type, &label, &access, nullptr, nullptr), 0);
    EXPECT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, &context), -97037);
}

// A format whose volume holds a track file and its pregap file as a mounted disc shows them (a
// drive's medium is opened without measuring its pregaps): ranges that reach into the pregap,
// read from the medium.
TEST_F(AudioCdOnRecorder, ExtractsRangesThatReachIntoThePregap)
{
    drive_ = AddDrive(sim::RecorderConfig({0x09, 0x08}, 0x09), sim::BlankDisc(0x09, 359849, 0));
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    auto shared = std::make_shared<PlannerTesting::FakeTarget>();
    PlannerTesting::FakeTarget& target = *shared;
    target.mediaType = StreamFS::kMediaCdRom;
    target.capacity = 360000;
    target.tracks = {PlannerTesting::Track(1, 1, 0, 360000, 0, 2, 0x2A, 0)};
    target.tracks[0].blockSize = kSector;
    target.tracks[0].sectorSize = kSector;
    target.tracks[0].mediaValueC = 0;
    auto context = std::make_unique<Api::VolumeContext>();
    auto planner = std::make_shared<AudioCDPlanner>(&target);
    ASSERT_EQ(PlannerTesting::BuildVolume(*context, *planner, target, 2), 0);
    context->target = shared;
    std::vector<uint8_t> pregap(300 * kSector);
    for (size_t i = 0; i < pregap.size(); ++i)
        pregap[i] = static_cast<uint8_t>(i * 31 >> 3);
    const std::vector<uint8_t> track = CdPattern(200 * kSector);
    for (const auto& [name, bytes] : {std::pair<std::string, const std::vector<uint8_t>*>{"/PregapTrack05", &pregap},
                                      {"/Track05", &track}}) {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, name, *context->volume);
        PlannerTesting::BytesSource source(*bytes);
        ASSERT_EQ(planner->AddFileFromDataSource(source, file, *context->volume, 0), 0);
    }
    // The files are read from the medium, which holds them where the volume placed them.
    std::vector<uint8_t> disc = pregap;
    disc.insert(disc.end(), track.begin(), track.end());
    for (const auto& [name, first] : {std::pair<std::string, uint32_t>{"/PregapTrack05", 0}, {"/Track05", 300}}) {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, name, *context->volume);
        ASSERT_EQ(file.GetLBA(), first) << name;
    }
    target.stream = CountedPtr<rt_stream>(new MemoryStream(disc));
    context->volume->SetStream(target.stream);
    context->planner = planner;
    context->handleNumber = Api::AllocateHandleId();
    format.handle = context->handleNumber;
    Api::RegisterVolumeContext(std::move(context));

    const int32_t sector = static_cast<int32_t>(kSector);
    CheckRanges(5,
                {
                    {"into_pregap.wav", -100 * sector, 110 * sector, 0},
                    {"inside_pregap.wav", -150 * sector - 6, 60 * sector + 4, 0},
                    {"ending_at_the_track.wav", -20 * sector, 20 * sector, 0},
                    {"pregap_and_track.wav", -300 * sector, -1, 0},
                    {"part_sector.wav", -8, 12, 0},
                    {"before_pregap.wav", -301 * sector, sector, -97038},
                },
                disc, pregap.size(), track.size());

    // A range under one sector still reports its whole progress.
    Percents percents;
    const std::string tinyPath = (folder / "tiny.wav").string();
    QS_String tiny = Text(tinyPath);
    QS_AudioEncoder wav = Encoder(QS_AudioKind_Wav, 8);
    ASSERT_EQ(QS_Format_ExtractAudioTrackToFile(&format, 5, &tiny, 0, 4, 400, nullptr, &wav.size, &Percents::Callback,
                                                &percents, nullptr),
              0);
    ASSERT_FALSE(percents.seen.empty());
    EXPECT_EQ(percents.seen.back(), 100u);

    // Track properties need a recorder: this medium is none.
    uint64_t size = 200 * kSector;
    int streamContext = 0;
    ASSERT_EQ(QS_Format_AddAudioTrackFromStream(&format, &size, PatternRead, &streamContext), 0);
    for (int32_t id : {0, 3, 11}) {
        uint32_t value = 150;
        EXPECT_EQ(QS_Format_SetAudioTrackProperty(&format, &id, 1, sizeof value, &value, 0, 0, nullptr), -97037) << id;
    }
    EXPECT_EQ(QS_Format_Close(&format), 0);
}

namespace {

// CD audio of a second pattern per track, delivered by the client callback.
int32_t TrackPatternRead(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
{
    const auto seed = static_cast<uint8_t>(*static_cast<const int*>(context));
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(((position + i) * (seed + 3)) >> 1 | 1);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

} // namespace

// Pregaps before tracks 1, 2 and 3 of an audio CD onto a new raw image and a new ".gi" image. The
// raw image has no place for a gap: its pregaps are recorded as silence, and the image is as long
// as the disc. bchunk splits it by a cue sheet of the planned layout into the tracks' own audio;
// the ".gi" image reads back the same disc.
TEST_F(AudioCdOnRecorder, PregapsOfEveryTrackOnRawAndGiImages)
{
    const uint32_t sectors[3] = {200, 180, 160}; // each at least the 150 a track needs
    const int seeds[3] = {1, 2, 3};
    struct Image
    {
        const char* name;
        uint32_t pregaps[3]; // track 1's first 150 lie before block 0
    };
    // A ".gi" image starts track 1 at block 0: it takes no pregap of track 1 beyond the 150.
    for (const Image& target : {Image{"pregaps.bin", {225, 150, 75}}, Image{"pregaps.gi", {150, 150, 75}}}) {
        const char* name = target.name;
        const uint32_t* pregaps = target.pregaps;
        SCOPED_TRACE(name);
        const fs::path image = folder / name;
        ASSERT_NO_FATAL_FAILURE(CreateAudioFormat(image));
        for (uint32_t t = 0; t < 3; ++t) {
            uint64_t size = uint64_t(sectors[t]) * kSector - (t == 2 ? 1000 : 0); // the last ends inside a sector
            int32_t pcm = 1;
            uint32_t number = 0;
            ASSERT_EQ(QS_Format_AddAudioTrackFromStream2(&format, &size, TrackPatternRead,
                                                         const_cast<int*>(&seeds[t]), &pcm, &number),
                      0);
            ASSERT_EQ(SetTrackU32(t + 1, QS_AudioTrackProperty_Pregap, pregaps[t]), 0);
        }
        uint32_t closeMode = 3;
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_Volume_Flush(reinterpret_cast<QS_Volume*>(&format), nullptr, nullptr, &closeMode, &flushFlags), 0);
        ASSERT_EQ(QS_Format_Close(&format), 0);

        // The disc as planned: each track's pregap of silence (track 1's beyond its standard 150),
        // then its audio, padded to whole sectors.
        std::vector<uint8_t> expected;
        std::vector<uint32_t> trackStarts;
        std::vector<std::vector<uint8_t>> own;
        for (uint32_t t = 0; t < 3; ++t) {
            expected.insert(expected.end(), size_t(pregaps[t] - (t == 0 ? 150 : 0)) * kSector, 0);
            trackStarts.push_back(uint32_t(expected.size() / kSector));
            std::vector<uint8_t> audioBytes(size_t(sectors[t]) * kSector - (t == 2 ? 1000 : 0));
            int32_t got = 0;
            TrackPatternRead(0, audioBytes.data(), uint32_t(audioBytes.size()), &got, const_cast<int*>(&seeds[t]));
            expected.insert(expected.end(), audioBytes.begin(), audioBytes.end());
            expected.resize((expected.size() + kSector - 1) / kSector * kSector, 0);
            own.push_back(audioBytes);
        }

        std::vector<uint8_t> bin;
        if (fs::path(name).extension() == ".bin") {
            bin = Slurp(image);
            EXPECT_EQ(bin.size(), expected.size()) << "the raw image is as long as the disc";
        } else {
            const std::vector<testsupport::MediumTrack> tracks = testsupport::MediumTracks(&record);
            ASSERT_EQ(tracks.size(), 3u);
            for (uint32_t t = 0; t < 3; ++t)
                EXPECT_EQ(tracks[t].start, trackStarts[t]) << "track " << t + 1;
            ASSERT_EQ(testsupport::ReadMediumBlocks(&record, tracks, bin), 0);
        }
        ASSERT_EQ(bin.size(), expected.size());
        EXPECT_TRUE(bin == expected) << "the image holds the disc as planned";
        ASSERT_EQ(QS_StorageDevice_Close(&record), 0);

        // bchunk splits the image by a cue sheet of the layout: each track from its INDEX 01 to the
        // next track's INDEX 00 holds the track's audio; every pregap is silence.
        const fs::path split = folder / (std::string(name) + ".split");
        fs::create_directories(split);
        std::ofstream(split / "disc.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
        std::string cue = "FILE \"disc.bin\" BINARY\n";
        for (uint32_t t = 0; t < 3; ++t) {
            char line[32];
            std::snprintf(line, sizeof line, "  TRACK %02u AUDIO\n", t + 1);
            cue += line;
            const uint32_t gapStart = trackStarts[t] - (pregaps[t] - (t == 0 ? 150 : 0));
            if (gapStart != trackStarts[t])
                cue += "    INDEX 00 " + testsupport::CueTime(gapStart) + "\n";
            cue += "    INDEX 01 " + testsupport::CueTime(trackStarts[t]) + "\n";
            EXPECT_TRUE(std::all_of(bin.begin() + long(size_t(gapStart) * kSector),
                                    bin.begin() + long(size_t(trackStarts[t]) * kSector),
                                    [](uint8_t b) { return b == 0; }))
                << "pregap of track " << t + 1;
        }
        std::ofstream(split / "disc.cue") << cue;
        ASSERT_TRUE(RunTool("cd " + Quote(split) + " && bchunk -w disc.bin disc.cue track"));
        for (uint32_t t = 0; t < 3; ++t) {
            char wavName[32];
            std::snprintf(wavName, sizeof wavName, "track%02u.wav", t + 1);
            const std::vector<uint8_t> pcm = WavData(split / wavName);
            const size_t padded = (own[t].size() + kSector - 1) / kSector * kSector;
            ASSERT_EQ(pcm.size(), padded) << wavName;
            EXPECT_TRUE(std::equal(own[t].begin(), own[t].end(), pcm.begin())) << wavName;
            EXPECT_TRUE(std::all_of(pcm.begin() + long(own[t].size()), pcm.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}
