// The reporters between long operations and the client's progress callback: when the client is
// called, what the records say, cancellation, and the adapters the engine reports through.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/DeviceTickle.h"
#include "api/HandleRegistry.h"
#include "api/VolumeTickle.h"
#include "filesystem/FakeStreamObjects.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

namespace {

// One call as the client saw it. The record is copied into `words`, so later changes by the
// reporter do not alter what was noted.
struct Call
{
    uint32_t event;
    uint32_t percent;
    // The record as 32-bit words, starting with its own size in bytes: 24 gives 6 words for a
    // volume record, 36 gives 9 for a device record.
    std::vector<uint32_t> words;
    std::thread::id thread;
};

// What a client's callback saw, and what it answers: -97120 from call number `cancelAt` (1-based)
// on, when it is not 0.
struct Client
{
    std::vector<Call> calls;
    size_t cancelAt = 0;
    // Returned for each call that cancelAt does not turn into a cancel.
    int32_t answer = 0;

    static int32_t Callback(uint32_t* event, uint32_t percent, void* record, void* context)
    {
        auto* client = static_cast<Client*>(context);
        // The length comes from the record itself, so one callback serves both record kinds.
        const uint32_t size = *static_cast<const uint32_t*>(record);
        const auto* words = static_cast<const uint32_t*>(record);
        client->calls.push_back(
            {*event, percent, std::vector<uint32_t>(words, words + size / 4), std::this_thread::get_id()});
        // The call is noted before the count is compared, so cancelAt = 1 cancels the very first
        // call. Later calls are refused too, until the test changes cancelAt.
        if (client->cancelAt != 0 && client->calls.size() >= client->cancelAt)
            return QS_StorageError_CancelledByUser;
        return client->answer;
    }
};

// A volume whose current task the test sets, and which notes a cancelled write.
class TaskVolume : public fakes::FakeStreamVolume
{
public:
    void GetCurrentTask(StreamFS::CurrentTask& current) override { current = task; }
    void CancelWrite() override { ++cancels; }
    // Filled as task, done, total: {4, 300, 800} is task 4 with 300 of 800 done.
    StreamFS::CurrentTask task;
    // A count rather than a flag, so that a second cancel of the same write would show.
    int cancels = 0;
};

// Keeps a raw pointer to the fake for setting it up, next to the counted volume that the reporters
// get. The fixture never deletes `fake` itself; its lifetime belongs to the counted references, so
// use it only while `volume` is held.
struct VolumeFixture
{
    VolumeFixture()
    {
        CountedPtr<StreamFS::StreamVolume_IF> counted(static_cast<StreamFS::StreamVolume_IF*>(fake));
        volume = StreamVolume(counted);
    }
    // Initialised before the constructor body runs, which already hands it to the counted pointer.
    TaskVolume* fake = new TaskVolume();
    StreamVolume volume;
};

class FakeTarget : public Api::TrackProgressSource
{
public:
    bool GetTrackProgress(std::vector<Api::TrackProgressEntry>& entries) override
    {
        // The entries are filled even when the answer is false, so a reporter that overlooks the
        // answer would show tracks it must not use.
        entries = tracks;
        return answers;
    }
    std::vector<Api::TrackProgressEntry> tracks;
    bool answers = true;
};

// Builds on a blank record, so the extra words keep their blank values. Status codes are negative
// and are stored as their unsigned bit pattern.
QS_DeviceProgress DeviceRecord(uint32_t done, uint32_t total, uint32_t device, int32_t status,
                               uint32_t operation)
{
    QS_DeviceProgress record = Api::BlankRecord<QS_DeviceProgress>();
    record.done = done;
    record.total = total;
    record.device = device;
    record.status = static_cast<uint32_t>(status);
    record.operation = operation;
    return record;
}

} // namespace

