// The registry entry behind a volume or format handle number: the library's whole state for one
// open volume or format. Volume and format handles are the same thing internally; they differ
// only in the planner their opening call made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ContextMutex.h"
#include "api/FileContext.h"
#include "core/CountedPtr.h"
#include "platform/FileLock.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"

class CommonMutex;
class FormatTarget;
class Planner;
class rt_stream;

namespace Api {

// Values of VolumeContext::state.
enum : uint32_t {
    kVolumeStateNone = 0,    // opened only: mount or create before working on it
    kVolumeStateMounted = 1, // mounted over what the medium holds
    kVolumeStateCreated = 2, // a new, empty volume formatted on the target
};

class VolumeContext
{
public:
    VolumeContext();
    virtual ~VolumeContext();
    VolumeContext(const VolumeContext&) = delete;
    VolumeContext& operator=(const VolumeContext&) = delete;

    // The context's mutex, made on first use; with no context, the registry mutex.
    static CommonMutex* GetMutex(VolumeContext* context);

    // Builds the context's stream volume from its planner and target (replacing the one it had):
    // the planner's translator flags with what the medium and the content type add, the access
    // check, the target's preparation and the planner's volume parameters, over the target's
    // capacity and output stream. 0, -97038 (no context, no planner, no flags), -97017 (access)
    // or the planner's status.
    static int32_t MakeStreamVolume(VolumeContext* context);

    // The stream file-system volume; absent until create or mount makes it.
    std::unique_ptr<StreamVolume> volume;
    // The open files, in the order of opening. Guarded by the registry mutex.
    std::vector<std::unique_ptr<FileContext>> openFiles;
    // A call may have moved entries it was not asked about: the open files' known paths are read
    // afresh before the volume's mutex goes. Guarded by the volume's mutex.
    bool openFilePathsStale = false;
    // Where the planner writes. The context is its only owner; the pointer is shared only so
    // that this header needs neither the target's nor the planner's definition.
    std::shared_ptr<FormatTarget> target;
    // The format's planner, which keeps a plain pointer to the target. Sole owner, as the target.
    std::shared_ptr<Planner> planner;
    uint32_t state = kVolumeStateNone;
    // Something changed since the last mount, create or flush.
    bool modified = false;
    // The byte after the modified flag: the layout was planned by a prepare and nothing changed
    // since (the planned flag).
    bool prepared = false;
    // The number in the client's handle record; never 0.
    uint32_t handleNumber = 0;
    // Handle number of a file open for writing on an existing entry: the one that last wrote, or
    // the newest one once that writer has closed; 0 only when no such file is open. Only the file
    // that last wrote holds an open channel.
    uint32_t currentWriter = 0;
    // The flags word of the last create or mount that passed its checks (bit 0x1 read only, 0x2,
    // 0x4, 0x8 the creation modes); 0 before.
    uint32_t accessFlags = 0;
    // The translator bits of the file systems found at open or mount.
    uint32_t foundFileSystems = 0;
    // The format-type code (1 to 18) of the content found at open or mount; 0 none.
    uint32_t contentType = 0;
    // The volume name read from the medium at open or mount, UTF-8.
    std::string foundVolumeName;
    // Session chosen through volume property 17; 0 the last one.
    uint32_t sessionToLoad = 0;
    // Entries were added from host files, client streams or as defined areas: those additions
    // skip the track-list refresh, and no file can be opened for writing.
    bool hostEntries = false;
    // The lock on the image file the volume was created or mounted on: exclusive while it may
    // write the file, shared while it only reads it. Held until the context goes.
    platform::FileLock imageLock;
    platform::FileLockKind imageLockKind = platform::FileLockKind::Shared;

private:
    ContextMutex mutex;
};

// A counted reference to a registered context: a call keeps its context alive while a close on
// another thread takes it out of the registry. Converts to the plain pointer. A call holding the
// context's mutex must declare its reference before its lock, so that the context outlives it.
class VolumeContextRef
{
public:
    VolumeContextRef() = default;
    explicit VolumeContextRef(std::shared_ptr<VolumeContext> context) : context(std::move(context)) {}

    VolumeContext* get() const { return context.get(); }
    operator VolumeContext*() const { return context.get(); }
    VolumeContext* operator->() const { return context.get(); }
    VolumeContext& operator*() const { return *context; }
    const std::shared_ptr<VolumeContext>& shared() const { return context; }

private:
    std::shared_ptr<VolumeContext> context;
};

// The context of a volume or format handle record; none for a null record, number 0, or a number
// that is not registered.
VolumeContextRef FindVolumeContextForHandle(const QS_Volume* handle);
VolumeContextRef FindVolumeContextForHandle(const QS_Format* handle);

// Takes the shared lock of a volume that only reads the image file of its target, before its
// mount, and keeps it on the context: -97065 while a volume that may write the file holds it.
int32_t LockImageFileForReading(VolumeContext& context);

// The same step as VolumeContext::MakeStreamVolume, by the name the planners know it by.
int32_t CreateEngineDeviceObject(VolumeContext* context);

// GetVolumeFileSystemFlags, the probe the opening calls share, is in api/DeviceSet.h.

// Opens a volume handle over an existing image file (or a missing one, which probes nothing),
// read only and mounted, and writes its number into `handleNumber`.
int32_t OpenImageFileVolume(const QS_String* path, uint32_t* handleNumber);

} // namespace Api
