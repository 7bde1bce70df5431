// Appending sessions through the C interface: three sessions on one write-once disc, each adding
// files to what the last left, for ISO 9660 with Joliet, the ISO 9660 and UDF bridge, and UDF 2.01
// with a virtual allocation table (creation mode 4), on CD-R and DVD-R ".gi" images and on the
// simulated recorder. After each session our mount lists every file of every session with its
// bytes; the disc read out as a raw image is one medium to xorriso, which reads the last session's
// ISO 9660 tree (holding every file) from that session's start, and with UDF udfinfo reads the
// last session's table; a fourth session that does not fit fails before it writes anything, and
// the disc still mounts with its three sessions. A DVD-VR recording with a table is written behind
// the session its format recorded.
#include "BridgeTestSupport.h"
#include "RecorderVolumeTest.h"

#include "imagefiles/QorFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
}

// Bytes that differ from one position to the next, so that a misplaced block shows.
std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

enum class Disc { GiImage, Recorder };

struct AppendCase
{
    const char* name;
    uint32_t fileSystems;
    uint32_t access;  // creation and mount mode
    bool cd;          // CD-R, else DVD-R
    Disc disc;
};

void PrintTo(const AppendCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr uint32_t kJoliet = 0x22, kBridge = 0x422, kUdf201 = 0x8000;
constexpr uint32_t kCdCapacity = 40000, kDvdCapacity = 120000;

class AppendedSessions : public RecorderVolumeTest, public ::testing::WithParamInterface<AppendCase>
{
protected:
    void SetUp() override
    {
        RecorderVolumeTest::SetUp();
        InstallImageFileMedia();
    }

    void OpenDisc()
    {
        const AppendCase& c = GetParam();
        if (c.disc == Disc::GiImage) {
            imagePath = (folder / "disc.gi").string();
            QS_String path = Text(imagePath);
            ASSERT_EQ(QS_OpenStorageDevice(0, &device(), &path), 0);
            const uint64_t kind = c.cd ? 0x2 : 0x80;
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device(), 30, sizeof kind, &kind, 0), 0);
        } else {
            const uint16_t profile = c.cd ? 0x09 : 0x11;
            drive_ = AddDrive(sim::RecorderConfig({profile, 0x08}, profile),
                              sim::BlankDisc(profile, c.cd ? kCdCapacity : kDvdCapacity));
            StartEngine();
            uint32_t count = 0;
            ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(QS_OpenStorageDevice(1, &device(), nullptr), 0);
        }
    }

    QS_StorageDevice& device() { return records[0]; }

    // The files a session adds: one in its own folder, one in the root, one in a folder that every
    // session shares.
    std::map<std::string, std::string> SessionFiles(int session) const
    {
        const std::string n = std::to_string(session);
        return {{"s" + n + "/data.bin", Pattern(5000 + 2048 * session, session)},
                {"root" + n + ".txt", "session " + n + "\n"},
                {"shared/part" + n + ".bin", Pattern(70000 * session + 11, 100 + session)}};
    }

    void WriteHostTree(int session, const std::map<std::string, std::string>& files)
    {
        const fs::path tree = folder / ("tree" + std::to_string(session));
        for (const auto& [name, bytes] : files) {
            fs::create_directories((tree / name).parent_path());
            std::ofstream(tree / name, std::ios::binary) << bytes;
        }
    }

    int32_t OpenVolume()
    {
        uint32_t found = 0;
        return QS_StorageDevice_OpenVolume(&device(), &found, nullptr, nullptr, &volume);
    }

    void CloseVolume()
    {
        if (volume.handle != 0) {
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
        }
        volume = {};
    }

    // Session 1 creates the volume; later ones mount what the last left. The tree is added at the
    // root and the session flushed, closing it.
    int32_t WriteSession(int session, const fs::path& tree)
    {
        const AppendCase& c = GetParam();
        if (const int32_t status = OpenVolume())
            return status;
        uint32_t access = c.access;
        if (session == 1) {
            uint32_t bits = c.fileSystems;
            const std::string name = "APPENDED";
            QS_String label = Text(name);
            if (const int32_t status = QS_Volume_Create(&volume, &bits, &label, &access, nullptr, nullptr))
                return status;
        } else {
            if (const int32_t status = QS_Volume_Mount(&volume, &access, nullptr, nullptr))
                return status;
        }
        const std::string host = tree.string();
        const std::string slash = "/";
        QS_String root = Text(slash);
        QS_String hostPath = Text(host);
        uint32_t flags = 0;
        if (const int32_t status = QS_Volume_CreateEntryFromHD(&volume, &root, &hostPath, &flags))
            return status;
        uint32_t closeMode = 2;
        uint32_t flushFlags = 0;
        const int32_t status = QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
        CloseVolume();
        return status;
    }

    std::string ReadVolumeFile(const std::string& path)
    {
        QS_File file{0};
        QS_String text = Text(path);
        uint32_t mode = QS_FileMode_Read;
        std::string bytes;
        int32_t result = QS_Volume_OpenFile(&volume, &text, &mode, &file);
        EXPECT_EQ(result, 0) << path;
        while (result == 0) {
            char chunk[8192];
            uint32_t count = sizeof chunk;
            uint32_t got = 0;
            result = QS_File_Read(&file, &count, chunk, &got);
            if (result != 0 || got == 0)
                break;
            bytes.append(chunk, got);
        }
        if (file.handle != 0)
            QS_File_Close(&file);
        return bytes;
    }

    // Every file below a volume folder, path (without the leading "/") -> bytes.
    void ListFiles(const std::string& folderPath, std::map<std::string, std::string>& files)
    {
        QS_String path = Text(folderPath);
        for (int32_t index = 0;; ++index) {
            char buffer[512];
            QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
            uint32_t length = 0;
            const int32_t status = QS_Volume_GetEntry(&volume, &path, index, &length, &name);
            if (status != 0) {
                EXPECT_EQ(status, QS_StorageError_InvalidIndex) << folderPath;
                break;
            }
            const std::string child(buffer, length);
            uint16_t type = 0;
            uint64_t size = 0;
            QS_String childPath = Text(child);
            ASSERT_EQ(QS_Volume_GetEntryInfo(&volume, &childPath, &type, &size), 0) << child;
            if (type == QS_EntryType_Folder)
                ListFiles(child, files);
            else
                files[child.substr(1)] = ReadVolumeFile(child);
        }
    }

    // Our mount of the disc, read only: every file it lists with its bytes.
    std::map<std::string, std::string> MountedFiles()
    {
        std::map<std::string, std::string> files;
        EXPECT_EQ(OpenVolume(), 0);
        uint32_t access = QS_VolumeAccess_ReadOnly;
        EXPECT_EQ(QS_Volume_Mount(&volume, &access, nullptr, nullptr), 0);
        ListFiles("/", files);
        CloseVolume();
        return files;
    }

    // The recorded blocks of the disc as a raw image: the simulated recorder's medium, or the
    // ".gi" image read block by block through its device.
    void DumpRaw(const fs::path& out)
    {
        if (GetParam().disc == Disc::Recorder) {
            trackStarts.clear();
            for (const auto& track : drive_->medium.recordable.tracks)
                if (track.nwa > track.start || track.closed)
                    trackStarts.push_back(track.start);
            ASSERT_TRUE(drive_->DumpImage(out.string(), drive_->RecordedEnd()));
            return;
        }
        trackStarts.clear();
        uint32_t tracks = 0, length = 0;
        ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&device(), 4, sizeof tracks, &tracks, &length, 0, 0, nullptr), 0);
        std::vector<std::pair<uint32_t, uint32_t>> recorded;
        uint32_t end = 0;
        for (uint32_t track = 1; track <= tracks; ++track) {
            uint32_t start = 0, blocks = 0;
            ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&device(), track, 7, sizeof start, &start, &length, 0, 0,
                                                        nullptr),
                      0);
            ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&device(), track, 9, sizeof blocks, &blocks, &length, 0, 0,
                                                        nullptr),
                      0);
            // A track written in pieces (a link gap inside it) counts only its written blocks: it is
            // read up to its last recorded block, and the gap stays zeros.
            uint32_t last = 0;
            if (blocks != 0 &&
                QS_StorageDevice_GetTrackProperty(&device(), track, 27, sizeof last, &last, &length, 0, 0, nullptr) == 0 &&
                last >= start + blocks)
                blocks = last - start + 1;
            recorded.emplace_back(start, blocks);
            if (blocks != 0)
                trackStarts.push_back(start);
            end = std::max(end, start + blocks);
        }
        // The blocks between sessions are not recorded: they stay zeros, and so do blocks the
        // device refuses inside a track.
        std::vector<uint8_t> bytes(size_t(end) * 2048, 0);
        for (const auto& [start, blocks] : recorded) {
            for (uint32_t at = start; at < start + blocks;) {
                const uint32_t count = std::min<uint32_t>(64, start + blocks - at);
                uint32_t read = 0;
                if (QS_StorageDevice_Read(&device(), at, count, bytes.data() + size_t(at) * 2048, &read) != 0) {
                    // Block by block: only the refused blocks stay zeros.
                    for (uint32_t one = at; one < at + count; ++one)
                        if (QS_StorageDevice_Read(&device(), one, 1, bytes.data() + size_t(one) * 2048, &read) != 0)
                            std::fill_n(bytes.data() + size_t(one) * 2048, 2048, uint8_t{0});
                }
                at += count;
            }
        }
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The names compared as a list, the bytes file by file (a difference names the file only).
    static void ExpectFiles(const std::map<std::string, std::string>& got,
                            const std::map<std::string, std::string>& want)
    {
        std::vector<std::string> gotNames, wantNames;
        for (const auto& entry : got)
            gotNames.push_back(entry.first);
        for (const auto& entry : want)
            wantNames.push_back(entry.first);
        EXPECT_EQ(gotNames, wantNames);
        for (const auto& [name, bytes] : want) {
            const auto found = got.find(name);
            if (found != got.end()) {
                EXPECT_TRUE(found->second == bytes) << name << ": " << found->second.size() << " bytes read, "
                                                    << bytes.size() << " written";
            }
        }
    }

    // The names of the files of a raw image's ISO 9660 tree of the session at `start`, read by
    // xorriso (Joliet names).
    std::vector<std::string> IsoSessionFiles(const fs::path& raw, uint32_t start)
    {
        const std::string out = Run("xorriso -indev '" + raw.string() + "' -load sbsector " + std::to_string(start) +
                                    " -find / -type f");
        std::vector<std::string> names;
        size_t at = 0;
        while ((at = out.find("\n'/", at)) != std::string::npos) {
            const size_t end = out.find('\'', at + 3);
            names.push_back(out.substr(at + 3, end - at - 3));
            at = end;
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Bytes the host folder of a session that cannot fit: one sparse file larger than the disc.
    fs::path MakeTooLargeTree()
    {
        const fs::path tree = folder / "tree4";
        fs::create_directories(tree);
        std::ofstream(tree / "huge.bin", std::ios::binary).close();
        fs::resize_file(tree / "huge.bin", uint64_t(GetParam().cd ? 900000 : 2400000) * 2048);
        std::ofstream(tree / "small.txt") << "never written\n";
        return tree;
    }

    // What the medium recorded: the tracks' starts and recorded lengths.
    std::vector<std::pair<uint32_t, uint32_t>> RecordedTracks()
    {
        std::vector<std::pair<uint32_t, uint32_t>> tracks;
        uint32_t count = 0, length = 0;
        EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&device(), 4, sizeof count, &count, &length, 0, 0, nullptr), 0);
        for (uint32_t track = 1; track <= count; ++track) {
            uint32_t start = 0, blocks = 0;
            QS_StorageDevice_GetTrackProperty(&device(), track, 7, sizeof start, &start, &length, 0, 0, nullptr);
            QS_StorageDevice_GetTrackProperty(&device(), track, 9, sizeof blocks, &blocks, &length, 0, 0, nullptr);
            tracks.emplace_back(start, blocks);
        }
        return tracks;
    }

    std::string imagePath;
    std::vector<uint32_t> trackStarts;
};

