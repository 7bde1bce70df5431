// A DVD-Video format through the C interface on two-layer media: blank two-layer ".gi" images
// and simulated DVD+R DL and DVD-R DL recorders, with the calls the two-layer tests share (the
// break range, a requested break, the flush) and a flat dump of what was recorded for the tools
// that judge it.
#pragma once

#include "devicemanager/DriveListManager.h"
#include "engine/SimulatedDriveFixture.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/DvdAuthorTree.h"
#include "support/SimulatedDrive.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace twolayertest {

namespace fs = std::filesystem;

inline QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

// Where the format is written.
enum class Medium { PlusImage, MinusImage, PlusRecorder, MinusRecorder, OneLayerImage };

inline bool IsRecorder(Medium medium)
{
    return medium == Medium::PlusRecorder || medium == Medium::MinusRecorder;
}

// Only a recorder's DVD+R DL moves its layer boundary to the break; an image's two layers keep
// theirs, as a DVD-R DL does.
inline bool IsMovable(Medium medium)
{
    return medium == Medium::PlusRecorder;
}

inline const char* NameOf(Medium medium)
{
    switch (medium) {
    case Medium::PlusImage: return "DVD+R DL image";
    case Medium::MinusImage: return "DVD-R DL image";
    case Medium::PlusRecorder: return "DVD+R DL recorder";
    case Medium::MinusRecorder: return "DVD-R DL recorder";
    case Medium::OneLayerImage: return "DVD+R image";
    }
    return "?";
}

struct BreakRange
{
    int32_t status = 0;
    std::string earliestFile, latestFile;
    uint32_t earliestOffset = 0, latestOffset = 0; // bytes
};

// The non-seamless cell starts of title set 1 of a tree, counted from the start of its title
// video objects, as libdvdread reads them.
inline std::set<uint32_t> NonSeamlessCellStarts(const fs::path& root)
{
    const auto dump = dvdtest::DvdReadDump(root, 1);
    std::set<uint32_t> starts;
    const std::string suffix = ".seamless_play";
    for (const auto& [key, value] : dump) {
        if (key.rfind("pgc.", 0) != 0 || key.size() < suffix.size() ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0 || value != "0")
            continue;
        starts.insert(uint32_t(std::stoul(dump.at(key.substr(0, key.size() - suffix.size()) + ".first_sector"))));
    }
    return starts;
}

// libdvdread's UDF sector of a file of an image.
inline std::optional<uint32_t> UdfSector(const fs::path& image, const std::string& file)
{
    const std::string out =
        dvdtest::RunCapture("'" + dvdtest::DvdReadDumpProgram() + "' '" + image.string() + "' udf " + file);
    const std::string key = "udf." + file + ".sector=";
    const auto at = out.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return uint32_t(std::stoul(out.substr(at + key.size())));
}

// A title of about 560 MiB, so that its data pass the least first layer a two-layer disc takes:
// a short ffmpeg clip looped by stream copy and authored by dvdauthor with chapters (cells) the
// last of which lies in the disc's last few thousand sectors. Made once per test program, in a
// temporary folder removed when the program ends; the looped clip is deleted once authored.
struct LargeTitle
{
    dvdtest::DvdTree tree;
    uint32_t vobSectors = 0;
};

