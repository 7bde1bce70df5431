// CUE sheets made here over data files made here: track layout against cd-info and
// cuebreakpoints, several data files with gaps, pieces and wave audio, sessions, the implicit
// pregap, converted reads, CD-TEXT, refused lines and names that would leave the sheet's folder.
#include "ImageTestSupport.h"

#include "engine/cdtext/CdTextPacks.h"
#include "imagefiles/CueFile.h"

#include <cstring>
#include <sstream>

using namespace imagetest;

namespace {

// Writes small CUE sheets and the data files they name, opens them through the engine and compares
// track layout, flags and block contents with values worked out from the sheet. Each test builds
// its files in the fixture's folder, opens the sheet by handle and then asks for properties or
// reads. The helpers here rebuild the expected bytes from the data files themselves, so a wrong
// offset, block size or file shows up as a mismatch.
class CueSheetTest : public ImageFileTest
{
protected:
    // Opens the sheet through detection; it must come out as a CUE sheet.
    uint32_t OpenSheet(const fs::path& cue)
    {
        // Writing 2 to property 31 starts detection, and reading the property back gives the
        // format found. EXPECT is used because the fatal ASSERT macros cannot stand in a function
        // that returns a value.
        uint32_t h = Open(cue);
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), 9u) << "detected as a CUE sheet";
        return h;
    }
    // Track numbers start at 1 and the index at 0, so n must be at least 1.
    const TrackEntry& Track(uint32_t h, uint32_t n) { return Medium(h)->tracks.at(n - 1); }
    fs::path Data(const std::string& name, uint32_t blocks, uint32_t blockSize, uint32_t seed)
    {
        fs::path path = folder / name;
        // The cast comes before the multiplication so that the byte count is not worked out in 32
        // bits. Files of one test get different seeds, so that blocks taken from the wrong file do
        // not compare equal.
        WriteFile(path, Pattern(size_t(blocks) * blockSize, seed));
        return path;
    }
    // There is no range check: offset + count must stay within bytes.size().
    std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count)
    {
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + count));
    }
    // The user data of raw 2352-byte sectors: `before` bytes skipped, `size` kept.
    std::vector<uint8_t> UserData(const std::vector<uint8_t>& raw, uint32_t first, uint32_t count, uint32_t before,
                                  uint32_t size, uint32_t sector = 2352)
    {
        std::vector<uint8_t> out;
        for (uint32_t k = first; k < first + count; ++k) {
            // With the default sector size, before = 16 and size = 2048, sector 1 gives bytes 2368
            // to 4415 of the file: the sync and header bytes in front and the error correction
            // behind are left out.
            auto at = raw.begin() + ptrdiff_t(size_t(k) * sector + before);
            out.insert(out.end(), at, at + size);
        }
        return out;
    }
};

// cuebreakpoints prints m:ss.ff per break.
std::vector<uint32_t> Breakpoints(const std::string& output)
{
    std::vector<uint32_t> frames;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned m = 0, s = 0, f = 0;
        // A second has 75 frames, so "0:04.00" becomes 300. Lines that do not hold three numbers
        // in this form are skipped.
        if (std::sscanf(line.c_str(), "%u:%u.%u", &m, &s, &f) == 3)
            frames.push_back((m * 60 + s) * 75 + f);
    }
    return frames;
}

