// The small shared tests of the C interface: file-system families of an interface value, media-type
// families, boot-type numberings, the mapping of a volume's file-system bits into the interface's,
// the interface time value, and the file-system probe of images that outside tools made.

#include "api/DeviceSet.h"
#include "api/FormatType.h"
#include "core/DateTime.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/universal_file_rt_stream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The two family checks are independent: 0x402 belongs to both, 0x1 to neither.
TEST(FormatTypeTest, FamilyBitsOfAnInterfaceValue)
{
    struct Case
    {
        uint32_t value;
        bool cd;
        bool highDensity;
    };
    // In the last row the low byte is 0xFF, so the CD check holds, while 0x400 to 0x8000 are all
    // clear. That shows that 0x100, 0x200 and the bits from 0x10000 up do not count as high
    // density.
    const Case cases[] = {
        {0x0, false, false},       {0x1, false, false},      {0x2, true, false},   {0x20, true, false},
        {0x40, false, false},      {0x22, true, false},      {0x400, false, true}, {0x402, true, true},
        {0x8000, false, true},     {0x10000, false, false},  {0x8000000, false, false},
        {0x200000, false, false}, {0xFFFF03FF, true, false},
    };
    for (const Case& c : cases) {
        // The cast keeps the low byte alone: 0x402 becomes 0x02 and counts as CD, 0x400 becomes
        // 0x00 and does not. The other check gets the whole value.
        EXPECT_EQ(Api::FormatTypeHasCdBits(static_cast<uint8_t>(c.value)), c.cd) << std::hex << c.value;
        EXPECT_EQ(Api::FormatTypeHasHighDensityBits(c.value), c.highDensity) << std::hex << c.value;
    }
}

TEST(FormatTypeTest, MediaTypeFamilies)
{
    // The range goes past the families at both ends, so negative values, zero and the gaps such as
    // 14 to 22 are tried too.
    for (int32_t type = -3; type <= 30; ++type) {
        const bool dvd = (type >= 1 && type <= 5) || (type >= 9 && type <= 11) || type == 13 || type == 23;
        const bool cd = (type >= 6 && type <= 8) || type == 12;
        EXPECT_EQ(Api::IsDvdMediaType(type), dvd) << type;
        // The cast wraps negative types, so -1 arrives as 0xFFFFFFFF and must still be outside the
        // family.
        EXPECT_EQ(Api::MediaTypeIn6To8Or12(static_cast<uint32_t>(type)), cd) << type;
    }
}

TEST(FormatTypeTest, BootTypeNumberingsAreInverse)
{
    // Indexed by the client's number. Just 1, 2 and 3 change places, becoming 3, 1 and 2; the
    // others keep their value.
    const uint32_t toVolume[] = {0, 3, 1, 2, 4, 5, 6, 7};
    for (uint32_t client = 0; client < 8; ++client) {
        // 99 is outside both numberings, so a result that was never written would show.
        uint32_t volume = 99;
        ASSERT_EQ(Api::MapBootTypeToVolume(&client, &volume), 0);
        EXPECT_EQ(volume, toVolume[client]);
        uint32_t back = 99;
        ASSERT_EQ(Api::MapBootTypeToClient(&volume, &back), 0);
        // For example, client 1 maps to volume 3, and 3 maps back to 1.
        EXPECT_EQ(back, client);
    }
    for (uint32_t bad : {8u, 9u, 0xFFFFFFFFu}) {
        uint32_t result = 42;
        EXPECT_EQ(Api::MapBootTypeToVolume(&bad, &result), -97038);
        EXPECT_EQ(Api::MapBootTypeToClient(&bad, &result), -97038);
        // A refused value must leave the caller's result as it was.
        EXPECT_EQ(result, 42u);
    }
    uint32_t one = 1;
    EXPECT_EQ(Api::MapBootTypeToVolume(nullptr, &one), -97038);
    EXPECT_EQ(Api::MapBootTypeToClient(&one, nullptr), -97038);
}

TEST(DeviceSetTest, VolumeBitsMapToInterfaceBits)
{
    struct Case
    {
        uint32_t volume;
        uint32_t api;
    };
    // Both 0x2000 and 0x10000 map to 0xA, which is 0x2 and 0x8 together. Results are joined as
    // bits, so having both set still gives 0xA. In the last row 0x1 gives 0x2, 0x4 gives 0x400 and
    // the other two bits vanish, which leaves 0x402.
    const Case cases[] = {
        {0x0, 0x0},          {0x1, 0x2},          {0x2, 0x20},        {0x100, 0x10},
        {0x200, 0x4},        {0x400, 0x8},        {0x2000, 0xA},      {0x10000, 0xA},
        {0x10000 | 0x2000, 0xA}, {0x4, 0x400},    {0x8, 0x800},       {0x4 | 0x8, 0xC00},
        {0x10, 0x1000},      {0x20, 0x8000},      {0x800, 0x2000},    {0x1000, 0x4000},
        {0x80, 0x4000000},   {0x4000, 0x200000},  {0x40000, 0x8000000},
        // Bits with no interface meaning: the virtual-partition mark and the found mark.
        {0x40, 0x0},         {0x20000, 0x0},      {0x1 | 0x4 | 0x20000 | 0x40, 0x402},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Api::MapFileSystemFlagsToApi(c.volume), c.api) << std::hex << c.volume;
}

