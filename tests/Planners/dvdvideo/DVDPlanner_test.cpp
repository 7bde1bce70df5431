// The DVD-Video planner's own answers: its fixed answers and volume parameters, its properties, the
// cached copies of the information files a VIDEO_TS tree brings (also when one is replaced or
// refused), the file placement helpers and the break it hands a recorder.
#include "../planners/PlannerTestSupport.h"

#include "Planners/DataSource.h"
#include "Planners/PlannerFactory.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "support/DvdAuthorTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;

// Loads the cached copy and reads it whole through its stream; the size is asked for only after
// Load, and a short read fails the test.
std::vector<uint8_t> CachedBytes(DataSourceCached& cached)
{
    cached.Load();
    std::vector<uint8_t> bytes(cached.GetSize());
    uint64_t count = 0;
    EXPECT_EQ(cached.GetStream()->ReadAt(0, bytes.data(), bytes.size(), &count), 0);
    EXPECT_EQ(count, bytes.size());
    return bytes;
}

// Directory iteration has no fixed order, so the names are sorted to make the tests run through
// them alike each time.
std::vector<std::string> VideoTsNames(const dvdtest::DvdTree& tree)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree.videoTs))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own target, context and planner. The context has no volume until Build has
// run, and the helpers that take a path or add files dereference that volume, so Build comes
// first.
class DVDPlannerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    void SetUp() override { planner = std::make_unique<DVDPlanner>(&target); }

    void Build() { ASSERT_EQ(BuildVolume(context, *planner, target, 2), 0); }

    // Looks the path up at the moment of the call; tests ask for a new spec after a change instead
    // of keeping an old one.
    StreamFileSpec Spec(const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, *context.volume);
        return spec;
    }

    // With `flags` 0 an existing file at `path` is refused with -97080; with 2 it is replaced.
    int32_t AddHost(const fs::path& host, const std::string& path, uint8_t flags = 0)
    {
        StreamFileSpec file = Spec(path);
        return planner->AddFileFromHostFile(FileSpec(host.string()), file, *context.volume, flags, 0);
    }

    int32_t AddTree(const dvdtest::DvdTree& tree, uint8_t flags = 0)
    {
        StreamFileSpec folder = Spec("/VIDEO_TS");
        return planner->AddFolderFromHostFolder(FileSpec(tree.videoTs.string()), folder, *context.volume, flags, 0);
    }

    int32_t Set(uint32_t id, const void* value, uint32_t size)
    {
        return planner->SetProperty(context, id, size, value, 0, 0, 0);
    }

    int32_t Get(uint32_t id, void* buffer, uint32_t size, uint32_t& length)
    {
        return planner->GetProperty(context, id, size, buffer, &length, 0, 0, 0);
    }

    uint32_t GetU32(uint32_t id)
    {
        // Starts at a value none of the tests expects, so a call that leaves the buffer alone
        // cannot pass for an answer of 0.
        uint32_t value = 0xDEADBEEF, length = 0;
        EXPECT_EQ(Get(id, &value, 4, length), 0) << id;
        EXPECT_EQ(length, 4u) << id;
        return value;
    }

    // Declared before the planner, which keeps a pointer to it: members are destroyed in reverse
    // order, so the target is still there when the planner goes.
    FakeTarget target;
    Api::VolumeContext context;
    std::unique_ptr<DVDPlanner> planner;
};

// A property record of a QS_String followed by a word at `wordAt` (32 bytes).
struct StringRecord
{
    // Zeroed first, so bytes covered by neither the string nor the word are 0.
    uint8_t bytes[32] = {};
    // Owns the characters that the QS_String inside `bytes` points to. A copied record would still
    // point into the text of the one it was copied from, so records are built in place and passed
    // on by their bytes.
    std::string text;

