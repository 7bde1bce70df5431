// Recognition over media made at test time: genisoimage bridge images, images of our own UDF
// writer (2.00, 2.50, 2.60), and pycdlib images. The flag word is found by the stream volume's probe,
// the markers by real temporary mounts.

#include "Planners/ContentRecognition.h"
#include "Planners/FileTarget.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/DateTime.h"
#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_UsageList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/null_rt_stream.h"
#include "streams/universal_file_rt_stream.h"
#include "support/FolderVolume.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell with its error output merged into the text. The result is the
// wait status from pclose, not a plain exit code, so callers compare it with 0 only. If the pipe
// can't be opened the result is -1 and *output is left alone.
int RunTool(const std::string& command, std::string* output = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n = 0;
    // Reads to end of file before pclose, since a tool with much output would otherwise block on a
    // full pipe or lose its text.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (output != nullptr)
        *output = out;
    return rc;
}

// Single quotes keep blanks and shell characters in the path literal, provided the path has no
// single quote of its own.
std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Counts every read of the medium: a recognition that needs no mount reads nothing.
class CountingStream : public null_rt_stream
{
public:
    explicit CountingStream(int& reads) : reads(reads) {}
    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        // Counted before the call is passed on, so a read that fails counts as well.
        ++reads;
        return null_rt_stream::ReadAt(position, buffer, length, count);
    }
    // Refers to the test's own counter, which therefore outlives the stream handed over in a
    // CountedPtr and adds up over several streams.
    int& reads;
};

// Gives each test a temporary folder and the steps from marker files to a content number.
// Genisoimage and OwnWriter build a source tree with Tree and turn it into an image, Pycdlib
// writes its files from a script, and Recognise opens the image and returns the detected type.
class RecognitionOnMedia : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        // The overload with an error code doesn't throw, so a failed clean-up can't fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A source tree holding the marker files (each a few bytes) and one ordinary file.
    fs::path Tree(const std::string& name, const std::vector<std::string>& markers)
    {
        const fs::path root = folder / name;
        fs::create_directories(root);
        std::ofstream(root / "readme.txt") << "not a marker";
        for (const std::string& marker : markers) {
            // Markers must be relative paths: joining one that starts with a slash would drop the
            // root and write outside the tree.
            const fs::path file = root / marker;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "marker " << marker;
        }
        return root;
    }

    fs::path Genisoimage(const std::string& name, const std::vector<std::string>& markers)
    {
        // The image lies beside the source tree, not in it, so the tool doesn't pack its own
        // output. A failing tool is reported with its text, but the path is still returned.
        const fs::path image = folder / (name + ".iso");
        std::string output;
        EXPECT_EQ(RunTool("genisoimage -quiet -udf -R -J -o " + Quote(image) + " " + Quote(Tree(name, markers)), &output), 0)
            << output;
        return image;
    }

    // Our own writer: a stream volume over the tree with the given file systems.
    fs::path OwnWriter(const std::string& name, const std::vector<std::string>& markers, uint32_t flags)
    {
        const fs::path image = folder / (name + ".udf");
        StreamFS::VolumeParms parms;
        parms.mediaType = StreamFS::kMediaDvdMinusR;
        parms.identity.udfNoSparing = 1;
        StreamVolume volume(20000, flags, parms);
        volume.ImportHostVolume(Testing::FolderVolume::Over(Tree(name, markers).string()));
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        EXPECT_EQ(volume.Flush(nullptr), 0);
        // Takes the stream away from the volume once the flush is done; the test keeps no other
        // reference to it, and the callers open the image by path next.
        volume.SetStream(CountedPtr<rt_stream>());
        return image;
    }

    // pycdlib (the system's package, hence the system's interpreter) writes ISO 9660 with UDF
    // 2.60 beside it.
    fs::path Pycdlib(const std::string& name, const std::vector<std::string>& markers)
    {
        const fs::path image = folder / (name + ".iso");
        std::string script = "import pycdlib, io\n"
                             "iso = pycdlib.PyCdlib()\n"
                             "iso.new(udf='2.60', interchange_level=3)\n"
                             "made = set()\n";
        // Numbers the ISO 9660 names so that they stay unique and short; the marker's real path is
        // used for UDF alone. "BDMV/index.bdmv" becomes directory /D0 and file /F1.;1. A second
        // marker under BDMV uses up number 2 for a directory that the script then skips.
        int counter = 0;
        for (const std::string& marker : markers) {
            const fs::path path(marker);
            fs::path dir;
            for (const auto& part : path.parent_path()) {
                dir /= part;
                // The check runs in the script, because markers may share parent folders and each
                // folder is to be added once.
                script += "if '" + dir.string() + "' not in made:\n"
                          "    iso.add_directory('/D" + std::to_string(counter) + "', udf_path='/" + dir.string() +
                          "')\n"
                          "    made.add('" + dir.string() + "')\n";
                ++counter;
            }
            script += "data = b'marker'\n"
                      "iso.add_fp(io.BytesIO(data), len(data), '/F" + std::to_string(counter++) +
                      ".;1', udf_path='/" + marker + "')\n";
        }
        script += "iso.write('" + image.string() + "')\niso.close()\n";
        const fs::path file = folder / (name + ".py");
        std::ofstream(file) << script;
        std::string output;
        EXPECT_EQ(RunTool("/usr/bin/python3 " + Quote(file), &output), 0) << output;
        return image;
    }

    // The flag word the stream volume finds, and the content recognised under it.
    uint32_t Recognise(const fs::path& image, uint32_t* flagsOut = nullptr, uint32_t mediaType = 3,
                       uint32_t forcedFlags = 0)
    {
        FileTarget target(image.string());
        const StreamFS::TrackList tracks = *target.GetTrackList();
        // A forced value of 0 means "probe the image"; any other value replaces the probe, so a
        // test can have a volume read as another kind or reuse an earlier flag word.
        const uint32_t flags =
            forcedFlags != 0 ? forcedFlags : StreamFS::ProbeVolumeFlags(target.GetOutputStream(), tracks);
        if (flagsOut != nullptr)
            *flagsOut = flags;
        return DetectVolumeContentType(flags, tracks, target.GetOutputStream(), mediaType);
    }

    // GoogleTest builds a new fixture for each test, so each gets its own folder. Within one test
    // the case names must differ, or their trees would merge.
    fs::path folder = testsupport::MakeUniqueTempFolder("qs_recognition");
};

