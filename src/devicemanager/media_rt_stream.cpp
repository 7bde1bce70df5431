/*
 * Gives the media stream interface its default answers and finds the media stream in a chain of
 * streams. The bodies keep no state and touch no medium, so no order of calls matters among them:
 * a setter's value is dropped and the matching getter answers a constant. Where a method has
 * output parameters for a count, mode, handle or position, it fills those that are not null before
 * refusing, so a caller that overlooks the status still reads defined values. The methods are
 * virtual but not pure, which lets a derived class override one group and inherit the refusals for
 * the rest.
 */
#include "devicemanager/media_rt_stream.h"

namespace DeviceManager {

// The cast yields null both when the lookup finds nothing and when the object found is not a
// media_rt_stream, so one null test covers both cases.
media_rt_stream* FindMediaStream(rt_stream* stream)
{
    // The media stream is the one stream that takes the write controls.
    return dynamic_cast<media_rt_stream*>(FindMediaWriteControls(stream));
}


} // namespace DeviceManager

// What a stream without a medium answers: the double implements only what its test needs.
namespace DeviceManager {

MediaInfo* media_rt_stream::GetMediaInfo()
{
    return nullptr;
}

int32_t media_rt_stream::OpenTargetMedia(int32_t, uint32_t, uint32_t* handle)
{
    // GetMediaHandle writes the same 0xFFFFFFFF, so a caller sees one value for the handle whether
    // it tries to open the medium or only asks.
    if (handle != nullptr)
        *handle = 0xFFFFFFFF;
    return NotSupported();
}

int32_t media_rt_stream::SetOpenMode(uint32_t, bool)
{
    return NotSupported();
}

int32_t media_rt_stream::CloseMediaHandle(uint32_t)
{
    return NotSupported();
}

// There is no status here, so the two outputs are the whole answer. Each pointer is tested on its
// own, and a caller may pass null for the one it does not need.
void media_rt_stream::GetMediaHandle(uint32_t* mode, uint32_t* handle)
{
    if (mode != nullptr)
        *mode = 0;
    if (handle != nullptr)
        *handle = 0xFFFFFFFF;
}

int32_t media_rt_stream::CloseAll()
{
    return NotSupported();
}

uint32_t media_rt_stream::GetState()
{
    return StreamState::Idle;
}

int32_t media_rt_stream::ReadSectors(uint32_t, uint32_t, void*, uint64_t* count)
{
    // A loop that advances by the count stays where it is. The buffer is left untouched, so its
    // contents must not be used.
    if (count != nullptr)
        *count = 0;
    return NotSupported();
}

// The flag is discarded: GetReadFlags still answers false after SetReadFlags(true). A class that
// overrides one of the pair needs the other too.
void media_rt_stream::SetReadFlags(bool) {}

bool media_rt_stream::GetReadFlags()
{
    return false;
}

uint32_t media_rt_stream::Seek(uint32_t, int64_t, uint64_t)
{
    // NotSupported() would be the wrong numbering here, because callers read this result, like
    // that of WriteFilemark, as an engine status.
    return 0x20002;
}

uint32_t media_rt_stream::WriteFilemark(uint32_t, uint64_t)
{
    return 0x20002;
}

int32_t media_rt_stream::SetTestWrite(bool)
{
    return NotSupported();
}

int32_t media_rt_stream::GetWriteMode(uint32_t* mode, uint32_t* dataType)
{
    // Zero is also DataType::Raw, so the outputs alone cannot tell a refusal from a real raw
    // setting; the status decides.
    if (mode != nullptr)
        *mode = 0;
    if (dataType != nullptr)
        *dataType = 0;
    return NotSupported();
}

int32_t media_rt_stream::SetWriteMode(uint32_t, uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetWriteDataType(uint32_t)
{
    return NotSupported();
}

std::vector<uint32_t> media_rt_stream::GetSupportedWriteModes()
{
    return {};
}

std::vector<uint32_t> media_rt_stream::GetSupportedDataTypes()
{
    return {};
}

int32_t media_rt_stream::SetSectorSize(uint64_t)
{
    return NotSupported();
}

uint64_t media_rt_stream::GetSectorSize()
{
    // Stays constant because SetSectorSize refuses every size. Being nonzero, it can be used as a
    // divisor: 20480 bytes make 10 sectors.
    return 2048;
}

int32_t media_rt_stream::SetTransferSize(uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetMaxTransferLength(int32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::PrepareWrite(uint64_t)
{
    return NotSupported();
}

int32_t media_rt_stream::BeginWrite(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetPersistentProperty(uint32_t, uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetDeferredProperty(uint32_t, uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetBookType(uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetLayerBreak(uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetTrackList(const std::vector<StreamFS::TrackRecord>&)
{
    return NotSupported();
}

int32_t media_rt_stream::EndWrite(bool)
{
    return NotSupported();
}

// The callback is not invoked on a refusal, here or in the other long operations, so a caller must
// take the end from the status and not wait for a percentage.
int32_t media_rt_stream::CloseTrackSession(bool, bool, bool, uint32_t, bool, MediaProgressCallback, void*)
{
    return NotSupported();
}

int32_t media_rt_stream::CloseOpenTracks(MediaProgressCallback, void*)
{
    return NotSupported();
}

int32_t media_rt_stream::CloseDisc(bool, MediaProgressCallback, void*)
{
    return NotSupported();
}

bool media_rt_stream::ReserveTrack(uint32_t, uint32_t)
{
    return false;
}

int32_t media_rt_stream::PrepareAndRelease()
{
    return NotSupported();
}

int32_t media_rt_stream::Erase(uint32_t, uint32_t, int64_t, MediaProgressCallback, void*)
{
    return NotSupported();
}

int32_t media_rt_stream::GetClientBuffer(void** buffer)
{
    // Clearing the pointer keeps the caller from filling a buffer left over from an earlier call.
    if (buffer != nullptr)
        *buffer = nullptr;
    return NotSupported();
}

int32_t media_rt_stream::GetMediaProperty(uint32_t, uint32_t, void*, uint32_t* returnedSize, uint32_t, uint64_t)
{
    if (returnedSize != nullptr)
        *returnedSize = 0;
    return NotSupported();
}

int32_t media_rt_stream::SetMediaProperty(uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return NotSupported();
}

int32_t media_rt_stream::SetMediaType(uint64_t)
{
    return NotSupported();
}

int32_t media_rt_stream::GetTrackProperty(uint32_t, uint32_t, uint32_t, void*, uint32_t* returnedSize, uint32_t,
                                          uint64_t)
{
    if (returnedSize != nullptr)
        *returnedSize = 0;
    return NotSupported();
}

int32_t media_rt_stream::SetTrackProperty(uint32_t, uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return NotSupported();
}

int32_t media_rt_stream::PlayAudio(uint32_t, uint32_t, uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::ControlAudio(uint32_t)
{
    return NotSupported();
}

int32_t media_rt_stream::GetAudioPosition(int32_t* relative, int32_t* absolute)
{
    if (relative != nullptr)
        *relative = 0;
    if (absolute != nullptr)
        *absolute = 0;
    return NotSupported();
}

int32_t media_rt_stream::AddTargetStreams(uint32_t, media_rt_stream* const*)
{
    return NotSupported();
}

// A stream counts itself, so a loop over the targets runs once even though AddTargetStreams
// refuses.
uint32_t media_rt_stream::GetTargetCount()
{
    return 1;
}

int32_t media_rt_stream::CollectTargetErrors(uint64_t, void*, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    return NotSupported();
}

int32_t media_rt_stream::GetJobInfo(uint32_t, void*, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    return NotSupported();
}

} // namespace DeviceManager
