/*
 * Tests the SCSI layer against three kinds of bus: the one of the host the tests run on, a
 * substitute installed in its place, and a sysfs tree built in a temporary folder. The host tests
 * assert only what holds with or without drives attached. The tree test can check exact values
 * because it writes the attributes itself. The current bus is shared state behind CurrentScsiBus,
 * so the test that swaps it also puts the host bus back.
 */
#include "platform/ScsiPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "support/UniqueTempPath.h"

namespace {

// A bus without devices. Its Open refuses even /dev/null, which the host bus does open, so the
// answer shows which bus is in use.
class EmptyBus : public platform::ScsiBus
{
public:
    std::vector<platform::ScsiDeviceInfo> Scan() override { return {}; }
    std::unique_ptr<platform::ScsiPort> Open(const std::string&, bool) override { return nullptr; }
};

} // namespace

TEST(ScsiPort, HostScanListsOnlyOpticalAndTapeDrivesWithNodes)
{
    // On a host without such drives the loop body does not run and the test passes.
    for (const platform::ScsiDeviceInfo& info : platform::CurrentScsiBus().Scan()) {
        SCOPED_TRACE(info.node);
        // rfind with position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(info.node.rfind("/dev/", 0), 0u);
        EXPECT_NE(info.kind, platform::ScsiDeviceKind::Other);
        EXPECT_TRUE(info.inquiry.empty() || info.inquiry.size() == 36);
        EXPECT_GT(info.maxTransferLength, 0u);
    }
}

TEST(ScsiPort, OpeningFailsForAMissingNode)
{
    EXPECT_EQ(platform::CurrentScsiBus().Open("/dev/qs-no-such-node", false), nullptr);
}

TEST(ScsiPort, ANodeWithoutPassThroughRefusesTheRequest)
{
    // The node opens like any other device file, so the refusal has to come from Execute and not
    // from Open.
    auto port = platform::CurrentScsiBus().Open("/dev/null", false);
    ASSERT_NE(port, nullptr);
    uint8_t data[36] = {};
    platform::ScsiRequest request;
    // A six-byte INQUIRY; byte 4 is the allocation length and has to agree with the 36-byte
    // buffer.
    request.cdb[0] = 0x12;
    request.cdb[4] = sizeof(data);
    request.cdbLength = 6;
    request.direction = platform::ScsiDirection::In;
    request.data = data;
    request.dataLength = sizeof(data);
    request.timeoutMs = 1000;
    EXPECT_EQ(port->Execute(request), platform::ScsiResult::TransportError);
    EXPECT_NE(request.osError, 0);
}

TEST(ScsiPort, AnInstalledBusStandsInUntilNullRestoresTheHostBus)
{
    // Kept from before the swap and compared by address at the end: null must bring back this very
    // object.
    platform::ScsiBus& host = platform::CurrentScsiBus();
    auto bus = std::make_shared<EmptyBus>();
    platform::InstallScsiBus(bus);
    EXPECT_EQ(&platform::CurrentScsiBus(), bus.get());
    EXPECT_EQ(platform::CurrentScsiBus().Open("/dev/null", false), nullptr);
    platform::InstallScsiBus(nullptr);
    EXPECT_EQ(&platform::CurrentScsiBus(), &host);
}

namespace {

// Creates the parent folders first, because an ofstream does not create them and would fail
// without a word.
void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ScsiPort, SysfsScanFindsOpticalAndTapeDrivesAndTheirLimits)
{
    namespace fs = std::filesystem;
    fs::path root = testsupport::MakeUniqueTempFolder("qs_scsiport_sysfs");
    fs::path devices = root / "bus/scsi/devices";
    std::string inquiry(36, ' ');
    // Byte 0 of inquiry data holds the device type, and the vendor name starts at byte 8.
    // Replacing five spaces by five letters keeps the length at 36.
    inquiry[0] = 5;
    inquiry.replace(8, 5, "SIMUL");
    // The folder name reads host:channel:target:lun, hence host 1 and target 2 below.
    WriteFile(devices / "1:0:2:0/type", "5\n");
    WriteFile(devices / "1:0:2:0/inquiry", inquiry);
    WriteFile(devices / "1:0:2:0/block/sr0/queue/max_hw_sectors_kb", "128\n");
    WriteFile(devices / "1:0:2:0/block/sr0/queue/max_segments", "17\n");
    WriteFile(devices / "1:0:2:0/block/sr0/queue/dma_alignment", "511\n");
    fs::create_directories(devices / "1:0:2:0/scsi_generic/sg1");
    // The tape drive has a generic node but no block node, so its result must name /dev/sgqs9.
    WriteFile(devices / "3:0:0:0/type", "1\n");
    fs::create_directories(devices / "3:0:0:0/scsi_generic/sgqs9");
    // A disk, which the scan has to leave out: three devices go in, two come out.
    WriteFile(devices / "0:0:0:0/type", "0\n");
    fs::create_directories(devices / "0:0:0:0/block/sda");
    for (auto [link, target] : {std::pair{"class/scsi_generic/sg1", "1:0:2:0"},
                                {"class/scsi_generic/sgqs9", "3:0:0:0"},
                                {"class/scsi_generic/sg0", "0:0:0:0"},
                                {"class/block/sr0", "1:0:2:0"},
                                {"class/block/sda", "0:0:0:0"}}) {
        fs::create_directories(root / link);
        fs::create_directory_symlink(devices / target, root / link / "device");
    }
    WriteFile(root / "class/scsi_host/host1/this_id", "7\n");
    WriteFile(root / "class/scsi_host/host3/this_id", "-1\n");

    std::vector<platform::ScsiDeviceInfo> found = platform::ScanSysfs(root.string());
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // tree behind.
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 2u);
    const platform::ScsiDeviceInfo& optical = found[0];
    // This drive has both sr0 and sg1; the block node is the one reported.
    EXPECT_EQ(optical.node, "/dev/sr0");
    EXPECT_EQ(optical.kind, platform::ScsiDeviceKind::Optical);
    EXPECT_EQ(optical.host, 1);
    EXPECT_EQ(optical.target, 2);
    // The attribute counts kilobytes, the result bytes: 128 becomes 131072.
    EXPECT_EQ(optical.maxTransferLength, 128u * 1024);
    EXPECT_EQ(optical.maxSegments, 17u);
    EXPECT_EQ(optical.alignmentMask, 511u);
    EXPECT_EQ(optical.initiatorId, 7);
    ASSERT_EQ(optical.inquiry.size(), 36u);
    EXPECT_EQ(std::string(optical.inquiry.begin() + 8, optical.inquiry.begin() + 13), "SIMUL");
    const platform::ScsiDeviceInfo& tape = found[1];
    EXPECT_EQ(tape.node, "/dev/sgqs9");
    EXPECT_EQ(tape.kind, platform::ScsiDeviceKind::Tape);
    // The host's -1 comes out as 0xFF.
    EXPECT_EQ(tape.initiatorId, 0xFF);
    EXPECT_TRUE(tape.inquiry.empty()); // no inquiry attribute and no node to ask
}

TEST(ScsiPort, SysfsScanOfAMissingTreeIsEmpty)
{
    EXPECT_TRUE(platform::ScanSysfs("/nonexistent/qs-sysfs").empty());
}
