// The DDP 2.00 planner on a folder target, driven as the C interface drives it (create, add the
// host files, plan, write): its fixed answers, the layer breaks, the refusals that must come
// before any file is written, the checksum file against the bit-serial reference and the verify
// pass finding a changed or missing file.

#include "devicemanager/Pause.h"
#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/premaster/DDP2Planner.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PlannerTesting::BuildVolume;
using PlannerTesting::FractionRecorder;
using PlannerTesting::ThrownNumber;
using premaster::DDP2Planner;
using premaster::InnerPlannerQueries;
using premaster::LayerBreakFile;

// Starts the file system once before the first test of the program and shuts it down after the
// last.
class FileSystemEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FileSystemEnvironment);

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An inner planner that names its break files, as the video planner will; it notes its end.
class BreakListPlanner : public DataPlanner, public InnerPlannerQueries
{
public:
    // The flag behind destroyed is written by the destructor, so it has to outlive the planner.
    BreakListPlanner(FormatTarget* target, std::vector<LayerBreakFile> list, bool* destroyed = nullptr)
        : DataPlanner(target, 0x402), list(std::move(list)), destroyed(destroyed)
    {
    }
    ~BreakListPlanner() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }
    // Hands out a copy of the current list, so a test may change list between two plannings.
    std::vector<LayerBreakFile> GetLayerBreakList() override { return list; }
    std::uint32_t GetEccBlockLength() override { return 16; }
    DataSource* FindFileDataSource(const std::string&) override { return nullptr; }

    std::vector<LayerBreakFile> list;
    // The last property id that reached this planner, 0 if none did. It shows what the outer
    // planner passes on.
    int32_t forwardedProperty = 0;
    int32_t SetProperty(Api::VolumeContext&, uint32_t id, uint32_t, const void*, uint32_t, uint32_t,
                        uint64_t) override
    {
        // Accepts whatever arrives, without looking at the value.
        forwardedProperty = static_cast<int32_t>(id);
        return 0;
    }

private:
    bool* destroyed;
};

// A DDP 2.00 planner whose verify pass first does something to the set it is about to compare.
class TamperingPlanner : public DDP2Planner
{
public:
    using DDP2Planner::DDP2Planner;
    std::function<void()> beforeVerify;
    // The set's files are written by the time this runs, so the hook can change them just before
    // the comparison. It runs again for each call.
    void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream) override
    {
        // Calling an empty std::function would throw, and the hook is optional.
        if (beforeVerify)
            beforeVerify();
        DDP2Planner::VerifyLayer(volume, progress, stream);
    }
};

// Holds what the tests share: a scratch folder with the source tree, the output folder below it,
// and the volume context. A test creates a target and a planner, calls Build, sets properties and
// then calls PlanAndWrite. Planners and targets are locals of the test, so they are gone before
// the context is.
class DDP2PlannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = scratch / "source";
        // The set is laid out as a DVD-Video disc, so it needs a real VIDEO_TS tree.
        fs::create_directories(source);
        fs::copy(dvdtest::PalTitleTree().videoTs, source / "VIDEO_TS", fs::copy_options::recursive);
        // 5000 bytes take up three sectors, the last one in part.
        std::ofstream(source / "a.bin", std::ios::binary) << std::string(5000, 'a');
        out = scratch / "set";
    }
    void TearDown() override
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // clean-up.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Creates the volume and adds the source tree at the root.
    void Build(DDP2Planner& planner, FolderTarget& target)
    {
        // A failed assertion here leaves Build but not the calling test, which carries on.
        ASSERT_EQ(BuildVolume(*ctx, planner, target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
    }

    int32_t SetU32(DDP2Planner& planner, uint32_t id, uint32_t value)
    {
        // The property is read through the address of the parameter, which lives until the call
        // returns.
        return planner.SetProperty(*ctx, id, sizeof value, &value, 0, 0, 0);
    }

    // Plans and writes; the thrown number (0 when nothing was thrown), the status in `status`.
    int32_t PlanAndWrite(DDP2Planner& planner, int32_t& status, std::string& detail, Tickler* progress = nullptr,
                         uint32_t flags = 0)
    {
        // A throw in planning leaves -1 here. A throw in writing leaves the 0 from planning, so
        // the returned number has to be checked before the status.
        status = -1;
        const int32_t thrown = ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, flags); }, &detail);
        // A plan that threw or returned a failure is never written. A failure by return value
        // gives 0 here and its code in status.
        if (thrown != 0 || status != 0)
            return thrown;
        return ThrownNumber([&] { status = planner.WriteVolume(*ctx->volume, progress, 1, flags, 2); }, &detail);
    }

    // A folder that was never created counts as empty. The order matters, since is_empty throws on
    // a missing path.
    bool FolderEmpty() { return !fs::exists(out) || fs::is_empty(out); }
    void ClearOut()
    {
        std::error_code ignored;
        fs::remove_all(out, ignored);
    }

    // Made along with the fixture object, before SetUp. GoogleTest creates a new fixture for each
    // test, so no two tests share a folder.
    fs::path scratch = testsupport::MakeUniqueTempFolder("ddp2_planner");
    fs::path source;
    fs::path out;
    // Tests that build several volumes replace it at the start of each round, when the planner of
    // the round before is already destroyed.
    std::unique_ptr<Api::VolumeContext> ctx = std::make_unique<Api::VolumeContext>();
};

