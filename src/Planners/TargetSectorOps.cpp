/*
 * Helpers for planners that work at sector or byte positions themselves. The two stream functions
 * share one distance calculation and throw the stream's status on failure, whereas the host-file
 * functions report through their return values. AddHostFileAtSector uses both ways: a status for a
 * missing host file or a taken path, and an exception when the creation itself fails.
 */
#include "Planners/TargetSectorOps.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "devicemanager/media_rt_stream.h"
#include "platform/HostFiles.h"

#include "streams/StreamStatusException.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "qs_storage.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/rt_stream.h"

namespace {

// For position 5000 and unit 2048 the remainder is 904, so the result is 1144, which leads to
// 6144. The outer modulo turns a full unit into 0 for a position that is already aligned.
uint64_t BytesToNextMultiple(uint64_t position, uint32_t unit)
{
    return unit == 0 ? 0 : (unit - position % unit) % unit;
}

// Media property 31: the image format of an image device.
constexpr uint32_t kImageFormatProperty = 31;

} // namespace

bool IsPlainImageTarget(FormatTarget& target)
{
    if (target.GetTargetKind() != kTargetImageFile)
        return false;
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(target, holder);
    uint32_t format = 0;
    uint32_t length = 0;
    // A target without a recorder stream, or a device that does not answer the property, counts as
    // not plain.
    if (recorder == nullptr || recorder->GetMediaProperty(kImageFormatProperty, sizeof format, &format, &length) != 0)
        return false;
    return format == 1 || format == 3 || format == 4 || format == 5;
}

uint64_t HostFileLength(const std::string& path)
{
    const FileSpec file(path);
    return file.Exists() ? file.GetSize() : 0;
}

bool CutHostFileBackTo(const std::string& path, uint64_t length)
{
    // A missing file has length 0 and so succeeds here without being opened; this function never
    // lengthens a file.
    if (HostFileLength(path) <= length)
        return true;
    // The image's medium keeps the file open for writing; this open shares it.
    const platform::HostFile file =
        platform::OpenHostFile(path, platform::kHostAccessRead | platform::kHostAccessWrite,
                               platform::kHostShareRead | platform::kHostShareWrite,
                               platform::HostDisposition::OpenExisting, false);
    if (file == platform::kInvalidHostFile)
        return false;
    // The result is kept so that the handle is closed whether or not the cut worked.
    const bool cut = platform::SetHostFileSize(file, length);
    platform::CloseHostFile(file);
    return cut;
}

void AlignStreamReadPosition(rt_stream& stream, uint32_t unit)
{
    const uint64_t skip = BytesToNextMultiple(stream.GetReadPosition(), unit);
    if (skip != 0 && stream.SkipRead(skip) != 0)
        throw MakeStreamStatusException(stream);
}

void PadStreamWritePosition(rt_stream& stream, uint32_t unit)
{
    const uint64_t pad = BytesToNextMultiple(stream.GetWritePosition(), unit);
    if (pad != 0 && stream.WriteZeros(pad) != 0)
        throw MakeStreamStatusException(stream);
}

uint32_t GetFileSizeInSectors(const std::string& volumePath, const Volume& volume)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, volumePath, volume);
    StreamFS::StreamFileInfo info;
    spec.GetFileInfo(info);
    // Rounds up: 4097 bytes give 3 sectors, and an empty file gives 0.
    return static_cast<uint32_t>((info.size + 2047) / 2048);
}

int32_t AddHostFileAtSector(const FileSpec& hostFile, const std::string& volumePath, uint32_t startSector,
                            const Volume& volume)
{
    if (!hostFile.Exists())
        return QS_StorageError_FileNotFound;
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, volumePath, volume);
    // Checking this before the creation also protects the cleanup below, which deletes whatever is
    // at the path: an existing file has already been turned away here.
    if (spec.Exists())
        return QS_StorageError_FileExists;
    try {
        spec.CreateFromFile(hostFile, hostFile.GetSize(), startSector, 2048, 0);
    } catch (...) {
        // What the failed creation left at the path goes; the failure travels on.
        try {
            // An exception from the cleanup is swallowed, so the caller gets the creation's own
            // failure.
            if (spec.Exists())
                spec.Delete();
        } catch (...) {
        }
        throw;
    }
    return 0;
}
