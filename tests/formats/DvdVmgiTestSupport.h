// What the video manager tests share: reading a file by every path, our records in libdvdread's
// terms, and the hand-made tables spliced into an authored file.
#pragma once

#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"
#include "support/DvdAuthorTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vmgitest {

using namespace DvdBitPacker;
using namespace dvdtest;
using View = std::map<std::string, std::string>;
using PGCI_UT = SD_VMGI_Base::VMGM_PGCI_UT;
using PTL_MAIT = SD_VMGI_Base::PTL_MAIT;
using TXTDT_MG = SD_VMGI_Base::TXTDT_MG;

constexpr std::size_t kSector = 2048;

inline std::string Str(std::uint64_t value)
{
    return std::to_string(value);
}

inline std::string HexBytes(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

inline std::uint32_t Get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at)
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

inline const char* PathName(Path path)
{
    return path == Path::Read ? "Read" : path == Path::ReadUntold ? "Read (untold size)" : "Unpack";
}

// Reads `bytes` into `record` by `path`; returns the bits taken. Unpacked records stay bound to
// `bytes`.
inline std::uint64_t Take(bitpacker::BitField& record, const Bytes& bytes, Path path)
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

inline void ViewChain(View& v, const std::string& p, SD_PGCI& chain)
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
inline View ViewOf(SD_VMGI_Base& vmgi)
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
        // libdvdread keeps the header as raw bytes.
        v["txtdt_mgi.header"] = HexBytes(PackBytes(vmgi.mTXTDT_MG.mTXTDT_MGI));
    }
    return v;
}

// The keys of `ours` that libdvdread's dump also has, with both values where they differ.
inline void ExpectAgreesWithLibdvdread(const View& ours, const View& theirs, std::size_t atLeast)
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

// ---- hand-made files: tables written byte by byte from the format's tables and spliced into the
// authored VIDEO_TS.IFO, the other tables moved along whole sectors ----

// Start-sector fields of the management table, in the order the tables lie in the file.
constexpr std::size_t kStartFields[] = {0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC};
constexpr std::size_t kMenuTableField = 0xC8;
constexpr std::size_t kParentalField = 0xCC;
constexpr std::size_t kTextField = 0xD4;

struct Splice
{
    Bytes table;             // the new table's bytes
    std::size_t gapSectors = 0; // zero sectors in front of it
};

// The authored file's table behind `field`, to the start of the next table (or the file's end).
inline Bytes AuthoredTable(const Bytes& file, std::size_t field)
{
    const std::uint32_t sector = Get32(file, field);
    if (sector == 0)
        return {};
    std::size_t end = file.size();
    for (std::size_t other : kStartFields) {
        const std::uint32_t s = Get32(file, other);
        if (s > sector)
            end = std::min<std::size_t>(end, s * kSector);
    }
    return Slice(file, sector * kSector, end - sector * kSector);
}

// The authored file with the tables of `splices` put in (replacing any there); every table keeps
// the file's order, starts on a sector and gets its start sector, and the end sectors follow.
inline Bytes SpliceTables(const Bytes& authored, const std::map<std::size_t, Splice>& splices)
{
    Bytes file = Slice(authored, 0, kSector * Get32(authored, 0xC4));
    for (std::size_t field : kStartFields) {
        Bytes table = AuthoredTable(authored, field);
        std::size_t gap = 0;
        if (const auto found = splices.find(field); found != splices.end()) {
            table = found->second.table;
            gap = found->second.gapSectors;
        }
        if (table.empty()) {
            Put32(file, field, 0);
            continue;
        }
        file.resize(file.size() + gap * kSector);
        Put32(file, field, static_cast<std::uint32_t>(file.size() / kSector));
        file.insert(file.end(), table.begin(), table.end());
        file.resize((file.size() + kSector - 1) / kSector * kSector);
    }
    const std::uint32_t added = static_cast<std::uint32_t>((file.size() - authored.size()) / kSector);
    Put32(file, 0x1C, static_cast<std::uint32_t>(file.size() / kSector - 1));
    Put32(file, 0x0C, Get32(authored, 0x0C) + 2 * added);
    return file;
}

// 2 countries x 3 title sets: header, two search pointers, then each country's 8 levels of the
// video manager mask and three title-set masks.
inline Bytes ParentalTable()
{
    Bytes t(8 + 16 + 2 * 8 * 4 * 2);
    Put16(t, 0, 2);
    Put16(t, 2, 3);
    Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
    const std::uint32_t codes[] = {0x7573, 0x6465};
    for (std::size_t c = 0; c < 2; ++c) {
        Put16(t, 8 + 8 * c, codes[c]);
        Put16(t, 8 + 8 * c + 4, static_cast<std::uint32_t>(24 + 64 * c));
        for (std::size_t level = 0; level < 8; ++level)
            for (std::size_t set = 0; set < 4; ++set)
                Put16(t, 24 + 64 * c + 8 * level + 2 * set,
                      static_cast<std::uint32_t>((c + 1) << 12 | (level + 1) << 4 | set));
    }
    return t;
}

