// The Video CD and Super Video CD disc tests' shared steps. ffmpeg makes a second of MPEG test
// picture, vcdxgen and vcdxbuild a reference disc with one segment play item and two sequences,
// and the disc's tree (control files, items, tracks as 2336-byte Mode 2 sectors) is taken from the
// reference image as vcd-info lists it. A disc our planner built from that tree, dumped as
// "ours.cue" and "ours.bin", must give vcd-info the same kind, entries (each at the start of its
// sequence's track), segment items and tracks as the reference, and vcdxrip the same item and
// sequences.
#pragma once

#include "engine/RecorderFixture.h"

#include "Planners/DeviceTarget.h"
#include "Planners/VideoCdPlanner.h"
#include "api/DeviceSet.h"
#include "api/VolumeBody.h"
#include "api/VolumeContext.h"
#include "core/TextConversion.h"
#include "devicemanager/DriveListManager.h"
#include "qs_storage.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace videocdtest {

namespace fs = std::filesystem;

inline constexpr uint32_t kRawSector = 2352;
inline constexpr uint32_t kMode2Sector = 2336; // a Mode 2 sector without its sync and header
inline constexpr uint16_t kCdRProfile = 0x09;
inline constexpr uint32_t kCdRSectors = 359849;

struct DiscKind
{
    const char* name;
    bool svcd;
    const char* ffmpegTarget;
    const char* size;
    const char* vcdxgenType;
    const char* detected; // vcd-info's line for the kind
};

inline void PrintTo(const DiscKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// One file of a disc as vcd-info lists it.
struct DiscFile
{
    std::string path;
    uint32_t lsn = 0;
    uint64_t size = 0;
    uint64_t extent = 0; // form 2 files: the recorded extent in 2048-byte units
    bool form2 = false;
};

// What vcd-info reports of a disc, reduced to what does not depend on where the files lie.
struct DiscReport
{
    std::string detected;
    int entries = -1;
    int segments = -1;
    std::vector<std::pair<uint32_t, uint32_t>> entryLsns; // the entry's track number and LSN
    std::vector<uint32_t> segmentLsns;
    std::vector<uint32_t> trackLsns; // the XA tracks of the table of contents
    std::vector<DiscFile> files;
};

inline DiscReport ParseReport(const std::string& text)
{
    DiscReport report;
    std::istringstream in(text);
    std::string line;
    std::string folder;
    const std::regex folderLine(R"(^ (/.*):$)");
    const std::regex fileLine(
        R"(^\s+-\s+(\S+)\s.*\[LSN\s+(\d+)\]\s+(\d+)(?:\s+\(\s*(\d+)\))?\s+(\S+);1\s*$)");
    const std::regex entryLine(R"(^ ENTRY\[\d+\]: track#\s+(\d+) .*LSN\s+(\d+))");
    const std::regex segmentLine(R"(^ SEGMENT\[\d+\]: .*LSN\s+(\d+))");
    const std::regex trackLine(R"(^\s+\d+: \d\d:\d\d:\d\d\s+(\d+)\s+XA\s*$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (line.find("detected") != std::string::npos && report.detected.empty())
            report.detected = line;
        else if (std::regex_match(line, m, folderLine))
            folder = m[1];
        else if (std::regex_match(line, m, fileLine))
            report.files.push_back({folder + std::string(m[5]), uint32_t(std::stoul(m[2])), std::stoull(m[3]),
                                    m[4].matched ? std::stoull(m[4]) : 0,
                                    m[1].str().find('2') != std::string::npos});
        else if (std::regex_search(line, m, entryLine))
            report.entryLsns.emplace_back(uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2])));
        else if (std::regex_search(line, m, segmentLine))
            report.segmentLsns.push_back(uint32_t(std::stoul(m[1])));
        else if (std::regex_match(line, m, trackLine))
            report.trackLsns.push_back(uint32_t(std::stoul(m[1])));
        else if (line.rfind(" entries: ", 0) == 0)
            report.entries = std::stoi(line.substr(10));
        else if (line.rfind(" number of segments: ", 0) == 0)
            report.segments = std::stoi(line.substr(21));
    }
    return report;
}

