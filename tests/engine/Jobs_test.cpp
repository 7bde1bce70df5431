// Jobs over two in-memory targets: queued writes through the job handle, failures, abort, close,
// the buffer pool, the read-only rule and the queue-thread trace.
#include "MediaTestSupport.h"
#include "engine/DeviceList.h"
#include "engine/Job.h"

#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <thread>
#include <vector>

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class JobTest : public MemoryMediaTest
{
protected:
    void SetUp() override
    {
        MemoryMediaTest::SetUp();
        a = std::make_shared<sim::MemoryStore>(64);
        b = std::make_shared<sim::MemoryStore>(64);
        ha = OpenMemory(u"mem:a", a);
        hb = OpenMemory(u"mem:b", b);
        const uint32_t targets[] = {ha, hb};
        ASSERT_EQ(Engine::OpenJob(2, targets, &job), 0u);
        uint32_t pool[4] = {4 * 4096, 0, 4096, 0}; // four buffers of 4 KiB
        ASSERT_EQ(Engine::SetJobProperty(job, 8, sizeof(pool), pool), 0u);
    }
    void TearDown() override
    {
        a->Release();
        b->Release();
        if (job != 0)
            Engine::CloseJob(job);
        MemoryMediaTest::TearDown();
    }

    uint32_t Property(uint32_t id)
    {
        uint32_t value = 0;
        EXPECT_LT(Engine::GetJobProperty(job, id, 4, &value, nullptr), 0x10000u);
        return value;
    }
    // Waits until the job status no longer reports busy queues (1) or a running abort (2).
    uint32_t SettledStatus()
    {
        for (int i = 0; i < 5000; ++i) {
            uint32_t status = Property(1);
            if (status != 1 && status != 2)
                return status;
            std::this_thread::sleep_for(1ms);
        }
        return 0xDEAD;
    }
    uint8_t* TakeBuffer(uint8_t fill)
    {
        void* buffer = nullptr;
        EXPECT_EQ(Engine::GetJobBuffer(job, 0, &buffer, 0), 0u);
        std::memset(buffer, fill, 4096);
        return static_cast<uint8_t*>(buffer);
    }
    Job* JobObject() { return static_cast<Job*>(FindJobByHandle(job)); }

    std::shared_ptr<sim::MemoryStore> a, b;
    uint32_t ha = 0, hb = 0, job = 0;
};

TEST_F(JobTest, AWriteOnTheJobReachesEveryTargetAndFreesItsBuffer)
{
    uint8_t* buffer = TakeBuffer(0x5A);
    EXPECT_EQ(JobObject()->pool->UseCount(buffer), 0u);
    EXPECT_EQ(Engine::Write(job, 0, 3, 4096, buffer, 0, 0, 0), QorStatus::Queued);
    EXPECT_EQ(SettledStatus(), 0u);
    for (auto* store : {a.get(), b.get()}) {
        ASSERT_EQ(store->Writes().size(), 1u);
        EXPECT_EQ(store->Writes()[0].block, 3u);
        EXPECT_EQ(store->data[3 * 2048 + 100], 0x5A);
    }
    // Each queue released it once after its write; the last release freed it.
    EXPECT_EQ(JobObject()->pool->UseCount(buffer), 0u);
    uint32_t done[2] = {};
    uint32_t length = 0;
    EXPECT_EQ(Engine::GetJobProperty(job, 9, sizeof(done), done, &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(done[0], 4096u);
    EXPECT_EQ(done[1], 4096u);
}

TEST_F(JobTest, BuffersThatAreNotThePoolsAreRefused)
{
    uint8_t outside[4096] = {};
    uint8_t* buffer = TakeBuffer(1);
    struct Case
    {
        const void* data;
        uint32_t length;
    };
    const Case cases[] = {{outside, 4096}, {buffer + 8, 100}, {buffer, 4097}};
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::Write(job, 0, 0, c.length, c.data, 0, 0, 0), QorStatus::InvalidParameter);
        uint32_t op = 0, site = 0;
        GetLastEngineStatus(nullptr, &op, &site);
        EXPECT_EQ(op, QorOp::CommandDispatch);
        EXPECT_EQ(site, 3u);
    }
    EXPECT_EQ(JobObject()->pool->UseCount(buffer), 0u);
    EXPECT_TRUE(a->Writes().empty());
}

