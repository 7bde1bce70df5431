// The unfinalised DVD-R fuzz input. Its first byte chooses one temporary video manager record
// (the bytes after it are the record's) or a mount. For a mount the second byte shapes the track
// list and the bytes after it are cut into 2048-byte sectors placed every 32 sectors from sector
// 704 of a small sparse medium: the two anchor places and every candidate of the search area, and
// the end of the last recorded track, are all within reach.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmpvmgifuzz {

// What a first byte chooses (every byte value chooses one).
const char* TargetName(std::uint8_t selector);

// True when the chosen reading took the bytes (a record by every reading, or the mount); a refusal
// by the library's own exceptions gives false, any other exception escapes.
bool Run(const std::uint8_t* data, std::size_t size);

// The sector that placed sector k of a mount input stands at.
std::uint32_t PlacedSector(std::size_t k);

} // namespace tmpvmgifuzz
