// The Video CD planner's layout on a described CD-R: control files at their sectors, segment play
// items from the INFO file's address on 150-sector steps, the files of the other folders after
// them, MPEG track files as Mode 2 tracks in the list the recorder is handed; the refusals, and
// the position rules where the INFO address is missing or names no sector of the disc.

#include "../planners/PlannerTestSupport.h"
#include "Planners/PlannerFactory.h"
#include "Planners/VideoCdPlanner.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;

constexpr uint32_t kCdSectors = 359849;
// The volume puts two empty sectors and the 150-sector pause before the first track's file.
constexpr uint32_t kFirstTrackGap = 152;

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// An INFO file whose first segment address is minute:second:frame (given as BCD bytes).
std::vector<uint8_t> Info(uint8_t minute, uint8_t second, uint8_t frame, uint8_t seed = 1)
{
    std::vector<uint8_t> info = Bytes(2048, seed);
    info[48] = minute;
    info[49] = second;
    info[50] = frame;
    return info;
}

class VideoCdLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        target.kind = kTargetRecorder;
        target.mediaType = StreamFS::kMediaCdRom;
        target.capacity = kCdSectors;
        target.tracks = {Track(1, 1, 0, kCdSectors, 0, 2, 0x2A, 0)};
        target.stream = CountedPtr<rt_stream>(recorder);
    }

    void Create(bool svcd)
    {
        planner = CreateVideoCdPlanner(svcd ? FormatTypes::kSuperVideoCd : FormatTypes::kVideoCd, &target);
        ASSERT_NE(planner, nullptr);
        ASSERT_EQ(BuildVolume(*context, *planner, target, 2), 0);
    }

    StreamFileSpec Spec(const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, *context->volume);
        return spec;
    }

    void Add(const std::string& path, std::vector<uint8_t> bytes)
    {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            StreamFileSpec folder = Spec(path.substr(0, slash));
            if (!folder.Exists()) {
                ASSERT_EQ(planner->CreateFileOrFolder(folder, *context->volume, 2), 0) << path;
            }
        }
        BytesSource source(std::move(bytes));
        StreamFileSpec file = Spec(path);
        ASSERT_EQ(planner->AddFileFromDataSource(source, file, *context->volume, 0), 0) << path;
    }

    // The control files of a disc kind; INFO with the given address unless `info` is false.
    void AddControlFiles(const std::string& folder, const std::string& ext, bool info = true,
                         std::vector<uint8_t> infoBytes = Info(0x00, 0x06, 0x00))
    {
        if (info)
            Add(folder + "/INFO" + ext, std::move(infoBytes));
        Add(folder + "/ENTRIES" + ext, Bytes(2048, 2));
        Add(folder + "/LOT" + ext, Bytes(65536, 3));
        Add(folder + "/PSD" + ext, Bytes(40, 4));
    }

    int32_t Plan()
    {
        int32_t status = -1;
        std::string detail;
        const int32_t thrown =
            ThrownNumber([&] { status = planner->PlanVolume(*context, nullptr, 3, 0); }, &detail);
        return thrown != 0 ? thrown : status;
    }

    uint32_t Lba(const std::string& path) { return Spec(path).GetLBA(); }

    FakeTarget target;
    RecorderDouble* recorder = new RecorderDouble;
    std::unique_ptr<Planner> planner;
    std::unique_ptr<Api::VolumeContext> context = std::make_unique<Api::VolumeContext>();
};

