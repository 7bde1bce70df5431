/*
 * Builds SD_VMGI files, changes or damages them, and checks how their tables are placed, counted,
 * validated, dumped and read. SmallFile supplies a valid starting point, a test alters members
 * through a change function, PackBytes writes the result, and Take reads it back along each of
 * kPaths. Some held values are derived: the layout moves a table that would overlap another, and
 * resizing an array updates its count. The tests therefore compare held values with the packed
 * bytes, at header positions such as 0xC4 and 0xD0. Files with impossible counts or addresses must
 * end in an exception.
 */
#include "formats/DvdVmgiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vmgitest;
using namespace DvdBitPacker;
using namespace dvdtest;

// A requested start sector is kept when it lies behind the preceding tables and is otherwise moved
// up to the first free one. A parental table set to sector 1 meets the title table there and goes
// to 2, which pushes the attributes from 2 to 3 and the file to 4 sectors. Set to 5, it stays at 5
// with unused sectors before it.
TEST(DvdVmgi, TablesLieOnTheSectorsPackGivesThem)
{
    struct Case
    {
        const char* name;
        std::function<void(SD_VMGI_Base&)> change;
        std::uint64_t sectors;
        // Start sectors expected after packing. A 0 marks a table that the row leaves out of the
        // file.
        std::uint32_t titles, menus, parental, attributes;
    };
    // The first-play chain is addressed in bytes, not sectors. With a last argument of 2 it ends
    // inside sector 0 when it starts at 0x400. With 200 it runs into sector 1, and with a start of
    // 0x800 = 2048 it begins there, so in both cases the title table moves to sector 2.
    const Case cases[] = {
        {"in sequence", [](SD_VMGI_Base&) {}, 3, 1, 0, 0, 2},
        {"parental table moves the attributes", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mPTL_MAIT_SA.SetValue(1); }, 4, 1, 0, 2, 3},
        {"parental table at a later sector, zeros between",
         [](SD_VMGI_Base& v) { v.mVMGI_MAT.mPTL_MAIT_SA.SetValue(5); }, 7, 1, 0, 5, 6},
        {"menu table, parental table", [](SD_VMGI_Base& v) {
             v.mVMGI_MAT.mVMGM_PGCI_UT_SA.SetValue(9);
             v.mVMGI_MAT.mPTL_MAIT_SA.SetValue(9);
         }, 12, 1, 9, 10, 11},
        {"first-play chain of under 1024 bytes", [](SD_VMGI_Base& v) { GiveFirstPlayChain(v, 0x400, 2); }, 3, 1, 0, 0, 2},
        {"first-play chain past the sector", [](SD_VMGI_Base& v) { GiveFirstPlayChain(v, 0x400, 200); }, 4, 2, 0, 0, 3},
        {"first-play chain at byte 2048", [](SD_VMGI_Base& v) { GiveFirstPlayChain(v, 0x800, 2); }, 4, 2, 0, 0, 3},
        {"first-play start inside the table becomes 1024", [](SD_VMGI_Base& v) { GiveFirstPlayChain(v, 0x10, 2); }, 3, 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SD_VMGI_Base vmgi = SmallFile();
        c.change(vmgi);
        // The computed size must agree with what is packed next. One sector is 2048 * 8 = 16384
        // bits.
        EXPECT_EQ(vmgi.BitSize(), c.sectors * 16384);
        const Bytes file = PackBytes(vmgi);
        // This is an ASSERT because the checks below read at sector positions and would run past
        // the end of a shorter file.
        ASSERT_EQ(file.size(), c.sectors * kSector);
        const SD_VMGI_Base::VMGI_MAT& m = vmgi.mVMGI_MAT;
        EXPECT_EQ(m.mTT_SRPT_SA.GetValue(), c.titles);
        if (c.menus != 0) {
            // The menu table's held sector lies past the end; the later tables follow it.
            EXPECT_EQ(m.mVMGM_PGCI_UT_SA.GetValue(), c.menus);
            // The menu table has no units here, so its leading count is 0, yet it still takes a
            // sector of its own and the parental table goes to 10.
            EXPECT_EQ(Get16(file, c.menus * kSector), 0u);
        }
        EXPECT_EQ(m.mPTL_MAIT_SA.GetValue(), c.parental);
        EXPECT_EQ(m.mVTS_ATRT_SA.GetValue(), c.attributes);
        // The header bytes must say the same as the held values: title sector at 0xC4, attribute
        // sector at 0xD0. Both tables begin with a 16-bit count, which is 1 in this file.
        EXPECT_EQ(Get32(file, 0xC4), c.titles);
        EXPECT_EQ(Get32(file, 0xD0), c.attributes);
        EXPECT_EQ(Get16(file, c.titles * kSector), 1u);
        EXPECT_EQ(Get16(file, c.attributes * kSector), 1u);
        // Zero means that there is no chain. A start below 0x400 would fall inside the management
        // table, so the row that asks for 0x10 must end up at 0x400 or later.
        if (m.mFP_PGCI_SA.GetValue() != 0) {
            EXPECT_GE(m.mFP_PGCI_SA.GetValue(), 0x400u);
        }
        EXPECT_EQ(ValidationText(vmgi), "");
        // What Pack writes reads back the same, by every path.
        for (Path path : kPaths) {
            // The file was packed from SD_VMGI_Base and is read into SD_VMGI, so both classes must
            // agree on the layout. The result of Take is in bits and has to cover the whole file.
            SD_VMGI again;
            EXPECT_EQ(Take(again, file, path), file.size() * 8) << PathName(path);
            EXPECT_TRUE(PackBytes(again) == file) << PathName(path);
        }
    }
    // Right after construction the two computed start sectors are those of the layout.
    SD_VMGI_Base fresh;
    EXPECT_EQ(fresh.mVMGI_MAT.mTT_SRPT_SA.GetValue(), 1u);
    EXPECT_EQ(fresh.mVMGI_MAT.mVTS_ATRT_SA.GetValue(), 2u);
    EXPECT_EQ(fresh.BitSize(), 3u * 16384);
}

