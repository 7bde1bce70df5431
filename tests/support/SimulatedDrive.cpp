#include "support/SimulatedDrive.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

using platform::ScsiDirection;
using platform::ScsiResult;

constexpr Sense kInvalidOpcode{5, 0x20, 0x00};
constexpr Sense kInvalidField{5, 0x24, 0x00};
constexpr Sense kNoMedium{2, 0x3A, 0x00};
constexpr Sense kBecomingReady{2, 0x04, 0x01};
constexpr Sense kLbaOutOfRange{5, 0x21, 0x00};
constexpr Sense kRemovalPrevented{5, 0x53, 0x02};

uint32_t Be16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 8) | b[at + 1];
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}

void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v);
}

void PutPadded(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text)
{
    for (size_t i = 0; i < width; ++i) {
        b[at + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
    }
}

void FillSense(platform::ScsiRequest& request, const Sense& sense)
{
    std::memset(request.sense, 0, sizeof request.sense);
    request.sense[0] = 0x70;
    request.sense[2] = sense.key & 0x0F;
    request.sense[7] = 10;
    request.sense[12] = sense.asc;
    request.sense[13] = sense.ascq;
    request.senseLength = 18;
    request.scsiStatus = 2;
}

void AppendFeature(std::vector<uint8_t>& out, uint16_t code, const Feature& f)
{
    size_t at = out.size();
    out.resize(at + 4 + f.data.size());
    PutBe16(out, at, code);
    out[at + 2] = uint8_t((f.version & 0x0F) << 2 | (f.persistent ? 2 : 0) | (f.current ? 1 : 0));
    out[at + 3] = uint8_t(f.data.size());
    std::copy(f.data.begin(), f.data.end(), out.begin() + long(at + 4));
}

} // namespace

std::vector<uint8_t> CapabilitiesPage(uint16_t maxReadKBps, uint16_t writeKBps, uint16_t bufferKiB)
{
    std::vector<uint8_t> page(30, 0);
    page[0] = 0x2A;
    page[1] = 28;
    page[2] = 0x03; // reads CD-R and CD-RW
    page[3] = 0x03; // writes CD-R and CD-RW
    page[6] = 0x20; // tray loading mechanism
    PutBe16(page, 8, maxReadKBps);
    PutBe16(page, 12, bufferKiB);
    PutBe16(page, 18, writeKBps);
    PutBe16(page, 20, writeKBps);
    PutBe16(page, 28, writeKBps);
    return page;
}

SimulatedDrive::SimulatedDrive(DriveConfig c, Medium m) : config(std::move(c)), medium(std::move(m)) {}

void SimulatedDrive::InjectFault(const Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void SimulatedDrive::ClearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void SimulatedDrive::SetHandler(uint8_t opcode, Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[opcode] = std::move(handler);
}

void SimulatedDrive::SetFixedReply(uint8_t opcode, std::vector<uint8_t> data)
{
    SetHandler(opcode, [data](SimulatedDrive&, const CommandRecord&) { return Reply{data, {}}; });
}

void SimulatedDrive::QueueMediaEvent(uint8_t eventCode)
{
    std::lock_guard lock(mutex_);
    mediaEvents_.push_back(eventCode);
}

bool SimulatedDrive::Vanished() const
{
    std::lock_guard lock(mutex_);
    return vanished_;
}

std::vector<CommandRecord> SimulatedDrive::History() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

std::vector<CommandRecord> SimulatedDrive::Commands(uint8_t opcode) const
{
    std::lock_guard lock(mutex_);
    std::vector<CommandRecord> out;
    for (const auto& c : history_) {
        if (!c.cdb.empty() && c.cdb[0] == opcode) {
            out.push_back(c);
        }
    }
    return out;
}

void SimulatedDrive::ClearHistory()
{
    std::lock_guard lock(mutex_);
    history_.clear();
}

std::optional<Fault> SimulatedDrive::TakeFault(uint8_t opcode)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->opcode && *it->opcode != opcode) {
            continue;
        }
        Fault hit = *it;
        if (it->count != Fault::kForever && --it->count == 0) {
            faults_.erase(it);
        }
        return hit;
    }
    return std::nullopt;
}

