// The DVD+VR planner over a fake rewritable DVD+ medium: title VOBs recorded through its channels
// behind what is recorded, the layout that rebuilds them over the recorded area in pieces, puts the
// backups behind it and the management files after those (or at the first file sector), the
// remapped addresses it answers, its refusals, the first-track reservation on a blank medium, and
// an image written through it that isoinfo and udfinfo read back.
#include "VrTestSupport.h"

#include "Planners/PlannerFactory.h"
#include "Planners/vr/DVDPlusVRPlanner.h"
#include "Planners/vr/DVDVRPlanner.h"
#include "filesystem/FileSystemStartup.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using namespace vrtest;
using StreamFS::IsoTesting::Pattern;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::RunTool;

constexpr uint32_t kStart = PlusVRPlanner::kVobAreaStart;
constexpr uint32_t kPiece = PlusVRPlanner::kVobPieceSectors;

// The management and backup files of a recording, with their sizes in sectors.
const std::map<std::string, uint32_t> kSizes = {
    {"/VIDEO_RM/VIDEO_RM.DAT", 5}, {"/VIDEO_RM/VIDEO_RM.IFO", 2}, {"/VIDEO_TS/VIDEO_TS.IFO", 1},
    {"/VIDEO_TS/VIDEO_TS.BUP", 1}, {"/VIDEO_TS/VTS_01_0.IFO", 3}, {"/VIDEO_TS/VTS_02_0.IFO", 2},
    {"/VIDEO_TS/VTS_03_0.IFO", 4}, {"/VIDEO_TS/VTS_01_0.BUP", 3}, {"/VIDEO_TS/VTS_02_0.BUP", 2},
    {"/VIDEO_TS/VTS_03_0.BUP", 4}, {"/VIDEO_RM/VIDEO_RM.BUP", 2},
};

class PlusVRPlannerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    // A ready DVD+RW with something recorded, its one track open at `nextWritable`.
    void Build(uint32_t sectors = 100000, bool ready = true)
    {
        target.ready = ready;
        target.overwrite = true;
        target.blank = false;
        target.mediaType = StreamFS::kMediaDvdPlusRw;
        target.stream = CountedPtr<rt_stream>();
        image = scratch / ("plusvr" + std::to_string(++images) + ".img");
        target.BackWithImage(image, sectors);
        // Overwritten in place: the volume may place files anywhere, below what is recorded too.
        target.tracks = {Track(1, 1, 0, sectors, 0, 2, 0x2A, 0)};
        planner = std::make_unique<PlusVRPlanner>(&target);
        ASSERT_EQ(BuildVolume(context, *planner, target, 2), 0);
        for (const char* folder : {"/VIDEO_TS", "/VIDEO_RM"}) {
            StreamFileSpec spec = At(*context.volume, folder);
            ASSERT_EQ(planner->CreateFileOrFolder(spec, *context.volume, 2), 0);
        }
    }

    StreamVolume& Volume() { return *context.volume; }

    // Records `sectors` of a title VOB through the planner's channel; answers its first sector.
    uint32_t Record(const std::string& path, uint32_t sectors)
    {
        StreamFileSpec vob = At(Volume(), path);
        EXPECT_EQ(planner->CreateFileOrFolder(vob, Volume(), 1), 0);
        FileChannel channel;
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { planner->OpenFileChannel(channel, vob, FileSystem::kOpenWrite); }, &detail), 0)
            << detail;
        WriteThrough(channel, Pattern(size_t{sectors} * 2048, sectors));
        return vob.GetLBA();
    }

    void AddFiles(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            BytesSource source(Pattern(size_t{kSizes.at(path)} * 2048 - 100, kSizes.at(path)));
            StreamFileSpec file = At(Volume(), path);
            ASSERT_EQ(planner->AddFileFromDataSource(source, file, Volume(), 0), 0) << path;
        }
    }

    // The files of one title set's recording, with or without the optional ones.
    std::vector<std::string> OneTitleSet() const
    {
        return {"/VIDEO_RM/VIDEO_RM.IFO", "/VIDEO_TS/VIDEO_TS.IFO", "/VIDEO_TS/VIDEO_TS.BUP",
                "/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_01_0.BUP", "/VIDEO_RM/VIDEO_RM.BUP"};
    }

    int32_t Plan(uint32_t closeMode)
    {
        int32_t status = -1;
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { status = planner->PlanVolume(context, nullptr, closeMode, 0); }, &detail), 0)
            << detail;
        // What the C interface records after the prepare step.
        context.prepared = status == 0;
        return status;
    }

    // Property 2817 for `path`: the status, the address in `address`.
    int32_t Remapped(const std::string& path, uint32_t& address, uint32_t size = 4,
                     uint32_t inputSize = sizeof(QS_String))
    {
        QS_String text{QS_StringType_Utf8, 0, path.size(), const_cast<char*>(path.data())};
        uint32_t length = 0;
        address = 0xDEADBEEF;
        const int32_t status = planner->GetProperty(context, 2817, size, &address, &length, inputSize, 0,
                                                    reinterpret_cast<uintptr_t>(&text));
        EXPECT_EQ(length, 4u);
        return status;
    }

    uint32_t Lba(const std::string& path) { return At(Volume(), path).GetLBA(); }
    bool Exists(const std::string& path) { return At(Volume(), path).Exists(); }
    uint64_t Size(const std::string& path) { return Info(Volume(), path).size; }

    StreamFS::IsoTesting::Scratch scratch{"plusvr"};
    fs::path image;
    int images = 0;
    MediumTarget target;
    Api::VolumeContext context;
    std::unique_ptr<PlusVRPlanner> planner;
};

