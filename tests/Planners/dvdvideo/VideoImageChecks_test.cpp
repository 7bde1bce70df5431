// The checks an image copy makes of a DVD-Video source, over authored trees that genisoimage lays
// out as DVD-Video images (where isoinfo and libdvdread say the files and cells lie),
// and over volumes whose files we place ourselves where those tools never would.
#include "AuthoredImage.h"

#include "Planners/TargetSectorOps.h"
#include "qs_storage.h"
#include "Planners/dvdvideo/VideoImageChecks.h"
#include "core/Tickler.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "streams/VolumeParms.h"
#include "streams/universal_file_rt_stream.h"
#include "support/DvdAuthorTree.h"
#include "support/FolderVolume.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace dvdvideotest;
namespace fs = std::filesystem;

constexpr uint32_t kDvdFileSystems = 0x402;

// Rounds up to the next multiple of 16, the sectors of one ECC block: 1001 gives 1008, while 1008
// stays as it is.
uint32_t Align16(uint32_t sector) { return (sector + 15) / 16 * 16; }

// Where isoinfo -l puts each file of an image's VIDEO_TS: first sector and size in sectors.
struct Extent
{
    // The start is counted from the beginning of the image. The size is in whole sectors, so start
    // + sectors is the first sector after the file.
    uint32_t start = 0, sectors = 0;
};
std::map<std::string, Extent> IsoinfoExtents(const fs::path& image)
{
    // Error output is mixed into the listing; the filter below drops such lines unless they look
    // like a file entry.
    const std::string text = dvdtest::RunCapture("isoinfo -l -i '" + image.string() + "' 2>&1");
    std::map<std::string, Extent> files;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto open = line.find('[');
        const auto close = line.find(']');
        // File entries begin with '-' and folder entries with 'd', and both carry the extent in
        // brackets. Headings and blank lines fail one of these tests.
        if (open == std::string::npos || close == std::string::npos || line.rfind('-', 0) != 0)
            continue;
        // The line is split at the brackets: permissions, three numbers and the byte size stand
        // before them, the first sector comes first inside them.
        std::istringstream before(line.substr(0, open)), inside(line.substr(open + 1));
        std::string perms, a, b, c;
        uint64_t size = 0;
        before >> perms >> a >> b >> c >> size;
        Extent extent;
        inside >> extent.start;
        // A part sector counts as a whole one: 2049 bytes take 2 sectors.
        extent.sectors = static_cast<uint32_t>((size + 2047) / 2048);
        std::string name = line.substr(close + 1);
        // With nothing but blanks after the bracket, find_first_not_of gives npos and the whole
        // name is erased, so the prefix test below rejects the line.
        name.erase(0, name.find_first_not_of(' '));
        // ISO 9660 names carry a version, so "VTS_01_0.IFO;1" becomes "VTS_01_0.IFO", the form
        // Vts() builds for lookups.
        name = name.substr(0, name.find(';'));
        if (name.rfind("VTS_", 0) == 0 || name.rfind("VIDEO_TS", 0) == 0)
            files[name] = extent;
    }
    return files;
}

// libdvdread's non-seamless cell starts of title set `n`, relative to its title video objects.
std::vector<uint32_t> LibdvdreadCellStarts(const fs::path& root, int n)
{
    std::set<uint32_t> starts;
    const auto dump = dvdtest::DvdReadDump(root, n);
    EXPECT_FALSE(dump.empty()) << "libdvdread refused title set " << n;
    const std::string suffix = ".seamless_play";
    // The size is tested before the suffix is compared, since the subtraction would wrap for a
    // shorter key. The value "0" marks a cell that isn't played seamlessly.
    for (const auto& [key, value] : dump)
        if (key.rfind("pgc.", 0) == 0 && key.size() > suffix.size() &&
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 && value == "0")
            starts.insert(static_cast<uint32_t>(
                std::stoul(dump.at(key.substr(0, key.size() - suffix.size()) + ".first_sector"))));
    return {starts.begin(), starts.end()};
}

// Builds the keys used in LaidOut::files: Vts(1, 0, "IFO") gives "VTS_01_0.IFO". Part 0 with "VOB"
// is the menu, parts 1 to 9 are the title video.
std::string Vts(int tt, int part, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", tt, part, extension);
    return name;
}