ScsiResult SimulatedDrive::Execute(platform::ScsiRequest& request)
{
    Handler custom;
    CommandRecord command;
    {
        std::lock_guard lock(mutex_);
        if (vanished_) {
            return ScsiResult::DeviceGone;
        }
        uint8_t length = std::min<uint8_t>(request.cdbLength, 16);
        command.cdb.assign(request.cdb, request.cdb + length);
        command.direction = request.direction;
        command.dataLength = request.dataLength;
        command.timeoutMs = request.timeoutMs;
        if (request.direction == ScsiDirection::Out && request.data != nullptr) {
            command.dataOut.assign(request.data, request.data + request.dataLength);
        }
        history_.push_back(command);
        request.scsiStatus = 0;
        request.senseLength = 0;
        request.residual = request.dataLength;

        uint8_t opcode = length > 0 ? request.cdb[0] : 0xFF;
        if (auto fault = TakeFault(opcode)) {
            switch (fault->kind) {
            case FaultKind::Timeout:
                return ScsiResult::Timeout;
            case FaultKind::TransportError:
                return ScsiResult::TransportError;
            case FaultKind::Vanish:
                vanished_ = true;
                return ScsiResult::DeviceGone;
            case FaultKind::CheckCondition:
                lastSense_ = fault->sense;
                FillSense(request, fault->sense);
                return ScsiResult::Ok;
            }
        }
        auto it = handlers_.find(opcode);
        if (it != handlers_.end()) {
            custom = it->second;
        }
    }
    // Handlers run without the lock so that they may use the drive's public members.
    Reply reply;
    if (custom) {
        reply = custom(*this, command);
    } else {
        std::lock_guard lock(mutex_);
        reply = Dispatch(command);
    }
    std::lock_guard lock(mutex_);
    if (reply.sense) {
        lastSense_ = *reply.sense;
        FillSense(request, *reply.sense);
        return ScsiResult::Ok;
    }
    if (request.direction == ScsiDirection::In && request.data != nullptr) {
        uint32_t n = std::min<uint32_t>(request.dataLength, uint32_t(reply.data.size()));
        std::copy_n(reply.data.begin(), n, request.data);
        request.residual = request.dataLength - n;
    } else {
        request.residual = 0;
    }
    return ScsiResult::Ok;
}

Reply SimulatedDrive::Dispatch(const CommandRecord& c)
{
    if (c.cdb.empty()) {
        return Reply{{}, kInvalidOpcode};
    }
    switch (c.cdb[0]) {
    case 0x00:
        return TestUnitReady();
    case 0x03:
        return RequestSense();
    case 0x12:
        return Inquiry();
    case 0x15:
    case 0x55:
        return ModeSelect(c);
    case 0x1A:
    case 0x5A:
        return ModeSense(c);
    case 0x1B:
        return StartStop(c);
    case 0x1E:
        preventRemoval = (c.cdb.size() > 4 && (c.cdb[4] & 1) != 0);
        return {};
    case 0x25:
        return ReadCapacity();
    case 0x28:
        return Read(c);
    case 0x46:
        return GetConfiguration(c);
    case 0x4A:
        return GetEventStatus(c);
    case 0x51:
        return DiscInformation();
    default:
        return Reply{{}, kInvalidOpcode};
    }
}

std::optional<Sense> SimulatedDrive::MediumNotReady() const
{
    if (medium.becomingReady) {
        return kBecomingReady;
    }
    if (!medium.present || medium.trayOpen) {
        return kNoMedium;
    }
    return std::nullopt;
}

Reply SimulatedDrive::TestUnitReady() const
{
    return Reply{{}, MediumNotReady()};
}

Reply SimulatedDrive::RequestSense()
{
    std::vector<uint8_t> data(18, 0);
    data[0] = 0x70;
    data[2] = lastSense_.key & 0x0F;
    data[7] = 10;
    data[12] = lastSense_.asc;
    data[13] = lastSense_.ascq;
    lastSense_ = {};
    return Reply{data, {}};
}

std::vector<uint8_t> SimulatedDrive::InquiryData() const
{
    std::vector<uint8_t> data(36, 0);
    data[0] = config.peripheralType & 0x1F;
    data[1] = 0x80; // removable medium
    data[2] = 0x05;
    data[3] = 0x32;
    data[4] = 31;
    PutPadded(data, 8, 8, config.vendor);
    PutPadded(data, 16, 16, config.product);
    PutPadded(data, 32, 4, config.revision);
    return data;
}

Reply SimulatedDrive::Inquiry() const
{
    return Reply{InquiryData(), {}};
}

Reply SimulatedDrive::GetConfiguration(const CommandRecord& c) const
{
    if (c.cdb.size() < 10) {
        return Reply{{}, kInvalidField};
    }
    uint8_t rt = c.cdb[1] & 3;
    uint16_t start = uint16_t(Be16(c.cdb, 2));
    std::vector<uint8_t> out(8, 0);
    PutBe16(out, 6, config.currentProfile);

    std::map<uint16_t, Feature> all = config.features;
    if (!config.profiles.empty()) {
        Feature profileList;
        profileList.persistent = true;
        for (uint16_t p : config.profiles) {
            profileList.data.push_back(uint8_t(p >> 8));
            profileList.data.push_back(uint8_t(p));
            profileList.data.push_back(p == config.currentProfile ? 1 : 0);
            profileList.data.push_back(0);
        }
        all[0] = profileList;
    }
    for (const auto& [code, feature] : all) {
        bool wanted = rt == 2 ? code == start : code >= start && (rt == 0 || feature.current);
        if (wanted) {
            AppendFeature(out, code, feature);
        }
    }
    PutBe32(out, 0, uint32_t(out.size() - 4));
    return Reply{out, {}};
}

