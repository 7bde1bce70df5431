// The title set readers over authored VIDEO_TS trees in a stream volume, judged by libdvdread, and
// the cell search over hand-made tables.
#include "AuthoredImage.h"
#include "CellTables.h"

#include "Planners/TargetSectorOps.h"
#include "Planners/dvdvideo/TitleSetReaders.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "streams/VolumeParms.h"
#include "support/DvdAuthorTree.h"
#include "support/FolderVolume.h"
#include "streams/universal_file_rt_stream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace dvdvideotest;
namespace fs = std::filesystem;

constexpr uint32_t kDvdFileSystems = 0x402;

// Tests here set a mounted volume against what an outside reader says of the same authored tree.
// The tests of names and hand-made tables further down need no volume, so they use plain TEST and
// skip this fixture.
class TitleSetReaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    // A tree's VIDEO_TS laid out as players read it: genisoimage's DVD-Video image, mounted.
    static std::unique_ptr<StreamVolume> VolumeOf(const fs::path& root, bool dvdVideo = true)
    {
        const fs::path image = AuthoredImage(root, dvdVideo);
        auto volume = std::make_unique<StreamVolume>(0x7FFFFFC0, kDvdFileSystems, StreamFS::VolumeParms());
        // The stream must be set before Mount, which reads the file systems through it. Opening it
        // for reading keeps a test from altering the image.
        volume->SetStream(CountedPtr<rt_stream>(
            new universal_file_rt_stream(FileSpec(image.string()), universal_file_rt_stream::kRead)));
        // gtest's fatal ASSERT macros work only in functions that return void, so a failed mount
        // is reported here and the volume is returned all the same.
        EXPECT_TRUE(volume->Mount(nullptr)) << image;
        return volume;
    }

    static StreamFileSpec FileAt(const Volume& volume, const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, volume);
        return spec;
    }

    // libdvdread's non-seamless cell starts of title set `n`, distinct and ascending.
    static std::vector<uint32_t> LibdvdreadCellStarts(const dvdtest::DvdTree& tree, int n)
    {
        const auto dump = dvdtest::DvdReadDump(tree.root, n);
        EXPECT_FALSE(dump.empty()) << "libdvdread refused title set " << n;
        // More than one program chain may name the same cell. The set drops the repeats and sorts,
        // which gives the form the reader's own list is compared in.
        std::set<uint32_t> starts;
        for (const auto& [key, value] : dump) {
            const std::string suffix = ".seamless_play";
            // The length test has to come before the compare: for a key shorter than the
            // 14-character suffix the subtraction would wrap and compare would throw
            // std::out_of_range.
            if (key.rfind("pgc.", 0) != 0 || key.size() < suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0 || value != "0")
                continue;
            // "pgc.X.seamless_play" is cut to "pgc.X" and its sector looked up as
            // "pgc.X.first_sector"; at() throws if the dump lacks that key.
            const std::string cell = key.substr(0, key.size() - suffix.size());
            starts.insert(static_cast<uint32_t>(std::stoul(dump.at(cell + ".first_sector"))));
        }
        return {starts.begin(), starts.end()};
    }
};

TEST_F(TitleSetReaders, CountAndCellStartsAgreeWithLibdvdread)
{
    for (const dvdtest::DvdTree* tree : {&dvdtest::VideoManagerTree(), &dvdtest::NtscMenuTree()}) {
        const auto volume = VolumeOf(tree->root);
        const auto manager = dvdtest::DvdReadDump(tree->root, 0);
        ASSERT_FALSE(manager.empty());
        const int32_t count = GetVideoTitleSetCount(*volume);
        EXPECT_EQ(std::to_string(count), manager.at("vmg_nr_of_title_sets")) << tree->root;
        // With no title set the loop below would check nothing and the test would pass.
        ASSERT_GE(count, 1);
        for (int n = 1; n <= count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", n);
            StreamFileSpec ifo = FileAt(*volume, name);
            ASSERT_TRUE(ifo.IsFile()) << name;
            EXPECT_EQ(GetVtsIfoStartSector(static_cast<uint32_t>(n), *volume),
                      static_cast<int32_t>(LibdvdreadSector(tree->root, std::string(name))));
            std::vector<uint32_t> starts;
            ASSERT_TRUE(ListVtsCellStartSectors(ifo, starts)) << name;
            // Whole lists are compared, so the reader's ascending order and its lack of repeats
            // are tested together with the sectors.
            EXPECT_EQ(starts, LibdvdreadCellStarts(*tree, n)) << name;
            EXPECT_FALSE(starts.empty()) << name;
            // The backup holds the same tables but is no title set information file by name.
            std::vector<uint32_t> untouched{7};
            // "/VIDEO_TS/" has 10 characters and "VTS_01_0." has 9, so the first 19 keep
            // everything but the extension. The 7 put in beforehand shows that a refused name
            // leaves the caller's list alone.
            EXPECT_FALSE(ListVtsCellStartSectors(FileAt(*volume, std::string(name, 19) + "BUP"), untouched));
            EXPECT_EQ(untouched, std::vector<uint32_t>{7});
        }
    }
}

