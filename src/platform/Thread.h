// Threads of the library: a std::thread that waits at a start gate until it is first resumed.
// Linux cannot suspend another thread, so suspending a thread that already runs only closes the
// gate; the thread stops at its next suspension point (SleepMs, SuspensionPoint) until reopened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace platform {

class Thread
{
public:
    // The procedure runs on the new thread once the gate first opens. A thread destroyed before
    // it was ever resumed ends without running it. Throws std::system_error when the system
    // cannot create a thread.
    explicit Thread(std::function<void()> procedure);
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();  // opens the gate
    void Suspend(); // closes the gate: the thread parks at its next suspension point

    bool IsFinished() const; // the procedure has returned (or was skipped)
    bool IsCurrent() const;  // called on this thread itself
    uint32_t Id() const;

    void Join();                      // waits without limit for the procedure to end
    bool JoinFor(uint32_t timeoutMs); // true when it ended within the time
    // Lets the thread go on alone: destroying this object no longer waits for it.
    void Release();

    // Priorities are recorded only: raising a thread above normal needs privileges that a
    // library cannot assume, and lowering one could not be undone.
    void SetPriority(int systemPriority);
    int Priority() const;

    struct Control;

private:
    std::shared_ptr<Control> control;
};

// A small process-wide number of the calling thread, stable for its lifetime; never 0.
uint32_t CurrentThreadId();

// Sleeps, then parks while the calling library thread is suspended.
void SleepMs(uint32_t milliseconds);

// Parks while the calling library thread is suspended; returns at once on other threads.
void SuspensionPoint();

// The readable (demangled) name of a type.
std::string TypeName(const std::type_info& type);

// Writes "\n<class>::EntryPoint: unhandled exception\n" to standard error and flushes it: what a
// thread class reports of an exception that its body let out.
void ReportUnhandledException(const std::type_info& threadClass);

} // namespace platform
