// The DVD-Video planner's layout: the placement list read from the cached information files (and
// the fields it changes written back into the IFO and BUP copies), the chosen layer break, and the
// placing of the VIDEO_TS block before the volume is planned.
#include "Planners/dvdvideo/DVDPlanner.h"

#include "BitPacker/BitPtr.h"
#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "Planners/dvdvideo/LayerBreak.h"
#include "Planners/dvdvideo/PlacementFields.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "formats/DVD/TitleSet.h"
#include "formats/DVD/Vmgi.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_SystemUse.h"
#include "streamfs/StreamFileInfo.h"

#include <algorithm>
#include <exception>
#include <map>
#include <span>
#include <vector>

using DvdBitPacker::SD_VMGI;
using DvdBitPacker::SD_VTSI;

namespace {

// Stands for two cases alike: an information file without a cached copy, and one whose record
// cannot be read or would not fit its copy.
constexpr int32_t kBadInformation = QS_StorageError_InvalidFile;
constexpr uint32_t kSector = 2048;
const std::string kVideoManagerIfo = "/VIDEO_TS/VIDEO_TS.IFO";
const std::string kVideoManagerBup = "/VIDEO_TS/VIDEO_TS.BUP";

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

uint32_t SectorsOf(StreamFileSpec& file)
{
    // A started sector counts as a whole one: 2048 bytes give 1, 2049 give 2. An empty file gives
    // 0, which ParkFilesInTheWay takes as occupying nothing.
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    return static_cast<uint32_t>((info.size + kSector - 1) / kSector);
}

// An information record that cannot be read ends the layout with the information-file status,
// the file named in the log.
struct UnreadableRecord
{
    // The type derives from no exception class, so the handlers in PlanVolume would not stop it;
    // ListVideoFiles and ChooseLayerBreak have to catch it themselves.
    std::string path;
};

// Swaps the last three characters, so the path must end in a three-letter extension:
// "/VIDEO_TS/VIDEO_TS.IFO" gives "/VIDEO_TS/VIDEO_TS.BUP". The upper case matters, because cached
// copies are found by exact name.
std::string BupOf(const std::string& ifoPath)
{
    return ifoPath.substr(0, ifoPath.size() - 3) + "BUP";
}

// The volume and the planner's cached copies as the placement rules see them; the title set
// records stay here for the write-back and the cell searches.
class CachedVideoTs : public VideoTsFiles
{
public:
    // Holds references only, so an instance must not outlive the planner or the volume; the layout
    // makes one for each listing or break choice.
    CachedVideoTs(DVDPlanner& planner, StreamVolume& volume) : planner(planner), volume(volume) {}

    // A missing file gives no value while an empty one gives 0, so the placement rules can tell
    // them apart.
    std::optional<uint32_t> SizeInSectors(const std::string& path) override
    {
        StreamFileSpec file = FileAt(volume, path);
        if (!file.Exists())
            return std::nullopt;
        return SectorsOf(file);
    }
    // False means only that there is no cached copy. A copy that cannot be parsed leaves as
    // UnreadableRecord instead, straight through the placement rules to the method that called
    // them.
    bool ReadTitleSet(const std::string& ifoPath, TitleSetFields& fields) override
    {
        SD_VTSI* vtsi = TitleSet(ifoPath);
        if (vtsi == nullptr)
            return false;
        fields = ReadTitleSetFields(vtsi->mVTSI_MAT);
        return true;
    }
    bool HasCachedCopy(const std::string& path) override { return planner.FindCachedSource(path) != nullptr; }

