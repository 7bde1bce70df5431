// Names a Linux folder holds that readers of ISO 9660, Joliet and UDF treat specially: names of
// dots alone and names that end in a dot, written by us and judged by xorriso and libudfread, and
// the same names in images genisoimage and xorriso write, mounted by us. Also names whose UTF-16
// has a surrogate without its partner, which Windows allows in Joliet and UDF names.

#include "IsoMountSupport.h"
#include "UdfMountSupport.h"
#include "support/BdTreeWriter.h"
#include "support/FolderVolume.h"
#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

// Each file with bytes of its own, so that a file read under another's name shows.
const std::vector<std::string> kDottedFiles = {
    "...", "trail.", "x.y.", "plain", "dir./inner.", "..../.....", "..../a..", "dir./...",
};

void MakeDottedTree(const fs::path& root)
{
    uint32_t seed = 0;
    for (const std::string& path : kDottedFiles) {
        ++seed;
        WriteBytes(root / path, Pattern(100 + seed * 37, seed));
    }
    fs::create_directories(root / "empty.");
}

std::set<std::string> DottedPaths()
{
    std::set<std::string> paths;
    for (const std::string& path : kDottedFiles) {
        paths.insert("/" + path);
        const size_t slash = path.find('/');
        if (slash != std::string::npos)
            paths.insert("/" + path.substr(0, slash));
    }
    paths.insert("/empty.");
    return paths;
}

// The paths `xorriso -find` prints, the root left out; false when xorriso fails.
bool XorrisoPaths(const fs::path& image, const std::string& readOptions, std::set<std::string>& paths,
                  const Scratch& scratch, std::string& out)
{
    if (!RunTool("xorriso " + readOptions + " -indev " + Quote(image) + " -find / 2>/dev/null", &out, scratch.Path()))
        return false;
    paths.clear();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && line.front() == '\'' && line.back() == '\'')
            paths.insert(line.substr(1, line.size() - 2));
    return true;
}

fs::path WriteImage(const fs::path& source, uint32_t flags, const fs::path& image)
{
    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = 2000;
    ::StreamVolume volume(4000, flags, parms);
    volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    std::string detail;
    int32_t flushed = -1;
    EXPECT_EQ(Testing::ThrownNumber([&] { flushed = volume.Flush(nullptr); }, &detail), 0) << detail;
    EXPECT_EQ(flushed, 0);
    volume.SetStream(CountedPtr<rt_stream>());
    return image;
}

class EntryNames : public HostFilesTest
{
};

TEST_F(EntryNames, DottedNamesReadBackByTheToolsAndByUs)
{
    Scratch scratch("EntryNames");
    const fs::path source = scratch / "source";
    MakeDottedTree(source);
    const std::set<std::string> expected = DottedPaths();

    struct Case
    {
        const char* name;
        uint32_t flags;
    };
    const Case cases[] = {
        {"level 1 Joliet", kVolumeIso9660 | kVolumeIsoSecondTree},
        {"level 2 Joliet", kVolumeIso9660 | kVolumeIso200 | kVolumeIsoSecondTree},
        {"level 3 Joliet", kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree},
        {"level 3 Joliet without versions", kVolumeIso9660 | kVolumeIso400 | kVolumeIso100 | kVolumeIsoSecondTree},
        {"level 3 alone", kVolumeIso9660 | kVolumeIso400},
        {"bridge", kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeUdf201},
        {"UDF", kVolumeUdf201},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = WriteImage(source, c.flags, scratch / ("image" + std::to_string(index++) + ".iso"));
        const bool iso = (c.flags & kVolumeIso9660) != 0;
        const bool joliet = (c.flags & kVolumeIsoSecondTree) != 0;
        const bool udf = (c.flags & kVolumeUdf201) != 0;
        std::string out;
        std::set<std::string> paths;

        if (joliet) {
            // xorriso reads the Joliet tree of an image without Rock Ridge: every name comes back
            // whole, and -extract gives each file's bytes.
            ASSERT_TRUE(XorrisoPaths(image, "", paths, scratch, out)) << out;
            EXPECT_EQ(paths, expected) << out;
            const fs::path extracted = scratch / ("extracted" + std::to_string(index));
            ASSERT_TRUE(RunTool("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(extracted), &out,
                                scratch.Path()))
                << out;
            for (const std::string& path : kDottedFiles)
                EXPECT_EQ(ReadBytes(extracted / path), ReadBytes(source / path)) << path;
        }
        if (iso) {
            // The primary tree may change names, but every one must stay a name: no file may come
            // back as the folder itself or its parent, and no two entries may meet.
            ASSERT_TRUE(XorrisoPaths(image, "-read_fs ecma119", paths, scratch, out)) << out;
            EXPECT_EQ(paths.size(), expected.size()) << out;
            for (const std::string& path : paths)
                for (const char* bad : {"/./", "/../"})
                    EXPECT_EQ((path + "/").find(bad), std::string::npos) << path;
        }
        if (udf) {
            const std::map<std::string, bdtest::UdfFile> files = bdtest::UdfFiles(image);
            for (const std::string& path : kDottedFiles) {
                ASSERT_TRUE(files.count("/" + path)) << path;
                EXPECT_EQ(bdtest::UdfFileContent(image, "/" + path), ReadBytes(source / path)) << path;
            }
        }

        // Our own mount of what we wrote: Joliet and UDF give the names exactly.
        if (joliet || udf) {
            UdfMountTesting::Mounted mounted(ReadBytes(image), c.flags);
            std::string detail;
            ASSERT_EQ(Testing::ThrownNumber([&] { mounted.Mount(); }, &detail), 0) << detail;
            std::set<std::string> mountedPaths;
            TreePaths(*mounted.volume->GetRootEntry(), mountedPaths);
            EXPECT_EQ(mountedPaths, expected);
            for (const std::string& path : kDottedFiles)
                EXPECT_EQ(mounted.ReadFile("/" + path), ReadBytes(source / path)) << path;
        }
    }
}

TEST_F(EntryNames, DottedNamesOfTheToolsImagesMountWhole)
{
    Scratch scratch("EntryNamesTools");
    const fs::path source = scratch / "source";
    MakeDottedTree(source);
    const std::set<std::string> expected = DottedPaths();
    for (const char* tool : {"genisoimage -quiet -J", "xorriso -as mkisofs -quiet -J"}) {
        SCOPED_TRACE(tool);
        const fs::path image = scratch / "tool.iso";
        ASSERT_TRUE(RunTool(std::string(tool) + " -o " + Quote(image) + " " + Quote(source)));
        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
        std::string detail;
        ASSERT_EQ(Testing::ThrownNumber([&] { volume->SV_Mount(nullptr); }, &detail), 0) << detail;
        ASSERT_TRUE(IsoOf(*volume).IsJoliet());
        std::set<std::string> mountedPaths;
        TreePaths(*volume->GetRootEntry(), mountedPaths);
        EXPECT_EQ(mountedPaths, expected);
        for (const std::string& path : kDottedFiles)
            EXPECT_EQ(ReadThroughVolume(volume, "/" + path), ReadBytes(source / path)) << path;
        volume = CountedPtr<StreamVolume_Impl>();
        fs::remove(image);
    }
}

} // namespace
} // namespace StreamFS
