/*
 * Hands out client handle numbers, maps them to contexts and open files, and takes closed ones out
 * again. A number is allocated, a context is registered under it, and unregistering removes the
 * context and overwrites the client's number. Device and volume look-ups return counted
 * references, so a context outlives its removal while one is held. Open files belong to their
 * volume; an index by number and a count of writers per volume must change together with the
 * volume's file list. Most free functions at the end forward to one process-wide instance.
 */
#include "api/HandleRegistry.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "core/Locks.h"

namespace Api {

namespace {

// As a signed number this is -1, the form in which FindDeviceContext refuses it.
constexpr uint32_t kNoDevice = 0xFFFFFFFF;

// Namespace-scope, so that both outlive the exit-time shutdown, which destroys the mutex. The
// guard serialises its creation and destruction, which nothing else can.
std::mutex registryMutexGuard;
std::unique_ptr<CommonMutex> registryMutex;

// A linear search that takes no lock: the caller holds the registry mutex for as long as it uses
// the iterator.
template <class Entries> auto FindEntry(Entries& entries, uint32_t handleNumber)
{
    return std::find_if(entries.begin(), entries.end(),
                        [handleNumber](const typename Entries::value_type& entry) {
                            return entry->handleNumber == handleNumber;
                        });
}

template <class Context>
Context* FindUnderMutex(std::vector<std::unique_ptr<Context>>& entries, uint32_t handleNumber)
{
    CommonMutexLock lock(GetRegistryMutex());
    auto found = FindEntry(entries, handleNumber);
    return found == entries.end() ? nullptr : found->get();
}

// Takes the entry of the client's number out and writes `closedNumber` into the client's number;
// `forget` sees the entry first, under the mutex. The context is destroyed after the mutex is
// released, so that its destructor may take locks.
template <class Entries, class Forget = void (*)(typename Entries::value_type&)>
bool TakeOut(Entries& entries, uint32_t& clientNumber, uint32_t closedNumber,
             Forget&& forget = [](typename Entries::value_type&) {})
{
    // This takes over the registry's own reference, so the context dies here only if no look-up
    // still holds another; otherwise it dies with the last of them.
    typename Entries::value_type removed;
    {
        CommonMutexLock lock(GetRegistryMutex());
        auto found = FindEntry(entries, clientNumber);
        // A failed close returns before the client's number is touched.
        if (found == entries.end())
            return false;
        // The callback must run before the move, which leaves the registry's pointer empty.
        forget(*found);
        removed = std::move(*found);
        entries.erase(found);
        clientNumber = closedNumber;
    }
    return true;
}

// The counter's number, moved past 0 (and 0xFFFFFFFF when `skipAllOnes`) and past numbers in use;
// the counter then moves on by one.
template <class InUse> uint32_t NextFreeNumber(uint32_t& counter, bool skipAllOnes, InUse&& inUse)
{
    auto usable = [skipAllOnes](uint32_t number) {
        return number != 0 && !(skipAllOnes && number == kNoDevice);
    };
    // The counter can rest on a refused number. With `skipAllOnes`, handing out 0xFFFFFFFE leaves
    // it at 0xFFFFFFFF, and the next call starts again from 1. Without it, 0xFFFFFFFF is handed
    // out and the increment wraps to 0, which also becomes 1 on the next call.
    if (!usable(counter))
        counter = 1;
    while (inUse(counter)) {
        ++counter;
        if (!usable(counter))
            counter = 1;
    }
    // `inUse` sees registered contexts only; moving on at once keeps the next allocation from
    // returning this number before its context is registered.
    return counter++;
}

} // namespace

// The guard covers the check and the creation, not the caller's later use of the returned pointer.
CommonMutex* GetRegistryMutex()
{
    std::lock_guard<std::mutex> guard(registryMutexGuard);
    return CreateMutexIfMissing(registryMutex);
}

// Pointers handed out by GetRegistryMutex dangle once this has run, so no thread may still hold
// the mutex or wait for it. Without a mutex the call does nothing.
void DestroyRegistryMutex()
{
    std::lock_guard<std::mutex> guard(registryMutexGuard);
    if (registryMutex) {
        registryMutex->Close();
        registryMutex.reset();
    }
}

uint32_t HandleRegistries::AllocateDeviceHandleId()
{
    // Held over the whole search, so that two threads cannot take the same counter value. The
    // look-up in the callback locks the mutex again on this thread.
    CommonMutexLock lock(GetRegistryMutex());
    return NextFreeNumber(deviceCounter, true, [this](uint32_t number) {
        return FindDeviceContext(static_cast<int32_t>(number)) != nullptr;
    });
}

// A null context is ignored without telling the caller. Numbers are not checked for duplicates: of
// two equal ones, look-ups find the one registered first.
void HandleRegistries::RegisterDeviceContext(std::unique_ptr<DeviceContext> context)
{
    if (!context)
        return;
    CommonMutexLock lock(GetRegistryMutex());
    devices.push_back(std::move(context));
}

DeviceContextRef HandleRegistries::FindDeviceContext(int32_t handleNumber)
{
    if (handleNumber == 0 || handleNumber == -1)
        return {};
    CommonMutexLock lock(GetRegistryMutex());
    auto found = FindEntry(devices, static_cast<uint32_t>(handleNumber));
    // The reference is built before the lock is released, which leaves no gap in which a close on
    // another thread could destroy the context.
    return found == devices.end() ? DeviceContextRef() : DeviceContextRef(*found);
}

DeviceContextRef HandleRegistries::FindDeviceContextForHandle(const QS_StorageDevice* device)
{
    return device == nullptr ? DeviceContextRef() : FindDeviceContext(static_cast<int32_t>(device->handle));
}

bool HandleRegistries::UnregisterHandle(QS_StorageDevice* device)
{
    return device != nullptr && TakeOut(devices, device->handle, kNoDevice);
}

uint32_t HandleRegistries::AllocateHandleId()
{
    CommonMutexLock lock(GetRegistryMutex());
    return NextFreeNumber(volumeCounter, false, [this](uint32_t number) {
        return FindVolumeContext(static_cast<int32_t>(number)) != nullptr;
    });
}

void HandleRegistries::RegisterVolumeContext(std::unique_ptr<VolumeContext> context)
{
    if (!context)
        return;
    CommonMutexLock lock(GetRegistryMutex());
    // The index keeps raw addresses. They stay right after the move below, because only ownership
    // changes hands and the context stays where it is.
    IndexOpenFiles(*context);
    volumes.push_back(std::move(context));
}

// Unlike the device look-up, this one accepts -1, since 0xFFFFFFFF can be a volume's number.
VolumeContextRef HandleRegistries::FindVolumeContext(int32_t handleNumber)
{
    if (handleNumber == 0)
        return {};
    CommonMutexLock lock(GetRegistryMutex());
    auto found = FindEntry(volumes, static_cast<uint32_t>(handleNumber));
    return found == volumes.end() ? VolumeContextRef() : VolumeContextRef(*found);
}

// The clean-up runs under the mutex while the volume still has its file list. The index holds raw
// pointers, which would dangle if the volume were destroyed with its files still indexed.
bool HandleRegistries::UnregisterVolumeHandle(uint32_t* handleNumber)
{
    // Its files are found no more from the moment the volume is not.
    return handleNumber != nullptr && TakeOut(volumes, *handleNumber, 0, [this](std::shared_ptr<VolumeContext>& volume) {
               for (const std::unique_ptr<FileContext>& file : volume->openFiles)
                   Unindex(*file);
               // Another volume made later at the same address starts with no writer.
               writersByVolume.erase(volume.get());
           });
}

// The pointer is borrowed: no reference to the volume comes with it, so nothing here keeps the
// file alive once the mutex is released.
FileContext* HandleRegistries::FindFileContext(int32_t handleNumber)
{
    if (handleNumber == 0)
        return nullptr;
    CommonMutexLock lock(GetRegistryMutex());
    auto found = openFilesByNumber.find(static_cast<uint32_t>(handleNumber));
    return found == openFilesByNumber.end() ? nullptr : found->second.file;
}

FileContext* HandleRegistries::FindFileContext(int32_t handleNumber, VolumeContextRef& owner)
{
    // Cleared first, so that no failing path leaves the caller with a reference from an earlier
    // look-up.
    owner = VolumeContextRef();
    if (handleNumber == 0)
        return nullptr;
    CommonMutexLock lock(GetRegistryMutex());
    auto found = openFilesByNumber.find(static_cast<uint32_t>(handleNumber));
    if (found == openFilesByNumber.end())
        return nullptr;
    // The record holds only the volume's raw address; the registered shared pointer is needed to
    // make a counted reference.
    const std::shared_ptr<VolumeContext>* volume = FindRegistered(found->second.volume);
    if (volume == nullptr)
        return nullptr;
    owner = VolumeContextRef(*volume);
    return found->second.file;
}

// Compares the cached paths and not the entries, so an answer is only as fresh as the last refresh
// of each volume. Files without a known path are passed over.
FileContext* HandleRegistries::FindFileContextByPath(const std::string& path)
{
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::shared_ptr<VolumeContext>& volume : volumes)
        for (const std::unique_ptr<FileContext>& file : volume->openFiles)
            if (file->knownPath && *file->knownPath == path)
                return file.get();
    return nullptr;
}

