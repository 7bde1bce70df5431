// A drive list that records what the library asks of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devicemanager/DriveListHook.h"

namespace apitest {

class FakeDriveList : public Api::DriveListHook
{
public:
    FakeDriveList() { Api::SetDriveListHook(this); }
    ~FakeDriveList() override { Api::SetDriveListHook(nullptr); }

    bool Exists() override { return exists; }
    void Rescan() override { events.push_back("Rescan"); }
    bool GetOrCreate() override
    {
        events.push_back("GetOrCreate");
        if (!exists && canCreate)
            createdWithMode = Api::GetTransportMode();
        exists = exists || canCreate;
        return exists;
    }
    std::vector<uint32_t> CopyDriveClasses() override { return classes; }
    bool HasDeviceCallback() override { return callback; }
    void StartNotifying() override { events.push_back("StartNotifying"); }
    uint32_t OpenDeviceCount() override { return openDevices; }
    void StopNotifying() override
    {
        events.push_back("StopNotifying");
        callback = false;
    }
    void Destroy() override
    {
        events.push_back("Destroy");
        if (onDestroy)
            onDestroy();
        exists = false;
    }

    bool exists = false;
    bool canCreate = true;
    bool callback = false;
    uint32_t openDevices = 0;
    std::vector<uint32_t> classes;
    std::vector<std::string> events;
    uint32_t createdWithMode = 0;
    // Runs inside Destroy, to see what else is still up at that point of a shutdown.
    std::function<void()> onDestroy;
};

} // namespace apitest
