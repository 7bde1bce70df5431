// Opening a volume or format on a device and taking it through its life: create, mount, prepare,
// flush and close, with the step that builds the context's stream volume from its planner.
#include <cstring>
#include <string>
#include <vector>

#include "core/ApiLog.h"
#include "api/DeviceContext.h"
#include "api/DeviceSet.h"
#include "api/ExportFrame.h"
#include "api/Format.h"
#include "api/ImageWriteJournal.h"
#include "api/RawAccess.h"
#include "api/SessionAfterFailedWrite.h"
#include "core/QsString.h"
#include "api/StorageGlobals.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "api/VolumeBody.h"
#include "api/VolumeTickle.h"
#include "Planners/ContentRecognition.h"
#include "Planners/DataPlanner.h"
#include "Planners/DeviceTarget.h"
#include "Planners/FileTarget.h"
#include "Planners/FolderTarget.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "Planners/PlannerFactory.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FileException.h"
#include "imagefiles/ImageWriteFailures.h"
#include "filesystem/FileSpec.h"
#include "platform/HostFiles.h"
#include "streams/StreamStatusException.h"
#include "streamfs/StreamFS_MediumEnd.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/universal_file_rt_stream.h"

namespace Api {

namespace {

constexpr uint32_t kFoundVirtualPartition = 0x40;
constexpr uint32_t kFoundMode2 = 0x20000;
constexpr uint32_t kContentTempVmgOnly = 8;

enum class Kind { Volume, Format };

// The progress reporter of one body: hears a failing status before it goes.
class Progress
{
public:
    Progress(VolumeContext* context, FormatTarget* target, QS_ProgressCallback callback, void* userContext)
        : reporter(context != nullptr && context->volume ? *context->volume : StreamVolume(),
                   dynamic_cast<TrackProgressSource*>(target), callback, userContext),
          whole(&reporter)
    {
    }
    ~Progress()
    {
        if (status != 0)
            reporter.ReportStatus(status);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::vector<Tickler> Split(double first, double second) const { return whole.SplitByWeights({first, second}); }
    Tickler& Whole() { return whole; }
    bool IsCancelled() const { return reporter.IsCancelled(); }
    int32_t Finish(int32_t result)
    {
        status = result;
        return result;
    }

private:
    VolumeTickleImpl reporter;
    Tickler whole;
    int32_t status = 0;
};

uint32_t ContentOrNone(uint32_t content)
{
    return content >= 1 && content <= 18 ? content : 0;
}

int32_t OpenBody(QS_StorageDevice* device, uint32_t* fileSystems, QS_ProgressCallback callback, void* userContext,
                 uint32_t* out, Kind kind)
{
    DeviceContextRef deviceContext = FindDeviceContextForHandle(device);
    if (!deviceContext || fileSystems == nullptr || out == nullptr)
        return QS_StorageError_InvalidParameter;
    *fileSystems = 0;
    *out = 0;
    std::shared_ptr<FormatTarget> target;
    uint32_t found = 0;
    uint32_t apiBits = 0;
    uint32_t content = 0;
    std::string volumeName;
    std::unique_ptr<Progress> progress;
    std::vector<Tickler> ranges;
    {
        CommonMutexLock lock(DeviceContext::GetMutex(deviceContext.get()));
        switch (device->kind) {
        case DeviceKind::ImageFile:
            if (deviceContext->mediaInfo != nullptr)
                deviceContext->mediaInfo->Refresh(false);
            break;
        case DeviceKind::Drive: {
            CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(device);
            if (drive.IsNull())
                return QS_StorageError_InvalidParameter;
            if (!drive->WaitForMediaState())
                return QS_StorageError_DeviceNotReady;
            if (DeviceManager::MediaInfo* media = drive->GetMediaInfo())
                media->Refresh(true);
            break;
        }
        default:
            break;
        }
        if (device->kind == DeviceKind::Folder)
            target = std::make_shared<FolderTarget>(device->name);
        else
            target = std::make_shared<DeviceTarget>(*device);
        progress = std::make_unique<Progress>(nullptr, target.get(), callback, userContext);
        ranges = progress->Split(0.9, 0.1);
        if (!target->IsBlank()) {
            const StreamFS::TrackList* tracks = target->GetTrackList();
            const StreamFS::TrackList empty;
            const StreamFS::TrackList& list = tracks != nullptr ? *tracks : empty;
            CountedPtr<rt_stream> stream = target->GetOutputStream();
            for (const StreamFS::TrackRecord& track : list) {
                if (track.recordedLength != 0 && track.mediaValueC == 2) {
                    if (auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(stream.Get()))
                        media->SetSectorSize(2);
                    break;
                }
            }
            found = ProbeVolumeFileSystems(stream, list, volumeName, 0, &ranges[0]);
            apiBits = MapFileSystemFlagsToApi(found);
            *fileSystems = apiBits;
            if (apiBits != 0) {
                const uint32_t mediaType = target->GetMediaType();
                content = ContentOrNone(DetectVolumeContentType(found, list, target->GetOutputStream(), mediaType));
            }
        }
    }
    auto context = std::make_unique<VolumeContext>();
    context->handleNumber = AllocateHandleId();
    context->target = target;
    context->foundFileSystems = found;
    context->contentType = content;
    context->foundVolumeName = volumeName;
    if (kind == Kind::Volume)
        context->planner = std::make_shared<DataPlanner>(target.get(), apiBits);
    else
        context->planner = std::shared_ptr<Planner>(CreatePlanner(apiBits, static_cast<int32_t>(content), target.get()));
    ranges[1].ReportFraction(1.0);
    const uint32_t number = context->handleNumber;
    RegisterVolumeContext(std::move(context));
    *out = number;
    return 0;
}

// The lock a create or mount takes on the target's image file: exclusive for a volume that may
// write it, shared for one that only reads. A second writer on the file, or a reader beside a
// writer (it would read sectors while a flush rewrites them), is refused with -97065, in this
// process or another; a lock the host cannot take (a file system without locks, a file not made
// yet) refuses nothing. The context's own lock gives way for the new one (a lock of its own open
// of the file would exclude it) and is taken again when the new one is refused.
int32_t LockImageFile(VolumeContext& context, bool writes, platform::FileLock& taken)
{
    const std::string path = context.target ? context.target->GetImageFilePath() : std::string();
    if (path.empty())
        return 0;
    const bool held = context.imageLock.IsHeld();
    const platform::FileLockKind heldKind = context.imageLockKind;
    context.imageLock.Release();
    const platform::FileLockKind kind = writes ? platform::FileLockKind::Exclusive : platform::FileLockKind::Shared;
    if (taken.Take(path, kind) == platform::FileLockResult::InUse) {
        if (held)
            context.imageLock.Take(path, heldKind);
        ApiLogError(LogCategory::Always, "The image file is in use by another volume: %s", path.c_str());
        return QS_StorageError_DeviceLocked;
    }
    return 0;
}

// Keeps the lock a create or mount took, once it has succeeded.
void KeepImageLock(VolumeContext& context, platform::FileLock& lock, bool writes)
{
    context.imageLock = std::move(lock);
    context.imageLockKind = writes ? platform::FileLockKind::Exclusive : platform::FileLockKind::Shared;
}

int32_t CheckAccessFlags(VolumeContext& context)
{
    const uint32_t flags = context.accessFlags;
    int32_t result = 0;
    if ((flags & 0x2) != 0 && !context.planner->AllowsCreationMode2())
        result = QS_StorageError_InvalidAccess;
    if (result == 0 && (flags & 0x4) != 0) {
        if (!context.planner->AllowsCreationMode4())
            result = QS_StorageError_InvalidAccess;
        else if ((flags & 0x8) != 0 && !context.planner->AllowsCreationMode8())
            result = QS_StorageError_InvalidAccess;
    } else if (result == 0 && (flags & 0x8) != 0 && !context.planner->AllowsCreationMode8()) {
        result = QS_StorageError_InvalidAccess;
    }
    if ((flags & 0x1) == 0 && context.contentType == kContentTempVmgOnly)
        result = QS_StorageError_InvalidAccess;
    return result;
}

int32_t CreateBody(QS_Volume* handle, const uint32_t* fileSystems, uint32_t formatType, const QS_String* name,
                   const uint32_t* access, QS_ProgressCallback callback, void* userContext)
{
    LockedVolume context(FindVolumeContextForHandle(handle), OtherEntries::MayMove);
    if (!context || fileSystems == nullptr || *fileSystems == 0 || access == nullptr)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&]() -> int32_t {
        const uint32_t flags = *access;
        const uint32_t mode = flags & 0xE;
        if (mode != 2 && mode != 4 && mode != 8)
            return QS_StorageError_InvalidAccess;
        if ((context->foundFileSystems & kFoundVirtualPartition) != 0 && (flags & 0x4) != 0 &&
            context->target->IsReadyToWrite())
            return QS_StorageError_InvalidOperation;
        const std::u16string volumeName = Utf8ToWide(QsString::ToString(name));
        platform::FileLock lock;
        if (const int32_t status = LockImageFile(*context, true, lock))
            return status;
        context->accessFlags = flags;
        std::unique_ptr<Planner> planner = CreatePlanner(*fileSystems, static_cast<int32_t>(formatType),
                                                         context->target.get());
        if (!planner)
            return QS_StorageError_InvalidParameter;
        context->planner = std::move(planner);
        if (const int32_t status = VolumeContext::MakeStreamVolume(context.get()))
            return status;
        RefreshTrackList(*context);
        Progress progress(context.get(), context->target.get(), callback, userContext);
        std::vector<Tickler> ranges = progress.Split(0.95, 0.05);
        const uint32_t sizeValue = mode == 4 ? (formatType == 6 ? 16384 : 10016) : 0;
        if (const int32_t status = context->volume->Format(volumeName, &ranges[0], sizeValue))
            return progress.Finish(status);
        context->planner->OnVolumeAttached(*context->volume);
        ranges[1].ReportFraction(1.0);
        RefreshTrackList(*context);
        context->hostEntries = false;
        context->modified = true;
        context->prepared = false;
        context->state = kVolumeStateCreated;
        KeepImageLock(*context, lock, true);
        return 0;
    });
}

int32_t MountBody(QS_Volume* handle, const uint32_t* access, QS_ProgressCallback callback, void* userContext)
{
    LockedVolume context(FindVolumeContextForHandle(handle), OtherEntries::MayMove);
    if (!context || access == nullptr)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&]() -> int32_t {
        if (!context->planner)
            return QS_StorageError_FatalError;
        const uint32_t flags = *access;
        const uint32_t mode = flags & 0xF;
        if (mode != 1 && mode != 2 && mode != 4 && mode != 8)
            return QS_StorageError_InvalidAccess;
        if (context->modified || context->state != kVolumeStateNone)
            return QS_StorageError_InvalidOperation;
        FormatTarget& target = *context->target;
        if (target.GetTargetKind() == kTargetFolder)
            return QS_StorageError_InvalidOperation;
        const StreamFS::TrackList* tracks = target.GetTrackList();
        const StreamFS::TrackList empty;
        const StreamFS::TrackList& list = tracks != nullptr ? *tracks : empty;
        // A session a failed write left torn is never read, and nothing is written behind it: a
        // reading mount takes the whole session before it, one that may write is refused.
        const bool growing = (context->foundFileSystems & kFoundVirtualPartition) != 0;
        const uint32_t wholeSession = context->sessionToLoad == 0 ? WholeSessionBeforeTornOne(target, growing) : 0;
        if (wholeSession != 0 && mode != 1)
            return QS_StorageError_InvalidOperation;
        const uint32_t session = context->sessionToLoad != 0 ? context->sessionToLoad : wholeSession;
        if (session != 0 && session != StreamFS::GetLastRecordedSession(list)) {
            std::string name;
            const uint32_t found = ProbeVolumeFileSystems(target.GetOutputStream(), list, name, session, nullptr);
            const uint32_t apiBits = MapFileSystemFlagsToApi(found);
            uint32_t content = 0;
            if (apiBits != 0)
                content = ContentOrNone(
                    DetectVolumeContentType(found, list, target.GetOutputStream(), target.GetMediaType()));
            if (auto* planner = dynamic_cast<DataPlanner*>(context->planner.get()))
                planner->SetFileSystemFlags(apiBits);
            context->foundFileSystems = found;
            context->contentType = content;
            context->foundVolumeName = name;
        }
        if (context->planner->GetFileSystemFlags() == 0)
            return QS_StorageError_InvalidOperation;
        const bool virtualPartition = (context->foundFileSystems & kFoundVirtualPartition) != 0;
        const uint32_t content = context->contentType;
        if (!virtualPartition && (flags & 0x4) != 0 && target.IsReadyToWrite() && content != 6 && content != 17 &&
            content != 18)
            return QS_StorageError_NotImplemented;
        if (target.GetMediaType() == 11 && (flags & 0x2) != 0 && virtualPartition)
            return QS_StorageError_InvalidAccess;
        platform::FileLock lock;
        if (const int32_t status = LockImageFile(*context, mode != 1, lock))
            return status;
        context->accessFlags = flags;
        if (const int32_t status = VolumeContext::MakeStreamVolume(context.get()))
            return status;
        Progress progress(context.get(), &target, callback, userContext);
        std::vector<Tickler> ranges = progress.Split(0.95, 0.05);
        if (session != 0)
            context->volume->SetSessionToLoad(session - 1);
        try {
            context->volume->Mount(&ranges[0]);
        } catch (...) {
            return progress.Finish(TranslateCurrentException());
        }
        context->planner->OnVolumeAttached(*context->volume);
        ranges[1].ReportFraction(1.0);
        context->hostEntries = false;
        context->modified = false;
        context->prepared = false;
        context->state = kVolumeStateMounted;
        KeepImageLock(*context, lock, mode != 1);
        return 0;
    });
}

