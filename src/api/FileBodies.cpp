// Opening and closing files of a volume, their properties, and reading, writing and seeking
// through them. Several files of one volume may be open for writing, but only the current writer
// holds an open write channel; the others keep their position until they write again. A file whose
// entry was deleted neither reads nor writes any more (-97081); closing it succeeds.
#include <cstring>
#include <string>
#include <vector>

#include "core/ApiLog.h"
#include "api/ExportFrame.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "api/VolumeBody.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "Planners/dvdvideo/TitleSetReaders.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "streamfs/StreamFS_StreamFileChannel_Impl.h"
#include "streamfs/StreamFS_SystemUse.h"
#include "streamfs/StreamFileInfo.h"

namespace Api {

namespace {

namespace FileProperty {
constexpr uint32_t Path = 1;
constexpr uint32_t Size = 2;
constexpr uint32_t ModifyTime = 3;
constexpr uint32_t CreateTime = 4;
constexpr uint32_t FirstBlock = 20;
constexpr uint32_t CopyGeneration = 21;
constexpr uint32_t Position = 22;
constexpr uint32_t UdfPermissions = 23;
constexpr uint32_t ProDos = 24;
constexpr uint32_t Hfs = 25;
constexpr uint32_t Realtime = 26;
constexpr uint32_t Hidden = 27;
constexpr uint32_t CellStartSectors = 28;
constexpr uint32_t EntryFlag = 29;
constexpr uint32_t ContiguousWrites = 30;
} // namespace FileProperty

constexpr uint32_t kHiddenAttribute = 0x2;
constexpr uint32_t kCopyGenerationSize = 6;

// Sizes, times and channels come from the host file an entry is bound to; names, places and
// flags from the entry itself.
FileSpec ContentSpec(FileContext& file)
{
    if (file.entry.IsBound()) {
        StreamFS::StreamFileInfo info;
        file.entry.GetFileInfo(info);
        return FileSpec(info.sourcePath);
    }
    return file.entry;
}

bool HasUdfRevisionBit(uint32_t fileSystems)
{
    return (fileSystems & (0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000)) != 0;
}

FileChannel OpenChannel(VolumeContext& context, FileContext& file, uint32_t mode)
{
    FileChannel channel;
    if (mode == kFileModeRead && file.entry.IsBound())
        return ContentSpec(file).OpenFileChannel(FileSystem::kOpenRead);
    if (!context.planner)
        throw TovinException(Messages::VolBadParameter).SetDetail("No planner");
    context.planner->OpenFileChannel(channel, file.entry, mode);
    return channel;
}

int32_t GetFileProperty(FileContext& file, uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    VolumeContext& context = *file.volume;
    switch (id) {
    case FileProperty::Path:
        return CopyStringToBuffer(ListedPath(*file.volume, file.entry), static_cast<char*>(buffer), length, size);
    case FileProperty::Size:
        return PutFixed<uint64_t>(ContentSpec(file).GetSize(), size, buffer, length);
    case FileProperty::ModifyTime: {
        DateTime time;
        return PutFixed(ToClientTimeValue(ContentSpec(file).GetModifyTime(time)), size, buffer, length);
    }
    case FileProperty::CreateTime: {
        DateTime time;
        return PutFixed(ToClientTimeValue(ContentSpec(file).GetCreateTime(time)), size, buffer, length);
    }
    case FileProperty::FirstBlock:
        return PutFixed<uint32_t>(file.entry.GetLBA(), size, buffer, length);
    case FileProperty::CopyGeneration: {
        StreamFS::StreamFileInfo info;
        file.entry.GetFileInfo(info);
        uint8_t record[kCopyGenerationSize];
        std::memcpy(record, &info.cgmsInfo2, 2);
        std::memcpy(record + 2, &info.cgmsInfo, 4);
        *length = kCopyGenerationSize;
        if (size < kCopyGenerationSize)
            return QS_StorageError_BufferOverflow;
        std::memcpy(buffer, record, kCopyGenerationSize);
        return 0;
    }
    case FileProperty::Position:
        // A writer that handed its role on has no open channel: its place is the one it kept.
        return PutFixed<uint64_t>(file.channel.IsOpen() ? file.channel.GetPosition() : file.savedPosition, size,
                                  buffer, length);
    case FileProperty::UdfPermissions:
        if (!context.planner || !HasUdfRevisionBit(context.planner->GetFileSystemFlags()))
            return QS_StorageError_InvalidOperation;
        return PutFixed<uint32_t>(file.entry.GetUdfPermissions(), size, buffer, length);
    case FileProperty::Realtime:
        return PutFixed<uint32_t>(file.entry.GetRealtime() ? 1 : 0, size, buffer, length);
    case FileProperty::Hidden:
        return PutFixed<uint32_t>((file.entry.GetAttributes() & kHiddenAttribute) != 0 ? 1 : 0, size, buffer,
                                  length);
    case FileProperty::CellStartSectors:
        if (context.state != kVolumeStateMounted)
            return QS_StorageError_InvalidOperation;
    {
        std::vector<uint32_t> starts;
        // Records that cannot be read make the file no title-set information file.
        try {
            if (!ListVtsCellStartSectors(file.entry, starts))
                return QS_StorageError_InvalidFile;
        } catch (const TovinException& e) {
            LogAndTranslateTovinException(e);
            return QS_StorageError_InvalidFile;
        }
        *length = static_cast<uint32_t>(starts.size() * sizeof(uint32_t));
        if (size < *length)
            return QS_StorageError_BufferOverflow;
        if (!starts.empty())
            std::memcpy(buffer, starts.data(), *length);
        return 0;
    }
    case FileProperty::EntryFlag:
        return PutFixed<uint32_t>(file.entry.TestEntryFlag() && !file.entry.IsAlias() ? 1 : 0, size, buffer,
                                  length);
    default:
        return QS_StorageError_InvalidParameter;
    }
}

uint32_t MinimumSize(uint32_t id)
{
    switch (id) {
    case FileProperty::Path:
        return sizeof(QS_String);
    case FileProperty::Size:
    case FileProperty::ModifyTime:
    case FileProperty::CreateTime:
        return 8;
    case FileProperty::CopyGeneration:
        return kCopyGenerationSize;
    case FileProperty::UdfPermissions:
    case FileProperty::ProDos:
    case FileProperty::Realtime:
    case FileProperty::Hidden:
    case FileProperty::ContiguousWrites:
        return 4;
    case FileProperty::Hfs:
        return 12;
    default:
        return 0;
    }
}

int32_t SetContiguousWrites(VolumeContext& context, FileContext& file, uint32_t value)
{
    if (value != 1 || !context.target)
        return QS_StorageError_InvalidParameter;
    FormatTarget& target = *context.target;
    const uint32_t count = target.GetLayerCount();
    if (count == 0)
        return QS_StorageError_InvalidParameter;
    StreamFS::WriteRegionList regions;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = target.GetLayerStart(i + 1);
        const uint32_t end = i + 1 < count ? target.GetLayerStart(i + 2) : target.GetTargetCapacity();
        regions.push_back({start, end});
    }
    return file.entry.SetContiguousWrites(&regions) ? 0 : QS_StorageError_InvalidOperation;
}

int32_t SetFileProperty(FileContext& file, uint32_t id, uint32_t size, const void* value)
{
    VolumeContext& context = *file.volume;
    const uint32_t minimum = MinimumSize(id);
    if (minimum == 0 || size < minimum)
        return QS_StorageError_InvalidParameter;
    // Every property set changes the entry or the tree, which a volume mounted read only refuses as
    // it refuses a create.
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    switch (id) {
    case FileProperty::Path: {
        const std::string path = QsString::ToString(static_cast<const QS_String*>(value));
        file.entry.Rename(ResolveVolumePath(context, path));
        break;
    }
    case FileProperty::Size:
        // A larger size names bytes that nothing has put there (a write through a handle appends
        // at the file's end, and grows it as it goes): the flush would read them from past the
        // source, or list sectors it never wrote. Only a cut is taken.
        if (ReadValue<uint64_t>(value) > file.entry.GetSize())
            return QS_StorageError_InvalidParameter;
        file.entry.SetSize(ReadValue<uint64_t>(value));
        break;
    case FileProperty::ModifyTime: {
        DateTime time;
        file.entry.SetModifyTime(ConvertTimeValue(time, static_cast<const QS_TimeValue*>(value)));
        break;
    }
    case FileProperty::CreateTime: {
        DateTime time;
        file.entry.SetCreateTime(ConvertTimeValue(time, static_cast<const QS_TimeValue*>(value)));
        break;
    }
    case FileProperty::CopyGeneration: {
        // A 16-bit word, then four bytes: the entry keeps them as its two CGMS words.
        StreamFS::CgmsInfo record{};
        const auto* bytes = static_cast<const uint8_t*>(value);
        std::memcpy(&record.value2, bytes, 2);
        std::memcpy(&record.value, bytes + 2, 4);
        file.entry.SetCgmsInfo(record);
        // A file with copy-management values turns on the video-recording attributes, the only
        // place a UDF volume stores them.
        if (context.volume)
            context.volume->GetVolumeParmsPtr()->identity.udfVideoRecording = 1;
        break;
    }
    case FileProperty::UdfPermissions:
        file.entry.SetUdfPermissions(ReadValue<uint32_t>(value));
        break;
    case FileProperty::ProDos: {
        StreamFS::ProDOSExtension record{};
        std::memcpy(&record, value, sizeof record < 4 ? sizeof record : 4);
        file.entry.SetProDOSExtension(record);
        break;
    }
    case FileProperty::Hfs: {
        StreamFS::HFSExtension record{};
        std::memcpy(&record, value, sizeof record < 12 ? sizeof record : 12);
        file.entry.SetHFSExtension(record);
        break;
    }
    case FileProperty::Realtime:
        file.entry.SetRealtime(ReadValue<uint32_t>(value) != 0);
        break;
    case FileProperty::Hidden: {
        const uint32_t attributes = file.entry.GetAttributes();
        file.entry.SetAttributes(ReadValue<uint32_t>(value) != 0 ? attributes | kHiddenAttribute
                                                                 : attributes & ~kHiddenAttribute);
        break;
    }
    case FileProperty::ContiguousWrites:
        return SetContiguousWrites(context, file, ReadValue<uint32_t>(value));
    default:
        return QS_StorageError_InvalidParameter;
    }
    MarkModified(context);
    return 0;
}

} // namespace

