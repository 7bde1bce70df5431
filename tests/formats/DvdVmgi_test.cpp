/*
 * Reads VIDEO_TS.IFO and its backup into the video manager records, compares the values with what
 * libdvdread and lsdvd report for the same tree, and expects packing to give the same bytes back.
 * The bytes come from the authored tree or from that file with one table replaced by a hand-made
 * one, and mostly go through Take by each of kPaths. ViewOf then turns the records into the keys
 * of the libdvdread dump. That comparison skips keys the dump lacks, so the tests also demand a
 * minimum of shared keys and the presence of particular ones. Record arrays are indexed from 1.
 */
#include "formats/DvdVmgiTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using namespace vmgitest;
using namespace DvdBitPacker;
using namespace dvdtest;

// Runs one file through the three read paths for the class given as Vmgi, so the base and the
// derived records meet the same checks. `keys` is the least number of values that must be found on
// both sides.
template <class Vmgi> void ExpectWholeFileReads(const DvdTree& tree, const std::string& name, std::size_t keys)
{
    // Declared outside the loop because a record filled by Path::Unpack stays bound to these bytes
    // while it is viewed and packed.
    const Bytes file = tree.ReadFile(name);
    // One dump serves whichever name is passed, so the backup's records are held to the same
    // values as the main file's.
    const View theirs = DvdReadDump(tree.root, 0);
    for (Path path : kPaths) {
        SCOPED_TRACE(name + " by " + PathName(path));
        Vmgi vmgi;
        // Sizes and positions are counted in bits, hence the factor 8; the sector padding between
        // the tables has to be taken too.
        EXPECT_EQ(Take(vmgi, file, path), file.size() * 8);
        ExpectAgreesWithLibdvdread(ViewOf(vmgi), theirs, keys);
        // dvdauthor marks the menu audio's dynamic range control with a value the check refuses.
        EXPECT_EQ(ValidationText(vmgi), FailureLine("mQuantization_DRC"));
        // The audio attribute record alone gives the same text, which places the failure in the
        // menu audio.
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
    // The title set count is read straight from a stream, with no record filled first.
    ByteStream stream(tree.ReadFile("VIDEO_TS.IFO"));
    EXPECT_EQ(GetVideoTitleSetCount(stream), 3u);

    // From host file streams over the tree's own files.
    if (!FileSystem::IsInitialized())
        FileSystem::Initialize(nullptr);
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        SCOPED_TRACE(std::string(name) + " from a host file");
        const Bytes file = tree.ReadFile(name);
        // Path::Read copies through a stream, and the result is the reference for both classes
        // below.
        SD_VMGI fromBytes;
        Take(fromBytes, file, Path::Read);
        for (bool derived : {false, true}) {
            // A new stream for each class, so that each read begins at the start of the file.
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
    // A key missing from the dump is skipped by the comparison, so a section libdvdread failed to
    // read could go unnoticed as long as 60 other keys agree. These keys reach into each of the
    // larger tables.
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

// Builds one line per title from our search pointers and the same line from lsdvd's listing, then
// compares the two texts whole, so order and number of titles count as well.
TEST(DvdVmgi, LsdvdListsTheTitlesOfTheSearchPointers)
{
    const DvdTree& tree = VideoManagerTree();
    SD_VMGI vmgi;
    Take(vmgi, tree.ReadFile("VIDEO_TS.IFO"), Path::Read);
    std::ostringstream expected;
    for (std::uint64_t i = 1; i <= vmgi.mTT_SRPT.mTT_SRP.size(); ++i) {
        auto& t = vmgi.mTT_SRPT.mTT_SRP[i];
        char line[96];
        // The two-digit padding has to match lsdvd's own, because its digits are captured as text
        // and never converted: title set 3 must appear as 03 on both sides, while the angle count
        // is unpadded.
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
    // Holds the title being collected, since lsdvd spreads its values over several lines. The
    // title line starts it, the VTS line extends it and the angle line completes it; a title
    // without an angle line never reaches `actual` and makes the texts differ.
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

using namespace vmgitest;
using namespace DvdBitPacker;
using namespace dvdtest;

// One case: the tables to splice into the authored file and a key that proves libdvdread read
// them.
struct HandMade
{
    const char* name;
    // Keyed by the offset of the table's start-sector field in the management table, such as
    // kParentalField.
    std::map<std::size_t, Splice> splices;
    const char* key; // what libdvdread must have read of the spliced table
};

// The keys name entries late in their tables. For instance, ptl_mait.2.mask.3.0 is the second
// country's mask for title set 3 at level 8, as the view numbers levels 8 - level, and it is the
// last mask in the table. The menu case also puts one empty sector in front of its table.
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
        // Splicing starts from the authored file each time, so a case holds only its own table.
        const Bytes file = SpliceTables(original, made.splices);
        // The backup gets the same bytes, so libdvdread sees the spliced table even if it falls
        // back to that file.
        const DvdTree tree = CopyDvdTreeWith(authored, {{"VIDEO_TS.IFO", file}, {"VIDEO_TS.BUP", file}});
        const View theirs = DvdReadDump(tree.root, 0);
        // The minimum of 60 keys below cannot tell whether the spliced table was among those
        // compared; this can.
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
        // 8 header bytes, two pointers of 8 bytes, and 2 countries x 8 levels x 4 masks of 2
        // bytes: 8 + 16 + 128 = 152.
        EXPECT_EQ(Take(alone, table, path), 152u * 8);
        EXPECT_TRUE(PackBytes(alone) == table);
        SD_VMGI vmgi;
        Take(vmgi, file, path);
        // The table read alone and the one read inside the whole file must hold the same masks.
        for (PTL_MAIT* p : {&alone, &vmgi.mPTL_MAIT}) {
            ASSERT_EQ(p->mPTL_MAI.size(), 2u);
            for (std::uint64_t c = 1; c <= 2; ++c)
                for (std::uint64_t level = 1; level <= 8; ++level) {
                    auto& lvl = p->mPTL_MAI[c].mPTL_LVLI[level];
                    // Each mask encodes its own place, so a swapped index shows up: country 2,
                    // level 3 gives 0x2030 here and 0x2031 for title set 1.
                    EXPECT_EQ(lvl.mPTL_ID_FLD_VMG.GetValue(), c << 12 | level << 4);
                    ASSERT_EQ(lvl.mPTL_ID_FLD_VTS.size(), 3u);
                    for (std::uint64_t t = 1; t <= 3; ++t)
                        EXPECT_EQ(lvl.mPTL_ID_FLD_VTS[t].mvts_mask.GetValue(), c << 12 | level << 4 | t);
                }
        }
    }
    // The table read through the derived class's own parental reader gives the same.
    SD_VMGI vmgi;
    // The stream holds the table alone, so the position starts at 0 and ends at the table's size.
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
        // End addresses name the last byte, so the first unit is 226 bytes long.
        EXPECT_EQ(first.mTXTDT_LUI.mTXTDT_LU_EA.GetValue(), 225u);
        EXPECT_EQ(first.mIT_TXTDT_SRP_SA_VLM.GetValue(), 208u);
        // Title 1 points at the second item pointer, 4 bytes behind the first at 208.
        EXPECT_EQ(first.mIT_TXTDT_SRP_SRP_TT[1].GetValue(), 212u);
        ASSERT_EQ(first.mIT_TXTDT_SRP.size(), 2u);
        EXPECT_EQ(first.mIT_TXTDT_SRP[1].mIT_TXT_IDCD.GetValue(), 0x30u);
        // The texts start at 216 behind the two pointers; "DISC" and its tab take 5 bytes, which
        // puts the second text at 221.
        EXPECT_EQ(first.mIT_TXTDT_SRP[2].mIT_TXT_SA.GetValue(), 221u);
        // No field holds this count; it follows from the end address: bytes 216 to 225 are 10.
        ASSERT_EQ(first.mIT_TXT.size(), 10u);
        EXPECT_EQ(first.mIT_TXT[1].mtxt.GetValue(), static_cast<unsigned>('D'));
        EXPECT_EQ(first.mIT_TXT[10].mtxt.GetValue(), 0x09u);
        auto& second = text.mTXTDT_LU[2];
        EXPECT_EQ(second.mIT_TXTDT_SRP_SA_VLM.GetValue(), 0x55u);
        // With end address 0 there is no text to count, yet the unit still takes its fixed 208
        // bytes.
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
        // One sector for the title table that comes first, and one for the empty sector spliced in
        // front of the menu table.
        EXPECT_EQ(vmgi.mVMGI_MAT.mVMGM_PGCI_UT_SA.GetValue(), Get32(original, 0xC4) + 2);
        PGCI_UT& ut = vmgi.mVMGM_PGCI_UT;
        ASSERT_EQ(ut.mVMGM_LU.size(), 2u);
        // Both unit pointers name the same bytes, but each gets a record of its own, which is why
        // one copy can be changed below without the other.
        EXPECT_TRUE(PackBytes(ut.mVMGM_LU[1]) == PackBytes(ut.mVMGM_LU[2]));
        ASSERT_EQ(ut.mVMGM_LU[2].mVMGM_PGCI.size(), 2u);
        EXPECT_TRUE(PackBytes(ut.mVMGM_LU[2].mVMGM_PGCI[1]) == PackBytes(ut.mVMGM_LU[2].mVMGM_PGCI[2]));
        EXPECT_EQ(ut.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_CMDT.mPRE_CMD.size(), 1u);
        // Equal copies must share their bytes again, or the packed file would be longer than the
        // one read.
        EXPECT_TRUE(PackBytes(vmgi) == file);

        // Once the copies differ, the second is written behind the first and its pointer follows.
        ut.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_GI.mPGC_NV_CTL.mstill_time_value.SetValue(7);
        const Bytes changed = PackBytes(vmgi);
        const std::uint32_t second = ut.mVMGM_LU[2].mVMGM_PGCI_SRP[2].mVMGM_PGCI_SA.GetValue();
        // In the file both pointers held 24, so a greater second one has been moved.
        EXPECT_GT(second, ut.mVMGM_LU[2].mVMGM_PGCI_SRP[1].mVMGM_PGCI_SA.GetValue());
        SD_VMGI again;
        Take(again, changed, Path::Read);
        EXPECT_EQ(again.mVMGM_PGCI_UT.mVMGM_LU[2].mVMGM_PGCI[2].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue(), 7u);
        // The first chain must keep the value that the untouched unit 1 still holds.
        EXPECT_EQ(again.mVMGM_PGCI_UT.mVMGM_LU[2].mVMGM_PGCI[1].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue(),
                  ut.mVMGM_LU[1].mVMGM_PGCI[1].mPGC_GI.mPGC_NV_CTL.mstill_time_value.GetValue());
        EXPECT_TRUE(PackBytes(again) == changed);
    }
}

} // namespace
