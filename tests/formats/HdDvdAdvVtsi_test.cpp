/*
 * Checks how the HD DVD ADV_VTSI record and its parts are read, unpacked, packed, copied, resized,
 * validated and dumped. The file tests describe a file in a VtiSpec, turn it into bytes with
 * WriteVti, parse those bytes through ReadVti or UnpackFrom, and compare fields, sizes and
 * repacked bytes with the spec. The attribute tests skip the writer and feed small hand-made byte
 * arrays to single records. Byte positions in the cases rest on one layout: 2048-byte sectors,
 * 8-byte table headers, 4-byte search pointers, 1024-byte attribute sets and 320-byte EVOB
 * entries. A layout change has to be carried into those numbers.
 */
#include "formats/DvdTestSupport.h"
#include "formats/HDDVD/AdvVtsi.h"
#include "streams/rt_stream.h"
#include "support/HdDvdVtiWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace HdDvdBitPacker;
using namespace dvdtest;
using hddvdtest::VtiSpec;
using hddvdtest::WriteVti;

// Padding brings each table to a multiple of this, which is 16384 bits in the sizes the records
// report.
constexpr std::size_t kSector = 2048;

// A stream that cannot tell how many bytes it still holds.
class UnsizedStream : public ByteStream
{
public:
    using ByteStream::ByteStream;
    // With 0 as the answer a reader cannot weigh a table's count against the bytes left, so it has
    // to take entries until the stream itself ends.
    std::uint64_t GetRemaining() override { return 0; }
};

// How the HD DVD planner reads the file: from bit 0 of a positioned stream.
std::uint64_t ReadVti(ADV_VTSI& vtsi, rt_stream& stream)
{
    // Read moves this on from the starting position, so starting at 0 makes the result the number
    // of bits consumed, padding included.
    std::uint64_t bits = 0;
    vtsi.Read(stream, bits);
    return bits;
}

std::string Trimmed(const bitpacker::str& text)
{
    // GetText returns the whole fixed-width field, so the text is cut at its first NUL. Without a
    // NUL, find gives npos and substr keeps everything.
    const std::string all = text.GetText();
    return all.substr(0, all.find('\0'));
}

// The fields the writer put there, as the planner and the tests see them.
void ExpectAsWritten(ADV_VTSI& v, const VtiSpec& spec)
{
    EXPECT_EQ(v.mADV_VTSI_MAT.mVTS_ID.GetText(), spec.identifier);
    EXPECT_EQ(v.mADV_VTSI_MAT.mADV_VERN.GetValue(), spec.version);
    EXPECT_EQ(v.mADV_VTSI_MAT.mVTSI_MAT_EA.GetValue(), 1023u);
    // A failed ASSERT leaves this helper before the loop can index entries that were not read, but
    // the calling test carries on.
    ASSERT_EQ(v.mVTS_EVOB_ATRT.mVTS_EVOB_ATR.size(), spec.attributeSets);
    ASSERT_EQ(v.mVTS_EVOB_ATRT.mVTS_EVOB_ATR_SRP.size(), spec.attributeSets);
    // The table arrays are indexed from 1, while the fixed arrays inside an entry start at 0.
    for (std::size_t i = 1; i <= spec.attributeSets; ++i) {
        VTS_EVOB_ATR& set = v.mVTS_EVOB_ATRT.mVTS_EVOB_ATR[i];
        EXPECT_EQ(set.mEVOB_TY.mAdvanced_stream_existence.GetValue(), 1u);
        // This value follows the set number, so a set read from the wrong place shows up: sets 1,
        // 2 and 3 carry 1, 2 and 3.
        EXPECT_EQ(set.mEVOB_VM_ATR.mTV_system.GetValue(), i & 3);
        EXPECT_EQ(set.mEVOB_VM_ATR.mSource_picture_resolution.GetValue(), 4u);
        EXPECT_EQ(set.mEVOB_VS_LUMA.mEnd_Value_Of_Y.GetValue(), 235u);
        EXPECT_EQ(set.mEVOB_AMST_ATRT.mEVOB_AMST_ATR[0].mNumber_of_Audio_channels.GetValue(), 5u);
        EXPECT_EQ(set.mEVOB_DM_COEFT.mEVOB_DM_COEF[0].mCOEF[0].mCOEFL.GetValue(), i & 0xFF);
        EXPECT_EQ(set.mEVOB_SPST_ATRT.mEVOB_SPST_ATR[0].mHD_43_Decoding_stream_number.GetValue(), 1u);
        // Entry 15 is the last of the palette, with Y = 16 + 195 = 211.
        EXPECT_EQ(set.mEVOB_SDSP_PLT[15].mY.GetValue(), 16u + 13 * 15);
    }
    const std::size_t n = spec.evobs.size();
    ASSERT_EQ(v.mVTS_EVOBIT.mVTS_EVOBITI.mEVOB_Ns.GetValue(), n);
    ASSERT_EQ(v.mVTS_EVOBIT.mVTS_EVOBI.size(), n);
    for (std::size_t i = 1; i <= n; ++i) {
        VTS_EVOBI& e = v.mVTS_EVOBIT.mVTS_EVOBI[i];
        // The spec keeps its EVOBs in a zero-based list, hence the shift by one.
        const hddvdtest::VtiEvob& w = spec.evobs[i - 1];
        EXPECT_EQ(e.mEVOB_FNAME.size(), 255u);
        EXPECT_EQ(Trimmed(e.mEVOB_FNAME), w.fileName);
        EXPECT_EQ(e.mEVOB_ID.mApplication_type.GetValue(), w.applicationType);
        // The spec holds both gap locations in one value: A1 is the lowest two bits and A0 the
        // bits above, so 6 would read as A0 = 1 and A1 = 2.
        EXPECT_EQ(e.mEVOB_ID.mA0_GAP_LOC.GetValue(), unsigned{w.gapLocations} >> 2);
        EXPECT_EQ(e.mEVOB_ID.mA1_GAP_LOC.GetValue(), w.gapLocations & 3u);
        EXPECT_EQ(e.mEVOB_INDEX.GetValue(), w.index);
        EXPECT_EQ(e.mEVOB_SZ.GetValue(), w.size);
        EXPECT_EQ(e.mEVOB_FIRST_SCR.GetValue(), w.firstScr);
        EXPECT_EQ(e.mEVOB_A_STP_PTM.size(), 2u);
        EXPECT_EQ(e.mEVOB_A_GAP_LEN.size(), 2u);
    }
}

