// The Video CD and Super Video CD planner: the layout a Video CD player expects of the disc, over
// the ISO 9660 volume the data planner builds.
#include "Planners/VideoCdPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerSupport.h"
#include "Planners/PlannerHooks.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FilePath.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"

#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kFileSystemArea = 150;
constexpr uint32_t kTrackPregap = 150;
// The empty sectors the volume lays before a track's pause.
constexpr uint32_t kGapZeroSectors = 2;
constexpr uint32_t kItemAlignment = 150;
constexpr uint32_t kDataBlock = 2048;
constexpr uint32_t kMode2Block = 2336;
constexpr uint32_t kLastItem = 1980;
constexpr uint32_t kLastTrack = 99;
constexpr uint32_t kWriteType = 8;
constexpr uint32_t kDataModeMode2 = 2;
// Where the INFO file keeps the first segment play item's address (minute, second, frame in BCD).
constexpr uint64_t kFirstSegmentOffset = 48;
// The item position that follows the control files wherever they end.
constexpr uint32_t kAfterControlFiles = 0xFFFFFFFF;

struct ControlFile
{
    const char* name;
    uint32_t sector;
};
constexpr ControlFile kControlFiles[] = {{"INFO", 150}, {"ENTRIES", 151}, {"LOT", 152}, {"PSD", 184}};

std::string Numbered(const char* pattern, uint32_t number, const char* extension)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, number);
    return text + std::string(extension);
}

std::string ItemPath(uint32_t number, const char* extension)
{
    return Numbered("/SEGMENT/ITEM%04u", number, extension);
}

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

uint64_t FileBytes(StreamFileSpec& file)
{
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    return info.size;
}

uint32_t SectorsOf(uint64_t bytes, uint32_t sectorSize)
{
    return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

// The volume's move takes a file out of its own place before it looks for room, so a file that
// already starts at the sector would be moved away from it.
void MoveUnlessThere(StreamFileSpec& file, uint32_t sector)
{
    if (file.GetLBA() != sector)
        file.MoveTo(sector);
}

// Moves an existing file to `position` and sets `position` past its end; a missing file changes
// nothing. Whether the move took is not checked: the volume's own placement rules stand.
void PlaceFileAt(StreamFileSpec& file, uint32_t sectorSize, uint32_t& position)
{
    if (!file.Exists())
        return;
    MoveUnlessThere(file, position);
    const uint64_t bytes = FileBytes(file);
    position = file.GetLBA() + SectorsOf(bytes, sectorSize);
}

// The files of a folder tree, depth first: a file already before the position stays and only
// pushes the position past its end; one beyond it is moved to the position.
void PlaceFolderFiles(uint32_t& position, const FileSpec& folder)
{
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (entry->IsFolder()) {
            PlaceFolderFiles(position, *entry);
            continue;
        }
        StreamFileSpec file(*entry);
        if (!file.Exists())
            continue;
        const uint32_t start = file.GetLBA();
        if (start <= position)
            position = std::max(position, start + SectorsOf(FileBytes(file), kDataBlock));
        else
            PlaceFileAt(file, kDataBlock, position);
    }
}

// The volume lays the 150-sector pause of a track's pre-gap, after two empty sectors, in front of
// the first MPEG track when it moves it, and nothing in front of any other. Moved under another
// name, a file gets that gap or not as the name says.
void MoveUnderName(StreamVolume& volume, StreamFileSpec& file, const std::string& name, uint32_t sector)
{
    const std::string path = file.GetPath();
    const std::string moving = path.substr(0, path.rfind('/') + 1) + name;
    file.Rename(FileAt(volume, moving));
    StreamFileSpec moved = FileAt(volume, moving);
    moved.MoveTo(sector);
    moved.Rename(FileAt(volume, path));
    file = FileAt(volume, path);
}

bool IsFirstTrackName(const std::string& name)
{
    return name.size() >= 8 && (FilePath::IsSamePath(name.substr(0, 8), "AVSEQ01.", false) ||
                                FilePath::IsSamePath(name.substr(0, 8), "MUSIC01.", false));
}

// Moves a file to `sector` without the pre-gap a move of the first track lays, which would stay
// behind where the file is only parked.
void ParkFile(StreamVolume& volume, StreamFileSpec& file, uint32_t sector)
{
    if (IsFirstTrackName(file.GetName()))
        MoveUnderName(volume, file, file.GetName() + "_", sector);
    else
        file.MoveTo(sector);
}

