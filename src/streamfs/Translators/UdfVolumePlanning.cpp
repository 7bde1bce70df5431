// Planning the volume structure of a UDF volume on a plain partition: the recognition sequence, the
// anchors, both descriptor sequences, the integrity sequence, the file set, the space bitmap, the
// partition's bounds and the end area. The file tree is planned in between (UdfFilePlanning.cpp).
#include "streamfs/Translators/UdfTranslator.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_MediumEnd.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/StreamFileInfo.h"
#include "streamfs/Translators/UdfAreaExtents.h"

#include <algorithm>
#include <memory>

namespace StreamFS {
namespace {

const char kSource[] = "UdfVolumePlanning";

constexpr uint32_t kAnchorOffset = 256;
constexpr uint32_t kRecognitionZoneSectors = 32;
constexpr uint32_t kSystemAreaSectors = 16;
// The metadata mirror's file entry starts on a 32-sector boundary, as the end area does where it
// follows the data.
constexpr uint32_t kMirrorEntryRoom = 32;
constexpr uint32_t kEndAreaRounding = 31;

template <class E>
E* Planned(E* extent)
{
    extent->planned = true;
    return extent;
}

// Places an extent at its own start; the list takes it or the caller still owns it.
void PlaceFixed(ExtentList& list, Extent* extent, uint32_t start)
{
    extent->start = start;
    extent->fixed = true;
    if (!list.allocateFixed(extent))
        ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "fixed extent collision");
}

// A file's data: an extent some entry lists, not one of the volume's own structures.
bool IsFileData(const Extent* extent)
{
    return extent != nullptr && !extent->isFreeSpace() && !extent->planned && extent->getUserCount() > 0;
}

// libudfread takes an allocation at the partition's block 0 for an unrecorded one and reads it as
// zeros, and the field's writers never put file data there. Where a file's data would begin the
// partition and the sector before it is no file's, the partition starts there instead; that
// sector, when free, is kept by the plan. Answers the partition start.
uint32_t KeepBlockZeroFree(ExtentList& main, uint32_t partitionStart, uint32_t lowest)
{
    if (partitionStart <= lowest)
        return partitionStart;
    bool fileAtStart = false;
    Extent* before = nullptr;
    ExtentList* beforeList = nullptr;
    for (auto it = main.begin(); it != main.end(); ++it) {
        Extent* extent = *it;
        if (extent == nullptr || extent->getSize() == 0)
            continue;
        const uint64_t start = extent->getStart();
        const uint64_t end = start + extent->getSize();
        if (start == partitionStart && IsFileData(extent))
            fileAtStart = true;
        if (start < partitionStart && end >= partitionStart) {
            before = extent;
            beforeList = it.getList();
        }
    }
    if (!fileAtStart || before == nullptr || IsFileData(before))
        return partitionStart;
    if (before->isFreeSpace()) {
        auto* keep = Planned(new ZeroesExtent(partitionStart - 1, 1, 2048));
        keep->fixed = true;
        if (!beforeList->tryAllocate(keep, 0)) {
            delete keep;
            return partitionStart;
        }
    }
    return partitionStart - 1;
}

// The first sector at or after `from` that holds a file's data, in the list and its zones; `limit`
// when there is none before it.
uint32_t FirstFileDataFrom(ExtentList& main, uint32_t from, uint32_t limit)
{
    uint32_t first = limit;
    for (auto it = main.begin(); it != main.end(); ++it) {
        const Extent* extent = *it;
        if (IsFileData(extent) && extent->getSize() != 0 && extent->getStart() >= from)
            first = std::min(first, extent->getStart());
    }
    return first;
}

} // namespace

Extent* UdfTranslator::GetMainVdsExtent() const
{
    return mainVdsExtent;
}

Extent* UdfTranslator::GetReserveVdsExtent() const
{
    return reserveVdsExtent;
}

Extent* UdfTranslator::GetFsdsExtent() const
{
    return fsdsExtent;
}

Extent* UdfTranslator::GetSpaceBitmapExtent() const
{
    return sbdExtent;
}

Extent* UdfTranslator::GetLvisExtent() const
{
    return lvisExtent;
}

Extent* UdfTranslator::GetSystemStreamExtent() const
{
    return sysStreamExtent;
}

