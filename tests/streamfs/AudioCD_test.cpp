// The audio-CD translator: tracks and long pregaps as files, progress, and the probe.

#include "filesystem/FileSystemStartup.h"
#include "streams/StreamVolume.h"
#include "streamfs/Extent.h"
#include "streamfs/Translators/AudioCDTranslator.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ProgressRecorder;
using Testing::Track;

// Takes a record from Track and gives it 2352-byte sectors. The pregap counts the sectors before
// start, not the first ones of the track: start 1875 with pregap 225 covers 1650 to 1874.
TrackRecord AudioTrack(uint32_t number, uint32_t start, uint32_t sectors, uint32_t recorded, uint32_t pregap)
{
    TrackRecord t = Track(number, 1, start, sectors, recorded);
    t.blockSize = 2352;
    t.sectorSize = 2352;
    t.mediaValueC = 0;
    t.mediaValueE = pregap;
    return t;
}

// One file as the tests compare it: size in bytes, start and end in sectors, with end one past the
// last sector. Thus 1000 sectors from 150 give end 1150.
struct FileFacts
{
    std::u16string name;
    uint64_t size;
    uint32_t start;
    uint32_t end;
    bool operator==(const FileFacts&) const = default;
};

// Keeps the order in which the root holds its children, so comparing whole vectors checks that
// order too.
std::vector<FileFacts> RootFiles(StreamVolume_Impl& volume)
{
    std::vector<FileFacts> out;
    DirEntry* root = volume.GetRootEntry();
    for (uint32_t i = 0; i < root->GetNumChildren(); ++i) {
        const DirEntry* child = root->GetChild(i);
        uint32_t start = 0, size = 0;
        volume.GetFileExtentStartAndSize(child, 0, &start, &size);
        out.push_back({child->Name, child->Size, start, start + size});
    }
    return out;
}

// The match on the kind is what makes the static_cast valid. A volume without such a translator
// throws, which fails the test.
AudioCDTranslator& AudioOf(StreamVolume_Impl& volume)
{
    for (const auto& translator : volume.GetTranslators())
        if (translator->GetKind() == TranslatorKind::AudioCd)
            return static_cast<AudioCDTranslator&>(*translator);
    throw std::logic_error("no audio translator");
}

