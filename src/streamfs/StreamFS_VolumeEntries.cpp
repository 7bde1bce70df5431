// Entries of the tree made from descriptions, the placement of their extents under the rules that
// keep files from overlapping, and the list of files in error.
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "platform/HostFiles.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_Utilities.h"

#include <cstring>
#include <vector>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";

void SetFlag(DirEntry* entry, uint32_t flag, bool on)
{
    if (on)
        entry->Flags |= flag;
    else
        entry->Flags &= ~flag;
}

bool HasSsifExtension(const std::u16string& name)
{
    const size_t dot = name.rfind(u'.');
    return dot != std::u16string::npos && DirEntry::CompareNames(name.substr(dot + 1), u"SSIF") == 0 &&
           name.size() - dot - 1 == 4;
}

[[noreturn]] void ThrowOverlap(const char* text)
{
    ThrowStreamFsException("StreamVolume_Impl::AddExtents", kSource, 60, TovinException(Messages::VolInvalidFileSystem),
                           text);
}

bool CountsAsEntry(const StreamFileInfo& description)
{
    return description.streamDirectory == 0 && description.flag200 == 0;
}

} // namespace

DirEntry* StreamVolume_Impl::CreateEntry(const StreamFileInfo& description, bool exactName)
{
    // Cut from the whole path, so that a name's trailing "\\" of a path with '/' stays. The text
    // before the first separator names the root.
    const std::u16string whole = ConvertUtf8ToWide(description.path);
    const size_t first = Separators(description.path).First(whole);
    if (description.path.size() > 1 && first == std::u16string::npos)
        ThrowStreamFsException("StreamVolume_Impl::CreateEntry", kSource, 52, TovinException(Messages::VolBadParameter),
                               "Invalid volume path");
    return CreatePathEntries(root.get(), description,
                             first == std::u16string::npos ? std::u16string() : whole.substr(first + 1), exactName);
}

DirEntry* StreamVolume_Impl::CreatePathEntries(DirEntry* parent, const StreamFileInfo& description,
                                               const std::u16string& path, bool exactName)
{
    // The path is the description's after its first component: it splits as the whole path does.
    // Repeated separators collapse, as POSIX has them ("a//b" is "a/b", a trailing one names the
    // folder before it), so that no entry gets an empty name.
    const Separators split(description.path);
    std::vector<std::u16string> names;
    for (size_t from = 0; from <= path.size();) {
        size_t end = split.First(path, from);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string name = path.substr(from, end - from);
        if (!name.empty())
            names.push_back(std::move(name));
        from = end + 1;
    }
    if (names.empty())
        return AddChildEntry(nullptr, description, std::u16string(), exactName);
    for (size_t i = 0;; ++i) {
        // Only a folder holds entries: a file's name never becomes a folder on the way.
        if (!parent->IsRoot() && !parent->IsFolder())
            ThrowStreamFsException("StreamVolume_Impl::CreatePathEntries", kSource, 80,
                                   TovinException(Messages::VolInternalError), "The parent of the entry is a file");
        if (i + 1 == names.size())
            return AddChildEntry(parent, description, names[i], exactName);
        auto [created, child] = parent->CreateChild(names[i]);
        if (created) {
            child->Flags |= kEntryFolder;
            DateTime now;
            GetCurrentTime(now);
            child->CreationTime = now;
            child->ModificationTime = now;
            child->UdfPermissions = kFolderPermissions;
            if (CountsAsEntry(description))
                ++folderCount;
        }
        parent = child;
    }
}

DirEntry* StreamVolume_Impl::AddChildEntry(DirEntry* parent, const StreamFileInfo& description,
                                           const std::u16string& name, bool exactName)
{
    if (parent == nullptr) {
        ApplyEntryAttributes(root.get(), description);
        return root.get();
    }
    auto [created, child] = parent->CreateChild(name, exactName);
    if (created && CountsAsEntry(description)) {
        if (description.folder != 0)
            ++folderCount;
        else
            ++fileCount;
    }
    ApplyEntryAttributes(child, description);
    return child;
}

DirEntry* StreamVolume_Impl::GetStreamDirectoryEntry(DirEntry* entry, const StreamFileInfo& description)
{
    DirEntry* directory = entry->GetOrCreateStreamDirectory().second;
    ApplyEntryAttributes(directory, description);
    return directory;
}

