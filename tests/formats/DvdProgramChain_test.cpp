/*
 * Checks how playback times, a program chain's general information and its four tables are packed,
 * unpacked, read, copied, resized, validated and dumped. Expected results are written out as
 * bytes, so a field that moves by one bit fails a comparison. Records arrive either through
 * UnpackFrom, which binds them to a byte vector, or through ReadFrom, which takes them from a
 * stream, and several tests run both results through the same checks. BuildChain supplies the
 * populated chain that the layout tests start from. Counts and start addresses live in the general
 * information while the entries live in the tables, so the tests follow how a change in one shows
 * up in the other.
 */
#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace DvdBitPacker;
using namespace dvdtest;

// One row: four stored bytes, the values they must decode to, and the exact validation report. An
// empty report means the time is valid.
struct TimeCase
{
    Bytes stored;
    unsigned hour, minute, second, flag, frame;
    std::string lines;
};

// Each byte holds two decimal digits, and the fourth shares its top two bits with the flag: 0x52
// is binary 01 010010, so flag 1 and digits 1 and 2, frame 12. A digit above 9 still converts:
// 0x1A is 10 + 10 = 20 and passes as a minute, while 0x9F is 90 + 15 = 105 and fails as an hour. A
// field of all ones is expected as its raw value, 255 for the hour and 63 for the frame.
TEST(DvdPlaybackTime, StoredBitsTravelAndOnlyValuesConvert)
{
    const TimeCase cases[] = {
        {{0x01, 0x23, 0x45, 0x52}, 1, 23, 45, 1, 12, ""},
        {{0x63, 0x00, 0x00, 0xC0}, 63, 0, 0, 3, 0, ""},
        {{0x99, 0x59, 0x59, 0xE9}, 99, 59, 59, 3, 29, ""},
        {{0xFF, 0x00, 0x00, 0xC0}, 255, 0, 0, 3, 0, FailureLine("mhour")},
        {{0x9F, 0x00, 0x00, 0xC0}, 105, 0, 0, 3, 0, FailureLine("mhour")},
        {{0x00, 0x1A, 0x00, 0xC0}, 0, 20, 0, 3, 0, ""},
        {{0x00, 0x60, 0x60, 0xC0}, 0, 60, 60, 3, 0, FailureLine("mminute") + FailureLine("msecond")},
        {{0x00, 0x00, 0x00, 0xFF}, 0, 0, 0, 3, 63, FailureLine("mframe")},
        {{0x00, 0x00, 0x00, 0xF0}, 0, 0, 0, 3, 30, FailureLine("mframe")},
        {{0x00, 0x00, 0x00, 0x80}, 0, 0, 0, 2, 0, FailureLine("mtc_flag")},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.stored[0]) << " " << int(c.stored[1]) << " "
                                        << int(c.stored[2]) << " " << int(c.stored[3]));
        // The same bytes arrive by both routes, since binding to memory and reading from a stream
        // must decode alike.
        SD_PGCI::C_PBTM unpacked;
        UnpackFrom(unpacked, c.stored);
        SD_PGCI::C_PBTM read;
        ReadFrom(read, c.stored);
        for (SD_PGCI::C_PBTM* time : {&unpacked, &read}) {
            EXPECT_EQ(time->mhour.GetValue(), c.hour);
            EXPECT_EQ(time->mminute.GetValue(), c.minute);
            EXPECT_EQ(time->msecond.GetValue(), c.second);
            EXPECT_EQ(time->mtc_flag.GetValue(), c.flag);
            EXPECT_EQ(time->mframe.GetValue(), c.frame);
            EXPECT_EQ(ValidationText(*time), c.lines);
            // Packing must return the stored bits, not a fresh encoding of the value: minute byte
            // 0x1A reads as 20, and encoding 20 again would give 0x20.
            EXPECT_EQ(PackBytes(*time), c.stored);
            SD_PGCI::C_PBTM copy(*time);
            EXPECT_EQ(PackBytes(copy), c.stored);
            // The target starts with its own defaults, so this also shows that assignment replaces
            // the stored bits, including those that are not decimal digits.
            SD_PGCI::C_PBTM assigned;
            assigned = *time;
            EXPECT_EQ(PackBytes(assigned), c.stored);
        }
    }
}

