/*
 * Checks the title set information file against independent readers and against its own bytes.
 * Authored NTSC and PAL trees are read into SD_VTSI, and the View functions flatten the result
 * into a map of names to text that is compared with a dump made through libdvdread; lsdvd is the
 * second witness for times, chapters and cells. Other tests pack the tables back, or patch the
 * file's bytes with Put16 and Put32 and expect either agreement or an exception. The last tests
 * build tables in memory to check defaults, counts, placement and the entry counts derived from
 * end addresses.
 */
#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace DvdBitPacker;
using namespace dvdtest;
using View = std::map<std::string, std::string>;

// Table addresses in the file's first record count sectors, so they are multiplied by this to get
// byte offsets. Addresses inside a table count bytes.
constexpr std::size_t kSector = 2048;

std::string Str(std::uint64_t value)
{
    return std::to_string(value);
}

// The first byte is the most significant: 0x01, 0x02 gives 258. Beyond eight bytes the earliest
// ones are shifted out.
std::uint64_t BigEndian(const Bytes& bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

// Sixteen zero-padded digits and the terminator fill the 17 characters. The fixed width matters
// because commands are compared as text.
std::string Hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Our records in libdvdread's terms. Where libdvdread cuts a byte otherwise than the format, or
// names what the format reserves, the value is taken from the bytes our record packs.
void ViewVideo(View& v, const std::string& p, bitpacker::BitPacker& record, SD_VTS_Common::VideoAttributes& a)
{
    // `record` and `a` are passed the same object: one gives access to the packed bytes, the other
    // to the named fields.
    const Bytes b = PackBytes(record);
    v[p + ".mpeg_version"] = Str(a.mVideo_compression_mode.GetValue());
    v[p + ".video_format"] = Str(a.mTV_system.GetValue());
    v[p + ".display_aspect_ratio"] = Str(a.mAspect_ratio.GetValue());
    v[p + ".permitted_df"] = Str(a.mDisplay_mode.GetValue());
    v[p + ".line21_cc_1"] = Str(a.mLine_21_switch_1.GetValue());
    v[p + ".line21_cc_2"] = Str(a.mLine_21_switch_2.GetValue());
    // Picture size is read as bits 3 and 2 of the second byte, with the letterbox bit below it and
    // the film bit lowest.
    v[p + ".picture_size"] = Str((b[1] >> 2) & 3);
    v[p + ".letterboxed"] = Str((b[1] >> 1) & 1);
    v[p + ".film_mode"] = Str(b[1] & 1);
}

// Cuts the values straight from the bytes. Callers then overwrite some of these keys with the
// record's own field values, so for those keys it is the field that gets compared.
void ViewAudioBytes(View& v, const std::string& p, const Bytes& b)
{
    v[p + ".audio_format"] = Str(b[0] >> 5);
    v[p + ".multichannel_extension"] = Str((b[0] >> 4) & 1);
    v[p + ".lang_type"] = Str((b[0] >> 2) & 3);
    v[p + ".application_mode"] = Str(b[0] & 3);
    v[p + ".quantization"] = Str(b[1] >> 6);
    v[p + ".sample_frequency"] = Str((b[1] >> 4) & 3);
    v[p + ".channels"] = Str(b[1] & 7);
    // The two bytes form one number: 'e', 'n' is 0x65, 0x6E, or 25966.
    v[p + ".lang_code"] = Str(b[2] << 8 | b[3]);
    v[p + ".lang_extension"] = Str(b[4]);
    v[p + ".code_extension"] = Str(b[5]);
}

void ViewSubpictureBytes(View& v, const std::string& p, const Bytes& b)
{
    v[p + ".code_mode"] = Str(b[0] >> 5);
    v[p + ".type"] = Str(b[0] & 3);
    v[p + ".lang_code"] = Str(b[2] << 8 | b[3]);
    v[p + ".lang_extension"] = Str(b[4]);
    v[p + ".code_extension"] = Str(b[5]);
}

// Times are compared as undecoded bytes: 23 minutes is stored as 0x23 and appears as 35, and the
// last byte still contains the flag beside the frame digits.
void ViewTime(View& v, const std::string& p, SD_PGCI::C_PBTM& time)
{
    const Bytes b = PackBytes(time);
    v[p + ".hour"] = Str(b[0]);
    v[p + ".minute"] = Str(b[1]);
    v[p + ".second"] = Str(b[2]);
    v[p + ".frame_u"] = Str(b[3]);
}

// Adds a chain under the prefix `p`. Header values go in unconditionally, but a table's entries
// only if its start address is not 0; an absent table therefore leaves its keys out, and the
// comparison reports them if libdvdread has them.
void ViewChain(View& v, const std::string& p, SD_PGCI& chain)
{
    SD_PGCI::PGC_GI& gi = chain.mPGC_GI;
    v[p + ".nr_of_programs"] = Str(gi.mPGC_CNT.mnumber_of_programs.GetValue());
    v[p + ".nr_of_cells"] = Str(gi.mPGC_CNT.mnumber_of_cells.GetValue());
    ViewTime(v, p + ".playback_time", gi.mPGC_PB_TM);
    v[p + ".prohibited_ops.title_or_time_play"] = Str(gi.mPGC_UOP_CTL.mUOP0.GetValue());
    v[p + ".prohibited_ops.video_pres_mode_change"] = Str(gi.mPGC_UOP_CTL.mUOP24.GetValue());
    // Control entries are numbered from 0, while palette entries and the table entries below are
    // numbered from 1. The numbers are part of the keys, so they must match those of the dump.
    for (std::uint64_t k = 0; k < 8; ++k)
        v[p + ".audio_control." + Str(k)] = Str(BigEndian(PackBytes(gi.mPGC_AST_CTLT[k])));
    for (std::uint64_t k = 0; k < 32; ++k)
        v[p + ".subp_control." + Str(k)] = Str(BigEndian(PackBytes(gi.mPGC_SPST_CTLT[k])));
    v[p + ".next_pgc_nr"] = Str(gi.mPGC_NV_CTL.mnext_PGCN.GetValue());
    v[p + ".prev_pgc_nr"] = Str(gi.mPGC_NV_CTL.mprevious_PGCN.GetValue());
    v[p + ".goup_pgc_nr"] = Str(gi.mPGC_NV_CTL.mgoup_PGCN.GetValue());
    v[p + ".pg_playback_mode"] = Str(gi.mPGC_NV_CTL.mPG_playback_mode.GetValue());
    v[p + ".still_time"] = Str(gi.mPGC_NV_CTL.mstill_time_value.GetValue());
    for (std::uint64_t c = 1; c <= 16; ++c)
        v[p + ".palette." + Str(c)] = Str(BigEndian(PackBytes(gi.mPGC_SP_PLT[c])));
    v[p + ".command_tbl_offset"] = Str(gi.mPGC_CMDT_SA.GetValue());
    v[p + ".program_map_offset"] = Str(gi.mPGC_PGMAP_SA.GetValue());
    v[p + ".cell_playback_offset"] = Str(gi.mC_PBIT_SA.GetValue());
    v[p + ".cell_position_offset"] = Str(gi.mC_POSIT_SA.GetValue());
    // Start address 0 means there is no command table, and then its counts are left out too.
    if (gi.mPGC_CMDT_SA.GetValue() != 0) {
        SD_PGCI::PGC_CMDT& t = chain.mPGC_CMDT;
        v[p + ".nr_of_pre"] = Str(t.mPGC_CMDTI.mPRE_CMD_N.GetValue());
        v[p + ".nr_of_post"] = Str(t.mPGC_CMDTI.mPOST_CMD_N.GetValue());
        v[p + ".nr_of_cell"] = Str(t.mPGC_CMDTI.mC_CMD_N.GetValue());
        v[p + ".command_last_byte"] = Str(t.mPGC_CMDTI.mPGC_CMDT_EA.GetValue());
        for (std::uint64_t i = 1; i <= t.mPRE_CMD.size(); ++i)
            v[p + ".pre." + Str(i)] = Hex(t.mPRE_CMD[i].mcmd.GetValue());
        for (std::uint64_t i = 1; i <= t.mPOST_CMD.size(); ++i)
            v[p + ".post." + Str(i)] = Hex(t.mPOST_CMD[i].mcmd.GetValue());
        for (std::uint64_t i = 1; i <= t.mC_CMD.size(); ++i)
            v[p + ".cell_cmd." + Str(i)] = Hex(t.mC_CMD[i].mcmd.GetValue());
    }
    if (gi.mPGC_PGMAP_SA.GetValue() != 0)
        for (std::uint64_t i = 1; i <= chain.mPGC_PGMAP.mEN_CN.size(); ++i)
            v[p + ".program." + Str(i)] = Str(chain.mPGC_PGMAP.mEN_CN[i].mentry_cell_number.GetValue());
    if (gi.mC_PBIT_SA.GetValue() != 0)
        for (std::uint64_t i = 1; i <= chain.mC_PBIT.mC_PBI.size(); ++i) {
            SD_PGCI::C_PBI& cell = chain.mC_PBIT.mC_PBI[i];
            SD_PGCI::C_PBI::C_CAT& cat = cell.mC_CAT;
            // The playback and position tables both write under this cell prefix, so one cell's
            // keys come from two tables.
            const std::string c = p + ".cell." + Str(i);
            v[c + ".block_mode"] = Str(cat.mcell_block_mode.GetValue());
            v[c + ".block_type"] = Str(cat.mcell_block_type.GetValue());
            v[c + ".seamless_play"] = Str(cat.mseamless_play_flag.GetValue());
            v[c + ".interleaved"] = Str(cat.minterleaved_allocation_flag.GetValue());
            v[c + ".stc_discontinuity"] = Str(cat.mSTC_discontinuity_flag.GetValue());
            v[c + ".seamless_angle"] = Str(cat.mseamless_angle_change_flag.GetValue());
            v[c + ".playback_mode"] = Str(cat.mcell_playback_mode.GetValue());
            v[c + ".restricted"] = Str(cat.maccess_restriction_flag.GetValue());
            v[c + ".cell_type"] = Str(cat.mcell_type.GetValue());
            v[c + ".still_time"] = Str(cat.mcell_still_time.GetValue());
            v[c + ".cell_cmd_nr"] = Str(cat.mcell_command_number.GetValue());
            ViewTime(v, c + ".playback_time", cell.mC_PBTM);
            v[c + ".first_sector"] = Str(cell.mC_FVOBU_SA.GetValue());
            v[c + ".first_ilvu_end_sector"] = Str(cell.mC_FILVU_EA.GetValue());
            v[c + ".last_vobu_start_sector"] = Str(cell.mC_LVOBU_SA.GetValue());
            v[c + ".last_sector"] = Str(cell.mC_LVOBU_EA.GetValue());
        }
    if (gi.mC_POSIT_SA.GetValue() != 0)
        for (std::uint64_t i = 1; i <= chain.mC_POSIT.mC_POSI.size(); ++i) {
            v[p + ".cell." + Str(i) + ".vob_id_nr"] = Str(chain.mC_POSIT.mC_POSI[i].mC_VOB_IDN.GetValue());
            v[p + ".cell." + Str(i) + ".cell_nr"] = Str(chain.mC_POSIT.mC_POSI[i].mC_IDN.GetValue());
        }
}

// Flattens the whole title set. The records are taken by non-const reference because packing and
// field access need it.
View ViewTitleSet(SD_VTSI& vtsi)
{
    View v;
    SD_VTSI::VTSI_MAT& m = vtsi.mVTSI_MAT;
    v["vts_identifier"] = m.mVTS_ID.GetText();
    v["vts_last_sector"] = Str(m.mVTS_EA.GetValue());
    v["vtsi_last_sector"] = Str(m.mVTSI_EA.GetValue());
    v["specification_version"] = Str(m.mVERN.mBook_part_version.GetValue());
    // The category is compared as a single number made of its packed bytes.
    v["vts_category"] = Str(BigEndian(PackBytes(m.mVTS_CAT)));
    v["vtsi_last_byte"] = Str(m.mVTSI_MAT_EA.GetValue());
    v["vtsm_vobs"] = Str(m.mVTSM_VOBS_SA.GetValue());
    v["vtstt_vobs"] = Str(m.mVTSTT_VOBS_SA.GetValue());
    v["vts_ptt_srpt"] = Str(m.mVTS_PTT_SRPT_SA.GetValue());
    v["vts_pgcit"] = Str(m.mVTS_PGCIT_SA.GetValue());
    v["vtsm_pgci_ut"] = Str(m.mVTSM_PGCI_UT_SA.GetValue());
    v["vts_tmapt"] = Str(m.mVTS_TMAPT_SA.GetValue());
    v["vtsm_c_adt"] = Str(m.mVTSM_C_ADT_SA.GetValue());
    v["vtsm_vobu_admap"] = Str(m.mVTSM_VOBU_ADMAP_SA.GetValue());
    v["vts_c_adt"] = Str(m.mVTS_C_ADT_SA.GetValue());
    v["vts_vobu_admap"] = Str(m.mVTS_VOBU_ADMAP_SA.GetValue());
    ViewVideo(v, "vtsm_video_attr", m.mVTSM_V_ATR, m.mVTSM_V_ATR);
    // The stream count is the second byte of the packed record; the first is left out of the
    // comparison.
    v["nr_of_vtsm_audio_streams"] = Str(PackBytes(m.mVTSM_AST_Ns)[1]);
    ViewAudioBytes(v, "vtsm_audio_attr", PackBytes(m.mVTSM_AST_ATR));
    // These assignments must follow ViewAudioBytes, or the values cut from the bytes would replace
    // the field values. The language keys are left as cut from the bytes.
    v["vtsm_audio_attr.audio_format"] = Str(m.mVTSM_AST_ATR.mAudio_coding_mode.GetValue());
    v["vtsm_audio_attr.quantization"] = Str(m.mVTSM_AST_ATR.mQuantization_DRC.GetValue());
    v["vtsm_audio_attr.sample_frequency"] = Str(m.mVTSM_AST_ATR.mFs.GetValue());
    v["vtsm_audio_attr.channels"] = Str(m.mVTSM_AST_ATR.mNumber_of_audio_channels.GetValue());
    v["nr_of_vtsm_subp_streams"] = Str(PackBytes(m.mVTSM_SPST_Ns)[1]);
    ViewSubpictureBytes(v, "vtsm_subp_attr", PackBytes(m.mVTSM_SPST_ATR));
    v["vtsm_subp_attr.code_mode"] = Str(m.mVTSM_SPST_ATR.mSubpicture_coding_mode.GetValue());
    ViewVideo(v, "vts_video_attr", m.mVTS_V_ATR, m.mVTS_V_ATR);
    v["nr_of_vts_audio_streams"] = Str(PackBytes(m.mVTS_AST_Ns)[1]);
    // All eight audio slots are listed whatever the stream count says, and the 32 sub-picture
    // slots below likewise.
    for (std::uint64_t k = 0; k < 8; ++k) {
        SD_VTS_Common::VTS_AST_ATRT::VTS_AST_ATR& a = m.mVTS_AST_ATRT.mVTS_AST_ATR[k];
        const std::string p = "vts_audio_attr." + Str(k);
        ViewAudioBytes(v, p, PackBytes(a));
        v[p + ".audio_format"] = Str(a.mAudio_coding_mode.GetValue());
        v[p + ".multichannel_extension"] = Str(a.mMultichannel_extension.GetValue());
        v[p + ".lang_type"] = Str(a.mAudio_type.GetValue());
        v[p + ".application_mode"] = Str(a.mAudio_application_mode.GetValue());
        v[p + ".quantization"] = Str(a.mQuantization_DRC.GetValue());
        v[p + ".sample_frequency"] = Str(a.mfs.GetValue());
        v[p + ".channels"] = Str(a.mNumber_of_Audio_channels.GetValue());
        v[p + ".lang_code"] = Str(a.mSpecific_code.GetValue());
        v[p + ".code_extension"] = Str(a.mSpecific_code_extension.GetValue());
    }
    v["nr_of_vts_subp_streams"] = Str(PackBytes(m.mVTS_SPST_Ns)[1]);
    for (std::uint64_t k = 0; k < 32; ++k) {
        SD_VTS_Common::VTS_SPST_ATR_elt& s = m.mVTS_SPST_ATRT.mVTS_SPST_ATR[k];
        const std::string p = "vts_subp_attr." + Str(k);
        ViewSubpictureBytes(v, p, PackBytes(s));
        v[p + ".code_mode"] = Str(s.mSub_picture_coding_mode.GetValue());
        v[p + ".type"] = Str(s.mSub_picture_type.GetValue());
        v[p + ".lang_code"] = Str(s.mSpecific_code.GetValue());
        v[p + ".code_extension"] = Str(s.mSpecific_code_extension.GetValue());
    }
    SD_VTSI::VTS_PGCIT& t = vtsi.mVTS_PGCIT;
    v["vts_pgcit.nr_of_pgci_srp"] = Str(t.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue());
    v["vts_pgcit.last_byte"] = Str(t.mVTS_PGCITI.mVTS_PGCIT_EA.GetValue());
    // Pointer and chain with the same index belong together, so the chain array must be at least
    // as long as the pointer array.
    for (std::uint64_t i = 1; i <= t.mVTS_PGCI_SRP.size(); ++i) {
        SD_VTSI::VTS_PGCIT::VTS_PGCI_SRP& srp = t.mVTS_PGCI_SRP[i];
        const std::string p = "srp." + Str(i);
        v[p + ".entry_id"] = Str(PackBytes(srp.mVTS_PGC_CAT)[0]);
        v[p + ".block_mode"] = Str(srp.mVTS_PGC_CAT.mBlock_mode.GetValue());
        v[p + ".block_type"] = Str(srp.mVTS_PGC_CAT.mBlock_type.GetValue());
        v[p + ".ptl_id_mask"] = Str(srp.mVTS_PGC_CAT.mPTL_ID_FLD.GetValue());
        v[p + ".pgc_start_byte"] = Str(srp.mVTS_PGCI_SA.GetValue());
        ViewChain(v, "pgc." + Str(i), t.mVTS_PGCI[i]);
    }
    SD_VTSI::VTS_C_ADT& c = vtsi.mVTS_C_ADT;
    v["vts_c_adt.nr_of_vobs"] = Str(c.mVTS_C_ADTI.mVTS_VOB_Ns.GetValue());
    v["vts_c_adt.last_byte"] = Str(c.mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue());
    // The header's count is of video objects, not of entries, so the number of entries comes from
    // the array.
    v["vts_c_adt.entries"] = Str(c.mVTS_CPI.size());
    for (std::uint64_t i = 1; i <= c.mVTS_CPI.size(); ++i) {
        const std::string p = "vts_c_adt." + Str(i);
        v[p + ".vob_id"] = Str(c.mVTS_CPI[i].mVTS_VOB_IDN.GetValue());
        v[p + ".cell_id"] = Str(c.mVTS_CPI[i].mVTS_C_IDN.GetValue());
        v[p + ".start_sector"] = Str(c.mVTS_CPI[i].mVTS_CP_SA.GetValue());
        v[p + ".last_sector"] = Str(c.mVTS_CPI[i].mVTS_CP_EA.GetValue());
    }
    return v;
}

// Goes through their keys only: a name that just our view has is ignored, while one that just
// theirs has is a failure.
void ExpectAgreesWithLibdvdread(const View& ours, const View& theirs)
{
    // If the dump failed, the map would be nearly empty and the loop below would find nothing to
    // complain about. The minimum size turns that into a failure.
    ASSERT_GT(theirs.size(), 100u) << "libdvdread refused the file";
    std::size_t differences = 0;
    for (const auto& [key, value] : theirs) {
        const auto found = ours.find(key);
        if (found == ours.end()) {
            ADD_FAILURE() << "no " << key;
        } else if (found->second != value) {
            ADD_FAILURE() << key << ": ours " << found->second << ", libdvdread " << value;
        } else {
            // Equal values skip the counter, which therefore counts missing and differing keys
            // alike. The comparison stops at the 21st to keep the log readable.
            continue;
        }
        if (++differences > 20)
            return;
    }
}

// The stream lives only inside this call, and the title set is returned by value after reading.
// Reading errors leave as exceptions, which the damage tests rely on.
SD_VTSI ReadTitleSet(const Bytes& file)
{
    ByteStream stream(file);
    SD_VTSI vtsi;
    vtsi.Read(stream);
    return vtsi;
}

// A copy of a tree's VIDEO_TS whose first title set information file (and its backup) is `ifo`.
std::filesystem::path PatchedTree(const DvdTree& tree, const Bytes& ifo, const std::string& name)
{
    // The caller owns the new folder and has to delete it; RemoveFolder does that.
    const std::filesystem::path root = testsupport::MakeUniqueTempFolder("qs_dvd_patch_" + name);
    std::filesystem::create_directory(root / "VIDEO_TS");
    for (const char* file : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"})
        std::filesystem::copy_file(tree.videoTs / file, root / "VIDEO_TS" / file);
    // The backup gets the same bytes, so a reader that turns to it sees the patched content as
    // well.
    for (const char* file : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
        std::ofstream out(root / "VIDEO_TS" / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ifo.data()), static_cast<std::streamsize>(ifo.size()));
    }
    return root;
}

// Deletes the folder when it goes out of scope, also when an exception ends the test early. It
// should not be copied, since each copy would delete the same folder.
struct RemoveFolder
{
    std::filesystem::path path;
    ~RemoveFolder()
    {
        // The overload with an error code keeps a failed deletion from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const DvdTree& Tree(bool ntsc)
{
    return ntsc ? NtscMenuTree() : PalTitleTree();
}

// The main comparison, run for both television systems, followed by facts about each tree that
// later tests build on, such as two chains in the NTSC file.
TEST(DvdTitleSet, AuthoredTreesAgreeWithLibdvdread)
{
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const DvdTree& tree = Tree(ntsc);
        const Bytes file = tree.ReadFile("VTS_01_0.IFO");
        SD_VTSI vtsi = ReadTitleSet(file);
        ExpectAgreesWithLibdvdread(ViewTitleSet(vtsi), DvdReadDump(tree.root, 1));
        // The backup reads the same.
        SD_VTSI backup = ReadTitleSet(tree.ReadFile("VTS_01_0.BUP"));
        EXPECT_EQ(ViewTitleSet(backup), ViewTitleSet(vtsi));
    }
    SD_VTSI ntsc = ReadTitleSet(NtscMenuTree().ReadFile("VTS_01_0.IFO"));
    // The expected report is exact: one quantization failure in the NTSC file's first record and
    // nothing else. Any further field that starts to fail breaks this line.
    EXPECT_EQ(ValidationText(ntsc.mVTSI_MAT), FailureLine("mQuantization_DRC"));
    EXPECT_EQ(ValidationText(ntsc.mVTS_PGCIT) + ValidationText(ntsc.mVTS_C_ADT), "");
    EXPECT_EQ(ntsc.mVTS_PGCIT.mVTS_PGCI.size(), 2u);
    // Flag 3 marks the NTSC times and flag 1 the PAL times, which is what Length uses to choose
    // the frame rate.
    EXPECT_EQ(ntsc.mVTS_PGCIT.mVTS_PGCI[1].mC_PBIT.mC_PBI[1].mC_PBTM.mtc_flag.GetValue(), 3u);

    SD_VTSI pal = ReadTitleSet(PalTitleTree().ReadFile("VTS_01_0.IFO"));
    // The PAL tree has no menu video, so its start address is 0.
    EXPECT_EQ(pal.mVTSI_MAT.mVTSM_VOBS_SA.GetValue(), 0u);
    EXPECT_EQ(pal.mVTS_PGCIT.mVTS_PGCI[1].mPGC_GI.mPGC_PB_TM.mtc_flag.GetValue(), 1u);
    EXPECT_EQ(pal.mVTS_PGCIT.mVTS_PGCI[1].mC_PBIT.mC_PBI[1].mC_PBTM.mtc_flag.GetValue(), 1u);
    EXPECT_EQ(ValidationText(pal.mVTSI_MAT) + ValidationText(pal.mVTS_PGCIT), "");
}

// Each table of the file, read or unpacked, packs to the file's bytes; so do copies.
void ExpectPacksToItsBytes(const Bytes& file)
{
    SD_VTSI vtsi = ReadTitleSet(file);
    // Widened to size_t before multiplying, so that a large sector number does not overflow 32
    // bits.
    const std::size_t pgcit = std::size_t{vtsi.mVTSI_MAT.mVTS_PGCIT_SA.GetValue()} * kSector;
    const std::size_t cadt = std::size_t{vtsi.mVTSI_MAT.mVTS_C_ADT_SA.GetValue()} * kSector;
    // The end address names the last byte, so the length is one more.
    const std::size_t pgcitBytes = vtsi.mVTS_PGCIT.mVTS_PGCITI.mVTS_PGCIT_EA.GetValue() + 1u;
    const std::size_t cadtBytes = vtsi.mVTS_C_ADT.mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue() + 1u;
    const Bytes mat = Slice(file, 0, kSector);
    const Bytes table = Slice(file, pgcit, pgcitBytes);
    const Bytes cells = Slice(file, cadt, cadtBytes);

    // The copy goes through the same checks as the original, which shows that copying keeps the
    // layout of each table.
    SD_VTSI copy(vtsi);
    for (SD_VTSI* read : {&vtsi, &copy}) {
        EXPECT_EQ(PackBytes(read->mVTSI_MAT), mat);
        EXPECT_EQ(PackBytes(read->mVTS_PGCIT), table);
        EXPECT_EQ(PackBytes(read->mVTS_C_ADT), cells);
    }
    SD_VTSI::VTSI_MAT unpackedMat;
    UnpackFrom(unpackedMat, mat);
    EXPECT_EQ(PackBytes(unpackedMat), mat);
    SD_VTSI::VTS_PGCIT unpackedTable;
    // The cursor must end exactly behind the table, so the chains and everything between them are
    // accounted for.
    EXPECT_EQ(UnpackFrom(unpackedTable, table), table.size() * 8);
    EXPECT_EQ(PackBytes(unpackedTable), table);
    SD_VTSI::VTS_PGCIT tableCopy(unpackedTable);
    EXPECT_EQ(PackBytes(tableCopy), table);
    SD_VTSI::VTS_C_ADT unpackedCells;
    UnpackFrom(unpackedCells, cells);
    EXPECT_EQ(PackBytes(unpackedCells), cells);
    for (std::uint64_t i = 1; i <= unpackedTable.mVTS_PGCI.size(); ++i) {
        // A chain's start address counts from the start of the table, which is also where `table`
        // begins, so it serves directly as an index.
        const std::size_t at = unpackedTable.mVTS_PGCI_SRP[i].mVTS_PGCI_SA.GetValue();
        SD_PGCI& chain = unpackedTable.mVTS_PGCI[i];
        const Bytes chainBytes = PackBytes(chain);
        EXPECT_EQ(chainBytes, Slice(table, at, chainBytes.size())) << "chain " << i;
        // The planner finds cell categories by their offsets in the table.
        std::uint64_t offset = 0;
        ASSERT_TRUE(unpackedTable.FindMemberOffset(offset, &chain.mC_PBIT.mC_PBI[1].mC_CAT));
        // The category is the first field of a cell record, so cell 1's category begins where the
        // playback table does: the chain's start plus the table's start within it, in bits.
        EXPECT_EQ(offset, (at + chain.mPGC_GI.mC_PBIT_SA.GetValue()) * 8);
    }
}

TEST(DvdTitleSet, TablesPackBackToTheFilesBytes)
{
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        ExpectPacksToItsBytes(Tree(ntsc).ReadFile("VTS_01_0.IFO"));
    }
    // The menu audio stream's language where the standard reserves bits survives a rewrite.
    const Bytes file = NtscMenuTree().ReadFile("VTS_01_0.IFO");
    SD_VTSI vtsi = ReadTitleSet(file);
    // The menu audio attributes start at byte 260. Their language code is at 262 and 263.
    EXPECT_EQ(Slice(PackBytes(vtsi.mVTSI_MAT), 260, 4), Slice(file, 260, 4));
    // Confirms that the fixture has a language there; with zeros the comparison above would prove
    // little.
    EXPECT_EQ(Slice(file, 262, 2), (Bytes{'e', 'n'}));
}

// Checks the helper program itself, which the other comparisons depend on: the sector and size it
// reports must lead to the same bytes in the image as in the folder.
TEST(DvdTitleSet, TheLibdvdreadHelperFindsFilesInAUdfImage)
{
    const DvdTree& tree = NtscMenuTree();
    const std::filesystem::path image = tree.root.parent_path() / "ntsc.iso";
    // The image is kept beside the tree and built only if it is not there yet.
    if (!std::filesystem::exists(image))
        RunCapture("genisoimage -quiet -dvd-video -V DVDTEST -o '" + image.string() + "' '" + tree.root.string() +
                   "' 2>&1");
    const std::string output = RunCapture("'" + DvdReadDumpProgram() + "' '" + image.string() +
                                          "' udf /VIDEO_TS/VTS_01_0.IFO /VIDEO_TS/NONE.IFO 2>/dev/null");
    std::smatch sector;
    // ASSERT rather than EXPECT, because the captured sector number is used further down.
    ASSERT_TRUE(std::regex_search(output, sector, std::regex(R"(udf\./VIDEO_TS/VTS_01_0\.IFO\.sector=(\d+))")));
    const Bytes ifo = tree.ReadFile("VTS_01_0.IFO");
    EXPECT_NE(output.find("udf./VIDEO_TS/VTS_01_0.IFO.size=" + Str(ifo.size()) + "\n"), std::string::npos);
    // A file that does not exist is reported with sector 0, not with an error.
    EXPECT_NE(output.find("udf./VIDEO_TS/NONE.IFO.sector=0\n"), std::string::npos);
    std::ifstream in(image, std::ios::binary);
    // The sector number times 2048 gives the file's offset in the image.
    in.seekg(static_cast<std::streamoff>(std::stoull(sector[1]) * kSector));
    Bytes atSector(ifo.size());
    in.read(reinterpret_cast<char*>(atSector.data()), static_cast<std::streamsize>(atSector.size()));
    EXPECT_EQ(atSector, ifo);
    // The title set reads from the image as from the folder.
    EXPECT_EQ(DvdReadDump(image, 1), DvdReadDump(tree.root, 1));
}

// A stream that cannot tell how many bytes it still holds.
class UnsizedStream : public ByteStream
{
public:
    using ByteStream::ByteStream;
    // With 0 remaining, the reader gets no advance hint of how much data follows. Reads themselves
    // still work and still come back short at the end.
    std::uint64_t GetRemaining() override { return 0; }
};

// The result must not depend on whether the stream can report its remaining length; only the way
// to it may differ.
TEST(DvdTitleSet, StreamsWithoutALengthReadTheSameAndGrowOnlyAsBytesArrive)
{
    const Bytes file = NtscMenuTree().ReadFile("VTS_01_0.IFO");
    SD_VTSI sized = ReadTitleSet(file);
    const std::size_t at = std::size_t{sized.mVTSI_MAT.mVTS_PGCIT_SA.GetValue()} * kSector;
    UnsizedStream stream(file);
    SD_VTSI unsized;
    unsized.Read(stream);
    EXPECT_EQ(ViewTitleSet(unsized), ViewTitleSet(sized));
    EXPECT_EQ(PackBytes(unsized.mVTS_PGCIT), PackBytes(sized.mVTS_PGCIT));
    // The cell address table is the last thing read, so the stream must stop right behind its
    // final byte.
    EXPECT_EQ(stream.GetReadPosition(), std::size_t{sized.mVTSI_MAT.mVTS_C_ADT_SA.GetValue()} * kSector +
                                            sized.mVTS_C_ADT.mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue() + 1);

    Bytes damaged = file;
    // The table's first two bytes are its pointer count. 0xFFFF promises 65535 pointers that the
    // table has no room for, and reading must end in an exception.
    damaged[at] = 0xFF;
    damaged[at + 1] = 0xFF;
    UnsizedStream damagedStream(damaged);
    SD_VTSI refused;
    EXPECT_THROW(refused.Read(damagedStream), TovinException);
}

// lsdvd's lengths, from the times as we decode them.
std::string Length(SD_PGCI::C_PBTM& time)
{
    // Flag 1 counts 25 frames a second, and any other flag is taken as 29.97.
    const double fps = time.mtc_flag.GetValue() == 1 ? 25.0 : 29.97;
    long ms = ((time.mhour.GetValue() * 60L + time.mminute.GetValue()) * 60 + time.msecond.GetValue()) * 1000;
    // The fraction is cut off, not rounded: 12 frames at 25 give 480 ms, and 15 frames at 29.97
    // give 500.5 and become 500.
    ms += static_cast<long>(time.mframe.GetValue() * 1000.0 / fps);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// Turns the text of Length back into a number: "01:02:03.480" becomes 3723480. Text that does not
// parse leaves the remaining parts at 0.
long Milliseconds(const std::string& length)
{
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(length.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
    return ((h * 60L + m) * 60 + s) * 1000 + ms;
}

// Writes the lines lsdvd should print for each title, chapters first and then cells, and compares
// them with its real output.
TEST(DvdTitleSet, LsdvdAgreesOnCellsChaptersAndLengths)
{
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const DvdTree& tree = Tree(ntsc);
        SD_VTSI vtsi = ReadTitleSet(tree.ReadFile("VTS_01_0.IFO"));
        std::ostringstream expected;
        for (std::uint64_t title = 1; title <= vtsi.mVTS_PGCIT.mVTS_PGCI.size(); ++title) {
            SD_PGCI& chain = vtsi.mVTS_PGCIT.mVTS_PGCI[title];
            const std::uint64_t programs = chain.mPGC_PGMAP.mEN_CN.size();
            const std::uint64_t cells = chain.mC_PBIT.mC_PBI.size();
            expected << "Title: " << (title < 10 ? "0" : "") << title
                     << ", Length: " << Length(chain.mPGC_GI.mPGC_PB_TM) << "\n";
            for (std::uint64_t p = 1; p <= programs; ++p) {
                const std::uint64_t first = chain.mPGC_PGMAP.mEN_CN[p].mentry_cell_number.GetValue();
                // A program runs up to the next one's entry cell, and the last one to the end of
                // the chain. With entries 1 and 4 in a chain of 5 cells, the programs cover cells
                // 1 to 3 and 4 to 5.
                const std::uint64_t next =
                    p < programs ? chain.mPGC_PGMAP.mEN_CN[p + 1].mentry_cell_number.GetValue() : cells + 1;
                // Each cell is cut to whole milliseconds before adding, so a chapter's sum carries
                // the truncation of its cells.
                long ms = 0;
                for (std::uint64_t c = first; c < next; ++c)
                    ms += Milliseconds(Length(chain.mC_PBIT.mC_PBI[c].mC_PBTM));
                char line[96];
                std::snprintf(line, sizeof line,
                              "Chapter: %02llu, Length: %02ld:%02ld:%02ld.%03ld, Start Cell: %02llu\n",
                              static_cast<unsigned long long>(p), ms / 3600000, ms / 60000 % 60,
                              ms / 1000 % 60, ms % 1000, static_cast<unsigned long long>(first));
                expected << line;
            }
            for (std::uint64_t c = 1; c <= cells; ++c)
                expected << "Cell: " << (c < 10 ? "0" : "") << c
                         << ", Length: " << Length(chain.mC_PBIT.mC_PBI[c].mC_PBTM) << "\n";
        }
        const std::string output = RunCapture("lsdvd -x '" + tree.root.string() + "' 2>/dev/null");
        std::ostringstream actual;
        // The capture keeps only the compared part of a line; leading blanks and whatever lsdvd
        // prints after it are dropped.
        const std::regex wanted(
            R"(^\s*(Title: \d+, Length: [0-9:.]+|Chapter: .*Start Cell: \d+|Cell: \d+, Length: [0-9:.]+))");
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_search(line, match, wanted))
                actual << match[1] << "\n";
        }
        EXPECT_EQ(actual.str(), expected.str());
        // Makes sure there was something to compare: the NTSC tree must show a third cell and the
        // PAL tree a second.
        EXPECT_NE(expected.str().find(ntsc ? "Cell: 03" : "Cell: 02"), std::string::npos);
    }
}