TEST_F(RecognitionOnMedia, BridgeDiscsFromGenisoimage)
{
    // The DVD-Video and DVD-Audio markers give 5 and 19 alone and 20 together, while the VIDEO_RM
    // marker outranks both and gives 6.
    const struct
    {
        const char* name;
        std::vector<std::string> markers;
        uint32_t expected;
    } cases[] = {
        {"plain", {}, 1},
        {"video", {"VIDEO_TS/VIDEO_TS.IFO"}, 5},
        {"audio", {"AUDIO_TS/AUDIO_TS.IFO"}, 19},
        {"both", {"VIDEO_TS/VIDEO_TS.IFO", "AUDIO_TS/AUDIO_TS.IFO"}, 20},
        {"plusvr", {"VIDEO_RM/VIDEO_RM.IFO"}, 6},
        {"all", {"VIDEO_TS/VIDEO_TS.IFO", "AUDIO_TS/AUDIO_TS.IFO", "VIDEO_RM/VIDEO_RM.IFO"}, 6},
        // Only the marker file counts, not its folder.
        {"folderonly", {"VIDEO_TS/OTHER.IFO"}, 1},
    };
    for (const auto& c : cases) {
        uint32_t flags = 0;
        EXPECT_EQ(Recognise(Genisoimage(c.name, c.markers), &flags), c.expected) << c.name;
        // Only the bits 0x4 and 0x1 are required, so further file systems on the image don't break
        // the test.
        EXPECT_EQ(flags & 0x5, 0x5u) << c.name << std::hex << " flags " << flags;
    }
}

