// The process-wide registries behind the client's handle numbers: device contexts, volume and
// format contexts (one registry for both) with each volume's open files, the counters that hand
// out numbers, and the registry mutex that guards them all. The mutex is re-entrant, and the
// allocators rely on that when they look numbers up while holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/DeviceContext.h"
#include "api/FileContext.h"
#include "api/VolumeContext.h"
#include "qs_storage.h"

class CommonMutex;

namespace Api {

// The registry mutex, created on first use; null only when it cannot be made.
CommonMutex* GetRegistryMutex();
// Closes and forgets the registry mutex; the next GetRegistryMutex makes a new one.
void DestroyRegistryMutex();

class HandleRegistries
{
public:
    HandleRegistries(uint32_t firstDeviceNumber = 1, uint32_t firstVolumeNumber = 1)
        : deviceCounter(firstDeviceNumber), volumeCounter(firstVolumeNumber)
    {
    }
    HandleRegistries(const HandleRegistries&) = delete;
    HandleRegistries& operator=(const HandleRegistries&) = delete;

    // Never 0 nor 0xFFFFFFFF, and never a number still registered.
    uint32_t AllocateDeviceHandleId();
    void RegisterDeviceContext(std::unique_ptr<DeviceContext> context);
    // A counted reference: a close on another thread leaves the context alive until the
    // reference goes.
    DeviceContextRef FindDeviceContext(int32_t handleNumber);
    DeviceContextRef FindDeviceContextForHandle(const QS_StorageDevice* device);
    // Destroys the context and writes 0xFFFFFFFF into the record; false when nothing is
    // registered under the record's number.
    bool UnregisterHandle(QS_StorageDevice* device);

    // Never 0 (0xFFFFFFFF is a valid volume number), and never a number still registered.
    uint32_t AllocateHandleId();
    void RegisterVolumeContext(std::unique_ptr<VolumeContext> context);
    // A counted reference, as for devices: a close on another thread takes the context out of
    // the registry at once and leaves it alive until the reference goes.
    VolumeContextRef FindVolumeContext(int32_t handleNumber);
    // Destroys the context and writes 0 into the client's number; false when nothing is
    // registered under it.
    bool UnregisterVolumeHandle(uint32_t* handleNumber);

    // Found by number in constant time, whatever the number of open files.
    FileContext* FindFileContext(int32_t handleNumber);
    // The open file of the number with a counted reference to its volume; the file pointer is
    // valid while the volume's mutex is held and a second look-up of the number, under that mutex,
    // still finds it there.
    FileContext* FindFileContext(int32_t handleNumber, VolumeContextRef& owner);
    // The first open file, of every volume in order, whose known path is exactly `path`.
    FileContext* FindFileContextByPath(const std::string& path);
    // Appends the file to the volume's open files; a volume no longer registered (closed on
    // another thread) keeps it without its number being found. The caller holds the volume's
    // mutex and has set the file's known path.
    void AddFileContext(VolumeContext& volume, std::unique_ptr<FileContext> file);
    // The known paths of a volume's open files are brought up to date by the calls that change
    // them, so that a call that changes none costs nothing here. Both below: the caller holds the
    // volume's mutex (and may hold the registry mutex, taken after it).
    // Sets the known path of each open file of the volume from its entry when a call marked them
    // stale (MarkOpenFilePathsStale); nothing otherwise.
    void RefreshOpenFilePaths(VolumeContext& volume);
    // Sets the known path of `renamed` from its entry and, when that changed, of every open file
    // of the volume whose known path lay at or below the old one: a rename moves those too.
    void RefreshOpenFilePathsAfterRename(VolumeContext& volume, FileContext& renamed);
    void RemoveFileContext(uint32_t handleNumber, VolumeContext* volume);
    // Whether a file was opened for writing on the volume and is still among its open files; in
    // constant time, so that the calls that settle the writer role cost nothing while none is.
    bool HasOpenWriters(const VolumeContext& volume);

    // The handle number of the first device whose engine media handle is `mediaHandle`; 0 when
    // none is, and for 0xFFFFFFFF, which names no medium.
    uint32_t FindHandleNumberByMediaHandle(uint32_t mediaHandle);
    // The handle number of the first device, in registration order, that holds the engine device
    // handle; 0 when none does, and for 0 and 0xFFFFFFFF, which name no device.
    uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle);

    size_t DeviceCount();
    size_t VolumeCount();

private:
    // Where an open file of a registered volume is found by its number.
    struct OpenFileRecord
    {
        VolumeContext* volume = nullptr;
        FileContext* file = nullptr;
    };

    const std::shared_ptr<VolumeContext>* FindRegistered(const VolumeContext* volume) const;
    void IndexOpenFiles(VolumeContext& volume);
    void Unindex(const FileContext& file);

    std::vector<std::shared_ptr<DeviceContext>> devices;
    std::vector<std::shared_ptr<VolumeContext>> volumes;
    // The open files of the registered volumes by number.
    std::unordered_map<uint32_t, OpenFileRecord> openFilesByNumber;
    // The number of files opened for writing among each volume's open files (no entry: none).
    std::unordered_map<const VolumeContext*, size_t> writersByVolume;
    uint32_t deviceCounter;
    uint32_t volumeCounter;
};

// The registries of the process, which the functions below use.
HandleRegistries& GetHandleRegistries();

uint32_t AllocateDeviceHandleId();
void RegisterDeviceContext(std::unique_ptr<DeviceContext> context);
DeviceContextRef FindDeviceContext(int32_t handleNumber);
DeviceContextRef FindDeviceContextForHandle(const QS_StorageDevice* device);
bool UnregisterHandle(QS_StorageDevice* device);
uint32_t AllocateHandleId();
void RegisterVolumeContext(std::unique_ptr<VolumeContext> context);
VolumeContextRef FindVolumeContext(int32_t handleNumber);
bool UnregisterVolumeHandle(uint32_t* handleNumber);
FileContext* FindFileContext(int32_t handleNumber);
FileContext* FindFileContext(int32_t handleNumber, VolumeContextRef& owner);
void RemoveFileContext(uint32_t handleNumber, VolumeContext* volume);
bool HasOpenWriters(const VolumeContext& volume);
void AddFileContext(VolumeContext& volume, std::unique_ptr<FileContext> file);
void RefreshOpenFilePaths(VolumeContext& volume);
void RefreshOpenFilePathsAfterRename(VolumeContext& volume, FileContext& renamed);
// Tells the volume that a call may have moved entries it was not asked about (a mount, a format,
// a plan, a new separator): the next RefreshOpenFilePaths reads every open file's path afresh.
// The caller holds the volume's mutex.
void MarkOpenFilePathsStale(VolumeContext& volume);
// The path an open file of the entry is known by; none when the entry names none.
std::optional<std::string> KnownPathOf(const StreamFileSpec& entry);
uint32_t FindHandleNumberByMediaHandle(uint32_t mediaHandle);
uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle);

} // namespace Api
