// The sector read's command choices and fall-backs, the verify compare, readiness progress, audio
// playback and the drive answers the optical medium must not trust.
#include "OpticalFixture.h"
#include "engine/Job.h"

#include <numeric>
#include <random>

namespace enginetest {
namespace {

// Mode page 1 (read-write error recovery): page code, length 10, flags, read retry count 5.
std::vector<uint8_t> RecoveryPage()
{
    // Two header bytes and the ten that the length byte counts.
    std::vector<uint8_t> page(12, 0);
    page[0] = 0x01;
    page[1] = 0x0A;
    // The value 5 comes back as defaultRetryCount where an Optical is built on this drive with the
    // 6-byte commands.
    page[3] = 5;
    return page;
}

// Adds what a change of block length needs: mode page 1 to send back and a block descriptor to
// carry the new length. The fall-back from READ CD to READ (10) depends on both.
sim::DriveConfig CdReaderConfig()
{
    sim::DriveConfig config = CdWriterConfig();
    config.modePages[0x01] = RecoveryPage();
    config.blockDescriptor = true;
    return config;
}

// The same seed gives the same bytes in each run, because the standard fixes the output of
// mt19937. Different seeds give the tests data that does not match.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    std::mt19937 random(seed);
    for (auto& b : out)
        b = uint8_t(random());
    return out;
}

class ReadPathTest : public OpticalReadTest
{
protected:
    // The image holds 2352 bytes per block, whatever the track mode. A test that wants a certain
    // read command sets device->cdReadCommand after this call, because the device does not exist
    // before it.
    void StartCd(const std::vector<sim::CdTrack>& layout, uint32_t blocks, std::vector<uint8_t> image,
                 sim::DriveConfig config = CdReaderConfig())
    {
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = blocks;
        medium.cdTracks = layout;
        medium.image = std::move(image);
        drive_ = AddDrive(std::move(config), std::move(medium));
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
    }
};

TEST_F(ReadPathTest, AnIsoAsAMode1CdTrackReadsBackEqualThroughReadCd)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_engine_cdiso");
    std::filesystem::path iso = MakeIso(folder);
    std::vector<uint8_t> bytes = ReadFileBytes(iso);
    uint32_t blocks = uint32_t(bytes.size() / 2048);
    std::vector<uint8_t> slots(size_t(blocks) * 2352, 0); // each CD block holds its 2048 user bytes
    for (uint32_t i = 0; i < blocks; ++i)
        std::memcpy(&slots[size_t(i) * 2352], &bytes[size_t(i) * 2048], 2048);
    // Bytes 2048 to 2351 of a slot stay zero. The raw read further down still finds a sync pattern
    // and a header, so the simulated drive makes those itself.
    StartCd({{0, blocks, 1, 0, false}}, blocks, std::move(slots));
    // Chosen after the probe, so that the read goes out as READ CD.
    device->cdReadCommand = 0xBE;
    uint32_t media = OpenDataDisc(0x1, blocks);
    std::vector<uint8_t> read(bytes.size());
    ASSERT_EQ(Engine::Read(media, 0, 0, blocks, read.data(), 0, nullptr, 0), 0u);
    EXPECT_FALSE(drive_->Commands(0xBE).empty());
    EXPECT_TRUE(drive_->Commands(0x28).empty());
    std::filesystem::path copy = folder / "copy.iso";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(read.data()), long(read.size()));
    EXPECT_EQ(std::system(("cmp -s '" + iso.string() + "' '" + copy.string() + "'").c_str()), 0);
    // Raw reads carry the sync pattern and the block's address in their header.
    std::vector<uint8_t> raw(2 * 2352);
    ASSERT_EQ(Engine::Read(media, ReadFlag::Raw, 16, 2, raw.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(raw[1], 0xFF);
    // Byte 12 is the minute in the sector header. Adding 2352 looks at the second block read,
    // which is block 17.
    EXPECT_EQ(raw[12 + 2352], 0x00);
    EXPECT_EQ(raw[14 + 2352], 0x17); // 17 + 150 = 0:02:17 in BCD
    EXPECT_EQ(raw[15], 1);
    // In a raw sector the user data starts at byte 16, after 12 bytes of sync and 4 of header.
    EXPECT_EQ(std::memcmp(&raw[16], &bytes[16 * 2048], 2048), 0);
    std::filesystem::remove_all(folder);
}

TEST_F(ReadPathTest, AudioReadsFallBackWhenADriveRefusesReadCdForGood)
{
    std::vector<uint8_t> audio = Noise(300 * 2352, 1);
    sim::DriveConfig config = CdReaderConfig();
    config.refused = {0xBE};
    StartCd({{0, 300, 0, 0, false}}, 300, audio, config);
    device->cdReadCommand = 0xBE;
    uint32_t media = OpenDisc(0x1, {{0, 300, 0, 0, false}});
    drive_->ClearHistory(); // the mode selects of the read alone, not those of recognition
    std::vector<uint8_t> read(10 * 2352);
    ASSERT_EQ(Engine::Read(media, 0, 5, 10, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(std::memcmp(read.data(), &audio[5 * 2352], read.size()), 0);
    // READ CD was refused, so the audio came through READ (10), and the choice is stored in the
    // device and not in the medium.
    EXPECT_EQ(device->cdReadCommand, 0x28); // the drive keeps the choice
    EXPECT_EQ(drive_->blockLength, 2352u);  // set through the block descriptor of mode page 1
    ASSERT_EQ(drive_->Commands(0x55).size(), 1u);
    EXPECT_EQ(drive_->Commands(0x55)[0].dataOut.size(), 8u + 8 + 12); // no byte beyond what came in
    size_t refusals = drive_->Commands(0xBE).size();
    // Goes straight to READ (10): neither the number of refused READ CDs nor that of the mode
    // selects may grow.
    ASSERT_EQ(Engine::Read(media, 0, 20, 2, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(drive_->Commands(0xBE).size(), refusals);
    EXPECT_EQ(drive_->Commands(0x55).size(), 1u); // the block length is kept

    // With the raw flag a refused READ CD goes to the vendor CD-DA read, and a refused vendor
    // read to READ (10).
    device->cdReadCommand = 0xBE;
    ASSERT_EQ(Engine::Read(media, ReadFlag::Raw, 7, 3, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(device->cdReadCommand, 0xD8);
    EXPECT_EQ(std::memcmp(read.data(), &audio[7 * 2352], 3 * 2352), 0);
    // READ CD would be accepted again from here, but the device still holds D8h. The read
    // therefore starts with the vendor command and falls from there to READ (10).
    drive_->config.refused = {0xD8};
    ASSERT_EQ(Engine::Read(media, ReadFlag::Raw, 9, 3, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(device->cdReadCommand, 0x28);
    EXPECT_EQ(std::memcmp(read.data(), &audio[9 * 2352], 3 * 2352), 0);
}

TEST_F(ReadPathTest, Mode2RunsReadBlockByBlockAfterARefusedRun)
{
    std::vector<uint8_t> slots = Noise(40 * 2352, 2);
    StartCd({{0, 40, 2, 0, false}}, 40, slots);
    device->cdReadCommand = 0x28;
    uint32_t media = OpenDisc(0x1, {{0, 40, 2, 0, false}});
    // One check condition for the next READ (10), with sense key 3 and code 11h, an unrecovered
    // read error. It is used up by the run, so the single reads that follow succeed: 1 + 4 = 5
    // commands.
    drive_->InjectFault({sim::FaultKind::CheckCondition, uint8_t(0x28), 1, {3, 0x11, 0}});
    drive_->ClearHistory();
    // Mode 2 delivers 2336 bytes per block, packed without gaps, while the slots of the image are
    // 2352 apart.
    std::vector<uint8_t> read(4 * 2336);
    ASSERT_EQ(Engine::Read(media, 0, 10, 4, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(drive_->Commands(0x28).size(), 5u); // the run, then each block alone
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&read[i * 2336], &slots[(10 + i) * 2352], 2336), 0) << i;
}

TEST_F(ReadPathTest, ToleratedErrorsAreZeroFilledAndRunsStopAtTheExtentEnd)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 64;
    medium.image = Noise(64 * 2048, 3);
    medium.unreadable = {12};
    std::vector<uint8_t> image = medium.image;
    // The medium is copied and not moved, and the image is kept separately for the comparison
    // below.
    drive_ = AddDrive(CdReaderConfig(), medium);
    StartEngine();
    device = DeviceFor();
    // The track covers only 20 of the 64 blocks, so the drive could read on where the extent ends.
    uint32_t media = OpenDataDisc(0x40, 20);
    // Filled with EEh, so that a zero in the buffer can only have been written by the read.
    std::vector<uint8_t> read(10 * 2048, 0xEE);
    EXPECT_EQ(Engine::Read(media, 0, 10, 4, read.data(), 0, nullptr, 0), QorStatus::CheckCondition);
    ASSERT_EQ(Engine::Read(media, ReadFlag::TolerateErrors, 10, 4, read.data(), 0, nullptr, 0), 0u);
    // Block 12 is the only bad one, yet blocks 10 to 13 are all zero: the whole failed run is
    // given up and filled.
    EXPECT_TRUE(std::all_of(read.begin(), read.begin() + 4 * 2048, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(drive_->Commands(0xA8).size(), 1u); // READ (12) tried once, then READ (10) for good
    EXPECT_EQ(Object(media)->readOpcode, 0x28);

    // Ten blocks from four before the end of the 20-block extent: four read, six zero.
    std::fill(read.begin(), read.end(), 0xEE);
    ASSERT_EQ(Engine::Read(media, 0, 16, 10, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(std::memcmp(read.data(), &image[16 * 2048], 4 * 2048), 0);
    EXPECT_TRUE(std::all_of(read.begin() + 4 * 2048, read.end(), [](uint8_t b) { return b == 0; }));

    // The drive's sense of the failed read, as the media error reports it.
    drive_->medium.unreadable = {3};
    EXPECT_NE(Engine::Read(media, 0, 3, 1, read.data(), 0, nullptr, 0), 0u);
    uint8_t error[8];
    std::memset(error, 0xEE, sizeof(error));
    uint32_t length = 0;
    ASSERT_EQ(Engine::GetMediaError(media, 1, sizeof(error), error, &length), 0u);
    EXPECT_EQ(length, 4u);
    // Additional code qualifier 0, additional code 11h and sense key 3 lead the value. Its length
    // is 4, but the rest of the buffer is expected to be zeroed too.
    const uint8_t expected[8] = {0x00, 0x11, 0x03, 0x02, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(error, expected, 8), 0);
    EXPECT_EQ(Engine::GetMediaError(media, 2, sizeof(error), error, &length), QorStatus::InvalidParameter);
    // The last track reaches to the end of the address space: past its extent only zeros come back.
    std::fill(read.begin(), read.end(), 0xEE);
    drive_->ClearHistory();
    EXPECT_EQ(Engine::Read(media, 0, 100, 1, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(read[0], 0);
    // Looking for READ (10) is enough, because the medium settled on that command earlier in this
    // test.
    EXPECT_TRUE(drive_->Commands(0x28).empty());
}

TEST_F(ReadPathTest, DataComparesSkipTheLayerBreakBytesAndTolerateToALimit)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 64;
    medium.image = Noise(64 * 2048, 4);
    std::vector<uint8_t> expected = medium.image;
    drive_ = AddDrive(CdReaderConfig(), medium);
    StartEngine();
    device = DeviceFor();
    uint32_t media = OpenDataDisc(0x40, 64);
    struct Case
    {
        const char* what;
        size_t byte; // changed in the expected data, from block 0
        EngineStatus status;
    };
    // Bytes 2036 and 2043 are ignored in blocks 16 and 17, while 2044 is the first one that counts
    // again. Block 18 is compared in full, so the same offset is an error there.
    const Case cases[] = {
        {"equal", size_t(-1), 0},
        {"layer-break bytes of block 16", 16 * 2048 + 2036, 0},
        {"layer-break bytes of block 17", 17 * 2048 + 2043, 0},
        {"after them", 16 * 2048 + 2044, QorStatus::CompareError},
        {"the same place of block 18", 18 * 2048 + 2036, QorStatus::CompareError},
    };
    for (const Case& c : cases) {
        // The compare covers blocks 14 to 19, so positions shift by 14 blocks: byte 2036 of block
        // 16 is at 2 * 2048 + 2036 = 6132 in x.
        std::vector<uint8_t> x(expected.begin() + 14 * 2048, expected.begin() + 20 * 2048);
        if (c.byte != size_t(-1))
            x[c.byte - 14 * 2048] ^= 0x55;
        EXPECT_EQ(Engine::Compare(media, 0, 14, 6, x.data(), 0, nullptr, 0), c.status) << c.what;
    }
    // Tolerated while the miscompare count stays below the limit.
    std::vector<uint8_t> wrong(4 * 2048, 0);
    uint32_t limit = 10;
    // Four bad blocks a call add up on the medium: 4 and then 8 stay below the limit of 10, and
    // the third call reaches 12 and fails.
    EXPECT_EQ(Engine::Compare(media, 0, 30, 4, wrong.data(), 0x40000000, &limit, 0), 0u);
    EXPECT_EQ(Engine::Compare(media, 0, 30, 4, wrong.data(), 0x40000000, &limit, 0), 0u);
    EXPECT_EQ(Engine::Compare(media, 0, 30, 4, wrong.data(), 0x40000000, &limit, 0), QorStatus::CompareError);
    EXPECT_EQ(Object(media)->miscompareCount, 12u);
}

TEST_F(ReadPathTest, AudioComparesFindAOneSampleShift)
{
    std::vector<uint8_t> audio = Noise(400 * 2352, 5);
    StartCd({{0, 400, 0, 0, false}}, 400, audio);
    device->cdReadCommand = 0xBE;
    // Four bytes are one stereo sample of 16 bits per channel.
    drive_->medium.audioOffsetBytes = 4;
    uint32_t media = OpenDisc(0x1, {{0, 400, 0, 0, false}});
    // The expected data is the unshifted audio, so a status of 0 means that the compare found the
    // offset and allowed for it.
    for (uint32_t block = 0; block < 320; block += 10)
        ASSERT_EQ(Engine::Compare(media, 0, block, 10, &audio[block * 2352], 0, nullptr, 0), 0u) << block;
    // Data that is not on the disc is found nowhere in the window.
    std::vector<uint8_t> other = Noise(40 * 2352, 6);
    // Noise from another seed matches at no shift, so the search has to end in a compare error and
    // not accept the closest position.
    EXPECT_EQ(Engine::Compare(media, 0, 320, 40, other.data(), 0, nullptr, 0), QorStatus::CompareError);
    uint32_t op = 0, site = 0;
    GetLastEngineStatus(nullptr, &op, &site);
    EXPECT_EQ(site, 4098u);
}

TEST_F(ReadPathTest, ReadinessProgressIsReportedByItsRules)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    drive_ = AddDrive(CdReaderConfig(), medium);
    StartEngine();
    device = DeviceFor();
    uint32_t fileDevice = 0;
    ASSERT_EQ(Engine::OpenFileDevice(0, 0, &fileDevice), 0u);
    uint32_t media = OpenDataDisc(0x40, 10, 1);
    uint32_t job = 0;
    ASSERT_EQ(Engine::OpenJob(1, &media, &job), 0u);
    Job* j = static_cast<Job*>(FindJobByHandle(job));
    struct Case
    {
        const char* what;
        std::vector<uint16_t> progress;
        uint32_t expectedSeconds; // 10 s after the state began: 10 * 65535 / last reported
    };
    // Cut to whole seconds, 10 * 65535 / 32768 is 19 and 10 * 65535 / 16384 is 39. In the last row
    // the second fall reports 65535 and ends the reporting, which gives 10; the later 32768
    // changes nothing. In the third row nothing usable was reported, so the 0 set beforehand
    // remains.
    const Case cases[] = {
        {"rising", {100, 32768}, 19},
        {"65535 first is ignored", {65535, 32768}, 19},
        {"an unusable first value ends reporting", {60000, 100, 32768}, 0},
        {"one fall is reported", {30000, 16384}, 39},
        {"a second fall ends with 65535", {30000, 20000, 10000, 32768}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The queue outlives the round, so the result of the row before has to go.
        j->queues[0]->expectedSeconds = 0;
        // The start is taken before the clock moves on, which puts exactly 10 s between the two.
        j->queues[0]->stateStart = TestClockMs().load();
        TestClockMs() += 10000;
        drive_->medium.notReadyProgress = c.progress;
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
        EXPECT_EQ(m->WaitUntilReady(60, 0, 0, 1), 0u);
        UnlockMedia(m);
        EXPECT_EQ(j->queues[0]->expectedSeconds.load(), c.expectedSeconds);
    }
    EXPECT_EQ(Engine::CloseJob(job), 0u);
}

TEST_F(ReadPathTest, AudioPlaysAndReportsItsPositionInAPregap)
{
    // Track 2 starts at 1150 with a pregap of 150, so blocks 1000 to 1149 belong to the pregap.
    std::vector<sim::CdTrack> layout = {{0, 1000, 0, 0, false}, {1150, 1000, 0, 150, false}};
    StartCd(layout, 2150, {});
    uint32_t media = OpenDisc(0x1, layout);
    ASSERT_EQ(Engine::PlayAudio(media, 0, 1100, 100), 0u);
    auto play = drive_->Commands(0x45);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0].cdb[8], 100); // the block count of the range
    int32_t relative = 0, absolute = 0;
    ASSERT_EQ(Engine::GetAudioPosition(media, &relative, &absolute), 0u);
    // Positions in the pregap count up to the track start and are negative: 1100 - 1150 = -50.
    // Block 1200 in the next play gives +50.
    EXPECT_EQ(relative, -50);
    EXPECT_EQ(absolute, 1100);
    ASSERT_EQ(Engine::PlayAudio(media, 1, 1200, 10), 0u);
    ASSERT_EQ(Engine::GetAudioPosition(media, &relative, &absolute), 0u);
    EXPECT_EQ(relative, 50);
    struct Case
    {
        uint32_t operation;
        EngineStatus status;
        uint8_t opcode;
    };
    // Operations 0 and 1 share the command 4Bh, pause and resume, and differ in the resume bit,
    // which happens to equal the operation number. Operation 2 stops, and 3 is refused.
    const Case cases[] = {{0, 0, 0x4B}, {1, 0, 0x4B}, {2, 0, 0x4E}, {3, QorStatus::InvalidParameter, 0}};
    for (const Case& c : cases) {
        drive_->ClearHistory();
        EXPECT_EQ(Engine::ControlAudio(media, c.operation), c.status);
        if (c.opcode != 0) {
            ASSERT_EQ(drive_->Commands(c.opcode).size(), 1u);
        }
        if (c.opcode == 0x4B) {
            EXPECT_EQ(drive_->Commands(0x4B)[0].cdb[8], c.operation); // resume bit
        }
    }
    EXPECT_FALSE(drive_->audio.playing);
    EXPECT_EQ(Engine::PlayAudio(media, 2, 0, 10), QorStatus::InvalidParameter);
    drive_->ClearHistory();
    // A play of zero blocks succeeds without sending the drive anything.
    EXPECT_EQ(Engine::PlayAudio(media, 0, 0, 0), 0u);
    EXPECT_TRUE(drive_->History().empty());
}

TEST_F(ReadPathTest, CraftedAnswersGetDefaultsNotOutOfBoundsReads)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    drive_ = AddDrive(CdReaderConfig(), medium);
    StartEngine();
    device = DeviceFor();
    // Mode page 1 answers: the retry count read at construction, by header and descriptor length.
    struct PageCase
    {
        const char* what;
        std::vector<uint8_t> answer;
        uint8_t retries;
    };
    // Builds a MODE SENSE (10) answer: the length in bytes 0-1 leaves out its own two bytes, and
    // bytes 6-7 hold the descriptor length. The page is written only if its first four bytes fit.
    auto answer10 = [](uint16_t descriptors, size_t pageAt, size_t total) {
        std::vector<uint8_t> a(total, 0);
        a[0] = uint8_t((total - 2) >> 8);
        a[1] = uint8_t(total - 2);
        a[6] = uint8_t(descriptors >> 8);
        a[7] = uint8_t(descriptors);
        if (pageAt + 4 <= total) {
            a[pageAt] = 1;
            a[pageAt + 1] = 10;
            a[pageAt + 3] = 7;
        }
        return a;
    };
    // The 7 in an answer is told apart from the default of 3. Descriptor lengths of 16 and 7FF0h
    // are not followed; the page is looked for right behind the 8-byte header. In the last row the
    // page would need 16 + 4 = 20 bytes, the answer has 18, and so the default applies.
    const PageCase pages[] = {
        {"descriptor of 8", answer10(8, 16, 28), 7},
        {"no descriptor", answer10(0, 8, 20), 7},
        {"descriptor length 16 read as none", answer10(16, 8, 28), 7},
        {"descriptor length past the answer", answer10(0x7FF0, 8, 28), 7},
        {"page cut off by the answer", answer10(8, 16, 18), 3},
    };
    for (const PageCase& c : pages) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.answer;
        drive_->SetHandler(0x5A, [data](sim::SimulatedDrive&, const sim::CommandRecord&) {
            return sim::Reply{data, {}};
        });
        void* memory = AllocateHandle(sizeof(Optical));
        uint32_t handle = 0;
        // The constructor itself reads mode page 1, so the handler has to be in place before this.
        auto* optical = new (memory) Optical(&handle, device, 3);
        EXPECT_EQ(optical->defaultRetryCount, c.retries);
        // A page the answer does not hold is never sent back.
        drive_->ClearHistory();
        optical->SetReadBlockLength(2352, false, 3);
        // The mode select is built from the received page, so its size is bounded by what the
        // drive delivered.
        for (const auto& select : drive_->Commands(0x55))
            EXPECT_LE(select.dataOut.size(), data.size());
        delete optical;
    }
    // Hands the command back to the simulated drive, so that the part below starts with ordinary
    // mode pages.
    drive_->SetHandler(0x5A, nullptr);

    // Disc information: the valid flag by the fields the loaders rely on.
    struct InfoCase
    {
        const char* what;
        std::vector<uint8_t> answer;
        bool checkRanges;
        bool valid;
    };
    // Bytes 3, 5 and 6 are the low bytes of the first track, the first track of the last session
    // and the last track. Byte 10 is the high byte of the middle one, so a 1 there turns track 1
    // into 257.
    auto info = [](uint16_t length, uint8_t first, uint8_t sessionFirst, uint8_t last, uint8_t high = 0) {
        std::vector<uint8_t> a(34, 0);
        a[0] = uint8_t(length >> 8);
        a[1] = uint8_t(length);
        a[3] = first;
        a[5] = sessionFirst;
        a[6] = last;
        a[10] = high;
        return a;
    };
    // A zero in one of the relied-on fields makes the answer invalid with or without the range
    // check. The limit of 99 tracks applies only with it, so the same answer of 100 tracks appears
    // twice with opposite results.
    const InfoCase infos[] = {
        {"complete", info(32, 1, 1, 3), true, true},
        {"no data length", info(0, 1, 1, 3), false, false},
        {"first track 0", info(32, 0, 1, 3), false, false},
        {"session's first track 0", info(32, 1, 0, 3), false, false},
        {"last track 0", info(32, 1, 1, 0), false, false},
        {"100 tracks on a CD", info(32, 1, 1, 100), true, false},
        {"100 tracks elsewhere", info(32, 1, 1, 100), false, true},
        {"high byte past 99", info(32, 1, 1, 3, 1), true, false},
        {"short answer", std::vector<uint8_t>{0, 2, 0}, false, false},
    };
    uint32_t media = OpenDataDisc(0x40, 10);
    Optical* optical = Object(media);
    for (const InfoCase& c : infos) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.answer;
        drive_->SetHandler(0x51, [data](sim::SimulatedDrive&, const sim::CommandRecord&) {
            return sim::Reply{data, {}};
        });
        uint32_t type = 0;
        // Object releases its lock before it returns the pointer, so the medium is locked again
        // around the direct call.
        LockMediaByHandle<Optical>(media, &type);
        optical->ReadDiscInformation(c.checkRanges);
        UnlockMedia(optical);
        EXPECT_EQ(optical->discInformationValid != 0, c.valid);
    }
}

TEST_F(ReadPathTest, ForcedRead10ShortHeadersAndFeatures)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 32;
    medium.unreadable = {4};
    sim::DriveConfig config = CdReaderConfig();
    config.features[0x1E] = sim::Feature{0, false, true, {0, 0, 0, 0}};
    config.features[0x1F] = sim::Feature{0, false, false, {0, 0, 0, 0}};
    drive_ = AddDrive(config, medium);
    StartEngine();
    device = DeviceFor();
    uint32_t media = OpenDataDisc(0x40, 32);
    Optical* optical = Object(media);
    uint32_t type = 0;
    LockMediaByHandle<Optical>(media, &type);
    EXPECT_TRUE(optical->IsFeatureCurrent(0x1E));
    EXPECT_FALSE(optical->IsFeatureCurrent(0x1F)); // reported, not current
    EXPECT_FALSE(optical->IsFeatureCurrent(0x1D)); // not reported
    // While READ (10) is forced, errors are not tolerated and READ (12) is not tried.
    EXPECT_EQ(optical->UseRead10(), 0xA8u);
    // UseRead10 returned the command it displaced, A8h, and READ (10) stays forced after the lock
    // is gone.
    UnlockMedia(optical);
    std::vector<uint8_t> read(8 * 2048);
    drive_->ClearHistory();
    // Block 4 lies in the range. The tolerate flag that would otherwise zero the run has no effect
    // while READ (10) is forced.
    EXPECT_EQ(Engine::Read(media, ReadFlag::TolerateErrors, 0, 8, read.data(), 0, nullptr, 0),
              QorStatus::CheckCondition);
    EXPECT_TRUE(drive_->Commands(0xA8).empty());
    LockMediaByHandle<Optical>(media, &type);
    // Puts A8h back, after which the tolerant read tries READ (12) once more and fills the failed
    // run.
    EXPECT_EQ(optical->RestoreReadCommand(), 0xA8u);
    UnlockMedia(optical);
    EXPECT_EQ(Engine::Read(media, ReadFlag::TolerateErrors, 0, 8, read.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(drive_->Commands(0xA8).size(), 1u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);

    // A drive without MODE SENSE (10) is read and written with the 6-byte commands.
    drive_->config.refused = {0x5A, 0x55};
    void* memory = AllocateHandle(sizeof(Optical));
    uint32_t handle = 0;
    drive_->ClearHistory();
    auto* six = new (memory) Optical(&handle, device, 3);
    EXPECT_EQ(six->defaultRetryCount, 5); // byte 3 of the page behind the 4-byte header
    EXPECT_EQ(drive_->Commands(0x1A).size(), 1u);
    ModePageBuffer page;
    ASSERT_EQ(six->ReadModePage(1, page, kModePage1Length), 0u);
    EXPECT_EQ(page.headerLength, 4u);
    EXPECT_EQ(six->SetBlockLengthAndRecovery(2048, true, 2, &handle, false), 0u);
    ASSERT_EQ(drive_->Commands(0x15).size(), 1u);
    // The page follows the 4-byte header with no block descriptor between, so its bytes 2 and 3
    // are bytes 6 and 7 of the data sent.
    EXPECT_EQ(drive_->Commands(0x15)[0].dataOut[4 + 2] & 0x10, 0x10); // read continuous
    EXPECT_EQ(drive_->Commands(0x15)[0].dataOut[4 + 3], 2);           // retry count
    delete six;
}

TEST_F(ReadPathTest, VendorMediaPropertiesFollowTheDrivesFeatures)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    drive_ = AddDrive(CdReaderConfig(), medium);
    StartEngine();
    device = DeviceFor();
    uint32_t media = OpenDataDisc(0x80, 10);
    uint32_t value = 0;
    // Without the vendor features these ids are not answered.
    EXPECT_EQ(Engine::GetMediaProperty(media, 39, 4, &value, nullptr), QorStatus::InvalidProperty);
    EXPECT_EQ(Engine::GetMediaProperty(media, 40, 4, &value, nullptr), QorStatus::InvalidProperty);

    // Properties 39 to 41 are answered only after the device flag and the feature bits are set, as
    // the refusals above show.
    device->deviceFlags |= DeviceFlag::VendorFF00Second;
    device->vendorFeatures = 0x10;
    uint8_t mode = 0;
    // The mode is captured by reference, so the loop below changes the drive's answer without a
    // new handler.
    drive_->SetHandler(0xE9, [&mode](sim::SimulatedDrive&, const sim::CommandRecord&) {
        return sim::Reply{{0, 6, mode, 0, 0, 0, 0, 0}, {}};
    });
    drive_->SetHandler(0xEB, [](sim::SimulatedDrive&, const sim::CommandRecord& c) {
        std::vector<uint8_t> a(12, 0);
        // The speeds are given only for the request with 1 in byte 3; other requests get zeros.
        if (c.cdb[3] == 1) {
            a[5] = 100; // a = 100 kB/s
            a[7] = 200; // b = 200 kB/s
        }
        return sim::Reply{a, {}};
    });
    struct Case
    {
        uint8_t mode;
        uint32_t value;
    };
    // The value is the mode plus one, which keeps 0 free for a mode that is not known, such as 5.
    const Case modes[] = {{0, 1}, {1, 2}, {4, 5}, {5, 0}};
    for (const Case& c : modes) {
        mode = c.mode;
        ASSERT_EQ(Engine::GetMediaProperty(media, 39, 4, &value, nullptr), 0u);
        EXPECT_EQ(value, c.value) << int(c.mode);
    }
    ASSERT_EQ(Engine::GetMediaProperty(media, 40, 4, &value, nullptr), 0u);
    EXPECT_EQ(value, 100u);
    ASSERT_EQ(Engine::GetMediaProperty(media, 41, 4, &value, nullptr), 0u);
    EXPECT_EQ(value, 200u);
    ASSERT_EQ(Engine::GetMediaProperty(media, 0x10004, 4, &value, nullptr), 0u);
    EXPECT_EQ(value, 100u * 1000); // the base medium's unit of 1
    // The fault hits one command, an illegal request for an unknown operation code. The property
    // call has to pass the drive's error on and not report a speed of 0.
    drive_->InjectFault({sim::FaultKind::CheckCondition, uint8_t(0xEB), 1, {5, 0x20, 0}});
    EXPECT_EQ(Engine::GetMediaProperty(media, 41, 4, &value, nullptr), QorStatus::CheckCondition);
}

} // namespace
} // namespace enginetest