TEST(ProgressReporters, PercentGrowthDecidesWhenTheClientIsCalled)
{
    // The fraction is cut to a whole percent and sent only when it exceeds the last one, which
    // starts at -1, so that 0 is news once. 0.004 and 0.009 are both 0 and give one call; after
    // 0.5, the 49 from 0.499 is not sent but the 51 is. A fraction outside 0 to 1, below as well
    // as above, counts as 100.
    struct Case
    {
        std::vector<double> fractions;
        std::vector<uint32_t> percents; // of the calls made, in order
    } cases[] = {
        {{0.004, 0.009}, {0}},     {{1.5, 1.0}, {100}},
        {{-0.25}, {100}},          {{0.1, 0.5, 0.5, 0.499, 0.51}, {10, 50, 51}},
        {{0.999, 1.0}, {99, 100}},
    };
    for (const Case& c : cases) {
        Client client;
        Api::BasicVolumeTickleImpl reporter(&Client::Callback, &client);
        for (double fraction : c.fractions)
            reporter.Report(fraction);
        std::vector<uint32_t> percents;
        for (const Call& call : client.calls) {
            EXPECT_EQ(call.event, 1u);
            // The basic reporter knows no task or track: apart from the size, its record is all
            // zeros.
            EXPECT_EQ(call.words, (std::vector<uint32_t>{24, 0, 0, 0, 0, 0}));
            percents.push_back(call.percent);
        }
        EXPECT_EQ(percents, c.percents) << c.fractions.front();
    }
    // Without a callback nothing is reported and the percent stays unset.
    Api::BasicVolumeTickleImpl silent(nullptr, nullptr);
    silent.Report(0.5);
    EXPECT_EQ(silent.GetLastPercent(), -1);
}

TEST(ProgressReporters, RecordChangeRule)
{
    // The distance of `done` counts in both directions and must reach the threshold of 1000: from
    // 1000 back to 1 is 999 and no change, from 1001 back to 1 is 1000 and a change. With a total
    // of 500 the distance can never get that far, so only reaching or leaving the total counts.
    struct Case
    {
        QS_DeviceProgress last, now;
        bool changed;
    } cases[] = {
        {DeviceRecord(0, 5000, 1, 0, 7), DeviceRecord(999, 5000, 1, 0, 7), false},
        {DeviceRecord(0, 5000, 1, 0, 7), DeviceRecord(1000, 5000, 1, 0, 7), true},
        {DeviceRecord(1000, 5000, 1, 0, 7), DeviceRecord(1, 5000, 1, 0, 7), false},
        {DeviceRecord(1001, 5000, 1, 0, 7), DeviceRecord(1, 5000, 1, 0, 7), true},
        // Onto the total, and away from it, is always news.
        {DeviceRecord(499, 500, 1, 0, 7), DeviceRecord(500, 500, 1, 0, 7), true},
        {DeviceRecord(500, 500, 1, 0, 7), DeviceRecord(499, 500, 1, 0, 7), true},
        {DeviceRecord(498, 500, 1, 0, 7), DeviceRecord(499, 500, 1, 0, 7), false},
        {DeviceRecord(500, 500, 1, 0, 7), DeviceRecord(500, 500, 1, 0, 7), false},
        // Any other key word.
        {DeviceRecord(5, 500, 1, 0, 7), DeviceRecord(5, 501, 1, 0, 7), true},
        {DeviceRecord(5, 500, 1, 0, 7), DeviceRecord(5, 500, 2, 0, 7), true},
        {DeviceRecord(5, 500, 1, 0, 7), DeviceRecord(5, 500, 1, -97060, 7), true},
        {DeviceRecord(5, 500, 1, 0, 7), DeviceRecord(5, 500, 1, 0, 3), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Api::ProgressRecordChanged(c.last, c.now, 1000), c.changed)
            << c.last.done << "->" << c.now.done << " total " << c.now.total;
    // The extra words of a copy record are not looked at.
    QS_DeviceProgress extra = DeviceRecord(5, 500, 1, 0, 7);
    extra.extra[0] = 9;
    EXPECT_FALSE(Api::ProgressRecordChanged(DeviceRecord(5, 500, 1, 0, 7), extra, 1000));

    // The threshold is a 150th of the total, but at least 150: 22499 / 150 would be 149 and is
    // raised to 150, while 30000 gives 200 and 1500000 gives 10000.
    struct Threshold
    {
        uint32_t total, threshold;
    } thresholds[] = {{0, 150}, {22499, 150}, {22500, 150}, {30000, 200}, {1500000, 10000}};
    for (const Threshold& t : thresholds) {
        EXPECT_EQ(Api::SectorThreshold(t.total), t.threshold) << t.total;
        Api::DeviceTickleImpl device(nullptr, nullptr, 1, 7);
        // Sets the total in the record and the threshold together, unlike SetRecord, which leaves
        // the threshold alone.
        device.SetTotalSectors(t.total);
        EXPECT_EQ(device.GetThreshold(), t.threshold);
        EXPECT_EQ(device.GetRecord().total, t.total);
        Api::SectorVolumeTickleImpl sectors(nullptr, nullptr, t.total);
        EXPECT_EQ(sectors.GetThreshold(), t.threshold);
    }
}

// Between percent steps only a record that moved far enough reaches the client.
TEST(ProgressReporters, DoneBelowTheThresholdIsNotSent)
{
    Client client;
    Api::DeviceTickleImpl reporter(&Client::Callback, &client, 3, 7);
    reporter.SetRecord(DeviceRecord(0, 500000, 3, 0, 7)); // threshold stays 1000
    reporter.Report(0.0);
    reporter.SetDone(999);
    reporter.Report(0.0);
    EXPECT_EQ(client.calls.size(), 1u);
    // The distance is measured from the last record sent, not from the last one reported. From 0
    // to 1000 reaches the threshold; measured from the unsent 999 it would be 1, and slow progress
    // would never get through.
    reporter.SetDone(1000);
    reporter.Report(0.0);
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1].words, (std::vector<uint32_t>{36, 1000, 500000, 3, 0, 7, 0, 0, 0}));
    EXPECT_EQ(client.calls[1].percent, 0u);
}

