// The image-file side of a device open: the engine's pseudo device for image files and the
// device record over the image.
#pragma once

#include <cstdint>
#include <string>

namespace Api {

class DeviceContext;

// The file an open made for a new image, told apart from any other by its device and inode.
struct CreatedImage
{
    std::string path; // empty when the open made no file
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Opens the context's path as an image file: an existing file for reading and writing, a new
// one created (".gi" images with the flags of the library's own format; `created` then names
// it). The context keeps the record, its media stream and media information, and the engine
// handles. 0, or -97060 when the engine has no file device or the image cannot be opened.
int32_t OpenImageFileRecord(DeviceContext& context, bool fileExists, CreatedImage* created = nullptr);

// What an image path names for an open: 0 when it can be an image file (a dangling symbolic
// link then names the empty file made where it points, as an open that creates makes it, and
// `created` names that file); -97038 for a path that ends in a separator, which names no file;
// -97081 when the file a dangling link names cannot be made.
int32_t SettleImagePath(const std::string& path, CreatedImage& created);

// Removes the file a failed open made, while it is still that empty file.
void RemoveCreatedImage(const CreatedImage& created);

} // namespace Api
