// Reading an optical medium through the engine calls against the simulated drive: real data made
// by xorriso, the refresh rule by the engine clock, and the readiness poll counts.
#include "OpticalFixture.h"
#include "engine/Job.h"

#include <numeric>

namespace enginetest {
namespace {

// Puts a real image into the simulated medium block by block, reads it back in one Engine::Read
// call and compares the two in memory and on disk.
TEST_F(OpticalReadTest, AnIsoServedAsADvdReadsBackEqual)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_engine_iso");
    std::filesystem::path iso = MakeIso(folder);
    std::ifstream in(iso, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division below would drop a partial last block, so the image has to be whole 2048-byte
    // blocks.
    ASSERT_EQ(image.size() % 2048, 0u);
    uint32_t blocks = uint32_t(image.size() / 2048);
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = blocks;
    for (uint32_t i = 0; i < blocks; ++i)
        medium.blocks[i] =
            std::vector<uint8_t>(image.begin() + long(i) * 2048, image.begin() + long(i + 1) * 2048);
    StartWith(medium);
    uint32_t media = OpenDataDisc(0x40, blocks);
    // The 0xEE fill makes the tail check mean something: a byte that Read never wrote would still
    // be 0xEE and not zero.
    std::vector<uint8_t> read(image.size() + 4 * 2048, 0xEE);
    // Four blocks past the end: they come back as zeros.
    ASSERT_EQ(Engine::Read(media, 0, 0, blocks + 4, read.data(), 0, nullptr, 0), 0u);
    for (size_t i = image.size(); i < read.size(); ++i)
        ASSERT_EQ(read[i], 0) << i;
    // Only image.size() bytes are written, which keeps the four extra blocks out of the
    // comparison. The stream is a temporary, so the file is flushed and closed at the end of the
    // statement, before cmp opens it.
    std::filesystem::path copy = folder / "copy.iso";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(read.data()), long(image.size()));
    std::string command = "cmp -s '" + iso.string() + "' '" + copy.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Every read went out as READ (10) of 2048-byte blocks within the drive's transfer limit.
    for (const auto& c : drive_->Commands(0x28))
        EXPECT_LE(c.dataLength, 65536u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
    std::filesystem::remove_all(folder);
}

TEST_F(OpticalReadTest, ReadsRefreshByTheEightSecondRule)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 100;
    StartWith(medium);
    CapturedLog log("tovin_ryxapi.log");
    // The engine is stopped and started again with the log capture in place, so the device pointer
    // from the first start is looked up anew.
    Engine::Stop();
    EngineGuard::Release();
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);
    // Counts the marker over the whole log so far. The totals only grow, so later checks compare
    // with an earlier total. Stepping one character past each match keeps find from returning the
    // same place forever.
    auto refreshes = [&] {
        std::string text = log.Text();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("// Media Refresh Started", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    uint32_t media = OpenDataDisc(0x40, 100);
    size_t opened = refreshes();
    EXPECT_EQ(opened, 1u); // a new object is refreshed when it is opened
    uint32_t value = 0;
    // At 7999 ms the medium still counts as fresh. One more millisecond makes 8000, and the
    // refresh comes at exactly that age.
    TestClockMs() += 7999;
    EXPECT_EQ(Engine::GetMediaProperty(media, 12, 4, &value, nullptr), 0u);
    EXPECT_EQ(refreshes(), opened);
    TestClockMs() += 1;
    EXPECT_EQ(Engine::GetMediaProperty(media, 12, 4, &value, nullptr), 0u);
    EXPECT_EQ(refreshes(), opened + 1);
    EXPECT_NE(log.Text().find("// Last Refresh Time"), std::string::npos);

    // A busy drive leaves the medium as it is and says so.
    TestClockMs() += 9000;
    drive_->medium.becomingReady = true;
    EXPECT_EQ(Engine::GetMediaProperty(media, 12, 4, &value, nullptr), QorStatus::MediumBusy);
    drive_->medium.becomingReady = false;
    EXPECT_EQ(Engine::CloseMedia(media), 0u);

    // A writer (mode 1) is never refreshed by reads; reopening the idle object reuses its handle.
    uint32_t writer = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &writer), 0u);
    EXPECT_EQ(writer, media);
    size_t before = refreshes();
    TestClockMs() += 20000;
    EXPECT_EQ(Engine::GetMediaProperty(writer, 12, 4, &value, nullptr), 0u);
    EXPECT_EQ(refreshes(), before);
    // A second writer is refused while the first is open. OutOfMemory alone does not tell this
    // apart from a failed allocation, so the log text is checked too.
    uint32_t second = 0;
    EXPECT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &second), QorStatus::OutOfMemory);
    EXPECT_NE(log.Text().find("unable to OpenMedia with multiple writers"), std::string::npos);
    uint32_t reader = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &reader), 0u);
    EXPECT_NE(reader, writer);
    // Closing the writer's handle first leaves the alias as the device's medium handle. That is
    // why the reopens below expect the reader's handle and not the original one.
    EXPECT_EQ(Engine::CloseMedia(writer), 0u);
    EXPECT_EQ(device->mediaHandle, reader); // the alias keeps the object
    EXPECT_EQ(Engine::CloseMedia(reader), 0u);

    // The idle object comes back under its handle: refreshed only when asked or for a writer.
    struct Reopen
    {
        // The refreshed field is the expected growth of the refresh count for one open in this
        // mode, not a total.
        uint32_t mode;
        size_t refreshed;
    };
    const Reopen reopens[] = {{3, 0}, {2, 0}, {3 | kOpenRefresh, 1}, {1, 1}};
    for (const Reopen& r : reopens) {
        size_t count = refreshes();
        uint32_t again = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, r.mode, nullptr, &again), 0u);
        EXPECT_EQ(again, reader);
        EXPECT_EQ(refreshes(), count + r.refreshed) << r.mode;
        EXPECT_EQ(Engine::CloseMedia(again), 0u);
    }

    // A medium change the executor notices makes the next read refresh at once.
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &reader), 0u);
    size_t count = refreshes();
    // Sense 6/28/00 is the unit attention for a medium that may have changed. It is injected once
    // on opcode 0x00 and met during GetUnitState. The test does not move the clock after the last
    // refresh in the loop, so the age rule cannot explain the new one.
    drive_->InjectFault({sim::FaultKind::CheckCondition, uint8_t(0x00), 1, {6, 0x28, 0}});
    uint32_t state = 0;
    Engine::GetUnitState(device->handle, &state, nullptr);
    EXPECT_EQ(Engine::GetMediaProperty(reader, 12, 4, &value, nullptr), 0u);
    EXPECT_EQ(refreshes(), count + 1);
    EXPECT_EQ(Engine::CloseMedia(reader), 0u);
    // An idle object can be reopened under its handle, but a second close of that handle is
    // refused.
    EXPECT_EQ(Engine::CloseMedia(reader), QorStatus::InvalidHandle);
}

