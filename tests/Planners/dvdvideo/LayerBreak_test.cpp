// The layer-break rules over a fake two-layer target and hand-made cell tables.
#include "CellTables.h"

#include "Planners/dvdvideo/LayerBreak.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace dvdvideotest;

// Stands in for the disc, image or folder that ComputeLayoutBase queries. The answers are fixed at
// construction, and each value passed to SetLayerBreak is recorded, so a test can check both the
// returned base and what the target was told.
class FakeTarget : public LayerBreakTarget
{
public:
    FakeTarget(uint32_t kind, uint32_t media, uint32_t layers, uint32_t secondLayer, uint32_t capacity,
               int32_t refusal = 0)
        : kind(kind), media(media), layers(layers), secondLayer(secondLayer), capacity(capacity), refusal(refusal)
    {
    }
    uint32_t GetKind() override { return kind; }
    uint32_t GetMediaKind() override { return media; }
    uint32_t GetLayerCount() override { return layers; }
    // Layers are numbered from one: 2 asks for the second layer's start, and other numbers give 0.
    uint32_t GetLayerStart(uint32_t layer) override { return layer == 2 ? secondLayer : 0; }
    uint32_t GetCapacity() override { return capacity; }
    int32_t SetLayerBreak(uint32_t last) override
    {
        // Recorded before the refusal is returned, so a refused break still shows up in the list.
        // The "recorder refuses" case relies on this when it expects both an exception and 31599.
        handed.push_back(last);
        return refusal;
    }

    uint32_t kind, media, layers, secondLayer, capacity;
    int32_t refusal;
    // The values passed to SetLayerBreak, in call order. Each is the last sector of the first
    // layer, one less than the sector where the break falls.
    std::vector<uint32_t> handed;
};

// A target kind, while the next constant is a media kind. Both are 3 but go into different
// constructor parameters, so they are not interchangeable.
constexpr uint32_t kRecorder = 3;
constexpr uint32_t kDvdMinusR = 3;

