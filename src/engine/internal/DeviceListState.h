// The device list's process-wide state, shared by the list routines and the merge.
#pragma once

#include "core/Locks.h"

#include <cstdint>
#include <memory>
#include <vector>

class QorDevice;
struct ScanRecord;

struct DeviceEntry
{
    QorDevice* device = nullptr;
    std::unique_ptr<CommonMutex> mutex;
};

struct DeviceListState
{
    static DeviceListState& Get();

    // Keeps the devices' previous and next fields in step with `entries`.
    void Relink();

    CommonMutex mutex;
    bool mutexCreated = false;
    std::vector<DeviceEntry> entries; // list order, newest first
    std::vector<uint32_t> indexMap;
    bool indexMapValid = false;
    ScanRecord* scanList = nullptr;

private:
    DeviceListState();
};