// At 75 blocks a second the sheet puts track 2 at 300 with its INDEX 00 at 225, track 3 at 675
// with INDEX 00 at 525, and track 4 at 750. The file ends at 800. Two independent tools supply the
// expected positions.
TEST_F(CueSheetTest, OneDataFileMatchesCdInfoAndCuebreakpoints)
{
    Data("disc.bin", 800, 2352, 1);
    const fs::path cue = folder / "disc.cue";
    WriteText(cue, "CATALOG 1234567890123\r\n"
                   "PERFORMER \"Perf\"\r\n"
                   "TITLE \"Disc Title\"\r\n"
                   "FILE \"disc.bin\" BINARY\r\n"
                   "  TRACK 01 MODE1/2352\r\n"
                   "    INDEX 01 00:00:00\r\n"
                   "  TRACK 02 AUDIO\r\n"
                   "    TITLE \"Song Two\"\r\n"
                   "    PERFORMER \"Singer\"\r\n"
                   "    ISRC USABC1234567\r\n"
                   "    INDEX 00 00:03:00\r\n"
                   "    INDEX 01 00:04:00\r\n"
                   "  TRACK 03 AUDIO\r\n"
                   "    TITLE \"Song Three\"\r\n"
                   "    INDEX 00 00:07:00\r\n"
                   "    INDEX 01 00:09:00\r\n"
                   "  TRACK 04 AUDIO\r\n"
                   "    INDEX 01 00:10:00\r\n");
    std::string info, breaks;
    ASSERT_EQ(RunTool("cd-info --no-header --no-device-info --no-cddb --no-analyze --cue-file " + Quote(cue), &info), 0)
        << info;
    ASSERT_EQ(RunTool("cuebreakpoints --split-gaps " + Quote(cue), &breaks), 0) << breaks;
    const std::vector<uint32_t> starts = CdInfoStarts(info);
    // Four track starts and one more entry, which serves below as the end of track 4. The size is
    // asserted because the loop indexes the vector.
    ASSERT_EQ(starts.size(), 5u) << info;
    const std::vector<uint32_t> gaps = Breakpoints(breaks); // index 00 and index 01 of tracks 2 to 4
    ASSERT_EQ(gaps.size(), 5u) << breaks;

    uint32_t h = OpenSheet(cue);
    ASSERT_EQ(MediaU32(h, 4), 4u);
    EXPECT_EQ(MediaU32(h, 12) & 1, 1u) << "a consistent sheet";
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TrackU32(h, n, 7), starts[n - 1]);
        // A track ends where the next one's pregap begins, not at its INDEX 01. For track 2 that
        // is 675 - 150 = 525, which leaves it 225 blocks from its start at 300.
        uint32_t next = n < 4 ? starts[n] - Track(h, n + 1).pregap : starts[4];
        EXPECT_EQ(TrackU32(h, n, 7) + TrackU32(h, n, 8), next);
    }
    // INDEX 00 of tracks 2 and 3 as cuebreakpoints splits them.
    EXPECT_EQ(Track(h, 2).Start() - Track(h, 2).pregap, gaps[0]);
    // The breaks come in pairs for tracks 2 and 3, so gaps[0] is 225 and gaps[2] is 525; gaps[1]
    // and gaps[3] are their INDEX 01 positions.
    EXPECT_EQ(Track(h, 3).Start() - Track(h, 3).pregap, gaps[2]);
    EXPECT_EQ(TrackU32(h, 1, 4), 1u);
    EXPECT_EQ(TrackU32(h, 2, 4), 0u);
    // The length is given explicitly, so the comparison does not depend on a terminator after the
    // 13 digits.
    EXPECT_EQ(std::string(Medium(h)->mcn, 13), "1234567890123");
    EXPECT_NE(info.find("1234567890123"), std::string::npos);
    EXPECT_EQ(std::string(Track(h, 2).isrc, 12), "USABC1234567");
    EXPECT_EQ(MediaU32(h, 3), 1u);

    // Reads: mode-1 user data from raw sectors, audio as it stands.
    const std::vector<uint8_t> raw = ReadFile(folder / "disc.bin");
    // The 300 blocks run past the 225 of track 1 through the 75-block pregap of track 2, which
    // must still read as 2048-byte user data. The next read likewise goes on through the pregap of
    // track 3, up to block 675.
    EXPECT_EQ(ReadBlocks(h, 0, 300, 2048), UserData(raw, 0, 300, 16, 2048));
    EXPECT_EQ(ReadBlocks(h, 300, 375, 2352), Slice(raw, 300 * 2352, 375 * 2352));

    // CD-TEXT comes back as READ TOC format 5 data with the sheet's texts.
    std::vector<uint8_t> toc(4 + 2048 * 18);
    ASSERT_EQ(Medium(h)->ReadCdText(uint32_t(toc.size()), toc.data()), 0u);
    // The answer starts with a big-endian length that does not count its own two bytes, so the
    // parser gets length + 2. The smallest answer with a text is 20: two more header bytes and one
    // 18-byte pack.
    uint32_t length = uint32_t(toc[0]) << 8 | toc[1];
    ASSERT_GE(length, 20u);
    CdTextStore store;
    ASSERT_EQ(ParseCdTextAnswer(store, toc.data(), length + 2), 0u);
    std::vector<std::pair<uint32_t, std::u16string>> titles;
    // Track number 0 stands for the disc as a whole, which is why "Disc Title" is looked up under
    // 0.
    for (CdTextRecord* r = store.head; r != nullptr; r = r->next)
        titles.emplace_back(r->trackNumber, r->title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), std::make_pair(0u, std::u16string(u"Disc Title"))), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), std::make_pair(3u, std::u16string(u"Song Three"))), titles.end());
    // A 22-byte buffer holds one pack.
    uint8_t small[22] = {};
    ASSERT_EQ(Medium(h)->ReadCdText(sizeof(small), small), 0u);
    EXPECT_EQ(small[0] << 8 | small[1], 20);
    // The media and track properties answer with the sheet's texts (block 9), asking no drive.
    char16_t text[32] = {};
    // The size passed is in bytes, 64 for the 32 characters. The buffer starts zeroed and both
    // titles are 10 characters long, so the strings built from it end properly.
    EXPECT_EQ(Engine::GetMediaPropertyEx(h, 0x20001, sizeof text, text, &length, 9, 0), 0u);
    EXPECT_EQ(std::u16string(text), u"Disc Title");
    EXPECT_EQ(Engine::GetTrackPropertyEx(h, 3, 17, sizeof text, text, &length, 9, 0), 0u);
    EXPECT_EQ(std::u16string(text), u"Song Three");
}

