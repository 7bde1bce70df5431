// The exports that inspect and change the entries of a volume: listing, creating, adding host
// files and folders, files fed by a client's callback, files laid over areas already on the
// medium, deleting, binding entries to host files, mirror files, the boot image, and the file
// properties reached by path.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/ApiLog.h"
#include "api/DeviceSet.h"
#include "api/EntryPlacement.h"
#include "api/ExportFrame.h"
#include "api/FormatType.h"
#include "core/QsString.h"
#include "api/VolumeBody.h"
#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_StalePlan.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/callback_rt_stream.h"

namespace Api {

namespace {

constexpr uint32_t kMakeParents = 0x1;
constexpr uint32_t kReplace = 0x2;
constexpr uint32_t kDeleteContents = 0x1;
constexpr uint32_t kLoadSegment = 0x7C0;

// The state and access checks most entry bodies start with.
int32_t CheckEditable(const VolumeContext& context)
{
    if (context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    return 0;
}

uint64_t CountChildren(const FileSpec& folder)
{
    const FolderSpec spec(folder);
    uint64_t count = 0;
    for (FolderSpec::Iterator it = spec.Begin(), end = spec.End(); it != end; ++it)
        ++count;
    return count;
}

bool HasAnyChild(const FileSpec& folder)
{
    const FolderSpec spec(folder);
    return spec.Begin() != spec.End();
}

// Whether the open file's entry is the entry or lies below it: decided on the entries, whatever
// separator the volume lists their paths with and whatever their names hold.
bool IsWithin(FileContext& file, StreamFileSpec& folder)
{
    const StreamFS::DirEntry* inner = file.entry.GetDirEntry();
    const StreamFS::DirEntry* outer = folder.GetDirEntry();
    return inner != nullptr && outer != nullptr && inner->IsWithin(outer);
}

// Closes every open file of the volume whose entry is the folder's or lies below it, before the
// folder goes with all it holds.
void CloseFilesWithin(VolumeContext& context, StreamFileSpec& folder)
{
    std::vector<FileContext*> inside;
    {
        CommonMutexLock lock(GetRegistryMutex());
        for (const std::unique_ptr<FileContext>& file : context.openFiles)
            if (IsWithin(*file, folder))
                inside.push_back(file.get());
    }
    for (FileContext* file : inside)
        CloseAndRemoveFile(context, *file);
}

// Whether an open file of this volume has the entry.
bool IsOpenInVolume(VolumeContext& context, StreamFileSpec& entry)
{
    const StreamFS::DirEntry* wanted = entry.GetDirEntry();
    if (wanted == nullptr)
        return false;
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::unique_ptr<FileContext>& file : context.openFiles)
        if (file->entry.GetDirEntry() == wanted)
            return true;
    return false;
}

// Whether the place of a new entry lies below a file: the nearest entry that exists on the way
// to it is not a folder. Only a folder holds entries.
bool LiesBelowAFile(VolumeContext& context, const StreamFileSpec& entry)
{
    for (std::string probe = StreamFS::GetParentPath(entry.GetPath());; probe = StreamFS::GetParentPath(probe)) {
        const StreamFileSpec found = ResolveVolumePath(context, probe);
        if (found.Exists())
            return !found.IsFolder();
        if (probe.empty())
            return false;
    }
}

// A bound file reads its host file: its size is the host file's, as its reads and its size
// property give.
uint64_t ContentSize(StreamFileSpec entry)
{
    if (!entry.IsBound())
        return entry.GetSize();
    StreamFS::StreamFileInfo info;
    entry.GetFileInfo(info);
    return FileSpec(info.sourcePath).GetSize();
}

// The path of the first entry on the way to the entry's place that does not exist yet: the
// entry itself, or the topmost folder a create would make on the way to it.
std::string FirstMissingOnTheWay(VolumeContext& context, const StreamFileSpec& entry)
{
    std::string missing = entry.GetPath();
    for (std::string probe = StreamFS::GetParentPath(missing); !probe.empty() && missing != probe;
         probe = StreamFS::GetParentPath(probe)) {
        if (ResolveVolumePath(context, probe).Exists())
            break;
        missing = probe;
    }
    return missing;
}

// A file at a fixed block lies on the medium, and never over what the volume's plan writes there itself.
void RefuseFixedPlacement(VolumeContext& context, uint32_t startBlock, uint64_t size)
{
    if (auto* impl = dynamic_cast<StreamFS::StreamVolume_Impl*>(context.volume->GetStreamImplementation().Get())) {
        const uint64_t sectors = StreamFS::BytesToSectors(size);
        impl->RefuseFixedPlacement(startBlock, sectors);
        // A stale plan's structures give way to the file; the flush plans again.
        if (StreamFS::ReleaseStalePlanUnder(*impl, startBlock, sectors))
            context.prepared = false;
        // What stays of the plan (the structures the last flush wrote) is never a file's.
        else if (StreamFS::MeetsPlannedStructure(*impl, startBlock, sectors))
            throw TovinException(Messages::VolNoCapacity).SetDetail("File extent overlaps the volume's own structures");
    }
}

// Runs a create that may be refused after it made its entry: a refusal leaves nothing, no entry
// and no folder made on the way to it.
template <class Make> void MakeOrLeaveNothing(VolumeContext& context, const StreamFileSpec& entry, Make&& make)
{
    const std::string made = FirstMissingOnTheWay(context, entry);
    try {
        make();
    } catch (...) {
        try {
            StreamFileSpec left = ResolveVolumePath(context, made);
            if (left.Exists() && !left.IsRoot())
                left.Delete();
        } catch (...) {
        }
        throw;
    }
}

int32_t GetEntryInfo(VolumeContext& context, const QS_String* path, uint16_t* type, uint64_t* value)
{
    if (context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    if (type == nullptr || value == nullptr)
        return QS_StorageError_InvalidParameter;
    const StreamFileSpec entry = ResolveVolumePath(context, QsString::ToString(path));
    if (!entry.Exists())
        return QS_StorageError_FileNotFound;
    if (entry.IsFolder() && !entry.TestEntryFlag()) {
        *type = 2;
        *value = CountChildren(entry);
    } else {
        *type = 1;
        *value = ContentSize(entry);
    }
    return 0;
}

int32_t GetEntry(VolumeContext& context, const QS_String* folder, int32_t index, uint32_t* length, QS_String* name)
{
    if (context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    const StreamFileSpec entry = ResolveVolumePath(context, QsString::ToString(folder));
    if (!entry.Exists() || !entry.IsFolder())
        return QS_StorageError_FolderNotFound;
    if (index < 0)
        return QS_StorageError_InvalidIndex;
    const FolderSpec spec(entry);
    int32_t count = 0;
    for (FolderSpec::Iterator it = spec.Begin(), end = spec.End(); it != end; ++it, ++count)
        if (count == index)
            return QsString::AssignFromString(name, ListedPath(context, StreamFileSpec(*it)), length);
    return QS_StorageError_InvalidIndex;
}

int32_t CreateEntry(VolumeContext& context, const QS_String* path, const uint16_t* type, const uint32_t* flags)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (type == nullptr || flags == nullptr)
        return QS_StorageError_InvalidParameter;
    const std::string text = QsString::ToString(path);
    StreamFileSpec entry = ResolveNewVolumePath(context, text);
    if (entry.Exists()) {
        if ((*flags & kReplace) == 0)
            return QS_StorageError_FileExists;
        // A folder replaced goes with all it holds, as a delete with its contents takes it. A source of
        // a mirror outside it refuses that before any file below it is closed.
        if (entry.IsFolder()) {
            StreamFS::RefuseDeleteOfMirrorSource(*entry.GetDirEntry());
            CloseFilesWithin(context, entry);
        }
        entry.Delete();
    }
    // A missing parent is reported before the test that it is a folder.
    if ((*flags & kMakeParents) == 0) {
        const StreamFileSpec parent = ResolveVolumePath(context, StreamFS::GetParentPath(entry.GetPath()));
        if (!parent.Exists())
            return QS_StorageError_InvalidOperation;
        if (!parent.IsFolder())
            throw TovinException(QS_SOURCE_FILE, __LINE__);
    } else if (LiesBelowAFile(context, entry)) {
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    }
    int32_t status = 0;
    try {
        status = context.planner->CreateFileOrFolder(entry, *context.volume, static_cast<uint8_t>(*type));
    } catch (...) {
        MarkModified(context);
        throw;
    }
    MarkModified(context);
    return status;
}

int32_t CreateEntryFromHost(VolumeContext& context, const QS_String* path, const QS_String* hostPath,
                            const uint32_t* flags)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (flags == nullptr)
        return QS_StorageError_InvalidParameter;
    if (!context.hostEntries)
        RefreshTrackList(context);
    const FileSpec host(QsString::ToString(hostPath));
    StreamFileSpec entry = ResolveNewVolumePath(context, QsString::ToString(path));
    if (!host.Exists())
        return QS_StorageError_InvalidParameter;
    if ((*flags & kMakeParents) == 0 && !entry.IsRoot() && !entry.GetParent().Exists())
        return QS_StorageError_FolderNotFound;
    if (!entry.Exists() && LiesBelowAFile(context, entry))
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    int32_t status = 0;
    try {
        if (host.IsFolder() && !host.IsAlias()) {
            if (entry.Exists() && !entry.IsFolder())
                return QS_StorageError_FileExists;
            status = context.planner->AddFolderFromHostFolder(host, entry, *context.volume,
                                                              static_cast<uint8_t>(*flags), 0);
        } else {
            if (entry.Exists()) {
                if (entry.IsFolder())
                    return QS_StorageError_FolderExists;
                if ((*flags & kReplace) == 0)
                    return QS_StorageError_FileExists;
                entry.Delete();
            }
            status =
                context.planner->AddFileFromHostFile(host, entry, *context.volume, static_cast<uint8_t>(*flags), 0);
        }
    } catch (...) {
        context.hostEntries = true;
        MarkModified(context);
        throw;
    }
    context.hostEntries = true;
    MarkModified(context);
    return status;
}

int32_t DeletePartOfEntry(VolumeContext& context, const QS_String* path, uint32_t first, uint32_t last)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (first > last)
        return QS_StorageError_InvalidParameter;
    StreamFileSpec entry = ResolveVolumePath(context, QsString::ToString(path));
    if (!entry.Exists())
        return QS_StorageError_FileNotFound;
    if (entry.IsFolder() || uint64_t(last) > (entry.GetSize() + 2047) / 2048)
        return QS_StorageError_InvalidParameter;
    entry.DeletePart(first, last);
    MarkModified(context);
    return 0;
}

// Takes a file out of its folder while its replacement is made, so that a replacement the volume
// refuses leaves it whole where it was; once the replacement is made, the file goes as a delete
// takes it. The file keeps its extents meanwhile: the replacement is laid beside it.
class AsideWhileReplaced
{
public:
    explicit AsideWhileReplaced(const StreamFileSpec& file)
        : file(file), entry(this->file.GetDirEntry()), parent(entry->GetParent())
    {
        parent->DetachChild(entry);
    }
    AsideWhileReplaced(const AsideWhileReplaced&) = delete;
    AsideWhileReplaced& operator=(const AsideWhileReplaced&) = delete;
    ~AsideWhileReplaced()
    {
        if (entry == nullptr)
            return;
        try {
            entry->Rename(entry->Name, parent);
        } catch (...) {
            // Its place was taken after all: it goes, as the replace would have taken it.
            try {
                Delete();
            } catch (...) {
            }
        }
    }

