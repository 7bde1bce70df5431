// Mounting UDF sessions through virtual, sparable and metadata partitions: mkudffs volumes of every
// sequential and rewritable media type it writes, judged against udfinfo; a crafted sparing table
// whose moved packet reads from its spare; damaged tables refused with their errors.

#include "UdfMountSupport.h"

#include "formats/UDF/DescriptorTag.h"
#include "streamfs/ExtentList.h"
#include "filesystem/FileSystemStartup.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <functional>

namespace StreamFS {
namespace {

using namespace UdfMountTesting;

// Images are made on disk in the inherited folder but handed to the tests as bytes, so a test can
// damage a copy and mount it without touching the file. Both helpers of the fixture serve only to
// get such bytes.
class UdfPartitionMount : public MountFixture
{
protected:
    // Failures are reported with EXPECT because the ASSERT macros need a function returning void.
    // A failed tool therefore marks the test and the code still goes on to load the image. A null
    // info skips the udfinfo run.
    std::vector<uint8_t> Mkudffs(const std::string& arguments, uint32_t blocks, std::map<std::string, std::string>* info)
    {
        // The counter gives a test's images separate names, img0.udf, then img1.udf, so a later
        // call does not overwrite an earlier image.
        const std::filesystem::path image = folder / ("img" + std::to_string(counter++) + ".udf");
        EXPECT_TRUE(RunTool("mkudffs --new-file -b 2048 " + arguments + " '" + image.string() + "' " +
                            std::to_string(blocks)))
            << "mkudffs (udftools) is needed: " << arguments;
        if (info != nullptr) {
            *info = Udfinfo(image);
            EXPECT_FALSE(info->empty()) << "udfinfo (udftools) is needed";
        }
        return Load(image);
    }

