// The metadata partition of a UDF 2.50 or 2.60 volume being planned and written: file entries,
// directories and the file set lie in chunks of the physical partition that the metadata file
// lists; its mirror (or a duplicate of every chunk) and a bitmap of the partition's free blocks
// go with it.
//
// Chunks are made as the metadata needs them, each a whole number of allocation units starting on
// an alignment unit, so the partition holds no more free blocks than its last unit of each chunk.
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

const char kSource[] = "UdfMetadataPartition";

constexpr uint32_t kFileTypeMetadata = 250;
constexpr uint32_t kFileTypeMirror = 251;
constexpr uint32_t kFileTypeBitmap = 252;
// ECMA-167 4/14.12: the space bitmap descriptor's fixed part.
constexpr uint32_t kBitmapHeaderBytes = 24;

// A non-zero result from Write means failure. It is logged under the calling writer's name, then
// thrown as an exception built from the stream's own status, so a writer never goes on after a
// failed write.
void Emit(rt_stream& out, const std::vector<uint8_t>& bytes, const char* method)
{
    if (out.Write(bytes.data(), bytes.size()) != 0) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// Marks an extent as planned and hands the same pointer back with its own type, so that it can
// wrap a new expression directly inside a unique_ptr.
template <class E>
E* Planned(E* extent)
{
    extent->planned = true;
    return extent;
}

} // namespace

// Starts a plan: drops what an earlier one left and derives the chunk units. AllocateMetadata then
// fills chunks, PlaceMetadataFiles places the file entries, and PlaceMetadataCopies closes the
// chunks and places what depends on their final size; the Write methods read the result.
void UdfTranslator::PlanMetadataUnits()
{
    // The reset comes before the early return, so a volume without a metadata partition ends with
    // null pointers and zero units. The pointers are only cleared, not deleted, because each
    // extent was released from its unique_ptr when it was placed.
    metadataChunks.clear();
    metadataBitmap.clear();
    metadataBitmapBits = 0;
    metadataFreeBits = 0;
    metadataFileExtent = mirrorFileExtent = metadataBitmapFileExtent = metadataBitmapExtent = nullptr;
    duplicateMetadataExtent = nullptr;
    metadataAllocationUnit = metadataAlignmentUnit = 0;
    if (!UsesMetadataPartition())
        return;
    // An ECC block count of 0 is treated as 1, so the alignment unit is never zero on a volume
    // with a metadata partition.
    const uint32_t ecc = std::max<uint32_t>(volume->GetNumEccBlocks(), 1);
    if (UsesSparing()) {
        // With sparing, a chunk must cover whole packets, so size and alignment share one unit:
        // ECC 16 and packet 32 give 32 for both. Without sparing, ECC 16 gives a size unit of 32
        // but an alignment of only 16.
        metadataAllocationUnit = std::max({ecc, GetSparingPacketLength(), 32u});
        metadataAlignmentUnit = metadataAllocationUnit;
    } else {
        metadataAllocationUnit = std::max<uint32_t>(ecc, 32);
        metadataAlignmentUnit = ecc;
    }
}