// Every file below `folder`, depth first.
void CollectFiles(const FileSpec& folder, std::vector<StreamFileSpec>& files)
{
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (entry->IsFolder())
            CollectFiles(*entry, files);
        else if (StreamFileSpec file(*entry); file.Exists())
            files.push_back(file);
    }
}

// The volume moves a file only into free sectors, and packs the files it was left to place into
// whatever a move frees: a file it put where the layout needs another would keep that one out.
// Every file is first moved, in order, past where the layout from `layoutStart` can reach and
// past everything there now, so that the layout's sectors are free. The files directly in the
// root are returned, for the layout to place after the other folders' files.
std::vector<StreamFileSpec> ParkFiles(StreamVolume& volume, uint32_t layoutStart)
{
    std::vector<StreamFileSpec> files;
    std::vector<StreamFileSpec> rootFiles;
    const FolderSpec root(volume.GetRootFolder());
    for (FolderSpec::Iterator entry = root.Begin(); entry != root.End(); ++entry) {
        if (entry->IsFolder())
            CollectFiles(*entry, files);
        else if (StreamFileSpec file(*entry); file.Exists())
            rootFiles.push_back(file);
    }
    files.insert(files.begin(), rootFiles.begin(), rootFiles.end());
    // The layout reaches no further than every file's sectors, a step of 150 and a pre-gap per
    // file, and the first track's pre-gap.
    uint32_t end = 0;
    uint64_t reach = uint64_t(layoutStart) + 2 * kTrackPregap;
    for (StreamFileSpec& file : files) {
        const uint32_t sectors = SectorsOf(FileBytes(file), kDataBlock);
        end = std::max(end, file.GetLBA() + sectors);
        reach += sectors + kItemAlignment + kGapZeroSectors;
    }
    end = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(end, reach), 0x7FFFFFFF));
    for (StreamFileSpec& file : files) {
        ParkFile(volume, file, end);
        end = std::max(end, file.GetLBA() + SectorsOf(FileBytes(file), kDataBlock));
    }
    return rootFiles;
}

StreamFS::TrackRecord Mode2Track(uint32_t number, uint32_t start, uint32_t length)
{
    StreamFS::TrackRecord track;
    track.trackNumber = number;
    track.blockSize = kMode2Block;
    track.sectorSize = kMode2Block;
    track.mediaValueC = kDataModeMode2;
    track.kind = kWriteType;
    track.mediaValueE = kTrackPregap;
    track.start = start;
    track.size = length;
    track.fragmentStarts = {start};
    track.fragmentLengths = {length};
    return track;
}

uint32_t FromBcd(uint8_t value)
{
    return (value >> 4) * 10u + (value & 0x0Fu);
}

} // namespace

VCDPlanner::VCDPlanner(FormatTarget* target, bool isSvcd) : DefaultDataPlanner(target), isSvcd(isSvcd) {}

VCDPlanner::~VCDPlanner() = default;

VCDPlanner::VcdNames VCDPlanner::GetVcdNames(bool isSvcd)
{
    if (isSvcd)
        return {"/SVCD", ".SVD", ".MPG"};
    return {"/VCD", ".VCD", ".DAT"};
}

StreamFS::VolumeParms& VCDPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags)
{
    DefaultDataPlanner::GetVolumeParms(parms, creationFlags);
    parms.systemIdentifier = u"CD-RTOS CD-BRIDGE";
    return parms;
}

bool VCDPlanner::AllowsCreationMode4()
{
    return false;
}

bool VCDPlanner::AllowsCreationMode8()
{
    return false;
}

bool VCDPlanner::AllowsCreationMode2()
{
    return target->IsBlank();
}

uint32_t VCDPlanner::GetFormatType()
{
    return isSvcd ? FormatTypes::kSuperVideoCd : FormatTypes::kVideoCd;
}

uint32_t VCDPlanner::GetFileSystemFlags()
{
    return PlannerBits::kIso9660;
}

int32_t VCDPlanner::ReserveTargetTracks(StreamVolume&, uint32_t)
{
    return 0;
}

uint32_t VCDPlanner::GetFileSystemAreaSize()
{
    return kFileSystemArea;
}

