// The planner base: the file-system flag word, the volume parameters, the creation-mode tests, the
// base properties, file channels and capacity. Preparing, planning and writing the medium are in
// MediumPreparation.cpp.
#include "Planners/Planner.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "Planners/PlannerHooks.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "platform/HostFiles.h"
#include "streamfs/StreamFS_Utilities.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace PlannerBits;

struct BitMapping
{
    uint32_t fileSystemBit;
    uint32_t volumeFlag;
};

// The client's file-system bits and the stream volume's translator flags they select.
constexpr BitMapping kVolumeFlagMap[] = {
    {kIso9660, 0x1},         {kIsoLevel2, 0x200}, {kIsoLevel3, 0x400}, {kIsoOption, 0x100},
    {kIsoSecondTree, 0x2},   {kUdf102, 0x4},      {kUdf150, 0x8},      {kUdf200, 0x10},
    {kUdf201, 0x20},         {kUdf250, 0x800},    {kUdf260, 0x1000},   {kDvdMinusRTempVmg, 0x80},
    {kUdfRsat, 0x40000},     {kAudioCd, 0x4000},
};

constexpr uint32_t kVolumeAudioCd = 0x4000;
constexpr uint32_t kVolumeVideoCd = 0x2000;
constexpr uint32_t kVolumeSuperVideoCd = 0x10000;

// A volume path's components, or false when one of them is empty, "." or "..": such a path could
// name a place outside the folder it is joined to. One leading separator names the root.
bool SplitVolumePath(std::string_view path, std::vector<std::string>& components)
{
    const FilePath::Separators split(path);
    if (!path.empty() && split(path.front()))
        path.remove_prefix(1);
    if (path.empty())
        return false;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = split.First(path, begin);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(begin, end - begin);
        if (component.empty() || component == "." || component == "..")
            return false;
        components.emplace_back(component);
        begin = end + 1;
    }
    return true;
}

// A link inside the target folder could lead the joined path out of it.
bool IsHostLink(const std::string& path)
{
    platform::HostAttributeData data;
    return platform::GetHostAttributes(path, data) && (data.attributes & platform::kHostAttributeReparsePoint) != 0;
}

[[noreturn]] void RefuseVolumePath()
{
    throw TovinException(Messages::VolBadParameter).SetDetail("Invalid path in volume");
}

} // namespace

Planner::Planner(FormatTarget* target) : target(target) {}

Planner::~Planner() = default;

void Planner::SetTarget(FormatTarget* newTarget)
{
    target = newTarget;
}

FormatTarget* Planner::GetTarget()
{
    return target;
}

uint32_t Planner::GetVolumeFlags()
{
    const uint32_t bits = GetFileSystemFlags();
    uint32_t flags = 0;
    for (const BitMapping& mapping : kVolumeFlagMap)
        if ((bits & mapping.fileSystemBit) != 0)
            flags |= mapping.volumeFlag;
    const uint32_t formatType = GetFormatType();
    if (formatType == 2)
        flags |= kVolumeAudioCd;
    if (formatType == 3)
        flags |= kVolumeVideoCd;
    if (formatType == 4)
        flags |= kVolumeSuperVideoCd;
    return flags;
}

uint32_t Planner::GetFileSystemAreaSize()
{
    const uint32_t bits = GetFileSystemFlags();
    if ((bits & kUdfRsat) != 0)
        return 15872;
    if ((bits & kDvdMinusRTempVmg) != 0)
        return 704;
    if ((bits & kAllUdf) != 0)
        return 1504;
    if ((bits & kIsoSecondTree) != 0)
        return 1024;
    if ((bits & kAllIso) != 0)
        return 512;
    return 0;
}

bool Planner::UsesContiguousFiles()
{
    return true;
}

