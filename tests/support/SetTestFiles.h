// What the replication-set tests share: the C interface's text record, whole host files, patterned
// test files, and a tool's output.
#pragma once

#include "qs_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace settest {

// A UTF-8 text record over `text`, which must outlive it.
inline QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

inline std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `size` bytes that differ from file to file (by `seed`) and from sector to sector.
inline void WriteBytes(const std::filesystem::path& path, std::size_t size, std::uint32_t seed)
{
    std::filesystem::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tool's output with its errors; `status` its exit status (-1 when it could not start).
inline std::string RunTool(const std::string& command, int& status)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return {};
    }
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

// The decimal digits of a number in a fixed width, as the set's records hold them.
inline std::string Digits(std::uint64_t value, std::size_t width)
{
    const std::string text = std::to_string(value);
    return std::string(width - std::min(width, text.size()), '0') + text;
}

} // namespace settest
