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

// Runs the planner against a fake medium, one volume at a time. `Build` makes the planner and its
// volume with `/DVD_RTAV` in it, `Add` puts files in and answers where they start, and `Probe`
// uses `Add` to find out whether the management area is still held back. Tests that go through
// rows call `Fresh` first, so that no row sees an earlier row's files. A test that needs another
// target or a backing image sets up those parts itself.
class DashVRPlannerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    // A new medium, nothing on it.
    void Fresh()
    {
        // The volume and the planner go before the medium is replaced, because the planner was
        // built on a raw pointer to it.
        context.volume.reset();
        planner.reset();
        target = std::make_unique<MediumTarget>();
    }

    void Build(bool ready, bool overwrite, uint32_t media = StreamFS::kMediaDvdMinusRw)
    {
        // The medium's answers are set before the planner and the volume are made from it. The
        // folder comes last, since it needs the volume and the files need the folder. Kind 2
        // creates a folder here, as kind 1 creates a file in the tests below.
        target->ready = ready;
        target->overwrite = overwrite;
        target->mediaType = media;
        planner = std::make_unique<DashVRPlanner>(target.get());
        ASSERT_EQ(BuildVolume(context, *planner, *target, 2), 0);
        StreamFileSpec folder = At(*context.volume, "/DVD_RTAV");
        ASSERT_EQ(planner->CreateFileOrFolder(folder, *context.volume, 2), 0);
    }

    // Adds `bytes` from memory, allocated from `position` (0: where the volume chooses), and
    // answers where the file starts.
    uint32_t Add(const std::string& path, size_t bytes, uint32_t position = 0)
    {
        // A function that returns a value can't use `ASSERT_EQ`, so a failed add is reported with
        // its path and the start sector is returned regardless.
        BytesSource source(Pattern(bytes, static_cast<uint32_t>(path.size())));
        StreamFileSpec file = At(*context.volume, path);
        EXPECT_EQ(planner->AddFileFromDataSource(source, file, *context.volume, position), 0) << path;
        return file.GetLBA();
    }

    // Where an ordinary file asked to go past the manager files, inside the management area, lands.
    uint32_t Probe(const std::string& name)
    {
        // With the first file sector at 272 this asks for sector 300. The file lands exactly there
        // when nothing is reserved, and at 784 or later when the area is held back.
        return Add("/DVD_RTAV/" + name, 100, context.volume->GetVolumeParmsPtr()->zoneSize + 28);
    }

    // Declared first and so destroyed last: the planner points to it without owning it.
    std::unique_ptr<MediumTarget> target = std::make_unique<MediumTarget>();
    Api::VolumeContext context;
    std::unique_ptr<DashVRPlanner> planner;
};

TEST_F(DashVRPlannerTest, ManagementAreaKeepsOrdinaryFilesOutAndTakesTheManagerFiles)
{
    // The first file sector follows readiness, 272 or 10016. The area exists only in the overwrite
    // rows and is 512 sectors long: 272 + 512 = 784 and 10016 + 512 = 10528.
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
        Fresh();
        Build(row.ready, row.overwrite, row.media);
        StreamVolume& volume = *context.volume;

        // The planner is asked again into a fresh structure, then compared with what the volume
        // was really built with.
        StreamFS::VolumeParms parms;
        planner->GetVolumeParms(parms, 2);
        EXPECT_EQ(parms.zoneSize, row.first);
        EXPECT_EQ(volume.GetVolumeParmsPtr()->zoneSize, row.first);
        EXPECT_EQ(parms.identity.udfVideoRecording, 1);
        // Only the ready sequential row gets a VAT. The sequential row that is not ready does not,
        // so the overwrite flag alone doesn't decide it.
        EXPECT_EQ(parms.identity.udfUseVat, row.ready && !row.overwrite ? 1 : 0);
        EXPECT_EQ(parms.identity.udfNoSparing, row.ready ? 1 : 0);
        EXPECT_EQ(parms.volOverwriteMedium, row.ready ? 0 : 1);
        EXPECT_EQ(parms.udfEndAreaAfterData, row.rewritable ? 1 : 0);
        EXPECT_EQ(parms.udfGrowableBitmap, row.rewritable ? 1 : 0);
        EXPECT_EQ(parms.mediaType, row.media);

        // The ordinary file asks for the area's first sector before any manager file exists. If
        // the area were not held back, it would take the place where the manager file is expected
        // next.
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
        // With the area at 272 to 783, the ordinary file is pushed to 784. The manager file's 3000
        // bytes fill two sectors, 272 and 273, so the backup starts at 274.
        EXPECT_EQ(ordinary, row.areaEnd);
        EXPECT_EQ(manager, row.first);
        EXPECT_EQ(backup, row.first + 2);

        // Capacity queries and planning release the area only while they run; planning moves
        // nothing.
        EXPECT_GT(planner->GetVolumeCapacity(context), 0u);
        // Only a lower bound can be checked, because NOTES.TXT already occupies the first sectors
        // behind the area.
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
    // A ready, overwritable DVD-RW: the area is sectors 272 to 783, which is where the 784 below
    // comes from.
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
    // The backup is there from the start so that the last row meets an existing file. VR_MANGR.IFO
    // is never added successfully, which lets the loop check after each row that it is absent.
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
        // No row expects 1, so an add that never assigns its status can't pass for one that
        // returned.
        int32_t status = 1;
        EXPECT_EQ(ThrownNumber([&] { status = row.add(); }), row.exception);
        if (row.exception == 0) {
            EXPECT_EQ(status, row.status);
        }
        EXPECT_FALSE(At(volume, "/DVD_RTAV/VR_MANGR.IFO").Exists());
        // The rows share one volume, so each probe file takes its row's name to avoid a clash. An
        // area left released by the failed add would let the probe land at 300.
        EXPECT_GE(Probe(std::string(row.name) + ".TXT"), 784u);
    }
}

