// The host's SCSI bus on Linux: drives are found through sysfs (the SCSI generic class and the
// sr block devices) and commands go through the SG_IO ioctl on their device nodes.
#include "platform/ScsiPort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

// These two values are compared with the number in a device folder's "type" file, and devices of
// other types are dropped by the scan.
constexpr unsigned kSysfsTypeTape = 1;
constexpr unsigned kSysfsTypeOptical = 5;
// Both the sysfs copy and a direct INQUIRY are read to this length; a shorter sysfs copy counts as
// missing.
constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kInquiryTimeoutMs = 10000;
// Host status values of the SCSI mid-layer (DID_*).
constexpr unsigned kHostNoConnect = 0x01;
// The command's own timeoutMs ran out; Execute reports this apart from other host errors.
constexpr unsigned kHostTimeOut = 0x03;
// Compared with the low four bits of driver_status only.
constexpr unsigned kDriverSense = 0x08;

// Empty when the file is missing, unreadable or blank, so callers need one test for all of these.
// Trailing newlines and spaces are cut, and at most 255 characters are taken.
std::string ReadFirstLine(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return {};
    char line[256] = {};
    if (std::fgets(line, sizeof(line), file) == nullptr)
        line[0] = '\0';
    std::fclose(file);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// False when there is no text, no leading digits or the number overflows. Text after the digits is
// ignored. `value` may be overwritten even then, so test the result before using it.
bool ReadNumber(const std::string& path, long long& value)
{
    std::string text = ReadFirstLine(path);
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error must be wiped first.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str();
}

// Makes a single read of at most `limit` bytes and shrinks the result to what arrived; a failed
// open or read gives an empty vector.
std::vector<uint8_t> ReadBinary(const std::string& path, size_t limit)
{
    std::vector<uint8_t> bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    bytes.resize(limit);
    ssize_t got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(got > 0 ? size_t(got) : 0);
    return bytes;
}

// Names beginning with a dot are left out, which also drops "." and "..". A folder that cannot be
// opened looks the same as an empty one.
std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes a caller that takes the first name pick the same
    // one each time.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows the links of the sysfs class folders to the device folder itself; empty when the path
// does not resolve.
std::string RealPath(const std::string& path)
{
    char resolved[4096];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// "H:C:T:L", the last component of a SCSI device's sysfs folder.
bool ParseAddress(const std::string& folder, ScsiDeviceInfo& info)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // taken. A folder ending in "/2:0:1:0" gives host 2, channel 0, target 1, lun 0.
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    unsigned h = 0, c = 0, t = 0, l = 0;
    if (std::sscanf(name.c_str(), "%u:%u:%u:%u", &h, &c, &t, &l) != 4)
        return false;
    info.host = uint8_t(h);
    info.channel = uint8_t(c);
    info.target = uint8_t(t);
    info.lun = uint8_t(l);
    return true;
}

// Owns the descriptor it is given and closes it when destroyed, so callers must not close it
// themselves.
class LinuxScsiPort : public ScsiPort
{
public:
    LinuxScsiPort(int fd, uint32_t maxTransfer) : fd_(fd), maxTransfer_(maxTransfer) {}
    ~LinuxScsiPort() override { ::close(fd_); }

    ScsiResult Execute(ScsiRequest& request) override
    {
        sg_io_hdr_t header = {};
        header.interface_id = 'S';
        switch (request.direction) {
        case ScsiDirection::In:
            header.dxfer_direction = SG_DXFER_FROM_DEV;
            break;
        case ScsiDirection::Out:
            header.dxfer_direction = SG_DXFER_TO_DEV;
            break;
        default:
            header.dxfer_direction = SG_DXFER_NONE;
            break;
        }
        // Clamped to the 16 bytes of the cdb array so that the driver cannot be told to read past
        // it.
        header.cmd_len = std::min<uint8_t>(request.cdbLength, sizeof(request.cdb));
        header.cmdp = request.cdb;
        header.mx_sb_len = sizeof(request.sense);
        header.sbp = request.sense;
        // With no data phase the length and pointer are forced to zero and null, whatever the
        // caller left in the request.
        header.dxfer_len = request.direction == ScsiDirection::None ? 0 : request.dataLength;
        header.dxferp = header.dxfer_len != 0 ? request.data : nullptr;
        header.timeout = request.timeoutMs;
        // Results of an earlier use are cleared before the call, so a request can be sent again
        // and the early returns below leave no stale status behind.
        request.scsiStatus = 0;
        request.senseLength = 0;
        request.residual = 0;
        request.osError = 0;
        // A negative return means that the request itself was not carried out; a command that the
        // device rejected still returns 0 here and shows up in the status fields.
        if (::ioctl(fd_, SG_IO, &header) < 0) {
            request.osError = errno;
            return errno == ENODEV || errno == ENXIO ? ScsiResult::DeviceGone : ScsiResult::TransportError;
        }
        // Tested before the status byte, because without an answer from the device that byte says
        // nothing.
        if (header.host_status == kHostTimeOut)
            return ScsiResult::Timeout;
        if (header.host_status == kHostNoConnect)
            return ScsiResult::DeviceGone;
        request.senseLength = std::min<uint8_t>(header.sb_len_wr, sizeof(request.sense));
        request.scsiStatus = header.status;
        if (request.scsiStatus == 0 && (header.driver_status & 0x0F) == kDriverSense &&
            request.senseLength != 0)
            request.scsiStatus = 2; // sense data without a status byte still ends the command
        // A host error counts only when the device gave no status of its own. With status 2 the
        // result is Ok and the caller reads the sense data.
        if (request.scsiStatus == 0 && header.host_status != 0)
            return ScsiResult::TransportError;
        // A negative resid means that the device had more data than was asked for; the unsigned
        // field reports that as nothing left over.
        request.residual = header.resid > 0 ? uint32_t(header.resid) : 0;
        return ScsiResult::Ok;
    }

    uint32_t MaxTransferLength() const override { return maxTransfer_; }

private:
    int fd_;
    uint32_t maxTransfer_;
};

// O_NONBLOCK lets an optical drive be opened with no disc in it. When read-write access fails,
// read-only is tried with the same flags, so an exclusive request stays exclusive. Returns -1 if
// both fail.
int OpenNode(const std::string& node, bool exclusive)
{
    int flags = O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    int fd = ::open(node.c_str(), O_RDWR | flags);
    if (fd < 0)
        fd = ::open(node.c_str(), O_RDONLY | flags);
    return fd;
}

// The fallback when sysfs has no full INQUIRY data. Gives 36 bytes, zero where the device sent
// fewer, or an empty vector on failure.
std::vector<uint8_t> InquiryThroughNode(const std::string& node)
{
    int fd = OpenNode(node, false);
    if (fd < 0)
        return {};
    // From here the port owns fd, so each return below closes it.
    LinuxScsiPort port(fd, 65536);
    std::vector<uint8_t> data(kInquiryLength);
    ScsiRequest request;
    request.cdb[0] = 0x12; // INQUIRY (SPC-4 6.4)
    // The allocation length: the most bytes the device may send back, matching the buffer.
    request.cdb[4] = kInquiryLength;
    request.cdbLength = 6;
    request.direction = ScsiDirection::In;
    request.data = data.data();
    request.dataLength = kInquiryLength;
    request.timeoutMs = kInquiryTimeoutMs;
    // Ok only says that the command got through, so the status byte must be good as well before
    // the data is used.
    if (port.Execute(request) != ScsiResult::Ok || request.scsiStatus != 0)
        return {};
    return data;
}

// The limits of the request queue behind a block device (or of the device's own queue).
void ReadQueueLimits(const std::string& queue, ScsiDeviceInfo& info)
{
    // A limit that cannot be read keeps the default set in ScsiDeviceInfo. The hardware limit is
    // preferred to the current soft one, and kilobytes become bytes: 512 gives 524288.
    long long value = 0;
    if (ReadNumber(queue + "/max_hw_sectors_kb", value) && value > 0)
        info.maxTransferLength = uint32_t(std::min<long long>(value * 1024, 0x7FFFFFFF));
    else if (ReadNumber(queue + "/max_sectors_kb", value) && value > 0)
        info.maxTransferLength = uint32_t(std::min<long long>(value * 1024, 0x7FFFFFFF));
    if (ReadNumber(queue + "/max_segments", value) && value > 0)
        info.maxSegments = uint32_t(std::min<long long>(value, 0xFFFF));
    // Zero is accepted here, unlike above, because a mask of 0 means no alignment need; 511 would
    // mean 512-byte boundaries.
    if (ReadNumber(queue + "/dma_alignment", value) && value >= 0)
        info.alignmentMask = uint32_t(std::min<long long>(value, 0xFFFF));
}

// One SCSI device folder (/sys/bus/scsi/devices/H:C:T:L) to a device, or false when it is
// neither an optical nor a tape drive, or has no node.
bool DescribeDevice(const std::string& sysfs, const std::string& folder, ScsiDeviceInfo& info)
{
    long long type = -1;
    if (!ParseAddress(folder, info) || !ReadNumber(folder + "/type", type))
        return false;
    // An empty list means that the device has no generic node; an optical drive may still have a
    // block node.
    std::vector<std::string> generic = ListFolder(folder + "/scsi_generic");
    if (type == kSysfsTypeOptical) {
        info.kind = ScsiDeviceKind::Optical;
        // The block node is preferred, and only this branch reads queue limits; a drive reached by
        // its generic node keeps the defaults.
        std::vector<std::string> block = ListFolder(folder + "/block");
        if (!block.empty()) {
            info.node = "/dev/" + block.front();
            ReadQueueLimits(folder + "/block/" + block.front() + "/queue", info);
        } else if (!generic.empty()) {
            info.node = "/dev/" + generic.front();
        }
    } else if (type == kSysfsTypeTape) {
        info.kind = ScsiDeviceKind::Tape;
        if (!generic.empty())
            info.node = "/dev/" + generic.front();
    } else {
        return false;
    }
    if (info.node.empty())
        return false;
    long long hostId = -1;
    std::string hostPath = sysfs + "/class/scsi_host/host" + std::to_string(info.host) + "/this_id";
    // A missing file, a negative id or one of 255 and above all become 0xFF, the mark for no id.
    info.initiatorId = ReadNumber(hostPath, hostId) && hostId >= 0 && hostId < 0xFF ? uint8_t(hostId) : 0xFF;
    info.inquiry = ReadBinary(folder + "/inquiry", kInquiryLength);
    // If asking the device fails too, the drive is still listed, with empty INQUIRY data.
    if (info.inquiry.size() < kInquiryLength)
        info.inquiry = InquiryThroughNode(info.node);
    return true;
}

class LinuxScsiBus : public ScsiBus
{
public:
    std::vector<ScsiDeviceInfo> Scan() override { return ScanSysfs("/sys"); }

    std::unique_ptr<ScsiPort> Open(const std::string& node, bool exclusive) override
    {
        int fd = OpenNode(node, exclusive);
        if (fd < 0)
            return nullptr;
        // The port reports a fixed 65536 bytes, independent of the limit a scan found for the
        // node.
        return std::make_unique<LinuxScsiPort>(fd, 65536);
    }
};

// The mutex guards both members; a null `installed` means that the host bus is in force.
struct BusHolder
{
    std::mutex mutex;
    std::shared_ptr<ScsiBus> installed;
    // Buses replaced while someone may still hold a reference from CurrentScsiBus stay alive.
    std::vector<std::shared_ptr<ScsiBus>> retired;
};

BusHolder& Holder()
{
    // Never deleted, so it can still be used while other statics are being destroyed at exit.
    static BusHolder* holder = new BusHolder();
    return *holder;
}

ScsiBus& HostBus()
{
    static LinuxScsiBus* bus = new LinuxScsiBus();
    return *bus;
}

} // namespace