void UdfTranslator::ReleaseVolumePlan()
{
    if (ownsFsds)
        delete fsdsExtent;
    if (ownsSbd)
        delete sbdExtent;
    if (ownsSysStream)
        delete sysStreamExtent;
    if (ownsReserveVds)
        delete reserveVdsExtent;
    fsdsExtent = nullptr;
    sbdExtent = nullptr;
    sysStreamExtent = nullptr;
    mainVdsExtent = nullptr;
    reserveVdsExtent = nullptr;
    lvisExtent = nullptr;
    endArea = nullptr;
    ownsFsds = ownsSbd = ownsSysStream = ownsReserveVds = false;
    reserveVdsEndsPartition = false;
    mainSequenceLocation = 0;
    reserveSequenceLocation = 0;
    fileSetPhysicalSector = 0;
    fileSetLocation = 0;
}

void UdfTranslator::PlanVolumeMetadata()
{
    // A virtual partition is refused before the layout is touched.
    if (UsesVat()) {
        const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
        if (tracks.empty())
            ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                   TovinException(Messages::VolInvalidFileSystem), "Must have tracklist to write VAT!");
        if (volume->IsFormatting() && tracks.back().recordedLength != 0)
            ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                   TovinException(Messages::VolInvalidFileSystem),
                                   "Track not empty! Can't start format!");
    }
    // A session appended to a volume with a virtual partition keeps the descriptors, the file set
    // and the partition recorded before; it brings its entries, its table and the end area.
    const bool appending = UsesVat() && !volume->IsFormatting() && volume->IsMounted();
    const uint32_t recordedMainSequence = mainSequenceLocation;
    const uint32_t recordedReserveSequence = reserveSequenceLocation;
    const uint32_t recordedFileSet = fileSetLocation;
    const uint32_t recordedFileSetSector = fileSetPhysicalSector;
    if (!volume->IsBridgeVolume())
        volume->RebuildLayout();
    ResetPlan();
    ReleaseMetadataFile();
    PlanMetadataUnits();
    nextUniqueId = 16;
    fsPartitionReference = UsesVat() || UsesMetadataPartition() ? 1 : 0;
    physicalPartitionReference = 0;
    appendingSession = appending;
    if (appending) {
        mainSequenceLocation = recordedMainSequence;
        reserveSequenceLocation = recordedReserveSequence;
        fileSetLocation = recordedFileSet;
        fileSetPhysicalSector = recordedFileSetSector;
        AllocateEndAvdpExtent();
        return;
    }

    ExtentList* zone = volume->GetWriteZone();
    if (zone != nullptr) {
        PlanVolumeRecognition();

        if (UsesSparing() && GetRevision() >= kUdfRevision200) {
            sysStreamExtent = Planned(new SysStreamExtent(*this));
            ownsSysStream = true;
        }
        fsdsExtent = Planned(new FsdsExtent(*this, sysStreamExtent));
        ownsFsds = true;
        if (NeedsSpaceBitmap()) {
            sbdExtent = Planned(new SbdExtent(*this));
            ownsSbd = true;
        }
        auto lvis = std::unique_ptr<LvisExtent>(Planned(new LvisExtent(*this)));
        auto mainVds = std::unique_ptr<VdsExtent>(Planned(new VdsExtent(*this)));
        reserveVdsExtent = Planned(new VdsExtent(*this));
        ownsReserveVds = true;
        for (VdsExtent* vds : {mainVds.get(), reserveVdsExtent}) {
            vds->fileSet = fsdsExtent;
            vds->integrity = lvis.get();
            vds->spaceBitmap = sbdExtent;
        }

        const uint32_t zoneStart = zone->getZoneStart();
        auto anchor = std::make_unique<AvdpExtent>(*this, mainVds.get(), reserveVdsExtent);
        anchor->planned = true;
        if (volume->FirstTrackIsWriteType10())
            PlaceFixed(volume->GetMainExtentList(), anchor.get(), kAnchorOffset);
        else
            PlaceFixed(*zone, anchor.get(), zoneStart + kAnchorOffset);
        anchor.release();

        zone->rewind();
        if (!zone->allocate(mainVds.get(), zoneStart))
            ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "insufficient space");
        mainVdsExtent = mainVds.release();
        mainVdsExtent->fixed = true;
        mainSequenceLocation = mainVdsExtent->getStart();
        if (!zone->allocate(lvis.get(), zoneStart))
            ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "insufficient space");
        lvisExtent = lvis.release();
        if (UsesSparing()) {
            PlanSparingGroup(*zone);
            for (VdsExtent* vds : {mainVdsExtent, reserveVdsExtent}) {
                vds->sparingTable1 = sparingTable1;
                vds->sparingTable2 = sparingTable2;
            }
        }

        if (volume->GetVolumeParmsPtr()->udfEarlyReserveVds != 0) {
            if (!zone->allocate(reserveVdsExtent, zoneStart))
                ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                       TovinException(Messages::VolNoCapacity), "insufficient space");
            ownsReserveVds = false;
            reserveVdsExtent->fixed = true;
            reserveSequenceLocation = reserveVdsExtent->getStart();
        }
    }
    const uint32_t end = AllocateEndAvdpExtent();
    if (UsesRsat() && end >= RsatExtent::kSectors)
        PlaceRsatExtent(end - RsatExtent::kSectors);
}

