// What a mount takes from the descriptor set of a genisoimage image: the tree it chooses, the
// volume's names, the progress it reports, and how a damaged set ends.

#include "IsoMountSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace StreamFS {
namespace {

using namespace IsoTesting;
using Testing::ProgressRecorder;
using Testing::ThrownNumber;

// Mounts images written by genisoimage and compares what the volume then holds with what went in.
// The fixture writes a small tree and makes one image with Joliet names and one without. Tests
// mount these as they stand, or patch a copy of the bytes, save it with Write and put a fresh
// volume over it. Some go through SV_Mount on the volume, others call Mount on its IsoTranslator
// directly and see the translator's own result and progress.
constexpr size_t kSector = 2048;

class IsoMountBehaviour : public HostFilesTest
{
protected:
    // The base class must run first, as it starts the file-system layer. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override
    {
        HostFilesTest::SetUp();
        WriteBytes(scratch / "tree" / "Mixed Case.txt", Pattern(5000, 2));
        WriteBytes(scratch / "tree" / "sub" / "inner.bin", Pattern(300, 4));
        ASSERT_TRUE(RunTool("genisoimage -quiet -J -V JOLIET_VOL -p PREPARER -publisher PUB -o " +
                            Quote(scratch / "joliet.iso") + " " + Quote(scratch / "tree")));
        ASSERT_TRUE(RunTool("genisoimage -quiet -V PLAIN -o " + Quote(scratch / "plain.iso") + " " +
                            Quote(scratch / "tree")));
    }

    // The counter gives separate files (changed0.iso, changed1.iso), so a volume still open on an
    // earlier one keeps its bytes.
    std::filesystem::path Write(const std::vector<uint8_t>& image)
    {
        const auto path = scratch / ("changed" + std::to_string(count++) + ".iso");
        WriteBytes(path, image);
        return path;
    }

    // A set makes the comparison independent of record order. Directories count; the root itself
    // is left out.
    static std::set<std::string> Paths(StreamVolume_Impl& volume)
    {
        std::set<std::string> paths;
        TreePaths(*volume.GetRootEntry(), paths);
        return paths;
    }

    Scratch scratch{"IsoMountBehaviour"};
    int count = 0;
};

TEST_F(IsoMountBehaviour, TheJolietTreeIsReadUnlessTheUsageScanSkipsIt)
{
    CountedPtr<StreamVolume_Impl> joliet = VolumeOverImage(scratch / "joliet.iso");
    ASSERT_TRUE(joliet->SV_Mount(nullptr));
    EXPECT_TRUE(IsoOf(*joliet).IsJoliet());
    EXPECT_EQ(Paths(*joliet), (std::set<std::string>{"/Mixed Case.txt", "/sub", "/sub/inner.bin"}));
    EXPECT_EQ(joliet->CopyVolumeInfo().volumeName, u"JOLIET_VOL");
    EXPECT_EQ(joliet->GetVolumeParmsPtr()->dataPreparerIdentifier, u"PREPARER");
    EXPECT_EQ(joliet->GetVolumeParmsPtr()->publisherIdentifier, u"PUB");

    // The flag is set before SV_Mount, since the tree is chosen during the mount. The primary tree
    // has genisoimage's short upper-case names: "Mixed Case.txt" is cut to eight characters and
    // its space becomes an underscore, giving MIXED_CA.TXT.
    CountedPtr<StreamVolume_Impl> primary = VolumeOverImage(scratch / "joliet.iso");
    primary->GetVolumeParmsPtr()->isoUsageScan = 1;
    ASSERT_TRUE(primary->SV_Mount(nullptr));
    EXPECT_FALSE(IsoOf(*primary).IsJoliet());
    EXPECT_EQ(Paths(*primary), (std::set<std::string>{"/MIXED_CA.TXT", "/SUB", "/SUB/INNER.BIN"}));
    DirEntry* entry = nullptr;
    primary->FindEntryByPath(entry, "/SUB/INNER.BIN");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->IsoName, u"INNER.BIN");
}

