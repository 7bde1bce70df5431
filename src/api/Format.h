// The format exports' bodies: a format handle is a volume context whose planner was made for a
// disc format. These bodies check the context and hand the work to the planner.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

class VolumeContext;

int32_t FormatSaveProject(const QS_Format* format);
int32_t FormatGetProperty(const QS_Format* format, const uint32_t* id, uint32_t size, void* buffer,
                          uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3);
int32_t FormatSetProperty(const QS_Format* format, const uint32_t* id, uint32_t size, const void* value,
                          uint32_t extra1, uint32_t extra2, uint64_t extra3);
int32_t FormatGetLayerBreakRange(const QS_Format* format, QS_String* firstFile, uint32_t* firstOffset,
                                 QS_String* lastFile, uint32_t* lastOffset);
int32_t FormatSetProjectProperties(const QS_Format* format, const QS_String* jobPath);

// The image-file volume a format's project properties opened, closed with the format (0 when it
// has none); the format's own close calls it.
void CloseProjectImageVolume(uint32_t formatHandle);

// Dumps the text of a client string: only a buffer of non-zero size, with its size as the count.
void DumpStringText(uint32_t category, const QS_String* string, uint8_t direction);

} // namespace Api