// Byte offsets inside the NTSC file's program chain table.
struct TableAt
{
    std::size_t table;
    // Pointers are eight bytes each and follow an eight-byte header, numbered from 1, so the
    // second is at table + 16. A chain's start address is in the last four bytes of its pointer.
    std::size_t srp(std::uint64_t i) const { return table + 8 + 8 * (i - 1); }
};

// Writes the high byte first and keeps only the low 16 bits of `v`. Both bytes must already exist
// in `b`.
void Put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(BigEndian(Slice(b, at, 4)));
}

std::uint32_t Get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(BigEndian(Slice(b, at, 2)));
}

// Rearranges the two chains of a real file in ways an authoring tool might not, then requires
// three things: our view agrees with libdvdread, the table packs to the patched bytes, and an
// unpacked table does the same.
TEST(DvdTitleSet, CraftedChainLayoutsMatchLibdvdreadAndPackBack)
{
    const DvdTree& tree = NtscMenuTree();
    const Bytes original = tree.ReadFile("VTS_01_0.IFO");
    // Offset 0xCC of the file holds the sector of the program chain table.
    const TableAt t{std::size_t{Get32(original, 0xCC)} * kSector};
    const std::uint32_t start1 = Get32(original, t.srp(1) + 4);
    const std::uint32_t start2 = Get32(original, t.srp(2) + 4);
    const std::uint32_t end = Get32(original, t.table + 4);
    // The slices below are only right if chain 1 lies in front of chain 2.
    ASSERT_LT(start1, start2);
    const Bytes chain1 = Slice(original, t.table + start1, start2 - start1);
    // The end address is inclusive, hence the + 1.
    const Bytes chain2 = Slice(original, t.table + start2, end + 1 - start2);

    const struct
    {
        const char* name;
        std::function<void(Bytes&)> patch;
    } cases[] = {
        {"swapped",
         [&](Bytes& b) {
             // Both chains are written from the saved slices, so the first copy can overwrite
             // chain 1 without losing it. The total length is the same, so the table's end address
             // needs no change.
             std::copy(chain2.begin(), chain2.end(),
                       b.begin() + static_cast<std::ptrdiff_t>(t.table + start1));
             std::copy(chain1.begin(), chain1.end(),
                       b.begin() + static_cast<std::ptrdiff_t>(t.table + start1 + chain2.size()));
             Put32(b, t.srp(2) + 4, start1);
             Put32(b, t.srp(1) + 4, start1 + static_cast<std::uint32_t>(chain2.size()));
         }},
        {"gap",
         [&](Bytes& b) {
             // Chain 2 moves back by 40 bytes and the space it leaves is zeroed. Its pointer and
             // the table's end must move by the same amount, or the end address would cut the
             // chain off.
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(t.table + start2),
                       b.begin() + static_cast<std::ptrdiff_t>(t.table + start2 + 40), 0);
             std::copy(chain2.begin(), chain2.end(),
                       b.begin() + static_cast<std::ptrdiff_t>(t.table + start2 + 40));
             Put32(b, t.srp(2) + 4, start2 + 40);
             Put32(b, t.table + 4, end + 40);
         }},
        {"shared",
         [&](Bytes& b) {
             // Both pointers name chain 1, and the table now ends on the byte before the old chain
             // 2.
             Put32(b, t.srp(2) + 4, start1);
             Put32(b, t.table + 4, start2 - 1);
         }},
        {"positions first",
         [&](Bytes& b) {
             // The chain's start addresses at 232 and 234 count from here: first the playback
             // table, then the position table.
             const std::size_t c = t.table + start1;
             const std::uint32_t playback = Get16(b, c + 232);
             const std::uint32_t positions = Get16(b, c + 234);
             // Taking the difference as the length works because the position table follows the
             // playback table in this file.
             const Bytes pbit = Slice(b, c + playback, positions - playback);
             // Byte 3 of a chain is its cell count, and each position record has four bytes.
             const Bytes posit = Slice(b, c + positions, 4 * b[c + 3]);
             std::copy(posit.begin(), posit.end(), b.begin() + static_cast<std::ptrdiff_t>(c + playback));
             std::copy(pbit.begin(), pbit.end(),
                       b.begin() + static_cast<std::ptrdiff_t>(c + playback + posit.size()));
             // The position table takes over the old playback address, and the playback table
             // starts right after it.
             Put16(b, c + 234, playback);
             Put16(b, c + 232, playback + static_cast<std::uint32_t>(posit.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case patches a fresh copy, so changes do not pile up.
        Bytes patched = original;
        c.patch(patched);
        // Holds the temporary folder until the end of the iteration, which covers the helper's run
        // below.
        const RemoveFolder root{PatchedTree(tree, patched, c.name)};
        SD_VTSI vtsi = ReadTitleSet(patched);
        ExpectAgreesWithLibdvdread(ViewTitleSet(vtsi), DvdReadDump(root.path, 1));
        const Bytes table = PackBytes(vtsi.mVTS_PGCIT);
        EXPECT_EQ(table, Slice(patched, t.table, table.size()));
        // The packed size must reach exactly to the patched end address, so the gap case has to
        // include its 40 empty bytes.
        EXPECT_EQ(table.size(), Get32(patched, t.table + 4) + 1u);
        SD_VTSI::VTS_PGCIT unpacked;
        const Bytes tableBytes = Slice(patched, t.table, table.size());
        UnpackFrom(unpacked, tableBytes);
        EXPECT_EQ(PackBytes(unpacked), tableBytes);
        if (std::string(c.name) == "shared") {
            // Two pointers to one place give two chain objects, each with the full content.
            EXPECT_EQ(PackBytes(vtsi.mVTS_PGCIT.mVTS_PGCI[1]), PackBytes(vtsi.mVTS_PGCIT.mVTS_PGCI[2]));
        }
    }
}

// Each patch breaks one count, address or length, and reading must end in a TovinException, not in
// a huge allocation or a read outside the data.
TEST(DvdTitleSet, DamagedFilesAreRefused)
{
    const Bytes original = NtscMenuTree().ReadFile("VTS_01_0.IFO");
    const TableAt t{std::size_t{Get32(original, 0xCC)} * kSector};
    // Offset 0xE0 holds the sector of the cell address table.
    const std::size_t cells = std::size_t{Get32(original, 0xE0)} * kSector;
    const std::uint32_t start2 = Get32(original, t.srp(2) + 4);
    // File offset of the first chain. At 228 within a chain is the start of its command table,
    // whose header begins with the pre-command count and has the cell command count four bytes in.
    const std::size_t chain1 = t.table + Get32(original, t.srp(1) + 4);
    const std::size_t chain2 = t.table + start2;

    // The wrapping sector is chosen for 32-bit arithmetic: 0x200001 * 2048 is 2^32 + 2048, which
    // would be cut to 2048 and point back into the file. A chain start of 12 falls among the
    // pointers, which fill bytes 8 to 23. 255 cells would need 255 * 24 = 6120 bytes of playback
    // records. A file of 2047 bytes is one short of the first record.
    const struct
    {
        const char* name;
        std::function<void(Bytes&)> patch;
    } cases[] = {
        {"pointer count 0xFFFF", [&](Bytes& b) { Put16(b, t.table, 0xFFFF); }},
        {"cell end address 0xFFFFFFFF", [&](Bytes& b) { Put32(b, cells + 4, 0xFFFFFFFF); }},
        {"pre-command count 0xFFFF", [&](Bytes& b) { Put16(b, chain1 + Get16(b, chain1 + 228), 0xFFFF); }},
        {"cell command count 0xFFFF",
         [&](Bytes& b) { Put16(b, chain1 + Get16(b, chain1 + 228) + 4, 0xFFFF); }},
        {"255 cells in a short chain", [&](Bytes& b) { b[chain2 + 3] = 255; }},
        {"table sector wraps to 1", [&](Bytes& b) { Put32(b, 0xCC, 0x200001); }},
        {"cell table sector past the file", [&](Bytes& b) { Put32(b, 0xE0, 0x10000); }},
        {"chain start past the table", [&](Bytes& b) { Put32(b, t.srp(2) + 4, Get32(b, t.table + 4) + 9); }},
        {"chain start inside the pointers", [&](Bytes& b) { Put32(b, t.srp(2) + 4, 12); }},
        {"cut at 2047 bytes", [&](Bytes& b) { b.resize(2047); }},
        {"cut inside a chain", [&](Bytes& b) { b.resize(chain2 + 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes patched = original;
        c.patch(patched);
        EXPECT_THROW(ReadTitleSet(patched), TovinException);
    }

    // End addresses inside the cell table's header give no entries.
    for (std::uint32_t endAddress : {1u, 6u}) {
        Bytes patched = original;
        Put32(patched, cells + 4, endAddress);
        SD_VTSI vtsi = ReadTitleSet(patched);
        EXPECT_EQ(vtsi.mVTS_C_ADT.mVTS_CPI.size(), 0u);
    }
    // The bounds, not the stream, stop the counts.
    Bytes count = original;
    Put16(count, t.table, 0xFFFF);
    // OutOfBounds is the narrower type, also caught as TovinException above. Expecting it here
    // shows that the table's limit is hit before the stream simply runs dry.
    EXPECT_THROW(ReadTitleSet(count), bitpacker::OutOfBounds);
    Bytes wrapped = original;
    Put32(wrapped, 0xCC, 0x200001);
    EXPECT_THROW(ReadTitleSet(wrapped), bitpacker::OutOfBounds);
}

// Covers the defaults of fresh records, the limits validation applies, and the way counts follow
// resizes and assignments.
TEST(DvdTitleSet, TableRecordsValidateTheirBoundariesAndKeepCounts)
{
    SD_VTSI::VTSI_MAT mat;
    Bytes fresh(kSector);
    // A new first record is 2048 zero bytes apart from the version byte at 0x21, whose default is
    // 0x10.
    fresh[0x21] = 0x10;
    EXPECT_EQ(PackBytes(mat), fresh);
    EXPECT_EQ(mat.BitSize(), 16384u);
    EXPECT_EQ(ValidationText(mat), "");
    EXPECT_EQ(mat.mVTS_ID.size(), 12u);
    // Another version unpacks without complaint; only validation reports it.
    fresh[0x21] = 0x12;
    SD_VTSI::VTSI_MAT old;
    UnpackFrom(old, fresh);
    EXPECT_EQ(ValidationText(old), FailureLine("mBook_part_version"));

    SD_VTSI::VTS_PGCIT table;
    EXPECT_EQ(table.BitSize(), 64u);
    // Each row sets a pointer count, a title number and a block type. Limits are tried on both
    // sides: 99 passes as a count and 100 does not, a title number of 0 or 100 fails, and block
    // types 2 and 3 fail.
    const struct
    {
        unsigned count, title, blockType;
        std::string lines;
    } cases[] = {
        {99, 1, 1, ""},
        {100, 99, 0, FailureLine("mVTS_PGCI_SRP_Ns")},
        {1, 0, 0, FailureLine("mVTS_TTN")},
        {1, 100, 0, FailureLine("mVTS_TTN")},
        {1, 1, 2, FailureLine("mBlock_type")},
        {1, 1, 3, FailureLine("mBlock_type")},
    };
    for (const auto& c : cases) {
        SD_VTSI::VTS_PGCIT t;
        t.mVTS_PGCI_SRP.resize(1);
        // A pointer added by resize starts with title number 1, since 0 would not be valid.
        EXPECT_EQ(t.mVTS_PGCI_SRP[1].mVTS_PGC_CAT.mVTS_TTN.GetValue(), 1u);
        // This has to follow the resize, which writes the count itself. It changes the number
        // only: the table still has one pointer, and validation does not compare the two.
        t.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.SetValue(c.count);
        t.mVTS_PGCI_SRP[1].mVTS_PGC_CAT.mVTS_TTN.SetValue(c.title);
        t.mVTS_PGCI_SRP[1].mVTS_PGC_CAT.mBlock_type.SetValue(c.blockType);
        EXPECT_EQ(ValidationText(t), c.lines) << c.count << " " << c.title << " " << c.blockType;
    }

    // Resizes write the table's count; chains placed one after another pack as the standard lays them.
    table.mVTS_PGCI.resize(5);
    EXPECT_EQ(table.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue(), 5u);
    table.mVTS_PGCI_SRP.resize(2);
    EXPECT_EQ(table.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue(), 2u);
    table.mVTS_PGCI.resize(2);
    table.PlaceChainsContiguously();
    // The header and two pointers take 8 + 2 * 8 = 24 bytes. A fresh chain has 236, so the second
    // starts at 260 and the table's last byte is 495.
    EXPECT_EQ(table.mVTS_PGCI_SRP[1].mVTS_PGCI_SA.GetValue(), 24u);
    EXPECT_EQ(table.mVTS_PGCI_SRP[2].mVTS_PGCI_SA.GetValue(), 260u);
    EXPECT_EQ(table.mVTS_PGCITI.mVTS_PGCIT_EA.GetValue(), 495u);
    const Bytes packed = PackBytes(table);
    EXPECT_EQ(packed.size(), 496u);
    SD_VTSI::VTS_PGCIT again;
    UnpackFrom(again, packed);
    EXPECT_EQ(PackBytes(again), packed);
    // Once unpacked, the table is tied to its bytes and cannot be resized.
    EXPECT_THROW(again.mVTS_PGCI.resize(3), TovinException);
    SD_VTSI::VTS_PGCIT small;
    small.mVTS_PGCI_SRP.resize(2);
    small.mVTS_PGCI.resize(2);
    small.PlaceChainsContiguously();
    SD_VTSI::VTS_PGCIT big;
    // The target starts out longer than the source, so assignment has to shrink both arrays and
    // the count.
    big.mVTS_PGCI_SRP.resize(5);
    big.mVTS_PGCI.resize(5);
    big = small;
    EXPECT_EQ(big.mVTS_PGCI.size(), 2u);
    EXPECT_EQ(big.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue(), 2u);
    EXPECT_EQ(PackBytes(big), PackBytes(small));
}

// The number of entries is derived from the end address: (end + 1 - 8) / 12, rounded down. End 18
// leaves 11 bytes and no entry, 19 leaves 12 and one entry, and 50 leaves 43 and three.
TEST(DvdTitleSet, CellTablesCountFromTheirEndAddresses)
{
    const struct
    {
        std::uint32_t endAddress;
        std::size_t bytes;
        std::uint64_t entries;
    } cases[] = {{0, 8, 0}, {3, 8, 0}, {7, 8, 0}, {18, 8, 0}, {19, 20, 1}, {43, 44, 3}, {50, 56, 3}};
    for (const auto& c : cases) {
        // Four spare bytes follow, so a reader that goes too far shows up in the bit count rather
        // than as an error.
        Bytes bytes(c.bytes + 4);
        Put32(bytes, 4, c.endAddress);
        SD_VTSI::VTS_C_ADT title;
        // Reading stops after the last whole entry: end 50 gives 64 + 96 * 3 = 352 bits, or 44
        // bytes, and the incomplete rest is not read.
        EXPECT_EQ(ReadFrom(title, bytes), 64 + 96 * c.entries) << c.endAddress;
        EXPECT_EQ(title.mVTS_CPI.size(), c.entries);
        // The menu's cell table follows the same rule, here through the unpacking route.
        SD_VMGM_Tables::VMGM_C_ADT menu;
        UnpackFrom(menu, bytes);
        EXPECT_EQ(menu.mVMGM_CPI.size(), c.entries);
    }
    Bytes map(48);
    // This table has a four-byte header and four-byte entries: end 43 means 44 bytes, (44 - 4) / 4
    // = 10 addresses.
    Put32(map, 0, 43);
    SD_VMGM_Tables::VMGM_VOBU_ADMAP vobus;
    EXPECT_EQ(ReadFrom(vobus, map), 44u * 8);
    EXPECT_EQ(vobus.mVMGM_VOBU_AD.size(), 10u);
    // End 2 falls inside the header, so the table is empty.
    Put32(map, 0, 2);
    SD_VMGM_Tables::VMGM_VOBU_ADMAP none;
    UnpackFrom(none, map);
    EXPECT_EQ(none.mVMGM_VOBU_AD.size(), 0u);
    // Adding 1 to this end address in 32 bits would give 0 and make the table look empty. It must
    // be refused by both routes instead.
    Put32(map, 0, 0xFFFFFFFF);
    SD_VMGM_Tables::VMGM_VOBU_ADMAP huge;
    EXPECT_THROW(UnpackFrom(huge, map), bitpacker::OutOfBounds);
    EXPECT_THROW(ReadFrom(huge, map), bitpacker::OutOfBounds);

    // Resizing changes no end address; the table packs what it holds.
    SD_VTSI::VTS_C_ADT table;
    // Five entries make 8 + 5 * 12 = 68 bytes although the end address still says 0. Whoever
    // writes such a table has to set the end address, or reading it back would find no entries.
    table.mVTS_CPI.resize(5);
    EXPECT_EQ(table.mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue(), 0u);
    EXPECT_EQ(PackBytes(table).size(), 68u);
    SD_VTSI::VTS_C_ADT two;
    two.mVTS_CPI.resize(2);
    table = two;
    EXPECT_EQ(table.mVTS_CPI.size(), 2u);
}

} // namespace