TEST_F(OpticalReadTest, AJobRefusesTwoHandlesOfOneDisc)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    StartWith(medium);
    uint32_t first = 0, second = 0, job = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &first), 0u);
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &second), 0u);
    // The handles must differ, or the refusal below could be put down to a repeated number and not
    // to the shared object.
    ASSERT_NE(first, second);
    const uint32_t both[] = {first, second};
    EXPECT_EQ(Engine::OpenJob(2, both, &job), QorStatus::InvalidParameter);
    uint32_t op = 0, site = 0;
    // Operation and site are checked as well as the status, so a refusal from another point would
    // fail the test.
    GetLastEngineStatus(nullptr, &op, &site);
    EXPECT_EQ(op, QorOp::OpenJob);
    EXPECT_EQ(site, 3u);
    ASSERT_EQ(Engine::OpenJob(1, both, &job), 0u);
    // The alias may go while the job is open; the object keeps its other handle.
    EXPECT_EQ(Engine::CloseMedia(second), 0u);
    EXPECT_EQ(Engine::CloseMedia(first), QorStatus::InvalidSequence);
    // The job has to be closed before the last handle of its medium: the close that was just
    // refused then succeeds.
    EXPECT_EQ(Engine::CloseJob(job), 0u);
    EXPECT_EQ(Engine::CloseMedia(first), 0u);
}

TEST_F(OpticalReadTest, ARescanThatDropsTheDriveFreesItsIdleMedium)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    StartWith(medium);
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
    ASSERT_EQ(Engine::CloseMedia(media), 0u);
    uint32_t type = 0;
    ASSERT_NE(LookupHandle(media, &type, true), nullptr);
    EXPECT_EQ(type, uint32_t(kSlotIdleMedia));
    // The baseline is taken while the closed medium still holds its idle slot, so that slot is
    // part of the drop of two.
    uint32_t live = GetHandleTableStats().liveCount;
    Bus().RemoveDrive("/dev/sr0");
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    EXPECT_EQ(LookupHandle(media, &type, true), nullptr);
    EXPECT_EQ(GetHandleTableStats().liveCount, live - 2); // the device and its medium
}

