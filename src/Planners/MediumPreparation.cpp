// The planner base's work on the medium: preparing it when a format is created (closing the open
// session, reserving tracks, selecting the BD-R pseudo-overwrite mode, padding to the minimum
// size), deciding where the volume goes (one layer or two, the recorder's track plan) and writing,
// closing and verifying it. On image-file and folder targets most of it does nothing: only a
// recorder's media stream takes track plans, reservations and closes.
#include "Planners/Planner.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "core/StatusTranslation.h"
#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "Planners/PlannerHooks.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "streamfs/StreamFS_SessionArea.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <vector>

namespace {

using DeviceManager::media_rt_stream;
using StreamFS::TrackList;
using StreamFS::TrackRecord;

// Engine values compared and passed here; their meaning is the recording engine's.
constexpr uint32_t kDataModeUnset = 69;
constexpr uint32_t kDataMode2 = 2;
constexpr uint32_t kWriteTypePacket = 4;
constexpr uint32_t kTrackPropertyDataMode = 4;
constexpr uint32_t kTrackPropertyWriteType = 5;
constexpr uint32_t kTrackPropertyStart = 7;
constexpr uint32_t kTrackPropertySize = 8;
constexpr uint32_t kMediaPropertyStatus = 12;
constexpr uint32_t kMediaStatusOverwrite = 0x20;
constexpr uint32_t kNoPregap = 0xFFFFFFFF;
constexpr uint32_t kPlanFlagsOneTrack = 42;
constexpr uint32_t kVolumeFlagMode2 = 0x20000;
constexpr uint32_t kBdrSpareSectors = 288;

int32_t ReadTrackProperty(media_rt_stream& recorder, uint32_t id, uint32_t track, uint32_t& value)
{
    value = 0;
    uint32_t length = 0;
    return recorder.GetTrackProperty(id, track, sizeof value, &value, &length);
}

int32_t ReadMediaStatus(media_rt_stream& recorder, uint32_t& value)
{
    value = 0;
    uint32_t length = 0;
    return recorder.GetMediaProperty(kMediaPropertyStatus, sizeof value, &value, &length);
}

// One track of the recorder's plan: the track, from its start to the volume's end of data.
TrackRecord MakeTrackPlan(uint32_t track, uint32_t writeType, uint32_t start, uint32_t endOfData, uint32_t dataMode,
                          uint32_t flags)
{
    TrackRecord plan;
    plan.trackNumber = track;
    plan.kind = writeType;
    plan.start = start;
    plan.size = endOfData - start;
    plan.mediaValueC = dataMode;
    plan.flags = flags;
    plan.mediaValueE = kNoPregap;
    plan.fragmentStarts = {start};
    plan.fragmentLengths = {plan.size};
    return plan;
}

uint32_t ValidNextWritable(const TrackRecord& track)
{
    return (track.flags & StreamFS::kTrackFlagNwaValid) != 0 ? track.nextWritableAddress : 0;
}

// Free sectors of an open track: its first fragment less what is written of it.
uint32_t OpenTrackFreeSectors(const TrackRecord& track)
{
    const uint32_t used = track.nextWritableAddress - track.start;
    const uint32_t length = track.FirstFragmentLength();
    return length > used ? length - used : 0;
}

bool IsOpenTrack(const TrackRecord& track)
{
    return (track.flags & StreamFS::kTrackFlagNwaValid) != 0;
}

// The last recorded session is the last track's, and its first track holds data: the medium ends
// in an open session that a new format closes before it goes on.
bool EndsInRecordedSession(const TrackList& tracks)
{
    const uint32_t session = StreamFS::GetLastRecordedSession(tracks);
    if (session == 0 || session != tracks.back().session)
        return false;
    return StreamFS::GetFirstTrackOfSession(tracks, session).recordedLength != 0;
}

// The volume's write into a folder copies file contents only; the folders and empty files that
// hold no content are made here, so the folder holds the whole tree. A name that could lead
// outside the folder, or that Linux cannot hold, is skipped; a backslash is an ordinary byte.
void CompleteFolderCopy(const FileSpec& volumeFolder, const std::string& hostPath)
{
    const FolderSpec folder(volumeFolder);
    for (FolderSpec::Iterator entry = folder.Begin(); entry != folder.End(); ++entry) {
        const std::string name = entry->GetName();
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            continue;
        FileSpec host(hostPath + "/" + name);
        if (entry->IsFolder()) {
            if (!host.Exists())
                host.CreateFolder();
            CompleteFolderCopy(*entry, host.GetPath());
        } else if (!host.Exists()) {
            host.CreateFile();
        }
    }
}

} // namespace

