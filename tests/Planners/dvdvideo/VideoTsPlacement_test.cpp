// The VIDEO_TS placement list over made-up information fields and file sizes.
#include "Planners/dvdvideo/LayerBreak.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

const std::string kIfo = "/VIDEO_TS/VIDEO_TS.IFO";
const std::string kVob = "/VIDEO_TS/VIDEO_TS.VOB";
const std::string kBup = "/VIDEO_TS/VIDEO_TS.BUP";

class FakeFiles : public VideoTsFiles
{
public:
    std::optional<uint32_t> SizeInSectors(const std::string& path) override
    {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    bool ReadTitleSet(const std::string& path, TitleSetFields& fields) override
    {
        const auto found = titleSets.find(path);
        if (found == titleSets.end())
            return false;
        fields = found->second;
        return true;
    }
    bool HasCachedCopy(const std::string& path) override { return !missingCaches.count(path); }

    std::map<std::string, uint32_t> sizes;
    std::map<std::string, TitleSetFields> titleSets;
    std::set<std::string> missingCaches;
};

// A disc laid out exactly as its information files say: video manager of 10 + 30 + 10 sectors
// (VIDEO_TS.VOB at 10, backup ending at 49), title set 1 at 60 (IFO 5, menu at 5 of 20, titles
// at 25: VTS_01_1.VOB 100 and VTS_01_2.VOB 50, backup 5, end at 179), title set 2 right behind.
struct Disc
{
    FakeFiles files;
    VideoManagerFields vmg;
    PlacementSettings settings;

    Disc()
    {
        files.sizes = {{kIfo, 10},
                       {kVob, 30},
                       {kBup, 10},
                       {TitleSetPath(1, 0, "IFO"), 5},
                       {TitleSetPath(1, 0, "VOB"), 20},
                       {TitleSetPath(1, 1, "VOB"), 100},
                       {TitleSetPath(1, 2, "VOB"), 50},
                       {TitleSetPath(1, 0, "BUP"), 5},
                       {TitleSetPath(2, 0, "IFO"), 5},
                       {TitleSetPath(2, 1, "VOB"), 10},
                       {TitleSetPath(2, 0, "BUP"), 5}};
        files.titleSets[TitleSetPath(1, 0, "IFO")] = {5, 25, 179};
        files.titleSets[TitleSetPath(2, 0, "IFO")] = {0, 5, 19};
        vmg.end = 49;
        vmg.menuVobs = 10;
        vmg.regionMask = 0x01;
        // Titles in another order than their title sets; two titles of title set 1.
        vmg.titles = {{2, 240}, {1, 60}, {1, 60}};
    }

