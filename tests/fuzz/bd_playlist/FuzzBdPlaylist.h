// The BD playlist and clip information fuzz input: its first byte chooses the playlist reader, the
// clip information reader or the interleaved-extent computation over two clip information files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bdfuzz {

// What a first byte chooses (every byte value chooses one).
const char* RecordName(std::uint8_t selector);

// Takes the bytes as the chosen input. True when the reader found what it looks for (a stereoscopic
// pair, extent start points, a complete extent list); a result that breaks the readers' promises
// aborts.
bool Run(const std::uint8_t* data, std::size_t size);

} // namespace bdfuzz
