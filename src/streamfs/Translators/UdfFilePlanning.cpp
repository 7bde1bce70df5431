// Planning the file metadata of a UDF volume: the entries' file entry extents, the folders'
// identifier areas, link data, mirror files over their sources' sectors, and the sizes that the
// writers must then fill exactly.
#include "streamfs/Translators/UdfTranslator.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/host/HostApi.h"
#include "formats/UDF/UdfBitPacker.h"
#include "platform/HostFiles.h"
#include "platform/HostLinks.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streamfs/Translators/UdfAreaExtents.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace StreamFS {
namespace {

const char kSource[] = "UdfFilePlanning";

// ECMA-167 4/14.4: a link target is one logical block of path components at most.
constexpr uint64_t kMaxLinkTargetBytes = 2048;

// An OSTA compressed identifier holds 255 bytes, its compression byte included.
constexpr uint64_t kMaxIdentifierBytes = 255;

// ECMA-167 4/14.9.6: the file link count is a Uint16.
constexpr uint32_t kLargestLinkCount = 0xFFFF;

bool IsUdfFolder(const DirEntry& entry)
{
    return entry.IsFolder() && (entry.Flags & kEntryFlag2) == 0;
}

uint64_t EncodedNameBytes(const std::u16string& name)
{
    if (name.empty())
        return 0;
    return (IsLatin1Text(name) ? name.size() : 2 * uint64_t{name.size()}) + 1;
}

UdfBitPacker::PathComponent MakeComponent(uint32_t type)
{
    UdfBitPacker::PathComponent component;
    component.mComponentType.SetValue(type);
    component.mComponentID.mCompressionId.SetValue(8);
    component.mComponentID.SetLength(0);
    return component;
}

} // namespace

std::string ReadSymbolicLinkTarget(const DirEntry& entry)
{
    const std::string linkPath = WideToUtf8(entry.GetFullPath());
    std::string target;
    bool tooLong = false;
    if (!platform::ReadHostLinkTarget(platform::Utf16ToHostPath(entry.GetSourcePath()), kMaxLinkTargetBytes,
                                      target, tooLong)) {
        try {
            FileSystem::ThrowFileExceptionForWin32Error(platform::LastHostError(), linkPath);
        } catch (TovinException& e) {
            e.SetDetail("Cannot read the target of symbolic link " + linkPath);
            throw;
        }
    }
    if (tooLong)
        ThrowStreamFsException("SymbolicLinkDataExtent::ReadTarget", kSource, __LINE__,
                               TovinException(Messages::VolBufferOverflow),
                               ("Symbolic link target too long for UDF: " + linkPath).c_str());
    return target;
}

