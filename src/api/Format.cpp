/*
 * Answers the format-handle calls of the C interface. An export writes its call line and dumps
 * inside RunExport; apart from the project open, which is refused on the spot, it hands the work
 * to a Format* body. That body finds the volume context behind the handle, locks the context's
 * mutex, checks its state and, for properties and layer breaks, passes the request to the
 * context's planner. Setting project properties also opens an image-file volume and notes it in a
 * map shared by all formats, under the registry mutex. CloseProjectImageVolume takes it out of
 * that map and closes it.
 */
#include "api/Format.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "Planners/Planner.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "core/ApiLog.h"
#include "api/ExportFrame.h"
#include "api/VolumeBody.h"
#include "api/VolumeContext.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "core/Locks.h"
#include "core/TextConversion.h"
#include "filesystem/FileSpec.h"
#include "xml/JobDescription.h"

namespace Api {

namespace {

// The checks every planner-facing format body makes under the context's mutex: a mounted or
// created context that is not read only.
int32_t CheckWorkingFormat(const VolumeContext& context)
{
    // The state is tested before the access flags, so a context with no volume answers
    // InvalidOperation even when its read-only bit is set.
    if (context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    // Bit 0 alone decides: flags 0x5 are refused, flags 0x4 pass.
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    return 0;
}

// The format-handle number and the image-file volume its project properties opened.
std::map<uint32_t, uint32_t>& ProjectImageVolumes()
{
    // Built on first use. Callers hold the registry mutex for as long as they use the returned
    // reference, because formats with different context mutexes share this one map.
    static std::map<uint32_t, uint32_t> volumes;
    return volumes;
}

// The request record of a project: its kind, then the format's handle number.
struct ProjectJobRequest
{
    // Must stay the first member: the job reader is given the address of this header, and the
    // handle number is found by its place behind it.
    JobRequestHeader header{JobKind_Project};
    uint32_t formatHandle = 0;
};

// The job record, destroyed however the call ends.
struct JobRecordHolder
{
    // The reader fills the pointer in later through its address. Deleting a null pointer does
    // nothing, so a call that ends before a record exists needs no special case. Copying is barred
    // because two holders would delete the same record.
    JobRecordHolder() { ResetJobRecord(&record); }
    ~JobRecordHolder() { delete record; }
    JobRecordHolder(const JobRecordHolder&) = delete;
    JobRecordHolder& operator=(const JobRecordHolder&) = delete;
    JobDescription* record = nullptr;
};

// Goes straight to the planner with a four-byte value and zero extras, without the handle look-up,
// locking and checks of FormatSetProperty. The caller must already hold the context's mutex and
// know that the planner exists.
int32_t SetU32Property(VolumeContext& context, uint32_t id, uint32_t value)
{
    return context.planner->SetProperty(context, id, sizeof value, &value, 0, 0, 0);
}

// 0 stands for no volume. The handle is a copy, so whatever the unregister call does to it does
// not reach the caller's variable.
void CloseImageVolume(uint32_t handle)
{
    if (handle != 0)
        UnregisterVolumeHandle(&handle);
}

// Source paths are copied into a record of this many bytes, NUL included.
constexpr size_t kSourcePathCapacity = 256;

} // namespace

// Safe to call for a format without an image volume: the look-up finds nothing, the handle stays 0
// and nothing is closed. A second call for the same format ends the same way.
void CloseProjectImageVolume(uint32_t formatHandle)
{
    uint32_t image = 0;
    {
        // The lock covers just the map. The entry is removed under it and the volume is closed
        // after the block ends, so the close does not run with this lock held, and no other thread
        // can pick up the same handle from the map.
        CommonMutexLock lock(GetRegistryMutex());
        auto& volumes = ProjectImageVolumes();
        if (auto found = volumes.find(formatHandle); found != volumes.end()) {
            image = found->second;
            volumes.erase(found);
        }
    }
    CloseImageVolume(image);
}

// Reads the job description, passes its settings to the planner, opens its source as an image-file
// volume and gives the planner that volume's handle. The context's mutex is held throughout, so
// two calls for one format cannot mix their steps.
int32_t FormatSetProjectProperties(const QS_Format* format, const QS_String* jobPath)
{
    const VolumeContextRef context = FindVolumeContextForHandle(format);
    if (context == nullptr || jobPath == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (const int32_t refused = CheckWorkingFormat(*context); refused != 0)
        return refused;
    if (!context->planner || !context->volume)
        return QS_StorageError_InvalidOperation;

    JobRecordHolder job;
    ProjectJobRequest request;
    request.formatHandle = context->handleNumber;
    if (const int32_t status =
            ReadJobDescription(ConvertUtf8ToWide(QsString::ToString(jobPath)), &request.header, &job.record))
        return status;

    if (const int32_t status = SetU32Property(*context, 0x1002, context->volume->GetVolumeParmsPtr()->zoneSize))
        return status;
    // Flags of 0 are not sent, which leaves the planner's property 0x1003 as it was.
    if (job.record->jobFlags != 0)
        if (const int32_t status = SetU32Property(*context, 0x1003, job.record->jobFlags))
            return status;

    // A reference into the job record, valid while the holder lives.
    const std::string& source = job.record->sourcePath;
    if (source.empty() || !FileSpec(source).Exists())
        return QS_StorageError_InvalidParameter;
    // The string record points into this stack buffer, so both must outlive the call that opens
    // the volume. With 256 bytes, the longest path that fits has 255 bytes and its NUL.
    char buffer[kSourcePathCapacity] = {};
    QS_String record{QS_StringType_Utf8, 0, sizeof buffer, buffer};
    uint32_t length = 0;
    if (const int32_t status = QsString::AssignFromString(&record, source, &length))
        return status;

    // A later call replaces the image volume of an earlier one.
    CloseProjectImageVolume(context->handleNumber);
    uint32_t image = 0;
    if (const int32_t status = OpenImageFileVolume(&record, &image))
        return status;
    // The new volume is not in the map yet, so a refusal by the planner has to close it here; no
    // later call would find it.
    if (const int32_t status = SetU32Property(*context, 2, image)) {
        CloseImageVolume(image);
        return status;
    }
    // From here the map keeps the handle for CloseProjectImageVolume. The format's earlier entry
    // was erased above, so this assignment does not overwrite the handle of an open volume. The
    // registry mutex is taken inside the context's mutex, the same order as in that earlier close.
    CommonMutexLock registry(GetRegistryMutex());
    ProjectImageVolumes()[context->handleNumber] = image;
    return 0;
}

// A null string, a null buffer or a size of 0 writes no dump.
void DumpStringText(uint32_t category, const QS_String* string, uint8_t direction)
{
    if (string != nullptr && string->buffer != nullptr && string->size != 0)
        ApiDumpBuffer(category, static_cast<uint32_t>(string->size), string->buffer, direction);
}

// Read-only access is not tested here: a read-only context answers NotImplemented, and one with no
// volume InvalidOperation.
int32_t FormatSaveProject(const QS_Format* format)
{
    const VolumeContextRef context = FindVolumeContextForHandle(format);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    // Projects are neither saved nor opened by this library.
    return context->state == kVolumeStateNone ? QS_StorageError_InvalidOperation : QS_StorageError_NotImplemented;
}

int32_t FormatGetProperty(const QS_Format* format, const uint32_t* id, uint32_t size, void* buffer,
                          uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    const VolumeContextRef context = FindVolumeContextForHandle(format);
    // The length pointer is missing from this test because it may be null; a local then takes the
    // length.
    if (context == nullptr || size == 0 || buffer == nullptr || id == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (const int32_t refused = CheckWorkingFormat(*context); refused != 0)
        return refused;
    if (!context->planner)
        return QS_StorageError_InvalidOperation;
    // The planner requires somewhere to put the length.
    uint32_t ignored = 0;
    return context->planner->GetProperty(*context, *id, size, buffer, length != nullptr ? length : &ignored, extra1,
                                         extra2, extra3);
}

int32_t FormatSetProperty(const QS_Format* format, const uint32_t* id, uint32_t size, const void* value,
                          uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    const VolumeContextRef context = FindVolumeContextForHandle(format);
    if (context == nullptr || size == 0 || value == nullptr || id == nullptr)
        return QS_StorageError_InvalidParameter;
    // Declared after the context reference, so the mutex is released before the reference goes. An
    // exception from the planner also releases it on the way out to the export's frame, which
    // turns it into a status.
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (const int32_t refused = CheckWorkingFormat(*context); refused != 0)
        return refused;
    if (!context->planner)
        return QS_StorageError_InvalidOperation;
    return context->planner->SetProperty(*context, *id, size, value, extra1, extra2, extra3);
}

int32_t FormatGetLayerBreakRange(const QS_Format* format, QS_String* firstFile, uint32_t* firstOffset,
                                 QS_String* lastFile, uint32_t* lastOffset)
{
    const VolumeContextRef context = FindVolumeContextForHandle(format);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (const int32_t refused = CheckWorkingFormat(*context); refused != 0)
        return refused;
    // Only the video-disc planners place a layer break; every other format has none to offer.
    auto* video = dynamic_cast<DVDPlanner*>(context->planner.get());
    // The cast also yields null when there is no planner at all, so that case needs no test of its
    // own. The offsets are checked afterwards: another kind of format answers InvalidOperation
    // even when they are null.
    if (video == nullptr || !context->volume)
        return QS_StorageError_InvalidOperation;
    if (firstOffset == nullptr || lastOffset == nullptr)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody(
        [&] { return video->GetLayerBreakRange(*context->volume, firstFile, firstOffset, lastFile, lastOffset); });
    return QS_StorageError_InvalidOperation;
}

} // namespace Api

extern "C" int32_t QS_OpenFormatProject(QS_String* projectPath, void* reserved)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_OpenFormatProject(0x%08x, 0x%08x)", Api::PointerArg(projectPath),
                          Api::PointerArg(reserved));
        Api::DumpStringText(Api::LogCategory::Format, projectPath, Api::kDumpIn);
        return static_cast<int32_t>(QS_StorageError_NotImplemented);
    });
}