// Places one metadata extent: first in the earliest chunk with room, otherwise in a new chunk
// taken from list. A null list means existing chunks only, and the call throws when none fits. It
// must run before FinishChunks, which closes the chunks.
void UdfTranslator::AllocateMetadata(Extent* extent, ExtentList* list, uint32_t minimumStart)
{
    const uint32_t size = extent->getSize();
    for (MetadataChunk& chunk : metadataChunks) {
        // freeSectors is a total, not the longest run, so it only rules chunks out. With 10 free
        // sectors split 5 and 5, an extent of 8 passes this test, tryAllocate finds no run for it,
        // and the search moves on.
        if (chunk.freeSectors < size)
            continue;
        ExtentList& inner = chunk.chunk->getInnerList();
        inner.rewind();
        // The inner list works in volume sectors, not offsets into the chunk, so the lower bound
        // is the later of the caller's minimum and the chunk's start.
        if (inner.tryAllocate(extent, std::max(minimumStart, chunk.chunk->getStart()))) {
            chunk.freeSectors = inner.countFreeSectorsFrom(chunk.chunk->getStart());
            return;
        }
    }
    if (list == nullptr)
        ThrowStreamFsException("MetadataFile::AllocateMetadata", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "Out of free space!");
    const uint32_t unit = std::max<uint32_t>(metadataAllocationUnit, 1);
    const uint32_t base = volume->GetVolumeParmsPtr()->identity.udfLargeMetadataChunks != 0 ? 1024 : 32;
    const auto* content = dynamic_cast<const ContentExtent*>(extent);
    const uint32_t alignment = content != nullptr ? std::max<uint32_t>(content->getAlignment(), 1) : 1;
    // The first chunk takes the whole tree when there is room for it, so that the metadata file
    // is one run; later chunks take what does not fit.
    uint64_t need = uint64_t{size} + alignment - 1;
    if (metadataChunks.empty())
        need = std::max<uint64_t>(need, EstimateMetadataSectors() + alignment - 1);
    // Rounds up to whole units, then caps at 524287 sectors, the most whole blocks that the 30-bit
    // length of one allocation descriptor can hold. With unit 32, alignment 1 and an estimate of
    // 70 sectors, wanted is 96; a base of 32 leaves it at 96, a base of 1024 raises it to 1024.
    const uint64_t wanted = std::min<uint64_t>((need + unit - 1) / unit * unit, 0x3FFFF800u / 2048);
    const auto sectors = static_cast<uint32_t>(std::max<uint64_t>(base, wanted));
    auto chunk = std::unique_ptr<ExtentListExtent>(Planned(new ExtentListExtent(sectors)));
    chunk->setAlignment(std::max({metadataAlignmentUnit, alignment, 1u}));
    // The unique_ptr keeps the chunk through both attempts and gives it up only once it has been
    // placed.
    try {
        volume->AllocateWithRetryAnywhere(list, chunk.get(), minimumStart);
    } catch (const TovinException&) {
        // When the failed size was already the smallest that holds this extent, a second attempt
        // would ask for the same thing, so the error goes to the caller. Otherwise the estimate
        // had enlarged the chunk and a smaller one may still fit.
        if (sectors == std::max<uint64_t>(base, (uint64_t{size} + alignment - 1 + unit - 1) / unit * unit))
            throw;
        // No room for the whole tree in one run: the chunk takes only this extent.
        chunk.reset(Planned(new ExtentListExtent(
            static_cast<uint32_t>(std::max<uint64_t>(base, (uint64_t{size} + alignment - 1 + unit - 1) / unit * unit)))));
        chunk->setAlignment(std::max({metadataAlignmentUnit, alignment, 1u}));
        volume->AllocateWithRetryAnywhere(list, chunk.get(), minimumStart);
    }
    ExtentListExtent* placed = chunk.release();
    ExtentList& inner = placed->getInnerList();
    inner.rewind();
    if (!inner.allocate(extent, placed->getStart()))
        ThrowStreamFsException("MetadataFile::AllocateMetadata", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "Out of free space!");
    // The order of this vector is the block order of the metadata partition: the bitmap, the file
    // entries and the duplicate all walk it from front to back. The last value notes whether the
    // chunk came from the volume's write zone.
    metadataChunks.push_back(
        {placed, inner.countFreeSectorsFrom(placed->getStart()), list == volume->GetWriteZone()});
}

// Closes the chunks: drops empty ones, records the free blocks in the bitmap and fills them with
// zeros. An AllocateMetadata call after this would open a chunk that the bitmap doesn't count.
void UdfTranslator::FinishChunks()
{
    metadataBitmap.clear();
    metadataFreeBits = 0;
    uint32_t blocks = 0;
    for (auto it = metadataChunks.begin(); it != metadataChunks.end();) {
        ExtentListExtent* chunk = it->chunk;
        const uint32_t capacity = chunk->getSize();
        // Nothing was placed in this chunk, so its sectors go back to the list that owns it.
        // blocks is not advanced, which keeps the partition's numbering without a gap.
        if (it->freeSectors >= capacity) {
            if (chunk->owner != nullptr)
                chunk->owner->deallocate(chunk);
            it = metadataChunks.erase(it);
            continue;
        }
        metadataBitmap.resize((uint64_t{blocks} + capacity + 7) / 8, '\0');
        // Every free run of the chunk is a run of free blocks, recorded as zeros.
        ExtentList& inner = chunk->getInnerList();
        // The free runs are gathered first because allocateFixed changes the list that the loop
        // above walks.
        std::vector<std::pair<uint32_t, uint32_t>> free;
        for (ExtentList::iterator node = inner.begin(); node != inner.end(); ++node)
            if (*node != nullptr && (*node)->isFreeSpace() && (*node)->getSize() > 0)
                free.emplace_back((*node)->getStart(), (*node)->getSize());
        for (const auto& [start, length] : free) {
            for (uint32_t s = start; s < start + length; ++s) {
                // Bits number partition blocks, not volume sectors. With 32 blocks in earlier
                // chunks and this one starting at sector 1000, sector 1005 is bit 37, that is byte
                // 4, mask 0x20. A set bit means a free block.
                const uint32_t bit = blocks + (s - chunk->getStart());
                metadataBitmap[bit / 8] = static_cast<char>(static_cast<uint8_t>(metadataBitmap[bit / 8]) | 1u << (bit % 8));
                ++metadataFreeBits;
            }
            auto* zeros = Planned(new ZeroesExtent(start, length));
            // The zeros belong at exactly this run. If the list refuses them they are deleted
            // here, since nothing else has taken them over.
            zeros->fixed = true;
            if (!inner.allocateFixed(zeros))
                delete zeros;
        }
        // With no free sectors left on record, AllocateMetadata passes over this chunk from now
        // on.
        it->freeSectors = 0;
        blocks += capacity;
        ++it;
    }
    metadataBitmapBits = blocks;
}