    VideoTsPlacement List() { return ListVideoFiles(vmg, files, settings); }
};

PlacementList Offsets(std::initializer_list<std::pair<std::string, uint32_t>> entries)
{
    PlacementList list;
    for (const auto& [path, offset] : entries)
        list.push_back({path, offset});
    return list;
}

TEST(VideoTsPlacement, EccAlignmentByRequestOrMedium)
{
    for (const uint32_t media : {1u, 3u, 10u, 11u, 21u, 23u}) {
        EXPECT_TRUE(NeedsEccAlignment(true, media)) << media;
        EXPECT_EQ(NeedsEccAlignment(false, media), media == 21 || media == 23) << media;
    }
    EXPECT_EQ(TitleSetPath(7, 10, "VOB"), "/VIDEO_TS/VTS_07_10.VOB");
}

TEST(VideoTsPlacement, FilesStayWhereTheInformationFilesPutThem)
{
    Disc disc;
    const VideoTsPlacement placed = disc.List();
    ASSERT_EQ(placed.status, 0);
    // The gap between the video manager's backup (ends at 49) and title set 1 (60) stays.
    EXPECT_EQ(placed.list, Offsets({{kIfo, 0},
                                    {kVob, 10},
                                    {kBup, 40},
                                    {TitleSetPath(1, 0, "IFO"), 60},
                                    {TitleSetPath(1, 0, "VOB"), 65},
                                    {TitleSetPath(1, 1, "VOB"), 85},
                                    {TitleSetPath(1, 2, "VOB"), 185},
                                    {TitleSetPath(1, 0, "BUP"), 235},
                                    {TitleSetPath(2, 0, "IFO"), 240},
                                    {TitleSetPath(2, 1, "VOB"), 245},
                                    {TitleSetPath(2, 0, "BUP"), 255}}));
    EXPECT_FALSE(placed.videoManagerChanged);
    EXPECT_TRUE(placed.changedTitleSets.empty());
    EXPECT_EQ(placed.playableRegions, 0x01); // not set: the disc's own mask
}

TEST(VideoTsPlacement, EccAlignmentPadsAndRewrites)
{
    Disc disc;
    disc.settings.needsEccAlignment = true;
    const VideoTsPlacement placed = disc.List();
    ASSERT_EQ(placed.status, 0);
    // VIDEO_TS.VOB from 10 to 16, its end by 6; the backup to 48, ending at 57.
    EXPECT_EQ(placed.videoManager.menuVobs, 16u);
    EXPECT_EQ(placed.videoManager.end, 57u);
    EXPECT_TRUE(placed.videoManagerChanged);
    // Title set 1 at 60: menu at 65 -> 80 (+15), titles at 100 -> 112 (+12 more), backup at
    // 60 + 206 + 1 - 5 = 262 -> 272, so the title set grows by 37 and title set 2 (recorded at
    // 240) starts behind it, at 277, in every title of it.
    ASSERT_EQ(placed.changedTitleSets.count(1), 1u);
    EXPECT_EQ(placed.changedTitleSets.at(1), (TitleSetFields{20, 52, 216}));
    for (const auto& title : placed.videoManager.titles)
        EXPECT_EQ(title.start, title.titleSet == 1 ? 60u : 277u);
    for (const PlacementEntry& entry : placed.list) {
        const bool vob = entry.path.size() > 4 && entry.path.compare(entry.path.size() - 4, 4, ".VOB") == 0;
        const bool firstTitleVob = entry.path.find("_1.VOB") != std::string::npos;
        if (vob && (firstTitleVob || entry.path.find("_0.VOB") != std::string::npos || entry.path == kVob)) {
            EXPECT_EQ(entry.offset % 16, 0u) << entry.path;
        }
    }
    // A second run over the rewritten fields adds nothing.
    Disc again;
    again.settings.needsEccAlignment = true;
    again.vmg = placed.videoManager;
    again.files.titleSets[TitleSetPath(1, 0, "IFO")] = placed.changedTitleSets.at(1);
    if (placed.changedTitleSets.count(2))
        again.files.titleSets[TitleSetPath(2, 0, "IFO")] = placed.changedTitleSets.at(2);
    const VideoTsPlacement second = again.List();
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.list, placed.list);
    EXPECT_TRUE(second.changedTitleSets.empty());
}

TEST(VideoTsPlacement, VideoManagerEndAndRegions)
{
    {
        // VIDEO_TS.IFO of 10 sectors, VIDEO_TS.VOB at 11, ECC on: 16 and the end 5 further.
        Disc disc;
        disc.vmg.menuVobs = 11;
        disc.vmg.end = 50;
        disc.settings.needsEccAlignment = true;
        const VideoTsPlacement placed = disc.List();
        ASSERT_EQ(placed.status, 0);
        EXPECT_EQ(placed.videoManager.menuVobs, 16u);
        EXPECT_EQ(placed.list[2], (PlacementEntry{kBup, 48}));
    }
    {
        // A recorded end beyond the backup is lowered, without alignment.
        Disc disc;
        disc.vmg.end = 55;
        const VideoTsPlacement placed = disc.List();
        ASSERT_EQ(placed.status, 0);
        EXPECT_EQ(placed.videoManager.end, 49u);
        EXPECT_TRUE(placed.videoManagerChanged);
    }
    {
        Disc disc;
        disc.vmg.regionMask = 0;
        disc.settings.playableRegions = 0xFE;
        const VideoTsPlacement placed = disc.List();
        EXPECT_EQ(placed.videoManager.regionMask, 0xFE);
        EXPECT_TRUE(placed.videoManagerChanged);
    }
}