TEST_F(DashVRPlannerTest, VroFilesAreRealTimeAndTheirChannelsWriteThem)
{
    struct Row
    {
        const char* name;
        const char* path;
        // Only files created empty go on to the channel part; the others are checked for the
        // real-time flag alone.
        int how; // 0 created empty, 1 from memory, 2 from a host file, 3 a host file replacing one
        bool folderTarget;
        bool realtime;
    };
    const Row rows[] = {
        {"created VRO", "/DVD_RTAV/VR_MOVIE.VRO", 0, false, true},
        {"created vro, lower case", "/DVD_RTAV/vr_audio.vro", 0, false, true},
        {"VRO from memory", "/DVD_RTAV/VR_STILL.VRO", 1, false, true},
        {"VRO from a host file", "/DVD_RTAV/VR_MOVIE.VRO", 2, false, true},
        {"VRO replaced from a host file", "/DVD_RTAV/VR_MOVIE.VRO", 3, false, true},
        {"created other file", "/DVD_RTAV/VR_MOVIE.DAT", 0, false, false},
        {"VRO on a folder target", "/DVD_RTAV/VR_MOVIE.VRO", 0, true, true},
        {"other file on a folder target", "/DVD_RTAV/NOTES.TXT", 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamFS::IsoTesting::Scratch scratch{"dashvr_channels"};
        // 6244 bytes fill three sectors and 100 bytes of a fourth, so a size rounded up to whole
        // sectors would show.
        const std::vector<uint8_t> first = Pattern(2048 * 3 + 100, 5);
        std::unique_ptr<FolderTarget> folder;
        Fresh();
        target->overwrite = true;
        target->mediaType = StreamFS::kMediaDvdMinusRw;
        target->BackWithImage(scratch / "medium.img", 50000);
        FormatTarget* where = target.get();
        if (row.folderTarget) {
            folder = std::make_unique<FolderTarget>((scratch / "out").string());
            where = folder.get();
        }
        // `Build` always plans for the fake medium, so its steps are repeated here for whichever
        // target the row chose.
        planner = std::make_unique<DashVRPlanner>(where);
        ASSERT_EQ(BuildVolume(context, *planner, *where, 2), 0);
        StreamVolume& volume = *context.volume;
        StreamFileSpec dvdRtav = At(volume, "/DVD_RTAV");
        ASSERT_EQ(planner->CreateFileOrFolder(dvdRtav, volume, 2), 0);
        StreamFileSpec file = At(volume, row.path);
        if (row.how == 0) {
            ASSERT_EQ(planner->CreateFileOrFolder(file, volume, 1), 0);
        } else if (row.how == 1) {
            BytesSource source(Pattern(4096, 9));
            ASSERT_EQ(planner->AddFileFromDataSource(source, file, volume, 0), 0);
        } else {
            StreamFS::IsoTesting::WriteBytes(scratch / "host.vro", Pattern(4096, 9));
            const FileSpec host((scratch / "host.vro").string());
            ASSERT_EQ(planner->AddFileFromHostFile(host, file, volume, 0, 0), 0);
            // The file is looked up again after the replacement, so the flag checked below belongs
            // to the new entry.
            if (row.how == 3) {
                StreamFileSpec again = At(volume, row.path);
                ASSERT_EQ(planner->AddFileFromHostFile(host, again, volume, 2, 0), 0);
                file = At(volume, row.path);
            }
        }
        EXPECT_EQ(file.GetRealtime(), row.realtime);
        if (row.how != 0)
            continue;
        FileChannel channel;
        std::string detail;
        ASSERT_EQ(ThrownNumber([&] { planner->OpenFileChannel(channel, file, FileSystem::kOpenWrite); }, &detail), 0)
            << detail;
        WriteThrough(channel, first);
        // The path loses its leading slash before it is joined, because `std::filesystem` would
        // otherwise take it as absolute and drop the scratch folder.
        if (row.folderTarget) {
            // The host file under the folder takes the bytes, real-time or not.
            EXPECT_EQ(StreamFS::IsoTesting::ReadBytes(scratch / "out" / (row.path + 1)), first);
            continue;
        }
        const StreamFS::StreamFileInfo info = Info(volume, row.path);
        EXPECT_EQ(info.realtime, row.realtime ? 1 : 0);
        EXPECT_EQ(info.size, first.size());
        // A single extent is what allows the whole file to be read back below in one piece from
        // its start sector.
        ASSERT_EQ(info.recordedExtents.size(), 1u);
        // Outside the management area, on the medium where the extent says.
        EXPECT_GE(info.recordedExtents[0].start, 784u);
        std::vector<uint8_t> onMedium(first.size());
        uint64_t count = 0;
        // The sector is widened before the multiplication: in 32 bits, the byte offset would
        // overflow from sector 2097152 on.
        ASSERT_EQ(target->stream->ReadAt(uint64_t{info.recordedExtents[0].start} * 2048, onMedium.data(), onMedium.size(),
                                        &count),
                  0);
        EXPECT_EQ(onMedium, first);
    }
}

TEST_F(DashVRPlannerTest, AWrittenImageReadsBackInUdfinfoAnd7z)
{
    for (bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready" : "not ready");
        StreamFS::IsoTesting::Scratch scratch{"dashvr_image"};
        const fs::path image = scratch / "dvdvr.img";
        Fresh();
        // The image is attached before `Build`, so the volume is built on a medium that already
        // has its backing.
        target->BackWithImage(image, 100000);
        // An image-like medium: overwritten in place, and not one that asks for a growable bitmap.
        Build(ready, true, StreamFS::kMediaDvdMinusR);
        StreamVolume& volume = *context.volume;
        const std::vector<uint8_t> movie = Pattern(2048 * 40 + 17, 3);
        const std::vector<uint8_t> manager = Pattern(6000, 4);
        BytesSource ifo(manager), bup(manager);
        StreamFileSpec ifoFile = At(volume, "/DVD_RTAV/VR_MANGR.IFO"), bupFile = At(volume, "/DVD_RTAV/VR_MANGR.BUP");
        ASSERT_EQ(planner->AddFileFromDataSource(ifo, ifoFile, volume, 0), 0);
        ASSERT_EQ(planner->AddFileFromDataSource(bup, bupFile, volume, 0), 0);
        StreamFileSpec vro = At(volume, "/DVD_RTAV/VR_MOVIE.VRO");
        // The movie's bytes go to the medium through the channel now, ahead of planning. Planning
        // and writing must therefore leave its 41 sectors, the last holding 17 bytes, where they
        // are.
        ASSERT_EQ(planner->CreateFileOrFolder(vro, volume, 1), 0);
        FileChannel channel;
        planner->OpenFileChannel(channel, vro, FileSystem::kOpenWrite);
        WriteThrough(channel, movie);

        std::string detail;
        int32_t status = -1;
        // Planning comes before writing, and both a thrown number and a returned status have to be
        // zero. Starting the status at -1 keeps an unassigned one from passing.
        ASSERT_EQ(ThrownNumber([&] { status = planner->PlanVolume(context, nullptr, 2, 0); }, &detail), 0) << detail;
        ASSERT_EQ(status, 0);
        ASSERT_EQ(ThrownNumber([&] { status = planner->WriteVolume(volume, nullptr, 2, 0, 2); }, &detail), 0)
            << detail;
        ASSERT_EQ(status, 0);
        // The volume and then the target's stream are let go before outside programs open the
        // image by its path.
        context.volume.reset();
        target->stream = CountedPtr<rt_stream>();

        std::string out;
        ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
        // The newlines in the search text make it match a whole line, so a count of 30 files would
        // not pass for 3.
        EXPECT_NE(out.find("\nudfrev=2.00\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nnumfiles=3\n"), std::string::npos) << out;
        const fs::path extracted = scratch / "x";
        // The type is forced to UDF, so 7z can't choose another format, and the extracted files
        // are compared byte for byte with what was added.
        ASSERT_TRUE(RunTool("7z x -y -tudf -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_EQ(StreamFS::IsoTesting::ReadBytes(extracted / "DVD_RTAV" / "VR_MANGR.IFO"), manager);
        EXPECT_EQ(StreamFS::IsoTesting::ReadBytes(extracted / "DVD_RTAV" / "VR_MANGR.BUP"), manager);
        EXPECT_EQ(StreamFS::IsoTesting::ReadBytes(extracted / "DVD_RTAV" / "VR_MOVIE.VRO"), movie);
    }
}

} // namespace