TEST(VideoCdPlannerCreation, FactoryCodesAndFixedAnswers)
{
    FakeTarget target;
    target.mediaType = StreamFS::kMediaCdRom;
    EXPECT_EQ(CreateVideoCdPlanner(FormatTypes::kDataDisc, &target), nullptr);
    EXPECT_EQ(CreateVideoCdPlanner(FormatTypes::kAudioCd, &target), nullptr);
    for (const auto& [type, flag] : {std::pair{FormatTypes::kVideoCd, 0x2000u}, {FormatTypes::kSuperVideoCd, 0x10000u}}) {
        std::unique_ptr<Planner> planner = CreateVideoCdPlanner(type, &target);
        ASSERT_NE(planner, nullptr);
        EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(type));
        EXPECT_EQ(planner->GetFileSystemFlags(), PlannerBits::kIso9660);
        EXPECT_EQ(planner->GetVolumeFlags(), 0x1u | flag);
        EXPECT_EQ(planner->GetFileSystemAreaSize(), 150u);
        EXPECT_FALSE(planner->AllowsCreationMode4());
        EXPECT_FALSE(planner->AllowsCreationMode8());
        target.blank = true;
        EXPECT_TRUE(planner->AllowsCreationMode2());
        target.blank = false;
        EXPECT_FALSE(planner->AllowsCreationMode2());
        StreamFS::VolumeParms parms;
        EXPECT_EQ(planner->GetVolumeParms(parms, 2).systemIdentifier, u"CD-RTOS CD-BRIDGE");
        EXPECT_EQ(parms.zoneSize, 150u);
    }
}

