/*
 * Checks the thread classes through small subclasses whose body comes from the test. The threads
 * are created suspended and run only after Resume. Suspending a running thread is cooperative: it
 * parks at its next SleepMs, which is why the looping bodies call it in every round. Bodies report
 * to the test through atomics, and the test waits with Wait or polls with Eventually before it
 * checks them. The cases also cover exceptions that leave a body and what destruction does to a
 * suspended thread.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/SystemException.h"
#include "core/Threads.h"
#include "core/TovinException.h"

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; the bound only keeps a broken build from hanging forever.
template <typename Condition> bool Eventually(Condition condition)
{
    // 20000 rounds of at least 1 ms give the condition 20 seconds or more, and it is asked once
    // more after the last sleep.
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// A TovinThread whose body is given by the test.
class LambdaThread : public TovinThread
{
public:
    explicit LambdaThread(std::function<uint32_t(LambdaThread&)> body) : body(std::move(body)) {}
    // The wait has to happen in this destructor: the member body is destroyed right after it, so
    // waiting in a base class would be too late for a thread still running it. Tests that call
    // Wait themselves make this a second wait, which must return as well.
    ~LambdaThread() override { Wait(); }
    uint32_t Body() override
    {
        NameThread("LambdaThread");
        return body(*this);
    }

private:
    std::function<uint32_t(LambdaThread&)> body;
};

TEST(TovinThreadTest, CreatedSuspendedAndStartedByResume)
{
    std::atomic<int> runs{0};
    LambdaThread thread([&](LambdaThread&) {
        ++runs;
        return 7u;
    });
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(thread.GetPriority(), kThreadPriorityNormal);
    // The id is there before the first Resume, so the thread already exists while it is suspended.
    EXPECT_NE(thread.GetThreadId(), 0u);
    thread.Resume();
    EXPECT_TRUE(thread.IsStarted());
    // Wait returns 0 on success; the value returned by the body is read with GetExitCode.
    EXPECT_EQ(thread.Wait(), 0u);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(thread.GetExitCode(), 7u);
    EXPECT_EQ(thread.GetState(), kThreadStateFinished);
    EXPECT_EQ(thread.GetCapturedException(), nullptr);
}

TEST(TovinThreadTest, NestedSuspendsNeedAsManyResumes)
{
    std::atomic<int> runs{0};
    LambdaThread thread([&](LambdaThread&) {
        ++runs;
        return 0u;
    });
    // Creation already counts as one suspension, so this makes two.
    thread.Suspend(); // count 2
    thread.Resume();  // count 1: still suspended
    // Gives a wrongly started thread time to show itself before runs is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    thread.Resume();
    thread.Wait();
    EXPECT_EQ(runs.load(), 1);
}

TEST(TovinThreadTest, RunningThreadSuspendsAtItsNextSleep)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    LambdaThread thread([&](LambdaThread&) {
        while (!stop) {
            ++ticks;
            SleepMs(1);
        }
        return 0u;
    });
    thread.Resume();
    // Makes sure the loop is running, so that the suspensions below hit a thread at work and not
    // one that is just starting.
    ASSERT_TRUE(Eventually([&] { return ticks > 2; }));
    EXPECT_EQ(thread.GetState(), kThreadStateRunning);
    thread.Suspend();
    thread.Suspend();
    // The state changes as soon as Suspend was called, even if the thread has not reached its
    // sleep yet.
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    // It may finish the round it is in (one more tick at most), then parks in its sleep.
    const int atSuspend = ticks;
    std::this_thread::sleep_for(20ms);
    thread.Resume(); // one suspension left
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(ticks.load(), atSuspend + 1);
    thread.Resume();
    EXPECT_TRUE(Eventually([&] { return ticks > atSuspend + 3; }));
    // A resume with no suspension left must not make a later Suspend a no-op.
    thread.Resume();
    thread.Suspend();
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    stop = true;
    thread.Resume();
    thread.Wait();
}

TEST(TovinThreadTest, StateAskedOnTheThreadItselfIsZero)
{
    // Starts at a value that is none of the expected states, so a match proves that the body
    // stored its answer.
    std::atomic<uint32_t> inside{99};
    LambdaThread thread([&](LambdaThread& self) {
        inside = self.GetState();
        return 0u;
    });
    thread.Resume();
    thread.Wait();
    EXPECT_EQ(inside.load(), kThreadStateSelf);
}

TEST(TovinThreadTest, ExceptionsEndingTheBodyAreKept)
{
    struct Case
    {
        const char* what;
        std::function<void()> raise;
        int32_t number;
    };
    // Library exceptions keep their own number, while other standard exceptions are mapped:
    // runtime_error to -3 and bad_alloc to -1.
    const Case cases[] = {
        {"library exception", [] { throw TovinException(int32_t{-97011}); }, -97011},
        {"system exception", [] { throw SystemException::Win32(5); }, -12},
        {"standard exception", [] { throw std::runtime_error("boom"); }, -3},
        {"allocation failure", [] { throw std::bad_alloc(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LambdaThread thread([&](LambdaThread&) -> uint32_t {
            c.raise();
            return 0;
        });
        thread.Resume();
        thread.Wait();
        // The exit code is the same number seen as unsigned, so -12 reads 0xFFFFFFF4.
        EXPECT_EQ(thread.GetExitCode(), static_cast<uint32_t>(c.number));
        ASSERT_NE(thread.GetCapturedException(), nullptr);
        EXPECT_EQ(thread.GetCapturedException()->GetNumber(), c.number);
        EXPECT_EQ(thread.GetState(), kThreadStateFinished);
    }
}

TEST(TovinThreadTest, CapturedSystemExceptionKeepsItsClass)
{
    // The return type must be written out: a lambda that only throws would be deduced as void and
    // would not fit the std::function.
    LambdaThread thread([](LambdaThread&) -> uint32_t { throw SystemException::Win32(5); });
    thread.Resume();
    thread.Wait();
    // The cast succeeds only if the exception was kept with its full class; a copy made as
    // TovinException would give null here.
    auto* captured = dynamic_cast<const SystemException::Win32*>(thread.GetCapturedException());
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->GetCode(), 5u);
}

// A WinThread lets a foreign exception reach its entry procedure, which reports and contains it.
class RawThread : public WinThread
{
public:
    ~RawThread() override
    {
        // Waits only if the body was started; a thread that was never resumed has nothing to wait
        // for.
        if (IsStarted())
            Wait();
    }
    // An int is not derived from std::exception, so a handler for the standard classes would not
    // stop it.
    uint32_t Body() override { throw 42; }
};

TEST(WinThreadTest, UnhandledExceptionIsReportedAndTheThreadEnds)
{
    testing::internal::CaptureStderr();
    {
        // The inner block ends the thread object before the capture is read, so its whole output
        // is included.
        RawThread thread;
        thread.Resume();
        thread.Wait();
        EXPECT_EQ(thread.GetState(), kThreadStateFinished);
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("RawThread::EntryPoint: unhandled exception\n"), std::string::npos) << err;
    EXPECT_EQ(err.front(), '\n');
}

TEST(WinThreadTest, PriorityLevels)
{
    RawThread thread;
    for (uint32_t level = 0; level <= 5; ++level) {
        thread.SetPriority(level);
        EXPECT_EQ(thread.GetPriority(), level);
    }
    try {
        thread.SetPriority(6);
        FAIL() << "level 6 accepted";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -2);
        EXPECT_NE(e.GetMessage().find("189"), std::string::npos) << e.GetMessage();
    }
    // The rejected call leaves the level set by the last round of the loop.
    EXPECT_EQ(thread.GetPriority(), 5u);
    // Never resumed: destruction ends the thread without running the body.
}

TEST(WinThreadTest, PriorityTable)
{
    const int expected[] = {-15, -1, 0, 1, 2, 15};
    for (uint32_t level = 0; level < 6; ++level)
        EXPECT_EQ(ThreadPriorityForLevel(level), expected[level]) << level;
    // A level outside the table falls back to 0, the same value as level 2.
    EXPECT_EQ(ThreadPriorityForLevel(6), 0);
}

TEST(WinThreadTest, WaitOnItselfFailsInsteadOfHanging)
{
    std::atomic<uint32_t> result{0};
    LambdaThread thread([&](LambdaThread& self) {
        // A thread that waited for its own end would block forever, so the call must come back
        // with 0xFFFFFFFF.
        result = self.Wait();
        return 0u;
    });
    thread.Resume();
    thread.Wait();
    EXPECT_EQ(result.load(), 0xFFFFFFFFu);
}

// The body lives with the test, not in the thread object: a CommonThread may still run while
// its object is being destroyed.
class LambdaCommonThread : public CommonThread
{
public:
    // The body is kept by reference, so the caller must pass a std::function that outlives the
    // thread. A lambda given directly would be converted to a temporary that is gone after the
    // constructor call. The tests therefore declare body before the thread.
    LambdaCommonThread(uint32_t priority, const std::function<void()>& body)
        : CommonThread(64536, priority, kThreadStateSuspended), body(body)
    {
    }
    void Run() override { body(); }

private:
    const std::function<void()>& body;
};

TEST(CommonThreadTest, ResumeRunsAndStateFollows)
{
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    const std::function<void()> body = [&] {
        ++runs;
        while (!release)
            SleepMs(1);
    };
    LambdaCommonThread thread(2, body);
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), 0);
    thread.Suspend(); // not running: nothing changes
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    thread.Resume();
    EXPECT_EQ(thread.GetState(), kThreadStateRunning);
    thread.Suspend();
    EXPECT_EQ(thread.GetState(), kThreadStateSuspended);
    thread.Resume();
    // Set only after the thread was resumed; the body then leaves its loop, and the state is
    // polled until it reads finished.
    release = true;
    EXPECT_TRUE(Eventually([&] { return thread.GetState() == kThreadStateFinished; }));
    EXPECT_EQ(runs.load(), 1);
    thread.Resume(); // finished: nothing happens
    EXPECT_EQ(thread.GetState(), kThreadStateFinished);
}

TEST(CommonThreadTest, UnknownPriorityLevelRunsAtNormal)
{
    std::atomic<bool> ran{false};
    const std::function<void()> body = [&] { ran = true; };
    LambdaCommonThread thread(6, body);
    // The level is reported as it was given, although WinThread::SetPriority refuses the same
    // value.
    EXPECT_EQ(thread.GetPriority(), 6u);
    thread.Resume();
    // As with every CommonThread, the body must be done before its object goes.
    EXPECT_TRUE(Eventually([&] { return thread.GetState() == kThreadStateFinished; }));
    EXPECT_TRUE(ran);
}

TEST(CommonThreadTest, DestroyingASuspendedThreadResumesItToItsEnd)
{
    // These live outside the block because the thread still uses them while its destructor runs.
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    const std::function<void()> body = [&] {
        while (!stop) {
            ++ticks;
            SleepMs(1);
        }
        ended = true;
    };
    {
        LambdaCommonThread thread(2, body);
        thread.Resume();
        ASSERT_TRUE(Eventually([&] { return ticks > 2; }));
        thread.Suspend();
        stop = true; // seen once the destructor lets it go on
    }
    // Read without polling: the destructor must have resumed the parked thread and waited until
    // the body returned.
    EXPECT_TRUE(ended);
}

TEST(CommonThreadTest, ExceptionLeavingTheBodyIsReportedAndEndsTheThread)
{
    const std::function<void()> body = [] { throw std::runtime_error("job failed"); };
    testing::internal::CaptureStderr();
    {
        LambdaCommonThread thread(2, body);
        thread.Resume();
        // The thread must be finished before the capture ends, or its report could be missed.
        EXPECT_TRUE(Eventually([&] { return thread.GetState() == kThreadStateFinished; }));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\n(anonymous namespace)::LambdaCommonThread::EntryPoint: unhandled exception\n"),
              std::string::npos)
        << err;
}

TEST(CommonThreadTest, DestroyingANeverStartedThreadSkipsItsBody)
{
    std::atomic<int> runs{0};
    const std::function<void()> body = [&] { ++runs; };
    {
        // Destroyed without a Resume. Unlike the thread in the test with the ticks, which was
        // suspended halfway and is run to its end, this one must end without entering Run.
        LambdaCommonThread thread(2, body);
    }
    EXPECT_EQ(runs.load(), 0);
}

} // namespace
