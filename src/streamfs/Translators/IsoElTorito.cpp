// The El Torito side of the ISO 9660 translator: the boot image a client sets, the boot record and
// catalog written for it, the image copy with its master boot record or boot information table,
// and the catalog of a mounted disc.
#include "streams/StreamStatusException.h"
#include "BitPacker/Output.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSystemInterfaces.h"
#include "filesystem/StreamTrace.h"
#include "formats/ISO9660/ElTorito.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <array>
#include <vector>

namespace StreamFS {
namespace {

const char kSource[] = "IsoTranslator";

constexpr uint64_t kSectorBytes = 2048;
constexpr uint64_t kCopyBlock = 32768;
constexpr uint64_t kChecksumBlock = 16384;
// The boot information table (El Torito no-emulation images that ask for it) fills bytes 8-63 of
// the image's first sector; the checksum covers the image from byte 64 on.
constexpr uint64_t kInfoTableStart = 8;
constexpr uint64_t kInfoTableEnd = 64;
constexpr uint64_t kCatalogEntriesBytes = 32 + 32;

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[noreturn]] void ThrowStreamFailure(const rt_stream& stream, int32_t line)
{
    WriteStreamTraceLog("Exception thrown from IsoTranslator::write", kSource, line);
    throw MakeStreamStatusException(stream);
}

// The start of the write zone and its end, or 0 and 0 without one.
std::pair<uint64_t, uint64_t> ZoneRange(StreamVolume_Impl& volume)
{
    const ExtentList* zone = volume.GetWriteZone();
    if (zone == nullptr)
        return {0, 0};
    const uint64_t start = zone->getZoneStart();
    return {start, start + volume.GetWriteZoneSize()};
}

// Takes an extent out of the list that holds it, or frees it when no list does.
void Discard(Extent* extent)
{
    if (extent->owner != nullptr)
        extent->owner->deallocate(extent);
    else
        delete extent;
}

bool IsNoEmulation(uint32_t bootType)
{
    return bootType == kBootNoEmulation || bootType == kBootNoEmulationInfoTable;
}

// The image's first 512 bytes, fewer for a shorter file; opening fails as the copy would.
std::vector<uint8_t> ReadFirstSector(const FileSpec& image)
{
    std::vector<uint8_t> sector(kMasterBootRecordBytes, 0);
    FileChannel channel = image.OpenFileChannel(FileSystem::kOpenRead);
    uint64_t got = 0;
    channel.Read(sector.data(), sector.size(), got);
    sector.resize(static_cast<size_t>(got));
    return sector;
}

// The image is read only when its sectors come to be written, behind the descriptors and the
// directories that already name the volume's files: an image that went away or changed its kind
// since it was set fails the plan, before a byte of the volume is written.
void CheckBootImageStillUsable(Extent* bootImageExtent, const Bootable& boot)
{
    auto* image = dynamic_cast<BootImageExtent*>(bootImageExtent);
    if (image == nullptr || image->IsWritten() || boot.bootType == kBootKeepMounted)
        return;
    const std::vector<uint8_t> first = ReadFirstSector(image->GetImage());
    if (boot.bootType == kBootHardDisk && !Bootable::IsHardDiskImageSector(first, boot.wholeDiskImage))
        ThrowExceptionFrom("IsoTranslator::PrepareBootCatalog", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "Unsupported master boot record!");
}

} // namespace

