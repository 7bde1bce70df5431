// The UDF fuzz input: its first byte chooses one record type, the bytes after it are that record's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace udffuzz {

// The record type a first byte chooses (every byte value chooses one).
const char* RecordName(std::uint8_t selector);

// Takes the bytes as the chosen record, by every reading that record has. True when every reading took
// them; a refusal by the library's own exceptions gives false, any other exception escapes.
bool Run(const std::uint8_t* data, std::size_t size);

} // namespace udffuzz
