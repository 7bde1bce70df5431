// What the builders do with the answer: retries on the sense conditions they name (all of them
// bounded), write pacing, resized feature reads, answer fields, and the header repair.
#include "CommandCaptureFixture.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/VendorCommands.h"

#include <numeric>

namespace enginetest {
namespace {

// Written as key, ASC, ASCQ. The fixture puts them into sense bytes 2, 12 and 13 of both the block
// and the device, so a builder meets the same condition in either place.
constexpr Failure kRemovalPrevented{5, 0x53, 0x02};
constexpr Failure kNotReady{2, 0x04, 0x08}; // long write in progress
constexpr Failure kMediumError{3, 0x08, 0x01};
constexpr Failure kInvalidField{5, 0x24, 0x00};

using RetryingBuilder = std::function<EngineStatus(QorDevice*)>;

TEST_F(CommandCapture, RemovalPreventedIsRetriedUntilTheDriveAnswersOtherwise)
{
    uint8_t buffer[4096] = {};
    const std::pair<const char*, RetryingBuilder> builders[] = {
        {"Read10", [&](QorDevice* d) { return Cmd::Read10(d, 0, 1, 2048, buffer, 1); }},
        {"ReadCd", [&](QorDevice* d) { return Cmd::ReadCd(d, 0, 1, 1, 0x10, buffer, false, 1); }},
        {"CloseTrackSession", [&](QorDevice* d) { return Cmd::CloseTrackSession(d, 1, 1, false, 1); }},
        {"Blank", [&](QorDevice* d) { return Cmd::Blank(d, true, 0, 1); }},
        {"FormatUnit", [&](QorDevice* d) { return Cmd::FormatUnit(d, 0, 0, false, 100, 0, false, 0, 1); }},
        {"ReadCdda", [&](QorDevice* d) { return Cmd::ReadCdda(d, 0, 1, 0, buffer, 1); }},
    };
    for (const auto& [name, call] : builders) {
        SCOPED_TRACE(name);
        blocks.clear();
        // FailTimes goes by the size of blocks, and Answer adds the current command before it
        // asks, so blocks must be cleared first. With a count of 2, commands 1 and 2 fail and the
        // third succeeds: 3 blocks.
        FailTimes(2, kRemovalPrevented);
        EXPECT_EQ(call(device), 0u);
        EXPECT_EQ(blocks.size(), 3u);

        blocks.clear();
        // The limit counts commands, not repeats: the first one and 63 more.
        FailAlways(kRemovalPrevented);
        EXPECT_EQ(call(device), QorStatus::CheckCondition);
        EXPECT_EQ(blocks.size(), 64u); // bounded

        blocks.clear();
        FailAlways(kInvalidField);
        EXPECT_EQ(call(device), QorStatus::CheckCondition);
        EXPECT_EQ(blocks.size(), 1u);
    }
}

TEST_F(CommandCapture, WritePacingWaitsLongerBeforeTheFirstAcceptedWrite)
{
    uint8_t data[2048] = {};
    FailTimes(3, kNotReady);
    EXPECT_EQ(Cmd::WritePaced(device, 2048, 1, data, 0, 1), 0u);
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(RecordedPauses(), (std::vector<uint32_t>{1500, 6000, 500}));
    EXPECT_EQ(device->writeAccepted, 1u);

    blocks.clear();
    RecordedPauses().clear();
    FailTimes(2, kRemovalPrevented);
    EXPECT_EQ(Cmd::WritePaced(device, 2048, 1, data, 0, 1), 0u);
    EXPECT_EQ(RecordedPauses(), (std::vector<uint32_t>{5, 5}));
}

TEST_F(CommandCapture, WritePacingGivesUpOnRepeatedMediumErrorsAndOtherFailures)
{
    uint8_t data[2048] = {};
    FailAlways(kMediumError);
    EXPECT_EQ(Cmd::WritePaced(device, 2048, 1, data, 0, 1), QorStatus::CheckCondition);
    // Medium errors have their own limit, three commands, and leave writeAccepted at 0.
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(device->writeAccepted, 0u);

    blocks.clear();
    FailAlways(kInvalidField);
    EXPECT_EQ(Cmd::WritePaced(device, 2048, 1, data, 0, 1), QorStatus::CheckCondition);
    EXPECT_EQ(blocks.size(), 1u);
    // The write failed, yet writeAccepted is 1: an error outside the retried conditions also sets
    // it, so the field does not mean that data was written.
    EXPECT_EQ(device->writeAccepted, 1u);
}

TEST_F(CommandCapture, NotReadyRetriesEndAfterTheirWaitBudget)
{
    uint8_t data[2048] = {};
    const std::pair<const char*, RetryingBuilder> builders[] = {
        {"WritePaced", [&](QorDevice* d) { return Cmd::WritePaced(d, 2048, 1, data, 0, 1); }},
        {"Write12Paced", [&](QorDevice* d) { return Cmd::Write12Paced(d, 2048, 1, data, 0, 0, 1); }},
        {"WriteRetryNotReady", [&](QorDevice* d) { return Cmd::WriteRetryNotReady(d, 2048, 1, data, 0, 1); }},
        {"VendorWriteE1", [&](QorDevice* d) { return Cmd::VendorWriteE1(d, 2048, data, 1); }},
    };
    for (const auto& [name, call] : builders) {
        SCOPED_TRACE(name);
        blocks.clear();
        RecordedPauses().clear();
        FailAlways(kNotReady);
        EXPECT_EQ(call(device), QorStatus::CheckCondition);
        // The budget is measured in requested pause time, not in commands. The sum has to reach
        // 120000 ms, and the last pause may carry it over by less than 10000.
        uint64_t waited = std::accumulate(RecordedPauses().begin(), RecordedPauses().end(), uint64_t(0));
        EXPECT_GE(waited, 120000u);
        EXPECT_LT(waited, 130000u);
        // The run starts and ends with a command, with one pause between neighbours, so giving up
        // costs no further wait.
        EXPECT_EQ(blocks.size(), RecordedPauses().size() + 1);
    }
}

TEST_F(CommandCapture, BufferWaitPollsCapacityAndGivesUpAsATimeout)
{
    uint8_t data[2048] = {};
    uint32_t polls = 0;
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        if (block.cdb[0] == 0x5C) {
            // Three polls report room for 10 blocks of 2352 bytes, 23520 in all, and the fourth
            // reports 94080. The write goes out only after the fourth, so the level it waits for
            // lies above the first figure and not above the second.
            uint32_t free = ++polls < 4 ? 10 * 2352 : 40 * 2352;
            Cmd::detail::PutBe32(&block.data[8], free);
        }
        return 0;
    };
    EXPECT_EQ(Cmd::WriteWhenBufferFree(device, 2048, 1, data, 9, 0), 0u);
    EXPECT_EQ(polls, 4u);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().cdb[0], 0x2A);
    EXPECT_EQ(blocks[0].cdb[0], 0x5C);

