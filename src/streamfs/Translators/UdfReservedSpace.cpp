// Writing the reserved-space allocation table: the UDF structures are recorded as if the write
// zone began at sector 0 (UDF 2.50) or as if the VIDEO_RM data file followed them directly (UDF
// 1.02), and the table, behind the data, maps each 16-sector block to where it really lies.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/ReservedSpaceTable.h"
#include "streamfs/Editors/DirEntry.h"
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

// Builds a map of 16-sector blocks in memory, writes it out as a table and gives that table its
// place in the main extent list. InitializeRsatForWriting has to run first: it fills rsatItems and
// rsatEndData and sets rsatLoaded, which the translator's address conversions and WriteRsatArea
// then share. PlaceRsatExtent and MoveRsatBehindData deal only with where the table lies. They
// keep rsatExtent as a plain reference, since the placed extent belongs to the list.
const char kSource[] = "UdfReservedSpace";

// The filling loops and the writing loop stop at this count, so the map reaches over at most 992 *
// 16 = 15872 recorded sectors.
constexpr uint32_t kRsatItems = 992;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

} // namespace

// The IFO file counts only when there is no DAT file. A DAT file that exists without extents
// throws at once instead of falling through to the IFO.
uint32_t UdfTranslator::GetVideoRmStart() const
{
    const char* method = "UdfTranslator::GetVideoRmStart";
    DirEntry* root = volume->GetRootEntry();
    for (const char16_t* path : {u"/VIDEO_RM/VIDEO_RM.DAT", u"/VIDEO_RM/VIDEO_RM.IFO"}) {
        DirEntry* file = root != nullptr ? root->FindByPath(path) : nullptr;
        if (file == nullptr)
            continue;
        if (file->FileExtents.empty())
            ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolFatalError),
                                   "Writing RSAT and VIDEO_RM.IFO file has no extents");
        return file->FileExtents.front()->getStart();
    }
    ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolFileNotFound),
                           "Writing RSAT and neither VIDEO_RM.IFO or VIDEO_RM.DAT exists");
}

void UdfTranslator::InitializeRsatForWriting()
{
    const char* method = "UdfTranslator::InitializeRsatForWriting";
    const uint32_t revision = GetRevision();
    if (revision != kUdfRevision102 && revision != kUdfRevision250)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "Invalid FS type for writing RSAT");
    const ExtentList* zone = volume->GetWriteZone();
    const uint32_t start = zone != nullptr ? zone->getZoneStart() : 0;
    const uint32_t length = zone != nullptr ? zone->getCapacity() : volume->GetVolumeCapacity();
    // Recorded sectors map block by block: a zone that starts inside a block would read back
    // 16 sectors off through the other direction of the mapping.
    if (start % 16 != 0)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem),
                               "Write zone not on a 16-sector boundary for RSAT");
    // The loops below append to rsatItems and stop by its size, so entries of an earlier run must
    // be gone by now.
    ReleaseRsat();
    uint32_t endData = start == 0 ? 0 : start - 1;
    if (revision == kUdfRevision250) {
        // A last block that the zone fills only in part still gets an entry: start 32 and length
        // 40 give 32, 48 and 64. The 64-bit counter cannot wrap when length is close to the 32-bit
        // limit.
        for (uint64_t s = 0; s < length && rsatItems.size() < kRsatItems; s += 16)
            rsatItems.push_back(static_cast<uint32_t>(start + s));
    } else {
        const uint32_t video = GetVideoRmStart();
        // Reach counts the sectors from the data file's start to the zone's end, and is 0 when the
        // file starts at or behind that end. With start 1024, length 64 and the file at 512 it is
        // 576.
        const uint64_t reach = uint64_t{start} + length > video ? uint64_t{start} + length - video : 0;
        // Blocks past the zone are taken from the data file on: its start must open a block too.
        if (reach > length && video % 16 != 0)
            ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem),
                                   "VIDEO_RM data not on a 16-sector boundary for RSAT");
        // The zone's own blocks come first, then those from the data file on. In the example
        // above, s = 0 to 48 gives 1024 to 1072, s = 64 gives 512, and the last, s = 560, gives
        // 1008, just below the zone.
        for (uint64_t s = 0; s < reach && rsatItems.size() < kRsatItems; s += 16)
            rsatItems.push_back(static_cast<uint32_t>(s < length ? start + s : video - length + s));
        endData = video == 0 ? 0 : video - 1;
    }
    // PhysicalToRsatSector leaves sectors up to and including this one unmapped.
    rsatEndData = endData;
    rsatLoaded = true;
}

