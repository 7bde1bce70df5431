// Writing the per-file metadata of a UDF volume: file entries with their allocation descriptors and
// continuation sectors, file identifiers, link data and the recognition sequence.
//
// Allocation descriptors follow one rule, used by the planner's sector count and the writers
// alike: the entry's data become a flat list of descriptors (adjacent extents joined in pairs, each
// run cut into pieces of at most 0x3FFFF800 bytes), and records are filled descriptor by
// descriptor, each keeping one place for the continuation to the next sector. A run of several
// descriptors may so continue in the next record; no record outgrows its 2048 bytes.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "streamfs/Translators/UdfRecordPacking.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace StreamFS {
namespace {

// Turns planned extents into the on-disc records of a UDF volume, writing to a sequential stream.
// GetAllocations flattens an entry's data into a list of runs, AddRun cuts them to a recordable
// length, and WriteFileEntry spreads them over the entry's sector and its continuation sectors.
// The planner counts sectors through the same GetAllocations, GetAdSize and
// GetExtendedAttributeBytes, so a change to one of these moves both sides together. Planning has
// to come first: the writers read the sector positions, unique ids and link counts it left behind.
// Sector arguments are physical and are translated to partition blocks just before they are
// recorded.
const char kSource[] = "UdfFileWriting";

// A folder entry carrying kEntryFlag2 is planned with link data and recorded as a link, so it must
// not be given an identifier area.
bool IsUdfFolder(const DirEntry& entry)
{
    return entry.IsFolder() && (entry.Flags & kEntryFlag2) == 0;
}

bool IsEmbedded(const DirEntry& entry)
{
    // Such an entry keeps its data inside the file entry record, in the place of the descriptors.
    // GetAllocations therefore gives it an empty list and it needs no continuation sectors.
    return !IsUdfFolder(entry) && (entry.Flags & kEntryDataOffset) != 0;
}

void WriteBytes(rt_stream& out, const std::vector<uint8_t>& bytes)
{
    // The size is tested before the write, so nothing of an oversized record reaches the stream.
    // No padding is added here: identifiers and path components must follow one another without
    // gaps, and callers align when a sector is complete.
    if (bytes.size() > 2048)
        ThrowStreamFsException("UdfTranslator::WriteRecord", kSource, __LINE__,
                               TovinException(Messages::VolInternalError), "UDF record larger than its sector");
    if (out.Write(bytes.data(), bytes.size()) != 0) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::WriteRecord", kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// The two implementation-use attributes a video recorder puts on every file entry (UDF 3.3.4.5):
// the copy-management values and a free-space attribute, in one extended attribute space. The
// entry's CGMS record holds the copy-management byte and the data structure type in its 16-bit
// word, high byte first, and the four protection bytes in its 32-bit word, most significant first:
// the order the mount reads them into.
struct VideoRecordingAttributes
{
    VideoRecordingAttributes(uint32_t revision, uint32_t cgms, uint16_t cgms2) : space(revision)
    {
        // A CgmsInfo2 of 0x0102 gives 0x01 as the copy-management byte and 0x02 as the structure
        // type.
        copyManagement.mCgmsInformation.SetValue(cgms2 >> 8);
        copyManagement.mDataStructureType.SetValue(cgms2 & 0xFFu);
        // With cgms 0x11223344, index 0 shifts by 24 and takes 0x11, and index 3 shifts by 0 and
        // takes 0x44.
        for (size_t i = 0; i < copyManagement.mProtectionSystemInformation.size(); ++i)
            copyManagement.mProtectionSystemInformation[i].SetValue((cgms >> (24 - 8 * i)) & 0xFFu);
        free.mFreeSpace.resize(2);
        for (UdfBitPacker::ImplementationUseExtendedAttribute* attribute : {&cgmsAttribute, &freeAttribute})
            attribute->mImplementationIdentifier.mUdfRevision.SetValue(revision);
        cgmsAttribute.mImpUse.SetTarget(&copyManagement);
        freeAttribute.mImpUse.SetTarget(&free);
        cgmsAttribute.Update();
        freeAttribute.Update();
        space.mImplementationAttributes.resize(2);
        space.mImplementationAttributes[0].SetTarget(&cgmsAttribute);
        space.mImplementationAttributes[1].SetTarget(&freeAttribute);
    }
    // The space and both attributes are given the addresses of sibling members, so a copy could
    // still refer to the members of the object it was made from.
    VideoRecordingAttributes(const VideoRecordingAttributes&) = delete;
    VideoRecordingAttributes& operator=(const VideoRecordingAttributes&) = delete;

    UdfBitPacker::ExtendedAttributesSpace space;
    UdfBitPacker::CgmsEAImpUse copyManagement;
    UdfBitPacker::FreeEASpaceImpUse free;
    UdfBitPacker::ImplementationUseExtendedAttribute cgmsAttribute{"*UDF DVD CGMS Info"};
    UdfBitPacker::ImplementationUseExtendedAttribute freeAttribute{"*UDF FreeEASpace"};
};

// Appends a run as one or more pieces, since a descriptor has 30 bits for its length. 0x40000000
// bytes at sector 1000 become 0x3FFFF800 bytes at 1000 and 2048 bytes at 525287, because a full
// piece spans 524287 sectors. Zero bytes append nothing, which GetAllocations relies on for
// extents beyond the file's size.
void AddRun(std::vector<UdfAllocation>& out, uint32_t sector, uint64_t bytes, uint32_t type)
{
    // Each piece starts where the previous one's sectors end.
    while (bytes > 0) {
        const uint64_t piece = std::min(bytes, kMaxAllocationBytes);
        out.push_back({sector, piece, type});
        // Advancing by a full piece is right even after a short one, because a short piece is the
        // last and the loop then ends.
        sector += static_cast<uint32_t>(kMaxAllocationBytes / 2048);
        bytes -= piece;
    }
}

} // namespace

uint32_t UdfTranslator::GetExtendedAttributeBytes() const
{
    if (volume->GetVolumeParmsPtr()->identity.udfVideoRecording == 0)
        return 0;
    // The size is measured on a sample with zero copy values, which fill fixed-width fields and do
    // not change it. WriteFileEntry builds its attributes under the same setting and revision, so
    // the descriptor room computed from this size matches the packed record.
    VideoRecordingAttributes attributes(GetRevision(), 0, 0);
    return static_cast<uint32_t>(UdfBitPacker::ByteSize(attributes.space));
}

// Gives 16 for long descriptors and 8 for short ones. A short descriptor names no partition and so
// stays within that of its record. From revision 2.50 file data can lie in another partition than
// the entry, while a folder's identifiers lie beside it and can keep the short form unless a VAT
// is used.
uint32_t UdfTranslator::GetAdSize(const DirEntry& entry) const
{
    if (IsUdfFolder(entry))
        return UsesVat() ? 16 : 8;
    return UsesVat() || GetRevision() >= kUdfRevision250 ? 16 : 8;
}

// Lists the runs of an entry in file order, uncut by record limits. The planner calls it with a
// null fidExtent and uses only the number of runs; the writer passes the real extent and uses the
// positions too.
std::vector<UdfAllocation> UdfTranslator::GetAllocations(const DirEntry& entry, const FidExtent* fidExtent) const
{
    std::vector<UdfAllocation> all;
    // PlanFidArea caps the area at 0xFFFFFFFF bytes, which is at most five runs. Without extended
    // attributes the first record has room for at least 113 descriptors, so counting a single run
    // beforehand does not change the sector count.
    if (IsUdfFolder(entry)) {
        // Before the identifier area is made, its one run stands in for it.
        if (fidExtent != nullptr)
            AddRun(all, fidExtent->getStart(), fidExtent->bytes, kAdRecorded);
        else
            all.push_back({0, 1, kAdRecorded});
        return all;
    }
    if (IsGrowableBitmapFile(entry)) {
        // The bitmap extent's sectors behind those the partition descriptor records.
        const uint32_t recorded = GetRecordedBitmapSectors();
        // A bitmap extent at sector 300 with 10 sectors, 4 of them recorded, gives one run of
        // 12288 bytes at sector 304. Without a surplus the list stays empty. The subtraction
        // cannot wrap, because the size was compared first.
        if (sbdExtent != nullptr && sbdExtent->getSize() > recorded)
            AddRun(all, sbdExtent->getStart() + recorded, uint64_t{sbdExtent->getSize() - recorded} * 2048,
                   kAdRecorded);
        return all;
    }
    if (IsEmbedded(entry))
        return all;
    uint64_t remaining = entry.Size;
    const std::vector<Extent*>& extents = entry.FileExtents;
    // Extents of 10 sectors each at 100, 110 and 120 give a run of 20 sectors at 100 and one of 10
    // at 120. Joining more than two would change the runs and the sector counts derived from them.
    for (size_t i = 0; i < extents.size();) {
        const Extent& extent = *extents[i];
        uint64_t sectors = extent.getSize();
        size_t used = 1;
        // Two adjacent extents make one run, never three. An extent another name also lists stays a
        // run of its own, so that a mount finds both names' runs alike and shares them again.
        if (i + 1 < extents.size() && extents[i + 1]->getStart() == uint64_t{extent.getStart()} + extent.getSize() &&
            !extent.isShared() && !extents[i + 1]->isShared()) {
            sectors += extents[i + 1]->getSize();
            used = 2;
        }
        // The file's size, not the extent's, ends the last run: 5000 bytes in an extent of 3
        // sectors are recorded as 5000, not 6144. Once nothing remains, further extents add no
        // run.
        const uint64_t bytes = std::min(sectors * 2048, remaining);
        AddRun(all, extent.getStart(), bytes, kAdRecorded);
        remaining -= bytes;
        i += used;
    }
    // These follow the data at their whole sector length and are not charged against the file's
    // size, so they can reach beyond its recorded information length.
    for (const Extent* extent : entry.NonRecordedFileExtents)
        AddRun(all, extent->getStart(), uint64_t{extent->getSize()} * 2048, kAdNotRecorded);
    return all;
}

namespace {

// One descriptor as it is recorded. Short descriptors hold a folder's identifiers or
// continuations: file system metadata, which a metadata partition numbers by its own blocks; long
// ones point into the physical partition but for a continuation.
UdfDescriptorValues MakeDescriptor(const UdfTranslator& translator, const UdfAllocation& run, bool longForm)
{
    UdfDescriptorValues ad;
    // The low 30 bits hold the length and the top two the type, so 2048 bytes of type 1 become
    // 0x40000800. AddRun's limit keeps the length from losing bits in the mask.
    ad.lengthWord = static_cast<uint32_t>(run.bytes & 0x3FFFFFFF) | run.type << 30;
    // The block number must be counted in the partition the descriptor is read against. A wrong
    // choice here would still look like a valid position but lead to other sectors.
    const bool metadata = (!longForm || run.type == kAdContinuation) && translator.UsesMetadataPartition();
    ad.position = metadata ? translator.PhysicalToFsBlock(run.sector) : translator.PhysicalToLogicalSector(run.sector);
    if (longForm && metadata)
        ad.partition = translator.GetFileSystemPartitionReference();
    return ad;
}

// It has no general body: the short and long lists below are the two forms that can be filled, and
// another list type does not build.
template <typename Descriptors>
void FillDescriptors(const UdfTranslator& translator, Descriptors& list, const std::vector<UdfAllocation>& runs);

template <>
void FillDescriptors(const UdfTranslator& translator,
                     bitpacker::array<UdfBitPacker::ShortAllocationDescriptor>& list,
                     const std::vector<UdfAllocation>& runs)
{
    list.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const UdfDescriptorValues ad = MakeDescriptor(translator, runs[i], false);
        list[i].mExtentLength.mValue.SetValue(ad.lengthWord);
        list[i].mExtentPosition.SetValue(ad.position);
    }
}

template <>
void FillDescriptors(const UdfTranslator& translator,
                     bitpacker::array<UdfBitPacker::LongAllocationDescriptor>& list,
                     const std::vector<UdfAllocation>& runs)
{
    list.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const UdfDescriptorValues ad = MakeDescriptor(translator, runs[i], true);
        list[i].mExtentLength.mValue.SetValue(ad.lengthWord);
        list[i].mExtentLocation.mLogicalBlockNumber.SetValue(ad.position);
        list[i].mExtentLocation.mPartitionReferenceNumber.SetValue(ad.partition);
        list[i].mImpUse.mFlags.SetValue(0);
        list[i].mImpUse.mUniqueId.SetValue(0);
    }
}