    int counter = 0;
};

// The checksum and CRC of the descriptor tag at `at`, recomputed after its bytes were changed.
void RepackTag(std::vector<uint8_t>& bytes, size_t at)
{
    // The length is the one stored in the tag, little-endian, and it counts from byte 16, just
    // after the tag. Bytes changed beyond that length do not influence the CRC.
    const size_t crcLength = size_t{bytes[at + 10]} | size_t{bytes[at + 11]} << 8;
    const uint16_t crc = UdfBitPacker::Crc16(bytes.data() + at + 16, crcLength);
    bytes[at + 8] = static_cast<uint8_t>(crc);
    bytes[at + 9] = static_cast<uint8_t>(crc >> 8);
    // The checksum is the sum of the tag's other 15 bytes modulo 256. It has to come after the
    // CRC, because bytes 8 and 9 are part of the sum, and it skips byte 4, where it is stored
    // itself.
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + bytes[at + i]);
    bytes[at + 4] = sum;
}

TEST_F(UdfPartitionMount, MkudffsVolumesOfEveryKindMountWithWhatUdfinfoReports)
{
    struct Case
    {
        const char* media;
        const char* revision;
        const char* extra;
        UdfTranslator::MountedKind kind;
        bool sparable;
    };
    using Kind = UdfTranslator::MountedKind;
    // Write-once media (cdr, dvdr, bdr) are expected to mount as Virtual. The rewritable ones
    // mount as Plain with the sparable flag set, so being sparable is a property beside the kind
    // and not a kind of its own. The extra options vary the number of sparing tables and the
    // descriptor form.
    const Case cases[] = {
        {"cdr", "1.50", "", Kind::Virtual, false},    {"cdr", "2.00", "", Kind::Virtual, false},
        {"cdr", "2.01", "", Kind::Virtual, false},    {"cdr", "2.50", "", Kind::Virtual, false},
        {"cdr", "2.60", "", Kind::Virtual, false},    {"dvdr", "1.50", "", Kind::Virtual, false},
        {"dvdr", "2.01", "", Kind::Virtual, false},   {"dvdr", "2.60", "", Kind::Virtual, false},
        {"bdr", "2.50", "", Kind::Virtual, false},    {"bdr", "2.60", "", Kind::Virtual, false},
        {"cdrw", "1.50", "", Kind::Plain, true},      {"cdrw", "2.00", "", Kind::Plain, true},
        {"cdrw", "2.01", "--spartable=1", Kind::Plain, true},
        {"dvdrw", "1.50", "--spartable=3", Kind::Plain, true},
        {"dvdrw", "2.01", "--spartable=4", Kind::Plain, true},
        {"dvdrw", "2.00", "--ad=short", Kind::Plain, true},
        {"cdrw", "1.50", "--ad=long", Kind::Plain, true},
    };
    for (const Case& c : cases) {
        // The label carries the medium, as in Kcdr, so the name compared below differs between
        // media and cannot be a fixed default.
        const std::string arguments =
            std::string("-m ") + c.media + " -r " + c.revision + " " + c.extra + " --label=K" + c.media;
        SCOPED_TRACE(arguments);
        std::map<std::string, std::string> info;
        Mounted m(Mkudffs(arguments, 20000, &info));
        ASSERT_NO_THROW(m.Mount());
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(m.Translator().GetMountedKind(), c.kind);
        EXPECT_EQ(m.Translator().IsSparableMounted(), c.sparable);
        // udfinfo's vatblock key has to be present exactly when the mount is virtual. Comparing
        // the two conditions also catches a table reported for a sparable volume.
        EXPECT_EQ(info.count("vatblock") != 0, c.kind == Kind::Virtual);
        EXPECT_EQ(WideToUtf8(m.volume->GetVolumeInfoPtr()->volumeName), info.at("label"));
        uint32_t files = 0;
        uint32_t folders = 0;
        m.volume->GetCounts(&files, &folders);
        EXPECT_EQ(std::to_string(files), info.at("numfiles"));
        // GetCounts leaves out the root directory while udfinfo counts it. With no other folder
        // the mount gives 0 and udfinfo prints 1.
        EXPECT_EQ(std::to_string(folders + 1), info.at("numdirs"));
        // A 1.50 table holds no counts: what it announces is its number of entries.
        if (m.Translator().GetVatKind() == 1)
            EXPECT_EQ(m.Translator().GetExpectedEntryCount(), m.Translator().GetVatEntries().size());
        else
            EXPECT_EQ(m.Translator().GetExpectedEntryCount(),
                      std::stoul(info.at("numfiles")) + std::stoul(info.at("numdirs")));
        // Two different revisions are compared: the lowest one a reader must support against
        // udfrev, and the one the volume was written at against udfwriterev.
        EXPECT_EQ(RevisionText(m.Translator().GetMinimumReadRevision()), info.at("udfrev"));
        EXPECT_EQ(RevisionText(m.Translator().GetMountedRevision()), info.at("udfwriterev"));
        if (c.kind == Kind::Virtual) {
            // The table's file entry in the last sector, and every sector before it, are used.
            const uint32_t last = m.volume->GetVolumeParmsPtr()->trackList.back().End() - 1;
            // End() is one past the track's last sector, so End() - 1 is the sector where the
            // table's file entry is expected.
            EXPECT_EQ(std::to_string(last), info.at("vatblock"));
            EXPECT_GE(m.volume->GetVolumeInfoPtr()->volumeSpaceSize, last + 1);
        }
        // At 1.50 a sparable volume names its spare packets by a hidden file of the root.
        if (c.sparable && std::string(c.revision) == "1.50") {
            // The file is listed among the children even though it is hidden, so the listing does
            // not filter on the flag. The flag itself is checked on the entry.
            ASSERT_EQ(m.Children("/"), std::vector<std::string>{"Non-Allocatable Space"});
            EXPECT_TRUE(m.Entry("/Non-Allocatable Space")->Flags & kEntryHidden);
        } else {
            EXPECT_EQ(m.Children("/"), std::vector<std::string>{});
        }
    }
}

// A sparable volume whose root directory's packet went bad: the table moves it to a spare packet,
// and the mount reads the root from there, over a view that reaches the end of the medium.
TEST_F(UdfPartitionMount, MovedPacketReadsFromItsSpare)
{
    // These bytes stay as mkudffs wrote them. The cases below work on copies and take the root's
    // true contents from here.
    std::vector<uint8_t> bytes = Mkudffs("-m cdrw -r 2.01", 20000, nullptr);
    uint32_t rootSector = 0;
    uint32_t partitionStart = 0;
    uint32_t packet = 0;
    {
        // The undamaged image is mounted once to learn where the root lies. Its UserValue32 is a
        // sector of the whole medium, not of the partition, which is why partitionStart is
        // subtracted further down.
        Mounted good(bytes);
        ASSERT_NO_THROW(good.Mount());
        rootSector = good.Entry("/")->UserValue32;
        partitionStart = good.volume->GetVolumeInfoPtr()->partitionStart;
        packet = good.Translator().GetMountedPacketLength();
    }
    // The locations below are worked out from this length. With 32 sectors the overlapping entry
    // starts 16 sectors into the moved packet.
    ASSERT_EQ(packet, 32u);
    // The first sparing table: the map's table 1 location, found by its identifier.
    size_t table = 0;
    // A sector of zeros also has tag identifier 0, so the 18 characters from offset 17 are needed
    // to recognise the table. The loop ends at the first hit, and 0 stands for none found.
    for (size_t s = 0; s < bytes.size() / 2048 && table == 0; ++s)
        if ((Le32(bytes, s * 2048) & 0xFFFF) == 0 && std::string(bytes.begin() + s * 2048 + 17, bytes.begin() + s * 2048 + 35) ==
                                               "*UDF Sparing Table")
            table = s * 2048;
    ASSERT_NE(table, 0u);
    // Rounds the root's partition block down to the start of its packet. Block 70 would give 70 /
    // 32 * 32 = 64.
    const uint32_t original = (rootSector - partitionStart) / packet * packet;
    // Entries start at offset 56 and take 8 bytes: the original location, then the spare's. The
    // original counts from the start of the partition, while the spare is a sector of the medium,
    // so partitionStart is added to the first only.
    const uint32_t spare = Le32(bytes, table + 56 + 4);

    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> entries; // entry index, original location
    };
    const Case cases[] = {
        {"one moved packet", {{0, original}}},
        // A second entry whose packet overlaps the first is passed over.
        {"an overlapping entry after it", {{0, original}, {1, original + packet / 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = bytes;
        const size_t from = size_t{partitionStart + original} * 2048;
        // The packet's contents go to the spare and the original place is zeroed. After that the
        // root can be read only by following the table.
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(from), size_t{packet} * 2048,
                    image.begin() + static_cast<ptrdiff_t>(size_t{spare} * 2048));
        std::fill_n(image.begin() + static_cast<ptrdiff_t>(from), size_t{packet} * 2048, uint8_t{0});
        // Only the original location is written. The spare location that mkudffs put in the second
        // half of the entry stays, and it is the one read above for entry 0.
        for (const auto& [index, location] : c.entries)
            PutLe32(image, table + 56 + size_t{index} * 8, location);
        // The table's tag covers its entries, so it is recomputed after the change. Otherwise the
        // test would be about a bad CRC and not about the mapping.
        RepackTag(image, table);
        // The last sector is marked, to be read back through the view.
        image[image.size() - 7] = 0x5A;

        // Without the entry the root is gone with its packet.
        std::vector<uint8_t> unmapped = image;
        // 0xFFFFFFFF as the original location marks the entry as unused. This copy then differs
        // from the mapped one only in that entry and its tag, so its failed mount shows that the
        // zeroed packet held what the mount needs.
        PutLe32(unmapped, table + 56, 0xFFFFFFFFu);
        RepackTag(unmapped, table);
        Mounted lost(unmapped);
        EXPECT_NE(Thrown([&] { lost.Mount(); }), 0);

        Mounted moved(image);
        // Cleared before the mount, so that finding it set afterwards shows the mount did it.
        moved.volume->GetVolumeParmsPtr()->volReadOnly = 0;
        ASSERT_NO_THROW(moved.Mount());
        EXPECT_TRUE(moved.Translator().IsSparableMounted());
        EXPECT_TRUE(moved.volume->GetVolumeParmsPtr()->volReadOnly) << "a moved packet makes the volume read-only";
        EXPECT_EQ(moved.Children("/"), std::vector<std::string>{});
        rt_stream* view = moved.volume->GetFilterStream()->Get();
        uint8_t byte = 0;
        uint64_t count = 0;
        // The marked byte is the seventh from the end. Reading it checks that the view neither
        // stops at the end of the partition nor shifts what lies behind it.
        ASSERT_EQ(view->ReadAt(image.size() - 7, &byte, 1, &count), 0);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(byte, 0x5A);
        // Inside the moved packet the view holds the spare's bytes.
        std::vector<uint8_t> sector(2048);
        ASSERT_EQ(view->ReadAt(uint64_t{rootSector} * 2048, sector.data(), 2048, &count), 0);
        // The expected bytes come from the untouched image. The same sector in the mounted copy
        // holds zeros, so equality cannot come from reading the original place.
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + size_t{rootSector} * 2048));
    }
}

