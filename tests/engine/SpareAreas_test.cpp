// Spare areas of BD media: sizes from the disc definition structure, use from the defect list or
// the spare area information, and layers without their spare areas, over simulated BD drives.
#include "OpticalFixture.h"

#include "engine/MediaCalls.h"

#include <cstring>

namespace enginetest {
namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Disc information of one 112-byte unit per layer: disc type, layer count, first and last
// addresses (in units of 8 blocks).
std::vector<uint8_t> DiscInformation(const char* type, const std::vector<std::pair<uint32_t, uint32_t>>& layers)
{
    std::vector<uint8_t> data(2048, 0);
    for (size_t i = 0; i < layers.size(); ++i) {
        size_t u = i * 112;
        data[u] = 'D';
        data[u + 1] = 'I';
        data[u + 2] = 1;
        std::memcpy(&data[u + 8], type, 3);
        data[u + 12] = uint8_t(layers.size() << 4);
        Put32(data, u + 24, layers[i].first);
        Put32(data, u + 28, layers[i].second);
    }
    return data;
}

std::vector<uint8_t> Definition(uint32_t isa0, uint32_t osa, uint32_t isa1)
{
    std::vector<uint8_t> data(100, 0);
    data[0] = 'D';
    data[1] = 'S';
    Put32(data, 40, isa0);
    Put32(data, 44, osa);
    Put32(data, 48, isa1);
    return data;
}

std::vector<uint8_t> SpareInformation(uint32_t freeBlocks, uint32_t allocated)
{
    std::vector<uint8_t> data(16, 0);
    Put32(data, 4, freeBlocks);
    Put32(data, 8, allocated);
    return data;
}

struct Defect
{
    uint8_t status;
    uint32_t replacement;
};

// Block 0 of a defect list with the entries and an end marker.
std::vector<uint8_t> DefectList(const std::vector<Defect>& defects, uint32_t total = 0, uint32_t length = 0)
{
    std::vector<uint8_t> out(68 + 8 * (defects.size() + 1), 0);
    uint32_t dataLength = length != 0 ? length : uint32_t(out.size() - 2);
    out[0] = uint8_t(dataLength >> 8);
    out[1] = uint8_t(dataLength);
    out[3] = 1;
    out[4] = 'D';
    out[5] = 'L';
    Put32(out, 16, total != 0 ? total : uint32_t(defects.size() + 1));
    size_t at = 68;
    for (const Defect& d : defects) {
        out[at] = uint8_t(d.status << 4);
        Put32(out, at + 4, d.replacement);
        at += 8;
    }
    Put32(out, at, 0xFFFFFFFF);
    return out;
}

class SpareAreasTest : public OpticalReadTest
{
protected:
    uint32_t OpenBd(uint16_t profile, const char* type, sim::Medium medium, const char* vendor = "SIMUL",
                    const char* product = "BD WRITER", bool defectManagement = true)
    {
        sim::DriveConfig config = CdWriterConfig();
        config.vendor = vendor;
        config.product = product;
        config.profiles = {profile, 0x40, 0x10, 0x08};
        config.currentProfile = profile;
        if (defectManagement)
            config.features[0x24] = sim::Feature{};
        medium.present = true;
        if (medium.blockCount == 0)
            medium.blockCount = 0x200000;
        if (medium.structures.count({1, 0}) == 0)
            medium.structures[{1, 0}] = DiscInformation(type, {{0x20000, 0x20000 + 0x30000}});
        drive_ = AddDrive(config, medium);
        StartEngine();
        device = DeviceFor();
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return 0;
        uint32_t media = 0;
        EXPECT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
        return media;
    }

    static uint32_t Value(uint32_t media, uint32_t id)
    {
        uint32_t value = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, id, 4, &value, nullptr), 0u) << id;
        return value;
    }
};