// Each entry as its track's number and its distance from the track's start: the tracks of the
// two discs need not lie alike. A track the table of contents lacks keeps the LSN itself.
inline std::vector<std::pair<uint32_t, int64_t>> EntriesInTracks(const DiscReport& report)
{
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (const auto& [track, lsn] : report.entryLsns) {
        // vcd-info counts the MPEG tracks from 1; the data track before them is the first XA track.
        const int64_t start = track < report.trackLsns.size() ? int64_t(report.trackLsns[track]) : 0;
        out.emplace_back(track, int64_t(lsn) - start);
    }
    return out;
}

inline std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of the disc image as the client would give them: form 1 files with their bytes,
// form 2 files (items and tracks) as the 2336-byte Mode 2 sectors of their extent.
inline void ExtractTree(const fs::path& bin, const std::vector<DiscFile>& files, const fs::path& root)
{
    const std::string image = Slurp(bin);
    for (const DiscFile& file : files) {
        std::string bytes;
        if (file.form2) {
            for (uint64_t i = 0; i < file.extent / 2048; ++i)
                bytes += image.substr((file.lsn + i) * kRawSector + 16, 2336);
        } else {
            for (uint64_t i = 0; i * 2048 < file.size; ++i)
                bytes += image.substr((file.lsn + i) * kRawSector + 24, 2048);
            bytes.resize(file.size);
        }
        const fs::path out = root / file.path.substr(1);
        fs::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
}

class VideoCdDiscTest : public enginetest::RecorderTest, public ::testing::WithParamInterface<DiscKind>
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        folder = testsupport::MakeUniqueTempFolder("videocd_disc");
    }

    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
        fs::remove_all(folder);
    }

    std::string Tool(const std::string& command)
    {
        const std::string out = Run("cd '" + folder.string() + "' && " + command);
        EXPECT_NE(out.find("\nexit=0"), std::string::npos) << command << "\n" << out;
        return out;
    }

    // The reference disc: ref.cue and ref.bin.
    void MakeReference(const DiscKind& kind)
    {
        Tool(std::string("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=duration=1:size=") +
             kind.size + ":rate=30000/1001 -f lavfi -i sine=duration=1 -target " + kind.ffmpegTarget +
             " -y clip.mpg");
        Tool(std::string("vcdxgen -t ") + kind.vcdxgenType + " -o gen.xml clip.mpg clip.mpg");
        // One segment play item before the two sequences.
        std::string xml = Slurp(folder / "gen.xml");
        const size_t at = xml.find("<sequence-items>");
        ASSERT_NE(at, std::string::npos) << xml;
        xml.insert(at,
                   "<segment-items><segment-item src=\"clip.mpg\" id=\"segment-00\"/></segment-items>\n  ");
        std::ofstream(folder / "ref.xml") << xml;
        Tool("vcdxbuild -q -c ref.cue -b ref.bin ref.xml");
    }

    // isoinfo's listing of the disc's files: name -> {length, extent}, from an image of the
    // 2,048 bytes of user data of every raw Mode 2 sector (the directories are Form 1).
    std::map<std::string, std::pair<uint64_t, uint32_t>> IsoListing(const std::string& raw)
    {
        std::string cooked;
        for (size_t at = 0; at + kRawSector <= raw.size(); at += kRawSector)
            cooked += raw.substr(at + 24, 2048);
        std::ofstream(folder / "ours.iso", std::ios::binary).write(cooked.data(), std::streamsize(cooked.size()));
        const std::string listing = Tool("isoinfo -l -i ours.iso");
        std::map<std::string, std::pair<uint64_t, uint32_t>> files;
        const std::regex line(R"(^-\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
        std::istringstream in(listing);
        std::smatch m;
        for (std::string text; std::getline(in, text);)
            if (std::regex_match(text, m, line))
                files[m[3]] = {std::stoull(m[1]), uint32_t(std::stoul(m[2]))};
        EXPECT_FALSE(files.empty()) << listing;
        return files;
    }

    QS_String Text(const std::string& text)
    {
        return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
    }

    // What QS_Format_Create does for the planner's format type, with the planner made here.
    void CreateFormat(bool svcd)
    {
        Api::LockedVolume context(Api::FindVolumeContextForHandle(&volume));
        ASSERT_TRUE(context);
        context->accessFlags = QS_VolumeAccess_Mode2;
        context->planner =
            std::shared_ptr<Planner>(CreateVideoCdPlanner(svcd ? 4 : 3, context->target.get()));
        ASSERT_TRUE(context->planner);
        ASSERT_TRUE(context->planner->AllowsCreationMode2());
        ASSERT_EQ(Api::VolumeContext::MakeStreamVolume(context.get()), 0);
        Api::RefreshTrackList(*context);
        ASSERT_EQ(context->volume->Format(u"VIDEOCD", nullptr, 0), 0);
        context->planner->OnVolumeAttached(*context->volume);
        Api::RefreshTrackList(*context);
        context->modified = true;
        context->state = Api::kVolumeStateCreated;
    }

    // The reference's tree ("tree") added at the root of the created volume, and the disc
    // written and closed.
    void WriteTree()
    {
        const std::string slash = "/";
        const std::string tree = (folder / "tree").string();
        QS_String root = Text(slash);
        QS_String host = Text(tree);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
        uint32_t closeMode = 3;
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    }

    // The reference disc of the kind, its report, its tree in "tree" and what vcdxrip takes out of
    // it in "riprefs".
    void PrepareReference(const DiscKind& kind)
    {
        MakeReference(kind);
        reference = ParseReport(Tool("vcd-info --no-banner --cue-file ref.cue"));
        ASSERT_NE(reference.detected.find(kind.detected), std::string::npos) << reference.detected;
        ASSERT_EQ(reference.segments, 1);
        ASSERT_EQ(reference.entries, 2);
        ASSERT_EQ(reference.trackLsns.size(), 3u);
        ExtractTree(folder / "ref.bin", reference.files, folder / "tree");
        fs::create_directories(folder / "riprefs");
        Tool("cd riprefs && vcdxrip -q -c ../ref.cue");
    }

    // Our disc as "ours.cue" and "ours.bin" (2352-byte raw sectors), judged against the reference:
    // vcd-info's kind, entries, segment items and tracks, where the control files and MPEG files
    // lie, and the items and sequences vcdxrip takes out.
    void JudgeOurs(const DiscKind& kind)
    {
        const std::string text = Tool("vcd-info --no-banner --cue-file ours.cue");
        const DiscReport ours = ParseReport(text);
        EXPECT_EQ(ours.detected, reference.detected) << text;
        EXPECT_EQ(ours.entries, reference.entries) << text;
        EXPECT_EQ(ours.segments, reference.segments) << text;
        EXPECT_EQ(ours.trackLsns.size(), reference.trackLsns.size()) << text;
        // The segment lies at the INFO file's address, as on the reference.
        EXPECT_EQ(ours.segmentLsns, reference.segmentLsns) << text;
        std::map<std::string, uint32_t> placed;
        for (const DiscFile& file : ours.files)
            placed[file.path] = file.lsn;
        const std::string control = kind.svcd ? "/SVCD/" : "/VCD/";
        const std::string ext = kind.svcd ? ".SVD" : ".VCD";
        EXPECT_EQ(placed[control + "INFO" + ext], 150u) << text;
        EXPECT_EQ(placed[control + "ENTRIES" + ext], 151u);
        EXPECT_EQ(placed[control + "LOT" + ext], 152u);
        EXPECT_EQ(placed[control + "PSD" + ext], 184u);
        // Each MPEG file starts where its track starts on the recorded disc, after its pre-gap, and
        // holds the sectors of the tree's file.
        const std::string mpeg = kind.svcd ? "/MPEG2/" : "/MPEGAV/";
        const std::string stream = kind.svcd ? ".MPG" : ".DAT";
        const std::string recorded = Slurp(folder / "ours.bin");
        for (size_t t = 1; t < ours.trackLsns.size() && t < 3; ++t) {
            const std::string name = "AVSEQ0" + std::to_string(t) + stream;
            EXPECT_EQ(placed[mpeg + name], ours.trackLsns[t]) << name << "\n" << text;
            const std::string given = Slurp(folder / "tree" / mpeg.substr(1) / name);
            std::string onDisc;
            for (size_t i = 0; i * kMode2Sector < given.size(); ++i)
                onDisc += recorded.substr((ours.trackLsns[t] + i) * kRawSector + 16, kMode2Sector);
            EXPECT_TRUE(onDisc == given) << name;
        }

        // Every Mode 2 Form 2 file (items and sequences) states its length as its sectors x 2,048,
        // the unit ISO 9660 readers count (vcd-info shows 2,324 bytes a sector beside it), so
        // that its extent ends inside its track and holds at least the tree's file; isoinfo reads
        // the same lengths from the directory records.
        const uint64_t discEnd = recorded.size() / kRawSector;
        std::map<std::string, std::pair<uint64_t, uint32_t>> listed = IsoListing(recorded);
        size_t form2 = 0;
        for (const DiscFile& file : ours.files) {
            if (!file.form2)
                continue;
            ++form2;
            SCOPED_TRACE(file.path);
            const uint64_t given = fs::file_size(folder / "tree" / file.path.substr(1));
            ASSERT_EQ(given % kMode2Sector, 0u);
            EXPECT_EQ(file.extent % 2048, 0u) << text;
            const uint64_t sectors = file.extent / 2048;
            EXPECT_EQ(file.size, sectors * 2324) << text;
            EXPECT_GE(sectors, given / kMode2Sector) << text;
            uint64_t trackEnd = discEnd;
            for (uint32_t start : ours.trackLsns)
                if (start > file.lsn)
                    trackEnd = std::min<uint64_t>(trackEnd, start);
            EXPECT_LE(file.lsn + file.extent / 2048, trackEnd) << "the length ends inside the track";
            const std::string name = file.path.substr(file.path.rfind('/') + 1);
            ASSERT_EQ(listed.count(name), 1u) << name;
            EXPECT_EQ(listed[name].first, file.extent) << "isoinfo's length";
            EXPECT_EQ(listed[name].second, file.lsn) << "isoinfo's extent";
        }
        EXPECT_EQ(form2, 3u) << "one item, two sequences\n" << text;
        judged = ours;

        // Every entry points where the reference's does within its track: the sequences' starts.
        ASSERT_EQ(reference.entryLsns.size(), 2u);
        EXPECT_EQ(EntriesInTracks(reference), (std::vector<std::pair<uint32_t, int64_t>>{{1, 0}, {2, 0}}));
        EXPECT_EQ(EntriesInTracks(ours), EntriesInTracks(reference)) << text;

        // The segment play item and both sequences come out of both discs alike.
        fs::create_directories(folder / "ripours");
        Tool("cd ripours && vcdxrip -q -c ../ours.cue");
        for (const char* ripped : {"item0001.mpg", "avseq01.mpg", "avseq02.mpg"}) {
            SCOPED_TRACE(ripped);
            ASSERT_TRUE(fs::exists(folder / "riprefs" / ripped));
            const std::string fromReference = Slurp(folder / "riprefs" / ripped);
            EXPECT_FALSE(fromReference.empty());
            EXPECT_TRUE(Slurp(folder / "ripours" / ripped) == fromReference);
        }
    }

    fs::path folder;
    QS_StorageDevice record{};
    QS_Volume volume{};
    DiscReport reference;
    DiscReport judged; // ours, as JudgeOurs found it
};

// A Video CD and a Super Video CD from NTSC streams.
inline const auto kDiscKinds =
    ::testing::Values(DiscKind{"VideoCd", false, "ntsc-vcd", "352x240", "vcd2", "VCD 2.0 detected"},
                      DiscKind{"SuperVideoCd", true, "ntsc-svcd", "480x480", "svcd", "SVCD detected"});

inline std::string KindName(const ::testing::TestParamInfo<DiscKind>& info)
{
    return info.param.name;
}

} // namespace videocdtest