// The descriptors of one record: `count` of the list from `first` on, and the continuation to the
// next sector when more follow.
std::vector<UdfAllocation> RecordRuns(const std::vector<UdfAllocation>& all, size_t first, size_t count,
                                      uint32_t nextSector)
{
    // The caller must keep first + count within the list. An empty list with a count of 0 gives an
    // empty record.
    std::vector<UdfAllocation> runs(all.begin() + static_cast<std::ptrdiff_t>(first),
                                    all.begin() + static_cast<std::ptrdiff_t>(first + count));
    // The continuation comes on top of count and takes the place GetDescriptorRoom left free. With
    // 300 short descriptors behind a 216-byte head, the first record takes 228 and the
    // continuation: 216 + 229 * 8 is exactly 2048 bytes.
    if (first + count < all.size())
        runs.push_back({nextSector, 2048, kAdContinuation});
    return runs;
}

} // namespace

// Writes the entry at location, then its continuation sectors directly behind it, and zeros up to
// the planned count. The stream must already stand at location, since that value is only used to
// compute recorded positions. The checks on the identifier extent and the sector count come before
// the first write, so an entry refused there leaves the stream untouched.
void UdfTranslator::WriteFileEntry(rt_stream& out, uint32_t location, DirEntry& entry, const FidExtent* fidExtent,
                                   bool extended, uint32_t sectors)
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const bool folder = IsUdfFolder(entry);
    if (folder && fidExtent == nullptr)
        ThrowStreamFsException("UdfTranslator::WriteFileEntry", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "fidExent is null");

    const std::vector<UdfAllocation> all = GetAllocations(entry, fidExtent);
    const uint32_t adSize = GetAdSize(entry);
    const uint32_t head = (extended ? 216 : 176) + GetExtendedAttributeBytes();
    const size_t firstRoom = GetDescriptorRoom(head, adSize);
    const size_t eachRoom = GetDescriptorRoom(24, adSize);
    // The same rounding as CountAedSectors. 300 short descriptors with a first room of 228 and 252
    // in each further record need 1 + (72 + 251) / 252 = 2 sectors. More than planned would run
    // over the sectors of whatever was placed next.
    const uint64_t needed =
        1 + (all.size() <= firstRoom ? 0 : (all.size() - firstRoom + eachRoom - 1) / eachRoom);
    if (needed > sectors)
        ThrowStreamFsException("UdfTranslator::WriteFileEntry", kSource, __LINE__,
                               TovinException(Messages::VolInternalError),
                               "File entry needs more sectors than were planned");

    UdfFileEntryValues values;
    values.extended = extended;
    // Goes with the recognition sequence: WriteNsr writes NSR02 below revision 2.00 and NSR03 from
    // there on.
    values.descriptorVersion = GetRevision() < kUdfRevision200 ? 2 : 3;
    values.tagLocation = PhysicalToFsBlock(location);
    if (folder) {
        values.fileType = (entry.Flags & kEntryStreamDirectory) != 0 ? 13 : 4;
        values.informationLength = fidExtent->bytes;
        values.linkCount = fidExtent->linkCount;
    } else {
        // Realtime is tested first, so an entry that also carries the link flag is recorded as
        // type 249. Below revision 2.00 the realtime flag is ignored and the link test still
        // applies.
        if ((entry.Flags & kEntryRealtime) != 0 && GetRevision() >= kUdfRevision200) {
            values.fileType = 249;
            values.nonRelocatable = true;
        } else if ((entry.Flags & kEntryFlag2) != 0) {
            values.fileType = 12;
        }
        values.informationLength = entry.Size;
        // The bitmap file's length is taken from its runs, not from entry.Size, so that length and
        // descriptors agree.
        if (IsGrowableBitmapFile(entry)) {
            values.informationLength = 0;
            for (const UdfAllocation& run : all)
                values.informationLength += run.bytes;
        }
        // A stream directory adds a link, as it does for folders in PlanFidArea.
        values.linkCount = entry.GetStreamDirectory() != nullptr ? 2 : 1;
    }
    const uint64_t informationLength = values.informationLength;

    if (parms.identity.udfMarkPlacement != 0) {
        if (parms.identity.udfReadOnly != 0 && parms.identity.udfReadOnlyPermissions != 0)
            values.nonRelocatable = true;
        if (parms.udfContiguousFiles != 0)
            values.contiguous = true;
    }
    // The volume's read-only setting overrides the stored permissions, with separate masks for
    // folders and files. Otherwise a stream directory takes those of its parent and other entries
    // their own.
    if (parms.identity.udfReadOnlyPermissions != 0)
        values.permissions = folder ? 0x14A5 : 0x1084;
    else if ((entry.Flags & kEntryStreamDirectory) != 0 && entry.GetParent() != nullptr)
        values.permissions = entry.GetParent()->UdfPermissions;
    else
        values.permissions = entry.UdfPermissions;

    const bool longForm = adSize == 16;
    // Must name the form the descriptors are packed in, or a reader would step through them at the
    // wrong width: 3 for embedded data, 1 for long and 0 for short.
    values.descriptorType = IsEmbedded(entry) ? 3 : longForm ? 1 : 0;
    values.system = (entry.Flags & kEntrySystem) != 0;
    values.stream = (entry.Flags & kEntryFlag200) != 0;
    // Rounds up to whole sectors, so 5000 bytes count as 3 blocks. Runs not recorded are left out,
    // and embedded data resets the value to 0 further down.
    values.logicalBlocksRecorded = (informationLength + 2047) / 2048;
    values.stamp = MakeUdfStamp(entry.GetModificationTime());
    values.implementationIdentifier = parms.identity.implementationIdentifier;
    values.osClass = GetOsClass();
    values.uniqueId = entry.UdfEntryValue;

    if (extended) {
        uint64_t objectSize = informationLength;
        // PlanEntry plans the stream directory ahead of its owner, so its sector is known here.
        // The object size is the entry's own length plus the sizes of its streams: 5000 bytes with
        // streams of 100 and 200 give 5300.
        if (const DirEntry* streams = entry.GetStreamDirectory()) {
            values.streamDirectory.lengthWord = 2048;
            values.streamDirectory.partition = fsPartitionReference;
            if (streams->UdfEntryExtent != nullptr)
                values.streamDirectory.position = PhysicalToFsBlock(streams->UdfEntryExtent->getStart());
            for (uint32_t i = 0; i < streams->GetNumChildren(); ++i)
                objectSize += streams->GetChild(i)->Size;
        }
        values.objectSize = objectSize;
    }

    size_t done = 0;
    // Declared outside the branch because values.embedded points into this buffer until the record
    // has been packed.
    CountedPtr<std::vector<uint8_t>> data;
    if (IsEmbedded(entry)) {
        data = entry.GetByteBuffer();
        values.embeddedBytes = data.IsNull() ? 0 : std::min<size_t>(data->size(), informationLength);
        values.embedded = data.IsNull() ? nullptr : data->data();
        values.logicalBlocksRecorded = 0;
    } else {
        // For an entry that is not embedded, done ends at the number of descriptors placed in the
        // first record, and the continuation loop starts from there.
        const size_t count = std::min(all.size(), firstRoom);
        for (const UdfAllocation& run : RecordRuns(all, 0, count, location + 1))
            values.descriptors.push_back(MakeDescriptor(*this, run, longForm));
        done = count;
    }

    std::vector<uint8_t> bytes;
    if (parms.identity.udfVideoRecording != 0) {
        // The attribute space has a descriptor tag of its own, which must carry the block of the
        // file entry that contains it. This path goes straight to the generic packer, which takes
        // the space as an argument.
        VideoRecordingAttributes attributes(GetRevision(), entry.CgmsInfo, entry.CgmsInfo2);
        FillDescriptorTag(attributes.space.mHeader.mDescriptorTag, PhysicalToFsBlock(location));
        bytes = PackFileEntryGenerically(values, &attributes.space);
    } else if (!PackFileEntryDirectly(values, bytes)) {
        // The direct packer may decline a set of values by returning false; the generic one then
        // builds the record from the same values.
        bytes = PackFileEntryGenerically(values);
    }
    WriteBytes(out, bytes);
    AlignWrite(out, 2048);

    uint32_t sector = location;
    // Each pass fills one sector. Links between them work because the sectors are consecutive: a
    // record names sector + 1, and the next pass writes exactly there.
    while (done < all.size()) {
        ++sector;
        UdfBitPacker::AllocationExtentDescriptor aed(longForm ? 1 : 0);
        const size_t count = std::min(all.size() - done, eachRoom);
        const std::vector<UdfAllocation> runs = RecordRuns(all, done, count, sector + 1);
        if (longForm)
            FillDescriptors(*this, aed.mLongAllocationDescriptors, runs);
        else
            FillDescriptors(*this, aed.mShortAllocationDescriptors, runs);
        // Counts the continuation too. A full short record has 252 descriptors and the
        // continuation, 253 * 8 = 2024 bytes, which with the 24-byte head fill the sector.
        aed.mLengthOfAllocationDescriptors.SetValue(static_cast<uint32_t>(runs.size() * adSize));
        FillDescriptorTag(aed.mDescriptorTag, PhysicalToFsBlock(sector));
        WriteBytes(out, PackTaggedDescriptor(aed, aed.mDescriptorTag));
        AlignWrite(out, 2048);
        done += count;
    }
    // Exactly the planned sectors, whatever the entry's data came to.
    const uint64_t written = uint64_t{sector} - location + 1;
    if (written < sectors && out.WriteZeros((sectors - written) * 2048) != 0) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::WriteFileEntry", kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