std::vector<UdfBitPacker::PathComponent> BuildPathComponents(const std::string& target)
{
    // A host link's target is a Linux path: '/' alone separates, and a '\' belongs to a name.
    std::vector<UdfBitPacker::PathComponent> components;
    std::string_view rest = target;
    while (!rest.empty()) {
        const size_t at = rest.find('/');
        const std::string component(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
        if (component.empty() && components.empty()) {
            components.push_back(MakeComponent(1)); // the root
        } else if (component == "..") {
            components.push_back(MakeComponent(3));
        } else if (component == ".") {
            components.push_back(MakeComponent(4));
        } else {
            // A host link holds bytes; a component is text, so a byte of no valid UTF-8 is U+FFFD.
            const std::u16string wide = ConvertUtf8ToWide(platform::HostNameToText(component));
            if (EncodedNameBytes(wide) > kMaxIdentifierBytes)
                ThrowStreamFsException("SymbolicLinkDataExtent::BuildPathComponents", kSource, __LINE__,
                                       TovinException(Messages::VolInvalidFile),
                                       "Symbolic link target component too long for UDF");
            UdfBitPacker::PathComponent named = MakeComponent(5);
            SetOstaStringFromName(named.mComponentID, wide);
            components.push_back(named);
        }
    }
    return components;
}

uint32_t UdfTranslator::GetFidSize(const std::u16string& name)
{
    if (name.empty())
        return 40;
    const uint64_t n = IsLatin1Text(name) ? name.size() : 2 * uint64_t{name.size()};
    // 38 bytes of fixed part, the identifier with its compression byte, padded to 4 bytes.
    return static_cast<uint32_t>((n + 42) & ~uint64_t{3});
}

const std::u16string& UdfTranslator::RecordedName(const DirEntry& entry)
{
    return entry.UdfName.empty() ? entry.GetName() : entry.UdfName;
}

void UdfTranslator::NameChildren(DirEntry& folder) const
{
    const bool truncate = volume->GetVolumeParmsPtr()->isoTruncateNames != 0;
    std::set<std::u16string> taken;
    std::vector<DirEntry*> tooLong;
    for (uint32_t i = 0; i < folder.GetNumChildren(); ++i) {
        DirEntry* child = folder.GetChild(i);
        child->UdfName.clear();
        if (truncate && EncodedNameBytes(child->GetName()) > kMaxIdentifierBytes)
            tooLong.push_back(child);
        else
            taken.insert(child->GetName());
    }
    // One that cannot be shortened keeps its own name, which CheckNameLength refuses.
    NumberedStems stems;
    for (DirEntry* child : tooLong) {
        child->UdfName = MakeFittingUniqueName(
            child->GetName(), child->IsFolder(),
            [](const std::u16string& candidate) { return EncodedNameBytes(candidate) <= kMaxIdentifierBytes; },
            [&taken](const std::u16string& candidate) { return taken.count(candidate) != 0; }, &stems);
        if (!child->UdfName.empty())
            taken.insert(child->UdfName);
    }
}

std::pair<uint32_t, uint32_t> UdfTranslator::PlanFidArea(const DirEntry& folder) const
{
    uint64_t bytes = 40;
    uint32_t links = (folder.Flags & kEntryStreamDirectory) != 0 ? 0 : 1;
    for (uint32_t i = 0; i < folder.GetNumChildren(); ++i) {
        const DirEntry& child = *folder.GetChild(i);
        bytes += GetFidSize(RecordedName(child));
        if (IsUdfFolder(child))
            ++links;
    }
    if (folder.GetStreamDirectory() != nullptr)
        ++links;
    if (bytes > 0xFFFFFFFFu)
        ThrowStreamFsException("UdfTranslator::PlanFidArea", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFile), "Folder too large for UDF");
    // ECMA-167 4/14.9.6: a folder's file link count, 16 bits wide, counts the identifier naming
    // it in its parent and the parent identifier of every folder inside. No UDF rule lets the
    // count stand for more than it says, so a folder past it is refused before anything is written.
    if (links > kLargestLinkCount) {
        uint32_t folders = 0;
        for (uint32_t i = 0; i < folder.GetNumChildren(); ++i)
            folders += IsUdfFolder(*folder.GetChild(i)) ? 1 : 0;
        const std::string detail = "Too many folders in one folder for UDF: " + WideToUtf8(folder.GetFullPath()) +
                                   " holds " + std::to_string(folders) +
                                   " folders, but a UDF file entry counts its links in 16 bits (at most " +
                                   std::to_string(kLargestLinkCount) +
                                   ": the folder's own identifier in its parent and one for each folder inside)";
        ThrowStreamFsException("UdfTranslator::PlanFidArea", kSource, __LINE__,
                               TovinException(Messages::VolInvalidOperation), detail.c_str());
    }
    return {static_cast<uint32_t>(bytes), links};
}

uint32_t UdfTranslator::GetDescriptorRoom(uint32_t headBytes, uint32_t adSize) const
{
    // A record keeps one place free for the continuation descriptor of the next record.
    return headBytes + adSize >= 2048 ? 0 : (2048 - adSize - headBytes) / adSize;
}

uint32_t UdfTranslator::CountAedSectors(const DirEntry& entry, bool extended) const
{
    const uint64_t descriptors = GetAllocations(entry, nullptr).size();
    const uint32_t adSize = GetAdSize(entry);
    const uint32_t first = GetDescriptorRoom((extended ? 216 : 176) + GetExtendedAttributeBytes(), adSize);
    if (descriptors <= first)
        return 0;
    const uint32_t each = GetDescriptorRoom(24, adSize);
    const uint64_t sectors = (descriptors - first + each - 1) / each;
    if (sectors > 0xFFFFFFFEu)
        ThrowStreamFsException("UdfTranslator::CountAedSectors", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFile), "Too many extents for UDF");
    return static_cast<uint32_t>(sectors);
}

