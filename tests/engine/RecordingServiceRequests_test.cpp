// Requests posted to one recording-service worker when a callback pumped during the wait throws.
#include "RecordingServiceFake.h"

#include "engine/transports/Imapi2.h"
#include "platform/RecordingServicePort.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

struct CallbackFailed : std::runtime_error
{
    CallbackFailed() : std::runtime_error("callback failed") {}
};

// Waits (bounded) until `ready` holds.
template <class Predicate> bool Eventually(Predicate ready, int limitMs = 20000)
{
    for (int i = 0; i < limitMs; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

uint32_t QueuedRequests(Imapi2Worker* worker)
{
    std::lock_guard lock(worker->state);
    uint32_t n = 0;
    for (Imapi2RequestNode* node = worker->queue; node != nullptr; node = node->next)
        ++n;
    return n;
}

// True when a thread other than the caller can take the worker's request mutex now.
bool RequestMutexFreeElsewhere(Imapi2Worker* worker)
{
    bool free = false;
    std::thread([&] {
        free = worker->requestMutex.try_lock();
        if (free)
            worker->requestMutex.unlock();
    }).join();
    return free;
}

class RecordingServiceRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_shared<rstest::FakeRecordingService>();
        rstest::RecorderModel model; // no drive: every command fails in the service
        model.owner = u"someone";
        service->Add(model);
        platform::InstallRecordingServicePort(service);
        worker = StartImapi2Worker(0);
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override
    {
        service->onCommand = nullptr;
        if (worker != nullptr)
            Imapi2().FreeDeviceData(worker);
        EXPECT_EQ(service->liveRecorders, 0);
        platform::InstallRecordingServicePort(nullptr);
    }

    std::shared_ptr<rstest::FakeRecordingService> service;
    Imapi2Worker* worker = nullptr;
};

// A request that the worker is serving when a callback pumped by its poster throws: the poster
// leaves only once the worker is done with the request's record (its scope ends right after),
// the request mutex is free again, the queue empty, and the next requests are served. In the
// nested form the callback throws while the poster waits for a second request that the worker
// has not reached; that one is withdrawn, never served.
TEST_F(RecordingServiceRequests, ACallbackThatThrowsLeavesNoRequestBehind)
{
    const struct
    {
        const char* name;
        bool nested;
    } cases[] = {{"while the first request waits", false}, {"while a nested request waits", true}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t self = platform::CurrentThreadId();
        std::atomic<bool> thrown{false}, left{false};
        uint8_t nestedOwned = 0xEE;
        service->onCommand = [&](uint32_t, uint8_t) {
            auto fail = [&] {
                thrown = true;
                throw CallbackFailed();
            };
            if (c.nested) {
                platform::PostThreadCallback(self, [&, fail] {
                    platform::PostThreadCallback(self, fail);
                    PostRequest(worker, Imapi2Kind::Owner, &nestedOwned);
                });
            } else {
                platform::PostThreadCallback(self, fail);
            }
            // The worker stays in this command until the poster has thrown, and gives the
            // poster a while to leave the record's scope, which it must not do before this
            // command has been answered.
            Eventually([&] { return thrown.load(); });
            Eventually([&] { return left.load(); }, 200);
        };
        {
            const uint8_t cdb[6] = {0x00};
            Imapi2ExecuteRecord record;
            record.cdb = cdb;
            record.cdbLength = sizeof(cdb);
            EXPECT_THROW(PostRequest(worker, Imapi2Kind::Execute, &record), CallbackFailed);
            EXPECT_EQ(record.result, QorStatus::ControllerError) << "answered before the poster left";
        }
        left = true;
        service->onCommand = nullptr;

        EXPECT_TRUE(thrown);
        EXPECT_EQ(nestedOwned, 0xEE) << "the withdrawn request was not served";
        EXPECT_EQ(QueuedRequests(worker), 0u);
        {
            std::lock_guard lock(worker->state);
            EXPECT_EQ(worker->kind, 0u);
            EXPECT_EQ(worker->serving, nullptr);
        }
        EXPECT_TRUE(RequestMutexFreeElsewhere(worker));

        // The next requests run, from another thread and from this one.
        uint8_t owned = 0xEE;
        bool answered = false;
        std::thread([&] { answered = PostRequest(worker, Imapi2Kind::Owner, &owned); }).join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(owned, 1);
        owned = 0xEE;
        EXPECT_TRUE(PostRequest(worker, Imapi2Kind::Owner, &owned));
        EXPECT_EQ(owned, 1);
    }
}

// A request the worker is serving when a callback pumped by its poster throws, and whose service
// call goes on only once a callback it queued for the poster's thread has run there (as a service
// that calls back into its client's thread does): the poster runs it while it waits for the
// worker on its way out, so neither waits for the other. A callback that throws again then is
// dropped; the first failure is the one that leaves.
TEST_F(RecordingServiceRequests, AServiceCallThatNeedsThePostersCallbackEndsAfterAThrow)
{
    struct OtherFailure : std::runtime_error
    {
        OtherFailure() : std::runtime_error("other failure") {}
    };
    for (const bool throwsAgain : {false, true}) {
        SCOPED_TRACE(throwsAgain ? "the answering callback throws too" : "the answering callback returns");
        const uint32_t self = platform::CurrentThreadId();
        std::atomic<bool> thrown{false}, answered{false}, waitedOut{false};
        service->onCommand = [&](uint32_t, uint8_t) {
            platform::PostThreadCallback(self, [&] {
                thrown = true;
                throw CallbackFailed();
            });
            Eventually([&] { return thrown.load(); });
            platform::PostThreadCallback(self, [&] {
                answered = true;
                if (throwsAgain)
                    throw OtherFailure();
            });
            // Bounded, so that the test ends also when the poster does not pump.
            waitedOut = !Eventually([&] { return answered.load(); }, 10000);
        };
        const uint8_t cdb[6] = {0x00};
        Imapi2ExecuteRecord record;
        record.cdb = cdb;
        record.cdbLength = sizeof(cdb);
        EXPECT_THROW(PostRequest(worker, Imapi2Kind::Execute, &record), CallbackFailed);
        service->onCommand = nullptr;
        EXPECT_TRUE(answered) << "the poster ran the callback the service call waited for";
        EXPECT_FALSE(waitedOut) << "the service call waited for the poster in vain";
        EXPECT_EQ(record.result, QorStatus::ControllerError) << "answered before the poster left";
        // Nothing of this case is left queued for this thread (a poster that never pumped left
        // the answering callback behind).
        try {
            platform::DispatchThreadCallbacks();
        } catch (const OtherFailure&) {
        }
        uint8_t owned = 0xEE;
        EXPECT_TRUE(PostRequest(worker, Imapi2Kind::Owner, &owned));
        EXPECT_EQ(owned, 1);
    }
}

// A callback that throws while the poster waits for the request mutex: nothing was posted, and
// the mutex's holder and the worker go on as before.
TEST_F(RecordingServiceRequests, ACallbackThatThrowsBeforeTheMutexIsTakenPostsNothing)
{
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        std::lock_guard hold(worker->requestMutex);
        holding = true;
        Eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));
    platform::PostThreadCallback(platform::CurrentThreadId(), [] { throw CallbackFailed(); });
    uint8_t owned = 0xEE;
    EXPECT_THROW(PostRequest(worker, Imapi2Kind::Owner, &owned), CallbackFailed);
    release = true;
    holder.join();

    EXPECT_EQ(owned, 0xEE);
    EXPECT_EQ(QueuedRequests(worker), 0u);
    EXPECT_TRUE(RequestMutexFreeElsewhere(worker));
    EXPECT_TRUE(PostRequest(worker, Imapi2Kind::Owner, &owned));
    EXPECT_EQ(owned, 1);
}

} // namespace
