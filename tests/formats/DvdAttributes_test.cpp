#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace DvdBitPacker;
using namespace DvdBitPacker::SD_VTS_Common;
using namespace dvdtest;

// Unpacks `bytes` into a fresh record and gives its validation report.
template <class R> std::string ReportFor(const Bytes& bytes)
{
    R record;
    UnpackFrom(record, bytes);
    return ValidationText(record);
}

struct ValidationCase
{
    const char* what;
    std::function<std::string()> report;
    std::string expected;
};

TEST(DvdAttributes, ValidationBoundariesGiveExactlyTheirLines)
{
    const ValidationCase cases[] = {
        {"VERN 0x10",
         [] {
             return ReportFor<VERN>({0x00, 0x10});
         },
         ""},
        {"VERN 0x11",
         [] {
             return ReportFor<VERN>({0x00, 0x11});
         },
         ""},
        {"VERN 0x20",
         [] {
             return ReportFor<VERN>({0x00, 0x20});
         },
         ""},
        {"VERN 0x12",
         [] {
             return ReportFor<VERN>({0x00, 0x12});
         },
         FailureLine("mBook_part_version")},
        {"VTS_CAT 1",
         [] {
             return ReportFor<VTS_CAT>({0xFF, 0x00, 0x00, 0x01});
         },
         ""},
        {"VTS_CAT 2",
         [] {
             return ReportFor<VTS_CAT>({0x00, 0x00, 0x00, 0x02});
         },
         FailureLine("mApplication_Type")},
        {"VTS_V_ATR 4D 01",
         [] {
             return ReportFor<VTS_V_ATR>({0x4D, 0x01});
         },
         ""},
        {"VTSM_V_ATR aspect 2",
         [] {
             return ReportFor<VTSM_V_ATR>({0x48, 0x00});
         },
         FailureLine("mAspect_ratio")},
        {"VTSM_V_ATR resolution 4",
         [] {
             return ReportFor<VTSM_V_ATR>({0x00, 0x20});
         },
         FailureLine("mSource_picture_resolution")},
        {"VTSM_V_ATR compression 2, TV 2",
         [] {
             return ReportFor<VTSM_V_ATR>({0xA0, 0x00});
         },
         FailureLine("mVideo_compression_mode") + FailureLine("mTV_system")},
        {"VTSM_V_ATR display mode 3",
         [] {
             return ReportFor<VTSM_V_ATR>({0x03, 0x00});
         },
         ""},
        {"VTSM_AST_Ns 1",
         [] {
             return ReportFor<VTSM_AST_Ns>({0x00, 0x01});
         },
         ""},
        {"VTSM_AST_Ns 2",
         [] {
             return ReportFor<VTSM_AST_Ns>({0x00, 0x02});
         },
         FailureLine("mNumber_of_audio_streams")},
        {"VTS_AST_Ns 8",
         [] {
             return ReportFor<VTS_AST_Ns>({0x00, 0x08});
         },
         ""},
        {"VTS_AST_Ns 9",
         [] {
             return ReportFor<VTS_AST_Ns>({0x00, 0x09});
         },
         FailureLine("mNumber_of_audio_streams")},
        {"VTSM_AST_ATR coding 3",
         [] {
             return ReportFor<VTSM_AST_ATR>({0x60, 0, 0, 0, 0, 0, 0, 0});
         },
         ""},
        {"VTSM_AST_ATR coding 4",
         [] {
             return ReportFor<VTSM_AST_ATR>({0x80, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_coding_mode")},
        {"VTSM_AST_ATR coding 1",
         [] {
             return ReportFor<VTSM_AST_ATR>({0x20, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_coding_mode")},
        {"VTSM_AST_ATR coding 5",
         [] {
             return ReportFor<VTSM_AST_ATR>({0xA0, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_coding_mode")},
        {"VTSM_AST_ATR DRC 3",
         [] {
             return ReportFor<VTSM_AST_ATR>({0x00, 0xC0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mQuantization_DRC")},
        {"VTSM_AST_ATR Fs 3",
         [] {
             return ReportFor<VTSM_AST_ATR>({0x00, 0x30, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mFs")},
        {"VTS_AST_ATR 80 02 65 6E 00 01",
         [] {
             return ReportFor<VTS_AST_ATRT::VTS_AST_ATR>({0x80, 0x02, 0x65, 0x6E, 0x00, 0x01, 0, 0});
         },
         ""},
        {"VTS_AST_ATR coding 5",
         [] {
             return ReportFor<VTS_AST_ATRT::VTS_AST_ATR>({0xA0, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_coding_mode")},
        {"VTS_AST_ATR coding 1, type 2",
         [] {
             return ReportFor<VTS_AST_ATRT::VTS_AST_ATR>({0x28, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_coding_mode") + FailureLine("mAudio_type")},
        {"VTS_AST_ATR application mode 3",
         [] {
             return ReportFor<VTS_AST_ATRT::VTS_AST_ATR>({0x03, 0, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mAudio_application_mode")},
        {"VTS_AST_ATR fs 2",
         [] {
             return ReportFor<VTS_AST_ATRT::VTS_AST_ATR>({0x00, 0x20, 0, 0, 0, 0, 0, 0});
         },
         FailureLine("mfs")},
        {"VTSM_SPST_Ns 2",
         [] {
             return ReportFor<VTSM_SPST_Ns>({0x00, 0x02});
         },
         FailureLine("mNumber_of_subpicture_streams")},
        {"VTSM_SPST_ATR coding 1",
         [] {
             return ReportFor<VTSM_SPST_ATR>({0x20, 0, 0, 0, 0, 0});
         },
         FailureLine("mSubpicture_coding_mode")},
        {"VTS_SPST_Ns 32",
         [] {
             return ReportFor<VTS_SPST_Ns>({0x00, 0x20});
         },
         ""},
        {"VTS_SPST_Ns 33",
         [] {
             return ReportFor<VTS_SPST_Ns>({0x00, 0x21});
         },
         FailureLine("mNumber_of_Sub_picture_streams")},
        {"VTS_SPST_ATR_elt coding 1",
         [] {
             return ReportFor<VTS_SPST_ATR_elt>({0x20, 0, 0, 0, 0, 0});
         },
         ""},
        {"VTS_SPST_ATR_elt coding 2, type 2",
         [] {
             return ReportFor<VTS_SPST_ATR_elt>({0x42, 0, 0, 0, 0, 0});
         },
         FailureLine("mSub_picture_coding_mode") + FailureLine("mSub_picture_type")},
        {"VTS_MU_AST_ATR all FF", [] { return ReportFor<VTS_MU_AST_ATRT::VTS_MU_AST_ATR>(Bytes(24, 0xFF)); },
         ""},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.report(), c.expected);
    }
}

TEST(DvdAttributes, FieldsSitAtTheirBitsAndReservedRunsCarryWhatTheyHeld)
{
    const Bytes video = {0x4D, 0x03};
    VTS_V_ATR v;
    UnpackFrom(v, video);
    EXPECT_EQ(v.mVideo_compression_mode.GetValue(), 1u);
    EXPECT_EQ(v.mTV_system.GetValue(), 0u);
    EXPECT_EQ(v.mAspect_ratio.GetValue(), 3u);
    EXPECT_EQ(v.mDisplay_mode.GetValue(), 1u);
    EXPECT_EQ(v.mFilm_camera_mode.GetValue(), 1u);
    std::uint64_t offset = 0;
    EXPECT_TRUE(v.FindMemberOffset(offset, &v.mFilm_camera_mode));
    EXPECT_EQ(offset, 15u);
    VERN other;
    offset = 0;
    EXPECT_FALSE(v.FindMemberOffset(offset, &other.mBook_part_version));
    // The reserved bit read (0x02) goes back out, in the record and in a copy that outlives the bytes.
    EXPECT_EQ(PackBytes(v), video);
    Bytes changing = video;
    VTS_V_ATR bound;
    UnpackFrom(bound, changing);
    const VTS_V_ATR copy = bound;
    changing[0] = 0;
    EXPECT_EQ(PackBytes(const_cast<VTS_V_ATR&>(copy)), video);

    // The menu audio stream with a language where the standard reserves bits, as authoring tools
    // write it: the language type and code come back unchanged.
    const Bytes menuAudio = {0x04, 0xC1, 0x65, 0x6E, 0x00, 0x00, 0x00, 0x00};
    VTSM_AST_ATR audio;
    UnpackFrom(audio, menuAudio);
    EXPECT_EQ(audio.mAudio_coding_mode.GetValue(), 0u);
    EXPECT_EQ(audio.mQuantization_DRC.GetValue(), 3u);
    EXPECT_EQ(audio.mNumber_of_audio_channels.GetValue(), 1u);
    EXPECT_EQ(PackBytes(audio), menuAudio);
    VTSM_AST_ATR assigned;
    assigned = audio;
    EXPECT_EQ(PackBytes(assigned), menuAudio);

    // Built in memory, the same values pack zeros into the reserved runs.
    VTSM_AST_ATR built;
    built.mQuantization_DRC.SetValue(3);
    built.mNumber_of_audio_channels.SetValue(1);
    EXPECT_EQ(PackBytes(built), (Bytes{0x00, 0xC1, 0, 0, 0, 0, 0, 0}));

    const Bytes title = {0x80, 0x02, 0x65, 0x6E, 0x00, 0x01, 0x00, 0x00};
    VTS_AST_ATRT::VTS_AST_ATR stream;
    UnpackFrom(stream, title);
    EXPECT_EQ(stream.mAudio_coding_mode.GetValue(), 4u);
    EXPECT_EQ(stream.mNumber_of_Audio_channels.GetValue(), 2u);
    EXPECT_EQ(stream.mSpecific_code.GetValue(), 0x656Eu);
    EXPECT_EQ(stream.mSpecific_code_extension.GetValue(), 1u);

    const Bytes subpicture = {0x1D, 0xFF, 0x65, 0x6E, 0xFF, 0x00};
    VTS_SPST_ATR_elt sp;
    UnpackFrom(sp, subpicture);
    EXPECT_EQ(sp.mSub_picture_coding_mode.GetValue(), 0u);
    EXPECT_EQ(sp.mSub_picture_type.GetValue(), 1u);
    EXPECT_EQ(sp.mSpecific_code.GetValue(), 0x656Eu);
    EXPECT_EQ(PackBytes(sp), subpicture);

    VTS_MU_AST_ATRT::VTS_MU_AST_ATR mu;
    Bytes muBytes(24);
    muBytes[0] = 0x5A;
    muBytes[8] = 0x11;
    muBytes[23] = 0x77;
    UnpackFrom(mu, muBytes);
    EXPECT_EQ(mu.mAudio_mixed_flag0.GetValue(), 1u);
    EXPECT_EQ(mu.mACH0_mix_mode.GetValue(), 1u);
    EXPECT_EQ(mu.mAudio_channel_contents0.GetValue(), 10u);
    EXPECT_EQ(mu.ma0.GetValue(), 0x11u);
    EXPECT_EQ(mu.mb7.GetValue(), 0x77u);
}

TEST(DvdAttributes, FreshRecordsPackTheirDefaults)
{
    VERN vern;
    EXPECT_EQ(PackBytes(vern), (Bytes{0x00, 0x10}));
    EXPECT_EQ(ValidationText(vern), "");
    VTS_AST_ATRT audio;
    VTS_SPST_ATRT subpictures;
    VTS_MU_AST_ATRT multichannel;
    EXPECT_EQ(audio.mVTS_AST_ATR.size(), 8u);
    EXPECT_EQ(subpictures.mVTS_SPST_ATR.size(), 32u);
    EXPECT_EQ(multichannel.mVTS_MU_AST_ATR.size(), 8u);
    EXPECT_EQ(PackBytes(audio), Bytes(64));
    EXPECT_EQ(PackBytes(subpictures), Bytes(192));
    EXPECT_EQ(PackBytes(multichannel), Bytes(192));
    EXPECT_EQ(ValidationText(audio) + ValidationText(subpictures) + ValidationText(multichannel), "");
    EXPECT_THROW(audio.mVTS_AST_ATR.resize(7), TovinException);
}

TEST(DvdAttributes, TablesPlaceElementsAndReportAnyBadOneOnce)
{
    Bytes bytes(64);
    for (std::size_t k = 0; k < 8; ++k)
        bytes[8 * k + 2] = static_cast<std::uint8_t>(k + 1); // the specific code's high byte
    bytes[16] = 0xA0;                                        // the third stream codes as 5
    VTS_AST_ATRT table;
    EXPECT_EQ(UnpackFrom(table, bytes), 512u);
    for (std::uint64_t k = 0; k < 8; ++k)
        EXPECT_EQ(table.mVTS_AST_ATR[k].mSpecific_code.GetValue(), (k + 1) << 8);
    EXPECT_EQ(ValidationText(table), FailureLine("mAudio_coding_mode"));
    EXPECT_EQ(PackBytes(table), bytes);

    Bytes sp(192);
    for (std::size_t k = 0; k < 32; ++k)
        sp[6 * k + 5] = static_cast<std::uint8_t>(k);
    VTS_SPST_ATRT subpictures;
    UnpackFrom(subpictures, sp);
    for (std::uint64_t k = 0; k < 32; ++k)
        EXPECT_EQ(subpictures.mVTS_SPST_ATR[k].mSpecific_code_extension.GetValue(), k);

    Bytes mu(192);
    for (std::size_t k = 0; k < 8; ++k)
        mu[24 * k + 23] = static_cast<std::uint8_t>(k + 1);
    VTS_MU_AST_ATRT multichannel;
    UnpackFrom(multichannel, mu);
    for (std::uint64_t k = 0; k < 8; ++k)
        EXPECT_EQ(multichannel.mVTS_MU_AST_ATR[k].mb7.GetValue(), k + 1);
}

TEST(DvdAttributes, DumpsHaveTheirLinesAndOffsets)
{
    VERN vern;
    EXPECT_EQ(DumpText(vern), "0/0 8/1 m_padding0: (8 reserved bits)\n8/1 8/1 mBook_part_version: 16\n");
    EXPECT_EQ(DumpText(vern, 2).substr(0, 9), "        0");

    VTS_AST_ATRT::VTS_AST_ATR stream;
    const std::string streamDump = DumpText(stream);
    EXPECT_EQ(LineCount(streamDump), 17u);
    EXPECT_NE(streamDump.find("63/7 1/0 mSolo_Duet: 0\n"), std::string::npos);
    EXPECT_NE(streamDump.find("56/7 1/0 m_padding14: (1 reserved bits)\n"), std::string::npos);

    VTS_MU_AST_ATRT::VTS_MU_AST_ATR mu;
    const std::string muDump = DumpText(mu);
    EXPECT_EQ(LineCount(muDump), 40u);
    EXPECT_NE(muDump.find("64/8 8/1 ma0: 0\n"), std::string::npos);
    EXPECT_NE(muDump.find("184/23 8/1 mb7: 0\n"), std::string::npos);

    VTS_AST_ATRT audio;
    VTS_SPST_ATRT subpictures;
    VTS_MU_AST_ATRT multichannel;
    const std::string audioDump = DumpText(audio);
    EXPECT_EQ(LineCount(audioDump), 139u);
    EXPECT_EQ(audioDump.substr(0, 32), "0/0 512/64 mVTS_AST_ATR: \n{\n    ");
    EXPECT_EQ(LineCount(DumpText(subpictures)), 227u);
    EXPECT_EQ(LineCount(DumpText(multichannel)), 323u);
}

} // namespace
