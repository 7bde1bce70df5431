// The tape command builders byte by byte (SSC-3), the residue of a short read and the retries of
// a write while the drive becomes ready.
#include "CommandCaptureFixture.h"
#include "engine/commands/CommandSupport.h"
#include "engine/tape/TapeCommands.h"

namespace enginetest {
namespace {

using TapeBuilders = CommandBuilders;

// Each row pairs a builder call with the command bytes, the data direction and the byte count it
// must give; Check runs them all. The last field is true in just those rows whose lambda hands on
// the buffer b. Counts go out high byte first: 0x0203 blocks become 0x02, 0x03, and at 512 bytes
// each the transfer is 512 * 0x0203 bytes. With block size 0 the fixed bit is clear and the
// expected length is 0. Negative SPACE counts are 24-bit two's complement, so -1 becomes FF FF FF
// and -0x800000 becomes 80 00 00.
TEST_F(TapeBuilders, CommandBlocksMatchSsc)
{
    Check({
        {"READ POSITION, block addresses",
         [](QorDevice* d, uint8_t*) { return Cmd::ReadPosition(d, 0, nullptr, 1); },
         {0x34, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         In,
         20,
         false},
        {"READ POSITION, logical",
         [](QorDevice* d, uint8_t*) { return Cmd::ReadPosition(d, 1, nullptr, 1); },
         {0x34, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
         In,
         20,
         false},
        {"WRITE FILEMARKS",
         [](QorDevice* d, uint8_t*) { return Cmd::WriteFilemarks(d, 0x0102, nullptr, 1); },
         {0x10, 0, 0, 0x01, 0x02, 0},
         None,
         0,
         false},
        {"READ (6) fixed",
         [](QorDevice* d, uint8_t* b) { return Cmd::Read6(d, 512, 0x0203, b, nullptr, 1); },
         {0x08, 0x01, 0, 0x02, 0x03, 0},
         In,
         512 * 0x0203,
         true},
        {"READ (6) variable",
         [](QorDevice* d, uint8_t* b) { return Cmd::Read6(d, 0, 4, b, nullptr, 1); },
         {0x08, 0x00, 0, 0, 4, 0},
         In,
         0,
         true},
        {"WRITE (6) fixed",
         [](QorDevice* d, uint8_t* b) { return Cmd::Write6(d, 1024, 0x40, b, 1); },
         {0x0A, 0x01, 0, 0, 0x40, 0},
         Out,
         1024 * 0x40,
         true},
        {"REWIND",
         [](QorDevice* d, uint8_t*) { return Cmd::Rewind(d, false, 1); },
         {0x01, 0, 0, 0, 0, 0},
         None,
         0,
         false},
        {"REWIND immediate",
         [](QorDevice* d, uint8_t*) { return Cmd::Rewind(d, true, 1); },
         {0x01, 1, 0, 0, 0, 0},
         None,
         0,
         false},
        {"SPACE blocks forward",
         [](QorDevice* d, uint8_t*) { return Cmd::Space(d, 0, 0x123456, 1); },
         {0x11, 0, 0x12, 0x34, 0x56, 0},
         None,
         0,
         false},
        {"SPACE filemarks back",
         [](QorDevice* d, uint8_t*) { return Cmd::Space(d, 1, -1, 1); },
         {0x11, 1, 0xFF, 0xFF, 0xFF, 0},
         None,
         0,
         false},
        {"SPACE filemarks, most negative",
         [](QorDevice* d, uint8_t*) { return Cmd::Space(d, 1, -0x800000, 1); },
         {0x11, 1, 0x80, 0x00, 0x00, 0},
         None,
         0,
         false},
        {"SPACE to end of data",
         [](QorDevice* d, uint8_t*) { return Cmd::Space(d, 3, 0, 1); },
         {0x11, 3, 0, 0, 0, 0},
         None,
         0,
         false},
        {"LOCATE (10)",
         [](QorDevice* d, uint8_t*) { return Cmd::Locate10(d, 0x01020304, 1); },
         {0x2B, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0},
         None,
         0,
         false},
    });
}

// The reply is filled in by the onCommand hook, and the block address is taken from bytes 4 to 7,
// high byte first. Both cases return the same address bytes, so the flag byte alone decides the
// result: with bit 0x04 set, the address must be dropped for kPositionUnknown.
TEST_F(TapeBuilders, ReadPositionReportsFirstBlockOrUnknown)
{
    struct Case
    {
        uint8_t flags;
        uint32_t expected;
    };
    for (const Case& c : {Case{0x80, 0x0A0B0C0D}, Case{0x84, Cmd::kPositionUnknown}}) {
        onCommand = [&](CommandBlock& block) {
            block.data[0] = c.flags;
            block.data[4] = 0x0A, block.data[5] = 0x0B, block.data[6] = 0x0C, block.data[7] = 0x0D;
            return 0u;
        };
        // Starts at a value that neither case expects, so a call that leaves the output alone
        // fails.
        uint32_t position = 7;
        EXPECT_EQ(Cmd::ReadPosition(device, 0, &position, 1), 0u);
        EXPECT_EQ(position, c.expected);
    }
}

// A read of five blocks ends in CHECK CONDITION, and the count is worked out from the sense data:
// five asked less a residue of two gives three. A residue of nine cannot be taken from five, and
// the expected count is then the full five.
TEST_F(TapeBuilders, ShortReadCountsBlocksBeforeTheResidue)
{
    struct Case
    {
        const char* name;
        // 0x80 is the filemark bit with sense key 0; 0x08 is the blank check key, which must come
        // back as BlankArea.
        uint8_t senseByte2; // FILEMARK and sense key
        uint32_t residue;
        EngineStatus status;
        uint32_t transferred;
    };
    const Case cases[] = {
        {"filemark after three", 0x80, 2, QorStatus::FilemarkMet, 3},
        {"filemark at once", 0x80, 5, QorStatus::FilemarkMet, 0},
        {"end of data after one", 0x08, 4, QorStatus::BlankArea, 1},
        {"residue beyond the count", 0x08, 9, QorStatus::BlankArea, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onCommand = [&](CommandBlock& block) {
            // 0xF0 is fixed-format sense (0x70) with the valid bit 0x80, which marks the residue
            // in bytes 3 to 6 as meaningful.
            block.sense[0] = 0xF0;
            block.sense[2] = c.senseByte2;
            Cmd::detail::PutBe32(&block.sense[3], c.residue);
            return QorStatus::CheckCondition;
        };
        uint8_t buffer[5 * 512] = {};
        uint32_t transferred = 0xDEAD;
        EXPECT_EQ(Cmd::Read6(device, 512, 5, buffer, &transferred, 1), c.status);
        EXPECT_EQ(transferred, c.transferred);
    }
}

// Only sense 2/04/01, becoming ready, leads to another attempt; the same key with 3A, no medium,
// must fail at once. A pause follows each failed attempt, the last one too, hence four pauses for
// four attempts.
TEST_F(TapeBuilders, WriteRetriesOnlyWhileBecomingReady)
{
    struct Case
    {
        const char* name;
        uint32_t failures;
        Failure sense;
        EngineStatus status;
        size_t attempts;
        size_t pauses;
    };
    const Case cases[] = {
        {"ready at the third", 2, {2, 0x04, 0x01}, 0, 3, 2},
        {"never ready: four attempts, four pauses", 10, {2, 0x04, 0x01}, QorStatus::CheckCondition, 4, 4},
        {"medium error: no retry", 10, {3, 0x0C, 0x00}, QorStatus::CheckCondition, 1, 0},
        {"not ready, no medium: no retry", 10, {2, 0x3A, 0x00}, QorStatus::CheckCondition, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocks.clear();
        // The recorded pauses outlive a loop pass, so they are emptied along with the blocks
        // before the next case counts its own.
        RecordedPauses().clear();
        FailTimes(c.failures, c.sense);
        uint8_t buffer[512] = {};
        EXPECT_EQ(Cmd::Write6(device, 512, 1, buffer, 1), c.status);
        EXPECT_EQ(blocks.size(), c.attempts);
        EXPECT_EQ(RecordedPauses(), std::vector<uint32_t>(c.pauses, 250));
    }
}

} // namespace
} // namespace enginetest
