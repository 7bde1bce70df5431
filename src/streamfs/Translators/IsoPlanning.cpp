// Laying out a new ISO 9660 volume: the descriptor area, boot catalog and path tables of both
// trees, the directory numbers in path-table order, and one directory extent per directory and
// tree. Sizes come from the same records the writers fill, so what is planned is what is written.
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streamfs/Translators/IsoRecordPacking.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace StreamFS {
namespace {

const char kSource[] = "IsoTranslator";

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kDescriptorAreaSectors = 32;
constexpr uint32_t kSystemAreaSectors = 16;
// A bridge volume's UDF anchor sits at sector 256 of the session; the directories start behind
// the UDF descriptor sequences.
constexpr uint32_t kBridgeAnchorSector = 256;
constexpr uint32_t kBridgeDirectoryStart = 272;
constexpr uint32_t kLargestDirectoryNumber = 65535;
// One record may describe at most this many sectors of a file (4,294,965,248 bytes).
constexpr uint32_t kPieceSectors = 0x1FFFFF;
constexpr uint64_t kLargestOneRecordFile = uint64_t{kPieceSectors} * kSectorBytes;
// Lengths a name cut to fit its record keeps to.
constexpr size_t kCutFolderBytes = 220;
constexpr size_t kCutFileBytes = 216;
// Slack a kind-9 medium keeps at the end of every directory.
constexpr uint32_t kKind9DirectorySlack = 161;

uint32_t RecordBytes(IsoBitPacker::DirectoryRecord& record)
{
    return static_cast<uint32_t>((record.BitSize() + 7) / 8);
}

} // namespace

uint32_t IsoTranslator::GetSystemUseLength(const DirEntry* entry) const
{
    if (volume->GetVolumeParmsPtr()->isoSystemUse6 != 0)
        return 6;
    const uint32_t xa = (volume->GetFileSystem() & kVolumeMode2) != 0 ? 14 : 0;
    return xa + static_cast<uint32_t>(entry->GetSystemUseData().size());
}

std::string IsoTranslator::GetJolietIdentifier(const std::u16string& name)
{
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

std::string IsoTranslator::UncutIdentifier(const DirEntry* directory, uint32_t tree) const
{
    return tree == 0 ? WideToAnsi(directory->IsoName) : GetJolietIdentifier(directory->GetName());
}

bool IsoTranslator::RecordHoldsName(const DirEntry* directory, uint32_t tree) const
{
    return DirectoryRecordBytes(UncutIdentifier(directory, tree).size(), GetSystemUseLength(directory)) <=
           kLargestDirectoryRecordBytes;
}

std::string IsoTranslator::GetPathTableIdentifier(const DirEntry* directory, uint32_t tree) const
{
    // A folder whose record cannot hold its name is listed under the name its record was cut to.
    const auto& cut = cutFolderIdentifiers[tree & 1];
    if (auto it = cut.find(directory); it != cut.end())
        return it->second;
    return UncutIdentifier(directory, tree);
}

const DirEntry* IsoTranslator::RecordedContentOf(const DirEntry* entry) const
{
    if ((entry->Flags & kEntryHostLink) == 0)
        return entry;
    // An ISO 9660 or Joliet tree has no record for a symbolic link: one that names a file of the
    // added folder records that file's data under its own name, any other is left out.
    if (entry->LinkContentPath.empty())
        return nullptr;
    DirEntry* target = nullptr;
    volume->FindEntryByPath(target, WideToUtf8(entry->LinkContentPath.get()), true);
    if (target == nullptr || target->IsFolder() || (target->Flags & kEntryHostLink) != 0)
        return nullptr;
    return target;
}

std::span<const uint32_t> IsoTranslator::GetChildOrder(const DirEntry* directory) const
{
    const uint32_t count = directory->GetNumChildren();
    KeptOrder& kept = childOrders[directory];
    const auto view = [this, &kept]() -> std::span<const uint32_t> {
        if (!kept.order.empty())
            return kept.order;
        if (identityOrder.size() < kept.count) {
            const size_t from = identityOrder.size();
            identityOrder.resize(kept.count);
            std::iota(identityOrder.begin() + static_cast<std::ptrdiff_t>(from), identityOrder.end(),
                      static_cast<uint32_t>(from));
        }
        return {identityOrder.data(), kept.count};
    };
    // A kept order still holds when, over the children as they are now, it is what a stable sort
    // gives: each child before the next by name, or of an equal name and before it in the
    // directory's own order. That takes one comparison per child where a sort takes many.
    if (kept.count == count) {
        const std::span<const uint32_t> order = view();
        bool holds = true;
        for (uint32_t k = 1; k < count && holds; ++k) {
            const DirEntry* before = directory->GetChild(order[k - 1]);
            const DirEntry* after = directory->GetChild(order[k]);
            holds = IsoNameLess(before, after) || (!IsoNameLess(after, before) && order[k - 1] < order[k]);
        }
        if (holds)
            return order;
    }
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [directory](uint32_t a, uint32_t b) {
        return IsoNameLess(directory->GetChild(a), directory->GetChild(b));
    });
    kept.count = count;
    bool identity = true;
    for (uint32_t i = 0; i < count && identity; ++i)
        identity = order[i] == i;
    if (identity)
        std::vector<uint32_t>().swap(kept.order);
    else
        kept.order = std::move(order);
    return view();
}

std::vector<IsoTranslator::NamedChild> IsoTranslator::GetNamedChildren(const DirEntry* directory, uint32_t tree) const
{
    // In name order, left out what the tree does not record: the same as sorting only the
    // recorded children, since a stable sort keeps the order of any part of what it sorts.
    std::vector<NamedChild> children;
    children.reserve(directory->GetNumChildren());
    for (const uint32_t index : GetChildOrder(directory)) {
        DirEntry* child = directory->GetChild(index);
        if (const DirEntry* content = RecordedContentOf(child))
            children.push_back({child, {}, content});
    }

    const bool versions = (volume->GetFileSystem() & kVolumeIso100) == 0;
    const bool truncate = volume->GetVolumeParmsPtr()->isoTruncateNames != 0;
    auto encode = [tree](const std::u16string& name) {
        return tree == 0 ? WideToAnsi(name) : GetJolietIdentifier(name);
    };
    // Readers drop the version and then the "." that ends a name without extension (ECMA-119
    // 7.5.1), so a Joliet name of its own ending in "." goes without a version: "trail." is read
    // back whole, and "..." never becomes the parent's name.
    auto version = [&](const DirEntry* entry, const std::u16string& name) {
        const bool keepsDot = tree != 0 && !name.empty() && name.back() == u'.';
        return versions && !entry->IsFolder() && !keepsDot ? std::u16string(u";1") : u"";
    };
    auto identifierOf = [&](const DirEntry* entry, const std::u16string& name) {
        return encode(name + version(entry, name));
    };
    auto fits = [&](const DirEntry* entry, const std::string& identifier) {
        return DirectoryRecordBytes(identifier.size(), GetSystemUseLength(entry)) <= kLargestDirectoryRecordBytes;
    };
    // A cut identifier keeps to these lengths, and shorter when its system use needs the room.
    auto fitsCut = [&](const DirEntry* entry, const std::string& identifier) {
        return fits(entry, identifier) && identifier.size() <= (entry->IsFolder() ? kCutFolderBytes : kCutFileBytes);
    };

    std::vector<size_t> tooLong;
    for (size_t i = 0; i < children.size(); ++i) {
        const DirEntry* entry = children[i].entry;
        const std::u16string& name = tree == 0 ? entry->IsoName : entry->GetName();
        children[i].identifier = identifierOf(entry, name);
        if (truncate && !fits(entry, children[i].identifier))
            tooLong.push_back(i);
    }
    if (tooLong.empty())
        return children;
    // Only a cut looks for the names already taken: all but the ones to cut.
    std::set<std::string> taken;
    for (size_t i = 0, next = 0; i < children.size(); ++i) {
        if (next < tooLong.size() && tooLong[next] == i)
            ++next;
        else
            taken.insert(children[i].identifier);
    }
    // A cut name keeps its extension and version, and is numbered when the cut makes it equal to
    // another name of the directory, so that no two entries share an identifier. One that cannot
    // be cut keeps its whole identifier, which SetFileIdentifier refuses.
    // What fits depends on the kind and the system use, so the numbering of a stem goes on only
    // among entries alike in both.
    std::map<std::pair<bool, uint32_t>, NumberedStems> stems;
    for (const size_t i : tooLong) {
        const DirEntry* entry = children[i].entry;
        const std::u16string& name = tree == 0 ? entry->IsoName : entry->GetName();
        const std::u16string cut = MakeFittingUniqueName(
            name, entry->IsFolder(),
            [&](const std::u16string& candidate) { return fitsCut(entry, identifierOf(entry, candidate)); },
            [&](const std::u16string& candidate) { return taken.count(identifierOf(entry, candidate)) != 0; },
            &stems[{entry->IsFolder(), GetSystemUseLength(entry)}]);
        if (cut.empty())
            continue;
        children[i].identifier = identifierOf(entry, cut);
        taken.insert(children[i].identifier);
    }
    return children;
}

void IsoTranslator::SetFileIdentifier(IsoBitPacker::DirectoryRecord& record, const std::string& identifier)
{
    try {
        record.mFileIdentifier = identifier;
    } catch (const TovinException&) {
        ThrowExceptionFrom("IsoTranslator::SetFileIdentifier", kSource, __LINE__, TovinException(Messages::VolInvalidFile),
                           "Filename too long for ISO DirEntry");
    }
    if (DirectoryRecordBytes(identifier.size(), record.mSystemUse.size()) > kLargestDirectoryRecordBytes)
        ThrowExceptionFrom("IsoTranslator::SetFileIdentifier", kSource, __LINE__, TovinException(Messages::VolInvalidFile),
                           "Filename too long for ISO DirEntry");
}

uint32_t IsoTranslator::GetPathTableRecordSize(const DirEntry* directory, uint32_t tree) const
{
    // ECMA-119 9.4: eight bytes, the identifier and a pad byte after an odd identifier.
    const uint64_t identifier = GetPathTableIdentifier(directory, tree).size();
    return static_cast<uint32_t>(8 + identifier + identifier % 2);
}

namespace {

// The records a file child takes: one per piece when the writer cuts it, else one.
uint32_t FileRecordCount(StreamVolume_Impl& volume, const DirEntry* entry)
{
    const uint32_t extents = entry->GetNumFileExtents();
    if (entry->Size <= kLargestOneRecordFile && extents < 2)
        return 1;
    uint32_t pieces = 0;
    for (uint32_t i = 0; i < extents; ++i) {
        uint32_t size = 0;
        volume.GetFileExtentStartAndSize(entry, i, nullptr, &size);
        // Summed wide: a size near 2^32 sectors would wrap to a count of no pieces.
        pieces += static_cast<uint32_t>((uint64_t{size} + kPieceSectors - 1) / kPieceSectors);
    }
    // Without recorded sectors the writer gives the file its one empty record.
    return pieces == 0 ? 1 : pieces;
}

} // namespace

uint32_t IsoTranslator::GetDirectorySize(DirEntry* directory, uint32_t tree)
{
    IsoBitPacker::DirectoryRecord record;
    uint64_t size = 0;
    auto add = [&size](uint32_t bytes) {
        if (size % kSectorBytes + bytes > kSectorBytes)
            size = (size + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        size += bytes;
    };

    record.mSystemUse = std::string(GetSystemUseLength(directory), '\0');
    SetFileIdentifier(record, IsoBitPacker::kSelfIdentifier);
    add(RecordBytes(record));
    const DirEntry* parent = directory->GetParent() != nullptr ? directory->GetParent() : directory;
    record.mSystemUse = std::string(GetSystemUseLength(parent), '\0');
    SetFileIdentifier(record, IsoBitPacker::kParentIdentifier);
    add(RecordBytes(record));

    for (const NamedChild& child : GetNamedChildren(directory, tree)) {
        // A record is sized from its two lengths; one that cannot be recorded is refused by
        // SetFileIdentifier as the writer will refuse it.
        const uint32_t systemUse = GetSystemUseLength(child.entry);
        const uint64_t sized = DirectoryRecordBytes(child.identifier.size(), systemUse);
        uint32_t bytes = static_cast<uint32_t>(sized);
        if (sized > kLargestDirectoryRecordBytes) {
            record.mSystemUse = std::string(systemUse, '\0');
            SetFileIdentifier(record, child.identifier);
            bytes = RecordBytes(record);
        }
        const uint32_t count = child.entry->IsFolder() ? 1 : FileRecordCount(*volume, child.content);
        for (uint32_t i = 0; i < count; ++i)
            add(bytes);
    }
    if (volume->IsKind9Volume())
        size += kKind9DirectorySlack;
    const uint64_t rounded = (size + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    return static_cast<uint32_t>(std::min<uint64_t>(rounded, 0xFFFFF800u));
}

void IsoTranslator::CollectDirectoryLevels(DirEntry* entry, uint32_t level)
{
    if (entry->GetNumChildren() == 0)
        return;
    const bool secondTree = (volume->GetFileSystem() & kVolumeIsoSecondTree) != 0;
    // The cut names of the folders here, from one naming of the directory per tree.
    for (uint32_t tree = 0; tree < (secondTree ? 2u : 1u); ++tree) {
        bool anyCut = false;
        for (uint32_t i = 0; i < entry->GetNumChildren() && !anyCut; ++i)
            anyCut = entry->GetChild(i)->IsFolder() && !RecordHoldsName(entry->GetChild(i), tree);
        if (!anyCut)
            continue;
        for (const NamedChild& child : GetNamedChildren(entry, tree))
            if (child.entry->IsFolder() && !RecordHoldsName(child.entry, tree))
                cutFolderIdentifiers[tree][child.entry] = child.identifier;
    }
    // The folders in name order: those of the children's order, as sorting only them would give.
    std::vector<DirEntry*> folders;
    for (const uint32_t index : GetChildOrder(entry)) {
        DirEntry* child = entry->GetChild(index);
        if (!child->IsFolder())
            continue;
        pathTableSizes[0] += GetPathTableRecordSize(child, 0);
        if (secondTree)
            pathTableSizes[1] += GetPathTableRecordSize(child, 1);
        folders.push_back(child);
    }
    if (folders.empty())
        return;
    for (DirEntry* child : folders)
        CollectDirectoryLevels(child, level + 1);
    if (directoryLevels.size() < size_t{level} + 1)
        directoryLevels.resize(size_t{level} + 1);
    std::vector<DirEntry*>& list = directoryLevels[level];
    list.insert(list.end(), folders.begin(), folders.end());
}

void IsoTranslator::PrepareDirectories()
{
    directoryLevels.clear();
    for (auto& cut : cutFolderIdentifiers)
        cut.clear();
    DirEntry* root = volume->GetRootEntry();
    root->DirectoryNumber = 1;
    CollectDirectoryLevels(root, 1);
    uint32_t number = 2;
    for (const std::vector<DirEntry*>& level : directoryLevels) {
        for (DirEntry* directory : level) {
            if (number > kLargestDirectoryNumber) {
                // Only a directory with subdirectories is named by number in the path table (both
                // trees number their directories alike); one numbered past 16 bits is refused here,
                // before anything is written.
                bool hasFolders = false;
                for (uint32_t i = 0; i < directory->GetNumChildren() && !hasFolders; ++i)
                    hasFolders = directory->GetChild(i)->IsFolder();
                if (hasFolders)
                    ThrowExceptionFrom("IsoTranslator::PrepareDirectories", kSource, __LINE__,
                                       TovinException(Messages::VolInvalidOperation),
                                       "Too many folders for the ISO 9660 path table: " +
                                           WideToUtf8(directory->GetFullPath()) + " is folder number " +
                                           std::to_string(number) +
                                           " and holds folders, but a path table record names its parent "
                                           "folder by a 16-bit number (at most " +
                                           std::to_string(kLargestDirectoryNumber) + ")");
            }
            directory->DirectoryNumber = number++;
        }
    }
}

void IsoTranslator::PlanVolumeMetadata()
{
    // A catalog placed by the previous plan goes with the rebuild below; only the pointer is
    // ours to drop.
    if (bootCatalogExtent != nullptr && bootCatalogExtent->owner != nullptr)
        bootCatalogExtent = nullptr;
    for (PathTableExtent*& table : pathTableExtents)
        table = nullptr;
    volume->RebuildLayout();
    ExtentList* zone = volume->GetWriteZone();
    if (zone == nullptr)
        return;

    PrepareBootCatalog();
    const bool kind10 = volume->FirstTrackIsKind10();
    const uint32_t zoneStart = zone->getZoneStart();
    const uint32_t start = kind10 ? 0 : zoneStart;
    const uint32_t flags = volume->GetFileSystem();
    ExtentList* areaList = kind10 ? mainList : zone;

    auto* area = new ExtentListExtent(std::min(volume->GetWriteZoneSize(), kDescriptorAreaSectors), start);
    area->planned = true;
    ExtentList& inner = area->getInnerList();
    auto put = [&inner](Extent* extent) {
        extent->planned = true;
        try {
            inner.allocate(extent, 0);
        } catch (...) {
            delete extent;
            throw;
        }
    };
    try {
        if (kind10)
            put(new PadExtent(0, kSystemAreaSectors));
        else
            put(new ZeroesExtent(0, kSystemAreaSectors));
        put(new PvdExtent(this, mainList, 0));
        if (bootCatalogExtent != nullptr)
            put(new BootSectorExtent(this));
        if ((flags & kVolumeIsoSecondTree) != 0)
            put(new PvdExtent(this, mainList, 1));
        put(new TvdExtent(this));
        areaList->allocate(area, start);
    } catch (...) {
        if (area->owner == nullptr)
            delete area;
        throw;
    }

    // The bridge's UDF anchor sector stays free of the catalog and path tables.
    PadExtent* anchor = nullptr;
    if (volume->IsBridgeVolume()) {
        anchor = new PadExtent(areaList->getZoneStart() + kBridgeAnchorSector, 1);
        anchor->setFixed(true);
        anchor->planned = true;
        if (!areaList->tryAllocate(anchor, 0)) {
            delete anchor;
            anchor = nullptr;
        }
    }

    if (bootCatalogExtent != nullptr) {
        if (mountedCatalogSector != 0 && mountedCatalogSector >= zoneStart) {
            // A catalog the zone cannot take keeps no place; it is then written nowhere.
            zone->tryAllocate(bootCatalogExtent, 0);
        } else if (mountedCatalogSector != 0) {
            mainList->allocate(bootCatalogExtent, 0);
        } else {
            zone->allocate(bootCatalogExtent, zoneStart);
        }
    }

    pathTableSizes[0] = 10;
    pathTableSizes[1] = 10;
    PrepareDirectories();
    const uint32_t trees = (flags & kVolumeIsoSecondTree) != 0 ? 2 : 1;
    for (uint32_t tree = 0; tree < trees; ++tree) {
        for (const bool typeM : {true, false}) {
            auto* table = new PathTableExtent(this, typeM, tree, GetPathTableSectors(tree));
            // In the zone the table goes with the zone's rebuild; elsewhere the flag releases it.
            table->planned = true;
            mainList->rewind();
            try {
                volume->AllocateWithRetryAnywhere(zone, table, zoneStart);
            } catch (...) {
                delete table;
                throw;
            }
            table->setFixed(true);
            pathTableExtents[tree * 2 + (typeM ? 0 : 1)] = table;
        }
    }
    if (anchor != nullptr)
        areaList->deallocate(anchor);
}

void IsoTranslator::PlanDirectoryExtents(ExtentList* zone, DirEntry* entry, uint32_t level, uint32_t tree)
{
    volume->IfCancelingThrow();
    const uint32_t hint = zone->getZoneStart() + (volume->IsBridgeVolume() ? kBridgeDirectoryStart : 0);
    auto* extent = new DirectoryExtent(this, entry, tree, GetDirectorySize(entry, tree) / kSectorBytes);
    // Released by a rebuild wherever it lands, so no extent outlives the plan that made it.
    extent->planned = true;
    try {
        volume->AllocateWithRetryAnywhere(zone, extent, hint);
    } catch (...) {
        delete extent;
        throw;
    }
    entry->DirectoryExtents[tree & 1] = extent;
    for (uint32_t i = 0; i < entry->GetNumChildren(); ++i) {
        DirEntry* child = entry->GetChild(i);
        if (child->IsFolder())
            PlanDirectoryExtents(zone, child, level + 1, tree);
    }
}

void IsoTranslator::PlanFileMetadata()
{
    ExtentList* zone = volume->GetWriteZone();
    DirEntry* root = volume->GetRootEntry();
    if (zone == nullptr)
        return;
    PlanDirectoryExtents(zone, root, 1, 0);
    if ((volume->GetFileSystem() & kVolumeIsoSecondTree) != 0)
        PlanDirectoryExtents(zone, root, 1, 1);
    PadBehindLastDirectory();
}

void IsoTranslator::PadBehindLastDirectory()
{
    // A reader of the field (libisofs) reads the sector behind a directory and fails when the
    // volume ends there; a tree whose directories spill past the zone would end with one. One
    // zero sector follows it then; a volume that ends in anything else is left as it is.
    const uint32_t end = volume->GetEndOfData();
    bool directoryLast = false;
    ExtentList& main = volume->GetMainExtentList();
    for (auto it = main.begin(); it != main.end() && !directoryLast; ++it)
        directoryLast = dynamic_cast<const DirectoryExtent*>(*it) != nullptr &&
                        uint64_t{(*it)->getStart()} + (*it)->getSize() == end;
    if (!directoryLast)
        return;
    auto* pad = new ZeroesExtent(end, 1);
    pad->planned = true;
    pad->setFixed(true);
    if (!main.tryAllocate(pad, end))
        delete pad;
}

} // namespace StreamFS