TEST_F(TitleSetReaders, LsdvdSeesTheSameCellStarts)
{
    // lsdvd prints every cell's first sector; the non-seamless ones are ours, and none is missing.
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const std::string text = dvdtest::RunCapture("lsdvd -x -Oy '" + tree.root.string() + "' 2>/dev/null");
    const auto volume = VolumeOf(tree.root);
    std::vector<uint32_t> ours;
    ASSERT_TRUE(ListVtsCellStartSectors(FileAt(*volume, "/VIDEO_TS/VTS_01_0.IFO"), ours));
    std::set<uint32_t> theirs;
    std::istringstream lines(text);
    std::string line;
    // lsdvd's output is read line by line without a parser, so this flag remembers whether the
    // latest 'vts' line named title set 1 and decides which first_sector lines count.
    bool inTitleOne = false;
    while (std::getline(lines, line)) {
        // The comma belongs to the pattern: ": 1," matches title set 1 but not ": 10," or ": 11,".
        if (line.find("'vts'") != std::string::npos)
            inTitleOne = line.find(": 1,") != std::string::npos;
        // The number follows the first colon after the key; stoul skips the blanks before it and
        // stops at the first character that is no digit.
        const auto at = line.find("'first_sector'");
        if (inTitleOne && at != std::string::npos)
            theirs.insert(static_cast<uint32_t>(std::stoul(line.substr(line.find(':', at) + 1))));
    }
    // This fails when lsdvd is not installed or its output has another form, and shows the start
    // of what it printed.
    ASSERT_FALSE(theirs.empty()) << text.substr(0, 2000);
    // The check runs one way, because lsdvd's cells are gathered here without regard to their
    // seamless flag and may outnumber ours.
    for (uint32_t start : ours)
        EXPECT_TRUE(theirs.count(start)) << start;
}

TEST_F(TitleSetReaders, MissingFilesAnswerZero)
{
    const fs::path empty = testsupport::MakeUniqueTempFolder("qs_dvd_empty");
    // The folder exists but holds no VIDEO_TS.IFO. That gives a count of 0, whereas a damaged one
    // throws, as DamagedInformationFilesThrow shows.
    fs::create_directory(empty / "VIDEO_TS");
    const auto volume = std::make_unique<StreamVolume>(400000, kDvdFileSystems, StreamFS::VolumeParms());
    volume->ImportHostVolume(Testing::FolderVolume::Over(empty.string()));
    EXPECT_EQ(GetVideoTitleSetCount(*volume), 0);
    EXPECT_EQ(GetVtsIfoStartSector(3, *volume), 0);

    // A title set information file at a sector of our choice; numbers without a file give 0.
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    // The bytes are title set 1's but the name says 2. The lookups below show that the file's name
    // in the volume, not its origin, decides which number finds it.
    ASSERT_EQ(AddHostFileAtSector(FileSpec((tree.videoTs / "VTS_01_0.IFO").string()), "/VIDEO_TS/VTS_02_0.IFO",
                                  5000, *volume),
              0);
    EXPECT_EQ(GetVtsIfoStartSector(2, *volume), 5000);
    EXPECT_EQ(GetVtsIfoStartSector(1, *volume), 0);
    // 102 ends in the digits of the file that is present, so a number cut to two digits would
    // wrongly find sector 5000.
    EXPECT_EQ(GetVtsIfoStartSector(102, *volume), 0);
    fs::remove_all(empty);
}