TEST_F(RecognitionOnMedia, VideoRecordingOnOurUdf200)
{
    uint32_t flags = 0;
    EXPECT_EQ(Recognise(OwnWriter("rtav", {"DVD_RTAV/VR_MANGR.IFO", "DVD_RTAV/VR_MOVIE.VRO"}, 0x10), &flags), 7u);
    EXPECT_EQ(flags, 0x10u);
    // The movie file without VR_MANGR.IFO is not enough: the result falls back to 1.
    EXPECT_EQ(Recognise(OwnWriter("nortav", {"DVD_RTAV/VR_MOVIE.VRO"}, 0x10)), 1u);
}

TEST_F(RecognitionOnMedia, BluRayFoldersOnUdf260FromPycdlib)
{
    // pycdlib puts ISO 9660 beside its UDF, which is not a Blu-ray volume kind: plain data.
    const fs::path bdmv = Pycdlib("bdmv", {"BDMV/index.bdmv"});
    uint32_t flags = 0;
    EXPECT_EQ(Recognise(bdmv, &flags), 1u);
    EXPECT_EQ(flags & 0x1, 0x1u) << std::hex << flags;
    // Read as the UDF 2.60 volume alone, its markers decide.
    const struct
    {
        const char* name;
        std::vector<std::string> markers;
        uint32_t mediaType;
        uint32_t expected;
    } cases[] = {
        {"bdmv2", {"BDMV/index.bdmv"}, 15, 17},
        {"bdj", {"BDMV/index.bdmv", "BDMV/BDJO/00000.bdjo"}, 15, 10},
        {"bdav", {"BDAV/INFO.BDAV"}, 3, 9},
        {"both", {"BDMV/index.bdmv", "BDAV/INFO.BDAV"}, 3, 9},
        {"none", {"OTHER/index.bdmv"}, 15, 1},
    };
    // The flag word is forced to 0x1000 because the probe also finds ISO 9660 on these images.
    // With both folders present BDAV wins and gives 9; a marker name in another folder gives 1.
    for (const auto& c : cases)
        EXPECT_EQ(Recognise(Pycdlib(c.name, c.markers), nullptr, c.mediaType, 0x1000), c.expected) << c.name;
}

TEST_F(RecognitionOnMedia, AudioCdNeedsNoMount)
{
    // One counter serves all four streams, so the zero checks are cumulative and only the last
    // call, with flag word 0x10, may raise it.
    int reads = 0;
    StreamFS::TrackList tracks;
    StreamFS::MakeSingleTrackList(tracks, 1000);
    EXPECT_EQ(DetectVolumeContentType(0x4000, tracks, CountedPtr<rt_stream>(new CountingStream(reads)), 0), 2u);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(DetectVolumeContentType(0x2001, tracks, CountedPtr<rt_stream>(new CountingStream(reads)), 0), 3u);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(DetectVolumeContentType(0, tracks, CountedPtr<rt_stream>(new CountingStream(reads)), 0), 0u);
    EXPECT_EQ(reads, 0);
    // A probe does read.
    EXPECT_EQ(DetectVolumeContentType(0x10, tracks, CountedPtr<rt_stream>(new CountingStream(reads)), 0), 1u);
    EXPECT_GT(reads, 0);
}

TEST_F(RecognitionOnMedia, DamagedImageIsPlainDataWithoutAnException)
{
    const fs::path image = Genisoimage("damaged", {"VIDEO_TS/VIDEO_TS.IFO"});
    uint32_t flags = 0;
    // Must stop here on failure: the flag word is reused below, and a 0 there would make Recognise
    // probe the damaged image instead.
    ASSERT_EQ(Recognise(image, &flags), 5u);
    // Everything from the volume descriptors on is garbage now; the flag word found before stays.
    {
        // Opening for input and output keeps the file's contents and size; output alone would
        // truncate it. The block closes the file, so the junk is written out before the image is
        // read again.
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(16 * 2048);
        std::string junk(fs::file_size(image) - 16 * 2048, '\xA5');
        file.write(junk.data(), std::streamsize(junk.size()));
    }
    uint32_t result = 0;
    EXPECT_NO_THROW(result = Recognise(image, nullptr, 3, flags));
    EXPECT_EQ(result, 1u);
}