    // The two offsets place the string and the word, since the properties differ in their order.
    // The parts must not overlap and must end within the 32 bytes.
    StringRecord(std::string path, uint32_t word, size_t stringAt, size_t wordAt) : text(std::move(path))
    {
        QS_String string{QS_StringType_Utf8, 0, text.size(), text.data()};
        std::memcpy(bytes + stringAt, &string, sizeof string);
        std::memcpy(bytes + wordAt, &word, sizeof word);
    }
};

// The layout property 258 takes: the string first, the word at 24. The offset is in bytes,
// although the planner answers in sectors.
StringRecord LayerBreakRecord(const std::string& path, uint32_t byteOffset)
{
    return StringRecord(path, byteOffset, 0, 24);
}

TEST_F(DVDPlannerTest, FixedAnswersAndVolumeParameters)
{
    EXPECT_EQ(planner->GetFormatType(), 5u);
    EXPECT_EQ(planner->GetFileSystemFlags(), 0x402u);
    EXPECT_EQ(planner->GetVolumeFlags(), 0x5u);
    EXPECT_EQ(planner->GetFileSystemAreaSize(), 1504u);
    EXPECT_EQ(planner->GetEccBlockSize(), 16u);
    EXPECT_EQ(planner->GetVideoFolderPath(), "/VIDEO_TS");
    EXPECT_EQ(planner->GetSourceSectorSize(), 2048u);
    EXPECT_TRUE(planner->GetLayerBreakFiles().empty());

    // Creation modes: only a blank or overwritable medium may be prepared for a new session.
    const struct
    {
        // The expected `mode2` is true just where the medium is writable and also blank or
        // overwritable.
        bool writable, blank, overwrite, mode2;
    } media[] = {{true, true, false, true}, {true, false, true, true}, {true, false, false, false},
                 {false, true, false, true}, {false, false, false, false}};
    for (const auto& medium : media) {
        // The same planner is asked in each round, so its answers have to follow the target's
        // present state and not one read at construction.
        target.writable = medium.writable;
        target.blank = medium.blank;
        target.overwrite = medium.overwrite;
        EXPECT_FALSE(planner->AllowsCreationMode4());
        EXPECT_FALSE(planner->AllowsCreationMode8());
        EXPECT_EQ(planner->AllowsCreationMode2(), medium.mode2) << medium.blank << medium.overwrite;
    }

    target.mediaType = StreamFS::kMediaDvdPlusRDl;
    target.tracks = {Track(1, 1, 0, 4000000, 0, 2, 0x2A, 0), Track(2, 1, 4000000, 10, 0, 2, 0x2A, 0)};
    StreamFS::VolumeParms parms;
    // These three start at values the planner must not leave standing: the zone size has to become
    // 1504, the other two have to return to their defaults.
    parms.zoneSize = 7;
    parms.identity.udfUseVat = 1;
    parms.volReadOnly = 1;
    planner->GetVolumeParms(parms, PlannerFlags::kCreateReadOnly);
    // Untouched parameters serve as the yardstick for the fields the planner leaves at their
    // defaults, so the test does not repeat those values.
    const StreamFS::VolumeParms defaults;
    EXPECT_EQ(parms.mediaType, static_cast<uint32_t>(StreamFS::kMediaDvdPlusRDl));
    ASSERT_EQ(parms.trackList.size(), 2u);
    EXPECT_EQ(parms.trackList[1].start, 4000000u);
    EXPECT_EQ(parms.zoneSize, 1504u);
    EXPECT_EQ(parms.identity.udfVideoRecording, 1);
    EXPECT_EQ(parms.identity.udfOmitSpaceBitmap, 1);
    EXPECT_EQ(parms.identity.udfNoSparing, 1);
    // Creating read-only shows in the identity's flags, while `volReadOnly` itself is expected at
    // its default further down.
    EXPECT_EQ(parms.identity.udfReadOnly, 1);
    EXPECT_EQ(parms.identity.readOnlyPermissions, 1);
    EXPECT_EQ(parms.identity.udfMarkPlacement, 1);
    EXPECT_EQ(parms.identity.udfUseVat, defaults.identity.udfUseVat);
    EXPECT_EQ(parms.identity.udfDuplicateMetadata, defaults.identity.udfDuplicateMetadata);
    EXPECT_EQ(parms.volReadOnly, defaults.volReadOnly);
    EXPECT_EQ(parms.udfContiguousFiles, defaults.udfContiguousFiles);
}