    void Delete()
    {
        StreamFS::DirEntry* going = entry;
        entry = nullptr;
        // Back in the folder under a name no entry has, so that the delete finds it there.
        std::u16string name = u"\x01replaced";
        while (parent->FindNamedChild(name, true) != nullptr)
            name += u'~';
        going->Rename(name, parent);
        file.Delete();
    }

private:
    StreamFileSpec file; // the file itself, whatever the caller names next
    StreamFS::DirEntry* entry;
    StreamFS::DirEntry* parent;
};

// Makes the file at the entry's path with `make`. A file there is set aside meanwhile (`again`
// resolves the path afresh once it is): a refusal leaves nothing new and the old file back whole,
// and only a new file made deletes the old one.
template <class Again, class Make>
void ReplaceOrKeep(VolumeContext& context, StreamFileSpec& entry, Again&& again, Make&& make)
{
    std::optional<AsideWhileReplaced> old;
    if (entry.Exists()) {
        // A file a mirror reads cannot go, so the replace is refused before anything is made.
        StreamFS::RefuseDeleteOfMirrorSource(*entry.GetDirEntry());
        old.emplace(entry);
        entry = again();
    }
    MakeOrLeaveNothing(context, entry, make);
    if (old)
        old->Delete();
}

int32_t CreateMirrorFile(VolumeContext& context, const QS_String* mirrorPath, const QS_String* sourcePath,
                         uint32_t count, const QS_MirrorExtent* extents, const uint32_t* flags)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (flags == nullptr)
        return QS_StorageError_InvalidParameter;
    const uint32_t fileSystems = context.planner->GetFileSystemFlags();
    if (FormatTypeHasCdBits(static_cast<uint8_t>(fileSystems)) || !FormatTypeHasHighDensityBits(fileSystems))
        return QS_StorageError_InvalidOperation;
    StreamFileSpec source = ResolveVolumePath(context, QsString::ToString(sourcePath));
    if (!source.Exists())
        return QS_StorageError_FileNotFound;
    if (source.IsFolder())
        return QS_StorageError_InvalidOperation;
    StreamFileSpec mirror = ResolveNewVolumePath(context, QsString::ToString(mirrorPath));
    if (mirror.Exists()) {
        if (mirror.IsFolder())
            return QS_StorageError_InvalidOperation;
        if ((*flags & kReplace) == 0)
            return QS_StorageError_FileExists;
        // A file is no mirror of itself: the replace would delete the source.
        if (mirror.GetDirEntry() == source.GetDirEntry())
            return QS_StorageError_InvalidParameter;
    }
    std::vector<StreamFS::MirrorFileExtent> list;
    if (extents != nullptr)
        for (uint32_t i = 0; i < count; ++i)
            list.push_back({extents[i].startBlock, extents[i].length});
    ReplaceOrKeep(
        context, mirror, [&] { return ResolveNewVolumePath(context, QsString::ToString(mirrorPath)); },
        [&] { mirror.CreateMirrorFile(source, extents == nullptr ? 0 : count, list.empty() ? nullptr : list.data()); });
    // A new entry: a plan made before it would not name it.
    context.prepared = false;
    return 0;
}