// Setting goes from value to digits, with two separate limits: a value whose digits do not fit the
// field throws, and one that fits but is out of range is stored and left for validation to report.
TEST(DvdPlaybackTime, SetValueStoresDecimalDigitsOrRefuses)
{
    SD_PGCI::C_PBTM time;
    // A new time is zero except for flag 3, which fills the top two bits of the last byte and
    // gives 0xC0.
    EXPECT_EQ(PackBytes(time), (Bytes{0x00, 0x00, 0x00, 0xC0}));
    time.mhour.SetValue(1);
    time.mminute.SetValue(23);
    time.msecond.SetValue(45);
    time.mtc_flag.SetValue(1);
    time.mframe.SetValue(12);
    EXPECT_EQ(PackBytes(time), (Bytes{0x01, 0x23, 0x45, 0x52}));
    // The dump shows the converted 23, not 35, the plain number held in byte 0x23.
    EXPECT_NE(DumpText(time).find("mminute: 23\n"), std::string::npos);
    // 100 needs a third decimal digit and the byte has room for two, so the call throws and the
    // hour set before stays as it was.
    EXPECT_EQ(DetailOf([&] { time.mhour.SetValue(100); }),
              "BitEngineSet32: unsigned value too wide for field");
    EXPECT_EQ(time.mhour.GetValue(), 1u);
    // The frame's tens digit has only two bits, so 39 is the largest decimal value that fits: 0x39
    // beside flag 1 (0x40) gives 0x79. It is stored although validation rejects it. 40 would need
    // a tens digit of 4 and throws.
    time.mframe.SetValue(39);
    EXPECT_EQ(PackBytes(time)[3], 0x79);
    EXPECT_EQ(ValidationText(time), FailureLine("mframe"));
    EXPECT_EQ(DetailOf([&] { time.mframe.SetValue(40); }),
              "BitEngineSet32: unsigned value too wide for field");
}

// With no start address set, a chain packs as its 236-byte general information alone, 236 * 8 =
// 1888 bits.
TEST(DvdProgramChain, FreshChainIsItsGeneralInformation)
{
    SD_PGCI chain;
    EXPECT_EQ(chain.BitSize(), 1888u);
    Bytes expected(236);
    // The playback time takes bytes 4 to 7, and its default flag 3 is the one nonzero part of a
    // fresh chain.
    expected[7] = 0xC0;
    EXPECT_EQ(PackBytes(chain), expected);
    EXPECT_EQ(ValidationText(chain), "");
    EXPECT_EQ(chain.mPGC_GI.mPGC_AST_CTLT.size(), 8u);
    EXPECT_EQ(chain.mPGC_GI.mPGC_SPST_CTLT.size(), 32u);
    EXPECT_EQ(chain.mPGC_GI.mPGC_SP_PLT.size(), 16u);
    // The palette's length is fixed, so growing and shrinking are both refused.
    EXPECT_THROW(chain.mPGC_GI.mPGC_SP_PLT.resize(17), TovinException);
    EXPECT_THROW(chain.mPGC_GI.mPGC_SP_PLT.resize(15), TovinException);
}

