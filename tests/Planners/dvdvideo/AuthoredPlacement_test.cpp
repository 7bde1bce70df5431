// The placement list of authored trees, read through the real records: where genisoimage's
// DVD-Video image puts the files (as libdvdread finds them) is where the list puts them.
#include "AuthoredImage.h"

#include "Planners/dvdvideo/PlacementFields.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace dvdvideotest;
using DvdBitPacker::SD_VMGI;
using DvdBitPacker::SD_VTSI;
namespace fs = std::filesystem;

// The tree's host files as the volume and the planner's cached copies would give them.
class TreeFiles : public VideoTsFiles
{
public:
    // Keeps a reference to the tree, not a copy, so the tree must outlive this object.
    explicit TreeFiles(const dvdtest::DvdTree& tree) : tree(tree) {}

    std::optional<uint32_t> SizeInSectors(const std::string& path) override
    {
        // The leading slash is dropped because joining an absolute path would replace the tree's
        // root instead of extending it.
        const fs::path host = tree.root / path.substr(1);
        if (!fs::is_regular_file(host))
            return std::nullopt;
        // Rounds up to whole sectors: 2048 bytes give 1, 2049 give 2, and an empty file gives 0.
        return static_cast<uint32_t>((fs::file_size(host) + 2047) / 2048);
    }
    // Answers from the held record, not from the host file, so fields a test has written into that
    // record are what the next placement run reads.
    bool ReadTitleSet(const std::string& path, TitleSetFields& fields) override
    {
        SD_VTSI& vtsi = TitleSet(path);
        fields = ReadTitleSetFields(vtsi.mVTSI_MAT);
        return true;
    }
    bool HasCachedCopy(const std::string& path) override { return SizeInSectors(path).has_value(); }

    // Parses a title set on its first request and hands out the same record afterwards. The map is
    // keyed by the full path, while only the file name selects the host file.
    SD_VTSI& TitleSet(const std::string& path)
    {
        auto& held = titleSets[path];
        if (!held) {
            held = std::make_unique<SD_VTSI>();
            MemoryStream stream(tree.ReadFile(fs::path(path).filename().string()));
            held->Read(stream);
        }
        return *held;
    }

    const dvdtest::DvdTree& tree;
    std::map<std::string, std::unique_ptr<SD_VTSI>> titleSets;
};

SD_VMGI ReadVideoManager(const dvdtest::DvdTree& tree)
{
    MemoryStream stream(tree.ReadFile("VIDEO_TS.IFO"));
    SD_VMGI vmgi;
    uint64_t position = 0;
    vmgi.Read(stream, position);
    return vmgi;
}

// Adding one base to every listed offset must give libdvdread's sector, so both the order of the
// files and the gaps between them are checked.
TEST(AuthoredPlacement, TheListIsGenisoimagesLayout)
{
    for (const dvdtest::DvdTree* tree : {&dvdtest::VideoManagerTree(), &dvdtest::NtscMenuTree()}) {
        const SD_VMGI vmgi = ReadVideoManager(*tree);
        TreeFiles files(*tree);
        const VideoTsPlacement placed =
            ListVideoFiles(ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT), files, PlacementSettings());
        ASSERT_EQ(placed.status, 0) << tree->root;
        EXPECT_FALSE(placed.videoManagerChanged);
        EXPECT_TRUE(placed.changedTitleSets.empty());
        // A short or empty list would let the loop below pass with hardly anything compared.
        ASSERT_GE(placed.list.size(), 5u);
        const uint32_t base = LibdvdreadSector(tree->root, "/VIDEO_TS/VIDEO_TS.IFO");
        for (const PlacementEntry& entry : placed.list)
            EXPECT_EQ(LibdvdreadSector(tree->root, entry.path), base + entry.offset) << entry.path;
    }
}

// Places with ECC alignment, writes the answer into the same in-memory records and places again.
// The second run must find nothing to move, which shows that the written fields and the list
// agree.
TEST(AuthoredPlacement, EccAlignmentWrittenBackIsStable)
{
    const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
    SD_VMGI vmgi = ReadVideoManager(tree);
    TreeFiles files(tree);
    PlacementSettings settings;
    settings.needsEccAlignment = true;
    const VideoTsPlacement placed =
        ListVideoFiles(ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT), files, settings);
    ASSERT_EQ(placed.status, 0);
    // Every video object set starts on an ECC block of the block (whose base is one too).
    for (const PlacementEntry& entry : placed.list) {
        // Matches the video manager's VOB and the _0 and _1 VOBs of a title set; parts from _2 on
        // are not held to the alignment.
        const std::string name = fs::path(entry.path).filename().string();
        if (name == "VIDEO_TS.VOB" || name.find("_0.VOB") != std::string::npos ||
            name.find("_1.VOB") != std::string::npos) {
            EXPECT_EQ(entry.offset % 16, 0u) << entry.path;
        }
    }
    // Written into the records and placed again: the same list, nothing more to change.
    WriteVideoManagerFields(placed.videoManager, vmgi.mVMGI_MAT, vmgi.mTT_SRPT);
    // The write goes into the record that `files` holds, which is how the second ListVideoFiles
    // call gets to see it.
    for (const auto& [number, fields] : placed.changedTitleSets)
        WriteTitleSetFields(fields, files.TitleSet(TitleSetPath(number, 0, "IFO")).mVTSI_MAT);
    EXPECT_EQ(ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT), placed.videoManager);
    const VideoTsPlacement again =
        ListVideoFiles(ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT), files, settings);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.list, placed.list);
    EXPECT_FALSE(again.videoManagerChanged);
    EXPECT_TRUE(again.changedTitleSets.empty());
}

} // namespace