namespace {

// Every other writer lets go of its write channel, keeping its place: the volume is never asked
// for two write channels at once, whichever file last held the role.
void ParkOtherWriters(VolumeContext& context, const FileContext* keep)
{
    for (const std::unique_ptr<FileContext>& other : context.openFiles) {
        if (other.get() == keep || other->mode != kFileModeWrite)
            continue;
        if (!other->channel.IsNull() && other->channel.IsOpen()) {
            other->savedPosition = other->channel.GetPosition();
            other->channel.Close();
        }
    }
}

} // namespace

void SwitchCurrentWriter(FileContext& file)
{
    VolumeContext& context = *file.volume;
    // The role can come back to a writer without its channel (an older writer, when the newer one
    // closed): it opens one.
    if (context.currentWriter == file.handleNumber && !file.channel.IsNull() && file.channel.IsOpen())
        return;
    ParkOtherWriters(context, &file);
    FileChannel channel = OpenChannel(context, file, kFileModeWrite);
    // A stream volume's write channel appends at the file's end, which already holds what the
    // file wrote before: its position starts at 0 there, and seeking on would leave a hole. A
    // channel that opens at the start of the file's data is moved to where the file stopped.
    if (channel.GetPosition() == 0 && channel.GetSize() < file.savedPosition)
        channel.Seek(file.savedPosition);
    file.channel = channel;
    context.currentWriter = file.handleNumber;
}

