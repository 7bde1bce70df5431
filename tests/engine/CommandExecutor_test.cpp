/*
 * Checks how RunCommand turns a transport's answer into an engine status, a media notification and
 * trace text, and how FormatCommandBytes prints bytes. The fixture starts the engine on a
 * ScriptedTransport and creates one OpticalDevice. A test typically sets transport->answer, which
 * fills in sense or data, runs a block built with Block(), and looks at the status, the block, the
 * hook's result or the log. The factory has to be registered before Engine::Start, and the media
 * hook reports through the global g_flagged, so that is reset before use.
 */
#include "EngineTestSupport.h"

#include "engine/CommandExecutor.h"
#include "engine/DeviceList.h"
#include "engine/QorHandle.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/OpticalDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace enginetest;

namespace {

class MediaObject : public QorHandle
{
public:
    explicit MediaObject(uint32_t* out) : QorHandle(out) { SetSlotType(kSlotMediaMode1); }
};

QorHandle* g_flagged = nullptr;
void Flag(QorHandle* media)
{
    g_flagged = media;
}

// Sets six command bytes whatever the opcode; a test that needs a longer command sets cdbLength
// itself, as the traced write does.
CommandBlock Block(uint8_t opcode, DataDirection direction, uint8_t* data, uint32_t length)
{
    CommandBlock block;
    block.cdbLength = 6;
    block.cdb[0] = opcode;
    block.direction = direction;
    block.data = data;
    block.dataLength = length;
    return block;
}

class Executor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        SetTransportFactory(TransportMode::PassThrough, &ScriptedTransport::Make);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        transport = ScriptedTransport::Current();
        ASSERT_NE(transport, nullptr);
        device = NewDevice<OpticalDevice>();
        ASSERT_NE(device, nullptr);
        // Three different values, so a mixed-up field shows when the address is looked for in the
        // block that reached the transport.
        device->path = 1;
        device->target = 0x0c;
        device->lun = 2;
        g_flagged = nullptr;
        MediaHooks::SetNeedsRefreshHandler(&Flag);
    }
    void TearDown() override
    {
        MediaHooks::SetNeedsRefreshHandler(nullptr);
        if (device != nullptr)
            FreeDevice(device);
        EngineGuard::Release();
    }

    // The transport ends the command with this sense.
    void Answer(uint8_t key, uint8_t asc, uint8_t ascq, bool filemark = false)
    {
        // Captured by value, because the lambda runs after Answer has returned. The filemark flag
        // is bit 7 of the byte that also holds the key, so key 0 with a filemark gives 0x80.
        transport->answer = [=](CommandBlock& block) {
            block.sense[2] = uint8_t(key | (filemark ? 0x80 : 0));
            block.sense[12] = asc;
            block.sense[13] = ascq;
            return QorStatus::CheckCondition;
        };
    }

    ScriptedTransport* transport = nullptr;
    OpticalDevice* device = nullptr;
};

} // namespace

TEST_F(Executor, SenseConditionsThatBecomeWarnings)
{
    struct Case
    {
        const char* what;
        uint8_t key, asc, ascq;
        bool filemark;
        EngineStatus expect;
    };
    // Key 0 alone decides nothing: it means success with ASC 0, FilemarkMet with the filemark bit
    // and CheckCondition with ASC 0x5D.
    const Case cases[] = {
        {"no sense", 0, 0, 0, false, 0},
        {"filemark", 0, 0, 0, true, QorStatus::FilemarkMet},
        {"blank check", 8, 0x14, 0, false, QorStatus::BlankArea},
        {"no sense with an ASC stays a check condition", 0, 0x5D, 0, false, QorStatus::CheckCondition},
        {"not ready", 2, 0x04, 0x00, false, QorStatus::CheckCondition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer(c.key, c.asc, c.ascq, c.filemark);
        CommandBlock block = Block(0x00, DataDirection::None, nullptr, 0);
        EXPECT_EQ(RunCommand(device, block, 0, 0, nullptr), c.expect);
        EXPECT_EQ(transport->lastBlock.pathId, 1);
        EXPECT_EQ(transport->lastBlock.targetId, 0x0c);
        EXPECT_EQ(transport->lastBlock.lun, 2);
    }
    // A transport timeout comes back as it is, with no translation through the sense.
    transport->answer = [](CommandBlock&) { return QorStatus::DeviceTimeout; };
    CommandBlock block = Block(0x00, DataDirection::None, nullptr, 0);
    EXPECT_EQ(RunCommand(device, block, 0, 0, nullptr), QorStatus::DeviceTimeout);
}

TEST_F(Executor, TheFileDeviceIsRefusedWithoutReachingTheTransport)
{
    CapturedLog log("tovin_ryx.log");
    device->kindFlags |= DeviceKind::NotTransported;
    CommandBlock block = Block(0x00, DataDirection::None, nullptr, 0);
    // Filled with 0xEE so that the zero expected in byte 31 shows the refusal writing a complete
    // sense, not just the key and the two codes.
    std::memset(block.sense, 0xEE, sizeof(block.sense));
    uint8_t byte = 7;
    EXPECT_EQ(RunCommand(device, block, 1, 0, &byte), QorStatus::CheckCondition);
    EXPECT_EQ(transport->executed, 0u);
    EXPECT_EQ(block.SenseKey(), 5);
    EXPECT_EQ(block.Asc(), 0x26);
    EXPECT_EQ(block.Ascq(), 0);
    EXPECT_EQ(block.sense[31], 0);
    EXPECT_EQ(log.Text().find("Ryx::Cmd"), std::string::npos);
}

TEST_F(Executor, AMediumChangeFlagsTheOpenMedium)
{
    void* memory = AllocateHandle(sizeof(MediaObject));
    ASSERT_NE(memory, nullptr);
    uint32_t mediaHandle = 0;
    auto* media = new (memory) MediaObject(&mediaHandle);
    device->mediaHandle = mediaHandle;
    struct Case
    {
        uint8_t key, asc, ascq;
        bool flags;
    };
    // The ASC and ASCQ decide together: 28/00 and 04/01 flag the medium, 28/01 and 04/02 do not.
    // The status stays CheckCondition in every row.
    const Case cases[] = {{6, 0x28, 0x00, true}, {6, 0x28, 0x01, false}, {2, 0x3A, 0x02, true},
                          {2, 0x04, 0x01, true}, {2, 0x04, 0x02, false}, {3, 0x11, 0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.asc) << "/" << int(c.ascq));
        // Without this reset the pointer from a flagging row would still be there in a following
        // row that expects null.
        g_flagged = nullptr;
        Answer(c.key, c.asc, c.ascq);
        CommandBlock block = Block(0x00, DataDirection::None, nullptr, 0);
        EXPECT_EQ(RunCommand(device, block, 0, 0, nullptr), QorStatus::CheckCondition);
        EXPECT_EQ(g_flagged, c.flags ? media : nullptr);
    }
    // The device has to forget the handle before its object is deleted, since the device itself
    // lives on until TearDown.
    device->mediaHandle = kNoMediaHandle;
    delete media;
}