TEST(ProgressReporters, VolumeRecordsPerTrackAndCancelSilence)
{
    VolumeFixture fixture;
    FakeTarget target;
    // Each entry is track number, engine status, done.
    target.tracks = {{1, 0, 50}, {2, 0x30000, 900}};
    Client client;
    Api::VolumeTickleImpl reporter(fixture.volume, &target, &Client::Callback, &client);
    fixture.fake->task = {4, 300, 800};
    reporter.Report(0.25);
    // One Report makes one call per track, each with the same percent.
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[0].words, (std::vector<uint32_t>{24, 50, 800, 4, 0, 1}));
    // The engine's not-ready status becomes the interface's; a track's done stops at the total.
    EXPECT_EQ(
        client.calls[1].words,
        (std::vector<uint32_t>{24, 800, 800, 4, static_cast<uint32_t>(QS_StorageError_DeviceNotReady), 2}));

    // A third track changes the number of records: every record is sent, although the percent
    // did not grow.
    target.tracks.push_back({3, 0, 10});
    reporter.Report(0.25);
    // Two calls from the first report and three from this one.
    EXPECT_EQ(client.calls.size(), 5u);

    // A single track shows the volume's own done; the verifying pass shows the write as task 5.
    target.tracks = {{1, 0, 5}};
    // The volume still reports task 4; the flag alone changes the phase in the record.
    reporter.SetVerifying(true);
    reporter.Report(0.5);
    ASSERT_EQ(client.calls.size(), 6u);
    EXPECT_EQ(client.calls[5].words, (std::vector<uint32_t>{24, 300, 800, Api::kPhaseVerifying, 0, 1}));

    // A cancel at the first of three records: no call for the other two, none ever after, and
    // the volume's write is cancelled.
    target.tracks = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
    // Six calls were made so far, so the seventh, the first of the next report, is refused.
    client.cancelAt = client.calls.size() + 1;
    reporter.Report(0.75);
    EXPECT_EQ(client.calls.size(), 7u);
    EXPECT_TRUE(reporter.IsCancelled());
    EXPECT_EQ(fixture.fake->cancels, 1);
    reporter.Report(1.0);
    reporter.ReportStatus(QS_StorageError_DeviceError);
    // After a cancel the request is answered at once with the cancel code, without asking the
    // client.
    EXPECT_EQ(reporter.RequestNextMedium(0), QS_StorageError_CancelledByUser);
    EXPECT_EQ(client.calls.size(), 7u);
    // Still 1: the later calls on the cancelled reporter do not cancel the write a second time.
    EXPECT_EQ(fixture.fake->cancels, 1);
}

