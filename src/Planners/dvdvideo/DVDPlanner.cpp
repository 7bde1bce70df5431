// The DVD-Video planner's members, properties, cached information files and file placement.
#include "Planners/dvdvideo/DVDPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "Planners/dvdvideo/LayerBreak.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

constexpr uint32_t kSector = 2048;
// Serves as the zone size of a new volume. 1504 is 94 ECC blocks of 16 sectors, so the first file
// starts on a block boundary.
constexpr uint32_t kFirstFileSector = 1504;
constexpr uint32_t kEccBlock = 16;
constexpr uint8_t kAddReplace = 0x2;
// Marks that no regions were given; GetPlayableRegions refuses to answer while this value is set.
constexpr uint8_t kRegionsUnset = 0xFF;

// Property identifiers.
constexpr uint32_t kSourceVolume = 2;
constexpr uint32_t kFreeBlocks = 4;
constexpr uint32_t kLayerBreakRequest = 258;
constexpr uint32_t kPlayableRegions = 1025;
constexpr uint32_t kEccAlignment = 1026;
constexpr uint32_t kTitleSetReplacement = 4097;
constexpr uint32_t kSourceSectorOffset = 4098;

// Property records: a QS_String and what follows it, padded to 32 bytes.
constexpr uint32_t kRecordSize = 32;
// The layer-break record is the path string at 0 and the byte offset at 24, which ends at 28. The
// title-set record has its number at 0 and the string at 8, which ends exactly at 32.
constexpr size_t kLayerBreakOffsetAt = sizeof(QS_String);
constexpr size_t kTitleSetFolderAt = 8;
static_assert(sizeof(QS_String) == 24 && kLayerBreakOffsetAt + 4 <= kRecordSize &&
              kTitleSetFolderAt + sizeof(QS_String) <= kRecordSize);

uint32_t ReadU32(const void* value, size_t at = 0)
{
    uint32_t out = 0;
    // Copied instead of read through a cast pointer, because the caller's buffer need not be
    // aligned. The caller has checked the size.
    std::memcpy(&out, static_cast<const uint8_t*>(value) + at, sizeof out);
    return out;
}

QS_String ReadString(const void* value, size_t at)
{
    QS_String out{};
    std::memcpy(&out, static_cast<const uint8_t*>(value) + at, sizeof out);
    return out;
}

// The length is set before the size check, so a caller whose buffer is too small learns how many
// bytes to bring. The buffer is untouched in that case.
template <typename T> int32_t Answer(const T& value, uint32_t size, void* buffer, uint32_t* length)
{
    *length = sizeof value;
    if (size < sizeof value)
        return Planners::kBufferOverflow;
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

[[noreturn]] void ThrowInternal(const char* detail)
{
    throw TovinException(Messages::VolInternalError).SetDetail(detail);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

uint32_t SectorsOf(StreamFileSpec& file)
{
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    // Rounds up to whole sectors: 2048 bytes take 1 sector, 2049 take 2, and an empty file takes
    // none.
    return static_cast<uint32_t>((info.size + kSector - 1) / kSector);
}

// The write target as the layer-break rules see it.
class TargetLayers : public LayerBreakTarget
{
public:
    TargetLayers(FormatTarget& target, DVDPlanner& planner) : target(target), planner(planner) {}

    uint32_t GetKind() override { return target.GetTargetKind(); }
    uint32_t GetMediaKind() override { return target.GetMediaType(); }
    uint32_t GetLayerCount() override { return target.GetLayerCount(); }
    uint32_t GetLayerStart(uint32_t layer) override { return target.GetLayerStart(layer); }
    uint32_t GetCapacity() override { return target.GetTargetCapacity(); }
    // The rules name the last sector of the first layer, the planner the first sector of the
    // second, hence the added one. DVDPlanner::SetLayerBreak takes it off again for the recorder:
    // 1999 goes in as 2000 and reaches the recorder as 1999. A refusal arrives as an exception,
    // not as a status.
    int32_t SetLayerBreak(uint32_t lastSectorOfFirstLayer) override
    {
        planner.SetLayerBreak(lastSectorOfFirstLayer + 1);
        return 0;
    }

private:
    FormatTarget& target;
    DVDPlanner& planner;
};

} // namespace

DVDPlanner::DVDPlanner(FormatTarget* target) : DefaultDataPlanner(target) {}

DVDPlanner::~DVDPlanner() = default;

StreamFS::VolumeParms& DVDPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t)
{
    // Starts from fresh defaults, so nothing the caller had in the record survives.
    parms = StreamFS::VolumeParms{};
    parms.mediaType = target->GetMediaType();
    parms.trackList = Planners::CheckedTrackList(*target, "DVDPlanner::GetVolumeParms");
    parms.zoneSize = kFirstFileSector;
    parms.identity.udfVideoRecording = 1;
    parms.identity.udfOmitSpaceBitmap = 1;
    parms.identity.udfNoSparing = 1;
    parms.identity.udfReadOnly = 1;
    parms.identity.readOnlyPermissions = 1;
    parms.identity.udfMarkPlacement = 1;
    return parms;
}

