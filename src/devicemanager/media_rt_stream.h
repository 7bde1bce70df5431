// The raw stream over the medium in a recorder, as the file-system code sees it: only the controls
// a volume write needs. The drive's own stream implements them; the volume code never knows the
// concrete class and finds the media stream beneath its filter streams.
#pragma once

#include "streams/file_rt_stream.h"

#include <cstdint>

namespace DeviceManager {

// Progress of the write's completion in percent; the second argument is not used.
using FinishWriteCallback = void (*)(uint32_t percent, uint32_t unused, void* context);

class media_rt_stream : public file_rt_stream
{
public:
    // Write option 1: the data that follows is real-time (audio/video) data.
    virtual void SetWriteOptionA(bool on) = 0;
    // Write option 3.
    virtual void SetWriteOptionB(bool on) = 0;
    // Real-time read mode: reads then ask the drive for streaming reads.
    virtual void SetReadMode(bool realtime) = 0;
    // The sense of the last failed command: its opcode, sense key, ASC and ASCQ. Every output
    // may be null.
    virtual void GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq) = 0;
    virtual void SetLastSense(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq) = 0;
    // Completes the pending write (after a failed volume write the callback is null).
    virtual int32_t FinishWrite(FinishWriteCallback callback, void* context) = 0;
};

// The media stream at the bottom of a chain of filter streams, or null when there is none.
media_rt_stream* FindMediaStream(rt_stream* stream);
// When apply is true and a media stream lies beneath the stream, set its write option 1 (or 3).
void SetMediaStreamWriteOption(rt_stream* stream, bool apply, bool value);
void SetMediaStreamWriteOption3(rt_stream* stream, bool apply, bool value);
// When enable is true and the stream itself is a media stream, set its read mode.
void SetMediaStreamReadMode(rt_stream* stream, bool enable, bool mode);

} // namespace DeviceManager