// 0xFF stands for a region mask that was never set: the property reports it as it is, while
// GetPlayableRegions throws on it.
TEST_F(DVDPlannerTest, PlayableRegionsAreCheckedUntilSet)
{
    uint8_t byte = 0;
    uint32_t length = 0;
    ASSERT_EQ(Get(1025, &byte, 1, length), 0);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(length, 1u);
    const struct
    {
        uint8_t value;
        // The last row sets 0xFF again after valid masks, which must bring back the refusal; 0x00
        // is a valid mask and passes.
        bool passes;
    } cases[] = {{0xFF, false}, {0xFE, true}, {0x00, true}, {0xFF, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(Set(1025, &c.value, 1), 0);
        std::string detail;
        uint8_t answered = 0;
        const int32_t thrown = ThrownNumber([&] { answered = planner->GetPlayableRegions(); }, &detail);
        if (c.passes) {
            EXPECT_EQ(thrown, 0) << int(c.value);
            EXPECT_EQ(answered, c.value);
        } else {
            EXPECT_EQ(thrown, -69002) << int(c.value);
            EXPECT_EQ(detail, "mPlayableRegions unitialized");
        }
        ASSERT_EQ(Get(1025, &byte, 1, length), 0);
        EXPECT_EQ(byte, c.value);
    }
    // A size of 0 is refused even though a value pointer is given.
    EXPECT_EQ(Set(1025, &byte, 0), -97038);
}

// Covers the order of the argument checks, the sizes of the records, and how setting one property
// can fill in another.
TEST_F(DVDPlannerTest, PropertyRecordsAndSizes)
{
    Build();
    const uint32_t one = 1, two = 2, handle = 77, offset = 4000;
    uint8_t buffer[8] = {};
    uint32_t length = 0;

    // Gets: a missing buffer or size word first, then the size, which is reported.
    for (uint32_t id : {2u, 1025u, 1026u, 4098u}) {
        EXPECT_EQ(planner->GetProperty(context, id, 8, nullptr, &length, 0, 0, 0), -97038) << id;
        EXPECT_EQ(planner->GetProperty(context, id, 8, buffer, nullptr, 0, 0, 0), -97038) << id;
    }
    // Cleared so that the 4 below can only come from the failing call, which reports the size it
    // needs along with its error.
    length = 0;
    EXPECT_EQ(Get(2, buffer, 3, length), -97010);
    EXPECT_EQ(length, 4u);

    // Sets too small for their record change nothing.
    const StringRecord request = LayerBreakRecord("/VIDEO_TS/VTS_01_1.VOB", 4096);
    // Each size is one byte short of its record; the last row has the right size but no value.
    const struct
    {
        uint32_t id;
        const void* value;
        uint32_t size;
    } small[] = {{2, &handle, 3}, {1026, &one, 3}, {4098, &offset, 3}, {258, request.bytes, 31},
                 {4097, request.bytes, 31}, {2, nullptr, 4}};
    for (const auto& c : small)
        EXPECT_EQ(Set(c.id, c.value, c.size), -97038) << c.id;
    // Still 0 after the refused sets. Reading 4098 here also matters for later: its being unset is
    // what lets property 2 fill it in.
    EXPECT_EQ(GetU32(2), 0u);
    EXPECT_EQ(GetU32(4098), 0u);
    EXPECT_TRUE(planner->GetLayerBreakFiles().empty());

    // ECC alignment: 0 or 1.
    EXPECT_EQ(Set(1026, &two, 4), -97038);
    EXPECT_EQ(GetU32(1026), 0u);
    ASSERT_EQ(Set(1026, &one, 4), 0);
    EXPECT_EQ(GetU32(1026), 1u);

    // The source volume brings the volume's first file sector as the source offset while none was set.
    ASSERT_EQ(Set(2, &handle, 4), 0);
    EXPECT_EQ(GetU32(2), 77u);
    EXPECT_EQ(GetU32(4098), 1504u);
    // A new planner on the same volume takes the two properties in the other order: the offset of
    // 4000 set first must survive the setting of the source volume.
    DVDPlanner second(&target);
    ASSERT_EQ(second.SetProperty(context, 4098, 4, &offset, 0, 0, 0), 0);
    ASSERT_EQ(second.SetProperty(context, 2, 4, &handle, 0, 0, 0), 0);
    uint32_t kept = 0;
    ASSERT_EQ(second.GetProperty(context, 4098, 4, &kept, &length, 0, 0, 0), 0);
    EXPECT_EQ(kept, 4000u);

    // Free blocks in ECC-sized units of the volume.
    const uint32_t freeBlocks = GetU32(4);
    EXPECT_EQ(freeBlocks, context.volume->GetNumFreeBlocks(1024, 16, 0));
    EXPECT_GT(freeBlocks, 0u);

    // The title set to replace and the folder of its files.
    const StringRecord replacement("/host/VTS_02", 2, 8, 0);
    // Here the number comes first, at 0, and the string follows at 8, the reverse of the layer
    // break record.
    ASSERT_EQ(Set(4097, replacement.bytes, 32), 0);
    EXPECT_EQ(planner->GetTitleSetNumber(), 2);
    EXPECT_EQ(planner->GetTitleSetFolder(), "/host/VTS_02");
    // Properties the planner does not answer go to the base.
    EXPECT_EQ(Set(4097 + 100, &one, 4), -97038);
    EXPECT_EQ(Get(257, buffer, 4, length), -97013);
}

TEST_F(DVDPlannerTest, LayerBreakRequestsAreSectorsIntoTheirFile)
{
    Build();
    // Both flags are put into the state opposite to what a successful request leaves, so the
    // refused request can be seen to touch neither.
    context.modified = false;
    context.prepared = true;
    // 1000 is not a multiple of 2048, so it names no sector start and the request is refused.
    EXPECT_EQ(Set(258, LayerBreakRecord("/VIDEO_TS/VTS_01_1.VOB", 1000).bytes, 32), -97038);
    EXPECT_TRUE(planner->GetLayerBreakFiles().empty());
    EXPECT_FALSE(context.modified);
    ASSERT_EQ(Set(258, LayerBreakRecord("/VIDEO_TS/VTS_01_1.VOB", 4096).bytes, 32), 0);
    // 4096 bytes are sector 2 of the file.
    EXPECT_EQ(planner->GetLayerBreakFiles(), (PlacementList{{"/VIDEO_TS/VTS_01_1.VOB", 2}}));
    EXPECT_TRUE(context.modified) << "the next flush plans again";
    EXPECT_FALSE(context.prepared);
    // An offset of 0 is a valid request, and a second request is added to the list at this point;
    // the limit on their number is applied in ComputeLayoutBase.
    ASSERT_EQ(Set(258, LayerBreakRecord("/VIDEO_TS/VTS_02_1.VOB", 0).bytes, 32), 0);
    EXPECT_EQ(planner->GetLayerBreakFiles(),
              (PlacementList{{"/VIDEO_TS/VTS_01_1.VOB", 2}, {"/VIDEO_TS/VTS_02_1.VOB", 0}}));
}

// A break the layout chose stands for the client's request only while there is none: a request
// made afterwards replaces it and is not a second request.
TEST_F(DVDPlannerTest, ChosenBreakGivesWayToARequest)
{
    Build();
    const PlacementList list{{"/VIDEO_TS/VIDEO_TS.IFO", 0}, {"/VIDEO_TS/VTS_01_1.VOB", 30000}};
    planner->SetChosenLayerBreak(PlacementEntry{"/VIDEO_TS/VTS_01_1.VOB", 96});
    EXPECT_EQ(planner->GetLayerBreakFiles(), (PlacementList{{"/VIDEO_TS/VTS_01_1.VOB", 96}}));
    // The chosen break lies at 1504 + 30000 + 96 = 31600, a multiple of 16 already, so the base
    // does not move.
    EXPECT_EQ(planner->ComputeLayoutBase(list, *context.volume), 1504u);

    // 100 sectors in: 1504 + 30000 + 100 = 31604, which is 12 short of the next multiple of 16,
    // and the whole block moves up by those 12.
    ASSERT_EQ(Set(258, LayerBreakRecord("/VIDEO_TS/VTS_01_1.VOB", 100 * 2048).bytes, 32), 0);
    EXPECT_EQ(planner->GetLayerBreakFiles(), (PlacementList{{"/VIDEO_TS/VTS_01_1.VOB", 100}}));
    uint32_t base = 0;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { base = planner->ComputeLayoutBase(list, *context.volume); }, &detail), 0)
        << detail;
    EXPECT_EQ(base, 1516u) << "31604 moves up to the ECC block at 31616";

    // Two requests of the client's own are refused as before.
    ASSERT_EQ(Set(258, LayerBreakRecord("/VIDEO_TS/VTS_01_1.VOB", 0).bytes, 32), 0);
    EXPECT_EQ(ThrownNumber([&] { planner->ComputeLayoutBase(list, *context.volume); }, &detail), -69011);
    EXPECT_EQ(detail, "More than 2 layers not supported.");
}