// Sector offsets counted from VIDEO_TS.IFO, not from the start of the disc. With the base at 1504,
// VTS_01_1.VOB starts at 1504 + 30000 = 31504, which is a multiple of 16.
const PlacementList kList = {{"/VIDEO_TS/VIDEO_TS.IFO", 0},  {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                             {"/VIDEO_TS/VTS_01_0.IFO", 20}, {"/VIDEO_TS/VTS_01_1.VOB", 30000},
                             {"/VIDEO_TS/VTS_01_0.BUP", 60000}};

// Each row gives a target and a requested break, and expects either a base sector or an exception.
// The break sector lb is base + file offset + requested offset. A break is moved by shifting the
// whole block of files, so the base rises by the same amount: with the boundary at 40000 and lb
// 31600 the shift is 8400, and 1504 + 8400 = 9904.
TEST(ComputeLayoutBase, DecisionTable)
{
    const PlacementEntry at96{"/VIDEO_TS/VTS_01_1.VOB", 96};   // lb 31600, on an ECC block
    const PlacementEntry at100{"/VIDEO_TS/VTS_01_1.VOB", 100}; // lb 31604
    const struct
    {
        const char* what;
        uint32_t kind, media, layers, secondLayer, capacity;
        // The total T that the balancing rows work with is this value plus 512, which is why they
        // write it as T - 512.
        uint32_t endOfData;
        // With alignment needed, at100 is refused because moving the block from 1504 to 1516 would
        // take VTS_01_1.VOB from 31504, on a 16-sector block, to 31516, off it. The request past
        // 32 bits would wrap to 31488, itself a multiple of 16, so an alignment check alone would
        // not catch it.
        PlacementList requests;
        bool ecc;
        int32_t refusal;
        uint32_t base;             // when no exception is expected
        int32_t thrown;            // else the message number
        const char* detail;        // and its detail
        // What the target must have been given. It stays empty where the break is fixed by the
        // medium, and also for a folder, which is balanced but has nothing to hand the break to.
        std::vector<uint32_t> handed;
    } cases[] = {
        {"no request: the first file sector on any target", kRecorder, 11, 2, 40000, 80000, 62000, {}, true, 0, 1504,
         0, "", {}},
        {"one layer, aligned: base stays", 1, 3, 1, 0, 0x7FFFFFC0, 62000, {at96}, false, 0, 1504, 0, "", {}},
        {"one layer, off an ECC block: the block moves up", 1, 3, 1, 0, 0x7FFFFFC0, 62000, {at100}, false, 0, 1516, 0,
         "", {}},
        {"off an ECC block while alignment is needed", 1, 3, 1, 0, 0x7FFFFFC0, 62000, {at100}, true, 0, 0, -69016,
         "Invalid LB specified for ECC alignment of VOB's", {}},
        {"request path in another case", 1, 3, 1, 0, 0x7FFFFFC0, 62000, {{"/video_ts/vts_01_1.vob", 100}}, false, 0,
         1516, 0, "", {}},
        {"DVD-R DL: the break moves onto the boundary", kRecorder, 11, 2, 40000, 80000, 62000, {at96}, false, 0, 9904,
         0, "", {}},
        {"DVD-R DL: a break past the boundary", kRecorder, 11, 2, 30000, 80000, 62000, {at96}, false, 0, 0, -69016,
         "Invalid Layer Break specified", {}},
        {"two-layer image: fixed like DVD-R DL", 1, kDvdMinusR, 2, 40000, 80000, 62000, {at96}, false, 0, 9904, 0, "",
         {}},
        {"DVD-R DL with an unknown second layer", kRecorder, 11, 2, 0xFFFFFFFF, 80000, 62000, {at96}, false, 0, 0,
         -69016, "Second layer start outside the medium", {}},
        {"two-layer image whose second layer starts at the capacity", 1, kDvdMinusR, 2, 80000, 80000, 62000, {at96},
         false, 0, 0, -69016, "Second layer start outside the medium", {}},
        // T = 70000: half is 35000, so the break rises to T - lb = 38400 and the base by 6800.
        {"DVD+R DL below half: balanced and handed over", kRecorder, 10, 2, 40000, 80000, 70000 - 512, {at96}, false, 0,
         8304, 0, "", {38399}},
        {"DVD+R DL at exactly half stays", kRecorder, 10, 2, 40000, 80000, 63200 - 512, {at96}, false, 0, 1504, 0, "",
         {31599}},
        {"DVD+R DL balanced past the boundary", kRecorder, 10, 2, 40000, 80000, 80000 - 512, {at96}, false, 0, 0,
         -69016, "Invalid layer break specified.", {}},
        {"DVD+R DL whose recorder refuses", kRecorder, 10, 2, 40000, 80000, 63200 - 512, {at96}, false, -1, 0, -69016,
         "Error setting layer break", {31599}},
        {"DVD+R DL with a second layer at 0xFFFFFFFF", kRecorder, 10, 2, 0xFFFFFFFF, 80000, 63200 - 512, {at96}, false,
         0, 0, -69016, "Second layer start outside the medium", {}},
        {"two-layer HD DVD-R: movable", kRecorder, 18, 2, 40000, 80000, 70000 - 512, {at96}, false, 0, 8304, 0, "",
         {38399}},
        {"one-layer HD DVD-R: left alone", kRecorder, 18, 1, 40000, 80000, 70000 - 512, {at96}, false, 0, 1504, 0, "",
         {}},
        {"folder: balanced, nothing handed over", 2, 11, 2, 40000, 80000, 70000 - 512, {at96}, false, 0, 8304, 0, "",
         {}},
        {"two requests", kRecorder, 11, 2, 40000, 80000, 62000, {at96, at100}, false, 0, 0, -69011,
         "More than 2 layers not supported.", {}},
        {"request naming no placed file", kRecorder, 11, 2, 40000, 80000, 62000, {{"/VIDEO_TS/VTS_02_1.VOB", 0}},
         false, 0, 0, -69007, "Layer break file not found", {}},
        {"request past 32 bits", 1, 3, 1, 0, 0x7FFFFFC0, 62000, {{"/VIDEO_TS/VTS_01_1.VOB", 0xFFFFFFF0}}, false, 0, 0,
         -69016, "Invalid Layer Break specified", {}},
    };
    for (const auto& c : cases) {
        // A new target for each row, so breaks recorded by one case cannot leak into the next.
        FakeTarget target(c.kind, c.media, c.layers, c.secondLayer, c.capacity, c.refusal);
        LayoutGeometry geometry;
        geometry.endOfData = c.endOfData;
        // The base is left at the geometry's own default, so the rows also pin 1504 as the
        // starting value.
        geometry.needsEccAlignment = c.ecc;
        if (c.thrown == 0) {
            EXPECT_EQ(ComputeLayoutBase(kList, c.requests, geometry, target), c.base) << c.what;
        } else {
            try {
                ComputeLayoutBase(kList, c.requests, geometry, target);
                // Reached only if no exception was thrown; without it, a row that expects a
                // refusal would pass silently.
                ADD_FAILURE() << c.what << ": no exception";
            } catch (const TovinException& e) {
                EXPECT_EQ(e.GetNumber(), c.thrown) << c.what;
                EXPECT_EQ(e.GetDetail(), c.detail) << c.what;
            }
        }
        // Checked after exceptions too: a break refused as out of range must not have reached the
        // target, while one the target itself refused must have.
        EXPECT_EQ(target.handed, c.handed) << c.what;
    }
}

// With T = 70000, a break in the lower half is mirrored to T - lb and rounded up to a 16-sector
// block, and the base rises by the same distance. 34992 becomes 35008 and the base goes up 16.
// 35000, exactly half, is off a block, so it still moves 8 sectors to 35008. 35008 is already
// above half and on a block, so it stays.
TEST(BalanceLayers, RaisesOnlyBreaksBelowHalf)
{
    LayoutGeometry geometry;
    geometry.endOfData = 70000 - 512;
    for (const auto& [lb, base, wantLb, wantBase] :
         std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
             {35008, 1504, 35008, 1504}, {35000, 1504, 35008, 1512}, {34992, 1504, 35008, 1520},
             {10000, 1504, 60000, 51504}}) {
        // Both values are passed by reference and changed in place, so each row needs its own
        // copies.
        uint32_t b = lb, s = base;
        BalanceLayers(geometry, b, s);
        EXPECT_EQ(b, wantLb) << lb;
        EXPECT_EQ(s, wantBase) << lb;
    }
    // A base the move would carry past 32 bits is refused, not wrapped.
    uint32_t lb = 10000, base = 0xFFFFF000;
    // The break would go from 10000 to 60000, but the base has only 4095 sectors left below the
    // 32-bit limit.
    EXPECT_THROW(BalanceLayers(geometry, lb, base), TovinException);
}

