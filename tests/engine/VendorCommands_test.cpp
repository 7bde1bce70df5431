// What the vendor-unique builders read out of the answer, and the polling of long operations.
#include "CommandCaptureFixture.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/VendorCommands.h"

namespace enginetest {
namespace {

// Each row holds a name, the call, the expected command bytes, the data direction, the data length
// and a flag that is true where the call passes the test's buffer. Two CD-DA blocks without
// subcode give 2 x 2352 = 4704 bytes. VendorWriteE1 without a buffer still names 0x1000 in its
// command bytes, yet moves no data. Rows that read 8 bytes while passing nullptr show that the
// builder can do without a caller's buffer.
std::vector<CdbCase> VendorCases()
{
    return {
        {"ReadCdda",
         [](QorDevice* d, uint8_t* b) { return Cmd::ReadCdda(d, 0x100, 2, 0, b, 0); },
         {0xD8, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0},
         In,
         4704,
         true},
        {"ReadCddaSubcode",
         [](QorDevice* d, uint8_t* b) { return Cmd::ReadCdda(d, 0x100, 2, 1, b, 0); },
         {0xD8, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0},
         In,
         5294,
         true},
        {"VendorWriteE1",
         [](QorDevice* d, uint8_t* b) { return Cmd::VendorWriteE1(d, 0x1000, b, 0); },
         {0xE1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0},
         Out,
         0x1000,
         true},
        {"VendorWriteE1NoData",
         [](QorDevice* d, uint8_t*) { return Cmd::VendorWriteE1(d, 0x1000, nullptr, 0); },
         {0xE1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0},
         None,
         0,
         false},
        {"VendorReadED",
         [](QorDevice* d, uint8_t*) { return Cmd::VendorReadED(d, nullptr, 0); },
         {0xED, 0x11, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0},
         In,
         8,
         false},
        {"VendorDC",
         [](QorDevice* d, uint8_t*) { return Cmd::VendorDC(d, true, false, 0); },
         {0xDC, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         None,
         0,
         false},
        {"VendorDCOther",
         [](QorDevice* d, uint8_t*) { return Cmd::VendorDC(d, false, true, 0); },
         {0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         None,
         0,
         false},
        {"VendorModeE9",
         [](QorDevice* d, uint8_t*) { return Cmd::VendorModeE9(d, nullptr, true, true, false, 7, 0); },
         {0xE9, 0x10, 0x22, 7, 1, 0, 0, 0, 0, 8, 0, 0},
         In,
         8,
         false},
        {"GetBookType",
         [](QorDevice* d, uint8_t*) {
             // All four output pointers are null, yet the 6-byte answer is still requested.
             return Cmd::GetBookType(d, nullptr, nullptr, true, 3, nullptr, nullptr, true, 0);
         },
         {0xC9, 2, 3, 1, 'B', 'T', 'Y', 'P', 'E', 1},
         In,
         6,
         false},
        {"SetBookType",
         [](QorDevice* d, uint8_t*) { return Cmd::SetBookType(d, 1, 2, 3, 0); },
         {0xC9, 1, 2, 3, 'B', 'T', 'Y', 'P', 'E', 0},
         None,
         0,
         false},
        {"SetBookTypeFlag",
         [](QorDevice* d, uint8_t*) { return Cmd::SetBookTypeFlag(d, 1, 2, true, 0); },
         {0xC9, 1, 2, 0, 'B', 'T', 'Y', 'P', 'E', 1},
         None,
         0,
         false},
        {"BenqVendorFE",
         [](QorDevice* d, uint8_t*) { return Cmd::BenqVendorFE(d, true, true, false, 5, 6, 0); },
         {0xFE, 5, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0},
         None,
         0,
         false},
        {"BenqVendorRead",
         [](QorDevice* d, uint8_t* b) { return Cmd::BenqVendorRead(d, b, true, 9, 0x100, 3, 0); },
         {0xFF, 0x13, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         In,
         0x100,
         true},
    };
}

TEST_F(CommandBuilders, VendorUnique)
{
    Check(VendorCases());
}

constexpr Failure kBecomingReady{2, 0x04, 0x01};
// Illegal request, invalid field in the command: a lasting error, in contrast to becoming ready,
// which polling may wait out.
constexpr Failure kInvalidField{5, 0x24, 0x00};

TEST_F(CommandCapture, QueryEBSendsOnlyTheQueriesAskedFor)
{
    onCommand = [](CommandBlock& block) -> EngineStatus {
        // Each answer byte names its query and its offset: query 3, byte 6 gives 3 x 16 + 6 =
        // 0x36. The values expected below therefore show which query and which bytes each output
        // came from.
        for (uint8_t i = 0; i < 12; ++i) {
            block.data[i] = uint8_t(block.cdb[3] * 16 + i);
        }
        return 0;
    };
    uint16_t a = 0, b = 0, c = 0, d = 0, e = 0;
    EXPECT_EQ(Cmd::VendorQueryEB(device, nullptr, nullptr, nullptr, nullptr, &e, 0), 0u);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].cdb[3], 0);
    EXPECT_EQ(blocks[0].cdb[9], 12);
    // Query 0, bytes 10 and 11, high byte first.
    EXPECT_EQ(e, 0x0A0B);

    blocks.clear();
    EXPECT_EQ(Cmd::VendorQueryEB(device, &a, &b, &c, &d, &e, 0), 0u);
    // Five outputs need three commands: a and b share query 1, d and e share query 0, and c has
    // query 3 to itself.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(a, 0x1415);
    EXPECT_EQ(b, 0x1617);
    EXPECT_EQ(c, 0x3637);
    EXPECT_EQ(d, 0x0809);

    blocks.clear();
    // With no output wanted there is nothing to ask, and that counts as success.
    EXPECT_EQ(Cmd::VendorQueryEB(device, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(blocks.empty());

    FailAlways(kInvalidField);
    // Asking for a and c would take two queries, 1 and 3, so a single recorded command proves the
    // early stop.
    EXPECT_EQ(Cmd::VendorQueryEB(device, &a, nullptr, &c, nullptr, nullptr, 0), QorStatus::CheckCondition);
    EXPECT_EQ(blocks.size(), 1u); // stops at the first failure
}

TEST_F(CommandCapture, BookTypeAnswerIsReadOnlyWhenItCarriesTheMarker)
{
    uint8_t marker = 2;
    // The marker is captured by reference, so changing it later changes the answer without a new
    // handler.
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        const uint8_t answer[6] = {marker, 0x21, 0x93, 0x45, 0x12, 0x34};
        std::memcpy(block.data, answer, sizeof answer);
        return 0;
    };
    uint32_t value = 9;
    uint8_t kind = 9, bit4 = 9;
    uint16_t word = 9;
    EXPECT_EQ(Cmd::GetBookType(device, &value, &kind, false, 0, &bit4, &word, true, 0), 0u);
    EXPECT_EQ(kind, 0x21);
    // The top bit of 0x93 is not part of the value: 0x13 x 256 + 0x45 = 0x1345.
    EXPECT_EQ(value, 0x13u * 256 + 0x45);
    EXPECT_EQ(bit4, 1);
    EXPECT_EQ(word, 0x1234);
    // The same answer with the last flag off: the value is overwritten with 0 and does not keep
    // 0x1345.
    EXPECT_EQ(Cmd::GetBookType(device, &value, &kind, false, 0, &bit4, &word, false, 0), 0u);
    EXPECT_EQ(value, 0u);

    marker = 1;
    // Reset to 9, which the answer would not produce, so an output that was written by mistake
    // would show.
    value = 9, kind = 9, bit4 = 9, word = 9;
    // An answer without the marker is no error: the call returns 0 and leaves the outputs alone.
    EXPECT_EQ(Cmd::GetBookType(device, &value, &kind, false, 0, &bit4, &word, true, 0), 0u);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(kind, 9);
    EXPECT_EQ(bit4, 9);
    EXPECT_EQ(word, 9);
}

TEST_F(CommandCapture, ReadEDAndModeE9TakeTheirValueFromAMarkedAnswer)
{
    // Byte 1 is the marker, 6. VendorReadED takes bytes 4 and 5, high byte first, and VendorModeE9
    // takes byte 2.
    onCommand = [](CommandBlock& block) -> EngineStatus {
        const uint8_t answer[8] = {0, 6, 0x77, 0, 0x12, 0x34, 0, 0};
        std::memcpy(block.data, answer, sizeof answer);
        return 0;
    };
    uint16_t value = 0;
    uint8_t mode = 0;
    EXPECT_EQ(Cmd::VendorReadED(device, &value, 0), 0u);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Cmd::VendorModeE9(device, &mode, false, false, false, 0, 0), 0u);
    EXPECT_EQ(mode, 0x77);

    // With 5 as the marker both outputs must keep the 1 they are given below.
    onCommand = [](CommandBlock& block) -> EngineStatus {
        block.data[1] = 5;
        return 0;
    };
    value = 1;
    mode = 1;
    Cmd::VendorReadED(device, &value, 0);
    Cmd::VendorModeE9(device, &mode, false, false, false, 0, 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(mode, 1);
}

TEST_F(CommandCapture, BenqReadIsSentEvenWhenTheUnlockFails)
{
    // Refuses just the 0xFD command that goes out first; the read that follows succeeds, and its
    // result is what the caller gets.
    onCommand = [this](CommandBlock& block) -> EngineStatus {
        return block.cdb[0] == 0xFD ? Fail(block, kInvalidField) : 0u;
    };
    uint8_t buffer[16] = {};
    EXPECT_EQ(Cmd::BenqVendorRead(device, buffer, false, 1, 16, 2, 0), 0u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(blocks[0].cdb, blocks[0].cdb + 12),
              (std::vector<uint8_t>{0xFD, 0xF1, 'B', 'E', 'N', 'Q', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(blocks[1].cdb[0], 0xFF);
    // With the flag false this byte is the plain argument 2. In the table above, true and 3 give
    // 0x10 + 3 = 0x13.
    EXPECT_EQ(blocks[1].cdb[1], 2);
}

TEST_F(CommandCapture, LongOperationIsPolledUntilItsStatusSaysDone)
{
    // Counts the status answers and the one refused TEST UNIT READY together.
    uint32_t polls = 0;
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        if (block.cdb[0] == 0x00 && polls == 1) {
            ++polls;
            return Fail(block, kBecomingReady); // still busy: counts as not finished
        }
        if (block.cdb[0] == 0xE4 && block.cdb[2] == 1) {
            // Byte 3 of the status says 1 while the operation runs and 0 once the count reaches 4.
            // The refusal takes one of those four steps, so the status is read three times: busy,
            // busy, done.
            block.data[3] = ++polls < 4 ? 1 : 0;
        }
        return 0;
    };
    uint8_t status[18] = {};
    EXPECT_EQ(Cmd::VendorRunE4(device, status, true, false), 0u);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].cdb[2], 0x71);
    uint32_t length = blocks[0].dataLength;
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(blocks[0].direction, DataDirection::None);
    // The last command is the status read, whose length byte of 18 matches the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(blocks.back().cdb, blocks.back().cdb + 12),
              (std::vector<uint8_t>{0xE4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 18, 0}));
    EXPECT_EQ(RecordedPauses(), (std::vector<uint32_t>{200, 200, 200}));
}

TEST_F(CommandCapture, LongOperationEndsOnAFailureOrAfterItsRounds)
{
    uint8_t status[18] = {};
    // The start command succeeds, but TEST UNIT READY fails with a sense other than becoming
    // ready, which ends the polling at once and is passed on to the caller.
    onCommand = [this](CommandBlock& block) -> EngineStatus {
        return block.cdb[0] == 0x00 ? Fail(block, kInvalidField) : 0u;
    };
    EXPECT_EQ(Cmd::VendorRunE4(device, status, false, false), QorStatus::CheckCondition);
    // The two flags select this byte: true and false gave 0x71 above, both false give 0xD1, and
    // both true give 0x51 below.
    EXPECT_EQ(blocks[0].cdb[2], 0xD1);

    blocks.clear();
    // Cleared along with the commands, so the count at the end belongs to the second run alone.
    RecordedPauses().clear();
    onCommand = [](CommandBlock& block) -> EngineStatus {
        if (block.cdb[0] == 0xE4 && block.cdb[2] == 1) {
            // Never 0, so the operation never reports that it is done and the limit on rounds has
            // to end it, after 3000 pauses, with DeviceTimeout.
            block.data[3] = 3;
        }
        return 0;
    };
    EXPECT_EQ(Cmd::VendorRunE4(device, status, true, true), QorStatus::DeviceTimeout);
    EXPECT_EQ(blocks[0].cdb[2], 0x51);
    EXPECT_EQ(RecordedPauses().size(), 3000u);
}

} // namespace
} // namespace enginetest