// Checks that tracks from separate files are laid end to end on one medium, with the gaps the
// sheet asks for filled in between.
TEST_F(CueSheetTest, SeveralDataFilesWithGapsPiecesAndWave)
{
    Data("data.bin", 300, 2352, 2);
    Data("song1.bin", 500, 2352, 3);
    Data("song2.raw", 200, 2352, 4);
    Data("song2.raw01", 100, 2352, 5); // a numbered piece continues the file
    std::string output;
    // Two seconds of 16-bit stereo at 44100 Hz are 352800 bytes, exactly 150 blocks of 2352, so no
    // partial block has to be considered.
    ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(folder / "tone.wav") + " synth 2 sine 440", &output), 0)
        << output;
    const fs::path cue = folder / "multi.cue";
    WriteText(cue, "FILE \"data.bin\" BINARY\n"
                   "  TRACK 01 MODE1/2352\n"
                   "    INDEX 01 00:00:00\n"
                   "    POSTGAP 00:02:00\n"
                   "FILE \"song1.bin\" BINARY\n"
                   "  TRACK 02 AUDIO\n"
                   "    PREGAP 00:01:00\n"
                   "    INDEX 01 00:00:00\n"
                   "FILE \"SONG2.RAW\" MOTOROLA\n" // found in any case
                   "  TRACK 03 AUDIO\n"
                   "    INDEX 01 00:00:00\n"
                   "FILE \"tone.wav\" WAV\n"
                   "  TRACK 04 AUDIO\n"
                   "    INDEX 01 00:00:00\n");
    uint32_t h = OpenSheet(cue);
    ASSERT_EQ(MediaU32(h, 4), 4u);
    // 150 blocks of postgap and 75 of pregap lie between the data files.
    struct Expect
    {
        uint32_t start, length, pregap;
    };
    // The postgap counts towards track 1: 300 + 150 = 450. Track 2 starts after its own 75 blocks
    // of pregap, at 525, and ends at 1025. Track 3 has 200 + 100 blocks from its two pieces, and
    // track 4 runs from 1325 to 1475. The 150 of track 1 is the standard two-second pregap, which
    // the sheet does not mention.
    const Expect expect[] = {{0, 450, 150}, {525, 500, 75}, {1025, 300, 0}, {1325, 150, 0}};
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TrackU32(h, n, 7), expect[n - 1].start);
        EXPECT_EQ(TrackU32(h, n, 8), expect[n - 1].length);
        EXPECT_EQ(Track(h, n).pregap, expect[n - 1].pregap);
    }
    EXPECT_EQ(Medium(h)->MediumEndAddress(), 1475u);

    EXPECT_EQ(ReadBlocks(h, 0, 300, 2048), UserData(ReadFile(folder / "data.bin"), 0, 300, 16, 2048));
    // Gap blocks have no data in a file and read as zeros. The postgap is read in track 1's block
    // size and the pregap in track 2's.
    EXPECT_EQ(ReadBlocks(h, 300, 150, 2048), std::vector<uint8_t>(150 * 2048, 0));
    EXPECT_EQ(ReadBlocks(h, 450, 75, 2352), std::vector<uint8_t>(75 * 2352, 0));
    EXPECT_EQ(ReadBlocks(h, 525, 500, 2352), ReadFile(folder / "song1.bin"));
    std::vector<uint8_t> song2 = ReadFile(folder / "song2.raw");
    std::vector<uint8_t> piece = ReadFile(folder / "song2.raw01");
    song2.insert(song2.end(), piece.begin(), piece.end());
    // The bytes of the MOTOROLA file are expected in file order, without a swap.
    EXPECT_EQ(ReadBlocks(h, 1025, 300, 2352), song2);
    std::vector<uint8_t> wave = ReadFile(folder / "tone.wav");
    // The slice below relies on a plain 44-byte header; a longer one would shift the samples, so
    // the size is asserted first.
    ASSERT_EQ(wave.size(), 44u + 150 * 2352);
    EXPECT_EQ(ReadBlocks(h, 1325, 150, 2352), Slice(wave, 44, 150 * 2352));
    // A read across two files and the gap between them.
    std::vector<uint8_t> across = ReadBlocks(h, 1020, 10, 2352);
    // Track 2 starts at 525, so block 1020 is block 495 of song1.bin. Its last five blocks come
    // first, then five from the start of track 3 at 1025.
    EXPECT_EQ(Slice(across, 0, 5 * 2352), Slice(ReadFile(folder / "song1.bin"), 495 * 2352, 5 * 2352));
    EXPECT_EQ(Slice(across, 5 * 2352, 5 * 2352), Slice(song2, 0, 5 * 2352));
}