TEST_F(DDP2PlannerTest, ConstructionAndFixedAnswers)
{
    FolderTarget target((scratch / "fixed").string());
    std::unique_ptr<Planner> made = CreatePlanner(0x402, 12, &target);
    // A view for the assertions; made keeps the ownership.
    auto* planner = dynamic_cast<DDP2Planner*>(made.get());
    ASSERT_NE(planner, nullptr);
    EXPECT_EQ(planner->GetFormatType(), 12u);
    EXPECT_EQ(planner->GetLayerCount(), 1u);
    EXPECT_EQ(planner->GetTrackPath(), 1u);
    EXPECT_EQ(planner->GetDiscSize(), 12u);
    EXPECT_EQ(planner->GetSideCount(), 1u);
    EXPECT_EQ(planner->GetSide(), 0u);
    EXPECT_EQ(planner->GetCurrentLayer(), 0u);
    EXPECT_EQ(planner->GetMasterId(), "");
    EXPECT_EQ(planner->GetSourceImagePath(), "");
    EXPECT_TRUE(planner->IsChecksumFileEnabled());
    EXPECT_FALSE(planner->IsDiscTagEnabled());
    EXPECT_FALSE(planner->IsSignatureEnabled());
    EXPECT_EQ(planner->GetTotalSectors(), 0u);
    EXPECT_FALSE(planner->WritesLayersInOnePass());
    EXPECT_FALSE(planner->PositionsRangeWrites());
    EXPECT_FALSE(planner->AllowsCreationMode4());
    EXPECT_FALSE(planner->AllowsCreationMode8());
    // The DVD-Video inner planner lays out ISO 9660 with UDF 1.02.
    EXPECT_EQ(planner->GetFileSystemFlags(), 0x402u);
    EXPECT_EQ(planner->GetTarget(), &target);
    StreamFS::VolumeParms parms;
    EXPECT_EQ(planner->GetVolumeParms(parms, 2).mediaType, uint32_t{StreamFS::kMediaDvdRom});
    EXPECT_EQ(planner->GetImageFileName(0), "MAIN.DAT");
    EXPECT_EQ(planner->GetControlFileName(1), "CONTROL.DAT");
    EXPECT_EQ(planner->GetDdpIdFileName(), "DDPID");
    EXPECT_EQ(planner->GetSourceSectorSize(), 2048u);
    EXPECT_EQ(planner->GetControlSectorCount(), 16u);
    EXPECT_EQ(planner->GetControlSectorSize(), 2048u);
    EXPECT_EQ(planner->GetIntegrityDiscType(), 0u);
    EXPECT_EQ(planner->GetLayerFolder(), (scratch / "fixed").string());
    std::string detail;
    // This refusal is thrown, while the one for adding a file from a data source comes back as a
    // return value.
    EXPECT_EQ(ThrownNumber([&] { StreamVolume none;
        planner->GetSignatureFiles(none); }, &detail), -69012);
    EXPECT_EQ(detail, "Signature File not supported for DDP2");
    PlannerTesting::BytesSource bytes({1, 2, 3});
    StreamFileSpec file;
    StreamVolume volume;
    EXPECT_EQ(planner->AddFileFromDataSource(bytes, file, volume, 0), -97013);

    // Capacities by disc size and layers; a layer beyond the count is refused.
    EXPECT_EQ(planner->GetLayerCapacity(0), 2294912u);
    // Layers count from 0, so with one layer the index 1 is already too high.
    EXPECT_EQ(ThrownNumber([&] { planner->GetLayerCapacity(1); }, &detail), -69002);
    // The capacity is worked out from the current disc size at the time of asking, so the change
    // takes effect without planning.
    planner->SetDiscSize(8);
    EXPECT_EQ(planner->GetLayerCapacity(0), 712880u);

    // A new inner planner replaces (and deletes) the one before; unknown properties reach it.
    bool firstGone = false;
    planner->SetInnerPlanner(std::make_unique<BreakListPlanner>(&target, std::vector<LayerBreakFile>{}, &firstGone));
    // The raw pointer stays usable after ownership passes on, as long as this inner planner is not
    // replaced.
    auto* second = new BreakListPlanner(&target, {});
    planner->SetInnerPlanner(std::unique_ptr<Planner>(second));
    EXPECT_TRUE(firstGone);
    uint32_t value = 1;
    // The outer planner does not know this id, so the 0 is the inner planner's answer.
    EXPECT_EQ(planner->SetProperty(*ctx, 0x1234, 4, &value, 0, 0, 0), 0);
    EXPECT_EQ(second->forwardedProperty, 0x1234);
}

