// The controls of a recorder's media stream that a volume write uses: the write options of
// real-time data, the real-time read mode, the sense of the last failed command and the end of
// the write. The device manager's media stream implements them; a volume finds them in the chain
// of filter streams it writes through.
#pragma once

#include <cstdint>

class rt_stream;

class MediaWriteControls
{
public:
    virtual ~MediaWriteControls() = default;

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
    // Completes a write sequence: flushes, closes a DVD+RW session that its first track asks for,
    // closes the engine write and the job, and drops further recorders. The callback (progress in
    // percent; the second argument is not used) may be null.
    virtual int32_t FinishWrite(void (*callback)(uint32_t percent, uint32_t unused, void* context),
                                void* context) = 0;
};

// The stream itself when it has the controls, else the first stream with them down its chain of
// filters; null when there is none.
MediaWriteControls* FindMediaWriteControls(rt_stream* stream);

// Write option 1 or 3 on the stream's controls (found as above) when `apply` is set.
void SetMediaStreamWriteOption(rt_stream* stream, bool apply, bool value);
void SetMediaStreamWriteOption3(rt_stream* stream, bool apply, bool value);
// The real-time read mode of a stream that has the controls itself, when `enable` is set.
void SetMediaStreamReadMode(rt_stream* stream, bool enable, bool mode);
