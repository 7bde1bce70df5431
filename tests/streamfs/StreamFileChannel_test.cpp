// Channels on a stream volume's files: reading a file's sectors back from the volume's stream,
// writing straight into claimed free space, giving back what was not written, and padding a write
// so that the file continues exactly at the next region (a layer break).

#include "VolumeTestSupport.h"
#include "support/FakeMediaStream.h"
#include "support/MemoryStream.h"

#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamFileChannel_Impl.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

// Writes an entry's extents as start+size in sectors, recorded ones before the bar and
// non-recorded ones after it. "5000+2 6000+1 |" is a file in two pieces without padding.
std::string Extents(const DirEntry& entry)
{
    std::string text;
    for (const Extent* x : entry.FileExtents)
        text += (text.empty() ? "" : " ") + std::to_string(x->getStart()) + "+" + std::to_string(x->getSize());
    text += " |";
    for (const Extent* x : entry.NonRecordedFileExtents)
        text += " " + std::to_string(x->getStart()) + "+" + std::to_string(x->getSize());
    return text;
}

// Supplies a 20000-sector volume whose stream is kept in memory, so that a test can compare the
// bytes at sector * 2048 with what a channel read or wrote.
class Channels : public ::testing::Test
{
protected:
    Channels()
        : volume(new StreamVolume_Impl(20000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 20000, 20000)}, 3))),
          media(new MemoryStream())
    {
        volume->SV_SetStream(media);
        root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
    }
    // The static cast holds only because the constructor creates media as a MemoryStream; another
    // stream type there would need a change here too.
    MemoryStream& Media() { return *static_cast<MemoryStream*>(media.Get()); }

    CountedPtr<StreamVolume_Impl> volume;
    CountedPtr<rt_stream> media;
    FileSpec root;
};

TEST_F(Channels, ReadingStopsAtTheFileSize)
{
    const std::vector<uint8_t> content = Pattern(5000);
    // The 0xEE filler differs from the zeros in got, so bytes taken from outside the file's
    // content would show up in the comparison.
    Media().data.assign(1010 * 2048, 0xEE);
    std::copy(content.begin(), content.end(), Media().data.begin() + 1000 * 2048);
    StreamFileSpec file(root.GetChild("/DATA/FILE.BIN"));
    file.DefineFile(5000, 1000, 2048);
    ASSERT_EQ(file.GetLBA(), 1000u);

    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenRead);
    ASSERT_TRUE(channel.IsOpen());
    std::vector<uint8_t> got(8000, 0);
    uint64_t done = 0;
    channel.Read(got.data(), 3000, done);
    EXPECT_EQ(done, 3000u);
    // The file takes three sectors, 6144 bytes, but only 5000 belong to it. After the first 3000
    // the request for 5000 yields 2000, and a further read yields 0 without an error.
    uint64_t more = 0;
    channel.Read(got.data() + 3000, 5000, more);
    EXPECT_EQ(more, 2000u);
    got.resize(5000);
    EXPECT_EQ(got, content);
    channel.Read(got.data(), 100, more);
    EXPECT_EQ(more, 0u);
    channel.Close();
    EXPECT_FALSE(channel.IsOpen());
}

TEST_F(Channels, WritingClaimsSpaceAndGivesBackTheRest)
{
    StreamFileSpec file(root.GetChild("/OUT.BIN"));
    file.CreateFile();
    // Three full sectors and 100 bytes, so four sectors are claimed and the last one needs
    // padding.
    const std::vector<uint8_t> data = Pattern(3 * 2048 + 100);
    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenWrite);
    DirEntry& entry = *file.GetDirEntry();
    // The file holds what it writes, claimed as the writes need it: the rest stays free meanwhile.
    EXPECT_TRUE(entry.FileExtents.empty());
    channel.Write(data.data(), data.size());
    const uint32_t lba = file.GetLBA();
    EXPECT_EQ(Extents(entry), std::to_string(lba) + "+4 |");
    // The size is counted in bytes written, not in claimed sectors: 6244 and not 8192.
    EXPECT_EQ(channel.GetSize(), data.size());
    channel.Close();

    EXPECT_EQ(file.GetSize(), data.size());
    EXPECT_EQ(Extents(entry), std::to_string(lba) + "+4 |");
    EXPECT_NE(entry.Flags & kEntryWritten, 0u);
    // Checked first because the iterator arithmetic below would otherwise run past the end of the
    // data.
    ASSERT_GE(Media().data.size(), (uint64_t(lba) + 4) * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Media().data.begin() + uint64_t(lba) * 2048));
    // The last sector is padded with zeros to its end.
    EXPECT_TRUE(std::all_of(Media().data.begin() + uint64_t(lba) * 2048 + data.size(),
                            Media().data.begin() + (uint64_t(lba) + 4) * 2048, [](uint8_t b) { return b == 0; }));
    // What was not written is free again: a second file lands right behind.
    StreamFileSpec next(root.GetChild("/NEXT.BIN"));
    next.CreateFile();
    FileChannel second = next.OpenFileChannel(FileSystem::kOpenWrite);
    // A single byte is enough to make the file claim a sector, and so to show where its space
    // begins.
    second.Write(data.data(), 1);
    EXPECT_EQ(next.GetLBA(), lba + 4);
    second.Close();
}