TEST_F(OpticalReadTest, UnlimitedWaitsEndWhenTheDriveStaysNotReadyForAnHour)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 12;
    // An audio CD, so that the refresh after the hour of waiting finds the track again.
    medium.cdTracks = {sim::CdTrack{0, 10, 0}};
    // The 10 track blocks and 2 run-out blocks add up to the blockCount of 12.
    medium.runOut = 2;
    StartWith(medium);
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
    drive_->medium.becomingReady = true;
    // At one poll per 200 ms an hour takes about 18000 polls, so the command history is switched
    // off for the wait.
    drive_->recordHistory = false;
    RecordedPauses().clear();
    uint32_t type = 0;
    QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
    EXPECT_EQ(m->WaitUntilReady(0xFFFFFFFF, 0, 0, 0), QorStatus::DeviceTimeout);
    UnlockMedia(m);
    // The 64-bit start value makes accumulate add in 64 bits. The upper bound leaves room for two
    // 200 ms pauses beyond the hour.
    uint64_t slept = std::accumulate(RecordedPauses().begin(), RecordedPauses().end(), uint64_t(0));
    EXPECT_GE(slept, 3600u * 1000u);
    EXPECT_LE(slept, 3600u * 1000u + 400);
    // Reads of an unallocatable size are refused before anything is sent.
    drive_->medium.becomingReady = false;
    ASSERT_EQ(Engine::CloseMedia(media), 0u);
    media = OpenDataDisc(0x1, 10);
    m = LockMediaByHandle<QorMedia>(media, &type);
    QorMedia::SetTrackDataMode(m->tracks[0], DataMode::Audio);
    UnlockMedia(m);
    // One byte is enough as a buffer because the read must fail before it stores any data.
    uint8_t none = 0;
    EXPECT_EQ(Engine::Read(media, 0, 0, 0x80000000u, &none, 0, nullptr, 0), QorStatus::OutOfMemory);
}

TEST_F(OpticalReadTest, TheFileDeviceSendsNothingWhenItsMediumIsMade)
{
    StartWith(sim::Medium{});
    uint32_t fileDevice = 0;
    ASSERT_EQ(Engine::OpenFileDevice(0, 0, &fileDevice), 0u);
    void* memory = AllocateHandle(sizeof(Optical));
    uint32_t handle = 0;
    // Cleared after the file device is opened, so the empty history below speaks for the
    // constructor alone.
    drive_->ClearHistory();
    auto* optical = new (memory) Optical(&handle, FindDeviceByHandle(fileDevice), 3);
    EXPECT_EQ(optical->defaultRetryCount, 1);
    EXPECT_EQ(optical->readOpcode, 0xA8);
    EXPECT_EQ(optical->bookType, 255u);
    EXPECT_TRUE(drive_->History().empty());
    delete optical;
    // Without an image-file factory the file device opens nothing.
    uint32_t media = 0;
    EXPECT_EQ(Engine::OpenMedia(fileDevice, 3, u"/no/such.gi", &media), QorStatus::OutOfMemory);
}

TEST_F(OpticalReadTest, ReadinessPollCounts)
{
    sim::Medium medium;
    medium.present = true;
    medium.becomingReady = true;
    medium.blockCount = 10;
    StartWith(medium);
    // The limit is in seconds, the two waits in milliseconds. polls counts the 0x00 commands sent,
    // sleeps the 200 ms pauses between them.
    struct Case
    {
        uint32_t limit, firstWait, settle;
        size_t polls, sleeps;
    };
    // 60 s in 200 ms steps gives 300 sleeps, and the poll before the first sleep makes 301. A
    // first wait of 5000 ms uses up part of the limit: 55000 / 200 is 275 sleeps and 276 polls. In
    // the last two rows the first wait or the settle time is longer than the whole limit, which
    // leaves a single poll and no sleep.
    const Case cases[] = {
        {60, 0, 0, 301, 300}, {60, 5000, 0, 276, 275}, {1, 5000, 0, 1, 0}, {2, 0, 9000, 1, 0}};
    for (const Case& c : cases) {
        uint32_t media = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
        // Both records are cleared after the open, so commands and pauses from opening do not
        // count.
        drive_->ClearHistory();
        RecordedPauses().clear();
        EXPECT_EQ(m->WaitUntilReady(c.limit, c.firstWait, c.settle, 0), QorStatus::DeviceTimeout);
        UnlockMedia(m);
        EXPECT_EQ(drive_->Commands(0x00).size(), c.polls) << c.limit << " " << c.firstWait;
        // Only pauses of exactly 200 ms are counted, so a first wait of 5000 ms would not add to
        // the number.
        size_t sleeps = std::count(RecordedPauses().begin(), RecordedPauses().end(), 200u);
        EXPECT_EQ(sleeps, c.sleeps);
        Engine::CloseMedia(media);
    }
}

} // namespace
} // namespace enginetest