int32_t SetBootable(VolumeContext& context, const QS_String* bootImage, const uint32_t* bootType, uint64_t loadSize)
{
    if (!context.volume)
        return QS_StorageError_InvalidOperation;
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    const std::string path = QsString::ToString(bootImage);
    uint32_t volumeType = 0;
    if (const int32_t status = MapBootTypeToVolume(bootType, &volumeType))
        return status;
    // Whole 512-byte sectors, without wrapping: a count too large for the record stays too large.
    const uint64_t sectors = loadSize / 512 + (loadSize % 512 != 0 ? 1 : 0);
    context.volume->AddBootable(path, volumeType, static_cast<uint32_t>(std::min<uint64_t>(sectors, 0xFFFFFFFFu)),
                                kLoadSegment);
    // The boot record and catalog are laid out by the plan: one made before this is stale.
    context.prepared = false;
    return 0;
}

int32_t CreateFileFromStream(VolumeContext& context, const QS_String* path, const uint64_t* size,
                             QS_ReadCallback callback, void* callbackContext, const uint32_t* flags)
{
    if (context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    if (flags == nullptr)
        return QS_StorageError_InvalidParameter;
    if (!context.hostEntries)
        RefreshTrackList(context);
    StreamFileSpec entry = ResolveNewVolumePath(context, QsString::ToString(path), true);
    if (!entry.Exists()) {
        if ((*flags & kMakeParents) == 0 && !entry.IsRoot() && !entry.GetParent().Exists())
            return QS_StorageError_FolderNotFound;
        if (LiesBelowAFile(context, entry))
            throw TovinException(QS_SOURCE_FILE, __LINE__);
    } else {
        // Replacing means replacing a file: a folder (the root for a path without a separator)
        // is never deleted to make room.
        if ((*flags & kReplace) == 0 || entry.IsFolder())
            return QS_StorageError_FileExists;
    }
    DataSourceStream source(*size, callback, callbackContext);
    ReplaceOrKeep(
        context, entry, [&] { return ResolveNewVolumePath(context, QsString::ToString(path), true); },
        [&] { context.planner->AddFileFromDataSource(source, entry, *context.volume, 0); });
    context.hostEntries = true;
    MarkModified(context);
    return 0;
}

int32_t DefineFile(VolumeContext& context, const QS_String* path, uint64_t size, uint32_t startBlock)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (!context.hostEntries)
        RefreshTrackList(context);
    StreamFileSpec entry = ResolveNewVolumePath(context, QsString::ToString(path), true);
    if (entry.Exists())
        return QS_StorageError_FileExists;
    if (LiesBelowAFile(context, entry))
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    RefuseFixedPlacement(context, startBlock, size);
    // A definition the volume refuses (an area it cannot lay the file over) leaves nothing.
    MakeOrLeaveNothing(context, entry, [&] { entry.DefineFile(size, startBlock, 2048); });
    context.hostEntries = true;
    MarkModified(context);
    return 0;
}

