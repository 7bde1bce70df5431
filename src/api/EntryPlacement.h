// The body of the export that places a client's stream file at a fixed block, kept with the other
// entry bodies so that every create follows one set of rules.
#pragma once

#include <cstdint>

#include "api/OrdinalExports.h"
#include "api/VolumeContext.h"

namespace Api {

// The context's mutex is held and the arguments are checked: a size, a callback and a path.
int32_t CreateFileAtBlockBody(VolumeContext& context, const QS_String* path, uint32_t startBlock,
                              uint64_t size, BlockReadCallback callback, void* callbackContext);

} // namespace Api
