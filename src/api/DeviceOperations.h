// The bodies of tray control, device state, the last error, exclusive access and erasing.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

// A drive state as the client sees it: 71 changing, 17 ready, 70 for every other state.
uint32_t ClientDriveState(uint32_t driveState);
int32_t TrayControl(QS_StorageDevice* device, int32_t action);
int32_t GetState(QS_StorageDevice* device, uint32_t* state);
int32_t GetError(QS_StorageDevice* device, uint32_t size, uint8_t* detail);
// `mode` points at the export's own copy of the client's mode.
int32_t ExclusiveAccess(QS_StorageDevice* device, const uint32_t* mode, const QS_String* clientName,
                        QS_String* owner);
int32_t EraseMedia(QS_StorageDevice* device, int32_t eraseType, QS_ProgressCallback callback, void* callbackContext);

} // namespace Api