TEST_P(AppendedSessions, ThreeSessionsEachAddToTheLast)
{
    const AppendCase& c = GetParam();
    const bool udf = (c.fileSystems & 0xFC00) != 0;
    ASSERT_NO_FATAL_FAILURE(OpenDisc());
    std::map<std::string, std::string> expected;
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        const std::map<std::string, std::string> files = SessionFiles(session);
        WriteHostTree(session, files);
        ASSERT_EQ(WriteSession(session, folder / ("tree" + std::to_string(session))), 0);
        expected.insert(files.begin(), files.end());
        ExpectFiles(MountedFiles(), expected);

        const fs::path raw = folder / ("session" + std::to_string(session) + ".img");
        ASSERT_NO_FATAL_FAILURE(DumpRaw(raw));
        const std::string toc = Run("xorriso -indev '" + raw.string() + "' -toc");
        EXPECT_NE(toc.find("Media summary: 1 session"), std::string::npos) << toc;
        if ((c.fileSystems & 0x2) != 0) {
            // Each session's tree holds the files of every session up to it.
            std::vector<std::string> names;
            for (const auto& entry : expected)
                names.push_back(entry.first);
            ASSERT_FALSE(trackStarts.empty());
            EXPECT_EQ(IsoSessionFiles(raw, trackStarts.back()), names) << "session at " << trackStarts.back();
            EXPECT_NE(toc.find("ISO session"), std::string::npos) << toc;
        }
        if (udf) {
            const std::string info = bridgetest::Udfinfo(raw, folder);
            EXPECT_EQ(info.rfind("failed", 0), std::string::npos) << info;
            EXPECT_NE(info.find("label=APPENDED"), std::string::npos) << info;
            if (c.fileSystems == kUdf201) {
                // The last session's table is the last recorded block, and counts every file.
                EXPECT_NE(info.find("vatblock=" + std::to_string(fs::file_size(raw) / 2048 - 1)), std::string::npos)
                    << info;
                EXPECT_NE(info.find("numfiles=" + std::to_string(expected.size()) + "\n"), std::string::npos) << info;
            }
        }
    }

    // A fourth session larger than the room left fails before it writes anything.
    const std::vector<std::pair<uint32_t, uint32_t>> before = RecordedTracks();
    EXPECT_NE(WriteSession(4, MakeTooLargeTree()), 0);
    EXPECT_EQ(RecordedTracks(), before);
    ExpectFiles(MountedFiles(), expected);
}

