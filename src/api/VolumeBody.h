// What the bodies of the volume, entry and file exports share: finding a context and holding its
// mutex for the whole body, turning what a body throws into a status, reading the client's
// volume paths and the flag changes that follow an edit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "api/FileContext.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "core/ClientTime.h"
#include "core/DateTime.h"
#include "core/Locks.h"
#include "qs_storage.h"

namespace Api {

// Whether a volume body may move entries it is not asked about: a mount or a format replaces the
// tree, a plan may move files under other names for a while, a new separator changes every path.
// The entry bodies change only the entries they name: a create or a delete leaves every other
// path as it was (a deleted entry's file goes on naming the place where it was), and a rename
// refreshes the files it moved itself.
enum class OtherEntries { Kept, MayMove };

// Whether the file is open for writing on an entry that still exists. A writer whose entry was
// deleted is detached: it writes nothing, holds no space and stands in no flush's way.
bool IsLiveWriter(FileContext& file);
// Keeps the writer role with a live writer while there is one: a detached writer's channel is
// closed, and when the current writer is no live writer, the newest live writer (without an open
// channel: its next write opens one) or none takes the role. So a flush is refused while any file
// is open for writing on an existing entry. The caller holds the volume's mutex.
void SettleWriterRole(VolumeContext& context);
inline void SettleWriterRoleQuietly(VolumeContext& context) noexcept
{
    try {
        SettleWriterRole(context);
    } catch (...) {
    }
}

// A found context with its mutex held. The reference is declared first so that the context
// outlives the lock even when a close on another thread has already taken it out of the registry.
// Before the lock goes, the known paths of the volume's open files are brought up to date when the
// body may have moved entries.
class LockedVolume
{
public:
    explicit LockedVolume(VolumeContextRef found, OtherEntries others = OtherEntries::Kept)
        : ref(std::move(found)), lock(ref ? VolumeContext::GetMutex(ref.get()) : VolumeContext::GetMutex(nullptr)),
          others(others)
    {
    }
    ~LockedVolume()
    {
        if (!ref)
            return;
        if (others == OtherEntries::MayMove)
            MarkOpenFilePathsStale(*ref);
        SettleWriterRoleQuietly(*ref);
        RefreshOpenFilePaths(*ref);
    }
    LockedVolume(const LockedVolume&) = delete;
    LockedVolume& operator=(const LockedVolume&) = delete;

    explicit operator bool() const { return ref.get() != nullptr; }
    VolumeContext* operator->() const { return ref.get(); }
    VolumeContext& operator*() const { return *ref; }
    VolumeContext* get() const { return ref.get(); }

private:
    VolumeContextRef ref;
    CommonMutexLock lock;
    OtherEntries others;
};

// An open file with its volume's mutex held; empty when the number names no open file, also when
// the file was closed between the lookup and the lock.
class LockedFile
{
public:
    explicit LockedFile(const QS_File* handle);
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    explicit operator bool() const { return file != nullptr; }
    FileContext* operator->() const { return file; }
    FileContext& operator*() const { return *file; }
    VolumeContext& Volume() const { return *owner; }

private:
    // In this order: the lookup fills the first two before the lock is taken.
    VolumeContextRef owner;
    FileContext* file = nullptr;
    CommonMutexLock lock;
};

// The status of `work`; a library exception is logged and translated, anything else is -97011.
template <class Work> int32_t TranslatedBody(Work&& work);

int32_t TranslateCurrentException();

template <class Work> int32_t TranslatedBody(Work&& work)
{
    try {
        return work();
    } catch (...) {
        return TranslateCurrentException();
    }
}

// The in-dump of a string argument's text: only a buffer that is there with a size, the size
// field's low 32 bits as the byte count.
void DumpStringText(uint64_t category, const QS_String* text, uint8_t direction);

// Something changed: the next flush plans again.
inline void MarkModified(VolumeContext& context)
{
    context.modified = true;
    context.prepared = false;
}

// Whether a client's volume path has a "." or ".." component, which could name a place outside
// the folder a folder target writes into.
bool HasDotComponent(const std::string& path);

// The entry of a client path in the context's volume. `leafRule` drops everything up to and
// including the path's first separator (a path without one names the root). Throws "Bad
// Parameter" for a path with a "." or ".." component, or when the context has no volume.
StreamFileSpec ResolveVolumePath(VolumeContext& context, const std::string& path, bool leafRule = false);
// The same for a path that a call creates an entry at: the folders on the way are found as above
// (another case of the only such folder included), the last name only exactly, so that a new
// `Case.txt` is an entry of its own beside `case.txt` and replacing or refusing concerns only an
// entry of exactly that name.
StreamFileSpec ResolveNewVolumePath(VolumeContext& context, const std::string& path, bool leafRule = false);

// The path a client is handed for an entry: built with the volume's chosen separator (volume
// property 9) where that names the entry again; the library keeps and reads '/' paths itself.
std::string ListedPath(VolumeContext& context, StreamFileSpec entry);

QS_TimeValue ToClientTimeValue(const DateTime& time);

// The first numbers handed out by the file-handle allocation; tests start it where they need.
void SetNextFileHandleNumber(uint32_t number);
// Under the registry mutex: never 0, never the number of an open file.
uint32_t AllocateFileHandleId();

// The open file whose entry has exactly this path, in any volume; none when no file has.
FileContext* FindFileContextByPath(const std::string& path);

// The body of QS_Volume_OpenFile, which the entry-property exports reuse.
int32_t OpenFileBody(QS_Volume* volume, const QS_String* path, const uint32_t* mode, QS_File* file);
// The body of QS_File_Close.
int32_t CloseFileBody(QS_File* file);

// Closes the file's channel when it has one open and takes it out of its volume, handing the
// writer role on as SettleWriterRole does; the caller holds the volume's mutex.
void CloseAndRemoveFile(VolumeContext& context, FileContext& file);

// Hands the volume's writer role to `file`: the current writer (another file) keeps its position
// and closes its channel, `file` gets a new write channel at its own saved position.
void SwitchCurrentWriter(FileContext& file);

// A property value of fixed size: its size is reported, and it is copied when the buffer holds it
// (-97010 otherwise).
template <class T> int32_t PutFixed(const T& value, uint32_t size, void* buffer, uint32_t* length)
{
    *length = sizeof(T);
    if (size < sizeof(T))
        return QS_StorageError_BufferOverflow;
    std::memcpy(buffer, &value, sizeof(T));
    return 0;
}

template <class T> T ReadValue(const void* value)
{
    T result;
    std::memcpy(&result, value, sizeof(T));
    return result;
}

} // namespace Api
