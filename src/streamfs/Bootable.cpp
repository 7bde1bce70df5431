#include "streamfs/Bootable.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"

#include <algorithm>
#include <cstring>

namespace StreamFS {
namespace {

const char kSource[] = "Bootable";

// Boot code of the generated master boot record: moves itself to 0x600, finds the active entry of
// the partition table, reads that partition's first sector by its CHS address to 0x7C00 (three
// tries, resetting the drive in between), checks the 55 AA signature and jumps to it with DL the
// boot drive and DS:SI at the entry. Without an active entry or a loadable sector it hands back
// to the BIOS with INT 18h.
const uint8_t kBootCode[] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xD8, 0x8E, 0xC0, 0xFB, 0xFC, 0xBE, 0x00,
    0x7C, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01, 0xF3, 0xA5, 0xEA, 0x1E, 0x06, 0x00, 0x00, 0xBE, 0xBE,
    0x07, 0xB9, 0x04, 0x00, 0xF6, 0x04, 0x80, 0x75, 0x07, 0x83, 0xC6, 0x10, 0xE2, 0xF6, 0xCD, 0x18,
    0xBF, 0x03, 0x00, 0x8A, 0x74, 0x01, 0x8B, 0x4C, 0x02, 0xBB, 0x00, 0x7C, 0xB8, 0x01, 0x02, 0x57,
    0xCD, 0x13, 0x5F, 0x73, 0x09, 0x31, 0xC0, 0xCD, 0x13, 0x4F, 0x75, 0xE7, 0xCD, 0x18, 0x81, 0x3E,
    0xFE, 0x7D, 0x55, 0xAA, 0x75, 0x05, 0xEA, 0x00, 0x7C, 0x00, 0x00, 0xCD, 0x18,
};

// The first partition entry: active, from head 1 sector 1 cylinder 0 (512-byte sector 32), FAT32
// with the largest CHS end until the image's size is known.
constexpr size_t kPartitionEntry = 446;
const uint8_t kFirstPartition[16] = {0x80, 0x01, 0x01, 0x00, 0x0B, 0x3F, 0xA0, 0xFF,
                                     0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr uint32_t kHeads = 64;
constexpr uint32_t kSectorsPerTrack = 32;
constexpr uint32_t kSectorsPerCylinder = kHeads * kSectorsPerTrack; // 512-byte sectors
constexpr uint32_t kLastCylinder = 1023;
constexpr uint32_t kFat32SectorsFrom = 16384; // 32 MiB of 2048-byte sectors

void PutLe16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value)
{
    PutLe16(at, value);
    PutLe16(at + 2, value >> 16);
}

bool HasOemName(std::span<const uint8_t> sector, const char* name)
{
    const size_t length = std::strlen(name);
    return sector.size() >= 3 + length && std::memcmp(sector.data() + 3, name, length) == 0;
}

} // namespace

void Bootable::Reset()
{
    bootType = kBootNone;
    bootImage = FileSpec();
    loadSegment = 0;
    sectorCount = 0;
    wholeDiskImage = false;
    wholeDiskPartitionType = 0;
}

uint32_t Bootable::LeadSectors() const
{
    return bootType == kBootHardDisk && !wholeDiskImage ? kHardDiskLeadSectors : 0;
}