void UdfTranslator::CheckNameLength(const DirEntry& entry) const
{
    if (!entry.IsRoot() && EncodedNameBytes(RecordedName(entry)) > kMaxIdentifierBytes)
        ThrowStreamFsException("UdfTranslator::PlanEntry", kSource, __LINE__, TovinException(Messages::VolInvalidFile),
                               "Filename too long for UDF");
}

uint64_t UdfTranslator::EstimateMetadataSectors() const
{
    // What PlanEntry will place: every entry with its continuation sectors, every folder's
    // identifiers, link data, and the file set with its terminator.
    const bool extended = GetRevision() >= kUdfRevision200;
    uint64_t sectors = 2 + SysStreamExtent::kSectors;
    std::vector<const DirEntry*> pending;
    if (const DirEntry* root = volume->GetRootEntry())
        pending.push_back(root);
    while (!pending.empty()) {
        const DirEntry* entry = pending.back();
        pending.pop_back();
        sectors += 1 + CountAedSectors(*entry, extended);
        if (IsUdfFolder(*entry)) {
            sectors += BytesToSectors(PlanFidArea(*entry).first);
            for (uint32_t i = 0; i < entry->GetNumChildren(); ++i)
                pending.push_back(entry->GetChild(i));
        } else if ((entry->Flags & kEntryFlag2) != 0) {
            ++sectors;
        }
        if (const DirEntry* streams = entry->GetStreamDirectory())
            pending.push_back(streams);
    }
    return sectors;
}

void UdfTranslator::AllocateFsData(Extent* extent, ExtentList* list, uint32_t minimumStart)
{
    if (UsesMetadataPartition()) {
        AllocateMetadata(extent, list, minimumStart);
        return;
    }
    volume->AllocateWithRetryAnywhere(list, extent, minimumStart);
}

namespace {

class LinkDataDropper : public DirEntry::DirEntryFinder
{
public:
    bool Match(DirEntry* entry) override
    {
        Drop(entry);
        if (DirEntry* streams = entry->GetStreamDirectory())
            streams->Find(*this);
        return false;
    }

private:
    static void Drop(DirEntry* entry)
    {
        if ((entry->Flags & kEntryFlag2) == 0)
            return;
        auto& extents = entry->FileExtents;
        extents.erase(std::remove_if(extents.begin(), extents.end(),
                                     [](Extent* e) { return dynamic_cast<SymbolicLinkDataExtent*>(e) != nullptr; }),
                      extents.end());
    }
};

} // namespace

void UdfTranslator::ForgetListedPlannedExtents()
{
    if (DirEntry* root = volume->GetRootEntry()) {
        LinkDataDropper dropper;
        root->Find(dropper);
    }
}

