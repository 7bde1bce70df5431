// Mount Rainier discs recognised at every refresh: a CD-RW of one fixed-packet track whose
// information block lists its defect tables, a CD-RW in a drive that reads but does not write
// the format, and DVD+RW told from a plain one by its format capacities.
#include "OpticalFixture.h"

#include "engine/MediaCalls.h"
#include "engine/commands/CommandSupport.h"

namespace enginetest {
namespace {

constexpr uint32_t kInformationBlock = (99 * 60 + 59) * 75 + 41 - 150;
constexpr uint32_t kTableOffset = 598576;

void Put24(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 16);
    b[at + 1] = uint8_t(v >> 8);
    b[at + 2] = uint8_t(v);
}

// A defect table block: number, entry count, and `live` entries with status 0 and a replacement
// followed by one entry of status 1 and one without a replacement (both not in use).
std::vector<uint8_t> DefectTable(uint8_t number, uint16_t entries, uint32_t live)
{
    std::vector<uint8_t> b(2048, 0);
    std::memcpy(b.data(), "MDT", 3);
    b[3] = number;
    b[8] = uint8_t(entries >> 8);
    b[9] = uint8_t(entries);
    for (uint32_t e = 0; e < live + 2; ++e) {
        size_t at = 32 + size_t(e) * 6;
        if (at + 6 > b.size())
            break;
        b[at] = e == live ? 0x10 : 0x00;
        Put24(b, at + 3, e == live + 1 ? 0 : 0x100 + e);
    }
    return b;
}

// A CD-RW of one fixed-packet track; the information block names tables at blocks 1000 and
// 2000 of the MSF space, the second of them listed past 337 entries.
sim::Medium MrwCdRw()
{
    sim::Medium medium;
    medium.present = true;
    sim::CdTrack t;
    t.start = 150;
    t.length = 4000;
    t.pregap = 150;
    t.packetType = 0x91;
    t.packetSize = 32;
    medium.cdTracks = {t};
    medium.blockCount = 4150;
    medium.discInformation = {0, 32, 0x1E, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> info(2048, 0);
    std::memcpy(info.data(), "MIP", 3);
    info[31] = 3;
    Put24(info, 32, kTableOffset + 1000 + 150);
    Put24(info, 35, 0xFFFFF); // no table there
    Put24(info, 38, kTableOffset + 2000 + 150);
    medium.blocks[kInformationBlock] = info;
    medium.blocks[1003] = DefectTable(0, 3, 1);
    medium.blocks[1005] = DefectTable(0, 9, 9); // the same table again: counted once
    medium.blocks[2001] = DefectTable(1, 400, 340);
    return medium;
}

sim::Feature MrwFeature(bool writes, bool current)
{
    return sim::Feature{1, false, current, {uint8_t(writes ? 1 : 0), 0, 0, 0}};
}

class MountRainierTest : public OpticalReadTest
{
protected:
    Optical* Open(sim::DriveConfig config, sim::Medium medium, uint32_t* handle)
    {
        drive_ = AddDrive(std::move(config), std::move(medium));
        return StartAndOpenRecognised(handle);
    }
};

TEST_F(MountRainierTest, ACdRwCountsEachDefectTableOnceWithinItsBlock)
{
    sim::DriveConfig config = CdWriterConfig();
    config.features[0x28] = MrwFeature(true, true);
    config.modePages[0x03] = {0x03, 0x06, 0, 0, 0, 0, 0, 0};
    uint32_t handle = 0;
    Optical* media = Open(config, MrwCdRw(), &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaType, 0x4u);
    ASSERT_EQ(media->tracks.size(), 1u);
    EXPECT_EQ(media->tracks[0].writeType, WriteType::FixedPackets);
    EXPECT_EQ(media->defectManagement, 2u);
    EXPECT_EQ(media->formatState, 3u);
    EXPECT_EQ(media->mediaFlags2 & 1, 1u);
    EXPECT_EQ(media->mediaValue1, 2u);
    // Tables 0 and 1: 3 + 400 entries; in use the live entries inside the 2048-byte blocks, 1 of
    // table 0 and 336 of table 1 (its entry 337 would end 6 bytes past the block).
    EXPECT_EQ(media->spareSize, 403u);
    EXPECT_EQ(media->spareUsed, 1u + 336u);
    EXPECT_EQ(media->spareInformationLoaded, 1u);
    // The address space the drive already uses is kept.
    for (const sim::CommandRecord& s : drive_->Commands(0x55))
        EXPECT_FALSE(s.dataOut.size() > 8 && (s.dataOut[8] & 0x3F) == 3);
    // Clients see two address spaces and may choose the other one, which the drive is told.
    uint32_t spaces = 0;
    ASSERT_EQ(Engine::GetMediaProperty(handle, 1, 4, &spaces, nullptr), 0u);
    EXPECT_EQ(spaces, 2u);
    const uint32_t other = 1;
    drive_->ClearHistory();
    EXPECT_EQ(Engine::SetMediaProperty(handle, 2, 4, &other), 0u);
    std::vector<sim::CommandRecord> selects = drive_->Commands(0x55);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].dataOut[8 + 3], 1);
    const uint32_t none = 2;
    EXPECT_EQ(Engine::SetMediaProperty(handle, 2, 4, &none), QorStatus::InvalidParameter);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(MountRainierTest, ADriveThatOnlyReadsTheFormatLeavesTheDiscUnwritable)
{
    sim::DriveConfig config = CdWriterConfig();
    config.features[0x28] = MrwFeature(false, true);
    uint32_t handle = 0;
    Optical* media = Open(config, MrwCdRw(), &handle);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->tracks.size(), 1u);
    EXPECT_EQ(media->defectManagement, 2u);
    EXPECT_EQ(media->mediaFlags & MediaFlag::Writable, 0u);
    EXPECT_EQ(media->tracks[0].flags & 0x2, 0u);
    EXPECT_EQ(media->mediaFlags2 & 1, 0u);
    EXPECT_EQ(media->mediaValue1, 1u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(MountRainierTest, PlainMediaGetOneAddressSpace)
{
    sim::DriveConfig config = CdWriterConfig();
    config.features[0x28] = MrwFeature(true, true);
    sim::Medium medium = MrwCdRw();
    medium.cdTracks[0].packetType = 0; // a track written at once: no Mount Rainier disc
    uint32_t handle = 0;
    Optical* media = Open(config, medium, &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_NE(media->defectManagement, 2u);
    EXPECT_EQ(media->mediaValue1, 1u);
    EXPECT_EQ(media->mediaValue2, 0u);
    EXPECT_TRUE(drive_->Commands(0xB9).empty());
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(MountRainierTest, AWriterOfTheFormatWithADiscNotInItLeavesThePlainDisc)
{
    sim::DriveConfig config = CdWriterConfig();
    config.features[0x28] = MrwFeature(true, false);
    uint32_t handle = 0;
    Optical* media = Open(config, MrwCdRw(), &handle);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->tracks.size(), 1u);
    EXPECT_NE(media->defectManagement, 2u);
    EXPECT_NE(media->formatState, 3u);
    EXPECT_EQ(media->mediaValue1, 1u);
    EXPECT_EQ(media->spareSize, 0u);
    EXPECT_TRUE(drive_->Commands(0xB9).empty());
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

// A formatted DVD+RW whose format capacities list a type 0x26 descriptor of `mrwBlocks`.
TEST_F(MountRainierTest, ADvdPlusRwIsMountRainierUnlessItsPlainFormatIsItsSize)
{
    struct Case
    {
        const char* name;
        bool sameSize;
        uint32_t defectManagement;
        uint32_t addressSpaces;
    };
    const Case cases[] = {{"PlainFormatOfItsSize", true, 0, 1}, {"MountRainier", false, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        sim::DriveConfig config = sim::RecorderConfig({0x1A}, 0x1A);
        config.features[0x28] = MrwFeature(true, true);
        config.modePages[0x03] = {0x03, 0x06, 0, 1, 0, 0, 0, 0};
        sim::Medium medium = sim::BlankDisc(0x1A, 200000);
        medium.recordable.formatted = 200000;
        uint32_t handle = 0;
        drive_ = AddDrive(config, medium);
        uint32_t blocks = c.sameSize ? 200000 : 199000;
        drive_->SetHandler(0x23, [blocks](sim::SimulatedDrive&, const sim::CommandRecord&) {
            std::vector<uint8_t> a(4 + 16, 0);
            a[3] = 16;
            uint32_t capacity = 200000;
            for (int i = 0; i < 4; ++i) {
                a[4 + size_t(i)] = uint8_t(capacity >> (24 - 8 * i));
                a[12 + size_t(i)] = uint8_t(blocks >> (24 - 8 * i));
            }
            a[8] = 2;
            a[16] = 0x98;
            return sim::Reply{a, {}};
        });
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->mediaType, 0x400u);
        ASSERT_EQ(media->tracks.size(), 1u);
        EXPECT_EQ(media->tracks[0].extentLength[0], 200000u);
        EXPECT_EQ(media->formatCount, 2u);
        EXPECT_EQ(media->formatKinds[1], 3u);
        EXPECT_EQ(media->defectManagement, c.defectManagement);
        EXPECT_EQ(media->mediaValue1, c.addressSpaces);
        // On a Mount Rainier disc the drive is put into the engine's address space.
        bool selected = false;
        for (const sim::CommandRecord& s : drive_->Commands(0x55))
            if (s.dataOut.size() >= 12 && (s.dataOut[8] & 0x3F) == 3 && s.dataOut[11] == 0)
                selected = true;
        EXPECT_EQ(selected, !c.sameSize);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

} // namespace
} // namespace enginetest
