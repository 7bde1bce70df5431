// The shared tests and operations that look at a write target or a volume context: whether a UDF
// choice fits the target, the track reservation on a recorder, the checks of a prepare or flush
// request, the track-list refresh and the free-block count.

#include "BridgeTestSupport.h"
#include "Planners/FormatTarget.h"
#include "api/BridgeSession.h"
#include "api/DeviceSet.h"
#include "api/FormatType.h"
#include "api/VolumeContext.h"
#include "filesystem/FileSystemStartup.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "core/TovinException.h"
#include "streams/StreamVolume.h"
#include "streams/rt_stream.h"
#include "support/FakeMediaStream.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <memory>
#include <string>
#include <vector>

namespace {

// A media stream whose track reservation answers as told and is recorded.
class ReservingStream : public FakeMediaStream
{
public:
    bool ReserveTrack(uint32_t size, uint32_t reservation) override
    {
        calls.push_back("T" + std::to_string(size) + "," + std::to_string(reservation));
        return reserveResult;
    }
    int32_t Flush() override
    {
        calls.push_back("flush");
        status = flushResult;
        return flushResult;
    }
    bool reserveResult = true;
    int32_t flushResult = 0;
};

class TestTarget : public FormatTarget
{
public:
    uint32_t GetTargetKind() override { return kind; }
    CountedPtr<rt_stream> GetOutputStream() override { return output; }
    uint32_t GetLayerCount() override { return 1; }
    uint32_t GetLayerStart(uint32_t) override { return kNoLayerStart; }
    uint32_t GetTargetCapacity() override { return capacity; }
    StreamFS::TrackList* GetTrackList() override { return &tracks; }
    bool IsMediaReady() override { return true; }
    uint32_t GetMediaType() override { return mediaType; }
    bool IsWritable() override { return writable; }
    bool IsOverwriteMedia() override { return overwrite; }
    bool IsBlank() override { return blank; }
    bool HasMediaProperty29() override { return true; }
    int32_t PositionAtStart() override { return 0; }
    int32_t CloseTrackOrSession(uint32_t) override { return 0; }