TEST_F(TitleSetReaders, DamagedInformationFilesThrow)
{
    const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
    std::vector<uint8_t> ifo = tree.ReadFile("VTS_01_0.IFO");
    std::vector<uint8_t> vmg = tree.ReadFile("VIDEO_TS.IFO");
    // Truncated inside the program chain table, and a cell table start past the file's end.
    std::vector<uint8_t> truncated(ifo.begin(), ifo.begin() + 2048 + 40);
    std::vector<uint8_t> pastEnd = ifo;
    // The table's start sector is a big-endian 32-bit field at 0xE0, so a first byte of 0x7F puts
    // it at 0x7F000000 or beyond, far outside the file.
    pastEnd[0xE0] = 0x7F;
    // Both damaged files are made from title set 1's information file, so VTS_02_0.IFO differs
    // from a readable file in one byte. The third title set keeps its own files.
    const dvdtest::DvdTree damaged = dvdtest::CopyDvdTreeWith(
        tree, {{"VTS_01_0.IFO", truncated}, {"VTS_02_0.IFO", pastEnd},
               {"VIDEO_TS.IFO", std::vector<uint8_t>(vmg.begin(), vmg.begin() + 100)}});
    const auto volume = VolumeOf(damaged.root, false);
    std::vector<uint32_t> starts;
    // The intact second title set reads, so the volume's files are reachable.
    EXPECT_TRUE(ListVtsCellStartSectors(FileAt(*volume, "/VIDEO_TS/VTS_03_0.IFO"), starts));
    EXPECT_FALSE(starts.empty());
    // Emptied so that the check after the two throwing calls can show that neither left a partial
    // list behind.
    starts.clear();
    EXPECT_THROW(ListVtsCellStartSectors(FileAt(*volume, "/VIDEO_TS/VTS_01_0.IFO"), starts), TovinException);
    EXPECT_THROW(ListVtsCellStartSectors(FileAt(*volume, "/VIDEO_TS/VTS_02_0.IFO"), starts), TovinException);
    EXPECT_TRUE(starts.empty());
    // The manager file is cut to 100 bytes. A file that is there but too short must throw, so that
    // it isn't taken for a disc without title sets.
    EXPECT_THROW(GetVideoTitleSetCount(*volume), TovinException);
}

