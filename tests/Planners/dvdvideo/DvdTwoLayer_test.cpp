// A dvdauthor tree flushed through the C interface onto two-layer media with small layers: blank
// DVD+R DL and DVD-R DL ".gi" images and simulated recorders. The break range the format offers
// lies over the placed files, a cell start inside it requested as the break ends up on the
// second layer's first sector (a DVD+R DL recorder is told the last sector of the first layer),
// and the recorded blocks read back in isoinfo, libdvdread and lsdvd as the tree.
#include "TwoLayerDisc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace twolayertest;

constexpr uint32_t kLayer = 2304;
const std::string kTitleVob = "/VIDEO_TS/VTS_01_1.VOB";

class DvdTwoLayer : public TwoLayerDisc
{
};

TEST_F(DvdTwoLayer, RequestedCellBreakLiesOnTheSecondLayer)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const std::set<uint32_t> cells = NonSeamlessCellStarts(tree.root);
    ASSERT_GE(cells.size(), 2u);
    const std::string expectedTitles = dvdtest::Titles(tree.root);
    // With ECC alignment the placement pads the title objects so that a break at any of their
    // sectors is met on an ECC block.
    const struct
    {
        Medium medium;
        bool ecc;
    } cases[] = {{Medium::PlusImage, false},    {Medium::PlusRecorder, false}, {Medium::MinusImage, false},
                 {Medium::MinusRecorder, false}, {Medium::MinusImage, true},    {Medium::PlusRecorder, true}};
    for (const auto& [medium, ecc] : cases) {
        SCOPED_TRACE(std::string(NameOf(medium)) + (ecc ? ", ECC" : ""));
        ASSERT_NO_FATAL_FAILURE(Open(medium, tree, kLayer, kLayer, ecc));
        const BreakRange range = Range();
        ASSERT_EQ(range.status, 0);
        // Both layers hold the whole block from its first file on; the first layer ends inside
        // the title objects.
        EXPECT_EQ(range.earliestFile, "/VIDEO_TS/VIDEO_TS.IFO");
        EXPECT_EQ(range.earliestOffset, 0u);
        ASSERT_EQ(range.latestFile, kTitleVob);
        EXPECT_LT(range.latestOffset, fs::file_size(tree.videoTs / "VTS_01_1.VOB"));
        // The latest break a cell may take inside the title objects.
        uint32_t limit = uint32_t(fs::file_size(tree.videoTs / "VTS_01_1.VOB") / 2048);
        if (range.latestFile == kTitleVob)
            limit = range.latestOffset / 2048;
        uint32_t cell = 0;
        for (const uint32_t start : cells)
            if (start > 0 && start <= limit)
                cell = start;
        ASSERT_NE(cell, 0u) << "a cell start in the range";
        ASSERT_EQ(RequestBreak(kTitleVob, cell * 2048), 0);
        ASSERT_EQ(Flush(), 0);
        const fs::path flat = folder / "flat.iso";
        ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
        const std::optional<uint32_t> vob = UdfSector(flat, kTitleVob);
        ASSERT_TRUE(vob.has_value());
        if (ecc) {
            EXPECT_EQ((*vob + cell) % 16, 0u);
        }
        if (IsMovable(medium)) {
            // The recorder was told the first layer's size: the break's sector (the stream's last
            // sector of layer 0, plus one).
            const std::vector<std::string> log = drive_->WriteLog();
            EXPECT_NE(std::find(log.begin(), log.end(), "SENDSTRUCT 20 " + std::to_string(*vob + cell)), log.end());
            EXPECT_EQ(drive_->medium.recordable.layer0, *vob + cell);
        } else {
            EXPECT_EQ(*vob + cell, kLayer);
        }
        EXPECT_EQ(dvdtest::IsoExtents(flat).at("VTS_01_1.VOB"), *vob);
        EXPECT_EQ(dvdtest::Titles(flat), expectedTitles);
        CloseAll();
        std::error_code ignored;
        fs::remove(flat, ignored);
        fs::remove(image, ignored);
        if (IsRecorder(medium)) {
            DeviceManager::StopClientNotifications();
            DeviceManager::DestroyDriveList();
            Bus().RemoveDrive("/dev/sr0");
        }
    }
}

} // namespace

