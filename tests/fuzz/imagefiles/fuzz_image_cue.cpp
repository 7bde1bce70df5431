// CUE sheet tokenizer and parse with reads of the tracks it makes.
#include "ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::Run(data, size, 2, "sheet.cue");
    return 0;
}
