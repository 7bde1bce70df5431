// Two targets of one job that fail at the same moment, round after round, while another thread
// polls the job: every status triple the poll leaves is one whole failure (never the status of one
// target with the place of the other, or half cleared), and each target keeps its own failure,
// also across a snapshot and its restore. Runs in the engine's ThreadSanitizer pass too.
#include "MediaTestSupport.h"
#include "engine/DeviceList.h"
#include "engine/Job.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace enginetest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStatus = QorStatus::WriteError; // the same code on both: only the place differs
constexpr uint32_t kOperationBase = 0x7100;         // + the target's index

// The two targets' media, for the runner to tell which one it runs on.
std::atomic<QorMedia*> g_media[2] = {};
std::atomic<uint32_t> g_arrived{0};

// The site names the round and the target, the operation the target alone: a triple is whole
// when both say the same target.
uint32_t SiteOf(uint32_t round, uint32_t index)
{
    return round * 2 + index + 1;
}

bool Whole(uint32_t operation, uint32_t site)
{
    return site != 0 && (operation == kOperationBase || operation == kOperationBase + 1) &&
           (site - 1) % 2 == operation - kOperationBase;
}

// Fails on each target with that target's triple. Both wait for each other first, then store
// their triples over and over, so the two queue threads fail at the same moment.
EngineStatus FailTogether(QorMedia* media, uint64_t* words, uint32_t)
{
    const uint32_t round = uint32_t(words[0]);
    const uint32_t index = media == g_media[1].load() ? 1 : 0;
    g_arrived.fetch_add(1);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
    while (g_arrived.load() < 2 * (round + 1) && Clock::now() < limit)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
        SetLastEngineStatus(kStatus, kOperationBase + index, SiteOf(round, index));
    return kStatus;
}

class JobErrorRace : public MemoryMediaTest
{
protected:
    void SetUp() override
    {
        MemoryMediaTest::SetUp();
        for (auto& store : stores)
            store = std::make_shared<sim::MemoryStore>(64);
        const uint32_t targets[] = {OpenMemory(u"mem:race-a", stores[0]), OpenMemory(u"mem:race-b", stores[1])};
        ASSERT_EQ(Engine::OpenJob(2, targets, &job), 0u);
        object = static_cast<Job*>(FindJobByHandle(job));
        ASSERT_NE(object, nullptr);
        for (uint32_t i = 0; i < 2; ++i)
            g_media[i] = GetTargetMedium(object, i);
        g_arrived = 0;
    }
    void TearDown() override
    {
        if (job != 0)
            Engine::CloseJob(job);
        for (auto& store : stores)
            store->Release();
        MemoryMediaTest::TearDown();
    }

    // Each target's saved error is its own failure of this round.
    void ExpectOwnErrors(uint32_t round, const char* when)
    {
        for (uint32_t i = 0; i < 2; ++i) {
            TargetQueue& q = *object->queues[i];
            const uint32_t raised = q.errorState.load();
            const uint32_t saved[3] = {q.savedStatus[0], q.savedStatus[1], q.savedStatus[2]};
            EXPECT_EQ(raised, 1u) << when << ", round " << round << ", target " << i;
            EXPECT_EQ(saved[0], kStatus) << when << ", round " << round << ", target " << i;
            EXPECT_EQ(saved[1], kOperationBase + i) << when << ", round " << round << ", target " << i;
            EXPECT_EQ(saved[2], SiteOf(round, i)) << when << ", round " << round << ", target " << i;
        }
    }

    std::shared_ptr<sim::MemoryStore> stores[2];
    uint32_t job = 0;
    Job* object = nullptr;
};

TEST_F(JobErrorRace, APollDuringTwoFailuresSeesOneWholeErrorAndEachTargetKeepsItsOwn)
{
    constexpr uint32_t kRounds = 300;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> polls{0}, mixed{0};
    std::string firstMixed; // written by the poller only, read after it is joined
    std::thread poller([&] {
        while (!stop.load()) {
            object->Status();
            uint32_t status = 0, operation = 0, site = 0;
            GetLastEngineStatus(&status, &operation, &site);
            polls.fetch_add(1);
            if (status == kStatus && !Whole(operation, site) && mixed.fetch_add(1) == 0)
                firstMixed = std::to_string(operation) + "/" + std::to_string(site);
        }
    });

    uint32_t round = 0;
    for (; round < kRounds && Clock::now() < end && !HasFailure(); ++round) {
        const uint64_t words[1] = {round};
        ASSERT_EQ(DispatchCommand(job, JobCommand::Setting, &FailTogether, 1, words, nullptr), QorStatus::Queued);
        uint32_t status = 1;
        for (int wait = 0; wait < 2000 && status == 1; ++wait) {
            Engine::WaitForJobChange(job, 10);
            status = object->Status();
        }
        ASSERT_EQ(status, kStatus) << "round " << round;
        ExpectOwnErrors(round, "failed");
        // On every other round the errors go through a snapshot, a clear and the restore.
        if (round % 2 == 1) {
            SaveQueueErrors(object);
            ClearQueueErrors(object, false);
            RestoreQueueErrors(object);
            ExpectOwnErrors(round, "restored");
        }
        ClearQueueErrors(object, true);
    }
    stop = true;
    poller.join();

    EXPECT_GE(round, 10u) << "too few rounds to judge";
    EXPECT_GT(polls.load(), 0u);
    EXPECT_EQ(mixed.load(), 0u) << "a poll saw a triple mixed from two failures, first " << firstMixed << " (of "
                                << polls.load() << " polls in " << round << " rounds)";
}

} // namespace
} // namespace enginetest