TEST_F(VideoCdLayout, ItemsFromTheInfoAddressOnStepsOf150)
{
    Create(false);
    AddControlFiles("/VCD", ".VCD");
    // The volume gives every item at least 300 Mode 2 sectors: one of 301 shows the step up to the
    // next multiple of 150. ITEM0002 is missing and leaves no gap of its own.
    Add("/SEGMENT/ITEM0001.DAT", Bytes(2336 * 301, 9));
    Add("/SEGMENT/ITEM0003.DAT", Bytes(2336 * 300, 9));
    Add("/SEGMENT/ITEM0004.DAT", Bytes(2336 * 300, 9));
    Add("/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5));
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(Lba("/VCD/INFO.VCD"), 150u);
    EXPECT_EQ(Lba("/VCD/ENTRIES.VCD"), 151u);
    EXPECT_EQ(Lba("/VCD/LOT.VCD"), 152u);
    EXPECT_EQ(Lba("/VCD/PSD.VCD"), 184u);
    EXPECT_EQ(Lba("/SEGMENT/ITEM0001.DAT"), 300u);
    EXPECT_EQ(Lba("/SEGMENT/ITEM0003.DAT"), 750u);
    EXPECT_EQ(Lba("/SEGMENT/ITEM0004.DAT"), 1050u);
    // The items end at 1350, a multiple of 150: the first track's pause starts there, and the
    // track follows it where the volume finds room.
    const uint32_t track = Lba("/MPEGAV/AVSEQ01.DAT");
    EXPECT_GE(track, 1350 + kFirstTrackGap);
    ASSERT_EQ(recorder->plannedTracks.size(), 2u);
    const StreamFS::TrackRecord& first = recorder->plannedTracks[0];
    EXPECT_EQ(first.trackNumber, 1u);
    EXPECT_EQ(first.FirstFragmentStart(), 0u);
    EXPECT_EQ(first.FirstFragmentLength(), track - 150);
    const StreamFS::TrackRecord& second = recorder->plannedTracks[1];
    EXPECT_EQ(second.trackNumber, 2u);
    EXPECT_EQ(second.FirstFragmentStart(), track);
    for (const StreamFS::TrackRecord& t : recorder->plannedTracks) {
        EXPECT_EQ(t.mediaValueC, 2u) << "Mode 2 data";
        EXPECT_EQ(t.kind, 8u) << "write type";
        EXPECT_EQ(t.mediaValueE, 150u) << "pregap";
    }
}

TEST_F(VideoCdLayout, TracksFromAvseqOrMusicUntilBothAreMissing)
{
    // A Super Video CD with /MPEGAV, a Video CD with only /MPEG2: both names serve both kinds.
    struct Case
    {
        bool svcd;
        const char* mpeg;
    };
    for (const Case& c : {Case{true, "/MPEGAV"}, Case{false, "/MPEG2"}}) {
        SCOPED_TRACE(c.mpeg);
        context = std::make_unique<Api::VolumeContext>();
        recorder->plannedTracks.clear();
        Create(c.svcd);
        const VCDPlanner::VcdNames names = VCDPlanner::GetVcdNames(c.svcd);
        const std::string s = names.streamExtension;
        AddControlFiles(names.folder, names.controlExtension);
        Add(std::string(c.mpeg) + "/AVSEQ01" + s, Bytes(2336 * 400, 5));
        Add(std::string(c.mpeg) + "/MUSIC02" + s, Bytes(2336 * 400, 6));
        // Numbers 03 are missing: 04 is never a track.
        Add(std::string(c.mpeg) + "/AVSEQ04" + s, Bytes(2336 * 400, 7));
        ASSERT_EQ(Plan(), 0);
        EXPECT_EQ(Lba(std::string(names.folder) + "/PSD" + names.controlExtension), 184u);
        ASSERT_EQ(recorder->plannedTracks.size(), 3u);
        const uint32_t one = Lba(std::string(c.mpeg) + "/AVSEQ01" + s);
        const uint32_t two = Lba(std::string(c.mpeg) + "/MUSIC02" + s);
        EXPECT_EQ(recorder->plannedTracks[1].FirstFragmentStart(), one);
        EXPECT_EQ(recorder->plannedTracks[2].FirstFragmentStart(), two);
        // The second track's pre-gap (two empty sectors, which the first track takes in, and the
        // 150-sector pause) lies between the files, so the recorder puts the start where the file is.
        const uint32_t oneLength = recorder->plannedTracks[1].FirstFragmentLength();
        EXPECT_EQ(oneLength, Spec(std::string(c.mpeg) + "/AVSEQ01" + s).GetSize() / 2336 + 2);
        EXPECT_EQ(one + oneLength + 150, two);
        EXPECT_EQ(recorder->plannedTracks[2].FirstFragmentStart(),
                  recorder->plannedTracks[1].FirstFragmentStart() + oneLength + 150);
        EXPECT_GE(recorder->plannedTracks[2].FirstFragmentLength(), 400u);
        EXPECT_EQ(recorder->plannedTracks[0].FirstFragmentLength(), one - 150);
    }
}

TEST_F(VideoCdLayout, OtherFoldersFollowTheItemsAndEarlierFilesStay)
{
    Create(false);
    AddControlFiles("/VCD", ".VCD");
    Add("/SEGMENT/ITEM0001.DAT", Bytes(23360, 9));
    Add("/EXT/PSD_X.VCD", Bytes(40, 10));
    Add("/EXT/DEEP/NOTES.TXT", Bytes(5000, 11));
    Add("/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5));
    // The volume puts this one early; a plain root file is left where the volume puts it.
    Add("/README.TXT", Bytes(100, 12));
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(Lba("/SEGMENT/ITEM0001.DAT"), 300u);
    // The item takes 300 sectors: three sectors and one from 600 on, in the folder's order; the
    // track's pause after them.
    const uint32_t notes = Lba("/EXT/DEEP/NOTES.TXT");
    const uint32_t psd = Lba("/EXT/PSD_X.VCD");
    EXPECT_TRUE((notes == 600 && psd == 603) || (psd == 600 && notes == 601)) << notes << " " << psd;
    EXPECT_GE(Lba("/MPEGAV/AVSEQ01.DAT"), 604 + kFirstTrackGap);
}

TEST_F(VideoCdLayout, RefusalsLeaveTheLayoutAlone)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> omitted;
        int32_t status;
        uint32_t infoSector; // where INFO lies afterwards
    };
    const std::vector<Case> cases = {
        {"no MPEG folder", {"/MPEGAV/AVSEQ01.DAT"}, -97083, 0},
        {"no LOT", {"/VCD/LOT.VCD"}, -97081, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context = std::make_unique<Api::VolumeContext>();
        Create(false);
        std::map<std::string, std::vector<uint8_t>> files = {
            {"/VCD/INFO.VCD", Info(0, 6, 0)},  {"/VCD/ENTRIES.VCD", Bytes(2048, 2)},
            {"/VCD/LOT.VCD", Bytes(65536, 3)}, {"/VCD/PSD.VCD", Bytes(40, 4)},
            {"/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5)},
        };
        for (const std::string& path : c.omitted)
            files.erase(path);
        for (auto& [path, bytes] : files)
            Add(path, bytes);
        const uint32_t before = Lba("/VCD/INFO.VCD");
        EXPECT_EQ(Plan(), c.status);
        EXPECT_EQ(Lba("/VCD/INFO.VCD"), c.infoSector != 0 ? c.infoSector : before);
        EXPECT_TRUE(recorder->plannedTracks.empty());
    }
}

TEST_F(VideoCdLayout, ARecorderRefusingTheTrackListStopsThePlan)
{
    Create(false);
    AddControlFiles("/VCD", ".VCD");
    Add("/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5));
    recorder->setTrackListResult = -1;
    EXPECT_EQ(Plan(), -97060);
    EXPECT_EQ(planner->GetPlannedCloseMode(), 0u) << "nothing planned to write";
}

TEST_F(VideoCdLayout, PositionWithoutAUsableInfoAddress)
{
    // PSD (40 bytes) ends at 185: without an address the items start there, and an address
    // before 00:02:00 would wrap to the end of the disc. An item takes at least 300 sectors.
    struct Case
    {
        const char* name;
        bool info;
        std::vector<uint8_t> infoBytes;
        bool items;
        int32_t status;
        uint32_t itemSector;
        uint32_t trackSector;
    };
    const std::vector<Case> cases = {
        {"no INFO, items", false, {}, true, 0, 185, 600 + kFirstTrackGap},
        {"no INFO, no items", false, {}, false, 0, 0, 300 + kFirstTrackGap},
        {"00:00:00, no items", true, Info(0, 0, 0), false, 0, 0, 300 + kFirstTrackGap},
        {"00:01:74, no items", true, Info(0, 0x01, 0x74), false, 0, 0, 300 + kFirstTrackGap},
        {"00:01:00 with items", true, Info(0, 0x01, 0), true, -97030, 0, 0},
        {"INFO too short", true, Bytes(50, 1), true, 0, 185, 600 + kFirstTrackGap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context = std::make_unique<Api::VolumeContext>();
        recorder->plannedTracks.clear();
        Create(false);
        AddControlFiles("/VCD", ".VCD", c.info, c.infoBytes);
        if (!c.info) {
            // Made by the data planner's own body, the file is there but the planner keeps no copy.
            BytesSource source(Info(0, 6, 0));
            StreamFileSpec file = Spec("/VCD/INFO.VCD");
            ASSERT_EQ(dynamic_cast<VCDPlanner&>(*planner).DefaultDataPlanner::AddFileFromDataSource(source, file, *context->volume, 0), 0);
        }
        if (c.items)
            Add("/SEGMENT/ITEM0001.DAT", Bytes(23360, 9));
        Add("/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5));
        const uint32_t itemBefore = c.items ? Lba("/SEGMENT/ITEM0001.DAT") : 0;
        const uint32_t trackBefore = Lba("/MPEGAV/AVSEQ01.DAT");
        ASSERT_EQ(Plan(), c.status);
        EXPECT_EQ(Lba("/VCD/PSD.VCD"), 184u);
        if (c.status != 0) {
            EXPECT_EQ(Lba("/SEGMENT/ITEM0001.DAT"), itemBefore) << "nothing moves";
            EXPECT_EQ(Lba("/MPEGAV/AVSEQ01.DAT"), trackBefore);
            EXPECT_TRUE(recorder->plannedTracks.empty());
            continue;
        }
        if (c.items) {
            EXPECT_EQ(Lba("/SEGMENT/ITEM0001.DAT"), c.itemSector);
        }
        EXPECT_EQ(Lba("/MPEGAV/AVSEQ01.DAT"), c.trackSector);
        ASSERT_EQ(recorder->plannedTracks.size(), 2u);
        EXPECT_LT(recorder->plannedTracks[0].FirstFragmentLength(), kCdSectors) << "no wrapped length";
    }
}

TEST_F(VideoCdLayout, TheSecondInfoReplacesTheFirst)
{
    Create(false);
    AddControlFiles("/VCD", ".VCD", true, Info(0, 0x04, 0, 1));
    // Added again through the other path, a host file, with another address: only it counts.
    const fs::path scratch = testsupport::MakeUniqueTempFolder("vcd_info");
    const fs::path host = scratch / "info.vcd";
    const std::vector<uint8_t> second = Info(0, 0x06, 0, 77);
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(second.data()), 2048);
    StreamFileSpec info = Spec("/vcd/info.vcd");
    ASSERT_EQ(planner->AddFileFromHostFile(FileSpec(host.string()), info, *context->volume, 0, 0), 0);
    fs::remove_all(scratch);
    Add("/SEGMENT/ITEM0001.DAT", Bytes(23360, 9));
    Add("/MPEGAV/AVSEQ01.DAT", Bytes(2336 * 20, 5));
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(Lba("/SEGMENT/ITEM0001.DAT"), 300u) << "00:06:00, not 00:04:00";
    auto* vcd = dynamic_cast<VCDPlanner*>(planner.get());
    ASSERT_NE(vcd, nullptr);
    ASSERT_NE(vcd->GetInfoSource(), nullptr);
    std::vector<uint8_t> copy(2048);
    uint64_t count = 0;
    ASSERT_EQ(vcd->GetInfoSource()->GetStream()->ReadAt(0, copy.data(), copy.size(), &count), 0);
    EXPECT_EQ(copy, second);
    EXPECT_EQ(Spec("/VCD/INFO.VCD").GetSize(), 2048u);
}

TEST_F(VideoCdLayout, AudioFoldersInTheHostTreeAreRefused)
{
    const fs::path root = testsupport::MakeUniqueTempFolder("vcd_tree");
    fs::create_directories(root / "MPEGAV");
    std::ofstream(root / "MPEGAV" / "AVSEQ01.DAT") << "x";
    Create(false);
    StreamFileSpec volumeRoot(context->volume->GetRootFolder());
    // An empty CDDA folder is no audio.
    fs::create_directories(root / "CDDA");
    EXPECT_EQ(planner->AddFolderFromHostFolder(FileSpec(root.string()), volumeRoot, *context->volume, 0, 0), 0);
    for (const char* folder : {"CDDA", "KARAOKE"}) {
        SCOPED_TRACE(folder);
        context = std::make_unique<Api::VolumeContext>();
        Create(false);
        StreamFileSpec freshRoot(context->volume->GetRootFolder());
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "TRACK01.WAV") << "audio";
        EXPECT_EQ(planner->AddFolderFromHostFolder(FileSpec(root.string()), freshRoot, *context->volume, 0, 0), -97015);
        EXPECT_FALSE(Spec("/MPEGAV").Exists()) << "nothing added";
        // Below the root the folders are ordinary folders.
        StreamFileSpec sub = Spec("/SUB");
        EXPECT_EQ(planner->AddFolderFromHostFolder(FileSpec(root.string()), sub, *context->volume, 0, 0), 0);
        EXPECT_TRUE(Spec(std::string("/SUB/") + folder).Exists());
        fs::remove_all(root / folder);
    }
    fs::remove_all(root);
}

} // namespace