const AppendCase kCases[] = {
    {"JolietOnCdImage", kJoliet, QS_VolumeAccess_Mode2, true, Disc::GiImage},
    {"JolietOnDvdImage", kJoliet, QS_VolumeAccess_Mode2, false, Disc::GiImage},
    {"BridgeOnCdImage", kBridge, QS_VolumeAccess_Mode2, true, Disc::GiImage},
    {"BridgeOnDvdImage", kBridge, QS_VolumeAccess_Mode2, false, Disc::GiImage},
    {"VatOnCdImage", kUdf201, QS_VolumeAccess_Mode4, true, Disc::GiImage},
    {"VatOnDvdImage", kUdf201, QS_VolumeAccess_Mode4, false, Disc::GiImage},
    {"JolietOnDvdRecorder", kJoliet, QS_VolumeAccess_Mode2, false, Disc::Recorder},
    {"BridgeOnDvdRecorder", kBridge, QS_VolumeAccess_Mode2, false, Disc::Recorder},
    {"VatOnDvdRecorder", kUdf201, QS_VolumeAccess_Mode4, false, Disc::Recorder},
    {"JolietOnCdRecorder", kJoliet, QS_VolumeAccess_Mode2, true, Disc::Recorder},
    {"BridgeOnCdRecorder", kBridge, QS_VolumeAccess_Mode2, true, Disc::Recorder},
    {"VatOnCdRecorder", kUdf201, QS_VolumeAccess_Mode4, true, Disc::Recorder},
};

