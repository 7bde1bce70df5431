// The locks of the engine's media and the order in which they are taken.
//
// A drive's medium is guarded by its device's mutex: one medium per drive, and every command on it
// goes through that drive. The file device is different: each image file opened on it is a
// medium of its own, independent of all the others, so each of them gets its own mutex (below)
// and operations on different images never wait for each other. A medium's mutex
// (QorMedia::Mutex) is its own one when it has one and its device's mutex otherwise; every media
// operation holds it from lookup to return (LockMediaByHandle and UnlockMedia, the job queue
// threads). A view on a medium (the disc copy's single-track view) shares the mutex of the medium
// it shows.
//
// Lock order, outermost first; a thread never waits for a lock above one it holds:
//   1. the engine mutex (Start, Stop, RefreshDevices);
//   2. the copy request lock (CopyRequestLock): the one path that holds several media mutexes at
//      once (a copy request locks its source and then every target) holds it around them, so two
//      requests never take the same media in opposite order;
//   3. a job's mutex (job dequeue set-up, queue lookups);
//   4. a medium's own mutex;
//   5. the device mutex (CloseMedia takes the file device's after the medium's, for the device's
//      media bookkeeping; OpenMedia lets the file device's go before it builds an image medium,
//      which it reads in under that medium's new mutex);
//   6. short leaf locks, never held across a wait for another lock: the device-list mutex, the
//      handle table, the job-link lock, queue and pool locks, the media mutex list, the logs.
// The device-list mutex is the exception in one respect: WaitForIdleDevices holds it while it
// takes and lets go each device mutex and each medium mutex in turn, so no holder of a device or
// medium mutex ever waits for the device-list mutex.
#pragma once

#include <memory>
#include <mutex>

class CommonMutex;

// A created, unlocked mutex for a new medium, or null when none can be made. The medium holds one
// reference; a thread that found the medium and waits for its mutex holds another, so the mutex
// outlives a medium closed meanwhile, and the waiter sees after taking it that the medium is gone.
std::shared_ptr<CommonMutex> MakeMediaMutex();
// Takes and lets go every media mutex still alive in turn: media operations that were running
// have ended.
void WaitForIdleMediaMutexes();

// Held around every acquisition of more than one media mutex.
std::mutex& CopyRequestLock();
