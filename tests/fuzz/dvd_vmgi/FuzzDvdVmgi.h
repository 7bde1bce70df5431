// The video manager fuzz input: its first byte chooses the whole information file (either class)
// or one of its tables, the bytes after it are that record's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvdvmgifuzz {

// The record a first byte chooses (every byte value chooses one).
const char* RecordName(std::uint8_t selector);

// Takes the bytes as the chosen record by every reading it has (unpacking, reading from a stream
// that tells its size and from one that cannot), then sizes, packs, validates and dumps it. True
// when every reading took them; a refusal by the library's own exceptions gives false, any other
// exception escapes.
bool Run(const std::uint8_t* data, std::size_t size);

} // namespace dvdvmgifuzz