TEST(EvenLayerBreaks, RoundsEachShareUpToWholeEccBlocks)
{
    struct Case
    {
        uint32_t endOfData, layers, ecc;
        // One entry fewer than there are layers, so a single layer gives an empty list.
        std::vector<uint32_t> breaks;
    };
    // The share is the whole quotient, rounded up to the block: 1000034 / 2 = 500017 becomes
    // 500032, and 1000 / 3 = 333 becomes 336, with the second break at twice that. A break never
    // passes the end of the data: 10 sectors on two layers would round to 16 and stop at 10.
    const Case cases[] = {
        {1000001, 2, 16, {500000}}, {1000034, 2, 16, {500032}}, {1000, 3, 16, {336, 672}},
        {1000, 2, 32, {512}},       {7, 1, 16, {}},             {10, 2, 16, {10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(premaster::EvenLayerBreaks(c.endOfData, c.layers, c.ecc), c.breaks) << c.endOfData;
}

TEST_F(DDP2PlannerTest, PhysicalSectorsOfBothTrackPaths)
{
    FolderTarget target(out.string());
    DDP2Planner planner(&target);
    Build(planner, target);
    // Property 0x702 sets the number of layers. It has to come before planning, which places the
    // breaks.
    ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
    int32_t status = 0;
    std::string detail;
    ASSERT_EQ(PlanAndWrite(planner, status, detail), 0) << detail;
    ASSERT_EQ(status, 0);
    const uint32_t layer0 = planner.GetLayerLength(0);
    ASSERT_EQ(planner.GetLayerStart(1), layer0);
    // The break falls on a whole ECC block of 16 sectors.
    EXPECT_EQ(layer0 % 16, 0u);
    EXPECT_EQ(planner.GetLayerLength(0) + planner.GetLayerLength(1), planner.GetTotalSectors());
    // Two layers have the indices 0 and 1. Index 2 is refused for the start and for the length.
    EXPECT_EQ(ThrownNumber([&] { planner.GetLayerStart(2); }, &detail), -69010);
    EXPECT_EQ(detail, "Invalid layer break number");
    EXPECT_EQ(ThrownNumber([&] { planner.GetLayerLength(2); }), -69010);

    // On track path 1 the second layer's start address is 0x30000 again, while ToPhysicalSector
    // adds 0x30000 to the logical sector on either side of the break.
    EXPECT_EQ(planner.GetLayerStartAddress(1), 0x30000u);
    EXPECT_EQ(planner.ToPhysicalSector(layer0), layer0 + 0x30000u);
    planner.SetTrackPath(0);
    EXPECT_EQ(planner.GetLayerStartAddress(0), 0x30000u);
    // On track path 0 layer 1 starts at the 24-bit complement of layer 0's last physical sector.
    // If layer 0 had 1000000 sectors, the last would be 0x12423F and layer 1 would start at
    // 0xEDBDC0.
    EXPECT_EQ(planner.GetLayerStartAddress(1), ~(layer0 + 0x2FFFFu) & 0xFFFFFFu);
    // The last sector of layer 0 still gets the plain offset; the very next one jumps to the
    // complement.
    EXPECT_EQ(planner.ToPhysicalSector(layer0 - 1), layer0 - 1 + 0x30000u);
    EXPECT_EQ(planner.ToPhysicalSector(layer0), planner.GetLayerStartAddress(1));
    // The type follows the track path: 4 for path 0 and 3 for path 1, although the disc has two
    // layers both times.
    EXPECT_EQ(planner.GetControlDataType(), 4);
    planner.SetTrackPath(1);
    EXPECT_EQ(planner.GetControlDataType(), 3);
}

TEST_F(DDP2PlannerTest, BreakFilesPlaceTheBreaksAndAShortListFailsAtPlanning)
{
    FolderTarget target(out.string());
    DDP2Planner planner(&target);
    // The break is wanted 32 sectors into the file, two ECC blocks of 16.
    planner.SetInnerPlanner(
        std::make_unique<BreakListPlanner>(&target, std::vector<LayerBreakFile>{{"/VIDEO_TS/VTS_01_1.VOB", 32}}));
    Build(planner, target);
    StreamFileSpec vob;
    StreamFS::GetVolumeFileSpec(vob, "/VIDEO_TS/VTS_01_1.VOB", *ctx->volume);
    int32_t status = 0;
    std::string detail;

    // Three layers need two break files; one is not enough, and nothing is read past it.
    ASSERT_EQ(SetU32(planner, 0x702, 3), 0);
    EXPECT_EQ(ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, 0); }, &detail), -69010);
    EXPECT_EQ(detail, "Invalid layer break number");

    // A break file that is not in the volume.
    auto* inner = dynamic_cast<BreakListPlanner*>(planner.GetInnerPlanner());
    ASSERT_NE(inner, nullptr);
    // Now the list is long enough for three layers, so planning gets past the count and fails on
    // looking up the file.
    inner->list.push_back({"/missing.bin", 0});
    EXPECT_EQ(ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, 0); }, &detail), -69007);
    EXPECT_EQ(detail, "Layer break file not found");

    // Two layers need one break. The missing file is still second in the list but is no longer
    // looked up.
    ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
    ASSERT_EQ(ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, 0); }, &detail), 0) << detail;
    ASSERT_EQ(status, 0);
    ASSERT_EQ(planner.GetLayerBreaks().size(), 1u);
    // The break is the file's first sector plus the offset from the list.
    EXPECT_EQ(planner.GetLayerBreaks()[0], vob.GetLBA() + 32);
    // Planning again does not pile up breaks.
    ASSERT_EQ(planner.PlanVolume(*ctx, nullptr, 1, 0), 0);
    // A list that grew instead of being rebuilt would hold two breaks here.
    EXPECT_EQ(planner.GetLayerBreaks().size(), 1u);
}