ExtentList* UdfTranslator::PlanVolumeRecognition()
{
    const bool kind10 = volume->FirstTrackIsWriteType10();
    ExtentList* target = kind10 ? &volume->GetMainExtentList() : volume->GetWriteZone();
    ExtentList* sequence = nullptr;
    if (volume->IsBridgeVolume()) {
        // The ISO 9660 descriptor zone comes first and takes the recognition sequence after its
        // own descriptors.
        for (Extent* extent : target->getNodes())
            if (auto* isoZone = dynamic_cast<ExtentListExtent*>(extent)) {
                sequence = &isoZone->getInnerList();
                break;
            }
    }
    // Without an ISO 9660 descriptor area (no ISO 9660 planning ran) the sequence gets its own zone.
    if (sequence == nullptr) {
        auto recognition = std::unique_ptr<ExtentListExtent>(
            Planned(new ExtentListExtent(kRecognitionZoneSectors, target->getZoneStart())));
        PlaceFixed(*target, recognition.get(), target->getZoneStart());
        sequence = &recognition.release()->getInnerList();
        Extent* systemArea = nullptr;
        if (kind10) {
            systemArea = new PadExtent(0, kSystemAreaSectors);
            systemArea->skipWrite = true;
        } else {
            systemArea = new ZeroesExtent(0, kSystemAreaSectors);
        }
        systemArea->planned = true;
        if (!sequence->allocate(systemArea, sequence->getZoneStart())) {
            delete systemArea;
            ThrowStreamFsException("UdfTranslator::PlanVolumeRecognition", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "insufficient space");
        }
    }
    Extent* parts[] = {Planned(new BeaExtent(*this)), Planned(new NsrExtent(*this)), Planned(new TeaExtent(*this))};
    for (size_t i = 0; i < 3; ++i) {
        parts[i]->deferred = kind10;
        if (!sequence->allocate(parts[i], sequence->getZoneStart())) {
            for (size_t j = i; j < 3; ++j)
                delete parts[j];
            ThrowStreamFsException("UdfTranslator::PlanVolumeRecognition", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "insufficient space");
        }
    }
    return sequence;
}

uint32_t UdfTranslator::AllocateEndAvdpExtent()
{
    ExtentList& main = volume->GetMainExtentList();
    const uint32_t sectors = main.getCapacity();
    int64_t start = int64_t{sectors} - EndAvdpExtent::kSectors;
    const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
    if (volume->IsWriteType9Volume() || volume->FirstTrackIsWriteType10())
        start = int64_t{tracks.back().End()} - EndAvdpExtent::kSectors;
    if (start >= 0) {
        auto area = std::make_unique<EndAvdpExtent>(*this, mainVdsExtent, reserveVdsExtent);
        area->planned = true;
        area->fixed = true;
        area->start = static_cast<uint32_t>(start);
        main.rewind();
        if (main.tryAllocate(area.get(), area->start)) {
            endArea = area.release();
            return static_cast<uint32_t>(start);
        }
    }
    // Without room for the whole area the last sector still takes an anchor.
    auto anchor = std::make_unique<AvdpExtent>(*this, mainVdsExtent, reserveVdsExtent);
    anchor->planned = true;
    if (sectors == 0)
        ThrowStreamFsException("UdfTranslator::AllocateEndAvdpExtent", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "insufficient space");
    PlaceFixed(main, anchor.get(), sectors - 1);
    endArea = anchor.release();
    return sectors - 1;
}

