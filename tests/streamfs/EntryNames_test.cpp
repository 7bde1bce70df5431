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

TEST_F(EntryNames, NamesHoldingABackslashMountWhole)
{
    // A backslash is a character of a Linux name, and we write it into Joliet and UDF names as it
    // is (the tools turn it into "_" in Joliet names). Our mount gives each such entry its whole
    // name, and its full path finds it again.
    Scratch scratch("EntryNamesBackslash");
    const fs::path source = scratch / "source";
    const std::vector<std::string> files = {"a\\b.txt", "x\\y/in.txt", "plain.txt"};
    uint32_t seed = 50;
    for (const std::string& path : files) {
        WriteBytes(source / path, Pattern(200 + seed, seed));
        ++seed;
    }
    const std::set<std::string> expected = {"/a\\b.txt", "/x\\y", "/x\\y/in.txt", "/plain.txt"};
    for (const uint32_t flags : {kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, uint32_t{kVolumeUdf201}}) {
        SCOPED_TRACE(flags);
        const fs::path image = WriteImage(source, flags, scratch / "ours.iso");
        UdfMountTesting::Mounted mounted(ReadBytes(image), flags);
        std::string detail;
        ASSERT_EQ(Testing::ThrownNumber([&] { mounted.Mount(); }, &detail), 0) << detail;
        std::set<std::string> mountedPaths;
        TreePaths(*mounted.volume->GetRootEntry(), mountedPaths);
        EXPECT_EQ(mountedPaths, expected);
        for (const std::string& path : files)
            EXPECT_EQ(ReadThroughVolume(mounted.volume, "/" + path), ReadBytes(source / path)) << path;
        fs::remove(image);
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

// Every unit of `from` that sits in `image` as big-endian UCS-2 after `prefix` becomes `to`.
size_t PatchUcs2(std::vector<uint8_t>& image, const std::u16string& prefix, char16_t from, char16_t to)
{
    std::vector<uint8_t> wanted;
    for (const char16_t unit : prefix + from) {
        wanted.push_back(static_cast<uint8_t>(unit >> 8));
        wanted.push_back(static_cast<uint8_t>(unit));
    }
    size_t patched = 0;
    for (auto at = image.begin(); (at = std::search(at, image.end(), wanted.begin(), wanted.end())) != image.end();) {
        at += static_cast<std::ptrdiff_t>(wanted.size());
        *(at - 2) = static_cast<uint8_t>(to >> 8);
        *(at - 1) = static_cast<uint8_t>(to);
        ++patched;
    }
    return patched;
}

// What a walking client of the mounted tree meets: every entry's path, which must name the entry
// and nothing else (an empty path names the root), and its bytes.
void ExpectTreeOfPaths(const CountedPtr<StreamVolume_Impl>& volume, const std::map<std::u16string, fs::path>& files,
                       const std::set<std::u16string>& folders)
{
    std::set<std::string> mounted;
    TreePaths(*volume->GetRootEntry(), mounted);
    std::set<std::string> expected;
    for (const auto& [path, source] : files)
        expected.insert(WideToUtf8(path));
    for (const std::u16string& path : folders)
        expected.insert(WideToUtf8(path));
    EXPECT_EQ(mounted, expected);
    for (const std::string& path : mounted) {
        ASSERT_GT(path.size(), 1u);
        DirEntry* entry = nullptr;
        volume->FindEntryByPath(entry, path);
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_FALSE(entry->IsRoot()) << path;
        EXPECT_EQ(WideToUtf8(entry->GetFullPath()), path);
    }
    for (const auto& [path, source] : files)
        EXPECT_EQ(ReadThroughVolume(volume, WideToUtf8(path)), ReadBytes(source)) << WideToUtf8(path);
}

TEST_F(EntryNames, UnpairedSurrogatesOfJolietNamesReadAsReplacementCharacters)
{
    Scratch scratch("EntryNamesJoliet");
    const fs::path source = scratch / "source";
    // Q, R, S and T stand for the units the image gets in their place.
    for (const char* name : {"aQ.txt", "aR.txt", "eS", "dT/in.txt", "fPQ.txt"})
        WriteBytes(source / name, Pattern(50 + std::string(name).size() * 13, static_cast<uint32_t>(name[1])));
    const fs::path image = scratch / "surrogates.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -J -o " + Quote(image) + " " + Quote(source)));
    std::vector<uint8_t> bytes = ReadBytes(image);
    // A high unit before ".", a low unit alone, a high unit at the end, and a folder's high unit
    // (in its record and in both path tables).
    EXPECT_EQ(PatchUcs2(bytes, u"a", u'Q', 0xD800), 1u);
    EXPECT_EQ(PatchUcs2(bytes, u"a", u'R', 0xDC00), 1u);
    EXPECT_EQ(PatchUcs2(bytes, u"e", u'S', 0xDBFF), 1u);
    EXPECT_EQ(PatchUcs2(bytes, u"d", u'T', 0xD801), 3u);
    EXPECT_EQ(PatchUcs2(bytes, u"f", u'P', 0xD83D), 1u);
    EXPECT_EQ(PatchUcs2(bytes, u"\xD83D", u'Q', 0xDE00), 1u);
    WriteBytes(image, bytes);

    CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
    std::string detail;
    ASSERT_EQ(Testing::ThrownNumber([&] { volume->SV_Mount(nullptr); }, &detail), 0) << detail;
    ASSERT_TRUE(IsoOf(*volume).IsJoliet());
    // The two names that meet once replaced are numbered apart in record order; a whole pair stays.
    ExpectTreeOfPaths(volume,
                      {{u"/a\uFFFD.txt", source / "aQ.txt"},
                       {u"/a\uFFFD1.txt", source / "aR.txt"},
                       {u"/e\uFFFD", source / "eS"},
                       {u"/d\uFFFD/in.txt", source / "dT/in.txt"},
                       {u"/f\U0001F600.txt", source / "fPQ.txt"}},
                      {u"/d\uFFFD"});
}