    // Parses a title set on the first request and hands out the same object afterwards. The
    // write-back in ListVideoFiles depends on this: it changes the record that was read and packs
    // it again, so fields the rules do not touch keep their values. The pointer lives as long as
    // this object; null means no cached copy, and that answer is not remembered.
    SD_VTSI* TitleSet(const std::string& ifoPath)
    {
        auto found = titleSets.find(ifoPath);
        if (found != titleSets.end())
            return found->second.get();
        DataSourceCached* cached = planner.FindCachedSource(ifoPath);
        if (cached == nullptr)
            return nullptr;
        auto vtsi = std::make_unique<SD_VTSI>();
        try {
            cached->Load();
            vtsi->Read(*cached->GetStream());
            // Rewound because the stream is shared with whoever reads the cached copy next.
            cached->GetStream()->SetReadPosition(0);
        } catch (const TovinException&) {
            throw UnreadableRecord{ifoPath};
        }
        return titleSets.emplace(ifoPath, std::move(vtsi)).first->second.get();
    }

private:
    DVDPlanner& planner;
    StreamVolume& volume;
    std::map<std::string, std::unique_ptr<SD_VTSI>> titleSets;
};

// Writes a record over its bytes in a cached copy, which is read from its start afterwards. The
// copy has the file's size: a record that would run past the end names a damaged file.
void WriteRecordAt(DataSourceCached& cached, bitpacker::BitField& record, uint64_t byte, const std::string& path)
{
    cached.Load();
    // Rounds the record's bits up to whole bytes, so 12 bits would take 2 bytes; the zero fill
    // settles any bits left over at the end.
    std::vector<uint8_t> bytes((record.BitSize() + 7) / 8, 0);
    bitpacker::BitPtr cursor{std::span<uint8_t>(bytes)};
    record.Pack(cursor);
    // Compares by subtraction so that a large start cannot wrap the sum; the first test keeps the
    // subtraction itself from going below zero. In a copy of 4096 bytes, a record at byte 2048 may
    // have at most 2048 bytes.
    if (byte > cached.GetSize() || bytes.size() > cached.GetSize() - byte)
        throw UnreadableRecord{path};
    rt_stream& stream = *cached.GetStream();
    uint64_t written = 0;
    // A short write counts as a failure too. This exception is not an UnreadableRecord, so it
    // passes through ListVideoFiles, and records written before it stay changed in their copies.
    if (stream.WriteAt(byte, bytes.data(), bytes.size(), &written) != 0 || written != bytes.size())
        throw TovinException(Messages::VolWriteError).SetDetail("Information file copy not rewritten");
    stream.SetReadPosition(0);
}

// The two dual-layer media types count whatever layer count the target reports; media type 1 and
// image files count only when the target reports exactly two layers.
bool IsTwoLayerTarget(FormatTarget& target)
{
    const uint32_t media = target.GetMediaType();
    if (media == StreamFS::kMediaDvdPlusRDl || media == StreamFS::kMediaDvdMinusRDl)
        return true;
    return (media == 1 || target.GetTargetKind() == kTargetImageFile) && target.GetLayerCount() == 2;
}

// Every file of the volume below `folder`.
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

// The volume moves a file only into free sectors: every file that lies in the block's sectors,
// and every listed file not yet at its own, first goes past everything, so that the block's
// sectors are free when its files move there.
void ParkFilesInTheWay(StreamVolume& volume, const PlacementList& list, uint32_t base, uint32_t blockEnd)
{
    // The whole list is gathered before the first move, so moving files cannot disturb the walk
    // over the folders.
    std::vector<StreamFileSpec> files;
    CollectFiles(volume.GetRootFolder(), files);
    std::map<std::string, uint32_t> targets;
    for (const PlacementEntry& entry : list)
        targets[entry.path] = base + entry.offset;
    // Finds the first sector past both the block and every file, in 64 bits so the sums cannot
    // wrap. With base 300, blockEnd 1000 and a last file of 50 sectors at 2000, parking starts at
    // 2050.
    uint64_t end = static_cast<uint64_t>(base) + blockEnd;
    for (StreamFileSpec& file : files)
        end = std::max<uint64_t>(end, static_cast<uint64_t>(file.GetLBA()) + SectorsOf(file));
    for (StreamFileSpec& file : files) {
        const uint32_t start = file.GetLBA();
        const uint32_t sectors = SectorsOf(file);
        const auto target = targets.find(file.GetPath());
        const bool listed = target != targets.end();
        // A listed file already at its target may stay, although it lies inside the block: those
        // sectors are meant for it.
        if (listed && target->second == start)
            continue;
        // Both ranges exclude their end. With base 300, a file of 50 sectors at 250 ends just
        // before the block and stays; with 51 sectors it reaches into it and is parked.
        const bool inTheWay = sectors != 0 && start < static_cast<uint64_t>(base) + blockEnd && start + sectors > base;
        if (!listed && !inTheWay)
            continue;
        // Sector numbers have 32 bits, so the end is checked before the cast below would cut it
        // off.
        if (end > 0xFFFFFFFFull)
            throw TovinException(Messages::VolInternalError).SetDetail("No room to park files");
        file.FixLocation(false);
        file.MoveTo(static_cast<uint32_t>(end));
        // Continues from where the volume really put the file, not from the sector asked for, and
        // never steps back, so the next parked file lands behind this one.
        end = std::max<uint64_t>(end, static_cast<uint64_t>(file.GetLBA()) + sectors);
    }
}

} // namespace