TEST(ProgressReporters, TaskPhasesAndTargetsThatCannotTell)
{
    // The phase is the task number for the tasks 1, 3 and 4. Task 5 is the verifying phase, and
    // numbers without a phase, such as 6 and 99, become 0.
    struct Case
    {
        uint32_t task, phase;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, Api::kPhaseVerifying}, {6, 0}, {99, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Api::VolumeTickleImplBase::PhaseOfTask(c.task), c.phase) << c.task;

    VolumeFixture fixture;
    fixture.fake->task = {3, 7, 9};
    FakeTarget target;
    target.tracks = {{1, 0, 1}};
    // The target has a track but refuses to answer. The reporter must then fall back to one record
    // with the volume's own numbers and track 0.
    target.answers = false;
    Client client;
    Api::VolumeTickleImpl reporter(fixture.volume, &target, &Client::Callback, &client);
    reporter.Report(0.0);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].words, (std::vector<uint32_t>{24, 7, 9, 3, 0, 0}));

    // No volume yet and no target: one record of nothing.
    Client early;
    // With an empty volume there is no task to ask for, yet the client is still called, so
    // progress is visible while a volume is being opened.
    Api::VolumeTickleImpl opening(StreamVolume(), nullptr, &Client::Callback, &early);
    opening.Report(0.1);
    ASSERT_EQ(early.calls.size(), 1u);
    EXPECT_EQ(early.calls[0].words, (std::vector<uint32_t>{24, 0, 0, 0, 0, 0}));
}

TEST(ProgressReporters, StatusNotificationAndNextMediumRequest)
{
    Client client;
    Api::DeviceTickleImpl reporter(&Client::Callback, &client, 4, 7);
    reporter.ReportStatus(QS_StorageError_DeviceError); // nothing was sent yet
    EXPECT_TRUE(client.calls.empty());
    reporter.Report(0.3);
    // The failure goes to the status word; the operation word keeps the operation.
    client.answer = QS_StorageError_CancelledByUser; // not looked at for a status
    reporter.ReportStatus(QS_StorageError_DeviceError);
    reporter.ReportStatus(QS_StorageError_DeviceError);
    // One call for the report and one for the status: the repeated status changes nothing in the
    // record and is not sent again.
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(
        client.calls[1].words,
        (std::vector<uint32_t>{36, 0, 0, 4, static_cast<uint32_t>(QS_StorageError_DeviceError), 7, 0, 0, 0}));
    // A status carries the percent of the last report, here 30 from 0.3.
    EXPECT_EQ(client.calls[1].percent, 30u);
    EXPECT_FALSE(reporter.IsCancelled());

    Api::BasicVolumeTickleImpl without(nullptr, nullptr);
    // With no client to supply a medium, the request counts as cancelled instead of waiting for
    // one.
    EXPECT_EQ(without.RequestNextMedium(0), QS_StorageError_CancelledByUser);

    // The client's answer is returned unchanged, and only the cancel code cancels the reporter and
    // the write; 1 is passed on as an ordinary answer.
    struct Case
    {
        bool reportedFirst;
        int32_t answer;
        bool cancelled;
    } cases[] = {{false, 0, false}, {true, 1, false}, {true, QS_StorageError_CancelledByUser, true}};
    for (const Case& c : cases) {
        Client asked;
        VolumeFixture fixture;
        fixture.fake->task = {4, 10, 20};
        Api::VolumeTickleImpl volumeReporter(fixture.volume, nullptr, &Client::Callback, &asked);
        if (c.reportedFirst)
            volumeReporter.Report(0.5);
        // Set only after the first report, which would otherwise be cancelled before the request
        // is made.
        asked.answer = c.answer;
        EXPECT_EQ(volumeReporter.RequestNextMedium(-5), c.answer);
        ASSERT_FALSE(asked.calls.empty());
        const Call& request = asked.calls.back();
        EXPECT_EQ(request.event, 3u);
        // The request reuses the numbers of the last report and does not ask the volume again.
        // Without an earlier report they are 0, although the volume has a task with 10 of 20 done.
        const uint32_t done = c.reportedFirst ? 10 : 0;
        const uint32_t total = c.reportedFirst ? 20 : 0;
        const uint32_t phase = c.reportedFirst ? 4 : 0;
        // The value passed to the request, -5, travels in the status word, and the track word is
        // 0.
        EXPECT_EQ(request.words,
                  (std::vector<uint32_t>{24, done, total, phase, static_cast<uint32_t>(-5), 0}));
        EXPECT_EQ(volumeReporter.IsCancelled(), c.cancelled);
        EXPECT_EQ(fixture.fake->cancels, c.cancelled ? 1 : 0);
    }
}