namespace {

using namespace twolayertest;

// Data that end before the least first layer need no break: without a request the block stays
// at the first file sector, in one pass, on both kinds of two-layer media, and reads as the tree.
TEST_F(DvdTwoLayer, SmallDataWithoutRequestStayInOnePass)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const std::string expectedTitles = dvdtest::Titles(tree.root);
    for (const Medium medium : {Medium::MinusImage, Medium::MinusRecorder, Medium::PlusImage, Medium::PlusRecorder}) {
        SCOPED_TRACE(NameOf(medium));
        ASSERT_NO_FATAL_FAILURE(Open(medium, tree, kLayer, kLayer));
        ASSERT_EQ(Flush(), 0);
        const fs::path flat = folder / "flat.iso";
        ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
        EXPECT_EQ(UdfSector(flat, "/VIDEO_TS/VIDEO_TS.IFO"), std::optional<uint32_t>(1504));
        EXPECT_EQ(dvdtest::IsoExtents(flat).at("VIDEO_TS.IFO"), 1504u);
        EXPECT_EQ(dvdtest::Titles(flat), expectedTitles);
        if (IsRecorder(medium)) {
            const std::vector<std::string> log = drive_->WriteLog();
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("SENDSTRUCT 20", 0) == 0; }), 0)
                << "no break handed to the recorder";
        }
        CloseAll();
        std::error_code ignored;
        fs::remove(flat, ignored);
        fs::remove(image, ignored);
        if (IsRecorder(medium)) {
            DeviceManager::StopClientNotifications();
            DeviceManager::DestroyDriveList();
            Bus().RemoveDrive("/dev/sr0");
        }
    }
}

// A break the medium cannot take ends the flush with the invalid-break status before a block is
// written: one ECC block past the latest break the range offers, with and without ECC alignment.
// A one-layer medium offers no range.
TEST_F(DvdTwoLayer, RefusedBreaksWriteNothing)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const struct
    {
        const char* name;
        Medium medium;
        bool ecc;
    } cases[] = {
        {"past the range, image", Medium::MinusImage, false},
        {"past the range, recorder", Medium::MinusRecorder, false},
        {"past the range, aligned, image", Medium::MinusImage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.medium, tree, kLayer, kLayer, c.ecc));
        const BreakRange range = Range();
        ASSERT_EQ(range.status, 0);
        ASSERT_EQ(range.latestFile, kTitleVob);
        ASSERT_EQ(RequestBreak(kTitleVob, range.latestOffset + 16 * 2048), 0);
        const uintmax_t before = IsRecorder(c.medium) ? 0 : fs::file_size(image);
        EXPECT_EQ(Flush(), -97046);
        if (IsRecorder(c.medium)) {
            EXPECT_EQ(RecorderWrites(), 0u);
            EXPECT_EQ(drive_->RecordedEnd(), 0u);
        } else {
            EXPECT_EQ(fs::file_size(image), before);
        }
        CloseAll();
        std::error_code ignored;
        fs::remove(image, ignored);
        if (IsRecorder(c.medium)) {
            DeviceManager::StopClientNotifications();
            DeviceManager::DestroyDriveList();
            Bus().RemoveDrive("/dev/sr0");
        }
    }
    ASSERT_NO_FATAL_FAILURE(Open(Medium::OneLayerImage, tree, kLayer, kLayer));
    EXPECT_EQ(Range().status, -97037);
}

} // namespace

namespace {

using namespace twolayertest;

// The first block of a file of the format's volume as planned.
uint32_t PlannedSector(QS_Format& format, const std::string& path)
{
    QS_Volume volume{format.handle};
    QS_String pathText = Text(path);
    uint32_t mode = QS_FileMode_Read;
    QS_File file{0};
    EXPECT_EQ(QS_Volume_OpenFile(&volume, &pathText, &mode, &file), 0) << path;
    uint32_t id = 20, sector = 0, length = 0;
    EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof sector, &sector, &length, 0, 0, nullptr, nullptr), 0);
    QS_File_Close(&file);
    return sector;
}

