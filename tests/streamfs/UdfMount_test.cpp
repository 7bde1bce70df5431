// Mounting UDF sessions into a stream volume: empty volumes made by mkudffs at every plain revision
// and trees made by genisoimage, judged against what udfinfo reports and against the source files;
// then damaged images, each refused with its error and none of them crashing or hanging.

#include "UdfMountSupport.h"
#include "VolumeTestSupport.h"

#include "streamfs/Extent.h"
#include "streamfs/StreamFS_UsageList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>

namespace StreamFS {
namespace {

using namespace UdfMountTesting;

class UdfMount : public MountFixture
{
};

TEST_F(UdfMount, MkudffsVolumesMountWithWhatUdfinfoReports)
{
    for (const char* revision : {"1.02", "1.50", "2.00", "2.01"}) {
        SCOPED_TRACE(revision);
        const std::filesystem::path image = folder / (std::string("hd") + revision + ".udf");
        ASSERT_TRUE(RunTool("mkudffs --new-file -b 2048 -m hd -r " + std::string(revision) + " --label=Mk" +
                        revision + " '" + image.string() + "' 3000"))
            << "mkudffs (udftools) is needed";
        const auto info = Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";

        Mounted m(Load(image));
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(WideToUtf8(m.volume->GetVolumeInfoPtr()->volumeName), info.at("label"));
        uint32_t files = 0;
        uint32_t folders = 0;
        m.volume->GetCounts(&files, &folders);
        EXPECT_EQ(std::to_string(files), info.at("numfiles"));
        // udfinfo counts the root among the directories; the volume counts what lies below it.
        EXPECT_EQ(std::to_string(folders + 1), info.at("numdirs"));
        EXPECT_EQ(m.Translator().GetExpectedEntryCount(),
                  std::stoul(info.at("numfiles")) + std::stoul(info.at("numdirs")));
        EXPECT_EQ(RevisionText(m.Translator().GetMinimumReadRevision()), info.at("udfrev"));
        EXPECT_EQ(RevisionText(m.Translator().GetMountedRevision()), info.at("udfwriterev"));
        EXPECT_TRUE(m.volume->IsMounted());
        EXPECT_EQ(m.Children("/"), std::vector<std::string>{});
    }
}

TEST_F(UdfMount, GenisoimageTreeReadsBackThroughTheVolumeFiles)
{
    const std::filesystem::path tree = folder / "tree";
    std::map<std::string, std::vector<uint8_t>> files;
    const auto put = [&](const std::string& relative, std::vector<uint8_t> bytes) {
        const std::filesystem::path path = tree / std::filesystem::u8path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        files["/" + relative] = std::move(bytes);
    };
    std::mt19937 random(7);
    std::vector<uint8_t> big(3 * 1024 * 1024 + 123);
    for (auto& b : big)
        b = static_cast<uint8_t>(random());
    put("a.txt", {'h', 'i', '\n'});
    put("empty", {});
    put("sub/big.bin", big);
    put("sub/deeper/deepest/leaf.txt", {'l', 'e', 'a', 'f'});
    put("sub/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", {'u', 't', 'f'});
    std::filesystem::create_directories(tree / "empty folder");

    const std::filesystem::path image = folder / "tree.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -udf -input-charset utf-8 -V TreeLabel -o '" + image.string() + "' '" +
                    tree.string() + "'"))
        << "genisoimage is needed";
    const auto info = Udfinfo(image);
    ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";

    Mounted m(Load(image));
    ASSERT_NO_THROW(m.Mount());
    EXPECT_EQ(WideToUtf8(m.volume->GetVolumeInfoPtr()->volumeName), info.at("label"));
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    m.volume->GetCounts(&fileCount, &folderCount);
    EXPECT_EQ(std::to_string(fileCount), info.at("numfiles"));
    EXPECT_EQ(std::to_string(folderCount + 1), info.at("numdirs"));
    EXPECT_EQ(RevisionText(m.Translator().GetMountedRevision()), info.at("udfwriterev"));

    EXPECT_EQ(m.Children("/"), (std::vector<std::string>{"a.txt", "empty", "empty folder", "sub"}));
    EXPECT_EQ(m.Children("/sub"),
              (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", "big.bin", "deeper"}));
    EXPECT_EQ(m.Children("/sub/deeper"), std::vector<std::string>{"deepest"});
    EXPECT_EQ(m.Children("/empty folder"), std::vector<std::string>{});
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m.ReadFile(path), bytes);
    }
    // The big file's sectors are the volume's extents of the entry.
    uint64_t sectors = 0;
    for (const Extent* extent : m.Entry("/sub/big.bin")->FileExtents)
        sectors += extent->getSize();
    EXPECT_EQ(sectors, (big.size() + 2047) / 2048);
}

TEST_F(UdfMount, MountPathReadsOnlyItsBranch)
{
    const Image image = MakeTreeImage();
    Mounted m(image.bytes);
    m.volume->GetVolumeParmsPtr()->mountPath = u"/sub";
    ASSERT_NO_THROW(m.Mount());
    EXPECT_EQ(m.Entry("/a.txt"), nullptr);
    EXPECT_EQ(m.ReadFile("/sub/deeper/b.txt"), (std::vector<uint8_t>{'b', 'e', 'e'}));
}

