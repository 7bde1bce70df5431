// Host files read ahead of a volume write. A few worker threads open and read the next small host
// files into memory while the writer copies the files before them, so that per file the writer
// only copies bytes that are already there. Only a whole, successful read is kept: a file whose
// open, checks or read failed, or that no worker had begun when the writer reached it, is left to
// the writer, which reads it as it always does, so every error, message and log line is its own
// and comes in its own order. Workers touch no library object: they get a path and a size.
#pragma once

#include "platform/HostFiles.h"
#include "platform/OwnedHostFile.h"
#include "streamfs/ReadAheadWindow.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Thread;
}

namespace StreamFS {

// A host file opened to be copied into a volume: what the entry is is looked at before it is opened
// (no FIFO, socket or device is opened, and no open waits), its descriptor is checked after (still
// a regular file, and the one the add saw), and the shared lock an open to read takes is held, so
// that no writer of the library changes it while it is read. The descriptor so checked is the one
// read: the file is opened once, by one path lookup.
struct HostFileToCopy
{
    // Closed with the struct on every way out, unless handed on.
    platform::OwnedHostFile file;
    // When the open or a check failed, why ("Permission denied", "it is a FIFO").
    std::string reason;
    // When the lock failed (the descriptor is then closed again), with the host's error code.
    bool lockFailed = false;
    uint32_t lockError = 0;
};
HostFileToCopy OpenHostFileToCopy(const std::string& path);

class HostReadAhead
{
public:
    // A file read whole.
    struct Bytes
    {
        std::unique_ptr<uint8_t[]> data;
        uint64_t size = 0;
    };

    explicit HostReadAhead(const ReadAheadWindow& window);
    // Stop().
    ~HostReadAhead();
    HostReadAhead(const HostReadAhead&) = delete;
    HostReadAhead& operator=(const HostReadAhead&) = delete;

    // Whether a file of that many bytes may be queued now: the window has room for it (an empty
    // window takes any file up to the largest) and the workers could be started.
    bool HasRoom(uint64_t bytes) const;
    // Whether the window is empty or at most half full: the time to queue more. Files queued a
    // window's half at a time wake the workers once per half, not once per file.
    bool WantsMore() const;
    // Queues the host file behind the others, `bytes` from its start to be read; the key names it
    // to Take. The first file starts the workers; Wake lets them at what was queued. False, with
    // nothing queued, when there is no memory for the file's bytes.
    bool Queue(const void* key, std::string path, uint64_t bytes);
    void Wake();
    // The key of the oldest file not yet taken; null when none is queued.
    const void* FrontKey() const;
    // Takes the oldest file, which is the key's: true with its bytes when it was read whole; false
    // when it failed or no worker had begun it (it is then never read). A read under way is waited
    // for. False with nothing taken when the key is not the oldest.
    bool Take(const void* key, Bytes& bytes);
    // Drops every queued file; reads under way are waited for and their bytes freed.
    void Clear();
    // Clear(), then the workers end and are joined. Nothing is read, and no descriptor of the
    // read-ahead is open, after it returns.
    void Stop();

    // Files that a worker finished (read or failed) and that are not yet taken.
    size_t Finished() const;

private:
    enum class State { Pending, Reading, Read, Failed };
    struct Job
    {
        const void* key = nullptr;
        std::string path;
        uint64_t size = 0;
        State state = State::Pending;
        Bytes bytes; // the buffer from the queueing on; a worker fills it
    };

    void Start();
    void Work();
    static bool ReadWhole(const std::string& path, uint64_t size, uint8_t* data);

    const ReadAheadWindow window;
    mutable std::mutex lock;
    std::condition_variable work;     // a job was queued, or the workers are to end
    std::condition_variable finished; // a job was finished
    // Jobs in queue order; the first has sequence number `front`, the next one a worker begins is
    // `next` (never less than `front`).
    std::deque<Job> jobs;
    uint64_t front = 0;
    uint64_t next = 0;
    uint64_t queuedBytes = 0;
    size_t finishedJobs = 0;
    bool stopping = false;
    bool started = false;
    bool unavailable = false; // no worker could be started
    std::vector<std::unique_ptr<platform::Thread>> workers;
};

} // namespace StreamFS