// Ends a step of a body whose client cancelled while it reported. The volume polls its cancel
// request only between pieces of work, and a write clears it when it starts: a cancel answered at
// the last report of planning (or of the write) is heard here, before anything more is written.
// The volume's own check clears the request, drops what was planned (never the client's entries)
// and throws "User Cancel".
void EndIfCancelled(const Progress& progress, StreamVolume& volume)
{
    if (!progress.IsCancelled())
        return;
    if (auto* impl = dynamic_cast<StreamFS::StreamVolume_Impl*>(volume.GetStreamImplementation().Get())) {
        volume.CancelWrite();
        impl->IfCancelingThrow();
    }
    throw TovinException(Messages::VolOperationAborted).SetDetail("User Cancel");
}

// After a body that its client cancelled: a write that the cancel stopped leaves the request
// behind, which the next operation on the volume must not hear, and the plan may be gone, so the
// next flush plans again.
void ForgetCancel(const Progress& progress, VolumeContext& context)
{
    if (!progress.IsCancelled())
        return;
    context.prepared = false;
    if (!context.volume)
        return;
    if (auto* impl = dynamic_cast<StreamFS::StreamVolume_Impl*>(context.volume->GetStreamImplementation().Get()))
        impl->GetMainExtentList().canceled = false;
}