// Takes the three sets and two EVOBs from the spec's defaults and plants one stop time in the
// first EVOB and one gap length in the second, so that a mixed-up entry or slot is noticed.
VtiSpec ThreeSetsTwoEvobs()
{
    VtiSpec spec;
    spec.evobs[0].stopPtm[1] = 0xDEADBEEF;
    spec.evobs[1].gapLength[0] = 0xABCD;
    return spec;
}

TEST(HdDvdAdvVtsi, WrittenFileReadsFromEveryStreamKindAndPacksBackByteForByte)
{
    const VtiSpec spec = ThreeSetsTwoEvobs();
    const Bytes file = WriteVti(spec);
    // One sector for the first table, two for the 3092 bytes of sets and one for the 656 bytes of
    // EVOB information make four.
    ASSERT_EQ(file.size(), 4 * kSector); // table, attribute sets (3092 bytes), information table

    ByteStream sized(file);
    ADV_VTSI fromSized;
    EXPECT_EQ(ReadVti(fromSized, sized), file.size() * 8);
    EXPECT_EQ(sized.GetReadPosition(), file.size());
    ExpectAsWritten(fromSized, spec);
    // The spec's evobs[0] is table entry 1, so the planted stop time comes back under index 1.
    EXPECT_EQ(fromSized.mVTS_EVOBIT.mVTS_EVOBI[1].mEVOB_A_STP_PTM[1].GetValue(), 0xDEADBEEFu);
    EXPECT_EQ(fromSized.mVTS_EVOBIT.mVTS_EVOBI[2].mEVOB_A_GAP_LEN[0].GetValue(), 0xABCDu);
    EXPECT_EQ(PackBytes(fromSized), file);

    // Without a known length the record must still stop exactly after the last padding bit, which
    // the equal bit count shows.
    UnsizedStream unsized(file);
    ADV_VTSI fromUnsized;
    EXPECT_EQ(ReadVti(fromUnsized, unsized), file.size() * 8);
    ExpectAsWritten(fromUnsized, spec);
    EXPECT_EQ(PackBytes(fromUnsized), file);

    ADV_VTSI unpacked;
    EXPECT_EQ(UnpackFrom(unpacked, file), file.size() * 8);
    ExpectAsWritten(unpacked, spec);
    EXPECT_EQ(PackBytes(unpacked), file);

    // A copy is whole: every table and entry.
    ADV_VTSI copy = fromSized;
    EXPECT_EQ(PackBytes(copy), file);
    EXPECT_EQ(DumpText(copy), DumpText(fromSized));
    EXPECT_EQ(ValidationText(fromSized), "");
}

// One file shape and what must follow from it. Offsets and file size are in bytes, paddings in
// bits; the first padding follows the attribute table, the second the information table.
struct LayoutCase
{
    std::size_t sets;
    std::size_t evobs;
    std::size_t informationTableAt;
    std::uint64_t padding32Bits;
    std::uint64_t padding33Bits;
    std::size_t fileBytes;
};