int32_t Planner::PrepareTarget(uint32_t creationFlags)
{
    if ((creationFlags & PlannerFlags::kCreateReadOnly) != 0)
        return 0;
    const TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::PrepareTarget");
    if (tracks.front().kind == StreamFS::kTrackKind10)
        return PrepareBdrTarget();
    const uint32_t mediaType = target->GetMediaType();
    const bool blank = target->IsBlank();
    if (mediaType == StreamFS::kMediaBdR && blank && (GetFileSystemFlags() & PlannerBits::kUdf260) != 0)
        return PrepareBdrTarget();
    if (blank && mediaType == StreamFS::kMediaBdRe) {
        CountedPtr<rt_stream> holder;
        if (media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder))
            recorder->BeginWrite(0);
        return 0;
    }
    if (!target->IsReadyToWrite())
        return 0;

    const bool mode2 = (creationFlags & PlannerFlags::kCreateMode2) != 0;
    const bool mode8 = (creationFlags & PlannerFlags::kCreateMode8) != 0;
    if (!mode2 && !mode8)
        return 0;
    if (EndsInRecordedSession(tracks)) {
        if (const int32_t status = PadToMinimumSize(); status != 0)
            return status;
        // A close that fails leaves the session open: reserving a track behind it would write
        // the new volume where the old session still ends.
        if (const int32_t status = target->CloseTrackOrSession(0); status != 0 || mode2)
            return status;
    } else if (mode2) {
        return 0;
    }

    CountedPtr<rt_stream> holder;
    if (Planners::FindRecorderStream(*target, holder) == nullptr)
        return 0;
    const TrackList& after = Planners::CheckedTrackList(*target, "Planner::PrepareTarget");
    if (StreamFS::HoldsReservedSessionArea(after, GetFileSystemAreaSize()))
        return 0;
    return Planners::ReserveTrackOnTarget(GetFileSystemAreaSize(), after.back().trackNumber, *target);
}

int32_t Planner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode, uint32_t writeFlags)
{
    plannedCloseMode = 0;
    plannedFlags = 0;
    if (!PlannedVolume(context))
        return Planners::kInvalidOperation;
    StreamVolume& volume = *PlannedVolume(context);
    // A DVD+R DL smaller than the least size its kind is recorded to cannot be padded to it: its
    // volume ends where its data and end areas end.
    if (StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
        parms != nullptr && target->GetMediaType() == StreamFS::kMediaDvdPlusRDl &&
        target->GetTargetCapacity() < StreamFS::GetMinimumVolumeSectors(StreamFS::kMediaDvdPlusRDl))
        parms->noMinimumForType10 = 1;

    uint32_t layerBreak = 0;
    if (UsesDualLayerWriteMode(closeMode)) {
        layerBreak = static_cast<uint32_t>(volume.PlanDualLayer(progress, 0));
    } else {
        const TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::PlanVolume");
        if (tracks.front().kind == StreamFS::kTrackKind9)
            return Planners::kInvalidMediaType;
        if (!PlansDualLayer(context, closeMode)) {
            if (RecordsAcrossFixedBoundary()) {
                // The layout already put every file where it belongs on both layers: the volume is
                // planned as it lies and recorded by a layer jump at the end of layer 0, the one
                // write a blank DVD-R DL takes that goes on at the start of layer 1.
                volume.Plan(progress);
                layerBreak = target->GetLayerStart(2) - 1;
            } else if (target->GetLayerCount() == 2 && target->GetMediaType() == StreamFS::kMediaBdRe) {
                volume.PlanDualLayer(progress, target->GetLayerStart(2));
                plannedCloseMode = closeMode;
                plannedFlags = writeFlags;
                return 0;
            } else {
                if (const int32_t status = PlanSingleLayer(volume, progress, closeMode); status != 0)
                    return status;
                plannedCloseMode = closeMode;
                plannedFlags = writeFlags;
                return 0;
            }
        } else {
            layerBreak = static_cast<uint32_t>(volume.PlanDualLayer(progress, target->GetLayerStart(2)));
        }
    }

    CountedPtr<rt_stream> holder;
    if (media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder))
        if (recorder->SetLayerBreak(layerBreak) != 0)
            return Planners::kDeviceError;
    plannedCloseMode = closeMode;
    plannedFlags = writeFlags;
    return 0;
}