int32_t VCDPlanner::AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                            StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    // A Video CD has no place for CD audio or karaoke tracks: a tree that brings them is refused
    // whole rather than written without them.
    if (FilePath::IsSamePath(volumeFolder.GetPath(), "/", false)) {
        for (const char* name : {"/CDDA", "/KARAOKE"}) {
            const FolderSpec folder(hostFolder.GetPath() + name);
            if (folder.Exists() && folder.Begin() != folder.End())
                return QS_StorageError_NotSupported;
        }
    }
    return DefaultDataPlanner::AddFolderFromHostFolder(hostFolder, volumeFolder, volume, flags, attributes);
}

bool VCDPlanner::IsInfoPath(const StreamFileSpec& volumeFile) const
{
    const VcdNames names = GetVcdNames(isSvcd);
    return FilePath::IsSamePath(volumeFile.GetPath(), std::string(names.folder) + "/INFO" + names.controlExtension, false);
}

int32_t VCDPlanner::AddInfoFile(DataSource& origin, std::string name, StreamFileSpec& volumeFile, uint32_t attributes)
{
    auto copy = std::make_unique<DataSourceCached>(origin, std::move(name));
    // Adding the file again replaces the earlier copy and the volume file made from it.
    if (volumeFile.Exists())
        volumeFile.Delete();
    infoSource = std::move(copy);
    try {
        volumeFile.CreateFromStream(infoSource->GetStream(), infoSource->GetSize(), 0, kDataBlock, attributes);
    } catch (...) {
        if (volumeFile.Exists())
            volumeFile.Delete();
        throw;
    }
    return 0;
}

int32_t VCDPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                        uint8_t flags, uint32_t attributes)
{
    if (!IsInfoPath(volumeFile))
        return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
    if (!hostFile.Exists())
        return Planners::kFileNotFound;
    DataSourceFile origin(hostFile.GetPath());
    return AddInfoFile(origin, hostFile.GetName(), volumeFile, attributes);
}

int32_t VCDPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                          uint32_t attributes)
{
    if (!IsInfoPath(volumeFile))
        return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
    return AddInfoFile(source, volumeFile.GetName(), volumeFile, attributes);
}

int32_t VCDPlanner::PlaceControlFiles(StreamVolume& volume, const std::string& folder, const std::string& extension)
{
    for (const ControlFile& control : kControlFiles) {
        StreamFileSpec file = FileAt(volume, folder + "/" + control.name + extension);
        if (!file.Exists())
            return Planners::kFileNotFound;
        MoveUnlessThere(file, control.sector);
        if (file.GetLBA() != control.sector)
            throw TovinException(Messages::VolInternalError)
                .SetDetail("MoveTo failed to put file at requested location");
    }
    return 0;
}

int32_t VCDPlanner::GetFirstSegmentSector(uint32_t& sector)
{
    if (!infoSource)
        return Planners::kFileNotFound;
    infoSource->Load();
    CountedPtr<rt_stream> stream = infoSource->GetStream();
    uint8_t address[3] = {};
    uint64_t count = 0;
    const int32_t status = stream->ReadAt(kFirstSegmentOffset, address, sizeof address, &count);
    // The copy is written from its first byte later.
    stream->SetReadPosition(0);
    if (status != 0 || count < sizeof address)
        return QS_StorageError_InvalidFile;
    const uint32_t minute = FromBcd(address[0]);
    const uint32_t second = FromBcd(address[1]);
    const uint32_t frame = FromBcd(address[2]);
    sector = (minute * 60 + second) * 75 + frame - kFileSystemArea;
    return 0;
}

int32_t VCDPlanner::FirstItemPosition(StreamVolume& volume, const VcdNames& names, uint32_t& position)
{
    uint32_t sector = 0;
    if (GetFirstSegmentSector(sector) != 0) {
        // Without the INFO file's address the items follow the control files.
        position = kAfterControlFiles;
        return 0;
    }
    // An address before 00:02:00 names no sector of the disc.
    if (sector >= 0x80000000u) {
        for (uint32_t k = 1; k <= kLastItem; ++k)
            if (FileAt(volume, ItemPath(k, names.streamExtension)).Exists())
                return QS_StorageError_InvalidFile;
        position = kAfterControlFiles;
        return 0;
    }
    position = sector;
    return 0;
}