TEST(VideoTsPlacement, FilesThatDoNotFitAnswerTheInformationStatus)
{
    const struct
    {
        const char* what;
        std::function<void(Disc&)> damage;
    } cases[] = {
        {"title set recorded inside the one before", [](Disc& d) { d.vmg.titles[0].start = 200; }},
        {"video manager end before its backup's end", [](Disc& d) { d.vmg.end = 40; }},
        {"menu VOB inside the video manager information", [](Disc& d) { d.vmg.menuVobs = 5; }},
        {"title set menu inside its information file",
         [](Disc& d) { d.files.titleSets[TitleSetPath(1, 0, "IFO")].menuVobs = 2; }},
        {"backup inside the title VOBs", [](Disc& d) { d.files.titleSets[TitleSetPath(1, 0, "IFO")].end = 170; }},
        {"no VIDEO_TS.BUP", [](Disc& d) { d.files.sizes.erase(kBup); }},
        {"no title set backup", [](Disc& d) { d.files.sizes.erase(TitleSetPath(2, 0, "BUP")); }},
        {"no title VOB", [](Disc& d) { d.files.sizes.erase(TitleSetPath(2, 1, "VOB")); }},
        {"no cached title set information", [](Disc& d) { d.files.titleSets.erase(TitleSetPath(1, 0, "IFO")); }},
        {"a rewrite without the backup's cache",
         [](Disc& d) {
             d.settings.needsEccAlignment = true;
             d.files.missingCaches.insert(TitleSetPath(1, 0, "BUP"));
         }},
        // Values of a damaged file that pass 32 bits or the medium.
        {"title set start wrapping 32 bits",
         [](Disc& d) {
             d.vmg.titles[0].start = 0xFFFFFFF0;
             d.files.titleSets[TitleSetPath(2, 0, "IFO")].end = 0x20;
         }},
        {"title set end beyond the medium",
         [](Disc& d) {
             d.files.titleSets[TitleSetPath(2, 0, "IFO")].end = 0xFFFFFFFF;
             d.settings.lastSector = 1000000;
         }},
        {"title VOBs beyond the medium",
         [](Disc& d) {
             d.files.titleSets[TitleSetPath(2, 0, "IFO")] = {0, 2000000, 2000100};
             d.settings.lastSector = 1000000;
         }},
        {"an ECC pad carrying a start past 32 bits",
         [](Disc& d) {
             d.vmg.titles[0].start = 0xFFFFFFF9;
             d.settings.needsEccAlignment = true;
         }},
    };
    for (const auto& c : cases) {
        Disc disc;
        c.damage(disc);
        const VideoTsPlacement placed = disc.List();
        EXPECT_EQ(placed.status, -97030) << c.what;
        EXPECT_TRUE(placed.list.empty()) << c.what;
        EXPECT_TRUE(placed.changedTitleSets.empty()) << c.what;
    }
    // A title set recorded too early starts where the one before ended once a rewrite is under way.
    Disc disc;
    disc.vmg.titles[0].start = 200;
    disc.vmg.end = 55;
    const VideoTsPlacement placed = disc.List();
    ASSERT_EQ(placed.status, 0);
    EXPECT_EQ(placed.videoManager.titles[0].start, 240u);
}