int32_t Planner::PlanSingleLayer(StreamVolume& volume, Tickler* progress, uint32_t closeMode)
{
    if ((volume.GetFileSystem() & kVolumeFlagMode2) != 0 && volume.GetVolumeParmsPtr()->identity.udfUseVat == 0) {
        volume.Plan(progress);
        return ReserveTargetTracks(volume, closeMode);
    }

    CountedPtr<rt_stream> holder;
    media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    uint32_t streamMode = 0;
    uint32_t subMode = 0;
    if (recorder != nullptr)
        recorder->GetWriteMode(&streamMode, &subMode);
    if (recorder == nullptr || (streamMode != 2 && streamMode != 8)) {
        volume.Plan(progress);
        return 0;
    }

    const uint32_t mediaType = target->GetMediaType();
    uint32_t writeType = 8;
    if ((mediaType == StreamFS::kMediaCdRom || mediaType == StreamFS::kMediaCdRw) && closeMode != 3)
        writeType = streamMode;

    // A medium in the overwrite state is one track from its start.
    uint32_t status = 0;
    bool readFailed = ReadMediaStatus(*recorder, status) != 0;
    const bool overwriteState = !readFailed && (status & kMediaStatusOverwrite) != 0;
    if (overwriteState) {
        uint32_t size = 0;
        readFailed = ReadTrackProperty(*recorder, kTrackPropertySize, 1, size) != 0;
        if (!readFailed) {
            TrackRecord track;
            track.trackNumber = 1;
            track.blockSize = 2048;
            track.sectorSize = 2048;
            track.kind = 2;
            track.mediaValueC = 1;
            track.flags = kPlanFlagsOneTrack;
            track.start = 0;
            track.size = size;
            track.fragmentStarts = {0};
            track.fragmentLengths = {size};
            track.mediaValueE = kNoPregap;
            volume.SetTrackList(TrackList{track});
        }
    }

    volume.Plan(progress);
    const uint32_t dataMode = (volume.GetFileSystem() & kVolumeFlagMode2) != 0 ? kDataMode2 : 1;

    bool planned = false;
    TrackRecord plan;
    if (!readFailed) {
        for (uint32_t track = 1; track <= 99; ++track) {
            uint32_t mode = 0;
            if (ReadTrackProperty(*recorder, kTrackPropertyDataMode, track, mode) != 0)
                break;
            if (mode == kDataModeUnset || (track == 1 && overwriteState)) {
                uint32_t start = 0;
                ReadTrackProperty(*recorder, kTrackPropertyStart, track, start);
                plan = MakeTrackPlan(track, writeType, start, volume.GetEndOfData(), dataMode,
                                     overwriteState ? kPlanFlagsOneTrack : 0);
                planned = true;
                break;
            }
        }
    }
    if (!planned)
        return Planners::kDeviceError;
    return recorder->SetTrackList({plan}) == 0 ? 0 : Planners::kDeviceError;
}

int32_t Planner::ReserveTargetTracks(StreamVolume& volume, uint32_t closeMode)
{
    CountedPtr<rt_stream> holder;
    media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    if (target->IsOverwriteMedia() || recorder == nullptr)
        return 0;
    uint32_t writeType = 0;
    switch (closeMode) {
    case 1: writeType = 1; break;
    case 2: writeType = 2; break;
    case 3: writeType = 8; break;
    default: return Planners::kInvalidParameter;
    }

    // A Mode 2 track followed by a packet-written one: the recorder goes on in that mode.
    const TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::ReserveTargetTracks");
    const uint32_t session = StreamFS::GetLastRecordedSession(tracks);
    const uint32_t first = session != 0 ? StreamFS::GetFirstTrackOfSession(tracks, session).trackNumber : 1;
    uint32_t mode = 0;
    uint32_t nextMode = 0;
    uint32_t nextWriteType = 0;
    if (ReadTrackProperty(*recorder, kTrackPropertyDataMode, first, mode) == 0 && mode == kDataModeUnset &&
        ReadTrackProperty(*recorder, kTrackPropertyDataMode, first + 1, nextMode) == 0 && nextMode == kDataMode2 &&
        ReadTrackProperty(*recorder, kTrackPropertyWriteType, first + 1, nextWriteType) == 0 &&
        nextWriteType == kWriteTypePacket)
        return recorder->SetWriteMode(writeType, 2) == 0 ? 0 : Planners::kDeviceError;

    uint32_t status = 0;
    if (ReadMediaStatus(*recorder, status) != 0)
        return Planners::kDeviceError;
    for (uint32_t track = 1; track <= 99; ++track) {
        if (ReadTrackProperty(*recorder, kTrackPropertyDataMode, track, mode) != 0)
            return Planners::kDeviceError;
        if (mode != kDataModeUnset)
            continue;
        uint32_t start = 0;
        ReadTrackProperty(*recorder, kTrackPropertyStart, track, start);
        const TrackRecord plan = MakeTrackPlan(track, writeType, start, volume.GetEndOfData(), kDataMode2, 0);
        return recorder->SetTrackList({plan}) == 0 ? 0 : Planners::kDeviceError;
    }
    return Planners::kDeviceError;
}

