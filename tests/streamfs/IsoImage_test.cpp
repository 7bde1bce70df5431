// A host folder made at test time is imported into a stream volume with the ISO 9660 file system,
// flushed to an image file and judged by the tools of the field: isoinfo, iso-info, xorriso and
// 7z list it, and 7z extracts it byte for byte.

#include "support/FolderVolume.h"
#include "IsoTestSupport.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <map>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

// Keeps the first 40 characters of the sha1sum output, which are the hex digest that precedes the
// file name. A failed run is recorded as a test failure here, so two empty results cannot pass as
// a match in the callers.
std::string Sha1(const fs::path& path, const fs::path& scratch)
{
    std::string out;
    EXPECT_TRUE(RunTool("sha1sum " + Quote(path), &out, scratch)) << out;
    return out.substr(0, 40);
}

class IsoImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        source = scratch / "source";
        // Nested folders, an empty file and folder, a one-sector file, names that meet after
        // legalising, names outside ASCII.
        const std::vector<std::pair<std::string, size_t>> files = {
            {"empty.bin", 0},
            {"five.txt", 5000},
            {"docs/one_sector.dat", 2048},
            {"docs/deep/deeper/large.bin", 300000},
            {"docs/a long file name.text", 10},
            {"docs/a long file name.texts", 11},
            {"Ünïcødé/naïve résumé.txt", 777},
        };
        // Seeds run from 1 to 7 in list order, so that no two files are made from the same pattern
        // arguments.
        uint32_t seed = 1;
        for (const auto& [path, size] : files) {
            WriteBytes(source / fs::u8path(path), Pattern(size, seed++));
            // The keys are UTF-8 paths relative to the source folder, so one key finds both the
            // host file and its extracted copy. The empty folder made below has no entry and needs
            // a check of its own.
            sources[path] = size;
        }
        fs::create_directories(source / "empty folder");
    }
    void TearDown() override { FileSystem::Shutdown(); }

    // Imports the source folder, flushes it to an image and returns the image's path.
    fs::path Build(uint32_t flags, const std::string& name, const std::string& bootImage = {}, uint32_t bootType = 0,
                   const std::u16string& volumeName = u"Test Volume")
    {
        VolumeParms parms;
        parms.mediaType = kMediaCdRom;
        ::StreamVolume volume(40000, flags, parms);
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
        // The default name "Test Volume" is the one the isoinfo check expects back as TEST_VOLUME.
        // It has to be set before the flush, which writes the image.
        impl.GetVolumeInfoPtr()->volumeName = volumeName;
        // Type 0 means no boot image here. The 0x7C0 passed on is the load segment that the boot
        // test expects xorriso to report as 0x07c0.
        if (bootType != 0)
            volume.AddBootable(bootImage, bootType, 4, 0x7C0);
        const fs::path image = scratch / (name + ".iso");
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        // Starts at -1 so that a flush that throws, and so never assigns it, cannot be taken for
        // one that returned 0. The checks are EXPECT because gtest's ASSERT cannot be used in a
        // function that returns a value; a caller therefore still runs its tools after a failed
        // flush.
        int32_t flushed = -1;
        EXPECT_EQ(Testing::ThrownNumber([&] { flushed = volume.Flush(nullptr); }, &detail), 0) << detail;
        EXPECT_EQ(flushed, 0);
        return image;
    }

    Scratch scratch{"IsoImage"};
    fs::path source;
    std::map<std::string, size_t> sources;
};