TEST(ProgressReporters, CloseMediaContinuesTheWriteReporter)
{
    VolumeFixture fixture;
    fixture.fake->task = {4, 100, 100};
    FakeTarget target;
    target.tracks = {{1, 0, 100}, {2, 0x20007, 100}};
    Client client;
    Api::VolumeTickleImpl writer(fixture.volume, &target, &Client::Callback, &client);
    writer.Report(0.9);
    ASSERT_EQ(client.calls.size(), 2u);

    // Built from the writer, the closer takes over its client, its target and its last percent, so
    // the client sees one continuous operation that never falls back from 90.
    Api::CloseMediaTickleImpl closer(writer);
    EXPECT_EQ(closer.GetTarget(), &target);
    EXPECT_EQ(closer.GetLastPercent(), 90);
    // The percent does not grow and the records change to the closing phase: both are sent.
    closer.Report(0.5);
    ASSERT_EQ(client.calls.size(), 4u);
    // The closing phase has no sector counts, so done and total are 0, while the track numbers and
    // states still come from the target.
    EXPECT_EQ(client.calls[2].words, (std::vector<uint32_t>{24, 0, 0, Api::kPhaseClosingMedia, 0, 1}));
    EXPECT_EQ(client.calls[3].words,
              (std::vector<uint32_t>{24, 0, 0, Api::kPhaseClosingMedia,
                                     static_cast<uint32_t>(QS_StorageError_DeviceError), 2}));
    // The closer's own 0.5 is below the 90 it took over, so the client is told 90 again.
    EXPECT_EQ(client.calls[3].percent, 90u);
    // Cancelling the close leaves the write alone.
    client.cancelAt = client.calls.size() + 1;
    closer.Report(1.0);
    EXPECT_TRUE(closer.IsCancelled());
    EXPECT_FALSE(writer.IsCancelled());
    EXPECT_EQ(fixture.fake->cancels, 0);

    // A cancelled writer hands on its cancellation.
    writer.Report(1.0);
    // cancelAt still holds the number of the closer's refused call, so the writer's next call is
    // refused as well.
    ASSERT_TRUE(writer.IsCancelled());
    Api::CloseMediaTickleImpl late(writer);
    EXPECT_TRUE(late.IsCancelled());
}

TEST(ProgressReporters, SplitRangesReachTheClientAsWholePercents)
{
    // Each part gets a share of the range by its weight. For {1, 3} over start 0.2 and width 0.8
    // the second part starts at 0.4 and is 0.6 wide, so its middle is 0.7. For {2, 0, 2} the empty
    // part takes no room and the last one starts at 0.6 with width 0.4, so its middle is 0.8.
    struct Case
    {
        std::vector<double> weights;
        size_t part;
        double fraction;
        uint32_t percent;
    } cases[] = {
        {{1, 3}, 0, 1.0, 40}, // over (0.2, 0.8): the first part is (0.2, 0.2)
        {{1, 3}, 1, 0.0, 40},       {{1, 3}, 1, 0.5, 70},    {{1, 3}, 1, 1.0, 100},
        {{0.95, 0.05}, 1, 0.5, 98}, {{2, 0, 2}, 2, 0.5, 80},
    };
    for (const Case& c : cases) {
        Client client;
        Api::DeviceTickleImpl reporter(&Client::Callback, &client, 1, 7);
        // The arguments are start and width, not start and end: this range runs from 0.2 to 1.0.
        const Tickler whole(&reporter, 0.2, 0.8);
        const std::vector<Tickler> parts = whole.SplitByWeights(c.weights);
        ASSERT_EQ(parts.size(), c.weights.size());
        parts[c.part].ReportFraction(c.fraction);
        ASSERT_EQ(client.calls.size(), 1u);
        EXPECT_EQ(client.calls[0].percent, c.percent) << c.part << " " << c.fraction;
    }
    // A silenced part reports only its start, which is no news once the start was reported.
    Client client;
    Api::DeviceTickleImpl reporter(&Client::Callback, &client, 1, 7);
    std::vector<Tickler> parts = Tickler(&reporter).SplitByWeights({0.8, 0.2});
    parts[1].ReportFraction(0.0);
    // With width 0 any fraction falls on the part's start. The second part starts at 0.8, so both
    // reports give 80 percent and only the first is sent.
    parts[1].SetWidth(0.0);
    parts[1].ReportFraction(1.0);
    EXPECT_EQ(client.calls.size(), 1u);
}