// A file that planning or writing could not read is named in the log before its status. A write
// of the image file that failed on the host gives the host's reason in the exception's detail:
// the medium's own error says no more than "write error".
int32_t TranslateFlushException(const std::string& imageFile = {})
{
    try {
        throw;
    } catch (const FileException& exception) {
        ApiLogError(LogCategory::Always, "Error with file: %s", Utf8ToAnsi(exception.GetPath()).c_str());
        return LogAndTranslateTovinException(exception);
    } catch (TovinException& exception) {
        if (const std::string reason = imagefiles::TakeImageWriteFailure(imageFile); !reason.empty()) {
            const std::string detail = exception.GetDetail();
            exception.SetDetail(detail.empty() ? reason : detail + "; " + reason);
        }
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return TranslateCurrentException();
    }
}

// The host file of a raw image-file target, whose bytes are the volume's sectors back to back;
// empty for any other target (a recorder, a folder, a structured image that keeps records of its
// own after the data).
std::string RawImagePathOf(const CountedPtr<rt_stream>& output)
{
    constexpr uint32_t kImageBytes = 1;
    constexpr uint32_t kImageSectors2048 = 3;
    auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(output.Get());
    const DeviceManager::MediaInfo* info = media != nullptr ? media->GetMediaInfo() : nullptr;
    if (info == nullptr || !info->IsImageBacked() || info->imagePath.empty() || media->GetSectorSize() != 2048)
        return {};
    uint32_t format = 0;
    uint32_t length = 0;
    if (media->GetMediaProperty(31, sizeof format, &format, &length) != 0 ||
        (format != kImageBytes && format != kImageSectors2048))
        return {};
    return WideToUtf8(info->imagePath);
}

