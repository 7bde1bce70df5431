// The system's reason for a failed write of an image file. The file is written on the engine's
// thread for its medium, where only a sense code comes back; the operation that failed reports
// on its caller's thread. The reason is kept here, by image path, until that operation takes it.
#pragma once

#include <string>

namespace imagefiles {

// Keeps the reason for errno value `errnoValue` (0 keeps nothing) as the last write failure of
// the image at `imagePath` (UTF-8).
void NoteImageWriteFailure(const std::string& imagePath, int errnoValue);

// "cannot write the image file PATH: REASON" for the last failure noted for the image and not yet
// taken, and forgets it; empty when there is none.
std::string TakeImageWriteFailure(const std::string& imagePath);

} // namespace imagefiles