TEST_F(CueSheetTest, ConvertedReadsOfModeTwoAndSubchannelTracks)
{
    Data("xa.bin", 40, 2352, 6);
    Data("karaoke.cdg", 30, 2448, 7);
    const fs::path cue = folder / "mixed.cue";
    WriteText(cue, "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"karaoke.cdg\" BINARY\n  TRACK 02 CDG\n    INDEX 01 00:00:00\n");
    uint32_t h = OpenSheet(cue);
    ASSERT_EQ(TrackU32(h, 1, 1), 2336u);
    ASSERT_EQ(TrackU32(h, 2, 1), 2352u);
    // A MODE2/2352 track is offered as 2336-byte blocks: only the 16 sync and header bytes are
    // dropped, and everything after them is kept.
    EXPECT_EQ(ReadBlocks(h, 0, 40, 2336), UserData(ReadFile(folder / "xa.bin"), 0, 40, 16, 2336));
    const uint32_t second = TrackU32(h, 2, 7);
    EXPECT_EQ(second, 40u);
    // Sectors of the CDG file lie 2448 bytes apart. The first 2352 are the audio and the 96
    // subchannel bytes behind them are left out.
    EXPECT_EQ(ReadBlocks(h, second, 30, 2352), UserData(ReadFile(folder / "karaoke.cdg"), 0, 30, 0, 2352, 2448));
}

TEST_F(CueSheetTest, SecondSessionTakesItsOverheadAndPregapMarkers)
{
    const fs::path first = folder / "s1.bin";
    WriteFile(first, {});
    // Growing an empty file gives zeros without writing 28 MB, where the file system supports
    // holes.
    fs::resize_file(first, 12000ull * 2352); // sparse: the overhead needs a long first session
    Data("s2.bin", 100, 2352, 8);
    const fs::path cue = folder / "sessions.cue";
    WriteText(cue, "REM SESSION 01\nFILE \"s1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                   "REM SESSION 02\nFILE \"s2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n");
    uint32_t h = OpenSheet(cue);
    EXPECT_EQ(MediaU32(h, 12) & 1, 1u);
    EXPECT_EQ(MediaU32(h, 3), 2u) << "last session";
    EXPECT_EQ(TrackU32(h, 2, 6), 2u);
    EXPECT_EQ(TrackU32(h, 2, 7), 12000u);
    EXPECT_EQ(Track(h, 2).pregap, 150u);
    // The second session's 150-block pregap and 11250 blocks between the sessions are taken from
    // the end of the first track, leaving 600. A first file of 11400 blocks or fewer would leave
    // it nothing.
    EXPECT_EQ(TrackU32(h, 1, 8), 12000u - 150 - 11250);
    // The second session's pregap reads as marker blocks of track 2, not as the first file's data.
    std::vector<uint8_t> gap = ReadBlocks(h, 11900, 1, 2048);
    const uint8_t marker[13] = {'T', 'D', 'I', 1, 'P', 1, 0x02, 0x02, 0x02, 0x80, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(gap.data(), marker, 13), 0);
    EXPECT_EQ(ReadBlocks(h, 12000, 100, 2048), UserData(ReadFile(folder / "s2.bin"), 0, 100, 16, 2048));
}