void IsoTranslator::SetBootImage(FileSpec bootImage, uint32_t bootType, uint32_t sectorCount, uint32_t loadSegment)
{
    if (bootType == kBootNone) {
        // A placed image stays, and is written as plain data.
        boot.bootType = kBootNone;
        return;
    }
    if (bootType == kBootKeepMounted) {
        if (mountedCatalogSector != 0 && mountedImageSector != 0) {
            boot.bootType = kBootKeepMounted;
            return;
        }
        boot.bootType = kBootNone;
        ThrowExceptionFrom("IsoTranslator::SetBootImage", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Previous boot image not found");
    }
    // Every refusal comes before the image in place is touched: a refused image changes nothing.
    if (!bootImage.Exists() || bootImage.IsFolder())
        ThrowExceptionFrom("IsoTranslator::SetBootImage", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Boot image file not found");
    Bootable::CheckBootImage(bootType, bootImage.GetSize(), sectorCount);
    bool wholeDisk = false;
    uint32_t wholeDiskType = 0;
    if (bootType == kBootHardDisk) {
        const std::vector<uint8_t> first = ReadFirstSector(bootImage);
        wholeDisk = Bootable::IsMasterBootRecord(first);
        wholeDiskType = Bootable::GetMasterBootRecordPartitionType(first);
    }
    if (bootImageExtent != nullptr) {
        Discard(bootImageExtent);
        bootImageExtent = nullptr;
    }
    ResetBootState();
    boot.bootType = bootType;
    // The extent's size depends on the lead sectors: known before it is placed.
    boot.wholeDiskImage = wholeDisk;
    boot.wholeDiskPartitionType = wholeDiskType;
    auto* extent = new BootImageExtent(bootImage, this);
    try {
        mainList->allocate(extent, static_cast<uint32_t>(ZoneRange(*volume).first));
    } catch (...) {
        delete extent;
        boot.Reset();
        throw;
    }
    bootImageExtent = extent;
    boot.loadSegment = loadSegment;
    boot.sectorCount = sectorCount;
    boot.bootImage = bootImage;
}

void IsoTranslator::PrepareBootCatalog()
{
    // A catalog made by an earlier plan that never reached a list is ours to free; one in a list
    // went with the plan's rebuild.
    if (bootCatalogExtent != nullptr && bootCatalogExtent->owner == nullptr)
        delete bootCatalogExtent;
    bootCatalogExtent = nullptr;
    if (boot.bootType == kBootNone)
        return;
    CheckBootImageStillUsable(bootImageExtent, boot);
    // A no-emulation image goes right behind the zone, so the zone must already hold all the
    // metadata the plan will need: otherwise the metadata would spill past the image.
    const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
    if (IsNoEmulation(boot.bootType) && !volume->HasSessionToLoad() && tracks.size() == 1 &&
        tracks.front().kind != kTrackKind10 && volume->GetWriteZone() != nullptr) {
        uint32_t iso = 0;
        uint32_t udf = 0;
        volume->EstimateMetadataSectors(&iso, &udf, nullptr);
        const uint64_t needed = uint64_t{iso} + udf;
        if (needed > volume->GetWriteZoneSize() && needed <= 0xFFFFFFFFu)
            volume->CreateWriteZone(static_cast<uint32_t>(needed));
    }
    if (mountedCatalogSector != 0) {
        bootCatalogExtent = new PadExtent(mountedCatalogSector, 1);
        bootCatalogExtent->setFixed(true);
    } else {
        bootCatalogExtent = new BootCatalogExtent(this);
    }
    bootCatalogExtent->planned = true;

    // A no-emulation image is loaded whole by the firmware; it goes right behind the zone that
    // holds the file system, where it is nearest the start of the disc.
    if (IsNoEmulation(boot.bootType) && mountedImageSector == 0 && bootImageExtent != nullptr &&
        volume->GetWriteZone() != nullptr) {
        const uint64_t zoneEnd = ZoneRange(*volume).second;
        if (bootImageExtent->getStart() > zoneEnd)
            mainList->moveOneExtentToZone(bootImageExtent, static_cast<uint32_t>(zoneEnd));
    }
}

void IsoTranslator::WriteBootRecord(rt_stream& stream)
{
    IsoBitPacker::BootRecordVolumeDescriptor record;
    if (bootCatalogExtent != nullptr)
        record.mBootCatalogLocation.SetValue(bootCatalogExtent->getStart());
    WriteBitField(record, stream);
}

uint32_t IsoTranslator::GetGeneratedPartitionType(uint32_t imageFileSectors)
{
    std::array<uint8_t, kMasterBootRecordBytes> record{};
    Bootable::BuildMasterBootRecord(imageFileSectors, record);
    return record[450];
}

void IsoTranslator::WriteBootCatalog(rt_stream& stream)
{
    IsoBitPacker::ValidationEntry validation;
    IsoBitPacker::DefaultEntry entry;
    entry.mLoadSegment.SetValue(boot.loadSegment);
    entry.mSectorCount.SetValue(1);
    entry.mBootMediaType.SetValue(Bootable::GetBootTypeValue(boot.bootType));
    if (boot.bootType == kBootHardDisk && boot.wholeDiskImage) {
        entry.mSystemType.SetValue(boot.wholeDiskPartitionType);
    } else if (boot.bootType == kBootHardDisk) {
        // The entry names the partition type the emulated disk's own table holds.
        const uint64_t fileSectors = BytesToSectors(boot.bootImage.Exists() ? boot.bootImage.GetSize() : 0);
        entry.mSystemType.SetValue(
            GetGeneratedPartitionType(static_cast<uint32_t>(std::min<uint64_t>(fileSectors, 0xFFFFFFFFu))));
    }
    if (IsNoEmulation(boot.bootType))
        entry.mSectorCount.SetValue(boot.sectorCount & 0xFFFF);
    entry.mRelativeBlockAddress.SetValue(bootImageExtent != nullptr ? bootImageExtent->getStart() : 0);
    WriteBitField(validation, stream);
    WriteBitField(entry, stream);
    PadToSector(stream);
}

uint32_t IsoTranslator::BootInfoChecksum(FileChannel& channel)
{
    std::vector<uint8_t> block(kChecksumBlock);
    uint32_t sum = 0;
    // Bytes of a word that a read ended inside of, completed by the next read.
    uint8_t word[4] = {};
    uint32_t held = 0;
    channel.Seek(kInfoTableEnd);
    for (;;) {
        uint64_t got = 0;
        channel.Read(block.data(), block.size(), got);
        if (got == 0)
            break;
        for (uint64_t i = 0; i < got; ++i) {
            word[held++] = block[i];
            if (held == 4) {
                sum += uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
                held = 0;
            }
        }
    }
    // A last partial word counts with zero bytes in place of the missing ones, as the image reads
    // from its zero-padded sector.
    if (held != 0) {
        std::fill(word + held, word + 4, uint8_t{0});
        sum += uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
    }
    channel.Seek(0);
    return sum;
}

void IsoTranslator::WriteBootImage(BootImageExtent& extent, rt_stream& stream)
{
    const uint64_t extentBytes = uint64_t{extent.getSize()} * kSectorBytes;
    if (extent.IsWritten()) {
        if (stream.SkipWrite(extentBytes) != 0)
            ThrowStreamFailure(stream, __LINE__);
        if (extent.owner != nullptr)
            extent.owner->advanceProgress(extent.getSize());
        return;
    }
    const uint64_t startPosition = stream.GetWritePosition();
    const uint64_t fileBytes = extent.GetImage().GetSize();
    uint64_t leadBytes = 0;
    const bool generatedRecord = boot.bootType == kBootHardDisk && !boot.wholeDiskImage;
    if (generatedRecord) {
        std::vector<uint8_t> first(kSectorBytes, 0);
        Bootable::BuildMasterBootRecord(static_cast<uint32_t>(std::min<uint64_t>(BytesToSectors(fileBytes), 0xFFFFFFFFu)),
                                        std::span<uint8_t, kMasterBootRecordBytes>(first.data(), kMasterBootRecordBytes));
        if (stream.Write(first.data(), first.size()) != 0)
            ThrowStreamFailure(stream, __LINE__);
        if (stream.WriteZeros((kHardDiskLeadSectors - 1) * kSectorBytes) != 0)
            ThrowStreamFailure(stream, __LINE__);
        leadBytes = kHardDiskLeadSectors * kSectorBytes;
    }

    FileChannel channel = extent.GetImage().OpenFileChannel(FileSystem::kOpenRead);
    uint8_t table[kInfoTableEnd - kInfoTableStart] = {};
    if (boot.bootType == kBootNoEmulationInfoTable) {
        PutLe32(table + 0, GetPvdSector());
        PutLe32(table + 4, extent.getStart());
        PutLe32(table + 8, static_cast<uint32_t>(fileBytes));
        PutLe32(table + 12, BootInfoChecksum(channel));
    }

    // The copy stays inside the extent planned for the file, even when the file has grown since.
    uint64_t left = extentBytes > leadBytes ? extentBytes - leadBytes : 0;
    std::vector<uint8_t> block(kCopyBlock);
    bool firstBlock = true;
    uint64_t copied = 0;
    uint64_t sectorsReported = 0;
    for (;;) {
        if (extent.isCanceled()) {
            WriteStreamTraceLog("Exception thrown from IsoTranslator::write", kSource, __LINE__);
            ThrowExceptionFrom("IsoTranslator::write", kSource, __LINE__, TovinException(Messages::VolOperationAborted),
                               "User Cancel");
        }
        uint64_t got = 0;
        if (left > 0)
            channel.Read(block.data(), std::min<uint64_t>(block.size(), left), got);
        if (firstBlock && got > 0) {
            firstBlock = false;
            if (generatedRecord)
                Bootable::HdEmulationSetCdBootSectorGeometry(std::span<uint8_t>(block.data(), got));
            if (boot.bootType == kBootNoEmulationInfoTable) {
                // A file shorter than the table still gets all of it, in its zero-padded sector.
                if (got < kInfoTableEnd) {
                    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.begin() + kInfoTableEnd,
                              uint8_t{0});
                    got = std::min<uint64_t>(kInfoTableEnd, left);
                }
                std::copy(std::begin(table), std::end(table), block.begin() + kInfoTableStart);
            }
        }
        if (got == 0) {
            if ((stream.GetWritePosition() - startPosition) % kSectorBytes != 0 && extent.owner != nullptr)
                extent.owner->advanceProgress(1);
            break;
        }
        if (stream.Write(block.data(), got) != 0)
            ThrowStreamFailure(stream, __LINE__);
        left -= got;
        copied += got;
        const uint64_t whole = copied / kSectorBytes;
        if (whole > sectorsReported && extent.owner != nullptr)
            extent.owner->advanceProgress(static_cast<uint32_t>(whole - sectorsReported));
        sectorsReported = whole;
    }
    PadToSector(stream);
    // A file that shrank since it was planned leaves zeros up to the extent's end.
    const uint64_t done = stream.GetWritePosition() - startPosition;
    if (done < extentBytes && stream.WriteZeros(extentBytes - done) != 0)
        ThrowStreamFailure(stream, __LINE__);
    extent.SetWritten(true);
}

void IsoTranslator::ReadBootCatalog(uint32_t catalogSector)
{
    std::vector<uint8_t> bytes(kCatalogEntriesBytes, 0);
    uint64_t got = 0;
    if (readStream.IsNull() || readStream->SetReadPosition(uint64_t{catalogSector} * kSectorBytes) != 0 ||
        readStream->Read(bytes.data(), bytes.size(), &got) != 0 || got != bytes.size())
        ThrowExceptionFrom("IsoTranslator::ReadBootCatalog", kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem),
                           "Boot catalog not readable");
    IsoBitPacker::ValidationEntry validation;
    IsoBitPacker::DefaultEntry entry;
    bitpacker::ConstBitPtr cursor{std::span<const uint8_t>(bytes)};
    validation.Unpack(cursor);
    entry.Unpack(cursor);

    mountedCatalogSector = catalogSector;
    try {
        boot.bootType = Bootable::GetBootTypeEnum(entry.mBootMediaType.GetValue());
    } catch (const TovinException&) {
        boot.bootType = kBootKeepMounted;
    }
    uint64_t imageSectors = 0;
    if (boot.bootType == kBootHardDisk || boot.bootType == kBootNoEmulation || boot.bootType == kBootKeepMounted)
        // An unknown media type keeps its image all the same, sized as the entry counts it.
        imageSectors = BytesToSectors(uint64_t{entry.mSectorCount.GetValue()} * 512);
    else
        imageSectors = Bootable::GetOpticalSectorsForFloppyEmulation(boot);

    const uint32_t start = entry.mRelativeBlockAddress.GetValue();
    // Disc values never make a range that wraps.
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(imageSectors, 0xFFFFFFFFu - start));
    const auto [zoneStart, zoneEnd] = ZoneRange(*volume);
    // The zone may refuse to shrink (it holds a plan); the image is made only once it has room.
    if (volume->GetWriteZone() != nullptr && start > zoneStart && start < zoneEnd)
        volume->CreateWriteZone(static_cast<uint32_t>(start - zoneStart));
    auto* image = new PadExtent(start, size);
    image->setFixed(true);
    try {
        mainList->allocate(image, 0);
    } catch (...) {
        delete image;
        throw;
    }
    bootImageExtent = image;
    mountedImageSector = start;
    volume->MarkSectorsWritten(start, size, true);
}

} // namespace StreamFS
