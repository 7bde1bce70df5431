// The bridge-session flush through the C interface on a simulated DVD-R whose first session is a
// UDF file system made by mkudffs for DVD-R: the volume goes on as a new session, the anchor and the
// virtual-allocation-table File Entry of the first session follow it, and the session is closed;
// udfinfo, reading the disc up to that File Entry, finds the first session's file system, whether
// the new session's volume was mounted from the first session or created anew over it (xorriso then
// reads the new session's files). A write the drive refuses stops the flush with a status before any
// record or close.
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
        // Sized for the whole disc, as on a real DVD-R: the partition reaches the blocks the copied
        // records go to.
        const std::string command = "mkudffs --new-file --media-type=dvdr -r 1.50 -b 2048 '" +
                                    image.string() + "' " + std::to_string(kCapacity) + " >/dev/null 2>&1";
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
        ASSERT_NO_FATAL_FAILURE(AddTree());
    }

    // A new volume of the given file systems over the first session, with the tree added.
    void CreateNewVolume(uint32_t fileSystems)
    {
        uint32_t found = 0;
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&record, &found, nullptr, nullptr, &volume), 0);
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "SECOND";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(AddTree());
    }

    void AddTree()
    {
        const std::string tree = (folder / "tree").string();
        const std::string slash = "/";
        QS_String root = Text(slash);
        QS_String host = Text(tree);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
    }

    // Flushes the volume as a bridge session closing it, and checks the records behind it on the
    // disc written to `dump`: the anchor at V - 256 ending a 32-block packet (a volume without UDF
    // leaves a zero block there), the File Entry at V, the last recorded block; udfinfo finds the
    // first session's file system through them and takes the copied VAT without a complaint about it.
    void FlushAndCheckRecords(const fs::path& dump, bool anchorCopied = true)
    {
        uint32_t closeMode = 2;
        ASSERT_EQ(QS_Volume_FlushAndCloseBridgeSession(&volume, nullptr, nullptr, &closeMode), 0);
        ASSERT_FALSE(Only({"CLOSE"}).empty()) << "the session is closed";
        ASSERT_GE(drive_->medium.recordable.tracks.size(), 2u);
        const uint32_t fileEntry = drive_->RecordedEnd() - 1;
        ASSERT_TRUE(drive_->DumpImage(dump.string(), fileEntry + 1));
        std::ifstream in(dump, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint64_t anchor = uint64_t(fileEntry - 256) * 2048;
        ASSERT_GE(bytes.size(), uint64_t(fileEntry + 1) * 2048);
        EXPECT_EQ(bytes[anchor], anchorCopied ? 2 : 0);
        EXPECT_EQ(Le32(bytes, anchor + 12), anchorCopied ? fileEntry - 256 : 0);
        EXPECT_EQ(bytes[uint64_t(fileEntry) * 2048], 261 & 0xFF);
        EXPECT_EQ((fileEntry - 256 + 1) % 32, 0u) << "the anchor ends a 32-block packet";
        const std::string info = bridgetest::Udfinfo(dump, folder);
        EXPECT_NE(info.find("label=LinuxUDF"), std::string::npos) << info;
        EXPECT_NE(info.find("vatblock=" + std::to_string(fileEntry)), std::string::npos) << info;
        EXPECT_NE(info.find("integrity=closed"), std::string::npos) << info;
        EXPECT_EQ(info.find("Virtual Allocation Table"), std::string::npos) << info;
        EXPECT_EQ(info.find("inconsistent"), std::string::npos) << info;
    }

    QS_StorageDevice& record = records[0];
    uint32_t sessionBlocks = 0;
};

TEST_F(BridgeSessionOnRecorder, TheFirstSessionsRecordsFollowTheNewSession)
{
    ASSERT_NO_FATAL_FAILURE(InsertFirstSession());
    ASSERT_NO_FATAL_FAILURE(CreateVolume());
    ASSERT_NO_FATAL_FAILURE(FlushAndCheckRecords(folder / "disc.img"));
}

// A volume created anew over the first session has no partition of that session, and its own is
// placed only when it is planned; the copied VAT must still count from the first session's
// partition, or a reader refuses it. The new session's ISO 9660 tree is read from its own start.
class BridgeSessionOfCreatedVolume : public BridgeSessionOnRecorder,
                                     public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(BridgeSessionOfCreatedVolume, KeepsTheFirstSessionsVatReadable)
{
    ASSERT_NO_FATAL_FAILURE(InsertFirstSession());
    ASSERT_NO_FATAL_FAILURE(CreateNewVolume(GetParam()));
    const fs::path dump = folder / "created.img";
    ASSERT_NO_FATAL_FAILURE(FlushAndCheckRecords(dump, (GetParam() & 0x400) != 0));

    const uint32_t second = drive_->medium.recordable.tracks[1].start;
    EXPECT_EQ(second, sessionBlocks);
    const fs::path out = folder / "out";
    const std::string extract = "xorriso -osirrox on -indev '" + dump.string() + "' -load sbsector " +
                                std::to_string(second) + " -extract / '" + out.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
    for (const char* name : {"readme.txt", "docs/data.bin"}) {
        std::ifstream original(folder / "tree" / name, std::ios::binary);
        std::ifstream extracted(out / name, std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        const std::string got((std::istreambuf_iterator<char>(extracted)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(want.empty()) << name;
        EXPECT_EQ(got, want) << name;
    }
}

// ISO 9660 with Joliet, and the same with UDF beside it (a bridge volume of its own).
INSTANTIATE_TEST_SUITE_P(FileSystems, BridgeSessionOfCreatedVolume, ::testing::Values(0x22u, 0x422u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0x22u ? std::string("Joliet") : std::string("JolietAndUdf");
                         });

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