TEST_F(JobTest, AFailedTargetRefusesLaterCommandsButStillCloses)
{
    b->FailFrom(1, QorStatus::WriteError);
    EXPECT_EQ(Engine::Write(job, 0, 0, 4096, TakeBuffer(1), 0, 0, 0), QorStatus::Queued);
    EXPECT_EQ(SettledStatus(), QorStatus::JobIdle); // one target succeeded
    uint32_t results[2] = {};
    EXPECT_EQ(Engine::GetJobProperty(job, 2, sizeof(results), results, nullptr), 0u);
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], QorStatus::WriteError);

    // A direct write on the failed target is queued on its queue and refused there.
    EXPECT_EQ(Engine::Write(hb, 0, 1, 4096, TakeBuffer(2), 0, 0, 0), QorStatus::ErrorPending);
    EXPECT_EQ(Engine::CloseWrite(hb, 7, 0, 0, 0), 0u);
    EXPECT_EQ(b->Calls().back(), "CloseWrite(7)");

    // Clearing the errors lets the target work again.
    uint32_t one = 1;
    EXPECT_EQ(Engine::SetJobProperty(job, 7, 4, &one), 0u);
    b->FailFrom(0, 0);
    EXPECT_EQ(Engine::Write(hb, 0, 1, 4096, TakeBuffer(3), 0, 0, 0), 0u);
}

TEST_F(JobTest, AbortEndsQueuedWritesAndClosesEachTargetOnce)
{
    // Both media live on the file device, each with a mutex of its own: both targets are inside
    // their first write when the abort comes, and their second and third writes never start.
    a->Stall();
    b->Stall();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Engine::Write(job, 0, uint32_t(i), 4096, TakeBuffer(uint8_t(i)), 0, 0, 0),
                  QorStatus::Queued);
    a->WaitForWrites(1);
    b->WaitForWrites(1);
    EXPECT_EQ(Engine::AbortJob(job, 0), 0u);
    EXPECT_EQ(Property(1), 2u); // still draining
    a->Release();
    b->Release();
    EXPECT_EQ(SettledStatus(), QorStatus::Aborted);
    size_t writes = 0;
    for (auto* store : {a.get(), b.get()}) {
        std::vector<std::string> calls = store->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "CloseWrite(1)");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseWrite(1)"), 1);
        writes += std::count(calls.begin(), calls.end(), "Write");
    }
    EXPECT_EQ(writes, 2u);
    // Every buffer came back, so all four can be taken again without waiting.
    for (int i = 0; i < 4; ++i)
        TakeBuffer(0);
}

TEST_F(JobTest, AQueueInsideAWriteHoldsItsOwnImageOnly)
{
    // a's queue thread stalls inside the write with a's mutex held; b's write has run.
    a->Stall();
    EXPECT_EQ(Engine::Write(job, 0, 2, 4096, TakeBuffer(0x6B), 0, 0, 0), QorStatus::Queued);
    a->WaitForWrites(1);
    b->WaitForWrites(1);
    auto read = [](uint32_t handle, std::vector<uint8_t>* block) {
        uint32_t result = 0;
        return Engine::Read(handle, 0, 2, 1, block->data(), 0, &result, 0);
    };
    std::vector<uint8_t> fromA(2048), fromB(2048);
    auto readA = std::async(std::launch::async, read, ha, &fromA);
    auto readB = std::async(std::launch::async, read, hb, &fromB);
    // Lets a go before the futures wait for their reads, whatever fails below.
    struct Unstall
    {
        sim::MemoryStore* store;
        ~Unstall() { store->Release(); }
    } unstall{a.get()};
    ASSERT_EQ(readB.wait_for(20s), std::future_status::ready) << "a read on b waited for a's write";
    EXPECT_EQ(readB.get(), 0u);
    EXPECT_EQ(fromB[0], 0x6B);
    EXPECT_EQ(readA.wait_for(50ms), std::future_status::timeout) << "a read on a ran inside a's write";
    a->Release();
    EXPECT_EQ(readA.get(), 0u);
    EXPECT_EQ(fromA[0], 0x6B); // it waited for the write to end
}