    uint32_t kind = kTargetRecorder;
    CountedPtr<rt_stream> output;
    uint32_t capacity = 100000;
    StreamFS::TrackList tracks;
    uint32_t mediaType = 4;
    bool writable = true;
    bool overwrite = false;
    bool blank = true;
};

StreamFS::TrackRecord Track(uint32_t kind, uint32_t flags, uint32_t nextWritable)
{
    StreamFS::TrackRecord track;
    track.trackNumber = 1;
    track.session = 1;
    track.size = 1000;
    track.kind = kind;
    track.flags = flags;
    track.nextWritableAddress = nextWritable;
    track.mediaValueC = 1;
    track.fragmentStarts = {0};
    track.fragmentLengths = {1000};
    return track;
}

TEST(TargetTestsTest, HighDensityChoiceOnATarget)
{
    struct Case
    {
        const char* what;
        uint32_t trackKind;
        uint32_t mediaType;
        bool blank;
        bool writable;
        bool overwrite;
        uint32_t fileSystems;
        bool accepted;
    };
    const Case cases[] = {
        {"UDF 1.50 on a ready DVD+R", 2, 4, true, true, false, 0x800, true},
        {"UDF 1.02 alone is not enough", 2, 4, true, true, false, 0x400, false},
        {"UDF 1.02 with 2.01", 2, 4, true, true, false, 0x8400, true},
        {"ISO 9660 only", 2, 4, true, true, false, 0x2, false},
        {"one-session medium", 10, 4, true, true, false, 0x800, false},
        {"UDF 2.60 on a blank BD-R", 2, 15, true, true, false, 0x4000, false},
        {"UDF 2.60 on a recorded BD-R", 2, 15, false, true, false, 0x4000, true},
        {"UDF 2.50 on a blank BD-R", 2, 15, true, true, false, 0x2000, true},
        {"not writable", 2, 4, true, false, false, 0x800, false},
        {"overwritable medium is not ready", 2, 2, true, true, true, 0x800, false},
    };
    for (const Case& c : cases) {
        TestTarget target;
        target.tracks = {Track(c.trackKind, 0x2A, 0)};
        target.mediaType = c.mediaType;
        target.blank = c.blank;
        target.writable = c.writable;
        target.overwrite = c.overwrite;
        EXPECT_EQ(Api::TargetAcceptsHighDensityFormat(target, c.fileSystems), c.accepted) << c.what;
    }
    TestTarget cd;
    cd.mediaType = 7;
    EXPECT_TRUE(Api::TargetMediaTypeIn6To8Or12(cd));
    EXPECT_FALSE(Api::IsDvdMediaTarget(cd));
    cd.mediaType = 11;
    EXPECT_FALSE(Api::TargetMediaTypeIn6To8Or12(cd));
    EXPECT_TRUE(Api::IsDvdMediaTarget(cd));
}

TEST(TargetTestsTest, ReserveTrackOnlyOnARecorderStream)
{
    // An image file's plain stream: nothing is reserved or written.
    TestTarget image;
    image.kind = kTargetImageFile;
    auto* plain = new MemoryStream();
    image.output = CountedPtr<rt_stream>(plain);
    EXPECT_EQ(Api::ReserveTrackOnTarget(500, 3, image), 0);
    EXPECT_EQ(plain->GetWritePosition(), 0u);

    // DVD+R: the reservation only.
    TestTarget plusR;
    auto* stream = new ReservingStream();
    plusR.output = CountedPtr<rt_stream>(stream);
    EXPECT_EQ(Api::ReserveTrackOnTarget(500, 3, plusR), 0);
    EXPECT_EQ(stream->calls, std::vector<std::string>{"T500,3"});
    EXPECT_TRUE(stream->data.empty());

    stream->reserveResult = false;
    EXPECT_EQ(Api::ReserveTrackOnTarget(500, 3, plusR), -97060);
}

TEST(TargetTestsTest, ReserveTrackZeroesTheStartOfADualLayerDashRTrack)
{
    struct Case
    {
        uint32_t flags;
        uint32_t nextWritable;
        uint64_t zeroedFrom;
    };
    for (const Case& c : {Case{0x8, 300, 300 * 2048ull}, Case{0x2, 300, 0}}) {
        TestTarget target;
        target.mediaType = 11;
        target.tracks = {Track(2, 0x2A, 0), Track(2, c.flags, c.nextWritable)};
        auto* stream = new ReservingStream();
        target.output = CountedPtr<rt_stream>(stream);
        stream->data.assign(c.zeroedFrom + 70000, 0xEE);
        EXPECT_EQ(Api::ReserveTrackOnTarget(4000, 0, target), 0);
        for (uint64_t i = 0; i < stream->data.size(); ++i) {
            const bool zeroed = i >= c.zeroedFrom && i < c.zeroedFrom + 65536;
            ASSERT_EQ(stream->data[i], zeroed ? 0 : 0xEE) << i;
        }
        EXPECT_EQ(stream->GetWritePosition(), 0u);
    }
    // A failed zero write is a failed reservation; the stream's status is cleared all the same.
    TestTarget target;
    target.mediaType = 11;
    target.tracks = {Track(2, 0x8, 10)};
    auto* stream = new ReservingStream();
    target.output = CountedPtr<rt_stream>(stream);
    stream->writeFailure = -51002;
    EXPECT_EQ(Api::ReserveTrackOnTarget(4000, 0, target), -97060);
    EXPECT_EQ(stream->GetStatus(), 0);
}

// The stream volumes need the file-system layer.
class SharedVolumeOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

// A context with a created volume over a memory stream and a recorder-like target.
struct ContextFixture
{
    ContextFixture()
    {
        StreamFS::VolumeParms parms;
        context.volume = std::make_unique<StreamVolume>(2000, 0x1, parms);
        context.state = Api::kVolumeStateCreated;
        auto owned = std::make_shared<TestTarget>();
        target = owned.get();
        stream = new ReservingStream();
        target->output = CountedPtr<rt_stream>(stream);
        target->tracks = {Track(2, 0x2A, 0)};
        context.target = owned;
    }
    Api::VolumeContext context;
    TestTarget* target = nullptr;
    ReservingStream* stream = nullptr;
};

TEST_F(SharedVolumeOperationsTest, FlushRequestChecksInOrder)
{
    uint32_t none = 0;
    EXPECT_EQ(Api::ValidateFlushRequest(nullptr, 1, &none), -97037);
    {
        ContextFixture f;
        f.context.state = Api::kVolumeStateNone;
        EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 1, &none), -97037);
    }
    {
        // Read only wins over a bad close mode.
        ContextFixture f;
        f.context.accessFlags = 0x1;
        EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 0, &none), -97017);
    }
    for (uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
        ContextFixture f;
        EXPECT_EQ(Api::ValidateFlushRequest(&f.context, mode, &none), -97038) << mode;
    }
    {
        ContextFixture f;
        f.context.currentWriter = 7;
        EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 2, &none), -97037);
    }
    {
        ContextFixture f;
        EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 2, nullptr), -97038);
    }
}

