// Failures of the write path, one table: injected drive faults (a write error midway, a timeout,
// a vanished drive, a refused close or format, a drive that never becomes ready) and bad
// arguments, each with the status and (operation, site) the engine names, never success, and
// no cursor movement after a failed write.
#include "RecorderFixture.h"
#include "engine/Job.h"

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

// One row of the table. The test body opens a disc of `profile`, calls `run` and compares what it
// returns with `status`. The set-up calls inside `run` carry their own EXPECTs, so a set-up step
// that fails is reported even when the last call happens to return the expected status.
struct FaultCase
{
    // Used as the googletest parameter name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    uint16_t profile;
    // Runs the scenario up to the failing call and returns that call's status.
    std::function<EngineStatus(uint32_t media, sim::SimulatedDrive& drive, Optical& m)> run;
    // Must be a failure code: the test body also expects IsSuccess to be false for it.
    EngineStatus status;
    uint32_t operation; // 0: the record is not checked
    // Compared only together with a non-zero operation; in a row ending in 0, 0 it asserts
    // nothing.
    uint32_t site;
    // Blocks on layer 0. When not 0 the disc is opened with twice that capacity, so 1147552 gives
    // 2295104 blocks; rows that leave it out get the capacity chosen by profile.
    uint32_t layer0 = 0;
};

// googletest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<uint8_t> Blocks(uint32_t count)
{
    // The cast comes before the multiplication so the byte count is computed in size_t rather than
    // in 32 bits. 32 blocks give 65536 bytes.
    return std::vector<uint8_t>(size_t(count) * 2048, 0x5A);
}

// Builds a fault for one SCSI opcode. `skip` lets that many matching commands through first: with
// 1, the first succeeds and the second fails. The count keeps the simulator's default, so rows
// that need a lasting fault set it to kForever themselves.
sim::Fault On(uint8_t opcode, sim::FaultKind kind = sim::FaultKind::CheckCondition, sim::Sense sense = {3, 0x0C, 0x00},
              uint32_t skip = 0)
{
    sim::Fault f;
    f.opcode = opcode;
    f.kind = kind;
    f.sense = {sense.key, sense.asc, sense.ascq};
    f.skip = skip;
    return f;
}

// Opens an incremental write and writes 32 blocks.
EngineStatus Started(uint32_t media)
{
    // The first word picks the write mode: 5 is incremental, and other rows pass 1 for track at
    // once, 2 for session at once, 7 for the rewritable DVD+RW and 9 for layer jump.
    const uint64_t words[6] = {5, 1, 0, 0, 0, 0};
    EngineStatus s = Engine::OpenWrite(media, words);
    // Returning the open's own status keeps its cause visible; going on would replace it with the
    // write's complaint that nothing is open.
    if (!IsSuccess(s))
        return s;
    std::vector<uint8_t> data = Blocks(32);
    // Covers blocks 0 to 31, which is why the rows that go on writing after this start at block
    // 32.
    return Engine::Write(media, 0, 0, 32, data.data(), 0, 0, 0);
}