// The rule the cases pin down: a folder before the name is allowed, "VTS_" matches in any case,
// exactly two digits and then part 0 must follow, and ".IFO" must be in capitals. Characters after
// ".IFO" don't matter, so "VTS_99_0.IFOX" passes.
TEST(TitleSetIfoName, FixedFormWithAnyCasePrefix)
{
    const struct
    {
        const char* path;
        bool ifo;
    } cases[] = {
        {"/VIDEO_TS/VTS_01_0.IFO", true}, {"vts_01_0.IFO", true},  {"VTS_99_0.IFOX", true},
        {"VTS_01_1.VOB", false},          {"VTS_1_0.IFO", false},  {"VTS_AB_0.IFO", false},
        {"VTS_01_0.ifo", false},          {"VTS_01_0.BUP", false}, {"VTS_01_0.IF", false},
        {"VIDEO_TS.IFO", false},          {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTitleSetIfoName(c.path), c.ifo) << c.path;
}

// Each table is read in two ways, by the range search and by the full list. The range limits only
// the search: in the first case 100 to 1000 yields 300, while the list still holds 0, 300 and 900.
TEST(CellStartSearch, CraftedTables)
{
    const struct
    {
        const char* what;
        std::vector<Chain> chains;
        // A piece reads as VOB number, cell number and start sector. A VOB that starts below the
        // one before it is out of order: with starts 800, 100 and 900, VOB 2 loses its cells and
        // VOBs 1 and 3 keep theirs.
        std::vector<Piece> pieces;
        // The address of the table's last byte, counted from its start. 7 + 12 * 50 = 607 claims
        // an 8-byte header and fifty 12-byte entries where one is held. Cases that don't test the
        // address pass -1.
        int64_t endAddress;
        uint32_t lower, upper;
        bool found;
        // A search that finds nothing must set this to 0xFFFFFFFF.
        uint32_t best;
        std::vector<uint32_t> listed;
    } cases[] = {
        {"lowest in range wins", {{{{1, 1}, {1, 2}, {2, 1}}}}, {{1, 1, 0}, {1, 2, 300}, {2, 1, 900}}, -1, 100,
         1000, true, 300, {0, 300, 900}},
        {"seamless cells never count, even first of a vob", {{{{1, 1, true}, {2, 1, true}, {2, 2}}}},
         {{1, 1, 0}, {2, 1, 500}, {2, 2, 700}}, -1, 0, 0x0FFFFFFF, true, 700, {700}},
        {"two cells at one start are listed once", {{{{1, 1}}}, {{{1, 1}, {1, 2}}}},
         {{1, 1, 40}, {1, 2, 40}}, -1, 0, 0x0FFFFFFF, true, 40, {40}},
        {"an out-of-order vob gives up its cells, the others stay",
         {{{{1, 1}, {2, 1}, {2, 2}, {3, 1}}}},
         {{1, 1, 800}, {2, 1, 100}, {2, 2, 200}, {3, 1, 900}}, -1, 0, 0x0FFFFFFF, true, 800, {800, 900}},
        {"the first matching entry decides", {{{{1, 1}}}}, {{1, 1, 60}, {1, 1, 10}}, -1, 0, 100, true, 60, {60}},
        {"interleaved pieces: the cell's first piece", {{{{1, 1, false, true}, {1, 2, false, true}}}},
         {{1, 1, 10}, {1, 2, 20}, {1, 1, 30}, {1, 2, 40}}, -1, 0, 0x0FFFFFFF, true, 10, {10, 20}},
        {"starts from 0x10000000 are never listed", {{{{1, 1}, {1, 2}}}}, {{1, 1, 5}, {1, 2, 0x10000000}}, -1, 6,
         0xFFFFFFFF, true, 0x10000000, {5}},
        {"a chain without cell positions contributes nothing", {Chain{{{1, 1}}, false}}, {{1, 1, 5}}, -1, 0,
         0x0FFFFFFF, false, 0xFFFFFFFF, {}},
        {"end address 0: no entries", {{{{1, 1}}}}, {{1, 1, 5}}, 0, 0, 0x0FFFFFFF, false, 0xFFFFFFFF, {}},
        {"an end address beyond the entries held reads only those", {{{{1, 1}, {1, 2}}}}, {{1, 1, 5}}, 7 + 12 * 50,
         0, 0x0FFFFFFF, true, 5, {5}},
        {"nothing in range", {{{{1, 1}}}}, {{1, 1, 5}}, -1, 6, 100, false, 0xFFFFFFFF, {5}},
        {"no chains", {}, {{1, 1, 5}}, -1, 0, 100, false, 0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        const CellTables t = MakeCellTables(c.chains, c.pieces, c.endAddress);
        // No case expects 1, so a search that leaves the result unset is caught, also when it
        // finds nothing.
        uint32_t best = 1;
        EXPECT_EQ(FindCellStartInRange(t.pgcit, t.cadt, c.lower, c.upper, best), c.found) << c.what;
        EXPECT_EQ(best, c.best) << c.what;
        std::vector<uint32_t> listed;
        ListVtsCellStartSectors(t.pgcit, t.cadt, listed);
        EXPECT_EQ(listed, c.listed) << c.what;
    }
}

TEST(CellStartSearch, AChainOf255CellsIsWalkedWholeThenTheNext)
{
    Chain full;
    std::vector<Piece> pieces;
    for (uint32_t c = 1; c <= 255; ++c) {
        // Cell 255 alone is non-seamless, so the list holds its start, 10 * 255 = 2550, only if
        // the walk reaches the last cell of the chain.
        full.cells.push_back({1, c, c != 255});
        pieces.push_back({1, c, 10 * c});
    }
    // 5000 lies above 2550, which keeps the VOBs in ascending order; a lower start would make VOB
    // 2 give up its cell.
    pieces.push_back({2, 1, 5000});
    const CellTables t = MakeCellTables({full, Chain{{{2, 1}}}}, pieces);
    std::vector<uint32_t> listed;
    ListVtsCellStartSectors(t.pgcit, t.cadt, listed);
    EXPECT_EQ(listed, (std::vector<uint32_t>{2550, 5000}));
}

TEST(CellStartSearch, OnePassListEqualsTheRepeatedSearch)
{
    // The list the range search gives when repeated from each found start + 1, over random tables.
    std::mt19937 random(37);
    // Gives 0 to n - 1. With the fixed seed each run draws the same tables, so a failing round can
    // be repeated.
    const auto draw = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int round = 0; round < 200; ++round) {
        std::vector<Piece> pieces;
        const uint32_t vobs = 1 + draw(4);
        // Each VOB gets one to five cells with starts from 0 to 63, a range small enough that
        // equal starts and out-of-order VOBs turn up.
        for (uint32_t v = 1; v <= vobs; ++v)
            for (uint32_t c = 1, n = 1 + draw(5); c <= n; ++c)
                pieces.push_back({v, c, draw(64)});
        // One to three chains of up to five cells. The VOB number may be one more than exists and
        // the cell number may exceed its VOB's count, so some cells have no entry in the table.
        std::vector<Chain> chains(1 + draw(3));
        for (Chain& chain : chains)
            for (uint32_t c = 0, n = draw(6); c < n; ++c)
                chain.cells.push_back({1 + draw(vobs + 1), 1 + draw(5), draw(3) == 0});
        const CellTables t = MakeCellTables(chains, pieces);
        std::vector<uint32_t> repeated;
        uint32_t best = 0;
        // Each found start is the next lower bound less one, so the starts rise strictly and the
        // loop ends. The upper bound 0x0FFFFFFF matches the list, which leaves out starts from
        // 0x10000000.
        for (bool found = FindCellStartInRange(t.pgcit, t.cadt, 0, 0x0FFFFFFF, best); found;
             found = FindCellStartInRange(t.pgcit, t.cadt, best + 1, 0x0FFFFFFF, best))
            repeated.push_back(best);
        std::vector<uint32_t> listed;
        ListVtsCellStartSectors(t.pgcit, t.cadt, listed);
        ASSERT_EQ(listed, repeated) << "round " << round;
    }
}

} // namespace
