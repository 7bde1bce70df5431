#pragma once

// Helpers of the ISO 9660 translator tests: a private scratch
// folder, host files of chosen bytes, and the tools of the field run on images made at test time.

#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"
#include "support/UniqueTempPath.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace StreamFS::IsoTesting {

class Scratch
{
public:
    explicit Scratch(const std::string& name) : folder(testsupport::MakeUniqueTempFolder(name)) {}
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return folder / name; }
    const std::filesystem::path& Path() const { return folder; }

private:
    std::filesystem::path folder;
};

inline std::string Quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that differ from their neighbours, so that a shifted or truncated copy shows.
inline std::vector<uint8_t> Pattern(size_t count, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Runs a command line; its standard output when it succeeds, and false otherwise.
inline bool RunTool(const std::string& command, std::string* output = nullptr, const std::filesystem::path& scratch = {})
{
    if (output == nullptr)
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    const std::filesystem::path captured = (scratch.empty() ? std::filesystem::temp_directory_path() : scratch) /
                                           "captured.txt";
    const bool ok = std::system((command + " >" + Quote(captured) + " 2>&1").c_str()) == 0;
    std::ifstream in(captured);
    *output = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ok;
}

inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 | uint32_t{bytes.at(at + 2)} << 16 |
           uint32_t{bytes.at(at + 3)} << 24;
}

inline uint32_t Le16(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8;
}

} // namespace StreamFS::IsoTesting