inline const LargeTitle& LargeTitleTree()
{
    struct Made
    {
        LargeTitle title;
        fs::path folder;
        Made()
        {
            folder = testsupport::MakeUniqueTempFolder("dvd_large_title");
            const std::string at = "cd '" + folder.string() + "' && ";
            dvdtest::RunCapture(at + "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi "
                                     "-i testsrc=duration=20:size=720x480:rate=30000/1001 -f lavfi "
                                     "-i sine=frequency=440:sample_rate=48000:duration=20 -target ntsc-dvd -y clip.mpg 2>&1");
            // 175 passes of 20 seconds: 58:20 of stream-copied video.
            dvdtest::RunCapture(at + "ffmpeg -nostdin -hide_banner -loglevel error -stream_loop 174 -i clip.mpg "
                                     "-c copy -f dvd -y title.mpg 2>&1");
            std::ofstream(folder / "dvd.xml") << "<dvdauthor dest=\"tree\"><vmgm/><titleset><titles><pgc>"
                                                 "<vob file=\"title.mpg\" chapters=\"0,10:00,20:00,30:00,40:00,"
                                                 "50:00,57:30\"/></pgc></titles></titleset></dvdauthor>\n";
            dvdtest::RunCapture(at + "VIDEO_FORMAT=NTSC dvdauthor -x dvd.xml >/dev/null 2>&1");
            std::error_code ignored;
            fs::remove(folder / "title.mpg", ignored);
            fs::remove(folder / "clip.mpg", ignored);
            title.tree.root = folder / "tree";
            title.tree.videoTs = title.tree.root / "VIDEO_TS";
            title.vobSectors = uint32_t(fs::file_size(title.tree.videoTs / "VTS_01_1.VOB") / 2048);
        }
        ~Made()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    static Made made;
    return made.title;
}

// The byte positions of the first byte of every cell playback entry of the title program chains
// of a title set information file (the byte that carries the seamless-play bit, 0x08).
inline std::vector<size_t> PlaybackEntryPositions(const std::vector<uint8_t>& ifo)
{
    const auto be32 = [&](size_t at) {
        return at + 4 <= ifo.size() ? uint32_t(ifo[at]) << 24 | ifo[at + 1] << 16 | ifo[at + 2] << 8 | ifo[at + 3] : 0u;
    };
    const auto be16 = [&](size_t at) { return at + 2 <= ifo.size() ? uint32_t(ifo[at] << 8 | ifo[at + 1]) : 0u; };
    std::vector<size_t> positions;
    const size_t table = size_t(be32(0xCC)) * 2048;
    const uint32_t chains = be16(table);
    for (uint32_t i = 0; i < chains; ++i) {
        const size_t chain = table + be32(table + 8 + 8 * i + 4);
        if (chain + 0xEA > ifo.size())
            continue;
        const uint32_t cells = ifo[chain + 3];
        const size_t entries = chain + be16(chain + 0xE8);
        for (uint32_t k = 0; k < cells; ++k)
            if (entries + 24 * k + 24 <= ifo.size())
                positions.push_back(entries + 24 * k);
    }
    return positions;
}

// The test owns the simulated bus (through the engine fixture) and the library's drive list.
class TwoLayerDisc : public enginetest::SimulatedDriveTest
{
protected:
    void SetUp() override
    {
        SimulatedDriveTest::SetUp();
        // The image-file media register with a call into their object.
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("dvd_two_layer");
    }
    void TearDown() override
    {
        CloseAll();
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        SimulatedDriveTest::TearDown();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void CloseAll()
    {
        if (format.handle != 0)
            QS_Format_Close(&format);
        format = {};
        if (device.handle != 0 && device.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&device);
        device = {};
    }

    // Opens the medium: a new image (`layer0` and `layer1` blocks; a one-layer image of its default size) or
    // a blank disc in a simulated recorder, and creates a DVD-Video format on it with the tree.
    void Open(Medium medium, const dvdtest::DvdTree& tree, uint32_t layer0, uint32_t layer1, bool ecc = false)
    {
        kind = medium;
        if (IsRecorder(medium)) {
            const uint16_t profile = medium == Medium::PlusRecorder ? 0x2B : 0x15;
            // A DVD-R DL recorder that lists the layer-jump profile records by layer jump.
            const std::vector<uint16_t> profiles =
                profile == 0x15 ? std::vector<uint16_t>{0x15, 0x16, 0x08} : std::vector<uint16_t>{profile, 0x08};
            drive_ = AddDrive(sim::RecorderConfig(profiles, profile),
                              sim::BlankDisc(profile, layer0 + layer1, layer0));
            uint32_t count = 0;
            ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(QS_OpenStorageDevice(1, &device, nullptr), 0);
        } else {
            image = folder / "disc.gi";
            const std::string imagePath = image.string();
            QS_String imageText = Text(imagePath);
            ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
            const uint64_t type = medium == Medium::MinusImage ? 0x2000 : medium == Medium::PlusImage ? 0x1000 : 0x200;
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof type, &type, 0), 0);
            if (medium != Medium::OneLayerImage) {
                const uint32_t starts[2] = {0, layer0}, lengths[2] = {layer0, layer1};
                ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 9, sizeof starts, starts, 0), 0);
                ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 8, sizeof lengths, lengths, 0), 0);
            }
        }
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 0x402, type = 5, access = QS_VolumeAccess_Mode2;
        const std::string name = "DVDVIDEO";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        if (ecc) {
            uint32_t id = 1026, on = 1;
            ASSERT_EQ(QS_Format_SetProperty(&format, &id, sizeof on, &on, 0, 0, 0), 0);
        }
        QS_Volume volume{format.handle};
        const std::string videoTs = "/VIDEO_TS", host = tree.videoTs.string();
        QS_String folderText = Text(videoTs), hostText = Text(host);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &folderText, &hostText, &flags), 0);
    }

    BreakRange Range()
    {
        BreakRange range;
        char first[64] = {}, last[64] = {};
        QS_String firstText{QS_StringType_Utf8, 0, sizeof first, first};
        QS_String lastText{QS_StringType_Utf8, 0, sizeof last, last};
        range.status = QS_Format_GetLayerBreakRange(&format, &firstText, &range.earliestOffset, &lastText,
                                                    &range.latestOffset);
        range.earliestFile = first;
        range.latestFile = last;
        return range;
    }

    int32_t RequestBreak(const std::string& path, uint32_t byteOffset)
    {
        struct
        {
            QS_String path;
            uint32_t offset;
            uint32_t padding;
        } request{Text(path), byteOffset, 0};
        static_assert(sizeof request == 32);
        uint32_t id = 258;
        return QS_Format_SetProperty(&format, &id, sizeof request, &request, 0, 0, 0);
    }

    int32_t Prepare()
    {
        QS_Volume volume{format.handle};
        uint32_t closeMode = 1, flushFlags = 0;
        return QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flushFlags);
    }

    int32_t Flush(uint32_t closeMode = 1)
    {
        QS_Volume volume{format.handle};
        uint32_t flushFlags = 0;
        return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
    }

    // The blocks the medium recorded as one flat image: each part of each track at its address
    // (the parts of a layer-jump track lie apart), zeros between them. Recorders give their
    // recorded blocks.
    void DumpFlat(const fs::path& out)
    {
        if (IsRecorder(kind)) {
            ASSERT_TRUE(drive_->DumpImage(out.string()));
            return;
        }
        std::vector<std::pair<uint32_t, uint32_t>> parts;
        for (uint32_t track = 1;; ++track) {
            std::vector<uint32_t> starts(8, 0), lengths(8, 0);
            uint32_t startBytes = 0, lengthBytes = 0;
            if (QS_StorageDevice_GetTrackProperty(&device, track, 7, uint32_t(starts.size() * 4), starts.data(),
                                                  &startBytes, 0, 0, nullptr) != 0 ||
                QS_StorageDevice_GetTrackProperty(&device, track, 8, uint32_t(lengths.size() * 4), lengths.data(),
                                                  &lengthBytes, 0, 0, nullptr) != 0)
                break;
            for (size_t x = 0; x < std::min(startBytes, lengthBytes) / 4 && x < starts.size(); ++x)
                parts.emplace_back(starts[x], lengths[x]);
        }
        ASSERT_FALSE(parts.empty());
        uint32_t end = 0;
        for (const auto& [start, length] : parts)
            end = std::max(end, start + length);
        // Written as it is read, blocks of zeros left as holes: a large disc takes little room.
        {
            std::ofstream file(out, std::ios::binary);
            std::vector<uint8_t> chunk(64 * 2048);
            for (const auto& [start, length] : parts)
                for (uint32_t at = start; at < start + length;) {
                    const uint32_t count = std::min<uint32_t>(64, start + length - at);
                    uint32_t read = 0;
                    ASSERT_EQ(QS_StorageDevice_Read(&device, at, count, chunk.data(), &read), 0) << "block " << at;
                    ASSERT_EQ(read, count);
                    const size_t bytes = size_t(count) * 2048;
                    if (std::any_of(chunk.begin(), chunk.begin() + long(bytes), [](uint8_t b) { return b != 0; })) {
                        file.seekp(std::streamoff(at) * 2048);
                        file.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(bytes));
                    }
                    at += count;
                }
        }
        fs::resize_file(out, uintmax_t(end) * 2048);
    }

    // The blocks the recorder was asked to write, by WRITE (10) and (12).
    size_t RecorderWrites() const
    {
        return drive_->Commands(0x2A).size() + drive_->Commands(0xAA).size();
    }

    fs::path folder, image;
    Medium kind = Medium::MinusImage;
    QS_StorageDevice device{};
    QS_Format format{};
};

} // namespace twolayertest