// A DVD-Video image of an authored tree, as the tools lay it out, with what they say of it.
struct LaidOut
{
    // Names the tool in failure messages; the checks don't depend on it.
    std::string maker;
    fs::path image;
    // Owned here, which makes the struct movable but not copyable.
    std::unique_ptr<StreamVolume> volume;
    std::map<std::string, Extent> files;
    int titleSets = 0;
    std::map<int, std::vector<uint32_t>> cells; // title set -> cell starts

    // What the ECC check answers from the tools' view of where the files lie.
    int32_t ExpectedEccStatus() const
    {
        // The first fault ends the check, and within a title set the video is looked at before the
        // backup, so the order of these tests decides which status a layout with two faults gets.
        for (int tt = 1; tt <= titleSets; ++tt) {
            const Extent ifo = files.at(Vts(tt, 0, "IFO"));
            const Extent first = files.at(Vts(tt, 1, "VOB"));
            // Dividing a sector by 16 gives its ECC block. An information file that ends at 421
            // and a VOB at 422 share block 26, and damage to that one block would hit both.
            if (first.start / 16 == (ifo.start + ifo.sectors - 1) / 16)
                return QS_StorageError_InvalidOperation;
            uint32_t lastEnd = 0;
            // All nine parts are looked up without stopping at a missing one, so the last part
            // present sets the end even when an earlier number is absent.
            for (int p = 1; p <= 9; ++p)
                if (auto vob = files.find(Vts(tt, p, "VOB")); vob != files.end())
                    lastEnd = vob->second.start + vob->second.sectors - 1;
            if (files.at(Vts(tt, 0, "BUP")).start / 16 == lastEnd / 16)
                return QS_StorageError_InvalidFile;
        }
        return 0;
    }

    // The break the rules give for an ECC-aligned minimum, from the tools' view: the lowest
    // sector at or above it in a gap before a video object set, or on a cell start.
    uint32_t ExpectedBreak(uint32_t minimum) const
    {
        // The first sector after the latest video object set. It carries over from one title set
        // to the next, and the 0 at the start leaves the space before the first video open from
        // the minimum on.
        uint32_t previousEnd = 0;
        for (int tt = 1; tt <= titleSets; ++tt) {
            // Gives the lowest aligned sector between the previous video's end and the start of
            // `e`, or 0 for none. With an end of 1001 and a start of 1040, a minimum of 16 gives
            // 1008 and a minimum of 1024 gives 1024. Zero can stand for none because the minima
            // used are 16 or more.
            const auto gap = [&](const Extent& e) -> uint32_t {
                const uint32_t c = Align16(previousEnd);
                return e.start >= minimum && c <= e.start ? std::max(minimum, c) : 0;
            };
            // A title set need not have a menu. When it has one, the gap before the menu is tried
            // first, and the menu's end then becomes the start of the next gap.
            if (auto menu = files.find(Vts(tt, 0, "VOB")); menu != files.end()) {
                if (uint32_t found = gap(menu->second))
                    return found;
                previousEnd = menu->second.start + menu->second.sectors;
            }
            const Extent first = files.at(Vts(tt, 1, "VOB"));
            if (uint32_t found = gap(first))
                return found;
            for (int p = 1; p <= 9; ++p)
                if (auto vob = files.find(Vts(tt, p, "VOB")); vob != files.end())
                    previousEnd = vob->second.start + vob->second.sectors;
            // Cells count only if the title video reaches the minimum. Their starts are relative
            // to part 1, so its start is added before testing for a multiple of 16: 1001 + 7 =
            // 1008 would do. The list ascends, so the first match is the lowest.
            if (previousEnd >= minimum)
                for (uint32_t cell : cells.at(tt))
                    if (first.start + cell >= minimum && (first.start + cell) % 16 == 0)
                        return first.start + cell;
        }
        return 0;
    }
};

