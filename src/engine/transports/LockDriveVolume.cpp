#include "engine/transports/LockDriveVolume.h"

#include "core/TextConversion.h"
#include "platform/ScsiPort.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct HeldVolume
{
    std::unique_ptr<platform::ScsiPort> port; // null when the exclusive open was refused
    uint32_t count = 0;
};

struct VolumeLocks
{
    std::mutex mutex;
    std::map<std::string, HeldVolume> held;
};

VolumeLocks& Locks()
{
    static VolumeLocks* locks = new VolumeLocks();
    return *locks;
}

// Only device nodes are opened: the names come from a driver or a service, and one that named
// some other file, or climbed out of /dev, must not make the engine open it.
bool IsDeviceNodeName(const std::string& name)
{
    if (name.size() <= 5 || name.compare(0, 5, "/dev/") != 0)
        return false;
    return name.find("/..") == std::string::npos && name.find("//") == std::string::npos;
}

std::string NodeName(const char16_t* name)
{
    if (name == nullptr)
        return {};
    size_t length = 0; // the name fields of devices and workers hold 32 characters
    while (length < 32 && name[length] != u'\0')
        ++length;
    return WideToUtf8(std::u16string_view(name, length));
}

} // namespace

void LockDriveVolume(const char16_t* name, bool lock)
{
    std::string node = NodeName(name);
    if (!IsDeviceNodeName(node))
        return;
    VolumeLocks& locks = Locks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    if (lock) {
        HeldVolume& volume = locks.held[node];
        if (volume.count++ == 0)
            volume.port = platform::CurrentScsiBus().Open(node, true);
        return;
    }
    auto it = locks.held.find(node);
    if (it == locks.held.end())
        return;
    if (--it->second.count == 0)
        locks.held.erase(it);
}

uint32_t DriveVolumeLockCount(const char16_t* name)
{
    VolumeLocks& locks = Locks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    auto it = locks.held.find(NodeName(name));
    return it == locks.held.end() || !it->second.port ? 0 : it->second.count;
}