    blocks.clear();
    // The failed capacity read is not passed on as CheckCondition. It counts as a full buffer
    // until the wait runs out, and the write, opcode 0xE1, is not sent.
    FailAlways(kInvalidField); // no capacity answer: no free space
    EXPECT_EQ(Cmd::VendorWriteE1WhenBufferFree(device, 2048, data, 0), QorStatus::DeviceTimeout);
    EXPECT_TRUE(
        std::none_of(blocks.begin(), blocks.end(), [](const CommandBlock& b) { return b.cdb[0] == 0xE1; }));
}

TEST_F(CommandCapture, SynchronizeCacheWaitsForANotReadyDriveAFixedNumberOfTimes)
{
    FailAlways(kNotReady);
    EXPECT_EQ(Cmd::SynchronizeCache(device, false, 1), QorStatus::CheckCondition);
    EXPECT_EQ(blocks.size(), 240u);
    // 240 commands have 239 gaps, so there is no pause after the last one; 239 times 500 ms is
    // 119.5 seconds.
    EXPECT_EQ(RecordedPauses(), std::vector<uint32_t>(239, 500));

    blocks.clear();
    FailAlways(kRemovalPrevented);
    EXPECT_EQ(Cmd::SynchronizeCache(device, false, 1), QorStatus::CheckCondition);
    EXPECT_EQ(blocks.size(), 64u);
}