TEST_F(SharedVolumeOperationsTest, FlushFlagTwoSetsTheEndAreaOption)
{
    ContextFixture f;
    uint8_t& option = f.context.volume->GetVolumeParmsPtr()->identity.udfAlwaysWriteEndArea;
    for (uint32_t mode : {1u, 2u, 3u}) {
        uint32_t flags = 0x2 | 0x1;
        ASSERT_EQ(Api::ValidateFlushRequest(&f.context, mode, &flags), 0);
        EXPECT_EQ(option, 1);
        flags = 0x1;
        ASSERT_EQ(Api::ValidateFlushRequest(&f.context, mode, &flags), 0);
        EXPECT_EQ(option, 0);
    }
}

TEST_F(SharedVolumeOperationsTest, NoVerifyAfterATestWrite)
{
    ContextFixture f;
    auto* recorder = new DeviceManager::drive_media_rt_stream(nullptr, 0xFFFFFFFF);
    f.target->output = CountedPtr<rt_stream>(recorder);
    uint32_t verify = 0x1;
    uint32_t plain = 0;
    EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 1, &verify), 0);
    recorder->SetTestWrite(true);
    EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 1, &verify), -97038);
    EXPECT_EQ(Api::ValidateFlushRequest(&f.context, 1, &plain), 0);
}

TEST_F(SharedVolumeOperationsTest, RefreshFlushesThenHandsOverTheTrackList)
{
    ContextFixture f;
    f.target->tracks = {Track(2, 0x2A, 0), Track(2, 0x8, 1234)};
    Api::RefreshTrackList(f.context);
    EXPECT_EQ(f.stream->calls, std::vector<std::string>{"flush"});
    EXPECT_EQ(f.context.volume->GetVolumeParmsPtr()->trackList.size(), 2u);

    f.stream->flushResult = -51002;
    EXPECT_THROW(Api::RefreshTrackList(f.context), TovinException);

    // Without a target there is nothing to refresh.
    ContextFixture bare;
    bare.context.target.reset();
    EXPECT_NO_THROW(Api::RefreshTrackList(bare.context));
}

TEST(BridgeSessionTest, RecordsGoBehindTheNextWritableBlock)
{
    struct Case
    {
        uint32_t next;
        uint32_t padding;
        uint32_t anchor;
        uint32_t fileEntry;
    };
    for (const Case& c : {Case{1000, 23, 1023, 1279}, Case{1023, 0, 1023, 1279}, Case{1024, 31, 1055, 1311},
                          Case{0, 31, 31, 287}}) {
        const Api::BridgePlacement place = Api::PlaceBridgeRecords(c.next);
        EXPECT_EQ(place.padding, c.padding) << c.next;
        EXPECT_EQ(place.anchorBlock, c.anchor) << c.next;
        EXPECT_EQ(place.fileEntryBlock, c.fileEntry) << c.next;
    }
}

TEST(BridgeSessionTest, CloseModeIsCheckedFirst)
{
    for (uint32_t mode : {0u, 4u}) {
        QS_Volume none{0};
        EXPECT_EQ(QS_Volume_FlushAndCloseBridgeSession(&none, nullptr, nullptr, &mode), -97038) << mode;
    }
    EXPECT_EQ(QS_Volume_FlushAndCloseBridgeSession(nullptr, nullptr, nullptr, nullptr), -97038);
    uint32_t close = 2;
    QS_Volume unknown{0x7777};
    EXPECT_EQ(QS_Volume_FlushAndCloseBridgeSession(&unknown, nullptr, nullptr, &close), -97038);
}

// A first session made by mkudffs for DVD-R (a VAT at its last block) on a memory medium; the bridge
// records go behind the next writable block, and udfinfo, reading the medium up to the File Entry,
// finds the first session's file system through them.
class BridgeRecordsTest : public SharedVolumeOperationsTest
{
protected:
    std::vector<uint8_t> Session()
    {
        const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("api_bridge");
        const std::filesystem::path image = folder / "dvdr.udf";
        const std::string command =
            "mkudffs --new-file --media-type=dvdr -r 1.50 -b 2048 '" + image.string() + "' 1000 >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(image, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        scratch = folder;
        return bytes;
    }
    ~BridgeRecordsTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    std::string Udfinfo(const std::vector<uint8_t>& medium, uint32_t blocks)
    {
        const std::filesystem::path copy = scratch / "medium.img";
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(medium.data()), std::streamsize(uint64_t(blocks) * 2048));
        return bridgetest::Udfinfo(copy, scratch);
    }

    std::filesystem::path scratch;
};