FileContext* FindFileContextByPath(const std::string& path)
{
    return GetHandleRegistries().FindFileContextByPath(path);
}

int32_t OpenFileBody(QS_Volume* handle, const QS_String* path, const uint32_t* mode, QS_File* out)
{
    LockedVolume context(FindVolumeContextForHandle(handle));
    if (!context || mode == nullptr || out == nullptr)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&]() -> int32_t {
        if (context->state == kVolumeStateNone)
            return QS_StorageError_InvalidOperation;
        if (*mode == kFileModeWrite) {
            if ((context->accessFlags & (0x4 | 0x8)) == 0)
                return QS_StorageError_InvalidAccess;
            if (context->planner && context->planner->HoldsStaleLayout())
                return QS_StorageError_InvalidOperation;
            if (context->hostEntries)
                return QS_StorageError_FileDefinitionPending;
        } else if (*mode != kFileModeRead) {
            return QS_StorageError_InvalidParameter;
        }
        const std::string text = QsString::ToString(path);
        StreamFileSpec entry = ResolveVolumePath(*context, text);
        if (entry.Exists()) {
            // Only a file takes bytes. A bound file reads its host file, which a volume never
            // writes into, and bytes written to the entry would never read back.
            if (*mode == kFileModeWrite && (entry.IsFolder() || entry.IsBound()))
                return QS_StorageError_InvalidOperation;
            if (*mode == kFileModeWrite && (entry.GetSize() & 0x7FF) != 0)
                return QS_StorageError_InvalidOperation;
        } else {
            if (*mode == kFileModeRead)
                return QS_StorageError_FileNotFound;
            uint16_t type = 1;
            uint32_t flags = 0x1;
            const int32_t created = QS_Volume_CreateEntry(handle, const_cast<QS_String*>(path), &type, &flags);
            if (created != 0)
                return created;
            entry = ResolveVolumePath(*context, text);
            if (!entry.Exists())
                return QS_StorageError_FatalError;
        }
        // A new writer takes the role before its channel opens: the writer that loses it keeps its
        // place and closes its channel first, so that the volume is never asked for two write
        // channels at once.
        if (*mode == kFileModeWrite) {
            ParkOtherWriters(*context, nullptr);
            context->currentWriter = 0;
        }
        auto file = std::make_unique<FileContext>();
        file->entry = entry;
        file->volume = context.get();
        file->channel = OpenChannel(*context, *file, *mode);
        file->mode = *mode;
        // Known from the start: look-ups by path from other volumes read it.
        file->knownPath = KnownPathOf(file->entry);
        FileContext& opened = *file;
        {
            CommonMutexLock lock(GetRegistryMutex());
            file->handleNumber = AllocateFileHandleId();
            AddFileContext(*context, std::move(file));
        }
        out->handle = opened.handleNumber;
        if (*mode == kFileModeWrite) {
            context->currentWriter = opened.handleNumber;
            MarkModified(*context);
        }
        return 0;
    });
}

