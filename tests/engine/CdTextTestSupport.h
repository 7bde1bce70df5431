// Shared pieces of the CD-TEXT tests: stores filled from tables, packs turned back from their
// sub-channel form, scratch folders, and the field's tools run on what we build.
#pragma once

#include "engine/cdtext/CdTextPacks.h"
#include "engine/cdtext/CdTextStore.h"
#include "support/CueTime.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cdtexttest {

using Pack = std::vector<uint8_t>;

// One text of a record: (language, track, pack type, text).
struct TextEntry
{
    uint8_t language;
    uint32_t track;
    uint8_t type;
    std::u16string text;
};

inline void Fill(CdTextStore& store, const std::vector<TextEntry>& entries)
{
    for (const TextEntry& e : entries) {
        CdTextRecord* r = CdTextFindOrAddBlock(store, nullptr, e.language, e.track, true);
        ASSERT_NE(r, nullptr);
        *r->Text(e.type) = e.text;
    }
}

// Builds the store's packs and turns them back into 18-byte packs.
inline std::vector<Pack> Build(CdTextStore& store, uint32_t lastTrack, uint32_t outputBytes = 65536)
{
    std::vector<uint8_t> raw(outputBytes);
    uint32_t used = 0xFFFFFFFF;
    EXPECT_EQ(BuildCdTextPacks(store, lastTrack, raw.data(), outputBytes, &used), 0u);
    EXPECT_EQ(used % kCdTextRawPackSize, 0u);
    std::vector<Pack> packs;
    for (uint32_t at = 0; at + kCdTextRawPackSize <= used; at += kCdTextRawPackSize) {
        for (uint32_t i = 0; i < kCdTextRawPackSize; ++i)
            EXPECT_EQ(raw[at + i] & 0xC0, 0) << "symbol with its top bits set";
        Pack pack(kCdTextPackSize);
        CdTextRawToPack(&raw[at], pack.data());
        packs.push_back(pack);
    }
    return packs;
}

// A READ TOC format 5 answer holding the packs.
inline std::vector<uint8_t> TocAnswer(const std::vector<Pack>& packs)
{
    std::vector<uint8_t> answer(kCdTextTocHeaderSize);
    const uint32_t length = uint32_t(packs.size() * kCdTextPackSize + 2);
    answer[0] = uint8_t(length >> 8);
    answer[1] = uint8_t(length);
    for (const Pack& p : packs)
        answer.insert(answer.end(), p.begin(), p.end());
    return answer;
}

inline std::string Text(const Pack& pack)
{
    return std::string(pack.begin() + 4, pack.begin() + 16);
}

class Scratch
{
public:
    explicit Scratch(const std::string& name) : folder(testsupport::MakeUniqueTempFolder("qs_cdtext_" + name)) {}
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path WritePacks(const std::string& name, const std::vector<Pack>& packs) const
    {
        std::string bytes;
        for (const Pack& p : packs)
            bytes.append(p.begin(), p.end());
        return Write(name, bytes);
    }
    const std::filesystem::path folder;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its standard output (and error) goes to `output`. True on exit status 0.
inline bool RunTool(const Scratch& scratch, const std::string& command, std::string& output)
{
    const std::filesystem::path capture = scratch.folder / "tool_output.txt";
    const int status = std::system((command + " > '" + capture.string() + "' 2>&1").c_str());
    output = ReadFile(capture);
    return status == 0;
}

// The pack file read by cd-info through a cue sheet's CDTEXTFILE, with a small audio track file
// per track.
inline std::string CdInfoOfPacks(const Scratch& scratch, const std::vector<Pack>& packs, uint32_t tracks)
{
    scratch.WritePacks("disc.cdt", packs);
    std::string cue = "CDTEXTFILE \"disc.cdt\"\nFILE \"disc.bin\" BINARY\n";
    // Tracks of 20 blocks each: enough for the reader, small on disc.
    for (uint32_t t = 1; t <= tracks; ++t) {
        const uint32_t frame = 20 * (t - 1);
        char line[32];
        std::snprintf(line, sizeof line, "  TRACK %02u AUDIO\n", t);
        cue += line + std::string("    INDEX 01 ") + testsupport::CueTime(frame) + "\n";
    }
    scratch.Write("disc.cue", cue);
    scratch.Write("disc.bin", std::string(size_t(2352) * 20 * tracks, '\0'));
    std::string output;
    EXPECT_TRUE(RunTool(scratch, "cd-info --no-device-info --no-header --cue-file '" +
                                     (scratch.folder / "disc.cue").string() + "'",
                        output))
        << output;
    return output;
}

inline std::string CdrskinOfPacks(const Scratch& scratch, const std::vector<Pack>& packs)
{
    const std::filesystem::path file = scratch.WritePacks("packs.cdt", packs);
    std::string output;
    EXPECT_TRUE(RunTool(scratch, "cdrskin textfile_to_v07t='" + file.string() + "'", output)) << output;
    return output;
}

} // namespace cdtexttest
