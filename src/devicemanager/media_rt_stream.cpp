#include "devicemanager/media_rt_stream.h"

#include "streams/filter_rt_stream.h"

namespace DeviceManager {

media_rt_stream* FindMediaStream(rt_stream* stream)
{
    // Filter chains are a few streams deep; the bound only stops a chain that loops back.
    for (int depth = 0; stream != nullptr && depth < 64; ++depth) {
        if (auto* media = dynamic_cast<media_rt_stream*>(stream))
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
    if (media_rt_stream* media = FindMediaStream(stream))
        media->SetWriteOptionA(value);
}

void SetMediaStreamWriteOption3(rt_stream* stream, bool apply, bool value)
{
    if (!apply)
        return;
    if (media_rt_stream* media = FindMediaStream(stream))
        media->SetWriteOptionB(value);
}

void SetMediaStreamReadMode(rt_stream* stream, bool enable, bool mode)
{
    if (!enable)
        return;
    if (auto* media = dynamic_cast<media_rt_stream*>(stream))
        media->SetReadMode(mode);
}

} // namespace DeviceManager