TEST(HdDvdAdvVtsi, TablesStartWhereTheSizesBeforeThemEnd)
{
    // Without sets the table is just its 8-byte header, leaving 2040 bytes or 16320 bits. Three
    // sets take 8 + 3 * 1028 = 3092 bytes, 1044 of them in the second sector, so 1004 bytes of
    // padding follow. The last two rows are exact fits, 8 + 510 * 1028 = 524288 and 8 + 158 * 324
    // = 51200, where the padding must be 0 and not a full sector.
    const LayoutCase cases[] = {
        {0, 0, 4096, 16320, 16320, 3 * kSector},
        {3, 2, 6144, 16384 - (3092 % 2048) * 8, 16384 - 656 * 8, 4 * kSector},
        // 510 attribute sets fill 256 sectors exactly; 158 EVOBs fill 25.
        {510, 1, 526336, 0, 16384 - 332 * 8, 526336 + kSector},
        {1, 158, 4096, 16384 - 1036 * 8, 0, 4096 + 51200},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.sets) + " sets, " + std::to_string(c.evobs) + " EVOBs");
        VtiSpec spec;
        spec.attributeSets = static_cast<std::uint32_t>(c.sets);
        spec.evobs = hddvdtest::NumberedEvobs(c.evobs);
        const Bytes file = WriteVti(spec);
        EXPECT_EQ(file.size(), c.fileBytes);
        EXPECT_EQ(hddvdtest::InformationTableOffset(c.sets), c.informationTableAt);

        ByteStream stream(file);
        ADV_VTSI v;
        const std::uint64_t bits = ReadVti(v, stream);
        EXPECT_EQ(bits, c.fileBytes * 8);
        EXPECT_EQ(bits % 16384, 0u);
        EXPECT_EQ(v.m_padding32.BitSize(), c.padding32Bits);
        EXPECT_EQ(v.m_padding33.BitSize(), c.padding33Bits);
        std::uint64_t at = 0;
        // This offset is computed by the record from the members before the table, so it checks
        // the layout separately from the bits consumed above.
        ASSERT_TRUE(v.FindMemberOffset(at, &v.mVTS_EVOBIT));
        EXPECT_EQ(at, c.informationTableAt * 8);
        // A set costs its 1024-byte record plus a 4-byte search pointer; an EVOB costs 320 plus 4.
        EXPECT_EQ(v.mVTS_EVOB_ATRT.BitSize(), (8 + 1028 * c.sets) * 8);
        EXPECT_EQ(v.mVTS_EVOBIT.BitSize(), (8 + 324 * c.evobs) * 8);
        ExpectAsWritten(v, spec);
        EXPECT_EQ(PackBytes(v), file);
    }
    // A new record with empty tables is three sectors.
    ADV_VTSI fresh;
    EXPECT_EQ(fresh.BitSize(), 49152u);
}

// Positions come from the counts, and the addresses stored in the file are plain data. A file with
// false addresses must therefore parse like the true one and pack back with the false values
// unchanged.
TEST(HdDvdAdvVtsi, StartAddressesAndSearchPointersDoNotMoveTheTables)
{
    VtiSpec spec = ThreeSetsTwoEvobs();
    const Bytes straight = WriteVti(spec);
    spec.wrongStartAddresses = true;
    const Bytes lying = WriteVti(spec);
    ByteStream stream(lying);
    ADV_VTSI v;
    ReadVti(v, stream);
    ExpectAsWritten(v, spec);
    EXPECT_EQ(v.mADV_VTSI_MAT.mVTS_EVOBIT_SA.GetValue(), 0x10u);
    EXPECT_EQ(v.mVTS_EVOB_ATRT.mVTS_EVOB_ATR_SRP[3].mVTS_EVOB_ATR_SA.GetValue(), 0xFFFFu);
    EXPECT_EQ(PackBytes(v), lying);
    // Guards the test itself: if the flag changed no byte, the checks above would prove nothing.
    EXPECT_NE(lying, straight);
}

TEST(HdDvdAdvVtsi, IdentifierAndFileNamesKeepEveryByte)
{
    VtiSpec spec;
    spec.identifier = "ADV";
    spec.evobs = hddvdtest::NumberedEvobs(1);
    const Bytes file = WriteVti(spec);
    ADV_VTSI v;
    UnpackFrom(v, file);
    // Three characters in a 12-byte field leave nine NULs, which GetText must return too. The
    // explicit length is needed because a bare literal would end at the first NUL.
    EXPECT_EQ(v.mADV_VTSI_MAT.mVTS_ID.GetText(), std::string("ADV\0\0\0\0\0\0\0\0\0", 12));
    const std::string name = v.mVTS_EVOBIT.mVTS_EVOBI[1].mEVOB_FNAME.GetText();
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(name.substr(0, 12), "HVA00001.EVO");
    // ExpectAsWritten trims names, so the 243 bytes behind the 12 characters are compared here.
    EXPECT_EQ(name.substr(12), std::string(243, '\0'));
}

// Each case changes the written file; the report lists the failed checks in the order they run.
struct ValidationCase
{
    const char* name;
    // Either edits the spec, which has the file written again, or patches bytes of the finished
    // file.
    std::function<void(VtiSpec&, Bytes&)> damage;
    std::string report;
};