int32_t Planner::PrepareBdrTarget()
{
    if (target->GetMediaType() != StreamFS::kMediaBdR)
        return Planners::kInvalidMediaType;
    CountedPtr<rt_stream> holder;
    media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    if (recorder == nullptr)
        return 0;
    if (recorder->SetWriteMode(10, 1) != 0)
        return Planners::kDeviceError;

    const TrackList* tracks = &Planners::CheckedTrackList(*target, "Planner::PrepareBdrTarget");
    // A blank disc keeps the spare area at its end out of the one track that takes the volume.
    if (target->IsBlank() && tracks->back().LastFragmentLength() > kBdrSpareSectors) {
        if (!recorder->ReserveTrack(target->GetTargetCapacity() - kBdrSpareSectors, 1))
            return Planners::kDeviceError;
        tracks = &Planners::CheckedTrackList(*target, "Planner::PrepareBdrTarget");
    }

    const uint32_t area = GetFileSystemAreaSize();
    const auto open = std::find_if(tracks->begin(), tracks->end(), [area](const TrackRecord& track) {
        return IsOpenTrack(track) && OpenTrackFreeSectors(track) >= area;
    });
    if (open == tracks->end())
        return Planners::kNotEnoughFreeStorage;
    const uint32_t used = open->nextWritableAddress - open->start + area;
    if (open->LastFragmentLength() > used) {
        if (!recorder->ReserveTrack(used, open->trackNumber))
            return Planners::kDeviceError;
        tracks = &Planners::CheckedTrackList(*target, "Planner::PrepareBdrTarget");
    }

    // Open tracks too small for a file-system area are closed off with zeros; the last one stays.
    const TrackList snapshot = *tracks;
    CountedPtr<rt_stream> output = target->GetOutputStream();
    for (const TrackRecord& track : snapshot)
        if (IsOpenTrack(track) && track.trackNumber != snapshot.size() && OpenTrackFreeSectors(track) < area)
            StreamFS::FillTrack(track, output);
    return 0;
}

namespace {

// The target's recorder can record a layer jump: it offers write mode 9 and is not set to a mode
// that excludes it.
bool RecorderJumpsLayers(FormatTarget& target)
{
    CountedPtr<rt_stream> holder;
    media_rt_stream* recorder = Planners::FindRecorderStream(target, holder);
    if (recorder == nullptr)
        return false;
    uint32_t mode = 0;
    uint32_t subMode = 0;
    recorder->GetWriteMode(&mode, &subMode);
    if (mode == 2 || mode == 8)
        return false;
    const std::vector<uint32_t> modes = recorder->GetSupportedWriteModes();
    return std::find(modes.begin(), modes.end(), 9u) != modes.end();
}

} // namespace

bool Planner::UsesDualLayerWriteMode(uint32_t closeMode)
{
    if (GetFormatType() != 1)
        return false;
    // A blank DVD-R DL takes the layer jump whatever closes it afterwards: recorded in one
    // sequential pass its first layer would end where the data does, not at its fixed boundary.
    const bool dvdMinusRDl = target->GetMediaType() == StreamFS::kMediaDvdMinusRDl;
    if (!(dvdMinusRDl && (closeMode != 3 || target->IsBlank()))) {
        const TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::UsesDualLayerWriteMode");
        if (tracks.front().kind != StreamFS::kTrackKind9)
            return false;
    }
    return RecorderJumpsLayers(*target);
}

bool Planner::RecordsAcrossFixedBoundary()
{
    if (GetFormatType() == 1 || target->GetMediaType() != StreamFS::kMediaDvdMinusRDl || target->GetLayerCount() != 2)
        return false;
    const uint32_t secondLayer = target->GetLayerStart(2);
    if (secondLayer == 0 || secondLayer == 0xFFFFFFFF)
        return false;
    return RecorderJumpsLayers(*target);
}

bool Planner::PlansDualLayer(Api::VolumeContext& context, uint32_t closeMode)
{
    if (GetFormatType() != 1 || !PlannedVolume(context) || PlannedVolume(context)->GetVolumeParmsPtr()->identity.udfUseVat != 0 ||
        target->GetLayerCount() < 2)
        return false;
    const uint32_t mediaType = target->GetMediaType();
    if (mediaType == StreamFS::kMediaDvdPlusRDl && closeMode == 3 && target->IsBlank())
        return true;
    if (mediaType == StreamFS::kMediaDvdMinusRw && closeMode != 1 && target->IsBlank())
        return true;
    return mediaType == StreamFS::kMediaHdDvdR;
}