void HandleRegistries::AddFileContext(VolumeContext& volume, std::unique_ptr<FileContext> file)
{
    CommonMutexLock lock(GetRegistryMutex());
    // The number and the address are read before the move, which leaves `file` empty; the object
    // itself stays at its address.
    const uint32_t number = file->handleNumber;
    FileContext* added = file.get();
    if (added->mode == kFileModeWrite) {
        // The flag records that this file was counted, so that its removal takes back exactly what
        // was added here without consulting the mode again.
        added->countedWriter = true;
        ++writersByVolume[&volume];
    }
    volume.openFiles.push_back(std::move(file));
    if (FindRegistered(&volume) != nullptr)
        openFilesByNumber.emplace(number, OpenFileRecord{&volume, added});
}

void HandleRegistries::RefreshOpenFilePaths(VolumeContext& volume)
{
    // The volume's mutex, held by the caller, guards its entries and the stale mark; the registry
    // mutex, taken after it as everywhere, guards the known paths that look-ups from other volumes
    // read.
    if (!volume.openFilePathsStale)
        return;
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::unique_ptr<FileContext>& file : volume.openFiles)
        file->knownPath = KnownPathOf(file->entry);
    volume.openFilePathsStale = false;
}

void HandleRegistries::RefreshOpenFilePathsAfterRename(VolumeContext& volume, FileContext& renamed)
{
    // Read under the volume's mutex, which every writer of the volume's known paths holds.
    const std::optional<std::string> before = renamed.knownPath;
    // The entry is asked for its path before the registry mutex is taken. If the path is the same,
    // or missing both times, the other files keep theirs.
    std::optional<std::string> after = KnownPathOf(renamed.entry);
    if (after == before)
        return;
    CommonMutexLock lock(GetRegistryMutex());
    // The loop reaches this file only if it is in the volume's list; setting it here covers it
    // either way.
    renamed.knownPath = std::move(after);
    // Which files lay below the renamed entry is not told by the text of their paths: the volume's
    // separator may have built the two with different characters (a name that holds it is listed
    // with '/'). Every open file of the volume reads its path again, which costs only the read.
    for (const std::unique_ptr<FileContext>& file : volume.openFiles)
        file->knownPath = KnownPathOf(file->entry);
}