TEST(HdDvdAdvVtsi, ValidationReportsInTheOrderTheChecksRun)
{
    // The 8-byte header and three 4-byte search pointers after the first sector put this at byte
    // 2068.
    const std::size_t atr1 = 2048 + 8 + 12; // first attribute set of three
    const std::size_t evobit = 6144;
    // A header of 8 bytes and two search pointers put the first entry at byte 6160.
    const std::size_t entry1 = evobit + 8 + 8;
    const ValidationCase cases[] = {
        {"clean", [](VtiSpec&, Bytes&) {}, ""},
        {"version and category",
         [](VtiSpec& s, Bytes&) {
             s.version = 0x11;
             s.category = 4;
         },
         FailureLine("mADV_VERN") + FailureLine("mADV_VTS_CAT")},
        {"category 3 passes", [](VtiSpec& s, Bytes&) { s.category = 3; }, ""},
        {"address offset and index",
         [&](VtiSpec&, Bytes& b) {
             b[entry1 + 261] = 1;
             // The index is big-endian: 1999 is 0x07CF, so 7 goes into the first byte and 0xCF
             // into the second.
             b[entry1 + 278] = 1999 >> 8;
             b[entry1 + 279] = 1999 & 0xFF;
         },
         FailureLine("mEVOB_ADR_OFS") + FailureLine("mEVOB_INDEX")},
        {"attribute set then EVOB entry",
         [&](VtiSpec&, Bytes& b) {
             // The values sit in the high bits of their bytes: 0x30 >> 4 = 3, 0xC0 >> 5 = 6 and
             // 0xD0 >> 4 = 13. The expected report follows file order: first set, second set, then
             // the EVOB entry.
             b[atr1 + 0] = 0x30;      // advanced stream 3
             b[atr1 + 2] = 0xC0;      // main video compression 6
             b[atr1 + 4] = 0xD0;      // main video resolution 13
             b[atr1 + 1024 + 15] = 9; // second set: nine main audio streams
             b[entry1 + 261] = 2;
         },
         FailureLine("mAdvanced_stream_existence") + FailureLine("mVideo_compression_mode") +
             FailureLine("mSource_picture_resolution") + FailureLine("mEVOB_AMST_Ns") +
             FailureLine("mEVOB_ADR_OFS")},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtiSpec spec = ThreeSetsTwoEvobs();
        Bytes file = WriteVti(spec);
        c.damage(spec, file);
        // A changed spec replaces the file, so byte patches made by the same case would be lost. A
        // case should use one kind of change or the other.
        if (spec.version != 0x10 || spec.category != 0) {
            Bytes fresh = WriteVti(spec);
            file.swap(fresh);
        }
        ADV_VTSI v;
        ByteStream stream(file);
        ReadVti(v, stream);
        EXPECT_EQ(ValidationText(v), c.report);
    }
}

// The limits belong to validation alone: reading still delivers every entry, and packing returns
// the same file.
TEST(HdDvdAdvVtsi, CountsAboveTheFormatsLimitsAreReadAndOnlyReported)
{
    VtiSpec spec;
    spec.attributeSets = 512;
    spec.evobs = hddvdtest::NumberedEvobs(1999);
    const Bytes file = WriteVti(spec);
    ByteStream stream(file);
    ADV_VTSI v;
    ReadVti(v, stream);
    EXPECT_EQ(v.mVTS_EVOB_ATRT.mVTS_EVOB_ATR.size(), 512u);
    EXPECT_EQ(v.mVTS_EVOBIT.mVTS_EVOBI.size(), 1999u);
    // The last EVOB's index is 1999 as well, checked after the counts.
    EXPECT_EQ(ValidationText(v),
              FailureLine("mVTS_EVOB_ATR_Ns") + FailureLine("mEVOB_Ns") + FailureLine("mEVOB_INDEX"));
    EXPECT_EQ(PackBytes(v), file);
}