int32_t DeleteEntry(VolumeContext& context, const QS_String* path, const uint32_t* options)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    if (options == nullptr)
        return QS_StorageError_InvalidParameter;
    StreamFileSpec entry = ResolveVolumePath(context, QsString::ToString(path));
    if (!entry.Exists())
        return QS_StorageError_FileNotFound;
    if (entry.IsFolder()) {
        if ((*options & kDeleteContents) != 0) {
            // Refused before any file below is closed, so a refusal leaves every handle open.
            StreamFS::RefuseDeleteOfMirrorSource(*entry.GetDirEntry());
            CloseFilesWithin(context, entry);
            FolderSpec(entry).DeleteContents(true);
        }
        if (HasAnyChild(entry))
            return QS_StorageError_InvalidOperation;
    }
    entry.Delete();
    MarkModified(context);
    return 0;
}

int32_t BindFileToPath(VolumeContext& context, const QS_String* path, const QS_String* hostPath)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    // The look-up compares known paths; this volume's own are read afresh under its mutex.
    RefreshOpenFilePaths(context);
    const FileSpec host(QsString::ToString(hostPath));
    const std::string text = QsString::ToString(path);
    StreamFileSpec entry = ResolveNewVolumePath(context, text);
    if (entry.Exists()) {
        if (entry.IsFolder())
            return QS_StorageError_InvalidOperation;
        if (FindFileContextByPath(text) != nullptr || FindFileContextByPath(entry.GetPath()) != nullptr ||
            IsOpenInVolume(context, entry))
            return QS_StorageError_InvalidOperation;
    }
    const bool existed = entry.Exists();
    // Binding a missing path makes a file there, and only a folder holds entries.
    if (!existed && LiesBelowAFile(context, entry))
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    entry.Bind(host);
    // Binding a path that named nothing makes a new entry.
    if (!existed)
        context.prepared = false;
    return 0;
}