TEST_F(Executor, TraceShowsCommandDataAndFailures)
{
    CapturedLog log("tovin_ryx.log");
    // An INQUIRY: bytes 0-4 in hexadecimal, the identification as characters, at most 40 bytes.
    transport->answer = [](CommandBlock& block) {
        // The data shows its own index: bytes 0 to 7 hold 0 to 7, index 8 gives 'I', and index 39
        // gives 'A' + 13, which is 'N', the last one the trace may show.
        for (uint32_t i = 0; i < block.dataLength; ++i)
            block.data[i] = i < 8 ? uint8_t(i) : uint8_t('A' + (i % 26));
        return QorStatus::Success;
    };
    uint8_t inquiry[96] = {};
    CommandBlock block = Block(0x12, DataDirection::In, inquiry, sizeof(inquiry));
    block.cdb[4] = sizeof(inquiry);
    EXPECT_EQ(RunCommand(device, block, 0, 0, nullptr), 0u);

    Answer(8, 0x14, 0x01);
    uint8_t out[4] = {0xde, 0xad, 0xbe, 0xef};
    CommandBlock write = Block(0x2a, DataDirection::Out, out, sizeof(out));
    write.cdbLength = 10;
    EXPECT_EQ(RunCommand(device, write, 0, 0, nullptr), QorStatus::BlankArea);

    Answer(3, 0x11, 0x05);
    CommandBlock unit = Block(0x00, DataDirection::None, nullptr, 0);
    EXPECT_EQ(RunCommand(device, unit, 0, 0, nullptr), QorStatus::CheckCondition);

    // For a failed read the trace says (no data) instead of dumping the buffer, whereas the write
    // that met a blank check still shows its four bytes.
    uint8_t in[8] = {};
    CommandBlock read = Block(0x28, DataDirection::In, in, sizeof(in));
    EXPECT_EQ(RunCommand(device, read, 0, 0, nullptr), QorStatus::CheckCondition);

    std::string text = log.Text();
    // The CDB's control byte (index 5) is a character too: a zero adds nothing.
    size_t at = text.find("Ryx::Cmd (c)[12 00 00 00 60 ] <- ");
    ASSERT_NE(at, std::string::npos) << text;
    std::string line = text.substr(at, text.find("\r\n", at) - at);
    // 40 data bytes at most: 5 in hex, 35 as characters (ending with 'N' for index 39).
    EXPECT_EQ(line.substr(line.find("<- ")),
              "<- 00 01 02 03 04 \x05 \x06 \x07 I J K L M N O P Q R S T U V W X "
              "Y Z A B C D E F G H I J K L M N ");
    EXPECT_NE(text.find("Ryx::Cmd (c)[2a 00 00 00 00 00 00 00 00 00 ] -> Ryx::Cmd Sense Key = Blank Check\r\n"
                        "de ad be ef \r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Ryx::Cmd Error = 10003"), std::string::npos) << text;
    EXPECT_NE(text.find("Ryx::Cmd (c)[00 00 00 00 00 00 ] \r\n\r\n"), std::string::npos) << text;
    // The four bytes after the codes match sense bytes 0 to 3, where the key 3 sits at index 2.
    EXPECT_NE(text.find("Ryx::Cmd Sense Error = (SC/SQ=11/05) 00 00 03 00"), std::string::npos) << text;
    EXPECT_NE(text.find("Ryx::Cmd (c)[28 00 00 00 00 00 ] <- (no data)\r\n"), std::string::npos) << text;
}

TEST(FormatCommandBytes, HexExceptInquiryIdentification)
{
    CommandBlock block;
    const uint8_t bytes[8] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
    std::string out = "x";
    FormatCommandBytes(block, bytes, out, 8);
    EXPECT_EQ(out, "x41 42 43 44 45 46 47 48 ");
    // Opcode 0x12 switches the bytes from index 5 on to characters, so 0x46 prints as F while 0x45
    // before it stays hexadecimal.
    block.cdb[0] = 0x12;
    out.clear();
    FormatCommandBytes(block, bytes, out, 8);
    EXPECT_EQ(out, "41 42 43 44 45 F G H ");
    // 64 bytes are asked for and 40 printed, each as two digits and a space: 120 characters.
    std::vector<uint8_t> many(64, 0xab);
    out.clear();
    FormatCommandBytes(CommandBlock{}, many.data(), out, 64);
    EXPECT_EQ(out.size(), 40u * 3);
}