void HandleRegistries::RemoveFileContext(uint32_t handleNumber, VolumeContext* volume)
{
    if (handleNumber == 0 || volume == nullptr)
        return;
    CommonMutexLock lock(GetRegistryMutex());
    std::vector<std::unique_ptr<FileContext>>& files = volume->openFiles;
    auto found = files.end();
    // The index names the file; the list is then searched for the pointer alone, from the newest
    // file on, which a close most often is.
    auto indexed = openFilesByNumber.find(handleNumber);
    if (indexed != openFilesByNumber.end() && indexed->second.volume == volume) {
        const FileContext* file = indexed->second.file;
        // A reverse iterator's base() lies one past its element, hence the step back. With files
        // A, B, C and C closing, base() is the end and std::prev gives C.
        auto last = std::find_if(files.rbegin(), files.rend(),
                                 [file](const std::unique_ptr<FileContext>& open) { return open.get() == file; });
        found = last == files.rend() ? files.end() : std::prev(last.base());
    } else {
        // Reached when the number is not indexed, as for a volume already unregistered, or when it
        // is indexed for another volume.
        found = FindEntry(files, handleNumber);
    }
    if (found == files.end())
        return;
    // Must come before the erase, which destroys the file whose number and address are read here.
    // The file's destructor runs under the registry mutex, unlike a context taken out by TakeOut.
    Unindex(**found);
    if ((*found)->countedWriter) {
        // Unregistering the volume erases its count, so a missing entry is normal here. Erasing at
        // zero matters because HasOpenWriters tests only whether an entry exists: with two
        // writers, the first removal leaves 1 and the second drops the entry.
        auto counted = writersByVolume.find(volume);
        if (counted != writersByVolume.end() && --counted->second == 0)
            writersByVolume.erase(counted);
    }
    files.erase(found);
}

