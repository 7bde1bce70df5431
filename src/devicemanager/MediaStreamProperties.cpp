// Media and track properties, audio play on the drive, and further recorders joining a write.
#include "devicemanager/drive_media_rt_stream.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"

namespace DeviceManager {

namespace {

bool IsPlusMedia(uint64_t kind)
{
    return kind == MediaType::DvdPlusR || kind == MediaType::DvdPlusRw || kind == MediaType::DvdPlusRDl;
}

// A null or short buffer is left untouched, yet callers still report 4 returned bytes, so a call
// without a buffer tells the client how much room the value needs.
void PutU32(void* value, uint32_t size, uint32_t word)
{
    if (value != nullptr && size >= 4)
        std::memcpy(value, &word, 4);
}

} // namespace

// The open result is kept in the returned value because CloseTemporary needs it to tell a handle
// opened by this call from one that was already there. Each result must go back to CloseTemporary
// if the medium is not to stay open.
drive_media_rt_stream::TempOpen drive_media_rt_stream::OpenTemporarily()
{
    std::lock_guard<std::recursive_mutex> lock(mediaLock);
    TempOpen open;
    open.result = OpenFirstTarget(openMode);
    open.ok = open.result != OpenResult::Failed;
    if (open.ok)
        mediaOpen = true;
    return open;
}

void drive_media_rt_stream::CloseTemporary(const TempOpen& open)
{
    // Only OpenResult::Opened leads to a close. A handle the stream held before, or one held in
    // mode 1, must survive a mere property query.
    if (open.result == OpenResult::Opened && openMode != 1) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        CloseMediaHandle(0);
    }
}

int32_t drive_media_rt_stream::GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returnedSize,
                                                uint32_t extended32, uint64_t extended64)
{
    uint32_t scratch = 0;
    // The reference lets the code below store the size without testing for null each time.
    uint32_t& returned = returnedSize != nullptr ? *returnedSize : scratch;
    // These two ids are answered from the setting kept by SetDeferredProperty, so they work with
    // no medium in the drive.
    if (id == 24 || id == 0x10001) {
        uint32_t kept = 0;
        targetInfos[0]->GetDeferredSetting(&kept, nullptr);
        PutU32(value, size, kept);
        returned = 4;
        return 0;
    }
    const TempOpen open = OpenTemporarily();
    if (!open.ok) {
        // Without a medium the book type asked for is still known to the stream, so this one id is
        // answered instead of failing.
        if (id == 49) {
            PutU32(value, size, bookType);
            returned = 4;
            return 0;
        }
        return MapEngineStatus(0x2000C, false);
    }
    if (id == 49) {
        MediaInfo& info = *targetInfos[0];
        info.Refresh(false);
        const std::vector<TrackRecord> tracks = info.CopyTracks();
        // The medium can still take a book type while it is blank, or while its only session ends
        // in an open track. In that state a book type that is set but not yet sent is reported in
        // place of the one the engine would read, which is still the old one.
        const bool appendable =
            info.blank || (info.sessionCount == 1 && !tracks.empty() && (tracks.back().flags & kTrackOpen) != 0);
        if (bookType != kNoBookType && !bookTypeApplied && IsPlusMedia(info.mediaType) && appendable) {
            PutU32(value, size, bookType);
            returned = 4;
            CloseTemporary(open);
            return 0;
        }
    }
    // The engine is given the buffer's size here and may replace it with the length of its answer.
    returned = size;
    const uint32_t result =
        GetEngineCalls().GetMediaProperty(FirstHandle(), id, size, value, &returned, extended32, extended64);
    CloseTemporary(open);
    // A property the engine cannot give is a failure, not an empty answer; warnings still count
    // as answers.
    if (result >= 0x20000)
        return MapEngineStatus(result, true);
    return 0;
}

int32_t drive_media_rt_stream::SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t extended32,
                                                uint64_t extended64)
{
    // The open mode must be set before the open below uses it. Unlike the getters, the setters
    // leave the medium open afterwards.
    SetOpenMode(2, false);
    const TempOpen open = OpenTemporarily();
    if (!open.ok)
        return MapEngineStatus(0x2000C, false);
    const uint32_t result =
        GetEngineCalls().SetMediaProperty(FirstHandle(), id, size, value, extended32, extended64);
    if (!EngineSucceeded(result))
        return MapEngineStatus(result, false);
    return 0;
}

int32_t drive_media_rt_stream::SetMediaType(uint64_t type)
{
    MediaInfo& info = *targetInfos[0];
    info.SetMediaType(type);
    if (mediaOpen) {
        // A new media type can change how the medium is opened and read, so an open medium is
        // closed, opened again in the same mode and its tracks reloaded. With nothing open, only
        // the type is stored.
        CloseAll();
        uint32_t handle = kNoMediaHandle;
        OpenTargetMedia(int32_t(openMode), bufferOwnership, &handle);
        info.Refresh(false);
        const std::vector<TrackRecord> tracks = info.CopyTracks();
        // The first track decides the sector size; with no tracks, or a track that gives 0, it is
        // 2048.
        const uint32_t blockSize = !tracks.empty() && tracks.front().blockSize != 0 ? tracks.front().blockSize : 2048;
        SetSectorSize(blockSize);
    }
    return status;
}

