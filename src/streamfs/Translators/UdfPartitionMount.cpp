// Mounting through the partitions that map file-system blocks: the virtual allocation table of a
// sequentially recorded session, the sparing table of a rewritable medium, the metadata file of a
// UDF 2.50 volume, and the reserved-space table that moves the recorded structures of a medium.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/ReservedSpaceTable.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/multi_rt_stream.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <span>

namespace StreamFS {
namespace {

const char kSource[] = "UdfPartitionMount";

constexpr uint32_t kTagFileEntry = 261;
constexpr uint32_t kTagExtendedFileEntry = 266;
constexpr uint32_t kFileTypeVat = 248;
constexpr uint32_t kFileTypeDirectory = 4;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// A table larger than this would describe more blocks than a 32-bit partition holds.
constexpr uint64_t kMaxVatBytes = 64u << 20;

[[noreturn]] void Invalid(const char* method, const char* text)
{
    ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem), text);
}

uint16_t Le16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t Le32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint64_t Le64(std::span<const uint8_t> b, size_t at)
{
    return uint64_t{Le32(b, at)} | uint64_t{Le32(b, at + 4)} << 32;
}

rt_stream* MountStream(StreamVolume_Impl& volume)
{
    CountedPtr<rt_stream>* filter = volume.GetFilterStream();
    return filter != nullptr && !filter->IsNull() ? filter->Get() : volume.GetStream();
}

// Reads exactly `length` bytes at `position` or throws the stream's error.
void ReadExactly(rt_stream& medium, uint64_t position, uint8_t* into, uint64_t length, const char* method)
{
    uint64_t count = 0;
    const int32_t status = medium.ReadAt(position, into, length, &count);
    if (status != 0 || count != length) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        if (status != 0)
            throw MakeStreamStatusException(medium);
        Invalid(method, "Short read of a UDF structure");
    }
}

} // namespace

void UdfTranslator::ReleaseVat()
{
    vatKind = 0;
    vatEntries.clear();
    vatIndex.clear();
    vatWriting = false;
}

void UdfTranslator::ReleaseMetadataFile()
{
    metadataMounted = false;
    metadataRuns.clear();
}

void UdfTranslator::ReleaseRsat()
{
    rsatLoaded = false;
    rsatEndData = 0;
    rsatItems.clear();
}

std::vector<uint8_t> UdfTranslator::ReadEntryData(const std::vector<uint8_t>& block, uint32_t sector, bool extended,
                                                  uint64_t limit, const char* method)
{
    // ECMA-167 4/14.9 and 4/14.17: the fixed places of the lengths and of the descriptor area.
    const size_t lengthsAt = extended ? 208 : 168;
    const size_t areaAt = lengthsAt + 8;
    const uint32_t descriptorType = Le16(block, 34) & 0x7;
    const uint64_t informationLength = std::min(Le64(block, 56), limit);
    const uint32_t attributeBytes = Le32(block, lengthsAt);
    const uint32_t descriptorBytes = Le32(block, lengthsAt + 4);
    if (attributeBytes > block.size() - areaAt || descriptorBytes > block.size() - areaAt - attributeBytes)
        Invalid(method, "Entry lengths reach past its block");
    const std::span<const uint8_t> area = std::span<const uint8_t>(block).subspan(areaAt + attributeBytes, descriptorBytes);
    std::vector<uint8_t> data;
    if (descriptorType == 3) {
        if (informationLength > descriptorBytes)
            Invalid(method, "Embedded data longer than the entry holds");
        data.assign(area.begin(), area.begin() + static_cast<ptrdiff_t>(informationLength));
        MarkUsed(sector, 1, true);
        return data;
    }
    if (descriptorType != 0 && descriptorType != 1)
        Invalid(method, "Unsupported allocation descriptor type!");
    rt_stream* medium = MountStream(*volume);
    const size_t step = descriptorType == 0 ? 8 : 16;
    for (size_t at = 0; at + step <= area.size() && data.size() < informationLength; at += step) {
        const uint32_t length = Le32(area, at);
        const uint32_t bytes = length & 0x3FFFFFFFu;
        if ((length >> 30) != kAdRecorded || bytes == 0)
            continue;
        const uint32_t physical = RemapSector(PartitionToPhysical(Le32(area, at + 4)));
        const uint64_t take = std::min<uint64_t>(bytes, informationLength - data.size());
        const size_t from = data.size();
        data.resize(from + static_cast<size_t>(take));
        ReadExactly(*medium, uint64_t{physical} * 2048, data.data() + from, take, method);
        MarkUsed(physical, static_cast<uint32_t>(BytesToSectors(bytes)), true);
    }
    MarkUsed(sector, 1, true);
    return data;
}