bool DVDPlanner::AllowsCreationMode4()
{
    return false;
}

bool DVDPlanner::AllowsCreationMode8()
{
    return false;
}

bool DVDPlanner::AllowsCreationMode2()
{
    return target->IsBlank() || target->IsOverwriteMedia();
}

uint32_t DVDPlanner::GetFormatType()
{
    return FormatTypes::kDvdVideo;
}

uint32_t DVDPlanner::GetFileSystemFlags()
{
    return PlannerBits::kIso9660 | PlannerBits::kUdf102;
}

int32_t DVDPlanner::SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    // Exceptions stop here and become status codes. The base planner's handling runs inside the
    // same block and is covered too.
    try {
        return SetPropertyBody(context, id, size, value, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

int32_t DVDPlanner::GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    try {
        return GetPropertyBody(context, id, size, buffer, length, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

int32_t DVDPlanner::SetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                    uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    // Each case checks presence and minimum size before it reads; a larger buffer is accepted and
    // the rest of it ignored.
    const auto needs = [&](uint32_t bytes) { return value != nullptr && size >= bytes; };
    switch (id) {
    case kSourceVolume: {
        if (!needs(4))
            return Planners::kInvalidParameter;
        sourceVolumeHandle = ReadU32(value);
        // Zero stands for "not set", so an offset given earlier through kSourceSectorOffset is
        // kept. Otherwise the planned volume's zone size is taken, or this planner's own default
        // of 1504 when there is no volume or it has no parameters yet.
        if (sourceSectorOffset == 0) {
            if (StreamVolume* volume = PlannedVolume(context); volume != nullptr && volume->GetVolumeParmsPtr())
                sourceSectorOffset = volume->GetVolumeParmsPtr()->zoneSize;
            else {
                StreamFS::VolumeParms parms;
                sourceSectorOffset = GetVolumeParms(parms, 0).zoneSize;
            }
        }
        return 0;
    }
    case kLayerBreakRequest: {
        if (!needs(kRecordSize))
            return Planners::kInvalidParameter;
        const uint32_t bytes = ReadU32(value, kLayerBreakOffsetAt);
        // The break is given in bytes but kept in sectors: 4096 is stored as 2, while 3000 is
        // refused because it falls inside a sector.
        if (bytes % kSector != 0)
            return Planners::kInvalidParameter;
        const QS_String path = ReadString(value, 0);
        // Requests add up in the order they arrive and none replaces an earlier one. The first of
        // them also puts the planner's own chosen break out of use, see EffectiveLayerBreaks.
        layerBreakRequests.push_back({QsString::ToString(&path), bytes / kSector});
        MarkPlannedVolumeModified(context);
        return 0;
    }
    case kPlayableRegions:
        if (!needs(1))
            return Planners::kInvalidParameter;
        // Every byte value is accepted, and 0xFF puts the property back to unset.
        playableRegions = *static_cast<const uint8_t*>(value);
        return 0;
    case kEccAlignment: {
        if (!needs(4))
            return Planners::kInvalidParameter;
        const uint32_t flag = ReadU32(value);
        // Checked before the member changes, so a refused value leaves the old setting in place.
        if (flag > 1)
            return Planners::kInvalidParameter;
        eccAlignment = flag != 0;
        return 0;
    }
    case kTitleSetReplacement: {
        if (!needs(kRecordSize))
            return Planners::kInvalidParameter;
        const QS_String folder = ReadString(value, kTitleSetFolderAt);
        // The text is converted before either member is assigned. If the conversion throws, number
        // and folder still belong together.
        std::string text = QsString::ToString(&folder);
        titleSetNumber = static_cast<int32_t>(ReadU32(value));
        titleSetFolder = std::move(text);
        return 0;
    }
    case kSourceSectorOffset:
        if (!needs(4))
            return Planners::kInvalidParameter;
        sourceSectorOffset = ReadU32(value);
        return 0;
    default:
        return DefaultDataPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    }
}

int32_t DVDPlanner::GetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                    uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    if (buffer == nullptr || length == nullptr)
        return Planners::kInvalidParameter;
    switch (id) {
    case kSourceVolume:
        return Answer(sourceVolumeHandle, size, buffer, length);
    case kFreeBlocks: {
        *length = 4;
        // The size is checked before the volume is looked up, so a caller can ask for the needed
        // length even when no volume is ready.
        if (size < 4)
            return Planners::kBufferOverflow;
        StreamVolume* volume = PlannedVolume(context);
        if (volume == nullptr || !PlannedVolumeMountedOrCreated(context))
            return Planners::kInvalidOperation;
        return Answer(volume->GetNumFreeBlocks(1024, GetEccBlockSize(), 0), size, buffer, length);
    }
    case kPlayableRegions:
        // Gives the raw byte, 0xFF included, where GetPlayableRegions would throw.
        return Answer(playableRegions, size, buffer, length);
    case kEccAlignment:
        return Answer(static_cast<uint32_t>(eccAlignment ? 1 : 0), size, buffer, length);
    case kSourceSectorOffset:
        return Answer(sourceSectorOffset, size, buffer, length);
    default:
        return DefaultDataPlanner::GetProperty(context, id, size, buffer, length, extra1, extra2, extra3);
    }
}

bool DVDPlanner::IsIfoOrBupFile(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    // A dot in a folder name does no harm: "/a.b/c" yields "b/c", which matches neither extension.
    // Only a to z are raised, so the result does not depend on the locale.
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return extension == "IFO" || extension == "BUP";
}

int32_t DVDPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                        uint8_t flags, uint32_t attributes)
{
    // Runs for both kinds of file, before anything in the volume is touched.
    if (const int32_t status = CheckHostSourceEntry(hostFile.GetPath(), volumeFile.GetPath(), nullptr); status != 0)
        return status;
    if (!IsCachedInformationFile(volumeFile.GetPath()))
        return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
    // A missing host file would otherwise become an empty cached copy that reads as a damaged
    // information file only at planning time.
    if (!hostFile.Exists() || hostFile.IsFolder())
        return Planners::kFileNotFound;
    if (volumeFile.Exists()) {
        if ((flags & kAddReplace) == 0)
            return Planners::kFileExists;
        // The old file has to go first, since the add below creates a new one at the same path.
        // Its cached copy stays listed until AddCachedFile has succeeded.
        volumeFile.Delete();
    }
    DataSourceFile origin(hostFile.GetPath());
    return AddFileFromDataSource(origin, volumeFile, volume, attributes);
}

int32_t DVDPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                          uint32_t attributes)
{
    if (IsCachedInformationFile(volumeFile.GetPath()))
        return AddCachedFile(source, volumeFile, volume, attributes);
    return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
}

