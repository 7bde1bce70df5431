// The body of the C interface's image write: an image file, named by the client or by the job
// description its device carries, written to or compared with the medium in a recorder.
#pragma once

#include <cstdint>

#include "qs_storage.h"

// Device kind 1 only (-97013 otherwise). 0, or a negative status of the C interface. Image
// operations on one device run one after the other.
int32_t WriteImage(const QS_StorageDevice* device, uint32_t deviceKind, uint32_t mode, QS_String imagePath,
                   QS_ProgressCallback callback, void* callbackContext);