void UdfTranslator::ReadVAT(uint32_t kind)
{
    const char* method = "UdfTranslator::ReadVAT";
    uint32_t start = 0;
    uint32_t last = 0;
    const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
    GetSessionInfo(tracks, volume->GetSessionToLoad(), start, last);
    // The table is the last written block of the session's last track. A track written in pieces
    // (a DVD-R track with a link gap inside it) counts only its written blocks as recorded, so its
    // last recorded address lies past start + recorded length: the table is looked for there first.
    // A CD track written at once counts its two run-out blocks until the disc is finished: the
    // table then lies two blocks before the recorded end, where it is looked for last.
    std::vector<uint32_t> places;
    if (tracks.front().kind != kTrackKind10) {
        const TrackRecord track = GetLastTrackOfSession(tracks, volume->GetSessionToLoad());
        const uint32_t lastRecorded = track.mediaValueD;
        if (track.recordedLength != 0 && lastRecorded > last && lastRecorded < track.End())
            places.push_back(lastRecorded);
    }
    places.push_back(last);
    if (last >= start + 2)
        places.push_back(last - 2);
    std::vector<uint8_t> block;
    bool found = false;
    for (const uint32_t place : places) {
        if (place != last) {
            // A block the device refuses there is no table: the next place is tried.
            try {
                ReadMountBlock(place, block, method);
            } catch (const TovinException&) {
                continue;
            }
        } else {
            ReadMountBlock(place, block, method);
        }
        const uint32_t tag = Le16(block, 0);
        if ((tag == kTagFileEntry || tag == kTagExtendedFileEntry) && (kind != 2 || block[16 + 11] == kFileTypeVat)) {
            last = place;
            found = true;
            break;
        }
    }
    if (!found)
        Invalid(method, "VAT not found");
    ReadVatIcb(kind, last);
    // A sequentially recorded medium is used up to its last recorded sector: a new session goes
    // behind it.
    const MountedStructures::Pause notOwn;
    MarkUsed(0, last + 1, true);
}

void UdfTranslator::ReadVatIcb(uint32_t kind, uint32_t sector)
{
    const char* method = "UdfTranslator::ReadVatIcb";
    if (kind != 1 && kind != 2)
        Invalid(method, "Bad VAT Type!");
    std::vector<uint8_t> block;
    ReadMountBlock(sector, block, method);
    const bool extended = Le16(block, 0) == kTagExtendedFileEntry;
    if (Le64(block, 56) > kMaxVatBytes)
        Invalid(method, "VAT larger than a partition can use");
    const std::vector<uint8_t> bytes = ReadEntryData(block, sector, extended, kMaxVatBytes, method);
    const auto length = static_cast<uint32_t>(bytes.size());
    std::vector<uint32_t> entries;
    if (kind == 1) {
        // UDF 1.50 2.2.10: the entries, then the entity identifier and the previous table's place.
        if (length < 36)
            Invalid(method, "VAT shorter than its header");
        for (uint32_t at = 0; at + 4 <= length - 36; at += 4)
            entries.push_back(Le32(bytes, at));
        expectedEntryCount = static_cast<uint32_t>(entries.size());
    } else {
        if (length < 152)
            Invalid(method, "VAT shorter than its header");
        UdfBitPacker::Udf2VirtualAllocationTable table(length);
        const uint32_t header = Le16(bytes, 0);
        if (header < 152 || header > length)
            Invalid(method, "VAT header longer than the table");
        // The fixed header holds the counts and the name; the entries follow the header's length.
        UdfBitPacker::DString name;
        name.SetLength(128);
        UdfBitPacker::UnpackFromBytes(name, std::span<const uint8_t>(bytes).subspan(4, 128));
        const std::u16string text = DStringToWide(name);
        if (!text.empty())
            volume->GetVolumeInfoPtr()->volumeName = text;
        expectedFileCount = Le32(bytes, 136);
        expectedFolderCount = Le32(bytes, 140);
        expectedEntryCount = expectedFileCount + expectedFolderCount;
        minimumReadRevision = Le16(bytes, 144);
        for (uint32_t at = header; at + 4 <= length; at += 4)
            entries.push_back(Le32(bytes, at));
    }
    vatKind = kind;
    vatEntries = std::move(entries);
}