void UdfTranslator::PlanFileMetadata()
{
    try {
        fileCount = 0;
        folderCount = 0;
        ExtentList* zone = volume->GetWriteZone();
        ExtentList* list = zone != nullptr ? zone : &volume->GetMainExtentList();
        uint32_t zoneStart = list->getZoneStart();
        StreamVolumeInfo& info = *volume->GetVolumeInfoPtr();
        const bool vat = UsesVat();
        if (vat) {
            // A sequentially recorded session goes on from the next writable sector; the write zone
            // the volume made there holds it.
            if (zone == nullptr || appendingSession) {
                list = &volume->GetMainExtentList();
                zoneStart = volume->CanAppendToLastTrack() || appendingSession ? volume->GetNextWritableAddress() : 0;
            }
            CreateVatTable();
        }

        if (fsdsExtent != nullptr) {
            fsdsExtent->setAlignment(32);
            AllocateFsData(fsdsExtent, list, zoneStart + kAnchorOffset);
            ownsFsds = false;
            fileSetPhysicalSector = fsdsExtent->getStart();
        }
        // The table maps the zone's blocks to the sectors from 0 on; a zone at 0 maps them to
        // themselves, and still gets its table.
        if (UsesRsat())
            InitializeRsatForWriting();

        // The partition begins with the file set unless the zone ends first.
        const uint64_t zoneEnd = uint64_t{zoneStart} + list->getCapacity();
        uint32_t partitionStart = static_cast<uint32_t>(std::min<uint64_t>(zoneEnd, 0xFFFFFFFFu));
        if (fsdsExtent != nullptr)
            partitionStart = std::min(partitionStart, fsdsExtent->getStart());
        // A file placed behind the anchor where the file set would go pushes the file set (on
        // UDF 2.50 the metadata partition's first chunk) behind it: the partition still holds it.
        if (!vat)
            partitionStart = FirstFileDataFrom(volume->GetMainExtentList(), zoneStart + kAnchorOffset + 1,
                                               partitionStart);
        if (!vat)
            partitionStart = KeepBlockZeroFree(volume->GetMainExtentList(), partitionStart,
                                               zoneStart + kAnchorOffset + 1);
        if (!appendingSession && !(volume->FirstTrackIsWriteType10() && volume->IsMounted() &&
                                   volume->GetVolumeParmsPtr()->volReadOnly == 0)) {
            if (info.partitionStart != 0 && volume->CanAppendToLastTrack())
                info.partitionStart = std::min(info.partitionStart, partitionStart);
            else
                info.partitionStart = partitionStart;
        }
        // The file set's block is counted from the partition start just fixed; with a virtual
        // partition it takes the table's first entry.
        if (vat && fsdsExtent != nullptr) {
            fileSetLocation = 0;
            SetVatEntry(0, PhysicalToLogicalSector(fsdsExtent->getStart()));
        } else if (appendingSession) {
            // The recorded file set keeps its place and its number in the new table.
            SetVatEntry(fileSetLocation, PhysicalToLogicalSector(fileSetPhysicalSector));
        } else {
            fileSetLocation = fsdsExtent != nullptr ? PhysicalToFsBlock(fsdsExtent->getStart()) : 0;
        }

        const uint32_t minimum = std::max(info.partitionStart, zoneStart + kAnchorOffset);
        if (sbdExtent != nullptr) {
            volume->AllocateWithRetryAnywhere(list, sbdExtent, minimum);
            ownsSbd = false;
        }

        if (UsesMetadataPartition())
            PlaceMetadataFiles(list, minimum);
        if (sysStreamExtent != nullptr) {
            AllocateFsData(sysStreamExtent, list, minimum);
            ownsSysStream = false;
        }

        DirEntry* root = volume->GetRootEntry();
        if (volume->GetVolumeParmsPtr()->udfGrowableBitmap != 0) {
            StreamFileInfo grow;
            grow.path = "/";
            grow.path += WideToUtf8(kGrowableBitmapName); // appended: g++ 12 misreads "/" + text as an overlap
            grow.hidden = 1;
            DirEntry* existing = nullptr;
            volume->FindEntryByPath(existing, grow.path);
            if (existing == nullptr)
                volume->CreateEntry(grow);
        }
        rootEntryExtent = PlanEntry(list, minimum, root, 0);

        ExtentList& main = volume->GetMainExtentList();
        const uint32_t capacity = volume->GetVolumeCapacity();
        const uint32_t trailing = volume->GetTrailingFreeStart(false);
        if (vat) {
            // The table follows every entry it numbers, so it is written after all of them.
            plannedVatEntries = CountVatEntries();
            auto table = std::unique_ptr<VatExtent>(Planned(new VatExtent(*this)));
            uint32_t after = list->getZoneStart();
            for (const Extent* extent : list->getNodes())
                if (extent != nullptr && extent != endArea && !extent->isFreeSpace() && extent->getSize() != 0)
                    after = std::max(after, extent->getStart() + extent->getSize());
            volume->AllocateWithRetryAnywhere(list, table.get(), after);
            vatExtent = table.release();
        }
        if (UsesMetadataPartition()) {
            // The copies go far from the originals when the medium is written to its end.
            const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
            const bool toTheEnd = !volume->CanAppendToLastTrack() &&
                                  (tracks.empty() || (tracks.back().flags & kTrackFlagNwaValid) == 0);
            uint32_t high = toTheEnd && capacity > 16384 ? capacity - 16384 : trailing;
            // Behind the copies come the reserve sequence and the end area (on a 32-sector
            // boundary): where a file placed near the medium's end leaves no room for all of them
            // there, the copies go in front of it.
            uint64_t behind = kMirrorEntryRoom + VdsExtent::kSectors + EndAvdpExtent::kSectors + kEndAreaRounding;
            if (volume->GetVolumeParmsPtr()->identity.udfDuplicateMetadata != 0)
                for (const MetadataChunk& chunk : metadataChunks)
                    behind += chunk.chunk->getSize() + metadataAlignmentUnit;
            if (uint64_t{high} + behind > capacity)
                high = minimum;
            PlaceMetadataCopies(list, minimum, high);
        }
        if (reserveVdsExtent != nullptr && ownsReserveVds) {
            const bool writtenToTheEnd = WrittenToTheEnd();
            const uint32_t nearEnd =
                writtenToTheEnd && capacity > VdsExtent::kSectors + EndAvdpExtent::kSectors
                    ? capacity - VdsExtent::kSectors - EndAvdpExtent::kSectors
                    : 0;
            main.rewind();
            bool placed = false;
            try {
                // Behind everything placed so far, the metadata copies included.
                placed = main.tryAllocate(reserveVdsExtent, std::max(volume->GetTrailingFreeStart(false), nearEnd));
            } catch (const TovinException&) {
                placed = false;
            }
            if (!placed)
                volume->AllocateWithRetryAnywhere(list, reserveVdsExtent, mainSequenceLocation);
            reserveVdsEndsPartition = placed && !writtenToTheEnd;
            ownsReserveVds = false;
            reserveVdsExtent->fixed = !volume->IsWriteType9Volume();
            reserveSequenceLocation = reserveVdsExtent->getStart();
        }
        if (UsesRsat()) {
            // The table replaces the end anchors: it goes right behind the data.
            if (endArea != nullptr && endArea->owner != nullptr)
                endArea->owner->deallocate(endArea);
            endArea = nullptr;
            MoveRsatBehindData();
        } else {
            PlaceEndArea();
        }
        // The metadata copies behind the data stay where they were laid. The zeros the plan lays
        // afterwards over the last image's structures may fall into the gap a copy's alignment
        // leaves in front of it, and could not be placed there while the copy might be pushed.
        for (Extent* copy : {mirrorFileExtent, duplicateMetadataExtent})
            if (copy != nullptr && copy->owner == &main)
                copy->fixed = true;

        uint32_t partitionEnd = vat ? volume->GetVolumeCapacity() : GetPartitionEnd();
        if (UsesRsat() && rsatExtent != nullptr) {
            const uint64_t zoneEnd = uint64_t{list->getZoneStart()} + list->getCapacity();
            const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(zoneEnd, rsatExtent->getStart()));
            partitionEnd = last == 0 ? 0 : PhysicalToRsatSector(last - 1) + 1;
        }
        const uint32_t recordedStart = PhysicalToRsatSector(info.partitionStart);
        info.partitionLength = partitionEnd > recordedStart ? partitionEnd - recordedStart : 0;
        if (vat)
            vatFileEntryId = GetNextUniqueId();

        if (info.volumeName.empty())
            info.volumeName = u"Tovin Solutions";
        info.logicalBlockSize = 2048;
        timeStamp = volume->GetVolumeTimeStamp();
        volumeSetIdentifier = ConvertUtf8ToWide(FormatTimeStampHex(timeStamp)) + info.volumeName;
        if (volumeSetIdentifier.size() < 16)
            volumeSetIdentifier.resize(16, u' ');
    } catch (...) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::PlanFileMetadata", kSource, __LINE__);
        throw;
    }
}

