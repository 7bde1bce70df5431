// A genisoimage image written through the drive's media stream, over the real engine and the
// simulated recorder, in uneven and misaligned pieces; closed and finished, read back and
// compared through the stream, and the drive's dump judged by cmp and isoinfo.
#include "engine/RecorderFixture.h"

#include "PausePlan.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"

namespace enginetest {
namespace {

using namespace DeviceManager;

struct RoundTripCase
{
    const char* name;
    uint16_t profile;
    uint32_t capacity;
    uint32_t layer0;
    uint64_t mediaType;
    // Where the image goes on the medium, in bytes.
    uint64_t offset;
};

void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << c.name;
}

class MediaStreamRoundTrip : public RecorderTest, public ::testing::WithParamInterface<RoundTripCase>
{
protected:
    Testing::PausePlan pauses;

    void StartRecorder(const RoundTripCase& c)
    {
        sim::DriveConfig config = sim::RecorderConfig({c.profile, 0x08}, c.profile);
        sim::Medium medium = sim::BlankDisc(c.profile, c.capacity, c.layer0);
        drive_ = AddDrive(config, medium);
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
    }
};

TEST_P(MediaStreamRoundTrip, IsoWrittenThroughTheStreamReadsBackEqual)
{
    const RoundTripCase& c = GetParam();
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder(std::string("stream_") + c.name);
    const std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder));
    ASSERT_FALSE(iso.empty());
    StartRecorder(c);
    ASSERT_NE(device, nullptr);

    MediaInfo info(device->handle);
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.mediaType, c.mediaType);
    EXPECT_TRUE(info.writable);
    {
        drive_media_rt_stream stream(&info, device->handle);
        // Uneven pieces that rarely end on a sector: the stream re-cuts them.
        const uint64_t start = c.offset == 0 ? 0 : c.offset;
        const uint64_t skip = c.profile == 0x09 ? 32768 : 0;
        uint64_t at = skip;
        size_t round = 0;
        while (at < iso.size()) {
            const uint64_t piece = std::min<uint64_t>(iso.size() - at, round % 3 == 0 ? 1000 : round % 3 == 1 ? 70001 : 4096);
            uint64_t count = 0;
            ASSERT_EQ(stream.WriteAt(start + at, iso.data() + at, piece, &count), 0) << at;
            ASSERT_EQ(count, piece);
            at += piece;
            ++round;
        }
        EXPECT_EQ(stream.Flush(), 0);
        EXPECT_EQ(stream.CloseDisc(false, nullptr, nullptr), 0);
        EXPECT_EQ(stream.FinishWrite(nullptr, nullptr), 0);

        std::vector<uint8_t> back(iso.size());
        uint64_t count = 0;
        ASSERT_EQ(stream.ReadAt(start, back.data(), back.size(), &count), 0);
        EXPECT_EQ(count, back.size());
        // A CD-R's system area was never written by the client: the gap fill wrote zeros.
        std::vector<uint8_t> expected = iso;
        std::fill(expected.begin(), expected.begin() + skip, 0);
        EXPECT_TRUE(back == expected);
        EXPECT_EQ(stream.CompareAt(start, expected.data(), expected.size(), &count), 0);
        EXPECT_EQ(stream.Flush(), 0);
        EXPECT_EQ(stream.FinishWrite(nullptr, nullptr), 0);
    }

    const uint32_t blocks = uint32_t(iso.size() / 2048);
    std::filesystem::path dump = folder / "dump.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), uint32_t(c.offset / 2048) + blocks));
    std::filesystem::path part = folder / "part.img";
    if (c.offset != 0) {
        std::string cut = "dd if='" + dump.string() + "' of='" + part.string() + "' bs=2048 skip=" +
                          std::to_string(c.offset / 2048) + " count=" + std::to_string(blocks) + " status=none";
        ASSERT_EQ(std::system(cut.c_str()), 0);
    } else {
        part = dump;
    }
    std::filesystem::path reference = folder / "gen.iso";
    if (c.profile == 0x09) {
        // The image with its system area zeroed, as the client never wrote it.
        std::vector<uint8_t> zeroed = iso;
        std::fill(zeroed.begin(), zeroed.begin() + 32768, 0);
        reference = folder / "zeroed.iso";
        std::ofstream(reference, std::ios::binary).write(reinterpret_cast<const char*>(zeroed.data()), zeroed.size());
    }
    EXPECT_EQ(std::system(("cmp -s '" + part.string() + "' '" + reference.string() + "'").c_str()), 0);
    const std::string described = Run("isoinfo -d -i '" + part.string() + "'");
    EXPECT_NE(described.find("Volume id: ENGINE"), std::string::npos) << described;
    std::filesystem::remove_all(folder);
}