int32_t UnbindFile(VolumeContext& context, const QS_String* path)
{
    if (const int32_t status = CheckEditable(context))
        return status;
    // The look-up compares known paths; this volume's own are read afresh under its mutex.
    RefreshOpenFilePaths(context);
    const std::string text = QsString::ToString(path);
    StreamFileSpec entry = ResolveVolumePath(context, text);
    if (!entry.Exists())
        return 0;
    if (FindFileContextByPath(text) != nullptr || FindFileContextByPath(entry.GetPath()) != nullptr ||
        IsOpenInVolume(context, entry))
        return QS_StorageError_InvalidOperation;
    // Only a bound file is unbound: any other entry (a folder, the root, a file read from the
    // medium or made from a stream or a host file) stays as it is.
    if (!entry.IsBound())
        return 0;
    entry.Unbind();
    // An entry that the bind made goes with the unbind.
    if (!entry.Exists())
        context.prepared = false;
    return 0;
}

// Runs a volume body with the context found and its mutex held.
template <class Body> int32_t OnVolume(QS_Volume* handle, Body&& body)
{
    LockedVolume context(FindVolumeContextForHandle(handle));
    if (!context)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&] { return body(*context); });
}

} // namespace

int32_t CreateFileAtBlockBody(VolumeContext& context, const QS_String* path, uint32_t startBlock, uint64_t size,
                              BlockReadCallback callback, void* callbackContext)
{
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    StreamFileSpec entry = ResolveNewVolumePath(context, QsString::ToString(path), true);
    if (entry.Exists())
        return QS_StorageError_FileExists;
    if (LiesBelowAFile(context, entry))
        throw TovinException(QS_SOURCE_FILE, __LINE__);
    // Block 0 asks for no fixed place.
    if (startBlock != 0)
        RefuseFixedPlacement(context, startBlock, size);
    CountedPtr<rt_stream> source(new callback_rt_stream(callback, callbackContext));
    MakeOrLeaveNothing(context, entry, [&] { entry.CreateFromStream(source, size, startBlock, 2048, 0); });
    MarkModified(context);
    return 0;
}

} // namespace Api

using namespace Api;