// The lambdas capture nothing and run only when their test does, so the rows can be copied into
// the test suite and outlive this function.
std::vector<FaultCase> Cases()
{
    std::vector<FaultCase> t;
    // A write error midway: the failing run leaves the cursor where the last good run ended.
    t.push_back({"WriteErrorMidTrack", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     EXPECT_EQ(Started(media), 0u);
                     // Armed after Started, so its write is not counted. The skip of 1 spends
                     // itself on the write at block 32, and the one at block 48 fails.
                     d.InjectFault(On(0x2A, sim::FaultKind::CheckCondition, {3, 0x0C, 0x00}, 1));
                     std::vector<uint8_t> data = Blocks(16);
                     EXPECT_EQ(Engine::Write(media, 0, 32, 16, data.data(), 0, 0, 0), 0u);
                     // Sampled between the good write and the failing one; a value taken before
                     // the good write would not match the cursor afterwards.
                     uint32_t before = m.writeTrack->nextWritable;
                     uint32_t recorded = m.writeTrack->recordedLength;
                     EngineStatus s = Engine::Write(media, 0, 48, 16, data.data(), 0, 0, 0);
                     EXPECT_EQ(m.writeTrack->nextWritable, before);
                     EXPECT_EQ(m.writeTrack->recordedLength, recorded);
                     return s;
                 },
                 QorStatus::CheckCondition, 0, 0});
    t.push_back({"WriteTimeout", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical&) {
                     EXPECT_EQ(Started(media), 0u);
                     d.InjectFault(On(0x2A, sim::FaultKind::Timeout));
                     std::vector<uint8_t> data = Blocks(16);
                     return Engine::Write(media, 0, 32, 16, data.data(), 0, 0, 0);
                 },
                 QorStatus::DeviceTimeout, 0, 0});
    t.push_back({"DriveVanishes", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical&) {
                     EXPECT_EQ(Started(media), 0u);
                     // A vanished drive stays gone for the rest of the test, so the test body
                     // leaves out its closing CloseWrite for this row.
                     d.InjectFault(On(0x2A, sim::FaultKind::Vanish));
                     std::vector<uint8_t> data = Blocks(16);
                     return Engine::Write(media, 0, 32, 16, data.data(), 0, 0, 0);
                 },
                 QorStatus::ControllerError, 0, 0});
    // An aborted job: the write queued to it is never run and the job ends aborted.
    t.push_back({"JobAborted", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     uint32_t job = 0;
                     EXPECT_EQ(Engine::OpenJob(1, &media, &job), 0u);
                     // Written through the media handle, not the job, so it runs at once and gives
                     // a baseline for the cursor and the WRITE (10) count taken next.
                     EXPECT_EQ(Started(media), 0u);
                     uint32_t before = m.writeTrack != nullptr ? m.writeTrack->nextWritable : 0;
                     size_t writes = d.Commands(0x2A).size();
                     // A buffer of 0x10000 bytes holds 32 blocks of 2048, enough for the 16 blocks
                     // written from it below.
                     const uint32_t pool[4] = {0x40000, 0, 0x10000, 0}; // total, buffer size
                     EXPECT_EQ(Engine::SetJobProperty(job, 8, sizeof pool, pool), 0u);
                     void* buffer = nullptr;
                     EXPECT_EQ(Engine::GetJobBuffer(job, 0, &buffer, 0), 0u);
                     EXPECT_NE(buffer, nullptr);
                     // Aborting before the write is queued leaves no moment in which the write
                     // could run first. The queueing call still answers Queued; the abort shows
                     // only in the job's status.
                     EXPECT_EQ(Engine::AbortJob(job, 0), 0u);
                     EXPECT_EQ(Engine::Write(job, 0, 32, 16, buffer, 0, 0, 0), QorStatus::Queued);
                     // Starting at 1 gets the loop going, and 1 and 2 are the values it waits out.
                     // After 5000 polls with a sleep of at least 1 ms each, about five seconds or
                     // more, it gives up and the leftover value goes to the comparison.
                     uint32_t status = 1;
                     for (int i = 0; i < 5000 && (status == 1 || status == 2); ++i) {
                         EXPECT_EQ(Engine::GetJobProperty(job, 1, 4, &status, nullptr), 0u);
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                     EXPECT_EQ(d.Commands(0x2A).size(), writes);
                     if (m.writeTrack != nullptr) {
                         EXPECT_EQ(m.writeTrack->nextWritable, before);
                     }
                     EXPECT_EQ(Engine::CloseJob(job), 0u);
                     // The job's final status stands in for a call's return value, so the table
                     // can compare it with Aborted.
                     return EngineStatus(status);
                 },
                 QorStatus::Aborted, 0, 0});
    t.push_back({"CloseRefused", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical&) {
                     EXPECT_EQ(Started(media), 0u);
                     // The write is closed before the fault is armed, so the refused CLOSE
                     // TRACK/SESSION can only come from CloseSection.
                     EXPECT_EQ(Engine::CloseWrite(media, 0, 0, 0, 0), 0u);
                     sim::Fault f = On(0x5B, sim::FaultKind::CheckCondition, {5, 0x2C, 0x00});
                     // Lasting, so a repeated attempt at the command is refused as well.
                     f.count = sim::Fault::kForever;
                     d.InjectFault(f);
                     return Engine::CloseSection(media, 2, 0, 0, 0);
                 },
                 QorStatus::CheckCondition, 0, 0});
    t.push_back({"FormatRefused", 0x1A,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     sim::Fault f = On(0x04, sim::FaultKind::CheckCondition, {5, 0x26, 0x00});
                     f.count = sim::Fault::kForever;
                     d.InjectFault(f);
                     const uint64_t words[6] = {7, 1, 0, 0, 0, 0};
                     EngineStatus s = Engine::OpenWrite(media, words);
                     // A failed open must not leave a track behind as if a write were in progress.
                     EXPECT_EQ(m.writeTrack, nullptr);
                     return s;
                 },
                 QorStatus::CheckCondition, 0, 0});
    // A drive that never becomes ready again: the flush's wait ends with its failure, and the
    // close still resets the cursor.
    t.push_back({"NeverReadyAfterWriting", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     EXPECT_EQ(Started(media), 0u);
                     // Set only after the 32 blocks are written; earlier, the set-up itself would
                     // meet the drive that is not ready.
                     d.medium.becomingReady = true;
                     EngineStatus s = Engine::CloseWrite(media, 0, 0, 0, 0);
                     EXPECT_EQ(m.writeTrack, nullptr);
                     EXPECT_EQ(m.writeState, 0u);
                     return s;
                 },
                 QorStatus::CheckCondition, 0, 0});
    // The unlimited wait before refreshing gives up after its bound; the disc is then unknown.
    t.push_back({"NeverReadyBeforeOpening", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     m.needsRefresh = 1;
                     d.medium.becomingReady = true;
                     const uint64_t words[6] = {5, 1, 0, 0, 0, 0};
                     EngineStatus s = Engine::OpenWrite(media, words);
                     // OpenTwice expects the same status, operation and site, so the missing write
                     // track is what shows that this open never took hold.
                     EXPECT_EQ(m.writeTrack, nullptr);
                     return s;
                 },
                 QorStatus::InvalidSequence, 35, 2});
    // SYNCHRONIZE CACHE is taken, the drive then never reports ready: the flush fails with the wait.
    t.push_back({"FlushWaitNeverEnds", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     EXPECT_EQ(Started(media), 0u);
                     // Hits TEST UNIT READY alone with the sense for a unit becoming ready, so
                     // SYNCHRONIZE CACHE still gets through and is counted once below.
                     sim::Fault f = On(0x00, sim::FaultKind::CheckCondition, {2, 0x04, 0x01});
                     f.count = sim::Fault::kForever;
                     d.InjectFault(f);
                     EngineStatus s = m.FlushWrite();
                     EXPECT_EQ(d.Commands(0x35).size(), 1u);
                     return s;
                 },
                 QorStatus::DeviceTimeout, 0, 0});
    // The postgap a CD track still owes cannot be written: the close fails with it and still
    // resets the cursor.
    t.push_back({"PostgapPaddingFails", 0x09,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     uint32_t mode = 1;
                     // Equal to the 40 blocks written below, so only the 150 blocks of postgap are
                     // left for the close to write.
                     uint32_t length = 40;
                     uint32_t postgap = 150;
                     EXPECT_EQ(Engine::SetTrackPropertyEx(media, 1, 4, 4, &mode, 0, 0), 0u);
                     EXPECT_EQ(Engine::SetTrackPropertyEx(media, 1, 8, 4, &length, 0, 0), 0u);
                     EXPECT_EQ(Engine::SetTrackPropertyEx(media, 1, 24, 4, &postgap, 0, 0), 0u);
                     const uint64_t words[6] = {1, 1, 0, 0, 0, 0};
                     EXPECT_EQ(Engine::OpenWrite(media, words), 0u);
                     std::vector<uint8_t> data = Blocks(40);
                     EXPECT_EQ(Engine::Write(media, 0, 0, 40, data.data(), 0, 0, 0), 0u);
                     // Armed after the data is written, which leaves the padding as the only
                     // writing it can strike.
                     sim::Fault f = On(0x2A);
                     f.count = sim::Fault::kForever;
                     d.InjectFault(f);
                     EngineStatus s = Engine::CloseWrite(media, 0, 0, 0, 0);
                     EXPECT_EQ(m.writeTrack, nullptr);
                     EXPECT_EQ(d.Commands(0x35).size(), 1u); // the flush still ran
                     return s;
                 },
                 QorStatus::CheckCondition, 0, 0});
    // A sequential DVD-RW whose drive refuses an incremental write at block 0 must be written in
    // restricted overwrite.
    t.push_back({"IncrementalAtBlockZeroOfDvdRw", 0x14,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical&) {
                     const uint64_t words[6] = {5, 1, 0, 0, 0, 0};
                     // The open has to succeed: the refusal comes only with the first write.
                     EXPECT_EQ(Engine::OpenWrite(media, words), 0u);
                     d.InjectFault(On(0x2A, sim::FaultKind::CheckCondition, {5, 0x64, 0x00}));
                     std::vector<uint8_t> data = Blocks(16);
                     return Engine::Write(media, 0, 0, 16, data.data(), 0, 0, 0);
                 },
                 QorStatus::DeviceState5, 39, 9});
    t.push_back({"ReservationRefusedOnDvdRw", 0x14,
                 [](uint32_t media, sim::SimulatedDrive& d, Optical& m) {
                     EXPECT_EQ(m.tracks.size(), 1u);
                     d.InjectFault(On(0x53, sim::FaultKind::CheckCondition, {5, 0x2C, 0x00}));
                     return Engine::ReserveTrack(media, 1, 1000, 0);
                 },
                 QorStatus::DeviceState5, 28, 1});
    // After session 1 is closed the disc's last track is the empty one of session 2.
    t.push_back({"CloseAnEmptySession", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     EXPECT_EQ(Started(media), 0u);
                     EXPECT_EQ(Engine::CloseWrite(media, 0, 0, 0, 0), 0u);
                     // Must succeed, so that the failure can only come from the second call, on
                     // session 2.
                     EXPECT_EQ(Engine::CloseSection(media, 2, 1, 0, 0), 0u);
                     return Engine::CloseSection(media, 2, 2, 0, 0);
                 },
                 QorStatus::InvalidParameter, 46, 3});
    t.push_back({"OpenTwice", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     EXPECT_EQ(Started(media), 0u);
                     const uint64_t words[6] = {5, 1, 0, 0, 0, 0};
                     return Engine::OpenWrite(media, words);
                 },
                 QorStatus::InvalidSequence, 35, 2});
    t.push_back({"WriteWithoutOpen", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     std::vector<uint8_t> data = Blocks(1);
                     return Engine::Write(media, 0, 0, 1, data.data(), 0, 0, 0);
                 },
                 QorStatus::InvalidSequence, 39, 1});
    t.push_back({"TrackAtOnceOnDvd", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     // Mode 1 opens on the CD of PostgapPaddingFails; here the disc kind is what
                     // rules it out.
                     const uint64_t words[6] = {1, 1, 0, 0, 0, 0};
                     return Engine::OpenWrite(media, words);
                 },
                 QorStatus::InvalidWriteMode, 35, 8});
    // The formatted track of a DVD+RW is written randomly: no track takes incremental writes.
    t.push_back({"IncrementalOnDvdPlusRw", 0x1A,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     const uint64_t words[6] = {5, 1, 0, 0, 0, 0};
                     return Engine::OpenWrite(media, words);
                 },
                 QorStatus::InvalidWriteMode, 35, 3});
    t.push_back({"LayerJumpOffDvdMinusR", 0x2B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     const uint64_t words[6] = {9, 1, 0, 0, 0, 0};
                     return Engine::OpenWrite(media, words);
                 },
                 QorStatus::InvalidWriteMode, 35, 7, 1147552});
    t.push_back({"SessionAtOnceOnDvdPlusR", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     const uint64_t words[6] = {2, 1, 0, 0, 0, 0};
                     return Engine::OpenWrite(media, words);
                 },
                 QorStatus::InvalidWriteMode, 35, 6});
    t.push_back({"CloseTrackBeyondTheTable", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) { return Engine::CloseSection(media, 1, 9, 0, 0); },
                 QorStatus::InvalidParameter, 46, 1});
    t.push_back({"ReserveBadTrackNumber", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) { return Engine::ReserveTrack(media, 9, 100, 0); },
                 QorStatus::InvalidParameter, 28, 2});
    t.push_back({"CloseWriteWithoutOpen", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) {
                     // With 1 as second argument, closing when nothing is open succeeds; with 0 it
                     // is an error. The test body's cleanup relies on the first form.
                     EXPECT_EQ(Engine::CloseWrite(media, 1, 0, 0, 0), 0u);
                     return Engine::CloseWrite(media, 0, 0, 0, 0);
                 },
                 QorStatus::InvalidSequence, 0, 0});
    t.push_back({"EraseKindOutOfRange", 0x0A,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) { return Engine::Erase(media, 7, 0, 0); },
                 QorStatus::InvalidParameter, 43, 8});
    t.push_back({"EraseWriteOnce", 0x1B,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) { return Engine::Erase(media, 0, 0, 0); },
                 QorStatus::InvalidOperation, 43, 1});
    t.push_back({"VendorEraseWithoutIt", 0x0A,
                 [](uint32_t media, sim::SimulatedDrive&, Optical&) { return Engine::Erase(media, 2, 0, 0); },
                 QorStatus::InvalidOperation, 43, 9});
    t.push_back({"FormatNotFormattable", 0x1B,
                 [](uint32_t, sim::SimulatedDrive&, Optical& m) {
                     const uint64_t words[3] = {1, 0, 0};
                     return m.Format(words);
                 },
                 QorStatus::InvalidOperation, 44, 1});
    t.push_back({"FormatKindUnknown", 0x1A,
                 [](uint32_t, sim::SimulatedDrive&, Optical& m) {
                     const uint64_t words[3] = {2, 0, 0};
                     return m.Format(words);
                 },
                 QorStatus::InvalidParameter, 44, 2});
    return t;
}