// The base of the other fixtures here, which inherit the mounting helpers and the suite set-up.
// gtest runs that set-up once for each fixture class.
class VideoImageChecks : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    static std::unique_ptr<StreamVolume> Mount(const fs::path& image)
    {
        auto volume = std::make_unique<StreamVolume>(0x7FFFFFC0, kDvdFileSystems, StreamFS::VolumeParms());
        volume->SetStream(CountedPtr<rt_stream>(
            new universal_file_rt_stream(FileSpec(image.string()), universal_file_rt_stream::kRead)));
        EXPECT_TRUE(volume->Mount(nullptr)) << image;
        return volume;
    }

    // The volume of placed files written to `image` and mounted from there.
    static std::unique_ptr<StreamVolume> WrittenAndMounted(StreamVolume& placed, const fs::path& image)
    {
        // The stream needs both modes, and Plan comes before Write, which puts the laid-out files
        // on it. The checks then run on a volume read back from an image, as they would for a real
        // source.
        placed.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(
            FileSpec(image.string()), universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite)));
        placed.Plan(nullptr);
        EXPECT_EQ(placed.Write(nullptr, false), 0);
        // The writing volume keeps its file open: the reading one mounts a copy.
        const fs::path copy = image.string() + ".read.iso";
        // A copy left from an earlier call with the same image name is replaced; without this
        // option copy_file would report an error.
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        return Mount(copy);
    }

    // The tree made into an image in genisoimage's DVD-Video layout.
    static std::vector<LaidOut> Images(const dvdtest::DvdTree& tree)
    {
        std::vector<LaidOut> out;
        // A list with one entry: each pair of tool name and image yields one LaidOut, and the
        // tests loop over whatever is returned.
        for (const auto& [maker, image] :
             std::vector<std::pair<std::string, fs::path>>{{"genisoimage", AuthoredImage(tree.root)}}) {
            LaidOut laid;
            laid.maker = maker;
            laid.image = image;
            laid.volume = Mount(image);
            laid.files = IsoinfoExtents(image);
            // The count and the cells come from the tree, the positions from the image. Cell
            // starts are relative to the title video, so they hold wherever the files are laid
            // out.
            laid.titleSets = std::stoi(dvdtest::DvdReadDump(tree.root, 0).at("vmg_nr_of_title_sets"));
            for (int tt = 1; tt <= laid.titleSets; ++tt)
                laid.cells[tt] = LibdvdreadCellStarts(tree.root, tt);
            // The struct owns its volume through a unique_ptr and can't be copied, so it has to be
            // moved into the list.
            out.push_back(std::move(laid));
        }
        return out;
    }
};