void UdfTranslator::ReadSparingTable(uint32_t location)
{
    const char* method = "UdfTranslator::ReadSparingTable";
    std::vector<uint8_t> head;
    ReadMountBlock(location, head, method);
    if (Le16(head, 0) != 0)
        Invalid(method, "Sparing Table not found");
    // UDF 2.2.12: a 56-byte header and 8 bytes per map entry, over as many sectors as they take.
    const uint32_t count = Le16(head, 48);
    std::vector<uint8_t> table(static_cast<size_t>(BytesToSectors(56 + uint64_t{count} * 8)) * 2048);
    rt_stream* medium = MountStream(*volume);
    ReadExactly(*medium, uint64_t{location} * 2048, table.data(), table.size(), method);
    std::vector<std::pair<uint32_t, uint32_t>> moved;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t original = Le32(table, 56 + size_t{i} * 8);
        if (original < 0xFFFFFFF0u)
            moved.emplace_back(original, Le32(table, 56 + size_t{i} * 8 + 4));
    }
    const uint32_t packet = std::max<uint32_t>(sparingPacketLength, 1);
    for (const auto& entry : moved)
        MarkUsed(entry.second, packet, true);
    if (moved.empty())
        return;
    std::sort(moved.begin(), moved.end());
    volume->GetVolumeParmsPtr()->volReadOnly = 1;

    // The remapped view: the medium as it is, with every moved packet read from its spare.
    CountedPtr<rt_stream> raw = volume->GetCountedStream();
    const uint64_t end = std::max<uint64_t>(raw->GetCapacity(), uint64_t{volume->GetMainExtentList().getCapacity()} * 2048);
    auto* view = new multi_rt_stream(false);
    CountedPtr<rt_stream> remapped(view);
    uint64_t position = 0;
    for (const auto& [original, mapped] : moved) {
        const uint64_t from = uint64_t{PartitionToPhysical(original)} * 2048;
        // A packet that overlaps the previous one is passed over: every later byte keeps its place.
        if (from < position)
            continue;
        view->AppendCountedStream(raw, position, from);
        view->AppendCountedStream(raw, uint64_t{mapped} * 2048, (uint64_t{mapped} + packet) * 2048);
        position = from + uint64_t{packet} * 2048;
    }
    if (position < end)
        view->AppendCountedStream(raw, position, end);
    volume->SV_SetStream(remapped);
}

void UdfTranslator::ProcessMetadataFile(uint32_t block)
{
    const char* method = "UdfTranslator::ProcessMetadataFile";
    const uint32_t sector = RemapSector(PartitionToPhysical(block));
    std::vector<uint8_t> bytes;
    ReadMountBlock(sector, bytes, method);
    const uint32_t tag = Le16(bytes, 0);
    if (tag != kTagFileEntry && tag != kTagExtendedFileEntry)
        Invalid(method, "Metadata File Entry not found.");
    MarkUsed(sector, 1, true);
    ConstructMetadataFile(bytes, tag == kTagExtendedFileEntry);
}

void UdfTranslator::ConstructMetadataFile(const std::vector<uint8_t>& block, bool extended)
{
    const char* method = "UdfTranslator::ConstructMetadataFile";
    std::unique_ptr<UdfBitPacker::FileEntryLayout> entry;
    if (extended)
        entry = std::make_unique<UdfBitPacker::ExtendedFileEntry>(std::span<const uint8_t>(block));
    else
        entry = std::make_unique<UdfBitPacker::FileEntry>(std::span<const uint8_t>(block));
    if (entry->mIcbTag.mFileType.GetValue() == kFileTypeDirectory)
        Invalid(method, "Metadata FE with directory flag set!");
    if (entry->mIcbTag.mFlags.mDescriptorType.GetValue() != 0)
        Invalid(method, "Metadata file must have short allocation descriptors!");
    std::vector<std::pair<uint32_t, uint64_t>> runs;
    for (auto& ad : entry->mShortAllocationDescriptors) {
        const uint32_t length = ad.mExtentLength.mValue.GetValue();
        if ((length >> 30) != kAdRecorded || (length & 0x3FFFFFFFu) == 0)
            continue;
        const uint32_t start = RemapSector(PartitionToPhysical(ad.mExtentPosition.GetValue()));
        runs.emplace_back(start, length & 0x3FFFFFFFu);
        MarkUsed(start, static_cast<uint32_t>(BytesToSectors(length & 0x3FFFFFFFu)), true);
    }
    metadataRuns = std::move(runs);
    metadataMounted = true;
}

