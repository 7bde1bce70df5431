// The engine's filter driver as the filter-driver transport sees it: the registry value that says
// whether the driver is installed below the CD-ROM class, the system's major version, and the
// driver's control device, which takes device I/O control requests by code and byte layout.
// Linux has neither the driver nor a registry: the default port has no value, no device and
// version 0, so the transport reports the driver absent. Tests install a port of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class RegistryRoot : uint8_t { LocalMachine };

inline constexpr uint32_t kRegistryMultiString = 7;

// A registry value as the system hands it out: its type code and its bytes (narrow text for the
// string types).
struct RegistryValue
{
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

// One device I/O control request. The buffers belong to the request, so a request that is still
// pending when its sender stops waiting keeps them for as long as the device holds it.
struct FilterDriverRequest
{
    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output; // sized by the sender; the driver writes its answer here
    // Set by the device when the request ends: whether it ended well.
    bool succeeded = false;
};

enum class FilterDriverOutcome : uint8_t {
    Done,    // the request ended at once (see `succeeded` for how)
    Pending, // the request goes on; WaitEnded tells when it ends
    Failed,  // the request was refused
};

// The open control device of the driver.
class FilterDriverDevice
{
public:
    virtual ~FilterDriverDevice() = default;
    // Starts the request. A pending request stays held by the device until it ends, also after
    // the sender has let go of it.
    virtual FilterDriverOutcome Submit(const std::shared_ptr<FilterDriverRequest>& request) = 0;
    // Waits for a pending request to end, at most timeoutMs (kFilterDriverNoLimit: no limit);
    // true when it ended within the time.
    virtual bool WaitEnded(const FilterDriverRequest& request, uint32_t timeoutMs) = 0;
    // Closes the device; false when the system refuses.
    virtual bool Close() = 0;
};

inline constexpr uint32_t kFilterDriverNoLimit = 0xFFFFFFFF;

class FilterDriverPort
{
public:
    virtual ~FilterDriverPort() = default;
    // The value of `name` in the key `subkey` under `root`; none when the key or the value
    // cannot be read.
    virtual std::optional<RegistryValue> ReadRegistryValue(RegistryRoot root, const std::string& subkey,
                                                           const std::string& name) = 0;
    // The major version of the operating system (0 where it has none to report).
    virtual uint32_t SystemMajorVersion() = 0;
    // Opens the control device at `path`; null when it cannot be opened.
    virtual std::unique_ptr<FilterDriverDevice> OpenControlDevice(const std::string& path) = 0;
};

// The port in force: the default one unless a test installed another. Installing null restores
// the default.
std::shared_ptr<FilterDriverPort> CurrentFilterDriverPort();
void InstallFilterDriverPort(std::shared_ptr<FilterDriverPort> port);

} // namespace platform