TEST_F(DDP2PlannerTest, WritesThatCannotBeDoneLeaveTheFolderUntouched)
{
    {
        // Layer 1 longer than layer 0: the break at the start of the first file, with more
        // data behind it than the file-system area before it.
        std::ofstream(source / "zeros.bin").close();
        // 8 MiB make 4096 sectors of zeros, enough to outweigh what lies before the first file.
        fs::resize_file(source / "zeros.bin", 8u << 20);
        FolderTarget target(out.string());
        DDP2Planner planner(&target);
        auto* inner = new BreakListPlanner(&target, {});
        planner.SetInnerPlanner(std::unique_ptr<Planner>(inner));
        Build(planner, target);
        std::string first;
        // Starts at the highest value, so the first file looked at is taken unless another lies
        // lower.
        uint32_t firstLba = 0xFFFFFFFF;
        for (const char* path : {"/a.bin", "/zeros.bin", "/VIDEO_TS/VTS_01_1.VOB"}) {
            StreamFileSpec file;
            StreamFS::GetVolumeFileSpec(file, path, *ctx->volume);
            if (file.GetLBA() < firstLba) {
                firstLba = file.GetLBA();
                first = path;
            }
        }
        // The break goes to the start of the lowest of the three files, so zeros.bin is sure to
        // lie behind it, in layer 1.
        inner->list = {{first, 0}};
        ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail), 0) << detail;
        // This refusal is a status and not an exception, so PlanAndWrite returned 0 above.
        EXPECT_EQ(status, -97046);
        EXPECT_TRUE(FolderEmpty());
        // The rounds below build from the same source folder and should not carry the large file.
        fs::remove(source / "zeros.bin");
    }
    // Three layers written in separate passes: refused with and without a reporter, before any
    // file, rather than dropping the third layer.
    for (const bool withReporter : {false, true}) {
        SCOPED_TRACE(withReporter);
        ctx = std::make_unique<Api::VolumeContext>();
        ClearOut();
        FolderTarget target(out.string());
        DDP2Planner planner(&target);
        Build(planner, target);
        ASSERT_EQ(SetU32(planner, 0x702, 3), 0);
        FractionRecorder recorder;
        Tickler progress(&recorder);
        int32_t status = 0;
        std::string detail;
        EXPECT_EQ(PlanAndWrite(planner, status, detail, withReporter ? &progress : nullptr), -69002);
        EXPECT_EQ(detail, "Illegal number of layers");
        // Throwing is not enough: the refusal must also come before the first file is created.
        EXPECT_TRUE(FolderEmpty());
    }
    // Signature and disc tags need writers that are not there: the absent library's failure.
    for (const uint32_t property : {0x70Cu, 0x70Bu}) {
        SCOPED_TRACE(property);
        ctx = std::make_unique<Api::VolumeContext>();
        ClearOut();
        FolderTarget target(out.string());
        DDP2Planner planner(&target);
        Build(planner, target);
        if (property == 0x70B) {
            // Metadata turns disc tags on and the checksum file and signature off.
            std::array<uint8_t, 6 * sizeof(QS_String) + sizeof(QS_TimeValue)> metadata{};
            const QS_TimeValue date{2024, 5, 6, 7, 8, 9, 2};
            // The date sits straight after the six strings, which stay zeroed. The array's size
            // has to match this layout, as the length is checked.
            std::memcpy(metadata.data() + 6 * sizeof(QS_String), &date, sizeof date);
            // A length of 151 is refused, and the planner takes nothing from it.
            ASSERT_EQ(planner.SetProperty(*ctx, property, 151, metadata.data(), 0, 0, 0), -97038);
            // Signatures are switched on first, so that the metadata switching them off can be
            // seen.
            ASSERT_EQ(SetU32(planner, 0x70C, 1), 0);
            ASSERT_EQ(planner.SetProperty(*ctx, property, metadata.size(), metadata.data(), 0, 0, 0), 0);
            EXPECT_TRUE(planner.IsDiscTagEnabled());
            EXPECT_FALSE(planner.IsChecksumFileEnabled());
            EXPECT_FALSE(planner.IsSignatureEnabled());
        } else {
            ASSERT_EQ(SetU32(planner, property, 1), 0);
        }
        int32_t status = 0;
        std::string detail;
        // Both features end in the same thrown number, whichever of the two was asked for.
        EXPECT_EQ(PlanAndWrite(planner, status, detail), -69017);
        EXPECT_TRUE(FolderEmpty());
        if (property == 0x70B) {
            // The exclusion works the other way as well: asking for the checksum file turns the
            // disc tags off.
            ASSERT_EQ(SetU32(planner, 0x709, 1), 0);
            EXPECT_TRUE(planner.IsChecksumFileEnabled());
            EXPECT_FALSE(planner.IsDiscTagEnabled());
        }
    }
    // Other targets than folders are refused before anything goes to them.
    {
        ctx = std::make_unique<Api::VolumeContext>();
        PlannerTesting::FakeTarget target;
        target.overwrite = true;
        target.blank = false;
        auto* recorded = new MemoryStream();
        // The counted pointer owns the stream; recorded is kept to look at its bytes and is valid
        // while target holds it.
        target.stream = CountedPtr<rt_stream>(recorded);
        DDP2Planner planner(&target);
        ASSERT_EQ(BuildVolume(*ctx, planner, target, 2), 0);
        // A DVD-Video layout needs its VIDEO_TS tree to plan at all.
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
        // Taken after the build, so a difference can come only from planning or writing.
        const std::vector<uint8_t> before = recorded->data;
        int32_t status = 0;
        std::string detail;
        EXPECT_EQ(PlanAndWrite(planner, status, detail), -69012) << status;
        EXPECT_EQ(detail, "Replication sets need a folder target");
        // Compared inside EXPECT_TRUE so that a failure does not print both buffers.
        EXPECT_TRUE(recorded->data == before);
    }
}

