// UDF images made at test time by the tools of the field (mkudffs, genisoimage), what udfinfo says
// about them, and a walk over their descriptors with our records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace udftest {

// A folder of its own for one test, removed with the object.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

// Runs a shell command line; true when it exits with 0.
bool RunTool(const std::string& command);
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);
// udfinfo's key=value lines for an image (empty when udfinfo fails).
std::map<std::string, std::string> UdfInfo(const std::filesystem::path& image);

class UdfImage
{
public:
    explicit UdfImage(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    std::uint32_t Blocks() const { return static_cast<std::uint32_t>(bytes.size() / 2048); }
    // A copy of `count` blocks from `block` on (records bind to their buffer, so each gets its own).
    std::vector<std::uint8_t> Read(std::uint32_t block, std::uint32_t count = 1) const;
    const std::vector<std::uint8_t>& Bytes() const { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
};

// A dstring or compressed identifier (compression 8 or 16) as UTF-8 text.
std::string DecodeOsta(const std::string& compressed);

} // namespace udftest
