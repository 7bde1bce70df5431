#include "api/image/ImageJobPath.h"

#include <cstring>

#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "core/Tickler.h"
#include "core/Locks.h"
#include "core/TextConversion.h"
#include "devicemanager/media_rt_stream.h"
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
    return ReadImagePathFromJob(context.jobDescriptionPath, device, holder, imagePath);
}

int32_t ReadImagePathFromJob(const std::string& jobPath, const QS_StorageDevice* device, JobDescription** holder,
                             std::string& imagePath)
{
    ResetJobRecord(holder);
    DeviceJobRequest request{};
    request.header.JobKind = JobKind_Device;
    if (device != nullptr)
        std::memcpy(&request.device, device, sizeof request.device);
    const std::u16string path = Utf8ToWide(jobPath);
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

JobHolder::~JobHolder()
{
    delete record;
}

int32_t FinishMedium(DeviceManager::media_rt_stream& stream, Tickler& closeRange, Tickler& finishRange)
{
    int32_t status = 0;
    if (stream.Flush() != 0)
        status = QS_StorageError_DeviceError;
    if (stream.CloseDisc(true, ReportPercentToSubRange, &closeRange) != 0)
        status = QS_StorageError_DeviceError;
    if (status != 0)
        finishRange.SetWidth(0.0);
    stream.FinishWrite(ReportPercentToSubRange, &finishRange);
    return status;
}

} // namespace ImageTransfer
