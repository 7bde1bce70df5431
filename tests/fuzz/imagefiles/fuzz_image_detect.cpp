// Format detection over any bytes, then the open and reads of whatever was detected, and the
// explicit raw layouts.
#include "ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t format = size > 0 ? data[0] % 7 : 2;
    imagefuzz::Run(data, size, format == 0 || format == 6 ? 2 : format, "image.img");
    return 0;
}