extern "C" int32_t QS_Volume_GetEntryInfo(QS_Volume* volume, QS_String* path, uint16_t* entryType,
                                          uint64_t* sizeOrCount)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_GetEntryInfo(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(path),
                     uint32_t(Peek(entryType)), static_cast<uint32_t>(Peek(sizeOrCount)));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        const int32_t status =
            OnVolume(volume, [&](VolumeContext& context) { return GetEntryInfo(context, path, entryType, sizeOrCount); });
        if (entryType != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 2, entryType, kDumpOut);
        if (sizeOrCount != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 8, sizeOrCount, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Volume_GetEntry(QS_Volume* volume, QS_String* folder, int32_t index, uint32_t* length,
                                      QS_String* name)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_GetEntry(0x%08x, 0x%08x, %d, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(folder),
                     static_cast<int>(index), PointerArg(length), PointerArg(name));
        DumpStringText(LogCategory::Volume, folder, kDumpIn);
        const int32_t status = OnVolume(volume, [&](VolumeContext& context) -> int32_t {
            if (length == nullptr || name == nullptr)
                return QS_StorageError_InvalidParameter;
            return GetEntry(context, folder, index, length, name);
        });
        if (length != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 4, length, kDumpOut);
        DumpStringText(LogCategory::Volume, name, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Volume_CreateEntry(QS_Volume* volume, QS_String* path, uint16_t* entryType, uint32_t* flags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_CreateEntry(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(path),
                     uint32_t(Peek(entryType)), Peek(flags));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) { return CreateEntry(context, path, entryType, flags); });
    });
}

extern "C" int32_t QS_Volume_CreateEntryFromHD(QS_Volume* volume, QS_String* path, QS_String* hostPath,
                                               uint32_t* flags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_CreateEntryFromHD(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume),
                     PointerArg(path), PointerArg(hostPath), Peek(flags));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        DumpStringText(LogCategory::Volume, hostPath, kDumpIn);
        return OnVolume(volume,
                        [&](VolumeContext& context) { return CreateEntryFromHost(context, path, hostPath, flags); });
    });
}

extern "C" int32_t QS_Volume_CreateFileFromStream(QS_Volume* volume, QS_String* path, uint64_t* size,
                                                  QS_ReadCallback callback, void* context, uint32_t* flags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_CreateFileFromStream(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                     PointerArg(volume), PointerArg(path), static_cast<uint32_t>(Peek(size)),
                     PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context), Peek(flags));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        LockedVolume found(FindVolumeContextForHandle(volume));
        // Checked before the state: a file of no bytes, or one nothing can deliver, is no file.
        if (!found || size == nullptr || *size == 0 || callback == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        return TranslatedBody(
            [&] { return CreateFileFromStream(*found, path, size, callback, context, flags); });
    });
}

extern "C" int32_t QS_Volume_DefineFile(QS_Volume* volume, QS_String* path, uint64_t size, uint32_t startBlock)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_DefineFile(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(path),
                     static_cast<uint32_t>(size), startBlock);
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) { return DefineFile(context, path, size, startBlock); });
    });
}

extern "C" int32_t QS_Volume_DeleteEntry(QS_Volume* volume, QS_String* path, uint32_t* options)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_DeleteEntry(0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(path),
                     Peek(options));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) { return DeleteEntry(context, path, options); });
    });
}

extern "C" int32_t QS_Volume_DeletePartOfEntry(QS_Volume* volume, QS_String* path, uint32_t firstBlock,
                                               uint32_t lastBlock)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_DeletePartOfEntry(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume),
                     PointerArg(path), firstBlock, lastBlock);
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        return OnVolume(volume,
                        [&](VolumeContext& context) { return DeletePartOfEntry(context, path, firstBlock, lastBlock); });
    });
}

extern "C" int32_t QS_Volume_CreateMirrorFile(QS_Volume* volume, QS_String* mirrorPath, QS_String* sourcePath,
                                              uint32_t extentCount, const QS_MirrorExtent* extents, uint32_t* flags)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_CreateMirrorFile(0x%08x, 0x%08x, 0x%08x, %u, 0x%08x, %u)", PointerArg(volume),
                     PointerArg(mirrorPath), PointerArg(sourcePath), extentCount, PointerArg(extents), Peek(flags));
        DumpStringText(LogCategory::Volume, mirrorPath, kDumpIn);
        DumpStringText(LogCategory::Volume, sourcePath, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) {
            return CreateMirrorFile(context, mirrorPath, sourcePath, extentCount, extents, flags);
        });
    });
}