TEST_F(DDP2PlannerTest, ChecksumFileAgreesWithTheBitSerialReference)
{
    FolderTarget target(out.string());
    DDP2Planner planner(&target);
    Build(planner, target);
    FractionRecorder recorder;
    Tickler progress(&recorder);
    int32_t status = 0;
    std::string detail;
    ASSERT_EQ(PlanAndWrite(planner, status, detail, &progress, 1), 0) << detail;
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(recorder.fractions.empty());
    EXPECT_LE(recorder.fractions.back(), 1.0);

    std::string command = std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR + "/crc_reference.py";
    // The text is compared as a whole, so the names must be given in the order in which the
    // planner records them.
    for (const char* name : {"DDPID", "CONTROL.DAT", "MAIN.DAT"})
        command += std::string(" ") + name + " '" + (out / name).string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string reference;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        reference.append(buffer, n);
    // A script that failed could leave partial output, so its exit status is checked before the
    // text is used.
    ASSERT_EQ(pclose(pipe), 0) << command;
    // Covers the header, order, number format and line ends along with the checksums themselves.
    EXPECT_EQ(Slurp(out / "CHECKSUM.CHK"), reference);
    // One layer, so the single image holds every sector of the volume at 2048 bytes each.
    EXPECT_EQ(fs::file_size(out / "MAIN.DAT"), uint64_t{planner.GetTotalSectors()} * 2048);
}