// Two language units: the first with two item-text pointers and 10 text bytes (end address 225),
// the second with end address 0.
inline Bytes TextTable()
{
    const std::size_t first = 20 + 16;
    const std::size_t second = first + 226;
    Bytes t(second + 208);
    const char id[] = "TEXT MANAGER";
    for (std::size_t i = 0; i < 12; ++i)
        t[i] = static_cast<std::uint8_t>(id[i]);
    Put16(t, 14, 2);
    Put32(t, 16, static_cast<std::uint32_t>(t.size() - 1));
    Put16(t, 20, 0x656E);
    t[23] = 0x11;
    Put32(t, 24, first);
    Put16(t, 28, 0x6672);
    t[31] = 0x01;
    Put32(t, 32, second);
    Put16(t, first + 2, 225);
    Put16(t, first + 4, 208);
    for (std::size_t title = 0; title < 99; ++title)
        Put16(t, first + 6 + 2 * title, static_cast<std::uint32_t>(title == 0 ? 212 : 0));
    Put16(t, first + 204, 2);
    t[first + 208] = 0x30;
    Put16(t, first + 210, 216);
    t[first + 212] = 0x01;
    Put16(t, first + 214, 221);
    const char text[] = "DISC\tONE\t";
    for (std::size_t i = 0; i < 10; ++i)
        t[first + 216 + i] = static_cast<std::uint8_t>(i < 9 ? text[i] : 0x09);
    Put16(t, second + 4, 0x55);
    return t;
}

// The authored menu table rebuilt with two unit pointers naming one unit, whose two program chain
// pointers name one program chain (the first unit's chain of the authored file).
inline Bytes SharedMenuTable(const Bytes& authored)
{
    const Bytes original = AuthoredTable(authored, kMenuTableField);
    const std::uint32_t unit = Get32(original, 8 + 4);
    const std::uint32_t unitEnd = Get32(original, unit + 4);
    const std::uint32_t chain = Get32(original, unit + 8 + 4);
    const Bytes chainBytes = Slice(original, unit + chain, unitEnd + 1 - chain);
    const Bytes category = Slice(original, unit + 8, 4);
    const std::size_t unitAt = 8 + 16;
    Bytes t(unitAt + 8 + 16);
    t.insert(t.end(), chainBytes.begin(), chainBytes.end());
    Put16(t, 0, 2);
    Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
    for (std::size_t k = 0; k < 2; ++k) {
        Put16(t, 8 + 8 * k, k == 0 ? 0x656E : 0x6672);
        t[8 + 8 * k + 3] = 0x80;
        Put32(t, 8 + 8 * k + 4, unitAt);
    }
    Put16(t, unitAt, 2);
    Put32(t, unitAt + 4, static_cast<std::uint32_t>(t.size() - unitAt - 1));
    for (std::size_t j = 0; j < 2; ++j) {
        std::copy(category.begin(), category.end(), t.begin() + static_cast<std::ptrdiff_t>(unitAt + 8 + 8 * j));
        Put32(t, unitAt + 8 + 8 * j + 4, 8 + 16);
    }
    return t;
}

// ---- layout and checks ----

// A file that validates: one title set with its attribute record, one title.
inline SD_VMGI_Base SmallFile()
{
    SD_VMGI_Base vmgi;
    vmgi.mVMGI_MAT.mVTS_Ns.mNumber_Video_Title_Sets.SetValue(1);
    vmgi.mTT_SRPT.mTT_SRP.resize(1);
    vmgi.mVTS_ATRT.mVTS_ATR.resize(1);
    vmgi.mVTS_ATRT.mVTS_ATR_SRP.resize(1);
    // A parental table, should a case make it present: one country, one title-set mask per level.
    PTL_MAIT& parental = vmgi.mPTL_MAIT;
    parental.mPTL_MAITI.mVTS_Ns.mNumber_Video_Title_Sets.SetValue(1);
    parental.mPTL_MAI_SRP.resize(1);
    parental.mPTL_MAI.resize(1);
    for (auto& level : parental.mPTL_MAI[1].mPTL_LVLI)
        level.mPTL_ID_FLD_VTS.resize(1);
    return vmgi;
}

// The first-play chain with `commands` pre-commands, its tables placed behind its general
// information.
inline void GiveFirstPlayChain(SD_VMGI_Base& vmgi, std::uint32_t start, std::uint64_t commands)
{
    SD_PGCI& chain = vmgi.mVMGI_MAT.mFP_PGCI;
    chain.mPGC_CMDT.mPRE_CMD.resize(commands);
    chain.PlaceTablesContiguously();
    vmgi.mVMGI_MAT.mFP_PGCI_SA.SetValue(start);
}

} // namespace vmgitest
