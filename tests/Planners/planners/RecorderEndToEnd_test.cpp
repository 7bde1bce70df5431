// A data disc written through the device manager's own media stream over the scripted engine:
// a recorder target over one or three fake recorders, and the planner's preparation, planning,
// writing and closing as the engine sees them.

#include "PlannerTestSupport.h"
#include "../../streamfs/IsoTestSupport.h"
#include "Planners/DataPlanner.h"
#include "Planners/DeviceTarget.h"
#include "Planners/MediaInfoView.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "streamfs/StreamFS_Probes.h"
#include "support/FakeEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using namespace PlannerTesting;
using DeviceManager::MediaInfo;

// The fake engine's recorders as the device layer presents them: each with its media record and
// the drive's own media stream, found by the device number of the record.
class FakeRecorders : public RecorderDevices
{
public:
    // The stream is built on the raw pointer held in info, so info has to outlive it. Declaring
    // stream after info gives that order when a single entry is destroyed, because members are
    // destroyed in reverse.
    struct Recorder
    {
        std::unique_ptr<MediaInfo> info;
        CountedPtr<rt_stream> stream;
    };
    // Keyed by the handle in the device record. The map iterates in ascending handle order, so the
    // first recorder the fixture adds is also the first one the destructor releases.
    std::map<uint32_t, Recorder> recorders;

    // The primary recorder's stream holds the others it was joined with: it goes first.
    ~FakeRecorders()
    {
        // Only the streams are dropped here. The media records stay alive until the map itself is
        // destroyed after this body, so no stream loses its record while it is being released.
        for (auto& [handle, recorder] : recorders)
            recorder.stream = CountedPtr<rt_stream>();
    }

    // The fake medium must be fully described before this call, because the refresh reads it. A
    // failed ASSERT returns from this function only: the entry then keeps its media record but has
    // a null stream, and the caller carries on.
    void Add(uint32_t handle)
    {
        Recorder& r = recorders[handle];
        r.info = std::make_unique<MediaInfo>(handle);
        ASSERT_TRUE(r.info->Refresh(false));
        r.stream = CountedPtr<rt_stream>(new DeviceManager::drive_media_rt_stream(r.info.get(), handle));
    }
    // An unknown handle gives an empty pointer. Otherwise each call builds a new view over the
    // recorder's one MediaInfo.
    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) override
    {
        auto found = recorders.find(record.handle);
        if (found == recorders.end())
            return {};
        return std::make_shared<MediaInfoView>(*found->second.info);
    }
    bool WaitForMediaState(const QS_StorageDevice&) override { return true; }
    // Every call for a handle returns the same stream, so the write mode a test sets on it is the
    // mode the planner later works with. An unknown handle gives a null stream.
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        auto found = recorders.find(record.handle);
        return found == recorders.end() ? CountedPtr<rt_stream>() : found->second.stream;
    }
    bool IsRecorderStream(rt_stream& stream) override { return Cast(stream) != nullptr; }
    // Hands the streams to the primary as a plain array. The array holds no references and exists
    // only for the call; the recorders map is what keeps the streams alive here.
    int32_t JoinStreams(rt_stream& primary, const std::vector<CountedPtr<rt_stream>>& streams) override
    {
        std::vector<DeviceManager::media_rt_stream*> list;
        for (const CountedPtr<rt_stream>& stream : streams)
            list.push_back(Cast(*stream));
        return Cast(primary)->AddTargetStreams(static_cast<uint32_t>(list.size()), list.data());
    }
    // The flag is reduced to yes or no: 0 closes with false, and any other value, such as 2,
    // closes with true. No progress callback is passed.
    int32_t CloseTrackOrSession(rt_stream& stream, uint32_t closeFlag) override
    {
        return Cast(stream)->CloseDisc(closeFlag != 0, nullptr, nullptr);
    }
    int32_t Seek(rt_stream&, uint32_t, uint64_t) override { return 0; }
    // Property 2 is answered with the errors collected from the targets; every other property
    // number falls through to the job information.
    int32_t ReadJobProperty(rt_stream& stream, uint32_t property, uint32_t size, void* buffer,
                            uint32_t* length) override
    {
        if (property == 2)
            return Cast(stream)->CollectTargetErrors(size, buffer, length);
        return Cast(stream)->GetJobInfo(size, buffer, length);
    }