TEST_F(IsoImageTest, LevelsAndJolietReadByTheTools)
{
    struct Case
    {
        uint32_t flags;
        // Also names the image file and the extraction folder, so it must differ between cases or
        // one case would write over the files of another.
        const char* name;
        // How the primary tree records five.txt and the folder docs/deep/deeper.
        const char* five;
        const char* deeper;
    };
    // Plain ISO 9660 gives upper-case names in the primary tree, while the kVolumeIso200 and
    // kVolumeIso400 cases keep the lower case. kVolumeIso100 drops the ";1" version, and the space
    // and line end in "five.txt \n" prove that nothing follows the name.
    const Case cases[] = {
        {kVolumeIso9660, "level1", "FIVE.TXT;1", "DEEPER"},
        {kVolumeIso9660 | kVolumeIsoSecondTree, "level1_joliet", "FIVE.TXT;1", "DEEPER"},
        {kVolumeIso9660 | kVolumeIso200, "level2", "five.txt;1", "deeper"},
        {kVolumeIso9660 | kVolumeIso400, "level3", "five.txt;1", "deeper"},
        {kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, "level3_joliet", "five.txt;1", "deeper"},
        {kVolumeIso9660 | kVolumeIso200 | kVolumeIso100 | kVolumeIsoSecondTree, "level2_noversion_joliet",
         "five.txt \n", "deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = Build(c.flags, c.name);
        const bool joliet = (c.flags & kVolumeIsoSecondTree) != 0;
        std::string out;
        ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("Volume id: TEST_VOLUME"), std::string::npos) << out;
        // Comparing two booleans tests both directions: the Joliet descriptor must be there when
        // asked for and must be absent otherwise.
        EXPECT_EQ(out.find("Joliet with UCS level 1") != std::string::npos, joliet) << out;
        ASSERT_TRUE(RunTool("isoinfo -l -i " + Quote(image), &out, scratch.Path())) << out;
        // The two leading spaces tie the match to the start of the name in the listing, so the
        // tail of a longer name does not satisfy it.
        EXPECT_NE(out.find(std::string("  ") + c.five), std::string::npos) << out;
        EXPECT_EQ(out.find(";1") != std::string::npos, (c.flags & kVolumeIso100) == 0) << out;
        // This option prints the path table, so the nested folder is checked there and not just in
        // the directory records.
        ASSERT_TRUE(RunTool("isoinfo -p -i " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find(c.deeper), std::string::npos) << out;
        if (joliet) {
            ASSERT_TRUE(RunTool("isoinfo -J -l -i " + Quote(image), &out, scratch.Path())) << out;
            // The ".texts" file is the one to look for: a search for ".text" would also succeed on
            // its longer neighbour and would not show that the two names stayed apart.
            EXPECT_NE(out.find("a long file name.texts"), std::string::npos) << out;
        }
        ASSERT_TRUE(RunTool("iso-info -l " + Quote(image), &out, scratch.Path())) << out;
        // Lower case is expected even for level 1, whose primary tree records upper-case names, so
        // this relies on iso-info folding case in its listing.
        EXPECT_NE(out.find("large.bin"), std::string::npos) << out;
        if (joliet) {
            EXPECT_NE(out.find("naïve résumé.txt"), std::string::npos) << out;
        }
        ASSERT_TRUE(RunTool("xorriso -abort_on FAILURE -indev " + Quote(image) + " -pvd_info -find / -exec lsdl", &out,
                            scratch.Path()))
            << out;
        EXPECT_EQ(out.find("FAILURE"), std::string::npos) << out;
        // SORRY ranks below FAILURE among xorriso's severities, so -abort_on FAILURE does not stop
        // on it and the text has to be searched.
        EXPECT_EQ(out.find("SORRY"), std::string::npos) << out;
        ASSERT_TRUE(RunTool("7z l " + Quote(image), &out, scratch.Path())) << out;

        if (!joliet)
            continue;
        // Joliet names are the host names: 7z takes that tree and every file must match its source.
        const fs::path extracted = scratch / (std::string(c.name) + "_x");
        ASSERT_TRUE(RunTool("7z x -y -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path())) << out;
        for (const auto& [path, size] : sources) {
            SCOPED_TRACE(path);
            const fs::path copy = extracted / fs::u8path(path);
            // Must be fatal, because fs::file_size throws when the file does not exist.
            ASSERT_TRUE(fs::exists(copy));
            EXPECT_EQ(fs::file_size(copy), size);
            EXPECT_EQ(Sha1(copy, scratch.Path()), Sha1(source / fs::u8path(path), scratch.Path()));
        }
        EXPECT_TRUE(fs::is_directory(extracted / "empty folder"));
    }
}

TEST_F(IsoImageTest, BootImagesOfEveryEmulation)
{
    struct Case
    {
        uint32_t type;
        size_t bytes;
        const char* media; // as xorriso reports the emulation
    };
    // The floppy sizes are exact: 1200, 1440 and 2880 times 1024 bytes. The 2051 bytes of the last
    // case are 512 whole 32-bit words and 3 bytes more, which exercises the padding of the
    // checksum.
    const Case cases[] = {
        {kBootFloppy12, 1228800, "fd1.2"}, {kBootFloppy144, 1474560, "fd1.4"}, {kBootFloppy288, 2949120, "fd2.8"},
        {kBootHardDisk, 100000, "hd"}, {kBootNoEmulation, 6000, "none"}, {kBootNoEmulationInfoTable, 2051, "none"},
    };
    for (const Case& c : cases) {
        const std::string name = "boot" + std::to_string(c.type);
        SCOPED_TRACE(name);
        const fs::path bootImage = scratch / (name + ".img");
        std::vector<uint8_t> boot = Pattern(c.bytes, c.type);
        // Hard-disk emulation patches the geometry of a FAT boot sector, which names its maker here.
        if (c.type == kBootHardDisk)
            std::copy_n("MSWIN4.1", 8, boot.begin() + 3);
        WriteBytes(bootImage, boot);
        // The second tree is asked for because the listing at the end of the loop reads the Joliet
        // names.
        const fs::path image = Build(kVolumeIso9660 | kVolumeIsoSecondTree, name, bootImage.string(), c.type);
        std::string out;
        ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("El Torito VD version 1 found"), std::string::npos) << out;
        // 88 is the hexadecimal boot indicator that El Torito gives a bootable entry.
        EXPECT_NE(out.find("Bootid 88 (bootable)"), std::string::npos) << out;
        ASSERT_TRUE(RunTool("xorriso -indev " + Quote(image) + " -report_el_torito plain", &out, scratch.Path())) << out;
        EXPECT_NE(out.find("El Torito boot img :   1  BIOS  y"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(c.media) + "  0x07c0"), std::string::npos) << out;
        if (c.type == kBootNoEmulationInfoTable) {
            // The table genisoimage -boot-info-table writes for the same file: descriptor sector,
            // file length and checksum (a 2051-byte file ends in a zero-completed word).
            const fs::path folder = scratch / "genisoimage";
            // genisoimage writes the table into the boot file it is given, so it works on a copy
            // in a folder of its own and bootImage stays as it was.
            WriteBytes(folder / "boot.img", ReadBytes(bootImage));
            const fs::path theirs = scratch / "theirs.iso";
            ASSERT_TRUE(RunTool("genisoimage -quiet -no-emul-boot -boot-info-table -boot-load-size 4 -b boot.img -o " +
                                Quote(theirs) + " " + Quote(folder)));
            // Follows the pointers a BIOS would: the boot record in sector 17 holds the catalog's
            // sector at offset 0x47 (byte 34887 of the image), and the default entry, after the
            // 32-byte validation entry, holds the image's sector at offset 8. The result is that
            // sector, then the four table words from byte 8 of the boot image: descriptor sector,
            // own sector, length and checksum.
            const auto table = [](const std::vector<uint8_t>& iso) {
                const uint32_t catalog = Le32(iso, 17 * 2048 + 0x47);
                const uint32_t lba = Le32(iso, catalog * 2048 + 32 + 8);
                return std::vector<uint32_t>{lba, Le32(iso, lba * 2048 + 8), Le32(iso, lba * 2048 + 12),
                                             Le32(iso, lba * 2048 + 16), Le32(iso, lba * 2048 + 20)};
            };
            const std::vector<uint32_t> ours = table(ReadBytes(image));
            const std::vector<uint32_t> expected = table(ReadBytes(theirs));
            // Sector 16 is where ISO 9660 places the primary volume descriptor. The boot image's
            // own sector is compared only within our image, since the two programs may lay out
            // their files differently.
            EXPECT_EQ(ours[1], 16u);
            EXPECT_EQ(ours[2], ours[0]) << "the image's own sector";
            EXPECT_EQ(ours[3], 2051u);
            EXPECT_EQ(ours[3], expected[3]);
            // The sums can agree although the sectors differ, because the checksum covers the file
            // from byte 64 on, past the table itself.
            EXPECT_EQ(ours[4], expected[4]) << "checksum";
        }
        // The files are all there beside the boot image.
        ASSERT_TRUE(RunTool("isoinfo -J -l -i " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("large.bin"), std::string::npos) << out;
    }
}

TEST_F(IsoImageTest, FileInTwoExtentsReadsWhole)
{
    VolumeParms parms;
    parms.mediaType = kMediaCdRom;
    ::StreamVolume volume(40000, kVolumeIso9660 | kVolumeIsoSecondTree, parms);
    volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    const fs::path image = scratch / "split.iso";
    volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    std::string detail;
    // Plan and Write are called separately in place of Flush, so that the extent can be split once
    // it has a start sector and before the directory records are written.
    ASSERT_EQ(Testing::ThrownNumber([&] { volume.Plan(nullptr); }, &detail), 0) << detail;
    DirEntry* large = nullptr;
    impl.FindEntryByPath(large, "/docs/deep/deeper/large.bin");
    ASSERT_NE(large, nullptr);
    // The split below takes FileExtents[0] for the whole file, which holds only while there is a
    // single extent.
    ASSERT_EQ(large->GetNumFileExtents(), 1u);
    // The 300000 bytes fill 147 sectors, the last one in part. Cutting after 50 leaves 102400
    // bytes in the first piece and 197600 in the second.
    ASSERT_TRUE(impl.SplitFileExtentAt(large->FileExtents[0], large->FileExtents[0]->getStart() + 50));
    ASSERT_EQ(large->GetNumFileExtents(), 2u);
    int32_t written = -1;
    ASSERT_EQ(Testing::ThrownNumber([&] { written = volume.Write(nullptr, false); }, &detail), 0) << detail;
    EXPECT_EQ(written, 0);

    std::string out;
    ASSERT_TRUE(RunTool("isoinfo -l -i " + Quote(image), &out, scratch.Path())) << out;
    EXPECT_NE(out.find("  102400 "), std::string::npos) << out; // the first piece: 50 sectors
    ASSERT_TRUE(RunTool("xorriso -abort_on FAILURE -indev " + Quote(image) + " -find / -exec lsdl", &out,
                        scratch.Path()))
        << out;
    // isoinfo lists each extent's record with its own size, whereas xorriso joins them into one
    // file, so here the full length must appear.
    EXPECT_NE(out.find("300000"), std::string::npos) << out;
    const fs::path extracted = scratch / "split_x";
    ASSERT_TRUE(RunTool("7z x -y -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path())) << out;
    const fs::path copy = extracted / "docs" / "deep" / "deeper" / "large.bin";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), 300000u);
    // The digest also proves the order of the pieces, which the size alone would not show.
    EXPECT_EQ(Sha1(copy, scratch.Path()), Sha1(source / "docs" / "deep" / "deeper" / "large.bin", scratch.Path()));
}

TEST_F(IsoImageTest, VolumeNameReadsBack)
{
    for (const uint32_t flags : {kVolumeIso9660, kVolumeIso9660 | kVolumeIsoSecondTree}) {
        SCOPED_TRACE(flags);
        const fs::path image = Build(flags, "named" + std::to_string(flags), {}, 0, u"Vol \u00e9 name");
        const std::vector<uint8_t> bytes = ReadBytes(image);
        // The image is presented as a single track, its length counted in 2048-byte sectors.
        const auto sectors = static_cast<uint32_t>(bytes.size() / 2048);
        TrackList tracks{Testing::Track(1, 1, 0, sectors, sectors)};
        uint32_t found = 0;
        std::u16string name;
        EXPECT_EQ(ReadVolumeName(TranslatorKind::Iso9660, CountedPtr<rt_stream>(new MemoryStream(bytes)), tracks, found,
                                 name, 0),
                  0u);
        EXPECT_EQ(found & 0x401u, 0x401u);
        if ((flags & kVolumeIsoSecondTree) != 0) {
            EXPECT_EQ(found & 2u, 2u);
            // The Joliet name comes back unchanged, with its case, spaces and accent.
            EXPECT_EQ(name, u"Vol \u00e9 name");
        } else {
            EXPECT_EQ(found & 2u, 0u);
            // With only the primary descriptor the letters are upper-cased, and the space, the
            // accented letter and the second space each become an underscore, hence three in a
            // row.
            EXPECT_EQ(name, u"VOL___NAME");
        }
    }
}

} // namespace
} // namespace StreamFS