bool HandleRegistries::HasOpenWriters(const VolumeContext& volume)
{
    CommonMutexLock lock(GetRegistryMutex());
    return writersByVolume.count(&volume) != 0;
}

// Takes no lock: callers hold the registry mutex. The result points into the volume list, so it is
// good only until that list changes. The argument is compared by address and not dereferenced.
const std::shared_ptr<VolumeContext>* HandleRegistries::FindRegistered(const VolumeContext* volume) const
{
    for (const std::shared_ptr<VolumeContext>& registered : volumes)
        if (registered.get() == volume)
            return &registered;
    return nullptr;
}

// The address is checked as well as the number, so that a file whose number is indexed for another
// file does not remove that file's record.
void HandleRegistries::Unindex(const FileContext& file)
{
    auto indexed = openFilesByNumber.find(file.handleNumber);
    if (indexed != openFilesByNumber.end() && indexed->second.file == &file)
        openFilesByNumber.erase(indexed);
}

// An existing record wins over a new one, so with a repeated number the file indexed first stays
// the one found.
void HandleRegistries::IndexOpenFiles(VolumeContext& volume)
{
    for (const std::unique_ptr<FileContext>& file : volume.openFiles)
        openFilesByNumber.emplace(file->handleNumber, OpenFileRecord{&volume, file.get()});
}

// Media handle 0 is searched for like any other value, whereas the engine device look-up refuses
// 0. A result of 0 is unambiguous, because AllocateDeviceHandleId does not hand it out.
uint32_t HandleRegistries::FindHandleNumberByMediaHandle(uint32_t mediaHandle)
{
    if (mediaHandle == kNoDevice)
        return 0;
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::shared_ptr<DeviceContext>& device : devices)
        if (device->mediaHandle == mediaHandle)
            return device->handleNumber;
    return 0;
}

uint32_t HandleRegistries::FindHandleNumberByEngineDevice(uint32_t deviceHandle)
{
    if (deviceHandle == 0 || deviceHandle == kNoDevice)
        return 0;
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::shared_ptr<DeviceContext>& device : devices)
        if (device->engineDeviceHandle == deviceHandle)
            return device->handleNumber;
    return 0;
}