private:
    // Gives null for a stream of another type, which is the whole test in IsRecorderStream. The
    // other methods use the result directly, so they expect streams that came from GetStream.
    static DeviceManager::media_rt_stream* Cast(rt_stream& stream)
    {
        return dynamic_cast<DeviceManager::media_rt_stream*>(&stream);
    }
};

// The engine calls that change the medium, in order, without the handles.
std::vector<std::string> MediumChanges(const Testing::FakeEngine& engine)
{
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the call, so this is a "starts with"
    // test. The calls keep the engine's order, and one that matches is taken once.
    for (const std::string& call : engine.Calls())
        for (const char* prefix : {"OpenWrite", "ReserveTrack", "CloseSection", "CloseWrite", "SetMediaProperty(",
                                   "SetTrackProperty"})
            if (call.rfind(prefix, 0) == 0) {
                out.push_back(call);
                break;
            }
    return out;
}

// Members are destroyed in reverse order, so the fixture lets go of the recorders and their
// streams before the fake engine disappears. The targets and volumes are locals of the test bodies
// and go earlier still.
class RecorderEndToEnd : public ::testing::Test
{
protected:
    // A blank recordable medium of the kind in each recorder; track 1 not yet given a data mode.
    void AddRecorders(size_t count, uint64_t kind, uint32_t sectors, std::vector<uint32_t> writeModes = {1, 8})
    {
        // Each pass scripts the medium first and calls Add last, since Add refreshes the media
        // record from the engine. A property changed after this function needs another Refresh to
        // be seen.
        for (size_t i = 0; i < count; ++i) {
            // The digit comes from the number of records so far, not from i, so repeated calls in
            // one test still give distinct names: /dev/sr0, /dev/sr1 and so on. One digit limits
            // this to ten devices.
            const size_t index = engine.AddDevice(u"/dev/sr" + std::u16string(1, char16_t(u'0' + records.size())));
            Testing::FakeMedium& medium = engine.Medium(index);
            medium.SetType(kind);
            // The size is in bytes and is widened before multiplying: 2295104 sectors make
            // 4700372992 bytes, which would wrap in 32 bits.
            medium.SetU64(19, uint64_t{sectors} * 2048);
            medium.SetSingleTrack(0, sectors, 0, 0x18);
            medium.SetTrack(1, 4, {69});
            medium.SetTrack(1, 15, {0});
            // The count and the list are two separate properties and must agree, so both are taken
            // from writeModes.
            medium.SetU32(33, static_cast<uint32_t>(writeModes.size()));
            medium.SetList(34, writeModes);
            QS_StorageDevice record{};
            // The handle follows the engine's device index, so device 0 is 0x100. The dual-layer
            // test looks its recorder up by that number.
            record.handle = 0x100 + static_cast<uint32_t>(index);
            records.push_back(record);
            recorders->Add(record.handle);
        }
    }

    Testing::FakeEngine engine;
    std::shared_ptr<FakeRecorders> recorders = std::make_shared<FakeRecorders>();
    // Runs parallel to the engine's devices: records[i] belongs to engine.Medium(i). Being
    // contiguous, it can also be passed as an array to a target over several recorders.
    std::vector<QS_StorageDevice> records;
};

// The calls of `engine` since `mark` that change the medium.
std::vector<std::string> ChangesSince(const Testing::FakeEngine& engine, size_t mark)
{
    std::vector<std::string> all = MediumChanges(engine);
    // The mark counts entries of the filtered list, not of engine.Calls(). It is capped at the
    // list's size so that the start never passes the end.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
}