int32_t DVDPlanner::AddCachedFile(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes)
{
    // The cache joins the list only with the volume file it feeds: a refused add would otherwise
    // leave a copy that a later lookup might take for the file's content.
    auto cached = std::make_unique<DataSourceCached>(source, LastComponent(volumeFile.GetPath()));
    // The base version is named explicitly: a plain call would reach this class's override, which
    // would send the file straight back here.
    const int32_t status = DefaultDataPlanner::AddFileFromDataSource(*cached, volumeFile, volume, attributes);
    if (status != 0)
        return status;
    // The new file replaces one deleted or replaced before it: its copy is the one read and patched.
    const std::string path = volumeFile.GetPath();
    // Erasing comes before the push, or the new copy would go with the old one. It leaves at most
    // one cached copy per volume path.
    std::erase_if(cachedSources, [&path](const CachedFile& file) { return file.volumePath == path; });
    cachedSources.push_back({path, std::move(cached)});
    return 0;
}

DataSourceCached* DVDPlanner::FindCachedSource(const std::string& path)
{
    // A bare name is compared with the names of the copies, whatever their folder; a text with a
    // slash or backslash must equal the whole volume path. The search runs from the newest entry
    // back, so of two copies with the same bare name the later one is found. The pointer belongs
    // to the list and ends with its entry, for example when the file is added again.
    const bool bareName = path.find_first_of("/\\") == std::string::npos;
    const std::string name = LastComponent(path);
    for (auto it = cachedSources.rbegin(); it != cachedSources.rend(); ++it)
        if (bareName ? it->source->GetName() == name : it->volumePath == path)
            return it->source.get();
    return nullptr;
}

