// What the bridge-session tests share: little-endian words of a medium's bytes and udfinfo's
// report on a medium written to a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bridgetest {

inline uint32_t Le32(const std::vector<uint8_t>& bytes, uint64_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// udfinfo's output on the medium file; "failed: " and the output when udfinfo fails.
inline std::string Udfinfo(const std::filesystem::path& medium, const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "udfinfo.txt";
    const int code = std::system(("udfinfo '" + medium.string() + "' > '" + out.string() + "' 2>&1").c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return code == 0 ? text : "failed: " + text;
}

} // namespace bridgetest