void Bootable::CheckBootImage(uint32_t bootType, uint64_t imageBytes, uint32_t sectorCount)
{
    if (bootType < kBootFloppy144 || bootType > kBootNoEmulationInfoTable)
        return;
    // An empty image has no sector of its own: the entry would point at whatever follows.
    if (imageBytes == 0)
        ThrowExceptionFrom("Bootable::CheckBootImage", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Boot image file is empty");
    // The firmware emulates the floppy from the image's sectors: a floppy of another size would
    // read past the image or stop short of it.
    if (bootType == kBootFloppy144 || bootType == kBootFloppy288 || bootType == kBootFloppy12) {
        Bootable settings;
        settings.bootType = bootType;
        if (imageBytes != uint64_t{GetOpticalSectorsForFloppyEmulation(settings)} * 2048)
            ThrowExceptionFrom("Bootable::CheckBootImage", kSource, __LINE__,
                               TovinException(Messages::VolBadParameter), "Boot image size is not the floppy's");
    }
    // The default entry counts the sectors to load in 16 bits (El Torito 2.2).
    if (sectorCount > 0xFFFF)
        ThrowExceptionFrom("Bootable::CheckBootImage", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Boot load size too large");
}

bool Bootable::IsMasterBootRecord(std::span<const uint8_t> sector)
{
    if (sector.size() < kMasterBootRecordBytes || sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    if (HasOemName(sector, "MSWIN4.") || HasOemName(sector, "NTFS"))
        return false;
    bool partition = false;
    for (size_t entry = kPartitionEntry; entry < 510; entry += 16) {
        if (sector[entry] != 0 && sector[entry] != 0x80)
            return false;
        const uint32_t start = uint32_t{sector[entry + 8]} | uint32_t{sector[entry + 9]} << 8 |
                               uint32_t{sector[entry + 10]} << 16 | uint32_t{sector[entry + 11]} << 24;
        if (sector[entry + 4] != 0) {
            // A partition starts behind the record that describes it.
            if (start == 0)
                return false;
            partition = true;
        }
    }
    return partition;
}

uint32_t Bootable::GetMasterBootRecordPartitionType(std::span<const uint8_t> sector)
{
    if (!IsMasterBootRecord(sector))
        return 0;
    for (size_t entry = kPartitionEntry; entry < 510; entry += 16)
        if (sector[entry + 4] != 0)
            return sector[entry + 4];
    return 0;
}

bool Bootable::IsHardDiskImageSector(std::span<const uint8_t> sector, bool wholeDisk)
{
    if (wholeDisk)
        return IsMasterBootRecord(sector);
    return sector.size() >= 32 && (HasOemName(sector, "MSWIN4.") || HasOemName(sector, "NTFS"));
}

uint32_t Bootable::GetBootTypeValue(uint32_t bootType)
{
    switch (bootType) {
    case kBootFloppy144:
        return kMediaFloppy144;
    case kBootFloppy288:
        return kMediaFloppy288;
    case kBootFloppy12:
        return kMediaFloppy12;
    case kBootHardDisk:
        return kMediaHardDisk;
    case kBootNoEmulation:
    case kBootNoEmulationInfoTable:
        return kMediaNoEmulation;
    default:
        ThrowExceptionFrom("Bootable::GetBootTypeValue", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Invalid BootType parameter");
    }
}

uint32_t Bootable::GetBootTypeEnum(uint32_t mediaType)
{
    switch (mediaType) {
    case kMediaNoEmulation:
        return kBootNoEmulation;
    case kMediaFloppy12:
        return kBootFloppy12;
    case kMediaFloppy144:
        return kBootFloppy144;
    case kMediaFloppy288:
        return kBootFloppy288;
    case kMediaHardDisk:
        return kBootHardDisk;
    default:
        ThrowExceptionFrom("Bootable::GetBootTypeEnum", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                           "Invalid BootType value");
    }
}

uint32_t Bootable::GetOpticalSectorsForFloppyEmulation(const Bootable& settings)
{
    switch (settings.bootType) {
    case kBootFloppy144:
        return 720;
    case kBootFloppy288:
        return 1440;
    case kBootFloppy12:
        return 600;
    default:
        ThrowExceptionFrom("Bootable::GetOpticalSectorsForFloppyEmulation", kSource, __LINE__,
                           TovinException(Messages::VolBadParameter), "Boot type is not one of the Floppy types");
    }
}

uint32_t Bootable::GetHardDiskPartitionType(uint32_t imageSectors, std::span<const uint8_t> bootSector)
{
    if (HasOemName(bootSector, "NTFS"))
        return 7;
    return imageSectors < kFat32SectorsFrom ? 4 : 11;
}

void Bootable::BuildMasterBootRecord(uint32_t imageSectors, std::span<uint8_t, kMasterBootRecordBytes> record)
{
    std::fill(record.begin(), record.end(), uint8_t{0});
    std::copy(std::begin(kBootCode), std::end(kBootCode), record.begin());
    std::copy(std::begin(kFirstPartition), std::end(kFirstPartition), record.begin() + kPartitionEntry);
    record[510] = 0x55;
    record[511] = 0xAA;

    uint8_t* entry = record.data() + kPartitionEntry;
    // 512-byte sectors; an image of 1 TiB or more cannot be described and gets the largest count.
    const uint64_t length = std::min<uint64_t>(uint64_t{imageSectors} * 4, 0xFFFFFFFFu);
    for (uint32_t cylinder = 0; cylinder <= kLastCylinder; ++cylinder) {
        if (length < uint64_t{cylinder + 1} * kSectorsPerCylinder) {
            entry[4] = static_cast<uint8_t>(GetHardDiskPartitionType(imageSectors, record));
            entry[5] = kHeads - 1;
            entry[6] = static_cast<uint8_t>(kSectorsPerTrack | ((cylinder >> 8) & 3) << 6);
            entry[7] = static_cast<uint8_t>(cylinder);
            break;
        }
    }
    PutLe32(entry + 12, static_cast<uint32_t>(length));
}

void Bootable::HdEmulationSetCdBootSectorGeometry(std::span<uint8_t> bootSector)
{
    // The fields patched end at byte 32.
    if (bootSector.size() < 32 || !(HasOemName(bootSector, "MSWIN4.") || HasOemName(bootSector, "NTFS")))
        ThrowExceptionFrom("Bootable::HdEmulationSetCdBootSectorGeometry", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "Unsupported master boot record!");
    PutLe16(bootSector.data() + 24, kSectorsPerTrack);
    PutLe16(bootSector.data() + 26, kHeads);
    PutLe32(bootSector.data() + 28, 32);
}

} // namespace StreamFS