Reply SimulatedDrive::GetEventStatus(const CommandRecord& c)
{
    if (c.cdb.size() < 10 || (c.cdb[1] & 1) == 0) {
        return Reply{{}, kInvalidField}; // only polled operation is modelled
    }
    std::vector<uint8_t> out(8, 0);
    out[3] = 0x10; // supports the media class
    if ((c.cdb[4] & 0x10) == 0) {
        PutBe16(out, 0, 2);
        out[2] = 0x80; // no event available
        out.resize(4);
        return Reply{out, {}};
    }
    PutBe16(out, 0, 6);
    out[2] = 4;
    if (!mediaEvents_.empty()) {
        out[4] = mediaEvents_.front() & 0x0F;
        mediaEvents_.erase(mediaEvents_.begin());
    }
    out[5] = uint8_t(medium.trayOpen ? 1 : medium.present ? 2 : 0); // door open, media present
    return Reply{out, {}};
}

std::vector<uint8_t> SimulatedDrive::ModeSense10Answer(uint8_t page) const
{
    auto it = config.modePages.find(page);
    if (it == config.modePages.end()) {
        return {};
    }
    size_t header = config.shortModeSenseHeader ? 4 : 8;
    std::vector<uint8_t> out(header, 0);
    out.insert(out.end(), it->second.begin(), it->second.end());
    if (config.shortModeSenseHeader) {
        out[0] = uint8_t(out.size() - 1);
    } else {
        PutBe16(out, 0, uint32_t(out.size() - 2));
    }
    return out;
}

Reply SimulatedDrive::ModeSense(const CommandRecord& c) const
{
    if (c.cdb.size() < 6) {
        return Reply{{}, kInvalidField};
    }
    uint8_t page = c.cdb[2] & 0x3F;
    if (config.modePages.find(page) == config.modePages.end()) {
        return Reply{{}, kInvalidField};
    }
    if (c.cdb[0] == 0x5A) {
        return Reply{ModeSense10Answer(page), {}};
    }
    const auto& body = config.modePages.at(page);
    std::vector<uint8_t> out(4, 0);
    out.insert(out.end(), body.begin(), body.end());
    out[0] = uint8_t(out.size() - 1);
    return Reply{out, {}};
}

Reply SimulatedDrive::ModeSelect(const CommandRecord& c)
{
    size_t header = c.cdb[0] == 0x55 ? 8 : 4;
    const auto& d = c.dataOut;
    if (d.size() < header) {
        return Reply{{}, kInvalidField};
    }
    size_t at = header + (header == 8 ? Be16(d, 6) : d[3]);
    while (at + 2 <= d.size()) {
        size_t len = size_t(d[at + 1]) + 2;
        if (at + len > d.size()) {
            return Reply{{}, Sense{5, 0x1A, 0x00}}; // parameter list length error
        }
        std::vector<uint8_t> page(d.begin() + long(at), d.begin() + long(at + len));
        page[0] &= 0x3F;
        config.modePages[page[0]] = page;
        at += len;
    }
    return {};
}

Reply SimulatedDrive::StartStop(const CommandRecord& c)
{
    if (c.cdb.size() < 6) {
        return Reply{{}, kInvalidField};
    }
    bool loej = (c.cdb[4] & 2) != 0;
    bool start = (c.cdb[4] & 1) != 0;
    if (loej && !start) {
        if (preventRemoval) {
            return Reply{{}, kRemovalPrevented};
        }
        medium.trayOpen = true;
    } else if (loej && start) {
        medium.trayOpen = false;
    }
    return {};
}

Reply SimulatedDrive::DiscInformation() const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    // MMC-6 6.22.3: a complete disc of one session holding track 1.
    std::vector<uint8_t> out(34, 0);
    PutBe16(out, 0, 32);
    out[2] = 0x0E;
    out[3] = 1;
    out[4] = 1;
    out[5] = 1;
    out[6] = 1;
    return Reply{out, {}};
}

Reply SimulatedDrive::ReadCapacity() const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    std::vector<uint8_t> out(8, 0);
    PutBe32(out, 0, medium.blockCount == 0 ? 0 : medium.blockCount - 1);
    PutBe32(out, 4, medium.blockSize);
    return Reply{out, {}};
}

Reply SimulatedDrive::Read(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    if (c.cdb.size() < 10) {
        return Reply{{}, kInvalidField};
    }
    uint32_t lba = Be32(c.cdb, 2);
    uint32_t count = Be16(c.cdb, 7);
    if (uint64_t(lba) + count > medium.blockCount) {
        return Reply{{}, kLbaOutOfRange};
    }
    std::vector<uint8_t> out(size_t(count) * medium.blockSize, 0);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = medium.blocks.find(lba + i);
        if (it != medium.blocks.end()) {
            size_t n = std::min<size_t>(it->second.size(), medium.blockSize);
            std::copy_n(it->second.begin(), n, out.begin() + long(size_t(i) * medium.blockSize));
        }
    }
    return Reply{out, {}};
}

} // namespace sim
