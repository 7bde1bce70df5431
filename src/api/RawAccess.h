// The bodies of the raw-access exports.
#pragma once

#include <cstdint>
#include <vector>

#include "qs_storage.h"

class FormatTarget;

namespace Api {

// The work of the client's threads on a device's media stream, one call at a time: the raw calls
// hold it for their whole body, a volume or format flush for its plan and write, so that a raw
// read or write never meets another call's half-finished buffer. Recursive: a progress callback
// may make raw calls on its own thread.
class DeviceWorkLock
{
public:
    DeviceWorkLock() = default;
    // Every distinct media stream the target writes (the recorders of a device target; none for a
    // folder or a file), taken in one order so that two flushes never wait for each other.
    explicit DeviceWorkLock(FormatTarget* target);
    ~DeviceWorkLock();
    DeviceWorkLock(const DeviceWorkLock&) = delete;
    DeviceWorkLock& operator=(const DeviceWorkLock&) = delete;

    // Adds the stream whose most-derived object is `stream` (null adds nothing). Streams are
    // added in address order.
    void Add(const void* stream);

private:
    std::vector<const void*> held;
};

int32_t OpenRawAccess(QS_StorageDevice* device, uint32_t mode, uint32_t flag);
// `wholeOnly`: the asynchronous form, a failure whenever fewer sectors than asked were read.
int32_t ReadSectors(QS_StorageDevice* device, uint32_t first, uint32_t count, void* buffer, uint32_t* done,
                    bool wholeOnly);
// `complete`: flush and finish the write after the data (the synchronous form).
int32_t WriteSectors(QS_StorageDevice* device, uint32_t first, uint32_t count, const void* buffer, uint32_t* done,
                     bool complete);
int32_t GetBuffer(QS_StorageDevice* device, void** buffer);
int32_t PrepareWrite(QS_StorageDevice* device, uint32_t option);
int32_t SetReadFlags(QS_StorageDevice* device, uint32_t flags);
int32_t GetReadFlags(QS_StorageDevice* device, uint32_t* flags);
int32_t SetMode(QS_StorageDevice* device, uint32_t mode);
int32_t GetMode(QS_StorageDevice* device, uint32_t* mode);
int32_t SendCommand(QS_StorageDevice* device, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                    void* data, uint32_t flags, uint32_t timeout, uint32_t senseLength, uint8_t* sense,
                    uint32_t* asc, uint32_t* ascq);
int32_t CloseRawAccess(QS_StorageDevice* device, QS_ProgressCallback callback, void* callbackContext);

} // namespace Api