TEST_F(JobTest, CloseRunsCommandsQueuedBeforeItAndWakesPoolWaiters)
{
    a->Stall();
    EngineStatus first = 0xDEAD, second = 0xDEAD, closed = 0xDEAD;
    uint8_t* one = TakeBuffer(1);
    uint8_t* two = TakeBuffer(2);
    std::thread t1([&] { first = Engine::Write(ha, 0, 0, 4096, one, 0, 0, 0); });
    a->WaitForWrites(1);
    std::thread t2([&] { second = Engine::Write(ha, 0, 1, 4096, two, 0, 0, 0); });
    TargetQueue& queue = *JobObject()->queues[0];
    for (;;) {
        {
            std::lock_guard lock(queue.mutex);
            if (queue.list.size() >= 2)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Two more buffers are taken, so a fifth caller waits for the pool.
    TakeBuffer(3);
    TakeBuffer(4);
    void* waited = reinterpret_cast<void*>(1);
    Job* j = JobObject();
    std::thread t3([&] { Engine::GetJobBuffer(job, 0, &waited, 0); });
    while (j->pool->WaiterCount() == 0)
        std::this_thread::sleep_for(1ms);
    std::thread t4([&] { closed = Engine::CloseJob(job); });
    while (j->queues[0]->closing == 0)
        std::this_thread::sleep_for(1ms);
    a->Release();
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    job = 0;
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(closed, 0u);
    EXPECT_EQ(waited, nullptr);
    EXPECT_EQ(a->Writes().size(), 2u);
    // The targets are free again: a new job can take them.
    const uint32_t targets[] = {ha, hb};
    EXPECT_EQ(Engine::OpenJob(2, targets, &job), 0u);
}

TEST_F(JobTest, OpeningJobsOverUnsuitableTargets)
{
    uint32_t other = 0;
    uint32_t alias = 0;
    auto c = std::make_shared<sim::MemoryStore>(8);
    uint32_t hc = OpenMemory(u"mem:c", c);
    ASSERT_EQ(Engine::OpenMedia(fileDevice, 3, u"mem:c", &alias), 0u); // a second medium object
    struct Case
    {
        std::vector<uint32_t> targets;
        EngineStatus status;
        uint32_t site;
    };
    const Case cases[] = {
        {{}, QorStatus::InvalidParameter, 1},
        {{hc, 0xFFFF0}, QorStatus::InvalidHandle, 2},
        {{hc, ha}, QorStatus::InvalidParameter, 3}, // ha is in the job already
        {{hc, hc}, QorStatus::InvalidParameter, 3},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Engine::OpenJob(uint32_t(k.targets.size()), k.targets.data(), &other), k.status);
        uint32_t op = 0, site = 0;
        GetLastEngineStatus(nullptr, &op, &site);
        EXPECT_EQ(op, QorOp::OpenJob);
        EXPECT_EQ(site, k.site);
    }
    // A target's last handle stays while its job is open.
    EXPECT_EQ(Engine::CloseMedia(ha), QorStatus::InvalidSequence);
    // The refused target is still usable directly.
    uint8_t data[2048] = {9};
    EXPECT_EQ(Engine::Write(hc, 0, 0, 2048, data, 0, 0, 0), 0u);
    EXPECT_EQ(c->data[0], 9);
    EXPECT_EQ(Engine::OpenJob(2, std::vector<uint32_t>{hc, alias}.data(), &other), 0u);
    EXPECT_EQ(Engine::CloseJob(other), 0u);
    EXPECT_EQ(Engine::CloseMedia(hc), 0u); // free again once the job is gone
}

TEST_F(JobTest, PoolSettingsAndBufferMarkers)
{
    uint32_t pool[4] = {0, 0, 0, 0};
    EXPECT_EQ(Engine::SetJobProperty(job, 8, sizeof(pool), pool), QorStatus::InvalidSequence); // one pool
    uint8_t* buffer = TakeBuffer(0);
    Job* j = JobObject();
    EXPECT_EQ(Engine::SetJobProperty(job, 15, 4, buffer), 0u);
    EXPECT_EQ(j->pool->UseCount(buffer), 2u);
    EXPECT_EQ(Engine::SetJobProperty(job, 16, 4, buffer), 0u);
    SettledStatus();             // each queue reached its marker once; the second release freed it
    ReleaseJobBuffer(j, buffer); // a free buffer released again stays on the free stack once
    std::vector<uint8_t*> taken;
    for (int i = 0; i < 4; ++i)
        taken.push_back(TakeBuffer(0));
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());

    struct Case
    {
        uint32_t total, size;
        EngineStatus status;
        uint32_t count, bufferSize;
    };
    const Case cases[] = {
        {0, 0, 0, 64, 0x10000}, {1000, 4096, QorStatus::InvalidParameter, 0, 0}, {8192, 4096, 0, 2, 4096}};
    for (const Case& c : cases) {
        BufferPool p;
        EXPECT_EQ(p.Create(c.total, c.size), c.status);
        EXPECT_EQ(p.Count(), c.count);
        EXPECT_EQ(p.BufferSize(), c.bufferSize);
    }
    uint32_t small[2] = {};
    EXPECT_EQ(Engine::SetJobProperty(job, 8, 8, small), QorStatus::InvalidParameter);
    EXPECT_EQ(Engine::GetJobProperty(job, 7, 4, small, nullptr), QorStatus::NotImplemented);
    EXPECT_EQ(Engine::SetJobProperty(job, 99, 4, small), QorStatus::NotImplemented);
}