// Distinct small values go into chosen fields, and each slice then shows the byte where one of
// them landed. The audio and sub-picture arrays count from 0, the palette from 1.
TEST(DvdProgramChain, GeneralInformationFieldsSitAtTheirBytes)
{
    SD_PGCI::PGC_GI gi;
    gi.mPGC_CNT.mnumber_of_programs.SetValue(3);
    gi.mPGC_CNT.mnumber_of_cells.SetValue(5);
    // Bit 8 of the 32-bit field is the lowest bit of its third byte, hence 00 00 01 00 at offset
    // 8.
    gi.mPGC_UOP_CTL.mUOP8.SetValue(1);
    // Availability is the top bit and the stream number sits in the low bits of the same byte:
    // 0x80 | 2 = 0x82. Entries are two bytes wide, so entry 7 starts at 12 + 7 * 2 = 26.
    gi.mPGC_AST_CTLT[0].mavailability_flag.SetValue(1);
    gi.mPGC_AST_CTLT[0].mdecoding_audio_stream_number.SetValue(2);
    gi.mPGC_AST_CTLT[7].mdecoding_audio_stream_number.SetValue(7);
    // A sub-picture entry has one byte for each display variant, with the availability bit on top
    // of the first: 0x80 | 1 = 0x81, then 2, 3 and 4.
    gi.mPGC_SPST_CTLT[0].mavailability_flag.SetValue(1);
    gi.mPGC_SPST_CTLT[0].mdecoding_SP_stream_number_43.SetValue(1);
    gi.mPGC_SPST_CTLT[0].mdecoding_SP_stream_number_wide.SetValue(2);
    gi.mPGC_SPST_CTLT[0].mdecoding_SP_stream_number_letterbox.SetValue(3);
    gi.mPGC_SPST_CTLT[0].mdecoding_SP_stream_number_panscan.SetValue(4);
    gi.mPGC_NV_CTL.mnext_PGCN.SetValue(2);
    gi.mPGC_NV_CTL.mprevious_PGCN.SetValue(1);
    gi.mPGC_NV_CTL.mgoup_PGCN.SetValue(3);
    gi.mPGC_NV_CTL.mstill_time_value.SetValue(255);
    // A palette entry is an unused byte, luminance, Cr, Cb. Entry 1 starts at 164, so entry 16
    // starts at 164 + 15 * 4 = 224.
    gi.mPGC_SP_PLT[1].mluminance_signal.SetValue(0x10);
    gi.mPGC_SP_PLT[1].mcolor_diff_cr.SetValue(0x80);
    gi.mPGC_SP_PLT[16].mcolor_diff_cb.SetValue(0x80);
    gi.mPGC_CMDT_SA.SetValue(236);
    const Bytes bytes = PackBytes(gi);
    ASSERT_EQ(bytes.size(), 236u);
    EXPECT_EQ(Slice(bytes, 0, 4), (Bytes{0x00, 0x00, 0x03, 0x05}));
    EXPECT_EQ(Slice(bytes, 8, 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(Slice(bytes, 12, 2), (Bytes{0x82, 0x00}));
    EXPECT_EQ(Slice(bytes, 26, 2), (Bytes{0x07, 0x00}));
    EXPECT_EQ(Slice(bytes, 28, 4), (Bytes{0x81, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Slice(bytes, 156, 8), (Bytes{0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00, 0xFF}));
    EXPECT_EQ(Slice(bytes, 164, 4), (Bytes{0x00, 0x10, 0x80, 0x00}));
    EXPECT_EQ(Slice(bytes, 224, 4), (Bytes{0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(Slice(bytes, 228, 2), (Bytes{0x00, 0xEC}));

    // The program count has seven bits but a valid maximum of 99, so 100 to 127 can be stored and
    // are reported, while 128 cannot be stored at all.
    const struct
    {
        unsigned programs;
        std::string lines;
    } programCases[] = {
        {99, ""}, {100, FailureLine("mnumber_of_programs")}, {127, FailureLine("mnumber_of_programs")}};
    for (const auto& c : programCases) {
        gi.mPGC_CNT.mnumber_of_programs.SetValue(c.programs);
        EXPECT_EQ(ValidationText(gi), c.lines) << c.programs;
    }
    EXPECT_THROW(gi.mPGC_CNT.mnumber_of_programs.SetValue(128), TovinException);
}

// 2 pre-commands, 1 post-command, 3 programs starting at cells 1, 4 and 7... of 2 cells, placed one
// after another.
SD_PGCI BuildChain()
{
    // Arrays are resized before their entries are touched, and each resize also writes the
    // matching count in the chain, so no count is set by hand here. Entries in these tables are
    // numbered from 1.
    SD_PGCI chain;
    chain.mPGC_CMDT.mPRE_CMD.resize(2);
    chain.mPGC_CMDT.mPOST_CMD.resize(1);
    chain.mPGC_CMDT.mPRE_CMD[1].mcmd.SetValue(0x7100000100050000ull);
    chain.mPGC_CMDT.mPRE_CMD[2].mcmd.SetValue(0x7100000200070000ull);
    chain.mPGC_CMDT.mPOST_CMD[1].mcmd.SetValue(0x2004000000000001ull);
    chain.mPGC_PGMAP.mEN_CN.resize(3);
    // Entry cells 4 and 7 lie beyond the chain's two cells. Validation is still expected to report
    // nothing for this chain, so it does not compare entry cells with the cell count.
    chain.mPGC_PGMAP.mEN_CN[1].mentry_cell_number.SetValue(1);
    chain.mPGC_PGMAP.mEN_CN[2].mentry_cell_number.SetValue(4);
    chain.mPGC_PGMAP.mEN_CN[3].mentry_cell_number.SetValue(7);
    chain.mC_PBIT.mC_PBI.resize(2);
    chain.mC_POSIT.mC_POSI.resize(2);
    // Each cell gets different numbers in both cell tables, so a test that mixes up tables or
    // entries sees a wrong value.
    for (std::uint64_t cell = 1; cell <= 2; ++cell) {
        chain.mC_PBIT.mC_PBI[cell].mC_FVOBU_SA.SetValue(static_cast<unsigned>(100 * cell));
        chain.mC_PBIT.mC_PBI[cell].mC_PBTM.msecond.SetValue(static_cast<unsigned>(cell));
        chain.mC_POSIT.mC_POSI[cell].mC_VOB_IDN.SetValue(1);
        chain.mC_POSIT.mC_POSI[cell].mC_IDN.SetValue(static_cast<unsigned>(cell));
    }
    chain.mC_PBIT.mC_PBI[1].mC_CAT.mcell_command_number.SetValue(1);
    // Placement comes last because the start addresses follow from the table lengths; a resize
    // after it would leave them out of date.
    chain.PlaceTablesContiguously();
    return chain;
}

// Counts follow resizes, but end addresses do not: the command table's end address stays 0 until
// the tables are placed.
TEST(DvdProgramChain, ResizesWriteTheirCounts)
{
    SD_PGCI chain;
    // These references look into the chain itself, so they show the counts as each resize writes
    // them.
    SD_PGCI::PGC_CMDT::PGC_CMDTI& header = chain.mPGC_CMDT.mPGC_CMDTI;
    SD_PGCI::PGC_GI::PGC_CNT& counts = chain.mPGC_GI.mPGC_CNT;
    chain.mPGC_CMDT.mPRE_CMD.resize(3);
    chain.mPGC_CMDT.mPOST_CMD.resize(2);
    chain.mPGC_CMDT.mC_CMD.resize(1);
    EXPECT_EQ(header.mPRE_CMD_N.GetValue(), 3u);
    EXPECT_EQ(header.mPOST_CMD_N.GetValue(), 2u);
    EXPECT_EQ(header.mC_CMD_N.GetValue(), 1u);
    chain.mPGC_CMDT.mC_CMD.resize(0);
    EXPECT_EQ(header.mC_CMD_N.GetValue(), 0u);
    EXPECT_EQ(header.mPGC_CMDT_EA.GetValue(), 0u);
    chain.mPGC_PGMAP.mEN_CN.resize(5);
    EXPECT_EQ(counts.mnumber_of_programs.GetValue(), 5u);
    // Both cell tables share one count, and the last resize sets it. Here it ends at 4 although
    // the playback table holds 5 entries, so the two must be given equal lengths for a consistent
    // chain.
    chain.mC_PBIT.mC_PBI.resize(5);
    EXPECT_EQ(counts.mnumber_of_cells.GetValue(), 5u);
    chain.mC_POSIT.mC_POSI.resize(4);
    EXPECT_EQ(counts.mnumber_of_cells.GetValue(), 4u);
    // The cell count has eight bits, so 256 is refused and the old count of 4 remains. The
    // seven-bit program count refuses 128 in the same way.
    EXPECT_EQ(DetailOf([&] { chain.mC_PBIT.mC_PBI.resize(256); }),
              "BitEngineSet32: unsigned value too wide for field");
    EXPECT_EQ(counts.mnumber_of_cells.GetValue(), 4u);
    EXPECT_EQ(DetailOf([&] { chain.mPGC_PGMAP.mEN_CN.resize(128); }),
              "BitEngineSet32: unsigned value too wide for field");

    // Tables of a chain assigned over bigger ones take the source's length and count.
    SD_PGCI small = BuildChain();
    // Each table of the target is longer than the source's, so leftover entries would show up in
    // the sizes or in the packed bytes.
    SD_PGCI big;
    big.mPGC_PGMAP.mEN_CN.resize(5);
    big.mC_PBIT.mC_PBI.resize(5);
    big.mC_POSIT.mC_POSI.resize(5);
    big = small;
    EXPECT_EQ(big.mC_PBIT.mC_PBI.size(), 2u);
    EXPECT_EQ(big.mPGC_PGMAP.mEN_CN.size(), 3u);
    EXPECT_EQ(big.mPGC_GI.mPGC_CNT.mnumber_of_programs.GetValue(), 3u);
    EXPECT_EQ(big.mPGC_GI.mPGC_CNT.mnumber_of_cells.GetValue(), 2u);
    EXPECT_EQ(PackBytes(big), PackBytes(small));
    big.mPGC_PGMAP = small.mPGC_PGMAP;
    EXPECT_EQ(big.mPGC_PGMAP.BitSize(), 32u); // three entries and the alignment byte
}

// Follows the sums of a contiguous layout. The command table takes 8 + 3 * 8 = 32 bytes from 236,
// the program map 3 + 1 from 268, two playback records 2 * 24 from 272 and two position records 2
// * 4 from 320, for a total of 328 bytes.
TEST(DvdProgramChain, ContiguousChainHasTheStandardLayoutAndReadsBack)
{
    SD_PGCI chain = BuildChain();
    EXPECT_EQ(chain.mPGC_GI.mPGC_CMDT_SA.GetValue(), 236u);
    EXPECT_EQ(chain.mPGC_GI.mPGC_PGMAP_SA.GetValue(), 268u);
    EXPECT_EQ(chain.mPGC_GI.mC_PBIT_SA.GetValue(), 272u);
    EXPECT_EQ(chain.mPGC_GI.mC_POSIT_SA.GetValue(), 320u);
    // An end address is the offset of the table's last byte, counted from the table's own start:
    // 32 bytes end at 31.
    EXPECT_EQ(chain.mPGC_CMDT.mPGC_CMDTI.mPGC_CMDT_EA.GetValue(), 31u);
    const Bytes bytes = PackBytes(chain);
    ASSERT_EQ(bytes.size(), 328u);
    EXPECT_EQ(Slice(bytes, 236, 8), (Bytes{0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1F}));
    // The post-command follows the 8-byte header and two pre-commands: 236 + 8 + 16 = 260.
    EXPECT_EQ(Slice(bytes, 260, 8), (Bytes{0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Slice(bytes, 268, 4), (Bytes{0x01, 0x04, 0x07, 0x00}));
    EXPECT_EQ(Slice(bytes, 320, 4), (Bytes{0x00, 0x01, 0x00, 0x01}));

    SD_PGCI unpacked;
    EXPECT_EQ(UnpackFrom(unpacked, bytes), 328u * 8);
    EXPECT_EQ(unpacked.mPGC_CMDT.mPOST_CMD[1].mcmd.GetValue(), 0x2004000000000001ull);
    EXPECT_NE(DumpText(unpacked.mPGC_CMDT.mPOST_CMD[1]).find("mcmd: 2306968909120536577\n"),
              std::string::npos);
    EXPECT_EQ(PackBytes(unpacked), bytes);
    // Unpacked tables are bound to their bytes until the layout is declared again.
    EXPECT_EQ(DetailOf([&] { unpacked.mC_PBIT.mC_PBI.resize(3); }),
              "can't resize a fixed-sized bitpacker::BitFieldArray");
    // A copy is no longer tied to the bytes, so its table can grow and the count follows.
    SD_PGCI copy(unpacked);
    copy.mC_PBIT.mC_PBI.resize(3);
    EXPECT_EQ(copy.mPGC_GI.mPGC_CNT.mnumber_of_cells.GetValue(), 3u);

    SD_PGCI read;
    EXPECT_EQ(ReadFrom(read, bytes), 328u * 8);
    EXPECT_EQ(PackBytes(read), bytes);
    EXPECT_EQ(ValidationText(read), "");

    // Offsets are in bits and set to 0 before each search. The command table follows the general
    // information at bit 1888.
    std::uint64_t offset = 0;
    EXPECT_TRUE(read.FindMemberOffset(offset, &read.mPGC_CMDT));
    EXPECT_EQ(offset, 1888u);
    offset = 0;
    EXPECT_TRUE(read.FindMemberOffset(offset, &read.mC_POSIT.mC_POSI[2].mC_IDN));
    // Entry 2 begins four bytes into the table at 320, and its cell number is the fourth byte of
    // the record, after a 16-bit number and a reserved byte.
    EXPECT_EQ(offset, (320u + 4 + 3) * 8);
}

// The start addresses, not the order of the members, decide where tables lie.
TEST(DvdProgramChain, TablesAreTakenAtTheirStartAddresses)
{
    // The cell position table in front of the cell playback table, apart from it by a gap.
    SD_PGCI chain = BuildChain();
    // The position table covers 272 to 279, bytes 280 to 283 belong to no table, and the playback
    // table runs from 284 to 331. Repacking must keep this order and the gap.
    chain.mPGC_GI.mC_POSIT_SA.SetValue(272);
    chain.mPGC_GI.mC_PBIT_SA.SetValue(284);
    const Bytes bytes = PackBytes(chain);
    ASSERT_EQ(bytes.size(), 284u + 48);
    EXPECT_EQ(Slice(bytes, 272, 4), (Bytes{0x00, 0x01, 0x00, 0x01}));
    // The first sector address sits eight bytes into a playback record, after the category and the
    // time.
    EXPECT_EQ(Slice(bytes, 284 + 8, 4), (Bytes{0x00, 0x00, 0x00, 100}));
    SD_PGCI unpacked;
    UnpackFrom(unpacked, bytes);
    SD_PGCI read;
    ReadFrom(read, bytes);
    for (SD_PGCI* c : {&unpacked, &read}) {
        EXPECT_EQ(c->mC_PBIT.mC_PBI[2].mC_FVOBU_SA.GetValue(), 200u);
        EXPECT_EQ(c->mC_POSIT.mC_POSI[2].mC_IDN.GetValue(), 2u);
        EXPECT_EQ(PackBytes(*c), bytes);
        std::uint64_t offset = 0;
        EXPECT_TRUE(c->FindMemberOffset(offset, &c->mC_PBIT));
        EXPECT_EQ(offset, 284u * 8);
    }

    // An absent table is neither read nor found, whatever the counts say.
    SD_PGCI absent = BuildChain();
    // Start address 0 marks the table as absent, though the count still says two cells. Minute 61
    // would fail validation if the table were looked at, so the empty report proves it is skipped.
    absent.mPGC_GI.mC_PBIT_SA.SetValue(0);
    absent.mC_PBIT.mC_PBI[1].mC_PBTM.mminute.SetValue(61);
    EXPECT_EQ(ValidationText(absent), "");
    std::uint64_t offset = 0;
    EXPECT_FALSE(absent.FindMemberOffset(offset, &absent.mC_PBIT.mC_PBI[1]));

    // A start inside the general information, or past the bytes there, is refused.
    Bytes inside = bytes;
    // Bytes 232 and 233 hold the playback table's start address. 0x0010 is 16, inside the 236-byte
    // general information.
    inside[232] = 0x00;
    inside[233] = 0x10;
    SD_PGCI refused;
    EXPECT_THROW(UnpackFrom(refused, inside), bitpacker::OutOfBounds);
    Bytes past = bytes;
    // Only the high byte changes: 284 is 0x011C and becomes 0x401C, or 16412, far past the 332
    // bytes present.
    past[232] = 0x40;
    SD_PGCI outside;
    EXPECT_THROW(UnpackFrom(outside, past), bitpacker::OutOfBounds);
    SD_PGCI outsideRead;
    EXPECT_THROW(ReadFrom(outsideRead, past), TovinException);
}

// Checks bit positions inside the small records, then the padding of the program map.
TEST(DvdProgramChain, ProgramMapAndCellRecordsPackTheirBytes)
{
    SD_PGCI::C_PBI::C_CAT category;
    // 0x48 is binary 01001000: block mode 1 in the top two bits and the seamless flag in bit 3.
    // 0x40 sets the playback mode, and the last two bytes are the still time and the command
    // number.
    const Bytes catBytes = {0x48, 0x40, 0xFF, 0x01};
    UnpackFrom(category, catBytes);
    EXPECT_EQ(category.mcell_block_mode.GetValue(), 1u);
    EXPECT_EQ(category.mseamless_play_flag.GetValue(), 1u);
    EXPECT_EQ(category.mcell_playback_mode.GetValue(), 1u);
    EXPECT_EQ(category.mcell_still_time.GetValue(), 255u);
    EXPECT_EQ(category.mcell_command_number.GetValue(), 1u);
    EXPECT_EQ(PackBytes(category), catBytes);

    SD_PGCI::C_POSI position;
    position.mC_VOB_IDN.SetValue(0x0102);
    position.mC_IDN.SetValue(3);
    EXPECT_EQ(PackBytes(position), (Bytes{0x01, 0x02, 0x00, 0x03}));

    // Four one-byte entries already fill an even number of bytes, so no alignment byte follows. An
    // empty map takes no bits at all, not even padding.
    SD_PGCI even;
    even.mPGC_PGMAP.mEN_CN.resize(4);
    for (std::uint64_t p = 1; p <= 4; ++p)
        even.mPGC_PGMAP.mEN_CN[p].mentry_cell_number.SetValue(static_cast<unsigned>(p));
    EXPECT_EQ(PackBytes(even.mPGC_PGMAP), (Bytes{0x01, 0x02, 0x03, 0x04}));
    SD_PGCI none;
    EXPECT_EQ(none.mPGC_PGMAP.BitSize(), 0u);
}

// These tables carry no count of their own; it stands in the general information of the enclosing
// chain. Alone they can be neither unpacked, read nor resized.
TEST(DvdProgramChain, TablesOutsideAChainAreRefused)
{
    SD_PGCI::C_PBIT table;
    const Bytes bytes(48);
    EXPECT_EQ(DetailOf([&] { UnpackFrom(table, bytes); }),
              "a program map or cell table outside a program chain has no count");
    EXPECT_EQ(DetailOf([&] { table.mC_PBI.resize(2); }),
              "a program map or cell table outside a program chain has no count");
    SD_PGCI::PGC_PGMAP map;
    EXPECT_THROW(ReadFrom(map, bytes), TovinException);
}

// Pins down the dump text. A line gives the offset, the size and the name, with offset and size
// each written as bits/bytes. Offsets count from the enclosing record, and the fields of an array
// entry count from that entry.
TEST(DvdProgramChain, DumpOfACraftedChainShowsTablesWhereTheyLie)
{
    SD_PGCI chain;
    chain.mPGC_CMDT.mC_CMD.resize(1);
    chain.mPGC_CMDT.mC_CMD[1].mcmd.SetValue(0x3002000000010000ull);
    chain.mPGC_PGMAP.mEN_CN.resize(1);
    chain.mPGC_PGMAP.mEN_CN[1].mentry_cell_number.SetValue(1);
    chain.mC_POSIT.mC_POSI.resize(1);
    chain.mC_POSIT.mC_POSI[1].mC_VOB_IDN.SetValue(1);
    chain.mC_POSIT.mC_POSI[1].mC_IDN.SetValue(1);
    chain.PlaceTablesContiguously();
    // The cell count is 1 because of the position table, while the playback table has no entries.
    // Once absent it is listed with size 0 at the end of the placed tables: 254 + 4 = 258.
    chain.mPGC_GI.mC_PBIT_SA.SetValue(0); // absent: dumped, not placed
    const std::string dump = DumpText(chain);
    ASSERT_NE(dump.find("mPGC_CMDT: "), std::string::npos);
    // Goes back to the line break before the first table's name, so that its offsets are kept and
    // the general information is cut off.
    const std::string tables = dump.substr(dump.rfind("\n", dump.find("mPGC_CMDT: ")) + 1);
    // Tables appear in member order, which is why offset 258 comes before 254. The command table
    // is 8 + 8 = 16 bytes, hence end address 15.
    EXPECT_EQ(tables, "1888/236 128/16 mPGC_CMDT: \n"
                      "    0/0 64/8 mPGC_CMDTI: \n"
                      "        0/0 16/2 mPRE_CMD_N: 0\n"
                      "        16/2 16/2 mPOST_CMD_N: 0\n"
                      "        32/4 16/2 mC_CMD_N: 1\n"
                      "        48/6 16/2 mPGC_CMDT_EA: 15\n"
                      "    64/8 0/0 mPRE_CMD: \n"
                      "    {\n"
                      "    }\n"
                      "    64/8 0/0 mPOST_CMD: \n"
                      "    {\n"
                      "    }\n"
                      "    64/8 64/8 mC_CMD: \n"
                      "    {\n"
                      "        0/0 64/8 mcmd: 3459327463774027776\n"
                      "    }\n"
                      "2016/252 16/2 mPGC_PGMAP: \n"
                      "    0/0 8/1 mEN_CN: \n"
                      "    {\n"
                      "        0/0 8/1 mentry_cell_number: 1\n"
                      "    }\n"
                      "    8/1 8/1 m_padding11: (up to 15 alignment bits)\n"
                      "2064/258 0/0 mC_PBIT: \n"
                      "    0/0 0/0 mC_PBI: \n"
                      "    {\n"
                      "    }\n"
                      "2032/254 32/4 mC_POSIT: \n"
                      "    0/0 32/4 mC_POSI: \n"
                      "    {\n"
                      "        0/0 16/2 mC_VOB_IDN: 1\n"
                      "        16/2 8/1 m_padding13: (8 reserved bits)\n"
                      "        24/3 8/1 mC_IDN: 1\n"
                      "    }\n");
}

} // namespace