TEST(HdDvdAdvVtsi, CountsTheBytesCannotHoldFailBeforeAnythingIsSized)
{
    struct Case
    {
        const char* name;
        std::size_t at;
        Bytes count;
    };
    // With one set the attribute table ends at 2048 + 1036 = 3084, so the information table, which
    // begins with its count, starts at the next sector, 4096.
    const Case cases[] = {
        {"attribute sets 0xFFFF", 2048, {0xFF, 0xFF}},
        {"EVOBs 0xFFFFFFFF", 4096, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtiSpec spec;
        spec.attributeSets = 1;
        Bytes file = WriteVti(spec);
        // Only the count changes and the file keeps its length, so the promised entries are not
        // there.
        std::copy(c.count.begin(), c.count.end(), file.begin() + static_cast<std::ptrdiff_t>(c.at));

        ADV_VTSI read;
        ByteStream sized(file);
        EXPECT_EQ(DetailOf([&] { ReadVti(read, sized); }), "bitpacker: table does not fit the bytes left");

        ADV_VTSI unpacked;
        EXPECT_EQ(DetailOf([&] { UnpackFrom(unpacked, file); }), "bitpacker: table does not fit the bytes left");

        // Without a length the tables grow as entries arrive, and the file ends first.
        ADV_VTSI streamed;
        UnsizedStream unsized(file);
        try {
            ReadVti(streamed, unsized);
            // Reached only if nothing was thrown; without it a read that succeeds would pass
            // unnoticed.
            ADD_FAILURE() << "read past the end of the file";
        } catch (const TovinException& e) {
            EXPECT_EQ(e.GetNumber(), rt_stream::EndOfFileStatus());
        }
        // A reader that sized the entry arrays from 0xFFFF or 0xFFFFFFFF in advance would be far
        // above this bound.
        EXPECT_LT(streamed.mVTS_EVOBIT.mVTS_EVOBI.size() + streamed.mVTS_EVOB_ATRT.mVTS_EVOB_ATR.size(), 200u);
    }
}

// Both arrays of a table write their size into one shared count. The later call wins and the other
// array stays as it was, so code that builds a table has to resize both to the same number.
TEST(HdDvdAdvVtsi, ResizingATableKeepsTheHeaderWithTheArrayResizedLast)
{
    ADV_VTSI::VTS_EVOB_ATRT attributes;
    attributes.mVTS_EVOB_ATR_SRP.resize(2);
    EXPECT_EQ(attributes.mVTS_EVOB_ATRTI.mVTS_EVOB_ATR_Ns.GetValue(), 2u);
    attributes.mVTS_EVOB_ATR.resize(5);
    EXPECT_EQ(attributes.mVTS_EVOB_ATRTI.mVTS_EVOB_ATR_Ns.GetValue(), 5u);
    EXPECT_EQ(attributes.mVTS_EVOB_ATR_SRP.size(), 2u);
    // The count field is 16 bits wide and holds at most 65535, so it is the field that refuses
    // this size.
    EXPECT_EQ(DetailOf([&] { attributes.mVTS_EVOB_ATR_SRP.resize(65536); }),
              "BitEngineSet32: unsigned value too wide for field");

    ADV_VTSI::VTS_EVOBIT information;
    information.mVTS_EVOBI.resize(3);
    EXPECT_EQ(information.mVTS_EVOBITI.mEVOB_Ns.GetValue(), 3u);
    information.mVTS_EVOBI_SRP.resize(1);
    EXPECT_EQ(information.mVTS_EVOBITI.mEVOB_Ns.GetValue(), 1u);
    // An entry's own fixed members tell nobody.
    EXPECT_EQ(information.mVTS_EVOBI[1].mEVOB_FNAME.size(), 255u);
    EXPECT_EQ(information.mVTS_EVOBI[2].mEVOB_A_STP_PTM.size(), 2u);
}

// The message depends on the direction: more than the fixed count is out of range, fewer is a
// refused resize, and the exact count passes with an empty detail.
TEST(HdDvdAdvVtsi, FixedMembersRefuseOtherCounts)
{
    const std::string outOfRange = "bitpacker::BitFieldArray::resize() argument out of range";
    const std::string fixedSize = "can't resize a fixed-sized bitpacker::BitFieldArray";
    VTS_EVOB_ATR set;
    EVOB_DM_COEF downMix;
    VTS_EVOBI entry;
    ADV_VTSI::ADV_VTSI_MAT mat;
    // The lambdas refer to the records above, which must stay alive until the loop has run.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { set.mEVOB_SDSP_PLT.resize(15); }, fixedSize},
        {[&] { set.mEVOB_HDSP_PLT.resize(17); }, outOfRange},
        {[&] { set.mEVOB_SDSP_PLT.resize(16); }, ""},
        {[&] { set.mEVOB_AMST_ATRT.mEVOB_AMST_ATR.resize(9); }, outOfRange},
        {[&] { set.mEVOB_SPST_ATRT.mEVOB_SPST_ATR.resize(31); }, fixedSize},
        {[&] { downMix.mCOEF.resize(7); }, outOfRange},
        {[&] { downMix.mCOEF.resize(5); }, fixedSize},
        {[&] { entry.mEVOB_FNAME.resize(12); }, fixedSize},
        {[&] { entry.mEVOB_A_GAP_LEN.resize(3); }, outOfRange},
        {[&] { mat.mVTS_ID.resize(13); }, outOfRange},
    };
    for (const auto& [call, detail] : cases)
        EXPECT_EQ(DetailOf(call), detail);
    // A refused resize must leave the array at its full size.
    EXPECT_EQ(set.mEVOB_SDSP_PLT.size(), 16u);
    EXPECT_EQ(downMix.mCOEF.size(), 6u);

    // Unpacking fixes the tables at the counts unpacked; Read into a fresh record has no such limit.
    VtiSpec three;
    const Bytes threeSets = WriteVti(three);
    VtiSpec four;
    four.attributeSets = 4;
    const Bytes fourSets = WriteVti(four);
    ADV_VTSI v;
    UnpackFrom(v, threeSets);
    // The counts match the first unpacking, so the fixed tables need no resize and this passes;
    // four sets would need one.
    UnpackFrom(v, threeSets);
    EXPECT_EQ(DetailOf([&] { UnpackFrom(v, fourSets); }), fixedSize);
    ADV_VTSI fresh;
    ByteStream stream(fourSets);
    ReadVti(fresh, stream);
    EXPECT_EQ(fresh.mVTS_EVOB_ATRT.mVTS_EVOB_ATR.size(), 4u);
}

