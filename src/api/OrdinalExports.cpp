/*
 * Opens an image file as a volume handle, mounts such a volume on one of its folders, and creates
 * files at a chosen block with data from a callback. Each exported C function traces its call
 * inside an export frame and passes the work to its counterpart in Api. Opening registers a
 * context with a planner and a target but no volume; mounting builds the volume and moves the
 * state from none to mounted. Creating a file needs that volume to exist. The calls that take a
 * volume handle hold the context's mutex while they work.
 */
#include "api/OrdinalExports.h"
#include "api/EntryPlacement.h"

#include <memory>
#include <string>

#include "Planners/DataPlanner.h"
#include "Planners/FileTarget.h"
#include "core/ApiLog.h"
#include "api/DeviceSet.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "api/LibraryStartup.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "api/VolumeContext.h"
#include "api/VolumeTickle.h"
#include "core/TextConversion.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/callback_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

namespace Api {

namespace {

// A library exception is translated into the interface's code; anything else reaches the frame.
template <class Body> int32_t Translated(Body&& body)
{
    try {
        // A body can report failure either by returning a status, which passes through unchanged,
        // or by throwing.
        return body();
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    }
}

// The path below the root with one leading separator of its own rule; empty when it names the root.
std::string WithoutLeadingSeparators(const std::string& path)
{
    const FilePath::Separators split(path);
    size_t first = 0;
    while (first < path.size() && split(path[first]))
        ++first;
    // With a slash as separator, "//a/b" skips two characters and gives "/a/b", "a/b" gains a
    // slash, and "/" gives an empty string.
    return first == path.size() ? std::string() : split.Joiner() + path.substr(first);
}

} // namespace

int32_t OpenVolumeImage(const QS_String* imagePath, uint32_t* fileSystems, uint32_t* handle)
{
    // Cleared before the other arguments are checked, so a refused or failed call leaves 0 rather
    // than an old number.
    if (handle != nullptr)
        *handle = 0;
    if (handle == nullptr || fileSystems == nullptr || imagePath == nullptr)
        return QS_StorageError_InvalidParameter;
    return Translated([&] {
        const std::string path = QsString::ToString(imagePath);
        *fileSystems = 0;
        const FileSpec image(path);
        // A missing file is no error: the context is registered with no file systems, and its
        // mount fails later.
        if (!path.empty() && image.Exists() && image.IsFile()) {
            CountedPtr<rt_stream> stream(new universal_file_rt_stream(image, universal_file_rt_stream::kRead));
            *fileSystems |= GetVolumeFileSystemFlags(stream, StreamFS::TrackList());
        }
        // Owned locally until registration, so an exception on the way frees the context and
        // leaves nothing registered.
        auto context = std::make_unique<VolumeContext>();
        auto target = std::make_shared<FileTarget>(path);
        // The planner gets only a raw pointer to the target. The context stores both below, which
        // keeps the target alive beyond this function.
        auto planner = std::make_shared<DataPlanner>(target.get(), *fileSystems);
        // MountFolder refuses a planner whose flags are 0, so what was detected above decides
        // whether this handle can ever be mounted.
        planner->SetFileSystemFlags(*fileSystems);
        context->target = target;
        context->planner = planner;
        context->state = kVolumeStateNone;
        const uint32_t number = AllocateHandleId();
        context->handleNumber = number;
        // The context is moved away here, which is why its number is kept in a local. The caller's
        // handle is set only after registration has succeeded.
        RegisterVolumeContext(std::move(context));
        *handle = number;
        return 0;
    });
}

int32_t CreateFileAtBlock(const QS_Volume* volume, const QS_String* path, uint32_t startBlock, uint64_t size,
                          BlockReadCallback callback, void* callbackContext)
{
    const VolumeContextRef context = FindVolumeContextForHandle(volume);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    // Declared after the context reference, so it is released first and the mutex is never
    // unlocked on a context already let go.
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (size == 0 || callback == nullptr || path == nullptr)
        return QS_StorageError_InvalidParameter;
    // A handle from OpenVolumeImage has no volume until it is mounted, and ends here.
    if (!context->volume)
        return QS_StorageError_InvalidOperation;
    return Translated(
        [&] { return CreateFileAtBlockBody(*context, path, startBlock, size, callback, callbackContext); });
}

int32_t MountFolder(const QS_Volume* volume, const QS_String* folderPath, QS_ProgressCallback callback,
                    void* callbackContext)
{
    const VolumeContextRef context = FindVolumeContextForHandle(volume);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    auto* planner = dynamic_cast<DataPlanner*>(context->planner.get());
    // The state test makes a second mount of the same handle fail. These tests come before the
    // path check, so a mounted volume given a null path answers InvalidOperation.
    if (planner == nullptr || planner->GetFileSystemFlags() == 0 || context->modified ||
        context->state != kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    if (folderPath == nullptr)
        return QS_StorageError_InvalidParameter;
    if (const int32_t status = LockImageFileForReading(*context))
        return status;
    context->accessFlags = 0x1;
    // Must precede the reporter and the mount, which both dereference the volume.
    if (const int32_t status = VolumeContext::MakeStreamVolume(context))
        return status;

    VolumeTickleImpl reporter(*context->volume, nullptr, callback, callbackContext);
    // Mounting fills the first 95 percent of the progress and the folder check the last 5, so a
    // half-done mount shows as 47.5 percent.
    std::vector<Tickler> parts = Tickler(&reporter).SplitByWeights({0.95, 0.05});
    const int32_t status = Translated([&] {
        const std::string folder = QsString::ToString(folderPath);
        // Set before Mount, so the path is already in the volume's parameters when mounting runs.
        context->volume->GetVolumeParmsPtr()->mountPath = ConvertUtf8ToWide(folder);
        context->volume->Mount(&parts[0]);
        const std::string relative = WithoutLeadingSeparators(folder);
        const FileSpec root = context->volume->GetRootFolder();
        // The folder can only be looked up once the tree is mounted. A path naming the root skips
        // the test. On failure the state stays kVolumeStateNone, as it is changed only after this
        // check.
        if (!relative.empty() && !root.GetChild(relative).Exists())
            return static_cast<int32_t>(QS_StorageError_FolderNotFound);
        parts[1].ReportFraction(1.0);
        context->modified = false;
        context->prepared = false;
        context->state = kVolumeStateMounted;
        return 0;
    });
    // Failures from the mount onwards reach the client's callback as well as the return value.
    // Earlier ones are only returned, since no reporter exists yet.
    if (status != 0)
        reporter.ReportStatus(status);
    return status;
}

} // namespace Api

extern "C" int32_t QS_Volume_MountFolder(QS_Volume* volume, QS_String* folderPath, QS_ProgressCallback callback,
                                         void* callbackContext)
{
    return Api::RunExport([&] {
        // Traced before any argument is checked, so refused calls appear in the log too.
        Api::ApiCallTrace("QS_Volume_MountFolder(0x%08x, 0x%08x, 0x%08x, 0x%08x)", Api::PointerArg(volume),
                          Api::PointerArg(folderPath), Api::PointerArg(reinterpret_cast<void*>(callback)),
                          Api::PointerArg(callbackContext));
        return Api::MountFolder(volume, folderPath, callback, callbackContext);
    });
}

extern "C" int32_t QS_OpenVolumeImage(QS_String* imagePath, uint32_t* fileSystems, uint32_t* volumeHandle)
{
    // This call needs no earlier handle, so it may be the first a client makes; the two volume
    // calls use the plain frame.
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_OpenVolumeImage(0x%08x, 0x%08x)", Api::PointerArg(imagePath),
                          Api::PointerArg(volumeHandle));
        return Api::OpenVolumeImage(imagePath, fileSystems, volumeHandle);
    });
}

extern "C" int32_t QS_Volume_CreateFileAtBlock(QS_Volume* volume, QS_String* path, uint32_t startBlock, uint64_t size,
                                               int32_t (*readCallback)(uint64_t, void*, uint32_t, int32_t*, void*),
                                               void* callbackContext)
{
    return Api::RunExport([&] {
        // The format prints 32 bits of the size, so 5 GiB is traced as 1073741824. The call below
        // still passes all 64 bits.
        Api::ApiCallTrace("QS_Volume_CreateFileAtBlock(0x%08x, 0x%08x, %u, %u, 0x%08x, 0x%08x)",
                          Api::PointerArg(volume), Api::PointerArg(path), startBlock, static_cast<uint32_t>(size),
                          Api::PointerArg(reinterpret_cast<void*>(readCallback)), Api::PointerArg(callbackContext));
        return Api::CreateFileAtBlock(volume, path, startBlock, size, readCallback, callbackContext);
    });
}
