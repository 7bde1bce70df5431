// The ISO 9660 file system of a stream volume (ECMA-119, with a Joliet second tree and an El Torito
// boot image). The translator writes no bytes itself: it places one extent per area (system area,
// descriptors, boot catalog and image, path tables, directories) in the volume's extent lists, and
// each extent calls back one of the translator's writers when the volume writes it.
//
// Not here yet: laying out a volume (PlanVolumeMetadata, PlanFileMetadata), the descriptor, path
// table and directory writers, and reading a session into the tree (Mount). They depend on the
// volume's own planning, writing and mounting, and fail with -69012 "Not Implemented" until then;
// only PlanVolumeMetadata, which the volume calls while it is built, lays out nothing instead.
#pragma once

#include "core/CountedPtr.h"
#include "streamfs/Bootable.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class FileChannel;
class SpacePadString;

namespace IsoBitPacker {
class DirectoryRecord;
class PrimaryVolumeDescriptor;
class DirectoryRecord;
}

namespace StreamFS {

class BootImageExtent;
class DirEntry;
struct DirectoryRecordValues;
class Extent;
class PathTableExtent;
struct TrackRecord;

class IsoTranslator : public FileSystemTranslator
{
public:
    IsoTranslator(ExtentList* mainList, StreamVolume_Impl* volume);
    ~IsoTranslator() override;
    IsoTranslator(const IsoTranslator&) = delete;
    IsoTranslator& operator=(const IsoTranslator&) = delete;

    TranslatorKind GetKind() const override { return TranslatorKind::Iso9660; }
    bool Mount(Tickler* progress) override;
    // An empty file system: only the boot state is cleared; an empty tree plans like any other.
    void Format(Tickler* progress) override;
    void PlanVolumeMetadata() override;
    void PlanFileMetadata() override;
    // The names come first: everything planned afterwards is sorted and sized by them.
    void PrePlan() override { LegalizeNames(); }
    bool IsBootable() override { return true; }
    void SetBootImage(FileSpec bootImage, uint32_t bootType, uint32_t sectorCount, uint32_t loadSegment) override;
    uint32_t GetBootType() override { return boot.bootType; }

    // Interchange level of the volume flags: 2 with 0x200 (over 0x400), 3 with 0x400, else 1.
    static uint32_t GetInterchangeLevel(uint32_t volumeFlags);
    // Every entry of the tree gets its ISO name for the volume's level.
    void LegalizeNames();
    // Order of names in directories and path tables: unit by unit upper-cased, a leading part
    // before the longer name. A strict weak order: no name sorts before itself.
    static bool IsoNameLess(const DirEntry* a, const DirEntry* b);
    static bool IsoNameLess(const std::u16string& a, const std::u16string& b);

    // Zero bytes up to the next 2048-byte boundary of the write position.
    static void PadToSector(rt_stream& stream);
    // A sector as ISO records hold it: relative to the write zone when the volume asks for that.
    uint32_t ToRecordedSector(uint32_t sector) const;
    uint32_t GetPvdSector() const;
    uint32_t GetPathTableSectors(uint32_t tree) const;
    void SetPathTableSize(uint32_t tree, uint32_t bytes) { pathTableSizes[tree & 1] = bytes; }
    // Forgets the boot catalog and image (placed extents stay where they are; a catalog no plan
    // placed is freed) and the boot settings.
    void ResetBootState();
    // Claims a run found on the medium: a fixed pad extent, placed in the main list unless only
    // created. A run already in the list (the same start and size) is shared; the mounted boot
    // image's run takes over the image's extent.
    Extent* reserve(uint32_t start, uint32_t size, bool onlyCreate);

    // Writers of the area extents.
    void WriteVolumeDescriptor(rt_stream& stream, ExtentList* mainList, uint32_t tree);
    void WriteTerminator(rt_stream& stream);
    void WritePathTable(rt_stream& stream, bool typeM, uint32_t tree);
    void WriteDirectory(rt_stream& stream, DirEntry* directory, uint32_t tree);
    void WriteBootRecord(rt_stream& stream);
    void WriteBootCatalog(rt_stream& stream);
    void WriteBootImage(BootImageExtent& extent, rt_stream& stream);

