/*
 * Sends commands through a CommandChannel into a fake engine that records command blocks and plays
 * back scripted answers, while a PausePlan records the pauses between repeats. A check scripts the
 * answers, makes the call, then compares what was sent, how long it paused, and the result or
 * exception. Engines and pause plans nest: one built inside a test takes over from the fixture's
 * until it goes out of scope, which keeps the counts of table rows apart. The engine has to exist
 * before the channel sends anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "devicemanager/ScsiChannel.h"
#include "support/FakeEngine.h"
#include "PausePlan.h"

using DeviceManager::SCSI::CommandChannel;
using Testing::FakeCdbAnswer;

namespace {

constexpr uint32_t kDevice = 0x100;
// Sense pairs this status with sense bytes. The statuses passed to Status carry none, so the
// channel has to judge those by number alone.
constexpr uint32_t kCheck = 0x60002;

FakeCdbAnswer Status(uint32_t status)
{
    FakeCdbAnswer answer;
    answer.status = status;
    return answer;
}

FakeCdbAnswer Sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    return FakeCdbAnswer{kCheck, key, asc, ascq, {}};
}

// Members are destroyed in reverse order, so the channel goes first and the pause function is put
// back before the engine ends.
struct ChannelTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;
    CommandChannel channel{kDevice};
};

struct CdbCase
{
    const char* name;
    std::function<int32_t(CommandChannel&)> send;
    std::vector<uint8_t> cdb;
    // The text the fake engine logs for the call: device and opcode in hexadecimal, transfer
    // length in decimal, then the direction.
    const char* call;
};

TEST_F(ChannelTest, BuildersSendTheirCommandBlocks)
{
    uint8_t buffer[64] = {};
    // In the first row 0x10020 blocks exceed the 16-bit length field, so the block carries only
    // 0x0020, while the transfer is still counted in full: 65568 * 2048 = 134283264 bytes. Other
    // lengths can be read the same way, such as 0x012345 = 74565 for the write buffer. Commands
    // without data are logged with length 0 and direction "in".
    const std::vector<CdbCase> cases = {
        {"write10", [&](CommandChannel& c) { return c.Write10(0x12345678, 0x10020, 2048, buffer, true); },
         {0x2A, 0x02, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x20, 0}, "CdbPassthrough(0x100, 0x2a, 134283264, out)"},
        {"write10 plain", [&](CommandChannel& c) { return c.Write10(16, 2, 2048, buffer, false); },
         {0x2A, 0, 0, 0, 0, 16, 0, 0, 2, 0}, "CdbPassthrough(0x100, 0x2a, 4096, out)"},
        {"send disc structure", [&](CommandChannel& c) { return c.SendDiscStructure(0x20, buffer, 12, 0x40); },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0x40, 0}, "CdbPassthrough(0x100, 0xbf, 12, out)"},
        {"read disc structure",
         [&](CommandChannel& c) { return c.ReadDiscStructure(0x0E, buffer, 0x804, 0x01020304, 0x55, 1, 2); },
         {0xAD, 2, 1, 2, 3, 4, 1, 0x0E, 0x08, 0x04, 0x55, 0}, "CdbPassthrough(0x100, 0xad, 2052, in)"},
        {"reserve track", [](CommandChannel& c) { return c.ReserveTrack(0xA0B0C0D0); },
         {0x53, 0, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0}, "CdbPassthrough(0x100, 0x53, 0, in)"},
        {"mode sense", [&](CommandChannel& c) { return c.ModeSense10(0x05, buffer, 60); },
         {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 60, 0}, "CdbPassthrough(0x100, 0x5a, 60, in)"},
        {"mode select", [&](CommandChannel& c) { return c.ModeSelect10(buffer, 60); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, "CdbPassthrough(0x100, 0x55, 60, out)"},
        {"write buffer", [&](CommandChannel& c) { return c.WriteBuffer(buffer, 0x012345, 7, 9); },
         {0x3B, 0x02, 7, 0, 0, 0, 0x01, 0x23, 0x45, 9}, "CdbPassthrough(0x100, 0x3b, 74565, out)"},
        {"synchronize cache", [](CommandChannel& c) { return c.SynchronizeCache(false); },
         {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "CdbPassthrough(0x100, 0x35, 0, in)"},
        {"disc information", [](CommandChannel& c) { return c.ReadDiscInformation(); },
         {0x51, 0, 0, 0, 0, 0, 0, 0x00, 0x2A, 0}, "CdbPassthrough(0x100, 0x51, 42, in)"},
        {"format capacities", [](CommandChannel& c) { return c.ReadFormatCapacities(0, nullptr); },
         {0x23, 0, 0, 0, 0, 0, 0, 0x00, 0xFC, 0}, "CdbPassthrough(0x100, 0x23, 252, in)"},
    };
    for (const CdbCase& c : cases) {
        // A new engine per row holds only that row's traffic, so the size check below also proves
        // that the builder sent nothing extra.
        Testing::FakeEngine fresh;
        CommandChannel local(kDevice);
        EXPECT_EQ(c.send(local), 0) << c.name;
        // Stops the test before indexing when no command block was recorded.
        ASSERT_EQ(fresh.Cdbs().size(), 1u) << c.name;
        EXPECT_EQ(fresh.Cdbs()[0], c.cdb) << c.name;
        EXPECT_EQ(fresh.Calls().back(), c.call) << c.name;
    }
}

TEST_F(ChannelTest, CloseFunctionsAndFormatParameterLists)
{
    // The plus flag changes the numbering: closing a session is function 2 without it and 5 with
    // it, and function 4 is reached with neither track nor session set. Closing a track is 1
    // either way.
    struct CloseCase
    {
        bool track, session, plus;
        uint8_t function;
    };
    for (const CloseCase& c : std::vector<CloseCase>{{true, false, false, 1},
                                                     {false, true, false, 2},
                                                     {true, true, false, 3},
                                                     {false, true, true, 5},
                                                     {true, false, true, 1},
                                                     {false, false, true, 4}}) {
        Testing::FakeEngine fresh;
        CommandChannel local(kDevice);
        EXPECT_EQ(local.CloseTrackSession(c.track, c.session, c.plus, 7, true), 0);
        // The function goes into byte 2 and the track number, 7 here, into byte 5.
        const std::vector<uint8_t> expected = {0x5B, 1, c.function, 0, 0, 7, 0, 0, 0, 0};
        EXPECT_EQ(fresh.Cdbs().at(0), expected);
        // The busy wait follows: TEST UNIT READY, then READ DISC INFORMATION.
        EXPECT_EQ(fresh.Cdbs().at(1).at(0), 0x00);
        // at() throws when fewer commands arrived, so a missing busy wait fails the test instead
        // of reading past the end.
        EXPECT_EQ(fresh.Cdbs().at(2).at(0), 0x51);
    }
    // Track 2 waits 5 seconds before the busy check.
    pauses.Clear();
    // The loop above had no plan of its own, so its pauses went to the fixture's plan. Without the
    // Clear they would stay in the counts read here.
    EXPECT_EQ(channel.CloseTrackSession(true, false, false, 2, false), 0);
    EXPECT_EQ(pauses.Count(5000), 1u);

    struct FormatCase
    {
        uint32_t selector, mediaType;
        uint8_t byte1, byte8, byte11;
    };
    for (const FormatCase& c : std::vector<FormatCase>{
             {1, 0x100, 0x82, 0x54, 0x10}, {99, 0x100, 0x82, 0x4C, 0x10}, {1, 0x400, 0x02, 0x98, 0}, {99, 0x400, 0x02, 0x98, 1}}) {
        Testing::FakeEngine fresh;
        CommandChannel local(kDevice);
        // Selector and media type vary over the four rows, yet the command block and the 16-byte
        // outgoing transfer stay the same.
        EXPECT_EQ(local.FormatUnit(c.selector, 0x00112233, c.mediaType), 0);
        const std::vector<uint8_t> cdb = {0x04, 0x11, 0, 0, 0, 0};
        EXPECT_EQ(fresh.Cdbs().at(0), cdb);
        EXPECT_EQ(fresh.Calls().at(0), "CdbPassthrough(0x100, 0x4, 16, out)");
    }
    Testing::FakeEngine none;
    CommandChannel local(kDevice);
    // For media type 0x200 FormatUnit reports success without sending a command, so a return of 0
    // doesn't prove that a format was started.
    EXPECT_EQ(local.FormatUnit(1, 5, 0x200), 0);
    EXPECT_TRUE(none.Cdbs().empty());
}

// expectedSends includes the first attempt. For sense failures the exception number is 0x7F
// followed by key, ASC and ASCQ, so 3/0C/00 gives 0x7F030C00; engine statuses map to negative
// numbers instead.
struct RetryCase
{
    const char* name;
    uint8_t opcode;
    FakeCdbAnswer answer;
    bool retry;
    uint32_t expectedSends;
    uint32_t pauseMs;
    int32_t expected; // 0: an exception is expected
    int32_t exceptionNumber;
};

TEST_F(ChannelTest, RetryRules)
{
    // Seven sends are one attempt and six repeats. The rules depend on opcode and exact sense:
    // 3/0C/00 on a write is repeated after 10 ms, but 3/0C/01 ends at once. Not ready is returned
    // as -92001, not thrown, and opcodes 0x23 and 0x25 return it after one send even with retry
    // on.
    const std::vector<RetryCase> cases = {
        {"write 3/0C/00", 0x2A, Sense(3, 0x0C, 0), true, 7, 10, 0, 0x7F030C00},
        {"write 3/0C/01 not repeated", 0x2A, Sense(3, 0x0C, 1), true, 1, 0, 0, 0x7F030C01},
        {"read 3/11/00", 0x28, Sense(3, 0x11, 0), true, 7, 100, 0, 0x7F031100},
        {"read 3/08/03", 0x28, Sense(3, 0x08, 3), true, 7, 100, 0, 0x7F030803},
        {"not ready without retry", 0x28, Sense(2, 0x04, 1), false, 1, 0, -92001, 0},
        {"format capacities not ready", 0x23, Sense(2, 0x04, 1), true, 1, 0, -92001, 0},
        {"read capacity not ready", 0x25, Sense(2, 0x04, 1), true, 1, 0, -92001, 0},
        {"flag bits stay in the key", 0x35, Sense(0x25, 0x24, 0), true, 1, 0, 0, 0x7F252400},
        {"invalid field", 0x5A, Sense(5, 0x24, 0), true, 1, 0, 0, 0x7F052400},
        {"inaccessible", 0x28, Status(0x30000), true, 1, 0, 0, -92004},
        {"no device", 0x28, Status(0x30001), true, 1, 0, 0, -92003},
        {"timeout", 0x28, Status(0x30002), true, 1, 0, 0, -92002},
        {"other engine failure returned", 0x28, Status(0x20003), true, 1, 0, 0x20003, 0},
    };
    for (const RetryCase& c : cases) {
        Testing::FakeEngine fresh;
        // Hides the fixture's plan for this row and puts it back when destroyed, so the sizes
        // below belong to one SendCommand.
        Testing::PausePlan plan;
        CommandChannel local(kDevice);
        // This answer stays in force for repeated sends, so a retried command keeps failing until
        // the channel gives up.
        fresh.SetCdbAnswer(c.answer);
        uint8_t cdb[10] = {c.opcode};
        uint8_t data[16];
        if (c.exceptionNumber != 0) {
            try {
                local.SendCommand(10, cdb, sizeof data, data, 0, 0xFFFFFFFF, c.retry);
                // Records a failure without leaving the test, so the send and pause counts of this
                // row are still checked.
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const TovinException& e) {
                EXPECT_EQ(e.GetNumber(), c.exceptionNumber) << c.name;
            }
        } else {
            EXPECT_EQ(local.SendCommand(10, cdb, sizeof data, data, 0, 0xFFFFFFFF, c.retry), c.expected) << c.name;
        }
        EXPECT_EQ(fresh.Cdbs().size(), c.expectedSends) << c.name;
        // Pauses lie between sends, with none after the last: seven sends make six pauses.
        EXPECT_EQ(plan.Pauses().size(), c.expectedSends - 1) << c.name;
        if (c.pauseMs != 0) {
            // With the total checked above, this proves that the pauses all had the expected
            // length. Rows with pauseMs 0 expect none.
            EXPECT_EQ(plan.Count(c.pauseMs), c.expectedSends - 1) << c.name;
        }
    }
}

// These sense codes are waited out by time and not by number of repeats, and end in a returned
// -92001 instead of an exception.
TEST_F(ChannelTest, PassingConditionsEndAtTheEngineBudget)
{
    struct Case
    {
        const char* name;
        FakeCdbAnswer answer;
    };
    for (const Case& c : std::vector<Case>{{"not ready", Sense(2, 0x04, 1)},
                                           {"medium changed", Sense(6, 0x28, 0)},
                                           {"vendor ff/00/16", Sense(0xFF, 0, 0x16)}}) {
        Testing::FakeEngine fresh;
        Testing::PausePlan plan;
        CommandChannel local(kDevice);
        fresh.SetCdbAnswer(c.answer);
        uint8_t cdb[10] = {0x28};
        EXPECT_EQ(local.SendCommand(10, cdb, 0, nullptr, 0, 0xFFFFFFFF, true), -92001) << c.name;
        uint64_t total = 0;
        for (uint32_t pause : plan.Pauses())
            total += pause;
        // The sum has to meet the budget exactly, so a change of pause lengths that overshoots or
        // stops short fails here.
        EXPECT_EQ(total, DeviceManager::kNotReadyBudgetMs) << c.name;
        uint8_t key = 0, asc = 0, ascq = 0, op = 0;
        // The channel still holds the sense of the last failed send after giving up, together with
        // the opcode it belonged to.
        local.GetLastSense(&op, &key, &asc, &ascq);
        EXPECT_EQ(op, 0x28);
        EXPECT_EQ(key, c.answer.key);
        EXPECT_EQ(asc, c.answer.asc);
    }
    // A drive that becomes ready after a few not-ready answers: the command succeeds.
    engine.QueueCdbAnswers({Sense(2, 4, 1), Sense(6, 0x28, 0), FakeCdbAnswer{}});
    uint8_t cdb[10] = {0x2A};
    EXPECT_EQ(channel.SendCommand(10, cdb, 0, nullptr, 2, 0xFFFFFFFF, true), 0);
    EXPECT_EQ(engine.Cdbs().size(), 3u);
    // Two failed sends out of three make two pauses. The loop's pauses went to its inner plans, so
    // they don't disturb this count.
    EXPECT_EQ(pauses.Count(10), 2u);
}

TEST_F(ChannelTest, WaitWhileBusyEndsAtTheBudget)
{
    engine.SetCdbAnswer(Sense(2, 0x04, 7));
    EXPECT_EQ(channel.WaitWhileBusy(), -92001);
    // The wait advances in steps of 400 ms and gives up when the steps add up to the whole budget.
    EXPECT_EQ(pauses.Count(400) * 400, DeviceManager::kNotReadyBudgetMs);

    // Ready unit, then one busy disc-information answer, then success.
    Testing::FakeEngine fresh;
    CommandChannel local(kDevice);
    // The answers are used in order: the unit is ready, the disc information is busy, then it
    // succeeds. The repeat goes back to 0x51 only, without a second TEST UNIT READY.
    fresh.QueueCdbAnswers({FakeCdbAnswer{}, Sense(2, 4, 8), FakeCdbAnswer{}});
    EXPECT_EQ(local.WaitWhileBusy(), 0);
    const auto cdbs = fresh.Cdbs();
    ASSERT_EQ(cdbs.size(), 3u);
    EXPECT_EQ(cdbs[0][0], 0x00);
    EXPECT_EQ(cdbs[1][0], 0x51);
    EXPECT_EQ(cdbs[2][0], 0x51);
}

TEST_F(ChannelTest, ModeSelectFindingTheDriveBusyCountsAsDone)
{
    engine.SetCdbAnswer(Sense(2, 0x04, 1));
    uint8_t page[16] = {};
    // The same sense on a read is repeated until the budget ends. ModeSelect10 takes it as success
    // after a single send.
    EXPECT_EQ(channel.ModeSelect10(page, sizeof page), 0);
    EXPECT_EQ(engine.Cdbs().size(), 1u);
}

TEST_F(ChannelTest, SenseExceptionTextAndLastSense)
{
    // Key 0x25 has bits above the four-bit sense key. They have to survive unmasked in the number,
    // the message and the last sense.
    engine.SetCdbAnswer(Sense(0x25, 0x24, 0x01));
    uint8_t cdb[10] = {0x5A};
    try {
        channel.SendCommand(10, cdb, 0, nullptr, 0, 0xFFFFFFFF, true);
        FAIL() << "no exception";
    } catch (const DeviceManager::SCSI::Exception& e) {
        EXPECT_EQ(e.GetNumber(), 0x7F252401);
        EXPECT_EQ(e.GetMessage(), "Device Error - Sense Code (25 24 01)");
    }
    uint8_t op = 0, key = 0, asc = 0, ascq = 0;
    channel.GetLastSense(&op, &key, &asc, &ascq);
    EXPECT_EQ(op, 0x5A);
    EXPECT_EQ(key, 0x25);
    EXPECT_EQ(asc, 0x24);
    EXPECT_EQ(ascq, 0x01);
    // Each output is optional, so passing null for all four must not crash.
    channel.GetLastSense(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ChannelTest, DiscInformationAndFormatCapacitiesDecoding)
{
    std::vector<uint8_t> info(42, 0);
    // Bit 0x10 gives erasable 1, and the low two bits, 2 here, give complete 1.
    info[2] = 0x12; // erasable, incomplete disc (status 2 is "complete": here 2)
    info[4] = 3;
    info[6] = 5;
    // One byte feeds two outputs: the top bit gives valid 1 and the low bits give background 2.
    info[7] = 0x82;
    engine.SetCdbAnswer(FakeCdbAnswer{0, 0, 0, 0, info});
    uint8_t sessions = 0, last = 0, erasable = 0, valid = 0, complete = 0, background = 0;
    // Starts at a non-zero value so that the 0 expected below proves the field was written.
    uint32_t reserved = 9;
    EXPECT_EQ(channel.ReadDiscInformation({&sessions, &last, &erasable, &valid, &complete, &reserved, &background}), 0);
    EXPECT_EQ(sessions, 3);
    EXPECT_EQ(last, 5);
    EXPECT_EQ(erasable, 1);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(background, 2);

    info[2] = 0x00; // blank disc: the last session reads as 1
    engine.SetCdbAnswer(FakeCdbAnswer{0, 0, 0, 0, info});
    EXPECT_EQ(channel.ReadDiscInformation({nullptr, &last, nullptr, nullptr, &complete}), 0);
    // info[6] still holds 5, so the 1 comes from the blank status and not from the byte.
    EXPECT_EQ(last, 1);
    EXPECT_EQ(complete, 0);

    // Lays out a capacity list: a 4-byte header, the current capacity in bytes 4 to 11, then 8
    // bytes per formattable entry from byte 12. Counts are big-endian.
    auto capacities = [](uint8_t currentType, std::vector<std::pair<uint32_t, uint8_t>> formattable) {
        std::vector<uint8_t> d(252, 0);
        // The list length leaves out the header: the current entry's 8 bytes plus 8 per
        // formattable one, so two entries give 24.
        d[3] = uint8_t(8 + formattable.size() * 8);
        d[4] = 0x00, d[5] = 0x00, d[6] = 0x10, d[7] = 0x00; // current: 4096 blocks
        d[8] = currentType;
        for (size_t i = 0; i < formattable.size(); ++i) {
            uint8_t* at = d.data() + 12 + i * 8;
            const uint32_t count = formattable[i].first;
            at[0] = uint8_t(count >> 24), at[1] = uint8_t(count >> 16), at[2] = uint8_t(count >> 8), at[3] = uint8_t(count);
            at[4] = formattable[i].second;
        }
        return FakeCdbAnswer{0, 0, 0, 0, d};
    };
    struct Case
    {
        uint8_t selector;
        uint8_t currentType;
        std::vector<std::pair<uint32_t, uint8_t>> formattable;
        uint32_t expected;
    };
    // Selector 0 reads the current capacity; the others search the formattable entries by type
    // byte. Selector 1 accepts a lone 0x98 entry, giving 13, but takes the 0x00 entry, giving 15,
    // when both are listed.
    const std::vector<Case> cases = {
        {0, 2, {{7, 0x00}}, 4096},
        {2, 1, {{7, 0x90}}, 4096},                    // unformatted: the current capacity
        {2, 2, {{7, 0x00}, {9, 0x91}}, 9},            // low bits ignored
        {3, 2, {{7, 0x00}, {11, 0x40}}, 11},
        {1, 2, {{13, 0x98}}, 13},
        {1, 2, {{15, 0x00}, {13, 0x98}}, 15},
        {3, 2, {{7, 0x00}}, 0xDEAD},                  // no match leaves the output
    };
    for (const Case& c : cases) {
        engine.SetCdbAnswer(capacities(c.currentType, c.formattable));
        // A marker no row lists as a capacity, so an untouched output can be told from a decoded
        // one. The call returns 0 in both cases.
        uint32_t blocks = 0xDEAD;
        EXPECT_EQ(channel.ReadFormatCapacities(c.selector, &blocks), 0);
        EXPECT_EQ(blocks, c.expected) << int(c.selector);
    }
}

} // namespace
