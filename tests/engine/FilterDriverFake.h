// A stand-in for the engine's filter driver: a registry value, a control device that answers the
// driver's requests by code and byte layout, and drives behind it that are simulated MMC drives
// addressed by (path, target, logical unit).
#pragma once

#include "engine/CommandBlock.h"
#include "engine/transports/Darirer.h"
#include "platform/FilterDriverPort.h"
#include "support/SimulatedDrive.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fdtest {

// How the control device answers requests of one code.
enum class Answer : uint8_t {
    AtOnce,       // ends when submitted
    PendingEnds,  // pending, ends within the wait
    NeverEnds,    // pending and still pending when the sender stops waiting; ended later by the test
    Refused,      // refused when submitted
    EndsInFailure // pending, ends within the wait, but failed
};

struct DriverEntry
{
    uint8_t state = 'U';
    uint8_t bus = 'A';
    uint8_t letter = 0;
    uint8_t path = 0, target = 0, lun = 0;
    std::string name; // in the named format only
    std::shared_ptr<sim::SimulatedDrive> drive; // none: the driver reports the drive missing
    std::optional<uint32_t> maxTransfer = 65536; // none: the information request fails
};

// A multi-string value from its strings, each ended by one zero byte, and the closing zero.
inline platform::RegistryValue MultiString(const std::vector<std::string>& strings)
{
    platform::RegistryValue value;
    value.type = platform::kRegistryMultiString;
    for (const std::string& s : strings) {
        value.bytes.insert(value.bytes.end(), s.begin(), s.end());
        value.bytes.push_back(0);
    }
    value.bytes.push_back(0);
    return value;
}

