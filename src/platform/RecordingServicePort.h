// The system's disc-recording service as the recording-service transport sees it: a service that
// one thread starts (and later stops) and that tells that thread of recorder arrivals and removals,
// and per recorder, opened by its index on the thread that will use it, identification, the three
// forms of a SCSI command, exclusive access with its owner, and media change notification.
//
// The service's calls into a thread are delivered through that thread's message queue. Linux has
// no window messages; their stand-in is the callback queue below, which a waiting thread empties
// while it pumps.
//
// Linux has no such service: the default port fails to start. Tests install a port of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Result of a service call: negative a failure, 0 success, positive a success with a note (a
// command that ended with sense data).
using ServiceResult = int32_t;
inline constexpr ServiceResult kServiceOk = 0;
inline constexpr ServiceResult kServiceFailed = -1;
inline constexpr ServiceResult kServiceSenseReturned = 1;

// What the service reports to the thread that started it.
class RecordingServiceEvents
{
public:
    virtual void RecorderAdded(const std::u16string& recorderId) = 0;
    virtual void RecorderRemoved(const std::u16string& recorderId) = 0;

protected:
    ~RecordingServiceEvents() = default;
};

// One recorder, used only on the thread that opened it.
class ServiceRecorder
{
public:
    virtual ~ServiceRecorder() = default;

    virtual ServiceResult VendorId(std::u16string& vendor) = 0;
    virtual ServiceResult ProductId(std::u16string& product) = 0;
    virtual ServiceResult ProductRevision(std::u16string& revision) = 0;
    // The recorder's volume paths ("E:\" for a drive letter).
    virtual ServiceResult VolumePathNames(std::vector<std::u16string>& paths) = 0;
    // The storage device descriptor: the device type at byte 8, the bus type at bytes 28-31.
    virtual ServiceResult DeviceDescriptor(std::vector<uint8_t>& descriptor) = 0;
    virtual ServiceResult LegacyDeviceNumber(uint32_t& number) = 0;
    virtual ServiceResult MaximumNonPageAlignedTransferSize(uint32_t& bytes) = 0;

    // `sense` holds 18 bytes; the timeout is in whole seconds.
    virtual ServiceResult SendCommandNoData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                                            uint32_t timeoutSeconds) = 0;
    virtual ServiceResult SendCommandSendData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                                              uint32_t timeoutSeconds, const uint8_t* data,
                                              uint32_t length) = 0;
    // `fetched` receives the number of bytes the recorder returned.
    virtual ServiceResult SendCommandGetData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                                             uint32_t timeoutSeconds, uint8_t* data, uint32_t length,
                                             uint32_t& fetched) = 0;

    virtual ServiceResult AcquireExclusiveAccess(bool force, const std::u16string& clientName) = 0;
    virtual ServiceResult ReleaseExclusiveAccess() = 0;
    virtual ServiceResult EnableMcn() = 0;
    // The name of the client that holds exclusive access; empty when none does.
    virtual ServiceResult ExclusiveAccessOwner(std::u16string& owner) = 0;
};

class RecordingServicePort
{
public:
    virtual ~RecordingServicePort() = default;
    // Opens the service for the calling thread and subscribes `events`, which stays in use until
    // Stop; false when the service is not there.
    virtual bool Start(RecordingServiceEvents& events) = 0;
    // Unsubscribes and closes what Start opened; on the thread that started it.
    virtual void Stop() = 0;
    virtual ServiceResult RecorderCount(uint32_t& count) = 0;
    // Opens the recorder at `index` of the service's list for the calling thread; null when there
    // is none there or it cannot be opened.
    virtual std::unique_ptr<ServiceRecorder> OpenRecorder(uint32_t index) = 0;
};

// The port in force: the default one unless a test installed another. Installing null restores
// the default.
std::shared_ptr<RecordingServicePort> CurrentRecordingServicePort();
void InstallRecordingServicePort(std::shared_ptr<RecordingServicePort> port);

// The message queue's stand-in. A callback queued for a thread (by its CurrentThreadId) runs on
// that thread when it dispatches its messages.
void PostThreadCallback(uint32_t threadId, std::function<void()> callback);
// Runs every callback queued for the calling thread, including those queued meanwhile; returns
// how many ran.
uint32_t DispatchThreadCallbacks();
// Runs the oldest callback queued for the calling thread, if any.
bool DispatchOneThreadCallback();
// Drops what is queued for the calling thread (a thread that ends does this).
void DiscardThreadCallbacks();

} // namespace platform