std::string RawImageFilePath(VolumeContext& context)
{
    if (!context.target || !context.volume || context.target->GetTargetKind() != kTargetImageFile)
        return {};
    return RawImagePathOf(context.target->GetOutputStream());
}

// A volume created anew on a plain image replaces the whole image. It is planned as on a blank
// medium: the old image's end would otherwise stay a boundary of the new layout (a file system
// that keeps its end structures behind the recorded data would place them there), and the new
// volume would reach over the old image's data instead of ending where its own data ends.
void RefreshTracksForPlanning(VolumeContext& context)
{
    RefreshTrackList(context);
    if (context.state != kVolumeStateCreated || RawImageFilePath(context).empty())
        return;
    StreamFS::TrackList tracks = context.volume->GetVolumeParmsPtr()->trackList;
    for (StreamFS::TrackRecord& track : tracks) {
        track.recordedLength = 0;
        track.nextWritableAddress = track.start;
    }
    context.volume->SetTrackList(tracks);
}

int32_t PrepareBody(QS_Volume* handle, QS_ProgressCallback callback, void* userContext, const uint32_t* closeMode,
                    const uint32_t* flushFlags)
{
    LockedVolume context(FindVolumeContextForHandle(handle), OtherEntries::MayMove);
    if (!context)
        return QS_StorageError_InvalidParameter;
    const DeviceWorkLock devices(context->target.get());
    return TranslatedBody([&]() -> int32_t {
        if (closeMode == nullptr)
            return QS_StorageError_InvalidParameter;
        if (const int32_t status = ValidateFlushRequest(context.get(), *closeMode, flushFlags))
            return status;
        if (context->planner && context->planner->HoldsStaleLayout())
            return QS_StorageError_InvalidOperation;
        Progress progress(context.get(), context->target.get(), callback, userContext);
        int32_t status = 0;
        try {
            RefreshTracksForPlanning(*context);
            status = context->planner->PlanVolume(*context, &progress.Whole(), *closeMode, *flushFlags);
            if (status == 0 && context->volume)
                EndIfCancelled(progress, *context->volume);
        } catch (...) {
            context->prepared = false;
            ForgetCancel(progress, *context);
            return progress.Finish(TranslateFlushException());
        }
        context->prepared = status == 0;
        return progress.Finish(status);
    });
}

uint64_t HostFileSize(const std::string& path)
{
    const FileSpec file(path);
    return file.Exists() ? file.GetSize() : 0;
}

// True when the file's bytes from `from` to its end, at most `limit` of them, are all zeros.
bool ZeroTail(platform::HostFile file, uint64_t from, uint64_t to, uint64_t limit)
{
    if (to - from > limit)
        return false;
    std::vector<uint8_t> tail(size_t(to - from));
    uint64_t done = 0;
    if (!platform::ReadHostFileAt(file, tail.data(), tail.size(), from, done) || done != tail.size())
        return false;
    for (const uint8_t byte : tail)
        if (byte != 0)
            return false;
    return true;
}

// A raw image file ends exactly where its volume does. The volume may end in sectors nothing was
// written to (the unused rest of the metadata zone of a tree without file data): a disc reads
// them as zeros, but the file would end early, and readers that check the volume's size against
// the file refuse it; those sectors are written as zeros. A volume created anew over a longer
// image replaced the whole image: what the file holds past the volume's end is the old image's
// and is cut off, or readers of the file would find the old files behind the new volume.
// Otherwise what lies past the end stays, except the zeros the stream's last write may add up to
// a whole write unit, which are cut off when the file was no longer before this flush.
void FitImageToVolume(VolumeContext& context, const std::string& path, uint64_t sizeBefore)
{
    constexpr uint64_t kSector = 2048;
    constexpr uint64_t kLongestPadding = 64 * kSector; // more than any write unit
    const uint64_t end = uint64_t{context.volume->GetEndOfData()} * kSector;
    const uint64_t size = HostFileSize(path);
    // Only an image that was longer before holds old bytes past the end.
    const bool replacesImage =
        (context.state == kVolumeStateCreated || StreamFS::RewritesMediumInPlace(*context.volume)) && sizeBefore > end;
    const CountedPtr<rt_stream> output = context.target->GetOutputStream();
    if (size < end) {
        if (size % kSector != 0)
            return;
        if (output->SetWritePosition(size) != 0 || output->WriteZeros(end - size) != 0 || output->Flush() != 0)
            throw MakeStreamStatusException(*output);
    } else if (size > end && end != 0 && (replacesImage || (size % kSector == 0 && sizeBefore <= end))) {
        if (output->Flush() != 0)
            throw MakeStreamStatusException(*output);
        // The image's medium keeps the file open for writing; this open shares it.
        const platform::HostFile file =
            platform::OpenHostFile(path, platform::kHostAccessRead | platform::kHostAccessWrite,
                                   platform::kHostShareRead | platform::kHostShareWrite,
                                   platform::HostDisposition::OpenExisting, false);
        if (file == platform::kInvalidHostFile) {
            if (!replacesImage)
                return;
            throw TovinException(Messages::DevWriteError).SetDetail("Failed to end the image with its volume");
        }
        const bool keep = !replacesImage && !ZeroTail(file, end, size, kLongestPadding);
        const bool cut = keep || platform::SetHostFileSize(file, end);
        platform::CloseHostFile(file);
        if (!cut)
            throw TovinException(Messages::DevWriteError).SetDetail("Failed to end the image with its volume");
    }
}