// A dump line gives bit offset/byte offset, bit size/byte size, name and value. The byte figures
// are rounded down, so the 6-bit mPHL shows as 6/0.
TEST(HdDvdAdvVtsi, DumpLinesCarryOffsetsWithinTheirRecord)
{
    const Bytes file = WriteVti(ThreeSetsTwoEvobs());
    ADV_VTSI v;
    UnpackFrom(v, file);
    const std::string dump = DumpText(v);
    // The addresses follow from the layout: the last byte of four sectors is 4 * 2048 - 1 = 8191,
    // the first set lies 8 + 3 * 4 = 20 bytes into its table, and the next one 1024 later at 1044.
    // Both pointers show 0/0 because each is a record of its own.
    const char* const expected[] = {
        "0/0 8192/1024 mADV_VTSI_MAT: \n",
        "\n    0/0 96/12 mVTS_ID: ADVANCED-VTS\n",
        "\n    224/28 32/4 mVTSI_EA: 8191\n",
        "\n8192/1024 8192/1024 m_padding30: (up to 16383 alignment bits)\n",
        "\n        0/0 32/4 mVTS_EVOB_ATR_SA: 20\n        0/0 32/4 mVTS_EVOB_ATR_SA: 1044\n",
        "\n    64/8 96/12 mVTS_EVOB_ATR_SRP: \n    {\n",
        "\n        112/14 16/2 mEVOB_AMST_Ns: 1\n",
        "\n        4144/518 4048/506 m_padding20: (4048 reserved bits)\n",
        "\n49152/6144 5248/656 mVTS_EVOBIT: \n",
        "\n                0/0 6/0 mPHL: 63\n",
    };
    for (const char* line : expected)
        EXPECT_NE(dump.find(line), std::string::npos) << line;

    VTS_EVOB_ATR set;
    const std::string setDump = DumpText(set);
    EXPECT_NE(setDump.find("\n112/14 16/2 mEVOB_AMST_Ns: 0\n"), std::string::npos);
    EXPECT_NE(setDump.find("\n    0/0 3/0 mVideo_compression_mode: 0\n"), std::string::npos);
    // Matching the last hit against the end of the text makes this the final line; if it were
    // missing, npos would fail the check too.
    EXPECT_EQ(setDump.rfind("4144/518 4048/506 m_padding20: (4048 reserved bits)\n"),
              setDump.size() - std::string("4144/518 4048/506 m_padding20: (4048 reserved bits)\n").size());

    EVOB_DM_COEF downMix;
    const std::string coefficients = DumpText(downMix);
    std::size_t at = 0;
    for (const char* label : {"mPHL: ", "m_padding3: ", "mPHR: ", "m_padding4: ", "mCOEF: ", "{", "mCOEFL: ",
                              "mCOEFR: ", "}", "m_padding5: "}) {
        // Each search starts from the previous hit, so the labels must appear in this order.
        at = coefficients.find(label, at);
        ASSERT_NE(at, std::string::npos) << label;
    }
    // Four leading fields, the mCOEF line, an opening brace, six pairs of coefficients, a closing
    // brace and the last padding give 20 lines.
    EXPECT_EQ(LineCount(coefficients), 4 + 1 + 1 + 12 + 1 + 1u);
}

// One record's bytes: unpacked fields, the validation report, and what packing gives back.
struct RecordCase
{
    const char* name;
    std::function<std::unique_ptr<bitpacker::BitPacker>()> make;
    Bytes input;
    // Runs twice for each case, after unpacking and after reading, so it should only look at the
    // record.
    std::function<void(bitpacker::BitPacker&)> check;
    std::string report;
    Bytes packed; // empty: the input
};

// Returns a factory and not a record, because each case needs one new record to unpack into and
// another to read into.
template <class R> std::function<std::unique_ptr<bitpacker::BitPacker>()> Make()
{
    return [] { return std::make_unique<R>(); };
}

template <class R> std::function<void(bitpacker::BitPacker&)> Check(std::function<void(R&)> check)
{
    // static_cast does no check at run time, so R must be the type that Make names in the same
    // row.
    return [check](bitpacker::BitPacker& r) { check(static_cast<R&>(r)); };
}

Bytes At(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes)
{
    // Starts from zeros so that a 1024-byte record can be given by the few bytes that matter;
    // positions must be below size.
    Bytes b(size, 0);
    for (const auto& [at, value] : bytes)
        b[at] = value;
    return b;
}