uint32_t UdfTranslator::GetPartitionEnd() const
{
    if (volume->IsWriteType9Volume()) {
        const uint32_t capacity = volume->GetVolumeCapacity();
        return capacity > EndAvdpExtent::kSectors ? capacity - EndAvdpExtent::kSectors : 0;
    }
    if (reserveVdsEndsPartition && reserveVdsExtent != nullptr)
        return PhysicalToRsatSector(reserveVdsExtent->getStart());
    if (endArea != nullptr)
        return PhysicalToRsatSector(endArea->getStart());
    return volume->GetVolumeCapacity();
}

bool UdfTranslator::EndAreaFollowsData() const
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const uint32_t type = parms.mediaType;
    if (type == 21 || type == 23)
        return false;
    return type == 3 || type == 12 || type == 13 || type == 16 || type == 17 || type == 20 ||
           volume->CanAppendToLastTrack() || parms.udfEndAreaAfterData != 0;
}

bool UdfTranslator::WrittenToTheEnd() const
{
    if (EndAreaFollowsData())
        return false;
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const TrackList& tracks = parms.trackList;
    if (tracks.empty() || parms.identity.udfAlwaysWriteEndArea != 0)
        return true;
    // The end area is left unwritten there (see WriteEndAvdp), so nothing reaches the end.
    const TrackRecord& last = tracks.back();
    if ((last.extraFlags & 1) != 0)
        return false;
    return !((parms.mediaType == kMediaDvdMinusRw || parms.mediaType == kMediaHdDvdRw) &&
             (last.flags & kTrackFlagNwaValid) != 0);
}

