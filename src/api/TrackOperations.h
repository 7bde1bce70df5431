// The bodies of the track and session exports of raw-access writing.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

int32_t ReserveTrack(QS_StorageDevice* device, uint32_t reservation, uint32_t size);
int32_t FlushDevice(QS_StorageDevice* device);
int32_t CloseBorder(QS_StorageDevice* device, uint32_t mode, QS_ProgressCallback callback, void* callbackContext);
int32_t CloseTracks(QS_StorageDevice* device, uint32_t mode, uint32_t trackNumber, QS_ProgressCallback callback,
                    void* callbackContext);

} // namespace Api