TEST(ProgressReporters, StepTicklerReportsEveryStepWithinTheTotal)
{
    // A report is due at each multiple of the step that lies within the total. For 10 and 4 these
    // are 4 and 8, giving 40 and 80; 12 is past the total, and 10 is no multiple. A step or a
    // total of 0 reports nothing, so neither leads to a division by zero.
    struct Case
    {
        uint64_t total, step;
        int steps;
        std::vector<uint32_t> percents;
    } cases[] = {
        {10, 4, 12, {40, 80}},
        {3, 1, 5, {33, 66, 100}},
        {10, 0, 10, {}},
        {0, 1, 3, {}},
    };
    for (const Case& c : cases) {
        Client client;
        Api::DeviceTickleImpl reporter(&Client::Callback, &client, 1, 7);
        StepTickler counter(Tickler(&reporter), c.total, c.step);
        for (int i = 0; i < c.steps; ++i)
            counter.Step();
        // The count goes on past the total and also when nothing is reported.
        EXPECT_EQ(counter.GetCount(), uint64_t(c.steps));
        std::vector<uint32_t> percents;
        for (const Call& call : client.calls)
            percents.push_back(call.percent);
        EXPECT_EQ(percents, c.percents) << c.total << "/" << c.step;
    }
}

TEST(ProgressReporters, PercentAdapterReportsOnItsRange)
{
    Client client;
    Api::DeviceTickleImpl reporter(&Client::Callback, &client, 1, 7);
    const Tickler range(&reporter, 0.2, 0.4);
    // The adapter takes its range as an untyped, non-const pointer, hence the cast. 50 percent of
    // a range from 0.2 with width 0.4 is 0.2 + 0.2, so 40 for the client.
    ReportPercentToSubRange(50, 1234, const_cast<Tickler*>(&range));
    // Without a range the call is ignored, so only the calls before and after it reach the client.
    ReportPercentToSubRange(60, 0, nullptr);
    ReportPercentToSubRange(100, 0, const_cast<Tickler*>(&range));
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[0].percent, 40u);
    EXPECT_EQ(client.calls[1].percent, 60u);
}