// Header plus the bits rounded up to whole bytes: 33 bits give 24 + 5 = 29. The result is
// meaningful only after FinishChunks has set the bit count; the sum is 64-bit so that adding 7
// cannot wrap.
uint32_t UdfTranslator::GetMetadataBitmapBytes() const
{
    return kBitmapHeaderBytes + static_cast<uint32_t>((uint64_t{metadataBitmapBits} + 7) / 8);
}

// Places the main file's entry and, where the volume needs one, the bitmap file's entry. It must
// run before PlaceMetadataCopies, which takes a non-null metadataBitmapFileExtent as the sign that
// a bitmap is wanted.
void UdfTranslator::PlaceMetadataFiles(ExtentList* list, uint32_t minimum)
{
    const VolumeIdentity& identity = volume->GetVolumeParmsPtr()->identity;
    auto file = std::unique_ptr<MetadataFileExtent>(Planned(new MetadataFileExtent(*this, false)));
    file->setAlignment(32);
    volume->AllocateWithRetryAnywhere(list, file.get(), minimum);
    metadataFileExtent = file.release();
    // A read-only or pseudo-overwritable volume gets no bitmap file, and both bitmap pointers then
    // stay null.
    if (identity.udfReadOnly == 0 && !IsPseudoOverwritable()) {
        auto bitmapFile = std::unique_ptr<MetadataBitmapFileExtent>(Planned(new MetadataBitmapFileExtent(*this)));
        volume->AllocateWithRetryAnywhere(list, bitmapFile.get(), minimum);
        metadataBitmapFileExtent = bitmapFile.release();
    }
}

// Places the bitmap, the optional duplicate and the mirror's entry once the metadata tree is
// complete. The last two are tried from highMark in the main list first, and fall back to list
// when that fails.
void UdfTranslator::PlaceMetadataCopies(ExtentList* list, uint32_t minimum, uint32_t highMark)
{
    const VolumeIdentity& identity = volume->GetVolumeParmsPtr()->identity;
    // This has to come first: the bitmap's length follows from the bit count set here, and dropped
    // chunks must not be counted in the copies.
    FinishChunks();
    if (metadataBitmapFileExtent != nullptr) {
        auto bitmap = std::unique_ptr<MetadataBitmapExtent>(Planned(new MetadataBitmapExtent(*this)));
        volume->AllocateWithRetryAnywhere(list, bitmap.get(), minimum);
        metadataBitmapExtent = bitmap.release();
    }
    ExtentList& main = volume->GetMainExtentList();
    const uint32_t capacity = volume->GetVolumeCapacity();
    if (identity.udfDuplicateMetadata != 0) {
        auto duplicate = std::unique_ptr<DuplicateMetadataFileExtent>(Planned(new DuplicateMetadataFileExtent(*this)));
        duplicate->setAlignment(std::max<uint32_t>(metadataAlignmentUnit, 1));
        main.rewind();
        bool placed = false;
        // A false result and an exception both mean that there is no room above highMark, and both
        // lead to the fallback below.
        try {
            placed = main.tryAllocate(duplicate.get(), highMark);
        } catch (const TovinException&) {
            placed = false;
        }
        // The main list can give a place that runs past the end of the volume: with capacity 1000,
        // 20 sectors at 990 end at 1010, so the placement is undone. The unique_ptr lets go of the
        // extent first, which is why the fallback builds a new one.
        if (placed && uint64_t{duplicate->getStart()} + duplicate->getSize() > capacity) {
            main.deallocate(duplicate.release());
            placed = false;
        }
        if (!placed) {
            duplicate.reset(Planned(new DuplicateMetadataFileExtent(*this)));
            volume->AllocateWithRetryAnywhere(list, duplicate.get(), minimum);
        }
        duplicateMetadataExtent = duplicate.release();
    }
    auto mirror = std::unique_ptr<MetadataFileExtent>(Planned(new MetadataFileExtent(*this, true)));
    mirror->setAlignment(32);
    main.rewind();
    bool placed = false;
    try {
        placed = main.tryAllocate(mirror.get(), highMark);
    } catch (const TovinException&) {
        placed = false;
    }
    if (!placed)
        volume->AllocateWithRetryAnywhere(list, mirror.get(), minimum);
    mirrorFileExtent = mirror.release();
}

