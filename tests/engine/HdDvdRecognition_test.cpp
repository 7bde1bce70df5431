// HD DVD-R discs of one and two layers opened through the engine over a simulated recorder: the
// kind, the layer table the physical format and the layer boundary give, and where layer 1 ends
// when the disc can hold less than both layers.
#include "RecorderFixture.h"

namespace enginetest {
namespace {

constexpr uint64_t kHdDvdR = 0x20000;

struct HdDvdCase
{
    const char* name;
    uint16_t profile;
    uint32_t capacity;
    uint32_t layer0;        // 0: one layer
    uint32_t recorded;      // blocks of one closed first track (0: a blank disc)
    uint8_t discStatus;     // 0 empty, 1 appendable, 2 complete
    std::vector<LayerEntry> layers;
    uint32_t tracks;        // entries of the engine's table
};

std::vector<HdDvdCase> HdDvdDiscs()
{
    return {
        // One layer: the whole disc, no cut.
        {"SingleLayerBlank", 0x51, 1800, 0, 0, 0, {{0, 1800}}, 1},
        {"SingleLayerAppendable", 0x51, 1800, 0, 1200, 1, {{0, 1800}}, 2},
        // Two layers that the disc fills to the end: layer 1 keeps its size.
        {"TwoLayersToTheEnd", 0x58, 2000, 1000, 0, 0, {{0, 1000}, {1000, 1000}}, 1},
        // The writable end lies inside layer 1: it ends there.
        {"TwoLayersBlankShort", 0x58, 1800, 1000, 0, 0, {{0, 1000}, {1000, 800}}, 1},
        {"TwoLayersAppendableShort", 0x58, 1800, 1000, 1200, 1, {{0, 1000}, {1000, 800}}, 2},
        // The writable end lies inside layer 0: layer 1 is not touched.
        {"TwoLayersEndOnLayerZero", 0x58, 900, 1000, 0, 0, {{0, 1000}, {1000, 1000}}, 1},
    };
}

class HdDvdRecognitionTest : public RecorderTest
{
};

TEST_F(HdDvdRecognitionTest, TheLayerTableEndsWhereTheLastTrackCanReach)
{
    for (const HdDvdCase& c : HdDvdDiscs()) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        uint32_t media = OpenBlank(c.profile, c.capacity, c.layer0, [&](sim::DriveConfig&, sim::Medium& m) {
            m.recordable.discStatus = c.discStatus;
            if (c.recorded != 0) {
                sim::Medium::Recordable::Track t;
                t.size = c.recorded;
                t.nwa = c.recorded;
                t.closed = true;
                m.recordable.tracks.push_back(t);
                m.blocks[c.recorded - 1] = std::vector<uint8_t>(2048, 0x5A);
            }
        });
        ASSERT_NE(media, 0u);
        Optical* m = Object(media);
        ASSERT_NE(m, nullptr);

        EXPECT_EQ(m->mediaType, kHdDvdR);
        uint32_t count = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, 5, 4, &count, nullptr), 0u);
        ASSERT_EQ(count, c.layers.size());
        std::vector<uint32_t> sizes(count), starts(count);
        EXPECT_EQ(Engine::GetMediaProperty(media, 8, 4 * count, sizes.data(), nullptr), 0u);
        EXPECT_EQ(Engine::GetMediaProperty(media, 9, 4 * count, starts.data(), nullptr), 0u);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(starts[i], c.layers[i].start) << "layer " << i;
            EXPECT_EQ(sizes[i], c.layers[i].size) << "layer " << i;
        }
        if (count == 2) {
            // Opposite track path: layer 1 mirrors layer 0; an HD DVD-R names only bit 1.
            uint32_t mode = 0;
            uint32_t flags = 0;
            EXPECT_EQ(Engine::GetMediaProperty(media, 6, 4, &mode, nullptr), 0u);
            EXPECT_EQ(Engine::GetMediaProperty(media, 7, 4, &flags, nullptr), 0u);
            EXPECT_EQ(mode, 1u);
            EXPECT_EQ(flags & 3u, 2u);
        }

        // The HD DVD write feature makes an unfinished disc writable and appendable.
        uint32_t mediaFlags = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, 12, 4, &mediaFlags, nullptr), 0u);
        EXPECT_EQ(mediaFlags & 0xA, 0xAu);

        ASSERT_EQ(m->tracks.size(), c.tracks);
        const TrackEntry& last = m->tracks.back();
        EXPECT_NE(last.flags & TrackFlag::Incomplete, 0u);
        EXPECT_EQ(last.Start(), c.recorded);
        EXPECT_EQ(last.extentLength[0], c.capacity - c.recorded);
        EXPECT_EQ(last.blockingFactor, 32u);
        if (c.recorded != 0) {
            EXPECT_EQ(m->tracks[0].extentLength[0], c.recorded);
            EXPECT_EQ(m->tracks[0].recordedLength, c.recorded);
        }
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

