// The simulated drive itself: what later tests rely on it to answer, and its faults.
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::ScsiDirection;
using platform::ScsiResult;

struct Answer
{
    ScsiResult result;
    uint8_t status;
    uint8_t key, asc, ascq;
    std::vector<uint8_t> data;
};

Answer Send(sim::SimulatedDrive& drive, std::vector<uint8_t> cdb, uint32_t length = 0,
            ScsiDirection direction = ScsiDirection::In, std::vector<uint8_t> out = {})
{
    platform::ScsiRequest request;
    std::memcpy(request.cdb, cdb.data(), cdb.size());
    request.cdbLength = uint8_t(cdb.size());
    std::vector<uint8_t> buffer = direction == ScsiDirection::Out ? out : std::vector<uint8_t>(length, 0xEE);
    request.direction = length == 0 && out.empty() ? ScsiDirection::None : direction;
    request.data = buffer.empty() ? nullptr : buffer.data();
    request.dataLength = uint32_t(buffer.size());
    ScsiResult result = drive.Execute(request);
    const size_t kept = request.residual < buffer.size() ? buffer.size() - request.residual : 0;
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(kept), buffer.end());
    return {
        result, request.scsiStatus, uint8_t(request.sense[2] & 0x0F), request.sense[12], request.sense[13],
        buffer};
}

std::shared_ptr<sim::SimulatedDrive> DvdWriter()
{
    sim::DriveConfig config;
    config.profiles = {0x10, 0x11, 0x1B};
    config.currentProfile = 0x11;
    config.features[0x1F] = sim::Feature{1, false, true, {0, 0, 1, 0}};
    config.features[0x2B] = sim::Feature{0, false, false, {1, 0, 0, 0}};
    config.modePages[0x2A] = sim::CapabilitiesPage(8000, 4000, 2048);
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 1000;
    return std::make_shared<sim::SimulatedDrive>(config, medium);
}

TEST(SimulatedDrive, GetConfigurationListsFeaturesByRequestType)
{
    auto writer = DvdWriter();
    sim::SimulatedDrive& drive = *writer;
    Answer all = Send(drive, {0x46, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0}, 2048);
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(all.data[6] << 8 | all.data[7], 0x11); // current profile
    EXPECT_EQ(all.data[3], all.data.size() - 4);
    EXPECT_EQ(all.data[8] << 8 | all.data[9], 0x0000);
    EXPECT_EQ(all.data[11], 12);           // three profile descriptors
    EXPECT_EQ(all.data[8 + 4 + 4 + 2], 1); // profile 11h is current

    Answer current = Send(drive, {0x46, 1, 0, 0x10, 0, 0, 0, 0x08, 0x00, 0}, 2048);
    ASSERT_EQ(current.data.size(), 8u + 8u); // only 1Fh: 2Bh is not current
    EXPECT_EQ(current.data[9], 0x1F);

    Answer one = Send(drive, {0x46, 2, 0, 0x2B, 0, 0, 0, 0x08, 0x00, 0}, 2048);
    ASSERT_EQ(one.data.size(), 16u);
    EXPECT_EQ(one.data[9], 0x2B);
    EXPECT_EQ(one.data[12], 1);

    Answer cut = Send(drive, {0x46, 0, 0, 0, 0, 0, 0, 0, 10, 0}, 10);
    EXPECT_EQ(cut.data.size(), 10u); // the data length still tells the whole size
    EXPECT_EQ(cut.data[3], all.data[3]);
}

TEST(SimulatedDrive, ModePagesCanBeSelectedAndSensed)
{
    auto writer = DvdWriter();
    sim::SimulatedDrive& drive = *writer;
    std::vector<uint8_t> page05 = {0x05, 0x06, 0x41, 0x04, 0, 0, 0, 0};
    std::vector<uint8_t> list = {0, 0, 0, 0, 0, 0, 0, 0};
    list.insert(list.end(), page05.begin(), page05.end());
    EXPECT_EQ(
        Send(drive, {0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}, 0, ScsiDirection::Out, list)
            .status,
        0);
    Answer sensed = Send(drive, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 100, 0}, 100);
    ASSERT_EQ(sensed.data.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(sensed.data.begin() + 8, sensed.data.end()), page05);

    Answer six = Send(drive, {0x1A, 0, 0x2A, 0, 100, 0}, 100);
    EXPECT_EQ(six.data.size(), 4u + 30u);
    EXPECT_EQ(six.data[4], 0x2A);

    Answer missing = Send(drive, {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.key, 5);
    EXPECT_EQ(missing.asc, 0x24);
}