// Limits are tried at the last good and the first bad number. SetValue accepts the bad ones
// because they fit the width of the field, so only validation reports them.
TEST(DvdVmgi, ValidationBoundsAndFlagBits)
{
    using Change = std::function<void(SD_VMGI_Base&)>;
    struct Case
    {
        const char* name;
        Change change;
        std::string failures;
    };
    // The returned change runs long after this call has ended, so n is captured by value.
    const auto titleSets = [](unsigned n) {
        return [n](SD_VMGI_Base& v) { v.mVMGI_MAT.mVTS_Ns.mNumber_Video_Title_Sets.SetValue(n); };
    };
    // Applies f to the first title, which has index 1 because record arrays count from one.
    const auto title = [](std::function<void(SD_VMGI_Base::TT_SRPT::TT_SRP&)> f) {
        return [f](SD_VMGI_Base& v) { f(v.mTT_SRPT.mTT_SRP[1]); };
    };
    // Setting a start sector makes the parental table present. Without it the country count is not
    // checked, as the row for an absent table shows. Only the count is changed and no countries
    // are added, so validation here looks at the number itself.
    const auto countries = [](unsigned n) {
        return [n](SD_VMGI_Base& v) {
            v.mVMGI_MAT.mPTL_MAIT_SA.SetValue(3);
            v.mPTL_MAIT.mPTL_MAITI.mCTY_Ns.SetValue(n);
        };
    };
    const std::string sets = FailureLine("mNumber_Video_Title_Sets");
    const Case cases[] = {
        {"valid", [](SD_VMGI_Base&) {}, ""},
        {"title sets 0", titleSets(0), sets},
        {"title sets 99", titleSets(99), ""},
        {"title sets 100", titleSets(100), sets},
        {"attribute table of no title set", [](SD_VMGI_Base& v) {
             // Emptying the array brings the table's own count down to 0. That field has the same
             // name as the count in the management table, so the expected report is the same text.
             v.mVTS_ATRT.mVTS_ATR.resize(0);
             v.mVTS_ATRT.mVTS_ATR_SRP.resize(0);
         }, sets},
        {"angles 0", title([](auto& t) { t.mAGL_Ns.SetValue(0); }), FailureLine("mAGL_Ns")},
        {"angles 9", title([](auto& t) { t.mAGL_Ns.SetValue(9); }), ""},
        {"angles 10", title([](auto& t) { t.mAGL_Ns.SetValue(10); }), FailureLine("mAGL_Ns")},
        {"chapters 999", title([](auto& t) { t.mPTT_Ns.SetValue(999); }), ""},
        {"chapters 1000", title([](auto& t) { t.mPTT_Ns.SetValue(1000); }), FailureLine("mPTT_Ns")},
        {"title set number 0", title([](auto& t) { t.mVTSN.SetValue(0); }), FailureLine("mVTSN")},
        {"title set number 99", title([](auto& t) { t.mVTSN.SetValue(99); }), ""},
        {"title set number 100", title([](auto& t) { t.mVTSN.SetValue(100); }), FailureLine("mVTSN")},
        {"all title checks at once", title([](auto& t) {
             // Validation does not stop at the first failure: it reports all three, in the order
             // of the members within the title record.
             t.mAGL_Ns.SetValue(0);
             t.mPTT_Ns.SetValue(1000);
             t.mVTSN.SetValue(0);
         }), FailureLine("mAGL_Ns") + FailureLine("mPTT_Ns") + FailureLine("mVTSN")},
        {"countries 0", countries(0), FailureLine("mCTY_Ns")},
        {"countries 255", countries(255), ""},
        {"countries 256", countries(256), FailureLine("mCTY_Ns")},
        {"countries 0 of an absent table", [](SD_VMGI_Base& v) { v.mPTL_MAIT.mPTL_MAITI.mCTY_Ns.SetValue(0); }, ""},
        {"disc side 0", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mVLMS_ID.mDisc_side_identifier.SetValue(0); },
         FailureLine("mDisc_side_identifier")},
        {"disc side 2", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mVLMS_ID.mDisc_side_identifier.SetValue(2); }, ""},
        {"disc side 3", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mVLMS_ID.mDisc_side_identifier.SetValue(3); },
         FailureLine("mDisc_side_identifier")},
        {"adapted type 1", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mADP_ID.mAdapted_disc_type.SetValue(1); }, ""},
        {"adapted type 2", [](SD_VMGI_Base& v) { v.mVMGI_MAT.mADP_ID.mAdapted_disc_type.SetValue(2); },
         FailureLine("mAdapted_disc_type")},
        {"first-play chain checked only when present", [](SD_VMGI_Base& v) {
             // The file has no first-play chain, so the 99 minutes stored in the unused member
             // must not be reported.
             v.mVMGI_MAT.mFP_PGCI.mPGC_GI.mPGC_PB_TM.mminute.SetValue(99);
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SD_VMGI_Base vmgi = SmallFile();
        c.change(vmgi);
        EXPECT_EQ(ValidationText(vmgi), c.failures);
    }
    // The defaults have to lie inside the limits tested above, where 0 fails for both of these
    // fields.
    SD_VMGI_Base fresh;
    EXPECT_EQ(fresh.mVMGI_MAT.mVLMS_ID.mDisc_side_identifier.GetValue(), 1u);
    EXPECT_EQ(fresh.mPTL_MAIT.mPTL_MAITI.mCTY_Ns.GetValue(), 1u);

    // Region mask bits, most significant first, and the playback type byte.
    for (const auto& [byte, region] : {std::pair<std::uint8_t, int>{0x01, 1}, {0x80, 8}, {0x24, 0}}) {
        // The bytes around the region mask are all ones on input and are expected as zero after
        // packing, so only the mask byte is kept.
        const Bytes bytes = {0xFF, byte, 0xFF, 0xFF};
        SD_VMGI_Base::VMGI_MAT::VMG_CAT category;
        UnpackFrom(category, bytes);
        SD_VMGI_Base::Value* const bits[] = {&category.mRMA1, &category.mRMA2, &category.mRMA3, &category.mRMA4,
                               &category.mRMA5, &category.mRMA6, &category.mRMA7, &category.mRMA8};
        // Region r is bit r - 1 of the byte. 0x24 is 00100100, which sets regions 3 and 6, and
        // that row carries region 0 because no single region describes it.
        for (int r = 1; r <= 8; ++r)
            EXPECT_EQ(bits[r - 1]->GetValue(), (byte >> (r - 1)) & 1u) << "region " << r;
        if (region != 0) {
            EXPECT_EQ(bits[region - 1]->GetValue(), 1u);
        }
        EXPECT_TRUE(PackBytes(category) == (Bytes{0, byte, 0, 0}));
    }
    // 0x41 is 01000001, where the second bit from the top is mTT_TY and the lowest is mUOP0. 0x80
    // sets only the reserved top bit, which is dropped in packing and leaves 0x00.
    for (const auto& [byte, packed] : {std::pair<std::uint8_t, std::uint8_t>{0x41, 0x41}, {0x80, 0x00}}) {
        SD_VMGI_Base::TT_SRPT::TT_SRP::TT_PB_TY type;
        const Bytes bytes{byte};
        UnpackFrom(type, bytes);
        EXPECT_EQ(type.mTT_TY.GetValue(), byte == 0x41 ? 1u : 0u);
        EXPECT_EQ(type.mUOP0.GetValue(), byte == 0x41 ? 1u : 0u);
        EXPECT_EQ(type.mTT_PB_TY1.GetValue() + type.mTT_PB_TY2.GetValue() + type.mTT_PB_TY3.GetValue() +
                      type.mTT_PB_TY4.GetValue() + type.mUOP1.GetValue(),
                  0u);
        EXPECT_TRUE(PackBytes(type) == Bytes{packed});
    }
}

