/*
 * Sets options on a media stream that may lie beneath filter streams, doing nothing when the
 * caller's flag is clear or no controls are found.
 */
#include "streams/MediaWriteControls.h"

#include "streams/filter_rt_stream.h"

MediaWriteControls* FindMediaWriteControls(rt_stream* stream)
{
    // Filter chains are a few streams deep; the bound only stops a chain that loops back.
    for (int depth = 0; stream != nullptr && depth < 64; ++depth) {
        // Tested before unwrapping, so the outermost stream with the controls wins.
        if (auto* media = dynamic_cast<MediaWriteControls*>(stream))
            return media;
        auto* filter = dynamic_cast<filter_rt_stream*>(stream);
        if (filter == nullptr)
            return nullptr;
        stream = filter->GetInnerStream();
    }
    return nullptr;
}

void SetMediaStreamWriteOption(rt_stream* stream, bool apply, bool value)
{
    if (!apply)
        return;
    if (MediaWriteControls* media = FindMediaWriteControls(stream))
        media->SetWriteOptionA(value);
}

void SetMediaStreamWriteOption3(rt_stream* stream, bool apply, bool value)
{
    if (!apply)
        return;
    if (MediaWriteControls* media = FindMediaWriteControls(stream))
        media->SetWriteOptionB(value);
}

void SetMediaStreamReadMode(rt_stream* stream, bool enable, bool mode)
{
    if (!enable)
        return;
    // Only the stream itself is tested here, without a walk down the chain, so a filter lacking
    // the controls makes the call do nothing.
    if (auto* media = dynamic_cast<MediaWriteControls*>(stream))
        media->SetReadMode(mode);
}
