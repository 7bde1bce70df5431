// A bridge-session flush of a volume without UDF on a simulated DVD+RW that holds a UDF image made
// by mkudffs: the stale anchors of that image are cleared only once the new volume is on the disc.
// A write the drive refuses leaves the old image as it was (udfinfo still reads it); a flush that
// succeeds leaves no stale anchor at blocks 256 and 512, and the new ISO 9660 volume reads back.
#include "HostTreeVolume.h"
#include "VolumeTestSupport.h"
#include "api/formats/BridgeTestSupport.h"
#include "api/formats/RecorderVolumeTest.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCapacity = 2295104;
constexpr uint32_t kOldImageBlocks = 4096;

class BridgeSessionFailures : public RecorderVolumeTest
{
protected:
    // A formatted DVD+RW holding mkudffs's image at block 0 (anchors at 256 and its last block).
    void InsertUdfDisc()
    {
        const fs::path image = folder / "old.udf";
        const std::string command = "mkudffs --new-file --media-type=hd -b 2048 --label=OLDIMAGE '" +
                                    image.string() + "' " + std::to_string(kOldImageBlocks) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(image, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), uint64_t(kOldImageBlocks) * 2048);
        sim::Medium medium = sim::BlankDisc(0x1A, kCapacity);
        medium.recordable.formatted = kCapacity;
        for (uint32_t block = 0; block < kOldImageBlocks; ++block)
            medium.blocks[block] = std::vector<uint8_t>(bytes.begin() + block * 2048, bytes.begin() + (block + 1) * 2048);
        ASSERT_EQ(medium.blocks[256][0], 2) << "mkudffs puts an anchor at block 256";
        drive_ = AddDrive(sim::RecorderConfig({0x1A, 0x08}, 0x1A), medium);
        OpenRecorderDevices(1);
    }

    // A new ISO 9660 + Joliet volume over the disc, holding one small file.
    void CreateIsoVolume()
    {
        fs::create_directories(folder / "tree");
        std::ofstream(folder / "tree" / "new.txt") << "new volume\n";
        ASSERT_EQ(voltest::CreateHostTreeVolume(records[0], "NEWISO", folder / "tree", volume), 0);
    }

    std::string UdfinfoOfOldImage()
    {
        const fs::path dump = folder / "disc.img";
        EXPECT_TRUE(drive_->DumpImage(dump.string(), kOldImageBlocks));
        return bridgetest::Udfinfo(dump, folder);
    }

    bool BlockIsZero(uint32_t block) const
    {
        const auto it = drive_->medium.blocks.find(block);
        if (it == drive_->medium.blocks.end())
            return true;
        for (uint8_t byte : it->second)
            if (byte != 0)
                return false;
        return true;
    }
};

TEST_F(BridgeSessionFailures, ARefusedVolumeWriteLeavesTheOldImageReadable)
{
    ASSERT_NO_FATAL_FAILURE(InsertUdfDisc());
    ASSERT_NO_FATAL_FAILURE(CreateIsoVolume());
    const std::vector<uint8_t> anchor = drive_->medium.blocks[256];
    // The drive takes writes past the new volume's area and refuses every one inside it, so the
    // volume itself never reaches the disc.
    int refused = 0;
    drive_->SetHandler(0x2A, [&refused](sim::SimulatedDrive& drive, const sim::CommandRecord& command) {
        const uint32_t lba = uint32_t(command.cdb[2]) << 24 | uint32_t(command.cdb[3]) << 16 |
                             uint32_t(command.cdb[4]) << 8 | command.cdb[5];
        if (lba < 256) {
            ++refused;
            return sim::Reply::Fail(3, 0x0C, 0x00);
        }
        for (size_t at = 0; at + 2048 <= command.dataOut.size(); at += 2048)
            drive.medium.blocks[lba + uint32_t(at / 2048)] =
                std::vector<uint8_t>(command.dataOut.begin() + at, command.dataOut.begin() + at + 2048);
        return sim::Reply{};
    });
    uint32_t closeMode = 2;
    EXPECT_NE(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(drive_->medium.blocks[256], anchor) << "the old image's anchor survives a failed flush";
    EXPECT_FALSE(BlockIsZero(kOldImageBlocks - 1));
    const std::string info = UdfinfoOfOldImage();
    EXPECT_NE(info.find("label=OLDIMAGE"), std::string::npos) << info;
}

TEST_F(BridgeSessionFailures, AWrittenVolumeLeavesNoStaleAnchor)
{
    ASSERT_NO_FATAL_FAILURE(InsertUdfDisc());
    ASSERT_NO_FATAL_FAILURE(CreateIsoVolume());
    uint32_t closeMode = 2;
    ASSERT_EQ(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
    EXPECT_TRUE(BlockIsZero(256));
    EXPECT_TRUE(BlockIsZero(512));
    const fs::path dump = folder / "disc.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), kOldImageBlocks));
    int status = 0;
    const std::string listing =
        voltest::RunTool("xorriso -indev '" + dump.string() + "' -find / -type f 2>&1", &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("new.txt"), std::string::npos) << listing;
}

} // namespace
