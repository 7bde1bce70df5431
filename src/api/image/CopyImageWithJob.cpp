/*
 * Writes an image file to a recorder's medium or compares the two, reporting progress throughout.
 * CopyImageWithJob settles which image to use, holds the device's mutex, waits for the medium,
 * checks the sizes and then chooses between a file tree comparison and a sector transfer,
 * finishing the medium where the mode asks for it. Two-layer media and file comparisons depend on
 * the process-wide services, which must be installed beforehand through SetVideoImageServices.
 * Exceptions raised during the work are turned into status codes.
 */
#include "api/image/CopyImageWithJob.h"

#include <cstring>
#include <mutex>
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
#include "devicemanager/MediaInfo.h"
#include "api/image/ImageJobPath.h"
#include "api/image/ImageTransfer.h"
#include "api/image/VideoImageServices.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "streams/VolumeParms.h"
#include "streams/universal_file_rt_stream.h"
#include "xml/JobDescription.h"

namespace {

std::mutex servicesLock;
std::shared_ptr<VideoImageServices> installedServices;

constexpr uint32_t kMountCapacity = 0x7fffffc0;
constexpr uint32_t kMountVolumeFlags = 4;
constexpr uint32_t kSourceImageFile = 2;
// Passes the first check of the source kind but is refused once the image and the medium have been
// found, so a missing file or an absent medium is the error returned first.
constexpr uint32_t kSourceRefusedLater = 8;
constexpr uint32_t kModeFileCompare = 0x301;

// An empty path counts as a missing file and never reaches FileSpec.
bool FileExists(const std::string& path) { return !path.empty() && FileSpec(path).Exists(); }

// Mounts a volume on the stream and returns it. Without a range a default Tickler stands in,
// because Mount is given a pointer either way. Callers must expect a TovinException when the
// stream holds no file system that can be read.
StreamVolume MountOn(CountedPtr<rt_stream> stream, const Tickler* range)
{
    StreamFS::VolumeParms parms;
    StreamVolume volume(kMountCapacity, kMountVolumeFlags, parms);
    volume.SetStream(std::move(stream));
    Tickler mountRange = range != nullptr ? *range : Tickler();
    volume.Mount(&mountRange);
    return volume;
}

} // namespace

void SetVideoImageServices(std::shared_ptr<VideoImageServices> services)
{
    // Replaces whatever was installed; a null pointer uninstalls the services.
    std::lock_guard<std::mutex> lock(servicesLock);
    installedServices = std::move(services);
}

std::shared_ptr<VideoImageServices> GetVideoImageServices()
{
    // The caller gets its own shared reference, so services replaced during an operation stay
    // alive until that operation lets go of them.
    std::lock_guard<std::mutex> lock(servicesLock);
    return installedServices;
}

