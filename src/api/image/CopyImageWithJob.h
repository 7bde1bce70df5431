// An image file written to, or compared with, the medium of a recorder when a device copy asks
// for it, the image named directly or through the job description the device carries.
#pragma once

#include <cstdint>

#include "devicemanager/LayerBreakReaders.h"
#include "qs_storage.h"

class rt_stream;
class StreamVolume;
class Tickler;
namespace DeviceManager {
class media_rt_stream;
}
template <typename T> class CountedPtr;

// Source kind 2 (an image file), device kind 1. 0, or a negative status of the C interface.
int32_t CopyImageWithJob(const QS_StorageDevice* device, uint32_t sourceKind, uint32_t mode, uint32_t deviceKind,
                         QS_ProgressCallback callback, void* callbackContext);

// Compares the mounted image's file tree with the medium's: 0 when they agree, -97035 when their
// entry counts differ, -97013 while no video-disc services are installed.
int32_t CompareImageFileTrees(StreamVolume& image, const CountedPtr<DeviceManager::media_rt_stream>& medium,
                              const Tickler* range);