// The large title's tree in a folder of the test with its title set's information file and
// backup changed by `change`; the other files are linked, not copied.
dvdtest::DvdTree Variant(const LargeTitle& title, const fs::path& folder,
                         const std::function<void(std::vector<uint8_t>&)>& change)
{
    dvdtest::DvdTree tree;
    tree.root = folder / "variant";
    tree.videoTs = tree.root / "VIDEO_TS";
    fs::create_directories(tree.videoTs);
    for (const auto& entry : fs::directory_iterator(title.tree.videoTs)) {
        const std::string name = entry.path().filename().string();
        if (name == "VTS_01_0.IFO" || name == "VTS_01_0.BUP") {
            std::vector<uint8_t> bytes = title.tree.ReadFile(name);
            change(bytes);
            std::ofstream(tree.videoTs / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        } else {
            fs::create_hard_link(entry.path(), tree.videoTs / name);
        }
    }
    return tree;
}

// Data past the least first layer and no break requested: planning a full-size two-layer
// recorder chooses the one cell played without seamless playback in the window above the least
// first layer, below the only file start there (the title set's backup). On a DVD-R DL the block
// moves so that the cell lies on the second layer's first sector; planning writes nothing on
// either recorder.
TEST_F(DvdTwoLayer, PlanningChoosesACellStartOnFullSizeRecorders)
{
    const LargeTitle& title = LargeTitleTree();
    ASSERT_GT(title.vobSectors, 0x42000u);
    const std::vector<size_t> entries = PlaybackEntryPositions(title.tree.ReadFile("VTS_01_0.IFO"));
    ASSERT_GE(entries.size(), 5u);
    // dvdauthor plays every cell after the first seamlessly: the last one is made a break point.
    const dvdtest::DvdTree tree = Variant(title, folder, [&](std::vector<uint8_t>& ifo) {
        ifo[entries.back()] &= uint8_t(~0x08);
    });
    const auto dump = dvdtest::DvdReadDump(tree.root, 1);
    const std::string last = "pgc.1.cell." + std::to_string(entries.size());
    ASSERT_EQ(dump.at(last + ".seamless_play"), "0");
    const uint32_t cell = uint32_t(std::stoul(dump.at(last + ".first_sector")));
    ASSERT_GT(cell, 0x42000u);

    const struct
    {
        Medium medium;
        uint32_t layer0;
    } cases[] = {{Medium::MinusRecorder, 0x1FEF60}, {Medium::PlusRecorder, 2086912}};
    for (const auto& c : cases) {
        SCOPED_TRACE(NameOf(c.medium));
        ASSERT_NO_FATAL_FAILURE(Open(c.medium, tree, c.layer0, c.layer0));
        ASSERT_EQ(Prepare(), 0);
        const uint32_t vob = PlannedSector(format, "/VIDEO_TS/VTS_01_1.VOB");
        // A DVD+R DL recorder is told its first layer's size only when the write opens.
        if (!IsMovable(c.medium)) {
            EXPECT_EQ(vob + cell, c.layer0);
        }
        EXPECT_EQ(RecorderWrites(), 0u) << "planning writes nothing";
        CloseAll();
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        Bus().RemoveDrive("/dev/sr0");
    }
}

// The bytes of a file of a flat image at a sector.
std::vector<uint8_t> BytesAt(const fs::path& image, uint32_t sector, size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(sector) * 2048);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return in ? bytes : std::vector<uint8_t>{};
}

