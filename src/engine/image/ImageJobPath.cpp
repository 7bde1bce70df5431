#include "engine/image/ImageJobPath.h"

#include <cstring>

#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "core/Locks.h"
#include "core/TextConversion.h"
#include "qs_storage.h"
#include "xml/JobDescription.h"

namespace ImageTransfer {

namespace {

struct DeviceJobRequest
{
    JobRequestHeader header;
    QS_StorageDevice device;
};

} // namespace

int32_t TakeImagePathFromJob(const Api::DeviceContext& context, const QS_StorageDevice* device,
                             JobDescription** holder, std::string& imagePath)
{
    if (context.jobDescriptionPath.empty())
        return 0;
    ResetJobRecord(holder);
    DeviceJobRequest request{};
    request.header.JobKind = JobKind_Device;
    if (device != nullptr)
        std::memcpy(&request.device, device, sizeof request.device);
    const std::u16string path = Utf8ToWide(context.jobDescriptionPath);
    int32_t status = 0;
    {
        CommonMutexLock lock(Api::GetRegistryMutex());
        status = ReadJobDescription(path, &request.header, holder);
    }
    if (status != 0)
        return status;
    // The path travels through a fixed buffer of 512 bytes; a longer one is refused, never cut.
    if ((*holder)->sourcePath.size() > kMaxJobSourcePath)
        return QS_StorageError_InvalidParameter;
    imagePath = (*holder)->sourcePath;
    return 0;
}

} // namespace ImageTransfer
