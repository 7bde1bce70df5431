// What a two-layer copy reads about the first layer before it chooses a break: the size an image's
// own layer-break record gives, and the capacity the loaded medium's first layer has.
#pragma once

#include <cstdint>

class rt_stream;

// The first layer's sector count that the image's layer-break record ("TvLB" at the end of
// sector 16) gives; 0 without one or when it cannot be read.
uint32_t ReadLayerBreakRecord(rt_stream& image);
// The first layer's capacity in sectors (media property 8) of a media stream; 0 for any other
// stream or when the drive cannot say.
uint32_t GetMediaStreamValue8(rt_stream& stream);