void StreamVolume_Impl::ApplyEntryAttributes(DirEntry* entry, const StreamFileInfo& description)
{
    entry->Size = description.size;
    entry->RecordedSize = description.recordedSize;
    SetFlag(entry, kEntryAlias, description.alias != 0);
    SetFlag(entry, kEntryFlag2, description.flag2 != 0);
    SetFlag(entry, kEntryHidden, description.hidden != 0);
    SetFlag(entry, kEntrySystem, description.system != 0);
    entry->CreationTime = description.creationTime;
    entry->ModificationTime = description.modificationTime;
    entry->UdfEntryValue = description.udfEntryValue;
    SetFlag(entry, kEntryDataOffset, description.dataOffsetValid != 0);
    entry->DataOffset = description.dataOffset;
    entry->SetByteBuffer(description.byteBuffer);
    entry->UserValue32 = description.userValue;
    SetFlag(entry, kEntryWritten, description.written != 0);
    SetFlag(entry, kEntryRealtime, description.realtime != 0);
    entry->CgmsInfo = description.cgmsInfo;
    entry->CgmsInfo2 = description.cgmsInfo2;
    SetFlag(entry, kEntryFolder, description.folder != 0 && description.flag2 == 0);
    SetFlag(entry, kEntryStreamDirectory, description.streamDirectory != 0);
    SetFlag(entry, kEntryFlag200, description.flag200 != 0);
    if (description.folder == 0) {
        AddExtents(entry, description.recordedExtents, description.written != 0, true);
        AddExtents(entry, description.nonRecordedExtents, description.written != 0, false);
        entry->UdfPermissions = kFilePermissions;
    } else {
        entry->UdfPermissions = kFolderPermissions;
    }
}

void StreamVolume_Impl::AddExtents(DirEntry* entry, const std::vector<FileExtentDescription>& list,
                                   bool countAsRecorded, bool allowOverlap)
{
    if (list.empty())
        return;
    std::vector<Extent*>& target = allowOverlap ? entry->FileExtents : entry->NonRecordedFileExtents.edit();
    const uint64_t blockSize = info.logicalBlockSize == 0 ? 2048 : info.logicalBlockSize;
    bool overlapAccepted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint64_t sectors64 = (list[i].length + blockSize - 1) / blockSize;
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(sectors64, 0xFFFFFFFFu));
        const uint32_t start = list[i].start;
        // The write zone is cut before the extent is made: a zone that cannot be cut there leaves
        // nothing behind.
        if (Extent* zone = WriteZoneExtent()) {
            const uint64_t zoneStart = zone->getStart();
            const uint64_t zoneEnd = zoneStart + writeZone->getCapacity();
            if (start > zoneStart && start < zoneEnd)
                CreateWriteZone(static_cast<uint32_t>(start - zoneStart));
        }
        auto* extent = new PadExtent(start, sectors, 2048);
        extent->fixed = true;
        extent->skipWrite = true;

        Extent* collider = nullptr;
        bool placed = false;
        try {
            // Sectors kept for a deleted file give way to a file laid there at its fixed place.
            placed = PlaceOverKeptSectors(*extents, extent, &collider);
        } catch (...) {
            delete extent;
            throw;
        }
        if (placed) {
            if (overlapAccepted) {
                // The extent is taken out again before the failure, so the list keeps no extent
                // that no entry knows.
                extents->deallocate(extent);
                ThrowOverlap("runtime_error: SSIF/M2TS fail to overlap");
            }
            if (countAsRecorded)
                recordedSectors += extent->getSize();
            else
                addedSectors += extent->getSize();
            extent->addUser();
            target.push_back(extent);
            continue;
        }
        if (collider == nullptr || !allowOverlap) {
            delete extent;
            ThrowOverlap("runtime_error: File extent overlaps another file");
        }
        if (HasSsifExtension(entry->Name)) {
            if (i == 0) {
                entry->Flags |= kEntryOverlaid;
                overlapAccepted = true;
            }
            if (!overlapAccepted) {
                delete extent;
                ThrowOverlap("runtime_error: SSIF/M2TS fail to overlap");
            }
            target.push_back(extent); // owned by the entry, outside every list
            continue;
        }
        const bool identical = collider->getStart() == extent->getStart() && collider->getSize() == extent->getSize();
        delete extent;
        if (!identical && countAsRecorded) {
            // A recorded file over part of another's sectors (a mirror): both list whole pieces.
            const std::vector<Extent*> pieces = ShareRecordedRange(*this, *extents, start, sectors);
            if (!pieces.empty()) {
                target.insert(target.end(), pieces.begin(), pieces.end());
                continue;
            }
        }
        if (!identical)
            ThrowOverlap("runtime_error: File extent overlaps another file");
        // Two entries share one extent; it counts its users so that it is released with the last.
        collider->addUser();
        target.push_back(collider);
    }
}

void StreamVolume_Impl::GetFilesInError(char* buffer, uint32_t capacityInBytes)
{
    if (buffer == nullptr || capacityInBytes == 0)
        return;
    FilesInErrorCollector collector;
    root->Find(collector);
    std::string text;
    for (DirEntry* entry : collector.entries) {
        const std::string path = platform::HostNameToText(platform::Utf16ToHostPath(entry->GetSourcePath()));
        if (path.empty())
            continue;
        if (text.size() + path.size() + 3 >= capacityInBytes)
            break;
        text += path;
        text += "\r\n";
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

} // namespace StreamFS
