/*
 * Pins the layout, defaults, validation reports and dump text of the SD_TMP_VMGI, SD_TMP_EXTI and
 * SD_CAT_INF records and of the time types inside them. Input is placed byte by byte with PutBE
 * and PutText, taken in through Read or Unpack, checked field by field, and packed again for
 * comparison with the same bytes. Reserved bits are the exception: some inputs set them, and they
 * are expected back as zero. The tests share no state, since each builds its own records and the
 * Placed helpers return a new buffer that the caller may alter. Record classes report sizes and
 * offsets in bits, while buffers are indexed in bytes.
 */
#include "formats/DVD/TmpVmgi.h"
#include "formats/DvdTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace DvdBitPacker;
using namespace dvdtest;
using SD_TMP_VMGI::TMP_VMGI_MAT;
using SD_TMP_VMGI::VTS_AST_ATRT;
using SD_TMP_VMGI::VTS_VOBS_INFT;

// Fills big-endian from the last byte back to the first: 0x1FC4 in two bytes puts 0xC4 at position
// at + 1 and then 0x1F at position at. Higher bits that do not fit are dropped silently. The
// buffer must already reach at + bytes, because nothing is resized or range-checked.
void PutBE(Bytes& b, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

// Overwrites in place and adds no terminator, so the rest of a fixed-width text field keeps what
// the buffer held before. The buffer must already be long enough for the text.
void PutText(Bytes& b, std::size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Gives the member's position in bits from the start of the record. A failed lookup is reported by
// the EXPECT but does not stop the test, so the caller still goes on to compare the returned
// number.
std::uint64_t OffsetOf(bitpacker::BitField& record, bitpacker::BitField& member)
{
    std::uint64_t at = 0;
    EXPECT_TRUE(record.FindMemberOffset(at, &member));
    return at;
}

// The expected sizes and offsets are written out as numbers, so a member that grows or moves is
// reported by name. An offset given as a product is a byte position: 43 * 8 = 344 bits for
// mTMP_VMGI_CR_TM.
TEST(DvdTmpVmgi, RecordsHaveTheirSizesAndMembersTheirOffsets)
{
    SD_TMP_VMGI_ANCP anchor;
    TMP_VMGI_MAT mat;
    VTS_VOBS_INFT titleSet;
    SD_TMP_EXTI::TMP_EXTI_MAT exti;
    SD_TMP_EXTI::CAT_INF_SRPT::CAT_INF_SRP pointer;
    SD_CAT_INF::CAT_INF_MAT category;
    SD_CAT_INF::EXF_INF file;
    SD_CAT_INF::EXF_INF::EXF_CCI cci;
    SD_RTR_TM time;
    SD_TM_ZONE zone;
    VTS_AST_ATRT audio;
    // The rows hold references, so the records above must outlive the table. The lookup further
    // down also needs the real member object of its record, which a copy would not be.
    const struct
    {
        const char* name;
        bitpacker::BitField& record;
        std::uint64_t bits;
    } sizes[] = {
        {"anchor", anchor, 16384}, {"management table", mat, 4096}, {"title set", titleSet, 1024},
        {"extended information", exti, 160}, {"category pointer", pointer, 96}, {"category", category, 480},
        {"extra file", file, 224}, {"copy control", cci, 8}, {"time", time, 40}, {"zone", zone, 16},
        {"audio entry", audio, 64}, {"disc status", mat.mDISC_STAT, 8},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(s.record.BitSize(), s.bits) << s.name;

    // Record arrays are indexed from one. mVTS_AST_ATRT[2] is the second 64-bit entry, at 672 + 64
    // = 736, and mVTS_SPST_Ns at 672 + 2 * 64 = 800 follows the array without a gap.
    const struct
    {
        const char* name;
        bitpacker::BitField& record;
        bitpacker::BitField& member;
        std::uint64_t bit;
    } offsets[] = {
        {"m_padding91", anchor, anchor.m_padding91, 1024},
        {"mVTS_VOBS_INFT_SA", mat, mat.mVTS_VOBS_INFT_SA, 768},
        {"mMNFI", mat, mat.mMNFI, 3072},
        {"mTMP_VMGI_CR_TM", mat, mat.mTMP_VMGI_CR_TM, 43 * 8},
        {"mDISC_STAT", mat, mat.mDISC_STAT, 48 * 8},
        {"mTMP_EXTI_SA", mat, mat.mTMP_EXTI_SA, 64 * 8},
        {"mVTS_AST_ATRT", titleSet, titleSet.mVTS_AST_ATRT, 672},
        {"second audio entry", titleSet, titleSet.mVTS_AST_ATRT[2], 736},
        {"mVTS_SPST_Ns", titleSet, titleSet.mVTS_SPST_Ns, 800},
        {"mVTSTT_VOBS_REC_TM", titleSet, titleSet.mVTSTT_VOBS_REC_TM, 55 * 8},
        {"mEXF_SA", file, file.mEXF_SA, 104},
        {"mEXF_INF_Ns", category, category.mEXF_INF_Ns, 56 * 8},
        {"mCAT_MD_TM", category, category.mCAT_MD_TM, 50 * 8},
        {"mTZ_OFFSET", zone, zone.mTZ_OFFSET, 4},
    };
    for (const auto& o : offsets)
        EXPECT_EQ(OffsetOf(o.record, o.member), o.bit) << o.name;
    EXPECT_EQ(category.mIMP_ID.size(), 8u);
    EXPECT_EQ(category.mIMP_ID[8].BitSize(), 8u);
    EXPECT_EQ(titleSet.mVTS_AST_ATRT.size(), 2u);
}

// Each field accepts its calendar range or all of its bits set, which marks a time that was not
// recorded. A case changes one field of a new record and leaves the others all ones, so the report
// can name that field alone.
TEST(DvdTmpVmgi, RecordingTimesPassOnlyRealOrUnrecordedValues)
{
    SD_RTR_TM fresh;
    EXPECT_EQ(PackBytes(fresh), Bytes(5, 0xFF));
    EXPECT_EQ(ValidationText(fresh), "");

    // The values sit on both sides of each limit. The highest number a field can hold passes as
    // unrecorded, such as 16383 in 14 bits or 63 in 6, while the number just below it fails. mDay
    // has five bits, so 31 is both a real day and all ones, which leaves 0 as its only failing
    // value.
    const struct
    {
        // A pointer to member lets one loop set and read a different field of a new SD_RTR_TM for
        // each row.
        TmpValue SD_RTR_TM::*field;
        const char* name;
        std::initializer_list<unsigned> pass;
        std::initializer_list<unsigned> fail;
    } cases[] = {
        {&SD_RTR_TM::mYear, "mYear", {1, 2026, 9999, 16383}, {0, 10000, 16382}},
        {&SD_RTR_TM::mMonth, "mMonth", {1, 12, 15}, {0, 13, 14}},
        {&SD_RTR_TM::mDay, "mDay", {1, 31}, {0}},
        {&SD_RTR_TM::mHour, "mHour", {0, 23, 31}, {24, 30}},
        {&SD_RTR_TM::mMinute, "mMinute", {0, 59, 63}, {60, 62}},
        {&SD_RTR_TM::mSecond, "mSecond", {0, 59, 63}, {60, 62}},
    };
    for (const auto& c : cases) {
        for (unsigned value : c.pass) {
            SD_RTR_TM t;
            (t.*c.field).SetValue(value);
            EXPECT_EQ(ValidationText(t), "") << c.name << " " << value;
        }
        for (unsigned value : c.fail) {
            SD_RTR_TM t;
            (t.*c.field).SetValue(value);
            EXPECT_EQ(ValidationText(t), FailureLine(c.name)) << value;
            // A failing time is still carried as it is.
            SD_RTR_TM copy;
            const Bytes packed = PackBytes(t);
            UnpackFrom(copy, packed);
            EXPECT_EQ((copy.*c.field).GetValue(), value);
        }
    }
    // A recorded time read from its bytes: 2026-12-29 09:15:51.
    SD_RTR_TM recorded;
    // The 40 bits hold year 14, month 4, day 5, hour 5, minute 6 and second 6. Year 2026 is
    // 00011111101010 and month 12 is 1100, so the first bytes are 00011111 = 0x1F and 10101011 =
    // 0xAB. The month lies half in 0xAB and half in 0x3A, which makes this a check of fields that
    // cross a byte border.
    const Bytes bytes = {0x1F, 0xAB, 0x3A, 0x93, 0xF3};
    ReadFrom(recorded, bytes);
    EXPECT_EQ(recorded.mYear.GetValue(), 2026u);
    EXPECT_EQ(recorded.mMonth.GetValue(), 12u);
    EXPECT_EQ(recorded.mDay.GetValue(), 29u);
    EXPECT_EQ(recorded.mHour.GetValue(), 9u);
    EXPECT_EQ(recorded.mMinute.GetValue(), 15u);
    EXPECT_EQ(recorded.mSecond.GetValue(), 51u);
    EXPECT_EQ(ValidationText(recorded), "");
    EXPECT_EQ(PackBytes(recorded), bytes);
}

TEST(DvdTmpVmgi, TimeZoneOffsetIsSigned)
{
    SD_TM_ZONE zone;
    EXPECT_EQ(PackBytes(zone), Bytes(2, 0));
    EXPECT_EQ(ValidationText(zone), "");

    // The top four bits are the type, 1, and the other twelve are 0xFC4 = 4036, which as a signed
    // twelve-bit number is 4036 - 4096 = -60.
    const Bytes minusSixty = {0x1F, 0xC4};
    UnpackFrom(zone, minusSixty);
    EXPECT_EQ(zone.mTZ_TY.GetValue(), 1u);
    EXPECT_EQ(zone.mTZ_OFFSET.GetValue(), -60);
    EXPECT_NE(DumpText(zone).find("4/0 12/1 mTZ_OFFSET: -60\n"), std::string::npos);

    SD_TM_ZONE built;
    built.mTZ_OFFSET.SetValue(540);
    EXPECT_EQ(PackBytes(built), (Bytes{0x02, 0x1C}));
    // The setter takes a number that fits twelve bits either as signed or as unsigned. 3000 is
    // therefore stored, but the getter reads it as signed: 3000 - 4096 = -1096. The loop below
    // uses 4096 and -2049, the first numbers that fit neither way.
    built.mTZ_OFFSET.SetValue(3000);
    EXPECT_EQ(built.mTZ_OFFSET.GetValue(), -1096);
    built.mTZ_OFFSET.SetValue(-2048);
    EXPECT_EQ(PackBytes(built), (Bytes{0x08, 0x00}));
    for (int refused : {4096, -2049})
        EXPECT_EQ(DetailOf([&] { built.mTZ_OFFSET.SetValue(refused); }),
                  "BitEngineSet32: signed value too wide for field")
            << refused;
    // mTZ_TY has four bits and no sign, so 16 is the first number too large for it, and the
    // message differs from the one for the signed field.
    EXPECT_EQ(DetailOf([&] { built.mTZ_TY.SetValue(16); }), "BitEngineSet32: unsigned value too wide for field");
}

TEST(DvdTmpVmgi, IdentifiersMustMatchAllTwelveBytes)
{
    const struct
    {
        // Builds a new record for each identifier tried and returns it through the common base,
        // because the three record types differ. The other members keep their defaults, which
        // pass, so the report holds only the identifier's line.
        std::function<std::unique_ptr<bitpacker::BitPacker>(const std::string&)> make;
        const char* name;
        const char* identifier;
    } records[] = {
        {[](const std::string& id) {
             auto r = std::make_unique<SD_TMP_VMGI_ANCP>();
             r->mTMP_VMGI_ANCP_ID = id;
             return r;
         },
         "mTMP_VMGI_ANCP_ID", "TMPVMGI-ANCP"},
        {[](const std::string& id) {
             auto r = std::make_unique<TMP_VMGI_MAT>();
             r->mTMP_VMG_ID = id;
             return r;
         },
         "mTMP_VMG_ID", "DVDV-TMPVMGI"},
        {[](const std::string& id) {
             auto r = std::make_unique<SD_TMP_EXTI::TMP_EXTI_MAT>();
             r->mTMP_EXTI_ID = id;
             return r;
         },
         "mTMP_EXTI_ID", "TMP-EXT-INFO"},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        const std::string good = r.identifier;
        // Changing the lowest bit of the last character, P to Q for the anchor, keeps the length
        // at twelve. A comparison that stopped one byte early would miss it.
        std::string lastByte = good;
        lastByte.back() ^= 1;
        std::string lower = good;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Each of the three identifiers contains a hyphen, so this variant differs from the good
        // one in every row.
        std::string underscore = good;
        std::replace(underscore.begin(), underscore.end(), '-', '_');
        EXPECT_EQ(ValidationText(*r.make(good)), "");
        for (const std::string& bad : {std::string(), lastByte, lower, underscore, good.substr(0, 11)})
            EXPECT_EQ(ValidationText(*r.make(bad)), FailureLine(r.name)) << bad;
    }
    // Any category identifier passes; its times are checked.
    SD_CAT_INF::CAT_INF_MAT category;
    category.mCAT_INF_ID = "anything at";
    EXPECT_EQ(ValidationText(category), "");
    // 13 is neither a month nor the all-ones value 15. The report names the inner field alone,
    // with no path to the record around it.
    category.mCAT_CR_TM.mMonth.SetValue(13);
    EXPECT_EQ(ValidationText(category), FailureLine("mMonth"));
}

// A dump line gives the offset as bit/byte, the size as bits/bytes, then name and value. Byte
// figures are rounded down, so mMonth at bit 14 with 4 bits shows as 14/1 4/0. Offsets restart
// inside a nested record: mYear is at 0/0 although its parent mTMP_VMGI_CR_TM is at 344/43.
TEST(DvdTmpVmgi, NewManagementTableDumpsItsDefaultsAndFailsOnlyOnItsIdentifier)
{
    TMP_VMGI_MAT mat;
    EXPECT_EQ(ValidationText(mat), FailureLine("mTMP_VMG_ID"));
    const std::string dump = DumpText(mat);
    // An unset identifier is dumped as twelve NUL characters. They are added through std::string,
    // because a plain literal would end at the first one. The loop tests that each line is
    // present, not the order of the lines.
    for (const std::string& line :
         {"0/0 96/12 mTMP_VMG_ID: " + std::string(12, '\0') + "\n", std::string("    8/1 8/1 mBook_part_version: 16\n"),
          std::string("    0/0 14/1 mYear: 16383\n"), std::string("    14/1 4/0 mMonth: 15\n"),
          std::string("    18/2 5/0 mDay: 31\n"), std::string("    23/2 5/0 mHour: 31\n"),
          std::string("    28/3 6/0 mMinute: 63\n"), std::string("    34/4 6/0 mSecond: 63\n"),
          std::string("344/43 40/5 mTMP_VMGI_CR_TM: \n"), std::string("384/48 8/1 mDISC_STAT: \n")})
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    mat.mTMP_VMG_ID = "DVDV-TMPVMGI";
    EXPECT_EQ(ValidationText(mat), "");
    // 0x12 fails, while the default 16 (0x10) passes here and 0x11 passes in the placed table. The
    // failures come in member order: the version at byte 32, then the time at byte 43.
    mat.mVERN.mBook_part_version.SetValue(0x12);
    mat.mTMP_VMGI_CR_TM.mHour.SetValue(24);
    EXPECT_EQ(ValidationText(mat), FailureLine("mBook_part_version") + FailureLine("mHour"));

    SD_TMP_VMGI_ANCP anchor;
    const std::string anchorDump = DumpText(anchor);
    // 1024 + 15360 = 16384 bits, so the alignment member fills the rest of a 2048-byte sector
    // behind the first 128 bytes.
    EXPECT_NE(anchorDump.find("1024/128 15360/1920 m_padding91: (up to 16383 alignment bits)\n"), std::string::npos);
    EXPECT_EQ(LineCount(anchorDump), 6u);
}

// A management table placed byte by byte: every field a distinct value, reserved bytes set.
Bytes PlacedManagementTable()
{
    // 512 bytes are the record's 4096 bits. The 0xEE in the gaps brings out two mistakes: a field
    // read from the wrong place, and a reserved byte carried over into the packed result.
    Bytes b(512, 0);
    PutText(b, 0, "DVDV-TMPVMGI");
    PutBE(b, 12, 0x1FF, 4);
    PutText(b, 16, "0123456789ABCDEF");
    PutBE(b, 32, 0x0011, 2);
    b[34] = 0xEE; // reserved
    b[36] = 3;
    b[37] = 5;
    b[38] = 0xEE; // reserved
    b[39] = 1;
    PutBE(b, 40, 0x1FC4, 2);
    b[42] = 0xEE;                                   // reserved
    const Bytes time = {0x1F, 0xAB, 0x3A, 0x93, 0xF3};
    std::copy(time.begin(), time.end(), b.begin() + 43);
    b[48] = 0xFF;                                   // reserved bits and the extended-information flag
    b[49] = 0xEE;
    PutBE(b, 56, 100, 4);
    PutBE(b, 60, 200, 4);
    PutBE(b, 64, 0x30, 4);
    PutBE(b, 68, 1, 4);
    PutBE(b, 72, 0x31, 4);
    PutBE(b, 76, 2, 4);
    PutBE(b, 96, 512, 4);
    PutBE(b, 100, 768, 4);
    PutText(b, 128, "MY DISC");
    b[300] = 0xEE; // reserved
    PutText(b, 384, "MAKER");
    return b;
}

TEST(DvdTmpVmgi, ManagementTableReadsItsFieldsAndPacksBackWithoutReservedBits)
{
    const Bytes placed = PlacedManagementTable();
    // Reading from a stream and unpacking from a buffer are separate entry points and must leave
    // the same values in the record.
    for (bool unpack : {false, true}) {
        SCOPED_TRACE(unpack ? "unpack" : "read");
        TMP_VMGI_MAT mat;
        if (unpack)
            UnpackFrom(mat, placed);
        else
            EXPECT_EQ(ReadFrom(mat, placed), 4096u);
        EXPECT_EQ(mat.mTMP_VMGI_EA.GetValue(), 0x1FFu);
        EXPECT_EQ(mat.mDISC_ID.GetText(), "0123456789ABCDEF");
        EXPECT_EQ(mat.mVERN.mBook_part_version.GetValue(), 0x11u);
        EXPECT_EQ(mat.mVTS_Ns.GetValue(), 3u);
        EXPECT_EQ(mat.mTT_Ns.GetValue(), 5u);
        EXPECT_EQ(mat.mTM_ZONE.mTZ_OFFSET.GetValue(), -60);
        EXPECT_EQ(mat.mTMP_VMGI_CR_TM.mDay.GetValue(), 29u);
        EXPECT_EQ(mat.mDISC_STAT.mTMP_EXTI_EXST.GetValue(), 1u);
        EXPECT_EQ(mat.mTMP_EXTI_SA.GetValue(), 0x30u);
        EXPECT_EQ(mat.mTMP_SBM_SZ.GetValue(), 2u);
        EXPECT_EQ(mat.mVTS_VOBS_INFT_SA.GetValue(), 512u);
        EXPECT_EQ(mat.mTT_INFT_SA.GetValue(), 768u);
        // The getter returns the full field width, padding included: 7 characters and 121 NULs
        // make 128.
        EXPECT_EQ(mat.mDISC_NAME.GetText(), "MY DISC" + std::string(121, '\0'));
        // The explicit length keeps the NUL behind MAKER in the expected text, so the check also
        // covers where the name ends.
        EXPECT_EQ(mat.mMNFI.GetText().substr(0, 6), std::string("MAKER\0", 6));
        EXPECT_EQ(ValidationText(mat), "");

        // Starting from the input also covers the fields that have no getter check above, such as
        // the words at bytes 56 and 60: if packing lost or moved one of them, the comparison would
        // fail.
        Bytes expected = placed;
        for (std::size_t reserved : {34, 38, 42, 49, 300})
            expected[reserved] = 0;
        // Of the disc status byte only the extended-information flag is kept.
        expected[48] = 0x01;
        EXPECT_EQ(PackBytes(mat), expected);
    }
}

TEST(DvdTmpVmgi, AnchorSpansOneSectorWhateverItsReservedBytesHold)
{
    // Sixteen more bytes follow the sector, so the buffer does not end where the record does. A
    // read that ran on would return more than 2048 * 8 = 16384.
    Bytes sector(2048 + 16, 0xA5);
    PutText(sector, 0, "TMPVMGI-ANCP");
    PutBE(sector, 12, 0x7FF, 4);
    PutBE(sector, 16, 0x1234, 4);
    PutBE(sector, 20, 0x5678, 4);
    SD_TMP_VMGI_ANCP anchor;
    EXPECT_EQ(ReadFrom(anchor, sector), 16384u); // the stream stands at the next sector
    EXPECT_EQ(anchor.mMAIN_TMP_VMGI_SA.GetValue(), 0x1234u);
    EXPECT_EQ(anchor.mRSV_TMP_VMGI_SA.GetValue(), 0x5678u);
    EXPECT_EQ(ValidationText(anchor), "");
    // Only the first 24 bytes are fields, a 12-byte identifier and three 4-byte numbers. The 0xA5
    // filling behind them must not return when the record is packed.
    Bytes expected(2048, 0);
    std::copy(sector.begin(), sector.begin() + 24, expected.begin());
    EXPECT_EQ(PackBytes(anchor), expected);

    // Read again into the same record: everything is replaced.
    Bytes other = expected;
    PutBE(other, 16, 9, 4);
    ReadFrom(anchor, other);
    EXPECT_EQ(anchor.mMAIN_TMP_VMGI_SA.GetValue(), 9u);
}

// A title-set record placed byte by byte.
Bytes PlacedTitleSet(std::uint32_t vtsiSector)
{
    // The addresses are derived from vtsiSector, so two records in one stream can be told apart.
    // The result must pass validation as it stands, because TitleSetChecksReportInTheirOrder
    // changes a few bytes and expects no other failures.
    Bytes b(128, 0);
    PutBE(b, 0, vtsiSector, 4);
    PutBE(b, 4, vtsiSector + 20, 4);
    PutBE(b, 8, vtsiSector + 10, 4);
    PutBE(b, 12, 9, 4);
    b[16] = 0x01; // menu present
    PutBE(b, 18, 0x656E, 2);
    b[20] = 0xC0;
    PutBE(b, 22, 1, 2);
    PutBE(b, 24, vtsiSector + 1, 4);
    PutBE(b, 28, 8, 4);
    PutBE(b, 36, 30, 4);
    // The two times lie at bytes 50 to 54 and 55 to 59. Zeros left here would fail validation,
    // since year, month and day do not accept 0.
    std::fill(b.begin() + 50, b.begin() + 60, 0xFF); // both times unrecorded
    PutBE(b, 66, 1, 2);                               // one menu audio stream
    PutBE(b, 82, 2, 2);                               // two title audio streams
    // The mode is the top three bits, and 0x80 is 100 there, which is 4. The lower bits stay clear
    // because mMultichannel_extension and mAudio_application_mode would be reported.
    b[84] = 0x80;                                     // title audio coding 4
    b[86] = 'e';
    b[87] = 'n';
    PutBE(b, 100, 1, 2);
    return b;
}

TEST(DvdTmpVmgi, TitleSetRecordsReadBackToBack)
{
    Bytes two = PlacedTitleSet(100);
    const Bytes second = PlacedTitleSet(300);
    two.insert(two.end(), second.begin(), second.end());
    ByteStream stream(two);
    std::uint64_t position = 0;
    VTS_VOBS_INFT first;
    first.Read(stream, position);
    EXPECT_EQ(stream.GetReadPosition(), 128u);
    VTS_VOBS_INFT next;
    // This counter is separate from the stream's own cursor. It goes back to 0 for the new record,
    // while the stream stays at byte 128, where the second record begins.
    position = 0;
    next.Read(stream, position);
    EXPECT_EQ(stream.GetReadPosition(), 256u);
    EXPECT_EQ(first.mVTSI_SA.GetValue(), 100u);
    EXPECT_EQ(next.mVTSI_SA.GetValue(), 300u);
    EXPECT_EQ(next.mVTSM_EXT.mVTSM_VOBS_EXST.GetValue(), 1u);
    EXPECT_EQ(next.mVTSTT_VOBS_SZ.GetValue(), 9u);
    EXPECT_EQ(next.mVTS_AST_ATRT[1].mAudio_coding_mode.GetValue(), 4u);
    EXPECT_EQ(next.mVTS_AST_ATRT[1].mSpecific_code.GetValue(), 0x656Eu);
    EXPECT_EQ(next.mVTS_REC_TM.mYear.GetValue(), 16383u);
    EXPECT_EQ(ValidationText(next), "");
    EXPECT_EQ(PackBytes(next), second);

    VTS_VOBS_INFT fresh;
    EXPECT_EQ(ValidationText(fresh), "");
    // The array is fixed at two entries. Asking for more goes over its limit, and asking for fewer
    // is an attempt to resize a fixed array, hence the two messages.
    EXPECT_EQ(DetailOf([&] { fresh.mVTS_AST_ATRT.resize(3); }),
              "bitpacker::BitFieldArray::resize() argument out of range");
    for (std::uint64_t n : {0u, 1u})
        EXPECT_EQ(DetailOf([&] { fresh.mVTS_AST_ATRT.resize(n); }),
                  "can't resize a fixed-sized bitpacker::BitFieldArray");
}

// Bytes 71, 83 and 101 are the low bytes of big-endian counts. The two sub-picture counts differ
// by one letter in the report: mNumber_Of_ for the menu and mNumber_of_ for the title.
TEST(DvdTmpVmgi, TitleSetChecksReportInTheirOrder)
{
    // The coding mode is the top three bits of byte 68 for the menu and of byte 84 for the title,
    // so 0x80 is 4, 0x20 is 1 and 0xA0 is 5. Mode 4 fails for the menu but passes for the title,
    // as the unchanged record shows.
    const struct
    {
        const char* name;
        std::function<void(Bytes&)> change;
        std::string report;
    } cases[] = {
        {"title audio streams 8", [](Bytes& b) { b[83] = 8; }, ""},
        {"title audio streams 9", [](Bytes& b) { b[83] = 9; }, FailureLine("mNumber_of_Audio_streams")},
        {"title sub-pictures 32", [](Bytes& b) { b[101] = 32; }, ""},
        {"title sub-pictures 33", [](Bytes& b) { b[101] = 33; }, FailureLine("mNumber_of_SubPicture_streams")},
        {"menu sub-pictures 2", [](Bytes& b) { b[71] = 2; }, FailureLine("mNumber_Of_SubPicture_streams")},
        {"menu audio coding 4", [](Bytes& b) { b[68] = 0x80; }, FailureLine("mAudio_coding_mode")},
        {"menu audio coding 1", [](Bytes& b) { b[68] = 0x20; }, FailureLine("mAudio_coding_mode")},
        {"title audio coding 5", [](Bytes& b) { b[84] = 0xA0; }, FailureLine("mAudio_coding_mode")},
        {"title audio coding 1", [](Bytes& b) { b[84] = 0x20; }, FailureLine("mAudio_coding_mode")},
        {"multichannel extension", [](Bytes& b) { b[84] |= 0x10; }, FailureLine("mMultichannel_extension")},
        {"application mode", [](Bytes& b) { b[84] |= 0x01; }, FailureLine("mAudio_application_mode")},
        {"second entry application information", [](Bytes& b) { b[92 + 7] = 0x7F; },
         FailureLine("mChannel_assignment_mode") + FailureLine("mVersion_number") + FailureLine("mMC_intro") +
             FailureLine("mSolo_Duet")},
        {"recording time, then menu audio, then title audio",
         [](Bytes& b) {
             // The report follows the record's layout: the time at byte 50, menu audio at 68,
             // title audio at 84. mFs appears twice because both audio blocks have a bad one.
             b[69] = 0xF0;   // quantization 3, fs 3
             // Together with the next line, bytes 50 to 54 become 7E FF 00 FF FF. That reads as
             // year 8127, month 12, day 0, hour 15 and all ones for minute and second, so the day
             // alone fails.
             b[52] = 0;      // recording time with day 0
             b[50] = 0x7E;
             b[85] = 0x20;   // title fs 2
         },
         FailureLine("mDay") + FailureLine("mQuantization_DRC") + FailureLine("mFs") + FailureLine("mFs")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = PlacedTitleSet(100);
        c.change(b);
        VTS_VOBS_INFT record;
        ReadFrom(record, b);
        EXPECT_EQ(ValidationText(record), c.report);
    }
}

TEST(DvdTmpVmgi, ExtendedInformationRecordsCarryTheirFields)
{
    Bytes header(20, 0);
    PutText(header, 0, "TMP-EXT-INFO");
    PutBE(header, 12, 0x0100, 2);
    header[16] = 2;
    header[14] = 0xEE; // reserved
    SD_TMP_EXTI::TMP_EXTI_MAT exti;
    ReadFrom(exti, header);
    EXPECT_EQ(exti.mCAT_INF_Ns.GetValue(), 2u);
    EXPECT_EQ(ValidationText(exti), "");
    // The reserved byte was set for the read only. Cleared again, the header serves as the
    // expected output.
    header[14] = 0;
    EXPECT_EQ(PackBytes(exti), header);
    SD_TMP_EXTI::TMP_EXTI_MAT fresh;
    EXPECT_EQ(ValidationText(fresh), FailureLine("mTMP_EXTI_ID"));

    SD_TMP_EXTI::CAT_INF_SRPT::CAT_INF_SRP pointer;
    // A new pointer does not pack to zeros alone: its second 16-bit word starts as 1.
    EXPECT_EQ(PackBytes(pointer), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes pointerBytes = {0, 7, 0, 1, 0, 0, 0x01, 0x20, 0, 0, 0, 1};
    ReadFrom(pointer, pointerBytes);
    // Packing the copy shows that it takes over the whole record, including the word that no
    // getter checks here.
    SD_TMP_EXTI::CAT_INF_SRPT::CAT_INF_SRP copy(pointer);
    EXPECT_EQ(copy.mCAT_ID.GetValue(), 7u);
    EXPECT_EQ(copy.mCAT_INF_SA.GetValue(), 0x120u);
    EXPECT_EQ(PackBytes(copy), pointerBytes);

    Bytes categoryBytes(60, 0);
    PutText(categoryBytes, 0, "CAT-INF-TBL1");
    PutText(categoryBytes, 16, "DCIM0001");
    PutText(categoryBytes, 24, "PHOTOS01");
    // The eight values all differ, so reading 0xA7 from mIMP_ID[8] confirms both the order and the
    // one-based index.
    for (std::size_t i = 0; i < 8; ++i)
        categoryBytes[32 + i] = static_cast<std::uint8_t>(0xA0 + i);
    std::fill(categoryBytes.begin() + 42, categoryBytes.begin() + 47, 0xFF);
    std::fill(categoryBytes.begin() + 50, categoryBytes.begin() + 55, 0xFF);
    PutBE(categoryBytes, 56, 3, 2);
    ByteStream categoryStream(categoryBytes);
    std::uint64_t position = 0;
    SD_CAT_INF::CAT_INF_MAT category;
    category.Read(categoryStream, position);
    EXPECT_EQ(categoryStream.GetReadPosition(), 60u);
    EXPECT_EQ(category.mDIR_NAME1.GetText(), "DCIM0001");
    EXPECT_EQ(category.mDIR_NAME2.GetText(), "PHOTOS01");
    EXPECT_EQ(category.mIMP_ID[8].GetValue(), 0xA7u);
    EXPECT_EQ(category.mEXF_INF_Ns.GetValue(), 3u);
    EXPECT_EQ(PackBytes(category), categoryBytes);

    Bytes fileBytes(28, 0);
    PutText(fileBytes, 0, "IMG_0001.JPG");
    fileBytes[12] = 0xC0;
    // A three-byte number that starts at the odd position 13, directly behind the single mEXF_CCI
    // byte. The top two bits of that byte, 0xC0, are mCGMS = 3.
    PutBE(fileBytes, 13, 0xABCDEF, 3);
    PutBE(fileBytes, 16, 5000, 4);
    std::fill(fileBytes.begin() + 22, fileBytes.begin() + 27, 0xFF);
    SD_CAT_INF::EXF_INF file;
    ReadFrom(file, fileBytes);
    EXPECT_EQ(file.mFILE_NAME.GetText(), "IMG_0001.JPG");
    EXPECT_EQ(file.mEXF_CCI.mCGMS.GetValue(), 3u);
    EXPECT_EQ(file.mEXF_SA.GetValue(), 0xABCDEFu);
    EXPECT_EQ(file.mEXF_SZ.GetValue(), 5000u);
    EXPECT_EQ(ValidationText(file), "");
    EXPECT_EQ(PackBytes(file), fileBytes);
}

} // namespace
