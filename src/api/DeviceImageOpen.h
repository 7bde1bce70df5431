// The image-file side of a device open: the engine's pseudo device for image files and the
// device record over the image.
#pragma once

#include <cstdint>

namespace Api {

class DeviceContext;

// Opens the context's path as an image file: an existing file for reading and writing, a new
// one created (".gi" images with the flags of the library's own format). The context keeps the
// record, its media stream and media information, and the engine handles. 0, or -97060 when the
// engine has no file device or the image cannot be opened.
int32_t OpenImageFileRecord(DeviceContext& context, bool fileExists);

} // namespace Api
