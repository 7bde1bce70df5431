// A fuzz input's first byte chooses which of a table of targets reads the bytes after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzzselect {

using Bytes = std::vector<std::uint8_t>;

struct Target
{
    const char* name;
    bool (*run)(const Bytes&);
};

inline const char* NameOf(std::span<const Target> targets, std::uint8_t selector)
{
    return targets[selector % targets.size()].name;
}

// False for an empty input, else what the chosen target answers for the rest of the bytes.
inline bool RunSelected(std::span<const Target> targets, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return false;
    const Bytes bytes(data + 1, data + size);
    return targets[data[0] % targets.size()].run(bytes);
}

} // namespace fuzzselect