int32_t VCDPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode, uint32_t writeFlags)
{
    if (!PlannedVolume(context))
        return Planners::kInvalidOperation;
    StreamVolume& volume = *PlannedVolume(context);
    const VcdNames names = GetVcdNames(isSvcd);

    std::string mpeg = "/MPEGAV";
    if (!FileAt(volume, mpeg).Exists()) {
        mpeg = "/MPEG2";
        if (!FileAt(volume, mpeg).Exists())
            return QS_StorageError_FolderNotFound;
    }
    // Decided before anything moves: an address the items cannot start from leaves the volume as
    // it is.
    uint32_t position = 0;
    if (const int32_t status = FirstItemPosition(volume, names, position); status != 0)
        return status;

    for (const ControlFile& control : kControlFiles)
        if (!FileAt(volume, std::string(names.folder) + "/" + control.name + names.controlExtension).Exists())
            return Planners::kFileNotFound;
    std::vector<StreamFileSpec> rootFiles =
        ParkFiles(volume, position == kAfterControlFiles ? kFileSystemArea : std::max(position, kFileSystemArea));
    if (const int32_t status = PlaceControlFiles(volume, names.folder, names.controlExtension); status != 0)
        return status;
    if (position == kAfterControlFiles) {
        StreamFileSpec last = FileAt(volume, std::string(names.folder) + "/PSD" + names.controlExtension);
        position = last.GetLBA() + std::max(1u, SectorsOf(FileBytes(last), kDataBlock));
    }
    for (uint32_t k = 1; k <= kLastItem; ++k) {
        StreamFileSpec item = FileAt(volume, ItemPath(k, names.streamExtension));
        PlaceFileAt(item, kMode2Block, position);
        position = (position + kItemAlignment - 1) / kItemAlignment * kItemAlignment;
    }

    const FolderSpec root(volume.GetRootFolder());
    for (FolderSpec::Iterator entry = root.Begin(); entry != root.End(); ++entry) {
        const std::string name = entry->GetName();
        if (entry->IsFolder() && name != "MPEG2" && name != "MPEGAV")
            PlaceFolderFiles(position, *entry);
    }

    // The files directly in the root were parked with the others, and a parked file is not put
    // back by the volume: they follow the other folders' files, inside the data track.
    for (StreamFileSpec& file : rootFiles)
        PlaceFileAt(file, kDataBlock, position);

    std::vector<StreamFS::TrackRecord> tracks;
    // A name the volume takes for the first track's, which no track of the disc has.
    const std::string gapName = std::string("AVSEQ01G") + names.streamExtension;
    for (uint32_t n = 2; n <= kLastTrack; ++n) {
        StreamFileSpec file = FileAt(volume, mpeg + Numbered("/AVSEQ%02u", n - 1, names.streamExtension));
        if (!file.Exists())
            file = FileAt(volume, mpeg + Numbered("/MUSIC%02u", n - 1, names.streamExtension));
        if (!file.Exists())
            break;
        // Every track after the first also has a 150-sector pre-gap in front of its start, where
        // the recorder puts it after the track before: the file starts after the gap, which is
        // laid as the first track's is (two empty sectors, which the track before takes in, and
        // the pause), so the recorder never gets the file's sectors in the gap.
        if (n > 2 && !FileAt(volume, mpeg + "/" + gapName).Exists()) {
            MoveUnderName(volume, file, gapName, position);
            tracks.back().size += kGapZeroSectors;
            tracks.back().fragmentLengths.back() += kGapZeroSectors;
            position = file.GetLBA() + SectorsOf(FileBytes(file), kMode2Block);
        } else {
            if (n > 2)
                position += kTrackPregap;
            PlaceFileAt(file, kMode2Block, position);
        }
        const uint32_t start = file.GetLBA();
        if (n == 2)
            tracks.push_back(Mode2Track(1, 0, start - kTrackPregap));
        tracks.push_back(Mode2Track(n, start, position - start));
    }

    CountedPtr<rt_stream> holder;
    if (DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder))
        if (recorder->SetTrackList(tracks) != 0)
            return Planners::kDeviceError;

    return DefaultDataPlanner::PlanVolume(context, progress, closeMode, writeFlags);
}

std::unique_ptr<Planner> CreateVideoCdPlanner(int32_t formatType, FormatTarget* target)
{
    if (formatType == FormatTypes::kVideoCd)
        return std::make_unique<VCDPlanner>(target, false);
    if (formatType == FormatTypes::kSuperVideoCd)
        return std::make_unique<VCDPlanner>(target, true);
    return nullptr;
}