// The engine's job ends each command on the simulated drive at once: the stream's waits for the job
// (opening the write, the idle job at its close, closing the disc) end on the job's own signal, with
// no pause of the progress or idle interval.
TEST_F(MediaStreamRoundTrip, JobWaitsEndOnTheJobsSignalWithoutAPollPause)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("stream_waits");
    const std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder));
    ASSERT_FALSE(iso.empty());
    StartRecorder({"DvdPlusRw", 0x1A, 2295104, 0, MediaType::DvdPlusRw, 0});
    ASSERT_NE(device, nullptr);
    MediaInfo info(device->handle);
    ASSERT_TRUE(info.Refresh(false));
    pauses.Clear();
    {
        drive_media_rt_stream stream(&info, device->handle);
        uint64_t count = 0;
        ASSERT_EQ(stream.WriteAt(0, iso.data(), iso.size(), &count), 0);
        EXPECT_EQ(stream.Flush(), 0);
        EXPECT_EQ(stream.CloseDisc(false, nullptr, nullptr), 0);
        EXPECT_EQ(stream.FinishWrite(nullptr, nullptr), 0);
    }
    EXPECT_EQ(pauses.Count(500), 0u);
    EXPECT_EQ(pauses.Count(10), 0u);
    EXPECT_GE(Only({"WRITE"}).size(), 1u);
    std::filesystem::remove_all(folder);
}

// DVD-R DL: the image is written so that it crosses the layer boundary; the stream cuts the write
// there. The disc's recorded part before it is left sparse, so the written range is checked through
// the stream and the drive's blocks rather than a dump of the whole disc.
TEST_F(MediaStreamRoundTrip, DualLayerWriteAcrossTheLayerBoundary)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("stream_dl");
    const std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder));
    ASSERT_GT(iso.size(), 64u * 2048);
    const uint32_t first = kDvdRDlLayerBoundary - 64;
    sim::DriveConfig config = sim::RecorderConfig({0x15, 0x11, 0x08}, 0x15);
    sim::Medium disc = sim::BlankDisc(0x15, 2 * kDvdRDlLayerBoundary, kDvdRDlLayerBoundary);
    // A track reserved over the first part of layer 0: the invisible track after it starts
    // just before the boundary.
    sim::Medium::Recordable::Track reserved;
    reserved.start = 0;
    reserved.size = first;
    reserved.nwa = 0;
    reserved.reserved = true;
    disc.recordable.tracks = {reserved};
    disc.recordable.discStatus = 1;
    drive_ = AddDrive(config, disc);
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);

    MediaInfo info(device->handle);
    ASSERT_TRUE(info.Refresh(false));
    ASSERT_EQ(info.mediaType, MediaType::DvdRDl);
    const uint64_t start = uint64_t(first) * 2048;
    {
        drive_media_rt_stream stream(&info, device->handle);
        uint64_t at = 0;
        size_t round = 0;
        while (at < iso.size()) {
            const uint64_t piece = std::min<uint64_t>(iso.size() - at, round++ % 2 == 0 ? 5000 : 77777);
            uint64_t count = 0;
            ASSERT_EQ(stream.WriteAt(start + at, iso.data() + at, piece, &count), 0) << at;
            at += piece;
        }
        EXPECT_EQ(stream.Flush(), 0);
        EXPECT_EQ(stream.CloseDisc(false, nullptr, nullptr), 0);
        EXPECT_EQ(stream.FinishWrite(nullptr, nullptr), 0);
        std::vector<uint8_t> back(iso.size());
        uint64_t count = 0;
        ASSERT_EQ(stream.ReadAt(start, back.data(), back.size(), &count), 0);
        EXPECT_EQ(count, back.size());
        EXPECT_TRUE(back == iso);
        std::filesystem::path dump = folder / "readback.img";
        std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(back.data()), back.size());
        EXPECT_EQ(std::system(("cmp -s '" + dump.string() + "' '" + (folder / "gen.iso").string() + "'").c_str()), 0);
        const std::string described = Run("isoinfo -d -i '" + dump.string() + "'");
        EXPECT_NE(described.find("Volume id: ENGINE"), std::string::npos) << described;
    }
    // No write of the drive spans the boundary; one ends on it and one starts there.
    size_t endingThere = 0;
    size_t startingThere = 0;
    for (const std::string& line : Only({"WRITE"})) {
        unsigned long lba = 0;
        unsigned long n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%*s %lu %lu", &lba, &n), 2) << line;
        EXPECT_FALSE(lba < kDvdRDlLayerBoundary && lba + n > kDvdRDlLayerBoundary) << line;
        endingThere += lba + n == kDvdRDlLayerBoundary;
        startingThere += lba == kDvdRDlLayerBoundary;
    }
    EXPECT_EQ(endingThere, 1u);
    EXPECT_EQ(startingThere, 1u);
    std::filesystem::remove_all(folder);
}