TEST_F(IsoMountBehaviour, EveryMountStartsWithoutTheJolietMark)
{
    CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(scratch / "joliet.iso");
    IsoTranslator& iso = IsoOf(*volume);
    ASSERT_TRUE(iso.Mount(nullptr));
    ASSERT_TRUE(iso.IsJoliet());
    // The same translator object mounts again, now over an image without a Joliet tree. A mark
    // left from the first mount would show here.
    volume->SV_SetStream(CountedPtr<rt_stream>(
        new universal_file_rt_stream(FileSpec((scratch / "plain.iso").string()), universal_file_rt_stream::kRead)));
    ASSERT_TRUE(iso.Mount(nullptr));
    EXPECT_FALSE(iso.IsJoliet());
    EXPECT_EQ(volume->CopyVolumeInfo().volumeName, u"PLAIN");
}

TEST_F(IsoMountBehaviour, ProgressRunsFromZeroToOne)
{
    CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(scratch / "plain.iso");
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    ASSERT_TRUE(IsoOf(*volume).Mount(&progress));
    // Three or more values mean at least one report between the ends. Sorted order lets a value
    // repeat but not fall.
    ASSERT_GE(recorder.fractions.size(), 3u);
    EXPECT_EQ(recorder.fractions.front(), 0.0);
    EXPECT_EQ(recorder.fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));

    // Without a volume size there is no fraction to report between the two ends.
    std::vector<uint8_t> image = ReadBytes(scratch / "plain.iso");
    // Bytes 80 to 87 of the primary descriptor hold the volume size twice, little-endian and then
    // big-endian, so both copies are cleared: 32768 + 80 = 32848 up to 32855.
    std::fill(image.begin() + 16 * kSector + 80, image.begin() + 16 * kSector + 88, 0);
    CountedPtr<StreamVolume_Impl> sizeless = VolumeOverImage(Write(image));
    ProgressRecorder ends;
    Tickler endsOnly(&ends);
    ASSERT_TRUE(IsoOf(*sizeless).Mount(&endsOnly));
    EXPECT_EQ(ends.fractions, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(Paths(*sizeless).size(), 3u);
}

TEST_F(IsoMountBehaviour, EntriesKeepTheRecordsSystemUse)
{
    // Rock Ridge fills the system use of every record.
    const auto image = scratch / "rock.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -R -o " + Quote(image) + " " + Quote(scratch / "tree")));
    const std::vector<uint8_t> bytes = ReadBytes(image);
    const size_t record = FindRecord(bytes, "MIXED_CA.TXT;1");
    // The 33 fixed bytes and the 14 characters of "MIXED_CA.TXT;1" end at 47; the alignment byte
    // moves the system use to 48, an even offset.
    const size_t systemUse = record + 33 + 14 + 1; // the identifier is even: one alignment byte
    const std::string expected(bytes.begin() + static_cast<std::ptrdiff_t>(systemUse),
                               bytes.begin() + static_cast<std::ptrdiff_t>(record + bytes[record]));
    // Keeps the comparison below from passing on two empty strings.
    ASSERT_GT(expected.size(), 14u);
    CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
    ASSERT_TRUE(IsoOf(*volume).Mount(nullptr));
    DirEntry* entry = nullptr;
    volume->FindEntryByPath(entry, "/MIXED_CA.TXT");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetSystemUseData(), expected);
}

