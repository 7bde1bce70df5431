// The bodies of the raw-access exports.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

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