// Reads the video manager, lets the placement rules compute the list, then packs the changed
// records into the IFO and BUP copies in memory. The entries are appended to `list` as the last
// step, so on failure the caller's list is unchanged.
int32_t DVDPlanner::ListVideoFiles(StreamVolume& volume, PlacementList& list)
{
    DataSourceCached* manager = FindCachedSource(kVideoManagerIfo);
    if (manager == nullptr)
        return kBadInformation;
    CachedVideoTs files(*this, volume);
    try {
        SD_VMGI vmgi;
        try {
            manager->Load();
            uint64_t position = 0;
            vmgi.Read(*manager->GetStream(), position);
            manager->GetStream()->SetReadPosition(0);
        } catch (const TovinException&) {
            throw UnreadableRecord{kVideoManagerIfo};
        }
        PlacementSettings settings;
        settings.needsEccAlignment = NeedsEccAlignment(eccAlignment, target->GetMediaType());
        settings.eccBlock = GetEccBlockSize();
        // Takes the chosen break when the client requested none, which is why PlaceFiles can list
        // again after a choice and get offsets that respect it.
        settings.requests = EffectiveLayerBreaks();
        settings.playableRegions = playableRegions;
        const uint32_t first = volume.GetVolumeParmsPtr() ? volume.GetVolumeParmsPtr()->zoneSize : 0;
        const uint32_t capacity = target->GetTargetCapacity();
        // Counted from the volume's first sector: capacity 1000 with first sector 16 gives 983. A
        // capacity that does not exceed the first sector gives 0 instead of wrapping.
        settings.lastSector = capacity > first ? capacity - first - 1 : 0;

        // The leading :: is needed, since the member of the same name would otherwise hide the
        // free function that holds the rules.
        const VideoTsPlacement placed =
            ::ListVideoFiles(ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT), files, settings);
        if (placed.status != 0)
            return placed.status;
        // Checked before anything is written back: a rewrite needs both copies.
        for (const auto& [number, fields] : placed.changedTitleSets)
            if (FindCachedSource(BupOf(TitleSetPath(number, 0, "IFO"))) == nullptr)
                return kBadInformation;
        if (placed.videoManagerChanged && FindCachedSource(kVideoManagerBup) == nullptr)
            return kBadInformation;

        for (const auto& [number, fields] : placed.changedTitleSets) {
            const std::string ifo = TitleSetPath(number, 0, "IFO");
            SD_VTSI* vtsi = files.TitleSet(ifo);
            if (vtsi == nullptr)
                return kBadInformation;
            // The same packed bytes go to the start of both copies, so IFO and BUP agree on the
            // changed fields. The lookups below cannot give null: TitleSet has found the IFO copy
            // and the check above the BUP.
            WriteTitleSetFields(fields, vtsi->mVTSI_MAT);
            for (const std::string& path : {ifo, BupOf(ifo)})
                WriteRecordAt(*FindCachedSource(path), vtsi->mVTSI_MAT, 0, path);
        }
        if (placed.videoManagerChanged) {
            WriteVideoManagerFields(placed.videoManager, vmgi.mVMGI_MAT, vmgi.mTT_SRPT);
            // The field holds a sector number inside the file, so a value of 1 puts the title
            // table at byte 2048.
            const uint64_t titlesAt = static_cast<uint64_t>(vmgi.mVMGI_MAT.mTT_SRPT_SA.GetValue()) * kSector;
            for (const std::string& path : {kVideoManagerIfo, kVideoManagerBup}) {
                DataSourceCached& cached = *FindCachedSource(path);
                WriteRecordAt(cached, vmgi.mVMGI_MAT, 0, path);
                WriteRecordAt(cached, vmgi.mTT_SRPT, titlesAt, path);
            }
        }
        // 0xFF marks a mask never set. Only then is the computed one adopted; a value already
        // there stays, also over later listings.
        if (playableRegions == 0xFF)
            playableRegions = placed.playableRegions;
        list.insert(list.end(), placed.list.begin(), placed.list.end());
        return 0;
    } catch (const UnreadableRecord& unreadable) {
        Api::ApiLogError(Api::LogCategory::Always, "Unreadable DVD-Video information file %s",
                         unreadable.path.c_str());
        return kBadInformation;
    }
}