INSTANTIATE_TEST_SUITE_P(Discs, AppendedSessions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// A DVD-VR recording made with creation mode 4 on an appendable DVD-R image: the format writes the
// empty first session and the flush the recording behind it, ending in the table's file entry.
using DvdVrOnAppendableImage = RecorderVolumeTest;

TEST_F(DvdVrOnAppendableImage, TheRecordingFollowsTheFormattedSessionAndEndsInTheTable)
{
    InstallImageFileMedia();
    QS_StorageDevice& device = records[0];
    const std::string image = (folder / "vr.gi").string();
    QS_String path = Text(image);
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &path), 0);
    const uint64_t dvdMinusR = 0x80;
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof dvdMinusR, &dvdMinusR, 0), 0);
    QS_Format format{0};
    uint32_t found = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 0x1000, type = 7, access = QS_VolumeAccess_Mode4;
    const std::string name = "RECORDING";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    volume.handle = format.handle;
    const std::string folderPath = "/DVD_RTAV";
    QS_String folderText = Text(folderPath);
    uint16_t entryType = QS_EntryType_Folder;
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntry(&volume, &folderText, &entryType, &flags), 0);
    const std::string manager = Pattern(5000, 8);
    std::ofstream(folder / "VR_MANGR.IFO", std::ios::binary) << manager;
    const std::string host = (folder / "VR_MANGR.IFO").string(), target = "/DVD_RTAV/VR_MANGR.IFO";
    QS_String hostText = Text(host), targetText = Text(target);
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &targetText, &hostText, &flags), 0);

    const auto recordedEnd = [&] {
        uint32_t start = 0, blocks = 0, length = 0;
        EXPECT_EQ(QS_StorageDevice_GetTrackProperty(&device, 1, 7, sizeof start, &start, &length, 0, 0, nullptr), 0);
        EXPECT_EQ(QS_StorageDevice_GetTrackProperty(&device, 1, 9, sizeof blocks, &blocks, &length, 0, 0, nullptr), 0);
        return start + blocks;
    };
    const uint32_t formatted = recordedEnd();
    uint32_t closeMode = 1, flushFlags = 0;
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    EXPECT_EQ(QS_Format_Close(&format), 0);
    volume.handle = 0;
    const uint32_t end = recordedEnd();
    ASSERT_GT(end, formatted);
    // The session's last recorded block is a file entry (tag 261) of the virtual allocation table
    // (file type 248).
    std::vector<uint8_t> block(2048);
    uint32_t read = 0, last = 0, length = 0;
    ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&device, 1, 27, sizeof last, &last, &length, 0, 0, nullptr), 0);
    ASSERT_GE(last, end - 1);
    ASSERT_EQ(QS_StorageDevice_Read(&device, last, 1, block.data(), &read), 0);
    EXPECT_EQ(block[0] | block[1] << 8, 261);
    EXPECT_EQ(block[16 + 11], 248);
}

} // namespace