// On a sparse image of more than 2 GiB the remapped view still reaches every byte: a packet moved
// from past 2 GiB reads from its spare, and the sectors around it keep their own bytes.
TEST_F(UdfPartitionMount, MovedPacketPastTwoGigabytesOnASparseImage)
{
    // Unlike the tests above, this one reads the image through file streams and not from memory.
    // It starts the file system itself and shuts it down as its last step.
    FileSystem::Initialize(nullptr);
    const std::filesystem::path image = folder / "big.udf";
    // 1100000 * 2048 is 2252800000 bytes, above 2^31 = 2147483648, so an offset kept in a signed
    // 32-bit value would go wrong near the end.
    constexpr uint32_t kBlocks = 1100000; // 2.25 GB, recorded sparsely by mkudffs
    ASSERT_TRUE(RunTool("mkudffs --new-file -b 2048 -m cdrw -r 2.01 '" + image.string() + "' " +
                        std::to_string(kBlocks)))
        << "mkudffs (udftools) is needed";
    const auto open = [&](uint32_t flags) {
        return CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), flags));
    };
    // The volume is stored in the caller's pointer before SV_Mount runs. The stream must be set
    // before mounting, and the read-only flag is cleared there so that its later value comes from
    // the mount.
    const auto mount = [&](CountedPtr<StreamVolume_Impl>& volume) {
        VolumeParms parms;
        parms.mediaType = kMediaDvdRom;
        MakeSingleTrackList(parms.trackList, kBlocks);
        volume = CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(kBlocks, kVolumeUdf201, parms));
        volume->SV_SetStream(open(universal_file_rt_stream::kRead));
        volume->GetVolumeParmsPtr()->volReadOnly = 0;
        volume->SV_Mount(nullptr);
    };
    CountedPtr<StreamVolume_Impl> first;
    ASSERT_NO_THROW(mount(first));
    const uint32_t partitionStart = first->GetVolumeInfoPtr()->partitionStart;
    // Lets go of the first volume before the image is rewritten. The second mount then starts anew
    // and has to read the changed table.
    first = CountedPtr<StreamVolume_Impl>();

    // The first sparing table and its first spare packet.
    std::vector<uint8_t> table(2048);
    uint32_t tableSector = 0;
    {
        CountedPtr<rt_stream> in = open(universal_file_rt_stream::kRead);
        // Looks through the first 4096 sectors only, 8 MiB, one at a time. The loop ends right
        // after a hit, so the buffer still holds the table, which is changed in place and written
        // back below.
        for (uint32_t s = 0; s < 4096 && tableSector == 0; ++s) {
            uint64_t count = 0;
            ASSERT_EQ(in->ReadAt(uint64_t{s} * 2048, table.data(), 2048, &count), 0);
            if ((Le32(table, 0) & 0xFFFF) == 0 && std::string(table.begin() + 17, table.begin() + 35) == "*UDF Sparing Table")
                tableSector = s;
        }
    }
    ASSERT_NE(tableSector, 0u);
    const uint32_t spare = Le32(table, 56 + 4);
    // Rounded down to a packet start, this lies between 4096 and 4127 sectors before the end of
    // the medium, clear of the last anchor. The assertion below makes sure it is past 2 GiB.
    const uint32_t moved = (kBlocks - 4096 - partitionStart) / 32 * 32; // partition block past 2 GiB
    const uint64_t movedByte = uint64_t{partitionStart + moved} * 2048;
    ASSERT_GT(movedByte, uint64_t{1} << 31);
    PutLe32(table, 56, moved);
    RepackTag(table, 0);
    // Only the spare packet's first sector gets this pattern, and the original place is left as it
    // was. Reading the pattern at the original address therefore proves the redirection.
    std::vector<uint8_t> marker(2048, 0xA5);
    {
        CountedPtr<rt_stream> out = open(universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite);
        uint64_t count = 0;
        ASSERT_EQ(out->WriteAt(uint64_t{tableSector} * 2048, table.data(), 2048, &count), 0);
        ASSERT_EQ(out->WriteAt(uint64_t{spare} * 2048, marker.data(), 2048, &count), 0);
        // The mount below opens a stream of its own, so both writes must have reached the file by
        // then. The writing stream is also dropped at the end of this block.
        out->Flush();
    }

    CountedPtr<StreamVolume_Impl> volume;
    ASSERT_NO_THROW(mount(volume));
    EXPECT_TRUE(volume->GetVolumeParmsPtr()->volReadOnly);
    rt_stream* view = volume->GetFilterStream()->Get();
    std::vector<uint8_t> sector(2048);
    uint64_t count = 0;
    ASSERT_EQ(view->ReadAt(movedByte, sector.data(), 2048, &count), 0);
    EXPECT_EQ(count, 2048u);
    EXPECT_EQ(sector, marker) << "the moved packet reads from its spare";
    // The last anchor, past the moved packet, reads where it lies.
    ASSERT_EQ(view->ReadAt(uint64_t{kBlocks - 1} * 2048, sector.data(), 2048, &count), 0);
    EXPECT_EQ(count, 2048u);
    // Tag identifier 2 is an anchor. The tag records its own sector at offset 12, here 1099999, so
    // a view that shifted the sectors behind the moved packet would be noticed.
    EXPECT_EQ(Le32(sector, 0) & 0xFFFF, 2u);
    EXPECT_EQ(Le32(sector, 12), kBlocks - 1);
    // The volume still holds a stream on the image, so it is released before the file system is
    // shut down.
    volume = CountedPtr<StreamVolume_Impl>();
    FileSystem::Shutdown();
}

