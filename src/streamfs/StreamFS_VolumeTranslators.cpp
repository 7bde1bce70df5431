// Which translators a volume has, and the new track list that re-derives the layout.
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";

struct Run
{
    uint32_t start;
    uint32_t size;
};

// The planned extents of the main list, outside the write zone, that lie on sectors the medium
// records: what the last flush wrote there.
template <class Writable>
std::vector<Run> RecordedPlannedRuns(const ExtentList& main, const TrackList& tracks, Writable writable)
{
    uint64_t recordedEnd = 0;
    for (const TrackRecord& track : tracks)
        recordedEnd = std::max<uint64_t>(recordedEnd, uint64_t{track.start} + track.recordedLength);
    std::vector<Run> runs;
    for (const Extent* extent : main.getNodes()) {
        if (extent == nullptr || !extent->planned || extent->isFreeSpace() || extent->getSize() == 0)
            continue;
        const uint64_t end = uint64_t{extent->getStart()} + extent->getSize();
        if (end <= recordedEnd && writable(extent->getStart()) && writable(static_cast<uint32_t>(end - 1)))
            runs.push_back({extent->getStart(), extent->getSize()});
    }
    return runs;
}

} // namespace

std::unique_ptr<FileSystemTranslator> StreamVolume_Impl::MakeTranslator(TranslatorKind kind)
{
    return std::unique_ptr<FileSystemTranslator>(CreateTranslator(kind, *this, *extents));
}

void StreamVolume_Impl::RemoveTranslator(uint32_t kind, bool rebuild)
{
    auto it = std::find_if(translators.begin(), translators.end(), [kind](const auto& translator) {
        return static_cast<uint32_t>(translator->GetKind()) == kind;
    });
    if (it == translators.end())
        return;
    // What the translator planned goes before the translator does.
    if (rebuild)
        RebuildLayout();
    translators.erase(it);
}

void StreamVolume_Impl::SetFileSystem(uint32_t newFlags)
{
    if (newFlags == flags)
        return;
    const bool hadIso = (flags & kVolumeIso9660) != 0;
    const bool hadUdf = (flags & kVolumeUdfAny) != 0;
    const bool hadTmpVmg = (flags & kVolumeTmpVmg) != 0;
    const bool hadAudio = (flags & kVolumeAudioCd) != 0;

    uint32_t next = newFlags;
    if ((flags & kVolumeMode2) != 0)
        next |= kVolumeMode2;
    if ((next & kVolume10000) != 0)
        next |= kVolumeXaIso;
    if ((next & kVolumeXaIso) != 0)
        next |= kVolumeMode2;
    if ((next & kVolumeBridge102) != 0)
        next |= kVolumeIso9660 | kVolumeUdf102;
    if ((next & kVolumeIsoGroup) != 0)
        next |= kVolumeIso9660;
    flags = next;

    if ((flags & kVolumeIso9660) != 0) {
        if (!hadIso) {
            translators.insert(translators.begin(), MakeTranslator(TranslatorKind::Iso9660));
        }
    } else if (hadIso) {
        RemoveTranslator(static_cast<uint32_t>(TranslatorKind::Iso9660), true);
    }

    if ((flags & kVolumeUdfAny) == 0) {
        if (hadUdf)
            RemoveTranslator(static_cast<uint32_t>(TranslatorKind::Udf), true);
    } else if (!hadUdf) {
        translators.push_back(MakeTranslator(TranslatorKind::Udf));
    }

    if ((flags & kVolumeTmpVmg) != 0) {
        if (!hadTmpVmg)
            translators.push_back(MakeTranslator(TranslatorKind::TmpVmg));
    } else if (hadTmpVmg) {
        RemoveTranslator(static_cast<uint32_t>(TranslatorKind::TmpVmg), false);
    }

    if ((flags & kVolumeAudioCd) == 0) {
        if (hadAudio)
            RemoveTranslator(static_cast<uint32_t>(TranslatorKind::AudioCd), false);
    } else if (!hadAudio) {
        translators.push_back(MakeTranslator(TranslatorKind::AudioCd));
    }
}

void StreamVolume_Impl::SV_SetTrackList(const TrackList& tracks)
{
    if (tracks == parms.trackList)
        return;
    if (tracks.empty())
        ThrowStreamFsException("StreamVolume_Impl::SV_SetTrackList", kSource, 93,
                               TovinException(Messages::VolInvalidFileSystem), "Empty tracklist!");
    parms.trackList = tracks;
    if ((tracks.back().flags & kTrackFlagWritable) == 0)
        parms.readOnly = 1;
    // The image on the medium lists the structures its flush wrote outside the write zone; until
    // the next plan lays them anew they stay in use, as planned pads, so that no writer or file
    // placed in between takes their sectors.
    const std::vector<Run> recorded =
        RecordedPlannedRuns(*extents, tracks, [this](uint32_t sector) { return IsSectorWritable(sector); });
    RebuildLayout();
    for (const Run& run : recorded) {
        auto* pad = new PadExtent(run.start, run.size, 2048);
        pad->fixed = true;
        pad->skipWrite = true;
        pad->planned = true;
        bool placed = false;
        try {
            placed = extents->tryAllocate(pad, 0);
        } catch (...) {
            placed = false;
        }
        if (!placed)
            delete pad;
    }
    if (keepExistingLayout)
        DropWriteZone();
    CreateMainExtentList(GetMaxEntryEnd(tracks), flags);
    AddTrackAnchors();
    if (tracks.front().kind == kTrackKind9)
        flags |= kVolumeKind9;
    if (parms.identity.noAppend == 0 && !keepExistingLayout)
        BlockUnwritableSpace();
    else
        recordedSectors = std::max(recordedSectors, GetNextWritableAddress());
    extents->rewind();
}

} // namespace StreamFS
