// The disc copy of the C interface: the source and target devices opened as device records, a
// copy of only the used areas prepared, and one engine copy job run and polled to its end.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/StreamVolumeInterface.h"
#include "qs_storage.h"

namespace DeviceManager {
class DeviceRecord;
}

namespace Api {

int32_t CopyDisc(QS_StorageDevice* source, uint32_t readMode, uint32_t copyKind, uint32_t copyOption,
                 uint32_t targetCount, QS_StorageDevice* targets, QS_ProgressCallback callback, void* context);

using CopyProgressFunction = bool (*)(int64_t done, uint64_t total, void* context);

// Opens, sets up, runs and closes the engine copy job; the engine's status word.
uint32_t RunDiscCopyJob(DeviceManager::DeviceRecord& source, const std::vector<DeviceManager::DeviceRecord*>& targets,
                        uint32_t copyKind, const uint32_t (&optionWords)[3], uint32_t copyOption,
                        const StreamFS::RealtimeCopyExtentList& extents, uint32_t volumeSize,
                        CopyProgressFunction progress, void* progressContext);

// Polls a running copy job until it leaves the running state; its final state or an engine
// failure.
uint32_t PollCopyJobProgress(uint32_t job, const std::vector<DeviceManager::DeviceRecord*>& targets,
                             CopyProgressFunction progress, void* progressContext);

// The pause between two polls (a second); tests install a shorter one. Returns the one before.
using CopyPollPause = void (*)();
CopyPollPause SetCopyPollPause(CopyPollPause pause);

} // namespace Api