constexpr uint64_t kImageSector = 2048;
constexpr uint64_t kFirstRecognitionSector = 16;

// The sector of the image file at `sector`, empty when the file does not hold all of it.
std::vector<uint8_t> ReadImageSector(platform::HostFile file, uint64_t sector)
{
    std::vector<uint8_t> bytes(kImageSector);
    uint64_t done = 0;
    if (!platform::ReadHostFileAt(file, bytes.data(), bytes.size(), sector * kImageSector, done) ||
        done != bytes.size())
        return {};
    return bytes;
}

// The head of an image file, where every flush writes the descriptors that name its tree (the
// recognition sequence, the descriptor sequences, the first anchor): as much of it as the file
// holds.
std::vector<uint8_t> ReadImageHead(const std::string& path)
{
    constexpr uint64_t kHeadBytes = 512 * kImageSector;
    const platform::HostFile file =
        platform::OpenHostFile(path, platform::kHostAccessRead, platform::kHostShareRead | platform::kHostShareWrite,
                               platform::HostDisposition::OpenExisting, false);
    if (file == platform::kInvalidHostFile)
        return {};
    std::vector<uint8_t> bytes(kHeadBytes);
    uint64_t done = 0;
    if (!platform::ReadHostFileAt(file, bytes.data(), bytes.size(), 0, done))
        done = 0;
    bytes.resize(size_t(done));
    platform::CloseHostFile(file);
    return bytes;
}

// A descriptor of the volume recognition sequence (ECMA-119 8.1, ECMA-167 2/9.1): a type byte,
// then a standard identifier.
bool IsRecognitionDescriptor(const std::vector<uint8_t>& sector)
{
    static constexpr const char* kIdentifiers[] = {"CD001", "BEA01", "NSR02", "NSR03", "TEA01", "BOOT2", "CDW02"};
    if (sector.size() < 6)
        return false;
    for (const char* identifier : kIdentifiers)
        if (std::memcmp(sector.data() + 1, identifier, 5) == 0)
            return true;
    return false;
}

// An anchor volume descriptor pointer (ECMA-167 3/10.2) recorded at `location`: tag identifier 2
// and the tag's own location.
bool IsAnchorAt(const std::vector<uint8_t>& sector, uint64_t location)
{
    if (sector.size() < 16)
        return false;
    const uint32_t identifier = sector[0] | uint32_t(sector[1]) << 8;
    const uint32_t recorded = sector[12] | uint32_t(sector[13]) << 8 | uint32_t(sector[14]) << 16 |
                              uint32_t(sector[15]) << 24;
    return identifier == 2 && recorded == location;
}

// The state a flush finds a plain image file in, kept until its write has ended: what the write is
// about to overwrite, and the file's head and length for when that cannot be kept.
struct ImageBeforeWrite
{
    std::string path;
    uint64_t size = 0;
    std::vector<uint8_t> head;
    ImageWriteJournal journal;
};

// Past this, the bytes a flush overwrites are not kept: a failed flush then leaves an image that
// our mount refuses.
constexpr uint64_t kLongestKeptOverwrite = 64ull << 20;

// The host file of an image-file target whose 2,048-byte sectors lie back to back: a raw image of
// the library's image media, or a target whose output stream is the host file itself.
std::string PlainImageFilePath(VolumeContext& context)
{
    std::string path = RawImageFilePath(context);
    if (!path.empty() || !context.target || context.target->GetTargetKind() != kTargetImageFile)
        return path;
    const CountedPtr<rt_stream> output = context.target->GetOutputStream();
    if (dynamic_cast<universal_file_rt_stream*>(output.Get()) == nullptr)
        return {};
    return context.target->GetImageFilePath();
}

ImageBeforeWrite KeepImageBeforeWrite(VolumeContext& context)
{
    ImageBeforeWrite before;
    before.path = PlainImageFilePath(context);
    if (before.path.empty())
        return before;
    before.size = HostFileSize(before.path);
    before.head = ReadImageHead(before.path);
    if (auto* impl = dynamic_cast<StreamFS::StreamVolume_Impl*>(context.volume->GetStreamImplementation().Get()))
        // The data planner writes a volume again without its written file data; the others
        // may write all again.
        before.journal.Keep(before.path, *impl, dynamic_cast<DataPlanner*>(context.planner.get()) == nullptr,
                            kLongestKeptOverwrite);
    return before;
}