extern "C" int32_t QS_Format_SaveProject(QS_Format* format, QS_String* projectPath)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_SaveProject(0x%08x, 0x%08x)", Api::PointerArg(format),
                          Api::PointerArg(projectPath));
        // The path is not passed on; it appears just in the log.
        const int32_t status = Api::FormatSaveProject(format);
        Api::DumpStringText(Api::LogCategory::Format, projectPath, Api::kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Format_GetProperty(QS_Format* format, uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                                         uint32_t* sizeOut, uint32_t extra1, uint32_t extra2, void* extra3,
                                         void* extra4)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_GetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, "
                          "0x%08x)",
                          Api::PointerArg(format), Api::Peek(propertyId), bufferSize, Api::PointerArg(buffer),
                          Api::PointerArg(sizeOut), extra1, extra2, Api::PointerArg(extra3), Api::PointerArg(extra4));
        const int32_t status = Api::FormatGetProperty(format, propertyId, bufferSize, buffer, sizeOut, extra1, extra2,
                                                      reinterpret_cast<uintptr_t>(extra3));
        if (buffer != nullptr) {
            // The reported length is capped at the buffer's size, so that the dump stays inside
            // the caller's memory: with a 16-byte buffer, a length of 4 dumps 4 bytes and a length
            // of 40 dumps 16.
            const uint32_t count = sizeOut != nullptr ? std::min(bufferSize, *sizeOut) : bufferSize;
            Api::ApiDumpBuffer(Api::LogCategory::Format, count, buffer, Api::kDumpOut);
        }
        return status;
    });
}