TEST(DeviceSetTest, TimeValueCarriesHalfHourZones)
{
    struct Case
    {
        uint8_t hours;
        uint8_t minutes;
        bool negative;
        int8_t zone;
    };
    // The zone counts signed half hours and drops the remainder: 5:30 is 5 * 2 + 1 = 11, minus
    // 8:00 is -16, 0:29 is 0, and minus 0:45 is -1.
    const Case cases[] = {
        {5, 30, false, 11}, {8, 0, true, -16}, {0, 29, false, 0}, {0, 45, true, -1}, {13, 0, false, 26}, {0, 0, false, 0},
    };
    for (const Case& c : cases) {
        const DateTime time(TimeOfDay(23, 59, 58, 0), Date(31, 12, 2026), TimeZoneOffset(c.hours, c.minutes, c.negative));
        const Api::ApiTimeValue value = Api::ToApiTimeValue(time);
        // The hours and minutes are printed as int because a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(value.zone, c.zone) << int(c.hours) << ":" << int(c.minutes);
        // The date and clock fields are the same for every zone: the value carries local time
        // beside the zone and is not shifted to another one.
        EXPECT_EQ(value.year, 2026);
        EXPECT_EQ(value.month, 12);
        EXPECT_EQ(value.day, 31);
        EXPECT_EQ(value.hour, 23);
        EXPECT_EQ(value.minute, 59);
        EXPECT_EQ(value.second, 58);
    }
}

// Removes its folder when destroyed; the error_code overload keeps a failed removal from throwing
// out of the destructor.
struct ScratchFolder
{
    ScratchFolder() : folder(testsupport::MakeUniqueTempFolder("api_probe")) {}
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    const fs::path& path() const { return folder; }
    fs::path folder;
};

// Images made by the tools of the field are probed for their file systems.
class VolumeProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        fs::create_directories(scratch.path() / "tree" / "sub");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a tool reads the tree.
        std::ofstream(scratch.path() / "tree" / "sub" / "a.txt") << "some content\n";
    }
    void TearDown() override { FileSystem::Shutdown(); }

    // The command runs inside the scratch folder and may use relative names. It has to write the
    // file called name itself, since the returned path is built from that name alone.
    fs::path Make(const std::string& name, const std::string& command)
    {
        const fs::path image = scratch.path() / name;
        const std::string line = "cd '" + scratch.path().string() + "' && " + command + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return image;
    }

    // Probes the image twice, once with a hand-made track and once with an empty list, and expects
    // the same flags from both.
    uint32_t Probe(const fs::path& image)
    {
        // Rounded up, so a partly filled last sector counts: 4097 bytes make 3 sectors.
        const auto sectors = static_cast<uint32_t>((fs::file_size(image) + 2047) / 2048);
        StreamFS::TrackRecord track;
        track.trackNumber = 1;
        track.blockSize = track.sectorSize = 2048;
        track.trackMode = 32;
        track.session = 1;
        track.size = track.recordedLength = sectors;
        track.mediaValueC = 1; // a data track
        track.kind = 2;
        track.flags = 0x2A;
        // A single fragment starting at 0 and as long as the track describes the image as one
        // unbroken run.
        track.fragmentStarts = {0};
        track.fragmentLengths = {sectors};
        const StreamFS::TrackList tracks{track};
        CountedPtr<rt_stream> stream(
            new universal_file_rt_stream(FileSpec(image.string()), universal_file_rt_stream::kRead));
        const uint32_t withTrack = Api::GetVolumeFileSystemFlags(stream, tracks);
        // An image file has no track list of its own: the probe makes one up.
        CountedPtr<rt_stream> again(
            new universal_file_rt_stream(FileSpec(image.string()), universal_file_rt_stream::kRead));
        EXPECT_EQ(Api::GetVolumeFileSystemFlags(again, StreamFS::TrackList()), withTrack) << image;
        return withTrack;
    }

    // Destroyed with the fixture, after TearDown, so the images are still there while the file
    // system layer shuts down.
    ScratchFolder scratch;
};

TEST_F(VolumeProbeTest, FindsTheFileSystemsToolsWrote)
{
    EXPECT_EQ(Probe(Make("plain.iso", "genisoimage -quiet -o plain.iso tree")) & 0x2, 0x2u);
    const uint32_t joliet = Probe(Make("joliet.iso", "genisoimage -quiet -J -o joliet.iso tree"));
    EXPECT_EQ(joliet & 0x2, 0x2u);
    EXPECT_EQ(joliet & Api::kApiUdfRevisionBits, 0u);
    // A bridge image carries both families side by side, so a probe that stopped at the first one
    // found would fail here.
    const uint32_t bridge = Probe(Make("bridge.iso", "genisoimage -quiet -J -udf -o bridge.iso tree"));
    EXPECT_NE(bridge & Api::kApiIsoFamilyBits, 0u);
    EXPECT_NE(bridge & Api::kApiUdfRevisionBits, 0u);
    const uint32_t udf = Probe(Make("udf.img", "mkudffs --new-file -b 2048 -m hd -r 2.01 udf.img 2048"));
    EXPECT_EQ(udf & Api::kApiIsoFamilyBits, 0u);
    // Compared for equality and not just tested for the bit, so no second revision may be
    // reported.
    EXPECT_EQ(udf & Api::kApiUdfRevisionBits, 0x8000u) << std::hex << udf;
    // The file is extended without writing data and reads as zeros. The probe must answer 0 for
    // it.
    const uint32_t none = Probe(Make("zeros.img", "truncate -s 1M zeros.img"));
    EXPECT_EQ(none, 0u);
}

} // namespace