// Writes the entry of the main metadata file or of its mirror. Without a duplicate the mirror's
// entry lists the same chunks as the main one, so only the entry itself exists twice; with a
// duplicate it lists that single extent.
void UdfTranslator::WriteMetadataFileEntry(rt_stream& out, uint32_t location, bool mirror)
{
    const char* method = "UdfTranslator::WriteMetadataFileEntry";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    std::vector<std::pair<uint32_t, uint64_t>> runs;
    if (mirror && duplicateMetadataExtent != nullptr)
        runs.emplace_back(duplicateMetadataExtent->getStart(), uint64_t{duplicateMetadataExtent->getSize()} * 2048);
    else
        for (const MetadataChunk& chunk : metadataChunks) {
            // Chunks that follow one another are one run of the file.
            const uint64_t bytes = uint64_t{chunk.chunk->getSize()} * 2048;
            // Two chunks of 32 sectors at 1000 and 1032 become one run of 131072 bytes. Merging
            // stops where the sum would exceed the descriptor's length limit. Only neighbours in
            // the vector are joined, since reordering would change the block numbers inside the
            // partition.
            if (!runs.empty() && runs.back().first + runs.back().second / 2048 == chunk.chunk->getStart() &&
                runs.back().second + bytes <= 0x3FFFF800u)
                runs.back().second += bytes;
            else
                runs.emplace_back(chunk.chunk->getStart(), bytes);
        }
    uint64_t total = 0;
    UdfBitPacker::ExtendedFileEntry entry;
    entry.InitDefaults(mirror ? kFileTypeMirror : kFileTypeMetadata);
    entry.mShortAllocationDescriptors.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        auto& ad = entry.mShortAllocationDescriptors[i];
        ad.mExtentLength.mValue.SetValue(static_cast<uint32_t>(runs[i].second));
        // Runs hold volume sectors, while the descriptor records positions relative to the
        // partition, as the descriptor tag does for the entry's own location.
        ad.mExtentPosition.SetValue(PhysicalToLogicalSector(runs[i].first));
        total += runs[i].second;
    }
    // Each short allocation descriptor takes 8 bytes: 4 for the length and 4 for the position.
    entry.mLengthOfAllocationDescriptors.SetValue(static_cast<uint32_t>(runs.size() * 8));
    FinishSpecialEntry(entry, total, parms);
    FillDescriptorTag(entry.mDescriptorTag, PhysicalToLogicalSector(location));
    const std::vector<uint8_t> bytes = UdfBitPacker::PackWhole(entry);
    // The entry has to fit in one 2048-byte block with all its descriptors. A tree scattered over
    // too many separate runs fails here, before any byte is written.
    if (bytes.size() > 2048)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "Metadata partition has more chunks than its file entry holds");
    Emit(out, bytes, method);
    AlignWrite(out, 2048);
}

void UdfTranslator::WriteMetadataBitmapFileEntry(rt_stream& out, uint32_t location)
{
    const char* method = "UdfTranslator::WriteMetadataBitmapFileEntry";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    UdfBitPacker::ExtendedFileEntry entry;
    entry.InitDefaults(kFileTypeBitmap);
    const uint32_t bytes = GetMetadataBitmapBytes();
    entry.mShortAllocationDescriptors.resize(1);
    auto& ad = entry.mShortAllocationDescriptors[0];
    // The length is the exact byte count, not rounded to blocks, and it matches the information
    // length set by FinishSpecialEntry below.
    ad.mExtentLength.mValue.SetValue(bytes);
    ad.mExtentPosition.SetValue(metadataBitmapExtent != nullptr ? PhysicalToLogicalSector(metadataBitmapExtent->getStart())
                                                                : 0);
    entry.mLengthOfAllocationDescriptors.SetValue(8);
    FinishSpecialEntry(entry, bytes, parms);
    FillDescriptorTag(entry.mDescriptorTag, PhysicalToLogicalSector(location));
    Emit(out, UdfBitPacker::PackWhole(entry), method);
    AlignWrite(out, 2048);
}