int32_t Planner::WriteVolume(StreamVolume& volume, Tickler* progress, uint32_t closeMode, uint32_t writeFlags,
                             uint32_t creationFlags)
{
    if (plannedCloseMode == 0)
        return Planners::kWriteWithoutPlan;
    if (closeMode != plannedCloseMode || writeFlags != plannedFlags)
        return Planners::kInvalidParameter;

    if (target->GetTargetKind() == kTargetFolder) {
        const int32_t result = volume.WriteToFolder(FileSpec(target->GetPath()), progress);
        if (result != 0)
            return Api::TranslateTovinException(result);
        CompleteFolderCopy(volume.GetRootFolder(), target->GetPath());
        if (progress != nullptr)
            progress->ReportFraction(1.0);
        return 0;
    }

    const bool verify = (writeFlags & PlannerFlags::kWriteVerify) != 0;
    std::vector<Tickler> ranges;
    if (progress != nullptr)
        ranges = progress->SplitByWeights(verify ? std::vector<double>{0.6, 0.05, 0.35} : std::vector<double>{0.9, 0.1});
    auto range = [&ranges](size_t index) { return index < ranges.size() ? &ranges[index] : nullptr; };

    // The medium is closed after the write whatever became of it: a recorder left with an open
    // write would refuse the next one.
    int32_t result = 0;
    std::exception_ptr failure;
    try {
        result = volume.Write(range(0), false);
    } catch (...) {
        failure = std::current_exception();
    }

    const bool leaveOpen = closeMode == 1 && !target->IsOverwriteMedia() &&
                           (creationFlags & (PlannerFlags::kCreateMode2 | PlannerFlags::kCreateMode8)) == 0;
    if (!leaveOpen) {
        if (media_rt_stream* recorder = Planners::AsRecorderStream(volume.GetStream())) {
            bool closeFlag = closeMode == 3;
            if (target->GetMediaType() == StreamFS::kMediaDvdMinusRDl && !UsesDualLayerWriteMode(closeMode))
                closeFlag = true;
            Tickler* closeRange = range(1);
            int32_t closeStatus = 0;
            std::unique_ptr<TickleImplBase> closeReporter =
                closeRange != nullptr ? MakeCloseMediaReporter(closeRange->GetParent()) : nullptr;
            if (closeReporter != nullptr) {
                Tickler closeProgress(closeReporter.get(), closeRange->GetStart(), closeRange->GetWidth());
                closeStatus = recorder->CloseDisc(closeFlag, ReportPercentToSubRange, &closeProgress);
            } else {
                closeStatus = recorder->CloseDisc(closeFlag, nullptr, nullptr);
            }
            if (closeStatus != 0 && !failure)
                throw TovinException(Messages::DevWriteError).SetDetail("Failed to close media");
            if (closeRange != nullptr)
                closeRange->ReportFraction(1.0);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (result != 0)
        return Api::TranslateTovinException(result);

    if (verify)
        volume.Verify(range(2));
    if (progress != nullptr)
        progress->ReportFraction(1.0);
    return 0;
}

int32_t Planner::PadToMinimumSize()
{
    const uint32_t minimum = StreamFS::GetMinimumVolumeSectors(target->GetMediaType());
    if (minimum == 0)
        return 0;
    const TrackList& tracks = Planners::CheckedTrackList(*target, "Planner::PadToMinimumSize");
    const uint32_t next = ValidNextWritable(tracks.back());
    if (next >= minimum)
        return 0;

    // The session's last sector moves to the end of the minimum size; zeros fill the gap, so a
    // reader that looks for the volume's end structures there finds them.
    uint32_t first = 0;
    uint32_t last = 0;
    StreamFS::GetSessionInfo(tracks, StreamFS::GetLastRecordedSession(tracks), first, last);
    CountedPtr<rt_stream> stream = target->GetOutputStream();
    std::array<uint8_t, 2048> sector{};
    constexpr uint64_t kSector = 2048;
    try {
        if (stream->ReadAt(uint64_t{last} * kSector, sector.data(), kSector) != 0 ||
            stream->SetWritePosition(uint64_t{next} * kSector) != 0 ||
            stream->WriteZeros(uint64_t{minimum - 1 - next} * kSector) != 0 ||
            stream->Write(sector.data(), kSector) != 0)
            throw MakeStreamStatusException(*stream);
    } catch (const TovinException& exception) {
        return Api::LogAndTranslateTovinException(exception);
    }
    return 0;
}
