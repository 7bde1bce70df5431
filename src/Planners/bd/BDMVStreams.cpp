// The BD movie planner's stream files: marking them real-time, their file channels, the
// stereoscopic interleaved files built before the layout, and the placement primitive with its
// splits where a file crosses into the next recording layer.
#include "Planners/bd/BDMVPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "Planners/TargetSectorOps.h"
#include "Planners/bd/BdClipPairs.h"
#include "core/Messages.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFileInfo.h"

#include <algorithm>
#include <set>

namespace {

constexpr uint32_t kSector = 2048;
// Stream files are split in units of this many sectors: 3 * 2048 = 6144 bytes, which is exactly 32
// source packets of 192 bytes, so a cut on a unit falls on a packet edge too.
constexpr uint32_t kStreamMinExtent = 3;
constexpr uint32_t kChannelMinimum = 30720;

// The spec comes back whether or not the path exists in the volume, so callers test Exists()
// before they use it.
StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

// Rounds up, so a partly filled last sector counts as a whole one: 0 bytes give 0, 1 byte gives 1,
// 2049 bytes give 2.
uint32_t Sectors(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + kSector - 1) / kSector);
}

[[noreturn]] void ThrowInternal(const char* detail)
{
    throw TovinException(Messages::VolInternalError).SetDetail(detail);
}

// Where the file's data lies, in file order.
std::vector<StreamFS::FileExtentDescription> Extents(StreamFileSpec& file)
{
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    return info.recordedExtents;
}

// The sector after the file's last extent.
uint32_t EndOfLastExtent(StreamFileSpec& file)
{
    // The last extent is the last in file order, which is where the file's tail lies after a
    // split. A file without recorded extents yields its own start, so the caller's position does
    // not move past it.
    const std::vector<StreamFS::FileExtentDescription> extents = Extents(file);
    if (extents.empty())
        return file.GetLBA();
    return extents.back().start + Sectors(extents.back().length);
}

// The whole cached copy of a playlist or clip information file; empty without one or when it
// cannot be read.
std::vector<uint8_t> CachedBytes(DVDPlanner& planner, const std::string& name)
{
    DataSourceCached* cached = planner.FindCachedSource(name);
    if (cached == nullptr)
        return {};
    try {
        cached->Load();
        std::vector<uint8_t> bytes(cached->GetSize());
        uint64_t count = 0;
        // A short read counts as a failure: the parsers get the whole file or nothing.
        if (cached->GetStream()->ReadAt(0, bytes.data(), bytes.size(), &count) != 0 || count != bytes.size())
            return {};
        // The source stays with the planner after this read, so its stream is left at the start
        // and not at the end of what was read here.
        cached->GetStream()->SetReadPosition(0);
        return bytes;
    } catch (const TovinException&) {
        return {};
    }
}

std::vector<StreamFS::MirrorFileExtent> MirrorList(const std::vector<bd::MirrorRange>& ranges)
{
    std::vector<StreamFS::MirrorFileExtent> list;
    for (const bd::MirrorRange& range : ranges)
        list.push_back({range.sector, range.length});
    return list;
}

// The disc sector of a sector offset into the file, through its extents; `end` maps an offset that
// ends an extent to that extent's end rather than the next one's start.
std::optional<uint64_t> MapOffset(const std::vector<StreamFS::FileExtentDescription>& extents, uint64_t offset,
                                  bool end)
{
    // Example: extents of 100 sectors at 1000 and then at 5000. Offset 100 gives 5000 as a start,
    // because 100 > 100 fails and the remaining 0 falls into the second extent, but 1100 as an
    // end. An offset past the last extent gives no value.
    uint64_t remaining = offset;
    for (const StreamFS::FileExtentDescription& extent : extents) {
        const uint64_t count = Sectors(extent.length);
        if (end ? count >= remaining : count > remaining)
            return uint64_t{extent.start} + remaining;
        remaining -= count;
    }
    return std::nullopt;
}

} // namespace