UdfFidValues UdfTranslator::MakeFidValues(uint32_t location, uint32_t icbSector, std::u16string_view name,
                                           uint64_t uniqueId, bool isDirectory, bool isHidden, bool isParent,
                                           bool isMetadata) const
{
    UdfFidValues values;
    values.parent = isParent;
    values.directory = isDirectory;
    values.hidden = isHidden;
    values.metadata = isMetadata;
    values.icbBlock = PhysicalToFsBlock(icbSector);
    values.icbPartition = fsPartitionReference;
    // The identifier takes the low 32 bits of the id, so 0x100000005 is recorded as 5, while the
    // file entry keeps the full value.
    values.uniqueId = static_cast<uint32_t>(uniqueId);
    values.name = name;
    const bool metadataForm = !UsesVat() && GetRevision() >= kUdfRevision250;
    // From revision 2.50 without a VAT the tag counts in file system blocks, like the file entry's
    // tag. Otherwise it holds the logical sector in the partition.
    values.tagLocation = metadataForm ? PhysicalToFsBlock(location) : PhysicalToLogicalSector(location);
    values.descriptorVersion = GetRevision() < kUdfRevision200 ? 2 : 3;
    return values;
}

// Fills a record object from the same values WriteFids packs, so both ways of making an identifier
// follow the same rules.
void UdfTranslator::FillFid(UdfBitPacker::FileIdentifierDescriptor& fid, uint32_t location, uint32_t icbSector,
                            const std::u16string& name, uint64_t uniqueId, bool isDirectory, bool isHidden,
                            bool isParent, bool isMetadata) const
{
    FillFidRecord(MakeFidValues(location, icbSector, name, uniqueId, isDirectory, isHidden, isParent, isMetadata),
                  fid);
}

