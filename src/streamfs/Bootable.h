// The El Torito boot settings of a volume and the conversions between the library's boot types and
// the catalog's media types (El Torito 1.0, 2.2), with the master boot record made for a
// hard-disk-emulation image.
#pragma once

#include "filesystem/FileSpec.h"

#include <cstdint>
#include <span>

namespace StreamFS {

// The library's boot types.
enum BootType : uint32_t
{
    kBootNone = 0,
    kBootFloppy144 = 1,
    kBootFloppy288 = 2,
    kBootFloppy12 = 3,
    kBootHardDisk = 4,
    kBootNoEmulation = 5,
    kBootNoEmulationInfoTable = 6, // no emulation, with the boot information table patched in
    kBootKeepMounted = 7,          // keep the image of the mounted disc
};

// El Torito 2.2 boot media types.
inline constexpr uint32_t kMediaNoEmulation = 0;
inline constexpr uint32_t kMediaFloppy12 = 1;
inline constexpr uint32_t kMediaFloppy144 = 2;
inline constexpr uint32_t kMediaFloppy288 = 3;
inline constexpr uint32_t kMediaHardDisk = 4;

// The emulated disk of hard-disk emulation: the image starts at 512-byte sector 32, behind the
// generated master boot record, on a geometry of 64 heads and 32 sectors per track.
inline constexpr uint32_t kMasterBootRecordBytes = 512;
inline constexpr uint32_t kHardDiskLeadSectors = 8; // 2048-byte sectors before the image

class Bootable
{
public:
    uint32_t bootType = kBootNone;
    FileSpec bootImage;
    uint32_t loadSegment = 0;
    uint32_t sectorCount = 0;
    // Hard-disk emulation of an image that is a whole disk already (its own master boot record in
    // front of its one partition): it is recorded as it is, with its partition's type.
    bool wholeDiskImage = false;
    uint32_t wholeDiskPartitionType = 0;

    void Reset();

    // 2048-byte sectors recorded in front of the image: the generated master boot record and the
    // rest of the emulated disk's first track.
    uint32_t LeadSectors() const;
    // Refuses (-69003) what the boot record cannot describe: an empty image, a floppy image whose
    // size is not that floppy's, and a load count beyond the entry's 16 bits. Types without an
    // image (0, 7) and unknown ones pass; the catalog refuses those.
    static void CheckBootImage(uint32_t bootType, uint64_t imageBytes, uint32_t sectorCount);
    // Whether a first sector is a master boot record (signature, a table of valid entries with at
    // least one partition, no boot sector's OEM name); the type of its first partition, else 0.
    static bool IsMasterBootRecord(std::span<const uint8_t> sector);
    static uint32_t GetMasterBootRecordPartitionType(std::span<const uint8_t> sector);
    // Whether hard-disk emulation can lay out an image whose first sector this is: a whole disk,
    // or a partition whose boot sector the geometry patch knows.
    static bool IsHardDiskImageSector(std::span<const uint8_t> sector, bool wholeDisk);

    // Media type of the catalog for a boot type 1-6; any other fails with -69003.
    static uint32_t GetBootTypeValue(uint32_t bootType);
    // Boot type of a catalog's media type 0-4; any other fails with -69003.
    static uint32_t GetBootTypeEnum(uint32_t mediaType);
    // 2048-byte sectors of the emulated floppy of a floppy boot type; any other fails with -69003.
    static uint32_t GetOpticalSectorsForFloppyEmulation(const Bootable& settings);
    // The partition type for an image of that many 2048-byte sectors: 7 for an NTFS boot sector,
    // else FAT16 below 32 MiB and FAT32 from there on.
    static uint32_t GetHardDiskPartitionType(uint32_t imageSectors, std::span<const uint8_t> bootSector = {});
    // The 512-byte master boot record of the emulated disk whose one partition is the image.
    static void BuildMasterBootRecord(uint32_t imageSectors, std::span<uint8_t, kMasterBootRecordBytes> record);
    // Makes the image's FAT or NTFS boot sector agree with the emulated geometry; a sector of any
    // other kind (or one too short to be a boot sector) fails with -69000.
    static void HdEmulationSetCdBootSectorGeometry(std::span<uint8_t> bootSector);
};

} // namespace StreamFS