int32_t drive_media_rt_stream::GetTrackProperty(uint32_t id, uint32_t track, uint32_t size, void* value,
                                                uint32_t* returnedSize, uint32_t extended32, uint64_t extended64)
{
    const TempOpen open = OpenTemporarily();
    if (!open.ok)
        return MapEngineStatus(0x2000C, false);
    // The length goes into a local first, so the caller's returnedSize changes only when the
    // engine succeeded.
    uint32_t length = size;
    const uint32_t result =
        GetEngineCalls().GetTrackProperty(FirstHandle(), track, id, size, value, &length, extended32, extended64);
    if (EngineSucceeded(result) && returnedSize != nullptr)
        *returnedSize = length;
    CloseTemporary(open);
    // Results below 0x20000 count as answers and are returned as 0, the same limit
    // GetMediaProperty uses.
    if (result >= 0x20000)
        return MapEngineStatus(result, true);
    return 0;
}

int32_t drive_media_rt_stream::SetTrackProperty(uint32_t id, uint32_t track, uint32_t size, const void* value,
                                                uint32_t extended32, uint64_t extended64)
{
    SetOpenMode(2, false);
    const TempOpen open = OpenTemporarily();
    if (!open.ok)
        return MapEngineStatus(0x2000C, false);
    const uint32_t result =
        GetEngineCalls().SetTrackProperty(FirstHandle(), track, id, size, value, extended32, extended64);
    if (!EngineSucceeded(result))
        return MapEngineStatus(result, false);
    return 0;
}

int32_t drive_media_rt_stream::PlayAudio(uint32_t a, uint32_t b, uint32_t c)
{
    // The medium is left open after the call, because ControlAudio and GetAudioPosition reach the
    // engine only while mediaOpen is set.
    SetOpenMode(3, false);
    const TempOpen open = OpenTemporarily();
    if (open.ok)
        MapEngineStatus(GetEngineCalls().PlayAudio(FirstHandle(), a, b, c), true);
    return status;
}

int32_t drive_media_rt_stream::ControlAudio(uint32_t code)
{
    // With no medium open there is nothing to control, and the call counts as a success.
    const uint32_t result = mediaOpen ? GetEngineCalls().ControlAudio(FirstHandle(), code) : 0;
    return MapEngineStatus(result, false);
}

int32_t drive_media_rt_stream::GetAudioPosition(int32_t* relative, int32_t* absolute)
{
    int32_t r = 0;
    int32_t a = 0;
    // Both positions stay 0 when no medium is open.
    const uint32_t result = mediaOpen ? GetEngineCalls().GetAudioPosition(FirstHandle(), &r, &a) : 0;
    if (relative != nullptr)
        *relative = r;
    if (absolute != nullptr)
        *absolute = a;
    return MapEngineStatus(result, false);
}

int32_t drive_media_rt_stream::AddTargetStreams(uint32_t count, media_rt_stream* const* streams)
{
    status = 0;
    if (count < 2 || streams == nullptr)
        return 0;
    // Entry 0 is passed over, so the joining streams start at index 1. Once kMaxTargetStreams is
    // reached the rest are left out and the call still returns 0; GetTargetCount tells how many
    // really joined.
    for (uint32_t i = 1; i < count && targetStreams.size() < kMaxTargetStreams; ++i) {
        media_rt_stream* stream = streams[i];
        if (stream == nullptr || stream == this || stream->GetMediaInfo() == nullptr)
            continue;
        uint32_t mode = 0;
        uint32_t handle = kNoMediaHandle;
        stream->GetMediaHandle(&mode, &handle);
        // The info, stream, handle and open mode lists grow together, one entry each per joined
        // stream, so that one index means the same recorder in all of them. A new exit between
        // these pushes would shift every later entry.
        targetInfos.push_back(stream->GetMediaInfo());
        targetStreams.push_back(stream);
        // A handle the other stream holds in mode 1 is shared as it is. Otherwise the entry starts
        // without a handle and in mode 3.
        if (handle != kNoMediaHandle && mode == 1) {
            mediaHandles.push_back(handle);
            openModes.push_back(1);
        } else {
            mediaHandles.push_back(kNoMediaHandle);
            openModes.push_back(3);
        }
    }
    return 0;
}

uint32_t drive_media_rt_stream::GetTargetCount()
{
    return uint32_t(targetStreams.size());
}

} // namespace DeviceManager