TEST_F(JobTest, JobSettingsAndErrorSnapshots)
{
    struct Case
    {
        uint32_t id;
        std::vector<uint8_t> data;
        EngineStatus status;
    };
    const std::vector<uint8_t> four = {7, 0, 0, 0};
    std::vector<uint8_t> extents(40, 0);
    extents[0] = 0x10; // block 16
    extents[4] = 0x20; // 32 blocks
    extents[16 + 0] = 0x80;
    const Case cases[] = {
        {11, four, 0},
        {12, extents, 0}, // two whole records; the last 8 bytes are no record
        {12, std::vector<uint8_t>(15, 0), QorStatus::InvalidParameter},
        {13, four, 0},
        {17, four, 0},
        {18, four, 0},
        {18, {1, 0, 0, 0, 1}, QorStatus::InvalidParameter}, // non-zero bytes past the value
        {14, four, QorStatus::InvalidProperty},
        {19, four, QorStatus::InvalidProperty},
        {20, four, QorStatus::InvalidProperty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::SetJobProperty(job, c.id, uint32_t(c.data.size()), c.data.data()), c.status)
            << c.id;
    Job* j = JobObject();
    EXPECT_EQ(j->rewritableVolumeSize, 7u);
    ASSERT_EQ(j->extents.size(), 2u);
    EXPECT_EQ(j->extents[0].block, 16u);
    EXPECT_EQ(j->extents[0].length, 32u);
    EXPECT_EQ(j->extents[1].block, 0x80u);
    for (uint32_t id : {13u, 17u, 18u})
        EXPECT_EQ(Property(id), 7u) << id;

    // A snapshot keeps the error state across a write that would clear it.
    b->FailFrom(1, QorStatus::WriteError);
    EXPECT_EQ(Engine::Write(job, 0, 0, 4096, TakeBuffer(1), 0, 0, 0), QorStatus::Queued);
    EXPECT_EQ(SettledStatus(), QorStatus::JobIdle);
    SaveQueueErrors(j);
    ClearQueueErrors(j, false);
    EXPECT_EQ(j->queues[1]->errorState.load(), 0);
    RestoreQueueErrors(j);
    EXPECT_EQ(j->queues[1]->errorState.load(), 1);
    EXPECT_EQ(j->queues[1]->savedStatus[0], QorStatus::WriteError);
    // The unreadable-block count turns clean targets into "finished with unreadable blocks".
    j->unreadableBlocks = 3;
    uint32_t results[2] = {};
    EXPECT_EQ(Engine::GetJobProperty(job, 2, sizeof(results), results, nullptr), 0u);
    EXPECT_EQ(results[0], QorStatus::UnreadableSourceBlocks);
    EXPECT_EQ(results[1], QorStatus::WriteError);
}

TEST_F(JobTest, ReportedStateHoldsForASecondAfterTheQueuesWentIdle)
{
    EXPECT_EQ(Property(3), kQueueIdle);
    EXPECT_EQ(Property(4), 0u);
    a->Stall();
    EXPECT_EQ(Engine::Write(job, 0, 0, 4096, TakeBuffer(1), 0, 0, 0), QorStatus::Queued);
    a->WaitForWrites(1); // the first target is inside its write
    TestClockMs() += 3000;
    EXPECT_EQ(Property(4), 3u);    // seconds in the running command
    EXPECT_EQ(Property(5), 4096u); // its transfer length
    a->Release();
    SettledStatus();
    EXPECT_EQ(Property(3), JobCommand::Write);
    TestClockMs() += 1001;
    EXPECT_EQ(Property(3), kQueueIdle);
    EXPECT_EQ(Property(6), 0u); // idle targets without a total report 0
    SetTargetTotal(JobObject(), nullptr, 8192);
    EXPECT_EQ(Property(6), 50u);
    EXPECT_EQ(Property(10), 8192u);
}

TEST_F(JobTest, ReadOnlyOpensRefuseModifyingCalls)
{
    Engine::CloseJob(job);
    job = 0;
    uint32_t reader = 0;
    ASSERT_EQ(Engine::OpenMedia(fileDevice, 3, u"mem:a", &reader), 0u);
    uint8_t data[2048] = {1};
    EXPECT_EQ(Engine::Write(reader, 0, 0, 2048, data, 0, 0, 0), QorStatus::InvalidAccess);
    EXPECT_TRUE(a->Writes().empty());
    uint32_t speed = 4;
    EXPECT_EQ(Engine::SetMediaProperty(reader, 23, 4, &speed), 0u);
    EXPECT_EQ(Engine::SetMediaProperty(reader, 24, 4, &speed), QorStatus::InvalidAccess);
    EXPECT_EQ(a->Calls(), std::vector<std::string>{"SetMediaProperty(23)"});
    uint32_t limit = 0;
    EXPECT_EQ(Engine::Compare(reader, 0, 0, 1, a->data.data(), 0, &limit, 0), 0u); // compares are reads
    EXPECT_EQ(Engine::Seek(reader, 0, 0, 0), QorStatus::InvalidParameter);
    uint32_t op = 0, site = 0;
    GetLastEngineStatus(nullptr, &op, &site);
    EXPECT_EQ(site, 2u);
}

TEST_F(JobTest, QueuedCommandsTraceWithTheJobHandle)
{
    TearDown(); // the log opens with the engine: start again under it
    CapturedLog log("tovin_ryxapi.log");
    SetUp();
    EXPECT_EQ(Engine::Write(job, 0, 2, 4096, TakeBuffer(1), 0, 0, 0), QorStatus::Queued);
    SettledStatus();
    std::string text = log.Text();
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "/%x/ ", job);
    EXPECT_NE(text.find(std::string(prefix)), std::string::npos) << text;
    EXPECT_NE(text.find(": Write("), std::string::npos);
    char result[64];
    std::snprintf(result, sizeof(result), "%s", prefix);
    size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("< 0x00000000 ", at), std::string::npos);

    // Erase (which memory media do not do) traces its elapsed milliseconds as a fifth value.
    EXPECT_EQ(Engine::Erase(ha, 1, 2, 3), QorStatus::NotImplemented);
    text = log.Text();
    EXPECT_NE(text.find(": Erase("), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d+< 0x00020002 0x[0-9a-f]{8} 0x[0-9a-f]{8} \d+)")));
    char seek[64];
    std::snprintf(seek, sizeof(seek), ":Seek(0x%08x, 0x00000000, 0x00000000)", hb);
    EXPECT_EQ(Engine::Seek(hb, 0, 0, 0), QorStatus::InvalidParameter);
    EXPECT_NE(log.Text().find(seek), std::string::npos); // no blank after the colon
}

} // namespace
} // namespace enginetest