bool BDMVPlanner::IsStreamFile(const std::string& path)
{
    return (bd::HasExtension(path, "m2ts") || bd::HasExtension(path, "ssif")) &&
           bd::StartsWithPath(path, "/BDMV/STREAM");
}

// The real-time mark steers later work: OpenFileChannel picks the extended channel by it, and
// PlaceFileIfExists splits a file at the target's layer starts only when it is set.
void BDMVPlanner::MarkStreamFile(StreamFileSpec& file)
{
    file.SetRealtime(true);
    file.SetMinExtentSize(kStreamMinExtent);
}

int32_t BDMVPlanner::CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind)
{
    const int32_t status = DVDPlanner::CreateFileOrFolder(file, volume, kind);
    // The file is marked only once the base class has created it; a failure status goes back to
    // the caller with nothing marked.
    if (status == 0 && (kind & 2) == 0 && IsStreamFile(file.GetPath()))
        MarkStreamFile(file);
    return status;
}

FileChannel& BDMVPlanner::OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode)
{
    // A folder target goes straight to Planner's channel, passing over the real-time handling
    // below.
    if (target->GetTargetKind() == kTargetFolder)
        return Planner::OpenFileChannel(channel, file, mode);
    if (file.GetRealtime())
        channel = file.OpenFileChannelEx(mode, kChannelMinimum, 0, true);
    else
        channel = file.OpenFileChannel(mode);
    return channel;
}

