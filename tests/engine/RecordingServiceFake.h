// A stand-in for the system's recording service: recorders by index, each a simulated MMC drive,
// with identification, exclusive access and media change notification; arrivals and removals go
// to the thread that started the service through its callback queue, as the real service's calls
// come through that thread's messages.
#pragma once

#include "platform/RecordingServicePort.h"
#include "platform/Thread.h"
#include "support/SimulatedDrive.h"

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rstest {

// A storage device descriptor of `size` bytes with the device type at byte 8 and the bus type at
// bytes 28-31 (1 SCSI, 3 ATAPI).
inline std::vector<uint8_t> Descriptor(uint8_t deviceType, uint32_t busType, size_t size = 40)
{
    std::vector<uint8_t> d(size, 0);
    if (size > 8)
        d[8] = deviceType;
    for (size_t i = 0; i < 4 && 28 + i < size; ++i)
        d[28 + i] = uint8_t(busType >> (8 * i));
    return d;
}

struct RecorderModel
{
    std::u16string vendor = u"SERVICE";
    std::u16string product = u"RECORDER";
    std::u16string revision = u"2.00";
    std::vector<std::u16string> paths;
    std::optional<std::vector<uint8_t>> descriptor = Descriptor(5, 1);
    std::optional<uint32_t> legacyNumber;
    std::optional<uint32_t> maxTransfer = 65536;
    std::shared_ptr<sim::SimulatedDrive> drive;
    bool opens = true;
    platform::ServiceResult acquireResult = 0;
    std::u16string owner; // the client holding exclusive access
};

struct CommandSent
{
    uint32_t index;
    char form; // 'n' no data, 'o' data out, 'i' data in
    uint32_t timeoutSeconds;
    uint8_t opcode;
    uint32_t thread;
};

struct AccessCall
{
    uint32_t index;
    std::string what; // "acquire", "release", "mcn"
    std::u16string name;
    bool force = false;
};

class FakeRecordingService : public platform::RecordingServicePort,
                             public std::enable_shared_from_this<FakeRecordingService>
{
public:
    // --- set up by the test
    bool starts = true;
    // Called on the worker thread that opens a recorder, before it is opened.
    std::function<void(uint32_t index)> onOpen;
    // Called on the worker thread before a command reaches the drive.
    std::function<void(uint32_t index, uint8_t opcode)> onCommand;

    // --- read back
    std::atomic<uint32_t> startThread{0}, stopThread{0};
    std::atomic<int> liveRecorders{0};

    void Add(RecorderModel model)
    {
        std::lock_guard lock(mutex);
        recorders.push_back(std::move(model));
    }
    RecorderModel& Model(uint32_t index)
    {
        std::lock_guard lock(mutex);
        return recorders.at(index);
    }
    std::vector<uint32_t> Opened()
    {
        std::lock_guard lock(mutex);
        return opened;
    }
    std::vector<CommandSent> Commands()
    {
        std::lock_guard lock(mutex);
        return commands;
    }
    std::vector<AccessCall> Access()
    {
        std::lock_guard lock(mutex);
        return access;
    }
    void ClearLogs()
    {
        std::lock_guard lock(mutex);
        commands.clear();
        access.clear();
        opened.clear();
    }

    // A recorder arrives (or goes): the service tells the thread that started it.
    void Arrive(RecorderModel model)
    {
        Add(std::move(model));
        Notify(true);
    }
    void Remove(uint32_t index)
    {
        {
            std::lock_guard lock(mutex);
            recorders.erase(recorders.begin() + index);
        }
        Notify(false);
    }
    // Set once the master thread has taken the last notification.
    bool NotificationTaken()
    {
        std::lock_guard lock(mutex);
        return notificationsTaken == notificationsSent;
    }

    bool Start(platform::RecordingServiceEvents& sink) override
    {
        std::lock_guard lock(mutex);
        startThread = platform::CurrentThreadId();
        if (!starts)
            return false;
        events = &sink;
        return true;
    }
    void Stop() override
    {
        std::lock_guard lock(mutex);
        stopThread = platform::CurrentThreadId();
        events = nullptr;
    }
    platform::ServiceResult RecorderCount(uint32_t& count) override
    {
        std::lock_guard lock(mutex);
        count = uint32_t(recorders.size());
        return 0;
    }
    std::unique_ptr<platform::ServiceRecorder> OpenRecorder(uint32_t index) override;

    std::mutex mutex;
    std::vector<RecorderModel> recorders;
    std::vector<uint32_t> opened;
    std::vector<CommandSent> commands;
    std::vector<AccessCall> access;

private:
    void Notify(bool added)
    {
        uint32_t thread;
        {
            std::lock_guard lock(mutex);
            ++notificationsSent;
            thread = startThread;
        }
        std::weak_ptr<FakeRecordingService> self = weak_from_this();
        platform::PostThreadCallback(thread, [self, added] {
            auto service = self.lock();
            if (!service)
                return;
            platform::RecordingServiceEvents* sink;
            {
                std::lock_guard lock(service->mutex);
                sink = service->events;
                ++service->notificationsTaken;
            }
            if (sink != nullptr) {
                if (added)
                    sink->RecorderAdded(u"arrived");
                else
                    sink->RecorderRemoved(u"removed");
            }
        });
    }

    platform::RecordingServiceEvents* events = nullptr;
    uint32_t notificationsSent = 0, notificationsTaken = 0;
};

class FakeRecorder : public platform::ServiceRecorder
{
public:
    FakeRecorder(std::shared_ptr<FakeRecordingService> service, uint32_t index)
        : service_(std::move(service)), index_(index)
    {
        ++service_->liveRecorders;
    }
    ~FakeRecorder() override { --service_->liveRecorders; }

    platform::ServiceResult VendorId(std::u16string& text) override { return Text(&RecorderModel::vendor, text); }
    platform::ServiceResult ProductId(std::u16string& text) override { return Text(&RecorderModel::product, text); }
    platform::ServiceResult ProductRevision(std::u16string& text) override
    {
        return Text(&RecorderModel::revision, text);
    }
    platform::ServiceResult VolumePathNames(std::vector<std::u16string>& paths) override
    {
        std::lock_guard lock(service_->mutex);
        paths = Model().paths;
        return 0;
    }
    platform::ServiceResult DeviceDescriptor(std::vector<uint8_t>& descriptor) override
    {
        std::lock_guard lock(service_->mutex);
        if (!Model().descriptor)
            return -1;
        descriptor = *Model().descriptor;
        return 0;
    }
    platform::ServiceResult LegacyDeviceNumber(uint32_t& number) override
    {
        std::lock_guard lock(service_->mutex);
        if (!Model().legacyNumber)
            return -1;
        number = *Model().legacyNumber;
        return 0;
    }
    platform::ServiceResult MaximumNonPageAlignedTransferSize(uint32_t& bytes) override
    {
        std::lock_guard lock(service_->mutex);
        if (!Model().maxTransfer)
            return -1;
        bytes = *Model().maxTransfer;
        return 0;
    }

    platform::ServiceResult SendCommandNoData(const uint8_t* cdb, uint32_t length, uint8_t* sense,
                                              uint32_t timeout) override
    {
        uint32_t fetched = 0;
        return Send('n', cdb, length, sense, timeout, nullptr, 0, fetched);
    }
    platform::ServiceResult SendCommandSendData(const uint8_t* cdb, uint32_t length, uint8_t* sense, uint32_t timeout,
                                                const uint8_t* data, uint32_t dataLength) override
    {
        uint32_t fetched = 0;
        return Send('o', cdb, length, sense, timeout, const_cast<uint8_t*>(data), dataLength, fetched);
    }
    platform::ServiceResult SendCommandGetData(const uint8_t* cdb, uint32_t length, uint8_t* sense, uint32_t timeout,
                                               uint8_t* data, uint32_t dataLength, uint32_t& fetched) override
    {
        return Send('i', cdb, length, sense, timeout, data, dataLength, fetched);
    }

    platform::ServiceResult AcquireExclusiveAccess(bool force, const std::u16string& name) override
    {
        std::lock_guard lock(service_->mutex);
        service_->access.push_back(AccessCall{index_, "acquire", name, force});
        if (Model().acquireResult < 0)
            return Model().acquireResult;
        Model().owner = name;
        return 0;
    }
    platform::ServiceResult ReleaseExclusiveAccess() override
    {
        std::lock_guard lock(service_->mutex);
        service_->access.push_back(AccessCall{index_, "release", {}});
        Model().owner.clear();
        return 0;
    }
    platform::ServiceResult EnableMcn() override
    {
        std::lock_guard lock(service_->mutex);
        service_->access.push_back(AccessCall{index_, "mcn", {}});
        return 0;
    }
    platform::ServiceResult ExclusiveAccessOwner(std::u16string& owner) override
    {
        std::lock_guard lock(service_->mutex);
        owner = Model().owner;
        return 0;
    }

private:
    RecorderModel& Model() { return service_->recorders.at(index_); }

    platform::ServiceResult Text(std::u16string RecorderModel::*field, std::u16string& text)
    {
        std::lock_guard lock(service_->mutex);
        text = Model().*field;
        return 0;
    }

    platform::ServiceResult Send(char form, const uint8_t* cdb, uint32_t length, uint8_t* sense, uint32_t timeout,
                                 uint8_t* data, uint32_t dataLength, uint32_t& fetched)
    {
        std::shared_ptr<sim::SimulatedDrive> drive;
        {
            std::lock_guard lock(service_->mutex);
            service_->commands.push_back(CommandSent{index_, form, timeout, cdb[0], platform::CurrentThreadId()});
            drive = Model().drive;
        }
        if (service_->onCommand)
            service_->onCommand(index_, cdb[0]);
        if (!drive)
            return -1;
        platform::ScsiRequest request;
        request.cdbLength = uint8_t(std::min<uint32_t>(length, 16));
        std::memcpy(request.cdb, cdb, request.cdbLength);
        request.direction = form == 'i' ? platform::ScsiDirection::In
                            : form == 'o' ? platform::ScsiDirection::Out
                                          : platform::ScsiDirection::None;
        request.data = data;
        request.dataLength = dataLength;
        request.timeoutMs = timeout * 1000;
        if (drive->Execute(request) != platform::ScsiResult::Ok)
            return -1;
        fetched = dataLength - std::min(request.residual, dataLength);
        if (request.scsiStatus == 0)
            return 0;
        std::memcpy(sense, request.sense, 18);
        return 1;
    }

    std::shared_ptr<FakeRecordingService> service_;
    uint32_t index_;
};

inline std::unique_ptr<platform::ServiceRecorder> FakeRecordingService::OpenRecorder(uint32_t index)
{
    if (onOpen)
        onOpen(index);
    std::lock_guard lock(mutex);
    opened.push_back(index);
    if (index >= recorders.size() || !recorders[index].opens)
        return nullptr;
    return std::make_unique<FakeRecorder>(shared_from_this(), index);
}

} // namespace rstest