extern "C" int32_t QS_Format_SetProperty(QS_Format* format, uint32_t* propertyId, uint32_t valueSize,
                                         const void* value, int32_t extra1, int32_t extra2, void* extra3)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_SetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::PointerArg(format), Api::Peek(propertyId), valueSize, Api::PointerArg(value),
                          static_cast<uint32_t>(extra1), static_cast<uint32_t>(extra2), Api::PointerArg(extra3));
        // Dumped ahead of the body's checks, so the log shows the value of a refused call too.
        if (value != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Format, valueSize, value, Api::kDumpIn);
        // The signed extras keep their bits: -1 reaches the planner as 0xffffffff.
        return Api::FormatSetProperty(format, propertyId, valueSize, value, static_cast<uint32_t>(extra1),
                                      static_cast<uint32_t>(extra2), reinterpret_cast<uintptr_t>(extra3));
    });
}

extern "C" int32_t QS_Format_GetLayerBreakRange(QS_Format* format, QS_String* firstFile, uint32_t* firstOffset,
                                                QS_String* lastFile, uint32_t* lastOffset)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_GetLayerBreakRange(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::PointerArg(format), Api::PointerArg(firstFile), Api::Peek(firstOffset),
                          Api::PointerArg(lastFile), Api::Peek(lastOffset));
        const int32_t status = Api::FormatGetLayerBreakRange(format, firstFile, firstOffset, lastFile, lastOffset);
        // The names and offsets are results, so they are dumped after the body, whatever its
        // status; the call line shows the offsets as they were on entry.
        Api::DumpStringText(Api::LogCategory::Format, firstFile, Api::kDumpOut);
        if (firstOffset != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Format, 4, firstOffset, Api::kDumpOut);
        Api::DumpStringText(Api::LogCategory::Format, lastFile, Api::kDumpOut);
        if (lastOffset != nullptr)
            Api::ApiDumpBuffer(Api::LogCategory::Format, 4, lastOffset, Api::kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Format_SetProjectProperties(QS_Format* format, QS_String* jobPath)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_SetProjectProperties(0x%08x, 0x%08x)", Api::PointerArg(format),
                          Api::PointerArg(jobPath));
        Api::DumpStringText(Api::LogCategory::Format, jobPath, Api::kDumpIn);
        return Api::FormatSetProjectProperties(format, jobPath);
    });
}
