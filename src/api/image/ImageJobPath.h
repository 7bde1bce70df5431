// The image path of an image operation, taken from the job description its device carries.
#pragma once

#include <cstdint>
#include <string>

struct JobDescription;
struct QS_StorageDevice;
class Tickler;

namespace Api {
class DeviceContext;
}

namespace DeviceManager {
class media_rt_stream;
}

namespace ImageTransfer {

// The longest source path a job description may name (UTF-8 bytes, without the NUL).
inline constexpr size_t kMaxJobSourcePath = 511;

// Leaves `imagePath` as it is when the device carries no job description. Otherwise reads the
// description into a fresh record in `holder` (kept for the caller) and makes its source path
// the image path. 0, the reader's status, or -97038 for a source path that does not fit.
int32_t TakeImagePathFromJob(const Api::DeviceContext& context, const QS_StorageDevice* device,
                             JobDescription** holder, std::string& imagePath);
// The same for a job description named directly (UTF-8).
int32_t ReadImagePathFromJob(const std::string& jobPath, const QS_StorageDevice* device, JobDescription** holder,
                             std::string& imagePath);

// The job-description record an image operation reads, destroyed on every exit.
struct JobHolder
{
    JobDescription* record = nullptr;
    JobHolder() = default;
    JobHolder(const JobHolder&) = delete;
    JobHolder& operator=(const JobHolder&) = delete;
    ~JobHolder();
};

// Ends a written medium: flush, close the disc, finish the write. Every step runs even when an
// earlier one failed, so the medium is left as closed as it can be; 0 or -97060.
int32_t FinishMedium(DeviceManager::media_rt_stream& stream, Tickler& closeRange, Tickler& finishRange);

} // namespace ImageTransfer
