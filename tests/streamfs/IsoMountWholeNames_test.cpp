// Names our ISO 9660 mount must give back as the writer meant them: a Joliet name with a lone
// surrogate beside a genuine U+FFFD name (which the lone one becomes when read), in either record
// order, and the folders "x" and "x." of our own ISO 9660 image without Joliet.

#include "HostTreeImage.h"
#include "IsoMountSupport.h"
#include "UdfMountSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

// Byte offset of the directory record whose identifier is `name` in big-endian UCS-2.
size_t FindJolietRecord(const std::vector<uint8_t>& image, const std::u16string& name)
{
    std::vector<uint8_t> identifier;
    for (const char16_t unit : name) {
        identifier.push_back(static_cast<uint8_t>(unit >> 8));
        identifier.push_back(static_cast<uint8_t>(unit & 0xFF));
    }
    for (auto at = image.begin() + 18 * 2048;
         (at = std::search(at, image.end(), identifier.begin(), identifier.end())) != image.end(); ++at) {
        const auto offset = static_cast<size_t>(at - image.begin());
        if (image[offset - 1] == identifier.size() && image[offset - 33] >= 33 + identifier.size())
            return offset - 33;
    }
    ADD_FAILURE() << "no record of that name";
    return 0;
}

// Every entry the mount made, by its full path, and each file's bytes read through the volume.
void ExpectMountedFiles(const CountedPtr<StreamVolume_Impl>& volume, const std::map<std::string, fs::path>& files,
                        const std::set<std::string>& folders)
{
    std::set<std::string> mounted;
    TreePaths(*volume->GetRootEntry(), mounted);
    std::set<std::string> expected = folders;
    for (const auto& [path, source] : files)
        expected.insert(path);
    EXPECT_EQ(mounted, expected);
    for (const auto& [path, source] : files)
        EXPECT_EQ(ReadThroughVolume(volume, path), ReadBytes(source)) << path;
}

class IsoMountWholeNames : public HostFilesTest
{
};

TEST_F(IsoMountWholeNames, AGenuineReplacementCharacterKeepsItsNameWhateverTheRecordOrder)
{
    Scratch scratch("IsoMountWholeNames");
    const fs::path source = scratch / "source";
    const fs::path lone = source / "aQ.txt";                 // Q becomes a lone 0xD800 in the image
    const fs::path genuine = source / "a\xEF\xBF\xBD.txt"; // a\uFFFD.txt
    WriteBytes(lone, Pattern(3000, 1));
    WriteBytes(genuine, Pattern(5000, 2));
    const fs::path made = scratch / "made.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -J -input-charset utf-8 -o " + Quote(made) + " " + Quote(source)));
    std::vector<uint8_t> bytes = ReadBytes(made);
    const size_t loneAt = FindJolietRecord(bytes, u"aQ.txt");
    const size_t genuineAt = FindJolietRecord(bytes, u"a\uFFFD.txt");
    ASSERT_NE(loneAt, 0u);
    ASSERT_NE(genuineAt, 0u);
    // Records of one length: swapping them changes the order and nothing else.
    ASSERT_EQ(bytes[loneAt], bytes[genuineAt]);
    ASSERT_LT(loneAt, genuineAt);
    bytes[loneAt + 33 + 2] = 0xD8;
    bytes[loneAt + 33 + 3] = 0x00;

    for (const bool genuineFirst : {false, true}) {
        SCOPED_TRACE(genuineFirst ? "the genuine record first" : "the lone surrogate's record first");
        std::vector<uint8_t> patched = bytes;
        if (genuineFirst)
            std::swap_ranges(patched.begin() + static_cast<std::ptrdiff_t>(loneAt),
                             patched.begin() + static_cast<std::ptrdiff_t>(loneAt + bytes[loneAt]),
                             patched.begin() + static_cast<std::ptrdiff_t>(genuineAt));
        const fs::path image = scratch / "patched.iso";
        WriteBytes(image, patched);
        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
        std::string detail;
        ASSERT_EQ(Testing::ThrownNumber([&] { volume->SV_Mount(nullptr); }, &detail), 0) << detail;
        ASSERT_TRUE(IsoOf(*volume).IsJoliet());
        // The genuine name stays the file's own; the lone surrogate's name is numbered beside it.
        ExpectMountedFiles(volume, {{"/a\xEF\xBF\xBD.txt", genuine}, {"/a\xEF\xBF\xBD" "1.txt", lone}}, {});
    }
}

TEST_F(IsoMountWholeNames, FoldersNamedWithAndWithoutATrailingDotBothMount)
{
    Scratch scratch("IsoMountTrailingDot");
    const fs::path source = scratch / "source";
    WriteBytes(source / "x" / "in.txt", Pattern(700, 3));
    WriteBytes(source / "x." / "in.txt", Pattern(900, 4));
    WriteBytes(source / "x." / "y." / "deep.txt", Pattern(1100, 5));
    WriteBytes(source / "trail.", Pattern(1300, 6));
    // Level 3 alone, with and without file versions.
    for (const uint32_t flags : {kVolumeIso9660 | kVolumeIso400, kVolumeIso9660 | kVolumeIso400 | kVolumeIso100}) {
        SCOPED_TRACE(flags);
        const fs::path image = scratch / "ours.iso";
        WriteHostTreeImage(source, flags, image);
        UdfMountTesting::Mounted mounted(ReadBytes(image), flags);
        std::string detail;
        ASSERT_EQ(Testing::ThrownNumber([&] { mounted.Mount(); }, &detail), 0) << detail;
        ASSERT_FALSE(IsoOf(*mounted.volume).IsJoliet());
        // Level 3 keeps the names' letters: folders keep their dot, a file loses its separator dot.
        ExpectMountedFiles(mounted.volume,
                           {{"/x/in.txt", source / "x" / "in.txt"},
                            {"/x./in.txt", source / "x." / "in.txt"},
                            {"/x./y./deep.txt", source / "x." / "y." / "deep.txt"},
                            {"/trail", source / "trail."}},
                           {"/x", "/x.", "/x./y."});
        fs::remove(image);
    }
}

} // namespace
} // namespace StreamFS
