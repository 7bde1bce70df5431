// The disc copy of the C interface. The engine's copy job does the copying; this body opens the
// devices, checks what can be checked before a block moves, hands the copy option words and the
// used areas of the source to the job and follows the job once a second, reporting per target.
#include "api/DiscCopy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/ApiLog.h"
#include "api/DeviceContext.h"
#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/DeviceTickle.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "core/Locks.h"
#include "core/TextConversion.h"
#include "devicemanager/Drive.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/MediaInfo.h"
#include "engine/copy/JobCopy.h"
#include "api/image/CopyImageWithJob.h"
#include "api/image/ImageJobPath.h"
#include "streams/StreamVolume.h"
#include "platform/HostFiles.h"
#include "streams/VolumeParms.h"

namespace Api {

namespace {

using DeviceManager::DeviceRecord;
using DeviceManager::EngineCalls;
using DeviceManager::EngineSucceeded;
using DeviceManager::GetEngineCalls;

constexpr uint32_t kOpenShared = 3;
// Joined to the low bits of an open mode: a source drive opens with 0x80000003, while a source
// image opens with plain 3.
constexpr uint32_t kOpenForCopy = 0x80000000;
constexpr uint32_t kJobRunning = 1;
// Has bits above the low 16, so CopyDisc translates it as an error instead of returning 0.
constexpr uint32_t kPollFailed = 0x20005;
constexpr uint32_t kMediaTypeProperty = 30;
constexpr uint32_t kTargetKeptProperty = 0x10001;
constexpr uint64_t kUnknownImageMediaType = 0x100;

void SleepASecond()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

CopyPollPause& PollPause()
{
    // A function-local static, so the default is in place before the first poll or the first
    // replacement, whichever comes first.
    static CopyPollPause pause = &SleepASecond;
    return pause;
}

// An empty path counts as missing without asking the host; a folder counts as existing.
bool Exists(const std::string& path)
{
    platform::HostAttributeData data;
    return !path.empty() && platform::GetHostAttributes(path, data);
}

bool IsFolder(const std::string& path)
{
    platform::HostAttributeData data;
    return !path.empty() && platform::GetHostAttributes(path, data) &&
           (data.attributes & platform::kHostAttributeDirectory) != 0;
}

// The folder a new image file goes into exists (a root has none to check).
bool ParentFolderExists(const std::string& path)
{
    // For "/a/b.img" the folder "/a" is checked; "b.img" and "/b.img" pass unchecked.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    return IsFolder(path.substr(0, slash));
}

// Either value is enough: copy kind 1 with read mode 7 goes the job way too. CopyDisc asks this
// first, so kinds 7 and 8 do not get as far as AcceptedCopyKind.
bool IsJobDescriptionCopy(uint32_t readMode, uint32_t copyKind)
{
    switch (copyKind) {
    case 0x100:
    case 0x200:
    case 0x300:
    case 0x301:
    case 7:
    case 8:
        return true;
    default:
        return readMode == 7 || readMode == 8;
    }
}

bool AcceptedCopyKind(uint32_t copyKind)
{
    return (copyKind >= 1 && copyKind <= 6) || copyKind == 9;
}

// What a copy holds of one device: the record it opened or shares, and the context it reports
// the record's media handle through.
struct CopyDevice
{
    // Keeps the record alive while the job works on raw pointers to it. For an image that is
    // already open this is the context's own record, shared and not opened twice.
    std::shared_ptr<DeviceRecord> record;
    // Set last, once the open has succeeded. OpenTarget reads the source's to find out whether a
    // target is the same drive.
    DeviceContextRef context;
};

// Each target's handle is stored before the job starts, because the progress records name their
// target by media handle and ReportCopyProgress turns that into the client's handle number.
void SetContextMediaHandle(DeviceContext& context, uint32_t handle)
{
    CommonMutexLock lock(GetRegistryMutex());
    context.mediaHandle = handle;
}

// The source's record: a drive opened for the copy, or the image file (the context's own record
// when it is open on the same path).
int32_t OpenSource(const DeviceAccess& access, uint32_t readMode, CopyDevice& out,
                   const std::string* imagePath = nullptr)
{
    // The context must not be empty, and CopyDisc has already refused folders, so whatever is not
    // a drive here is an image file.
    DeviceContext& context = *access.context;
    if (context.kind == DeviceKind::Drive) {
        out.record = DeviceManager::OpenDriveDevice(context.engineDeviceHandle, kOpenForCopy | kOpenShared, true);
    } else {
        const std::u16string path = Utf8ToWide(imagePath != nullptr ? *imagePath : context.path);
        // The paths are compared as wide strings. An image named by a job description usually
        // differs from the context's path and then gets a record of its own.
        if (context.deviceRecord && context.deviceRecord->imagePath == path)
            out.record = context.deviceRecord;
        else
            out.record = DeviceManager::OpenImageFileDevice(path, kOpenShared, readMode);
    }
    if (!out.record || out.record->mediaHandle == DeviceManager::kNoMediaHandle)
        return QS_StorageError_InvalidHandle;
    out.context = access.context;
    return 0;
}

// The used areas of the source, so that only they are copied; empty for a plain copy.
void PrepareSmartCopy(DeviceRecord& source, StreamFS::RealtimeCopyExtentList& extents, uint32_t& volumeSize)
{
    extents.clear();
    volumeSize = 0;
    StreamFS::TrackList tracks;
    for (const auto& track : source.mediaInfo->CopyTracks())
        tracks.push_back(track);
    try {
        // Failing to list the used areas does not fail the copy: a false result or an exception
        // empties the list, and RunDiscCopyJob then gives the job no extents at all.
        if (!StreamVolume::GetMediaUsageList(source.mediaStream, tracks, extents, volumeSize, nullptr))
            extents.clear();
    } catch (...) {
        extents.clear();
    }
}

// Matters only for an image file that does not exist yet. Read mode 2 gives 2, which OpenTarget
// raises to 3 for the new file; every other mode gives 6.
uint32_t ImageFlagsForTargets(uint32_t readMode)
{
    return readMode == 2 ? 2 : 6;
}

// One target opened into `out`; `skipped` when a drive target has no medium to take part.
int32_t OpenTarget(const QS_StorageDevice& target, const CopyDevice& source, uint32_t readMode, uint32_t copyKind,
                   CopyDevice& out, bool& skipped)
{
    skipped = false;
    const DeviceAccess access = LookUpDevice(&target);
    if (!access.context || access.context->kind == DeviceKind::Folder)
        return QS_StorageError_InvalidParameter;
    DeviceContext& context = *access.context;
    const bool image = context.kind == DeviceKind::ImageFile;
    if (!image && !access.drive)
        return QS_StorageError_InvalidParameter;
    // Compares engine device handles and not client records, so a second client handle with the
    // same engine device is refused as well.
    if (!image && source.context->kind == DeviceKind::Drive &&
        context.engineDeviceHandle == source.context->engineDeviceHandle)
        return QS_StorageError_InvalidParameter;
    uint32_t imageFlags = ImageFlagsForTargets(readMode);
    // Kind 2 needs a drive whose media information reports test writes; an image target passes
    // without that test. Every other kind only has to be an accepted one.
    if (copyKind == 2) {
        DeviceManager::MediaInfo* info = image ? context.mediaInfo : access.drive->GetMediaInfo();
        if (!image && (info == nullptr || !info->SupportsTestWrite()))
            return QS_StorageError_InvalidParameter;
    } else if (!AcceptedCopyKind(copyKind)) {
        return QS_StorageError_InvalidParameter;
    }
    // Kinds 3 and 4 open the target with 0x80000003, the others with 0x80000001.
    const uint32_t openMode = kOpenForCopy | ((copyKind == 3 || copyKind == 4) ? 3u : 1u);
    EngineCalls& engine = GetEngineCalls();
    if (image) {
        if (!Exists(context.path)) {
            // Checked before the open, so that a missing folder gets its own error and not the
            // general invalid handle.
            if (!ParentFolderExists(context.path))
                return QS_StorageError_FolderNotFound;
            if (imageFlags == 2)
                imageFlags = 3;
            out.record = DeviceManager::OpenImageFileDevice(Utf8ToWide(context.path), openMode, imageFlags);
        } else {
            if (!context.deviceRecord)
                return QS_StorageError_InvalidHandle;
            // An existing image is reopened through the record its context already holds, so the
            // copy and the context go on sharing one record. The image flags worked out above play
            // no part here.
            context.deviceRecord->Reopen(openMode);
            out.record = context.deviceRecord;
        }
        if (!out.record || out.record->mediaHandle == DeviceManager::kNoMediaHandle)
            return QS_StorageError_InvalidHandle;
        SetContextMediaHandle(context, out.record->mediaHandle);
        // An image target takes over the source's media type, except for kinds 3 and 4. When the
        // source's type cannot be read, the target keeps the one it has.
        if (copyKind != 3 && copyKind != 4) {
            uint64_t type = 0;
            uint32_t length = 0;
            if (EngineSucceeded(engine.GetMediaProperty(source.record->mediaHandle, kMediaTypeProperty, 8, &type,
                                                        &length, 0, 0)))
                engine.SetMediaProperty(out.record->mediaHandle, kMediaTypeProperty, 8, &type, 0, 0);
        }
    } else {
        out.record = DeviceManager::OpenDriveDevice(context.engineDeviceHandle, openMode, true);
        const uint32_t handle = out.record ? out.record->mediaHandle : DeviceManager::kNoMediaHandle;
        // Stored even when there is no medium, so the context does not go on naming a handle from
        // an earlier open.
        SetContextMediaHandle(context, handle);
        // No medium is not an error: CopyDisc leaves this target out and carries on with the rest.
        // The context in `out` stays empty.
        if (handle == DeviceManager::kNoMediaHandle) {
            skipped = true;
            return 0;
        }
        if (copyKind != 3 && copyKind != 4 && out.record->mediaStream) {
            uint32_t value = 0;
            uint32_t length = 0;
            // Unlike an image's media type, this value comes from the target itself: it is read
            // through the target's stream and set on the same handle through the engine.
            if (out.record->mediaStream->GetMediaProperty(kTargetKeptProperty, 4, &value, &length) == 0)
                engine.SetMediaProperty(handle, kTargetKeptProperty, 4, &value, 0, 0);
        }
    }
    out.context = access.context;
    return 0;
}

} // namespace

CopyPollPause SetCopyPollPause(CopyPollPause pause)
{
    CopyPollPause before = PollPause();
    // Null brings back the one-second sleep. A caller that installs a pause for a while passes the
    // returned one back afterwards.
    PollPause() = pause != nullptr ? pause : &SleepASecond;
    return before;
}

uint32_t PollCopyJobProgress(uint32_t job, const std::vector<DeviceRecord*>& targets, CopyProgressFunction progress,
                             void* progressContext)
{
    DeviceManager::EngineCalls& engine = GetEngineCalls();
    const size_t n = targets.size();
    // At least one element each, so the engine gets a real buffer even without targets: 4 bytes
    // for none or one, 12 for three. Without targets the reporting loop below has no rounds, so
    // `progress` is not called and cannot cancel the job.
    std::vector<uint32_t> done(n ? n : 1), status(n ? n : 1), extra(n ? n : 1);
    uint32_t state = kJobRunning;
    bool aborted = false;
    do {
        PollPause()();
        // Only a failed read of the state ends the polling; the results of the other reads are not
        // checked. The job is left open here, and RunDiscCopyJob closes it.
        if (!DeviceManager::EngineSucceeded(engine.GetJobProperty(job, 1, 4, &state, nullptr)))
            return kPollFailed;
        const auto bytes = uint32_t(done.size() * 4);
        engine.GetJobProperty(job, 9, bytes, done.data(), nullptr);
        engine.GetJobProperty(job, 2, bytes, status.data(), nullptr);
        engine.GetJobProperty(job, 20, bytes, extra.data(), nullptr);
        uint32_t total = 0, operation = 0, extra1 = 0, extra2 = 0;
        engine.GetJobProperty(job, 10, 4, &total, nullptr);
        engine.GetJobProperty(job, 3, 4, &operation, nullptr);
        engine.GetJobProperty(job, 14, 4, &extra1, nullptr);
        engine.GetJobProperty(job, 19, 4, &extra2, nullptr);
        // In a do-while loop this jumps to the condition, so a job without a progress function is
        // still followed to its end.
        if (progress == nullptr)
            continue;
        // A context that is not null must be a CopyProgressContext, whatever progress function is
        // passed. Its one record serves all targets in turn: it is filled and reported for one
        // target before the next overwrites it.
        auto* copy = static_cast<CopyProgressContext*>(progressContext);
        for (size_t i = 0; i < n; ++i) {
            if (copy != nullptr) {
                QS_DeviceProgress& record = copy->record;
                record.total = total;
                record.operation = operation;
                record.extra[0] = extra1;
                record.extra[1] = extra2;
                record.device = targets[i]->mediaHandle;
                // Words below 0x10000 are no errors and are reported as 0; from 0x10000 up they
                // are translated.
                record.status = static_cast<uint32_t>(status[i] >= 0x10000 ? TranslateQorError(status[i]) : 0);
                record.done = done[i];
                record.extra[2] = extra[i];
            }
            // Only bits 16 to 19 decide: 0x60005 matches, 0x20005 does not. The sense word is
            // split from its highest byte down, so 0x01020304 is stored as 1, 2, 3, 4.
            if ((status[i] & 0xF0000) == 0x60000 && targets[i]->mediaStream) {
                uint32_t sense = 0;
                if (DeviceManager::EngineSucceeded(engine.GetMediaError(targets[i]->mediaHandle, &sense)))
                    targets[i]->mediaStream->SetLastSense(uint8_t(sense >> 24), uint8_t(sense >> 16),
                                                          uint8_t(sense >> 8), uint8_t(sense));
            }
            // The call comes before the test of `aborted`, so the client still gets reports after
            // it cancelled, while the engine is told to abort only once. The loop then goes on
            // until the job has left the running state.
            if (progress(done[i], total, progressContext) && !aborted) {
                aborted = true;
                engine.AbortJob(job);
            }
        }
    } while (state == kJobRunning);
    return state;
}

uint32_t RunDiscCopyJob(DeviceRecord& source, const std::vector<DeviceRecord*>& targets, uint32_t copyKind,
                        const uint32_t (&optionWords)[3], uint32_t copyOption,
                        const StreamFS::RealtimeCopyExtentList& extents, uint32_t volumeSize,
                        CopyProgressFunction progress, void* progressContext)
{
    DiscCopy::InstallJobCopy();
    DeviceManager::EngineCalls& engine = GetEngineCalls();
    std::vector<uint32_t> handles;
    // The order must match `targets`: the poll reads the engine's per-target words by index and
    // takes word i as that of targets[i].
    for (DeviceRecord* target : targets)
        handles.push_back(target->mediaHandle);
    uint32_t job = 0;
    const uint32_t opened = engine.OpenJob(uint32_t(handles.size()), handles.data(), &job);
    if (!DeviceManager::EngineSucceeded(opened))
        return opened;
    if (!extents.empty())
        engine.SetJobProperty(job, 12, uint32_t(extents.size() * sizeof(StreamFS::RealtimeCopyExtent)),
                              extents.data());
    if (volumeSize != 0)
        engine.SetJobProperty(job, 11, 4, &volumeSize);
    // Word 0 goes to property 13, word 1 to 17 and word 2 to 18. A zero word is not sent, which
    // leaves that property as the engine has it.
    const uint32_t optionIds[3] = {13, 17, 18};
    for (int i = 0; i < 3; ++i)
        if (optionWords[i] != 0)
            engine.SetJobProperty(job, optionIds[i], 4, &optionWords[i]);
    const uint64_t buffers[2] = {0x1000000, 0x10000};
    engine.SetJobProperty(job, 8, sizeof buffers, buffers);
    uint32_t companion = 0;
    if (copyOption != 0) {
        DeviceManager::MediaInfo* first = targets.empty() ? nullptr : targets[0]->mediaInfo;
        // With a copy option set, this is the first target's track count but at least 1: five
        // tracks give 5, none or no media information gives 1. Without an option it stays 0.
        companion = first != nullptr ? std::max<uint32_t>(first->trackCount, 1) : 1;
    }
    uint32_t status = engine.JobCopy(job, source.mediaHandle, copyKind, 0, copyOption, companion);
    // 1 means the job is running and has to be polled; any other value is already the final
    // status.
    if (status == 1)
        status = PollCopyJobProgress(job, targets, progress, progressContext);
    engine.CloseJob(job);
    // Done whatever the status, so a failed or cancelled copy also leaves its image targets with
    // their write flags set.
    for (DeviceRecord* target : targets)
        if (target->mediaInfo != nullptr && target->mediaInfo->IsImageBacked())
            target->mediaInfo->SetImageWriteFlags();
    return status;
}

int32_t CopyDisc(QS_StorageDevice* source, uint32_t readMode, uint32_t copyKind, uint32_t copyOption,
                 uint32_t targetCount, QS_StorageDevice* targets, QS_ProgressCallback callback, void* context)
{
    // The copy driven by a job description (or an image named by the target) is the engine's;
    // nothing of the source is opened here.
    if (IsJobDescriptionCopy(readMode, copyKind))
        return CopyImageWithJob(targets, readMode == 0 ? 2 : readMode, copyKind, targetCount, callback, context);
    if (targetCount != 0 && targets == nullptr)
        return QS_StorageError_InvalidParameter;
    const DeviceAccess access = LookUpDevice(source);
    if (!access.context || access.context->kind == DeviceKind::Folder)
        return QS_StorageError_InvalidParameter;
    if (access.context->kind == DeviceKind::Drive && !access.drive)
        return QS_StorageError_DeviceNotReady;
    // A missing source image names its image through a job description of the first target.
    std::string namedImage;
    // The job description hangs on the first target, so a missing source image needs at least one
    // target. The image it names must exist too; OpenSource then opens that path in place of the
    // context's own.
    if (access.context->kind == DeviceKind::ImageFile && !Exists(access.context->path)) {
        if (targetCount == 0)
            return QS_StorageError_InvalidParameter;
        const std::string job = QsString::ToString(&targets[0].jobPath);
        if (!Exists(job))
            return QS_StorageError_FileNotFound;
        if (!LookUpDevice(&targets[0]).drive && targets[0].name.size == 0)
            return QS_StorageError_InvalidParameter;
        ImageTransfer::JobHolder holder;
        if (const int32_t status = ImageTransfer::ReadImagePathFromJob(job, &targets[0], &holder.record, namedImage))
            return status;
        if (!Exists(namedImage))
            return QS_StorageError_FileNotFound;
    }
    CopyDevice from;
    if (const int32_t status = OpenSource(access, readMode, from, namedImage.empty() ? nullptr : &namedImage))
        return status;
    StreamFS::RealtimeCopyExtentList extents;
    uint32_t volumeSize = 0;
    if (from.record->mediaStream && from.record->mediaInfo != nullptr) {
        DeviceManager::MediaInfo& info = *from.record->mediaInfo;
        // A blank source is refused before any target is opened, so no target has been touched by
        // then.
        if (info.IsBlank())
            return QS_StorageError_InvalidOperation;
        if (info.IsImageBacked() && info.GetMediaType() == 0 &&
            (info.imageFlags == 1 || (info.imageFlags >= 3 && info.imageFlags <= 5)))
            info.SetMediaType(kUnknownImageMediaType);
        PrepareSmartCopy(*from.record, extents, volumeSize);
    }
    // `opened` owns what `records` points to, so it has to outlive the job. Growing the vector
    // moves only the shared pointers, not the records. An early return gives up the shares taken
    // so far.
    std::vector<CopyDevice> opened;
    std::vector<DeviceRecord*> records;
    for (uint32_t i = 0; i < targetCount; ++i) {
        CopyDevice to;
        bool skipped = false;
        if (const int32_t status = OpenTarget(targets[i], from, readMode, copyKind, to, skipped))
            return status;
        if (skipped)
            continue;
        records.push_back(to.record.get());
        opened.push_back(std::move(to));
    }
    // Without targets the client's copy kind is replaced, so it is not checked either.
    if (targetCount == 0)
        copyKind = 9;
    // The type matters: ReportCopyProgress casts the range's parent to CopyTickleImpl, and with
    // any other reporter it would neither report nor pass on a cancel. Reporter, range and
    // progress block must all live until the job ends.
    CopyTickleImpl reporter(callback, context);
    const Tickler range(&reporter);
    CopyProgressContext progress;
    progress.range = &range;
    // Set once here; the poll fills the other fields and leaves the size alone.
    progress.record.size = sizeof(QS_DeviceProgress);
    uint32_t words[3];
    {
        // The words are copied out and the mutex released before the job runs, so the context is
        // not locked for the length of the copy.
        CommonMutexLock lock(DeviceContext::GetMutex(access.context.get()));
        for (int i = 0; i < 3; ++i)
            words[i] = access.context->copyOptions[i];
    }
    const uint32_t status = RunDiscCopyJob(*from.record, records, copyKind, words, copyOption, extents, volumeSize,
                                           &ReportCopyProgress, &progress);
    {
        // The option words count for one copy. A return before the job, such as for a refused
        // target, leaves them in place for the next attempt.
        CommonMutexLock lock(DeviceContext::GetMutex(access.context.get()));
        for (uint32_t& word : access.context->copyOptions)
            word = 0;
    }
    // A final state with nothing in the high 16 bits is success: 2 gives 0, while 0x20005 is
    // translated.
    return (status & 0xFFFF0000) != 0 ? TranslateQorError(status) : 0;
}

} // namespace Api

extern "C" int32_t QS_StorageDevice_Copy(QS_StorageDevice* source, uint32_t readMode, uint32_t copyKind,
                                         uint32_t copyOption, uint32_t targetCount, QS_StorageDevice* targets,
                                         QS_ProgressCallback callback, void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_Copy(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(source), Api::DeviceKindArg(source), readMode, copyKind, copyOption,
                          targetCount, Api::PointerArg(targets), Api::PointerArg(reinterpret_cast<void*>(callback)),
                          Api::PointerArg(context));
        if (source != nullptr && source->kind != 0 && source->name.buffer != nullptr && source->name.size > 0)
            Api::ApiDumpBuffer(Api::LogCategory::Device, uint32_t(source->name.size), source->name.buffer,
                               Api::kDumpIn);
        // Null targets with a count above 0 are skipped here and refused by CopyDisc. Logging
        // comes first, so refused calls appear in the log as well.
        for (uint32_t i = 0; targets != nullptr && i < targetCount; ++i)
            Api::ApiDumpBuffer(Api::LogCategory::Device, sizeof targets[i], &targets[i], Api::kDumpIn);
        return Api::CopyDisc(source, readMode, copyKind, copyOption, targetCount, targets, callback, context);
    });
}