TEST_F(PlusVRPlannerTest, RecordedVobsAreRebuiltInPiecesWithBackupsBehindAndManagementAfter)
{
    Build(600000);
    // A management file from an earlier layout goes when recording starts again.
    AddFiles({"/VIDEO_RM/VIDEO_RM.IFO"});
    EXPECT_EQ(Record("/VIDEO_TS/VTS_01_1.VOB", 10), kStart);
    EXPECT_FALSE(Exists("/VIDEO_RM/VIDEO_RM.IFO"));
    // The next recording continues behind the first.
    EXPECT_EQ(Record("/VIDEO_TS/VTS_01_2.VOB", 7), kStart + 10);
    EXPECT_EQ(Record("/VIDEO_TS/VTS_02_1.VOB", 4), kStart + 17);
    EXPECT_EQ(planner->GetVobAreaEnd(Volume()), kStart + 21);
    AddFiles({"/VIDEO_RM/VIDEO_RM.DAT", "/VIDEO_RM/VIDEO_RM.IFO", "/VIDEO_TS/VIDEO_TS.IFO", "/VIDEO_TS/VIDEO_TS.BUP",
              "/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_02_0.IFO", "/VIDEO_TS/VTS_01_0.BUP", "/VIDEO_TS/VTS_02_0.BUP",
              "/VIDEO_RM/VIDEO_RM.BUP"});

    uint32_t address = 0;
    EXPECT_EQ(Remapped("/VIDEO_TS/VIDEO_TS.IFO", address), -97045);

    // The recorder reports the recorded area's end: more than one piece.
    const uint32_t end = kStart + kPiece + 23;
    target.tracks.back().nextWritableAddress = end;
    ASSERT_EQ(Plan(1), 0);

    for (const char* titleSet : {"01", "02"}) {
        SCOPED_TRACE(titleSet);
        const std::string base = std::string("/VIDEO_TS/VTS_") + titleSet + "_";
        EXPECT_EQ(Lba(base + "1.VOB"), kStart);
        EXPECT_EQ(Size(base + "1.VOB"), uint64_t{kPiece} * 2048);
        EXPECT_EQ(Lba(base + "2.VOB"), kStart + kPiece);
        EXPECT_EQ(Size(base + "2.VOB"), 23u * 2048);
        EXPECT_FALSE(Exists(base + "3.VOB"));
    }
    EXPECT_FALSE(Exists("/VIDEO_TS/VTS_03_1.VOB"));

    // The backups from the end of the recorded area, in their order.
    EXPECT_EQ(Lba("/VIDEO_TS/VTS_01_0.BUP"), end);
    EXPECT_EQ(Lba("/VIDEO_TS/VTS_02_0.BUP"), end + 3);
    EXPECT_EQ(Lba("/VIDEO_RM/VIDEO_RM.BUP"), end + 5);
    // The management files from the next multiple of 16 after them.
    const uint32_t m = (end + 7 + 15) & ~15u;
    ASSERT_EQ(m % 16, 0u);
    ASSERT_GE(m, end + 7);
    uint32_t at = m;
    for (const char* path : {"/VIDEO_RM/VIDEO_RM.DAT", "/VIDEO_RM/VIDEO_RM.IFO", "/VIDEO_TS/VIDEO_TS.IFO",
                             "/VIDEO_TS/VIDEO_TS.BUP", "/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_02_0.IFO"}) {
        EXPECT_EQ(Lba(path), at) << path;
        at += kSizes.at(path);
    }
    EXPECT_EQ(planner->GetManagementAreaEnd(), at);
    EXPECT_EQ(Volume().GetVolumeParmsPtr()->keepExistingLayout, 1u);

    // Remapped addresses: below the end of the management area they count past the first file
    // sector.
    ASSERT_EQ(Remapped("/VIDEO_TS/VIDEO_TS.IFO", address), 0);
    EXPECT_EQ(address, m + 7 + 1504);
    ASSERT_EQ(Remapped("/video_ts/vts_01_1.vob", address), 0);
    EXPECT_EQ(address, kStart + 1504);
    const struct
    {
        const char* name;
        const char* path;
        uint32_t size, inputSize;
        int32_t status;
    } refusals[] = {
        {"missing file", "/VIDEO_TS/VTS_03_0.IFO", 4, sizeof(QS_String), -97081},
        {"short buffer", "/VIDEO_TS/VIDEO_TS.IFO", 3, sizeof(QS_String), -97010},
        {"short input", "/VIDEO_TS/VIDEO_TS.IFO", 4, sizeof(QS_String) - 1, -97038},
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(Remapped(refusal.path, address, refusal.size, refusal.inputSize), refusal.status) << refusal.name;
    // Other properties are the planner base's, not the DVD-Video planner's.
    uint8_t regions = 0;
    uint32_t length = 0;
    EXPECT_EQ(planner->GetProperty(context, 1025, 1, &regions, &length, 0, 0, 0), -97038);
    EXPECT_EQ(planner->GetProperty(context, 2817, 4, nullptr, &length, 0, 0, 0), -97038);
}

TEST_F(PlusVRPlannerTest, LayoutRows)
{
    struct Row
    {
        const char* name;
        bool ready;
        uint32_t closeMode;
        bool nextWritableValid;
        std::vector<std::string> files;
        int32_t status;
        bool managementAfterBackups; // else at the first file sector
    };
    const std::vector<std::string> one = OneTitleSet();
    std::vector<std::string> third = one;
    third.insert(third.end(), {"/VIDEO_TS/VTS_03_0.IFO", "/VIDEO_TS/VTS_03_0.BUP"});
    std::vector<std::string> third_all = third;
    third_all.push_back("/VIDEO_TS/VTS_02_0.BUP");
    std::vector<std::string> two = one;
    two.insert(two.end(), {"/VIDEO_TS/VTS_02_0.IFO", "/VIDEO_TS/VTS_02_0.BUP"});
    std::vector<std::string> noRemapInfo(one.begin() + 1, one.end());
    std::vector<std::string> noBackup(one.begin(), one.end() - 1);
    const Row rows[] = {
        {"ready, other close mode, two title sets", true, 2, true, two, 0, false},
        {"not ready", false, 1, true, one, 0, false},
        {"no next writable address", true, 1, false, one, -97045, false},
        {"remap information missing", true, 1, true, noRemapInfo, -97081, false},
        {"remap backup missing", true, 1, true, noBackup, -97081, false},
        {"third title set without the second's backup", true, 1, true, third, -97081, false},
        {"third title set with both backups", true, 1, true, third_all, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context.volume.reset();
        planner.reset();
        Build(100000, row.ready);
        const uint32_t first = Record("/VIDEO_TS/VTS_01_1.VOB", 12);
        EXPECT_EQ(first, kStart);
        AddFiles(row.files);
        const uint32_t end = kStart + 12;
        target.tracks.back().nextWritableAddress = end;
        if (!row.nextWritableValid)
            target.tracks.back().flags &= ~StreamFS::kTrackFlagNwaValid;
        ASSERT_EQ(Plan(row.closeMode), row.status);
        if (row.status != 0)
            continue;
        // Planning again finds the entries it made and rebuilds them alike; the volume's own
        // planning, run again alone, finds the medium's room as the first did.
        ASSERT_EQ(Plan(row.closeMode), 0);
        ASSERT_EQ(planner->Planner::PlanVolume(context, nullptr, row.closeMode, 0), 0);
        EXPECT_EQ(Lba("/VIDEO_TS/VTS_01_1.VOB"), kStart);
        EXPECT_EQ(Size("/VIDEO_TS/VTS_01_1.VOB"), 12u * 2048);
        EXPECT_EQ(Exists("/VIDEO_TS/VTS_02_1.VOB"), row.files == two);
        if (row.files == two) {
            EXPECT_EQ(Lba("/VIDEO_TS/VTS_02_1.VOB"), kStart);
            EXPECT_EQ(Size("/VIDEO_TS/VTS_02_1.VOB"), 12u * 2048);
        }
        EXPECT_EQ(Lba("/VIDEO_TS/VTS_01_0.BUP"), end);
        // Behind the eleven backup sectors of three title sets, on the next multiple of 16.
        const uint32_t m = row.managementAfterBackups ? ((end + 11 + 15) & ~15u) : 1504;
        EXPECT_EQ(Lba("/VIDEO_RM/VIDEO_RM.IFO"), m);
        EXPECT_EQ(Lba("/VIDEO_TS/VIDEO_TS.IFO"), m + 2);
        EXPECT_EQ(planner->GetManagementAreaEnd(), row.managementAfterBackups ? m + 2 + 1 + 1 + 3 + 4 : 0);
        uint32_t address = 0;
        if (!row.ready) {
            // The remapped addresses are a recorder's.
            EXPECT_EQ(Remapped("/VIDEO_TS/VIDEO_TS.IFO", address), -97034);
            continue;
        }
        EXPECT_EQ(Volume().GetVolumeParmsPtr()->keepExistingLayout, row.managementAfterBackups ? 1u : 0u);
        ASSERT_EQ(Remapped("/VIDEO_TS/VIDEO_TS.IFO", address), 0);
        EXPECT_EQ(address, row.managementAfterBackups ? m + 2 + 1504 : m + 2);
    }
}

TEST_F(PlusVRPlannerTest, VobsComeOnlyThroughChannelsAndOnlyVobsThroughThem)
{
    Build();
    StreamFileSpec vob = At(Volume(), "/VIDEO_TS/VTS_01_1.VOB");
    BytesSource source(Pattern(4096));
    EXPECT_EQ(planner->AddFileFromDataSource(source, vob, Volume(), 0), -97037);
    StreamFS::IsoTesting::WriteBytes(scratch / "host.vob", Pattern(4096));
    EXPECT_EQ(planner->AddFileFromHostFile(FileSpec((scratch / "host.vob").string()), vob, Volume(), 0, 0), -97037);
    EXPECT_FALSE(vob.Exists());

    AddFiles({"/VIDEO_TS/VIDEO_TS.IFO"});
    StreamFileSpec ifo = At(Volume(), "/VIDEO_TS/VIDEO_TS.IFO");
    FileChannel channel;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { planner->OpenFileChannel(channel, ifo, FileSystem::kOpenWrite); }, &detail), -69011);
    EXPECT_EQ(detail, "Only VOB may be RTTD written for DVD+VR");

    // Without media flag B the channel is an ordinary one, and the management files stay.
    target.overwrite = false;
    ASSERT_EQ(planner->CreateFileOrFolder(vob, Volume(), 1), 0);
    ASSERT_EQ(ThrownNumber([&] { planner->OpenFileChannel(channel, vob, FileSystem::kOpenWrite); }), 0);
    WriteThrough(channel, Pattern(3 * 2048));
    EXPECT_TRUE(Exists("/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_EQ(Size("/VIDEO_TS/VTS_01_1.VOB"), 3u * 2048);

    // With it, opening a VOB deletes them: planning before they come back finds them missing.
    target.overwrite = true;
    AddFiles({"/VIDEO_RM/VIDEO_RM.IFO", "/VIDEO_TS/VIDEO_TS.BUP", "/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_01_0.BUP",
              "/VIDEO_RM/VIDEO_RM.BUP"});
    Record("/VIDEO_TS/VTS_01_2.VOB", 2);
    for (const std::string& path : OneTitleSet())
        EXPECT_FALSE(Exists(path)) << path;
    target.tracks.back().nextWritableAddress = planner->GetVobAreaEnd(Volume());
    EXPECT_EQ(Plan(1), -97081);
}

TEST_F(PlusVRPlannerTest, TheMenuVobKeepsWhatItsChannelRecorded)
{
    Build();
    Record("/VIDEO_TS/VTS_01_1.VOB", 12);
    AddFiles({"/VIDEO_TS/VIDEO_TS.IFO"});
    // The menu VOB is a management file itself: opening it deletes the others, not it.
    const std::vector<uint8_t> menu = Pattern(5 * 2048, 5);
    const uint32_t at = Record("/VIDEO_TS/VIDEO_TS.VOB", 5);
    EXPECT_EQ(at, kStart + 12);
    EXPECT_FALSE(Exists("/VIDEO_TS/VIDEO_TS.IFO"));
    ASSERT_EQ(Size("/VIDEO_TS/VIDEO_TS.VOB"), menu.size());
    AddFiles(OneTitleSet());
    // Its recording lies inside the recorded area that the title VOB entries are rebuilt over:
    // the layout is refused rather than the menu's entry moved away from its data.
    target.tracks.back().nextWritableAddress = kStart + 17;
    EXPECT_EQ(Plan(2), -97035);
    EXPECT_EQ(Lba("/VIDEO_TS/VIDEO_TS.VOB"), at);
    std::vector<uint8_t> onMedium(menu.size());
    uint64_t count = 0;
    ASSERT_EQ(target.stream->ReadAt(uint64_t{at} * 2048, onMedium.data(), onMedium.size(), &count), 0);
    EXPECT_EQ(onMedium, menu);
}

TEST_F(PlusVRPlannerTest, ABlankMediumGetsItsFirstTrackReserved)
{
    struct Row
    {
        const char* name;
        uint32_t creationFlags;
        bool ready, blank, recorder;
        uint32_t firstTrack;
        bool reserveResult;
        int32_t status;
        bool reserves;
        uint32_t trackKind = 2;
    };
    const Row rows[] = {
        {"blank medium", 2, true, true, true, 2295104, true, 0, true},
        {"reservation refused", 2, true, true, true, 2295104, false, -97060, true},
        {"read only", 1, true, true, true, 2295104, true, 0, false},
        {"not blank", 2, true, false, true, 2295104, true, 0, false},
        {"not ready", 2, false, true, true, 2295104, true, 0, false},
        {"first track reserved already", 2, true, true, true, 15872, true, 0, false},
        {"image file", 2, true, true, false, 2295104, true, 0, false},
        // A plain image file's device writes its one track in place.
        {"written in place", 2, true, true, true, 2295104, false, 0, false, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediumTarget medium;
        medium.ready = row.ready;
        medium.blank = row.blank;
        medium.mediaType = StreamFS::kMediaDvdPlusRw;
        medium.tracks = {OpenTrack(row.firstTrack)};
        medium.tracks.front().kind = row.trackKind;
        auto* recorder = new RecorderDouble;
        recorder->reserveResult = row.reserveResult;
        CountedPtr<rt_stream> held(recorder);
        if (row.recorder)
            medium.stream = held;
        PlusVRPlanner plusVr(&medium);
        EXPECT_EQ(plusVr.PrepareTarget(row.creationFlags), row.status);
        EXPECT_EQ(recorder->Calls({"ReserveTrack"}),
                  row.reserves ? std::vector<std::string>{"ReserveTrack 15872 1"} : std::vector<std::string>{});
    }
}

TEST(RecordingPlannerAnswers, FactoryAndFixedAnswers)
{
    struct Row
    {
        int32_t code;
        bool ready, writable;
        uint32_t fileSystems, volumeFlags, firstSector;
        bool mode4, mode2;
    };
    const Row rows[] = {
        {6, true, true, 0x402, 0x5, 1504, true, false},     {6, false, false, 0x402, 0x5, 1504, false, false},
        {7, true, true, 0x1000, 0x10, 272, true, true},     {7, false, true, 0x1000, 0x10, 10016, true, true},
        {7, true, false, 0x1000, 0x10, 272, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        MediumTarget medium;
        medium.ready = row.ready;
        medium.writable = row.writable;
        // The creation mode answers follow the medium's writability only, not blank or overwrite.
        medium.blank = false;
        medium.overwrite = false;
        std::unique_ptr<Planner> planner = CreatePlanner(0x1, row.code, &medium);
        ASSERT_NE(planner, nullptr);
        auto* dvd = dynamic_cast<DVDPlanner*>(planner.get());
        ASSERT_NE(dvd, nullptr);
        EXPECT_EQ(dynamic_cast<PlusVRPlanner*>(dvd) != nullptr, row.code == 6);
        EXPECT_EQ(dynamic_cast<DashVRPlanner*>(dvd) != nullptr, row.code == 7);
        EXPECT_EQ(planner->GetTarget(), &medium);
        EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(row.code));
        EXPECT_EQ(planner->GetFileSystemFlags(), row.fileSystems);
        EXPECT_EQ(planner->GetVolumeFlags(), row.volumeFlags);
        EXPECT_EQ(planner->GetFileSystemAreaSize(), row.firstSector);
        EXPECT_EQ(planner->AllowsCreationMode4(), row.mode4);
        EXPECT_EQ(planner->AllowsCreationMode8(), false);
        EXPECT_EQ(planner->AllowsCreationMode2(), row.mode2);
        EXPECT_EQ(dvd->GetEccBlockSize(), 16u);
        EXPECT_EQ(dvd->GetVideoFolderPath(), "/VIDEO_TS");
        EXPECT_EQ(dvd->GetSourceSectorSize(), 2048u);
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { dvd->GetPlayableRegions(); }, &detail), -69002);
        EXPECT_EQ(detail, "mPlayableRegions unitialized");
        StreamFS::VolumeParms parms;
        planner->GetVolumeParms(parms, 2);
        EXPECT_EQ(parms.zoneSize, row.firstSector);
        EXPECT_EQ(parms.identity.udfVideoRecording, 1);
        if (row.code == 6) {
            EXPECT_EQ(parms.identity.udfUseVat, 0);
            EXPECT_EQ(parms.identity.udfOmitSpaceBitmap, 1);
            EXPECT_EQ(parms.identity.udfNoSparing, 1);
            EXPECT_EQ(parms.identity.udfReadOnly, 1);
            EXPECT_EQ(parms.keepExistingLayout, row.ready ? 1u : 0u);
            EXPECT_EQ(parms.volOverwriteMedium, row.ready ? 0 : 1);
        }
    }
}

// isoinfo's extent of every file (not folder), by path.
std::map<std::string, uint32_t> IsoExtents(const std::string& listing)
{
    std::map<std::string, uint32_t> extents;
    std::string folder;
    const std::regex heading(R"(Directory listing of (\S+))");
    const std::regex line(R"(\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
    std::istringstream lines(listing);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_search(text, match, heading))
            folder = match[1].str();
        else if (text.find_first_not_of(' ') != std::string::npos && text[text.find_first_not_of(' ')] != 'd' &&
                 std::regex_search(text, match, line))
            extents[folder + match[2].str()] = static_cast<uint32_t>(std::stoul(match[1].str()));
    }
    return extents;
}

