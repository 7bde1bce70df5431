// The raw stream over the medium in a recorder or an image-file pseudo-drive: the one path by
// which the library reads, writes, compares and controls a medium. This is the interface; the
// drive's own stream (drive_media_rt_stream.h) implements all of it, test doubles only what they
// need. Operations a double does not implement answer the stream's not-supported status.
//
// Statuses are the library's message numbers (0 success); a device check condition answers
// 0x7F000000 + sense key × 0x10000 + ASC × 0x100 + ASCQ. Seek and WriteFilemark answer the
// engine's own status instead.
#pragma once

#include "streams/VolumeParms.h"
#include "streams/MediaWriteControls.h"
#include "streams/file_rt_stream.h"

#include <cstdint>
#include <vector>

namespace DeviceManager {

class MediaInfo;

// Progress of a long operation in percent (erase, close, finish); the second argument is not
// used.
using FinishWriteCallback = void (*)(uint32_t percent, uint32_t unused, void* context);
using MediaProgressCallback = FinishWriteCallback;

// Data types of the write: the sector each one writes.
namespace DataType {
inline constexpr uint32_t Raw = 0;   // 2352-byte sectors
inline constexpr uint32_t Mode1 = 1; // 2048-byte sectors
inline constexpr uint32_t Mode2 = 2; // 2336-byte sectors
} // namespace DataType

// Stream states.
namespace StreamState {
inline constexpr uint32_t Idle = 0;
inline constexpr uint32_t Writing = 1;
inline constexpr uint32_t Comparing = 2;
inline constexpr uint32_t Reading = 3;
inline constexpr uint32_t Ending = 4;
} // namespace StreamState

// The most recorders one write reaches at once.
inline constexpr uint32_t kMaxTargetStreams = 16;

// The controls a volume write needs (every media stream has them) are those of MediaWriteControls.
class media_rt_stream : public file_rt_stream, public MediaWriteControls
{
public:
    // ---- the medium ----
    // The media-information record of the stream's own drive (null for a double).
    virtual MediaInfo* GetMediaInfo();
    // Opens the first target's medium. A nonzero mode becomes the open mode (1 stays 1); a
    // negative mode also asks the engine to lock an already open medium. Stores the buffer
    // ownership; `handle` gets the media handle.
    virtual int32_t OpenTargetMedia(int32_t mode, uint32_t bufferOwnership, uint32_t* handle);
    // Mode 1: the stream holds the medium open; 2 or 3: it opens it per operation.
    virtual int32_t SetOpenMode(uint32_t mode, bool applyNow);
    virtual int32_t CloseMediaHandle(uint32_t index);
    virtual void GetMediaHandle(uint32_t* mode, uint32_t* handle);
    // Closes the job and, unless it is held open in mode 1, the medium.
    virtual int32_t CloseAll();
    virtual uint32_t GetState();

    // ---- reading and comparing ----
    // Whole sectors through the engine with the read flags; `count` gets the sectors read.
    virtual int32_t ReadSectors(uint32_t firstBlock, uint32_t blockCount, void* buffer, uint64_t* count);
    // Engine read flag 1 (the client's read flag bit 0).
    virtual void SetReadFlags(bool on);
    virtual bool GetReadFlags();
    // Sequential media. Both answer the engine's status unchanged.
    virtual uint32_t Seek(uint32_t kind, int64_t count, uint64_t position);
    virtual uint32_t WriteFilemark(uint32_t count, uint64_t options);

