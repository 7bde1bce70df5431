#include "Planners/premaster/DdpRecords.h"

#include "PreMasterTestSupport.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace DDPBitPacker;
using premastertest::Blanks;
using premastertest::ExpectFields;
using premastertest::FieldBytes;
using premastertest::Nuls;
using premastertest::Packed;

namespace {

bool AllPrintable(const std::string& bytes)
{
    for (char c : bytes)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string Padded(const std::string& text, std::size_t width)
{
    return text + Blanks(width - text.size());
}

// The identifier of a 2.00 set as its table lays it out, with the fields the planner fills.
std::vector<FieldBytes> Identifier2(const std::string& mid, const std::string& nside, const std::string& side,
                                    const std::string& nlayer, const std::string& layer,
                                    const std::string& dir, const std::string& dsize,
                                    const std::string& ddpid, const std::string& mss,
                                    const std::string& sscrst, const std::string& siz, const std::string& txt)
{
    return {{"mDDPID", 0, ddpid},  {"mUPC", 8, Blanks(13)}, {"mMSS", 21, mss},       {"mMSL", 29, Blanks(8)},
            {"mMED", 37, " "},     {"mMID", 38, mid},       {"mBK", 86, " "},        {"mTYPE", 87, "DV"},
            {"mNSIDE", 89, nside}, {"mSIDE", 90, side},     {"mNLAYER", 91, nlayer}, {"mLAYER", 92, layer},
            {"mDIR", 93, dir},     {"mDSIZE", 94, dsize},   {"mSSCRST", 95, sscrst}, {"mSSCRMD", 96, "0"},
            {"mSIZ", 97, siz},     {"mTXT", 99, txt}};
}

struct Stream2Values
{
    std::string dst, dsp, dsl, dss, ssm, scr, siz, dsi, ofs;
};

std::vector<FieldBytes> MapStream2Fields(const Stream2Values& v)
{
    return {{"mMPV", 0, "VVVM"},       {"mDST", 4, v.dst},          {"mDSP", 6, v.dsp},
            {"mDSL", 14, v.dsl},       {"mDSS", 22, v.dss},         {"mSUB", 30, Blanks(8)},
            {"mCDM", 38, "DV"},        {"mSSM", 40, v.ssm},         {"mSCR", 41, v.scr},
            {"mPRE1", 42, Blanks(4)},  {"mPRE2", 46, Blanks(4)},    {"mPST", 50, Blanks(4)},
            {"mMED", 54, " "},         {"mTRK", 55, Blanks(2)},     {"mIDX", 57, Blanks(2)},
            {"mISRC", 59, Blanks(12)}, {"mSIZ", 71, v.siz},         {"mDSI", 74, v.dsi},
            {"mNEW", 91, " "},         {"mPRE1NXT", 92, Blanks(4)}, {"mPAUSEADD", 96, Blanks(8)},
            {"mOFS", 104, v.ofs},      {"mPAD", 113, Blanks(15)}};
}

std::vector<FieldBytes> Identifier3(const std::string& ddpid, const std::string& mid, const std::string& type,
                                    const std::string& nside, const std::string& side,
                                    const std::string& nlayer, const std::string& layer,
                                    const std::string& dir, const std::string& dsize)
{
    return {{"mDDPID", 0, ddpid},     {"mRES1", 8, Blanks(29)}, {"mMED", 37, " "},     {"mMID", 38, mid},
            {"mRES2", 86, " "},       {"mTYPE", 87, type},      {"mNSIDE", 89, nside}, {"mSIDE", 90, side},
            {"mNLAYER", 91, nlayer},  {"mLAYER", 92, layer},    {"mDIR", 93, dir},     {"mDSIZE", 94, dsize},
            {"mRES3", 95, Blanks(33)}};
}

struct Stream3Values
{
    std::string dst, dsp, dsl, dss, cdm, ssm, scr, dspvalue, layer, dsi, ofs, res2;
};

std::vector<FieldBytes> MapStream3Fields(const Stream3Values& v)
{
    return {{"mMPV", 0, "VVVM"},           {"mDST", 4, v.dst},  {"mDSP", 6, v.dsp},
            {"mDSL", 14, v.dsl},           {"mDSS", 22, v.dss}, {"mRES1", 30, Blanks(8)},
            {"mCDM", 38, v.cdm},           {"mSSM", 40, v.ssm}, {"mSCR", 41, v.scr},
            {"mDSPVALUE", 42, v.dspvalue}, {"mMED", 43, " "},   {"mLAYER", 44, v.layer},
            {"mDSI", 45, v.dsi},           {"mOFS", 62, v.ofs}, {"mRES2", 74, v.res2}};
}

} // namespace

TEST(DdpRecords, FreshRecords)
{
    DDPID_2 id2;
    EXPECT_EQ(Packed(id2), Nuls(8) + Blanks(13) + Nuls(8) + Blanks(8) + " " + Nuls(48) + " " + "DV" +
                               Nuls(7) + "0" + Nuls(31));
    ExpectFields(Packed(id2),
                 Identifier2(Nuls(48), Nuls(1), Nuls(1), Nuls(1), Nuls(1), Nuls(1), Nuls(1), Nuls(8), Nuls(8),
                             Nuls(1), Nuls(2), Nuls(29)),
                 kRecordBytes);

    DDPMS_2 ms2;
    ExpectFields(
        Packed(ms2),
        MapStream2Fields({Nuls(2), Nuls(8), Nuls(8), Nuls(8), Nuls(1), Nuls(1), Nuls(3), Nuls(17), Nuls(9)}),
        kRecordBytes);

    DDPID_3 id3;
    EXPECT_EQ(Packed(id3), Nuls(8) + Blanks(29) + " " + Nuls(48) + " " + "HD" + Nuls(6) + Blanks(33));

    DDPMS_3 ms3;
    std::string want = Nuls(kRecordBytes);
    want.replace(0, 4, "VVVM");
    want.replace(30, 8, Blanks(8));
    want.replace(38, 2, "DV");
    want.replace(43, 1, " ");
    EXPECT_EQ(Packed(ms3), want);

    for (bitpacker::BitField* record : std::initializer_list<bitpacker::BitField*>{&id2, &ms2, &id3, &ms3})
        EXPECT_EQ(record->BitSize(), 1024u);
}

TEST(DdpRecords, Identifier2AsFilled)
{
    const std::string mid48(48, 'M');
    const struct
    {
        const char* name;
        DiscIdentity disc;
        std::string mid, nside, side, nlayer, layer, dir, dsize;
    } cases[] = {
        {"defaults", {"", 1, 0, 1, 0, 1, 12}, Blanks(48), "1", "0", "1", "0", "I", "B"},
        {"opposite, 8 cm, layer 1",
         {"MASTER 01", 2, 1, 2, 1, 0, 8},
         Padded("MASTER 01", 48),
         "2",
         "1",
         "2",
         "1",
         "O",
         "A"},
        {"any other track path is parallel", {mid48, 1, 0, 2, 0, 7, 12}, mid48, "1", "0", "2", "0", "I", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDPID_2 record;
        FillIdentifier(record, c.disc);
        const std::string packed = Packed(record);
        ExpectFields(packed,
                     Identifier2(c.mid, c.nside, c.side, c.nlayer, c.layer, c.dir, c.dsize, "DDP 2.00",
                                 Blanks(8), "0", Blanks(2), Blanks(29)),
                     kRecordBytes);
        EXPECT_TRUE(AllPrintable(packed));
    }
}

TEST(DdpRecords, MapStream2AsFilled)
{
    const struct
    {
        const char* name;
        MapStream2 stream;
        Stream2Values want;
    } cases[] = {
        {"control data",
         {"D2", 16, 0x2F200, "CONTROL.DAT"},
         {"D2", Blanks(8), "00000016", "00193024", "0", "0", "017", Padded("CONTROL.DAT", 17), Blanks(9)}},
        {"main data",
         {"D0", 2295104, 196608, "MAIN.DAT"},
         {"D0", Blanks(8), "02295104", "00196608", "0", "0", "017", Padded("MAIN.DAT", 17), Blanks(9)}},
        // Layer 1 of an opposite-track-path disc starts at the inverse of layer 0's end: 0xFCFC18.
        {"layer 1, opposite",
         {"D0", 1000, 0xFFFFFF & ~(1000u + 0x2FFFF), "MAIN.DAT"},
         {"D0", Blanks(8), "00001000", "16579608", "0", "0", "017", Padded("MAIN.DAT", 17), Blanks(9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDPMS_2 record;
        FillMapStream(record, c.stream);
        const std::string packed = Packed(record);
        ExpectFields(packed, MapStream2Fields(c.want), kRecordBytes);
        EXPECT_TRUE(AllPrintable(packed));
    }
}

TEST(DdpRecords, ValuesThatDoNotFitAreRefusedBeforeWriting)
{
    DiscIdentity disc;
    disc.side = 10;
    DDPID_2 sideTen;
    EXPECT_THROW(FillIdentifier(sideTen, disc), TovinException);
    EXPECT_EQ(Packed(sideTen).substr(90, 1), Nuls(1));

    disc = DiscIdentity{};
    disc.masterId = std::string(49, 'M');
    DDPID_2 longId;
    EXPECT_THROW(FillIdentifier(longId, disc), std::out_of_range);
    // Refused, not cut to 48 characters.
    EXPECT_EQ(Packed(longId).substr(38, 48), Nuls(48));
    DDPID_3 longId3;
    EXPECT_THROW(FillIdentifier(longId3, {"DDP 3.00", 0, false}, disc), std::out_of_range);

    DDPMS_2 longName;
    EXPECT_THROW(FillMapStream(longName, {"D0", 1, 196608, "ABCDEFGHIJKLMNOPQR"}), std::out_of_range);
    DDPMS_2 longLength;
    EXPECT_THROW(FillMapStream(longLength, {"D0", 100000000, 196608, "MAIN.DAT"}), TovinException);

    DDPMS_3 bigInfo;
    EXPECT_THROW(FillDiscInfoStream(bigInfo, {"DDP 3.00", 0, false}, 100000000), TovinException);
    DDPMS_3 bigOffset; // 488,281,250 sectors are 10^12 bytes: thirteen digits
    EXPECT_THROW(FillImageStream(bigOffset, {"DDP 3.00", 0, false}, 1, 1, 0x30000, 488281250, "IMAGE.DAT"),
                 TovinException);
}

TEST(DdpRecords, FormatHex8)
{
    const struct
    {
        std::uint32_t value;
        const char* text;
    } cases[] = {{0x12345678, "12345678"}, {0, "  000000"},         {0x2F200, "  02F200"},
                 {0x30000, "  030000"},    {0x1234567, " 1234567"}, {0xFFFFFFFF, "FFFFFFFF"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatHex8(c.value), c.text) << c.value;
}

TEST(DdpRecords, Identifier3AsFilled)
{
    const struct
    {
        const char* name;
        Set3 set;
        DiscIdentity disc;
        std::string type, layer, dir, dsize;
    } cases[] = {
        {"DDP 3.00 type 0, one layer",
         {"DDP 3.00", 0, false},
         {"HD MASTER", 1, 0, 1, 0, 1, 12},
         "HD",
         "0",
         "I",
         "B"},
        {"type 1, one layer", {"DDP 3.00", 1, false}, {"HD MASTER", 1, 0, 1, 0, 1, 12}, "TW", "1", "I", "B"},
        {"type 2, one layer", {"DDP 3.00", 2, false}, {"HD MASTER", 1, 0, 1, 0, 1, 8}, "3X", "0", "I", "A"},
        {"CMF, two layers", {"CMF 2.00", 0, true}, {"HD MASTER", 1, 0, 2, 1, 0, 12}, "HD", "A", "O", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDPID_3 record;
        FillIdentifier(record, c.set, c.disc);
        const std::string packed = Packed(record);
        ExpectFields(packed,
                     Identifier3(c.set.identifier, Padded("HD MASTER", 48), c.type, "1", "0",
                                 std::to_string(c.disc.layers), c.layer, c.dir, c.dsize),
                     kRecordBytes);
        EXPECT_TRUE(AllPrintable(packed));
    }
}

TEST(DdpRecords, MapStream3Entries)
{
    const Set3 ddp0{"DDP 3.00", 0, false};
    const Set3 ddp1{"DDP 3.00", 1, false};
    const Set3 ddp2{"DDP 3.00", 2, false};
    const Set3 cmf{"CMF 2.00", 0, true};
    const std::string twelveZeros(12, '0');
    const auto make = [](auto fill) {
        DDPMS_3 record;
        fill(record);
        return Packed(record);
    };
    const struct
    {
        const char* name;
        std::string packed;
        Stream3Values want;
    } cases[] = {
        {"disc information, DDP 3.00",
         make([&](DDPMS_3& r) { FillDiscInfoStream(r, ddp0, 1234); }),
         {"D7", Blanks(8), "00001234", Blanks(8), Blanks(2), " ", " ", " ", " ", Padded("DISCINFO.XML", 17),
          twelveZeros, Blanks(54)}},
        {"disc information, CMF",
         make([&](DDPMS_3& r) { FillDiscInfoStream(r, cmf, 99999999); }),
         {"D7", Blanks(8), "99999999", Blanks(8), Blanks(2), " ", " ", " ", " ", Padded("DISCINFO.XML", 17),
          Blanks(12), Blanks(54)}},
        {"control data, type 2",
         make([&](DDPMS_3& r) { FillControlStream(r, ddp2, 1, "CONTROL1.DAT"); }),
         {"D2", Blanks(8), "00000016", "  02F200", "DV", "0", "0", " ", "1", Padded("CONTROL1.DAT", 17),
          twelveZeros, Blanks(54)}},
        {"control data, type 0",
         make([&](DDPMS_3& r) { FillControlStream(r, ddp0, 0, "CONTROL.DAT"); }),
         {"D2", Blanks(8), "00000032", "  01E400", "DV", "0", "0", " ", "0", Padded("CONTROL.DAT", 17),
          twelveZeros, Blanks(54)}},
        {"control data, type 1, layer 0",
         make([&](DDPMS_3& r) { FillControlStream(r, ddp1, 0, "CONTROL.DAT"); }),
         {"D2", Blanks(8), "00000032", "  01E400", "DV", "0", "0", " ", "1", Padded("CONTROL.DAT", 17),
          twelveZeros, Blanks(54)}},
        {"control data, CMF",
         make([&](DDPMS_3& r) { FillControlStream(r, cmf, 0, "CONTROL0.DAT"); }),
         {"D2", Blanks(8), "00000032", "  01E400", "DV", "0", "0", " ", "0", Padded("CONTROL0.DAT", 17),
          Blanks(12), Blanks(54)}},
        {"image, layer 0",
         make([&](DDPMS_3& r) { FillImageStream(r, ddp0, 0, 1000000, 0x30000, 0, "IMAGE.DAT"); }),
         {"D0", Blanks(8), "01000000", "  030000", "DV", "0", "0", " ", "0", Padded("IMAGE.DAT", 17),
          twelveZeros, Blanks(54)}},
        // The byte offset of a second layer beyond 4 GiB: kept in 64 bits.
        {"image, layer 1",
         make([&](DDPMS_3& r) { FillImageStream(r, ddp0, 1, 3000000, 0xFC2B7F, 3000000, "IMAGE.DAT"); }),
         {"D0", Blanks(8), "03000000", "  FC2B7F", "DV", "0", "0", " ", "1", Padded("IMAGE.DAT", 17),
          "006144000000", Blanks(54)}},
        {"image, CMF layer 1",
         make([&](DDPMS_3& r) { FillImageStream(r, cmf, 1, 500, 0xFCFE0B, 500, "IMAGE1.DAT"); }),
         {"D0", Blanks(8), "00000500", "  FCFE0B", "DV", "0", "0", " ", "1", Padded("IMAGE1.DAT", 17),
          Blanks(12), Blanks(54)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFields(c.packed, MapStream3Fields(c.want), kRecordBytes);
        EXPECT_TRUE(AllPrintable(c.packed));
    }
}

TEST(DdpRecords, DumpLabelsAreTheMemberNames)
{
    DDPMS_3 record;
    FillControlStream(record, {"DDP 3.00", 0, false}, 0, "CONTROL.DAT");
    const std::string dump = premastertest::DumpOf(record);
    std::size_t at = 0;
    for (const char* label : {"mMPV: VVVM",
                              "mDST: D2",
                              "mDSP: ",
                              "mPadded: ",
                              "charCount: 8 (invisible)",
                              "mDSL: ",
                              "mchars: 00000032",
                              "len: 8 (invisible)",
                              "mDSS: ",
                              "mRES1: ",
                              "mCDM: DV",
                              "mSSM: ",
                              "mSCR: ",
                              "mDSPVALUE: ",
                              "mMED: ",
                              "mLAYER: ",
                              "mDSI: ",
                              "mPadded: CONTROL.DAT",
                              "mOFS: ",
                              "mchars: 000000000000",
                              "mRES2: "}) {
        const std::size_t found = dump.find(label, at);
        ASSERT_NE(found, std::string::npos) << label << " in\n" << dump;
        at = found;
    }
}
