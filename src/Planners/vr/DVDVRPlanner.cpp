// The DVD-VR planner's volume parameters, management area, file adding and channels.
#include "Planners/vr/DVDVRPlanner.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "filesystem/FilePath.h"

namespace {

constexpr uint32_t kReadyFirstSector = 272;
constexpr uint32_t kFirstSector = 10016;
// The management area runs this far past the first file sector.
constexpr uint32_t kAreaPastFirstSector = 512;
// Sectors a real-time channel claims at a time: the recorder streams a VRO file in long runs.
constexpr uint32_t kRealtimeExtent = 1024;

uint32_t FirstFileSector(StreamVolume& volume)
{
    const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
    return parms != nullptr ? parms->zoneSize : kFirstSector;
}

} // namespace

DashVRPlanner::DashVRPlanner(FormatTarget* target) : DVDPlanner(target) {}

DashVRPlanner::~DashVRPlanner() = default;

bool DashVRPlanner::IsVroFile(const std::string& path)
{
    return FilePath::IsSamePath(FilePath::GetExtension(path), "VRO", false);
}

bool DashVRPlanner::IsManagerFile(const std::string& path)
{
    return FilePath::IsSamePath(path, "/DVD_RTAV/VR_MANGR.IFO", false) ||
           FilePath::IsSamePath(path, "/DVD_RTAV/VR_MANGR.BUP", false);
}

bool DashVRPlanner::KeepsManagementArea()
{
    return target->IsOverwriteMedia();
}

void DashVRPlanner::ReserveManagementArea(StreamVolume& volume)
{
    if (KeepsManagementArea())
        volume.ReserveArea(0, FirstFileSector(volume) + kAreaPastFirstSector);
}

void DashVRPlanner::ReleaseManagementArea(StreamVolume& volume)
{
    if (KeepsManagementArea())
        volume.ReleaseArea(0, FirstFileSector(volume) + kAreaPastFirstSector);
}

template <typename Step> auto DashVRPlanner::WithAreaReleased(StreamVolume* volume, Step step)
{
    if (volume == nullptr)
        return step();
    ReleaseManagementArea(*volume);
    try {
        auto result = step();
        ReserveManagementArea(*volume);
        return result;
    } catch (...) {
        // A failed step must not leave ordinary files free to take the area.
        ReserveManagementArea(*volume);
        throw;
    }
}

StreamFS::VolumeParms& DashVRPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t)
{
    parms = StreamFS::VolumeParms{};
    parms.zoneSize = GetFileSystemAreaSize();
    parms.identity.udfVideoRecording = 1;
    // A virtual allocation table serves a medium recorded in sequence; one overwritten in place
    // (a folder, an image file, a rewritable disc in overwrite mode) keeps its structures where
    // they are, and the volume refuses a table over a track that already holds data.
    if (target->IsMediaReady() && !target->IsOverwriteMedia())
        parms.identity.udfUseVat = 1;
    // A sparing table and its spare packets need more than the 272 sectors a ready target leaves
    // before the first file: such a volume goes without one.
    if (target->IsMediaReady())
        parms.identity.udfNoSparing = 1;
    else
        parms.volOverwriteMedium = 1;
    parms.trackList = Planners::CheckedTrackList(*target, "DashVRPlanner::GetVolumeParms");
    parms.mediaType = target->GetMediaType();
    const bool rewritable = (parms.mediaType == StreamFS::kMediaDvdMinusRw && target->IsOverwriteMedia()) ||
                            parms.mediaType == StreamFS::kMediaDvdPlusRw;
    if (rewritable) {
        parms.udfEndAreaAfterData = 1;
        parms.udfGrowableBitmap = 1;
    }
    return parms;
}

void DashVRPlanner::OnVolumeAttached(StreamVolume& volume)
{
    ReserveManagementArea(volume);
}

int32_t DashVRPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                                  uint32_t writeFlags)
{
    return WithAreaReleased(PlannedVolume(context), [&] {
        return DVDPlanner::PlanVolume(context, progress, closeMode, writeFlags);
    });
}

bool DashVRPlanner::AllowsCreationMode4()
{
    return target->IsWritable();
}

bool DashVRPlanner::AllowsCreationMode2()
{
    return target->IsWritable();
}

uint32_t DashVRPlanner::GetFormatType()
{
    return FormatTypes::kDvdMinusVr;
}

uint32_t DashVRPlanner::GetFileSystemFlags()
{
    return PlannerBits::kUdf200;
}

std::vector<std::string> DashVRPlanner::GetSourceTreeFolders()
{
    return {"/DVD_RTAV"};
}

std::vector<std::string> DashVRPlanner::GetSourceFileExtensions()
{
    return {"ifo", "bup", "vro"};
}

uint32_t DashVRPlanner::GetFileSystemAreaSize()
{
    return target->IsMediaReady() ? kReadyFirstSector : kFirstSector;
}

int32_t DashVRPlanner::PlaceFiles(Api::VolumeContext&)
{
    return 0;
}

int32_t DashVRPlanner::CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind)
{
    if (const int32_t status = DefaultDataPlanner::CreateFileOrFolder(file, volume, kind); status != 0)
        return status;
    if (file.IsFile() && IsVroFile(file.GetPath()))
        file.SetRealtime(true);
    return 0;
}

int32_t DashVRPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile,
                                           StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    const std::string path = volumeFile.GetPath();
    if (const int32_t status = CheckHostSourceEntry(hostFile.GetPath(), path, nullptr); status != 0)
        return status;
    if (IsVroFile(path))
        volumeFile.SetRealtime(true);
    int32_t status = 0;
    if (!KeepsManagementArea() || !IsManagerFile(path))
        status = DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
    else
        status = WithAreaReleased(&volume, [&] {
            return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags,
                                                           FirstFileSector(volume));
        });
    // A file replacing one is a new entry: the flag set on the old one went with it.
    if (status == 0 && IsVroFile(path) && volumeFile.Exists() && !volumeFile.GetRealtime())
        volumeFile.SetRealtime(true);
    return status;
}

int32_t DashVRPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                             uint32_t attributes)
{
    const std::string path = volumeFile.GetPath();
    if (IsVroFile(path))
        volumeFile.SetRealtime(true);
    if (!KeepsManagementArea() || !IsManagerFile(path))
        return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
    return WithAreaReleased(&volume, [&] {
        return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, FirstFileSector(volume));
    });
}

FileChannel& DashVRPlanner::OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode)
{
    if (target->GetTargetKind() == kTargetFolder)
        return DVDPlanner::OpenFileChannel(channel, file, mode);
    if (file.GetRealtime())
        channel = file.OpenFileChannelEx(mode, kRealtimeExtent, 0, true);
    else
        channel = file.OpenFileChannel(mode);
    return channel;
}

uint32_t DashVRPlanner::GetVolumeCapacity(Api::VolumeContext& context)
{
    return WithAreaReleased(PlannedVolume(context), [&] { return DVDPlanner::GetVolumeCapacity(context); });
}