// Every file of the tree must reach the volume with its host size, but only IFO and BUP files get
// a cached copy, which is found by full path as well as by bare name.
TEST_F(DVDPlannerTest, TreeAddCachesTheInformationFilesOnly)
{
    Build();
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    ASSERT_EQ(AddTree(tree), 0);
    size_t informationFiles = 0;
    for (const std::string& name : VideoTsNames(tree)) {
        const std::string path = "/VIDEO_TS/" + name;
        StreamFileSpec file = Spec(path);
        ASSERT_TRUE(file.Exists()) << path;
        StreamFS::StreamFileInfo info;
        file.GetFileInfo(info);
        EXPECT_EQ(info.size, fs::file_size(tree.videoTs / name)) << path;
        DataSourceCached* cached = planner->FindCachedSource(path);
        if (!DVDPlanner::IsIfoOrBupFile(name)) {
            EXPECT_EQ(cached, nullptr) << path;
            continue;
        }
        ++informationFiles;
        ASSERT_NE(cached, nullptr) << path;
        EXPECT_EQ(cached->GetName(), name);
        // Both lookups must give the same object; two copies would let a patch reach one and a
        // read the other.
        EXPECT_EQ(planner->FindCachedSource(name), cached);
        EXPECT_EQ(CachedBytes(*cached), tree.ReadFile(name)) << path;
    }
    EXPECT_GE(informationFiles, 4u);
    EXPECT_EQ(planner->GetCachedSourceCount(), informationFiles);
    // Names compare exactly; the extension is recognised in any case.
    EXPECT_EQ(planner->FindCachedSource("video_ts.ifo"), nullptr);
    EXPECT_EQ(planner->FindCachedSource("/VIDEO_TS/video_ts.ifo"), nullptr);
    // The extension alone decides about caching: an information file outside /VIDEO_TS is cached
    // too, and the VOB added next leaves the count as it is.
    ASSERT_EQ(AddHost(tree.videoTs / "VTS_01_0.IFO", "/extra.ifo"), 0);
    EXPECT_NE(planner->FindCachedSource("/extra.ifo"), nullptr);
    ASSERT_EQ(AddHost(tree.videoTs / "VTS_01_1.VOB", "/extra.vob"), 0);
    EXPECT_EQ(planner->FindCachedSource("/extra.vob"), nullptr);
    EXPECT_EQ(planner->GetCachedSourceCount(), informationFiles + 1);
    for (const char* path : {"x.IFO", "x.bup", "/a/b.Ifo", "VTS_01_0.BUP"})
        EXPECT_TRUE(DVDPlanner::IsIfoOrBupFile(path)) << path;
    // Only the extension of the last path component counts, so a folder named like an information
    // file does not match, nor does a bare "IFO".
    for (const char* path : {"x.VOB", "IFO", "x.IFO.bak", "x.IF", "/a.ifo/b"})
        EXPECT_FALSE(DVDPlanner::IsIfoOrBupFile(path)) << path;
}

