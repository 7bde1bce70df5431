// The Video CD and Super Video CD planner.
#include "Planners/VideoCdPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"

VCDPlanner::VCDPlanner(FormatTarget* target, bool isSvcd) : DefaultDataPlanner(target), isSvcd(isSvcd) {}

VCDPlanner::~VCDPlanner()
{
    infoSource.reset();
    infoOrigin.reset();
}

VCDPlanner::VcdNames VCDPlanner::GetVcdNames(bool isSvcd)
{
    if (isSvcd)
        return {"/SVCD", ".SVD", ".MPG"};
    return {"/VCD", ".VCD", ".DAT"};
}

StreamFS::VolumeParms& VCDPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags)
{
    return DefaultDataPlanner::GetVolumeParms(parms, creationFlags);
}

int32_t VCDPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode, uint32_t writeFlags)
{
    return DefaultDataPlanner::PlanVolume(context, progress, closeMode, writeFlags);
}

bool VCDPlanner::AllowsCreationMode4() { return false; }
bool VCDPlanner::AllowsCreationMode8() { return false; }
bool VCDPlanner::AllowsCreationMode2() { return target->IsBlank(); }
uint32_t VCDPlanner::GetFormatType() { return isSvcd ? FormatTypes::kSuperVideoCd : FormatTypes::kVideoCd; }
uint32_t VCDPlanner::GetFileSystemFlags() { return PlannerBits::kIso9660; }

int32_t VCDPlanner::AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                            StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    return DefaultDataPlanner::AddFolderFromHostFolder(hostFolder, volumeFolder, volume, flags, attributes);
}

int32_t VCDPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                        uint8_t flags, uint32_t attributes)
{
    return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
}

int32_t VCDPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                          uint32_t attributes)
{
    return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
}

int32_t VCDPlanner::ReserveTargetTracks(StreamVolume&, uint32_t) { return 0; }
uint32_t VCDPlanner::GetFileSystemAreaSize() { return 150; }

std::unique_ptr<Planner> CreateVideoCdPlanner(int32_t formatType, FormatTarget* target)
{
    if (formatType == FormatTypes::kVideoCd)
        return std::make_unique<VCDPlanner>(target, false);
    if (formatType == FormatTypes::kSuperVideoCd)
        return std::make_unique<VCDPlanner>(target, true);
    return nullptr;
}
