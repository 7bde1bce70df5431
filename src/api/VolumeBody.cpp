#include "api/VolumeBody.h"

#include <cstring>

#include "core/ApiLog.h"
#include "api/DeviceSet.h"
#include "core/StatusTranslation.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileException.h"
#include "filesystem/FilePath.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_Utilities.h"

namespace Api {

namespace {

// One process-wide counter of file handle numbers, guarded by the registry mutex.
uint32_t fileHandleCounter = 1;

[[noreturn]] void ThrowBadParameter(const char* detail)
{
    throw TovinException(Messages::VolBadParameter).SetDetail(detail);
}

} // namespace

LockedFile::LockedFile(const QS_File* handle)
    : lock([&]() -> CommonMutex* {
          FileContext* found =
              handle == nullptr ? nullptr : FindFileContext(static_cast<int32_t>(handle->handle), owner);
          file = found;
          return VolumeContext::GetMutex(owner.get());
      }())
{
    // A close of this file on another thread may have run between the lookup and the lock. Looked
    // up again by number, which no later open takes over while the counter goes round.
    if (file != nullptr) {
        VolumeContextRef again;
        if (FindFileContext(static_cast<int32_t>(handle->handle), again) != file || again.get() != owner.get())
            file = nullptr;
    }
}

int32_t TranslateCurrentException()
{
    try {
        throw;
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

void DumpStringText(uint64_t category, const QS_String* text, uint8_t direction)
{
    if (text != nullptr && text->buffer != nullptr && text->size != 0)
        ApiDumpBuffer(static_cast<uint32_t>(category), static_cast<uint32_t>(text->size), text->buffer, direction);
}

bool HasDotComponent(const std::string& path)
{
    const FilePath::Separators split(path);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = split.First(path, start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..")
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

StreamFileSpec ResolveClientPath(VolumeContext& context, const std::string& path, bool leafRule, bool newEntry)
{
    if (HasDotComponent(path))
        ThrowBadParameter("Invalid volume path");
    if (!context.volume)
        ThrowBadParameter("No volume");
    StreamFileSpec spec;
    // The rest after the first component keeps a separator in front, so that it splits as the
    // whole path does ("/a\\b" leaves the name "a\\b", not a path of two).
    const std::string inVolume =
        leafRule ? FilePath::Separators(path).Joiner() + StreamFS::GetPathAfterFirstSeparator(path) : path;
    if (newEntry)
        StreamFS::GetNewVolumeFileSpec(spec, inVolume, *context.volume);
    else
        StreamFS::GetVolumeFileSpec(spec, inVolume, *context.volume);
    return spec;
}

} // namespace

StreamFileSpec ResolveVolumePath(VolumeContext& context, const std::string& path, bool leafRule)
{
    return ResolveClientPath(context, path, leafRule, false);
}

StreamFileSpec ResolveNewVolumePath(VolumeContext& context, const std::string& path, bool leafRule)
{
    return ResolveClientPath(context, path, leafRule, true);
}

std::string ListedPath(VolumeContext& context, StreamFileSpec entry)
{
    const StreamFS::DirEntry* found = entry.GetDirEntry();
    const StreamFS::VolumeParms* parms = context.volume ? context.volume->GetVolumeParmsPtr() : nullptr;
    if (found == nullptr || parms == nullptr)
        return entry.GetPath();
    return StreamFS::ListedPathOf(*found, parms->separator);
}

QS_TimeValue ToClientTimeValue(const DateTime& time)
{
    const ApiTimeValue value = ToApiTimeValue(time);
    static_assert(sizeof value == sizeof(QS_TimeValue));
    QS_TimeValue client;
    std::memcpy(&client, &value, sizeof client);
    return client;
}

void SetNextFileHandleNumber(uint32_t number)
{
    CommonMutexLock lock(GetRegistryMutex());
    fileHandleCounter = number;
}

uint32_t AllocateFileHandleId()
{
    CommonMutexLock lock(GetRegistryMutex());
    if (fileHandleCounter == 0)
        fileHandleCounter = 1;
    while (FindFileContext(static_cast<int32_t>(fileHandleCounter)) != nullptr) {
        ++fileHandleCounter;
        if (fileHandleCounter == 0)
            fileHandleCounter = 1;
    }
    return fileHandleCounter++;
}

namespace {

void CloseChannelQuietly(FileContext& file)
{
    try {
        if (!file.channel.IsNull() && file.channel.IsOpen())
            file.channel.Close();
    } catch (...) {
        // The file goes on whether or not its channel could be closed cleanly.
    }
}

} // namespace

bool IsLiveWriter(FileContext& file)
{
    return file.mode == kFileModeWrite && file.entry.Exists();
}

void SettleWriterRole(VolumeContext& context)
{
    if (!HasOpenWriters(context)) {
        context.currentWriter = 0;
        return;
    }
    uint32_t newest = 0;
    bool currentLive = false;
    CommonMutexLock lock(GetRegistryMutex());
    for (const std::unique_ptr<FileContext>& file : context.openFiles) {
        if (file->mode != kFileModeWrite)
            continue;
        if (!IsLiveWriter(*file)) {
            // Its entry was deleted: the channel lets go of the sectors it claimed and writes no more.
            CloseChannelQuietly(*file);
            continue;
        }
        newest = file->handleNumber;
        if (file->handleNumber == context.currentWriter)
            currentLive = true;
    }
    if (!currentLive)
        context.currentWriter = newest;
}

void CloseAndRemoveFile(VolumeContext& context, FileContext& file)
{
    const uint32_t number = file.handleNumber;
    if (file.mode != kFileModeClosed)
        CloseChannelQuietly(file);
    file.mode = kFileModeClosed;
    if (context.currentWriter == number)
        context.currentWriter = 0;
    RemoveFileContext(number, &context);
    SettleWriterRole(context);
}

} // namespace Api
