// An arbitration component that records what the drives ask and answers as scripted.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devicemanager/MekBlock.h"

namespace Testing {

// Passes itself to SetMekBlock for its lifetime and passes null when destroyed, so of two
// overlapping instances the first to die would also end the other's registration.
class FakeMekBlock final : public DeviceManager::MekBlock
{
public:
    FakeMekBlock() { DeviceManager::SetMekBlock(this); }
    ~FakeMekBlock() override { DeviceManager::SetMekBlock(nullptr); }

    // The scripted answers are read without the mutex, so a test sets them before the calls that
    // use them.
    int32_t lockResult = 0;
    int32_t queryResult = 0;
    std::string owner; // written into the buffer by a query when not empty

    std::vector<std::string> Calls()
    {
        // The log is copied under the lock, so a test can look at it while another thread still
        // records.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    int32_t LockUnlockCd(uint32_t, const char*, const char*) override { return Record("LockUnlockCd"); }
    int32_t QueryCd(const char*, char*) override { return Record("QueryCd"); }
    int32_t LockUnlockCdEx(uint32_t, const char*, const char*, uint32_t) override { return Record("LockUnlockCdEx"); }
    int32_t QueryCdEx(const char*, char*, uint32_t) override { return Record("QueryCdEx"); }
    bool IsServer() override { return false; }
    bool IsAvailable() override { return true; }
    int32_t GetStatus() override { return 0; }
    // Path and name are appended to a std::string, so neither may be null.
    int32_t LockUnlock(uint32_t lock, const char* path, const char* name, uint32_t processId) override
    {
        Record("LockUnlock(" + std::to_string(lock) + ", " + path + ", " + name + ", " + std::to_string(processId) + ")");
        return lockResult;
    }
    int32_t Query(const char* path, char* name, uint32_t processId) override
    {
        // The buffer is logged before it is overwritten, so it must hold a terminated string on
        // entry.
        Record("Query(" + std::string(path) + ", " + name + ", " + std::to_string(processId) + ")");
        if (!owner.empty()) {
            // strncpy adds no terminator when the owner fills the whole count, hence the explicit
            // zero in the last byte.
            std::strncpy(name, owner.c_str(), DeviceManager::kMekBlockNameSize - 1);
            name[DeviceManager::kMekBlockNameSize - 1] = '\0';
        }
        return queryResult;
    }

private:
    int32_t Record(std::string call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
        return 0;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace Testing