    // El Torito.
    // First step of planning: the catalog extent, and a no-emulation image moved to the zone's end.
    void PrepareBootCatalog();
    // Reads the catalog of a mounted disc and keeps its catalog sector and image in place.
    void ReadBootCatalog(uint32_t catalogSector);
    // Sum of the little-endian 32-bit words of the file from byte 64 on; a last partial word is
    // completed with zero bytes. The channel is left at byte 0.
    static uint32_t BootInfoChecksum(FileChannel& channel);
    // The hard-disk partition type the generated master boot record gives an image of that size.
    static uint32_t GetGeneratedPartitionType(uint32_t imageFileSectors);

    // Descriptor texts.
    static std::string GetTrimmedText(const SpacePadString& field);
    // A field read as big-endian UCS-2, without trailing blanks.
    static std::u16string GetUcs2Field(const SpacePadString& field);
    // A supplementary descriptor whose escape sequences name UCS-2 level 1, 2 or 3 (Joliet).
    static bool HasUcs2EscapeSequence(const IsoBitPacker::PrimaryVolumeDescriptor& descriptor);

    // Names the ISO 9660 file system of a session (0: the last recorded one) without mounting it:
    // ORs 0x401 for a primary descriptor and 2 for a Joliet one into the flags and gives the volume
    // name (the Joliet one when there is one). Always 0.
    static uint32_t ReadVolumeName(CountedPtr<rt_stream> stream, const TrackList& tracks, uint32_t& flags,
                                   std::u16string& name, uint32_t session);

    // Planning and writing a new volume.
    void PrepareDirectories();
    void CollectDirectoryLevels(DirEntry* entry, uint32_t level);
    void PadBehindLastDirectory();
    void PlanDirectoryExtents(ExtentList* zone, DirEntry* entry, uint32_t level, uint32_t tree);
    // Bytes of the directory's records in the tree, a multiple of 2048.
    uint32_t GetDirectorySize(DirEntry* directory, uint32_t tree);
    uint32_t GetPathTableRecordSize(const DirEntry* directory, uint32_t tree) const;
    uint32_t GetSystemUseLength(const DirEntry* entry) const;
    // The children of a directory in name order with the identifier each is recorded under in the
    // tree: the same list for sizing and writing, so both agree byte for byte.
    struct NamedChild
    {
        DirEntry* entry;
        std::string identifier;
        // Whose data the record describes: the entry's own, or for a host link the file it names.
        const DirEntry* content;
    };
    // The entry whose data a record of the entry describes; null when the tree leaves it out.
    const DirEntry* RecordedContentOf(const DirEntry* entry) const;
    std::vector<NamedChild> GetNamedChildren(const DirEntry* directory, uint32_t tree) const;
    // The indexes of the directory's children in name order (a stable sort by IsoNameLess). A
    // directory is sorted once and the order kept for its other namings (both trees, sizing and
    // writing); a kept order is checked against the children before it is used again, and sorted
    // anew when they no longer match it (an entry added, removed or renamed since).
    // The view holds until the next call.
    std::span<const uint32_t> GetChildOrder(const DirEntry* directory) const;
    // Forgets the kept orders; the next naming of each directory sorts it again.
    void ForgetChildOrders() const
    {
        childOrders.clear();
        identityOrder.clear();
    }
    // The identifier of a directory in its path table records (no version).
    std::string GetPathTableIdentifier(const DirEntry* directory, uint32_t tree) const;
    // The identifier of the directory's own name in the tree, and whether its record holds it.
    std::string UncutIdentifier(const DirEntry* directory, uint32_t tree) const;
    bool RecordHoldsName(const DirEntry* directory, uint32_t tree) const;
    // UCS-2 big-endian bytes of the name.
    static std::string GetJolietIdentifier(const std::u16string& name);
    // Sets the identifier; fails with -69018 when the record then exceeds 255 bytes (the system use
    // is set first, so it counts).
    static void SetFileIdentifier(IsoBitPacker::DirectoryRecord& record, const std::string& identifier);
    void SetSystemUse(IsoBitPacker::DirectoryRecord& record, const DirEntry* entry) const;
    std::string SystemUseBytes(const DirEntry* entry) const;
    // Whether WriteDirectory packs the records of its children itself (the default) or has every
    // one go through a DirectoryRecord and its packer; both give the same bytes, which the tests
    // compare.
    void SetDirectRecords(bool direct) { directRecords = direct; }
    void WriteFilePieces(const DirEntry* entry, IsoBitPacker::DirectoryRecord& record, rt_stream& stream);
    // The one record of a child packed from plain values and written; false, with nothing
    // written, for a child the generic path must write (several pieces, a name its record
    // cannot hold, a value out of its field).
    bool WriteRecordDirectly(const NamedChild& child, uint32_t tree, const DirectoryRecordValues& fixed,
                             rt_stream& stream);
    uint32_t GetVolumeSpaceSize() const;
    uint32_t GetPathTableSize(uint32_t tree) const { return pathTableSizes[tree & 1]; }
    const std::vector<std::vector<DirEntry*>>& GetDirectoryLevels() const { return directoryLevels; }
    PathTableExtent* GetPathTableExtent(uint32_t index) const { return pathTableExtents[index & 3]; }