// Needs the files already placed, since it works from the volume's end of data. Success does not
// mean a break was chosen: where the rules choose none, it returns 0 and leaves chosenBreak as it
// was.
int32_t DVDPlanner::ChooseLayerBreak(const PlacementList& list, StreamVolume& volume)
{
    CachedVideoTs files(*this, volume);
    LayoutGeometry geometry;
    if (const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr())
        geometry.firstSector = parms->zoneSize;
    geometry.endOfData = volume.GetEndOfData();
    geometry.eccBlock = GetEccBlockSize();
    geometry.needsEccAlignment = NeedsEccAlignment(eccAlignment, target->GetMediaType());
    const uint32_t secondLayer = CheckedSecondLayerStart(*MakeLayerTarget());
    try {
        const ChosenLayerBreak chosen = ::ChooseLayerBreak(
            list, geometry, secondLayer, target->GetTargetCapacity(),
            [&](const std::string& path) { return files.SizeInSectors(path).value_or(0); },
            [&](const std::string& ifo) -> const SD_VTSI* { return files.TitleSet(ifo); },
            [&](const std::string& path) { return FileAt(volume, path).Exists(); });
        if (chosen.status != 0 || !chosen.chosen)
            return chosen.status;
        chosenBreak = chosen.request;
        if (!chosen.seamlessBytePositions.empty()) {
            // Both files get the same offsets, set on the volume's files and not on the cached
            // copies.
            const StreamFS::IfoCpbiOffsets offsets(chosen.seamlessBytePositions.begin(),
                                                   chosen.seamlessBytePositions.end());
            for (const std::string& path : {chosen.ifoPath, chosen.bupPath})
                FileAt(volume, path).SetIfoCpbiOffsets(offsets);
        }
        return 0;
    } catch (const UnreadableRecord& unreadable) {
        Api::ApiLogError(Api::LogCategory::Always, "Unreadable DVD-Video information file %s",
                         unreadable.path.c_str());
        return kBadInformation;
    }
}

// Runs the same listing as the layout, so it needs the cached information files and may rewrite
// their copies too. The offsets are set last, once both paths have been assigned.
int32_t DVDPlanner::GetLayerBreakRange(StreamVolume& volume, QS_String* earliestFile, uint32_t* earliestOffset,
                                       QS_String* latestFile, uint32_t* latestOffset)
{
    if (earliestOffset == nullptr || latestOffset == nullptr)
        return Planners::kInvalidParameter;
    if (target->GetLayerCount() != 2)
        return Planners::kInvalidOperation;
    PlacementList list;
    if (const int32_t status = ListVideoFiles(volume, list); status != 0)
        return status;
    const uint32_t first = volume.GetVolumeParmsPtr() ? volume.GetVolumeParmsPtr()->zoneSize : 0;
    LayerBreakRange range;
    const int32_t status = ComputeLayerBreakRange(
        list,
        [&](const std::string& path) {
            StreamFileSpec file = FileAt(volume, path);
            return file.Exists() ? SectorsOf(file) : 0u;
        },
        first, target->GetLayerCount(), CheckedSecondLayerStart(*MakeLayerTarget()), target->GetTargetCapacity(), range);
    if (status != 0)
        return status;
    uint32_t length = 0;
    if (const int32_t s = QsString::AssignFromString(earliestFile, range.earliest.path, &length); s != 0)
        return s;
    if (const int32_t s = QsString::AssignFromString(latestFile, range.latest.path, &length); s != 0)
        return s;
    *earliestOffset = range.earliest.offset * kSector;
    *latestOffset = range.latest.offset * kSector;
    return 0;
}

