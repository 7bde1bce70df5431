// The one way the library reaches a SCSI device. On Linux the default bus finds optical and tape
// drives through sysfs and sends commands with SG_IO; tests install a bus of their own (the
// simulated drive) in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class ScsiDirection : uint8_t { None, In, Out };

// One command as the port sends it. `sense` and the status fields are filled by Execute.
struct ScsiRequest {
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    ScsiDirection direction = ScsiDirection::None;
    uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t timeoutMs = 0;

    uint8_t scsiStatus = 0;  // SAM status byte (0 good, 2 check condition)
    uint8_t sense[32] = {};
    uint8_t senseLength = 0; // valid bytes in `sense`
    uint32_t residual = 0;   // bytes of `data` not transferred
    int32_t osError = 0;     // the system's error number when the request itself failed
};

enum class ScsiResult : uint8_t {
    Ok,             // the command reached the device; see scsiStatus and sense
    Timeout,        // no answer within timeoutMs
    DeviceGone,     // the device vanished (unplugged, node removed)
    TransportError, // the host adapter or the OS refused the request
};

class ScsiPort {
public:
    virtual ~ScsiPort() = default;
    virtual ScsiResult Execute(ScsiRequest& request) = 0;
    // Longest transfer the adapter takes in one command, in bytes.
    virtual uint32_t MaxTransferLength() const = 0;
};

enum class ScsiDeviceKind : uint8_t { Optical, Tape, Other };

struct ScsiDeviceInfo {
    std::string node;   // device node, e.g. "/dev/sr0" (or a test's name)
    ScsiDeviceKind kind = ScsiDeviceKind::Other;
    uint8_t host = 0, channel = 0, target = 0, lun = 0; // SCSI address
    std::vector<uint8_t> inquiry;                       // standard INQUIRY data as read at scan time
    uint32_t maxTransferLength = 65536;
    uint32_t maxSegments = 128; // scatter-gather entries the adapter takes in one request
    uint32_t alignmentMask = 0; // the adapter's buffer alignment, as a mask (0 for none)
    uint8_t initiatorId = 0xFF; // the host adapter's own id on its bus; 0xFF when it has none
};

class ScsiBus {
public:
    virtual ~ScsiBus() = default;
    virtual std::vector<ScsiDeviceInfo> Scan() = 0;
    // Opens the device for commands; `exclusive` asks that no other opener may use it meanwhile.
    // Null when the device cannot be opened.
    virtual std::unique_ptr<ScsiPort> Open(const std::string& node, bool exclusive) = 0;
};

// The drives of a sysfs tree mounted at `sysfsRoot` ("/sys" for the host's own bus): optical
// drives by their sr block node (else their SCSI generic node), tape drives by their SCSI generic
// node, with address, INQUIRY data and the request queue's limits.
std::vector<ScsiDeviceInfo> ScanSysfs(const std::string& sysfsRoot);

// The bus in force: the host's own unless a test installed another. Installing null restores the
// host bus.
ScsiBus& CurrentScsiBus();
void InstallScsiBus(std::shared_ptr<ScsiBus> bus);

} // namespace platform