int32_t CloseFileBody(QS_File* handle)
{
    LockedFile file(handle);
    if (!file)
        return QS_StorageError_InvalidParameter;
    return TranslatedBody([&]() -> int32_t {
        CloseAndRemoveFile(file.Volume(), *file);
        handle->handle = 0;
        return 0;
    });
}

} // namespace Api

using namespace Api;

extern "C" int32_t QS_Volume_OpenFile(QS_Volume* volume, QS_String* path, uint32_t* mode, QS_File* file)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_OpenFile(0x%08x, 0x%08x, %d, 0x%08x)", PointerArg(volume), PointerArg(path),
                     static_cast<int>(Peek(mode)), PointerArg(file));
        if (path != nullptr && path->buffer != nullptr && path->size != 0)
            ApiDumpBuffer(LogCategory::File, static_cast<uint32_t>(path->size), path->buffer, kDumpIn);
        return OpenFileBody(volume, path, mode, file);
    });
}

extern "C" int32_t QS_File_Close(QS_File* file)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_Close(0x%08x)", PointerArg(file));
        return CloseFileBody(file);
    });
}

extern "C" int32_t QS_File_GetProperty(QS_File* file, uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                                       uint32_t* length, uint32_t, uint32_t, void*, void*)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_GetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)", PointerArg(file),
                     Peek(propertyId), bufferSize, PointerArg(buffer), PointerArg(length));
        LockedFile open(file);
        if (!open || propertyId == nullptr || buffer == nullptr || length == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        const int32_t status =
            TranslatedBody([&] { return GetFileProperty(*open, *propertyId, bufferSize, buffer, length); });
        ApiDumpBuffer(LogCategory::Volume, *length < bufferSize ? *length : bufferSize, buffer, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_File_SetProperty(QS_File* file, uint32_t* propertyId, uint32_t valueSize, const void* value,
                                       int32_t reserved1, int32_t reserved2, void* reserved3)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_SetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                     PointerArg(file), Peek(propertyId), valueSize, PointerArg(value), uint32_t(reserved1),
                     uint32_t(reserved2), PointerArg(reserved3));
        if (value != nullptr)
            ApiDumpBuffer(LogCategory::Volume, valueSize, value, kDumpIn);
        LockedFile open(file);
        if (!open || propertyId == nullptr || value == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        const int32_t status =
            TranslatedBody([&] { return SetFileProperty(*open, *propertyId, valueSize, value); });
        // A new path renames the entry, and with it every open file of that entry or below it.
        RefreshOpenFilePathsAfterRename(open.Volume(), *open);
        return status;
    });
}