// Without a source image a file of the set is read from the copy the DVD-Video planner keeps of
// it: the information files only. A planner that keeps no copies cannot answer at all.
TEST_F(DDP2PlannerTest, SourceFilesAreTheVideoPlannersCopies)
{
    FolderTarget target(out.string());
    DDP2Planner planner(&target);
    Build(planner, target);
    int32_t status = -1;
    std::string detail;
    ASSERT_EQ(PlanAndWrite(planner, status, detail), 0) << detail;
    ASSERT_EQ(status, 0);
    const std::string main = Slurp(out / "MAIN.DAT");
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.BUP"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("/VIDEO_TS/") + name;
        CountedPtr<rt_stream> stream = planner.OpenSourceFile(*ctx->volume, path);
        ASSERT_FALSE(stream.IsNull());
        const uint64_t size = fs::file_size(source / "VIDEO_TS" / name);
        // One byte more than the file has, so a copy that is too long gives a longer result and
        // fails the comparison.
        std::string read(size_t(size) + 1, '\0');
        uint64_t got = 0;
        stream->Read(read.data(), read.size(), &got);
        // Cut to what was really read, so a short copy fails as well instead of matching on
        // padding.
        read.resize(size_t(got));
        // The copy is the file as the set holds it, the layout's patches included.
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, path, *ctx->volume);
        ASSERT_TRUE(file.Exists());
        // Keeps the substr below inside the image; it would throw on a start past the end.
        ASSERT_LE(uint64_t{file.GetLBA()} * 2048 + size, main.size());
        // The file's place in the image is its LBA times 2048. The host file serves for the size
        // alone, since its bytes may differ from the patched ones.
        EXPECT_TRUE(read == main.substr(size_t(file.GetLBA()) * 2048, size_t(size)));
    }
    // No copy is kept of title data, and a file that does not exist gets the same null answer.
    EXPECT_TRUE(planner.OpenSourceFile(*ctx->volume, "/VIDEO_TS/VTS_01_1.VOB").IsNull());
    EXPECT_TRUE(planner.OpenSourceFile(*ctx->volume, "/VIDEO_TS/VTS_09_0.IFO").IsNull());

    DDP2Planner plain(&target);
    plain.SetInnerPlanner(std::make_unique<DataPlanner>(&target, 0x402));
    // The refusal depends on the kind of inner planner, so this planner needs no volume of its own
    // and no planning.
    EXPECT_EQ(ThrownNumber([&] { plain.OpenSourceFile(*ctx->volume, "/VIDEO_TS/VIDEO_TS.IFO"); }, &detail), -69002);
    EXPECT_EQ(detail, "Error getting destination planner");
}