// A title set of three title video objects: VTS_01_1.VOB holds cells at 0, 150000, 299600 and
// VTS_01_2.VOB one at 450000 (counted from the first title video object).
struct ChoiceFixture
{
    PlacementList list = {{"/VIDEO_TS/VIDEO_TS.IFO", 0},  {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                          {"/VIDEO_TS/VTS_01_0.IFO", 20}, {"/VIDEO_TS/VTS_01_1.VOB", 30},
                          {"/VIDEO_TS/VTS_01_2.VOB", 300030}, {"/VIDEO_TS/VTS_01_0.BUP", 600030}};
    // Needs an entry for each path in the list, because the size callback uses at(), which throws
    // for an unknown path. A test that replaces the list has to add sizes for its new files.
    std::map<std::string, uint32_t> sizes = {{"/VIDEO_TS/VIDEO_TS.IFO", 10}, {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                                             {"/VIDEO_TS/VTS_01_0.IFO", 10}, {"/VIDEO_TS/VTS_01_1.VOB", 300000},
                                             {"/VIDEO_TS/VTS_01_2.VOB", 300000}, {"/VIDEO_TS/VTS_01_0.BUP", 10}};
    DvdBitPacker::SD_VTSI titleSet;
    // Whether the backup file is reported as present. Clearing it rules out the choice of a
    // seamless cell, whose change has to go into the backup as well.
    bool bupExists = true;
    LayoutGeometry geometry;
    // The second layer's start is the upper end of the window in which a break may fall; the lower
    // end is half of T, rounded up to a 16-sector block.
    uint32_t secondLayer = 600000, capacity = 1200000;

    // One flag per cell, in cell order. The vector must hold at least four values, since the loop
    // below indexes it without a bounds check.
    explicit ChoiceFixture(std::vector<bool> seamless)
    {
        const std::vector<Piece> pieces = {{1, 1, 0}, {1, 2, 150000}, {1, 3, 299600}, {1, 4, 450000}};
        Chain chain;
        for (uint32_t c = 1; c <= 4; ++c)
            chain.cells.push_back({1, c, seamless[c - 1]});
        CellTables tables = MakeCellTables({chain}, pieces);
        // The sector of the chain table within the information file. The byte positions expected
        // later start from 2 * 2048 because of this value.
        titleSet.mVTSI_MAT.mVTS_PGCIT_SA.SetValue(2);
        titleSet.mVTS_PGCIT = tables.pgcit;
        titleSet.mVTS_C_ADT = tables.cadt;
        // The last file starts at 600030 and is 10 sectors long, so the block ends at offset
        // 600040. With the 512 added, T is 602056, half is 301028 and two thirds is 401370.
        geometry.endOfData = 1504 + 600040;
    }

    ChosenLayerBreak Choose()
    {
        // The callbacks read the fixture at call time, so tests may change sizes, flags and tables
        // after construction. Only the first title set has tables to offer; a null pointer is
        // returned for other paths.
        return ChooseLayerBreak(
            list, geometry, secondLayer, capacity, [&](const std::string& path) { return sizes.at(path); },
            [&](const std::string& path) { return path == "/VIDEO_TS/VTS_01_0.IFO" ? &titleSet : nullptr; },
            [&](const std::string& path) { return bupExists && path == "/VIDEO_TS/VTS_01_0.BUP"; });
    }
};

TEST(ChooseLayerBreak, PrefersANonSeamlessCellAndNeverATitleVobStart)
{
    // The window is [301040, 600000], two thirds of T 401370: the cell at 299600 lies in it.
    ChoiceFixture fixture({true, true, false, false});
    ChosenLayerBreak chosen = fixture.Choose();
    ASSERT_EQ(chosen.status, 0);
    ASSERT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.request, (PlacementEntry{"/VIDEO_TS/VTS_01_1.VOB", 299600}));
    EXPECT_EQ(chosen.layerBreak, 301136u); // 1504 + 30 + 299600 up to an ECC block
    EXPECT_TRUE(chosen.seamlessBytePositions.empty());

    // Without that cell (and without a backup, which a seamless cell's change needs) the next
    // one, in VTS_01_2.VOB, wins over that file's own start at 301536.
    ChoiceFixture later({true, true, true, false});
    // The cell at 299600 is seamless here, so it could be used only by changing its flag in both
    // the information file and the backup.
    later.bupExists = false;
    chosen = later.Choose();
    ASSERT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.request, (PlacementEntry{"/VIDEO_TS/VTS_01_2.VOB", 150000}));
    // 1504 + 300030 + 150000 = 451534, rounded up to a 16-sector block. This lies above two thirds
    // of T but is accepted, as nothing better is left.
    EXPECT_EQ(chosen.layerBreak, 451536u);
}