TEST(VideoTsPlacement, TitleVobsAndLayerBreakRequests)
{
    {
        // VTS_01_1 to VTS_01_10 are all listed; a missing VTS_01_4 would end the list at 3.
        Disc disc;
        for (uint32_t k = 3; k <= 10; ++k)
            disc.files.sizes[TitleSetPath(1, k, "VOB")] = 1;
        disc.files.titleSets[TitleSetPath(1, 0, "IFO")].end = 200;
        disc.vmg.titles[0].start = 300;
        VideoTsPlacement placed = disc.List();
        ASSERT_EQ(placed.status, 0);
        EXPECT_EQ(placed.list[14].path, "/VIDEO_TS/VTS_01_10.VOB");
        disc.files.sizes.erase(TitleSetPath(1, 4, "VOB"));
        placed = disc.List();
        ASSERT_EQ(placed.status, 0);
        EXPECT_EQ(placed.list[7].path, TitleSetPath(1, 3, "VOB"));
        EXPECT_EQ(placed.list[8].path, TitleSetPath(1, 0, "BUP"));
    }
    {
        // A request in VTS_01_3.VOB with VTS_01_2.VOB missing counts VTS_01_1.VOB only: titles
        // at 80 after the menu's padding, + 100 + 5 is 185, padded to 192.
        Disc disc;
        disc.files.sizes.erase(TitleSetPath(1, 2, "VOB"));
        disc.files.sizes[TitleSetPath(1, 3, "VOB")] = 50;
        disc.settings.needsEccAlignment = true;
        disc.settings.requests = {{TitleSetPath(1, 3, "VOB"), 5}};
        disc.vmg.titles[0].start = 400;
        const VideoTsPlacement placed = disc.List();
        ASSERT_EQ(placed.status, 0);
        // 60 + 52 + 100 = 212 would hold the break at 217: padded to 224 the titles start at 119.
        EXPECT_EQ(placed.changedTitleSets.at(1).titleVobs, 59u);
        EXPECT_EQ((60 + 59 + 100 + 5) % 16, 0u);
        // Not a title VOB name (X), and two requests: no break padding.
        for (const PlacementList& requests :
             {PlacementList{{"/VIDEO_TS/VTS_01_X.VOB", 5}},
              PlacementList{{TitleSetPath(1, 3, "VOB"), 5}, {TitleSetPath(1, 1, "VOB"), 0}}}) {
            disc.settings.requests = requests;
            EXPECT_EQ(disc.List().changedTitleSets.at(1).titleVobs, 52u);
        }
        // A title VOB that is not on the volume.
        disc.settings.requests = {{TitleSetPath(1, 2, "VOB"), 0}};
        EXPECT_THROW(disc.List(), TovinException);
    }
}

TEST(VideoTsPlacement, ABreakInsideVideoTsIfoMovesTheBase)
{
    // Padding in front of VIDEO_TS.IFO would shift it against every address that counts from its
    // first sector: it stays at 0, the block's base moves by 11, and the VOBs align with that.
    Disc disc;
    disc.settings.needsEccAlignment = true;
    disc.settings.requests = {{kIfo, 5}};
    const VideoTsPlacement placed = disc.List();
    ASSERT_EQ(placed.status, 0);
    EXPECT_EQ(placed.list.front(), (PlacementEntry{kIfo, 0}));
    EXPECT_EQ(placed.baseShift, 11u);

    class OneLayer : public LayerBreakTarget
    {
    public:
        uint32_t GetKind() override { return 1; }
        uint32_t GetMediaKind() override { return 3; }
        uint32_t GetLayerCount() override { return 1; }
        uint32_t GetLayerStart(uint32_t) override { return 0; }
        uint32_t GetCapacity() override { return 0x7FFFFFC0; }
        int32_t SetLayerBreak(uint32_t) override { return 0; }
    } target;
    LayoutGeometry geometry;
    geometry.needsEccAlignment = true;
    const uint32_t base = ComputeLayoutBase(placed.list, disc.settings.requests, geometry, target);
    EXPECT_EQ(base, 1504u + 11);
    EXPECT_EQ((base + 5) % 16, 0u);
    for (const PlacementEntry& entry : placed.list)
        if (entry.path == kVob || entry.path == TitleSetPath(1, 0, "VOB") || entry.path == TitleSetPath(1, 1, "VOB")) {
            EXPECT_EQ((base + entry.offset) % 16, 0u) << entry.path;
        }
}

} // namespace