void UdfTranslator::WriteRsatArea(rt_stream& out, uint32_t)
{
    const char* method = "UdfTranslator::WriteRsatArea";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    UdfBitPacker::SD_RSAT table;
    table.SetDefaults();
    table.mRSAT_COUNT.SetValue(parms.udfRsatCount);
    table.mPREV_RSAT.SetValue(parms.udfRsatPrevious);
    table.mEND_DATA.SetValue(rsatEndData & 0xFFFFFF);
    for (size_t k = 0; k < rsatItems.size() && k < kRsatItems; ++k) {
        // The table's items count from 1, so list entry k goes into item k + 1.
        auto& item = table.mRSAT_MAPT.mRSAT_ITEM[static_cast<uint32_t>(k + 1)];
        item.mMSTAT.SetValue(rsatItems[k] != kNoEntry ? 1 : 0);
        item.mACTUAL_LOC.SetValue(rsatItems[k] != kNoEntry ? rsatItems[k] & 0xFFFFFF : 0);
    }
    const std::vector<uint8_t> bytes = UdfBitPacker::PackWhole(table);
    // The table is recorded three times, each copy followed by 13 sectors of zeros.
    for (int copy = 0; copy < 3; ++copy) {
        if (out.Write(bytes.data(), bytes.size()) != 0)
            throw MakeStreamStatusException(out);
        if (out.WriteZeros(13 * 2048) != 0) {
            WriteStreamTraceLog("Exception thrown from UdfTranslator::WriteRsatArea", kSource, __LINE__);
            throw MakeStreamStatusException(out);
        }
    }
    (void)method;
}

void UdfTranslator::PlaceRsatExtent(uint32_t start)
{
    auto area = std::make_unique<RsatExtent>(*this);
    area->planned = true;
    area->fixed = true;
    area->start = start;
    ExtentList& main = volume->GetMainExtentList();
    main.rewind();
    // The unique_ptr keeps the extent until the list has accepted it, so a refusal frees it and
    // leaves rsatExtent as it was.
    if (!main.allocateFixed(area.get()))
        ThrowStreamFsException("UdfTranslator::ReplaceRsatExtent", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "insufficient space");
    rsatExtent = area.release();
}

void UdfTranslator::MoveRsatBehindData()
{
    ExtentList& main = volume->GetMainExtentList();
    if (rsatExtent == nullptr)
        ThrowStreamFsException("UdfTranslator::RemoveRsatExtent", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "No RSAT in list!");
    // The old extent leaves the list before the free space is measured, or the table could count
    // as data in front of itself. Clearing the reference at once keeps it from dangling if a check
    // below throws.
    main.deallocate(rsatExtent);
    rsatExtent = nullptr;
    // The table goes right behind the data on a 16-sector boundary, not below the medium's minimum.
    const uint64_t behind = std::max<uint64_t>(volume->GetMinimumSectors(), volume->GetTrailingFreeStart(false));
    // Rounds up to a block boundary: 1001 becomes 1008, and 1008 stays. The sum is kept in 64 bits
    // until the capacity check has passed.
    const uint64_t start = (behind + 15) / 16 * 16;
    if (start + RsatExtent::kSectors > volume->GetVolumeCapacity())
        ThrowStreamFsException("UdfTranslator::ReplaceRsatExtent", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "No free space for RSAT!");
    PlaceRsatExtent(static_cast<uint32_t>(start));
}

} // namespace StreamFS
