#include "formats/DVD/DvdBitPacker.h"
#include "formats/DvdTestSupport.h"
#include "core/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/universal_file_rt_stream.h"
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
        // libdvdread keeps the header as raw bytes.
        v["txtdt_mgi.header"] = HexBytes(PackBytes(vmgi.mTXTDT_MG.mTXTDT_MGI));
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

    // From host file streams over the tree's own files.
    if (!FileSystem::IsInitialized())
        FileSystem::Initialize(nullptr);
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        SCOPED_TRACE(std::string(name) + " from a host file");
        const Bytes file = tree.ReadFile(name);
        SD_VMGI fromBytes;
        Take(fromBytes, file, Path::Read);
        for (bool derived : {false, true}) {
            universal_file_rt_stream host(FileSpec((tree.videoTs / name).string()), universal_file_rt_stream::kRead);
            std::unique_ptr<SD_VMGI_Base> vmgi = derived ? std::make_unique<SD_VMGI>() : std::make_unique<SD_VMGI_Base>();
            std::uint64_t position = 0;
            vmgi->Read(host, position);
            EXPECT_EQ(position, file.size() * 8);
            EXPECT_EQ(ViewOf(*vmgi), ViewOf(fromBytes));
            EXPECT_TRUE(PackBytes(*vmgi) == file);
        }
        universal_file_rt_stream host(FileSpec((tree.videoTs / name).string()), universal_file_rt_stream::kRead);
        EXPECT_EQ(GetVideoTitleSetCount(host), 3u);
    }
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

