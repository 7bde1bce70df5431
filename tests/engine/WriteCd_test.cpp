// CD recording through the engine on the simulated recorder: track at once (calibration, Mode 2
// blocks without their last four bytes) and session at once (the cue sheet, pregaps, CD-TEXT
// lead-in), each dumped as .cue/.bin and read back by cd-info and bchunk.
#include "RecorderFixture.h"
#include "engine/commands/CommandSupport.h"

#include "engine/cdtext/CdTextPacks.h"

#include <cmath>

namespace enginetest {
namespace {

struct PlannedTrack
{
    uint32_t mode;
    uint32_t length;
    int32_t pregap = -1; // -1: what the engine chooses
    std::string isrc{};
};

// Audio blocks of a tone that differs per track, data blocks that name their block.
std::vector<uint8_t> TrackBlocks(uint32_t mode, uint32_t count, uint32_t seed)
{
    uint32_t size = mode == 0 ? 2352 : mode == 1 ? 2048 : 2336;
    std::vector<uint8_t> out(size_t(count) * size);
    for (uint32_t b = 0; b < count; ++b) {
        uint8_t* p = out.data() + size_t(b) * size;
        if (mode == 0) {
            for (uint32_t s = 0; s < 588; ++s) {
                auto v = int16_t(8000 * std::sin(double(b * 588 + s) * 0.01 * (seed + 1)));
                for (int c = 0; c < 2; ++c) {
                    p[s * 4 + c * 2] = uint8_t(v);
                    p[s * 4 + c * 2 + 1] = uint8_t(v >> 8);
                }
            }
        } else {
            std::snprintf(reinterpret_cast<char*>(p + (mode == 2 ? 8 : 0)), 32, "track %u block %u", seed, b);
        }
    }
    return out;
}

class WriteCdTest : public RecorderTest
{
protected:
    void Plan(uint32_t media, uint32_t first, const std::vector<PlannedTrack>& plan)
    {
        for (size_t i = 0; i < plan.size(); ++i) {
            uint32_t track = first + uint32_t(i);
            ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 4, 4, &plan[i].mode, 0, 0), 0u) << track;
            ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 8, 4, &plan[i].length, 0, 0), 0u) << track;
            if (plan[i].pregap >= 0) {
                uint32_t gap = uint32_t(plan[i].pregap);
                ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 15, 4, &gap, 0, 0), 0u) << track;
            }
            if (!plan[i].isrc.empty()) {
                ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 16, 12, plan[i].isrc.data(), 0, 0), 0u);
            }
        }
    }

    // Writes every planned track at its start in pieces of 20 blocks.
    void WriteTracks(uint32_t media, uint32_t first, const std::vector<PlannedTrack>& plan)
    {
        Optical* m = Object(media);
        for (size_t i = 0; i < plan.size(); ++i) {
            uint32_t track = first + uint32_t(i);
            const TrackEntry* entry = m->LookupTrackEntry(track);
            ASSERT_NE(entry, nullptr);
            uint32_t start = entry->Start();
            uint32_t size = plan[i].mode == 0 ? 2352 : plan[i].mode == 1 ? 2048 : 2336;
            std::vector<uint8_t> data = TrackBlocks(plan[i].mode, plan[i].length, track);
            for (uint32_t at = 0; at < plan[i].length;) {
                uint32_t n = std::min<uint32_t>(20, plan[i].length - at);
                ASSERT_EQ(Put(media, start + at, n, data.data() + size_t(at) * size), 0u) << track << " " << at;
                at += n;
                // Later tracks may start where the engine moved them when the write reached them.
                entry = m->LookupTrackEntry(track);
            }
        }
    }
};