// Writes the parent identifier and then the children in folder order. The total must match what
// PlanFidArea added up, so the names come from RecordedName as they did there. Every entry
// referred to needs its file entry placed beforehand, because its sector is recorded here.
void UdfTranslator::WriteFids(rt_stream& out, uint32_t location, DirEntry& folder)
{
    const auto entrySector = [](const DirEntry& entry) {
        return entry.UdfEntryExtent != nullptr ? entry.UdfEntryExtent->getStart() : 0;
    };
    // The root has no parent and names itself.
    DirEntry& parent = folder.GetParent() != nullptr ? *folder.GetParent() : folder;
    uint64_t written = 0;
    std::vector<uint8_t> bytes;
    const auto write = [&](const UdfFidValues& values) {
        // The same fallback as for file entries. The buffer is reused from one identifier to the
        // next.
        if (!PackFidDirectly(values, bytes))
            bytes = PackFidGenerically(values);
        WriteBytes(out, bytes);
        written += bytes.size();
    };
    write(MakeFidValues(location, entrySector(parent), u"", parent.UdfEntryValue, IsUdfFolder(parent),
                        (parent.Flags & kEntryHidden) != 0, true, false));
    for (uint32_t i = 0; i < folder.GetNumChildren(); ++i) {
        const DirEntry& child = *folder.GetChild(i);
        // Identifiers are packed without regard to sector borders, so the tag takes the sector in
        // which the identifier starts: after 2100 bytes that is location + 1.
        write(MakeFidValues(location + static_cast<uint32_t>(written / 2048), entrySector(child), RecordedName(child),
                            child.UdfEntryValue, IsUdfFolder(child), (child.Flags & kEntryHidden) != 0, false, false));
    }
    AlignWrite(out, 2048);
}