// The answer is the title set number, or 0 for a name that isn't DVD-Video. VIDEO_TS names answer
// 1, the bare folder included. Only the last path component counts, case doesn't matter, and a VTS
// name needs two digits other than 00 and a single-digit part.
TEST(DvdVideoFileName, TitleSetNumbers)
{
    const struct
    {
        const char* path;
        int32_t number;
    } cases[] = {
        {"/VIDEO_TS/VIDEO_TS.BUP", 1}, {"video_ts.ifo", 1},      {"/VIDEO_TS", 1},          {"VTS_07_3.VOB", 7},
        {"/x/vts_99_0.bup", 99},       {"VTS_12_9", 12},         {"VTS_00_1.VOB", 0},       {"VTS_100_1.VOB", 0},
        {"VTS_7_1.VOB", 0},            {"VTS_01_10.VOB", 0},     {"VTS_0A_1.VOB", 0},       {"VIDEO_TSX.IFO", 0},
        {"", 0},                       {"/VIDEO_TS/AUDIO_TS", 0}, {"VTS-01-1.VOB", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDvdVideoFileName(c.path), c.number) << c.path;
}

TEST_F(VideoImageChecks, AuthoredImagesPassAndBreakWhereTheToolsSay)
{
    for (const dvdtest::DvdTree* tree : {&dvdtest::VideoManagerTree(), &dvdtest::NtscMenuTree()}) {
        for (const LaidOut& laid : Images(*tree)) {
            SCOPED_TRACE(laid.maker + " " + tree->root.string());
            ASSERT_GE(laid.titleSets, 1);
            EXPECT_EQ(ValidateDvdVideoEccAlignment(*laid.volume), laid.ExpectedEccStatus());
            // Minima: the start, the middle of every title set's title video objects, the last
            // title VOB's end and past it.
            std::vector<uint32_t> minima{16};
            uint32_t lastEnd = 0;
            for (int tt = 1; tt <= laid.titleSets; ++tt) {
                const Extent first = laid.files.at(Vts(tt, 1, "VOB"));
                // Aligned, because the expected break is worked out for an aligned minimum. A
                // start of 1000 with 500 sectors gives 1250, hence 1264.
                minima.push_back(Align16(first.start + first.sectors / 2));
                lastEnd = first.start + first.sectors;
            }
            minima.push_back(Align16(lastEnd));
            minima.push_back(Align16(lastEnd) + 4096);
            for (uint32_t minimum : minima) {
                const uint32_t expected = laid.ExpectedBreak(minimum);
                EXPECT_EQ(FindDvdVideoLayerBreak(minimum, *laid.volume), expected) << minimum;
                // 0 means there is no break, not sector 0, so there is nothing to validate.
                if (expected != 0) {
                    EXPECT_EQ(ValidateLayerBreak(expected, *laid.volume), 0) << expected;
                }
            }
            // Stated outright and not through ExpectedBreak, so a mistake in that model can't hide
            // one in the search.
            EXPECT_EQ(FindDvdVideoLayerBreak(Align16(lastEnd) + 4096, *laid.volume), 0u);

            // Inside the title video objects only the cell starts will do; at a VOB's first
            // sector the break is outside it; one past its end is inside and no cell there.
            const Extent vob = laid.files.at(Vts(1, 1, "VOB"));
            const std::vector<uint32_t>& cells = laid.cells.at(1);
            ASSERT_FALSE(cells.empty());
            // A cell at 0 is left out because it falls on the VOB's first sector, which counts as
            // outside the video and is tested below.
            for (uint32_t cell : cells)
                if ((vob.start + cell) % 16 == 0 && cell != 0) {
                    EXPECT_EQ(ValidateLayerBreak(vob.start + cell, *laid.volume), 0) << cell;
                }
            // Adding 1 first makes sure the sector lies after the start: for a VOB at 1008 this
            // gives 1024, not 1008.
            uint32_t notACell = Align16(vob.start + 1);
            // Steps of 16 keep the sector aligned while cell starts are passed over, so the
            // refusal below can be due only to the missing cell.
            while (std::count(cells.begin(), cells.end(), notACell - vob.start) != 0)
                notACell += 16;
            // The search for a sector without a cell must not have run past the VOB, or the
            // refusals below would prove nothing.
            ASSERT_LT(notACell, vob.start + vob.sectors);
            EXPECT_EQ(ValidateLayerBreak(notACell, *laid.volume), QS_StorageError_InvalidLayerBreak);
            EXPECT_EQ(ValidateLayerBreak(notACell + 1, *laid.volume), QS_StorageError_InvalidLayerBreak);
            if (vob.start % 16 == 0) {
                EXPECT_EQ(ValidateLayerBreak(vob.start, *laid.volume), 0);
            }
            const uint32_t after = vob.start + vob.sectors;
            // In a title of several parts a cell may start exactly where part 1 ends, and a break
            // there would be allowed, so that layout is left out.
            if (after % 16 == 0 && std::count(cells.begin(), cells.end(), vob.sectors) == 0) {
                EXPECT_EQ(ValidateLayerBreak(after, *laid.volume), QS_StorageError_InvalidLayerBreak);
            }
        }
    }
}

TEST_F(VideoImageChecks, ADamagedInformationFileOffersNoCellAndRefusesABreakInItsVideo)
{
    const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
    const std::vector<uint8_t> ifo = tree.ReadFile("VTS_01_0.IFO");
    // Cut to 2088 bytes, the same cut that makes ListVtsCellStartSectors throw for a truncated
    // file.
    const dvdtest::DvdTree damaged = dvdtest::CopyDvdTreeWith(
        tree, {{"VTS_01_0.IFO", std::vector<uint8_t>(ifo.begin(), ifo.begin() + 2048 + 40)}});
    const auto volume = Mount(AuthoredImage(damaged.root, false));
    StreamFileSpec vob;
    StreamFS::GetVolumeFileSpec(vob, "/VIDEO_TS/VTS_01_1.VOB", *volume);
    ASSERT_TRUE(vob.IsFile());
    const uint32_t start = vob.GetLBA();
    const uint32_t inside = Align16(start + 1);
    ASSERT_LT(inside, start + (vob.GetSize() + 2047) / 2048);
    // The status differs from the one for a break that misses every cell: here the cells can't be
    // read at all. The search below reports the same damage as 0, no break found.
    EXPECT_EQ(ValidateLayerBreak(inside, *volume), QS_StorageError_InvalidFile);
    EXPECT_EQ(FindDvdVideoLayerBreak(inside, *volume), 0u);
}

// A volume of our own whose title set files lie where we put them: the PAL tree's one title set.
class PlacedTitleSet : public VideoImageChecks
{
protected:
    void SetUp() override
    {
        folder = testsupport::MakeUniqueTempFolder("qs_video_checks");
        // The folder has to be there before the import, because Place adds its files beneath it.
        fs::create_directory(folder / "VIDEO_TS");
        placed.ImportHostVolume(Testing::FolderVolume::Over(folder.string()));
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        fs::remove_all(hosts);
    }

    // A host file of `sectors` sectors (the tree's own bytes for the information files) at `start`.
    void Place(const std::string& name, uint32_t start, uint32_t sectors = 0)
    {
        const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();
        const fs::path host = hosts / name;
        // Zero sectors means a real information file. Any VTS_ name, the backup too, gets the
        // bytes of VTS_01_0.IFO. Filler files are 100 bytes short of whole sectors, so 40 sectors
        // are 81820 bytes and a check that rounds down would see 39.
        if (sectors == 0)
            fs::copy_file(tree.videoTs / (name.rfind("VTS_", 0) == 0 ? std::string("VTS_01_0.IFO") : name), host);
        else
            std::ofstream(host, std::ios::binary) << std::string(sectors * 2048 - 100, 'v');
        // A failed ASSERT leaves this helper but not the test that called it, which is why the
        // calls are wrapped in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(AddHostFileAtSector(FileSpec(host.string()), "/VIDEO_TS/" + name, start, placed), 0) << name;
    }

    fs::path folder;
    fs::path hosts = testsupport::MakeUniqueTempFolder("qs_video_hosts");
    StreamVolume placed{400000, kDvdFileSystems, StreamFS::VolumeParms()};
};

TEST_F(VideoImageChecks, EccAlignmentOfFilesWePlace)
{
    const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();
    const uint32_t k = static_cast<uint32_t>((fs::file_size(tree.videoTs / "VTS_01_0.IFO") + 2047) / 2048);
    const uint32_t ifoLast = 400 + k - 1;
    // The video starts in the first block after the information file, so the two never share one,
    // whatever the size of the tree's file.
    const uint32_t vob1 = Align16(ifoLast + 1);
    // An information file that ends at sector 5 of its block, a title VOB right after it.
    const uint32_t midIfo = 400 + (16 + 5 - (k - 1) % 16) % 16;
    // With k = 12, midIfo is 400 + (21 - 11) % 16 = 410 and the last sector 421, which is 5
    // sectors into block 26. The VOB at 422 then starts in the same block.
    const uint32_t midLast = midIfo + k - 1;
    struct File
    {
        std::string name;
        uint32_t start, sectors; // 0 sectors: the tree's information file
    };
    // The layout that passes; the other cases that place files change one or two of them. Part 3
    // ends in block 63 and the backup at 1040 starts block 65.
    const std::vector<File> good{{"VIDEO_TS.IFO", 300, 0},
                                 {"VTS_01_0.IFO", 400, 0},
                                 {"VTS_01_1.VOB", vob1, 40},
                                 {"VTS_01_3.VOB", 1000, 21}, // part 2 missing; ends at 1020, block 63
                                 {"VTS_01_0.BUP", 1040, 0}};
    // The list is taken by value, so `good` stays as it is for the next case. An empty replacement
    // removes the file, and calls can be nested to change two.
    const auto with = [](std::vector<File> files, const std::string& name, std::optional<File> replacement) {
        std::erase_if(files, [&](const File& f) { return f.name == name; });
        if (replacement)
            files.push_back(*replacement);
        return files;
    };
    // The backup moved to vob1 + 40 must end before part 3 at 1000, or the files would overlap.
    ASSERT_LT(vob1 + 40 + k, 1000u) << "fixture sizes";
    // Part 1 covers vob1 to vob1 + 39, so a backup at vob1 + 40 shares its last block and still
    // passes, because part 3 is the last. At 1021 the backup shares block 63 with part 3's end at
    // 1020 and is refused.
    const struct
    {
        const char* what;
        std::vector<File> files;
        int32_t status;
    } cases[] = {
        {"no video manager", {}, 0},
        {"aligned, a gap in the parts", good, 0},
        {"backup in part 1's last block, not part 3's",
         with(good, "VTS_01_0.BUP", File{"VTS_01_0.BUP", vob1 + 40, 0}), 0},
        {"backup in part 3's last block", with(good, "VTS_01_0.BUP", File{"VTS_01_0.BUP", 1021, 0}),
         QS_StorageError_InvalidFile},
        {"title VOB in the information file's last block",
         with(with(good, "VTS_01_0.IFO", File{"VTS_01_0.IFO", midIfo, 0}), "VTS_01_1.VOB",
              File{"VTS_01_1.VOB", midLast + 1, 40}),
         QS_StorageError_InvalidOperation},
        {"no backup", with(good, "VTS_01_0.BUP", std::nullopt), QS_StorageError_InvalidFile},
        {"no part 1", with(good, "VTS_01_1.VOB", std::nullopt), QS_StorageError_InvalidFile},
        {"no information file", with(good, "VTS_01_0.IFO", std::nullopt), QS_StorageError_InvalidFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New folders and a new volume for each case, so no file placed for one can be found by
        // the next.
        const fs::path folder = testsupport::MakeUniqueTempFolder("qs_ecc_checks");
        const fs::path hosts = testsupport::MakeUniqueTempFolder("qs_ecc_hosts");
        fs::create_directory(folder / "VIDEO_TS");
        StreamVolume volume{400000, kDvdFileSystems, StreamFS::VolumeParms()};
        volume.ImportHostVolume(Testing::FolderVolume::Over(folder.string()));
        for (const File& f : c.files) {
            const fs::path host = hosts / f.name;
            if (f.sectors == 0)
                fs::copy_file(tree.videoTs / (f.name == "VIDEO_TS.IFO" ? f.name : std::string("VTS_01_0.IFO")), host);
            else
                std::ofstream(host, std::ios::binary) << std::string(f.sectors * 2048 - 100, 'v');
            ASSERT_EQ(AddHostFileAtSector(FileSpec(host.string()), "/VIDEO_TS/" + f.name, f.start, volume), 0)
                << f.name;
        }
        std::ofstream(folder / "OTHER.TXT") << "not video";
        const auto written = WrittenAndMounted(volume, hosts / "placed.iso");
        EXPECT_EQ(ValidateDvdVideoEccAlignment(*written), c.status);
        // Without DVD-Video files an aligned break is accepted, yet the search has no video to
        // place one by and answers 0.
        if (c.files.empty()) {
            EXPECT_EQ(ValidateLayerBreak(32, *written), 0);
            EXPECT_EQ(FindDvdVideoLayerBreak(32, *written), 0u);
        }
        fs::remove_all(folder);
        fs::remove_all(hosts);
    }
}

TEST_F(PlacedTitleSet, BreaksInGapsAndOnMisalignedVideo)
{
    // The PAL tree's title set, its title video object misaligned at 1001: the cell starts the
    // information file names land on no ECC block, so only the gaps can take a break.
    const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();
    const std::vector<uint32_t> cells = LibdvdreadCellStarts(tree.root, 1);
    ASSERT_FALSE(cells.empty());
    ASSERT_NO_FATAL_FAILURE(Place("VIDEO_TS.IFO", 300));
    ASSERT_NO_FATAL_FAILURE(Place("VTS_01_0.IFO", 400));
    const uint32_t vobSectors = static_cast<uint32_t>((fs::file_size(tree.videoTs / "VTS_01_1.VOB") + 2047) / 2048);
    // 1001 is 9 sectors into its block, so a cell is aligned only if its own start leaves 7 when
    // divided by 16.
    ASSERT_EQ(AddHostFileAtSector(FileSpec((tree.videoTs / "VTS_01_1.VOB").string()), "/VIDEO_TS/VTS_01_1.VOB", 1001,
                                  placed),
              0);
    const auto written = WrittenAndMounted(placed, hosts / "placed.iso");
    StreamVolume& volume = *written;
    // Below the title video object: the gap before it, from the minimum or the aligned end of
    // nothing; at or past its start only aligned cell starts count.
    EXPECT_EQ(FindDvdVideoLayerBreak(32, volume), 32u);
    // 992 is the last aligned sector below the video at 1001, and it is returned unchanged because
    // it already meets the minimum.
    EXPECT_EQ(FindDvdVideoLayerBreak(992, volume), 992u);
    // Worked out from the cells and not assumed to be 0, so the test holds even if the authored
    // tree has a cell that happens to be aligned.
    uint32_t expected = 0;
    for (uint32_t cell : cells)
        if ((1001 + cell) % 16 == 0 && 1001 + cell >= 1008) {
            expected = 1001 + cell;
            break;
        }
    EXPECT_EQ(FindDvdVideoLayerBreak(1008, volume), expected);
    EXPECT_EQ(FindDvdVideoLayerBreak(Align16(1001 + vobSectors) + 16, volume), 0u) << "past every title VOB";
    // A break on the misaligned cell's sector is refused for its alignment before anything else.
    EXPECT_EQ(ValidateLayerBreak(1001 + cells.back(), volume),
              (1001 + cells.back()) % 16 == 0 ? 0 : QS_StorageError_InvalidLayerBreak);
    // 1008 is aligned and lies 7 sectors into the video, so the answer depends only on whether a
    // cell starts at 7.
    EXPECT_EQ(ValidateLayerBreak(1008, volume),
              std::count(cells.begin(), cells.end(), 7u) ? 0 : QS_StorageError_InvalidLayerBreak);
    EXPECT_EQ(ValidateLayerBreak(992, volume), 0) << "before the title video object";
}

// Two host trees in stream volumes, compared by kind, size and child count.
class FileTrees : public VideoImageChecks
{
protected:
    void SetUp() override
    {
        for (const fs::path& root : {a, b}) {
            fs::create_directories(root / "one/two/three");
            std::ofstream(root / "top.txt") << "top";
            std::ofstream(root / "one/two/three/deep.bin") << "deep file";
            std::ofstream(root / "one/mid.txt") << "middle";
        }
    }
    void TearDown() override
    {
        fs::remove_all(a);
        fs::remove_all(b);
    }
    // Both volumes are built anew on each call, so changes made to the host folders since the last
    // comparison are seen.
    int32_t Compare(const std::string& path = "/", StepTickler* steps = nullptr)
    {
        StreamVolume first{400000, 0x1, StreamFS::VolumeParms()}, second{400000, 0x1, StreamFS::VolumeParms()};
        first.ImportHostVolume(Testing::FolderVolume::Over(a.string()));
        second.ImportHostVolume(Testing::FolderVolume::Over(b.string()));
        return CompareFileTrees(path, first, second, steps);
    }
    fs::path a = testsupport::MakeUniqueTempFolder("qs_tree_a");
    fs::path b = testsupport::MakeUniqueTempFolder("qs_tree_b");
};

TEST_F(FileTrees, EqualTreesAndTheMismatchesThatEndTheWalk)
{
    Tickler range;
    StepTickler steps(range, 100, 1);
    EXPECT_EQ(Compare("/", &steps), 0);
    EXPECT_EQ(steps.GetCount(), 7u) << "4 folders with the root, 3 files";
    // Only sizes are compared: other bytes of the same length pass.
    std::ofstream(b / "one/two/three/deep.bin") << "DEEP FILE";
    EXPECT_EQ(Compare(), 0);
    // The path is missing from both trees, and that is an error, not equality.
    EXPECT_EQ(Compare("/nothing"), QS_StorageError_FileNotFound);

    const struct
    {
        const char* what;
        // Run after the second tree has been restored, so each case starts from equal trees and
        // makes one change.
        std::function<void()> change;
        int32_t status;
    } cases[] = {
        {"three folders deep, a size", [&] { std::ofstream(b / "one/two/three/deep.bin") << "deep file!"; },
         QS_StorageError_CompareError},
        {"an extra child", [&] { std::ofstream(b / "one/two/extra") << "x"; }, QS_StorageError_InvalidMetadata},
        {"a file where a folder was",
         [&] {
             // The folder holds a file and must be removed with its contents before a file can
             // take its name. "one/two" still has one child, so the difference in kind is what is
             // found.
             fs::remove_all(b / "one/two/three");
             std::ofstream(b / "one/two/three") << "x";
         },
         QS_StorageError_InvalidMetadata},
        {"a folder where a file was",
         [&] {
             fs::remove(b / "top.txt");
             fs::create_directory(b / "top.txt");
         },
         QS_StorageError_InvalidMetadata},
        {"a file missing on the second, another in its place",
         [&] {
             // Removing one file and adding another keeps the child count at two, so the walk gets
             // past the count and fails on looking up mid.txt.
             fs::remove(b / "one/mid.txt");
             std::ofstream(b / "one/other.txt") << "x";
         },
         QS_StorageError_FileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset the changes would add up, and an earlier mismatch could end the walk
        // before the one under test. The comparison before the change shows that the status comes
        // from the change alone.
        fs::remove_all(b);
        fs::copy(a, b, fs::copy_options::recursive);
        ASSERT_EQ(Compare(), 0);
        c.change();
        EXPECT_EQ(Compare(), c.status);
    }
}

} // namespace