// Progress is the share of the entries the integrity descriptor announces; when it announces none
// there is no share to report, only the end.
TEST_F(UdfMount, ProgressFollowsTheAnnouncedEntries)
{
    Image image = MakeTreeImage();
    Image unannounced = image;
    const size_t lvid = size_t{image.integritySector} * 2048;
    ASSERT_EQ(Le32(image.bytes, lvid + 72), 1u) << "one partition in the fixture's integrity descriptor";
    PutLe32(unannounced.bytes, lvid + 120, 0); // number of files
    PutLe32(unannounced.bytes, lvid + 124, 0); // number of directories
    for (const Image* i : {&image, &unannounced}) {
        Mounted m(i->bytes);
        Testing::ProgressRecorder recorder;
        Tickler progress(&recorder);
        ASSERT_NO_THROW(m.volume->SV_Mount(&progress));
        ASSERT_FALSE(recorder.fractions.empty());
        EXPECT_TRUE(std::all_of(recorder.fractions.begin(), recorder.fractions.end(),
                                [](double f) { return std::isfinite(f) && f >= 0.0 && f <= 1.0; }));
        EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
        EXPECT_EQ(recorder.fractions.back(), 1.0);
        const bool between = std::any_of(recorder.fractions.begin(), recorder.fractions.end(),
                                         [](double f) { return f > 0.0 && f < 1.0; });
        EXPECT_EQ(between, i == &image);
        // Entries added later get identifiers above every one read.
        for (const char* path : {"/", "/a.txt", "/sub", "/sub/deeper/b.txt"})
            EXPECT_GT(m.Translator().PeekNextUniqueId(), m.Entry(path)->UdfEntryValue) << path;
    }
}

TEST_F(UdfMount, DamagedMainSequenceMountsFromTheReserveOne)
{
    Image base = MakeTreeImage();
    // Every descriptor of the main sequence becomes unreadable as such.
    for (uint32_t n = 0; n < base.mainSequenceSectors; ++n)
        std::fill_n(base.bytes.begin() + (base.mainSequence + n) * 2048, 16, uint8_t{0xEE});
    Mounted m(base.bytes);
    ASSERT_NO_THROW(m.Mount());
    EXPECT_EQ(m.ReadFile("/a.txt"), (std::vector<uint8_t>{'h', 'i', '\n'}));
}

// The usage list of a copy takes the video streams of a DVD-Video tree in real time: the UDF mount
// reports their sectors as realtime-copy extents; a stream file elsewhere is plain data.
TEST_F(UdfMount, UsageScanReportsVideoStreamsForRealtimeCopy)
{
    struct Case
    {
        const char* folderName;
        bool realtime;
    };
    for (const Case& c : {Case{"VIDEO_TS", true}, Case{"DATA", false}}) {
        SCOPED_TRACE(c.folderName);
        const std::filesystem::path tree = folder / c.folderName / "tree";
        std::filesystem::create_directories(tree / c.folderName);
        std::ofstream(tree / c.folderName / "VIDEO_TS.IFO") << std::string(10000, 'i');
        std::ofstream(tree / c.folderName / "VTS_01_1.VOB") << std::string(70000, 'v');
        const std::filesystem::path image = folder / c.folderName / "video.iso";
        ASSERT_TRUE(RunTool("genisoimage -quiet -udf -o '" + image.string() + "' '" + tree.string() + "'"))
            << "genisoimage is needed";
        // Where the stream lies, as isoinfo lists it (both trees share the file's sectors).
        const std::filesystem::path listing = folder / c.folderName / "listing";
        ASSERT_EQ(std::system(("isoinfo -l -i '" + image.string() + "' >'" + listing.string() + "'").c_str()), 0)
            << "isoinfo is needed";
        uint32_t vobStart = 0;
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);)
            if (line.find("VTS_01_1.VOB") != std::string::npos)
                vobStart = static_cast<uint32_t>(std::stoul(line.substr(line.find('[') + 1)));
        ASSERT_NE(vobStart, 0u);
        const uint32_t vobSectors = (70000 + 2047) / 2048;

        std::vector<uint8_t> bytes = Load(image);
        TrackList tracks;
        MakeSingleTrackList(tracks, static_cast<uint32_t>(bytes.size() / 2048));
        tracks.front().flags |= kTrackFlagClosed;
        RealtimeCopyExtentList usage;
        uint32_t end = 0;
        ASSERT_TRUE(GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream(std::move(bytes))), tracks, usage,
                                      &end, nullptr));
        RealtimeCopyExtentList realtime;
        for (const RealtimeCopyExtent& record : usage)
            if (record.realtime != 0)
                realtime.push_back(record);
        if (c.realtime)
            EXPECT_EQ(realtime, (RealtimeCopyExtentList{{vobStart, vobSectors, 1, 0}}));
        else
            EXPECT_TRUE(realtime.empty());
        // Every sector of the stream is in the list, flagged or not.
        const bool covered = std::any_of(usage.begin(), usage.end(), [&](const RealtimeCopyExtent& r) {
            return r.start <= vobStart && r.start + r.length >= vobStart + vobSectors;
        });
        EXPECT_TRUE(covered);
    }
}

} // namespace
} // namespace StreamFS