TEST(AudioCd, TracksAndPregapsBecomeFiles)
{
    // Track 3's pregap begins at 1875 - 225 = 1650, exactly where track 2 ends, and gets a file.
    // The 150 sectors before track 1 get none.
    const TrackList tracks{AudioTrack(1, 150, 1000, 1000, 150), AudioTrack(2, 1150, 500, 500, 0),
                           AudioTrack(3, 1875, 300, 300, 225)};
    StreamVolume_Impl volume(2175, kVolumeAudioCd, Testing::ParmsWith(tracks, kMediaCdRom));
    EXPECT_EQ(volume.CopyVolumeInfo().logicalBlockSize, 2352u); // planned at construction
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    EXPECT_TRUE(AudioOf(volume).Mount(&progress));
    // The order is by name, not by place on the disc: the pregap file at 1650 comes before Track01
    // at 150.
    EXPECT_EQ(RootFiles(volume), (std::vector<FileFacts>{{u"PregapTrack03", 225 * 2352, 1650, 1875},
                                                         {u"Track01", 1000 * 2352, 150, 1150},
                                                         {u"Track02", 500 * 2352, 1150, 1650},
                                                         {u"Track03", 300 * 2352, 1875, 2175}}));
    EXPECT_EQ(recorder.fractions, (std::vector<double>{0.0, 0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    uint32_t files = 0;
    volume.GetCounts(&files, nullptr);
    EXPECT_EQ(files, 4u);
}

TEST(AudioCd, LongFirstPregapAndUnrecordedTracks)
{
    // Only the part of the first pregap from sector 150 on becomes a file: 300 - 150 = 150
    // sectors. Track 2 has nothing recorded, so neither it nor its pregap of 10 gets one.
    const TrackList tracks{AudioTrack(1, 300, 1000, 1000, 300), AudioTrack(2, 1300, 500, 0, 10),
                           AudioTrack(3, 1800, 100, 100, 0)};
    StreamVolume_Impl volume(1900, kVolumeAudioCd, Testing::ParmsWith(tracks, kMediaCdRom));
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    AudioOf(volume).Mount(&progress);
    EXPECT_EQ(RootFiles(volume), (std::vector<FileFacts>{{u"PregapTrack01", 150 * 2352, 150, 300},
                                                         {u"Track01", 1000 * 2352, 300, 1300},
                                                         {u"Track03", 100 * 2352, 1800, 1900}}));
    // Track 2 still counts in the total of three but reports no step of its own, so 2/3 is
    // missing.
    EXPECT_EQ(recorder.fractions, (std::vector<double>{0.0, 0.0, 1.0 / 3, 1.0}));
    // A second read finds the entries it made and counts nothing new.
    EXPECT_TRUE(AudioOf(volume).Mount(nullptr));
    EXPECT_EQ(RootFiles(volume).size(), 3u);
    uint32_t files = 0;
    volume.GetCounts(&files, nullptr);
    EXPECT_EQ(files, 3u);
}

TEST(AudioCd, ProbeAddsTheAudioFlagOnly)
{
    TrackList tracks{AudioTrack(1, 0, 100, 100, 0), Track(2, 2, 200, 100, 100)};
    // Asking for session 1 adds the bit 0x4000 and keeps the bits already set, so 0x1 becomes
    // 0x4001. Sessions 2 and 0 leave the flags as they came in.
    const struct
    {
        uint32_t session;
        uint32_t flagsIn;
        uint32_t flagsOut;
    } cases[] = {{1, 0x1, 0x4001}, {2, 0x1, 0x1}, {0, 0x4, 0x4}, {1, 0x4000, 0x4000}};
    for (const auto& c : cases) {
        uint32_t flags = c.flagsIn;
        std::u16string name;
        // The stream handle is empty, so the answer has to come from the track list.
        EXPECT_EQ(ReadVolumeName(TranslatorKind::AudioCd, CountedPtr<rt_stream>(), tracks, flags, name, c.session),
                  0u);
        EXPECT_EQ(flags, c.flagsOut) << c.session;
    }
}

TEST(StreamVolumeHandle, AVolumeMadeThroughTheHandle)
{
    // The inner block below destroys the volume and the handles to it before Shutdown runs.
    FileSystem::Initialize(nullptr);
    {
        const TrackList tracks{AudioTrack(1, 150, 1000, 1000, 150)};
        StreamVolume volume(1150, 0, Testing::ParmsWith(tracks, kMediaCdRom));
        ASSERT_FALSE(volume.GetStreamImplementation().IsNull());
        volume.SetFileSystem(kVolumeAudioCd);
        EXPECT_EQ(volume.GetFileSystem(), kVolumeAudioCd);
        // The smaller zone size must not lower the capacity, which stays at 1150 sectors.
        volume.GetVolumeParmsPtr()->zoneSize = 500;
        uint32_t block = 0, total = 0, free = 0, entries = 0;
        volume.GetCapacity(block, total, free, entries);
        EXPECT_EQ(total, 1150u);
        EXPECT_EQ(volume.GetSessionToLoad(), 1u);
        StreamVolumeInfo info;
        volume.GetVolumeInfo(info);
        EXPECT_EQ(info.partitionLength, 1150u);
        CountedPtr<FileSystem::Volume_IF> asVolume = volume.GetImplementation();
        EXPECT_TRUE(asVolume->Volume_IsSame(asVolume));
        EXPECT_TRUE(asVolume->Volume_IsRemovable());
        EXPECT_EQ(volume.GetBootType(), 0u);
        EXPECT_EQ(Testing::ThrownNumber([&] { volume.AddBootable("/boot.img", 0, 4, 0x7C0); }), -69003);
        RealtimeCopyExtentList none;
        EXPECT_TRUE(volume.GetRealtimeCopyExtents(none).empty());
    }
    FileSystem::Shutdown();
}

} // namespace
} // namespace StreamFS