TEST_F(IsoMountBehaviour, ASetThatEndsEarlyEndsTheScan)
{
    std::vector<uint8_t> image = ReadBytes(scratch / "plain.iso");
    // No "CD001" at sector 16: nothing to mount, and the tree stays as it was.
    std::vector<uint8_t> none = image;
    none[16 * kSector + 1] = 'X';
    CountedPtr<StreamVolume_Impl> empty = VolumeOverImage(Write(none));
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    EXPECT_FALSE(IsoOf(*empty).Mount(&progress));
    EXPECT_EQ(recorder.fractions, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(empty->GetRootEntry()->GetNumChildren(), 0u);
    // The translator answers false when it finds no descriptor; SV_Mount on the volume reports the
    // same image by throwing.
    EXPECT_EQ(ThrownNumber([&] { empty->SV_Mount(nullptr); }), -69000);

    // The image ends after the primary descriptor: the unreadable sector ends the set (it is not
    // judged by the bytes of the sector before it), and the missing root fails the mount.
    image.resize(17 * kSector);
    CountedPtr<StreamVolume_Impl> cut = VolumeOverImage(Write(image));
    EXPECT_EQ(ThrownNumber([&] { IsoOf(*cut).Mount(nullptr); }), -69005);
    // The name was taken from the primary descriptor before the root was read, and it stays
    // although the mount threw.
    EXPECT_EQ(cut->CopyVolumeInfo().volumeName, u"PLAIN");
}

TEST_F(IsoMountBehaviour, VideoCdStreamsCountTheirForm2Bytes)
{
    const auto tree = scratch / "vcd";
    WriteBytes(tree / "MPEGAV" / "AVSEQ01.DAT", Pattern(4 * kSector, 5));
    WriteBytes(tree / "SEGMENT" / "ITEM0001.MPG", Pattern(3 * kSector, 6));
    WriteBytes(tree / "MPEGAV" / "OTHER.DAT", Pattern(4 * kSector, 7));
    const auto plain = scratch / "vcd.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -o " + Quote(plain) + " " + Quote(tree)));
    // A Video CD volume reads Mode 2 sectors: an 8-byte subheader, the 2048 bytes, a 280-byte trailer.
    const std::vector<uint8_t> form1 = ReadBytes(plain);
    std::vector<uint8_t> mode2;
    // A full sector is copied per step, so the image length must be a multiple of 2048. Each
    // becomes 8 + 2048 + 280 = 2336 bytes.
    for (size_t at = 0; at < form1.size(); at += kSector) {
        mode2.insert(mode2.end(), {0, 0, 8, 0, 0, 0, 8, 0});
        mode2.insert(mode2.end(), form1.begin() + static_cast<std::ptrdiff_t>(at),
                     form1.begin() + static_cast<std::ptrdiff_t>(at + kSector));
        mode2.insert(mode2.end(), 280, 0);
    }
    const auto xa = Write(mode2);
    struct Case
    {
        const char* path;
        // videoCdSize is the Size expected under the XA flag: 4 sectors count 4 * 2336 = 9344
        // bytes instead of 8192. OTHER.DAT lies beside AVSEQ01.DAT with the same extension and
        // keeps 8192, so directory and extension alone do not select a stream.
        uint64_t recorded, videoCdSize;
    } cases[] = {
        {"/MPEGAV/AVSEQ01.DAT", 4 * kSector, 4 * 2336},
        {"/SEGMENT/ITEM0001.MPG", 3 * kSector, 3 * 2336},
        {"/MPEGAV/OTHER.DAT", 4 * kSector, 4 * kSector},
    };
    for (const uint32_t flags : {kVolumeIso9660, kVolumeIso9660 | kVolumeXaIso}) {
        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage((flags & kVolumeXaIso) != 0 ? xa : plain, flags);
        ASSERT_TRUE(IsoOf(*volume).Mount(nullptr)) << flags;
        for (const Case& c : cases) {
            DirEntry* entry = nullptr;
            volume->FindEntryByPath(entry, c.path);
            ASSERT_NE(entry, nullptr) << c.path;
            EXPECT_EQ(entry->RecordedSize, c.recorded) << c.path;
            EXPECT_EQ(entry->Size, (flags & kVolumeXaIso) != 0 ? c.videoCdSize : c.recorded) << c.path << " " << flags;
        }
    }
}

} // namespace
} // namespace StreamFS