TEST_F(RecorderEndToEnd, CreationModeEightReservesTheFileSystemArea)
{
    AddRecorders(1, DeviceManager::MediaType::DvdR, 2295104, {5, 8});
    DeviceTarget target(records[0], recorders);
    ASSERT_EQ(target.GetMediaType(), StreamFS::kMediaDvdMinusR);
    DataPlanner planner(&target, 0x802);
    // Taken after the target and planner exist, so that only what PrepareTarget does to the medium
    // is compared.
    const size_t mark = MediumChanges(engine).size();
    ASSERT_EQ(planner.PrepareTarget(8), 0) << ::testing::PrintToString(engine.Calls());
    const std::vector<std::string> changes = ChangesSince(engine, mark);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "ReserveTrack(1, 1504)"), 1) << ::testing::PrintToString(changes);
    // Mode 2 on the same blank medium has no session to close and reserves nothing.
    const size_t before = engine.CountCalls("ReserveTrack");
    ASSERT_EQ(planner.PrepareTarget(2), 0);
    EXPECT_EQ(engine.CountCalls("ReserveTrack"), before);
}

TEST_F(RecorderEndToEnd, BlankBdRIsSwitchedToPseudoOverwriteAndReserved)
{
    AddRecorders(1, DeviceManager::MediaType::BdR, 12219392, {1, 8, 10});
    DeviceTarget target(records[0], recorders);
    ASSERT_EQ(target.GetMediaType(), StreamFS::kMediaBdR);
    ASSERT_TRUE(target.IsBlank());
    DataPlanner planner(&target, 0x4000);
    ASSERT_EQ(planner.PrepareTarget(4), 0);
    const std::vector<std::string> changes = MediumChanges(engine);
    // Only these two kinds of call are kept, so that their relative order can be checked by index,
    // whatever property changes lie between them.
    std::vector<std::string> writesAndReservations;
    for (const std::string& call : changes)
        if (call.rfind("OpenWrite", 0) == 0 || call.rfind("ReserveTrack", 0) == 0)
            writesAndReservations.push_back(call);
    // An ASSERT rather than an EXPECT, because the next checks index the first three entries.
    ASSERT_GE(writesAndReservations.size(), 3u) << ::testing::PrintToString(changes);
    EXPECT_EQ(writesAndReservations[0].rfind("OpenWrite(10, 1", 0), 0u) << writesAndReservations[0];
    // The first reservation leaves 288 sectors of the medium out: 12219392 - 288 = 12219104. The
    // 1504-sector one must come after it.
    EXPECT_EQ(writesAndReservations[1], "ReserveTrack(1, " + std::to_string(12219392 - 288) + ")");
    EXPECT_EQ(writesAndReservations[2], "ReserveTrack(1, 1504)");
}

TEST_F(RecorderEndToEnd, TrackPlanLayerBreakAndCloseReachTheEngine)
{
    AddRecorders(1, DeviceManager::MediaType::DvdR, 2295104, {5, 8});
    DeviceTarget target(records[0], recorders);
    DataPlanner planner(&target, 0x802);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, "/a.bin", *context.volume);
    BytesSource bytes(std::vector<uint8_t>(100000, 0x5A));
    ASSERT_EQ(planner.AddFileFromDataSource(bytes, file, *context.volume, 0), 0);

    // A recorder in write mode 8 gets the volume as one track from the unrecorded track's start.
    auto* recorder = dynamic_cast<DeviceManager::media_rt_stream*>(target.GetOutputStream().Get());
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->SetWriteMode(8, 1), 0);
    size_t mark = MediumChanges(engine).size();
    // An index into the raw call list, unlike mark. It is used only to print everything the engine
    // saw during planning if that fails.
    const size_t callMark = engine.Calls().size();
    const int32_t planned = planner.PlanVolume(context, nullptr, 3, 0);
    const std::vector<std::string> calls = engine.Calls();
    ASSERT_EQ(planned, 0) << ::testing::PrintToString(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(callMark), calls.end()));
    // Read after PlanVolume, so that it is the planned end. The single track starts at sector 0,
    // so its size equals the end of data.
    const uint32_t end = context.volume->GetEndOfData();
    std::vector<std::string> changes = ChangesSince(engine, mark);
    const std::string size = "SetTrackProperty(1, 8, " + std::to_string(end) + ")";
    EXPECT_NE(std::find(changes.begin(), changes.end(), size), changes.end()) << ::testing::PrintToString(changes);

    // The write ends with the close of the session on the engine.
    mark = MediumChanges(engine).size();
    ASSERT_EQ(planner.WriteVolume(*context.volume, nullptr, 3, 0, 2), 0);
    changes = ChangesSince(engine, mark);
    const auto closes = std::count_if(changes.begin(), changes.end(),
                                      [](const std::string& c) { return c.rfind("CloseSection", 0) == 0; });
    EXPECT_GE(closes, 1) << ::testing::PrintToString(changes);
    EXPECT_GT(engine.CountCalls("Write("), 0u);
}