TEST_F(WriteCdTest, TrackAtOnceCalibratesOnceAndSendsMode2WithoutItsLastFourBytes)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    std::vector<PlannedTrack> plan = {{0, 300}, {2, 200}};
    Plan(media, 1, {plan[0]});
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 1, 0, 0), 0u);
    WriteTracks(media, 1, {plan[0]});
    ASSERT_EQ(Close(media), 0u);
    ASSERT_EQ(CloseSection(media, 1, 1), 0u);
    Plan(media, 2, {plan[1]});
    ASSERT_EQ(Open(media, 1, 2, 0), 0u);
    WriteTracks(media, 2, {plan[1]});
    ASSERT_EQ(Close(media), 0u);
    ASSERT_EQ(CloseSection(media, 1, 2), 0u);
    ASSERT_EQ(CloseSection(media, 3, 1), 0u);

    // The page each track was written with is the last one selected before its first block.
    std::vector<std::string> log = Log();
    auto pageBefore = [&](const std::string& line) {
        auto at = std::find(log.begin(), log.end(), line);
        std::string page;
        for (auto it = log.begin(); it != at; ++it)
            if (it->rfind("MODESELECT 5", 0) == 0)
                page = *it;
        return at == log.end() ? std::string("missing ") + line : page;
    };
    EXPECT_EQ(pageBefore("WRITE10 0 20"), "MODESELECT 5 wt=1 ms=3 mode=2 dbt=0"); // audio, copy permitted
    EXPECT_EQ(pageBefore("WRITE10 452 20"), "MODESELECT 5 wt=1 ms=3 mode=6 dbt=13"); // Mode 2 in an XA session
    EXPECT_EQ(pageBefore("CLOSE 2 0"), "MODESELECT 5 wt=1 ms=0 mode=6 dbt=13");   // closing the disc
    // Flushing a track written at once closes it on the drive: no CLOSE TRACK follows.
    const std::vector<std::string> closes = {"OPC", "CLOSE 2 0"};
    EXPECT_EQ(Only({"OPC", "CLOSE", "CUESHEET", "RESERVE"}), closes);
    size_t calibrations = drive_->medium.recordable.opcCount;
    EXPECT_EQ(calibrations, 1u);
    for (const sim::CommandRecord& w : drive_->Commands(0x2A)) {
        uint32_t lba = uint32_t(w.cdb[2]) << 24 | uint32_t(w.cdb[3]) << 16 | uint32_t(w.cdb[4]) << 8 | w.cdb[5];
        uint32_t count = uint32_t(w.cdb[7]) << 8 | w.cdb[8];
        uint32_t expectedSize = lba < 300 ? 2352 : 2332;
        EXPECT_EQ(w.dataOut.size(), size_t(count) * expectedSize) << lba;
    }

    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("write_cd_tao");
    ASSERT_TRUE(drive_->DumpCdSession((folder / "disc").string()));
    std::string info = Run("cd-info --no-device-info --no-cddb --cue-file '" + (folder / "disc.cue").string() + "'");
    EXPECT_NE(info.find("  1: 00:02:00  000000 audio  false  yes"), std::string::npos) << info;
    EXPECT_NE(info.find("audio"), std::string::npos) << info;
    EXPECT_NE(info.find("XA"), std::string::npos) << info;
    EXPECT_NE(info.find("  2: 00:08:02"), std::string::npos) << info; // 300 + 2 run-out + 150, from 00:02:00
    std::string split = Run("cd '" + folder.string() + "' && bchunk disc.bin disc.cue part");
    EXPECT_NE(split.find("exit=0"), std::string::npos) << split;
    EXPECT_EQ(std::filesystem::file_size(folder / "part01.cdr"), 302u * 2352);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
    std::filesystem::remove_all(folder);
}

std::u16string Wide(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p != 0; ++p)
        out.push_back(char16_t(*p));
    out.push_back(u'\0');
    return out;
}