TEST(HdDvdEvobAttributes, RecordsUnpackValidateAndPackByTheirFieldTables)
{
    const auto none = [](bitpacker::BitPacker&) {};
    // Many rows sit on the two sides of a limit: 0x1C >> 2 = 7 passes and 0x20 >> 2 = 8 fails,
    // 0x40 >> 5 = 2 passes and 0x60 >> 5 = 3 fails, 0x24 >> 2 = 9 passes and 0x28 >> 2 = 10 fails.
    // Rows that set reserved bits give their own packed bytes, because those bits come back as
    // zero.
    const RecordCase cases[] = {
        {"audio zero", Make<EVOB_AMST_ATR>(), {0, 0, 0, 0}, none, "", {}},
        {"audio code 7", Make<EVOB_AMST_ATR>(), {0x1C, 0, 0, 0},
         Check<EVOB_AMST_ATR>([](auto& r) { EXPECT_EQ(r.mAudio_code_mode.GetValue(), 7u); }), "", {}},
        {"audio code 8", Make<EVOB_AMST_ATR>(), {0x20, 0, 0, 0}, none, FailureLine("mAudio_code_mode"), {}},
        {"fs 2", Make<EVOB_AMST_ATR>(), {0, 0x40, 0, 0}, none, "", {}},
        {"fs 3", Make<EVOB_AMST_ATR>(), {0, 0x60, 0, 0}, none, FailureLine("mfs"), {}},
        {"channels 9", Make<EVOB_AMST_ATR>(), {0, 0, 0x24, 0}, none, "", {}},
        {"channels 10", Make<EVOB_AMST_ATR>(), {0, 0, 0x28, 0}, none, FailureLine("mNumber_of_Audio_channels"), {}},
        {"DRC 3 flag 3", Make<EVOB_AMST_ATR>(), {0, 0, 0xC3, 0},
         Check<EVOB_AMST_ATR>([](auto& r) {
             EXPECT_EQ(r.mQuantization_DRC.GetValue(), 3u);
             EXPECT_EQ(r.mApplication_flag.GetValue(), 3u);
         }),
         "", {}},
        {"three audio failures", Make<EVOB_AMST_ATR>(), {0x20, 0x60, 0x28, 0}, none,
         FailureLine("mAudio_code_mode") + FailureLine("mfs") + FailureLine("mNumber_of_Audio_channels"), {}},
        {"audio reserved", Make<EVOB_AMST_ATR>(), {0x03, 0x1F, 0x00, 0xFF}, none, "", {0, 0, 0, 0}},
        {"sub-picture all set", Make<EVOB_SPST_ATR>(), {0x60, 0x3F, 0x3F, 0x3F, 0x3F},
         Check<EVOB_SPST_ATR>([](auto& r) {
             // In the following bytes 0x3F is a flag bit and a five-bit stream number, all set,
             // hence 1 and 31.
             EXPECT_EQ(r.mSub_picture_coding_mode.GetValue(), 3u);
             for (Value* f : {&r.mHD_43, &r.mSD_Wide, &r.mSD_LB, &r.mSD_PS})
                 EXPECT_EQ(f->GetValue(), 1u);
             for (Value* n : {&r.mHD_43_Decoding_stream_number, &r.mSD_Wide_Decoding_stream_number,
                              &r.mSD_LB_Decoding_stream_number, &r.mSD_PS_Decoding_stream_number})
                 EXPECT_EQ(n->GetValue(), 31u);
         }),
         "", {}},
        {"sub-picture reserved", Make<EVOB_SPST_ATR>(), {0x1F, 0xC0, 0xC0, 0xC0, 0xC0},
         Check<EVOB_SPST_ATR>([](auto& r) { EXPECT_EQ(r.mSub_picture_coding_mode.GetValue(), 0u); }), "",
         {0, 0, 0, 0, 0}},
        {"palette", Make<EVOB_SP_PLT>(), {0xFF, 0x10, 0x80, 0x80},
         Check<EVOB_SP_PLT>([](auto& r) {
             EXPECT_EQ(r.mY.GetValue(), 16u);
             EXPECT_EQ(r.mCr.GetValue(), 128u);
             EXPECT_EQ(r.mCb.GetValue(), 128u);
         }),
         "", {0x00, 0x10, 0x80, 0x80}},
        {"down-mix", Make<EVOB_DM_COEF>(), {0xFC, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0},
         Check<EVOB_DM_COEF>([](auto& r) {
             // 0xFC is six set bits above two reserved ones, which gives 63.
             EXPECT_EQ(r.mPHL.GetValue(), 63u);
             EXPECT_EQ(r.mPHR.GetValue(), 63u);
             for (unsigned k = 0; k < 6; ++k) {
                 // Left and right alternate through the bytes 1 to 12: pair 0 holds 1 and 2, pair
                 // 5 holds 11 and 12.
                 EXPECT_EQ(r.mCOEF[k].mCOEFL.GetValue(), 2 * k + 1);
                 EXPECT_EQ(r.mCOEF[k].mCOEFR.GetValue(), 2 * k + 2);
             }
         }),
         "", {}},
        {"down-mix reserved", Make<EVOB_DM_COEF>(),
         {0x03, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAA, 0xBB, 0xCC, 0xDD}, none, "",
         {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}},
        {"EVOB type 3", Make<VTS_EVOB_ATR>(), At(1024, {{0, 0x30}}),
         Check<VTS_EVOB_ATR>([](auto& r) { EXPECT_EQ(r.mEVOB_TY.mAdvanced_stream_existence.GetValue(), 3u); }),
         FailureLine("mAdvanced_stream_existence"), {}},
        {"EVOB type 1 1 1", Make<VTS_EVOB_ATR>(), At(1024, {{0, 0x15}}), none, "", {}},
        {"main audio 9", Make<VTS_EVOB_ATR>(), At(1024, {{15, 9}}), none, FailureLine("mEVOB_AMST_Ns"), {}},
        {"main audio 8", Make<VTS_EVOB_ATR>(), At(1024, {{15, 8}}), none, "", {}},
        {"sub-pictures 32", Make<VTS_EVOB_ATR>(), At(1024, {{229, 0x20}}), none, "", {}},
        {"sub-pictures 33", Make<VTS_EVOB_ATR>(), At(1024, {{229, 0x21}}), none, FailureLine("mEVOB_SPST_Ns"), {}},
        {"last audio entry past the count", Make<VTS_EVOB_ATR>(), At(1024, {{15, 2}, {44, 0x20}}),
         Check<VTS_EVOB_ATR>([](auto& r) {
             // Byte 15 announces two streams, yet the eighth entry at 16 + 7 * 4 = 44 is still
             // validated: the count does not limit which entries are checked.
             EXPECT_EQ(r.mEVOB_AMST_ATRT.mEVOB_AMST_ATR[7].mAudio_code_mode.GetValue(), 8u);
         }),
         FailureLine("mAudio_code_mode"), {}},
        {"sub audio entry", Make<VTS_EVOB_ATR>(), At(1024, {{194 + 28 + 1, 0x60}}), none, FailureLine("mfs"), {}},
        {"main video compression and resolution", Make<VTS_EVOB_ATR>(), At(1024, {{2, 0xC0}, {4, 0xD0}}), none,
         FailureLine("mVideo_compression_mode") + FailureLine("mSource_picture_resolution"), {}},
        {"sub video reads like main video", Make<VTS_EVOB_ATR>(), At(1024, {{6, 0x10}, {8, 0x0C}}),
         Check<VTS_EVOB_ATR>([](auto& r) {
             // Sub video lies four bytes after main video and is split the same way: 0x10 >> 2 =
             // 4, and 0x0C has 3 in its bits 2 and 3.
             EXPECT_EQ(r.mEVOB_VS_ATR.mTV_system.GetValue(), 4u);
             EXPECT_EQ(r.mEVOB_VS_ATR.mLuma_flag.GetValue(), 3u);
         }),
         FailureLine("mTV_system"), {}},
        {"sub-pictures, palettes and down-mix are never checked", Make<VTS_EVOB_ATR>(),
         At(1024, {{48, 0xFC}, {60, 0xFF}, {230, 0xE0}, {391, 0xFF}, {517, 0xFF}}), none, "", {}},
        {"record reserved runs", Make<VTS_EVOB_ATR>(), At(1024, {{0, 0xC0}, {12, 0xFF}, {518, 0xFF}, {1023, 0x01}}),
         none, "", Bytes(1024, 0)},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.make();
        EXPECT_EQ(record->BitSize(), c.input.size() * 8);
        EXPECT_EQ(PackBytes(*record), Bytes(c.input.size(), 0)); // a new record is zeros
        EXPECT_EQ(ValidationText(*record), "");
        EXPECT_EQ(UnpackFrom(*record, c.input), c.input.size() * 8);
        c.check(*record);
        EXPECT_EQ(ValidationText(*record), c.report);
        const Bytes packed = PackBytes(*record);
        EXPECT_EQ(packed, c.packed.empty() ? c.input : c.packed);

        // Read gives the same record, and a copy packs the same.
        auto read = c.make();
        EXPECT_EQ(ReadFrom(*read, c.input), c.input.size() * 8);
        c.check(*read);
        EXPECT_EQ(PackBytes(*read), packed);
        EXPECT_EQ(ValidationText(*read), c.report);
    }
}

TEST(HdDvdEvobAttributes, AssignmentCopiesEveryMember)
{
    Bytes bytes(1024);
    // 7 and 256 share no factor, so the pattern repeats only after 256 bytes and a member that was
    // skipped or shifted in the copy stands out.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    VTS_EVOB_ATR source;
    UnpackFrom(source, bytes);
    VTS_EVOB_ATR target;
    target = source;
    VTS_EVOB_ATR copied(source);
    // The reference is the packed source and not the input bytes, since reserved bits of the
    // pattern come back as zeros.
    EXPECT_EQ(PackBytes(target), PackBytes(source));
    EXPECT_EQ(PackBytes(copied), PackBytes(source));
    // Byte 517 ends the second palette: it starts at 454, and entry 15 has Cb as its fourth byte,
    // 454 + 60 + 3. The pattern gives 3622 there, which is 38 in one byte.
    EXPECT_EQ(target.mEVOB_HDSP_PLT[15].mCb.GetValue(), bytes[517]);
    // The copy holds its own values, not the buffer the source is bound to.
    source.mEVOB_HDSP_PLT[15].mCb.SetValue(1);
    EXPECT_EQ(target.mEVOB_HDSP_PLT[15].mCb.GetValue(), bytes[517]);
}

} // namespace