TEST_F(RecognitionOnMedia, TheStreamVolumeAsksThisRecogniser)
{
    // The usage list of a disc copy asks the installed recogniser; a bridge image with a
    // VIDEO_TS folder must not be taken for plain data (which the stand-in answers).
    const fs::path image = Genisoimage("hook", {"VIDEO_TS/VIDEO_TS.IFO"});
    FileTarget target(image.string());
    const StreamFS::TrackList tracks = *target.GetTrackList();
    const uint32_t flags = StreamFS::ProbeVolumeFlags(target.GetOutputStream(), tracks);
    // This is the StreamFS function, which takes no medium type, not the one Recognise calls. An
    // answer of 5 shows that the question reached the recogniser under test.
    EXPECT_EQ(StreamFS::DetectVolumeContentType(flags, tracks, target.GetOutputStream()), 5u);
}

} // namespace

namespace {

TEST_F(RecognitionOnMedia, VideoFoldersOnOurUdf250)
{
    // With BDAV the medium type decides: 14, 15 and 16 give 9, while 3 and 18 give 18. A BDMV
    // marker outranks the HD DVD one (17, not 11), and a file in BDMV/BDJO turns 17 into 10.
    const struct
    {
        const char* name;
        std::vector<std::string> markers;
        uint32_t mediaType;
        uint32_t expected;
    } cases[] = {
        {"hddvd", {"HVDVD_TS/HVA00001.VTI"}, 3, 11},
        {"hddvdifo", {"HVDVD_TS/HV000I01.IFO"}, 3, 11},
        {"hdbdmv", {"HVDVD_TS/HVA00001.VTI", "BDMV/index.bdmv"}, 3, 17},
        {"bdj", {"BDMV/index.bdmv", "BDMV/BDJO/00000.bdjo"}, 15, 10},
        {"bdre", {"BDAV/INFO.BDAV"}, 14, 9},
        {"bdr", {"BDAV/INFO.BDAV"}, 15, 9},
        {"bdrom", {"BDAV/INFO.BDAV"}, 16, 9},
        {"dvdr", {"BDAV/INFO.BDAV"}, 3, 18},
        {"hddvdr", {"BDAV/INFO.BDAV"}, 18, 18},
    };
    for (const auto& c : cases) {
        uint32_t flags = 0;
        EXPECT_EQ(Recognise(OwnWriter(c.name, c.markers, 0x800), &flags, c.mediaType), c.expected) << c.name;
        // Compared exactly, unlike the bridge images: an extra ISO 9660 bit would make the
        // recogniser treat the volume as plain data.
        EXPECT_EQ(flags, 0x800u) << c.name;
    }
}

} // namespace

namespace {

TEST_F(RecognitionOnMedia, BluRayFoldersOnOurUdf260)
{
    const struct
    {
        const char* name;
        std::vector<std::string> markers;
        uint32_t mediaType;
        uint32_t expected;
    } cases[] = {
        {"bdav", {"BDAV/INFO.BDAV"}, 3, 9}, // 2.60: BDAV whatever the medium
        {"bdmv", {"BDMV/index.bdmv"}, 15, 17},
        {"bdj", {"BDMV/index.bdmv", "BDMV/BDJO/00000.bdjo"}, 15, 10},
        {"hddvd", {"HVDVD_TS/HVA00001.VTI"}, 3, 1}, // HD DVD only on 2.50
    };
    for (const auto& c : cases) {
        uint32_t flags = 0;
        EXPECT_EQ(Recognise(OwnWriter(c.name, c.markers, 0x1000), &flags, c.mediaType), c.expected) << c.name;
        EXPECT_EQ(flags, 0x1000u) << c.name;
    }
}

} // namespace
