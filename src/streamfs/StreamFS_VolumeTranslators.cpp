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

// Keeps the volume's translators in step with its flag word, and swaps in a new track list.
// SetFileSystem widens the requested flags, stores them, then compares the old and new state of
// each file system to add or remove its translator. The flags are stored first, so a rebuild
// during removal already sees the new ones. SV_SetTrackList clears the old plan before it creates
// the extent list for the new tracks.
const char kSource[] = "StreamFS_StreamVolume_Impl";

} // namespace

std::unique_ptr<FileSystemTranslator> StreamVolume_Impl::MakeTranslator(TranslatorKind kind)
{
    return std::unique_ptr<FileSystemTranslator>(CreateTranslator(kind, *this, *extents));
}

// Does nothing when no translator has this kind. The iterator is used again after the rebuild, so
// RebuildLayout must leave the translator list unchanged.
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
    // Mode 2 is the one bit carried over from the old flags; another bit survives only if
    // requested or implied below.
    if ((flags & kVolumeMode2) != 0)
        next |= kVolumeMode2;
    // The order matters, because one step can set the bit the next one tests: kVolume10000 alone
    // brings in kVolumeXaIso, which in turn brings in kVolumeMode2.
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
            // Goes to the front while the others are appended, so this translator stays ahead of
            // them.
            translators.insert(translators.begin(), MakeTranslator(TranslatorKind::Iso9660));
        }
    } else if (hadIso) {
        RemoveTranslator(static_cast<uint32_t>(TranslatorKind::Iso9660), true);
    }

    // Tests the whole UDF mask, so a change from one UDF bit to another keeps the existing
    // translator.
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
    // The code below reads the first and last track, so an empty list is refused before anything
    // changes.
    if (tracks.empty())
        ThrowStreamFsException("StreamVolume_Impl::SV_SetTrackList", kSource, 93,
                               TovinException(Messages::VolInvalidFileSystem), "Empty tracklist!");
    parms.trackList = tracks;
    if ((tracks.back().flags & kTrackFlagWritable) == 0)
        parms.readOnly = 1;
    // The image on the medium lists the structures its flush wrote outside the write zone; the
    // rebuild keeps them until the next plan lays them anew, so that no writer or file placed in
    // between takes their sectors.
    RebuildLayout();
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
