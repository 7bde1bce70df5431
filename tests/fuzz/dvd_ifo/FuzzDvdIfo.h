// The DVD-Video information file fuzz input: its first byte chooses the title set reader or one
// record, the bytes after it are that file's or record's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvdfuzz {

// What a first byte chooses (every byte value chooses one).
const char* RecordName(std::uint8_t selector);

// Takes the bytes as the chosen file or record, by every reading it has. True when every reading
// took them; a refusal by the library's own exceptions gives false, any other exception escapes.
bool Run(const std::uint8_t* data, std::size_t size);

} // namespace dvdfuzz