TEST_F(EntryNames, UnpairedSurrogatesOfUdfNamesReadAsReplacementCharacters)
{
    Scratch scratch("EntryNamesUdf");
    const fs::path source = scratch / "source";
    // Names outside Latin-1, so that each is recorded in 16-bit OSTA CS0.
    const std::map<std::string, std::u16string> renamed = {
        {"\xD0\xB6Q.txt", u"\u0436\xD800.txt"},
        {"\xD0\xB6R.txt", u"\u0436\xDFFF.txt"},
        {"\xD0\xB6" "D", u"\u0436\xDBFF"},
    };
    WriteBytes(source / "\xD0\xB6Q.txt", Pattern(300, 1));
    WriteBytes(source / "\xD0\xB6R.txt", Pattern(400, 2));
    WriteBytes(source / "\xD0\xB6" "D" / "in.txt", Pattern(500, 3));
    WriteBytes(source / "\xD0\xB6\xEF\xBF\xBD" "1.txt", Pattern(600, 4));

    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = 2000;
    const fs::path image = scratch / "surrogates.udf";
    {
        ::StreamVolume volume(4000, kVolumeUdf201, parms);
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
        for (const auto& [host, name] : renamed) {
            DirEntry* entry = nullptr;
            impl.FindEntryByPath(entry, "/" + host);
            ASSERT_NE(entry, nullptr) << host;
            entry->SetName(name);
        }
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        ASSERT_EQ(Testing::ThrownNumber([&] { volume.Flush(nullptr); }, &detail), 0) << detail;
        volume.SetStream(CountedPtr<rt_stream>());
    }

    UdfMountTesting::Mounted mounted(ReadBytes(image), kVolumeUdf201);
    std::string detail;
    ASSERT_EQ(Testing::ThrownNumber([&] { mounted.Mount(); }, &detail), 0) << detail;
    // Two names become "\u0436\uFFFD.txt"; a genuine "\u0436\uFFFD1.txt" holds the first number,
    // so the second replaced name takes the next.
    ExpectTreeOfPaths(mounted.volume,
                      {{u"/\u0436\uFFFD.txt", source / "\xD0\xB6Q.txt"},
                       {u"/\u0436\uFFFD2.txt", source / "\xD0\xB6R.txt"},
                       {u"/\u0436\uFFFD1.txt", source / "\xD0\xB6\xEF\xBF\xBD" "1.txt"},
                       {u"/\u0436\uFFFD/in.txt", source / "\xD0\xB6" "D" / "in.txt"}},
                      {u"/\u0436\uFFFD"});
}

} // namespace
} // namespace StreamFS
