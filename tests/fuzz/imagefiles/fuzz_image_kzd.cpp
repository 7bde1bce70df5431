// Virtual-CD header and entries: the input follows the header magic, so that every input reaches
// the entry walk.
#include "ImageFuzzSupport.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(32 + size);
    std::memcpy(image.data(), "Brennic Lomastery Ghostdisc File", 32);
    if (size > 0)
        std::memcpy(image.data() + 32, data, size);
    imagefuzz::Run(image.data(), image.size(), 2, "image.kzd");
    return 0;
}