TEST_F(PlusVRPlannerTest, AWrittenImageReadsBackInIsoinfoAndUdfinfo)
{
    // The layouts that keep the file systems at the start of the medium: relocated management
    // files (close mode 1 on a recorder) are read through the remapped addresses instead.
    for (const bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready, close mode 2" : "not ready");
        const uint32_t closeMode = ready ? 2 : 1;
        context.volume.reset();
        planner.reset();
        Build(40000, ready);
        Record("/VIDEO_TS/VTS_01_1.VOB", 30);
        AddFiles(OneTitleSet());
        const uint32_t end = planner->GetVobAreaEnd(Volume());
        ASSERT_EQ(end, kStart + 30);
        target.tracks.back().nextWritableAddress = end;
        ASSERT_EQ(Plan(closeMode), 0);
        int32_t status = -1;
        std::string detail;
        ASSERT_EQ(ThrownNumber([&] { status = planner->WriteVolume(Volume(), nullptr, closeMode, 0, 2); }, &detail), 0)
            << detail;
        ASSERT_EQ(status, 0);
        context.volume.reset();
        target.stream = CountedPtr<rt_stream>();

        std::string out;
        ASSERT_TRUE(RunTool("isoinfo -l -i " + Quote(image), &out, scratch.Path())) << out;
        const std::map<std::string, uint32_t> expected = {
            {"/VIDEO_TS/VTS_01_1.VOB", kStart}, {"/VIDEO_TS/VTS_01_0.BUP", end}, {"/VIDEO_RM/VIDEO_RM.BUP", end + 3},
            {"/VIDEO_RM/VIDEO_RM.IFO", 1504},   {"/VIDEO_TS/VIDEO_TS.IFO", 1506}, {"/VIDEO_TS/VIDEO_TS.BUP", 1507},
            {"/VIDEO_TS/VTS_01_0.IFO", 1508},
        };
        EXPECT_EQ(IsoExtents(out), expected) << out;
        ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("\nudfrev=1.02\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nnumfiles=7\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nnumdirs=3\n"), std::string::npos) << out;
    }
}

} // namespace