// The first write leaves 5 of the first region's 2000 sectors. The second needs 10, which do not
// fit, so those 5 are filled with zeros and the whole write goes to the start of the next region
// instead of being divided between the two.
TEST_F(Channels, WriteCrossingARegionContinuesAtTheNextRegion)
{
    StreamFileSpec file(root.GetChild("/LAYERED.BIN"));
    file.CreateFile();
    EXPECT_FALSE(file.SetContiguousWrites(nullptr));
    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenWrite);
    // The address is taken before anything is written, because the regions must be set before the
    // first byte. The extents checked later have to begin at this same address.
    const uint32_t lba = file.GetLBA();
    // Each region is a first sector and the sector after its last, so the end of one equals the
    // start of the next.
    WriteRegionList regions{{lba, lba + 2000}, {lba + 2000, lba + 4000}};
    ASSERT_TRUE(file.SetContiguousWrites(&regions));
    auto* impl = dynamic_cast<StreamFileChannel_Impl*>(channel.GetImplementation().Get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->GetNextBreak(), lba + 2000);

    const std::vector<uint8_t> first = Pattern(1995 * 2048, 1);
    const std::vector<uint8_t> second = Pattern(10 * 2048, 2);
    channel.Write(first.data(), first.size());
    EXPECT_FALSE(file.SetContiguousWrites(&regions)); // bytes already written
    channel.Write(second.data(), second.size());
    // The file is now in the last region, and 0 stands for no further break.
    EXPECT_EQ(impl->GetNextBreak(), 0u);
    DirEntry& entry = *file.GetDirEntry();
    // The claimed run became written part, pad (not recorded) and the rest.
    ASSERT_EQ(entry.FileExtents.size(), 2u);
    EXPECT_EQ(entry.FileExtents[0]->getStart(), lba);
    EXPECT_EQ(entry.FileExtents[0]->getSize(), 1995u);
    EXPECT_EQ(entry.FileExtents[1]->getStart(), lba + 2000);
    // The pad is kept apart from FileExtents, so the 5 sectors stay claimed by the entry without
    // counting as file content.
    ASSERT_EQ(entry.NonRecordedFileExtents.size(), 1u);
    EXPECT_EQ(entry.NonRecordedFileExtents.front()->getStart(), lba + 1995);
    EXPECT_EQ(entry.NonRecordedFileExtents.front()->getSize(), 5u);
    const auto at = [&](uint32_t sector) { return Media().data.begin() + uint64_t(sector) * 2048; };
    EXPECT_TRUE(std::equal(first.begin(), first.end(), at(lba)));
    EXPECT_TRUE(std::all_of(at(lba + 1995), at(lba + 2000), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), at(lba + 2000)));
    channel.Close();
}