// A second tree's information file over the first: whatever way it replaces the file, the planner
// reads and patches the new copy; a refused one leaves the first copy the only one.
TEST_F(DVDPlannerTest, ReplacedInformationFileIsTheOneRead)
{
    const dvdtest::DvdTree& first = dvdtest::PalTitleTree();
    const dvdtest::DvdTree& second = dvdtest::VideoManagerTree();
    // If the two trees had equal contents here, the comparisons below could not tell the new copy
    // from the old one.
    ASSERT_NE(first.ReadFile("VIDEO_TS.IFO"), second.ReadFile("VIDEO_TS.IFO"));
    const std::string ifo = "/VIDEO_TS/VIDEO_TS.IFO";
    const std::string bup = "/VIDEO_TS/VIDEO_TS.BUP";

    enum class Way { ReplaceBit, DeleteAndAdd, Refused, FolderReplace };
    for (Way way : {Way::ReplaceBit, Way::DeleteAndAdd, Way::Refused, Way::FolderReplace}) {
        SCOPED_TRACE(static_cast<int>(way));
        // Each way begins with a new volume and planner, so no cached copy of the previous round
        // can satisfy the lookups.
        context.volume.reset();
        planner = std::make_unique<DVDPlanner>(&target);
        Build();
        ASSERT_EQ(AddTree(first), 0);
        const size_t count = planner->GetCachedSourceCount();
        // Only the refused add leaves the first tree's files in force.
        const dvdtest::DvdTree& expected = way == Way::Refused ? first : second;
        switch (way) {
        case Way::ReplaceBit:
            // Flag 2 lets the add replace the existing file; the copy cached for it has to be
            // exchanged as well.
            ASSERT_EQ(AddHost(second.videoTs / "VIDEO_TS.IFO", ifo, 2), 0);
            ASSERT_EQ(AddHost(second.videoTs / "VIDEO_TS.BUP", bup, 2), 0);
            break;
        case Way::DeleteAndAdd:
            for (const std::string& path : {ifo, bup}) {
                // After the delete the add needs no replace flag, yet the planner must not answer
                // with the copy of the deleted file.
                Spec(path).Delete();
                ASSERT_EQ(AddHost(second.videoTs / fs::path(path).filename(), path), 0);
            }
            break;
        case Way::Refused: {
            ASSERT_EQ(AddHost(second.videoTs / "VIDEO_TS.IFO", ifo), -97080);
            // The refusal is checked on both ways in: the IFO comes from a host file, the BUP from
            // a data source.
            BytesSource source(second.ReadFile("VIDEO_TS.BUP"));
            StreamFileSpec file = Spec(bup);
            ASSERT_EQ(planner->AddFileFromDataSource(source, file, *context.volume, 0), -97080);
            break;
        }
        case Way::FolderReplace:
            ASSERT_EQ(AddTree(second, 2), 0);
            break;
        }
        // Adding a whole second folder can bring information files the first tree does not have,
        // so the count is compared only for the other ways.
        if (way != Way::FolderReplace) {
            EXPECT_EQ(planner->GetCachedSourceCount(), count) << "one copy per volume file";
        }
        // Loading comes after the replacement, so the bytes read below are those of whichever
        // copies the planner kept.
        planner->LoadCachedSources();
        for (const std::string& path : {ifo, bup}) {
            const std::string name = fs::path(path).filename().string();
            DataSourceCached* cached = planner->FindCachedSource(path);
            ASSERT_NE(cached, nullptr) << path;
            EXPECT_EQ(planner->FindCachedSource(name), cached) << path;
            EXPECT_EQ(CachedBytes(*cached), expected.ReadFile(name)) << path;
            StreamFS::StreamFileInfo info;
            Spec(path).GetFileInfo(info);
            EXPECT_EQ(info.size, expected.ReadFile(name).size()) << path;
        }
    }
}