int32_t BDMVPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                                uint32_t writeFlags)
{
    try {
        StreamVolume* volume = PlannedVolume(context);
        if (volume == nullptr)
            return Planners::kInvalidOperation;
        if (const int32_t status = CheckSourceTree(*volume); status != 0)
            return status;
        // A session left open keeps its start for the close that ends it; a plain image has no
        // session, and nothing closes it later: it gets the whole file system now.
        if (target->IsMediaReady() && bd::IsDvdMediaType(target->GetMediaType()))
            if (StreamFS::VolumeParms* parms = volume->GetVolumeParmsPtr())
                parms->udfUseRsat = closeMode == 1 && !IsPlainImageTarget(*target) ? 1 : 0;
        // The mirrors must exist before the layout runs, because PlaceFileIfExists looks at the
        // mirror count of an .ssif file to choose the split that keeps both views of a pair
        // together.
        BuildInterleavedFiles(*volume);
        // The reserved areas are given up just for the layout, which has to put files there, and
        // are taken again whatever status the base class returns.
        ReleaseManagementAreas(*volume);
        const int32_t status = DVDPlanner::PlanVolume(context, progress, closeMode, writeFlags);
        ReserveManagementAreas(*volume);
        return status;
    } catch (const TovinException& e) {
        // The placement code reports a failed split or a wrong layer break by throwing; here that
        // becomes a status for the caller.
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

void BDMVPlanner::BuildInterleavedFiles(StreamVolume& volume)
{
    // All three folders are needed: SSIF holds the interleaved files, PLAYLIST names the pairs and
    // CLIPINF gives their extent starts. Without one of them the volume keeps its files as they
    // are.
    for (const char* folder : {"/BDMV/STREAM/SSIF", "/BDMV/PLAYLIST", "/BDMV/CLIPINF"})
        if (!FileAt(volume, folder).Exists())
            return;
    StreamFileSpec playlists = FileAt(volume, "/BDMV/PLAYLIST");
    const FolderSpec listing(playlists);
    // The names are collected before the first pair is built, so the folder iteration has ended by
    // the time files are deleted and created again.
    std::vector<std::string> names;
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry)
        if (!entry->IsFolder())
            names.push_back(entry->GetName());
    for (const std::string& name : names)
        BuildInterleavedPairs(volume, name);
}

void BDMVPlanner::BuildInterleavedPairs(StreamVolume& volume, const std::string& playlistName)
{
    const std::vector<uint8_t> playlist = CachedBytes(*this, playlistName);
    if (playlist.empty())
        return;
    for (const bd::ClipPair& pair : bd::ReadPlaylistClipPairs(playlist)) {
        // The names come from playlist bytes and become part of volume paths, so anything but five
        // digits is dropped. This also drops the pairs whose base name stayed empty because
        // ReadPlaylistClipPairs could not match them to a play item.
        if (!bd::IsClipName(pair.baseName) || !bd::IsClipName(pair.dependentName) ||
            pair.baseName == pair.dependentName)
            continue;
        StreamFileSpec base = FileAt(volume, "/BDMV/STREAM/" + pair.baseName + ".m2ts");
        StreamFileSpec dependent = FileAt(volume, "/BDMV/STREAM/" + pair.dependentName + ".m2ts");
        StreamFileSpec interleaved = FileAt(volume, "/BDMV/STREAM/SSIF/" + pair.baseName + ".ssif");
        // The mirror test makes a repeated pair harmless: when a second playlist names the same
        // clips, they are mirrors already and the pair is passed over.
        if (!base.Exists() || base.IsFolder() || base.IsMirror() || !dependent.Exists() || dependent.IsFolder() ||
            dependent.IsMirror() || !interleaved.Exists() || interleaved.IsFolder())
            continue;
        StreamFS::StreamFileInfo baseInfo, dependentInfo, interleavedInfo;
        base.GetFileInfo(baseInfo);
        dependent.GetFileInfo(dependentInfo);
        interleaved.GetFileInfo(interleavedInfo);
        // When the interleaved file and at least one of the two views are already written, the
        // pair keeps its present form.
        if (interleavedInfo.written != 0 && (baseInfo.written != 0 || dependentInfo.written != 0))
            continue;
        const std::vector<uint8_t> baseClip = CachedBytes(*this, pair.baseName + ".clpi");
        const std::vector<uint8_t> dependentClip = CachedBytes(*this, pair.dependentName + ".clpi");
        if (baseClip.empty() || dependentClip.empty())
            continue;
        const auto baseStarts = bd::ReadClipExtentStarts(baseClip);
        const auto dependentStarts = bd::ReadClipExtentStarts(dependentClip);
        if (!baseStarts || !dependentStarts)
            continue;
        // Every check is made before either file changes: a pair that does not fit leaves both.
        const auto extents = bd::ComputeInterleavedExtents(*baseStarts, *dependentStarts, interleavedInfo.size,
                                                           baseInfo.size, dependentInfo.size);
        if (!extents)
            continue;
        const std::vector<StreamFS::MirrorFileExtent> baseList = MirrorList(extents->base);
        const std::vector<StreamFS::MirrorFileExtent> dependentList = MirrorList(extents->dependent);
        // The old file has to go first, as the mirror takes over its path. Its data is then
        // reached through the ranges of the .ssif file.
        base.Delete();
        base.CreateMirrorFile(interleaved, static_cast<uint32_t>(baseList.size()), baseList.data());
        dependent.Delete();
        dependent.CreateMirrorFile(interleaved, static_cast<uint32_t>(dependentList.size()), dependentList.data());
    }
}

void BDMVPlanner::PlaceFileIfExists(const std::string& path, StreamVolume& volume, uint32_t& position)
{
    StreamFileSpec file = FileAt(volume, path);
    if (!file.Exists())
        return;
    if (file.IsFolder())
        ThrowInternal("Folder passed to PlaceFileIfExists, instead of file");
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    // A file already written stays where it is and leaves `position` alone, just as a missing one
    // does.
    if (info.written != 0)
        return;
    if (file.GetLBA() != position)
        file.MoveTo(position);
    // The next position is counted from where the file really starts, not from the sector asked
    // for. A 5000-byte file at sector 100 takes 3 sectors, so the next file goes to 103.
    position = file.GetLBA() + Sectors(info.size);

    // Requested layer breaks take precedence over the target's own layer starts. The media type
    // and the number of requests are checked before the path, so with an unsuitable request the
    // first file placed throws, even if it is not the one named.
    const PlacementList requests = GetLayerBreakFiles();
    if (!requests.empty()) {
        const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
        if (parms == nullptr || parms->mediaType != StreamFS::kMediaBdRom)
            throw TovinException(Messages::VolInvalidOperation).SetDetail("Not BDROM media, can't set layer break");
        if (requests.size() > 1)
            throw TovinException(Messages::VolInvalidOperation).SetDetail("More than 2 layer media not supported");
        if (!bd::SamePath(file.GetPath(), requests.front().path) && !bd::SamePath(path, requests.front().path))
            return;
        // The request's offset is in sectors, while Split takes bytes. The product is formed in 64
        // bits, since a break beyond sector 2097151 would overflow 32. A result of 0 means the
        // split failed.
        const uint32_t second = file.Split(uint64_t{requests.front().offset} * kSector, 0);
        if (second == 0)
            ThrowInternal("Failed to split BD-ROM file across layer break");
        position = second;
        PlaceBackupFiles(volume, position);
        position = EndOfLastExtent(file);
        return;
    }

    // Without a request, only real-time files are cut, and only on targets with several layers.
    // Other files stay where they were moved, even across a boundary.
    const uint32_t layers = target->GetLayerCount();
    if (!file.GetRealtime() || layers < 2)
        return;
    std::vector<uint32_t> boundaries;
    // Layers count from 1, so the first boundary is the start of layer 2. The check above
    // guarantees at least one entry for front().
    for (uint32_t layer = 2; layer <= layers; ++layer)
        boundaries.push_back(target->GetLayerStart(layer));
    const uint32_t secondLayer = boundaries.front();
    // Mirrors come in twos, one for each view. An .ssif file with no mirrors, or an odd number, is
    // cut like a plain stream.
    const uint32_t mirrors = file.GetNumMirrors();
    if (mirrors >= 2 && mirrors % 2 == 0 && bd::HasExtension(path, "ssif"))
        SplitInterleavedFile(file, volume, position, boundaries, secondLayer);
    else
        SplitStreamFile(file, volume, position, boundaries, secondLayer);
}

void BDMVPlanner::SplitStreamFile(StreamFileSpec& file, StreamVolume& volume, uint32_t& position,
                                  const std::vector<uint32_t>& boundaries, uint32_t secondLayer)
{
    std::set<uint32_t> split;
    // Each pass cuts at the first crossing found and then reads the extents again, because a split
    // or a move changes them. The loop ends when no extent crosses a boundary.
    for (;;) {
        std::optional<uint64_t> splitPoint;
        uint32_t boundary = 0;
        uint64_t fileOffset = 0;
        for (const StreamFS::FileExtentDescription& extent : Extents(file)) {
            const uint64_t start = extent.start, end = start + Sectors(extent.length);
            // Both comparisons are strict: an extent that starts on the boundary or ends right
            // before it does not cross.
            for (uint32_t b : boundaries)
                if (start < b && b < end) {
                    // The split point is counted in sectors from the file's start, so the lengths
                    // of earlier extents are added. A file at 900 with a boundary at 1000 gives
                    // 100.
                    splitPoint = fileOffset + (b - start);
                    boundary = b;
                    break;
                }
            if (splitPoint)
                break;
            fileOffset += Sectors(extent.length);
        }
        if (!splitPoint)
            return;
        // A boundary the volume left crossed after its split would be split for ever.
        if (!split.insert(boundary).second)
            ThrowInternal("Failed to split A/V file across layer break");
        // The cut moves back to a whole unit and the rest is passed to Split as padding. With a
        // split point of 100 and a unit of 3 the remainder is 1: the file is cut at sector 99 and
        // one sector fills the layer up to the boundary.
        const uint32_t unit = std::max<uint32_t>(file.GetMinExtentSize(), 1);
        const uint32_t remainder = static_cast<uint32_t>(*splitPoint % unit);
        *splitPoint -= remainder;
        // A boundary inside the file's first unit leaves no whole unit before it: the whole file
        // goes to the next layer, behind the BACKUP copies when they start it, on a block as every
        // stream file starts.
        const bool whole = *splitPoint == 0;
        if (!whole && file.Split(*splitPoint * kSector, remainder) == 0)
            ThrowInternal("Failed to split A/V file across layer break");
        position = boundary;
        // The BACKUP copies go to the start of the second layer before the stream goes on; later
        // boundaries get none.
        if (boundary == secondLayer)
            PlaceBackupFiles(volume, position);
        if (whole) {
            file.MoveTo(position);
            // A move that still leaves the start below the boundary would keep the file in the old
            // layer, so it counts as a failure.
            if (file.GetLBA() < boundary)
                ThrowInternal("Failed to split A/V file across layer break");
        }
        position = EndOfLastExtent(file);
    }
}

void BDMVPlanner::SplitInterleavedFile(StreamFileSpec& file, StreamVolume& volume, uint32_t& position,
                                       const std::vector<uint32_t>& boundaries, uint32_t secondLayer)
{
    std::vector<StreamFS::MirrorExtentList> mirrors(file.GetNumMirrors());
    // The lists hold sector offsets into the interleaved file, not disc sectors, and lengths in
    // bytes.
    for (uint32_t i = 0; i < mirrors.size(); ++i)
        file.GetMirrorFileExtentList(i, mirrors[i]);
    // Dependent view first: each pair of mirrors in the order their data starts in the file.
    std::stable_sort(mirrors.begin(), mirrors.end(), [](const auto& a, const auto& b) {
        // Empty lists sort to the end, which keeps the order consistent and front() away from
        // them.
        if (a.empty() || b.empty())
            return !a.empty() && b.empty();
        return a.front().start < b.front().start;
    });
    std::set<uint32_t> split;
    for (bool again = true; again;) {
        again = false;
        const std::vector<StreamFS::FileExtentDescription> extents = Extents(file);
        for (size_t pair = 0; pair + 1 < mirrors.size() && !again; pair += 2) {
            const StreamFS::MirrorExtentList& first = mirrors[pair];
            const StreamFS::MirrorExtentList& second = mirrors[pair + 1];
            // The two views are matched extent by extent, which needs lists of equal, non-zero
            // length.
            if (first.size() != second.size() || first.empty())
                continue;
            for (size_t e = 0; e < first.size(); ++e) {
                if (second[e].start < first[e].start)
                    break;
                const auto x = MapOffset(extents, first[e].start, false);
                // The end of the base extent is mapped as an end. If an earlier split falls right
                // behind this pair, mapping it as a start would give a sector in the next layer,
                // and the pair would seem to cross.
                const auto y = MapOffset(extents, uint64_t{second[e].start} + Sectors(second[e].length), true);
                if (!x || !y || *y < *x)
                    break;
                const auto crossed = std::find_if(boundaries.begin(), boundaries.end(),
                                                  [&](uint32_t b) { return *x < b && b < *y; });
                if (crossed == boundaries.end())
                    continue;
                const uint32_t boundary = *crossed;
                if (!split.insert(boundary).second)
                    ThrowInternal("Failed to split A/V file across layer break");
                // The whole pair goes to the next layer; padding fills the first up to it.
                if (file.Split(uint64_t{first[e].start} * kSector, static_cast<uint32_t>(boundary - *x)) == 0)
                    ThrowInternal("Failed to split A/V file across layer break");
                position = boundary;
                if (boundary == secondLayer)
                    PlaceBackupFiles(volume, position);
                position = EndOfLastExtent(file);
                // The extents read above are out of date after the split, so the search starts
                // over with fresh ones. The mirror lists remain valid, being offsets into the
                // file.
                again = true;
                break;
            }
        }
    }
}