    // State seen by the area extents, mounting and tests.
    StreamVolume_Impl* GetVolume() const { return volume; }
    ExtentList* GetMainList() const { return mainList; }
    const Bootable& GetBootSettings() const { return boot; }
    Extent* GetBootCatalogExtent() const { return bootCatalogExtent; }
    void ForgetListedPlannedExtents() override;
    Extent* GetBootImageExtent() const { return bootImageExtent; }
    uint32_t GetMountedCatalogSector() const { return mountedCatalogSector; }
    uint32_t GetMountedImageSector() const { return mountedImageSector; }
    bool IsJoliet() const { return joliet; }
    void SetReadStream(CountedPtr<rt_stream> stream);

    // Mounting a session: the descriptor set (true when one sector of it carried "CD001"), the tree
    // from a directory down, and the claim of one record's run.
    bool ReadVolumeDescriptorSet(uint32_t firstSector, uint32_t& rootSector, uint32_t& rootLength);
    void ReadDirectory(uint32_t sector, uint64_t length, DirEntry* parent);
    void AddRecordExtent(const IsoBitPacker::DirectoryRecord& record, std::vector<Extent*>& extents);

private:
    void ApplyVolumeDescriptor(const IsoBitPacker::PrimaryVolumeDescriptor& descriptor, bool ucs2, uint32_t& rootSector,
                               uint32_t& rootLength);
    void ReadDirectoryRecords(uint32_t sector, uint64_t length, DirEntry* parent, std::vector<DirEntry*>& subdirectories);
    void CountRecordRead(const IsoBitPacker::DirectoryRecord& record);
    // Directory runs of a mounted tree are made but kept out of the main list; the translator
    // keeps them alive for the entries that point at them, also those of an earlier mount.
    std::vector<std::unique_ptr<Extent>> mountedDirectoryExtents;

private:
    [[noreturn]] void NotImplemented(const char* method, int32_t line) const;

    CountedPtr<rt_stream> readStream;
    StreamVolume_Impl* volume = nullptr;
    ExtentList* mainList = nullptr;
    bool joliet = false;
    bool directRecords = true;
    // Type M and type L table of the first tree, then of the second tree.
    PathTableExtent* pathTableExtents[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t pathTableSizes[2] = {0, 0};
    // Entry 0 stays empty; entry N holds the directories of depth N in path-table order.
    std::vector<std::vector<DirEntry*>> directoryLevels;
    // Per tree, the identifiers of the folders whose names their records could not hold, as the
    // plan cut them (the path tables name a folder as its record does).
    std::unordered_map<const DirEntry*, std::string> cutFolderIdentifiers[2];
    // The kept child orders, by directory (see GetChildOrder). Most directories are in name order
    // already: their order is kept as only the number of children, and read from identityOrder.
    struct KeptOrder
    {
        uint32_t count = 0;
        std::vector<uint32_t> order; // empty: 0, 1, ... count - 1
    };
    mutable std::unordered_map<const DirEntry*, KeptOrder> childOrders;
    // 0, 1, 2, ... as far as the largest directory kept in that order.
    mutable std::vector<uint32_t> identityOrder;
    Tickler* mountProgress = nullptr;
    uint64_t mountBytesRead = 0;
    uint64_t mountBytesToRead = 0;
    Extent* bootCatalogExtent = nullptr;
    Extent* bootImageExtent = nullptr;
    uint32_t mountedCatalogSector = 0;
    uint32_t mountedImageSector = 0;
    Bootable boot;
};

// The creator the translator seam registers for the ISO 9660 kind.
FileSystemTranslator* CreateIsoTranslator(StreamVolume_Impl& volume, ExtentList& mainList);

} // namespace StreamFS
