// The translator object: revision, partition questions, unique identifiers, address mapping, the
// field fillers every writer shares, and the probe of a UDF session.
#include "streamfs/Translators/UdfTranslator.h"

#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfRecordPacking.h"
#include "streams/rt_stream.h"

#include <cstdlib>
#include <span>

namespace StreamFS {
namespace {

// Tells which UDF structures a volume uses, converts sector numbers between the address spaces and
// probes a medium for a UDF session. FsBlockToPhysical and PhysicalToFsBlock are the two
// directions of the conversion. Both go either through the metadata partition or through the
// virtual table and the partition start, as UsesMetadataPartition decides. The steps share state
// kept in the translator: vatEntries, metadataChunks or metadataRuns, and rsatItems. The probe is
// static and needs only the medium and its tracks: it finds an anchor, walks the descriptor
// sequence and reports through flags and name.
const char kSource[] = "UdfTranslator";

// Pairs a volume flag with its revision. The one table below serves both directions, so a new
// revision needs a single row.
struct RevisionFlag
{
    uint32_t flag;
    uint32_t revision;
};

// In the order in which a flag word is read: the first flag present decides.
constexpr RevisionFlag kRevisionFlags[] = {
    {kVolumeUdf102, kUdfRevision102}, {kVolumeUdf150, kUdfRevision150}, {kVolumeUdf200, kUdfRevision200},
    {kVolumeUdf201, kUdfRevision201}, {kVolumeUdf250, kUdfRevision250}, {kVolumeUdf260, kUdfRevision260},
};

bool ReadSector(rt_stream& medium, uint64_t sector, std::vector<uint8_t>& block)
{
    block.assign(2048, 0);
    uint64_t count = 0;
    // A read that succeeds but delivers fewer than 2048 bytes counts as a failure too.
    return medium.ReadAt(sector * 2048, block.data(), block.size(), &count) == 0 && count == block.size();
}

// ECMA-167 3/10.2: an anchor is valid when its tag says so and its CRC matches.
bool TryAnchor(rt_stream& medium, uint64_t sector, UdfBitPacker::AnchorVolumeDescriptorPointer& anchor)
{
    std::vector<uint8_t> block;
    if (!ReadSector(medium, sector, block))
        return false;
    // The record read binds to the sector's bytes; the caller's anchor gets the values.
    UdfBitPacker::AnchorVolumeDescriptorPointer read;
    UdfBitPacker::UnpackFromBytes(read, block);
    // The caller's anchor is written only after both checks, so a failed try leaves it as it was
    // and the next place can be tried with the same object.
    if (read.mDescriptorTag.mTagIdentifier.GetValue() != 2 || !read.mDescriptorTag.CheckDescriptorCrc())
        return false;
    const auto copy = [](const UdfBitPacker::ExtentDescriptor& from, UdfBitPacker::ExtentDescriptor& to) {
        to.mExtentLength.SetValue(from.mExtentLength.GetValue());
        to.mExtentLocation.SetValue(from.mExtentLocation.GetValue());
    };
    copy(read.mMainVolumeDescriptorSequenceExtent, anchor.mMainVolumeDescriptorSequenceExtent);
    copy(read.mReserveVolumeDescriptorSequenceExtent, anchor.mReserveVolumeDescriptorSequenceExtent);
    anchor.mDescriptorTag.mTagLocation.SetValue(read.mDescriptorTag.mTagLocation.GetValue());
    return true;
}

// An extent of a sequence, in whole sectors; a sequence longer than this is not a volume's.
constexpr uint32_t kMaxSequenceSectors = 4096;

// Collects results over one or two walks, since ProbeSession passes the same object for the main
// and the reserve sequence. A revision of 0 means that no usable logical volume descriptor has
// turned up yet.
struct SequenceFindings
{
    uint32_t revision = 0;
    bool virtualPartition = false;
    std::u16string name;
};

void WalkSequence(rt_stream& medium, const UdfBitPacker::ExtentDescriptor& extent, SequenceFindings& found)
{
    const uint32_t first = extent.mExtentLocation.GetValue();
    // The length comes from the medium, so a damaged value is capped here and cannot keep the loop
    // reading for long.
    const uint32_t sectors =
        std::min<uint32_t>(static_cast<uint32_t>(BytesToSectors(extent.mExtentLength.GetValue())), kMaxSequenceSectors);
    std::vector<uint8_t> block;
    for (uint32_t n = 0; n < sectors; ++n) {
        if (!ReadSector(medium, uint64_t{first} + n, block))
            return;
        // Only the tag is looked at first, because its identifier decides which record class may
        // read the sector.
        const uint32_t id = UdfBitPacker::DescriptorTag(bitpacker::ConstBitPtr(std::span<const uint8_t>(block)))
                                .mTagIdentifier.GetValue();
        // Identifier 8 is the terminating descriptor and 0 an unrecorded sector; either ends the
        // sequence.
        if (id == 0 || id == 8)
            return;
        if (id == 4) {
            UdfBitPacker::ImplementationUseVolumeDescriptor iuvd(block);
            std::u16string name = UdfTranslator::DStringToWide(iuvd.mLVInformation.mIuvdLogicalVolumeIdentifier);
            // An empty name does not replace one found earlier; among names that are not empty the
            // last one wins.
            if (!name.empty())
                found.name = std::move(name);
        } else if (id == 6) {
            UdfBitPacker::LogicalVolumeDescriptor lvd(block);
            found.revision = lvd.mDomainIdentifier.mUdfRevision.GetValue();
            for (uint32_t i = 0; i < lvd.mPartitionMaps.size(); ++i) {
                UdfBitPacker::PartitionMap& map = lvd.mPartitionMaps[i];
                // Only a type 2 map carries an identifier, so the type is tested before the
                // identifier is read.
                if (map.mPartitionMapType.GetValue() == 2 &&
                    map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.GetIdentifier() == "*UDF Virtual Partition")
                    found.virtualPartition = true;
            }
        }
    }
}

} // namespace

UdfTranslator::UdfTranslator(StreamVolume_Impl* volume) : volume(volume)
{
    if (volume == nullptr)
        ThrowStreamFsException("UdfTranslator::UdfTranslator", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Null StreamVolume pointer!");
    // The sector arithmetic in this translator uses 2048 bytes throughout, so the volume's logical
    // block size is fixed to match.
    volume->GetVolumeInfoPtr()->logicalBlockSize = 2048;
}

UdfTranslator::~UdfTranslator()
{
    ResetPlan();
    volume = nullptr;
}

void UdfTranslator::Format(Tickler* progress)
{
    // On sequential media the formatted volume is the first session: its file set, its empty root
    // and the table that numbers them are written at once.
    if (UsesVat())
        volume->SV_Flush(nullptr);
    if (progress != nullptr)
        progress->ReportFraction(1.0);
}

void UdfTranslator::PrePlan()
{
    // The entry found is dropped; the call is made for the lookup itself.
    DirEntry* ignored = nullptr;
    volume->FindEntryByPath(ignored, "/");
}

// Gives 0 when no UDF flag is set. If the flags for 1.02 and 2.50 are both set, the result is
// 1.02, because its row comes first.
uint32_t UdfTranslator::RevisionFromFlags(uint32_t volumeFlags)
{
    for (const RevisionFlag& entry : kRevisionFlags)
        if ((volumeFlags & entry.flag) != 0)
            return entry.revision;
    return 0;
}

// Matches exactly. An unknown revision gives 0, so a caller that ORs the result into its flags
// adds nothing.
uint32_t UdfTranslator::FlagsFromRevision(uint32_t revision)
{
    for (const RevisionFlag& entry : kRevisionFlags)
        if (entry.revision == revision)
            return entry.flag;
    return 0;
}

uint32_t UdfTranslator::GetRevision() const
{
    return RevisionFromFlags(volume->GetFileSystem());
}

uint64_t UdfTranslator::GetNextUniqueId()
{
    // Identifiers below 16 are not handed out: a fresh counter yields 16, then 17. A counter
    // already set higher goes on from where it stands.
    if (nextUniqueId < 16)
        nextUniqueId = 16;
    return nextUniqueId++;
}

void UdfTranslator::ResetPlan()
{
    // Placed extents belong to their lists; only the references are dropped.
    rootEntryExtent = nullptr;
    // While no metadata file is mounted, an empty chunk list makes MetaToPhysicalSector return
    // blocks unchanged.
    metadataChunks.clear();
    metadataFileExtent = mirrorFileExtent = metadataBitmapFileExtent = metadataBitmapExtent = nullptr;
    duplicateMetadataExtent = nullptr;
    sparingTable1 = sparingTable2 = sparingArea = nullptr;
    vatExtent = nullptr;
    rsatExtent = nullptr;
    ReleaseVolumePlan();
}

bool UdfTranslator::UsesVat() const
{
    return volume->GetVolumeParmsPtr()->identity.udfUseVat != 0;
}

bool UdfTranslator::UsesRsat() const
{
    return volume->GetVolumeParmsPtr()->udfUseRsat != 0;
}

bool UdfTranslator::UsesSparing() const
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    // These media types rule sparing out whatever the other parameters say. The rest still need a
    // volume that cannot be appended to, no explicit opt-out and at least revision 1.50.
    switch (parms.mediaType) {
    case 5: case 8: case 9: case 14: // the drive manages defects
    case 12: case 13: case 16: case 17: // read-only media
        return false;
    default:
        break;
    }
    return !volume->CanAppendToLastTrack() && parms.identity.udfNoSparing == 0 && GetRevision() >= kUdfRevision150;
}

bool UdfTranslator::UsesMetadataPartition() const
{
    // The virtual table and the metadata partition exclude each other, and the block conversions
    // below rely on that by taking one path or the other.
    return GetRevision() >= kUdfRevision250 && !UsesVat();
}

bool UdfTranslator::IsPseudoOverwritable() const
{
    return volume->FirstTrackIsWriteType10() && GetRevision() == kUdfRevision260;
}

bool UdfTranslator::NeedsSpaceBitmap() const
{
    const VolumeIdentity& identity = volume->GetVolumeParmsPtr()->identity;
    // Any one of these conditions is enough to leave the bitmap out.
    return !volume->CanAppendToLastTrack() && identity.udfOmitSpaceBitmap == 0 && identity.udfReadOnly == 0 &&
           identity.udfUseVat == 0 && !IsPseudoOverwritable();
}

uint32_t UdfTranslator::GetFsdsSize() const
{
    return UsesVat() ? 1 : 2;
}

uint32_t UdfTranslator::VirtualToLogical(uint32_t virtualBlock) const
{
    // Blocks beyond the table pass through unchanged, while an entry of all ones marks a deleted
    // block and throws. With the entries 300 and 0xFFFFFFFF, block 0 gives 300, block 1 throws and
    // block 2 stays 2.
    if (vatKind == 0 || virtualBlock >= vatEntries.size())
        return virtualBlock;
    const uint32_t logical = vatEntries[virtualBlock];
    if (logical == 0xFFFFFFFFu)
        ThrowStreamFsException("UdfTranslator::VirtualToLogical", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Invalid sector number. No VAT entry!");
    return logical;
}

// Despite being const, this adds to vatEntries and vatIndex while the table is being written, so
// the order of the calls decides the numbers. Starting from an empty table, asking for 500, 510
// and 500 again gives 0, 1 and 0.
uint32_t UdfTranslator::LogicalToVirtual(uint32_t logicalBlock) const
{
    if (!vatWriting || !UsesVat())
        return logicalBlock;
    // The same block keeps its entry; a new one takes the next.
    const auto found = vatIndex.find(logicalBlock);
    if (found != vatIndex.end())
        return found->second;
    // The new index is the table's size before the push. Both containers must grow together, or a
    // later lookup would return a wrong entry.
    const auto index = static_cast<uint32_t>(vatEntries.size());
    vatEntries.push_back(logicalBlock);
    vatIndex.emplace(logicalBlock, index);
    return index;
}

// Treats the pieces of the metadata file as one continuous run, taken from the planned chunks or,
// once mounted, from metadataRuns. With chunks of 64 sectors at 1000 and 32 sectors at 5000, block
// 70 lies 6 sectors into the second and gives 5006. A block past the last piece throws.
uint32_t UdfTranslator::MetaToPhysicalSector(uint32_t metadataBlock) const
{
    if (!metadataMounted) {
        if (metadataChunks.empty())
            return metadataBlock;
        uint64_t before = 0;
        for (const MetadataChunk& chunk : metadataChunks) {
            const uint32_t size = chunk.chunk->getSize();
            if (metadataBlock < before + size)
                return static_cast<uint32_t>(chunk.chunk->getStart() + (metadataBlock - before));
            before += size;
        }
        ThrowStreamFsException("MetadataFile::MetaToPhysicalSector", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Invalid sector number");
    }
    uint64_t before = 0;
    for (const auto& [start, bytes] : metadataRuns) {
        // Runs hold their length in bytes, unlike the chunks, which count sectors. A partial
        // sector at a run's end is not addressable.
        const uint64_t sectors = bytes / 2048;
        if (metadataBlock < before + sectors)
            return static_cast<uint32_t>(start + (metadataBlock - before));
        before += sectors;
    }
    ThrowStreamFsException("MetadataFile::MetaToPhysicalSector", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "Invalid sector number");
}

// The reverse of MetaToPhysicalSector: with the same two chunks, sector 5006 gives 64 + 6 = 70. A
// sector outside the metadata pieces throws.
uint32_t UdfTranslator::PhysicalToMetaSector(uint32_t physicalSector) const
{
    if (!metadataMounted) {
        if (!UsesMetadataPartition())
            return physicalSector;
        uint64_t before = 0;
        for (const MetadataChunk& chunk : metadataChunks) {
            const uint32_t start = chunk.chunk->getStart();
            const uint32_t size = chunk.chunk->getSize();
            // The first comparison has to come first, since the unsigned subtraction would wrap
            // for a sector in front of the chunk.
            if (physicalSector >= start && physicalSector - start < size)
                return static_cast<uint32_t>(before + (physicalSector - start));
            before += size;
        }
        ThrowStreamFsException("MetadataFile::PhysicalToMetaSector", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Invalid sector number");
    }
    uint64_t before = 0;
    for (const auto& [start, bytes] : metadataRuns) {
        const uint64_t sectors = bytes / 2048;
        if (physicalSector >= start && physicalSector - start < sectors)
            return static_cast<uint32_t>(before + (physicalSector - start));
        before += sectors;
    }
    ThrowStreamFsException("MetadataFile::PhysicalToMetaSector", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "Invalid sector number");
}

uint32_t UdfTranslator::RsatToPhysicalSector(uint32_t recordedSector) const
{
    if (!rsatLoaded)
        return recordedSector;
    // Each item stands for 16 recorded sectors. Recorded sector 37 falls into item 2 with
    // remainder 5, so an item value of 1056 gives 1061. Blocks without an item keep their number.
    const uint32_t item = recordedSector / 16;
    if (item >= rsatItems.size() || rsatItems[item] == 0xFFFFFFFFu)
        return recordedSector;
    return rsatItems[item] + recordedSector % 16;
}

uint32_t UdfTranslator::PhysicalToRsatSector(uint32_t physicalSector) const
{
    if (!UsesRsat() || !rsatLoaded || physicalSector <= rsatEndData)
        return physicalSector;
    // Searches the items for the block that holds the sector, so the cost grows with the table.
    // The first match wins if two items cover the same sector.
    for (size_t k = 0; k < rsatItems.size(); ++k)
        if (rsatItems[k] != 0xFFFFFFFFu && physicalSector >= rsatItems[k] && physicalSector - rsatItems[k] < 16)
            return static_cast<uint32_t>(physicalSector % 16 + 16 * k);
    return physicalSector;
}

uint32_t UdfTranslator::RemapSector(uint32_t recordedSector) const
{
    return UsesRsat() ? RsatToPhysicalSector(recordedSector) : recordedSector;
}

uint32_t UdfTranslator::PartitionToPhysical(uint32_t logicalBlock) const
{
    return logicalBlock + volume->GetVolumeInfoPtr()->partitionStart;
}

uint32_t UdfTranslator::FsBlockToPhysical(uint32_t fsBlock) const
{
    // A metadata block converts to a physical sector directly, so the partition start is added
    // only on the other path. There the virtual table comes first, as its entries count from the
    // partition start.
    if (UsesMetadataPartition())
        return RemapSector(MetaToPhysicalSector(fsBlock));
    return RemapSector(PartitionToPhysical(VirtualToLogical(fsBlock)));
}

uint32_t UdfTranslator::PhysicalToLogicalSector(uint32_t physicalSector) const
{
    const uint32_t sector = PhysicalToRsatSector(physicalSector);
    // The partition start is converted as well, so that both numbers are in recorded space before
    // they are subtracted. Mixing the two spaces would give a wrong block or a false error.
    const uint32_t start = PhysicalToRsatSector(volume->GetVolumeInfoPtr()->partitionStart);
    if (sector < start)
        ThrowStreamFsException("UdfTranslator::PhysicalToLogicalSector", kSource, __LINE__,
                               TovinException(Messages::VolInternalError), "Fatal! Invalid sector number!");
    return sector - start;
}

uint32_t UdfTranslator::PhysicalToFsBlock(uint32_t physicalSector) const
{
    if (UsesMetadataPartition())
        return PhysicalToMetaSector(physicalSector);
    // With a virtual table being written, asking for a block number can add an entry to that
    // table, so this is not a mere query.
    return LogicalToVirtual(PhysicalToLogicalSector(physicalSector));
}

void UdfTranslator::FillDescriptorTag(UdfBitPacker::DescriptorTag& tag, uint32_t location) const
{
    tag.mLocation = location;
    // Revisions below 2.00 follow the second edition of ECMA-167, whose descriptors carry version
    // 2; from 2.00 on it is version 3.
    tag.mDescriptorVersion.SetValue(GetRevision() < kUdfRevision200 ? 2 : 3);
}

void UdfTranslator::SetTimeStamp(UdfBitPacker::TimeStamp& stamp, const DateTime& time) const
{
    SetUdfStamp(stamp, MakeUdfStamp(time));
}

uint32_t UdfTranslator::GetOsClass() const
{
    // The setting that leaves out the space bitmap also leaves the operating system class
    // undefined. Otherwise 6 is UDF's class for Windows NT.
    return volume->GetVolumeParmsPtr()->identity.udfOmitSpaceBitmap != 0 ? 0 : 6;
}

void UdfTranslator::SetImplementationEntityId(UdfBitPacker::ImplementationEntityId& entity,
                                              const std::string& text) const
{
    entity.mHeader.SetIdentifier(text);
    entity.mOsClass.SetValue(GetOsClass());
}

void UdfTranslator::SetUdfEntityId(UdfBitPacker::UdfEntityId& entity, const std::string& text) const
{
    entity.SetIdentifier(text);
    entity.mOsClass.SetValue(GetOsClass());
    entity.mOsIdentifier.SetValue(0);
    entity.mUdfRevision.SetValue(GetRevision());
}

void UdfTranslator::AlignWrite(rt_stream& out, uint32_t alignment)
{
    const uint64_t position = out.GetWritePosition();
    // The outer remainder turns a full alignment into 0, so an aligned position gets no padding.
    // At position 5000 with an alignment of 2048 the pad is 2048 - 904 = 1144 bytes. The alignment
    // must not be 0.
    const uint64_t pad = (alignment - position % alignment) % alignment;
    if (pad > 0 && out.WriteZeros(pad) != 0)
        ThrowStreamFsException("UdfTranslator::AlignWrite", kSource, __LINE__,
                               TovinException(Messages::VolWriteError), "");
}

DateTime UdfTranslator::TimestampToDateTime(const UdfBitPacker::TimeStamp& stamp)
{
    const TimeOfDay time(static_cast<uint8_t>(stamp.mHour.GetValue()), static_cast<uint8_t>(stamp.mMinute.GetValue()),
                         static_cast<uint8_t>(stamp.mSecond.GetValue()), 0);
    const Date date(static_cast<uint8_t>(stamp.mDay.GetValue()), static_cast<uint8_t>(stamp.mMonth.GetValue()),
                    static_cast<int16_t>(stamp.mYear.GetValue()));
    // ECMA-167 1/7.3.1: the low 12 bits are the offset in minutes, two's complement.
    int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(stamp.mTypeAndTimezone.GetValue()) & 0xFFF);
    // Extends the sign of the 12-bit value by hand: 0xFC4 is 4036, which becomes -60. The zone
    // object takes magnitude and sign apart, so this is passed on as 1 hour, 0 minutes and sign 1.
    if (offset > 2047)
        offset -= 4096;
    const uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    const TimeZoneOffset zone(static_cast<uint8_t>(magnitude / 60), static_cast<uint8_t>(magnitude % 60),
                              offset < 0 ? 1 : 0);
    return DateTime(time, date, zone);
}

std::u16string UdfTranslator::DStringToWide(const UdfBitPacker::DString& text)
{
    const std::string bytes = text.mString.GetText();
    const uint32_t used = text.mCharCount.GetValue();
    // The recorded count includes the compression id byte, so 1 or less leaves no characters.
    if (used <= 1)
        return {};
    // The count is read from the medium and may exceed the field, hence the limit. A count of 5
    // leaves 4 bytes: four characters in Latin-1 or two UTF-16 units. An unknown compression id
    // gives an empty name.
    const std::string characters = bytes.substr(0, std::min<size_t>(used - 1, bytes.size()));
    switch (text.mCompressionId.GetValue()) {
    case 8:
        return Latin1ToWide(characters);
    case 16:
        return BigEndianBytesToWide(characters);
    default:
        return {};
    }
}

// Tries start + 256, end - 256, end and start + 512 in that order and returns the first sector
// with a valid anchor. A result of 0 means none was found, and the anchor is then not filled.
uint32_t UdfTranslator::FindAvdp(rt_stream& medium, const TrackList& tracks, uint32_t session,
                                 UdfBitPacker::AnchorVolumeDescriptorPointer& anchor)
{
    uint32_t start = 0;
    uint32_t end = 0;
    GetSessionInfo(tracks, session, start, end);
    if (GetFirstTrackOfSession(tracks, session).mediaValueC == 0) // audio
        return 0;
    // A damaged or unreadable place must not keep the later places from being tried, so its
    // exception counts as no anchor here.
    const auto tryQuietly = [&](uint64_t sector) {
        try {
            return TryAnchor(medium, sector, anchor);
        } catch (const TovinException&) {
            return false;
        }
    };
    if (tryQuietly(uint64_t{start} + 256))
        return start + 256;
    // The next two places lie at the session's end, so the last track must hold data as well.
    if (GetLastTrackOfSession(tracks, session).mediaValueC == 0)
        return 0;
    // Without the size test the unsigned subtraction would wrap for a short session.
    if (end >= 256 && tryQuietly(end - 256))
        return end - 256;
    if (tryQuietly(end))
        return end;
    // No place is left to try after this one, so an exception may go on to the caller;
    // ProbeSession catches it.
    if (TryAnchor(medium, uint64_t{start} + 512, anchor))
        return start + 512;
    return 0;
}

void UdfTranslator::ProbeSession(rt_stream& medium, const TrackList& tracks, uint32_t& flags, std::u16string& name,
                                 uint32_t session)
{
    name.clear();
    // Session 0 stands for the last recorded one.
    if (session == 0)
        session = GetLastRecordedSession(tracks);
    SequenceFindings found;
    try {
        UdfBitPacker::AnchorVolumeDescriptorPointer anchor;
        // Without an anchor the flags stay as the caller passed them and the name stays empty.
        if (FindAvdp(medium, tracks, session, anchor) == 0)
            return;
        WalkSequence(medium, anchor.mMainVolumeDescriptorSequenceExtent, found);
        // The reserve sequence is read only when the main one gave no revision. What the main one
        // did find, such as a name, is kept unless the reserve brings its own.
        if (found.revision == 0)
            WalkSequence(medium, anchor.mReserveVolumeDescriptorSequenceExtent, found);
    } catch (const std::exception&) {
        // What was found before the damage still names the session.
    }
    name = found.name;
    if (found.virtualPartition)
        flags |= kVolumeUdfVat;
    flags |= FlagsFromRevision(found.revision);
}

// The result is 0 on every path, so a caller learns only from the flags and the name whether UDF
// was found.
uint32_t UdfTranslator::ReadVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                       std::u16string& name, uint32_t session)
{
    if (medium.IsNull())
        return 0;
    // Flags may arrive with bits from other probes, so the old value is kept to tell which ones
    // this probe has added.
    const uint32_t before = flags;
    try {
        ProbeSession(*medium, tracks, flags, name, session);
    } catch (const std::exception&) {
        // An empty track list or a missing session: nothing of UDF is known there.
    }
    // Only newly set UDF bits count as a find. If the caller had already set the same UDF bit, the
    // second probe runs as well.
    if ((flags & ~before & kVolumeUdfAny) == 0) {
        // No file system where it is recorded: perhaps one behind a reserved-space table.
        try {
            ReadVolumeNameWithRsat(medium, tracks, flags, name, session);
        } catch (const std::exception&) {
            // The plain probe's result stands.
        }
    }
    return 0;
}

namespace {

// The extent list is part of the common factory signature but is not needed here, as the
// translator reaches its lists through the volume.
FileSystemTranslator* CreateUdfTranslator(StreamVolume_Impl& volume, ExtentList&)
{
    return new UdfTranslator(&volume);
}

uint32_t ReadUdfVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                           std::u16string& name, uint32_t session)
{
    return UdfTranslator::ReadVolumeName(std::move(medium), tracks, flags, name, session);
}

} // namespace

// Hands out the two functions above, which stay local to this file, so the registration is the way
// to reach them from outside.
TranslatorRegistration UdfTranslatorRegistration()
{
    return TranslatorRegistration{&CreateUdfTranslator, &ReadUdfVolumeName};
}

} // namespace StreamFS
