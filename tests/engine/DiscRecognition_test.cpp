// Recognising the disc in a drive: a table of CD layouts served by the simulated drive, each
// opened through the engine and described as its table of contents says, and crafted drive
// answers that must not break the parsers.
#include "OpticalFixture.h"
#include "engine/commands/CommandSupport.h"
#include "support/CueTime.h"

#include <array>
#include <cstring>

namespace enginetest {
namespace {

// One track of a layout: blocks of data, the gap before it, its session and mode.
struct Piece
{
    uint32_t length;
    uint32_t gap;
    // 0 is audio with 2352-byte blocks, 1 is data with 2048-byte blocks.
    uint8_t mode;
    uint8_t session = 1;
};

// Lays the pieces out as a track-at-once recorder does: each track ends with `runOut` run-out
// blocks, a new session starts 11400 blocks (lead-out, lead-in, pregap) after the previous lead-out.
sim::Medium CdLayout(const std::vector<Piece>& pieces, uint32_t runOut = 2)
{
    sim::Medium medium;
    medium.present = true;
    medium.runOut = runOut;
    medium.runOutBlocks = true;
    uint32_t at = 0;
    uint8_t session = 1;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        // Moves from the end of one track to the start of the next. With pieces of 3000, 2000 and
        // 1200 blocks, gaps of 150 and the last one in session 2, the starts are 0, then 3000 + 2
        // + 150 = 3152, then 5152 + 2 + 11400 - 150 + 150 = 16554. The gap replaces the 150 blocks
        // of pregap already contained in the 11400.
        if (i > 0)
            at += p.session != session ? runOut + 11400 - 150 + p.gap : runOut + p.gap;
        session = p.session;
        sim::CdTrack track;
        track.start = at;
        track.length = p.length;
        track.mode = p.mode;
        // The first track's pregap lies before block 0 and has no place in this layout; the engine
        // still reports 150 for it.
        track.pregap = i == 0 ? 0 : p.gap;
        track.session = p.session;
        medium.cdTracks.push_back(track);
        at += p.length;
    }
    // The lead-out follows the last run-out, so a single track of 1000 blocks gives 1002.
    medium.blockCount = at + runOut;
    return medium;
}

// What the engine should report for one track. The rows in DiscTable() list these fields in this
// order.
struct Expected
{
    uint32_t start;
    uint32_t size;
    uint32_t mode;
    uint32_t session;
    uint32_t pregap;
    uint32_t writeType;
};

struct DiscCase
{
    // Also becomes the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    sim::Medium medium;
    bool writer;
    uint64_t mediaType;
    std::vector<Expected> tracks;
};

// GoogleTest finds this by the parameter's type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const DiscCase& disc, std::ostream* out)
{
    *out << disc.name;
}

// A writer turned into a reader. It relies on CdWriterConfig having filled mode page 0x2A with at
// least four bytes.
sim::DriveConfig ReaderConfig()
{
    sim::DriveConfig config = CdWriterConfig();
    config.product = "CD READER";
    config.modePages[0x2A][3] = 0; // writes nothing
    return config;
}

// A listed size runs to the next track's start, so for the audio disc it holds more than the
// music: track 1 is 3000 + 2 + 150 = 3152, track 2 is 2000 + 2 + 150 = 2152, and the last track
// ends at the lead-out with 1500 + 2 = 1502.
std::vector<DiscCase> DiscTable()
{
    std::vector<DiscCase> table;
    // Audio tracks 150 blocks apart: until the pregaps are measured, each gap is counted to the
    // track before it. An audio session counts as written at once, each track with the two blocks
    // the table of contents left for a run-out.
    table.push_back({"CdDa", CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1500, 150, 0}}), false, 0x1,
                     {{0, 3152, 0, 1, 150, 2}, {3152, 2152, 0, 1, 0, 2}, {5304, 1502, 0, 1, 0, 2}}});
    // The same layout with BCD numbers in the table of contents must give the same tracks, so the
    // engine has to work out the notation by itself.
    sim::Medium bcd = CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1500, 150, 0}});
    bcd.tocBcd = true;
    table.push_back({"CdDaBcdToc", bcd, false, 0x1,
                     {{0, 3152, 0, 1, 150, 2}, {3152, 2152, 0, 1, 0, 2}, {5304, 1502, 0, 1, 0, 2}}});
    // Without a full TOC the engine has to fall back to format 0, and for this disc it must reach
    // the same result.
    sim::Medium plain = CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1500, 150, 0}});
    plain.noFullToc = true;
    table.push_back({"CdDaFormat0Only", plain, false, 0x1,
                     {{0, 3152, 0, 1, 150, 2}, {3152, 2152, 0, 1, 0, 2}, {5304, 1502, 0, 1, 0, 2}}});
    // The run-out blocks behind a data track show a recorded disc written track at once.
    table.push_back({"CdRom", CdLayout({{1000, 0, 1}}), false, 0x2, {{0, 1000, 1, 1, 150, 1}}});
    table.push_back({"CdRomInWriter", CdLayout({{1000, 0, 1}}), true, 0x2, {{0, 1000, 1, 1, 150, 1}}});
    // Audio, then the data track alone in session 2.
    table.push_back({"CdExtra", CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1200, 150, 1, 2}}), false, 0x2,
                     {{0, 3152, 0, 1, 150, 2}, {3152, 2002, 0, 1, 0, 2}, {16554, 1200, 1, 2, 150, 1}}});
    // The fallback must also keep the second session apart. Track 2 stays at 2000 + 2 = 2002
    // blocks and must not swallow the distance up to 16554.
    sim::Medium extra0 = CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1200, 150, 1, 2}});
    extra0.noFullToc = true;
    table.push_back({"CdExtraFormat0Only", extra0, false, 0x2,
                     {{0, 3152, 0, 1, 150, 2}, {3152, 2002, 0, 1, 0, 2}, {16554, 1200, 1, 2, 150, 1}}});
    // Ten tracks: the binary POINT 0x0A of track 10 makes every POINT binary.
    std::vector<Piece> ten(10, Piece{600, 0, 0});
    // Without gaps each track takes 600 + 2 = 602 blocks, so track i, counted from 0, starts at i
    // * 602. The lead-out at 6020 gives the last track the same size as the others.
    sim::Medium tenTracks = CdLayout(ten);
    std::vector<Expected> tenExpected;
    for (uint32_t i = 0; i < 10; ++i)
        tenExpected.push_back({i * 602, 602u, 0, 1, i == 0 ? 150u : 0u, 2});
    table.push_back({"TenAudioTracks", tenTracks, false, 0x1, tenExpected});
    return table;
}