int32_t CompareImageFileTrees(StreamVolume& image, const CountedPtr<DeviceManager::media_rt_stream>& medium,
                              const Tickler* range)
{
    std::shared_ptr<VideoImageServices> services = GetVideoImageServices();
    if (!services)
        return QS_StorageError_NotImplemented;
    // Stays empty without a range, so each use of an element below is guarded by the same null
    // test. Mounting the disc takes a weight of 0.1, the comparison 0.9.
    std::vector<Tickler> parts;
    if (range != nullptr)
        parts = range->SplitByWeights({0.1, 0.9});
    try {
        StreamVolume disc = MountOn(CountedPtr<rt_stream>(medium), range != nullptr ? &parts[0] : nullptr);
        // The state changes only after the mount, and only when the range belongs to a device
        // reporter; other parents are left as they are.
        if (range != nullptr)
            if (auto* reporter = dynamic_cast<Api::DeviceTickleImpl*>(range->GetParent()))
                reporter->SetOperation(ImageTransfer::kStateComparing);
        uint32_t imageFiles = 0, imageFolders = 0, discFiles = 0, discFolders = 0;
        image.GetCounts(&imageFiles, &imageFolders);
        disc.GetCounts(&discFiles, &discFolders);
        // Differing counts settle the matter before any file is read: 10 files in 3 folders
        // against 10 files in 2 folders is already a mismatch.
        if (imageFiles != discFiles || imageFolders != discFolders)
            return QS_StorageError_InvalidMetadata;
        if (range == nullptr)
            return services->CompareFileTrees(image, disc, "/", nullptr);
        // One step per file and folder plus one, so 10 files and 3 folders give 14 steps. Widening
        // the first operand makes the whole sum 64-bit, so large counts can't wrap.
        StepTickler steps(parts[1], uint64_t{imageFiles} + imageFolders + 1, 1);
        return services->CompareFileTrees(image, disc, "/", &steps);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

int32_t CopyImageWithJob(const QS_StorageDevice* device, uint32_t sourceKind, uint32_t mode, uint32_t deviceKind,
                         QS_ProgressCallback callback, void* callbackContext)
{
    if (deviceKind != 1 || device == nullptr)
        return QS_StorageError_InvalidParameter;
    if (sourceKind != kSourceImageFile && sourceKind != kSourceRefusedLater)
        return QS_StorageError_NotImplemented;
    const QS_StorageDevice record = *device;
    // Declared outside the try block because the final report is sent after the handlers have run.
    Api::DeviceTickleImpl reporter(callback, callbackContext, record.handle, ImageTransfer::kStatePreparing);
    int32_t status = 0;
    // Tells whether a failure is also sent to the callback. Early failures are only returned; from
    // the point where the image is opened, and after any exception, they are reported too.
    bool notify = false;
    try {
        CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&record);
        Api::DeviceContextRef context = Api::FindDeviceContextForHandle(&record);
        if (drive.IsNull() || context.get() == nullptr)
            return QS_StorageError_InvalidParameter;
        std::string imagePath = QsString::ToString(&record.name);
        ImageTransfer::JobHolder job;
        ResetJobRecord(&job.record);
        // Held through the whole copy, since the context's job path is read and changed below. It
        // ends with the try block, so the closing report is sent without it.
        CommonMutexLock deviceLock(Api::DeviceContext::GetMutex(context.get()));

        // The device's name is tried as the image first, then the job path kept in the context,
        // then the one in the device record. In the last two cases imagePath names the job
        // description for now, and the import below puts the image's path in its place.
        if (!FileExists(imagePath)) {
            if (!context->jobDescriptionPath.empty()) {
                imagePath = context->jobDescriptionPath;
            } else {
                const std::string recordJob = QsString::ToString(&record.jobPath);
                if (recordJob.empty())
                    return QS_StorageError_InvalidParameter;
                imagePath = recordJob;
                // Kept for later operations on the device.
                context->jobDescriptionPath = recordJob;
            }
            if (!FileExists(imagePath)) {
                Api::ApiLogError(Api::LogCategory::Always, "Failed to find source image file and target XML: [%s]",
                                 imagePath.c_str());
                return QS_StorageError_FileNotFound;
            }
        }
        // Runs even when the named image exists, as long as the context carries a job path. The
        // import starts from the current path, and whatever fromJob holds afterwards is the image
        // used.
        if (!context->jobDescriptionPath.empty()) {
            std::string fromJob = imagePath;
            status = ImageTransfer::TakeImagePathFromJob(*context, &record, &job.record, fromJob);
            if (status != 0) {
                Api::ApiLogError(Api::LogCategory::Always, "Failed to import XML file: [%d]", static_cast<int>(status));
                return status;
            }
            // The earlier check may have covered only the job description, so the image it leads
            // to is tested separately.
            if (!FileExists(fromJob)) {
                Api::ApiLogError(Api::LogCategory::Always, "Failed to find source image file from target XML: [%s]",
                                 fromJob.c_str());
                return QS_StorageError_FileNotFound;
            }
            Api::ApiLogError(Api::LogCategory::Always, "Writing image [%s] using job XML [%s].", fromJob.c_str(),
                             context->jobDescriptionPath.c_str());
            imagePath = fromJob;
        }
        if (!drive->WaitForMediaState()) {
            Api::ApiLogError(Api::LogCategory::Always, "Failed to find media in drive");
            return QS_StorageError_DeviceNotReady;
        }
        CountedPtr<DeviceManager::media_rt_stream> stream = drive->GetMediaStream();
        const ImageTransfer::ModeTraits traits = ImageTransfer::DecodeMode(mode);
        const bool finishes = traits.finishMedium;
        Tickler whole(&reporter);
        // In order: mounting, transfer or comparison, and two ranges for finishing. Both lists
        // have four entries, so the indexes below are valid in either case, and both add up to
        // 0.9.
        std::vector<Tickler> ranges =
            whole.SplitByWeights(finishes ? std::vector<double>{0.05, 0.7, 0.1, 0.05}
                                          : std::vector<double>{0.05, 0.85, 0.0, 0.0});
        if (sourceKind == kSourceRefusedLater)
            return QS_StorageError_InvalidParameter;
        notify = true;
        FileChannel channel = FileSpec(imagePath).OpenFileChannel(FileSystem::kOpenRead);
        DeviceManager::MediaInfo* info = drive->GetMediaInfo();
        if (stream.IsNull() || info == nullptr) {
            status = QS_StorageError_DeviceNotReady;
        } else if (const std::vector<StreamFS::TrackRecord> tracks = info->CopyTracks(); tracks.empty()) {
            status = QS_StorageError_InvalidMediaType;
        } else {
            // The limit is the size of the last track alone: with tracks of 100 and 500 sectors it
            // is 500. An image of exactly that size is accepted.
            const uint64_t capacity = tracks.back().size;
            const uint64_t imageSectors = channel.GetSize() / ImageTransfer::kSectorBytes;
            const bool twoLayers = info->GetLayerCount() > 1;
            std::shared_ptr<VideoImageServices> services = GetVideoImageServices();
            if (imageSectors > capacity) {
                Api::ApiLogError(Api::LogCategory::Always, "Source [%u] exceeds destination [%u] capacity.",
                                 static_cast<uint32_t>(imageSectors), static_cast<uint32_t>(capacity));
                status = QS_StorageError_NotEnoughFreeStorage;
            } else if ((twoLayers || mode == kModeFileCompare) && !services) {
                // Both need the video-disc services, which are not installed.
                status = twoLayers ? QS_StorageError_InvalidLayerBreak : QS_StorageError_NotImplemented;
            } else if (twoLayers || mode == kModeFileCompare) {
                StreamVolume image = MountOn(CountedPtr<rt_stream>(new universal_file_rt_stream(channel)), &ranges[0]);
                if (twoLayers) {
                    // A result of 0 means that no break was found. Otherwise a count of 1000 is
                    // validated as 1000 and given to the medium as 999.
                    const uint32_t layerBreak = services->FindImageLayerBreak(
                        *drive, image, job.record, static_cast<uint32_t>(imageSectors));
                    if (layerBreak == 0) {
                        status = QS_StorageError_InvalidLayerBreak;
                    } else if (const int32_t check = services->ValidateLayerBreak(image, layerBreak); check != 0) {
                        Api::ApiLogError(Api::LogCategory::Always, "Layer break alignment error");
                        status = check;
                    } else if (!traits.compare) {
                        // The search counts the first layer's sectors; the medium is given the
                        // last of them. A compare leaves the medium as it is: setting a break
                        // opens it for writing, without the buffers a compare needs.
                        stream->SetLayerBreak(layerBreak - 1);
                    }
                }
                // A failed layer break search or check leaves status set, which skips both the
                // comparison and the transfer.
                if (status == 0 && mode == kModeFileCompare)
                    status = CompareImageFileTrees(image, stream, &ranges[1]);
                else if (status == 0) {
                    // The mounted volume has served its purpose once the break is known, and is
                    // dropped before the transfer reads the same channel.
                    image = StreamVolume();
                    status = TransferImage(*drive, stream, channel, mode, job.record, &ranges[1]);
                }
            } else {
                // Every copy mounts its image first. A sector copy does not use the volume, so an
                // image without a file system the library reads is still written.
                try {
                    MountOn(CountedPtr<rt_stream>(new universal_file_rt_stream(channel)), &ranges[0]);
                } catch (const TovinException&) {
                    // Completes the mount's share of the progress, so the transfer starts from the
                    // same point as after a successful mount. Exceptions of other types still go
                    // to the outer handlers.
                    ranges[0].ReportFraction(1.0);
                }
                status = TransferImage(*drive, stream, channel, mode, job.record, &ranges[1]);
            }
            // The medium is finished only after a successful transfer or comparison; on failure
            // the last two ranges stay unused.
            if (status == 0 && finishes)
                status = ImageTransfer::FinishMedium(*stream, ranges[2], ranges[3]);
        }
    } catch (const TovinException& e) {
        status = Api::LogAndTranslateTovinException(e);
        notify = true;
    } catch (...) {
        status = QS_StorageError_FatalError;
        notify = true;
    }
    // Reached by success, by failures recorded in status and by exceptions. The early returns
    // above bypass it, so they send no closing report.
    if (status == 0)
        reporter.Report(1.0);
    else if (notify)
        reporter.ReportStatus(status);
    return status;
}