// First the direct placing of host files at a sector, then the queue: QueueFile gives out offsets
// and PlaceQueuedFiles turns them into sectors by adding a base.
TEST_F(DVDPlannerTest, HostFilesAtSectorsAndQueuedPlacement)
{
    Build();
    const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();
    const fs::path host = tree.videoTs / "VTS_01_0.IFO";
    const uint32_t sectors = static_cast<uint32_t>((fs::file_size(host) + 2047) / 2048);

    EXPECT_EQ(planner->AddHostFileAt((tree.videoTs / "missing").string(), "/A.IFO", 3000, *context.volume, false),
              -97081);
    EXPECT_FALSE(Spec("/A.IFO").Exists());
    ASSERT_EQ(planner->AddHostFileAt(host.string(), "/A.IFO", 3000, *context.volume, false), 0);
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 3000u);
    // Without the replace argument an existing file is refused and stays at its old sector; with
    // it, the file moves to the new one.
    EXPECT_EQ(planner->AddHostFileAt(host.string(), "/A.IFO", 4000, *context.volume, false), -97080);
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 3000u);
    ASSERT_EQ(planner->AddHostFileAt(host.string(), "/A.IFO", 4000, *context.volume, true), 0);
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 4000u);
    ASSERT_EQ(planner->AddHostFileAt(host.string(), "/B.IFO", 5000, *context.volume, false), 0);

    PlacementList list;
    // QueueFile advances this by the file's sectors. A missing file returns false and neither
    // enters the list nor uses up space; with files of 6 sectors the entries would be 10 and 16,
    // and the offset would end at 22.
    uint32_t offset = 10;
    EXPECT_TRUE(planner->QueueFile("/A.IFO", offset, list, *context.volume));
    EXPECT_FALSE(planner->QueueFile("/none", offset, list, *context.volume));
    EXPECT_TRUE(planner->QueueFile("/B.IFO", offset, list, *context.volume));
    EXPECT_EQ(list, (PlacementList{{"/A.IFO", 10}, {"/B.IFO", 10 + sectors}}));
    EXPECT_EQ(offset, 10 + 2 * sectors);

    // Files that already lie elsewhere are moved: base 6000 plus offset 10 puts the first at 6010.
    planner->PlaceQueuedFiles(list, *context.volume, 6000);
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 6010u);
    EXPECT_EQ(Spec("/B.IFO").GetLBA(), 6010u + sectors);
    EXPECT_EQ(planner->MoveTo("/none", 7000, *context.volume), -97081);
    EXPECT_EQ(planner->MoveTo("/A.IFO", 6010, *context.volume), 0) << "already there";
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 6010u);
    EXPECT_EQ(planner->MoveTo("/A.IFO", 7000, *context.volume), 0);
    EXPECT_EQ(Spec("/A.IFO").GetLBA(), 7000u);
}