void UdfTranslator::PlaceEndArea()
{
    if (volume->IsWriteType9Volume() || volume->FirstTrackIsWriteType10() || endArea == nullptr)
        return;
    ExtentList& main = volume->GetMainExtentList();
    if (main.getNodes().size() < 3)
        return;
    ExtentList::Node last = std::prev(main.endNode());
    ExtentList::Node areaNode = std::prev(last);
    if (*areaNode != endArea || dynamic_cast<EndAvdpExtent*>(endArea) == nullptr)
        return;
    const Extent* before = *std::prev(areaNode);
    if (before == nullptr || !before->isFreeSpace())
        return;
    const uint32_t capacity = volume->GetVolumeCapacity();
    int64_t newStart = 0;
    if (EndAreaFollowsData()) {
        int64_t data = RecordedEndToFollow(*volume);
        if (!UsesVat())
            data = std::max<int64_t>(data, volume->GetMinimumVolumeSize());
        newStart = std::max<int64_t>(before->getStart(), data - EndAvdpExtent::kSectors);
        newStart = (newStart + 31) / 32 * 32;
        if (newStart + EndAvdpExtent::kSectors > capacity)
            return;
    } else {
        if (capacity < EndAvdpExtent::kSectors)
            return;
        newStart = capacity - EndAvdpExtent::kSectors;
    }
    if (newStart == endArea->getStart())
        return;
    main.freeNode(areaNode);
    auto area = std::make_unique<EndAvdpExtent>(*this, mainVdsExtent, reserveVdsExtent);
    area->planned = true;
    area->fixed = true;
    area->start = static_cast<uint32_t>(newStart);
    main.rewind();
    endArea = nullptr;
    if (!main.allocateFixed(area.get()))
        ThrowStreamFsException("UdfTranslator::PlaceEndArea", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "fixed extent collision");
    endArea = area.release();
}

} // namespace StreamFS
