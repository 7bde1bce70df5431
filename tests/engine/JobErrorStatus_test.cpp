// A job whose targets fail, polled by the client while the queue threads enter their error state:
// the first status that no longer says "running" is the targets' error, and the last-status triple
// the poll leaves is that error, never an empty one (which the C interface would report as the
// generic failure). Under ThreadSanitizer the poll and the queue thread meet on the saved status.
#include "MediaTestSupport.h"
#include "engine/Job.h"

#include <cstring>
#include <memory>

namespace enginetest {
namespace {

class JobErrorStatus : public MemoryMediaTest
{
protected:
    void SetUp() override
    {
        MemoryMediaTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            stores[i] = std::make_shared<sim::MemoryStore>(64);
            stores[i]->FailFrom(1, QorStatus::WriteError);
        }
        const uint32_t targets[] = {OpenMemory(u"mem:fail-a", stores[0]),
                                    OpenMemory(u"mem:fail-b", stores[1])};
        ASSERT_EQ(Engine::OpenJob(2, targets, &job), 0u);
        uint32_t pool[4] = {4 * 4096, 0, 4096, 0};
        ASSERT_EQ(Engine::SetJobProperty(job, 8, sizeof(pool), pool), 0u);
    }
    void TearDown() override
    {
        if (job != 0)
            Engine::CloseJob(job);
        for (auto& store : stores)
            if (store)
                store->Release();
        MemoryMediaTest::TearDown();
    }

    std::shared_ptr<sim::MemoryStore> stores[2];
    uint32_t job = 0;
};

TEST_F(JobErrorStatus, APollThatSeesTheFailureAlsoSeesItsStatus)
{
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        void* buffer = nullptr;
        ASSERT_EQ(Engine::GetJobBuffer(job, 0, &buffer, 0), 0u);
        std::memset(buffer, round, 4096);
        ASSERT_EQ(Engine::Write(job, 0, 0, 4096, buffer, 0, 0, 0), QorStatus::Queued) << round;
        // The wait wakes on the queue thread's notice that it failed, which is the moment the
        // saved status must already be in place.
        uint32_t status = 1;
        for (int poll = 0; poll < 1000 && (status == 1 || status == 2); ++poll) {
            Engine::WaitForJobChange(job, 10);
            ASSERT_EQ(Engine::GetJobProperty(job, 1, 4, &status, nullptr), 0u);
        }
        ASSERT_EQ(status, QorStatus::WriteError) << round;
        uint32_t last = 0;
        GetLastEngineStatus(&last, nullptr, nullptr);
        ASSERT_EQ(last, QorStatus::WriteError) << round;
        // Clearing the errors readies both targets for the next failing write.
        uint32_t clear = 1;
        ASSERT_EQ(Engine::SetJobProperty(job, 7, 4, &clear), 0u);
    }
}

} // namespace
} // namespace enginetest