namespace {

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
Bytes AuthoredTable(const Bytes& file, std::size_t field)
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
Bytes SpliceTables(const Bytes& authored, const std::map<std::size_t, Splice>& splices)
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
Bytes ParentalTable()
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
Bytes TextTable()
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
Bytes SharedMenuTable(const Bytes& authored)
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

struct HandMade
{
    const char* name;
    std::map<std::size_t, Splice> splices;
    const char* key; // what libdvdread must have read of the spliced table
};

std::vector<HandMade> HandMadeFiles()
{
    const Bytes authored = VideoManagerTree().ReadFile("VIDEO_TS.IFO");
    return {
        {"parental masks", {{kParentalField, {ParentalTable()}}}, "ptl_mait.2.mask.3.0"},
        {"text data", {{kTextField, {TextTable()}}}, "txtdt_mgi.header"},
        {"shared menu units", {{kMenuTableField, {SharedMenuTable(authored), 1}}}, "pgci_ut.2.srp.2.pgc_start_byte"},
    };
}

TEST(DvdVmgi, HandMadeFilesReadAsLibdvdreadReadsThemAndPackBack)
{
    const DvdTree& authored = VideoManagerTree();
    const Bytes original = authored.ReadFile("VIDEO_TS.IFO");
    for (const HandMade& made : HandMadeFiles()) {
        SCOPED_TRACE(made.name);
        const Bytes file = SpliceTables(original, made.splices);
        const DvdTree tree = CopyDvdTreeWith(authored, {{"VIDEO_TS.IFO", file}, {"VIDEO_TS.BUP", file}});
        const View theirs = DvdReadDump(tree.root, 0);
        EXPECT_EQ(theirs.count(made.key), 1u) << made.key;
        for (Path path : kPaths) {
            SCOPED_TRACE(PathName(path));
            for (bool derived : {false, true}) {
                std::unique_ptr<SD_VMGI_Base> vmgi = derived ? std::make_unique<SD_VMGI>() : std::make_unique<SD_VMGI_Base>();
                EXPECT_EQ(Take(*vmgi, file, path), file.size() * 8);
                ExpectAgreesWithLibdvdread(ViewOf(*vmgi), theirs, 60);
                EXPECT_TRUE(PackBytes(*vmgi) == file) << "pack differs from the file";
                EXPECT_EQ(ValidationText(*vmgi), FailureLine("mQuantization_DRC"));
            }
        }
    }
}

TEST(DvdVmgi, ParentalMasksAreReadPerTitleSetByEveryReader)
{
    const Bytes original = VideoManagerTree().ReadFile("VIDEO_TS.IFO");
    const Bytes file = SpliceTables(original, {{kParentalField, {ParentalTable()}}});
    const Bytes table = ParentalTable();
    for (Path path : kPaths) {
        SCOPED_TRACE(PathName(path));
        PTL_MAIT alone;
        EXPECT_EQ(Take(alone, table, path), 152u * 8);
        EXPECT_TRUE(PackBytes(alone) == table);
        SD_VMGI vmgi;
        Take(vmgi, file, path);
        for (PTL_MAIT* p : {&alone, &vmgi.mPTL_MAIT}) {
            ASSERT_EQ(p->mPTL_MAI.size(), 2u);
            for (std::uint64_t c = 1; c <= 2; ++c)
                for (std::uint64_t level = 1; level <= 8; ++level) {
                    auto& lvl = p->mPTL_MAI[c].mPTL_LVLI[level];
                    EXPECT_EQ(lvl.mPTL_ID_FLD_VMG.GetValue(), c << 12 | level << 4);
                    ASSERT_EQ(lvl.mPTL_ID_FLD_VTS.size(), 3u);
                    for (std::uint64_t t = 1; t <= 3; ++t)
                        EXPECT_EQ(lvl.mPTL_ID_FLD_VTS[t].mvts_mask.GetValue(), c << 12 | level << 4 | t);
                }
        }
    }
    // The table read through the derived class's own parental reader gives the same.
    SD_VMGI vmgi;
    ByteStream stream(table);
    std::uint64_t position = 0;
    vmgi.ReadPTL_MAIT(stream, position);
    EXPECT_EQ(position, 152u * 8);
    EXPECT_TRUE(PackBytes(vmgi.mPTL_MAIT) == table);
}

TEST(DvdVmgi, TextDataUnitsHoldTheirItemTexts)
{
    const Bytes table = TextTable();
    for (Path path : kPaths) {
        SCOPED_TRACE(PathName(path));
        TXTDT_MG text;
        EXPECT_EQ(Take(text, table, path), table.size() * 8);
        EXPECT_TRUE(PackBytes(text) == table);
        ASSERT_EQ(text.mTXTDT_LU.size(), 2u);
        EXPECT_EQ(text.mTXTDT_MGI.mTXTDT_ID[12].GetValue(), static_cast<unsigned>('R'));
        EXPECT_EQ(text.mTXTDT_LU_SRP[1].mCHRS.GetValue(), 0x11u);
        EXPECT_EQ(text.mTXTDT_LU_SRP[2].mTXTDT_LCD.GetValue(), 0x6672u);
        auto& first = text.mTXTDT_LU[1];
        EXPECT_EQ(first.mTXTDT_LUI.mTXTDT_LU_EA.GetValue(), 225u);
        EXPECT_EQ(first.mIT_TXTDT_SRP_SA_VLM.GetValue(), 208u);
        EXPECT_EQ(first.mIT_TXTDT_SRP_SRP_TT[1].GetValue(), 212u);
        ASSERT_EQ(first.mIT_TXTDT_SRP.size(), 2u);
        EXPECT_EQ(first.mIT_TXTDT_SRP[1].mIT_TXT_IDCD.GetValue(), 0x30u);
        EXPECT_EQ(first.mIT_TXTDT_SRP[2].mIT_TXT_SA.GetValue(), 221u);
        ASSERT_EQ(first.mIT_TXT.size(), 10u);
        EXPECT_EQ(first.mIT_TXT[1].mtxt.GetValue(), static_cast<unsigned>('D'));
        EXPECT_EQ(first.mIT_TXT[10].mtxt.GetValue(), 0x09u);
        auto& second = text.mTXTDT_LU[2];
        EXPECT_EQ(second.mIT_TXTDT_SRP_SA_VLM.GetValue(), 0x55u);
        EXPECT_EQ(second.mIT_TXT.size(), 0u);
        EXPECT_EQ(second.BitSize(), 208u * 8);
        EXPECT_EQ(ValidationText(text), "");
    }
}

TEST(DvdVmgi, SharedMenuUnitsAndChainsAreEqualAndWrittenOnce)
{
    const Bytes original = VideoManagerTree().ReadFile("VIDEO_TS.IFO");
    const Bytes file = SpliceTables(original, {{kMenuTableField, {SharedMenuTable(original), 1}}});
    for (Path path : kPaths) {
        SCOPED_TRACE(PathName(path));
        SD_VMGI vmgi;
        Take(vmgi, file, path);
        EXPECT_EQ(vmgi.mVMGI_MAT.mVMGM_PGCI_UT_SA.GetValue(), Get32(original, 0xC4) + 2);
        PGCI_UT& ut = vmgi.mVMGM_PGCI_UT;
        ASSERT_EQ(ut.mVMGM_LU.size(), 2u);
        EXPECT_TRUE(PackBytes(ut.mVMGM_LU[1]) == PackBytes(ut.mVMGM_LU[2]));
        ASSERT_EQ(ut.mVMGM_LU[2].mVMGM_PGCI.size(), 2u);
        EXPECT_TRUE(PackBytes(ut.mVMGM_LU[2].mVMGM_PGCI[1]) == PackBytes(ut.mVMGM_LU[2].mVMGM_PGCI[2]));
        EXPECT_EQ(ut.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_CMDT.mPRE_CMD.size(), 1u);
        EXPECT_TRUE(PackBytes(vmgi) == file);

        // Once the copies differ, the second is written behind the first and its pointer follows.
        ut.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_GI.mPGC_NV_CTL.mstill_time_value.SetValue(7);
        const Bytes changed = PackBytes(vmgi);
        const std::uint32_t second = ut.mVMGM_LU[2].mVMGM_PGCI_SRP[2].mVMGM_PGCI_SA.GetValue();
        EXPECT_GT(second, ut.mVMGM_LU[2].mVMGM_PGCI_SRP[1].mVMGM_PGCI_SA.GetValue());
        SD_VMGI again;
        Take(again, changed, Path::Read);
        EXPECT_EQ(again.mVMGM_PGCI_UT.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue(), 7u);
        EXPECT_EQ(again.mVMGM_PGCI_UT.mVMGM_LU[2].mVMGM_PGCI[1].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue(),
                  ut.mVMGM_LU[1].mVMGM_PGCI[1].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue());
        EXPECT_TRUE(PackBytes(again) == changed);
    }
}

} // namespace

