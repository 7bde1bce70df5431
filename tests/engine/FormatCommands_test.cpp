// FORMAT UNIT parameter lists per format type, and the data the disc-structure and streaming
// builders send.
#include "CommandCaptureFixture.h"

#include "engine/commands/Commands.h"

namespace enginetest {
namespace {

using Bytes = std::vector<uint8_t>;

// One row gives the arguments of a FormatUnit call, then the CDB bytes 1 and 2 and the parameter
// list it must produce.
struct FormatCase
{
    const char* name;
    // The type is packed into list byte 8 above two low bits: 0x26 << 2 gives 0x98.
    uint32_t type;
    uint32_t option;
    // The effect depends on the type: with it set, the 0x13 row expects 0x80 in CDB byte 2 and
    // 0x02 in list byte 1, the 0x30 row 0 and 0x80.
    bool noImmediate;
    // Types 0x30, 0x31 and 0x32 expect a multiple of 16, so 33 becomes 48. Type 0x26 rounds 17 to
    // 32 but passes 0xFFFFFFFF unchanged. Type 0x24 expects the count low byte first, and the
    // quick rows do not send their 500.
    uint32_t blocks;
    uint16_t parameter;
    // Selects a 16-byte list with the count in bytes 12 to 15; list byte 3 still says 8.
    bool alternate;
    // Two bits survive in list byte 8: 7 on type 0x32 gives 0xC8 | 3 = 0xCB.
    uint32_t subType;
    uint8_t cdb1;
    uint8_t cdb2;
    Bytes list;
};

TEST_F(CommandCapture, FormatUnitParameterLists)
{
    const FormatCase cases[] = {
        {"QuickNoImmediate",
         0x13,
         0,
         true,
         500,
         0,
         false,
         0,
         0x11,
         0x80,
         {0, 0x02, 0, 8, 0, 0, 0, 0, 0x4C, 0, 0, 0x10}},
        {"QuickImmediate",
         0x15,
         0,
         false,
         500,
         0,
         false,
         0,
         0x11,
         0,
         {0, 0x82, 0, 8, 0, 0, 0, 0x10, 0x54, 0, 0, 0x10}},
        {"QuickImmediateOption",
         0x13,
         1,
         false,
         500,
         0,
         false,
         0,
         0x11,
         0,
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x4C, 0, 0, 0x10}},
        {"Full",
         0x00,
         0,
         false,
         0x12345,
         0,
         false,
         0,
         0x11,
         0,
         {0, 0x82, 0, 8, 0, 0x01, 0x23, 0x45, 0, 0, 8, 0}},
        {"FullAlternate",
         0x00,
         0,
         false,
         0x12345,
         0,
         true,
         0,
         0x17,
         0,
         {0, 0x02, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45}},
        {"Type26",
         0x26,
         1,
         false,
         17,
         0x0102,
         false,
         0,
         0x11,
         0,
         {0, 0x02, 0, 8, 0, 0, 0, 32, 0x98, 0x01, 0x02, 3}},
        {"Type26All",
         0x26,
         0,
         false,
         0xFFFFFFFF,
         0,
         false,
         0,
         0x11,
         0,
         {0, 0x02, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0, 0, 0}},
        {"Type30", 0x30, 1, true, 16, 0, false, 0, 0x11, 0, {0, 0x80, 0, 8, 0, 0, 0, 16, 0xC1, 0, 0, 0}},
        {"Type32", 0x32, 0, false, 1, 0, false, 7, 0x11, 0, {0, 0x82, 0, 8, 0, 0, 0, 16, 0xCB, 0, 0, 0}},
        {"Type31", 0x31, 0, false, 33, 0, false, 0, 0x11, 0, {0, 0x82, 0, 8, 0, 0, 0, 48, 0xC5, 0, 8, 0}},
        {"Type24",
         0x24,
         1,
         false,
         0x01020304,
         0,
         false,
         0,
         0x11,
         0,
         {0, 0x02, 0, 8, 0x04, 0x03, 0x02, 0x01, 0x90, 0, 0, 1}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both captures accumulate across calls, so index 0 is this row's command only after
        // clearing.
        blocks.clear();
        sent.clear();
        EXPECT_EQ(Cmd::FormatUnit(device, c.type, c.option, c.noImmediate, c.blocks, c.parameter, c.alternate,
                                  c.subType, 0),
                  0u);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(Bytes(blocks[0].cdb, blocks[0].cdb + 6), (Bytes{0x04, c.cdb1, c.cdb2, 0, 0, 0}));
        EXPECT_EQ(sent[0], c.list);
    }
}

TEST_F(CommandCapture, FormatUnitRefusesUnknownTypesAndRetriesType30WithoutImmediate)
{
    // The type is rejected before anything reaches the device.
    EXPECT_EQ(Cmd::FormatUnit(device, 0x14, 0, false, 1, 0, false, 0, 0), QorStatus::InvalidParameter);
    EXPECT_TRUE(blocks.empty());

    // One failure only, so the second attempt succeeds and the call returns 0.
    FailTimes(1, Failure{5, 0x24, 0});
    EXPECT_EQ(Cmd::FormatUnit(device, 0x30, 1, false, 16, 9, false, 0, 0), 0u);
    ASSERT_EQ(blocks.size(), 2u);
    // The retry drops bit 0x02 and keeps 0x80.
    EXPECT_EQ(sent[0][1], 0x82);
    EXPECT_EQ(sent[1][1], 0x80);
}

TEST_F(CommandCapture, StreamingDescriptorAndLayerBoundaryData)
{
    // The zero arrives as 0x573, and 0x900000 is held to 0x7FFFFF; each is followed by 1000
    // (0x03E8).
    EXPECT_EQ(Cmd::SetStreaming(device, 0x10, 0x2000, 0, 0x900000, 0), 0u);
    EXPECT_EQ(sent[0], (Bytes{0,    0,    0, 0, 0,    0,    0, 0x10, 0,    0,    0x20, 0, 0,    0,
                              0x05, 0x73, 0, 0, 0x03, 0xE8, 0, 0x7F, 0xFF, 0xFF, 0,    0, 0x03, 0xE8}));
    EXPECT_EQ(Cmd::SendLayerBoundary(device, 0x1FEF5F, 0), 0u);
    // Byte 1 counts what follows the two-byte length field: 12 - 2 = 10.
    EXPECT_EQ(sent[1], (Bytes{0, 10, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0xEF, 0x5F}));
}

} // namespace
} // namespace enginetest