TEST_F(CommandCapture, SetCdSpeedDoublesARefusedSingleSpeedSevenTimesAtMost)
{
    FailAlways(kInvalidField);
    EXPECT_EQ(Cmd::SetCdSpeed(device, 0, 177, 0), QorStatus::CheckCondition);
    std::vector<uint32_t> asked;
    // Bytes 4 and 5 hold the speed as a big-endian number. It starts at 177 and doubles with each
    // refusal; the seventh and last is 177 times 64, or 11328.
    for (const CommandBlock& b : blocks) {
        asked.push_back(Cmd::detail::Be16(&b.cdb[4]));
    }
    EXPECT_EQ(asked, (std::vector<uint32_t>{177, 354, 708, 1416, 2832, 5664, 11328}));

    blocks.clear();
    EXPECT_EQ(Cmd::SetCdSpeed(device, 0, 0, 0), QorStatus::CheckCondition);
    EXPECT_EQ(blocks.size(), 1u); // 0 becomes 177 but is not retried
}

TEST_F(CommandCapture, GetConfigurationReadsALongAnswerAgainUpTo2048Bytes)
{
    CapturedLog log("tovin_ryx.log");
    // The first four bytes carry the answer's length. 5000 is over the limit, so the second
    // request asks for 2048 and a warning is logged; the 300 further down is requested as it
    // stands.
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        Cmd::detail::PutBe32(block.data, 5000);
        return 0;
    };
    // The call takes no buffer size, so the caller has to provide the full 2048 bytes that a
    // second read may fill.
    std::vector<uint8_t> answer(2048);
    EXPECT_EQ(Cmd::GetConfiguration(device, 0, answer.data(), 0), 0u);
    ASSERT_EQ(blocks.size(), 2u);
    // Copied to a local first, as EXPECT_EQ takes its arguments by reference and a packed field
    // cannot be bound to one.
    uint32_t second = blocks[1].dataLength;
    EXPECT_EQ(second, 2048u);
    EXPECT_EQ(Cmd::detail::Be16(&blocks[1].cdb[7]), 2048u);
    EXPECT_NE(log.Text().find("QOR WARNING: Get Configuration reports value > 2048 bytes"),
              std::string::npos);

    blocks.clear();
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        Cmd::detail::PutBe32(block.data, 300);
        return 0;
    };
    EXPECT_EQ(Cmd::GetConfiguration(device, 0, answer.data(), 0), 0u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Cmd::detail::Be16(&blocks[1].cdb[7]), 300u);
}

TEST_F(CommandCapture, MediaEventsCountEjectRequests)
{
    uint8_t eventCode = 1;
    uint8_t eventClass = 4;
    // The captures are references, so changing the two variables changes the next answer. Only the
    // first two calls count; each of the others differs in one thing: the requested classes 0x14,
    // the event code 2 or the returned class 2.
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        block.data[2] = eventClass;
        block.data[4] = eventCode;
        return 0;
    };
    uint8_t answer[8] = {};
    Cmd::GetEventStatus(device, 0x10, 8, answer, 0);
    Cmd::GetEventStatus(device, 0x10, 8, answer, 0);
    Cmd::GetEventStatus(device, 0x14, 8, answer, 0); // not the media class alone
    eventCode = 2;
    Cmd::GetEventStatus(device, 0x10, 8, answer, 0);
    eventCode = 1;
    eventClass = 2;
    Cmd::GetEventStatus(device, 0x10, 8, answer, 0);
    EXPECT_EQ(device->ejectRequests, 2u);
}

