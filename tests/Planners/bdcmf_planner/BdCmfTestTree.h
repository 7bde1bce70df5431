// What the cutting-master tests share: a small BDMV-like host tree made at test time, the inner
// planner that lays it out until the BD movie planner serves the sets, and running the tools
// that judge the written files.
#pragma once

#include "Planners/dvdvideo/DVDPlanner.h"
#include "core/QsString.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bdcmftest {

namespace fs = std::filesystem;

// The DVD planner's volume as UDF 2.50, planned as a data disc: no video layout, no layer-break
// list, so two layers split evenly on 32-sector clusters.
class UdfInnerPlanner : public DVDPlanner
{
public:
    using DVDPlanner::DVDPlanner;

    uint32_t GetFileSystemFlags() override { return PlannerBits::kUdf250; }
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override
    {
        return DefaultDataPlanner::PlanVolume(context, progress, closeMode, writeFlags);
    }
    std::vector<premaster::LayerBreakFile> GetLayerBreakList() override { return {}; }
    std::uint32_t GetEccBlockLength() override { return 32; }
};

// Bytes that differ from file to file and from sector to sector.
inline std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 11) * 7) & 0xFF);
    return bytes;
}

inline void WriteHostFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The volume paths of the tree's files, each with its host file.
struct TreeFile
{
    std::string volumePath;
    fs::path host;
};

// BDMV/STREAM with two clip files (one with an upper-case extension), a clip information file
// and the SSIF folder; BDMV/BACKUP; AACS with AACS/DUPLICATE; one empty file and one name
// outside ASCII.
inline std::vector<TreeFile> MakeBdTree(const fs::path& root, bool withSsif = true)
{
    std::vector<TreeFile> files = {
        {"/BDMV/index.bdmv", {}},
        {"/BDMV/MovieObject.bdmv", {}},
        {"/BDMV/STREAM/00000.m2ts", {}},
        {"/BDMV/STREAM/00001.M2TS", {}},
        {"/BDMV/STREAM/00000.clpi", {}},
        {"/BDMV/BACKUP/index.bdmv", {}},
        {"/BDMV/META/DL/bdmt_\xC3\xA9t\xC3\xA9.xml", {}},
        {"/BDMV/AUXDATA/empty.bin", {}},
        {"/AACS/Unit_Key_RO.inf", {}},
        {"/AACS/Content000.cer", {}},
        {"/AACS/DUPLICATE/Content000.cer", {}},
    };
    if (withSsif)
        files.push_back({"/BDMV/STREAM/SSIF/00000.ssif", {}});
    const std::size_t sizes[] = {120, 90, 150000, 70001, 300, 120, 777, 0, 4096, 2500, 2500, 33000};
    unsigned seed = 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].host = root / files[i].volumePath.substr(1);
        WriteHostFile(files[i].host, Pattern(sizes[i], seed++));
    }
    return files;
}

inline std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output, the exit status in `status`.
inline std::string RunCommand(const std::string& command, int& status)
{
    std::string out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string Sha1sumUpper(const fs::path& path)
{
    int status = 0;
    std::string out = RunCommand("sha1sum " + Quote(path.string()), status);
    std::string digest = out.substr(0, out.find(' '));
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return status == 0 ? digest : "sha1sum failed: " + out;
}

// A text property's record.
struct TextValue
{
    explicit TextValue(std::string text) : text(std::move(text))
    {
        record.type = QS_StringType_Utf8;
        record.size = this->text.size();
        record.buffer = this->text.data();
    }
    std::string text;
    QS_String record{};
};

} // namespace bdcmftest
