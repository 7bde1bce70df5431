/*
 * Keeps a locked list of simulated drives keyed by node name and hands out ports that forward SCSI
 * requests to them. Opening a port raises the node's open count and may mark it as held
 * exclusively; destroying the port gives both back through Release. A port shares ownership of its
 * drive but only refers to the bus, so the bus must outlive its ports. The scoped type at the end
 * makes such a bus the platform's SCSI bus for its own lifetime and installs a null bus when it
 * ends.
 */
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

class SimulatedPort : public platform::ScsiPort
{
public:
    SimulatedPort(SimulatedBus& bus, std::string node, std::shared_ptr<SimulatedDrive> drive,
                  uint32_t maxTransfer, bool exclusive)
        : bus_(bus), node_(std::move(node)), drive_(std::move(drive)), maxTransfer_(maxTransfer),
          exclusive_(exclusive)
    {
    }
    // Hands back the flag given at opening, so closing a plain port leaves another port's
    // exclusive hold in place.
    ~SimulatedPort() override { bus_.Release(node_, exclusive_); }

    platform::ScsiResult Execute(platform::ScsiRequest& request) override { return drive_->Execute(request); }
    uint32_t MaxTransferLength() const override { return maxTransfer_; }

private:
    SimulatedBus& bus_;
    std::string node_;
    // Shared, so an open port still reaches its drive after RemoveDrive has dropped the entry.
    std::shared_ptr<SimulatedDrive> drive_;
    uint32_t maxTransfer_;
    bool exclusive_;
};

std::shared_ptr<SimulatedDrive> SimulatedBus::AddDrive(const std::string& node,
                                                       std::shared_ptr<SimulatedDrive> drive, uint8_t host,
                                                       uint8_t target, uint8_t lun,
                                                       platform::ScsiDeviceKind kind)
{
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.info.node = node;
    entry.info.kind = kind;
    entry.info.host = host;
    entry.info.target = target;
    entry.info.lun = lun;
    entry.drive = std::move(drive);
    // Read through the entry because the parameter has just been moved from; the drive must not be
    // null. Later changes to the drive's configuration do not reach this copy.
    entry.info.maxTransferLength = entry.drive->config.maxTransferLength;
    entries_.push_back(std::move(entry));
    return entries_.back().drive;
}

void SimulatedBus::RemoveDrive(const std::string& node)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.info.node == node; });
}

// Lets a caller edit an entry in place; an unknown node throws. The lock covers the search, not
// the later use of the reference.
platform::ScsiDeviceInfo& SimulatedBus::Info(const std::string& node)
{
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.info.node == node) {
            return e.info;
        }
    }
    throw std::out_of_range("no simulated drive " + node);
}

std::vector<platform::ScsiDeviceInfo> SimulatedBus::Scan()
{
    std::lock_guard lock(mutex_);
    std::vector<platform::ScsiDeviceInfo> found;
    for (auto& e : entries_) {
        // A vanished drive keeps its entry but is no longer found or opened.
        if (e.drive->Vanished()) {
            continue;
        }
        platform::ScsiDeviceInfo info = e.info;
        info.inquiry = e.drive->InquiryData();
        found.push_back(std::move(info));
    }
    return found;
}

std::unique_ptr<platform::ScsiPort> SimulatedBus::Open(const std::string& node, bool exclusive)
{
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.info.node == node; });
    // As with O_EXCL on a Linux block device: one exclusive holder at a time, plain opens always.
    if (it == entries_.end() || it->drive->Vanished() || (exclusive && it->exclusive)) {
        return nullptr;
    }
    ++it->opens;
    // The OR keeps an existing hold when a plain open follows an exclusive one.
    it->exclusive = it->exclusive || exclusive;
    return std::make_unique<SimulatedPort>(*this, node, it->drive, it->info.maxTransferLength, exclusive);
}

uint32_t SimulatedBus::OpenCount(const std::string& node) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.info.node == node) {
            return e.opens;
        }
    }
    return 0;
}

bool SimulatedBus::HeldExclusively(const std::string& node) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.info.node == node) {
            return e.exclusive;
        }
    }
    return false;
}

void SimulatedBus::Release(const std::string& node, bool exclusive)
{
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.info.node == node) {
            // The node may have been removed and added again while a port was open, so the count
            // can already be zero and must not wrap.
            if (e.opens > 0) {
                --e.opens;
            }
            if (exclusive) {
                e.exclusive = false;
            }
        }
    }
}

ScopedSimulatedBus::ScopedSimulatedBus() : bus_(std::make_shared<SimulatedBus>())
{
    platform::InstallScsiBus(bus_);
}

ScopedSimulatedBus::~ScopedSimulatedBus()
{
    platform::InstallScsiBus(nullptr);
}

} // namespace sim