namespace {

// ---- layout and checks ----

// A file that validates: one title set with its attribute record, one title.
SD_VMGI_Base SmallFile()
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
void GiveFirstPlayChain(SD_VMGI_Base& vmgi, std::uint32_t start, std::uint64_t commands)
{
    SD_PGCI& chain = vmgi.mVMGI_MAT.mFP_PGCI;
    chain.mPGC_CMDT.mPRE_CMD.resize(commands);
    chain.PlaceTablesContiguously();
    vmgi.mVMGI_MAT.mFP_PGCI_SA.SetValue(start);
}

TEST(DvdVmgi, TablesLieOnTheSectorsPackGivesThem)
{
    struct Case
    {
        const char* name;
        std::function<void(SD_VMGI_Base&)> change;
        std::uint64_t sectors;
        std::uint32_t titles, menus, parental, attributes;
    };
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
        EXPECT_EQ(vmgi.BitSize(), c.sectors * 16384);
        const Bytes file = PackBytes(vmgi);
        ASSERT_EQ(file.size(), c.sectors * kSector);
        const SD_VMGI_Base::VMGI_MAT& m = vmgi.mVMGI_MAT;
        EXPECT_EQ(m.mTT_SRPT_SA.GetValue(), c.titles);
        if (c.menus != 0) {
            // The menu table's held sector lies past the end; the later tables follow it.
            EXPECT_EQ(m.mVMGM_PGCI_UT_SA.GetValue(), c.menus);
            EXPECT_EQ(Get16(file, c.menus * kSector), 0u);
        }
        EXPECT_EQ(m.mPTL_MAIT_SA.GetValue(), c.parental);
        EXPECT_EQ(m.mVTS_ATRT_SA.GetValue(), c.attributes);
        EXPECT_EQ(Get32(file, 0xC4), c.titles);
        EXPECT_EQ(Get32(file, 0xD0), c.attributes);
        EXPECT_EQ(Get16(file, c.titles * kSector), 1u);
        EXPECT_EQ(Get16(file, c.attributes * kSector), 1u);
        if (m.mFP_PGCI_SA.GetValue() != 0) {
            EXPECT_GE(m.mFP_PGCI_SA.GetValue(), 0x400u);
        }
        EXPECT_EQ(ValidationText(vmgi), "");
        // What Pack writes reads back the same, by every path.
        for (Path path : kPaths) {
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

TEST(DvdVmgi, ValidationBoundsAndFlagBits)
{
    using Change = std::function<void(SD_VMGI_Base&)>;
    struct Case
    {
        const char* name;
        Change change;
        std::string failures;
    };
    const auto titleSets = [](unsigned n) {
        return [n](SD_VMGI_Base& v) { v.mVMGI_MAT.mVTS_Ns.mNumber_Video_Title_Sets.SetValue(n); };
    };
    const auto title = [](std::function<void(SD_VMGI_Base::TT_SRPT::TT_SRP&)> f) {
        return [f](SD_VMGI_Base& v) { f(v.mTT_SRPT.mTT_SRP[1]); };
    };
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
             v.mVMGI_MAT.mFP_PGCI.mPGC_GI.mPGC_PB_TM.mminute.SetValue(99);
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SD_VMGI_Base vmgi = SmallFile();
        c.change(vmgi);
        EXPECT_EQ(ValidationText(vmgi), c.failures);
    }
    SD_VMGI_Base fresh;
    EXPECT_EQ(fresh.mVMGI_MAT.mVLMS_ID.mDisc_side_identifier.GetValue(), 1u);
    EXPECT_EQ(fresh.mPTL_MAIT.mPTL_MAITI.mCTY_Ns.GetValue(), 1u);

    // Region mask bits, most significant first, and the playback type byte.
    for (const auto& [byte, region] : {std::pair<std::uint8_t, int>{0x01, 1}, {0x80, 8}, {0x24, 0}}) {
        const Bytes bytes = {0xFF, byte, 0xFF, 0xFF};
        SD_VMGI_Base::VMGI_MAT::VMG_CAT category;
        UnpackFrom(category, bytes);
        SD_VMGI_Base::Value* const bits[] = {&category.mRMA1, &category.mRMA2, &category.mRMA3, &category.mRMA4,
                               &category.mRMA5, &category.mRMA6, &category.mRMA7, &category.mRMA8};
        for (int r = 1; r <= 8; ++r)
            EXPECT_EQ(bits[r - 1]->GetValue(), (byte >> (r - 1)) & 1u) << "region " << r;
        if (region != 0) {
            EXPECT_EQ(bits[region - 1]->GetValue(), 1u);
        }
        EXPECT_TRUE(PackBytes(category) == (Bytes{0, byte, 0, 0}));
    }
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
    for (const char* name : {"mVMGI_MAT: ", "mFP_PGCI: ", "m_padding47: ", "mTT_SRPT: ", "mVMGM_PGCI_UT: ",
                             "mPTL_MAIT: ", "mVTS_ATRT: ", "mTXTDT_MG: ", "mVMGM_C_ADT: ", "mVMGM_VOBU_ADMAP: ",
                             "m_padding78: ", "alignment bits)"})
        EXPECT_NE(dump.find(name), std::string::npos) << name;
}

// ---- damaged files ----

TEST(DvdVmgi, DamagedFilesFailWithoutLargeAllocations)
{
    const Bytes authored = VideoManagerTree().ReadFile("VIDEO_TS.IFO");
    const std::size_t titles = Get32(authored, 0xC4) * kSector;
    const std::size_t menus = Get32(authored, 0xC8) * kSector;
    const std::size_t attributes = Get32(authored, 0xD0) * kSector;
    const std::size_t unit = menus + Get32(authored, menus + 12);
    const Bytes parentalFile = SpliceTables(authored, {{kParentalField, {ParentalTable()}}});
    const std::size_t parental = Get32(parentalFile, 0xCC) * kSector;
    const Bytes textFile = SpliceTables(authored, {{kTextField, {TextTable()}}});
    const std::size_t text = Get32(textFile, 0xD4) * kSector;

    // 65,535 search pointers to one program chain of 200 commands, in a menu table of 512 KiB.
    const Bytes sharedChains = [&] {
        SD_PGCI chain;
        chain.mPGC_CMDT.mPRE_CMD.resize(200);
        chain.PlaceTablesContiguously();
        const Bytes chainBytes = PackBytes(chain);
        const std::size_t pointers = 65535;
        Bytes t(8 + 8 + 8 + 8 * pointers);
        Put16(t, 0, 1);
        Put32(t, 8 + 4, 16);
        Put16(t, 16, static_cast<std::uint32_t>(pointers));
        const std::size_t chainAt = 8 + 8 * pointers;
        for (std::size_t j = 0; j < pointers; ++j)
            Put32(t, 16 + 8 + 8 * j + 4, static_cast<std::uint32_t>(chainAt));
        t.insert(t.end(), chainBytes.begin(), chainBytes.end());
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
    const auto put16 = [](std::size_t at, std::uint32_t v) { return [at, v](Bytes& b) { Put16(b, at, v); }; };
    const auto put32 = [](std::size_t at, std::uint32_t v) { return [at, v](Bytes& b) { Put32(b, at, v); }; };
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
        Bytes file = c.file;
        c.damage(file);
        for (Path path : kPaths) {
            SCOPED_TRACE(PathName(path));
            for (bool derived : {false, true}) {
                std::unique_ptr<SD_VMGI_Base> vmgi = derived ? std::make_unique<SD_VMGI>() : std::make_unique<SD_VMGI_Base>();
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

TEST(DvdVmgi, CountsFollowTheArraysTheyCount)
{
    SD_VMGI_Base vmgi;
    auto& titles = vmgi.mTT_SRPT;
    titles.mTT_SRP.resize(3);
    EXPECT_EQ(titles.mTT_SRPTI.mTT_SRP_Ns.GetValue(), 3u);
    EXPECT_EQ(titles.mTT_SRP[3].mAGL_Ns.GetValue(), 1u);
    EXPECT_EQ(titles.mTT_SRP[3].mVTSN.GetValue(), 1u);
    EXPECT_EQ(titles.BitSize(), (8u + 3 * 12) * 8);

    auto& menus = vmgi.mVMGM_PGCI_UT;
    menus.mVMGM_LU.resize(3);
    EXPECT_EQ(menus.mVMGM_PGCI_UTI.mVMGM_LU_Ns.GetValue(), 3u);
    menus.mVMGM_LU_SRP.resize(2);
    EXPECT_EQ(menus.mVMGM_PGCI_UTI.mVMGM_LU_Ns.GetValue(), 2u);
    menus.mVMGM_LU[1].mVMGM_PGCI.resize(2);
    EXPECT_EQ(menus.mVMGM_LU[1].mVMGM_LUI.mVMGM_PGCI_SRP_Ns.GetValue(), 2u);

    auto& parental = vmgi.mPTL_MAIT;
    parental.mPTL_MAI.resize(3);
    EXPECT_EQ(parental.mPTL_MAITI.mCTY_Ns.GetValue(), 3u);
    EXPECT_EQ(parental.mPTL_MAI[3].mPTL_LVLI.size(), 8u);
    EXPECT_EQ(parental.mPTL_MAI[3].mPTL_LVLI[8].mPTL_ID_FLD_VTS.size(), 0u);

    auto& attributes = vmgi.mVTS_ATRT;
    attributes.mVTS_ATR.resize(3);
    EXPECT_EQ(attributes.mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue(), 3u);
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
    ASSERT_EQ(Get32(file, 0xC4), 2u);
    Put32(file, 0xC4, 1);
    for (Path path : kPaths) {
        SD_VMGI again;
        EXPECT_NE(DetailOf([&] { Take(again, file, path); }).find("inside the management table"), std::string::npos)
            << PathName(path);
    }
}

} // namespace