StreamFS::VolumeParms& Planner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags)
{
    parms = StreamFS::VolumeParms{};
    parms.identity.udfOmitSpaceBitmap = 1;
    parms.identity.udfNoSparing = 1;
    parms.identity.udfReadOnly = 1;
    parms.udfContiguousFiles = UsesContiguousFiles() ? 1 : 0;
    parms.zoneSize = GetFileSystemAreaSize();

    const StreamFS::TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::GetVolumeParms");
    const uint32_t bits = GetFileSystemFlags();

    // A medium that already holds a session keeps its file-system area inside that session's
    // first track when the track is too small for the usual one.
    if (const uint32_t session = StreamFS::GetLastRecordedSession(tracks); session != 0) {
        const StreamFS::TrackRecord first = StreamFS::GetFirstTrackOfSession(tracks, session);
        if ((first.flags & StreamFS::kTrackFlagNwaValid) != 0 && first.nextWritableAddress == first.start &&
            first.size < parms.zoneSize)
            parms.zoneSize = first.size;
    }
    if ((creationFlags & PlannerFlags::kCreateReadOnly) != 0) {
        parms.volReadOnly = 1;
        parms.zoneSize = 0;
    }

    if (tracks.front().kind == StreamFS::kTrackKind10 ||
        (target->GetMediaType() == StreamFS::kMediaBdR && target->IsBlank() && (bits & kUdf260) != 0)) {
        parms.identity.udfUseVat = 0;
        parms.identity.udfReadOnly = 0;
    } else if (!target->IsReadyToWrite()) {
        if (target->IsOverwriteMedia())
            parms.volOverwriteMedium = 1;
    } else {
        if ((bits & kAllUdf) != 0) {
            if ((creationFlags & PlannerFlags::kCreateMode4) != 0 && (bits & kAllUdf & ~kUdf102) != 0) {
                // An incremental write-once medium: the UDF volume grows through a virtual
                // allocation table, and only its anchor area is kept at the start.
                parms.identity.udfReadOnly = 0;
                parms.identity.udfUseVat = 1;
                parms.zoneSize = 272;
            } else {
                parms.identity.udfReadOnly = 1;
            }
        }
        if ((bits & kUdfRsat) != 0)
            parms.udfUseRsat = 1;
    }

    parms.trackList = tracks;
    parms.mediaType = target->GetMediaType();
    return parms;
}

bool Planner::AllowsCreationMode4()
{
    if (!target->IsWritable())
        return false;
    if (!target->IsReadyToWrite())
        return true;
    const uint32_t bits = GetFileSystemFlags();
    if ((bits & kAllIso) != 0)
        return false;
    return (bits & kUdf102) == 0;
}

bool Planner::AllowsCreationMode8()
{
    return target->IsWritable();
}

bool Planner::AllowsCreationMode2()
{
    return target->IsWritable();
}

void Planner::OnVolumeAttached(StreamVolume&) {}

int32_t Planner::SetProperty(Api::VolumeContext&, uint32_t, uint32_t, const void*, uint32_t, uint32_t, uint64_t)
{
    return Planners::kInvalidParameter;
}

int32_t Planner::GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                             uint32_t* length, uint32_t, uint32_t, uint64_t)
{
    if (buffer == nullptr || length == nullptr)
        return Planners::kInvalidParameter;
    switch (id) {
    case 4: {
        *length = 4;
        if (size < 4)
            return Planners::kBufferOverflow;
        if (!PlannedVolumeMountedOrCreated(context) || !PlannedVolume(context))
            return Planners::kInvalidOperation;
        const uint32_t freeBlocks = PlannedVolume(context)->GetNumFreeBlocks(1, 1, 0);
        std::memcpy(buffer, &freeBlocks, sizeof freeBlocks);
        return 0;
    }
    case 257:
        *length = 4;
        if (size < 4)
            return Planners::kBufferOverflow;
        return Planners::kFeatureNotAvailable;
    default:
        return Planners::kInvalidParameter;
    }
}

uint32_t Planner::GetVolumeCapacity(Api::VolumeContext& context)
{
    if (!PlannedVolume(context))
        return 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t freeBlocks = 0;
    uint32_t entryCount = 0;
    // The count is unsigned and already clamped at 0: an image file's track is nearly 2^32 sectors,
    // so a fresh volume's count has its top bit set and is no negative number.
    PlannedVolume(context)->GetCapacity(blockSize, totalBlocks, freeBlocks, entryCount);
    return freeBlocks;
}

FileChannel& Planner::OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode)
{
    if (target->GetTargetKind() != kTargetFolder) {
        channel = file.OpenFileChannel(mode);
        return channel;
    }

    // The volume's path comes from the client; joined to the folder it must not climb out of it,
    // neither by its own components nor through a link met on the way.
    std::vector<std::string> components;
    if (!SplitVolumePath(file.GetPath(), components))
        RefuseVolumePath();

    std::string path = target->GetPath();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        path += '/';
        path += components[i];
        if (IsHostLink(path))
            RefuseVolumePath();
        FileSpec folder(path);
        if (!folder.Exists())
            folder.CreateFolder();
    }
    path += '/';
    path += components.back();
    if (IsHostLink(path))
        RefuseVolumePath();
    FileSpec hostFile(path);
    if (!hostFile.Exists())
        hostFile.CreateFile();
    channel = hostFile.OpenFileChannel(mode);
    return channel;
}
