// The sparable partition of a rewritable medium the drive does not defect-manage: a sparing area
// of spare packets reserved at format time and two identical sparing tables that list them, laid
// out as one group after the integrity sequence.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <memory>

namespace StreamFS {
namespace {

// Sizes the sparing area and its tables, reserves them as one extent group and writes a table's
// contents. The sizes build on each other: packet length and area size give the number of entries,
// and that gives the table size. PlanSparingGroup and WriteSparingTable each compute them anew, so
// media type, revision, capacity and write zone must not change between planning and writing. The
// sparingTable1, sparingArea and sparingTable2 members only refer to extents that the group's
// inner list holds.
const char kSource[] = "UdfSparing";

// UDF 2.2.12: the table's header before its map entries, and one entry.
constexpr uint32_t kSparingHeaderBytes = 56;
constexpr uint32_t kSparingEntryBytes = 8;
constexpr uint32_t kAnchorOffset = 256;

// Marks a new extent as planned and hands it back with its own type, so that it can go straight
// into a unique_ptr.
template <class E>
E* Planned(E* extent)
{
    extent->planned = true;
    return extent;
}

} // namespace

uint32_t UdfTranslator::GetSparingPacketLength() const
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const uint32_t revision = GetRevision();
    // From 2.50 on the media type alone decides, and an unlisted type throws. Callers that divide
    // by the packet length therefore get 16 or 32, never 0.
    if (revision >= kUdfRevision250) {
        switch (parms.mediaType) {
        case 1: case 2: case 3:
            return 16;
        case 7: case 19:
            return 32;
        default:
            ThrowStreamFsException("UdfTranslator::GetSparingPacketLength", kSource, __LINE__,
                                   TovinException(Messages::VolInvalidFileSystem),
                                   "Unknown or invalid media type for Sparing Partition!");
        }
    }
    // Below 2.50 the short packet needs both video recording and exactly revision 2.00.
    return parms.identity.udfVideoRecording != 0 && revision == kUdfRevision200 ? 16 : 32;
}

uint32_t UdfTranslator::GetSparingAreaSize() const
{
    const uint32_t limit = volume->GetVolumeCapacity() < 0x500000 ? 2048 : 8192;
    const ExtentList* zone = volume->GetWriteZone();
    const uint32_t zoneLength = zone != nullptr ? zone->getCapacity() : volume->GetVolumeCapacity();
    // A zone too short for the recognition area and the anchors has no room for spares at all.
    if (zoneLength <= 384)
        return 0;
    // The limit follows the whole volume's capacity, the remainder the write zone. A zone of 1000
    // sectors on a small volume gives min(2048, 616) = 616.
    return std::min(limit, zoneLength - 384);
}

uint32_t UdfTranslator::GetSparingTableSize() const
{
    // Division drops a partial packet. An area of 2048 sectors with packets of 32 has 64 entries,
    // so the table takes 56 + 8 * 64 = 568 bytes.
    const uint32_t entries = GetSparingAreaSize() / GetSparingPacketLength();
    return kSparingHeaderBytes + kSparingEntryBytes * entries;
}

void UdfTranslator::PlanSparingGroup(ExtentList& zone)
{
    const uint32_t packet = GetSparingPacketLength();
    const uint32_t entries = GetSparingAreaSize() / packet;
    // This also catches an area that is not zero but shorter than one packet.
    if (entries == 0)
        ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "insufficient space");
    auto area = std::unique_ptr<SparingAreaExtent>(Planned(new SparingAreaExtent(*this, packet * entries)));
    area->skipWrite = true;
    auto first = std::unique_ptr<SparingTableExtent>(Planned(new SparingTableExtent(*this, area.get())));
    auto second = std::unique_ptr<SparingTableExtent>(Planned(new SparingTableExtent(*this, area.get())));
    // The group below gets one packet more than its parts need, to pay for the gap behind table 1.
    // With one-sector tables, 64 entries and packets of 32, it has 2 + 2048 + 32 = 2082 sectors,
    // of which 1 + 31 + 2048 + 1 = 2081 are used.
    const uint32_t tableSectors = first->getSize();
    // Table 1 opens a packet, the area starts on the next packet boundary, table 2 follows it.
    auto group = std::unique_ptr<ExtentListExtent>(
        Planned(new ExtentListExtent(2 * tableSectors + packet * entries + packet)));
    // The gap is computed from the table's size alone, so the area meets a packet boundary only if
    // the group itself starts on one.
    group->setAlignment(packet);
    zone.rewind();
    if (!zone.allocate(group.get(), zone.getZoneStart() + kAnchorOffset))
        ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "insufficient space");
    ExtentListExtent* placed = group.release();
    ExtentList& inner = placed->getInnerList();
    const uint32_t base = placed->getStart();
    // Each extent is searched for from the group's start, so the order of the put calls sets the
    // layout: table 1, gap, area, table 2. The caller gives up ownership only after put has
    // returned, so a throw frees the extent.
    const auto put = [&](Extent* extent) {
        inner.rewind();
        if (!inner.allocate(extent, base))
            ThrowStreamFsException("UdfTranslator::PlanVolumeMetadata", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "insufficient space");
    };
    put(first.get());
    sparingTable1 = first.release();
    // A table that fills whole packets needs no gap, and the formula would otherwise add a full
    // packet.
    if (tableSectors % packet != 0) {
        auto* dead = new DeadSpaceExtent(0, packet - tableSectors % packet);
        dead->planned = true;
        std::unique_ptr<Extent> guard(dead);
        put(dead);
        guard.release();
    }
    put(area.get());
    sparingArea = area.release();
    put(second.get());
    sparingTable2 = second.release();
}

void UdfTranslator::WriteSparingTable(rt_stream& out, uint32_t tableStart, uint32_t areaStart)
{
    const char* method = "UdfTranslator::WriteSparingTable";
    const uint32_t packet = GetSparingPacketLength();
    const uint32_t entries = GetSparingAreaSize() / packet;
    UdfBitPacker::SparingTable table;
    table.SetDefaults();
    SetUdfEntityId(table.mSparingIdentifier, "*UDF Sparing Table");
    table.mMapEntries.resize(entries);
    table.mReallocationTableLength.SetValue(entries);
    // The table records addresses as the volume's other structures do, so a physical sector is
    // first converted through the reserved-space map where one is in use.
    const uint32_t spare = PhysicalToRsatSector(areaStart);
    for (uint32_t i = 0; i < entries; ++i) {
        // An original location of all ones marks a spare packet as not yet in use. The mapped
        // location is the packet's first sector, so a spare start of 544 with packets of 32 lists
        // 544, 576, 608 and so on.
        table.mMapEntries[i].mOriginalLocation.SetValue(0xFFFFFFFFu);
        table.mMapEntries[i].mMappedLocation.SetValue(spare + i * packet);
    }
    FillDescriptorTag(table.mDescriptorTag, PhysicalToRsatSector(tableStart));
    const std::vector<uint8_t> bytes = UdfBitPacker::PackWhole(table);
    if (out.Write(bytes.data(), bytes.size()) != 0) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::WriteSparingTable", kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
    AlignWrite(out, 2048);
    (void)method;
}

} // namespace StreamFS