class DiscRecognitionTest : public OpticalReadTest
{
protected:
    // Puts a single drive with this disc on the bus and then lets the fixture start the engine and
    // open the medium. The drive is chosen first because the kind of drive, reader or writer, must
    // not change how the disc is described.
    Optical* OpenRecognised(const sim::Medium& medium, bool writer, uint32_t* handle)
    {
        drive_ = AddDrive(writer ? CdWriterConfig() : ReaderConfig(), medium);
        return StartAndOpenRecognised(handle);
    }
};

class DiscTableTest : public DiscRecognitionTest, public ::testing::WithParamInterface<DiscCase>
{
};

TEST_P(DiscTableTest, TheDiscIsDescribedByItsTableOfContents)
{
    {
        const DiscCase& disc = GetParam();
        uint32_t handle = 0;
        Optical* media = OpenRecognised(disc.medium, disc.writer, &handle);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->mediaType, disc.mediaType);
        // Bit 0 says that a medium is there; the test with the empty drive expects it to be 0.
        EXPECT_EQ(media->mediaFlags & 1, 1u);
        // Stops the test on a mismatch, because the loops below index both lists together.
        ASSERT_EQ(media->tracks.size(), disc.tracks.size());
        for (size_t i = 0; i < disc.tracks.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const TrackEntry& t = media->tracks[i];
            const Expected& e = disc.tracks[i];
            EXPECT_EQ(t.Start(), e.start);
            EXPECT_EQ(t.extentLength[0], e.size);
            EXPECT_EQ(t.dataMode, e.mode);
            EXPECT_EQ(t.session, e.session);
            EXPECT_EQ(t.pregap, e.pregap);
            EXPECT_EQ(t.writeType, e.writeType);
            EXPECT_EQ(t.sectorSize, e.mode == 0 ? 2352u : 2048u);
            EXPECT_EQ(t.recordedLength, e.size);
        }
        // The drive's own start of every track is the engine's.
        for (size_t i = 0; i < disc.tracks.size(); ++i)
            EXPECT_EQ(media->tracks[i].Start(), disc.medium.cdTracks[i].start);
        // The full TOC counts the sessions in the table-valid word; the plain TOC only marks it.
        EXPECT_EQ(media->tableValid, disc.medium.noFullToc ? 1u : disc.tracks.back().session);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cds, DiscTableTest, ::testing::ValuesIn(DiscTable()),
                         [](const ::testing::TestParamInfo<DiscCase>& info) { return std::string(info.param.name); });