// A write error, or the drive vanishing, midway through the image: the stream answers a mapped
// failure, finishing the write still ends, and the medium handles and job are released.
TEST_F(MediaStreamRoundTrip, FailureMidwayIsMappedAndEnds)
{
    for (sim::FaultKind kind : {sim::FaultKind::CheckCondition, sim::FaultKind::Vanish}) {
        std::filesystem::path folder = testsupport::MakeUniqueTempFolder("stream_fault");
        const std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder));
        StartRecorder({"DvdPlusRw", 0x1A, 2295104, 0, MediaType::DvdPlusRw, 0});
        ASSERT_NE(device, nullptr);
        MediaInfo info(device->handle);
        ASSERT_TRUE(info.Refresh(false));
        sim::Fault fault;
        fault.kind = kind;
        fault.opcode = 0x2A;
        fault.count = sim::Fault::kForever;
        fault.sense = {0x03, 0x0C, 0x00};
        fault.skip = 3;
        drive_->InjectFault(fault);
        int32_t failure = 0;
        {
            drive_media_rt_stream stream(&info, device->handle);
            for (uint64_t at = 0; at < iso.size() && failure == 0; at += 65536)
                failure = stream.WriteAt(at, iso.data() + at, std::min<uint64_t>(65536, iso.size() - at));
            if (failure == 0)
                failure = stream.Flush();
            EXPECT_NE(stream.FinishWrite(nullptr, nullptr), 0);
        }
        if (kind == sim::FaultKind::CheckCondition) {
            EXPECT_EQ(failure, 0x7F030C00) << std::hex << failure;
        } else {
            EXPECT_TRUE(failure < 0 || failure > 0x7F000000) << failure;
        }
        EXPECT_NE(failure, 0);
        std::filesystem::remove_all(folder);
        TearDown();
        SetUp();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediaStreamRoundTrip,
    ::testing::Values(RoundTripCase{"CdR", 0x09, 359849, 0, MediaType::CdR, 0},
                      RoundTripCase{"DvdPlusRw", 0x1A, 2295104, 0, MediaType::DvdPlusRw, 0},
                      RoundTripCase{"BdRe", 0x43, 12219392, 0, MediaType::BdRe, 0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace enginetest