bool UdfTranslator::FindRsatTable(rt_stream& medium, const TrackList& tracks, uint32_t& endData,
                                  std::vector<uint32_t>& items, uint64_t& sectorFound)
{
    // The table is the first sector of the last 16-sector block of a track's recorded data;
    // a track whose table does not read is passed for the one before it.
    for (auto track = tracks.rbegin(); track != tracks.rend(); ++track) {
        if (track->recordedLength == 0)
            continue;
        const uint64_t sector = (uint64_t{track->start} + track->recordedLength - 1) / 16 * 16;
        std::vector<uint8_t> bytes(6144);
        uint64_t count = 0;
        if (medium.ReadAt(sector * 2048, bytes.data(), bytes.size(), &count) != 0 || count != bytes.size())
            continue;
        UdfBitPacker::SD_RSAT table;
        try {
            UdfBitPacker::UnpackFromBytes(table, bytes);
        } catch (const std::exception&) {
            continue;
        }
        if (table.mRSAT_FMT_ID.GetValue() != 1 || std::string(bytes.begin(), bytes.begin() + 4) != "RSAT")
            continue;
        items.clear();
        for (auto& item : table.mRSAT_MAPT.mRSAT_ITEM)
            items.push_back(item.mMSTAT.GetValue() != 0 ? static_cast<uint32_t>(item.mACTUAL_LOC.GetValue())
                                                        : kNoEntry);
        endData = static_cast<uint32_t>(table.mEND_DATA.GetValue());
        sectorFound = sector;
        return true;
    }
    return false;
}

void UdfTranslator::ReadRSAT(rt_stream& medium, const TrackList& tracks)
{
    uint64_t sector = 0;
    if (!FindRsatTable(medium, tracks, rsatEndData, rsatItems, sector))
        Invalid("UdfTranslator::ReadRSAT", "No RSAT found!");
    rsatLoaded = true;
    // The three copies of the table end the track's recorded data.
    const uint64_t first = sector >= 32 ? sector - 32 : 0;
    MarkUsed(static_cast<uint32_t>(first), static_cast<uint32_t>(sector + 16 - first), true);
}

void UdfTranslator::ReadVolumeNameWithRsat(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                           std::u16string& name, uint32_t session)
{
    uint32_t endData = 0;
    std::vector<uint32_t> items;
    uint64_t sector = 0;
    if (!FindRsatTable(*medium, tracks, endData, items, sector))
        return;
    // The medium as the recorded sectors see it: each mapped block read from where it lies.
    auto* view = new multi_rt_stream(false);
    CountedPtr<rt_stream> mapped(view);
    uint64_t at = 0;
    for (size_t k = 0; k < items.size(); ++k, at += 16) {
        if (items[k] == kNoEntry)
            view->AppendCountedStream(medium, at * 2048, (at + 16) * 2048);
        else
            view->AppendCountedStream(medium, uint64_t{items[k]} * 2048, (uint64_t{items[k]} + 16) * 2048);
    }
    const uint64_t end = medium->GetCapacity();
    if (at * 2048 < end)
        view->AppendCountedStream(medium, at * 2048, end);
    uint32_t found = 0;
    std::u16string text;
    ProbeSession(*mapped, tracks, found, text, session);
    if ((found & kVolumeUdfAny) == 0)
        return;
    flags = kVolumeBridge102;
    name = text;
}

void UdfTranslator::LocateAvdpThroughRsat()
{
    const char* method = "UdfTranslator::LocateAvdp";
    rt_stream* medium = MountStream(*volume);
    if (medium == nullptr)
        Invalid(method, "No AVDP found!");
    ReadRSAT(*medium, volume->GetVolumeParmsPtr()->trackList);
    std::vector<uint8_t> block;
    ReadMountBlock(RemapSector(256), block, method);
    UdfBitPacker::AnchorVolumeDescriptorPointer anchor;
    UdfBitPacker::UnpackFromBytes(anchor, block);
    mainSequenceLocation = anchor.mMainVolumeDescriptorSequenceExtent.mExtentLocation.GetValue();
    reserveSequenceLocation = anchor.mReserveVolumeDescriptorSequenceExtent.mExtentLocation.GetValue();
    mainSequenceLength = anchor.mMainVolumeDescriptorSequenceExtent.mExtentLength.GetValue();
    reserveSequenceLength = anchor.mReserveVolumeDescriptorSequenceExtent.mExtentLength.GetValue();
}

} // namespace StreamFS
