// ".gi" detection, the record walk and the open of whatever the records describe, with reads.
#include "ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::Run(data, size, 2, "image.gi");
    return 0;
}