FileEntryExtent* UdfTranslator::PlanEntry(ExtentList* list, uint32_t minimumStart, DirEntry* entry, uint64_t uniqueId)
{
    volume->IfCancelingThrow();
    // Refused before anything of the entry is placed.
    CheckNameLength(*entry);
    if (DirEntry* streams = entry->GetStreamDirectory())
        PlanEntry(list, minimumStart, streams, uniqueId);

    const bool extended = GetRevision() >= kUdfRevision200;
    FileEntryExtent* placed = nullptr;
    if (!IsUdfFolder(*entry)) {
        // A link's target is read first: a link that cannot be recorded places nothing.
        std::unique_ptr<SymbolicLinkDataExtent> linkData;
        if ((entry->Flags & kEntryFlag2) != 0 && (entry->Flags & kEntryWritten) == 0)
            linkData = std::make_unique<SymbolicLinkDataExtent>(*this, *entry);
        if ((entry->Flags & kEntryFlag200) == 0)
            ++fileCount;
        if ((entry->Flags & kEntryMirror) != 0) {
            // The link follows a source that was renamed; the path serves a mirror without one.
            DirEntry* source = MirrorSourceOf(*entry);
            if (source == nullptr)
                volume->FindEntryByPath(source, WideToUtf8(entry->GetSourcePath()));
            if (source == nullptr)
                ThrowStreamFsException("UdfTranslator::PlanEntry", kSource, __LINE__,
                                       TovinException(Messages::VolFileNotFound), "Source file not found");
            AllocateMirrorExtents(source, entry);
        }
        // Link data adds one descriptor, which the entry always has room for.
        auto fileEntry = std::make_unique<FileEntryExtent>(*this, *entry, nullptr,
                                                           1 + CountAedSectors(*entry, extended), extended);
        fileEntry->planned = true;
        AllocateFsData(fileEntry.get(), list, minimumStart);
        placed = fileEntry.release();
        if ((entry->Flags & kEntryDataOffset) != 0 && entry->GetNumFileExtents() > 0) {
            Extent* embedded = entry->FileExtents.front();
            entry->EraseFileExtentPtr(0);
            if (embedded->owner != nullptr)
                embedded->owner->deallocate(embedded);
        }
        if (linkData) {
            AllocateFsData(linkData.get(), list, minimumStart);
            SymbolicLinkDataExtent* data = linkData.release();
            entry->AddFileExtentPtrSorted(data);
            entry->Size = data->bytes;
            entry->RecordedSize = data->bytes;
        }
    } else {
        NameChildren(*entry);
        const auto [bytes, links] = PlanFidArea(*entry);
        auto fids = std::make_unique<FidExtent>(*this, *entry, bytes, links);
        auto fileEntry =
            std::make_unique<FileEntryExtent>(*this, *entry, fids.get(), 1 + CountAedSectors(*entry, extended), extended);
        fileEntry->planned = true;
        fids->planned = true;
        AllocateFsData(fileEntry.get(), list, minimumStart);
        placed = fileEntry.release();
        AllocateFsData(fids.get(), list, minimumStart);
        fids.release();

        std::vector<DirEntry*> folders;
        const auto childId = [&](const DirEntry& child) {
            return (child.Flags & kEntryFlag200) != 0 ? uniqueId : GetNextUniqueId();
        };
        for (uint32_t i = 0; i < entry->GetNumChildren(); ++i) {
            DirEntry* child = entry->GetChild(i);
            if (IsUdfFolder(*child))
                folders.push_back(child);
            else
                PlanEntry(list, minimumStart, child, childId(*child));
        }
        for (DirEntry* child : folders)
            PlanEntry(list, minimumStart, child, childId(*child));
        if ((entry->Flags & kEntryStreamDirectory) == 0)
            ++folderCount;
    }
    entry->UdfEntryExtent = placed;
    entry->UdfEntryValue = uniqueId;
    return placed;
}

void UdfTranslator::AllocateMirrorExtents(DirEntry* source, DirEntry* mirror)
{
    DirEntry::ClearFileExtents(mirror);
    const std::vector<MirrorFileExtent>* ranges = mirror->GetMirrorFileExtents();
    if (ranges == nullptr || ranges->empty() || source->GetNumFileExtents() == 0) {
        mirror->Size = 0;
        return;
    }
    const auto beyondSource = [] {
        ThrowStreamFsException("UdfTranslator::AllocateMirrorExtents", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFile), "Mirror extends beyond source");
    };
    const std::vector<Extent*>& pieces = source->FileExtents;
    for (const MirrorFileExtent& range : *ranges) {
        // Sector arithmetic in 64 bits: a range past the source's end can never alias other sectors.
        uint64_t skip = range.start;
        uint64_t left = BytesToSectors(range.length);
        size_t k = 0;
        while (k < pieces.size() && skip >= pieces[k]->getSize()) {
            skip -= pieces[k]->getSize();
            ++k;
        }
        if (k == pieces.size() && (skip > 0 || left > 0))
            beyondSource();
        while (left > 0) {
            if (k == pieces.size())
                beyondSource();
            const uint64_t room = pieces[k]->getSize() - skip;
            const uint64_t take = std::min(room, left);
            auto* alias = new PadExtent(static_cast<uint32_t>(pieces[k]->getStart() + skip),
                                        static_cast<uint32_t>(take), 2048);
            alias->fixed = true;
            alias->skipWrite = true;
            // In the source's order, not by address: a source written in pieces may lie out of order.
            // In the source's order, not by address: a source written in pieces may lie out of order.
            mirror->InsertFileExtentPtr(alias, static_cast<uint32_t>(mirror->FileExtents.size()));
            left -= take;
            skip = 0;
            ++k;
        }
    }
}

} // namespace StreamFS
