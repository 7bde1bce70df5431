/*
 * Runs drive_media_rt_stream against a fake engine that logs its calls and keeps each medium's
 * sectors, so the tests can check both the commands sent and the bytes that arrive. A test scripts
 * the medium, refreshes a MediaInfo from it and builds the stream on that record; this order
 * matters because the stream relies on what the record has read. Writes open the job and the write
 * when needed and are collected into transfers, and FinishWrite sends the remainder and releases
 * the job. The stream holds on to its first failure until ClearStatus, so tests that provoke
 * several failures clear it in between. Tests that loop over media types build a new engine per
 * case to start with an empty log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>

#include "PausePlan.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "support/FakeEngine.h"

using namespace DeviceManager;

namespace {

// The i / 2048 term tells sectors apart. 7 * 2048 is a multiple of 256, so without it each sector
// would hold the same bytes and a swapped or repeated sector would go unnoticed. With seed 3,
// sector 0 starts with 3 and sector 1 with 4.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7 + i / 2048);
    return bytes;
}

struct MediaStreamTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;
    size_t device = engine.AddDevice(u"/dev/sr0");
    Testing::FakeMedium& medium = engine.Medium(device);
    std::shared_ptr<MediaInfo> info = std::make_shared<MediaInfo>(0x100);
    // Declared last so that it is destroyed first: it holds a plain pointer to the record and may
    // still call the engine while closing.
    std::unique_ptr<drive_media_rt_stream> stream;

    // A medium of the type with one track over [0, length) and the drive's lists.
    void Media(uint64_t type, uint32_t stateWord, bool blank, std::vector<uint32_t> modes = {1, 5, 6, 7, 8, 9})
    {
        medium.SetType(type);
        medium.SetU32(12, stateWord);
        // Property 18 tells a blank medium from a recorded one: 0 is blank, otherwise 100 sectors
        // count as used.
        medium.SetU64(18, blank ? 0 : 2048 * 100);
        // Property 33 holds the number of write modes and 34 the modes themselves, so the two must
        // agree. Properties 35 and 36 form the same kind of pair, with 1 as the single entry.
        medium.SetU32(33, uint32_t(modes.size()));
        medium.SetList(34, modes);
        medium.SetU32(35, 1);
        medium.SetList(36, {1});
    }
    // Call it after the medium has been scripted: the refresh copies the medium's properties into
    // the record, and later changes to the medium do not reach the record until another Refresh. A
    // second call replaces the stream.
    drive_media_rt_stream& Open()
    {
        EXPECT_TRUE(info->Refresh(false));
        stream = std::make_unique<drive_media_rt_stream>(info.get(), 0x100);
        return *stream;
    }
    // Fills the medium with a recognisable byte so that zero fills and padding show.
    void Prefill(uint32_t blocks, uint8_t value)
    {
        std::vector<uint8_t> bytes(size_t(blocks) * medium.sectorSize, value);
        medium.WriteBlocks(0, blocks, bytes.data());
        // The filling went through the medium's own write counter, so that is set back to leave it
        // counting the stream's writes alone.
        medium.blocksWritten = 0;
    }
    // The prefix has to stand at the very start of the call. "Write(" therefore does not pick up
    // "OpenWrite(" or "CloseWrite(", which contain it too.
    std::vector<std::string> CallsStarting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& call : engine.Calls())
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }
};

TEST_F(MediaStreamTest, EngineStatusMessages)
{
    // Values up to 0x10000 count as success. Above that, the listed codes have their own messages,
    // while 0x40000 and 0x70000 share -92035.
    const std::vector<std::pair<uint32_t, int32_t>> cases = {
        {0, 0},           {0xFFFF, 0},      {0x10000, 0},     {0x10001, -92007}, {0x10004, -92010},
        {0x20000, -92011}, {0x2000A, -92021}, {0x2000C, -92023}, {0x30000, -92004}, {0x30001, -92003},
        {0x30003, -92027}, {0x50000, -92034}, {0x60000, -92029}, {0x60003, -92032}, {0x40000, -92035},
        {0x70000, -92035},
    };
    for (const auto& [engineStatus, message] : cases)
        EXPECT_EQ(EngineStatusMessage(engineStatus), message) << std::hex << engineStatus;
}

TEST_F(MediaStreamTest, CheckConditionsCarryTheMediumsErrorWord)
{
    drive_media_rt_stream& s = Open();
    uint32_t handle = 0;
    ASSERT_EQ(s.OpenTargetMedia(3, 0, &handle), 0);
    // The word is read byte by byte: command 0x2A, sense key 0x03, additional code 0x04, qualifier
    // 0x00. The mapped status keeps the lower three bytes and puts 0x7F in front, giving
    // 0x7F030400.
    medium.errorWord = 0x2A030400;
    EXPECT_EQ(s.MapEngineStatus(0x60001, true), 0x7F030400);
    uint8_t sense[4] = {};
    s.GetLastSense(&sense[0], &sense[1], &sense[2], &sense[3]);
    EXPECT_EQ(std::vector<uint8_t>(sense, sense + 4), (std::vector<uint8_t>{0x2A, 0x03, 0x04, 0x00}));
    // The first failure of an operation stays.
    EXPECT_EQ(s.MapEngineStatus(0x2000A, false), 0x7F030400);
    s.ClearStatus();
    // Without the error word the table decides; the sense is left alone.
    engine.FailCall("GetMediaError", 0x20009);
    EXPECT_EQ(s.MapEngineStatus(0x60003, true), -92032);
    // A null pointer skips that part of the sense. The key is still 3 from the first error, so
    // neither the failed lookup nor ClearStatus has erased it.
    s.GetLastSense(nullptr, &sense[1], nullptr, nullptr);
    EXPECT_EQ(sense[1], 0x03);
}

TEST_F(MediaStreamTest, ReadsGoThroughTheSectorCache)
{
    const std::vector<uint8_t> data = Pattern(64 * 2048, 3);
    medium.WriteBlocks(0, 64, data.data());
    drive_media_rt_stream& s = Open();
    std::vector<uint8_t> out(512);
    uint64_t count = 0;
    // A 512-byte request fetches 32 sectors, 65536 bytes, into the cache. The next 512 bytes come
    // from there, which is why the log holds a single Read after both calls.
    EXPECT_EQ(s.ReadAt(0, out.data(), 512, &count), 0);
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(s.ReadAt(512, out.data(), 512, &count), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 512));
    EXPECT_EQ(CallsStarting("Read("), (std::vector<std::string>{"Read(0, 0, 32)"}));
    // A long aligned read lands in the caller's buffer.
    std::vector<uint8_t> big(40 * 2048);
    // This starts at sector 2, inside the cached range, and at 81920 bytes is longer than the
    // cache. It has to come back complete and in order all the same.
    EXPECT_EQ(s.ReadAt(2048 * 2, big.data(), big.size(), &count), 0);
    EXPECT_EQ(count, big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 4096));
    // An empty read succeeds without a buffer and still sets the count.
    EXPECT_EQ(s.ReadAt(0, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(MediaStreamTest, ReadErrorsHalveTheChunk)
{
    medium.badBlocks = {5};
    medium.errorWord = 0x28031100;
    drive_media_rt_stream& s = Open();
    std::vector<uint8_t> out(1000);
    uint64_t count = 0;
    EXPECT_EQ(s.ReadAt(100, out.data(), out.size(), &count), 0);
    EXPECT_EQ(count, 1000u);
    // Chunks of 32, 16 and 8 sectors all include the bad block 5; the chunk of 4 ends at block 3
    // and succeeds. Bytes 100 to 1099 lie in sector 0, so the caller gets its full count and never
    // learns of the error.
    EXPECT_EQ(CallsStarting("Read("),
              (std::vector<std::string>{"Read(0, 0, 32)", "Read(0, 0, 16)", "Read(0, 0, 8)", "Read(0, 0, 4)"}));
    // A bad first sector ends the read with the mapped check condition.
    std::vector<uint8_t> sector(2048);
    // Here the bad block is the first one wanted, so shrinking the chunk cannot avoid it. After
    // the single-sector attempt the read fails, and 0x28031100 becomes 0x7F031100.
    EXPECT_EQ(s.ReadAt(5 * 2048, sector.data(), sector.size(), &count), 0x7F031100);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CallsStarting("Read(0, 5, 1)").size(), 1u);
    uint8_t key = 0;
    s.GetLastSense(nullptr, &key, nullptr, nullptr);
    EXPECT_EQ(key, 3);
}

TEST_F(MediaStreamTest, ReadLimitsOfRecordedTracksAndBdRe)
{
    // The track is 1000 blocks long but recorded only up to block 10, so the usual 32-sector fetch
    // is cut to 10.
    medium.SetSingleTrack(0, 1000, 10, 0x18);
    drive_media_rt_stream& s = Open();
    std::vector<uint8_t> out(2048);
    EXPECT_EQ(s.ReadAt(0, out.data(), out.size()), 0);
    EXPECT_EQ(CallsStarting("Read("), (std::vector<std::string>{"Read(0, 0, 10)"}));

    Testing::FakeEngine other;
    const size_t index = other.AddDevice(u"/dev/sr1");
    Testing::FakeMedium& bd = other.Medium(index);
    bd.SetType(MediaType::BdRe);
    bd.SetSingleTrack(0, 100, 0, 0);
    MediaInfo bdInfo(0x100);
    ASSERT_TRUE(bdInfo.Refresh(false));
    drive_media_rt_stream bdStream(&bdInfo, 0x100);
    // The count starts at 7 to show that a read at the end sets it to 0. Block 100 is the end of
    // the BD-RE track, so nothing is left and the status is still 0; from block 96 just 4 blocks
    // remain to be fetched.
    uint64_t count = 7;
    EXPECT_EQ(bdStream.ReadAt(100 * 2048, out.data(), out.size(), &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bdStream.ReadAt(96 * 2048, out.data(), out.size(), &count), 0);
    EXPECT_EQ(count, 2048u);
    EXPECT_EQ(other.CountCalls("Read(0, 96, 4)"), 1u);
}

TEST_F(MediaStreamTest, SectorReadsAndReadFlags)
{
    drive_media_rt_stream& s = Open();
    std::vector<uint8_t> out(4 * 2048);
    uint64_t count = 0;
    s.SetReadMode(true);
    s.SetReadFlags(true);
    EXPECT_TRUE(s.GetReadFlags());
    EXPECT_EQ(s.ReadSectors(8, 4, out.data(), &count), 0);
    EXPECT_EQ(count, 4u);
    // With both settings on, the first argument of the engine's Read is 3, where the plain reads
    // of the other tests pass 0.
    EXPECT_EQ(engine.CountCalls("Read(3, 8, 4)"), 1u);
    engine.FailCall("Read", 0x60003);
    medium.errorWord = 0x28030000;
    EXPECT_EQ(s.ReadSectors(8, 4, out.data(), &count), 0x7F030000);
    EXPECT_EQ(count, 0u);
}

TEST_F(MediaStreamTest, ComparesAreBatchedThroughTheJob)
{
    const std::vector<uint8_t> data = Pattern(96 * 2048, 9);
    medium.WriteBlocks(0, 96, data.data());
    drive_media_rt_stream& s = Open();
    uint64_t count = 0;
    // 65536 bytes fill the compare buffer, so the comparison goes out at once. Smaller pieces wait
    // in the buffer.
    EXPECT_EQ(s.CompareAt(0, data.data(), 65536, &count), 0);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(engine.CountCalls("OpenJob"), 1u);
    EXPECT_EQ(engine.CountCalls("Compare(0, 32)"), 1u);
    // A partly filled buffer is discarded at position 0, and compared first before a jump.
    EXPECT_EQ(s.CompareAt(0, data.data(), 4096, &count), 0);
    // Starting again at 0 drops the two sectors still held. The jump to 40960 then does not
    // continue the new ones, so those are compared first as Compare(0, 2), while the sector at
    // 40960 waits in turn and is not in the log yet.
    EXPECT_EQ(s.CompareAt(0, data.data(), 4096, &count), 0);
    EXPECT_EQ(s.CompareAt(40960, data.data() + 40960, 2048, &count), 0);
    EXPECT_EQ(CallsStarting("Compare("), (std::vector<std::string>{"Compare(0, 32)", "Compare(0, 2)"}));
    std::vector<uint8_t> wrong(data.begin() + 65536, data.begin() + 131072);
    wrong[100] ^= 0xFF;
    // One flipped byte is enough: the engine's mismatch comes back as -92021, the message for
    // 0x2000A.
    EXPECT_EQ(s.CompareAt(65536, wrong.data(), wrong.size(), &count), -92021);
}

TEST_F(MediaStreamTest, SequentialCommandsAnswerTheEngineStatus)
{
    drive_media_rt_stream& s = Open();
    engine.FailCall("Seek", 0x10002);
    // Unlike the reads and writes, these commands hand back the raw engine status, and GetStatus
    // shows the same value untranslated. The medium is closed again even though the command
    // failed.
    EXPECT_EQ(s.Seek(1, 2, 3), 0x10002u);
    EXPECT_EQ(s.GetStatus(), 0x10002);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(s.WriteFilemark(1, 0), 0u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(engine.CountCalls("OpenMedia(0x100, 2)"), 1u);
}

TEST_F(MediaStreamTest, TransferLengthAndSectorSizes)
{
    drive_media_rt_stream& s = Open();
    EXPECT_EQ(s.GetReadBufferSize(), 65536u);
    // 40000 bytes are 19.5 sectors, and the limit drops to 16 of them, 32768 bytes. A request for
    // 0 is accepted and leaves the limit as it is.
    EXPECT_EQ(s.SetMaxTransferLength(40000), 0);
    EXPECT_EQ(s.GetMaxTransferLength(), 32768u);
    EXPECT_EQ(s.GetReadBufferSize(), 32768u);
    EXPECT_EQ(s.SetMaxTransferLength(0), 0);
    EXPECT_EQ(s.GetMaxTransferLength(), 32768u);

    drive_media_rt_stream plain(info.get(), 0x100);
    EXPECT_EQ(plain.SetSectorSize(2336), 0);
    EXPECT_EQ(plain.GetSectorSize(), 2336u);
    // Buffers hold whole sectors: 28032 bytes are 12 sectors of 2336.
    EXPECT_EQ(plain.GetReadBufferSize(), 28032u);
    // A blank CD-R written in Mode 2 gets write mode 8.
    uint32_t mode = 0;
    uint32_t type = 0;
    plain.GetWriteMode(&mode, &type);
    EXPECT_EQ(mode, 8u);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(plain.PrepareWrite(0), 0);
    EXPECT_EQ(plain.GetConfiguredTransferSize(), 28032u);

    // Zero, one byte above 65536, and a value whose lower 32 bits are all zero, which would pass
    // for 0 if it were narrowed before the check. A refused size leaves the previous one in force.
    for (uint64_t bad : {uint64_t(0), uint64_t(0x10001), uint64_t(1) << 40}) {
        plain.ClearStatus();
        EXPECT_EQ(plain.SetSectorSize(bad), -92014) << bad;
        EXPECT_EQ(plain.GetSectorSize(), 2336u);
    }
}

TEST_F(MediaStreamTest, WriteModeChoiceAgainstTheDrivesList)
{
    // The drive lists mode 6 alone, so a request for 5 is accepted and turned into 6.
    Media(MediaType::DvdR, 0x2, true, {6});
    drive_media_rt_stream& s = Open();
    EXPECT_EQ(s.SetWriteMode(5, 1), 0);
    uint32_t mode = 0;
    s.GetWriteMode(&mode, nullptr);
    EXPECT_EQ(mode, 6u);

    medium.SetU32(33, 2);
    medium.SetList(34, {5, 6});
    EXPECT_EQ(s.SetWriteMode(0, 1), 0);
    EXPECT_EQ(s.SetWriteMode(9, 1), -92014);
    s.ClearStatus();
    // The stream takes blankness from the record, so the refresh is needed before the change
    // counts. Mode 0, accepted on the blank disc just before, is now refused.
    medium.SetU64(18, 2048);
    ASSERT_TRUE(info->Refresh(false));
    EXPECT_EQ(s.SetWriteMode(0, 1), -92014);
}

TEST_F(MediaStreamTest, RefusedWriteModeFallsBackInPreferenceOrder)
{
    Media(MediaType::DvdR, 0x2, true, {5, 6, 1});
    drive_media_rt_stream& s = Open();
    engine.FailCall("OpenWrite:5", 0x30003);
    EXPECT_EQ(s.PrepareWrite(0), 0);
    EXPECT_EQ(CallsStarting("OpenWrite("), (std::vector<std::string>{"OpenWrite(5, 1, 0)", "OpenWrite(6, 1, 0)"}));
    uint32_t mode = 0;
    s.GetWriteMode(&mode, nullptr);
    // The fallback affects just this opening: the write runs in mode 6 while the stream still
    // reports 5 as its mode.
    EXPECT_EQ(mode, 5u);
    EXPECT_TRUE(s.IsWriteOpen());
}

// One medium to prepare and what must come out of it. stateWord goes into property 12, where 0x20
// marks overwritable media; mode is the write mode the stream has to choose; unit and transfer are
// in bytes, so a unit of 32768 means 16 sectors of 2048.
struct PrepareCase
{
    const char* name;
    uint64_t type;
    uint32_t stateWord;
    uint32_t mode;
    uint64_t unit;
    uint64_t transfer;
};

TEST_F(MediaStreamTest, PreparationPerMediaType)
{
    const std::vector<PrepareCase> cases = {
        {"CD-R", MediaType::CdR, 0x2, 1, 2048, 32768},
        {"formatted CD-RW", MediaType::CdRw, 0x22, 3, 65536, 65536},
        {"DVD-RW", MediaType::DvdRw, 0x2, 6, 32768, 65536},
        {"DVD+R", MediaType::DvdPlusR, 0x2, 5, 2048, 65536},
        {"DVD+RW", MediaType::DvdPlusRw, 0x22, 7, 32768, 65536},
        {"DVD-RAM", MediaType::DvdRam, 0x22, 7, 32768, 65536},
        {"DVD-R", MediaType::DvdR, 0x2, 5, 2048, 65536},
        {"DVD-R DL", MediaType::DvdRDl, 0x2, 5, 2048, 65536},
        {"BD-RE", MediaType::BdRe, 0x22, 7, 65536, 65536},
        {"HD DVD-R", MediaType::HdDvdR, 0x2, 5, 32768, 65536},
        {"tape", MediaType::Tape, 0x2, 7, 2048, 65536},
    };
    for (const PrepareCase& c : cases) {
        // A new engine per case keeps the call counts below at exactly one.
        Testing::FakeEngine fake;
        Testing::FakeMedium& m = fake.Medium(fake.AddDevice(u"/dev/sr0"));
        m.SetType(c.type);
        m.SetU32(12, c.stateWord);
        m.SetU32(33, 6);
        // Both lists hold the same six modes, matching the 6 in property 33; just their order
        // differs.
        m.SetList(34, c.type == MediaType::BdRe ? std::vector<uint32_t>{7, 5, 6, 3, 1, 8}
                                                : std::vector<uint32_t>{1, 3, 5, 6, 7, 8});
        m.SetU32(35, 1);
        m.SetList(36, {1});
        MediaInfo record(0x100);
        ASSERT_TRUE(record.Refresh(false)) << c.name;
        drive_media_rt_stream s(&record, 0x100);
        EXPECT_EQ(s.PrepareWrite(0), 0) << c.name;
        uint32_t mode = 0;
        s.GetWriteMode(&mode, nullptr);
        EXPECT_EQ(mode, c.mode) << c.name;
        EXPECT_EQ(s.GetWriteUnit(), c.unit) << c.name;
        EXPECT_EQ(s.GetConfiguredTransferSize(), c.transfer) << c.name;
        EXPECT_EQ(s.GetState(), StreamState::Writing) << c.name;
        EXPECT_EQ(fake.CountCalls("OpenJob"), 1u) << c.name;
        // The fragment stops after the mode, so the other arguments of the call may be anything.
        EXPECT_EQ(fake.CountCalls("OpenWrite(" + std::to_string(c.mode)), 1u) << c.name;
        EXPECT_EQ(fake.CountCalls("SetJobProperty(8)"), 1u) << c.name;
        if (c.type == MediaType::Tape) {
            // Tape is the one medium here whose block size is set explicitly, as property 1 of
            // track 1.
            EXPECT_EQ(fake.CountCalls("SetTrackProperty(1, 1, 2048)"), 1u);
        }
        EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0) << c.name;
        EXPECT_EQ(fake.OpenJobCount(), 0u) << c.name;
    }
}

TEST_F(MediaStreamTest, BluRayWithoutListedModesCannotBePrepared)
{
    // An empty list leaves nothing to choose from, and the stream reports -92014 rather than
    // trying a mode of its own.
    Media(MediaType::BdR, 0x2, true, {});
    drive_media_rt_stream& s = Open();
    EXPECT_EQ(s.PrepareWrite(0), -92014);
}

TEST_F(MediaStreamTest, TrackPlanPregapsAndBlockSizes)
{
    drive_media_rt_stream& s = Open();
    auto track = [](uint32_t number, uint32_t type, uint32_t pregap, uint32_t start) {
        TrackRecord record;
        record.trackNumber = number;
        record.mediaValueC = type;
        record.mediaValueE = pregap;
        record.fragmentStarts = {start};
        record.fragmentLengths = {1000};
        return record;
    };
    // The types run 1, 2, 1. A pregap of 150 goes to the first track and to each track whose type
    // differs from the one before, so here to all three; in the second plan below all types are
    // equal and just the first gets it. Type 2 also sets the sector size to 2336.
    EXPECT_EQ(s.SetTrackList({track(1, 1, 0, 0), track(2, 2, 0, 1000), track(3, 1, 0, 2000)}), 0);
    ASSERT_EQ(s.GetTrackPlan().size(), 3u);
    std::vector<uint32_t> pregaps;
    std::vector<uint32_t> sizes;
    for (const TrackRecord& plan : s.GetTrackPlan()) {
        pregaps.push_back(plan.mediaValueE);
        sizes.push_back(plan.sectorSize);
    }
    EXPECT_EQ(pregaps, (std::vector<uint32_t>{150, 150, 150}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{2048, 2336, 2048}));
    EXPECT_EQ(s.GetSectorSize(), 2048u);
    EXPECT_TRUE(s.IsTrackPlanActive());
    // The plan reaches the engine as track properties: 8 carries the length of the extent and 4
    // the type.
    EXPECT_EQ(engine.CountCalls("SetTrackProperty(2, 8, 1000)"), 1u);
    EXPECT_EQ(engine.CountCalls("SetTrackProperty(2, 4, 2)"), 1u);

    EXPECT_EQ(s.SetTrackList({track(1, 1, 0, 0), track(2, 1, 0, 1000), track(3, 1, 0, 2000)}), 0);
    pregaps.clear();
    for (const TrackRecord& plan : s.GetTrackPlan())
        pregaps.push_back(plan.mediaValueE);
    EXPECT_EQ(pregaps, (std::vector<uint32_t>{150, 0, 0}));

    // A pregap the caller leaves open is read from the medium.
    medium.SetTrack(2, 15, {225});
    EXPECT_EQ(s.SetTrackList({track(1, 1, 0, 0), track(2, 1, 0xFFFFFFFF, 1000)}), 0);
    EXPECT_EQ(s.GetTrackPlan().at(1).mediaValueE, 225u);

    // A record without an extent has no place on the medium.
    TrackRecord empty = track(1, 1, 0, 0);
    // With length 0 the whole plan is refused, even though the record does have a start.
    empty.fragmentLengths = {0};
    EXPECT_EQ(s.SetTrackList({empty}), -92014);
}

TEST_F(MediaStreamTest, LayerBreak)
{
    Media(MediaType::DvdRDl, 0x2, true);
    drive_media_rt_stream& s = Open();
    // The engine refuses property 37 every time. The default break still succeeds and selects mode
    // 9, whereas an explicit position cannot do without the property and fails.
    engine.FailCall("SetMediaProperty:37", 0x20003, -1);
    EXPECT_EQ(s.SetLayerBreak(kDefaultLayerBreak), 0);
    uint32_t mode = 0;
    s.GetWriteMode(&mode, nullptr);
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(s.SetLayerBreak(0x100000), -92014);
}

TEST_F(MediaStreamTest, BookTypeWaitsForTheWriteWhenTheMediumIsClosed)
{
    Media(MediaType::DvdPlusR, 0x2, true);
    drive_media_rt_stream& s = Open();
    // Nothing has been opened for writing yet, so the value is only kept in the stream. The query
    // for property 49 is answered from there, and neither a read nor a write of it reaches the
    // engine before PrepareWrite.
    EXPECT_EQ(s.SetBookType(10), 0);
    EXPECT_EQ(s.GetBookType(), 10u);
    uint32_t value = 0;
    uint32_t size = 0;
    EXPECT_EQ(s.GetMediaProperty(49, 4, &value, &size, 0, 0), 0);
    EXPECT_EQ(value, 10u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(engine.CountCalls("GetMediaProperty(49)"), 0u);
    for (const std::string& call : CallsStarting("SetMediaProperty"))
        EXPECT_EQ(call.find(", 49, "), std::string::npos) << call;
    EXPECT_EQ(s.PrepareWrite(0), 0);
    size_t applied = 0;
    for (const std::string& call : CallsStarting("SetMediaProperty"))
        applied += call.find(", 49, 0xa)") != std::string::npos;
    // The log prints values in hexadecimal, so book type 10 appears as 0xa. It must be sent
    // exactly once.
    EXPECT_EQ(applied, 1u);

    s.ClearStatus();
    // A refused value also discards the earlier 10. On a CD-R the call fails with a different
    // message, because there the medium is at fault and not the value.
    EXPECT_EQ(s.SetBookType(9), -92014);
    EXPECT_EQ(s.GetBookType(), kNoBookType);
    Media(MediaType::CdR, 0x2, true);
    s.ClearStatus();
    EXPECT_EQ(s.SetBookType(10), -92011);
}

TEST_F(MediaStreamTest, CdRGapIsFilledWithZerosUpToThePosition)
{
    Prefill(64, 0xEE);
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(4096, 1);
    uint64_t count = 0;
    // 20 sectors of gap with 16-sector transfers: 16, then 4, not 16 twice.
    EXPECT_EQ(s.WriteAt(20 * 2048, data.data(), data.size(), &count), 0);
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    const std::vector<std::string> writes = CallsStarting("Write(");
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], "Write(0, 0, 16)");
    // The second fill stops at block 20, where the data begins. A full 16-sector transfer would
    // run on to block 31 and cover the place of the data, which a write-once disc cannot take
    // twice.
    EXPECT_EQ(writes[1], "Write(0, 16, 4)");
    EXPECT_EQ(writes[2], "Write(0, 20, 2)");
    const std::vector<uint8_t> dump = medium.Dump(0, 24);
    EXPECT_TRUE(std::all_of(dump.begin(), dump.begin() + 20 * 2048, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dump.begin() + 20 * 2048));
    // A CD-R is written in units of one sector, so nothing is padded after the data and blocks 22
    // and 23 keep their old content.
    EXPECT_TRUE(std::all_of(dump.begin() + 22 * 2048, dump.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(MediaStreamTest, OverwritableMediaAreNotZeroFilled)
{
    for (uint64_t type : {MediaType::DvdPlusRw, MediaType::DvdRam, MediaType::BdRe}) {
        Testing::FakeEngine fake;
        Testing::FakeMedium& m = fake.Medium(fake.AddDevice(u"/dev/sr0"));
        m.SetType(type);
        m.SetU32(12, 0x22);
        m.SetU32(33, 2);
        m.SetList(34, {7, 8});
        MediaInfo record(0x100);
        ASSERT_TRUE(record.Refresh(false));
        drive_media_rt_stream s(&record, 0x100);
        const std::vector<uint8_t> data = Pattern(65536, 2);
        // Byte 10 * 65536 is block 320, already on a write unit for these media. The single write
        // shows that blocks 0 to 319 are left alone: on overwritable media they may hold data.
        EXPECT_EQ(s.WriteAt(10 * 65536, data.data(), data.size()), 0);
        EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
        const std::string expected = type == MediaType::BdRe ? "Write(0, 320, 32)" : "Write(0, 320, 32)";
        std::vector<std::string> writes;
        for (const std::string& call : fake.Calls())
            if (call.rfind("Write(", 0) == 0)
                writes.push_back(call);
        EXPECT_EQ(writes, (std::vector<std::string>{expected})) << std::hex << type;
        EXPECT_EQ(m.Dump(320, 32), data);
    }
}

TEST_F(MediaStreamTest, DualLayerWriteIsCutAtTheLayerBoundary)
{
    Media(MediaType::DvdRDl, 0x2, true);
    // The next writable block is placed exactly where the data starts, so no gap has to be filled
    // first.
    medium.SetSingleTrack(0, 0x400000, kDvdRDlLayerBoundary - 16, 0x18);
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(65536, 4);
    // The 32 sectors start 16 before the boundary. One transfer could hold them all, but it must
    // not span two layers, so it goes out as 16 sectors up to the boundary and 16 from it.
    const uint64_t position = uint64_t(kDvdRDlLayerBoundary) * 2048 - 32768;
    uint64_t count = 0;
    EXPECT_EQ(s.WriteAt(position, data.data(), data.size(), &count), 0);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    const std::string before = "Write(0, " + std::to_string(kDvdRDlLayerBoundary - 16) + ", 16)";
    const std::string after = "Write(0, " + std::to_string(kDvdRDlLayerBoundary) + ", 16)";
    EXPECT_EQ(CallsStarting("Write("), (std::vector<std::string>{before, after}));
    EXPECT_EQ(medium.Dump(kDvdRDlLayerBoundary - 16, 32), data);
}

TEST_F(MediaStreamTest, MisalignedWriteReadsBackAndPadsWithTheMediumsContent)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    Prefill(32, 0x5A);
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(1000, 6);
    // Byte 2048 is inside the 32768-byte unit of a DVD+RW. The stream goes back to the start of
    // the unit and reads what precedes the data, so that the whole unit can be written without
    // losing its neighbours.
    EXPECT_EQ(s.WriteAt(2048, data.data(), data.size()), 0);
    const std::vector<std::string> reads = CallsStarting("Read(");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front().rfind("Read(0, 0, ", 0), 0u);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(CallsStarting("Write("), (std::vector<std::string>{"Write(0, 0, 16)"}));
    const std::vector<uint8_t> dump = medium.Dump(0, 16);
    EXPECT_TRUE(std::all_of(dump.begin(), dump.begin() + 2048, [](uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dump.begin() + 2048));
    // The data ends at 2048 + 1000 = 3048. From there to the end of the unit the medium's old
    // bytes must survive, not zeros.
    EXPECT_TRUE(std::all_of(dump.begin() + 3048, dump.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(MediaStreamTest, LastBufferOfABlankCdRIsPaddedWithZeros)
{
    Prefill(8, 0xEE);
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(3000, 8);
    EXPECT_EQ(s.WriteAt(0, data.data(), data.size()), 0);
    // 3000 bytes need two sectors, so Flush adds 1096 zeros; a blank disc has no old content to
    // read back. Flush ends the data but not the job, which is why the state is Ending and
    // FinishWrite still follows.
    EXPECT_EQ(s.Flush(), 0);
    EXPECT_EQ(CallsStarting("Write("), (std::vector<std::string>{"Write(0, 0, 2)"}));
    const std::vector<uint8_t> dump = medium.Dump(0, 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dump.begin()));
    EXPECT_TRUE(std::all_of(dump.begin() + 3000, dump.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s.GetState(), StreamState::Ending);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
}

TEST_F(MediaStreamTest, DvdPlusRwPaddingAfterAFailedReadBackWritesOnlyTheData)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(3000, 5);
    EXPECT_EQ(s.WriteAt(0, data.data(), data.size()), 0);
    // Reads start to fail after the data has been collected, so just the padding is affected.
    // Without the old content of the unit, filling it to 16 sectors would overwrite unknown data;
    // the stream writes the two sectors that hold the 3000 bytes and reports success.
    engine.FailCall("Read", 0x60003, -1);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(CallsStarting("Write("), (std::vector<std::string>{"Write(0, 0, 2)"}));
}

TEST_F(MediaStreamTest, BulkWritesGoThroughTheJobsPool)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(1 << 20, 7);
    uint64_t count = 0;
    // Uneven pieces: the stream re-cuts them into whole transfers.
    uint64_t position = 0;
    // The four lengths add up to exactly 1 MiB and do not end on sector borders until the last, so
    // bytes left over from one call must be joined with the start of the next.
    for (uint64_t piece : {uint64_t(1000), uint64_t(70000), uint64_t(300001), uint64_t(677575)}) {
        EXPECT_EQ(s.WriteAt(position, data.data() + position, piece, &count), 0);
        EXPECT_EQ(count, piece);
        position += piece;
    }
    ASSERT_EQ(position, data.size());
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    // Whole transfers at most, never more than the job's buffers hold.
    const std::vector<std::string> writes = CallsStarting("Write(");
    // 1 MiB in transfers of at most 65536 bytes takes at least 16 writes.
    EXPECT_GE(writes.size(), 16u);
    for (const std::string& call : writes) {
        const size_t comma = call.rfind(", ");
        // The last argument of a logged write is its sector count; stoul stops at the closing
        // bracket.
        EXPECT_LE(std::stoul(call.substr(comma + 2)), 32u) << call;
    }
    EXPECT_EQ(medium.Dump(0, 512), data);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
}

// An image file takes writes of any length: the stream hands the engine transfers of 1 MiB, where a
// drive keeps the transfer of its limits (above).
TEST_F(MediaStreamTest, AnImageFileIsWrittenInLongTransfers)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    // The record below is opened by path and not by a drive handle. This setting lets the engine
    // answer for it with the fixture's medium, so the sectors can be dumped afterwards.
    engine.fileDeviceHandle = 0x100;
    MediaInfo image(u"/tmp/qs_stream_image.iso", 0);
    ASSERT_TRUE(image.IsImageBacked());
    ASSERT_TRUE(image.Refresh(false));
    const std::vector<uint8_t> data = Pattern(3 << 20, 9);
    {
        drive_media_rt_stream s(&image, 0x100);
        uint64_t position = 0;
        // The pieces add up to 3 MiB. The first is too short for a full transfer and is held; the
        // longer second one then pushes it out as a short write, which is why four writes are
        // allowed and not three.
        for (uint64_t piece : {uint64_t(65536), uint64_t(1000000), uint64_t(2080192)}) {
            uint64_t count = 0;
            EXPECT_EQ(s.WriteAt(position, data.data() + position, piece, &count), 0);
            EXPECT_EQ(count, piece);
            position += piece;
        }
        ASSERT_EQ(position, data.size());
        EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    }
    // Whole 1 MiB transfers, apart from what was held when a longer write came in and the tail.
    const std::vector<std::string> writes = CallsStarting("Write(");
    size_t whole = 0;
    for (const std::string& call : writes) {
        const unsigned long sectors = std::stoul(call.substr(call.rfind(", ") + 2));
        EXPECT_LE(sectors, 512u) << call;
        whole += sectors == 512;
    }
    EXPECT_LE(writes.size(), 4u) << ::testing::PrintToString(writes);
    EXPECT_GE(whole, 2u) << ::testing::PrintToString(writes);
    EXPECT_EQ(medium.Dump(0, 1536), data);
}

TEST_F(MediaStreamTest, ClientBuffersGoUncopiedOthersAreCopied)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    void* buffer = nullptr;
    // The buffer comes from the stream and counts as the caller's until it is passed back to
    // WriteAt. Passing the same pointer is what lets the stream skip the copy.
    ASSERT_EQ(s.GetClientBuffer(&buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(s.GetBufferOwnership(), BufferOwner::Client);
    const std::vector<uint8_t> data = Pattern(65536, 11);
    std::memcpy(buffer, data.data(), data.size());
    uint64_t count = 0;
    EXPECT_EQ(s.WriteAt(0, buffer, 65536, &count), 0);
    EXPECT_EQ(count, 65536u);
    // The caller's own memory would be freed under the engine's queue: it is copied first.
    std::vector<uint8_t> own = Pattern(65536, 12);
    // This memory belongs to the test, and the two patterns use different seeds, so a mix-up
    // between the two kinds of buffer would show in the dump.
    EXPECT_EQ(s.WriteAt(65536, own.data(), own.size(), &count), 0);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(medium.Dump(0, 32), data);
    EXPECT_EQ(medium.Dump(32, 32), own);
}

TEST_F(MediaStreamTest, AWriteErrorMidwayIsMappedAndNothingHangs)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(4 * 65536, 13);
    medium.errorWord = 0x2A030C00;
    // Each write fails from here on, so a retry cannot hide the error. The error word gives the
    // answer 0x7F030C00, and the count stays below the request because not all of the data was
    // accepted.
    engine.FailCall("Write", 0x60001, -1);
    uint64_t count = 0;
    EXPECT_EQ(s.WriteAt(0, data.data(), data.size(), &count), 0x7F030C00);
    EXPECT_LT(count, data.size());
    uint8_t sense[4] = {};
    s.GetLastSense(&sense[0], &sense[1], &sense[2], &sense[3]);
    EXPECT_EQ(sense[1], 0x03);
    EXPECT_EQ(sense[2], 0x0C);
    // The failure is reported again at the end, yet the job is still released.
    EXPECT_NE(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
}

TEST_F(MediaStreamTest, ClosingTracksAndSessions)
{
    drive_media_rt_stream& s = Open();
    // Test writing sets flag 4 in the write flags. Nothing is really recorded then, so closing the
    // track and session ends the write and the job without sending a CloseSection.
    s.SetTestWrite(true);
    EXPECT_EQ(s.GetWriteFlags(), 4u);
    EXPECT_EQ(s.PrepareWrite(0), 0);
    EXPECT_EQ(s.CloseTrackSession(true, true, false, 1, true, nullptr, nullptr), 0);
    EXPECT_EQ(engine.CountCalls("CloseSection"), 0u);
    EXPECT_EQ(engine.CountCalls("CloseWrite"), 1u);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
    s.SetTestWrite(false);
    // With test writing off, the same kind of call does reach the engine, as section type 2.
    EXPECT_EQ(s.CloseTrackSession(false, true, false, 1, false, nullptr, nullptr), 0);
    EXPECT_EQ(CallsStarting("CloseSection"), (std::vector<std::string>{"CloseSection(2, 1, 0)"}));
}

// One medium to close and the exact CloseSection calls expected, in order. An empty list means
// that the disc needs no closing command, not that the result is ignored.
struct CloseCase
{
    const char* name;
    uint64_t type;
    bool finalize;
    std::vector<std::string> sections;
};

TEST_F(MediaStreamTest, ClosingTheMediumByMediaType)
{
    // On CD-R and DVD-R, section 1 is closed before section 2, and finalising replaces the 2 by a
    // 3. A finalised DVD-RW takes the single call with 16, a BD-RE just section 2, and DVD-RAM and
    // an absent medium nothing.
    const std::vector<CloseCase> cases = {
        {"none", MediaType::None, false, {}},
        {"CD-R", MediaType::CdR, false, {"CloseSection(1, 1, 0)", "CloseSection(2, 1, 0)"}},
        {"CD-R finalised", MediaType::CdR, true, {"CloseSection(1, 1, 0)", "CloseSection(3, 1, 0)"}},
        {"DVD-R", MediaType::DvdR, false, {"CloseSection(1, 1, 0)", "CloseSection(2, 1, 0)"}},
        {"DVD-RW finalised", MediaType::DvdRw, true, {"CloseSection(3, 1, 16)"}},
        {"BD-RE", MediaType::BdRe, false, {"CloseSection(2, 1, 0)"}},
        {"DVD-RAM", MediaType::DvdRam, false, {}},
    };
    for (const CloseCase& c : cases) {
        Testing::FakeEngine fake;
        Testing::FakeMedium& m = fake.Medium(fake.AddDevice(u"/dev/sr0"));
        m.SetType(c.type);
        MediaInfo record(0x100);
        ASSERT_TRUE(record.Refresh(false));
        drive_media_rt_stream s(&record, 0x100);
        EXPECT_EQ(s.CloseDisc(c.finalize, nullptr, nullptr), 0) << c.name;
        std::vector<std::string> sections;
        for (const std::string& call : fake.Calls())
            if (call.rfind("CloseSection", 0) == 0)
                sections.push_back(call);
        EXPECT_EQ(sections, c.sections) << c.name;
    }

    // DVD+RW: the write is opened if needed and closed, nothing else.
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    // No write was open, so closing opens one first. The log must show that one opening and its
    // CloseWrite.
    EXPECT_EQ(s.CloseDisc(false, nullptr, nullptr), 0);
    EXPECT_EQ(engine.CountCalls("CloseSection"), 0u);
    EXPECT_EQ(engine.CountCalls("OpenWrite"), 1u);
    EXPECT_EQ(CallsStarting("CloseWrite"), (std::vector<std::string>{"CloseWrite(0)"}));
}

TEST_F(MediaStreamTest, FinishWriteClosesAnUnformattedDvdPlusRwSession)
{
    Media(MediaType::DvdPlusRw, 0x22, false, {7});
    // Property 17 ends up as bit 0 of the track's extraFlags, which the refresh in Open fills.
    // That bit makes FinishWrite add the closing of section 2 after the data.
    medium.SetU32(17, 1);
    drive_media_rt_stream& s = Open();
    ASSERT_EQ(info->tracks.at(0).extraFlags & 1, 1u);
    const std::vector<uint8_t> data = Pattern(65536, 3);
    EXPECT_EQ(s.WriteAt(0, data.data(), data.size()), 0);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(CallsStarting("CloseSection"), (std::vector<std::string>{"CloseSection(2, 1, 0)"}));
}

TEST_F(MediaStreamTest, ReservationEraseAndPreparationCheck)
{
    drive_media_rt_stream& s = Open();
    // The caller gives the length first and the track second; the engine takes them the other way
    // round.
    EXPECT_TRUE(s.ReserveTrack(1000, 5));
    EXPECT_EQ(CallsStarting("ReserveTrack"), (std::vector<std::string>{"ReserveTrack(5, 1000)"}));
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    engine.FailCall("ReserveTrack", 0x30004);
    EXPECT_FALSE(s.ReserveTrack(1000, 5));
    // A refused reservation is reported by the return value alone and leaves the status at 0, so
    // the calls after it are not blocked. A refused erase, in contrast, is kept as -92028 and has
    // to be cleared.
    EXPECT_EQ(s.GetStatus(), 0);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);

    std::vector<uint32_t> progress;
    EXPECT_EQ(s.Erase(1, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(engine.CountCalls("Erase(1, 0, 0)"), 1u);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
    engine.FailCall("Erase", 0x30004);
    EXPECT_EQ(s.Erase(1, 0, 0, nullptr, nullptr), -92028);

    s.ClearStatus();
    // The preparation is tried and undone in one call: the stream is idle again and no job stays
    // open.
    EXPECT_EQ(s.PrepareAndRelease(), 0);
    EXPECT_EQ(s.GetState(), StreamState::Idle);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
}

TEST_F(MediaStreamTest, KeptMediaSettings)
{
    medium.SetU32(23, 0);
    drive_media_rt_stream& s = Open();
    // The value comes first and the property number second. It is kept in the stream until a write
    // is prepared.
    EXPECT_EQ(s.SetDeferredProperty(77, 24), 0);
    // With the medium gone the answer can only come from the kept value.
    engine.SetHasMedium(device, false);
    uint32_t value = 0;
    uint32_t size = 0;
    EXPECT_EQ(s.GetMediaProperty(24, 4, &value, &size, 0, 0), 0);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(size, 4u);
    engine.SetHasMedium(device, true);
    EXPECT_EQ(s.SetPersistentProperty(5, 23), 0);
    // A persistent setting is stored in the record, which applies it at each opening of the
    // medium; the deferred one is sent once, when the write is prepared. The log shows 77 as 0x4d.
    EXPECT_EQ(info->openSetting.value, 5u);
    EXPECT_EQ(s.PrepareWrite(0), 0);
    size_t deferred = 0;
    for (const std::string& call : CallsStarting("SetMediaProperty"))
        deferred += call.find(", 24, 0x4d)") != std::string::npos;
    EXPECT_EQ(deferred, 1u);
}

TEST_F(MediaStreamTest, PropertyPassThrough)
{
    medium.SetU32(40, 1234);
    drive_media_rt_stream& s = Open();
    uint32_t value = 0;
    uint32_t size = 0;
    EXPECT_EQ(s.GetMediaProperty(40, 4, &value, &size, 0, 0), 0);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    // A property the engine cannot give is reported, not answered with 0.
    EXPECT_EQ(s.GetMediaProperty(41, 4, &value, &size, 0, 0), -92019);
    s.ClearStatus();
    EXPECT_EQ(s.GetMediaProperty(22, 4, &value, &size, 0, 0), -92019);
    s.ClearStatus();

    // Setting a property leaves the medium open in mode 2, whereas the getters above close what
    // they opened. The caller therefore has to close the handle itself.
    EXPECT_EQ(s.SetMediaProperty(42, 4, &value, 0, 0), 0);
    uint32_t mode = 0;
    uint32_t handle = 0;
    s.GetMediaHandle(&mode, &handle);
    EXPECT_EQ(mode, 2u);
    EXPECT_NE(handle, kNoMediaHandle);
    EXPECT_EQ(s.CloseMediaHandle(0), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);

    EXPECT_EQ(s.GetTrackProperty(8, 1, 4, &value, &size, 0, 0), 0);
    EXPECT_EQ(value, 359849u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(s.GetTrackProperty(99, 1, 4, &value, &size, 0, 0), -92019);
    s.ClearStatus();
    // The value still holds the 359849 read above, which also shows that the failed query in
    // between did not touch it.
    EXPECT_EQ(s.SetTrackProperty(15, 1, 4, &value, 0, 0), 0);
    EXPECT_EQ(medium.TrackU32(1, 15), 359849u);

    // Without a medium getters and setters report the failed open.
    engine.SetHasMedium(device, false);
    // An open handle could hide the missing medium, so it is closed first and each call has to
    // open again. The failed open is reported as -92023.
    s.CloseMediaHandle(0);
    EXPECT_EQ(s.GetTrackProperty(8, 1, 4, &value, &size, 0, 0), -92023);
    s.ClearStatus();
    EXPECT_EQ(s.SetMediaProperty(42, 4, &value, 0, 0), -92023);
    s.ClearStatus();
    EXPECT_EQ(s.GetMediaProperty(40, 4, &value, &size, 0, 0), -92023);
}

TEST_F(MediaStreamTest, AudioPlayOnTheDrive)
{
    drive_media_rt_stream& s = Open();
    int32_t relative = 0;
    int32_t absolute = 0;
    // Before anything has been played, a control command succeeds without reaching the drive.
    // After PlayAudio the same command is passed on.
    EXPECT_EQ(s.ControlAudio(1), 0);
    EXPECT_EQ(engine.CountCalls("ControlAudio"), 0u);
    EXPECT_EQ(s.PlayAudio(1, 16, 100), 0);
    EXPECT_EQ(engine.CountCalls("PlayAudio(1, 16, 100)"), 1u);
    EXPECT_EQ(s.ControlAudio(1), 0);
    EXPECT_EQ(engine.CountCalls("ControlAudio(1)"), 1u);
    EXPECT_EQ(s.GetAudioPosition(&relative, &absolute), 0);
    EXPECT_EQ(absolute, 157);
    engine.FailCall("PlayAudio", 0x20004);
    EXPECT_EQ(s.PlayAudio(1, 16, 100), -92015);
}

TEST_F(MediaStreamTest, OneWriteReachesSeveralRecorders)
{
    const size_t second = engine.AddDevice(u"/dev/sr1");
    const size_t third = engine.AddDevice(u"/dev/sr2");
    std::vector<std::shared_ptr<MediaInfo>> infos;
    std::vector<std::unique_ptr<drive_media_rt_stream>> streams;
    // The engine hands out handles from 0x100 in the order the devices were added.
    for (uint32_t handle : {0x100u, 0x101u, 0x102u}) {
        infos.push_back(std::make_shared<MediaInfo>(handle));
        ASSERT_TRUE(infos.back()->Refresh(false));
        streams.push_back(std::make_unique<drive_media_rt_stream>(infos.back().get(), handle));
    }
    // The leading stream is part of its own target list, so three entries mean three recorders in
    // total and not four.
    media_rt_stream* list[] = {streams[0].get(), streams[1].get(), streams[2].get()};
    EXPECT_EQ(streams[0]->AddTargetStreams(3, list), 0);
    EXPECT_EQ(streams[0]->GetTargetCount(), 3u);
    const std::vector<uint8_t> data = Pattern(65536, 21);
    EXPECT_EQ(streams[0]->WriteAt(0, data.data(), data.size()), 0);
    // A single job serves all three targets, so the data is handed over once.
    EXPECT_EQ(engine.CountCalls("OpenJob(3)"), 1u);
    uint32_t results[4] = {};
    uint32_t length = 0;
    EXPECT_EQ(streams[0]->CollectTargetErrors(sizeof results, results, &length), 0);
    // One 4-byte result per target gives 12 bytes; the buffer's fourth entry stays unused.
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(streams[0]->FinishWrite(nullptr, nullptr), 0);
    // The end of the write also dissolves the group, leaving the stream with itself as the only
    // target.
    EXPECT_EQ(streams[0]->GetTargetCount(), 1u);
    for (size_t index : {device, second, third})
        EXPECT_EQ(engine.Medium(index).Dump(0, 32), data) << index;
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
}

TEST_F(MediaStreamTest, FailedTargetsGetTheirOwnSense)
{
    const size_t second = engine.AddDevice(u"/dev/sr1");
    auto otherInfo = std::make_shared<MediaInfo>(0x101);
    ASSERT_TRUE(otherInfo->Refresh(false));
    drive_media_rt_stream other(otherInfo.get(), 0x101);
    drive_media_rt_stream& s = Open();
    media_rt_stream* list[] = {&s, &other};
    s.AddTargetStreams(2, list);
    engine.Medium(second).badBlocks = {3};
    engine.Medium(second).errorWord = 0x2A030C00;
    const std::vector<uint8_t> data = Pattern(4096, 1);
    // 4096 bytes cover blocks 0 and 1 and miss the bad block 3, so the second target has no error
    // to report yet.
    s.WriteAt(0, data.data(), data.size());
    s.Flush();
    uint8_t key = 0;
    uint8_t asc = 0;
    other.GetLastSense(nullptr, &key, &asc, nullptr);
    EXPECT_EQ(key, 0);
    s.EndWrite(false);
    uint32_t results[2] = {};
    uint32_t length = 0;
    EXPECT_EQ(s.OpenWriteJob(0), 0u);
    // Blocks 0 to 15 of the second target include its bad block 3.
    const std::vector<uint8_t> more = Pattern(32768, 2);
    s.WriteAt(0, more.data(), more.size());
    // Results follow the order of the target list, so index 1 is the second recorder. Collecting
    // them also passes that target's sense on to its own stream, where it can be asked for.
    s.CollectTargetErrors(sizeof results, results, &length);
    other.GetLastSense(nullptr, &key, &asc, nullptr);
    EXPECT_EQ(results[1], 0x60001u);
    EXPECT_EQ(key, 0x03);
    EXPECT_EQ(asc, 0x0C);
    s.FinishWrite(nullptr, nullptr);
}

TEST_F(MediaStreamTest, RawDvdSectorsEditTheWriteParametersPage)
{
    Media(MediaType::DvdR, 0x2, true);
    drive_media_rt_stream& s = Open();
    std::vector<uint8_t> page(256, 0);
    // The length field does not count its own two bytes: 8 + 52 - 2 = 58. The page length at byte
    // 9 leaves out the page's first two bytes in the same way, hence 0x32, which is 50.
    page[1] = 8 + 0x34 - 2; // mode data length: header and a 52-byte page
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = 0x22;
    // These start values make the edits visible: 0x22 has to become 0x4F, and 0xC5 has to lose its
    // two upper bits and become 0x05.
    page[11] = 0xC5;
    engine.SetCdbAnswer({0, 0, 0, 0, page});
    EXPECT_EQ(s.SetSectorSize(2064), 0);
    EXPECT_EQ(s.GetReadBufferSize(), 16u * 2064);
    const auto out = engine.DataOut();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 8u + 0x34);
    // The length field is reserved when the page is sent back, so it has to be zeroed.
    EXPECT_EQ(out[0][0], 0);
    EXPECT_EQ(out[0][1], 0);
    EXPECT_EQ(out[0][10], 0x4F); // buffer-underrun protection, block type 15 in the low bits
    EXPECT_EQ(out[0][11], 0x05); // no next session: the multi-session bits are cleared

    // A page whose lengths reach past the buffer is neither edited nor sent back.
    Testing::FakeEngine fake;
    Testing::FakeMedium& m = fake.Medium(fake.AddDevice(u"/dev/sr0"));
    m.SetType(MediaType::DvdR);
    MediaInfo record(0x100);
    ASSERT_TRUE(record.Refresh(false));
    drive_media_rt_stream bad(&record, 0x100);
    std::vector<uint8_t> broken(256, 0);
    broken[0] = 0x01;
    broken[1] = 0x20; // 288 bytes
    // The page would start at 8 + 0xF8 = 256, just past the end of the 256-byte buffer. The size
    // is refused and no data goes out to the drive.
    broken[7] = 0xF8; // a block descriptor that pushes the page out of the buffer
    fake.SetCdbAnswer({0, 0, 0, 0, broken});
    EXPECT_EQ(bad.SetSectorSize(2064), -92014);
    EXPECT_TRUE(fake.DataOut().empty());
}

TEST_F(MediaStreamTest, OpenModesAndClosingTheJob)
{
    drive_media_rt_stream& s = Open();
    // A medium installed in mode 1 stays open across jobs.
    EXPECT_EQ(s.SetOpenMode(1, true), 0);
    EXPECT_TRUE(s.IsMediaOpen());
    EXPECT_EQ(s.PrepareWrite(0), 0);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 1u);
    EXPECT_EQ(s.SetOpenMode(2, true), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    // A medium the stream opened for the job is closed with it.
    EXPECT_EQ(s.PrepareWrite(0), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 1u);
    EXPECT_EQ(s.CloseAll(), 0);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
}

TEST_F(MediaStreamTest, MediaTypeChangeReopensAndRereadsTheMedium)
{
    drive_media_rt_stream& s = Open();
    uint32_t handle = 0;
    ASSERT_EQ(s.OpenTargetMedia(3, 0, &handle), 0);
    // The block size changes on the medium after the record was read, so the stream can only learn
    // of it by reading the medium again.
    medium.SetSingleTrack(0, 1000, 0, 0x18, 2336);
    EXPECT_EQ(s.SetMediaType(MediaType::CdRw), 0);
    // The record re-reads the medium (a drive's own type wins over the one set) and the stream
    // takes the first track's block size.
    EXPECT_EQ(s.GetSectorSize(), 2336u);
    EXPECT_TRUE(s.IsMediaOpen());
    // The medium is open again after the change and exactly once, so the old handle was not left
    // behind.
    EXPECT_EQ(engine.OpenMediaCount(), 1u);
    uint32_t progress[2] = {};
    uint32_t length = 0;
    EXPECT_EQ(s.GetJobInfo(sizeof progress, progress, &length), 0);
    // Without a job there is nothing to report, which is a success with length 0. With a job there
    // are 4 bytes for the one target.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(s.PrepareWrite(0), 0);
    EXPECT_EQ(s.GetJobInfo(sizeof progress, progress, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
}

TEST_F(MediaStreamTest, WriteOptionsSwitchTheUnitAndTheEngineFlags)
{
    Media(MediaType::BdRe, 0x22, false, {7});
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> data = Pattern(6000, 31);
    // 6000 bytes are less than the 65536-byte unit, so they are held. Setting the option has to
    // write them under the old flags first, padded to 32 sectors.
    EXPECT_EQ(s.WriteAt(0, data.data(), data.size()), 0);
    // Switching an option with data collected writes that data first, padded to its unit.
    s.SetWriteOptionA(true);
    EXPECT_EQ(s.GetOptions() & StreamOption::WriteOptionA, StreamOption::WriteOptionA);
    EXPECT_EQ(CallsStarting("Write("), (std::vector<std::string>{"Write(0, 0, 32)"}));
    EXPECT_EQ(s.GetState(), StreamState::Writing);
    EXPECT_EQ(s.WriteAt(65536, data.data(), 2048), 0);
    EXPECT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    // The option appears as 2 in the first argument of the engine's write. The 2048 bytes at block
    // 32 are padded to a full unit as well.
    EXPECT_EQ(engine.CountCalls("Write(2, 32, 32)"), 1u);
    s.SetWriteOptionB(true);
    EXPECT_EQ(s.GetOptions() & StreamOption::WriteOptionB, StreamOption::WriteOptionB);
    // A transfer limit below the alternate unit leaves the options alone.
    drive_media_rt_stream limited(info.get(), 0x100);
    EXPECT_EQ(limited.PrepareWrite(0), 0);
    // 32768 is less than the 65536 bytes a unit needs, so the option cannot take effect.
    limited.SetMaxTransferLength(32768);
    limited.SetWriteOptionA(true);
    EXPECT_EQ(limited.GetOptions() & StreamOption::WriteOptionA, 0u);
    EXPECT_EQ(limited.FinishWrite(nullptr, nullptr), 0);
}

TEST_F(MediaStreamTest, SizeOfTheRecordedContent)
{
    medium.SetSingleTrack(16, 1000, 16, 0x18);
    drive_media_rt_stream& s = Open();
    uint64_t size = 0;
    EXPECT_EQ(s.GetSize(&size), 0);
    // The size runs from block 0 to the end of the track: 16 blocks before it and 1000 in it.
    // Without any track records the medium is asked instead and gives 359849 blocks.
    EXPECT_EQ(size, 1016u * 2048);
    info->tracks.clear();
    EXPECT_EQ(s.GetSize(&size), 0);
    EXPECT_EQ(size, 359849ull * 2048);
}

} // namespace

// Two write sequences one after the other on a blank CD-R: the second starts where the first
// ended, and the first one's sectors stay as written (no zero fill from block 0 again).
TEST_F(MediaStreamTest, ASecondWriteOnAWriteOnceMediumGoesOnAfterTheFirst)
{
    drive_media_rt_stream& s = Open();
    const std::vector<uint8_t> first = Pattern(32 * 2048, 3);
    const std::vector<uint8_t> second = Pattern(32 * 2048, 9);
    uint64_t count = 0;
    ASSERT_EQ(s.WriteAt(0, first.data(), first.size(), &count), 0);
    ASSERT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    // Positions are absolute on the disc, so the second sequence continues at the length of the
    // first. A stream that forgot the first sequence would treat those 32 blocks as a gap and fill
    // them with zeros.
    ASSERT_EQ(s.WriteAt(first.size(), second.data(), second.size(), &count), 0);
    ASSERT_EQ(s.FinishWrite(nullptr, nullptr), 0);
    EXPECT_TRUE(medium.Dump(0, 32) == first);
    EXPECT_TRUE(medium.Dump(32, 32) == second);
    EXPECT_EQ(CallsStarting("Write(0, 0,").size(), 1u);
}

namespace {

// A pause that only adds up what it was asked to wait, by interval: a wait's budget shows without
// waiting it out.
std::map<uint32_t, uint64_t>& CountedPauses()
{
    // The pause hook is a plain function pointer and cannot carry state, so the totals live in a
    // static that both the hook and the test can reach.
    static std::map<uint32_t, uint64_t> counted;
    return counted;
}

void CountPause(uint32_t milliseconds)
{
    CountedPauses()[milliseconds] += milliseconds;
}

} // namespace

TEST(MediaStreamJobWaits, AJobThatNeverEndsIsGivenUpAtTheBudget)
{
    Testing::FakeEngine engine;
    engine.AddDevice(u"/dev/sr0");
    MediaInfo info(0x100);
    ASSERT_TRUE(info.Refresh(false));
    drive_media_rt_stream s(&info, 0x100);
    CountedPauses().clear();
    // The hook applies to more than this stream, so it is taken out again before the first check;
    // a failed ASSERT leaves the test at once and would otherwise leave it installed.
    SetPauseFunction(&CountPause);
    engine.jobsNeverEnd = true;
    const int32_t erased = s.Erase(1, 0, 0, nullptr, nullptr);
    engine.jobsNeverEnd = false;
    SetPauseFunction(nullptr);
    EXPECT_NE(erased, 0);
    // The erase's own wait and the wait for the idle job at its close each end at the budget; no
    // single wait is longer than the progress interval.
    ASSERT_FALSE(CountedPauses().empty());
    // The map is sorted by interval, so its last key is the longest single pause.
    EXPECT_LE(CountedPauses().rbegin()->first, 500u);
    // Each total is in milliseconds. An interval that was never used reads as 0 here and fails the
    // check, so both waits must really have run up to the budget.
    EXPECT_EQ(CountedPauses()[500], kNotReadyBudgetMs);
    EXPECT_EQ(CountedPauses()[10], kNotReadyBudgetMs);
}
