#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"
#include "support/DvdAuthorTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

namespace {

using namespace DvdBitPacker;
using namespace dvdtest;
using View = std::map<std::string, std::string>;
using PGCI_UT = SD_VMGI_Base::VMGM_PGCI_UT;
using PTL_MAIT = SD_VMGI_Base::PTL_MAIT;
using TXTDT_MG = SD_VMGI_Base::TXTDT_MG;

constexpr std::size_t kSector = 2048;

std::string Str(std::uint64_t value)
{
    return std::to_string(value);
}

std::string HexBytes(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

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

std::uint32_t Get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return Get16(b, at) << 16 | Get16(b, at + 2);
}

// A stream that cannot tell how many bytes it still holds.
class UntoldStream : public ByteStream
{
public:
    using ByteStream::ByteStream;
    std::uint64_t GetRemaining() override { return 0; }
};

// The three ways a whole file reaches the records.
enum class Path { Read, ReadUntold, Unpack };
const Path kPaths[] = {Path::Read, Path::ReadUntold, Path::Unpack};

const char* PathName(Path path)
{
    return path == Path::Read ? "Read" : path == Path::ReadUntold ? "Read (untold size)" : "Unpack";
}

// Reads `bytes` into `record` by `path`; returns the bits taken. Unpacked records stay bound to
// `bytes`.
std::uint64_t Take(bitpacker::BitField& record, const Bytes& bytes, Path path)
{
    if (path == Path::Unpack)
        return UnpackFrom(record, bytes);
    std::unique_ptr<ByteStream> stream =
        path == Path::Read ? std::make_unique<ByteStream>(bytes) : std::make_unique<UntoldStream>(bytes);
    stream->SetReadPosition(0);
    std::uint64_t position = 0;
    record.Read(*stream, position);
    EXPECT_EQ(stream->GetReadPosition(), position / 8);
    return position;
}

void ViewChain(View& v, const std::string& p, SD_PGCI& chain)
{
    v[p + ".nr_of_programs"] = Str(chain.mPGC_GI.mPGC_CNT.mnumber_of_programs.GetValue());
    v[p + ".nr_of_cells"] = Str(chain.mPGC_GI.mPGC_CNT.mnumber_of_cells.GetValue());
    v[p + ".command_tbl_offset"] = Str(chain.mPGC_GI.mPGC_CMDT_SA.GetValue());
    v[p + ".cell_playback_offset"] = Str(chain.mPGC_GI.mC_PBIT_SA.GetValue());
    if (chain.mPGC_GI.mPGC_CMDT_SA.GetValue() == 0)
        return;
    SD_PGCI::PGC_CMDT& commands = chain.mPGC_CMDT;
    v[p + ".nr_of_pre"] = Str(commands.mPRE_CMD.size());
    v[p + ".nr_of_post"] = Str(commands.mPOST_CMD.size());
    for (std::uint64_t i = 1; i <= commands.mPRE_CMD.size(); ++i)
        v[p + ".pre." + Str(i)] = HexBytes(PackBytes(commands.mPRE_CMD[i]));
    for (std::uint64_t i = 1; i <= commands.mPOST_CMD.size(); ++i)
        v[p + ".post." + Str(i)] = HexBytes(PackBytes(commands.mPOST_CMD[i]));
}

// Our records in libdvdread's terms (the keys of the dvdread_dump helper).
View ViewOf(SD_VMGI_Base& vmgi)
{
    View v;
    SD_VMGI_Base::VMGI_MAT& m = vmgi.mVMGI_MAT;
    v["vmg_identifier"] = m.mVMG_ID.GetText();
    v["vmg_last_sector"] = Str(m.mVMG_EA.GetValue());
    v["vmgi_last_sector"] = Str(m.mVMGI_EA.GetValue());
    v["specification_version"] = Str(m.mVERN.mBook_part_version.GetValue());
    const Bytes category = PackBytes(m.mVMG_CAT);
    v["vmg_category"] = Str(Get32(category, 0));
    v["vmg_nr_of_volumes"] = Str(m.mVLMS_ID.mNumber_of_Volumes.GetValue());
    v["vmg_this_volume_nr"] = Str(m.mVLMS_ID.mVolume_number.GetValue());
    v["disc_side"] = Str(m.mVLMS_ID.mDisc_side_identifier.GetValue());
    v["vmg_nr_of_title_sets"] = Str(m.mVTS_Ns.mNumber_Video_Title_Sets.GetValue());
    v["vmgi_last_byte"] = Str(m.mVMGI_MAT_EA.GetValue());
    v["first_play_pgc"] = Str(m.mFP_PGCI_SA.GetValue());
    v["vmgm_vobs"] = Str(m.mVMGM_VOBS_SA.GetValue());
    v["tt_srpt"] = Str(m.mTT_SRPT_SA.GetValue());
    v["vmgm_pgci_ut"] = Str(m.mVMGM_PGCI_UT_SA.GetValue());
    v["ptl_mait"] = Str(m.mPTL_MAIT_SA.GetValue());
    v["vts_atrt"] = Str(m.mVTS_ATRT_SA.GetValue());
    v["txtdt_mgi"] = Str(m.mTXTDT_MG_SA.GetValue());
    v["vmgm_c_adt"] = Str(m.mVMGM_C_ADT_SA.GetValue());
    v["vmgm_vobu_admap"] = Str(m.mVMGM_VOBU_ADMAP_SA.GetValue());
    v["nr_of_vmgm_audio_streams"] = Str(m.mVMGM_AST_Ns.mNumber_of_audio_streams.GetValue());
    v["nr_of_vmgm_subp_streams"] = Str(m.mVMGM_SPST_Ns.mNumber_of_subpicture_streams.GetValue());
    if (m.mFP_PGCI_SA.GetValue() != 0)
        ViewChain(v, "fp_pgc", m.mFP_PGCI);

    SD_VMGI_Base::TT_SRPT& titles = vmgi.mTT_SRPT;
    v["tt_srpt.nr_of_srpts"] = Str(titles.mTT_SRPTI.mTT_SRP_Ns.GetValue());
    v["tt_srpt.last_byte"] = Str(titles.mTT_SRPTI.mTT_SRPT_EA.GetValue());
    for (std::uint64_t i = 1; i <= titles.mTT_SRP.size(); ++i) {
        SD_VMGI_Base::TT_SRPT::TT_SRP& t = titles.mTT_SRP[i];
        const std::string p = "tt_srpt." + Str(i);
        // libdvdread's bit-field order is the compiler's; compare the byte through its flags.
        const auto& ty = t.mTT_PB_TY;
        const unsigned byte = ty.mTT_TY.GetValue() << 6 | ty.mTT_PB_TY1.GetValue() << 5 |
                              ty.mTT_PB_TY2.GetValue() << 4 | ty.mTT_PB_TY3.GetValue() << 3 |
                              ty.mTT_PB_TY4.GetValue() << 2 | ty.mUOP1.GetValue() << 1 | ty.mUOP0.GetValue();
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((byte >> bit) & 1u) << (7 - bit);
        v[p + ".pb_ty"] = Str(reversed);
        v[p + ".nr_of_angles"] = Str(t.mAGL_Ns.GetValue());
        v[p + ".nr_of_ptts"] = Str(t.mPTT_Ns.GetValue());
        v[p + ".parental_id"] = Str(t.mTT_PTL_ID_FLD.GetValue());
        v[p + ".title_set_nr"] = Str(t.mVTSN.GetValue());
        v[p + ".vts_ttn"] = Str(t.mVTS_TTN.GetValue());
        v[p + ".title_set_sector"] = Str(t.mVTS_SA.GetValue());
    }

    if (m.mVMGM_PGCI_UT_SA.GetValue() != 0) {
        PGCI_UT& ut = vmgi.mVMGM_PGCI_UT;
        v["pgci_ut.nr_of_lus"] = Str(ut.mVMGM_PGCI_UTI.mVMGM_LU_Ns.GetValue());
        v["pgci_ut.last_byte"] = Str(ut.mVMGM_PGCI_UTI.mVMGM_PGCI_UT_EA.GetValue());
        for (std::uint64_t i = 1; i <= ut.mVMGM_LU.size(); ++i) {
            const std::string p = "pgci_ut." + Str(i);
            PGCI_UT::VMGM_LU_SRP& srp = ut.mVMGM_LU_SRP[i];
            v[p + ".lang_code"] = Str(srp.mVMGM_LCD.GetValue());
            v[p + ".exists"] = Str(srp.mVMGM_EXST.mTTM_EXST.GetValue() << 7);
            v[p + ".lang_start_byte"] = Str(srp.mVMGM_LU_SA.GetValue());
            PGCI_UT::VMGM_LU& unit = ut.mVMGM_LU[i];
            v[p + ".nr_of_pgci_srp"] = Str(unit.mVMGM_LUI.mVMGM_PGCI_SRP_Ns.GetValue());
            v[p + ".last_byte"] = Str(unit.mVMGM_LUI.mVMGM_LU_EA.GetValue());
            for (std::uint64_t j = 1; j <= unit.mVMGM_PGCI.size(); ++j) {
                const std::string s = p + ".srp." + Str(j);
                auto& cat = unit.mVMGM_PGCI_SRP[j].mVMGM_PGC_CAT;
                v[s + ".entry_id"] = Str(cat.mEntry_type.GetValue() << 7 | cat.mMenu_ID.GetValue());
                v[s + ".block_mode"] = Str(cat.mBlock_mode.GetValue());
                v[s + ".block_type"] = Str(cat.mBlock_type.GetValue());
                v[s + ".ptl_id_mask"] = Str(cat.mPTL_ID_FLD.GetValue());
                v[s + ".pgc_start_byte"] = Str(unit.mVMGM_PGCI_SRP[j].mVMGM_PGCI_SA.GetValue());
                ViewChain(v, p + ".pgc." + Str(j), unit.mVMGM_PGCI[j]);
            }
        }
    }

    if (m.mPTL_MAIT_SA.GetValue() != 0) {
        PTL_MAIT& p = vmgi.mPTL_MAIT;
        v["ptl_mait.nr_of_countries"] = Str(p.mPTL_MAITI.mCTY_Ns.GetValue());
        v["ptl_mait.nr_of_vtss"] = Str(p.mPTL_MAITI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue());
        v["ptl_mait.last_byte"] = Str(p.mPTL_MAITI.mPTL_MAIT_EA.GetValue());
        for (std::uint64_t c = 1; c <= p.mPTL_MAI.size(); ++c) {
            const std::string k = "ptl_mait." + Str(c);
            v[k + ".country_code"] = Str(p.mPTL_MAI_SRP[c].mCTY_CD.GetValue());
            v[k + ".pf_ptl_mai_start_byte"] = Str(p.mPTL_MAI_SRP[c].mPTL_MAI_SA.GetValue());
            for (std::uint64_t level = 1; level <= 8; ++level) {
                auto& lvl = p.mPTL_MAI[c].mPTL_LVLI[level];
                v[k + ".mask.0." + Str(8 - level)] = Str(lvl.mPTL_ID_FLD_VMG.GetValue());
                for (std::uint64_t t = 1; t <= lvl.mPTL_ID_FLD_VTS.size(); ++t)
                    v[k + ".mask." + Str(t) + "." + Str(8 - level)] = Str(lvl.mPTL_ID_FLD_VTS[t].mvts_mask.GetValue());
            }
        }
    }

    SD_VMGI_Base::VTS_ATRT& a = vmgi.mVTS_ATRT;
    v["vts_atrt.nr_of_vtss"] = Str(a.mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue());
    v["vts_atrt.last_byte"] = Str(a.mVTS_ATRTI.mVTS_ATRT_EA.GetValue());
    for (std::uint64_t i = 1; i <= a.mVTS_ATR.size(); ++i) {
        const std::string p = "vts_atrt." + Str(i);
        auto& r = a.mVTS_ATR[i];
        v[p + ".offset"] = Str(a.mVTS_ATR_SRP[i].mVTS_ATR_SA.GetValue());
        v[p + ".last_byte"] = Str(r.mVTS_ATR_EA.GetValue());
        v[p + ".vts_cat"] = Str(r.mVTS_CAT.mApplication_Type.GetValue());
        v[p + ".nr_of_vtsm_audio_streams"] = Str(r.mVTS_ATRI.mVTSM_AST_Ns.mNumber_of_audio_streams.GetValue());
        v[p + ".nr_of_vtstt_audio_streams"] = Str(r.mVTS_ATRI.mVTS_AST_Ns.mNumber_of_audio_streams.GetValue());
        v[p + ".nr_of_vtstt_subp_streams"] = Str(r.mVTS_ATRI.mVTS_SPST_Ns.mNumber_of_Sub_picture_streams.GetValue());
    }

    if (m.mTXTDT_MG_SA.GetValue() != 0) {
        TXTDT_MG& t = vmgi.mTXTDT_MG;
        Bytes name;
        for (auto& b : t.mTXTDT_MGI.mTXTDT_ID)
            name.push_back(static_cast<std::uint8_t>(b.GetValue()));
        v["txtdt_mgi.disc_name"] = HexBytes(name);
        v["txtdt_mgi.nr_of_language_units"] = Str(t.mTXTDT_MGI.mTXTDT_LU_Ns.GetValue());
        v["txtdt_mgi.last_byte"] = Str(t.mTXTDT_MGI.mTXTDT_MG_EA.GetValue());
    }
    return v;
}

// The keys of `ours` that libdvdread's dump also has, with both values where they differ.
void ExpectAgreesWithLibdvdread(const View& ours, const View& theirs, std::size_t atLeast)
{
    ASSERT_FALSE(theirs.empty()) << "libdvdread refused the video manager";
    std::size_t compared = 0;
    for (const auto& [key, value] : ours) {
        const auto found = theirs.find(key);
        if (found == theirs.end())
            continue;
        ++compared;
        EXPECT_EQ(value, found->second) << key;
    }
    EXPECT_GE(compared, atLeast);
}

template <class Vmgi> void ExpectWholeFileReads(const DvdTree& tree, const std::string& name, std::size_t keys)
{
    const Bytes file = tree.ReadFile(name);
    const View theirs = DvdReadDump(tree.root, 0);
    for (Path path : kPaths) {
        SCOPED_TRACE(name + " by " + PathName(path));
        Vmgi vmgi;
        EXPECT_EQ(Take(vmgi, file, path), file.size() * 8);
        ExpectAgreesWithLibdvdread(ViewOf(vmgi), theirs, keys);
        // dvdauthor marks the menu audio's dynamic range control with a value the check refuses.
        EXPECT_EQ(ValidationText(vmgi), FailureLine("mQuantization_DRC"));
        EXPECT_EQ(ValidationText(vmgi.mVMGI_MAT.mVMGM_AST_ATR), FailureLine("mQuantization_DRC"));
        EXPECT_EQ(vmgi.BitSize(), file.size() * 8);
        EXPECT_TRUE(PackBytes(vmgi) == file) << "pack differs from the file";
    }
}

TEST(DvdVmgi, AuthoredVideoManagerAgreesWithLibdvdreadAndPacksBack)
{
    const DvdTree& tree = VideoManagerTree();
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        ExpectWholeFileReads<SD_VMGI_Base>(tree, name, 60);
        ExpectWholeFileReads<SD_VMGI>(tree, name, 60);
    }
    ByteStream stream(tree.ReadFile("VIDEO_TS.IFO"));
    EXPECT_EQ(GetVideoTitleSetCount(stream), 3u);
    const View theirs = DvdReadDump(tree.root, 0);
    for (const char* key : {"fp_pgc.pre.1", "tt_srpt.4.title_set_sector", "pgci_ut.2.lang_code",
                            "pgci_ut.2.pgc.1.post.1", "vts_atrt.3.offset", "vts_atrt.3.nr_of_vtstt_audio_streams"})
        EXPECT_EQ(theirs.count(key), 1u) << key;