TEST(ProgressReporters, CopyRecordAdapter)
{
    // Gives media handle 0x2000 an owner with handle number 0x51. The registry outlives this test,
    // so the context must be unregistered at its end.
    auto context = std::make_unique<Api::DeviceContext>();
    context->handleNumber = 0x51;
    context->mediaHandle = 0x2000;
    Api::RegisterDeviceContext(std::move(context));

    // The engine's record names the device by its media handle, and the adapter replaces it by the
    // handle number, or by 0 when no registered device has it. For operation 9 the percent stops
    // at 99 even with 100 of 100 done. A total of 0 allows no percent, so the client is not
    // called.
    struct Case
    {
        uint32_t mediaHandle, operation;
        int64_t done;
        uint64_t total;
        bool reported;
        uint32_t percent, device;
    } cases[] = {
        {0x2000, 3, 50, 100, true, 50, 0x51},
        {0x2001, 3, 50, 100, true, 50, 0},
        {0xFFFFFFFF, 3, 50, 100, true, 50, 0},
        {0x2000, 3, 100, 100, true, 100, 0x51},
        // Closing the disc holds the last percent back until the operation ends.
        {0x2000, 9, 100, 100, true, 99, 0x51},
        {0x2000, 9, 991, 1000, true, 99, 0x51},
        {0x2000, 9, 50, 100, true, 50, 0x51},
        {0x2000, 3, 5, 0, false, 0, 0x51},
    };
    for (const Case& c : cases) {
        Client client;
        Api::CopyTickleImpl reporter(&Client::Callback, &client);
        const Tickler range(&reporter);
        // Holds only the address of the range, so the range must live as long as the context.
        Api::CopyProgressContext progress{&range,
                                          DeviceRecord(c.done > 0 ? uint32_t(c.done) : 0, uint32_t(c.total),
                                                       c.mediaHandle, 0, c.operation)};
        progress.record.extra[1] = 77;
        // False tells the engine to go on; true is the request to stop.
        EXPECT_FALSE(Api::ReportCopyProgress(c.done, c.total, &progress));
        // Checked in each case, also for the total of 0: the record is taken over even when the
        // client is not called.
        EXPECT_EQ(reporter.GetRecord().device, c.device) << c.mediaHandle;
        EXPECT_EQ(reporter.GetRecord().extra[1], 77u);
        ASSERT_EQ(client.calls.size(), c.reported ? 1u : 0u) << c.done << "/" << c.total;
        if (c.reported) {
            EXPECT_EQ(client.calls[0].percent, c.percent)
                << c.done << "/" << c.total << " op " << c.operation;
            EXPECT_EQ(client.calls[0].words[3], c.device);
        }
    }

    // Without a copy reporter behind the range there is nothing to report to.
    Client client;
    Api::DeviceTickleImpl plain(&Client::Callback, &client, 1, 7);
    const Tickler plainRange(&plain);
    Api::CopyProgressContext other{&plainRange, DeviceRecord(1, 2, 0x2000, 0, 3)};
    EXPECT_FALSE(Api::ReportCopyProgress(1, 2, &other));
    Api::CopyProgressContext noRange{nullptr, DeviceRecord(1, 2, 0x2000, 0, 3)};
    EXPECT_FALSE(Api::ReportCopyProgress(1, 2, &noRange));
    EXPECT_FALSE(Api::ReportCopyProgress(1, 2, nullptr));
    EXPECT_TRUE(client.calls.empty());

    // The client's cancel is the adapter's answer.
    Client cancelling;
    cancelling.cancelAt = 1;
    Api::CopyTickleImpl reporter(&Client::Callback, &cancelling);
    const Tickler range(&reporter);
    Api::CopyProgressContext progress{&range, DeviceRecord(1, 2, 0x2000, 0, 3)};
    // The answer comes from the same call in which the client cancels, so the engine need not wait
    // for its next report.
    EXPECT_TRUE(Api::ReportCopyProgress(1, 2, &progress));

    QS_StorageDevice device{};
    device.handle = 0x51;
    EXPECT_TRUE(Api::UnregisterHandle(&device));
    EXPECT_EQ(Api::FindHandleNumberByMediaHandle(0x2000), 0u);
}

// An engine thread drives the reporter while the client's thread waits on the cancel flag; the
// client's cancel stops the engine loop at once and nothing reaches the client afterwards.
TEST(ProgressReporters, CallbackOnAnEngineThreadCancels)
{
    Client client;
    // The loop starts at 0 percent, so the third call is the one for 2 percent.
    client.cancelAt = 3;
    Api::DeviceTickleImpl reporter(&Client::Callback, &client, 2, 7);
    const Tickler range(&reporter);
    std::atomic<uint32_t> lastPercent{0};
    std::atomic<bool> finished{false};
    // Neither this nor the client's list of calls is atomic. Both are written on the engine thread
    // and may be read here only after the join.
    std::thread::id engineThread;
    std::thread engine([&] {
        engineThread = std::this_thread::get_id();
        for (uint32_t percent = 0; percent <= 100; ++percent) {
            ReportPercentToSubRange(percent, 0, const_cast<Tickler*>(&range));
            // Stored before the cancel check, so it ends as the percent at which the client
            // cancelled.
            lastPercent = percent;
            if (range.IsCancelled())
                break;
        }
        finished = true;
    });
    // `finished` ends the wait if the cancel never arrives, so the test then fails instead of
    // hanging.
    while (!reporter.IsCancelled() && !finished)
        std::this_thread::yield();
    EXPECT_TRUE(reporter.IsCancelled());
    engine.join();
    EXPECT_EQ(lastPercent.load(), 2u);
    ASSERT_EQ(client.calls.size(), 3u);
    for (const Call& call : client.calls)
        EXPECT_EQ(call.thread, engineThread);
    // The same holds for a report from another thread: the cancelled reporter stays silent.
    reporter.Report(1.0);
    EXPECT_EQ(client.calls.size(), 3u);
}
