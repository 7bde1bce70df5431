// The four exports that serve special clients: an image file opened as a volume for mounting, a
// file whose data comes from a client callback at a fixed block, a flush that records a bridge
// session behind the volume, and a mount limited to one folder.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

using BlockReadCallback = int32_t (*)(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead,
                                      void* context);

int32_t OpenVolumeImage(const QS_String* imagePath, uint32_t* fileSystems, uint32_t* handle);
int32_t CreateFileAtBlock(const QS_Volume* volume, const QS_String* path, uint32_t startBlock, uint64_t size,
                          BlockReadCallback callback, void* context);

int32_t MountFolder(const QS_Volume* volume, const QS_String* folderPath, QS_ProgressCallback callback,
                    void* callbackContext);

} // namespace Api