TEST_F(DiscRecognitionTest, AnOpenSessionGetsABlankEntryAtTheNextProgramArea)
{
    sim::Medium medium = CdLayout({{1000, 0, 1}});
    medium.lastSessionOpen = true;
    // Where a next session would begin by the rule in CdLayout with no gap: the lead-out at 1002
    // plus 11400 - 150 gives 12252.
    medium.nextArea = 12252;
    uint32_t handle = 0;
    Optical* media = OpenRecognised(medium, false, &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaType, 0x2u);
    EXPECT_EQ(media->mediaFlags & 0xC, 0xCu);
    // The recorded track and the blank entry. The blank one has size 0, an undetermined mode and
    // no write type, and it already belongs to session 2.
    ASSERT_EQ(media->tracks.size(), 2u);
    const TrackEntry& open = media->tracks[1];
    // The B0 point's address is taken as it stands, without the lead-in offset.
    EXPECT_EQ(open.Start(), 12252u + 150u);
    EXPECT_EQ(open.extentLength[0], 0u);
    EXPECT_EQ(open.dataMode, DataMode::Undetermined);
    EXPECT_EQ(open.session, 2u);
    EXPECT_NE(open.flags & TrackFlag::Incomplete, 0u);
    EXPECT_EQ(open.writeType, WriteType::None);
    EXPECT_EQ(media->tableValid, 2u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(DiscRecognitionTest, ADriveWithoutAMediumLeavesTheMediumAbsentAndDueForRefresh)
{
    // A default medium is not present, unlike one from CdLayout. Opening it still yields an
    // object, marked with needsRefresh so that a disc inserted later can be read.
    sim::Medium medium;
    uint32_t handle = 0;
    Optical* media = OpenRecognised(medium, false, &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaFlags & 1, 0u);
    EXPECT_EQ(media->needsRefresh, 1u);
    EXPECT_TRUE(media->tracks.empty());
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

// Answers of READ TOC crafted per format; every other command goes to the disc model.
struct CraftedToc
{
    std::vector<uint8_t> format0;
    std::vector<uint8_t> format1;
    std::vector<uint8_t> format2;
};

// Puts the 4-byte header of READ TOC in front of the descriptors. The length is passed in and not
// computed, so a case can state one that does not fit the body; an honest one is the body size
// plus the 2 bytes of first and last number.
std::vector<uint8_t> Header(std::vector<uint8_t> body, uint8_t first, uint8_t last, uint32_t lengthField)
{
    std::vector<uint8_t> out = {uint8_t(lengthField >> 8), uint8_t(lengthField), first, last};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One 8-byte descriptor per track and a last one, 0xAA, for the lead-out. Format0(2, 500) gives
// blocks 0, 500 and 1000 in 24 bytes, with a length field of 26.
std::vector<uint8_t> Format0(uint32_t tracks, uint32_t spacing)
{
    std::vector<uint8_t> body;
    for (uint32_t i = 0; i <= tracks; ++i) {
        uint32_t lba = i * spacing;
        uint8_t number = i == tracks ? 0xAA : uint8_t(i + 1);
        std::vector<uint8_t> d = {0, 0x10, number, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                  uint8_t(lba)};
        body.insert(body.end(), d.begin(), d.end());
    }
    return Header(body, 1, uint8_t(tracks), uint32_t(body.size() + 2));
}

std::vector<uint8_t> FullToc(uint32_t tracks, uint32_t spacing)
{
    std::vector<uint8_t> body;
    auto point = [&](uint8_t pt, uint32_t lba) {
        // The full TOC gives minutes, seconds and frames counted from 150 blocks before block 0.
        // Block 500 becomes 650, which is 0 minutes, 8 seconds and 50 frames.
        uint32_t a = lba + 150;
        std::vector<uint8_t> d = {1, 0x10, 0, pt, 0, 0, 0, 0, uint8_t(a / 4500), uint8_t(a / 75 % 60), uint8_t(a % 75)};
        body.insert(body.end(), d.begin(), d.end());
    };
    point(0xA0, 0);
    point(0xA1, 0);
    point(0xA2, tracks * spacing);
    // Track numbers go in as plain binary, so track 10 is 0x0A where a BCD table would have 0x10.
    for (uint32_t i = 0; i < tracks; ++i)
        point(uint8_t(i + 1), i * spacing);
    return Header(body, 1, 1, uint32_t(body.size() + 2));
}

struct SafeCase
{
    const char* name;
    CraftedToc toc;
};

TEST_F(DiscRecognitionTest, CraftedTablesOfContentsGiveNoTracksNeverAReadPastTheAnswer)
{
    std::vector<uint8_t> session = Header({0, 0x10, 1, 0, 0, 0, 0, 0}, 1, 1, 10);
    std::vector<uint8_t> huge0 = Format0(2, 500);
    // Claims 65535 bytes to follow while the answer has 28 in all, so a parser must go by what
    // arrived and not by the header.
    huge0[0] = huge0[1] = 0xFF;
    std::vector<uint8_t> hugeFull = FullToc(2, 500);
    hugeFull[0] = hugeFull[1] = 0xFF;
    std::vector<uint8_t> wrongLast = Format0(3, 500);
    wrongLast[3] = 250; // the header's last track points far past the descriptors
    std::vector<SafeCase> cases = {
        // 120 tracks listed with binary POINTs: more than a CD holds.
        {"HundredTwentyBinaryPoints", {Format0(120, 300), session, FullToc(120, 300)}},
        {"HugeListLengths", {huge0, session, hugeFull}},
        {"LeadOutIndexPastTheDescriptors", {wrongLast, session, FullToc(3, 500)}},
        {"LengthTooShortForADescriptor", {Header({}, 1, 1, 3), session, Header({}, 1, 1, 1)}},
    };
    // Drives from earlier cases stay on the bus, so each case takes the next node name and target
    // number.
    uint8_t target = 0;
    for (const SafeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Medium medium = CdLayout({{1000, 0, 1}});
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(ReaderConfig(), medium, node, target++);
        // The handler keeps its own copy of the tables, since the drive goes on answering after
        // this pass of the loop has ended.
        CraftedToc toc = c.toc;
        drive_->SetHandler(0x43, [toc](sim::SimulatedDrive&, const sim::CommandRecord& r) {
            // The format may sit in the low four bits of CDB byte 2 or, in the older form, in the
            // top two bits of byte 9. Byte 2 wins when it is not 0; otherwise a byte 9 of 0x80
            // means format 2.
            uint8_t format = (r.cdb[2] & 0x0F) != 0 ? r.cdb[2] & 0x0F : r.cdb[9] >> 6;
            const std::vector<uint8_t>& answer = format == 0 ? toc.format0 : format == 1 ? toc.format1 : toc.format2;
            return sim::Reply{answer, {}};
        });
        // The engine from the previous case knows nothing of the new drive, so it is released and
        // started again to scan the bus.
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t handle = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        EXPECT_LE(media->tracks.size(), 99u);
        // No extent may reach beyond the largest lead-out served, 120 * 300 = 36000, plus the 2
        // run-out blocks. The sum is made in 64 bits so that a huge start or size cannot wrap
        // around to a small number and pass.
        for (const TrackEntry& t : media->tracks)
            EXPECT_LE(uint64_t(t.Start()) + t.extentLength[0], 120u * 300u + 2u);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

// The tracks cd-info lists for a CUE sheet: start (LSN) and whether audio, in order.
std::vector<std::pair<uint32_t, bool>> CdInfoTracks(const std::filesystem::path& cue)
{
    // The paths are in single quotes for the shell. Error output is merged in, which does no harm
    // because lines that do not look like a track are skipped below.
    std::string command = "cd-info --no-device-info --no-cddb --cue-file '" + cue.string() + "' 2>&1";
    std::vector<std::pair<uint32_t, bool>> tracks;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "cd-info (libcdio-utils) is needed for this test";
    if (pipe == nullptr)
        return tracks;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        unsigned number = 0, m = 0, s = 0, f = 0, lsn = 0;
        char type[32] = {};
        // A track line must yield all six fields. The limit of 99 drops the lead-out, which is
        // listed in the same form with the number 170 (0xAA). The LSN does not count the 150
        // blocks before the program area, so it compares directly with the engine's start.
        if (std::sscanf(line, " %u: %u:%u:%u %u %31s", &number, &m, &s, &f, &lsn, type) == 6 && number <= 99)
            tracks.emplace_back(lsn, std::string(type) == "audio");
    }
    pclose(pipe);
    return tracks;
}

// Writes the drive's disc as one raw BIN with a CUE sheet naming each track of its layout.
std::filesystem::path WriteBinCue(const sim::SimulatedDrive& drive, const std::filesystem::path& folder)
{
    std::filesystem::path bin = folder / "disc.bin";
    std::ofstream out(bin, std::ios::binary);
    // Writes each block from 0 to the lead-out, gaps and run-outs included. The position in the
    // BIN then equals the block address, and the INDEX 01 times can be taken straight from the
    // track starts.
    for (uint32_t lba = 0; lba < drive.medium.blockCount; ++lba) {
        std::vector<uint8_t> raw = drive.RawSector(lba);
        out.write(reinterpret_cast<const char*>(raw.data()), long(raw.size()));
    }
    // Closed here so that the whole image is on disk before cd-info opens it; the sheet is closed
    // when the function returns.
    out.close();
    std::filesystem::path cue = folder / "disc.cue";
    std::ofstream sheet(cue);
    sheet << "FILE \"disc.bin\" BINARY\n";
    for (size_t i = 0; i < drive.medium.cdTracks.size(); ++i) {
        const sim::CdTrack& t = drive.medium.cdTracks[i];
        sheet << "  TRACK " << (i < 9 ? "0" : "") << (i + 1) << (t.mode == 0 ? " AUDIO\n" : " MODE1/2352\n");
        sheet << "    INDEX 01 " << testsupport::CueTime(t.start) << "\n";
    }
    return cue;
}

// Fills audio tracks with a generated tone and the data track with an ISO 9660 volume made by
// genisoimage.
void FillContents(sim::Medium& medium, const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "tree");
    // The temporary stream is destroyed at the end of the statement, so the text is written out
    // before genisoimage reads the folder.
    std::ofstream(folder / "tree/readme.txt") << "data track\n";
    std::filesystem::path iso = folder / "data.iso";
    std::string command = "genisoimage -quiet -o '" + iso.string() + "' '" + (folder / "tree").string() + "'";
    // A failure here leaves this function, not the test that called it, because ASSERT only
    // returns from where it stands.
    ASSERT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed for this test";
    std::vector<uint8_t> image = ReadFileBytes(iso);
    for (const sim::CdTrack& t : medium.cdTracks) {
        for (uint32_t i = 0; i < t.length; ++i) {
            std::vector<uint8_t> block(t.mode == 0 ? 2352 : 2048, 0);
            if (t.mode == 0) {
                for (size_t k = 0; k + 1 < block.size(); k += 2) {
                    // A square wave with a period of 100 samples: the first 50 are 8000, the next
                    // 50 are -8000. The block number shifts the phase, so block 1 starts at 588 %
                    // 100 = 88, in the negative half, and neighbouring blocks differ.
                    int16_t sample = int16_t(8000 * ((k / 2 + i * 588) % 100 < 50 ? 1 : -1));
                    // CD audio is stored low byte first: 8000 is 0x1F40 and becomes 0x40, 0x1F.
                    block[k] = uint8_t(sample);
                    block[k + 1] = uint8_t(sample >> 8);
                }
            } else if (size_t(i + 1) * 2048 <= image.size()) {
                // Data blocks behind the end of the volume keep their zeros, so the track may be
                // longer than the image.
                std::copy(image.begin() + long(i) * 2048, image.begin() + long(i + 1) * 2048, block.begin());
            }
            // Filed under the absolute block address. Gaps and run-outs get no entry here.
            medium.blocks[t.start + i] = block;
        }
    }
}

TEST_F(DiscRecognitionTest, CdInfoListsTheTrackStartsAndModesOfTheEngineTable)
{
    std::vector<std::pair<const char*, sim::Medium>> layouts = {
        {"CdDa", CdLayout({{3000, 0, 0}, {2000, 150, 0}, {1500, 150, 0}})},
        {"CdRom", CdLayout({{400, 0, 1}})},
        {"MixedMode", CdLayout({{400, 0, 1}, {1500, 150, 0}, {900, 150, 0}})},
    };
    uint8_t target = 0;
    for (auto& [name, medium] : layouts) {
        SCOPED_TRACE(name);
        // Each layout gets its own folder, so the BIN and CUE of one cannot be taken for those of
        // another.
        std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_engine_cdinfo");
        FillContents(medium, folder);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(ReaderConfig(), medium, node, target++);
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t handle = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        // Both sides start from the same simulated disc: the engine has read it through the drive,
        // and cd-info reads the image written from it. An agreement therefore does not rest on the
        // tables in this test alone.
        std::vector<std::pair<uint32_t, bool>> listed = CdInfoTracks(WriteBinCue(*drive_, folder));
        ASSERT_EQ(listed.size(), media->tracks.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].first, media->tracks[i].Start()) << i;
            EXPECT_EQ(listed[i].second, media->tracks[i].dataMode == DataMode::Audio) << i;
        }
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

// BD disc information of one 64-byte unit per layer: disc type, and limit, first and last
// addresses of the user area.
std::vector<uint8_t> BdDiscInformation(const char* type, const std::vector<std::array<uint32_t, 3>>& units)
{
    // Room for 28 units of 64 bytes, all zero except for the units filled below.
    std::vector<uint8_t> data(1792, 0);
    for (size_t i = 0; i < units.size(); ++i) {
        uint8_t* u = data.data() + i * 64;
        std::memcpy(u + 8, type, 3);
        // The number of layers goes into the high four bits, the same in each unit: two units give
        // 0x20.
        u[12] = uint8_t(units.size() << 4);
        // Stores a 32-bit value with the high byte first, as the drive sends it.
        auto put = [&](size_t at, uint32_t v) {
            u[at] = uint8_t(v >> 24);
            u[at + 1] = uint8_t(v >> 16);
            u[at + 2] = uint8_t(v >> 8);
            u[at + 3] = uint8_t(v);
        };
        put(20, units[i][0]);
        put(24, units[i][1]);
        put(28, units[i][2]);
    }
    return data;
}

struct BdCase
{
    const char* name;
    const char* type;
    std::vector<std::array<uint32_t, 3>> units; // limit, first, last
    uint64_t mediaType;
    std::vector<LayerEntry> layers;
};

TEST_F(DiscRecognitionTest, BdDiscInformationGivesTheKindAndTheLayers)
{
    // A layer's size works out as its end minus its first address plus 2. Layer 0 gives 1000 - 0 +
    // 2 = 1002, and layer 1 starts there. Layer 1 ends at 3000 - 1 = 2999, which gives 3001.
    const BdCase cases[] = {
        // Layer 1's limit lies below its last address: the limit minus 1 ends it.
        {"BdRomDualLayer", "BDO", {{2000, 0, 1000}, {3000, 0, 5000}}, 0x80000, {{0, 1002}, {1002, 3001}}},
        // One layer: its size is the end of the single track the loader finds (READ CAPACITY).
        {"BdRecordable", "BDR", {{2000, 0, 1000}}, 0x4000, {{0, 100}}},
        {"BdRewritable", "BDW", {{2000, 0, 1000}}, 0x8000, {{0, 100}}},
    };
    uint8_t target = 0;
    for (const BdCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DriveConfig config = ReaderConfig();
        config.profiles = {0x40, 0x10, 0x08};
        // The current profile is the same in all three cases, so the expected media types can only
        // come from the type letters in the disc information.
        config.currentProfile = 0x40;
        sim::Medium medium;
        medium.present = true;
        // This is where the size of 100 for the single-layer discs comes from; their disc
        // information, with a last address of 1000, would give 1002.
        medium.blockCount = 100;
        medium.structures[{1, 0}] = BdDiscInformation(c.type, c.units);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(config, medium, node, target++);
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t handle = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->mediaType, c.mediaType);
        EXPECT_EQ(media->bdDiscInformationValid, 1u);
        EXPECT_EQ(media->layerMode, 1u);
        ASSERT_EQ(media->layers.size(), c.layers.size());
        for (size_t i = 0; i < c.layers.size(); ++i) {
            EXPECT_EQ(media->layers[i].start, c.layers[i].start) << i;
            EXPECT_EQ(media->layers[i].size, c.layers[i].size) << i;
        }
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

TEST_F(DiscRecognitionTest, ADriveThatCannotDescribeACartridgeDiscIsGivenASingleLayerDvdRam)
{
    sim::DriveConfig config = ReaderConfig();
    // The drive claims DVD-RAM, profile 0x12, and the medium has no disc structure stored. The
    // fault on READ DISC STRUCTURE (0xAD) below then makes the engine fill in a description of its
    // own.
    config.profiles = {0x12, 0x10, 0x08};
    config.currentProfile = 0x12;
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 100;
    drive_ = AddDrive(config, medium);
    sim::Fault fault;
    fault.opcode = 0xAD;
    fault.sense = {5, 0x30, 0xF8};
    drive_->InjectFault(fault);
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);
    uint32_t handle = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
    Optical* media = Object(handle);
    ASSERT_NE(media, nullptr);
    // Marked valid although the drive refused to deliver it, so later code can use the structure
    // without a special case for such drives.
    EXPECT_EQ(media->physicalFormatValid, 1u);
    // Book type 1 (DVD-RAM), one layer, data from 0x31000 to 0x24A1C0.
    EXPECT_EQ(media->discStructure[4], 0x16);
    // Offsets count from the 4-byte header of the answer. The addresses are fixed values and do
    // not follow from the 100 blocks of the simulated medium.
    EXPECT_EQ(Cmd::detail::Be32(&media->discStructure[8]), 0x31000u);
    EXPECT_EQ(Cmd::detail::Be32(&media->discStructure[12]), 0x24A1C0u);
    EXPECT_EQ(media->layers.size(), 1u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

} // namespace
} // namespace enginetest