// Fills the fields that the main, mirror and bitmap entries share. Callers run it before packing
// and add the descriptors and the tag themselves.
void UdfTranslator::FinishSpecialEntry(UdfBitPacker::ExtendedFileEntry& entry, uint64_t bytes,
                                       const VolumeParms& parms) const
{
    // Type 0 declares short allocation descriptors, the kind both callers fill in; another value
    // would make a reader misread them.
    entry.mIcbTag.mFlags.mDescriptorType.SetValue(0);
    entry.mFileLinkCount.SetValue(0);
    entry.mInformationLength.SetValue(bytes);
    entry.mObjectSize.SetValue(bytes);
    // Rounds up to whole blocks: 29 bytes count as 1 block, 2049 as 2, and 0 as none.
    entry.mLogicalBlocksRecorded.SetValue((bytes + 2047) / 2048);
    SetTimeStamp(entry.mAccessDateAndTime, timeStamp);
    SetTimeStamp(entry.mModificationDateAndTime, timeStamp);
    SetTimeStamp(entry.mCreationDateAndTime, timeStamp);
    SetTimeStamp(entry.mAttributeDateAndTime, timeStamp);
    SetImplementationEntityId(entry.mImplementationIdentifier, parms.identity.implementationIdentifier);
    entry.mUniqueId.SetValue(0);
    // Without this option the permissions from InitDefaults stay in place.
    if (parms.identity.udfReadOnlyPermissions != 0)
        entry.mPermissions.SetValue(0x1084);
}

void UdfTranslator::WriteMetadataBitmap(rt_stream& out, uint32_t location)
{
    const char* method = "UdfTranslator::WriteMetadataBitmap";
    UdfBitPacker::SpaceBitmapDescriptor sbd;
    sbd.mNumberOfBits.SetValue(metadataBitmapBits);
    sbd.mNumberOfBytes.SetValue(static_cast<uint32_t>(metadataBitmap.size()));
    // The byte count above is the size of this same buffer, which FinishChunks sized to hold the
    // bit count, so the three fields agree.
    sbd.mSpaceBitmap = metadataBitmap;
    // The CRC covers the descriptor's header only (UDF 2.2.13.2).
    sbd.mDescriptorTag.mMaxDescriptorCRCLength = 8;
    FillDescriptorTag(sbd.mDescriptorTag, PhysicalToLogicalSector(location));
    Emit(out, UdfBitPacker::PackWhole(sbd), method);
    AlignWrite(out, 2048);
}

// Writes the chunks once more, one after the other in partition order, so that a block's offset in
// the duplicate equals its block number in the metadata partition.
void UdfTranslator::WriteDuplicateMetadata(rt_stream& out, uint32_t writeFlags)
{
    // The chunks' extents write their own bytes again: every location they record stays that of
    // the metadata partition.
    const char* method = "UdfTranslator::WriteDuplicateMetadata";
    for (const MetadataChunk& chunk : metadataChunks) {
        ExtentList& inner = chunk.chunk->getInnerList();
        for (ExtentList::iterator it = inner.begin(); it != inner.end(); ++it) {
            Extent& extent = **it;
            const uint64_t bytes = uint64_t{extent.getSize()} * 2048;
            const uint64_t before = out.GetWritePosition();
            // Space that is free or that the extent doesn't write itself still takes its full
            // length here as zeros; leaving it out would shift every later block of the duplicate.
            if (extent.isFreeSpace() || extent.isSkipWrite()) {
                if (bytes > 0 && out.WriteZeros(bytes) != 0)
                    throw MakeStreamStatusException(out);
            } else {
                extent.write(out, writeFlags);
            }
            // Checked after each extent, because one that writes too few or too many bytes would
            // move all that follow away from their block numbers.
            if (out.GetWritePosition() - before != bytes)
                ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolWriteError),
                                       "Stream position does not match extent position");
        }
    }
}

} // namespace StreamFS