// The first comparison takes the whole text, so indentation and line order count as well. Offsets
// restart inside an array element: mVTS_SA is at 64/8 within its own entry. Numbers print in
// decimal, so 0x123 appears as 291.
TEST(DvdVmgi, DumpListsEveryTableUnderItsName)
{
    SD_VMGI_Base::TT_SRPT titles;
    titles.mTT_SRP.resize(1);
    titles.mTT_SRP[1].mVTS_SA.SetValue(0x123);
    EXPECT_EQ(DumpText(titles), R"(0/0 64/8 mTT_SRPTI: 
    0/0 16/2 mTT_SRP_Ns: 1
    16/2 16/2 m_padding48: (16 reserved bits)
    32/4 32/4 mTT_SRPT_EA: 0
64/8 96/12 mTT_SRP: 
{
    0/0 8/1 mTT_PB_TY: 
        0/0 1/0 m_padding49: (1 reserved bits)
        1/0 1/0 mTT_TY: 0
        2/0 1/0 mTT_PB_TY1: 0
        3/0 1/0 mTT_PB_TY2: 0
        4/0 1/0 mTT_PB_TY3: 0
        5/0 1/0 mTT_PB_TY4: 0
        6/0 1/0 mUOP1: 0
        7/0 1/0 mUOP0: 0
    8/1 8/1 mAGL_Ns: 1
    16/2 16/2 mPTT_Ns: 0
    32/4 16/2 mTT_PTL_ID_FLD: 0
    48/6 8/1 mVTSN: 1
    56/7 8/1 mVTS_TTN: 0
    64/8 32/4 mVTS_SA: 291
}
)");
    // The whole file lists all sixteen members, absent tables and the first-play chain included.
    SD_VMGI_Base vmgi = SmallFile();
    const std::string dump = DumpText(vmgi);
    // The colon and space belong to the search text. Without them mFP_PGCI would also be found in
    // mFP_PGCI_SA.
    for (const char* name : {"mVMGI_MAT: ", "mFP_PGCI: ", "m_padding47: ", "mTT_SRPT: ", "mVMGM_PGCI_UT: ",
                             "mPTL_MAIT: ", "mVTS_ATRT: ", "mTXTDT_MG: ", "mVMGM_C_ADT: ", "mVMGM_VOBU_ADMAP: ",
                             "m_padding78: ", "alignment bits)"})
        EXPECT_NE(dump.find(name), std::string::npos) << name;
}