// Places the block once, so that a break can be chosen from real positions, and a second time if
// one was chosen. With client requests, another format or a single layer, the first placing is
// final.
int32_t DVDPlanner::PlaceFiles(Api::VolumeContext& context)
{
    StreamVolume* volume = PlannedVolume(context);
    if (volume == nullptr)
        return Planners::kInvalidOperation;
    PlacementList list;
    if (const int32_t status = ListVideoFiles(*volume, list); status != 0)
        return status;
    const auto place = [&] {
        const uint32_t base = ComputeLayoutBase(list, *volume);
        uint32_t blockEnd = 0;
        // The block's length runs from its base to the furthest end, whatever the order of the
        // list: 16 sectors at offset 0 and 100 at offset 400 give 500.
        for (const PlacementEntry& entry : list) {
            StreamFileSpec file = FileAt(*volume, entry.path);
            blockEnd = std::max(blockEnd, entry.offset + SectorsOf(file));
        }
        ParkFilesInTheWay(*volume, list, base, blockEnd);
        PlaceQueuedFiles(list, *volume, base);
    };
    // ChooseLayerBreak sets this only when it picks a break, so a value from an earlier run would
    // pass the test below as a new choice.
    chosenBreak.reset();
    place();
    if (!layerBreakRequests.empty() || GetFormatType() != FormatTypes::kDvdVideo || !IsTwoLayerTarget(*target))
        return 0;
    if (const int32_t status = ChooseLayerBreak(list, *volume); status != 0)
        return status;
    if (!chosenBreak)
        return 0;
    // With ECC alignment in force the offsets are computed anew with the chosen break. The list is
    // emptied first because ListVideoFiles appends, and would otherwise hold each file twice.
    if (NeedsEccAlignment(eccAlignment, target->GetMediaType())) {
        list.clear();
        if (const int32_t status = ListVideoFiles(*volume, list); status != 0)
            return status;
    }
    // The first pass has already put these files in place; they are released so that the second
    // may move them.
    for (const PlacementEntry& entry : list)
        FileAt(*volume, entry.path).FixLocation(false);
    place();
    return 0;
}

// The order matters: the cached copies are loaded before the layout patches them, the video files
// are placed before source files fill in around them, and the base class plans the volume only
// when everything has its place.
int32_t DVDPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                               uint32_t writeFlags)
{
    try {
        StreamVolume* volume = PlannedVolume(context);
        if (volume == nullptr)
            return Planners::kInvalidOperation;
        // A tree whose files are links or folders would be written as a disc that plays nothing.
        if (const int32_t status = CheckSourceTree(*volume); status != 0)
            return status;
        LoadCachedSources();
        if (const int32_t status = PlaceFiles(context); status != 0)
            return status;
        // A source disc that cannot be read, or a title set that cannot take its place, would
        // leave a disc without the content asked for: each ends the planning with its status.
        if (sourceVolumeHandle != 0) {
            if (const int32_t status = MountSourceVolume(context); status != 0)
                return status;
            // Runs after the layout because it copies only paths the volume does not have yet, so
            // the client's own files win over those of the source disc.
            if (const int32_t status = CopySourceVolumeFiles(*volume, "/"); status != 0)
                return status;
        } else {
            // A source volume of an earlier run is not the one the client names now.
            sourceVolume.reset();
        }
        // Follows the copy, since it replaces files the copy has just made. A number of 0 or an
        // empty folder means no replacement; a negative number counts from the last title set.
        if (!titleSetFolder.empty() && titleSetNumber != 0)
            if (const int32_t status = InsertTitleSet(titleSetNumber, titleSetFolder, *volume); status != 0)
                return status;
        // The source disc was read through a stream of its own; the volume writes through the
        // target's stream, from its start.
        if (CountedPtr<rt_stream> stream = GetTarget()->GetOutputStream(); !stream.IsNull()) {
            stream->SetWritePosition(0);
            volume->SetStream(stream);
        }
        return DefaultDataPlanner::PlanVolume(context, progress, closeMode, writeFlags);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}