// Makes the torn image one that no reader mounts: a reader would take it for a whole volume with
// files that hold bytes never written. The sectors by which readers find a volume (the
// recognition sequence and the UDF anchors) are cleared; every flush writes them anew, so the
// next one restores them.
void ClearTornImage(const ImageBeforeWrite& before)
{
    const platform::HostFile file =
        platform::OpenHostFile(before.path, platform::kHostAccessRead | platform::kHostAccessWrite,
                               platform::kHostShareRead | platform::kHostShareWrite,
                               platform::HostDisposition::OpenExisting, false);
    if (file == platform::kInvalidHostFile)
        return;
    const std::vector<uint8_t> zeros(kImageSector, 0);
    auto clear = [&](uint64_t sector) {
        uint64_t done = 0;
        platform::WriteHostFileAt(file, zeros.data(), zeros.size(), sector * kImageSector, done);
    };
    // The recognition sequence holds a few descriptors; a bound keeps a damaged one short.
    constexpr uint64_t kLongestSequence = 64;
    for (uint64_t sector = kFirstRecognitionSector; sector < kFirstRecognitionSector + kLongestSequence; ++sector) {
        if (!IsRecognitionDescriptor(ReadImageSector(file, sector)))
            break;
        clear(sector);
    }
    uint64_t size = 0;
    platform::GetHostFileSize(file, size);
    std::vector<uint64_t> anchors = {256, 512};
    for (const uint64_t sectors : {size / kImageSector, before.size / kImageSector})
        for (const uint64_t back : {uint64_t{1}, uint64_t{257}})
            if (sectors > back)
                anchors.push_back(sectors - back);
    for (const uint64_t sector : anchors)
        if (IsAnchorAt(ReadImageSector(file, sector), sector))
            clear(sector);
    platform::CloseHostFile(file);
}

// The raw images a set joined to its first device, as they were before the write: a failed write
// leaves them torn as it leaves the first one.
struct ImageBefore
{
    std::string path;
    std::vector<uint8_t> head;
    uint64_t size = 0;
};

std::vector<ImageBefore> JoinedImagesBefore(VolumeContext& context)
{
    std::vector<ImageBefore> images;
    if (context.target && context.volume && context.target->GetTargetKind() == kTargetImageFile)
        for (const CountedPtr<rt_stream>& stream : JoinedDeviceStreams(context))
            if (std::string path = RawImagePathOf(stream); !path.empty())
                images.push_back({path, ReadImageHead(path), HostFileSize(path)});
    return images;
}

// A joined image the failed write changed is cleared; one it never reached keeps what it held.
void ClearTornImages(const std::vector<ImageBefore>& images)
{
    for (const ImageBefore& image : images) {
        if (ReadImageHead(image.path) == image.head)
            continue;
        ImageBeforeWrite torn;
        torn.path = image.path;
        torn.head = image.head;
        torn.size = image.size;
        ClearTornImage(torn);
    }
}

// After a write that failed: the stream's half-made write is ended, so that nothing more of it
// reaches the medium, and a plain image file is put back as the flush found it. Where what the
// write overwrote was not kept (too much of it) or cannot be put back, and the image is no longer
// as it was, it is cleared so that no one mounts it. Then the medium's record is read again as
// the write left it; a session the write left half made on a write-once medium refuses the next
// flush before it writes.
void UndoFailedWrite(VolumeContext& context, const ImageBeforeWrite& before)
{
    if (!context.target)
        return;
    const CountedPtr<rt_stream> output = context.target->GetOutputStream();
    if (auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(output.Get())) {
        media->Flush();
        media->CloseAll();
    } else if (!output.IsNull()) {
        output->Flush();
    }
    if (!before.path.empty()) {
        auto* impl = context.volume
                         ? dynamic_cast<StreamFS::StreamVolume_Impl*>(context.volume->GetStreamImplementation().Get())
                         : nullptr;
        const bool putBack = impl != nullptr && before.journal.PutBack(*impl);
        if (!putBack || ReadImageHead(before.path) != before.head)
            ClearTornImage(before);
    }
    context.target->RefreshMedium();
    RefuseFlushesAfterTornSession(context);
}

// A write-once medium written in incremental mode stays appendable after a flush, but the volume
// in memory still holds the layout it just wrote: a second flush would plan its file systems from
// the first block again, over the session now recorded. The volume is read afresh from the
// medium, as a remount reads it, so that the next flush appends a session after the last one.
// Where it is not read again (open files hold entries of the volume in memory; the volume cannot
// be read back), the planner marks the layout stale and the next flush is refused before it writes.
void RemountAfterSession(VolumeContext& context)
{
    if (!context.target || !context.volume || !context.planner || (context.accessFlags & 0x8) == 0 ||
        context.target->IsOverwriteMedia())
        return;
    if (context.state != kVolumeStateCreated && context.state != kVolumeStateMounted)
        return;
    context.planner->SetStaleLayout(true);
    if (!context.openFiles.empty())
        return;
    std::unique_ptr<StreamVolume> written = std::move(context.volume);
    try {
        if (VolumeContext::MakeStreamVolume(&context) == 0) {
            RefreshTrackList(context);
            context.volume->Mount(nullptr);
            context.planner->OnVolumeAttached(*context.volume);
            context.planner->SetStaleLayout(false);
            context.state = kVolumeStateMounted;
            context.sessionToLoad = 0;
            return;
        }
    } catch (...) {
        ApiLogError(LogCategory::Always, "The volume written cannot be read again: no further flush");
    }
    context.volume = std::move(written);
    context.planner->OnVolumeAttached(*context.volume);
}

