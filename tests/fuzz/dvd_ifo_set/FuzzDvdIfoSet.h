// The fuzz input of a whole set of DVD-Video information files: VIDEO_TS.IFO, then each title
// set's VTS_nn_0.IFO, every file behind its length (4 bytes, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvdsetfuzz {

struct Reached
{
    std::size_t titleSets = 0;   // title set files the reader took
    std::size_t cellStarts = 0;  // cell starts listed over all of them
    bool placed = false;         // the placement list was built, with and without ECC alignment
};

// Runs the rules over the set; the library's own refusals end a step quietly, any other exception
// escapes.
Reached Run(const std::uint8_t* data, std::size_t size);

} // namespace dvdsetfuzz
