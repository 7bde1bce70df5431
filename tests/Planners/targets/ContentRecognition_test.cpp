/*
 * Tests the recogniser's rules without a disc. ScriptedMedium stands in for the mounts: its probe
 * answers from a set of marker paths and logs each question, so the tests can check the resulting
 * type as well as how many probes were made, in which order and with which flag words. The last
 * two tests cover the functions that classify a file by its path alone.
 */
#include "Planners/ContentRecognition.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

// A medium that holds the given marker files under every flag word, logging each probe.
struct ScriptedMedium
{
    explicit ScriptedMedium(std::set<std::string> markers) : markers(std::move(markers)) {}

    // The returned probe holds a pointer to this object, which must outlive it. A question is
    // logged before the throw, so a failed mount still counts, and the flag word is logged but
    // doesn't affect the answer.
    ContentProbe Probe()
    {
        return [this](uint32_t flags, const std::string& folder, const std::string& marker) {
            probes.emplace_back(flags, folder, marker);
            if (marker == throwingMarker)
                throw std::runtime_error("mount failed");
            return markers.count(marker) != 0;
        };
    }

    std::set<std::string> markers;
    std::string throwingMarker;
    std::vector<std::tuple<uint32_t, std::string, std::string>> probes;
};

TEST(ContentRecognition, FlagWordAndMarkersDecideTheFormatType)
{
    // The probe count shows where a search stops. For 0x40000 the first hit ends it: BDAV after
    // one probe, BDMV after two, VIDEO_RM after three. For 0x800 an empty medium costs four
    // probes; finding HV000I01.IFO saves the one for HVA00001.VTI (three), and finding index.bdmv
    // adds one for BDJO (five).
    const struct
    {
        uint32_t flags;
        uint32_t mediaType;
        std::set<std::string> markers;
        uint32_t expected;
        size_t probes;
    } cases[] = {
        {0, 0, {}, 0, 0},
        {0x4000, 0, {"/VIDEO_TS/VIDEO_TS.IFO"}, 2, 0},
        {0x2001, 0, {"/VIDEO_TS/VIDEO_TS.IFO"}, 3, 0},
        {0x10001, 0, {}, 4, 0},
        {0x80, 0, {}, 8, 0},
        {0x81, 0, {}, 1, 0}, // not exactly 0x80: nothing to probe for
        // The reserved-space kind.
        {0x40000, 0, {"/BDAV/INFO.BDAV", "/BDMV/index.bdmv"}, 18, 1},
        {0x40000, 0, {"/BDMV/index.bdmv"}, 17, 2},
        {0x40000, 0, {"/VIDEO_RM/VIDEO_RM.IFO"}, 6, 3},
        {0x40000, 0, {}, 1, 3},
        // UDF 1.02 with ISO 9660: all three probes, always.
        {0x5, 0, {"/VIDEO_TS/VIDEO_TS.IFO"}, 5, 3},
        {0x5, 0, {"/AUDIO_TS/AUDIO_TS.IFO"}, 19, 3},
        {0x5, 0, {"/AUDIO_TS/AUDIO_TS.IFO", "/VIDEO_TS/VIDEO_TS.IFO"}, 20, 3},
        {0x5, 0, {"/AUDIO_TS/AUDIO_TS.IFO", "/VIDEO_TS/VIDEO_TS.IFO", "/VIDEO_RM/VIDEO_RM.IFO"}, 6, 3},
        {0x105, 0, {}, 1, 3},
        // Mode 2 skips the DVD rules and looks for Video CD markers.
        {0x20005, 0, {"/VIDEO_TS/VIDEO_TS.IFO", "/SVCD/INFO.SVD"}, 4, 2},
        {0x20001, 0, {"/VCD/INFO.VCD"}, 3, 1},
        {0x20001, 0, {}, 1, 2},
        // UDF 2.00.
        {0x10, 0, {"/DVD_RTAV/VR_MANGR.IFO"}, 7, 1},
        {0x10, 0, {}, 1, 1},
        // UDF 2.50 and 2.60.
        {0x800, 0, {"/HVDVD_TS/HVA00001.VTI"}, 11, 4},
        {0x800, 0, {"/HVDVD_TS/HV000I01.IFO"}, 11, 3},
        {0x800, 0, {"/HVDVD_TS/HVA00001.VTI", "/BDMV/index.bdmv"}, 17, 5},
        {0x800, 0, {"/HVDVD_TS/HVA00001.VTI", "/BDMV/index.bdmv", "/BDMV/BDJO"}, 10, 5},
        {0x800, 0, {"/BDMV/index.bdmv", "/BDAV/INFO.BDAV"}, 18, 5},
        {0x800, 14, {"/BDAV/INFO.BDAV"}, 9, 4},
        {0x800, 15, {"/BDAV/INFO.BDAV"}, 9, 4},
        {0x800, 16, {"/BDAV/INFO.BDAV"}, 9, 4},
        {0x800, 3, {"/BDAV/INFO.BDAV"}, 18, 4},
        {0x1000, 3, {"/BDAV/INFO.BDAV"}, 9, 2},
        {0x1000, 0, {"/HVDVD_TS/HVA00001.VTI"}, 1, 2}, // HD DVD only on 2.50
        {0x1001, 0, {"/BDMV/index.bdmv"}, 1, 0},       // not exactly 2.60
    };
    for (const auto& c : cases) {
        ScriptedMedium medium(c.markers);
        EXPECT_EQ(DetectVolumeContentType(c.flags, c.mediaType, medium.Probe()), c.expected)
            << std::hex << c.flags << " media " << std::dec << c.mediaType;
        EXPECT_EQ(medium.probes.size(), c.probes) << std::hex << c.flags;
    }
}

