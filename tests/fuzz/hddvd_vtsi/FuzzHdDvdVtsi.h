// The HD DVD advanced title set information fuzz input: the whole HVA00001.VTI file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hddvdfuzz {

// Which readings took the bytes.
struct Outcome
{
    bool sized = false;
    bool unsized = false;
    bool unpacked = false;
};

// Reads the bytes from a sized stream, from a stream that cannot tell its length, and by unpacking;
// whatever was accepted is validated, dumped and packed (a read one must pack to the bytes it read,
// reserved runs aside). Refusals are the library's own exceptions; any other exception escapes.
Outcome Run(const std::uint8_t* data, std::size_t size);

} // namespace hddvdfuzz