// ---- damaged files ----

TEST(DvdVmgi, DamagedFilesFailWithoutLargeAllocations)
{
    const Bytes authored = VideoManagerTree().ReadFile("VIDEO_TS.IFO");
    // The header holds sector numbers for these tables, so they are multiplied by kSector to get
    // byte positions. The first-play address at 0x84, used further down, is in bytes already.
    const std::size_t titles = Get32(authored, 0xC4) * kSector;
    const std::size_t menus = Get32(authored, 0xC8) * kSector;
    const std::size_t attributes = Get32(authored, 0xD0) * kSector;
    // The first unit pointer follows the eight-byte table header and has its address in its second
    // word, at 8 + 4 = 12. That address counts from the start of the menu table.
    const std::size_t unit = menus + Get32(authored, menus + 12);
    const Bytes parentalFile = SpliceTables(authored, {{kParentalField, {ParentalTable()}}});
    const std::size_t parental = Get32(parentalFile, 0xCC) * kSector;
    const Bytes textFile = SpliceTables(authored, {{kTextField, {TextTable()}}});
    const std::size_t text = Get32(textFile, 0xD4) * kSector;

    // 65,535 search pointers to one program chain of 200 commands, in a menu table of 512 KiB.
    const Bytes sharedChains = [&] {
        // The chain is stored once, but following each pointer would build 65535 * 200 =
        // 13,107,000 commands from little more than half a megabyte. The addresses all lead to
        // real data, and the file must still be refused.
        SD_PGCI chain;
        chain.mPGC_CMDT.mPRE_CMD.resize(200);
        chain.PlaceTablesContiguously();
        const Bytes chainBytes = PackBytes(chain);
        const std::size_t pointers = 65535;
        // Table header, one unit pointer and unit header take 8 bytes each, followed by 8 bytes
        // for each chain pointer. The unit therefore starts at 16 and its pointers at 24.
        Bytes t(8 + 8 + 8 + 8 * pointers);
        Put16(t, 0, 1);
        Put32(t, 8 + 4, 16);
        Put16(t, 16, static_cast<std::uint32_t>(pointers));
        // Counted from the unit, not from the table: 8 + 8 * 65535 = 524288. Within t that is 16 +
        // 524288 = 524304, exactly its present size, so the chain appended below lands where the
        // pointers lead.
        const std::size_t chainAt = 8 + 8 * pointers;
        for (std::size_t j = 0; j < pointers; ++j)
            Put32(t, 16 + 8 + 8 * j + 4, static_cast<std::uint32_t>(chainAt));
        t.insert(t.end(), chainBytes.begin(), chainBytes.end());
        // End addresses name the last byte, hence the - 1, and the unit's own counts from its
        // start at 16. Both depend on the final size and must be written after the chain is
        // appended.
        Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
        Put32(t, 16 + 4, static_cast<std::uint32_t>(t.size() - 16 - 1));
        return SpliceTables(authored, {{kMenuTableField, {t}}});
    }();

    struct Case
    {
        const char* name;
        Bytes file;
        std::function<void(Bytes&)> damage;
    };
    // The damage is described here and done later, so position and value are captured by value.
    const auto put16 = [](std::size_t at, std::uint32_t v) { return [at, v](Bytes& b) { Put16(b, at, v); }; };
    const auto put32 = [](std::size_t at, std::uint32_t v) { return [at, v](Bytes& b) { Put32(b, at, v); }; };
    // Bad addresses are either too low, so that a part would start inside its own table's header
    // or pointers, or past the end of the file. The 4 for a menu unit is too low because header
    // and first pointer alone take 16 bytes. The last row needs no damage, since sharedChains is
    // built to be refused.
    const Case cases[] = {
        {"65,535 titles", authored, put16(titles, 65535)},
        {"65,535 menu units", authored, put16(menus, 65535)},
        {"65,535 menu chains", authored, put16(unit, 65535)},
        {"127 title set attribute records", authored, put16(attributes, 127)},
        {"65,535 countries", parentalFile, put16(parental, 65535)},
        {"65,535 text units", textFile, put16(text + 14, 65535)},
        {"65,535 item texts", textFile, put16(text + 36 + 204, 65535)},
        {"menu unit inside the table's header", authored, put32(menus + 12, 4)},
        {"menu unit past the end", authored, put32(menus + 12, 0x7FFFFFF0)},
        {"menu chain inside the unit's pointers", authored, put32(unit + 12, 8)},
        {"country inside the search pointers", parentalFile, put16(parental + 12, 16)},
        {"attribute record inside its pointers", authored, put32(attributes + 8, 2)},
        {"text unit past the end", textFile, put32(text + 24, 0x00FFFFFF)},
        {"first-play chain inside the management table", authored, put32(0x84, 0x200)},
        {"first-play chain past the end", authored, put32(0x84, 0x7FFFFFF0)},
        {"menu table past the end", authored, put32(0xC8, 100000)},
        {"file cut inside the title table", authored, [&](Bytes& b) { b.resize(titles + 10); }},
        {"file cut inside the attribute table", authored, [&](Bytes& b) { b.resize(attributes + 500); }},
        {"65,535 pointers to one large chain", sharedChains, [](Bytes&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are const, and a damage step may overwrite or shorten its argument, so it works
        // on a copy.
        Bytes file = c.file;
        c.damage(file);
        for (Path path : kPaths) {
            SCOPED_TRACE(PathName(path));
            for (bool derived : {false, true}) {
                std::unique_ptr<SD_VMGI_Base> vmgi = derived ? std::make_unique<SD_VMGI>() : std::make_unique<SD_VMGI_Base>();
                // If the read succeeds, both flags stay false and the check below fails. Another
                // exception, such as std::bad_alloc, is not caught here and fails the test as
                // well.
                bool outOfBounds = false;
                bool endOfFile = false;
                try {
                    Take(*vmgi, file, path);
                } catch (const bitpacker::OutOfBounds&) {
                    outOfBounds = true;
                } catch (const TovinException&) {
                    endOfFile = true;
                }
                EXPECT_TRUE(outOfBounds || endOfFile);
            }
        }
    }
}

} // namespace
namespace {

using namespace vmgitest;
using namespace DvdBitPacker;
using namespace dvdtest;

// Resizing an array is enough to bring its count field up to date, and these checks read the count
// without packing first. The tables are taken by reference so that the changes apply to vmgi
// itself.
TEST(DvdVmgi, CountsFollowTheArraysTheyCount)
{
    SD_VMGI_Base vmgi;
    auto& titles = vmgi.mTT_SRPT;
    titles.mTT_SRP.resize(3);
    EXPECT_EQ(titles.mTT_SRPTI.mTT_SRP_Ns.GetValue(), 3u);
    EXPECT_EQ(titles.mTT_SRP[3].mAGL_Ns.GetValue(), 1u);
    EXPECT_EQ(titles.mTT_SRP[3].mVTSN.GetValue(), 1u);
    // An 8-byte header and three 12-byte entries make 44 bytes, or 352 bits.
    EXPECT_EQ(titles.BitSize(), (8u + 3 * 12) * 8);

    auto& menus = vmgi.mVMGM_PGCI_UT;
    menus.mVMGM_LU.resize(3);
    EXPECT_EQ(menus.mVMGM_PGCI_UTI.mVMGM_LU_Ns.GetValue(), 3u);
    // Units and their search pointers share one count, and the latest resize decides it: 3 after
    // the units, 2 after the pointers.
    menus.mVMGM_LU_SRP.resize(2);
    EXPECT_EQ(menus.mVMGM_PGCI_UTI.mVMGM_LU_Ns.GetValue(), 2u);
    menus.mVMGM_LU[1].mVMGM_PGCI.resize(2);
    EXPECT_EQ(menus.mVMGM_LU[1].mVMGM_LUI.mVMGM_PGCI_SRP_Ns.GetValue(), 2u);

    auto& parental = vmgi.mPTL_MAIT;
    parental.mPTL_MAI.resize(3);
    EXPECT_EQ(parental.mPTL_MAITI.mCTY_Ns.GetValue(), 3u);
    EXPECT_EQ(parental.mPTL_MAI[3].mPTL_LVLI.size(), 8u);
    // A new country already has its eight levels, but the array inside each level starts empty.
    EXPECT_EQ(parental.mPTL_MAI[3].mPTL_LVLI[8].mPTL_ID_FLD_VTS.size(), 0u);

    auto& attributes = vmgi.mVTS_ATRT;
    attributes.mVTS_ATR.resize(3);
    EXPECT_EQ(attributes.mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue(), 3u);
    // 128 is refused, and the refusal must leave the count at 3 rather than half updated.
    EXPECT_NE(DetailOf([&] { attributes.mVTS_ATR.resize(128); }), "");
    EXPECT_EQ(attributes.mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue(), 3u);

    auto& text = vmgi.mTXTDT_MG;
    text.mTXTDT_LU.resize(3);
    EXPECT_EQ(text.mTXTDT_MGI.mTXTDT_LU_Ns.GetValue(), 3u);
    EXPECT_EQ(text.mTXTDT_MGI.mTXTDT_ID.size(), 12u);
    EXPECT_EQ(text.mTXTDT_LU[1].mIT_TXTDT_SRP_SRP_TT.size(), 99u);
    text.mTXTDT_LU[1].mIT_TXTDT_SRP.resize(5);
    EXPECT_EQ(text.mTXTDT_LU[1].mTXTDTI.mIT_TXTDT_SRP_Ns.GetValue(), 5u);
    text.mTXTDT_LU[1].mIT_TXT.resize(4);
    // Adding texts does not touch the end address, which still holds its initial 0.
    EXPECT_EQ(text.mTXTDT_LU[1].mTXTDT_LUI.mTXTDT_LU_EA.GetValue(), 0u);
    EXPECT_EQ(vmgi.mVMGI_MAT.mPVR_ID.size(), 32u);
    EXPECT_EQ(vmgi.mVMGI_MAT.mVMG_ID.size(), 12u);
}

TEST(DvdVmgi, TableInsideTheManagementTableIsRefused)
{
    // A first-play chain that runs into sector 1 puts the title table at sector 2; a file that
    // still names sector 1 would have the table start inside the management table.
    SD_VMGI_Base vmgi = SmallFile();
    GiveFirstPlayChain(vmgi, 0x400, 200);
    Bytes file = PackBytes(vmgi);
    // Confirms that the chain really pushed the title table to sector 2. Otherwise writing 1 into
    // the header would not create the overlap this test is about.
    ASSERT_EQ(Get32(file, 0xC4), 2u);
    Put32(file, 0xC4, 1);
    for (Path path : kPaths) {
        SD_VMGI again;
        // Looking for the message, and not just for a failure, makes sure that the file is refused
        // for the overlap and not for some later error.
        EXPECT_NE(DetailOf([&] { Take(again, file, path); }).find("inside the management table"), std::string::npos)
            << PathName(path);
    }
}

} // namespace