// A finished disc: its last entry is a recorded track, which gives layer 1 no end of its own.
TEST_F(HdDvdRecognitionTest, AFinishedDiscKeepsBothLayersAndIsNotWritable)
{
    uint32_t media = OpenBlank(0x58, 2000, 1000, [](sim::DriveConfig&, sim::Medium& m) {
        m.recordable.discStatus = 2;
        sim::Medium::Recordable::Track t;
        t.size = 1500;
        t.nwa = 1500;
        t.closed = true;
        m.recordable.tracks.push_back(t);
        m.blocks[1499] = std::vector<uint8_t>(2048, 0x5A);
    });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->layers.size(), 2u);
    EXPECT_EQ(m->layers[1].start, 1000u);
    EXPECT_EQ(m->layers[1].size, 1000u);
    EXPECT_EQ(m->mediaFlags & 0x2, 0u);
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(m->tracks[0].extentLength[0], 1500u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

// A two-layer disc in restricted overwrite whose formatted size ends inside layer 1: layer 1 ends
// with the track, as on HD DVD-R; a size that reaches the end of layer 1 leaves it whole.
TEST_F(HdDvdRecognitionTest, ARestrictedOverwriteTrackEndsLayerOneWithIt)
{
    struct Case
    {
        const char* name;
        uint32_t formatted;
        uint32_t layer1;
    };
    const Case cases[] = {{"EndsInsideLayerOne", 1800, 800}, {"FillsBothLayers", 2000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        uint32_t media = OpenBlank(0x13, c.formatted, 1000);
        ASSERT_NE(media, 0u);
        Optical* m = Object(media);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->restrictedOverwrite, 1u);
        ASSERT_EQ(m->layers.size(), 2u);
        ASSERT_EQ(m->layers[1].size, 1000u);
        // Recorded up to block 600 of a track the format capacities size.
        std::vector<uint8_t> ti(48, 0);
        ti[1] = 46;
        ti[2] = 1;
        ti[3] = 1;
        ti[5] = 0x04;
        ti[6] = 0x21;
        ti[7] = 0x01;
        ti[14] = 0x02;
        ti[15] = 0x58; // next writable address 600
        ti[22] = 0x00;
        ti[23] = 16;
        ti[26] = uint8_t(c.formatted >> 8);
        ti[27] = uint8_t(c.formatted);
        drive_->SetHandler(0x52, [ti](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{ti, {}}; });
        m->discInformationValid = 0;
        ASSERT_TRUE(m->ReloadTracks(0, 0xFFFFFFFF, false));
        ASSERT_EQ(m->tracks.size(), 1u);
        EXPECT_EQ(m->tracks[0].writeType, WriteType::RestrictedOverwrite);
        EXPECT_EQ(m->tracks[0].extentLength[0], c.formatted);
        EXPECT_EQ(m->layers[0].size, 1000u);
        EXPECT_EQ(m->layers[1].start, 1000u);
        EXPECT_EQ(m->layers[1].size, c.layer1);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

} // namespace
} // namespace enginetest