TEST(SimulatedDrive, MediumStateDecidesReadinessAndTheTray)
{
    auto writer = DvdWriter();
    sim::SimulatedDrive& drive = *writer;
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).status, 0);
    Answer capacity = Send(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(capacity.data, (std::vector<uint8_t>{0, 0, 0x03, 0xE7, 0, 0, 0x08, 0}));

    EXPECT_EQ(Send(drive, {0x1E, 0, 0, 0, 1, 0}).status, 0);
    Answer refused = Send(drive, {0x1B, 0, 0, 0, 2, 0});
    EXPECT_EQ(refused.asc, 0x53);
    EXPECT_FALSE(drive.medium.trayOpen);
    Send(drive, {0x1E, 0, 0, 0, 0, 0});
    EXPECT_EQ(Send(drive, {0x1B, 0, 0, 0, 2, 0}).status, 0);
    EXPECT_TRUE(drive.medium.trayOpen);
    Answer notReady = Send(drive, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(notReady.key, 2);
    EXPECT_EQ(notReady.asc, 0x3A);
    Answer sense = Send(drive, {0x03, 0, 0, 0, 18, 0}, 18);
    EXPECT_EQ(sense.data[12], 0x3A);
    Send(drive, {0x1B, 0, 0, 0, 3, 0});
    EXPECT_FALSE(drive.medium.trayOpen);

    // The last block reads; a transfer reaching one block past the end, or a cut CDB, is refused.
    EXPECT_EQ(Send(drive, {0x28, 0, 0, 0, 0x03, 0xE7, 0, 0, 1, 0}, 2048).status, 0);
    Answer outside = Send(drive, {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(outside.asc, 0x21);
    Answer crossing = Send(drive, {0x28, 0, 0, 0, 0x03, 0xE7, 0, 0, 2, 0}, 4096);
    EXPECT_EQ(crossing.asc, 0x21);
    Answer cut = Send(drive, {0x28, 0, 0, 0, 0x03, 0xE7}, 2048);
    EXPECT_EQ(cut.key, 5);
    EXPECT_EQ(cut.asc, 0x24);
}

TEST(SimulatedDrive, FaultsHitMatchingCommandsAsOftenAsAsked)
{
    auto writer = DvdWriter();
    sim::SimulatedDrive& drive = *writer;
    drive.InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x00, 2, {6, 0x28, 0}});
    EXPECT_EQ(Send(drive, {0x12, 0, 0, 0, 36, 0}, 36).status, 0); // another opcode passes
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).asc, 0x28);
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).asc, 0x28);
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).status, 0);

    drive.InjectFault(sim::Fault{sim::FaultKind::Timeout, std::nullopt, 1, {}});
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).result, ScsiResult::Timeout);
    drive.InjectFault(sim::Fault{sim::FaultKind::TransportError, std::nullopt, 1, {}});
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).result, ScsiResult::TransportError);
    drive.InjectFault(sim::Fault{sim::FaultKind::Vanish, std::nullopt, 1, {}});
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).result, ScsiResult::DeviceGone);
    EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).result, ScsiResult::DeviceGone);
    EXPECT_TRUE(drive.Vanished());
    EXPECT_EQ(Send(drive, {0xAB, 0, 0, 0, 0, 0}, 0).result, ScsiResult::DeviceGone);
    EXPECT_EQ(drive.History().size(), 7u); // commands after vanishing never reached the model
}

TEST(SimulatedDrive, UnknownCommandsAreRefusedAndHandlersAddNewOnes)
{
    auto writer = DvdWriter();
    sim::SimulatedDrive& drive = *writer;
    Answer unknown = Send(drive, {0xED, 0x11, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8);
    EXPECT_EQ(unknown.key, 5);
    EXPECT_EQ(unknown.asc, 0x20);
    drive.SetFixedReply(0xED, {0, 6, 0, 0, 0x12, 0x34, 0, 0});
    EXPECT_EQ(Send(drive, {0xED, 0x11, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8).data[4], 0x12);
    drive.SetHandler(0x2A, [](sim::SimulatedDrive& d, const sim::CommandRecord& c) {
        d.medium.blocks[c.cdb[5]] = c.dataOut;
        return sim::Reply{};
    });
    std::vector<uint8_t> block(2048, 7);
    EXPECT_EQ(Send(drive, {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 0, ScsiDirection::Out, block).status, 0);
    EXPECT_EQ(Send(drive, {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 2048).data, block);
}

TEST(SimulatedBus, ExclusiveOpensExcludeEachOtherOnly)
{
    sim::SimulatedBus bus;
    bus.AddDrive("/dev/sr0", DvdWriter());
    auto exclusive = bus.Open("/dev/sr0", true);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_EQ(bus.Open("/dev/sr0", true), nullptr);
    auto plain = bus.Open("/dev/sr0", false);
    EXPECT_NE(plain, nullptr);
    EXPECT_TRUE(bus.HeldExclusively("/dev/sr0"));
    exclusive.reset();
    EXPECT_FALSE(bus.HeldExclusively("/dev/sr0"));
    EXPECT_EQ(bus.OpenCount("/dev/sr0"), 1u);
    EXPECT_EQ(bus.Open("/dev/sr1", false), nullptr);

    auto found = bus.Scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].inquiry.size(), 36u);
    EXPECT_EQ(found[0].inquiry[0], 5);
}

} // namespace