TEST_F(CueSheetTest, ImplicitPregapFromMarkerBlocksAndABlockThatStopsIt)
{
    for (bool spoiled : {false, true}) {
        SCOPED_TRACE(spoiled);
        std::vector<uint8_t> raw = Pattern(600 * 2352, 9);
        const uint8_t marker[13] = {'T', 'D', 'I', 1, 'P', 1, 0x02, 0x02, 0x02, 0x80, 0xFF, 0xFF, 0xFF};
        // Blocks 250 to 399 get the pregap's form: even blocks carry the marker followed by zeros,
        // odd blocks are zero throughout. Only the 2048 user bytes are rewritten; the rest of each
        // sector keeps the pattern, so recognition must not depend on it.
        for (uint32_t k = 250; k < 400; ++k) {
            uint8_t* user = raw.data() + size_t(k) * 2352 + 16;
            std::memset(user, 0, 2048);
            if (k % 2 == 0)
                std::memcpy(user, marker, 13);
        }
        if (spoiled)
            raw[size_t(301) * 2352 + 16 + 100] = 0x55; // a zero block no longer
        const std::string stem = spoiled ? "spoiled" : "marked";
        WriteFile(folder / (stem + ".bin"), raw);
        const fs::path cue = folder / (stem + ".cue");
        WriteText(cue, "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 MODE1/2352\n    INDEX 01 00:05:25\n");
        uint32_t h = OpenSheet(cue);
        EXPECT_EQ(TrackU32(h, 2, 7), 400u);
        // INDEX 01 at 00:05:25 is block 5 * 75 + 25 = 400. One wrong byte in block 301 must cancel
        // the whole pregap, not shorten it to the 98 good blocks behind it, and track 1 then keeps
        // its full 400.
        EXPECT_EQ(Track(h, 2).pregap, spoiled ? 0u : 150u);
        EXPECT_EQ(TrackU32(h, 1, 8), spoiled ? 400u : 250u);
        Close(h);
    }
}

TEST_F(CueSheetTest, SheetRules)
{
    Data("disc.img", 20, 2352, 10);
    struct Case
    {
        const char* name;
        std::string sheet;
        uint32_t format; // after detection
        uint32_t tracks;
        uint32_t consistent; // media flag 0x1
    };
    // Too long for one line of a sheet, while the 9000 characters of the tokenizer test below are
    // still accepted.
    const std::string longTitle(17000, 'x');
    // Format 9 means the sheet was accepted and 1 that detection turned it down; for the latter
    // the last two columns are not checked. An accepted sheet can still be unusable: skipping
    // track number 3 leaves no tracks, and a WAVE entry for a file of pattern bytes clears the
    // consistent flag.
    const std::vector<Case> cases = {
        {"numbers 1 2 4", "FILE \"disc.img\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
                          " INDEX 01 00:00:10\n TRACK 04 AUDIO\n INDEX 01 00:00:20\n", 9, 0, 1},
        {"WAVE type", "FILE \"disc.img\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", 9, 1, 0},
        {"sheet name", "FILE \"other.img\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", 9, 1, 1},
        {"flags and comments", "REM a comment\nREMARK too\nFLAGS DCP PRE\nFILE \"disc.img\" BINARY\n"
                               " TRACK 01 AUDIO\n FLAGS SCMS\n INDEX 01 00:00:00\n", 9, 1, 1},
        {"unknown keyword", "FILE \"disc.img\" BINARY\n TRACK 01 AUDIO\n BOGUS 1\n", 1, 1, 1},
        {"bad flags", "FLAGS XYZ\nFILE \"disc.img\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", 1, 1, 1},
        {"missing argument", "FILE \"disc.img\"\n TRACK 01 AUDIO\n", 1, 1, 1},
        {"quote not closed", "TITLE \"abc\n", 1, 1, 1},
        {"line too long", "TITLE \"" + longTitle + "\"\nFILE \"disc.img\" BINARY\n TRACK 01 AUDIO\n", 1, 1, 1},
        {"comments only", "REM one\nREM two\n", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name matters for the "sheet name" case: other.img does not exist, and disc.img is
        // taken because it shares the sheet's name.
        const fs::path cue = folder / "disc.cue";
        WriteText(cue, c.sheet);
        uint32_t h = Open(cue);
        // Detection itself succeeds for a refused sheet too; the refusal shows only in the format
        // read back.
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), c.format);
        if (c.format == 9) {
            EXPECT_EQ(MediaU32(h, 4), c.tracks);
            EXPECT_EQ(MediaU32(h, 12) & 1, c.consistent);
            if (std::string(c.name) == "sheet name") {
                EXPECT_EQ(ReadBlocks(h, 0, 20, 2352), ReadFile(folder / "disc.img"));
            }
            // Nothing is written to a sheet's medium.
            EXPECT_EQ(WriteBlocks(h, 0, std::vector<uint8_t>(2352), 2352), 0x20004u);
            EXPECT_EQ(SetU32(h, 30, 2), 0x20004u);
        }
        Close(h);
    }
}