TEST_F(RecorderEndToEnd, DualLayerPlanSetsTheLayerBreak)
{
    AddRecorders(1, DeviceManager::MediaType::DvdPlusRDl, 4173824, {5});
    Testing::FakeMedium& medium = engine.Medium(0);
    // The two layers halve the 4173824 sectors: each has 2086912, and the second starts at sector
    // 2086912.
    medium.SetU32(5, 2);
    medium.SetList(9, {0, 2086912});
    medium.SetList(8, {2086912, 2086912});
    // AddRecorders has already read the medium as it was before the layer properties were set, so
    // the record is refreshed before the target is built on it.
    recorders->recorders[0x100].info->Refresh(false);
    DeviceTarget target(records[0], recorders);
    ASSERT_EQ(target.GetMediaType(), StreamFS::kMediaDvdPlusRDl);
    DataPlanner planner(&target, 0x800);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    ASSERT_EQ(target.GetLayerCount(), 2u);
    const size_t mark = MediumChanges(engine).size();
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 3, 0), 0);
    const std::vector<std::string> changes = ChangesSince(engine, mark);
    // Looks for a call with 37 as an argument between two others. The check is that it was made
    // during planning, whatever block it carried.
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                            [](const std::string& c) { return c.find(", 37, ") != std::string::npos; }))
        << ::testing::PrintToString(changes);
}

TEST_F(RecorderEndToEnd, OneTargetWritesThroughThreeRecorders)
{
    AddRecorders(3, DeviceManager::MediaType::CdR, 359849);
    // One target over all three records, so a single planner run drives three recorders.
    DeviceTarget target(3, records.data(), recorders);
    DataPlanner planner(&target, 0x22);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, "/a.bin", *context.volume);
    BytesSource bytes(std::vector<uint8_t>(300000, 0x33));
    ASSERT_EQ(planner.AddFileFromDataSource(bytes, file, *context.volume, 0), 0);
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    ASSERT_EQ(planner.WriteVolume(*context.volume, nullptr, 2, 0, 2), 0);
    // The writing has to go through a job opened for three devices, not through three separate
    // ones.
    EXPECT_GT(engine.CountCalls("OpenJob(3)"), 0u) << ::testing::PrintToString(engine.Calls());
    // Every recorder received the same sectors.
    const uint32_t end = context.volume->GetEndOfData();
    const std::vector<uint8_t> first = engine.Medium(0).Dump(0, end);
    EXPECT_EQ(engine.Medium(1).Dump(0, end), first);
    EXPECT_EQ(engine.Medium(2).Dump(0, end), first);
    // Three blank media would also compare equal, so this makes sure that the file's 0x33 bytes
    // really arrived.
    EXPECT_GT(std::count(first.begin(), first.end(), 0x33), 0);
}