extern "C" int32_t QS_Volume_SetBootable(QS_Volume* volume, QS_String* bootImage, uint32_t* bootType,
                                         uint64_t loadSize)
{
    return RunExport([&] {
        // The call line shows the address of the export's own copy of the path record.
        QS_String copy{};
        if (bootImage != nullptr)
            copy = *bootImage;
        ApiCallTrace("QS_Volume_SetBootable(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(&copy),
                     Peek(bootType), static_cast<uint32_t>(loadSize));
        DumpStringText(LogCategory::Volume, bootImage, kDumpIn);
        return OnVolume(volume,
                        [&](VolumeContext& context) { return SetBootable(context, bootImage, bootType, loadSize); });
    });
}

extern "C" int32_t QS_Volume_BindFileToPath(QS_Volume* volume, QS_String* path, QS_String* hostPath,
                                            uint32_t* reserved)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_BindFileToPath(0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(volume),
                     PointerArg(path), PointerArg(hostPath), Peek(reserved));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        DumpStringText(LogCategory::Volume, hostPath, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) { return BindFileToPath(context, path, hostPath); });
    });
}

extern "C" int32_t QS_Volume_UnbindFile(QS_Volume* volume, QS_String* path, uint32_t* reserved)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_UnbindFile(0x%08x, 0x%08x, 0x%08x)", PointerArg(volume), PointerArg(path),
                     Peek(reserved));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        return OnVolume(volume, [&](VolumeContext& context) { return UnbindFile(context, path); });
    });
}

extern "C" int32_t QS_Volume_GetEntryProperty(QS_Volume* volume, QS_String* path, uint32_t* propertyId,
                                              uint32_t bufferSize, void* buffer, uint32_t* length, uint32_t reserved1,
                                              uint32_t reserved2, void* reserved3, void* reserved4)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_GetEntryProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, "
                     "0x%08x, 0x%08x)",
                     PointerArg(volume), PointerArg(path), Peek(propertyId), bufferSize, PointerArg(buffer),
                     PointerArg(length), reserved1, reserved2, PointerArg(reserved3), PointerArg(reserved4));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        const int32_t status = [&]() -> int32_t {
            LockedVolume context(FindVolumeContextForHandle(volume));
            QS_File temporary{0};
            const uint32_t mode = kFileModeRead;
            if (const int32_t opened = OpenFileBody(volume, path, &mode, &temporary))
                return opened;
            const int32_t property = QS_File_GetProperty(&temporary, propertyId, bufferSize, buffer, length,
                                                         reserved1, reserved2, reserved3, reserved4);
            const int32_t closed = CloseFileBody(&temporary);
            return property != 0 ? property : closed;
        }();
        if (status == 0 && buffer != nullptr)
            ApiDumpBuffer(LogCategory::Volume, length != nullptr && *length < bufferSize ? *length : bufferSize,
                          buffer, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Volume_SetEntryProperty(QS_Volume* volume, QS_String* path, uint32_t* propertyId,
                                              uint32_t valueSize, const void* value, uint32_t reserved1,
                                              int32_t reserved2, void* reserved3)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_SetEntryProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                     PointerArg(volume), PointerArg(path), Peek(propertyId), valueSize, PointerArg(value), reserved1,
                     uint32_t(reserved2), PointerArg(reserved3));
        DumpStringText(LogCategory::Volume, path, kDumpIn);
        if (value != nullptr)
            ApiDumpBuffer(LogCategory::Volume, valueSize, value, kDumpIn);
        LockedVolume context(FindVolumeContextForHandle(volume));
        // Every entry property that can be set changes the entry, which a read-only volume keeps.
        if (context && context->state != kVolumeStateNone && (context->accessFlags & 0x1) != 0)
            return int32_t(QS_StorageError_InvalidAccess);
        QS_File temporary{0};
        const uint32_t mode = kFileModeRead;
        if (const int32_t opened = OpenFileBody(volume, path, &mode, &temporary))
            return opened;
        const int32_t property =
            QS_File_SetProperty(&temporary, propertyId, valueSize, value, int32_t(reserved1), reserved2, reserved3);
        const int32_t closed = CloseFileBody(&temporary);
        return property != 0 ? property : closed;
    });
}