int32_t FlushBody(QS_Volume* handle, QS_ProgressCallback callback, void* userContext, const uint32_t* closeMode,
                  const uint32_t* flushFlags)
{
    LockedVolume context(FindVolumeContextForHandle(handle), OtherEntries::MayMove);
    if (!context)
        return QS_StorageError_InvalidParameter;
    const DeviceWorkLock devices(context->target.get());
    return TranslatedBody([&]() -> int32_t {
        if (closeMode == nullptr)
            return QS_StorageError_InvalidParameter;
        if (const int32_t status = ValidateFlushRequest(context.get(), *closeMode, flushFlags))
            return status;
        if (!context->volume || (context->planner && context->planner->HoldsStaleLayout()))
            return QS_StorageError_InvalidOperation;
        Progress progress(context.get(), context->target.get(), callback, userContext);
        // A reason left from an earlier write belongs to that write.
        const std::string imageFile = context->target ? context->target->GetImageFilePath() : std::string();
        imagefiles::TakeImageWriteFailure(imageFile);
        std::string rawImage;
        ImageBeforeWrite before;
        std::vector<ImageBefore> joinedBefore;
        bool writeBegun = false;
        try {
            Tickler writing = progress.Whole();
            if (!context->prepared) {
                std::vector<Tickler> ranges = progress.Split(0.1, 0.9);
                writing = ranges[1];
                RefreshTracksForPlanning(*context);
                const int32_t planned = context->planner->PlanVolume(*context, &ranges[0], *closeMode, *flushFlags);
                if (planned != 0)
                    return progress.Finish(planned);
                EndIfCancelled(progress, *context->volume);
            }
            rawImage = RawImageFilePath(*context);
            before = KeepImageBeforeWrite(*context);
            joinedBefore = JoinedImagesBefore(*context);
            writeBegun = true;
            const int32_t status = context->planner->WriteVolume(*context->volume, &writing, *closeMode,
                                                                 *flushFlags, context->accessFlags);
            if (status != 0) {
                UndoFailedWrite(*context, before);
                ClearTornImages(joinedBefore);
            }
            if (status == 0)
                EndIfCancelled(progress, *context->volume);
            if (status == 0 && !rawImage.empty())
                FitImageToVolume(*context, rawImage, before.size);
            RefreshTrackList(*context);
            if (status == 0)
                RemountAfterSession(*context);
            context->hostEntries = false;
            context->modified = false;
            context->prepared = false;
            if (const std::string reason = status != 0 ? imagefiles::TakeImageWriteFailure(imageFile) : std::string();
                !reason.empty())
                ApiLogError(LogCategory::Always, "%s", reason.c_str());
            return progress.Finish(status);
        } catch (...) {
            ForgetCancel(progress, *context);
            const int32_t status = TranslateFlushException(imageFile);
            if (writeBegun) {
                UndoFailedWrite(*context, before);
                ClearTornImages(joinedBefore);
            }
            return progress.Finish(status);
        }
    });
}

} // namespace

int32_t VolumeContext::MakeStreamVolume(VolumeContext* context)
{
    if (context == nullptr || !context->planner || !context->target)
        return QS_StorageError_InvalidParameter;
    uint32_t flags = context->planner->GetVolumeFlags();
    if (flags == 0)
        return QS_StorageError_InvalidParameter;
    bool mode2 = (context->foundFileSystems & kFoundMode2) != 0;
    CountedPtr<rt_stream> stream = context->target->GetOutputStream();
    if (!mode2) {
        if (auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(stream.Get())) {
            uint32_t writeMode = 0;
            uint32_t dataType = 0;
            if (media->GetWriteMode(&writeMode, &dataType) == 0 && dataType == 2)
                mode2 = true;
        }
    }
    if (mode2)
        flags |= kFoundMode2;
    if (context->contentType == 3)
        flags |= 0x2000;
    else if (context->contentType == 4)
        flags |= 0x10000;
    else if (context->contentType == 6)
        flags |= 0x40000;
    if (const int32_t status = CheckAccessFlags(*context))
        return status;
    if (const int32_t status = context->planner->PrepareTarget(context->accessFlags))
        return status;
    StreamFS::VolumeParms parms;
    context->planner->GetVolumeParms(parms, context->accessFlags);
    parms.identity.implementationIdentifier = "*QS_Storage " + GetStorageGlobals().versionText;
    auto volume = std::make_unique<StreamVolume>(context->target->GetTargetCapacity(), flags, parms);
    volume->SetStream(stream);
    context->volume = std::move(volume);
    return 0;
}

int32_t LockImageFileForReading(VolumeContext& context)
{
    platform::FileLock lock;
    if (const int32_t status = LockImageFile(context, false, lock))
        return status;
    KeepImageLock(context, lock, false);
    return 0;
}

int32_t CreateEngineDeviceObject(VolumeContext* context)
{
    return VolumeContext::MakeStreamVolume(context);
}