TEST_F(DDP2PlannerTest, VerifyFindsAChangedOrMissingFile)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> tamper;
        // Zero marks the untouched set. For the others a throw of some kind is required, and
        // -69008 also selects the check of the message.
        int32_t thrown;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, 0},
        {"byte of MAIN.DAT",
         [](const fs::path& folder) {
             std::fstream file(folder / "MAIN.DAT", std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(40000);
             const char c = static_cast<char>(file.get());
             // The seek is needed to switch a file stream from reading to writing, and it goes
             // back to the byte just read.
             file.seekp(40000);
             // Flipping a bit is sure to change the byte, whereas a fixed value might already be
             // there.
             file.put(static_cast<char>(c ^ 0x01));
         },
         -69009},
        {"CHECKSUM.CHK gone", [](const fs::path& folder) { fs::remove(folder / "CHECKSUM.CHK"); }, -69008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx = std::make_unique<Api::VolumeContext>();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FolderTarget target(out.string());
        TamperingPlanner planner(&target);
        // Captures the case and the fixture by reference, which holds because the planner ends
        // with this round.
        planner.beforeVerify = [&] { c.tamper(out); };
        Build(planner, target);
        int32_t status = 0;
        std::string detail;
        // The flag value 1 asks for the verify pass; without it the hook would not run.
        const int32_t thrown = PlanAndWrite(planner, status, detail, nullptr, 1);
        if (c.thrown == 0) {
            EXPECT_EQ(thrown, 0) << detail;
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_NE(thrown, 0);
            if (c.thrown == -69008) {
                EXPECT_EQ(detail, "Destination file to verify not found");
            }
            // No empty file is left in place of the missing one.
            EXPECT_FALSE(fs::exists(out / "CHECKSUM.CHK") && fs::file_size(out / "CHECKSUM.CHK") == 0);
        }
        // The verifying state must be cleared even when the pass ended in an exception.
        EXPECT_FALSE(planner.IsVerifying());
    }
}

class NeverReadyFolder : public FolderTarget
{
public:
    using FolderTarget::FolderTarget;
    // The planner asks this again after each wait, so it runs into its limit.
    bool IsMediaReady() override { return false; }
};

// The counting lambda captures nothing, so its counter has to live outside the test.
uint32_t g_pauses = 0;

TEST_F(DDP2PlannerTest, ATargetThatNeverGetsReadyOrAFolderInTheWayFails)
{
    {
        // 120 one-second waits, counted rather than slept.
        DeviceManager::SetPauseFunction([](uint32_t milliseconds) {
            EXPECT_EQ(milliseconds, 1000u);
            ++g_pauses;
        });
        NeverReadyFolder target(out.string());
        DDP2Planner planner(&target);
        // Building does not need the media to be ready; the wait comes during PlanAndWrite.
        Build(planner, target);
        int32_t status = 0;
        std::string detail;
        EXPECT_EQ(PlanAndWrite(planner, status, detail), -69003);
        EXPECT_EQ(detail, "Timed out waiting for media");
        EXPECT_EQ(g_pauses, 120u);
        EXPECT_TRUE(FolderEmpty());
        // Takes the counting lambda out again, so that waits in later tests do not reach it.
        DeviceManager::SetPauseFunction(nullptr);
    }
    {
        // A file where layer 0's folder must go.
        ctx = std::make_unique<Api::VolumeContext>();
        ClearOut();
        FolderTarget target(out.string());
        // An output stream creates no folders, so the file can be placed only after the target's
        // construction, when the output folder exists.
        std::ofstream(out / "layer0") << "in the way";
        DDP2Planner planner(&target);
        Build(planner, target);
        // Separate layer folders come with more than one layer; a single layer writes straight
        // into the output folder.
        ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
        int32_t status = 0;
        std::string detail;
        EXPECT_NE(PlanAndWrite(planner, status, detail), 0);
        // The file in the way is neither replaced nor emptied.
        EXPECT_EQ(Slurp(out / "layer0"), "in the way");
        // The failure over layer 0 stops the write before anything is made for layer 1.
        EXPECT_FALSE(fs::exists(out / "layer1"));
    }
}

} // namespace