// Runs the same 100-byte real-time write on a closed and on an appendable volume. With a granule
// of 16 the one written sector is followed by 15 non-recorded ones that complete the block; with a
// granule of 1 there is nothing to complete.
TEST(RealtimeChannels, GranuleFollowsTheMediumAndTheWriteOptionsFollowTheChannel)
{
    struct Case
    {
        const char* name;
        uint32_t trackFlags; // 0: the last track is closed
        uint32_t granule;
        uint32_t eccTail; // sectors of the last ECC block after the written one
    };
    const Case cases[] = {
        {"closed medium", 0, 16, 15},
        {"appendable medium", 0x0A, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPtr<StreamVolume_Impl> volume(new StreamVolume_Impl(
            20000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 20000, 20000, 2, c.trackFlags)}, 3)));
        ASSERT_EQ(volume->IsAppendable(), c.granule == 1);
        // The volume's counted pointer takes over this object. The raw pointer is kept only to
        // look at the recorded calls and data, and is valid while the volume holds the stream.
        auto* media = new FakeMediaStream();
        volume->SV_SetStream(CountedPtr<rt_stream>(media));
        const FileSpec root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
        StreamFileSpec file(root.GetChild("/VIDEO.VOB"));
        file.CreateFile();
        // Drops whatever was recorded while the volume and file were set up, so that the
        // comparison with "A1" covers only the opening of the channel.
        media->calls.clear();
        FileChannel channel = file.OpenFileChannelEx(FileSystem::kOpenWrite, 0, 0, true);
        auto* impl = dynamic_cast<StreamFileChannel_Impl*>(channel.GetImplementation().Get());
        ASSERT_NE(impl, nullptr);
        EXPECT_EQ(impl->GetGranule(), c.granule);
        DirEntry& entry = *file.GetDirEntry();
        EXPECT_NE(entry.Flags & kEntryRealtime, 0u);
        // Space claimed at opening must come in runs of at least 1024 sectors that begin on a
        // granule boundary.
        for (const Extent* claimed : entry.FileExtents) {
            EXPECT_GE(claimed->getSize(), 1024u);
            EXPECT_EQ(claimed->getStart() % c.granule, 0u);
        }
        EXPECT_EQ(media->calls, std::vector<std::string>({"A1"}));
        const uint32_t lba = file.GetLBA();
        const std::vector<uint8_t> data = Pattern(100);
        channel.Write(data.data(), data.size());
        channel.Close();
        // Closing turns off the option that opening turned on, so it does not stay in force on the
        // stream for later writers.
        EXPECT_EQ(media->calls.back(), "A0");
        EXPECT_EQ(file.GetSize(), 100u);
        std::string expected = std::to_string(lba) + "+1 |";
        if (c.eccTail != 0)
            expected += " " + std::to_string(lba + 1) + "+" + std::to_string(c.eccTail);
        EXPECT_EQ(Extents(entry), expected);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), media->data.begin() + uint64_t(lba) * 2048));
    }
}

// With a start sector given, the channel claims the entire run from there at opening, unlike a
// plain write channel, which claims as it writes. Closing cuts the claim down to what was used,
// here from the rest of the volume to 2 sectors.
TEST_F(Channels, FixedStartClaimsTheRunFromThereAndAppendsToTheFile)
{
    StreamFileSpec file(root.GetChild("/AT.BIN"));
    file.CreateFile();
    FileChannel channel = file.OpenFileChannelEx(FileSystem::kOpenWrite, 0, 5000, false);
    DirEntry& entry = *file.GetDirEntry();
    ASSERT_EQ(entry.FileExtents.size(), 1u);
    EXPECT_EQ(entry.FileExtents.front()->getStart(), 5000u);
    EXPECT_EQ(entry.FileExtents.front()->getSize(), volume->GetVolumeCapacity() - 5000);
    const std::vector<uint8_t> data = Pattern(2 * 2048);
    channel.Write(data.data(), data.size());
    channel.Close();
    EXPECT_EQ(Extents(entry), "5000+2 |");
    EXPECT_EQ(file.GetSize(), data.size());

    // A second channel appends: the new data follows in space of its own.
    FileChannel more = file.OpenFileChannelEx(FileSystem::kOpenWrite, 0, 6000, false);
    more.Write(data.data(), 100);
    // The channel's size includes what the file held before it was opened: 4096 + 100 = 4196
    // bytes.
    EXPECT_EQ(more.GetSize(), data.size() + 100);
    more.Close();
    EXPECT_EQ(Extents(entry), "5000+2 6000+1 |");
    EXPECT_EQ(file.GetSize(), data.size() + 100);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, Media().data.begin() + 6000 * 2048));
}

// The two ways of opening report a missing file with different numbers, so a caller that tests for
// one of them must know which call was made.
TEST_F(Channels, ChannelOnAMissingFileFails)
{
    StreamFileSpec file(root.GetChild("/MISSING.BIN"));
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { file.OpenFileChannel(FileSystem::kOpenRead); }), -2);
    EXPECT_EQ(ThrownNumber([&] { file.OpenFileChannelEx(FileSystem::kOpenWrite, 0, 0, true); }), -69007);
}

} // namespace
} // namespace StreamFS