extern "C" int32_t QS_File_Read(QS_File* file, uint32_t* count, void* buffer, uint32_t* bytesRead)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_Read(0x%08x, %d, 0x%08x, 0x%08x)", PointerArg(file), static_cast<int>(Peek(count)),
                     PointerArg(buffer), PointerArg(bytesRead));
        const int32_t status = [&]() -> int32_t {
            if (count == nullptr || buffer == nullptr || bytesRead == nullptr)
                return QS_StorageError_InvalidParameter;
            LockedFile open(file);
            if (!open)
                return QS_StorageError_InvalidParameter;
            return TranslatedBody([&]() -> int32_t {
                if (open->mode != kFileModeRead)
                    return QS_StorageError_InvalidOperation;
                // The sectors of a deleted entry may hold another file's bytes by now.
                if (!open->entry.Exists())
                    return QS_StorageError_FileNotFound;
                uint64_t done = 0;
                // At the end a read delivers nothing, which is no failure.
                if (open->channel.GetPosition() >= open->channel.GetSize()) {
                    *bytesRead = 0;
                    return 0;
                }
                open->channel.Read(buffer, *count, done);
                *bytesRead = static_cast<uint32_t>(done);
                return 0;
            });
        }();
        if (bytesRead != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 4, bytesRead, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_File_Write(QS_File* file, uint32_t* count, const void* buffer, uint32_t* bytesWritten)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_Write(0x%08x, %d, 0x%08x, 0x%08x)", PointerArg(file), static_cast<int>(Peek(count)),
                     PointerArg(buffer), PointerArg(bytesWritten));
        const int32_t status = [&]() -> int32_t {
            if (count == nullptr || buffer == nullptr || bytesWritten == nullptr)
                return QS_StorageError_InvalidParameter;
            LockedFile open(file);
            if (!open)
                return QS_StorageError_InvalidParameter;
            try {
                if (open->mode != kFileModeWrite)
                    return QS_StorageError_InvalidOperation;
                // A deleted entry's writer is detached: its sectors are free for other files.
                if (!open->entry.Exists())
                    return QS_StorageError_FileNotFound;
                SwitchCurrentWriter(*open);
                open->channel.Write(buffer, *count);
                *bytesWritten = *count;
                MarkModified(open.Volume());
                return 0;
            } catch (const TovinException& exception) {
                if (exception.GetNumber() == -10003)
                    return QS_StorageError_NotEnoughFreeStorage;
                return LogAndTranslateTovinException(exception);
            } catch (...) {
                return QS_StorageError_FatalError;
            }
        }();
        if (bytesWritten != nullptr)
            ApiDumpBuffer(LogCategory::Volume, 4, bytesWritten, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_File_Seek(QS_File* file, uint64_t* position)
{
    return RunExport([&] {
        ApiCallTrace("QS_File_Seek(0x%08x, %u)", PointerArg(file), static_cast<uint32_t>(Peek(position)));
        if (position == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        LockedFile open(file);
        if (!open)
            return int32_t(QS_StorageError_InvalidParameter);
        return TranslatedBody([&]() -> int32_t {
            if (open->mode != kFileModeRead)
                return QS_StorageError_InvalidOperation;
            open->channel.Seek(*position);
            return 0;
        });
    });
}
