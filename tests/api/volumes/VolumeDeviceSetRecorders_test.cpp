// A volume written through a set of two simulated DVD+RW recorders of which one refuses its writes
// midway (a medium error): the flush fails with a status, the write stops there instead of going
// on to the other recorder alone, and once the drive takes writes again the next flush writes the
// whole volume to both discs, as xorriso reads them.
#include "HostTreeVolume.h"
#include "VolumeTestSupport.h"
#include "api/formats/RecorderVolumeTest.h"

#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCapacity = 2295104;
constexpr uint16_t kDvdPlusRw = 0x1A;

class DeviceSetRecorders : public RecorderVolumeTest
{
protected:
    void InsertDiscs()
    {
        for (uint8_t i = 0; i < 2; ++i) {
            sim::Medium medium = sim::BlankDisc(kDvdPlusRw, kCapacity);
            medium.recordable.formatted = kCapacity;
            drives[i] = AddDrive(sim::RecorderConfig({kDvdPlusRw, 0x08}, kDvdPlusRw), medium,
                                 "/dev/sr" + std::to_string(i), i);
        }
        OpenRecorderDevices(2);
    }

    // What xorriso lists of the files on the disc of drive `index`.
    std::string Listing(size_t index, uint32_t blocks)
    {
        const fs::path dump = folder / ("disc" + std::to_string(index) + ".img");
        EXPECT_TRUE(drives[index]->DumpImage(dump.string(), blocks));
        int status = 0;
        const std::string listing =
            voltest::RunTool("xorriso -indev '" + dump.string() + "' -find / -type f 2>&1", &status);
        EXPECT_EQ(status, 0) << listing;
        return listing;
    }

    std::shared_ptr<sim::SimulatedDrive> drives[2];
};

TEST_F(DeviceSetRecorders, ARecorderThatRefusesItsWritesFailsTheFlush)
{
    ASSERT_NO_FATAL_FAILURE(InsertDiscs());
    fs::create_directories(folder / "tree");
    std::ofstream(folder / "tree" / "big.bin", std::ios::binary) << voltest::Pattern(2000000, 9);
    std::ofstream(folder / "tree" / "new.txt") << "new volume\n";
    ASSERT_EQ(voltest::CreateHostTreeVolume(records[0], "SETREC", folder / "tree", volume), 0);
    ASSERT_EQ(QS_Volume_SetDevices(&volume, 0, 2, records, nullptr, nullptr), 0);

    // The second drive takes a few writes, then refuses every one after.
    sim::Fault refusal;
    refusal.opcode = 0x2A;
    refusal.skip = 4;
    refusal.count = sim::Fault::kForever;
    refusal.sense = {0x03, 0x0C, 0x00};
    drives[1]->InjectFault(refusal);
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    EXPECT_NE(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags), 0)
        << "the second recorder did not receive the volume";

    drives[1]->ClearFaults();
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags), 0) << "the flush once the drive writes";
    const uint32_t blocks = 2000000 / 2048 + 64;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string listing = Listing(i, blocks);
        EXPECT_NE(listing.find("big.bin"), std::string::npos) << listing;
        EXPECT_NE(listing.find("new.txt"), std::string::npos) << listing;
    }
}

} // namespace
