/*
 * Backs the engine's file device with memory, so a test can watch, hold up or fail a job's media
 * calls. Registering a store puts it in a path-keyed map and installs a factory; the engine's open
 * then looks up the path and builds a medium sharing that store. Medium calls and the test's
 * controls meet in the store, under its one mutex and condition variable. A test normally stalls,
 * starts the job, waits for the count it needs, then releases.
 */
#include "support/MemoryMedium.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sim {
namespace {

std::mutex g_registryMutex;
std::map<std::u16string, std::shared_ptr<MemoryStore>>& Registry()
{
    static std::map<std::u16string, std::shared_ptr<MemoryStore>> registry;
    return registry;
}

QorMedia* MakeMemoryMedium(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle)
{
    std::shared_ptr<MemoryStore> store;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = Registry().find(path);
        if (it == Registry().end())
            return nullptr;
        // The copied pointer keeps the store alive for the medium even if the registry is cleared
        // afterwards.
        store = it->second;
    }
    void* memory = AllocateHandle(sizeof(MemoryMedium));
    if (memory == nullptr)
        return nullptr;
    return new (memory) MemoryMedium(outHandle, device, mode, store);
}

} // namespace

std::vector<std::string> MemoryStore::Calls()
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<MemoryStore::WriteRecord> MemoryStore::Writes()
{
    std::lock_guard lock(mutex_);
    return writes_;
}

void MemoryStore::Stall()
{
    std::lock_guard lock(mutex_);
    stalled_ = true;
}

void MemoryStore::Release()
{
    std::lock_guard lock(mutex_);
    stalled_ = false;
    // Held writes, held refreshes and waiting tests share this condition variable, so all are
    // woken and each rechecks its own condition.
    changed_.notify_all();
}

void MemoryStore::FailFrom(uint32_t n, EngineStatus status)
{
    std::lock_guard lock(mutex_);
    // Zero turns failing off. The number counts from the store's creation, not from this call:
    // with 3, writes 1 and 2 pass and the third fails.
    failFrom_ = n;
    failStatus_ = status;
}

void MemoryStore::WaitForWrites(uint32_t n)
{
    std::unique_lock lock(mutex_);
    // A write is counted before it stalls, so this returns while that write is still held.
    changed_.wait(lock, [&] { return started_ >= n; });
}

void MemoryStore::StallRefreshes()
{
    std::lock_guard lock(mutex_);
    refreshStalled_ = true;
}

void MemoryStore::ReleaseRefreshes()
{
    std::lock_guard lock(mutex_);
    refreshStalled_ = false;
    changed_.notify_all();
}

void MemoryStore::WaitForRefreshes(uint32_t n)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return refreshes_ >= n; });
}

MemoryMedium::MemoryMedium(uint32_t* outHandle, QorDevice* device, uint32_t mode,
                           std::shared_ptr<MemoryStore> s)
    : QorMedia(outHandle, device, mode), store(std::move(s))
{
}

EngineStatus MemoryMedium::RefreshMedia(uint32_t)
{
    {
        std::unique_lock lock(store->mutex_);
        ++store->refreshes_;
        store->changed_.notify_all();
        // Waiting gives up the mutex, which lets the releasing thread in to clear the flag.
        store->changed_.wait(lock, [&] { return !store->refreshStalled_; });
    }
    ResetMediaState();
    // One writable Mode 1 data track over the whole store, as a loader would describe it.
    mediaType = 0x400; // DVD+RW
    mediaFlags = MediaFlag::Writable;
    ResizeTrackTable(1);
    ResizeLayerTable(1);
    TrackEntry& t = tracks[0];
    SetTrackDataMode(t, DataMode::Mode1);
    t.session = 1;
    t.extentLength[0] = uint32_t(store->data.size() / 2048);
    t.recordedLength = t.extentLength[0];
    t.flags = TrackFlag::Appendable | TrackFlag::Packet;
    layers[0].size = t.extentLength[0];
    ChooseWriteParameters();
    return QorStatus::Success;
}

EngineStatus MemoryMedium::Read(uint32_t, uint32_t block, uint32_t count, void* buffer, uint32_t, uint32_t*,
                                uint32_t)
{
    // Widened before adding, so block 0xFFFFFFFF with count 1 cannot wrap to 0 and pass the check.
    uint64_t end = (uint64_t(block) + count) * 2048;
    if (end > store->data.size())
        return QorStatus::ReadError;
    std::memcpy(buffer, store->data.data() + size_t(block) * 2048, size_t(count) * 2048);
    return QorStatus::Success;
}

EngineStatus MemoryMedium::Write(const uint64_t* words)
{
    auto block = uint32_t(words[1]);
    auto length = uint32_t(words[2]);
    auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(words[3]));
    std::unique_lock lock(store->mutex_);
    store->calls_.push_back("Write");
    ++store->started_;
    // Taken before the wait, so writes that start during a stall do not change this one's number.
    uint32_t number = store->started_;
    store->changed_.notify_all();
    store->changed_.wait(lock, [&] { return !store->stalled_; });
    // Checked after the stall, so a failure set while the write is held still applies to it.
    if (store->failFrom_ != 0 && number >= store->failFrom_)
        return store->failStatus_;
    // The length is in bytes, the block in 2048-byte units: in a 4-block store, block 3 takes 2048
    // bytes but not 2049.
    if (uint64_t(block) * 2048 + length > store->data.size())
        return QorStatus::WriteError;
    std::memcpy(store->data.data() + size_t(block) * 2048, data, length);
    // Only writes that succeed are recorded here, while the call list also holds failed ones.
    store->writes_.push_back({block, std::vector<uint8_t>(data, data + length)});
    return QorStatus::Success;
}

EngineStatus MemoryMedium::CloseWrite(const uint64_t* words)
{
    std::lock_guard lock(store->mutex_);
    store->calls_.push_back("CloseWrite(" + std::to_string(words[0]) + ")");
    return QorStatus::Success;
}

EngineStatus MemoryMedium::SetMediaPropertyEx(uint32_t id, uint32_t, const void*, uint32_t, uint64_t)
{
    std::lock_guard lock(store->mutex_);
    store->calls_.push_back("SetMediaProperty(" + std::to_string(id) + ")");
    return QorStatus::Success;
}

void RegisterMemoryMedium(const std::u16string& path, std::shared_ptr<MemoryStore> store)
{
    std::lock_guard lock(g_registryMutex);
    // Registering a path again replaces its store for later opens; media already open keep the old
    // one.
    Registry()[path] = std::move(store);
    SetFileMediaFactory(&MakeMemoryMedium);
}

void ClearMemoryMedia()
{
    std::lock_guard lock(g_registryMutex);
    Registry().clear();
    SetFileMediaFactory(nullptr);
}

} // namespace sim