TEST_F(SpareAreasTest, BdReWithInnerAndOuterSpareAreasCountsReplacementsOutsideTheUserArea)
{
    sim::Medium medium;
    medium.structures[{1, 0x08}] = Definition(4096, 8192, 0);
    // User range: 0x100000 + 32 x 4096 up to 0x280000 + 15.
    medium.defectListBlocks.push_back(DefectList({
        {0, 0x50},      // replaced into the inner spare area: counted
        {7, 0x290000},  // beyond the user area: counted
        {1, 0x60},      // status 1 is never counted
        {0, 0x200000},  // inside the user area
        {8, 0x120000},  // inside too
    }));
    medium.structures[{1, 0x0A}] = SpareInformation(1000, 5000);
    uint32_t media = OpenBd(0x43, "BDW", medium);
    ASSERT_NE(media, 0u);
    EXPECT_EQ(Value(media, 46), 393216u);
    EXPECT_EQ(Value(media, 50), 64u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    ASSERT_EQ(optical->layers.size(), 1u);
    EXPECT_EQ(optical->layers[0].start, 0u);
    EXPECT_EQ(optical->layers[0].size, uint32_t(0x280000 + 15 - (0x100000 + 32 * 4096) + 1));
    // The figures are kept until the next refresh.
    drive_->ClearHistory();
    EXPECT_EQ(Value(media, 50), 64u);
    EXPECT_TRUE(drive_->Commands(0xAD).empty());
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpareAreasTest, BdRWithoutDefectManagementTakesTheSizeAndNoUse)
{
    sim::Medium medium;
    medium.structures[{1, 0x08}] = Definition(4096, 8192, 0);
    medium.structures[{1, 0x0A}] = SpareInformation(1000, 5000);
    medium.defectListBlocks.push_back(DefectList({{0, 0x50}}));
    uint32_t media = OpenBd(0x41, "BDR", medium, "SIMUL", "BD WRITER", false);
    ASSERT_NE(media, 0u);
    EXPECT_EQ(Value(media, 46), 393216u);
    EXPECT_EQ(Value(media, 50), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpareAreasTest, ADriveInTheTableIsAnsweredFromTheSpareAreaInformation)
{
    sim::Medium medium;
    medium.structures[{1, 0x0A}] = SpareInformation(1000, 5000);
    medium.defectListBlocks.push_back(DefectList({{0, 0x50}}));
    // Matched by the start of its product name; no disc definition: the allocated blocks.
    uint32_t media = OpenBd(0x43, "BDW", medium, "MATSHITA", "BD-MLT UJ-220X");
    ASSERT_NE(media, 0u);
    EXPECT_EQ(Value(media, 46), 5000u);
    EXPECT_EQ(Value(media, 50), 4000u);
    for (const sim::CommandRecord& c : drive_->Commands(0xAD))
        EXPECT_NE(c.cdb[7], 0x12) << "defect list read";
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpareAreasTest, CraftedDefectListsAreWalkedOnlyInsideTheAnswer)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> block;
        uint32_t used;
    };
    // A list claiming far more entries and bytes than it holds: only the received buffer is read;
    // its zero padding counts as replacements at address 0 (outside the user area).
    std::vector<uint8_t> huge = DefectList({{0, 0x50}}, 0xFFFFFFFF, 0xFFFF);
    huge[3] = 255;
    std::vector<uint8_t> noMarker = DefectList({{0, 0x50}, {0, 0x60}}, 2);
    std::vector<uint8_t> notDl = DefectList({{0, 0x50}});
    notDl[4] = 'X';
    const Case cases[] = {
        {"HugeCounts", huge, 32 * ((32772 - 68) / 8 - 1)},
        {"CountBoundsTheEntries", noMarker, 64},
        // Not a defect list: the spare area information answers.
        {"NotADefectList", notDl, 4000},
    };
    uint8_t target = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DriveConfig config = CdWriterConfig();
        config.profiles = {0x43, 0x08};
        config.currentProfile = 0x43;
        config.features[0x24] = sim::Feature{};
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = 0x200000;
        medium.structures[{1, 0}] = DiscInformation("BDW", {{0x20000, 0x50000}});
        medium.structures[{1, 0x08}] = Definition(4096, 8192, 0);
        medium.structures[{1, 0x0A}] = SpareInformation(389216, 5000);
        medium.defectListBlocks.push_back(c.block);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(config, medium, node, target++);
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t media = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
        EXPECT_EQ(Value(media, 50), c.used);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

} // namespace
} // namespace enginetest