    // ---- write set-up ----
    virtual int32_t SetTestWrite(bool on);
    virtual int32_t GetWriteMode(uint32_t* mode, uint32_t* dataType);
    virtual int32_t SetWriteMode(uint32_t mode, uint32_t dataType);
    virtual int32_t SetWriteDataType(uint32_t dataType);
    // The write modes (data types) the drive lists for the medium.
    virtual std::vector<uint32_t> GetSupportedWriteModes();
    virtual std::vector<uint32_t> GetSupportedDataTypes();
    // 2, 2336 (Mode 2), 2048, 2352, 2054/2064 (raw DVD); 0 and above 64 KiB are refused.
    virtual int32_t SetSectorSize(uint64_t size);
    virtual uint64_t GetSectorSize();
    virtual int32_t SetTransferSize(uint32_t size);
    virtual int32_t SetMaxTransferLength(int32_t length);
    // Chooses the write mode and units for the medium and opens the engine write.
    virtual int32_t PrepareWrite(uint64_t position);
    // Starts a write sequence at the beginning of the medium (mode 0; the parameters are for
    // later modes and are not used).
    virtual int32_t BeginWrite(uint32_t mode, uint32_t parameter1 = 0, uint32_t parameter2 = 0,
                               uint32_t parameter3 = 0);
    // Media properties 23 / 0x10000 (set at every open) and 24 / 0x10001 (set when the write opens).
    virtual int32_t SetPersistentProperty(uint32_t value, uint32_t id);
    virtual int32_t SetDeferredProperty(uint32_t value, uint32_t id);
    // Media property 49 on DVD+R, DVD+RW and DVD+R DL media: 0, 10, 9 or 14.
    virtual int32_t SetBookType(uint32_t value);
    // Media property 37 (a refusal for the block 0x1FEF5F is no failure).
    virtual int32_t SetLayerBreak(uint32_t block);
    // Turns track records into the write's track plan, one plan entry per record.
    virtual int32_t SetTrackList(const std::vector<StreamFS::TrackRecord>& tracks);

    // ---- writing and closing ----
    virtual int32_t EndWrite(bool keepState);
    virtual int32_t CloseTrackSession(bool closeTrack, bool closeSession, bool finalize, uint32_t number,
                                      bool refresh, MediaProgressCallback callback, void* context);
    virtual int32_t CloseOpenTracks(MediaProgressCallback callback, void* context);
    // Closes the written track or session as the medium's type requires.
    virtual int32_t CloseDisc(bool finalize, MediaProgressCallback callback, void* context);
    // Size in sectors and the reservation value, handed to the engine in the client's order.
    virtual bool ReserveTrack(uint32_t size, uint32_t reservation);
    // Checks and prepares the recorder before a volume is written; the outcome is the status.
    virtual int32_t PrepareAndRelease();
    virtual int32_t Erase(uint32_t kind, uint32_t flags, int64_t value, MediaProgressCallback callback,
                          void* context);
    // A job buffer the client fills and passes to WriteAt, which hands it on uncopied.
    virtual int32_t GetClientBuffer(void** buffer);

    // ---- properties ----
    virtual int32_t GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returnedSize,
                                     uint32_t extended32 = 0, uint64_t extended64 = 0);
    virtual int32_t SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t extended32 = 0,
                                     uint64_t extended64 = 0);
    virtual int32_t SetMediaType(uint64_t type);
    virtual int32_t GetTrackProperty(uint32_t id, uint32_t track, uint32_t size, void* value,
                                     uint32_t* returnedSize, uint32_t extended32 = 0, uint64_t extended64 = 0);
    virtual int32_t SetTrackProperty(uint32_t id, uint32_t track, uint32_t size, const void* value,
                                     uint32_t extended32 = 0, uint64_t extended64 = 0);

    // ---- audio play on the drive ----
    virtual int32_t PlayAudio(uint32_t a, uint32_t b, uint32_t c);
    // 0 pause, 1 resume, 2 stop.
    virtual int32_t ControlAudio(uint32_t code);
    virtual int32_t GetAudioPosition(int32_t* relative, int32_t* absolute);

    // ---- several recorders ----
    // The primary first; at most 16 streams. The next job spans all of them; FinishWrite drops
    // the others again.
    virtual int32_t AddTargetStreams(uint32_t count, media_rt_stream* const* streams);
    virtual uint32_t GetTargetCount();
    // Job property 2 (one engine status per target; each failed target's sense becomes its
    // stream's last sense) and job property 9, into the caller's buffer.
    virtual int32_t CollectTargetErrors(uint64_t size, void* buffer, uint32_t* count);
    virtual int32_t GetJobInfo(uint32_t size, void* buffer, uint32_t* count);
};

// The media stream at the bottom of a chain of filter streams, or null when there is none.
media_rt_stream* FindMediaStream(rt_stream* stream);
// When apply is true and a media stream lies beneath the stream, set its write option 1 (or 3);
// when enable is true and the stream itself is a media stream, set its read mode.
using ::SetMediaStreamWriteOption;
using ::SetMediaStreamWriteOption3;
using ::SetMediaStreamReadMode;

} // namespace DeviceManager