int32_t OpenImageFileVolume(const QS_String* path, uint32_t* handleNumber)
{
    if (handleNumber == nullptr)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&]() -> int32_t {
        const std::string text = QsString::ToString(path);
        auto target = std::make_shared<FileTarget>(text);
        uint32_t apiBits = 0;
        uint32_t found = 0;
        const FileSpec file(text);
        std::string name;
        if (file.Exists()) {
            const StreamFS::TrackList* tracks = target->GetTrackList();
            found = ProbeVolumeFileSystems(target->GetOutputStream(), *tracks, name, 0, nullptr);
            apiBits = MapFileSystemFlagsToApi(found);
        }
        auto context = std::make_unique<VolumeContext>();
        context->target = target;
        context->foundFileSystems = found;
        context->foundVolumeName = name;
        context->planner = std::make_shared<DataPlanner>(target.get(), apiBits);
        // A source image is only ever read: it shares the file with other readers only.
        context->accessFlags = 0x1;
        platform::FileLock lock;
        if (const int32_t status = LockImageFile(*context, false, lock))
            return status;
        if (const int32_t status = VolumeContext::MakeStreamVolume(context.get()))
            return status;
        if (apiBits != 0)
            context->volume->Mount(nullptr);
        context->state = kVolumeStateMounted;
        KeepImageLock(*context, lock, false);
        context->handleNumber = AllocateHandleId();
        const uint32_t number = context->handleNumber;
        RegisterVolumeContext(std::move(context));
        *handleNumber = number;
        return 0;
    });
}

} // namespace Api

using namespace Api;

extern "C" int32_t QS_StorageDevice_OpenVolume(QS_StorageDevice* device, uint32_t* fileSystems,
                                               QS_ProgressCallback callback, void* context, QS_Volume* volume)
{
    return RunExport([&] {
        ApiCallTrace("QS_StorageDevice_OpenVolume(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(device),
                     Peek(fileSystems), PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context),
                     PointerArg(volume));
        const int32_t status = TranslatedBody([&] {
            return OpenBody(device, fileSystems, callback, context, volume == nullptr ? nullptr : &volume->handle,
                            Kind::Volume);
        });
        if (volume != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 4, volume, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_StorageDevice_OpenFormat(QS_StorageDevice* device, uint32_t* fileSystems,
                                               QS_ProgressCallback callback, void* context, QS_Format* format)
{
    return RunExport([&] {
        ApiCallTrace("QS_StorageDevice_OpenFormat(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(device),
                     Peek(fileSystems), PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context),
                     PointerArg(format));
        const int32_t status = TranslatedBody([&] {
            return OpenBody(device, fileSystems, callback, context, format == nullptr ? nullptr : &format->handle,
                            Kind::Format);
        });
        if (format != nullptr)
            ApiDumpBuffer(LogCategory::Format, 4, format, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Volume_Create(QS_Volume* volume, uint32_t* fileSystems, QS_String* name, uint32_t* access,
                                    QS_ProgressCallback callback, void* context)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_Create(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume),
                     Peek(fileSystems), PointerArg(name), Peek(access),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context));
        DumpStringText(LogCategory::Volume, name, kDumpIn);
        if (fileSystems != nullptr && *fileSystems == 1)
            return int32_t(QS_StorageError_InvalidParameter);
        return CreateBody(volume, fileSystems, 1, name, access, callback, context);
    });
}

extern "C" int32_t QS_Format_Create(QS_Format* format, uint32_t* fileSystems, uint32_t* formatType, QS_String* name,
                                    uint32_t* access, QS_ProgressCallback callback, void* context)
{
    return RunExport([&] {
        ApiCallTrace("QS_Format_Create(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(format),
                     Peek(fileSystems), Peek(formatType), PointerArg(name), Peek(access),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context));
        DumpStringText(LogCategory::Format, name, kDumpIn);
        if (formatType == nullptr || *formatType == 0)
            return int32_t(QS_StorageError_InvalidParameter);
        QS_Volume asVolume{format == nullptr ? 0u : format->handle};
        return CreateBody(format == nullptr ? nullptr : &asVolume, fileSystems, *formatType, name, access, callback,
                          context);
    });
}

extern "C" int32_t QS_Volume_Mount(QS_Volume* volume, uint32_t* access, QS_ProgressCallback callback, void* context)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_Mount(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), Peek(access),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context));
        return MountBody(volume, access, callback, context);
    });
}

extern "C" int32_t QS_Volume_Prepare(QS_Volume* volume, QS_ProgressCallback callback, void* context,
                                     uint32_t* closeMode, uint32_t* flushFlags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_Prepare(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context), Peek(closeMode),
                     Peek(flushFlags));
        return PrepareBody(volume, callback, context, closeMode, flushFlags);
    });
}

extern "C" int32_t QS_Volume_Flush(QS_Volume* volume, QS_ProgressCallback callback, void* context,
                                   uint32_t* closeMode, uint32_t* flushFlags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_Flush(0x%08x, 0x%08x, 0x%08x, %d, %d)", PointerArg(volume),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context),
                     static_cast<int>(Peek(closeMode)), static_cast<int>(Peek(flushFlags)));
        return FlushBody(volume, callback, context, closeMode, flushFlags);
    });
}

extern "C" int32_t QS_Volume_Close(QS_Volume* volume)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_Close(0x%08x)", PointerArg(volume));
        if (volume == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        return UnregisterVolumeHandle(&volume->handle) ? 0 : int32_t(QS_StorageError_InvalidParameter);
    });
}

extern "C" int32_t QS_Format_Close(QS_Format* format)
{
    return RunExport([&] {
        ApiCallTrace("QS_Format_Close(0x%08x)", PointerArg(format));
        const uint32_t handle = format != nullptr ? format->handle : 0;
        // The same record: a format handle is a volume handle with another planner.
        const int32_t status = QS_Volume_Close(reinterpret_cast<QS_Volume*>(format));
        // The source image a project description opened for the format ends with it.
        if (handle != 0)
            CloseProjectImageVolume(handle);
        return status;
    });
}