// Collects candidate folders from both classes, describes each once and returns the drives in
// address order.
std::vector<ScsiDeviceInfo> ScanSysfs(const std::string& sysfs)
{
    // Every optical or tape drive is reachable as a SCSI generic node, an sr block node or both;
    // the SCSI device folder behind either one names the drive once.
    std::map<std::string, bool> folders;
    // The map removes duplicates by resolved path: sg1 and sr0 of one drive lead to the same key.
    // Its values are not used. Links that do not resolve share the empty key, which is skipped
    // below.
    for (const std::string& name : ListFolder(sysfs + "/class/scsi_generic"))
        folders[RealPath(sysfs + "/class/scsi_generic/" + name + "/device")] = true;
    for (const std::string& name : ListFolder(sysfs + "/class/block")) {
        if (name.rfind("sr", 0) == 0)
            folders[RealPath(sysfs + "/class/block/" + name + "/device")] = true;
    }
    std::vector<ScsiDeviceInfo> devices;
    for (const auto& [folder, unused] : folders) {
        ScsiDeviceInfo info;
        if (!folder.empty() && DescribeDevice(sysfs, folder, info))
            devices.push_back(std::move(info));
    }
    // The map is in text order, where "10:0:0:0" comes before "2:0:0:0"; comparing the numbers
    // puts host 2 first.
    std::sort(devices.begin(), devices.end(), [](const ScsiDeviceInfo& a, const ScsiDeviceInfo& b) {
        return std::tie(a.host, a.channel, a.target, a.lun) < std::tie(b.host, b.channel, b.target, b.lun);
    });
    return devices;
}

ScsiBus& CurrentScsiBus()
{
    BusHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // The reference is used after the lock is released; it stays valid because a replaced bus is
    // retired, not destroyed.
    return holder.installed ? *holder.installed : HostBus();
}

void InstallScsiBus(std::shared_ptr<ScsiBus> bus)
{
    BusHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // Null when the host bus was in force, which leaves nothing to retire.
    if (holder.installed)
        holder.retired.push_back(std::move(holder.installed));
    holder.installed = std::move(bus);
}

} // namespace platform