TEST_F(UdfPartitionMount, DamagedTablesGetTheirErrors)
{
    const std::vector<uint8_t> vat = Mkudffs("-m cdr -r 2.01", 3000, nullptr);
    const std::vector<uint8_t> vat150 = Mkudffs("-m cdr -r 1.50", 3000, nullptr);
    const std::vector<uint8_t> sparable = Mkudffs("-m cdrw -r 2.01", 20000, nullptr);
    // Gives a byte offset, not a sector number: an image of 6144000 bytes gives 6141952.
    const auto lastSector = [](const std::vector<uint8_t>& b) { return b.size() - 2048; };
    struct Case
    {
        const char* name;
        const std::vector<uint8_t>* base;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* detail;
    };
    // Offsets are within the table's file entry: 27 is the file type, 34 the flags whose low three
    // bits choose the descriptor form, and 56 the information length. The length of the
    // descriptors is at 212 in the extended entry of 2.01 and at 172 in the plain entry of 1.50.
    const Case cases[] = {
        {"no table file entry in the last sector",
         &vat, [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + lastSector(b), 2048, 0); }, "VAT not found"},
        {"the last entry is no table (file type 0 at 2.01)",
         &vat, [&](std::vector<uint8_t>& b) { b[lastSector(b) + 27] = 0; }, "VAT not found"},
        {"a table shorter than its header",
         &vat, [&](std::vector<uint8_t>& b) {
             // Both lengths are set to 100, so the entry stays consistent in itself and only the
             // table is too short, its header at 2.01 taking 152 bytes.
             PutLe64(b, lastSector(b) + 56, 100);
             PutLe32(b, lastSector(b) + 212, 100);
         },
         "VAT shorter than its header"},
        {"embedded table longer than the entry holds",
         &vat, [&](std::vector<uint8_t>& b) { PutLe64(b, lastSector(b) + 56, 4000); },
         "Embedded data longer than the entry holds"},
        {"allocation descriptor lengths past the block",
         &vat, [&](std::vector<uint8_t>& b) { PutLe32(b, lastSector(b) + 212, 5000); },
         "Entry lengths reach past its block"},
        {"extended allocation descriptors",
         &vat, [&](std::vector<uint8_t>& b) { b[lastSector(b) + 34] = (b[lastSector(b) + 34] & 0xF8) | 2; },
         "Unsupported allocation descriptor type!"},
        {"a 1.50 table shorter than its tail",
         &vat150, [&](std::vector<uint8_t>& b) {
             // A 1.50 table has no header but a tail of 36 bytes, an identifier and the location
             // of the previous table. 20 bytes cannot hold it, and the error text is the same as
             // for a short header.
             const size_t fe = lastSector(b);
             PutLe64(b, fe + 56, 20);
             PutLe32(b, fe + 172, 20);
         },
         "VAT shorter than its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = *c.base;
        c.damage(image);
        // Repacked after the damage, so the mount gets as far as the changed field and does not
        // stop at the tag's checksum or CRC.
        RepackTag(image, lastSector(image));
        Mounted m(image);
        std::string detail;
        // The cases share one error code, so only the detail text shows which check refused the
        // table.
        EXPECT_EQ(Thrown([&] { m.Mount(); }, &detail), -69000);
        EXPECT_EQ(detail, c.detail);
    }

    // The sparing table's own sector without its tag.
    std::vector<uint8_t> image = sparable;
    // There is no early exit here, unlike the searches above: each copy of the sparing table in
    // the image loses its tag identifier, so the mount cannot fall back to another copy.
    for (size_t s = 0; s < image.size() / 2048; ++s)
        if ((Le32(image, s * 2048) & 0xFFFF) == 0 &&
            std::string(image.begin() + s * 2048 + 17, image.begin() + s * 2048 + 35) == "*UDF Sparing Table")
            image[s * 2048] = 9;
    Mounted m(image);
    std::string detail;
    EXPECT_EQ(Thrown([&] { m.Mount(); }, &detail), -69000);
    EXPECT_EQ(detail, "Sparing Table not found");
}

} // namespace
} // namespace StreamFS