void DVDPlanner::LoadCachedSources()
{
    for (CachedFile& file : cachedSources)
        file.source->Load();
}

PlacementList DVDPlanner::GetLayerBreakFiles()
{
    return EffectiveLayerBreaks();
}

std::vector<premaster::LayerBreakFile> DVDPlanner::GetLayerBreakList()
{
    // The same breaks as GetLayerBreakFiles, repacked for the premaster code; offsets stay in
    // sectors.
    std::vector<premaster::LayerBreakFile> list;
    for (const PlacementEntry& entry : GetLayerBreakFiles())
        list.push_back({entry.path, entry.offset});
    return list;
}

uint32_t DVDPlanner::GetEccBlockLength()
{
    return GetEccBlockSize();
}

DataSource* DVDPlanner::FindFileDataSource(const std::string& name)
{
    return FindCachedSource(name);
}

PlacementList DVDPlanner::EffectiveLayerBreaks() const
{
    // The caller's requests win over the break the planner chose. With neither, the list is empty.
    if (layerBreakRequests.empty() && chosenBreak)
        return {*chosenBreak};
    return layerBreakRequests;
}

uint8_t DVDPlanner::GetPlayableRegions()
{
    if (playableRegions == kRegionsUnset)
        ThrowInternal("mPlayableRegions unitialized");
    return playableRegions;
}

uint32_t DVDPlanner::GetEccBlockSize()
{
    return kEccBlock;
}

std::string DVDPlanner::GetVideoFolderPath()
{
    return "/VIDEO_TS";
}

uint32_t DVDPlanner::GetSourceSectorSize()
{
    // Storage mode 0 is the only one with a known sector size here; another one throws instead of
    // giving a size that would misplace the data.
    if (sourceStorageMode != 0)
        ThrowInternal("Invalid Source Storage Mode");
    return kSector;
}

int32_t DVDPlanner::AddHostFileAt(const std::string& hostPath, const std::string& volumePath, uint32_t sector,
                                  StreamVolume& volume, bool replace)
{
    // The host file is checked before the volume is changed, so a wrong host path cannot cost an
    // existing volume file.
    const FileSpec host(hostPath);
    if (!host.Exists() || host.IsFolder())
        return Planners::kFileNotFound;
    StreamFileSpec file = FileAt(volume, volumePath);
    if (file.Exists()) {
        if (!replace)
            return Planners::kFileExists;
        file.Delete();
    }
    return CopyFileToVolumeAt(host, volumePath, sector, volume);
}