inline platform::RegistryValue RawValue(uint32_t type, const std::string& bytes)
{
    return platform::RegistryValue{type, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

class FakeFilterDriver : public platform::FilterDriverPort, public std::enable_shared_from_this<FakeFilterDriver>
{
public:
    struct Sent
    {
        uint32_t code;
        std::vector<uint8_t> input;
    };

    // --- what the test sets up
    std::optional<platform::RegistryValue> lowerFilters = MultiString({"darirer20"});
    uint32_t majorVersion = 5;
    bool opens = true;
    bool closes = true;
    std::vector<DriverEntry> entries;
    uint32_t changeCounter = 0;
    std::map<uint32_t, Answer> answers; // AtOnce when absent
    // Replaces the completion status and sense of a command the drive has answered; the block's
    // completion status and sense hold the drive's answer when it is called.
    std::function<void(CommandBlock&)> rewriteCompletion;

    // --- what the test reads back
    std::vector<std::string> registryReads; // "subkey|name"
    std::string openedPath;
    std::vector<Sent> sent;
    std::vector<std::shared_ptr<platform::FilterDriverRequest>> stillPending;

    std::optional<platform::RegistryValue> ReadRegistryValue(platform::RegistryRoot root, const std::string& subkey,
                                                             const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        registryReads.push_back(subkey + "|" + name);
        if (root != platform::RegistryRoot::LocalMachine || subkey != kCdRomClassKey || name != kLowerFiltersValue)
            return std::nullopt;
        return lowerFilters;
    }

    uint32_t SystemMajorVersion() override { return majorVersion; }

    std::unique_ptr<platform::FilterDriverDevice> OpenControlDevice(const std::string& path) override;

    uint32_t SentCount(uint32_t code) const
    {
        std::lock_guard lock(mutex_);
        uint32_t n = 0;
        for (const Sent& s : sent)
            n += s.code == code ? 1 : 0;
        return n;
    }

    // Ends the requests left pending: the driver writes its answer into their buffers.
    void EndPending()
    {
        std::vector<std::shared_ptr<platform::FilterDriverRequest>> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(stillPending);
        }
        for (auto& request : pending) {
            request->succeeded = true;
            Fill(*request);
        }
    }

    platform::FilterDriverOutcome Submit(const std::shared_ptr<platform::FilterDriverRequest>& request)
    {
        Answer answer = Answer::AtOnce;
        {
            std::lock_guard lock(mutex_);
            sent.push_back(Sent{request->code, request->input});
            auto it = answers.find(request->code);
            if (it != answers.end())
                answer = it->second;
        }
        switch (answer) {
        case Answer::Refused:
            return platform::FilterDriverOutcome::Failed;
        case Answer::NeverEnds: {
            std::lock_guard lock(mutex_);
            stillPending.push_back(request);
            return platform::FilterDriverOutcome::Pending;
        }
        case Answer::EndsInFailure:
            request->succeeded = false;
            return platform::FilterDriverOutcome::Pending;
        case Answer::PendingEnds:
            request->succeeded = true;
            Fill(*request);
            return platform::FilterDriverOutcome::Pending;
        case Answer::AtOnce:
        default:
            request->succeeded = true;
            Fill(*request);
            return platform::FilterDriverOutcome::Done;
        }
    }

    bool WaitEnded(const platform::FilterDriverRequest& request)
    {
        std::lock_guard lock(mutex_);
        for (auto& pending : stillPending) {
            if (pending.get() == &request)
                return false; // the fake never waits: a request left pending stays so
        }
        return true;
    }

private:
    static void PutLe32(uint8_t* at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(v >> (8 * i));
    }

    const DriverEntry* Find(uint8_t path, uint8_t target, uint8_t lun) const
    {
        for (const DriverEntry& e : entries) {
            if (e.state == 'U' && e.path == path && e.target == target && e.lun == lun)
                return &e;
        }
        return nullptr;
    }

    void Fill(platform::FilterDriverRequest& request)
    {
        std::vector<uint8_t>& out = request.output;
        switch (request.code) {
        case DarirerCode::EnumerateNamed:
        case DarirerCode::Enumerate: {
            bool named = request.code == DarirerCode::EnumerateNamed;
            uint32_t size = named ? kDarirerNamedEntryBytes : kDarirerEntryBytes;
            std::fill(out.begin(), out.end(), 0);
            PutLe32(out.data(), uint32_t(entries.size()));
            for (size_t i = 0; i < entries.size() && i < kDarirerMaxEntries; ++i) {
                uint8_t* e = out.data() + 4 + i * size;
                const DriverEntry& d = entries[i];
                e[0] = d.state;
                e[1] = d.bus;
                e[2] = d.letter;
                e[3] = d.path;
                e[4] = d.target;
                e[5] = d.lun;
                if (named)
                    std::memcpy(e + 40, d.name.data(), std::min<size_t>(d.name.size(), 64));
            }
            break;
        }
        case DarirerCode::DeviceInfo: {
            std::copy(request.input.begin(), request.input.end(), out.begin());
            const DriverEntry* e = Find(request.input[0], request.input[1], request.input[2]);
            if (e == nullptr || !e->maxTransfer) {
                request.succeeded = false;
                break;
            }
            PutLe32(out.data() + 16, *e->maxTransfer);
            break;
        }
        case DarirerCode::ChangeCounter:
            PutLe32(out.data() + 8, changeCounter);
            break;
        case DarirerCode::Execute:
            Execute(request);
            break;
        default:
            break;
        }
    }

    // Runs the block on the drive at its address and writes the completion into the block.
    void Execute(platform::FilterDriverRequest& request)
    {
        CommandBlock block;
        std::memcpy(&block, request.input.data(), sizeof(block));
        const DriverEntry* e = Find(block.pathId, block.targetId, block.lun);
        block.completionStatus = 0;
        std::memset(block.sense, 0, sizeof(block.sense));
        if (e == nullptr || !e->drive) {
            block.completionStatus = 0x08; // no drive at this address
        } else {
            platform::ScsiRequest scsi;
            scsi.cdbLength = block.cdbLength;
            std::memcpy(scsi.cdb, block.cdb, sizeof(scsi.cdb));
            scsi.direction = block.direction == DataDirection::In    ? platform::ScsiDirection::In
                             : block.direction == DataDirection::Out ? platform::ScsiDirection::Out
                                                                     : platform::ScsiDirection::None;
            scsi.data = block.data;
            scsi.dataLength = block.dataLength;
            scsi.timeoutMs = block.timeoutMs;
            platform::ScsiResult result = e->drive->Execute(scsi);
            if (result == platform::ScsiResult::Timeout) {
                block.completionStatus = 0x0E;
            } else if (result != platform::ScsiResult::Ok) {
                block.completionStatus = 0x08;
            } else if (scsi.scsiStatus != 0) {
                block.completionStatus = 0x0004 | uint32_t(scsi.scsiStatus) << 8;
                std::memcpy(block.sense, scsi.sense, sizeof(block.sense));
            }
        }
        if (rewriteCompletion)
            rewriteCompletion(block);
        std::memcpy(request.input.data(), &block, sizeof(block));
        PutLe32(request.output.data(), kDarirerStillRunning);
    }

    mutable std::mutex mutex_;
};

class FakeControlDevice : public platform::FilterDriverDevice
{
public:
    explicit FakeControlDevice(std::shared_ptr<FakeFilterDriver> driver) : driver_(std::move(driver)) {}
    platform::FilterDriverOutcome Submit(const std::shared_ptr<platform::FilterDriverRequest>& request) override
    {
        return driver_->Submit(request);
    }
    bool WaitEnded(const platform::FilterDriverRequest& request, uint32_t) override
    {
        return driver_->WaitEnded(request);
    }
    bool Close() override { return driver_->closes; }

private:
    std::shared_ptr<FakeFilterDriver> driver_;
};

inline std::unique_ptr<platform::FilterDriverDevice> FakeFilterDriver::OpenControlDevice(const std::string& path)
{
    openedPath = path;
    if (!opens)
        return nullptr;
    return std::make_unique<FakeControlDevice>(shared_from_this());
}

// Installs a fake driver for the lifetime of the guard and restores the default port afterwards.
class ScopedFilterDriver
{
public:
    ScopedFilterDriver() : driver_(std::make_shared<FakeFilterDriver>()) { platform::InstallFilterDriverPort(driver_); }
    ~ScopedFilterDriver() { platform::InstallFilterDriverPort(nullptr); }
    FakeFilterDriver& operator*() { return *driver_; }
    FakeFilterDriver* operator->() { return driver_.get(); }

private:
    std::shared_ptr<FakeFilterDriver> driver_;
};

} // namespace fdtest