TEST_F(WriteCdTest, SessionAtOnceSendsTheCueSheetAndWritesTheCdTextLeadIn)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    std::vector<PlannedTrack> plan = {{0, 1000, 150, "USSIM2600001"}, {0, 800, 0}, {0, 600, 0}};
    Plan(media, 1, plan);
    std::u16string title = Wide("Engine Session");
    std::u16string performer = Wide("Simulated Band");
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 0x20001, uint32_t(title.size() * 2), title.data(), 9, 0), 0u);
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 0x20002, uint32_t(performer.size() * 2), performer.data(), 9, 0), 0u);
    for (const auto& [track, name] : {std::pair<uint32_t, const char*>{1, "First Song"}, {2, "Second Song"}, {3, "Third Song"}}) {
        std::u16string song = Wide(name);
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 17, uint32_t(song.size() * 2), song.data(), 9, 0), 0u);
    }
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 0x20000, 13, "0123456789012", 0, 0), 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 8, 0, 0), 0u);
    std::vector<sim::CommandRecord> sheets = drive_->Commands(0x5D);
    ASSERT_EQ(sheets.size(), 1u);
    // Catalogue number, lead-in with CD-TEXT, the ISRC of track 1, its pregap at 00:00:00, the
    // index-1 entries, the lead-out at 2400 + 150 blocks.
    const std::vector<uint8_t> golden = {
        0x02, '0',  '1',  '2',  '3',  '4',  '5', '6',  //
        0x02, '7',  '8',  '9',  '0',  '1',  '2', 0,    //
        0x01, 0x00, 0x00, 0x41, 0x00, 0x00, 0,   0,    //
        0x03, 0x01, 'U',  'S',  'S',  'I',  'M', '2',  //
        0x03, 0x01, '6',  '0',  '0',  '0',  '0', '1',  //
        0x01, 0x01, 0x00, 0x00, 0x00, 0,    0,   0,    //
        0x01, 0x01, 0x01, 0x00, 0x00, 0,    2,   0,    //
        0x01, 0x02, 0x01, 0x00, 0x00, 0,    15,  25,   // 1150
        0x01, 0x03, 0x01, 0x00, 0x00, 0,    26,  0,    // 1950
        0x01, 0xAA, 0x01, 0x01, 0x00, 0,    34,  0};   // 2550
    EXPECT_EQ(sheets[0].dataOut, golden);
    WriteTracks(media, 1, plan);
    ASSERT_EQ(Close(media), 0u);
    // Read back through the engine: the recorded disc carries the catalogue number.
    char mcn[13] = {};
    uint32_t out = 0;
    ASSERT_EQ(Engine::GetMediaPropertyEx(media, 0x20000, sizeof mcn, mcn, &out, 0, 0), 0u);
    EXPECT_EQ(std::string(mcn, 13), "0123456789012");

    // The lead-in ran from -150 - 11475 to -150 in 96-byte blocks, the pregap from -150.
    std::vector<sim::CommandRecord> writes = drive_->Commands(0x2A);
    ASSERT_FALSE(writes.empty());
    auto lba = [](const sim::CommandRecord& w) {
        return int32_t(uint32_t(w.cdb[2]) << 24 | uint32_t(w.cdb[3]) << 16 | uint32_t(w.cdb[4]) << 8 | w.cdb[5]);
    };
    EXPECT_EQ(lba(writes.front()), -150 - 11475);
    EXPECT_EQ(writes.front().dataOut.size(), 341u * 96);
    auto pregap = std::find_if(writes.begin(), writes.end(), [&](const sim::CommandRecord& w) { return lba(w) == -150; });
    ASSERT_NE(pregap, writes.end());
    EXPECT_EQ(pregap->dataOut.size() % 2352, 0u);
    EXPECT_FALSE(drive_->medium.recordable.leadInPacks.empty());

    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("write_cd_sao");
    ASSERT_TRUE(drive_->DumpCdSession((folder / "disc").string()));
    std::string info = Run("cd-info --no-device-info --no-cddb --cue-file '" + (folder / "disc.cue").string() + "'");
    EXPECT_NE(info.find("  3: 00:26:00  001800 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("0123456789012"), std::string::npos) << info;
    // cd-info does not list ISRCs of a cue image: the drive's record of the sheet carries it.
    std::vector<uint8_t> cue = ReadFileBytes(folder / "disc.cue");
    EXPECT_NE(std::string(cue.begin(), cue.end()).find("TRACK 01 AUDIO\n    ISRC USSIM2600001"), std::string::npos);
    EXPECT_NE(info.find("Engine Session"), std::string::npos) << info;
    EXPECT_NE(info.find("Simulated Band"), std::string::npos) << info;
    EXPECT_NE(info.find("Second Song"), std::string::npos) << info;
    std::string sheet = Run("cd '" + folder.string() + "' && cdrskin textfile_to_v07t=disc.cdt");
    EXPECT_NE(sheet.find("Engine Session"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("Track 02 Title      = Second Song"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("Track 03 Title      = Third Song"), std::string::npos) << sheet;
    std::string split = Run("cd '" + folder.string() + "' && bchunk -w disc.bin disc.cue part");
    EXPECT_NE(split.find("exit=0"), std::string::npos) << split;
    EXPECT_EQ(std::filesystem::file_size(folder / "part02.wav"), 44u + 800u * 2352);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
    std::filesystem::remove_all(folder);
}

// The entries of a cue sheet with their data forms: "track.index:form".
std::vector<std::string> Entries(const std::vector<uint8_t>& sheet)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 8 <= sheet.size(); at += 8) {
        char text[32];
        std::snprintf(text, sizeof text, "%02X.%u:%02X@%u", sheet[at + 1], sheet[at + 2], sheet[at + 3],
                      sheet[at + 5] * 4500u + sheet[at + 6] * 75u + sheet[at + 7]);
        out.push_back(text);
    }
    return out;
}

TEST_F(WriteCdTest, PlainThreeTrackSessionHasSixEntries)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    Plan(media, 1, {{0, 1000, 150}, {0, 800, 0}, {0, 600, 0}});
    ASSERT_EQ(Open(media, 2, 0, 0), 0u);
    std::vector<sim::CommandRecord> sheets = drive_->Commands(0x5D);
    ASSERT_EQ(sheets.size(), 1u);
    // Lead-in, track 1's pregap at 00:00:00, index 1 of each track, the lead-out.
    const std::vector<uint8_t> golden = {
        0x01, 0x00, 0x00, 0x01, 0x00, 0, 0,  0,  //
        0x01, 0x01, 0x00, 0x00, 0x00, 0, 0,  0,  //
        0x01, 0x01, 0x01, 0x00, 0x00, 0, 2,  0,  //
        0x01, 0x02, 0x01, 0x00, 0x00, 0, 15, 25, //
        0x01, 0x03, 0x01, 0x00, 0x00, 0, 26, 0,  //
        0x01, 0xAA, 0x01, 0x01, 0x00, 0, 34, 0};
    EXPECT_EQ(sheets[0].dataOut, golden);
    // Session at once without closing the disc: multi-session stays allowed.
    EXPECT_EQ(Only({"MODESELECT 5 wt=2"}).back(), "MODESELECT 5 wt=2 ms=3 mode=0 dbt=0");
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, LongDataPregapIsSplitInTheFirstTwoAttemptsAndWrittenAsTrackDescriptors)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    std::vector<PlannedTrack> plan = {{0, 500, 150}, {1, 300, 225}};
    Plan(media, 1, plan);
    drive_->ClearHistory();
    sim::Fault refuse;
    refuse.opcode = 0x5D;
    refuse.count = 1;
    refuse.sense = {5, 0x26, 0x00};
    drive_->InjectFault(refuse);
    ASSERT_EQ(Open(media, 8, 0, 0), 0u);
    std::vector<sim::CommandRecord> sheets = drive_->Commands(0x5D);
    ASSERT_EQ(sheets.size(), 2u);
    // Track 2 starts at 500 + 225; its pregap's first 75 blocks are in the audio track's form.
    const std::vector<std::string> twoPart = {"00.0:01@0",   "01.0:00@0",   "01.1:00@150", "02.0:00@650",
                                              "02.0:10@725", "02.1:10@875", "AA.1:01@1175"};
    const std::vector<std::string> byMode = {"00.0:01@0",   "01.0:00@0",   "01.1:00@150", "02.0:00@650",
                                             "02.0:10@725", "02.1:10@875", "AA.1:14@1175"};
    EXPECT_EQ(Entries(sheets[0].dataOut), twoPart);
    EXPECT_EQ(Entries(sheets[1].dataOut), byMode);
    // Each attempt stores the session-at-once page again after a REZERO UNIT.
    EXPECT_EQ(drive_->Commands(0x01).size(), 2u);

    WriteTracks(media, 1, plan);
    ASSERT_EQ(Close(media), 0u);
    std::vector<sim::CommandRecord> writes = drive_->Commands(0x2A);
    auto at = [&](int32_t lba) {
        for (const sim::CommandRecord& w : writes)
            if (int32_t(uint32_t(w.cdb[2]) << 24 | uint32_t(w.cdb[3]) << 16 | uint32_t(w.cdb[4]) << 8 | w.cdb[5]) == lba)
                return &w;
        return static_cast<const sim::CommandRecord*>(nullptr);
    };
    const sim::CommandRecord* audioPart = at(500);
    const sim::CommandRecord* descriptors = at(575);
    ASSERT_NE(audioPart, nullptr);
    ASSERT_NE(descriptors, nullptr);
    EXPECT_EQ(audioPart->dataOut.size() % 2352, 0u);
    EXPECT_EQ(descriptors->dataOut.size() % 2048, 0u);
    // T, D, I; the 150 blocks left of the pregap: 150 / 65536 = 0, and 150 as (15 x 16 + 0) kept to
    // 8 bits = 0xF0; 1; track 2 in BCD three times; 0x80; three 0xFF.
    const uint8_t tdi[13] = {0x54, 0x44, 0x49, 0x00, 0xF0, 1, 2, 2, 2, 0x80, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(descriptors->dataOut.begin(), descriptors->dataOut.begin() + 13),
              std::vector<uint8_t>(tdi, tdi + 13));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, ThreeRefusedCueSheetsFailTheOpen)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    Plan(media, 1, {{0, 500, 150}, {1, 300, 225}});
    sim::Fault refuse;
    refuse.opcode = 0x5D;
    refuse.count = 3;
    refuse.sense = {5, 0x26, 0x00};
    drive_->InjectFault(refuse);
    EXPECT_EQ(Open(media, 8, 0, 0), QorStatus::CheckCondition);
    std::vector<sim::CommandRecord> sheets = drive_->Commands(0x5D);
    ASSERT_EQ(sheets.size(), 3u);
    // The last attempt gives the long data pregap one entry.
    const std::vector<std::string> onePart = {"00.0:01@0", "01.0:00@0", "01.1:00@150", "02.0:10@650", "02.1:10@875",
                                              "AA.1:01@1175"};
    EXPECT_EQ(Entries(sheets[2].dataOut), onePart);
    EXPECT_NE(sheets[0].dataOut, sheets[1].dataOut);
    EXPECT_EQ(Object(media)->writeTrack, nullptr);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, ThreeHundredEntriesFitTheSheetAndOneMoreDoesNot)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    Plan(media, 1, {{0, 5000, 150}});
    Optical* m = Object(media);
    m->writeTrack = m->PlannedEntry(1);
    m->writeTrackNumber = 1;
    ASSERT_NE(m->writeTrack, nullptr);
    std::vector<uint8_t> sheet;
    // Lead-in, pregap, index 1 and the lead-out leave 296 further indexes for 300 entries.
    for (uint32_t k = 0; k < 296; ++k)
        m->writeTrack->indexes.push_back(10 + k * 10);
    EXPECT_EQ(m->BuildCueSheet(0, sheet), 0u);
    EXPECT_EQ(sheet.size(), 300u * 8);
    m->writeTrack->indexes.push_back(4000);
    EXPECT_EQ(m->BuildCueSheet(0, sheet), QorStatus::OutOfMemory);
    uint32_t operation = 0;
    uint32_t site = 0;
    EXPECT_EQ(LastStatus(&operation, &site), QorStatus::OutOfMemory);
    EXPECT_EQ(operation, 52u);
    EXPECT_EQ(site, 2u);
    m->writeTrack = nullptr;
    m->writeTrackNumber = 0;
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, RawAudioQuirkSendsBlocksWithTheirQSubchannel)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    device->quirks |= 0x20;
    Plan(media, 1, {{0, 100, 150}});
    ASSERT_EQ(Open(media, 8, 0, 0), 0u);
    std::vector<uint8_t> audio = TrackBlocks(0, 10, 1);
    std::vector<uint8_t> lead = TrackBlocks(0, 30, 1);
    ASSERT_EQ(Put(media, 0, 30, lead.data()), 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Put(media, 30, 10, audio.data()), 0u);
    std::vector<sim::CommandRecord> writes = drive_->Commands(0x2A);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].dataOut.size(), 10u * 2368);
    const uint8_t* q = writes[0].dataOut.data() + 3 * 2368 + 2352; // block 33
    // ADR 1, track 01, index 1, relative 00:00:33, absolute 00:02:33 (33 + 150).
    const uint8_t expected[16] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x33, 0, 0x00, 0x02, 0x33, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(q, q + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 2352, writes[0].dataOut.begin()));
    device->quirks &= ~0x20u;
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, AReloadAfterATrackWasRecordedKeepsThePlannedEntriesOnTheirNumbers)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    Plan(media, 1, {{1, 300}, {1, 200}});
    Optical* m = Object(media);
    ASSERT_EQ(m->firstPlanned, 1u);
    ASSERT_EQ(m->plannedCount, 2u);
    TrackEntry* first = m->PlannedEntry(1);
    ASSERT_NE(first, nullptr);
    m->writeTrack = first;
    m->writeTrackNumber = 1;
    // Track 1 is on the disc now: the disc's first track to write is track 2.
    sim::Medium::Recordable::Track t;
    t.size = 300;
    t.nwa = 300;
    t.closed = true;
    drive_->medium.recordable.tracks = {t};
    drive_->medium.recordable.discStatus = 1;
    m->discInformationValid = 0;
    ASSERT_TRUE(m->ReloadTracks(0, 0xFFFFFFFF, false));
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->firstPlanned, 2u);
    EXPECT_EQ(m->plannedCount, 1u);
    const TrackEntry* second = m->LookupTrackEntry(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->extentLength[0], 200u); // track 2's plan, not track 1's
    EXPECT_EQ(m->LookupTrackEntry(1), &m->tracks[0]);
    EXPECT_EQ(m->writeTrack, &m->tracks[0]); // the write track is the table's entry now
    EXPECT_EQ(m->writeTrackNumber, 1u);
    m->writeTrack = nullptr;
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteCdTest, ClosingATrackBeforeTheWriteLeavesThePlanningAtTheNextTrack)
{
    // The order a disc copy uses: the track closed, then the write.
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    std::vector<PlannedTrack> plan = {{0, 300}, {0, 200}};
    Plan(media, 1, {plan[0]});
    ASSERT_EQ(Open(media, 1, 0, 0), 0u);
    WriteTracks(media, 1, {plan[0]});
    ASSERT_EQ(CloseSection(media, 1, 1), 0u);
    ASSERT_EQ(Close(media), 0u);
    // The write's end frees the planning; the next read-locked call refreshes the medium, and
    // the disc names its next track to write.
    uint32_t flags = 0;
    ASSERT_EQ(Engine::GetMediaProperty(media, 3, 4, &flags, nullptr), 0u);
    Plan(media, 2, {plan[1]});
    Optical* m = Object(media);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0].flags & TrackFlag::NextWritableValid, 0u); // track 1 is closed
    EXPECT_EQ(m->firstPlanned, 2u);
    ASSERT_EQ(Open(media, 1, 0, 0), 0u);
    WriteTracks(media, 2, {plan[1]});
    ASSERT_EQ(CloseSection(media, 1, 2), 0u);
    ASSERT_EQ(Close(media), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const sim::CommandRecord& w : drive_->Commands(0x2A))
        writes.emplace_back(Cmd::detail::Be32(&w.cdb[2]), Cmd::detail::Be16(&w.cdb[7]));
    ASSERT_FALSE(writes.empty());
    // Track 2 follows track 1's 300 blocks, its 2 run-out blocks and its 150-block pregap.
    EXPECT_EQ(writes.back().first + writes.back().second, 300u + 2u + 150u + 200u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

// A data track written at once in a session left open to more: its two run-out blocks follow it
// on the disc, and the track, read back, is one written at once whose recorded blocks end at its
// last written block.
TEST_F(WriteCdTest, ADataTrackWrittenAtOnceEndsBeforeItsRunOut)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    const std::vector<PlannedTrack> plan = {{1, 300}};
    Plan(media, 1, plan);
    ASSERT_EQ(Open(media, 1, 0, 0), 0u);
    WriteTracks(media, 1, plan);
    ASSERT_EQ(Close(media), 0u);
    ASSERT_EQ(CloseSection(media, 1, 1), 0u);
    ASSERT_EQ(CloseSection(media, 2, 1), 0u);
    ASSERT_EQ(drive_->medium.recordable.discStatus, 1) << "the disc stays appendable";
    uint32_t flags = 0;
    ASSERT_EQ(Engine::GetMediaProperty(media, 3, 4, &flags, nullptr), 0u);
    uint32_t writeType = 0, recorded = 0, last = 0;
    ASSERT_EQ(Engine::GetTrackProperty(media, 1, 5, 4, &writeType, nullptr), 0u);
    ASSERT_EQ(Engine::GetTrackProperty(media, 1, 9, 4, &recorded, nullptr), 0u);
    ASSERT_EQ(Engine::GetTrackProperty(media, 1, 27, 4, &last, nullptr), 0u);
    EXPECT_EQ(writeType, WriteType::TrackAtOnce);
    EXPECT_EQ(recorded, 300u);
    EXPECT_EQ(last, 299u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

} // namespace
} // namespace enginetest