size_t HandleRegistries::DeviceCount()
{
    CommonMutexLock lock(GetRegistryMutex());
    return devices.size();
}

size_t HandleRegistries::VolumeCount()
{
    CommonMutexLock lock(GetRegistryMutex());
    return volumes.size();
}

// Built on first use; the language runs this initialisation once even when several threads arrive
// together.
HandleRegistries& GetHandleRegistries()
{
    static HandleRegistries registries;
    return registries;
}

uint32_t AllocateDeviceHandleId()
{
    return GetHandleRegistries().AllocateDeviceHandleId();
}
void RegisterDeviceContext(std::unique_ptr<DeviceContext> context)
{
    GetHandleRegistries().RegisterDeviceContext(std::move(context));
}
DeviceContextRef FindDeviceContext(int32_t handleNumber)
{
    return GetHandleRegistries().FindDeviceContext(handleNumber);
}
DeviceContextRef FindDeviceContextForHandle(const QS_StorageDevice* device)
{
    return GetHandleRegistries().FindDeviceContextForHandle(device);
}
bool UnregisterHandle(QS_StorageDevice* device)
{
    return GetHandleRegistries().UnregisterHandle(device);
}
uint32_t AllocateHandleId()
{
    return GetHandleRegistries().AllocateHandleId();
}
void RegisterVolumeContext(std::unique_ptr<VolumeContext> context)
{
    GetHandleRegistries().RegisterVolumeContext(std::move(context));
}
VolumeContextRef FindVolumeContext(int32_t handleNumber)
{
    return GetHandleRegistries().FindVolumeContext(handleNumber);
}
bool UnregisterVolumeHandle(uint32_t* handleNumber)
{
    return GetHandleRegistries().UnregisterVolumeHandle(handleNumber);
}
FileContext* FindFileContext(int32_t handleNumber)
{
    return GetHandleRegistries().FindFileContext(handleNumber);
}
FileContext* FindFileContext(int32_t handleNumber, VolumeContextRef& owner)
{
    return GetHandleRegistries().FindFileContext(handleNumber, owner);
}
void RemoveFileContext(uint32_t handleNumber, VolumeContext* volume)
{
    GetHandleRegistries().RemoveFileContext(handleNumber, volume);
}
void AddFileContext(VolumeContext& volume, std::unique_ptr<FileContext> file)
{
    GetHandleRegistries().AddFileContext(volume, std::move(file));
}
bool HasOpenWriters(const VolumeContext& volume)
{
    return GetHandleRegistries().HasOpenWriters(volume);
}
void RefreshOpenFilePaths(VolumeContext& volume)
{
    GetHandleRegistries().RefreshOpenFilePaths(volume);
}
void RefreshOpenFilePathsAfterRename(VolumeContext& volume, FileContext& renamed)
{
    GetHandleRegistries().RefreshOpenFilePathsAfterRename(volume, renamed);
}
// Only sets the mark; look-ups by path go on seeing the old paths until the next refresh.
void MarkOpenFilePathsStale(VolumeContext& volume)
{
    volume.openFilePathsStale = true;
}
// Catching here keeps one entry that throws from breaking off a refresh loop and leaving the files
// after it with old paths.
std::optional<std::string> KnownPathOf(const StreamFileSpec& entry)
{
    try {
        return entry.GetPath();
    } catch (...) {
        // An entry that cannot name its path matches no look-up.
        return std::nullopt;
    }
}
uint32_t FindHandleNumberByMediaHandle(uint32_t mediaHandle)
{
    return GetHandleRegistries().FindHandleNumberByMediaHandle(mediaHandle);
}

uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle)
{
    return GetHandleRegistries().FindHandleNumberByEngineDevice(deviceHandle);
}

} // namespace Api
