#include "api/image/WriteImage.h"

#include <exception>
#include <string>
#include <vector>

#include "core/ApiLog.h"
#include "api/DeviceContext.h"
#include "api/DeviceTickle.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "api/image/ImageJobPath.h"
#include "api/image/ImageTransfer.h"
#include "filesystem/FileSpec.h"
#include "xml/JobDescription.h"

int32_t WriteImage(const QS_StorageDevice* device, uint32_t deviceKind, uint32_t mode, QS_String imagePath,
                   QS_ProgressCallback callback, void* callbackContext)
{
    if (deviceKind != 1)
        return QS_StorageError_NotImplemented;
    CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(device);
    Api::DeviceContextRef context = Api::FindDeviceContextForHandle(device);
    if (drive.IsNull() || context.get() == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock deviceLock(Api::DeviceContext::GetMutex(context.get()));

    Api::DeviceTickleImpl reporter(callback, callbackContext, context->handleNumber, ImageTransfer::kStatePreparing);
    Tickler whole(&reporter);
    std::vector<Tickler> ranges = whole.SplitByWeights({0.8, 0.15, 0.05});
    ImageTransfer::JobHolder job;
    int32_t status = 0;
    try {
        std::string path = QsString::ToString(&imagePath);
        status = ImageTransfer::TakeImagePathFromJob(*context, device, &job.record, path);
        if (status != 0)
            return status;
        FileSpec image(path);
        if (path.empty() || !image.Exists())
            return QS_StorageError_FileNotFound;
        if (!drive->WaitForMediaState()) {
            Api::ApiLogError(Api::LogCategory::Always, "Failed to find media in drive");
            status = QS_StorageError_DeviceNotReady;
        } else {
            CountedPtr<DeviceManager::media_rt_stream> stream = drive->GetMediaStream();
            FileChannel channel = image.OpenFileChannel(FileSystem::kOpenRead);
            DeviceManager::MediaInfo* info = drive->GetMediaInfo();
            if (stream.IsNull() || info == nullptr) {
                status = QS_StorageError_DeviceNotReady;
            } else if (info->CopyTracks().empty()) {
                status = QS_StorageError_InvalidMediaType;
            } else {
                status = TransferImage(*drive, stream, channel, mode, job.record, &ranges[0]);
                if (status == 0 && ImageTransfer::DecodeMode(mode).finishMedium)
                    status = ImageTransfer::FinishMedium(*stream, ranges[1], ranges[2]);
            }
        }
    } catch (const TovinException& e) {
        status = Api::LogAndTranslateTovinException(e);
    } catch (...) {
        status = QS_StorageError_FatalError;
    }
    if (status == 0)
        reporter.Report(1.0);
    else
        reporter.ReportStatus(status);
    return status;
}