// The components form one continuous byte string, the link's data, so padding comes only after the
// last one.
void UdfTranslator::WriteSymbolicLinkData(rt_stream& out, std::vector<UdfBitPacker::PathComponent>& components)
{
    for (UdfBitPacker::PathComponent& component : components)
        WriteBytes(out, UdfBitPacker::PackWhole(component));
    AlignWrite(out, 2048);
}

// Opens the recognition sequence, with the NSR descriptor next and the terminating one last. These
// are 2048-byte structures, so no alignment follows the write.
void UdfTranslator::WriteBea(rt_stream& out)
{
    UdfBitPacker::BeginningExtendedAreaDescriptor descriptor;
    WriteBytes(out, UdfBitPacker::PackWhole(descriptor));
}

void UdfTranslator::WriteNsr(rt_stream& out)
{
    if (GetRevision() >= kUdfRevision200) {
        UdfBitPacker::NSR03Descriptor descriptor;
        WriteBytes(out, UdfBitPacker::PackWhole(descriptor));
    } else {
        UdfBitPacker::NSR02Descriptor descriptor;
        WriteBytes(out, UdfBitPacker::PackWhole(descriptor));
    }
}

void UdfTranslator::WriteTea(rt_stream& out)
{
    UdfBitPacker::TerminatingExtendedAreaDescriptor descriptor;
    WriteBytes(out, UdfBitPacker::PackWhole(descriptor));
}