using bridgetest::Le32;

TEST_F(BridgeRecordsTest, AnchorAndVatLandAtTheEndOfTheNewSession)
{
    const std::vector<uint8_t> session = Session();
    ASSERT_EQ(session.size(), 288u * 2048);
    for (uint32_t next : {1000u, 1023u, 1024u}) {
        TestTarget target;
        target.tracks = {Track(2, 0x2A, 0), Track(2, 0x8 | 0x2, next)};
        target.tracks[0].size = target.tracks[0].recordedLength = 288;
        target.tracks[1].trackNumber = 2;
        target.tracks[1].session = 2;
        auto* medium = new MemoryStream(session);
        target.output = CountedPtr<rt_stream>(medium);
        StreamFS::VolumeParms parms;
        StreamVolume volume(4000, 0x4, parms);
        volume.SetStream(target.output);
        Api::WriteBridgeRecords(volume, target, 0x8000, 0, 287);

        const Api::BridgePlacement place = Api::PlaceBridgeRecords(next);
        const std::vector<uint8_t>& bytes = medium->data;
        ASSERT_GE(bytes.size(), uint64_t(place.fileEntryBlock + 1) * 2048) << next;
        const uint64_t anchor = uint64_t(place.anchorBlock) * 2048;
        const uint64_t entry = uint64_t(place.fileEntryBlock) * 2048;
        EXPECT_EQ(bytes[anchor], 2) << next;
        EXPECT_EQ(Le32(bytes, anchor + 12), place.anchorBlock) << next;
        EXPECT_EQ(bytes[entry], 261 & 0xFF) << next;
        EXPECT_EQ(Le32(bytes, entry + 12), place.fileEntryBlock - 272) << next;
        // The padding and the gap between the records are zeros.
        for (uint64_t at = uint64_t(next) * 2048; at < anchor; ++at)
            ASSERT_EQ(bytes[at], 0) << next << " " << at;
        for (uint64_t at = anchor + 2048; at < entry; ++at)
            ASSERT_EQ(bytes[at], 0) << next << " " << at;
        const std::string info = Udfinfo(bytes, place.fileEntryBlock + 1);
        EXPECT_NE(info.find("label=LinuxUDF"), std::string::npos) << next << "\n" << info;
        EXPECT_NE(info.find("vatblock=" + std::to_string(place.fileEntryBlock)), std::string::npos)
            << next << "\n" << info;
    }
}

TEST_F(BridgeRecordsTest, AMissingAnchorOrVatIsRefused)
{
    std::vector<uint8_t> session = Session();
    TestTarget target;
    target.tracks = {Track(2, 0x2A, 0), Track(2, 0xA, 1000)};
    StreamFS::VolumeParms parms;
    {
        auto* medium = new MemoryStream(std::vector<uint8_t>(session.size(), 0));
        target.output = CountedPtr<rt_stream>(medium);
        StreamVolume volume(4000, 0x4, parms);
        volume.SetStream(target.output);
        std::string detail;
        try {
            Api::WriteBridgeRecords(volume, target, 0x8000, 0, 287);
        } catch (const TovinException& e) {
            detail = e.GetDetail();
        }
        EXPECT_EQ(detail, "AVDP not found!");
    }
    {
        // Without UDF no anchor is looked for, but the VAT is.
        auto* medium = new MemoryStream(std::vector<uint8_t>(session.size(), 0));
        target.output = CountedPtr<rt_stream>(medium);
        StreamVolume volume(4000, 0x4, parms);
        volume.SetStream(target.output);
        std::string detail;
        try {
            Api::WriteBridgeRecords(volume, target, 0x2, 0, 287);
        } catch (const TovinException& e) {
            detail = e.GetDetail();
        }
        EXPECT_EQ(detail, "Vat not found!");
    }
    {
        // A failed write is the stream's status.
        auto* medium = new ReservingStream();
        medium->data = session;
        medium->writeFailure = -51002;
        target.output = CountedPtr<rt_stream>(medium);
        StreamVolume volume(4000, 0x4, parms);
        volume.SetStream(target.output);
        EXPECT_THROW(Api::WriteBridgeRecords(volume, target, 0x8000, 0, 287), TovinException);
    }
}

} // namespace