// Ranks a seamless cell against the other candidates. Making a cell non-seamless is preferred to a
// break above two thirds of T, but not to a file start at or a non-seamless cell below two thirds.
TEST(ChooseLayerBreak, ASeamlessCellBelowTwoThirdsIsMadeNonSeamless)
{
    // The only non-seamless cell in the window lies above two thirds (401370): the seamless cell
    // at 299600 is taken instead, with its playback entry's byte in the information file and
    // backup, whether its title video objects are one file or two. A file start exactly at two
    // thirds is no worse than a break below them and keeps the cells seamless.
    const PlacementList oneVob = {{"/VIDEO_TS/VIDEO_TS.IFO", 0},
                                  {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                                  {"/VIDEO_TS/VTS_01_0.IFO", 20},
                                  {"/VIDEO_TS/VTS_01_1.VOB", 30},
                                  {"/VIDEO_TS/VTS_01_0.BUP", 600030}};
    // T = 602064, two thirds 401376 = 1504 + 399872, where the second title set begins.
    const PlacementList atTwoThirds = {{"/VIDEO_TS/VIDEO_TS.IFO", 0},       {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                                       {"/VIDEO_TS/VTS_01_0.IFO", 20},      {"/VIDEO_TS/VTS_01_1.VOB", 30},
                                       {"/VIDEO_TS/VTS_02_0.IFO", 399872},  {"/VIDEO_TS/VTS_02_1.VOB", 399882},
                                       {"/VIDEO_TS/VTS_02_0.BUP", 599882}};
    const struct
    {
        const char* what;
        std::optional<PlacementList> list; // none: the fixture's two title video objects
        // Merged over the fixture's sizes, so a row names only the files that differ or are new.
        std::map<std::string, uint32_t> sizes;
        uint32_t endOfData;
        PlacementEntry request;
        uint32_t layerBreak;
        // When set, the result must also carry the paths of both files to change and the byte
        // positions of the flags in them.
        bool madeNonSeamless;
    } cases[] = {
        {"cells over two title video objects", std::nullopt, {}, 1504 + 600040, {"/VIDEO_TS/VTS_01_1.VOB", 299600},
         301136, true},
        {"cells in one title video object", oneVob, {{"/VIDEO_TS/VTS_01_1.VOB", 600000}}, 1504 + 600040,
         {"/VIDEO_TS/VTS_01_1.VOB", 299600}, 301136, true},
        {"a file start exactly at two thirds", atTwoThirds,
         {{"/VIDEO_TS/VTS_01_1.VOB", 399842}, {"/VIDEO_TS/VTS_02_0.IFO", 10}, {"/VIDEO_TS/VTS_02_1.VOB", 200000},
          {"/VIDEO_TS/VTS_02_0.BUP", 10}},
         1504 + 600048, {"/VIDEO_TS/VTS_02_0.IFO", 0}, 401376, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChoiceFixture fixture({true, true, true, false});
        if (c.list)
            fixture.list = *c.list;
        for (const auto& [path, sectors] : c.sizes)
            fixture.sizes[path] = sectors;
        fixture.geometry.endOfData = c.endOfData;
        const ChosenLayerBreak chosen = fixture.Choose();
        ASSERT_EQ(chosen.status, 0);
        ASSERT_TRUE(chosen.chosen);
        EXPECT_EQ(chosen.request, c.request);
        EXPECT_EQ(chosen.layerBreak, c.layerBreak);
        if (!c.madeNonSeamless) {
            EXPECT_TRUE(chosen.seamlessBytePositions.empty());
            continue;
        }
        EXPECT_EQ(chosen.ifoPath, "/VIDEO_TS/VTS_01_0.IFO");
        EXPECT_EQ(chosen.bupPath, "/VIDEO_TS/VTS_01_0.BUP");
        const uint32_t chainStart = fixture.titleSet.mVTS_PGCIT.mVTS_PGCI_SRP[1].mVTS_PGCI_SA.GetValue();
        // The chain table's sector, then the chain's start within the table, then 0xEC bytes to
        // the chain's first playback entry, then two entries of 24 bytes to reach the third cell's
        // entry.
        EXPECT_EQ(chosen.seamlessBytePositions, (std::vector<uint32_t>{2 * 2048 + chainStart + 0xEC + 2 * 24}));
    }

    // A non-seamless cell below two thirds wins over the seamless one.
    ChoiceFixture both({true, true, true, false});
    both.titleSet.mVTS_PGCIT.mVTS_PGCI[1].mC_PBIT.mC_PBI[2].mC_CAT.mseamless_play_flag.SetValue(0);
    // The break is then 1504 + 30 + 299700 = 301234, rounded up to 301248, inside the window and
    // below 401370. No flag has to be changed, hence the empty positions below.
    both.titleSet.mVTS_C_ADT.mVTS_CPI[2].mVTS_CP_SA.SetValue(299700);
    const ChosenLayerBreak chosen = both.Choose();
    ASSERT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.request, (PlacementEntry{"/VIDEO_TS/VTS_01_1.VOB", 299700}));
    EXPECT_TRUE(chosen.seamlessBytePositions.empty());
}

// Separates failures from the case where no break is needed. The latter has status 0 with nothing
// chosen, so a caller has to look at both fields.
TEST(ChooseLayerBreak, StatusesAndNoBreak)
{
    {
        ChoiceFixture noCells({true, true, true, true});
        // Every cell is seamless and cannot be changed without the backup, and the one file start
        // in the window is a title video object's, which does not qualify.
        noCells.bupExists = false;
        EXPECT_EQ(noCells.Choose().status, -97046);
    }
    {
        ChoiceFixture small({false, false, false, false});
        // T is 270336 - 600 + 512 = 270248, just below 0x42000. Usable non-seamless cells do not
        // matter then: the result is success without a break.
        small.geometry.endOfData = 0x42000 - 600;
        const ChosenLayerBreak chosen = small.Choose();
        EXPECT_EQ(chosen.status, 0);
        EXPECT_FALSE(chosen.chosen);
    }
    {
        ChoiceFixture large({false, false, false, false});
        // T is 602056, more than the 600001 sectors the two layers hold together.
        large.capacity = 600000 + 1;
        large.secondLayer = 300000;
        EXPECT_EQ(large.Choose().status, -97064);
    }
    // An unknown second layer, and one starting exactly at the capacity so that it would hold
    // nothing, give the same status as finding no usable break.
    for (const uint32_t badSecondLayer : {0xFFFFFFFFu, 1200000u}) {
        ChoiceFixture fixture({false, false, false, false});
        fixture.secondLayer = badSecondLayer;
        EXPECT_EQ(fixture.Choose().status, -97046) << badSecondLayer;
    }
    {
        // A file start other than a title video object in the window, below two thirds, wins.
        ChoiceFixture files({true, true, true, true});
        files.list = {{"/VIDEO_TS/VIDEO_TS.IFO", 0}, {"/VIDEO_TS/VTS_01_0.IFO", 20},
                      {"/VIDEO_TS/VTS_01_1.VOB", 30}, {"/VIDEO_TS/VTS_02_0.IFO", 300030},
                      {"/VIDEO_TS/VTS_02_1.VOB", 300040}};
        // The new list names files the fixture has no sizes for; the size callback would throw
        // without these two lines.
        files.sizes["/VIDEO_TS/VTS_02_0.IFO"] = 10;
        files.sizes["/VIDEO_TS/VTS_02_1.VOB"] = 300000;
        const ChosenLayerBreak chosen = files.Choose();
        ASSERT_TRUE(chosen.chosen);
        EXPECT_EQ(chosen.request, (PlacementEntry{"/VIDEO_TS/VTS_02_0.IFO", 0}));
        // 1504 + 300030 = 301534, rounded up to a 16-sector block. The seamless cell at 299600 is
        // also in the window, but a file start needs no change to the information files.
        EXPECT_EQ(chosen.layerBreak, 301536u);
    }
}

// Searches the cell tables directly for a start within a sector range, and returns the byte
// positions of the playback entries whose flags must change for it.
TEST(FindAlternateBreakInRange, CraftedTables)
{
    // Differs from the fixture's sector 2, so the expected positions here start from 2048 rather
    // than 4096.
    const uint32_t pgcitSector = 1;
    // Byte position of playback entry k of chain j in a table made by MakeCellTables.
    const auto position = [&](const CellTables& t, uint32_t j, uint32_t k) {
        // Both j and k count from one, hence k - 1: the first entry lies directly at 0xEC.
        return pgcitSector * 2048 + t.pgcit.mVTS_PGCI_SRP[j].mVTS_PGCI_SA.GetValue() + 0xEC + 24 * (k - 1);
    };
    {
        // Interleaved video objects 2 and 3: their pieces alternate, so 3 begins below 2's last.
        const CellTables t = MakeCellTables(
            {Chain{{{1, 1}, {2, 1, false, true}, {3, 1, false, true}, {4, 1}}}},
            {{1, 1, 0}, {2, 1, 100}, {2, 1, 120}, {2, 1, 140}, {3, 1, 110}, {3, 1, 130}, {3, 1, 150}, {4, 1, 200}});
        uint32_t start = 0;
        // Filled with stale values to show that the search replaces the vector instead of
        // appending to it.
        std::vector<uint32_t> positions{99, 99, 99};
        ASSERT_TRUE(FindAlternateBreakInRange(pgcitSector, t.pgcit, t.cadt, 50, 1000, start, positions));
        EXPECT_EQ(start, 110u);
        // The pieces of video object 3 begin at 110, between 2's pieces at 100 and 120, so a break
        // there affects both, and the entries of both are returned.
        EXPECT_EQ(positions, (std::vector<uint32_t>{position(t, 1, 2), position(t, 1, 3)}));
    }
    {
        // Two chains play the picked cell, neither interleaved: one position, the later chain's.
        const CellTables t =
            MakeCellTables({Chain{{{1, 1}, {1, 2}}}, Chain{{{1, 2}}}}, {{1, 1, 0}, {1, 2, 300}});
        uint32_t start = 0;
        std::vector<uint32_t> positions;
        ASSERT_TRUE(FindAlternateBreakInRange(pgcitSector, t.pgcit, t.cadt, 1, 1000, start, positions));
        EXPECT_EQ(start, 300u);
        // The cell is the second entry of chain 1 and the first of chain 2; only the latter is
        // reported.
        EXPECT_EQ(positions, (std::vector<uint32_t>{position(t, 2, 1)}));
    }
    {
        // An out-of-order video object is never picked while nothing interleaved is recorded.
        const CellTables t = MakeCellTables({Chain{{{1, 1}, {2, 1}, {2, 2}}}}, {{1, 1, 500}, {2, 1, 100}, {2, 2, 200}});
        uint32_t start = 7;
        std::vector<uint32_t> positions{1};
        // 100 and 200 are in range but belong to video object 2, which lies below video object 1
        // at 500. The positions are cleared even though nothing is found.
        EXPECT_FALSE(FindAlternateBreakInRange(pgcitSector, t.pgcit, t.cadt, 50, 400, start, positions));
        EXPECT_TRUE(positions.empty());
        // Raising the upper limit to 600 brings video object 1's cell at 500 into range.
        EXPECT_TRUE(FindAlternateBreakInRange(pgcitSector, t.pgcit, t.cadt, 50, 600, start, positions));
        EXPECT_EQ(start, 500u);
    }
    {
        // A cell no chain plays is passed over; an empty table finds nothing.
        const CellTables t = MakeCellTables({Chain{{{1, 2}}}}, {{1, 1, 100}, {1, 2, 200}});
        uint32_t start = 0;
        std::vector<uint32_t> positions;
        ASSERT_TRUE(FindAlternateBreakInRange(pgcitSector, t.pgcit, t.cadt, 50, 1000, start, positions));
        // The cell at 100 comes first in the range but has no playback entry that could be
        // changed.
        EXPECT_EQ(start, 200u);
        const CellTables empty = MakeCellTables({Chain{{{1, 1}}}}, {{1, 1, 100}}, 0);
        EXPECT_FALSE(FindAlternateBreakInRange(pgcitSector, empty.pgcit, empty.cadt, 0, 1000, start, positions));
    }
}

// Limits are given as a file and an offset into it. The earliest break leaves no more than a
// layer's worth of data behind it, and the latest still fits the first layer.
TEST(ComputeLayerBreakRange, CoversThePlacedFiles)
{
    const std::map<std::string, uint32_t> sizes = {{"/VIDEO_TS/VIDEO_TS.IFO", 10}, {"/VIDEO_TS/VIDEO_TS.BUP", 10},
                                                   {"/VIDEO_TS/VTS_01_0.IFO", 10}, {"/VIDEO_TS/VTS_01_1.VOB", 30000},
                                                   {"/VIDEO_TS/VTS_01_0.BUP", 10}};
    const auto sizeOf = [&](const std::string& path) { return sizes.at(path); };
    LayerBreakRange range;
    // end 60010: small layers of 40000 sectors put the earliest at 60010 + 512 - 40000 = 20522
    // (in VIDEO_TS.BUP's gap, so inside VTS_01_0.IFO's span) and the latest at 40000 - 1504.
    ASSERT_EQ(ComputeLayerBreakRange(kList, sizeOf, 1504, 2, 40000, 80000, range), 0);
    // The offset 20502 is far beyond the file's 10 sectors: the gap up to the next file counts
    // towards the file before it.
    EXPECT_EQ(range.earliest, (PlacementEntry{"/VIDEO_TS/VTS_01_0.IFO", 20522 - 20}));
    // 40000 is a disc sector, so the base of 1504 is subtracted before the offset within the block
    // is split into file and remainder.
    EXPECT_EQ(range.latest, (PlacementEntry{"/VIDEO_TS/VTS_01_1.VOB", 40000 - 1504 - 30000}));
    // Roomy layers: the whole block.
    ASSERT_EQ(ComputeLayerBreakRange(kList, sizeOf, 1504, 2, 400000, 800000, range), 0);
    EXPECT_EQ(range.earliest, (PlacementEntry{"/VIDEO_TS/VIDEO_TS.IFO", 0}));
    // An offset equal to the file's size, 10, means the end of the block, one past its last
    // sector.
    EXPECT_EQ(range.latest, (PlacementEntry{"/VIDEO_TS/VTS_01_0.BUP", 10}));

    // A single layer and an empty list share one status; the two unusable second-layer starts
    // below give another, the same one ChooseLayerBreak returns for them.
    EXPECT_EQ(ComputeLayerBreakRange(kList, sizeOf, 1504, 1, 40000, 80000, range), -97037);
    EXPECT_EQ(ComputeLayerBreakRange({}, sizeOf, 1504, 2, 40000, 80000, range), -97037);
    EXPECT_EQ(ComputeLayerBreakRange(kList, sizeOf, 1504, 2, 0xFFFFFFFF, 80000, range), -97046);
    EXPECT_EQ(ComputeLayerBreakRange(kList, sizeOf, 1504, 2, 80000, 80000, range), -97046);
}

} // namespace