// The records refer to one another through start, start + 1 and start + 2, so they must be written
// in this order and take one sector each.
void UdfTranslator::WriteSystemStreamDirectory(rt_stream& out, uint32_t start)
{
    // UDF 2.3.4.3: the system stream directory of the file set, holding the non-allocatable space
    // stream; three sectors: the directory's entry, its identifiers, the stream's entry.
    static const std::u16string kNonAllocatable = u"*UDF Non-Allocatable Space";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const auto stampAll = [&](UdfBitPacker::FileEntryLayout& record) {
        SetTimeStamp(record.mAccessDateAndTime, timeStamp);
        SetTimeStamp(record.mModificationDateAndTime, timeStamp);
        SetTimeStamp(record.mCreationDateAndTime, timeStamp);
        SetTimeStamp(record.mAttributeDateAndTime, timeStamp);
        SetImplementationEntityId(record.mImplementationIdentifier, parms.identity.implementationIdentifier);
        record.mUniqueId.SetValue(0);
        record.mFileLinkCount.SetValue(1);
        record.mIcbTag.mFlags.mSystem.SetValue(true);
    };

    UdfBitPacker::FileIdentifierDescriptor parent;
    // The parent identifier leads back to the directory's own entry at start, as for a root.
    FillFid(parent, start + 1, start, u"", 0, true, false, true, false);
    UdfBitPacker::FileIdentifierDescriptor stream;
    // The tag can name start + 1 as well, because the parent identifier takes only the first 40
    // bytes of that sector.
    FillFid(stream, start + 1, start + 2, kNonAllocatable, 0, false, true, false, true);
    const std::vector<uint8_t> parentBytes = UdfBitPacker::PackWhole(parent);
    const std::vector<uint8_t> streamBytes = UdfBitPacker::PackWhole(stream);
    // Both identifiers are packed before the directory entry because it records their total length
    // ahead of them. The 26-character name needs 38 + 1 + 26 = 65 bytes, padded to 68, which makes
    // 108 with the parent.
    const uint64_t identifierBytes = parentBytes.size() + streamBytes.size();

    UdfBitPacker::ExtendedFileEntry directory(13u);
    stampAll(directory);
    directory.mInformationLength.SetValue(identifierBytes);
    directory.mObjectSize.SetValue(identifierBytes);
    directory.mLogicalBlocksRecorded.SetValue(1);
    // Type 0 announces short descriptors and must agree with the single 8-byte one filled in
    // below.
    directory.mIcbTag.mFlags.mDescriptorType.SetValue(0);
    FillDescriptors(*this, directory.mShortAllocationDescriptors, {{start + 1, identifierBytes, kAdRecorded}});
    directory.mLengthOfAllocationDescriptors.SetValue(8);
    FillDescriptorTag(directory.mDescriptorTag, PhysicalToFsBlock(start));
    WriteBytes(out, UdfBitPacker::PackWhole(directory));
    AlignWrite(out, 2048);

    WriteBytes(out, parentBytes);
    WriteBytes(out, streamBytes);
    AlignWrite(out, 2048);

    UdfBitPacker::ExtendedFileEntry space(5u);
    stampAll(space);
    space.mIcbTag.mFlags.mStream.SetValue(true);
    // The stream has no descriptors, yet the entry still states a form, long from revision 2.50 as
    // GetAdSize chooses for files.
    space.mIcbTag.mFlags.mDescriptorType.SetValue(GetRevision() >= kUdfRevision250 ? 1 : 0);
    space.mLengthOfAllocationDescriptors.SetValue(0);
    FillDescriptorTag(space.mDescriptorTag, PhysicalToFsBlock(start + 2));
    WriteBytes(out, UdfBitPacker::PackWhole(space));
    AlignWrite(out, 2048);
}

} // namespace StreamFS
