// Tracks of a two-layer DVD-R recorded by layer jump, from crafted track information: the
// extents on layer 0 up to a jump and on layer 1 from the mirrored address, a track still open
// with its jump address and layer break, and answers that would wrap the sizes.
#include "RecorderFixture.h"

#include "engine/commands/CommandSupport.h"

namespace enginetest {
namespace {

constexpr uint32_t kLayer0 = 1000;

struct JumpCase
{
    const char* name;
    uint32_t trackSizeField; // the end address on a layer-jump track
    uint32_t nextJump;       // TI bytes 40-43
    uint32_t lastJump;       // TI bytes 44-47
    uint32_t lastRecorded;   // 0: not valid
    uint32_t nextWritable;   // 0: not valid (closed)
    uint32_t breakAddress;   // the layer-break field before the reload
    uint32_t writeType;
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    uint32_t recorded;
};

std::vector<uint8_t> JumpTrackInformation(const JumpCase& c)
{
    std::vector<uint8_t> ti(48, 0);
    ti[1] = 46;
    ti[2] = 1;
    ti[3] = 1;
    ti[5] = 0xC4; // layer-jump recording status 3, data
    ti[6] = 0x01;
    ti[7] = uint8_t((c.nextWritable != 0 ? 0x01 : 0) | (c.lastRecorded != 0 ? 0x02 : 0));
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            ti[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put(12, c.nextWritable);
    put(24, c.trackSizeField);
    put(28, c.lastRecorded);
    put(40, c.nextJump);
    put(44, c.lastJump);
    return ti;
}

class LayerJumpTest : public RecorderTest
{
};

TEST_F(LayerJumpTest, TracksRecordedByLayerJumpGetTheirExtentsOnBothLayers)
{
    const JumpCase cases[] = {
        // Closed after jumping at 599: layer 0 up to it, layer 1 from 2 x 1000 - 600 to the end.
        {"ClosedAfterAJump", 1799, 0, 599, 1799, 0, 0, WriteType::LayerJump, {{0, 600}, {1400, 400}}, 1000},
        // Only the next jump address: the track runs up to it and comes back from its mirror.
        {"NextJumpOnly", 1799, 799, 0, 0, 0, 0, WriteType::LayerJump, {{0, 800}, {1200, 600}}, 0},
        // Open, with a jump address of 900 and a layer break after block 499: cut there.
        {"OpenWithABreak", 1999, 0, 0, 0, 100, 499, WriteType::LayerJump,
         {{0, 500}, {1500, 600}, {516, 384}, {1100, 384}}, 0},
        // Open without a break: layer 0 up to the jump address, layer 1 of the whole layer.
        {"OpenWithoutABreak", 1999, 0, 0, 0, 100, 0, WriteType::LayerJump, {{0, 900}, {1100, 1000}}, 0},
        // Addresses that would give negative sizes end at 0, never four billion blocks.
        // (no extents listed: only bounded sizes are asked for).
        {"JumpFarPastTheEnd", 10, 0, 4000, 20, 0, 0, WriteType::LayerJump, {}, 0},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        uint32_t media = OpenBlank(0x15, 2 * kLayer0, kLayer0, [](sim::DriveConfig&, sim::Medium& m) {
            std::vector<uint8_t> jump(8, 0);
            jump[0] = 0x80;
            jump[7] = 0x84; // jump address 900 (0x384)
            jump[6] = 0x03;
            m.structures[{0, 0x21}] = jump;
        });
        ASSERT_NE(media, 0u);
        Optical* m = Object(media);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->layers.size(), 2u);
        ASSERT_EQ(m->layers[0].size, kLayer0);
        std::vector<uint8_t> ti = JumpTrackInformation(c);
        drive_->SetHandler(0x52, [ti](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{ti, {}}; });
        m->layerBreak = c.breakAddress;
        m->discInformationValid = 0;
        ASSERT_TRUE(m->ReloadTracks(0, 0xFFFFFFFF, false));
        ASSERT_EQ(m->tracks.size(), 1u);
        const TrackEntry& t = m->tracks[0];
        EXPECT_EQ(t.writeType, c.writeType);
        EXPECT_LE(t.extentCount, kMaxExtents);
        if (c.extents.empty()) {
            for (uint32_t x = 0; x < t.Extents(); ++x)
                EXPECT_LT(uint64_t(t.extentStart[x]) + t.extentLength[x], 3u * 2 * kLayer0) << x;
            EXPECT_EQ(Engine::CloseMedia(media), 0u);
            continue;
        }
        ASSERT_EQ(t.extentCount, c.extents.size());
        for (size_t x = 0; x < c.extents.size(); ++x) {
            SCOPED_TRACE(x);
            EXPECT_EQ(t.extentStart[x], c.extents[x].first);
            EXPECT_EQ(t.extentLength[x], c.extents[x].second);
        }
        EXPECT_EQ(t.recordedLength, c.recorded);
        EXPECT_NE(t.flags & 0x40, 0u);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

TEST_F(LayerJumpTest, AClosedSingleTrackFillsLayerZeroFirst)
{
    struct Case
    {
        const char* name;
        uint32_t size;
        uint32_t layer0;
        uint32_t layer1;
    };
    const Case cases[] = {{"WithinLayerZero", 600, 600, 0}, {"OntoLayerOne", 1500, 1000, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        uint32_t media = OpenBlank(0x15, 2 * kLayer0, kLayer0);
        ASSERT_NE(media, 0u);
        Optical* m = Object(media);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->layers.size(), 2u);
        JumpCase closed{c.name, c.size, 0, 0, 0, 0, 0, 0, {}, 0};
        std::vector<uint8_t> ti = JumpTrackInformation(closed);
        ti[5] = 0x04; // no layer-jump recording status
        drive_->SetHandler(0x52, [ti](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{ti, {}}; });
        m->discInformationValid = 0;
        ASSERT_TRUE(m->ReloadTracks(0, 0xFFFFFFFF, false));
        ASSERT_EQ(m->tracks.size(), 1u);
        EXPECT_EQ(m->tracks[0].extentLength[0], c.size);
        EXPECT_EQ(m->layers[0].size, c.layer0);
        EXPECT_EQ(m->layers[1].size, c.layer1);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

} // namespace
} // namespace enginetest