    // What the fixture must hold for the comparison to mean something.
    SD_VMGI vmgi;
    Take(vmgi, tree.ReadFile("VIDEO_TS.IFO"), Path::Read);
    EXPECT_EQ(vmgi.mTT_SRPT.mTT_SRP.size(), 4u);
    EXPECT_EQ(vmgi.mVMGM_PGCI_UT.mVMGM_LU.size(), 2u);
    EXPECT_NE(vmgi.mVMGI_MAT.mFP_PGCI_SA.GetValue(), 0u);
    EXPECT_EQ(vmgi.mVTS_ATRT.mVTS_ATR.size(), 3u);
    EXPECT_EQ(vmgi.mVMGM_PGCI_UT.mVMGM_LU[2].mVMGM_PGCI[1].mPGC_CMDT.mPRE_CMD.size(), 1u);
}

TEST(DvdVmgi, LsdvdListsTheTitlesOfTheSearchPointers)
{
    const DvdTree& tree = VideoManagerTree();
    SD_VMGI vmgi;
    Take(vmgi, tree.ReadFile("VIDEO_TS.IFO"), Path::Read);
    std::ostringstream expected;
    for (std::uint64_t i = 1; i <= vmgi.mTT_SRPT.mTT_SRP.size(); ++i) {
        auto& t = vmgi.mTT_SRPT.mTT_SRP[i];
        char line[96];
        std::snprintf(line, sizeof line, "Title: %02llu, Chapters: %02u, VTS: %02u, TTN: %02u, Angles: %u\n",
                      static_cast<unsigned long long>(i), t.mPTT_Ns.GetValue(), t.mVTSN.GetValue(),
                      t.mVTS_TTN.GetValue(), t.mAGL_Ns.GetValue());
        expected << line;
    }
    const std::string output = RunCapture("lsdvd -x '" + tree.root.string() + "' 2>/dev/null");
    std::ostringstream actual;
    const std::regex title(R"(^Title: (\d+), Length: [0-9:.]+ Chapters: (\d+), Cells: \d+, Audio streams: \d+, Subpictures: \d+)");
    const std::regex angles(R"(Number of Angles: (\d+))");
    const std::regex vts(R"(VTS: (\d+), TTN: (\d+))");
    std::istringstream lines(output);
    std::string pending;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, title))
            pending = "Title: " + m[1].str() + ", Chapters: " + m[2].str();
        else if (!pending.empty() && std::regex_search(line, m, vts))
            pending += ", VTS: " + m[1].str() + ", TTN: " + m[2].str();
        else if (!pending.empty() && std::regex_search(line, m, angles)) {
            actual << pending << ", Angles: " << m[1].str() << "\n";
            pending.clear();
        }
    }
    EXPECT_EQ(actual.str(), expected.str()) << output;
}

} // namespace
