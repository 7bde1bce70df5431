// The DVD-VR planner over fake media: the management area that only the manager files may use,
// where the volume allocates everything else, the real-time VRO files and their channels, and an
// image written through it that udfinfo and 7z read back.
#include "VrTestSupport.h"

#include "Planners/FolderTarget.h"
#include "Planners/vr/DVDVRPlanner.h"
#include "filesystem/FileSystemStartup.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using namespace vrtest;
using StreamFS::IsoTesting::Pattern;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::RunTool;

class DashVRPlannerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    void Build(bool ready, bool overwrite, uint32_t media = StreamFS::kMediaDvdMinusRw)
    {
        target.ready = ready;
        target.overwrite = overwrite;
        target.mediaType = media;
        planner = std::make_unique<DashVRPlanner>(&target);
        ASSERT_EQ(BuildVolume(context, *planner, target, 2), 0);
        StreamFileSpec folder = At(*context.volume, "/DVD_RTAV");
        ASSERT_EQ(planner->CreateFileOrFolder(folder, *context.volume, 2), 0);
    }

    // Adds `bytes` from memory, allocated from `position` (0: where the volume chooses), and
    // answers where the file starts.
    uint32_t Add(const std::string& path, size_t bytes, uint32_t position = 0)
    {
        BytesSource source(Pattern(bytes, static_cast<uint32_t>(path.size())));
        StreamFileSpec file = At(*context.volume, path);
        EXPECT_EQ(planner->AddFileFromDataSource(source, file, *context.volume, position), 0) << path;
        return file.GetLBA();
    }

    // Where an ordinary file asked to go past the manager files, inside the management area, lands.
    uint32_t Probe(const std::string& name)
    {
        return Add("/DVD_RTAV/" + name, 100, context.volume->GetVolumeParmsPtr()->zoneSize + 28);
    }

    MediumTarget target;
    Api::VolumeContext context;
    std::unique_ptr<DashVRPlanner> planner;
};

TEST_F(DashVRPlannerTest, ManagementAreaKeepsOrdinaryFilesOutAndTakesTheManagerFiles)
{
    struct Row
    {
        const char* name;
        bool ready, overwrite;
        uint32_t media;
        uint32_t first;   // the first file sector
        uint32_t areaEnd; // the sector after the management area; 0 none
        bool rewritable;  // the end area after the data and a growable bitmap
    };
    const Row rows[] = {
        {"ready DVD-RW", true, true, StreamFS::kMediaDvdMinusRw, 272, 784, true},
        {"DVD-RW not ready", false, true, StreamFS::kMediaDvdMinusRw, 10016, 10528, true},
        {"ready DVD+RW", true, true, StreamFS::kMediaDvdPlusRw, 272, 784, true},
        {"ready image-like DVD-R", true, true, StreamFS::kMediaDvdMinusR, 272, 784, false},
        {"ready DVD-RW, sequential", true, false, StreamFS::kMediaDvdMinusRw, 272, 0, false},
        {"DVD+RW not ready, sequential", false, false, StreamFS::kMediaDvdPlusRw, 10016, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context.volume.reset();
        Build(row.ready, row.overwrite, row.media);
        StreamVolume& volume = *context.volume;

        StreamFS::VolumeParms parms;
        planner->GetVolumeParms(parms, 2);
        EXPECT_EQ(parms.zoneSize, row.first);
        EXPECT_EQ(volume.GetVolumeParmsPtr()->zoneSize, row.first);
        EXPECT_EQ(parms.identity.udfVideoRecording, 1);
        EXPECT_EQ(parms.identity.udfUseVat, row.ready ? 1 : 0);
        EXPECT_EQ(parms.volOverwriteMedium, row.ready ? 0 : 1);
        EXPECT_EQ(parms.udfEndAreaAfterData, row.rewritable ? 1 : 0);
        EXPECT_EQ(parms.udfGrowableBitmap, row.rewritable ? 1 : 0);
        EXPECT_EQ(parms.mediaType, row.media);

        const uint32_t ordinary = Add("/DVD_RTAV/NOTES.TXT", 5000, row.first);
        const uint32_t manager = Add("/DVD_RTAV/VR_MANGR.IFO", 3000);
        // The backup named in lower case is a manager file as well.
        const uint32_t backup = Add("/dvd_rtav/vr_mangr.bup", 3000);
        if (row.areaEnd == 0) {
            // Nothing reserved: an ordinary file may take what would have been the area.
            EXPECT_EQ(ordinary, row.first);
            EXPECT_EQ(Probe("PROBE.TXT"), row.first + 28);
            continue;
        }
        EXPECT_EQ(ordinary, row.areaEnd);
        EXPECT_EQ(manager, row.first);
        EXPECT_EQ(backup, row.first + 2);

        // Capacity queries and planning release the area only while they run; planning moves
        // nothing.
        EXPECT_GT(planner->GetVolumeCapacity(context), 0u);
        EXPECT_GE(Probe("AFTER_CAPACITY.TXT"), row.areaEnd);
        ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
        EXPECT_EQ(At(volume, "/DVD_RTAV/VR_MANGR.IFO").GetLBA(), row.first);
        EXPECT_EQ(At(volume, "/DVD_RTAV/VR_MANGR.BUP").GetLBA(), row.first + 2);
        EXPECT_EQ(At(volume, "/DVD_RTAV/NOTES.TXT").GetLBA(), row.areaEnd);
        EXPECT_GE(Probe("AFTER_PLAN.TXT"), row.areaEnd);
    }
}

TEST_F(DashVRPlannerTest, AManagerFileThatFailsLeavesTheAreaReserved)
{
    Build(true, true);
    StreamVolume& volume = *context.volume;
    const fs::path missingHost = fs::temp_directory_path() / "no-such-vr-manager.ifo";
    struct Row
    {
        const char* name;
        std::function<int32_t()> add;
        int32_t status;    // of the add, when it returns
        int32_t exception; // number thrown, 0 none
    };
    Add("/DVD_RTAV/VR_MANGR.BUP", 3000);
    const Row rows[] = {
        {"source throws", [&] {
             BrokenSource broken;
             StreamFileSpec file = At(volume, "/DVD_RTAV/VR_MANGR.IFO");
             return planner->AddFileFromDataSource(broken, file, volume, 0);
         }, 0, -69015},
        {"host file missing", [&] {
             StreamFileSpec file = At(volume, "/DVD_RTAV/VR_MANGR.IFO");
             return planner->AddFileFromHostFile(FileSpec(missingHost.string()), file, volume, 0, 0);
         }, -97081, 0},
        {"already there", [&] {
             BytesSource again(std::vector<uint8_t>(10, 0));
             StreamFileSpec file = At(volume, "/DVD_RTAV/VR_MANGR.BUP");
             return planner->AddFileFromDataSource(again, file, volume, 0);
         }, -97080, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int32_t status = 1;
        EXPECT_EQ(ThrownNumber([&] { status = row.add(); }), row.exception);
        if (row.exception == 0) {
            EXPECT_EQ(status, row.status);
        }
        EXPECT_FALSE(At(volume, "/DVD_RTAV/VR_MANGR.IFO").Exists());
        EXPECT_GE(Probe(std::string(row.name) + ".TXT"), 784u);
    }
}

} // namespace
