#include "streamfs/HostReadAhead.h"

#include "filesystem/HostEntryClass.h"
#include "platform/Thread.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace StreamFS {

HostFileToCopy OpenHostFileToCopy(const std::string& path)
{
    HostFileToCopy opened;
    opened.file.Reset(
        FileSystem::OpenClassifiedHostFile(path, FileSystem::ClassifyHostEntry(path, ""), opened.reason));
    if (!opened.file.IsOpen())
        return opened;
    if (!platform::LockHostFileToRead(opened.file.Get())) {
        opened.lockFailed = true;
        opened.lockError = platform::LastHostError();
        opened.file.Reset();
    }
    return opened;
}

HostReadAhead::HostReadAhead(const ReadAheadWindow& window) : window(window) {}

HostReadAhead::~HostReadAhead()
{
    Stop();
}

bool HostReadAhead::HasRoom(uint64_t bytes) const
{
    if (window.threads == 0 || bytes > ReadAheadWindow::kLargestFile)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (unavailable || stopping)
        return false;
    if (jobs.empty())
        return true;
    return jobs.size() < window.files && queuedBytes + bytes <= window.bytes;
}

bool HostReadAhead::Queue(const void* key, std::string path, uint64_t bytes)
{
    // The buffer is the writer's: made and freed on its thread, it costs no worker's heap a
    // release from another thread.
    std::unique_ptr<uint8_t[]> data(bytes != 0 ? new (std::nothrow) uint8_t[size_t(bytes)] : nullptr);
    if (bytes != 0 && data == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        Job& job = jobs.emplace_back();
        job.key = key;
        job.path = std::move(path);
        job.size = bytes;
        job.bytes.data = std::move(data);
        queuedBytes += bytes;
    }
    if (!started)
        Start();
    return true;
}

bool HostReadAhead::WantsMore() const
{
    if (window.threads == 0)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    return jobs.empty() || (jobs.size() <= window.files / 2 && queuedBytes <= window.bytes / 2);
}

void HostReadAhead::Wake()
{
    work.notify_all();
}

void HostReadAhead::Start()
{
    started = true;
    try {
        // Room for every worker first: a worker that runs and then could not be recorded would
        // never be told to end, and Stop would never join it.
        workers.reserve(window.threads);
        for (uint32_t i = 0; i < window.threads; ++i) {
            // Recorded before it is let run; a thread destroyed before its first Resume ends
            // without running.
            workers.push_back(std::make_unique<platform::Thread>([this] { Work(); }));
            workers.back()->Resume();
        }
    } catch (const std::exception&) {
        // Fewer workers read less ahead; with none the writer reads everything itself.
    }
    if (workers.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        unavailable = true;
    }
}

const void* HostReadAhead::FrontKey() const
{
    std::lock_guard<std::mutex> guard(lock);
    return jobs.empty() ? nullptr : jobs.front().key;
}

bool HostReadAhead::Take(const void* key, Bytes& bytes)
{
    std::unique_lock<std::mutex> guard(lock);
    if (jobs.empty() || jobs.front().key != key)
        return false;
    Job& job = jobs.front();
    finished.wait(guard, [&job] { return job.state != State::Reading; });
    const bool whole = job.state == State::Read;
    if (whole) {
        bytes.data = std::move(job.bytes.data);
        bytes.size = job.size;
    }
    if (job.state == State::Read || job.state == State::Failed)
        --finishedJobs;
    queuedBytes -= job.size;
    jobs.pop_front();
    ++front;
    next = std::max(next, front);
    return whole;
}

void HostReadAhead::Clear()
{
    std::unique_lock<std::mutex> guard(lock);
    // No worker begins a job of the queue from now on; those under way end on their own.
    next = front + jobs.size();
    finished.wait(guard, [this] {
        return std::none_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.state == State::Reading; });
    });
    front += jobs.size();
    jobs.clear();
    queuedBytes = 0;
    finishedJobs = 0;
}

void HostReadAhead::Stop()
{
    Clear();
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work.notify_all();
    for (auto& worker : workers)
        worker->Join();
    workers.clear();
}

size_t HostReadAhead::Finished() const
{
    std::lock_guard<std::mutex> guard(lock);
    return finishedJobs;
}

void HostReadAhead::Work()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [this] { return stopping || next < front + jobs.size(); });
        if (stopping)
            return;
        // The writer neither takes nor drops a job under way, so the reference stays good.
        Job& job = jobs[size_t(next - front)];
        ++next;
        job.state = State::Reading;
        guard.unlock();
        const bool whole = ReadWhole(job.path, job.size, job.bytes.data.get());
        guard.lock();
        job.state = whole ? State::Read : State::Failed;
        ++finishedJobs;
        finished.notify_all();
    }
}

bool HostReadAhead::ReadWhole(const std::string& path, uint64_t size, uint8_t* data)
{
    try {
        const HostFileToCopy opened = OpenHostFileToCopy(path);
        if (!opened.file.IsOpen())
            return false;
        // As the writer reads: from the start, until the planned size arrived; an end of file
        // before it (a file that shrank) is a failure, which the writer meets again and reports.
        uint64_t done = 0;
        bool ok = true;
        while (ok && done < size) {
            uint64_t got = 0;
            ok = platform::ReadHostFileAt(opened.file.Get(), data + done, size - done, done, got) && got != 0;
            done += got;
        }
        return ok;
    } catch (...) {
        // Out of memory in a look at the file: the writer reads it itself.
        return false;
    }
}

} // namespace StreamFS