class WriteFaultTest : public RecorderTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(WriteFaultTest, FailsWithTheNamedStatus)
{
    const FaultCase& c = GetParam();
    // DVD-RW writers list DVD-R too: the DVD-R/RW loader is chosen by that capability.
    uint32_t media = OpenBlank(c.profile, c.profile == 0x0A ? 359849 : c.layer0 != 0 ? 2 * c.layer0 : 2295104, c.layer0,
                               [&](sim::DriveConfig& config, sim::Medium&) {
                                   if (c.profile == 0x14)
                                       config.profiles = {0x14, 0x13, 0x11, 0x08};
                               });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_NE(m, nullptr);
    // Clears the record left by opening the disc, so a stale operation and site cannot satisfy the
    // checks below.
    SetLastEngineStatus(0, 0, 0);
    EngineStatus status = c.run(media, *drive_, *m);
    EXPECT_EQ(status, c.status);
    // Guards the table itself: a row listing a success code would pass the line above.
    EXPECT_FALSE(IsSuccess(status));
    if (c.operation != 0) {
        uint32_t operation = 0;
        uint32_t site = 0;
        EXPECT_EQ(LastStatus(&operation, &site), c.status);
        EXPECT_EQ(operation, c.operation);
        EXPECT_EQ(site, c.site);
    }
    // Faults set to kForever and a drive held in becoming ready would otherwise make the cleanup
    // fail too.
    drive_->ClearFaults();
    drive_->medium.becomingReady = false;
    if (!drive_->Vanished()) {
        // Rows such as OpenTwice end with a write still open, others with none; the result is
        // ignored and only the reset write track is checked.
        Engine::CloseWrite(media, 1, 0, 0, 0);
        EXPECT_EQ(m->writeTrack, nullptr);
    }
    Engine::CloseMedia(media);
}

// The last argument turns each row's name into the test's name, so a single case can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, WriteFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace enginetest