TEST(ContentRecognition, ProbesMountWithTheFileSystemsTheDiscCarries)
{
    // Expected flag words in probe order. 0x40000 keeps its own bit and adds the file systems to
    // mount, 0x800 or 0x5, whereas 0x20001 is replaced: 0x2000 for the VCD marker, then 0x10000
    // for the SVCD one.
    const struct
    {
        uint32_t flags;
        std::vector<uint32_t> probeFlags;
    } cases[] = {
        {0x40000, {0x40800, 0x40800, 0x40005}},
        {0x5, {5, 5, 5}},
        {0x10, {0x10}},
        {0x800, {0x800, 0x800, 0x800, 0x800}},
        {0x1000, {0x1000, 0x1000}},
        {0x20001, {0x2000, 0x10000}},
    };
    for (const auto& c : cases) {
        // An empty medium misses each marker, so no search ends early and the log holds the full
        // sequence.
        ScriptedMedium medium({});
        DetectVolumeContentType(c.flags, 0, medium.Probe());
        std::vector<uint32_t> seen;
        for (const auto& p : medium.probes)
            seen.push_back(std::get<0>(p));
        EXPECT_EQ(seen, c.probeFlags) << std::hex << c.flags;
        // rfind from position 0 is a prefix test: the marker must be a full path below the folder
        // named with it.
        for (const auto& p : medium.probes)
            EXPECT_EQ(std::get<2>(p).rfind(std::get<1>(p) + "/", 0), 0u) << std::get<2>(p);
    }
}

TEST(ContentRecognition, AProbeThatThrowsCountsAsNotFound)
{
    ScriptedMedium medium({"/AUDIO_TS/AUDIO_TS.IFO"});
    medium.throwingMarker = "/VIDEO_TS/VIDEO_TS.IFO";
    // 19 shows that the exception neither leaves the recogniser nor ends the search: the audio
    // marker is still found, and the video one counts as absent.
    EXPECT_EQ(DetectVolumeContentType(0x5, 0, medium.Probe()), 19u);
}

TEST(ContentRecognition, AvStreamFilesByVolumeKind)
{
    // Folder and extension must both fit the volume kind, in either case and with either slash.
    // 0x4000 accepts any path at all. Extra bits can switch a rule off: 0x20005 refuses the VOB
    // that 0x5 accepts, and 0x801 the stream that 0x800 accepts.
    const struct
    {
        uint32_t flags;
        const char* path;
        bool expected;
    } cases[] = {
        {0x5, "/VIDEO_TS/VTS_01_1.VOB", true},
        {0x5, "/VIDEO_TS/VTS_01_0.IFO", false},
        {0x5, "/OTHER/MOVIE.VOB", false},
        {0x5, "\\video_ts\\vts_01_1.vob", true},
        {0x5, "/AUDIO_TS/ATS_01_1.AOB", false},
        {0x20005, "/VIDEO_TS/VTS_01_1.VOB", false},
        {0x80, "/VIDEO_RM/VR_MOVIE.VOB", true},
        {0x800, "/BDMV/STREAM/00000.m2ts", true},
        {0x800, "/BDAV/STREAM/00001.DVSD", true},
        {0x800, "/BDMV/STREAM/00000.mpls", false},
        {0x801, "/BDMV/STREAM/00000.m2ts", false},
        {0x1000, "/BDAV/STREAM/00000.M2TS", true},
        {0x40000, "/VIDEO_RM/VR_MOVIE.VOB", true},
        {0x40000, "/BDMV/STREAM/00000.m2ts", true},
        {0x40000, "/VIDEO_TS/VTS_01_1.VOB", false},
        {0x10, "/DVD_RTAV/VR_MOVIE.VRO", true},
        {0x10, "/DVD_RTAV/VR_MANGR.IFO", false},
        {0x4000, "/Track01", true},
        {0x4000, "anything at all", true},
        {0x2000, "/MPEGAV/AVSEQ01.DAT", false},
        {0x10000, "/MPEG2/AVSEQ01.MPG", false},
        {0x1, "/VIDEO_TS/VTS_01_1.VOB", false},
        {0x0, "/VIDEO_TS/VTS_01_1.VOB", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAvStreamFilePath(c.flags, c.path), c.expected) << std::hex << c.flags << " " << c.path;
}

TEST(ContentRecognition, VideoCdNames)
{
    // A stream name needs both its prefix and its extension: AVSE.DAT is too short and AVSEQ01.BIN
    // ends wrongly. The entries path must end at the file, so a further "/X" is refused.
    const struct
    {
        const char* path;
        bool sequence, item, entries;
    } cases[] = {
        {"/MPEGAV/AVSEQ01.DAT", true, false, false},
        {"/MPEGAV/avseq01.dat", true, false, false},
        {"/MPEG2/MUSIC03.MPG", true, false, false},
        {"/MPEGAV/AVSE.DAT", false, false, false},
        {"/MPEGAV/AVSEQ01.BIN", false, false, false},
        {"/SEGMENT/ITEM0001.MPG", false, true, false},
        {"/SEGMENT/ITE.MPG", false, false, false},
        {"\\vcd\\entries.vcd", false, false, true},
        {"/SVCD/ENTRIES.SVD", false, false, true},
        {"/VCD/ENTRIES.VCD/X", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsVcdMpegSequenceFileName(c.path), c.sequence) << c.path;
        EXPECT_EQ(IsVcdSegmentItemFileName(c.path), c.item) << c.path;
        // The general check must agree with the two special ones: true exactly when the name is a
        // sequence or a segment item.
        EXPECT_EQ(IsVcdStreamFileName(c.path), c.sequence || c.item) << c.path;
        EXPECT_EQ(IsVcdEntriesFilePath(c.path), c.entries) << c.path;
    }
}

} // namespace
