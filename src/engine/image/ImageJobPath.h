// The image path of an image operation, taken from the job description its device carries.
#pragma once

#include <cstdint>
#include <string>

struct JobDescription;
struct QS_StorageDevice;

namespace Api {
class DeviceContext;
}

namespace ImageTransfer {

// The longest source path a job description may name (UTF-8 bytes, without the NUL).
inline constexpr size_t kMaxJobSourcePath = 511;

// Leaves `imagePath` as it is when the device carries no job description. Otherwise reads the
// description into a fresh record in `holder` (kept for the caller) and makes its source path
// the image path. 0, the reader's status, or -97038 for a source path that does not fit.
int32_t TakeImagePathFromJob(const Api::DeviceContext& context, const QS_StorageDevice* device,
                             JobDescription** holder, std::string& imagePath);

} // namespace ImageTransfer