// The same title flushed onto a two-layer DVD+R ".gi" image whose first layer ends a little past
// the least first layer, every cell but the first played seamlessly (as dvdauthor makes them): no
// file start lies in the window, so the break goes to a cell whose playback entries lose their
// seamless-play bit in the written information file and its backup, nowhere else, and that cell
// lies on the second layer.
TEST_F(DvdTwoLayer, ChosenCellOnAnImageLosesItsSeamlessPlay)
{
    const LargeTitle& title = LargeTitleTree();
    const std::vector<uint8_t> hostIfo = title.tree.ReadFile("VTS_01_0.IFO");
    const std::vector<size_t> entries = PlaybackEntryPositions(hostIfo);
    ASSERT_GE(entries.size(), 5u);
    for (size_t k = 1; k < entries.size(); ++k)
        ASSERT_NE(hostIfo[entries[k]] & 0x08, 0) << "cell " << k + 1 << " is played seamlessly";
    constexpr uint32_t kFirstLayer = 0x43000;
    ASSERT_NO_FATAL_FAILURE(Open(Medium::PlusImage, title.tree, kFirstLayer, kFirstLayer));
    ASSERT_EQ(Flush(), 0);
    const fs::path flat = folder / "flat.iso";
    ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
    CloseAll();
    std::error_code ignored;
    fs::remove(image, ignored);

    const std::optional<uint32_t> vob = UdfSector(flat, "/VIDEO_TS/VTS_01_1.VOB");
    const std::optional<uint32_t> ifo = UdfSector(flat, "/VIDEO_TS/VTS_01_0.IFO");
    const std::optional<uint32_t> bup = UdfSector(flat, "/VIDEO_TS/VTS_01_0.BUP");
    ASSERT_TRUE(vob && ifo && bup);
    EXPECT_EQ(dvdtest::IsoExtents(flat).at("VTS_01_1.VOB"), *vob);
    std::set<size_t> cleared;
    for (const auto& [name, sector] : {std::pair{"IFO", *ifo}, std::pair{"BUP", *bup}}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> written = BytesAt(flat, sector, hostIfo.size());
        ASSERT_EQ(written.size(), hostIfo.size());
        std::set<size_t> changed;
        for (size_t i = 0; i < written.size(); ++i)
            if (written[i] != hostIfo[i]) {
                changed.insert(i);
                EXPECT_EQ(written[i], hostIfo[i] & ~0x08) << "byte " << i << ": only the seamless-play bit";
                EXPECT_NE(std::find(entries.begin(), entries.end(), i), entries.end()) << "byte " << i;
            }
        EXPECT_FALSE(changed.empty());
        if (cleared.empty())
            cleared = changed;
        EXPECT_EQ(changed, cleared) << "the backup changed where the information file did";
    }
    EXPECT_EQ(title.tree.ReadFile("VTS_01_0.IFO"), hostIfo) << "the host's file keeps its bit";
    EXPECT_EQ(title.tree.ReadFile("VTS_01_0.BUP"), hostIfo);

    // The cell whose entry lost the bit is the one on the second layer's first sector.
    const auto dump = dvdtest::DvdReadDump(flat, 1);
    ASSERT_FALSE(dump.empty());
    for (const size_t position : cleared) {
        const size_t k = size_t(std::find(entries.begin(), entries.end(), position) - entries.begin()) + 1;
        const std::string cell = "pgc.1.cell." + std::to_string(k);
        EXPECT_EQ(dump.at(cell + ".seamless_play"), "0");
        EXPECT_EQ(*vob + std::stoul(dump.at(cell + ".first_sector")), kFirstLayer) << cell;
    }
    fs::remove(flat, ignored);
}

} // namespace

namespace {

using namespace twolayertest;

// The large title flushed onto a full-size DVD+R DL in a simulated recorder, which keeps the disc
// as a sparse medium: the break planning chooses (the one cell played without seamless playback,
// above the least first layer) is told to the recorder as its first layer's size, the cell lies
// on the second layer's first sector, the disc is recorded to at least the least size of such a
// disc, and isoinfo, libdvdread and lsdvd read it as the tree.
TEST_F(DvdTwoLayer, LargeTitleRecordedOnAFullSizeDvdPlusRDl)
{
    constexpr uint32_t kFullLayer = 2086912;
    constexpr uint32_t kLeastSize = 270336;
    const LargeTitle& title = LargeTitleTree();
    const std::vector<size_t> entries = PlaybackEntryPositions(title.tree.ReadFile("VTS_01_0.IFO"));
    ASSERT_GE(entries.size(), 5u);
    const dvdtest::DvdTree tree = Variant(title, folder, [&](std::vector<uint8_t>& ifo) {
        ifo[entries.back()] &= uint8_t(~0x08);
    });
    const auto dump = dvdtest::DvdReadDump(tree.root, 1);
    const uint32_t cell =
        uint32_t(std::stoul(dump.at("pgc.1.cell." + std::to_string(entries.size()) + ".first_sector")));

    ASSERT_NO_FATAL_FAILURE(Open(Medium::PlusRecorder, tree, kFullLayer, kFullLayer));
    ASSERT_EQ(Flush(), 0);
    EXPECT_GE(drive_->RecordedEnd(), kLeastSize);
    const fs::path flat = folder / "flat.iso";
    ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
    const std::optional<uint32_t> vob = UdfSector(flat, kTitleVob);
    ASSERT_TRUE(vob.has_value());
    const std::vector<std::string> log = drive_->WriteLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "SENDSTRUCT 20 " + std::to_string(*vob + cell)), log.end());
    EXPECT_EQ(drive_->medium.recordable.layer0, *vob + cell);
    EXPECT_EQ(dvdtest::IsoExtents(flat).at("VTS_01_1.VOB"), *vob);
    EXPECT_EQ(dvdtest::Titles(flat), dvdtest::Titles(tree.root));
}

} // namespace