TEST_F(RecorderEndToEnd, HostTreeOntoADvdPlusRwReadsBackWithTheTools)
{
    namespace fs = std::filesystem;
    using StreamFS::IsoTesting::Quote;
    using StreamFS::IsoTesting::RunTool;
    StreamFS::IsoTesting::Scratch scratch("RecorderEndToEnd");
    const fs::path source = scratch / "source";
    // The tree covers the awkward cases: 2097157 bytes are 1024 full sectors plus 5 bytes, and
    // beside that stand an empty file, one shorter than a sector, nested folders, names outside
    // ASCII and an empty folder.
    StreamFS::IsoTesting::WriteBytes(source / "big.bin", StreamFS::IsoTesting::Pattern(2 * 1024 * 1024 + 5, 3));
    StreamFS::IsoTesting::WriteBytes(source / "zero.bin", {});
    StreamFS::IsoTesting::WriteBytes(source / "docs" / "deep" / "note.txt", StreamFS::IsoTesting::Pattern(777, 4));
    StreamFS::IsoTesting::WriteBytes(source / "Ünïcødé" / "naïve résumé.txt", StreamFS::IsoTesting::Pattern(3000, 5));
    fs::create_directories(source / "empty");

    // One row per medium. A false iso or a null udfRevision skips the checks of that file system.
    struct Case
    {
        uint64_t kind;
        uint32_t sectors;
        std::vector<uint32_t> modes;
        uint32_t bits;
        const char* udfRevision;
        bool iso;
    };
    const Case cases[] = {
        {DeviceManager::MediaType::DvdPlusRw, 40000, {7}, 0x422, "1.02", true},
    };
    // The index serves as case number, engine medium and record alike. That holds because each
    // case adds exactly one recorder.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        AddRecorders(1, c.kind, c.sectors, c.modes);
        if (c.kind == DeviceManager::MediaType::DvdPlusRw) {
            engine.Medium(i).SetU32(12, 0x2 | 0x20);
            // The property was set after AddRecorders had read the medium, so the record must be
            // refreshed before the target asks it about the medium.
            recorders->recorders[records[i].handle].info->Refresh(false);
        }
        DeviceTarget target(records[i], recorders);
        DataPlanner planner(&target, c.bits);
        Api::VolumeContext context;
        ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
        StreamFileSpec root(context.volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *context.volume, 0, 0), 0);
        std::string detail;
        // Starts as a failure, so that the check on status passes only if PlanVolume really
        // returned 0. ThrownNumber turns an exception into its number, with the detail for the
        // message.
        int32_t status = -1;
        // Write flag 2 asks for the UDF end area, which the C interface hands the volume.
        context.volume->GetVolumeParmsPtr()->identity.udfAlwaysWriteEndArea = 1;
        ASSERT_EQ(ThrownNumber([&] { status = planner.PlanVolume(context, nullptr, 3, 2); }, &detail), 0) << detail;
        ASSERT_EQ(status, 0);
        ASSERT_EQ(ThrownNumber([&] { status = planner.WriteVolume(*context.volume, nullptr, 3, 2, 2); }, &detail), 0)
            << detail;
        ASSERT_EQ(status, 0);
        // An overwrite medium holds the volume over its whole size, end structures included.
        const uint32_t end = target.IsOverwriteMedia() ? target.GetTargetCapacity() : context.volume->GetEndOfData();
        const fs::path image = scratch / ("dump" + std::to_string(i) + ".img");
        // The image is what the fake medium holds, not what the planner reports, so the tools
        // below judge the sectors that reached the engine.
        StreamFS::IsoTesting::WriteBytes(image, engine.Medium(i).Dump(0, end));
        std::string out;
        if (c.iso) {
            ASSERT_TRUE(RunTool("isoinfo -l -J -i " + Quote(image), &out, scratch.Path())) << out;
            EXPECT_NE(out.find("note.txt"), std::string::npos) << out;
            ASSERT_TRUE(RunTool("xorriso -indev " + Quote(image) + " -lsl /", &out, scratch.Path())) << out;
            EXPECT_NE(out.find("Ünïcødé"), std::string::npos) << out;
            const fs::path extracted = scratch / ("iso" + std::to_string(i));
            // The type is forced because the same image also carries UDF; without it the tool
            // would choose which file system to extract.
            ASSERT_TRUE(RunTool("7z x -y -tiso -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path()))
                << out;
            // The recursive comparison covers names, contents and the empty folder, and reports
            // entries missing on either side.
            EXPECT_TRUE(RunTool("diff -r " + Quote(source) + " " + Quote(extracted), &out, scratch.Path())) << out;
        }
        if (c.udfRevision != nullptr) {
            ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
            // The line breaks on both sides make this match a whole line, so a longer revision
            // that merely begins with 1.02 does not pass.
            EXPECT_NE(out.find(std::string("\nudfrev=") + c.udfRevision + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nlabel=TESTVOL\n"), std::string::npos) << out;
            EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
            const fs::path extracted = scratch / ("udf" + std::to_string(i));
            ASSERT_TRUE(RunTool("7z x -y -tudf -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path()))
                << out;
            EXPECT_TRUE(RunTool("diff -r " + Quote(source) + " " + Quote(extracted), &out, scratch.Path())) << out;
        }
    }
}

} // namespace