bool DVDPlanner::QueueFile(const std::string& volumePath, uint32_t& offset, PlacementList& list, StreamVolume& volume)
{
    StreamFileSpec file = FileAt(volume, volumePath);
    if (!file.Exists())
        return false;
    // Offsets count from the start of the group, not of the volume. A file of 5000 bytes queued at
    // 0 moves the offset to 3, where the next one goes. For a missing file list and offset stay as
    // they are, so optional files leave no gap.
    list.push_back({file.GetPath(), offset});
    offset += SectorsOf(file);
    return true;
}

void DVDPlanner::PlaceQueuedFiles(const PlacementList& list, StreamVolume& volume, uint32_t base)
{
    // Turns the group offsets into volume sectors: with a base of 1504 the entry at offset 3 goes
    // to 1507.
    for (const PlacementEntry& entry : list)
        MoveTo(entry.path, base + entry.offset, volume);
}

int32_t DVDPlanner::MoveTo(const std::string& volumePath, uint32_t sector, StreamVolume& volume)
{
    StreamFileSpec file = FileAt(volume, volumePath);
    if (!file.Exists())
        return Planners::kFileNotFound;
    // The volume lifts a file out of its place before it looks for room: one already there stays.
    if (file.GetLBA() != sector)
        file.MoveTo(sector);
    // The position is read back, because the rest of the layout is computed from the requested
    // sector and a file that landed elsewhere would break it.
    if (file.GetLBA() != sector)
        ThrowInternal("MoveTo failed to put file at requested location");
    return 0;
}

std::unique_ptr<LayerBreakTarget> DVDPlanner::MakeLayerTarget()
{
    // The adapter keeps references to the target and to this planner, so it must not outlive
    // either.
    return std::make_unique<TargetLayers>(*target, *this);
}

uint32_t DVDPlanner::ComputeLayoutBase(const PlacementList& list, StreamVolume& volume)
{
    LayoutGeometry geometry;
    // Without volume parameters the first sector keeps the default of LayoutGeometry.
    if (const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr())
        geometry.firstSector = parms->zoneSize;
    geometry.endOfData = volume.GetEndOfData();
    geometry.eccBlock = GetEccBlockSize();
    geometry.needsEccAlignment = NeedsEccAlignment(eccAlignment, target->GetMediaType());
    // The leading :: picks the free function; inside the class the plain name means this member.
    // The temporary layer target lives until the call returns. Through it the rules may set the
    // recorder's layer break, so this call can do more than compute a number.
    return ::ComputeLayoutBase(list, EffectiveLayerBreaks(), geometry, *MakeLayerTarget());
}

void DVDPlanner::BalanceLayers(StreamVolume& volume, uint32_t& layerBreak, uint32_t& base)
{
    // Only the end of data and the block size are filled in; the other fields keep their defaults.
    // Break and base are passed by reference, so the caller's values can change.
    LayoutGeometry geometry;
    geometry.endOfData = volume.GetEndOfData();
    geometry.eccBlock = GetEccBlockSize();
    ::BalanceLayers(geometry, layerBreak, base);
}

void DVDPlanner::SetLayerBreak(uint32_t layerBreak)
{
    // Keeps a counted reference for the length of the call, so that the recorder pointer found
    // with it stays usable.
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    // A target without a recorder stream, such as one that is not a drive, has no break to set,
    // and this counts as success.
    if (recorder == nullptr)
        return;
    // Zero is caught first, because subtracting one would wrap to 4294967295 and hand the recorder
    // a huge sector number.
    if (layerBreak == 0 || recorder->SetLayerBreak(layerBreak - 1) != 0)
        throw TovinException(Messages::VolInvalidLayerBreak).SetDetail("Error setting layer break");
}
