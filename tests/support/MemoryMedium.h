// An in-memory medium on the engine's file device, for job targets: a contiguous store of 2048-byte
// blocks whose writes are recorded and can be made to stall or fail. Install the factory, then open
// the file device's medium with a path that names a registered medium.
#pragma once

#include "engine/QorMedia.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct MemoryStore
{
    explicit MemoryStore(uint32_t blocks = 0) : data(size_t(blocks) * 2048, 0) {}

    struct WriteRecord
    {
        uint32_t block = 0;
        std::vector<uint8_t> bytes;
    };

    // What the medium saw, in order ("Write", "CloseWrite", ...).
    std::vector<std::string> Calls();
    std::vector<WriteRecord> Writes();
    // Writes wait while stalled; Release lets them go.
    void Stall();
    void Release();
    // Writes from the n-th on (counting from 1) fail with the status.
    void FailFrom(uint32_t n, EngineStatus status);
    // Blocks the calling thread until `n` writes have started.
    void WaitForWrites(uint32_t n);
    // Refreshes (an open's read-in among them) wait while stalled, as writes do.
    void StallRefreshes();
    void ReleaseRefreshes();
    // Blocks the calling thread until `n` refreshes have started.
    void WaitForRefreshes(uint32_t n);

    std::vector<uint8_t> data;

private:
    friend class MemoryMedium;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<WriteRecord> writes_;
    bool stalled_ = false;
    uint32_t started_ = 0;
    bool refreshStalled_ = false;
    uint32_t refreshes_ = 0;
    uint32_t failFrom_ = 0;
    EngineStatus failStatus_ = 0;
};

class MemoryMedium : public QorMedia
{
public:
    MemoryMedium(uint32_t* outHandle, QorDevice* device, uint32_t mode, std::shared_ptr<MemoryStore> store);

    EngineStatus RefreshMedia(uint32_t how) override;
    EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                      uint32_t* resultWord, uint32_t raw) override;
    EngineStatus Write(const uint64_t* words) override;
    EngineStatus CloseWrite(const uint64_t* words) override;
    EngineStatus SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                    uint64_t value64) override;

    std::shared_ptr<MemoryStore> store;
};

// Registers a store under a path for the file-device factory; the factory is installed on first use.
void RegisterMemoryMedium(const std::u16string& path, std::shared_ptr<MemoryStore> store);
void ClearMemoryMedia();

} // namespace sim
