// The bridge-session flush through the C interface on a simulated DVD-R whose first session is a
// UDF file system made by mkudffs for DVD-R: the volume goes on as a new session, the anchor and the
// virtual-allocation-table File Entry of the first session follow it, and the session is closed;
// udfinfo, reading the disc up to that File Entry, finds the first session's file system. A write
// the drive refuses stops the flush with a status before any record or close.
#include "BridgeTestSupport.h"
#include "RecorderVolumeTest.h"
#include "api/BridgeSession.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCapacity = 2298496;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
}

using bridgetest::Le32;

class BridgeSessionOnRecorder : public RecorderVolumeTest
{
protected:
    void SetUp() override
    {
        RecorderVolumeTest::SetUp();
        fs::create_directories(folder / "tree" / "docs");
        std::ofstream(folder / "tree" / "readme.txt") << "second session\n";
        std::ofstream(folder / "tree" / "docs" / "data.bin", std::ios::binary) << std::string(5000, 'd');
    }

    // A DVD-R holding one closed session: mkudffs's DVD-R file system, its VAT at the last block.
    void InsertFirstSession()
    {
        const fs::path image = folder / "first.udf";
        const std::string command =
            "mkudffs --new-file --media-type=dvdr -r 1.50 -b 2048 '" + image.string() + "' 1000 >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(image, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size() % 2048, 0u);
        sessionBlocks = static_cast<uint32_t>(bytes.size() / 2048);

        sim::Medium medium = sim::BlankDisc(0x11, kCapacity);
        for (uint32_t block = 0; block < sessionBlocks; ++block)
            medium.blocks[block] = std::vector<uint8_t>(bytes.begin() + block * 2048, bytes.begin() + (block + 1) * 2048);
        sim::Medium::Recordable::Track track;
        track.start = 0;
        track.size = sessionBlocks;
        track.nwa = sessionBlocks;
        track.session = 1;
        track.closed = true;
        medium.recordable.tracks = {track};
        medium.recordable.discStatus = 1;
        medium.recordable.openSession = 2;
        medium.recordable.nextSessionStart = sessionBlocks;
        drive_ = AddDrive(sim::RecorderConfig({0x11, 0x08}, 0x11), medium);
        StartEngine();
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    }

    // The disc's UDF volume mounted for writing, with the tree added.
    void CreateVolume()
    {
        uint32_t found = 0;
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&record, &found, nullptr, nullptr, &volume), 0);
        EXPECT_NE(found & 0x800, 0u) << std::hex << found;
        uint32_t access = QS_VolumeAccess_Mode2;
        ASSERT_EQ(QS_Volume_Mount(&volume, &access, nullptr, nullptr), 0);
        const std::string tree = (folder / "tree").string();
        const std::string slash = "/";
        QS_String root = Text(slash);
        QS_String host = Text(tree);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
    }

    QS_StorageDevice& record = records[0];
    uint32_t sessionBlocks = 0;
};

TEST_F(BridgeSessionOnRecorder, TheFirstSessionsRecordsFollowTheNewSession)
{
    ASSERT_NO_FATAL_FAILURE(InsertFirstSession());
    ASSERT_NO_FATAL_FAILURE(CreateVolume());
    uint32_t closeMode = 2;
    ASSERT_EQ(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
    const std::vector<std::string> closes = Only({"CLOSE"});
    ASSERT_FALSE(closes.empty()) << "the session is closed";

    // The records sit behind the volume's last written block, as the placement rule puts them.
    const sim::Medium::Recordable& r = drive_->medium.recordable;
    ASSERT_GE(r.tracks.size(), 2u);
    const uint32_t fileEntry = drive_->RecordedEnd() - 1;
    const fs::path dump = folder / "disc.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), fileEntry + 1));
    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t anchor = uint64_t(fileEntry - 256) * 2048;
    ASSERT_GE(bytes.size(), uint64_t(fileEntry + 1) * 2048);
    EXPECT_EQ(bytes[anchor], 2);
    EXPECT_EQ(Le32(bytes, anchor + 12), fileEntry - 256);
    EXPECT_EQ(bytes[uint64_t(fileEntry) * 2048], 261 & 0xFF);
    EXPECT_EQ((fileEntry - 256 + 1) % 32, 0u) << "the anchor ends a 32-block packet";
    const std::string info = bridgetest::Udfinfo(dump, folder);
    EXPECT_NE(info.find("label=LinuxUDF"), std::string::npos) << info;
    EXPECT_NE(info.find("vatblock=" + std::to_string(fileEntry)), std::string::npos) << info;
}

TEST_F(BridgeSessionOnRecorder, ARefusedWriteStopsTheFlushBeforeRecordsAndClose)
{
    ASSERT_NO_FATAL_FAILURE(InsertFirstSession());
    ASSERT_NO_FATAL_FAILURE(CreateVolume());
    // The drive refuses every write from the third on with a write error.
    int writes = 0;
    drive_->SetHandler(0x2A, [&writes](sim::SimulatedDrive&, const sim::CommandRecord&) {
        return ++writes <= 2 ? sim::Reply{} : sim::Reply::Fail(3, 0x0C, 0x00);
    });
    uint32_t closeMode = 2;
    EXPECT_NE(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
    EXPECT_GT(writes, 2);
    EXPECT_TRUE(Only({"CLOSE"}).empty()) << "no session is closed over a failed write";
    EXPECT_EQ(drive_->medium.recordable.discStatus, 1);
}

} // namespace