// SetLayerBreak takes the first sector of the second layer, and the recorder is given the one
// before it: 300016 becomes 300015.
TEST_F(DVDPlannerTest, RecorderGetsTheLastSectorOfTheFirstLayer)
{
    auto* recorder = new RecorderDouble;
    target.kind = kTargetRecorder;
    // The target's counted pointer holds the recorder from here on; the raw pointer is kept only
    // to read its calls and set its result.
    target.stream = CountedPtr<rt_stream>(recorder);
    planner->SetLayerBreak(300016);
    EXPECT_EQ(recorder->Calls({"SetLayerBreak"}), (std::vector<std::string>{"SetLayerBreak 300015"}));
    // A failing recorder must surface as an exception, not as a break silently left unset.
    recorder->layerBreakResult = -1;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { planner->SetLayerBreak(300016); }, &detail), -69016);
    EXPECT_EQ(detail, "Error setting layer break");

    // An image file takes no break.
    FakeTarget image;
    DVDPlanner onImage(&image);
    EXPECT_EQ(ThrownNumber([&] { onImage.SetLayerBreak(300016); }), 0);
}

// On a two-layer DVD-R the range a client may request runs from the block's first file to the
// last position the first layer can hold; placing files whose end lies before the least first
// layer chooses no break; the files are where the placement list puts them from 1504.
TEST_F(DVDPlannerTest, LayerBreakRangeAndPlacementOnTwoLayers)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    char first[64] = {}, last[64] = {};
    QS_String firstText{QS_StringType_Utf8, 0, sizeof first, first}, lastText{QS_StringType_Utf8, 0, sizeof last, last};
    // Both start at 7 so that the first offset of 0 must have been written by the call.
    uint32_t firstOffset = 7, lastOffset = 7;

    Build();
    ASSERT_EQ(AddTree(tree), 0);
    // The same call is refused while the target has one layer, and answered once the target below
    // describes two.
    EXPECT_EQ(planner->GetLayerBreakRange(*context.volume, &firstText, &firstOffset, &lastText, &lastOffset), -97037)
        << "one layer";

    // The second layer starts 400 sectors past the first file sector, so block offset 400 is the
    // latest place for a break.
    constexpr uint32_t kSecondLayer = 1504 + 400;
    target.mediaType = StreamFS::kMediaDvdMinusRDl;
    target.layers = 2;
    target.layerStarts = {0, kSecondLayer};
    target.capacity = 2 * kSecondLayer;
    // The information files must be loaded before ListVideoFiles is called, as the list is worked
    // out from their contents.
    planner->LoadCachedSources();
    PlacementList list;
    ASSERT_EQ(planner->ListVideoFiles(*context.volume, list), 0);
    ASSERT_GE(list.size(), 7u);
    ASSERT_EQ(planner->GetLayerBreakRange(*context.volume, &firstText, &firstOffset, &lastText, &lastOffset), 0);
    EXPECT_EQ(std::string(first), "/VIDEO_TS/VIDEO_TS.IFO");
    EXPECT_EQ(firstOffset, 0u);
    // The latest break: the file holding block offset 400, at its sector inside that file.
    const auto holder = std::find_if(list.rbegin(), list.rend(), [](const PlacementEntry& e) { return e.offset <= 400; });
    // The search runs from the end of the list, so it stops at the last file that starts at or
    // before 400. Were that start 300, the reported byte offset would be 100 * 2048 = 204800.
    ASSERT_NE(holder, list.rend());
    EXPECT_EQ(std::string(last), holder->path);
    EXPECT_EQ(lastOffset, (400 - holder->offset) * 2048);

    ASSERT_EQ(planner->PlaceFiles(context), 0);
    EXPECT_TRUE(planner->GetLayerBreakFiles().empty()) << "the data end before the least first layer";
    // The list was made before PlaceFiles ran, so this also shows that placing did not shift the
    // block away from 1504.
    for (const PlacementEntry& entry : list)
        EXPECT_EQ(Spec(entry.path).GetLBA(), 1504 + entry.offset) << entry.path;
}

// The cast proves the concrete type, and the second call shows that the file system flags handed
// to the factory come back from the planner.
TEST(DVDPlannerFactory, CodeFiveMakesTheDvdVideoPlanner)
{
    FakeTarget target;
    std::unique_ptr<Planner> planner = CreatePlanner(0x1, FormatTypes::kDvdVideo, &target);
    auto* dvd = dynamic_cast<DVDPlanner*>(planner.get());
    ASSERT_NE(dvd, nullptr);
    EXPECT_EQ(dvd->GetTarget(), &target);
    EXPECT_EQ(dvd->GetFormatType(), 5u);
    EXPECT_EQ(CreatePlanner(0x402, FormatTypes::kDvdVideo, &target)->GetFileSystemFlags(), 0x402u);
}

} // namespace