TEST_F(CommandCapture, AnswerFieldsOfBufferCapacityAndLayerBoundary)
{
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        if (block.cdb[0] == 0x5C) {
            Cmd::detail::PutBe32(&block.data[4], 0x400000);
            Cmd::detail::PutBe32(&block.data[8], 0x12345);
        } else {
            // A zero in byte 4 comes out as changeable = 1, so the flag is reported inverted.
            // Starting changeable at 7 shows that the call writes it.
            block.data[4] = 0;
            Cmd::detail::PutBe32(&block.data[8], 2084960);
        }
        return 0;
    };
    uint32_t blank = 0, size = 0, changeable = 7, capacity = 0;
    EXPECT_EQ(Cmd::ReadBufferCapacity(device, &blank, &size, 0), 0u);
    EXPECT_EQ(size, 0x400000u);
    EXPECT_EQ(blank, 0x12345u);
    EXPECT_EQ(Cmd::ReadLayerBoundary(device, 0, &changeable, &capacity, 0), 0u);
    EXPECT_EQ(capacity, 2084960u);
    EXPECT_EQ(changeable, 1u);

    FailAlways(kInvalidField);
    // A failure treats the outputs differently: both buffer sizes and changeable become 0, while
    // the layer capacity keeps the caller's value, 5 here.
    capacity = 5;
    EXPECT_EQ(Cmd::ReadBufferCapacity(device, &blank, &size, 0), QorStatus::CheckCondition);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(blank, 0u);
    EXPECT_EQ(Cmd::ReadLayerBoundary(device, 0, &changeable, &capacity, 0), QorStatus::CheckCondition);
    EXPECT_EQ(changeable, 0u);
    EXPECT_EQ(capacity, 5u);
}

TEST_F(CommandCapture, InquiryFoldsEveryFailureIntoAControllerError)
{
    uint8_t identity[36] = {};
    device->path = 1;
    device->target = 2;
    device->lun = 3;
    FailAlways(kInvalidField);
    EXPECT_EQ(Cmd::Inquiry(device, identity, 0), QorStatus::ControllerError);
    EXPECT_EQ(blocks[0].pathId, 1);
    EXPECT_EQ(blocks[0].targetId, 2);
    EXPECT_EQ(blocks[0].lun, 3);
    // An unknown handle gives InvalidParameter here, not the InvalidHandle that CdbPassthrough
    // returns.
    EXPECT_EQ(Cmd::InquiryByHandle(0xFFFF0, identity, 0), QorStatus::InvalidParameter);
}

TEST_F(CommandCapture, ModeSenseOfAShortHeaderMovesThePageBehindAnEightByteHeader)
{
    device->busType = 25;
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        // The page starts at offset 4, behind a four-byte header. The repair moves 0x2A from byte
        // 4 to 8 and 0x1C from 5 to 9. Byte 7 has to become 0: the 0x37 left there would read as a
        // block descriptor length of 55.
        const uint8_t shortAnswer[] = {0x21, 0, 0, 0, 0x2A, 0x1C, 0x3F, 0x37};
        std::memcpy(block.data, shortAnswer, sizeof shortAnswer);
        return 0;
    };
    uint8_t answer[100] = {};
    EXPECT_EQ(Cmd::ModeSense10(device, 0x2A, answer, sizeof answer, 0), 0u);
    EXPECT_EQ(answer[7], 0);
    EXPECT_EQ(answer[8], 0x2A);
    EXPECT_EQ(answer[9], 0x1C);
    uint8_t page[30] = {};
    EXPECT_EQ(Cmd::ProbeCapabilitiesPage(device, page, 0), 0u);
    EXPECT_EQ(page[0], 0x2A);
    EXPECT_EQ(page[3], 0x37);

    device->busType = 26; // the same bytes from a SCSI drive are taken as they are
    EXPECT_EQ(Cmd::ModeSense10(device, 0x2A, answer, sizeof answer, 0), 0u);
    EXPECT_EQ(answer[4], 0x2A);
}

TEST_F(CommandCapture, CapabilitiesPageBehindAHugeBlockDescriptorLengthIsNotReadPastTheAnswer)
{
    onCommand = [&](CommandBlock& block) -> EngineStatus {
        // Byte 7 claims 255 bytes of block descriptors, which would put the page at 8 + 255 = 263.
        // The call still succeeds and returns zeros; the 0xAA filling shows that they were
        // written.
        block.data[7] = 0xFF;
        return 0;
    };
    uint8_t page[112];
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(Cmd::ReadCapabilitiesPage(device, page, 0), 0u);
    EXPECT_TRUE(std::all_of(std::begin(page), std::end(page), [](uint8_t v) { return v == 0; }));
}

} // namespace
} // namespace enginetest