TEST_F(CueSheetTest, NamesOutsideTheSheetFolderAreNeverOpened)
{
    const fs::path inner = folder / "images";
    fs::create_directories(inner);
    const fs::path canary = folder / "s.bin";
    const std::vector<uint8_t> canaryBytes = Pattern(10 * 2352, 11);
    // Every name in the loop leads to this existing file, so a reader that followed one would
    // return its pattern instead of zeros.
    WriteFile(canary, canaryBytes);
    for (const std::string& name : {std::string("../s.bin"), canary.string(), std::string("..\\s.bin"),
                                    std::string("sub/../../s.bin")}) {
        SCOPED_TRACE(name);
        const fs::path cue = inner / "escape.cue";
        WriteText(cue, "FILE \"" + name + "\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"x.bin\" BINARY\n");
        uint32_t h = Open(cue);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        // A forbidden name does not make the sheet invalid. It is treated like a missing file: the
        // track stays, with length 0, and its blocks read as zeros without an error.
        ASSERT_EQ(MediaU32(h, 31), 9u);
        EXPECT_EQ(MediaU32(h, 12) & 1, 0u) << "the data file is missing";
        EXPECT_EQ(TrackU32(h, 1, 8), 0u);
        EXPECT_EQ(ReadBlocks(h, 0, 4, 2352), std::vector<uint8_t>(4 * 2352, 0));
        Close(h);
    }
    EXPECT_EQ(ReadFile(canary), canaryBytes);
    // A relative name below the sheet's folder is found as written.
    fs::create_directories(inner / "sub");
    WriteFile(inner / "sub" / "t.bin", canaryBytes);
    const fs::path cue = inner / "below.cue";
    // The sheet holds a single backslash, which must work as a folder separator here. The second
    // file, y.bin, does not exist, yet track 1 still gets its 10 blocks.
    WriteText(cue, "FILE \"sub\\t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"y.bin\" BINARY\n");
    uint32_t h = Open(cue);
    ASSERT_EQ(SetU32(h, 31, 2), 0u);
    EXPECT_EQ(TrackU32(h, 1, 8), 10u);
    EXPECT_EQ(ReadBlocks(h, 0, 10, 2352), canaryBytes);
}

TEST_F(CueSheetTest, TokenizerKeepsLongLinesWholeAcrossRefills)
{
    // Lines up to the buffer size are read whole wherever the buffer refill falls.
    std::string sheet;
    // Each comment line is 905 bytes, so 36200 bytes pass through the tokenizer before the long
    // title, which then does not start at the beginning of the text.
    for (int i = 0; i < 40; ++i)
        sheet += "REM " + std::string(900, 'c') + "\n";
    sheet += "TITLE \"" + std::string(9000, 't') + "\"\n";
    sheet += "PERFORMER \"\x80uro Caf\xE9\"\n"; // Windows-1252 text
    sheet += "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    Data("disc.bin", 5, 2352, 12);
    const fs::path cue = folder / "long.cue";
    WriteText(cue, sheet);
    uint32_t h = OpenSheet(cue);
    EXPECT_EQ(MediaU32(h, 4), 1u);
    // The texts stand before the first TRACK, so they belong to the disc and are expected in the
    // first record. The pointer is asserted because the next lines follow it.
    ASSERT_NE(Medium(h)->cdText.head, nullptr);
    EXPECT_EQ(Medium(h)->cdText.head->title.size(), 9000u);
    // In Windows-1252 the byte 0x80 is the euro sign, U+20AC, and 0xE9 is U+00E9. Neither would be
    // valid here as UTF-8.
    EXPECT_EQ(Medium(h)->cdText.head->performer, u"\u20ACuro Caf\u00E9");
}

} // namespace
