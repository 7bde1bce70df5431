// The UDF translator object: revision by flags, unique identifiers, address mapping, the
// recognition sequence, and the partitions that are refused before anything is placed.

#include "ExtentTestSupport.h"
#include "UdfTestSupport.h"
#include "VolumeTestSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using UdfTesting::Thrown;
using UdfTesting::UdfVolume;

// The table pairs flag words with the revision expected from them. Each round trip feeds a
// revision back through the inverse function, so the two mappings have to agree.
TEST(UdfTranslator, RevisionByFlagsFirstFlagWins)
{
    // Where two bits are set, the lower one decides: 0x804 holds 0x800 and 0x4 and gives 0x102,
    // while 0x1800 gives 0x250 and not 0x260. Words without a revision bit, such as 0x1, give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x4, 0x102},   {0x8, 0x150},    {0x10, 0x200},   {0x20, 0x201},   {0x800, 0x250}, {0x1000, 0x260},
        {0x804, 0x102}, {0x1010, 0x200}, {0x1820, 0x201}, {0x1800, 0x250}, {0x1, 0},       {0x0, 0},
    };
    for (const auto& [flags, revision] : cases)
        EXPECT_EQ(UdfTranslator::RevisionFromFlags(flags), revision) << std::hex << flags;
    // Only the revision is compared after the round trip, not the flags, because a combined word
    // such as 0x1010 cannot be recovered from 0x200.
    for (const auto& [flags, revision] : cases) {
        if (revision != 0) {
            EXPECT_EQ(UdfTranslator::RevisionFromFlags(UdfTranslator::FlagsFromRevision(revision)), revision);
        }
    }
    // A revision that no flag stands for gives an empty flag word instead of an exception.
    EXPECT_EQ(UdfTranslator::FlagsFromRevision(0x101), 0u);

    // The volume's own flags decide; a bridge of ISO 9660 and 1.02 is 1.02.
    UdfVolume bridge(0x40000);
    EXPECT_EQ(bridge.translator.GetRevision(), 0x102u);
}

TEST(UdfTranslator, ConstructionAndUniqueIdentifiers)
{
    std::string detail;
    EXPECT_EQ(Thrown([] { UdfTranslator(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Null StreamVolume pointer!");

    UdfVolume v(0x4);
    // A wrong block size is planted before the second translator is built, so the 2048 read back
    // can only come from its constructor.
    v.volume.GetVolumeInfoPtr()->logicalBlockSize = 512;
    UdfTranslator fresh(&v.volume);
    EXPECT_EQ(v.volume.GetVolumeInfoPtr()->logicalBlockSize, 2048u);
    // Identifiers are handed out by a counter that starts at 16, and each call advances it by one.
    EXPECT_EQ(fresh.GetNextUniqueId(), 16u);
    EXPECT_EQ(fresh.GetNextUniqueId(), 17u);
    fresh.PlanVolumeMetadata(); // a new plan starts over
    EXPECT_EQ(fresh.GetNextUniqueId(), 16u);

    // The volume made its own translator through the seam.
    ASSERT_EQ(v.volume.GetTranslators().size(), 1u);
    // This is neither the fixture's translator nor the fresh one. Both were built directly on the
    // volume, and the list still holds a single element.
    EXPECT_NE(dynamic_cast<UdfTranslator*>(v.volume.GetTranslators().front().get()), nullptr);
    const TranslatorRegistration registration = GetTranslatorRegistration(TranslatorKind::Udf);
    EXPECT_NE(registration.create, nullptr);
    EXPECT_NE(registration.readVolumeName, nullptr);
}

TEST(UdfTranslator, AddressMapping)
{
    // With the partition at 272, physical sector 1000 is logical sector 1000 - 272 = 728, and the
    // inverse calls add the 272 again.
    UdfVolume v(0x4, 272);
    EXPECT_EQ(v.translator.PhysicalToLogicalSector(272), 0u);
    EXPECT_EQ(v.translator.PhysicalToLogicalSector(1000), 728u);
    std::string detail;
    // Sector 271 lies one below the partition. An unsigned subtraction would wrap to a huge number
    // there, so the translator throws instead.
    EXPECT_EQ(Thrown([&] { v.translator.PhysicalToLogicalSector(271); }, &detail), -69002);
    EXPECT_EQ(detail, "Fatal! Invalid sector number!");
    EXPECT_EQ(v.translator.PartitionToPhysical(728), 1000u);
    // No virtual partition is asked for here, so file system blocks map exactly like partition
    // blocks and RemapSector returns its argument.
    EXPECT_EQ(v.translator.FsBlockToPhysical(728), 1000u);
    EXPECT_EQ(v.translator.PhysicalToFsBlock(1000), 728u);
    EXPECT_EQ(v.translator.RemapSector(1000), 1000u);
}

TEST(UdfTranslator, MountWithoutMediumFindsNoAnchor)
{
    // A volume without a medium holds no anchor to mount from.
    UdfVolume plain(0x4);
    // Both the number and the text are compared, because -69000 is shared by several refusals in
    // these tests.
    std::string detail;
    EXPECT_EQ(Thrown([&] { plain.translator.Mount(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "No AVDP found!");
}

// A virtual partition is planned only over a track list, and formatted only on an empty track.
TEST(UdfTranslator, VirtualPartitionPlanningRefusals)
{
    {
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfUseVat = 1;
        UdfVolume v(0x10, 0, parms);
        // The list has to be emptied after construction, since a volume built without tracks makes
        // up one track from its size.
        v.volume.GetVolumeParmsPtr()->trackList.clear();
        std::string detail;
        EXPECT_EQ(Thrown([&] { v.translator.PlanVolumeMetadata(); }, &detail), -69000);
        EXPECT_EQ(detail, "Must have tracklist to write VAT!");
    }
    {
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfUseVat = 1;
        // The track starts at 0 but its next writable address is 500, so it already counts as used
        // and formatting must refuse it.
        parms.trackList = {Testing::Track(1, 1, 0, 30000, 500, 2, kTrackFlagWritable | kTrackFlagNwaValid, 500)};
        StreamVolume_Impl volume(30000, 0x10, parms);
        volume.GetVolumeParmsPtr()->volReadOnly = 0;
        std::string detail;
        EXPECT_EQ(Thrown([&] { volume.SV_Format(u"V", nullptr, 0); }, &detail), -69000);
        EXPECT_EQ(detail, "Track not empty! Can't start format!");
    }
}

TEST(UdfTranslator, RecognitionSequenceAndExtentTexts)
{
    struct Case
    {
        uint32_t flags;
        const char* nsr;
    };
    // The three descriptors are written one after another to one stream, so descriptor i begins at
    // byte i * 2048. Only the middle identifier depends on the revision.
    for (const Case& c : {Case{0x4, "NSR02"}, Case{0x8, "NSR02"}, Case{0x10, "NSR03"}, Case{0x20, "NSR03"}}) {
        UdfVolume v(c.flags);
        BeaExtent bea(v.translator);
        NsrExtent nsr(v.translator);
        TeaExtent tea(v.translator);
        MemoryStream out;
        bea.write(out, 0);
        nsr.write(out, 0);
        tea.write(out, 0);
        ASSERT_EQ(out.data.size(), 3u * 2048);
        const char* ids[] = {"BEA01", c.nsr, "TEA01"};
        for (size_t i = 0; i < 3; ++i) {
            // Each sector starts with a type byte of 0, then five identifier characters in bytes 1
            // to 5, then a version byte of 1.
            EXPECT_EQ(out.data[i * 2048], 0u);
            EXPECT_EQ(std::string(out.data.begin() + i * 2048 + 1, out.data.begin() + i * 2048 + 6), ids[i]);
            EXPECT_EQ(out.data[i * 2048 + 6], 1u);
        }
    }

    UdfVolume v(0x4);
    DirEntry* folder = v.Add(v.volume.GetRootEntry(), u"Dir", kEntryFolder);
    DirEntry* file = v.Add(folder, u"\u00E9t\u00E9.txt", 0);
    // 2049 bytes are one more than a sector holds, so this extent has to report two sectors below.
    FidExtent fids(v.translator, *folder, 2049, 1);
    FileEntryExtent entry(v.translator, *file, nullptr, 1, false);
    EXPECT_EQ(fids.describe(), "FidExtent(/Dir)");
    EXPECT_EQ(entry.describe(), "FileEntryExtent(/Dir/\u00E9t\u00E9.txt)"); // UTF-8
    EXPECT_EQ(fids.getSize(), 2u);
    // The array holds raw pointers that no extent list takes over. The loop below deletes each one
    // after its checks.
    const std::pair<Extent*, const char*> named[] = {
        {new AvdpExtent(v.translator, nullptr, nullptr), "AvdpExtent"},
        {new EndAvdpExtent(v.translator, nullptr, nullptr), "EndAvdpExtent"},
        {new VdsExtent(v.translator), "VdsExtent"},
        {new LvisExtent(v.translator), "LvisExtent"},
        {new FsdsExtent(v.translator, nullptr), "FsdsExtent"},
        {new SysStreamExtent(v.translator), "SysStreamExtent"},
    };
    // The sizes are in sectors and stand in the same order as the extents above, so a new entry
    // has to be added to both arrays.
    const uint32_t sizes[] = {1, 288, 16, 16, 2, 3};
    for (size_t i = 0; i < std::size(named); ++i) {
        EXPECT_EQ(named[i].first->describe(), named[i].second);
        EXPECT_EQ(named[i].first->getSize(), sizes[i]) << named[i].second;
        delete named[i].first;
    }
    VdsExtent vds(v.translator);
    EXPECT_EQ(vds.getAlignment(), 16u);

    // The space bitmap covers the partition: 24 bytes of head and a bit per block.
    v.volume.GetVolumeInfoPtr()->partitionStart = 30000 - 8 * (2048 - 24);
    // The partition is 8 * 2024 = 16192 blocks long here. Its bitmap takes 2024 bytes, which
    // together with the 24 bytes of head fill one sector of 2048 exactly.
    EXPECT_EQ(SbdExtent(v.translator).getSize(), 1u);
    v.volume.GetVolumeInfoPtr()->partitionStart -= 1;
    // Moving the start down by one makes 16193 blocks. The extra bit needs another byte, 2049 in
    // all, and so a second sector.
    EXPECT_EQ(SbdExtent(v.translator).getSize(), 2u);
}

TEST(UdfTranslator, TimeStampsAndDStrings)
{
    struct Zone
    {
        int32_t field;
        uint8_t hours, minutes, negative;
    };
    // The top four bits hold the type, 1 here, and the low twelve a signed offset in minutes.
    // 0xE88 is 3720, less 4096 gives -376, which is 6 hours 16 minutes negative; 0x078 is 120
    // minutes, or 2 hours.
    for (const Zone& z : {Zone{0x1E88, 6, 16, 1}, Zone{0x1078, 2, 0, 0}, Zone{0x1000, 0, 0, 0}}) {
        UdfBitPacker::TimeStamp stamp;
        stamp.mTypeAndTimezone.SetValue(z.field);
        stamp.mYear.SetValue(2024);
        stamp.mMonth.SetValue(2);
        stamp.mDay.SetValue(29);
        stamp.mHour.SetValue(23);
        stamp.mMinute.SetValue(59);
        stamp.mSecond.SetValue(58);
        stamp.mCentiseconds.SetValue(99);
        const DateTime time = UdfTranslator::TimestampToDateTime(stamp);
        EXPECT_EQ(time.GetZone(), TimeZoneOffset(z.hours, z.minutes, z.negative)) << std::hex << z.field;
        EXPECT_EQ(time.GetDate().GetYear(), 2024);
        EXPECT_EQ(time.GetTimeOfDay().GetSecond(), 58u);
        // The 99 hundredths of a second are dropped on reading, which is why the stamp written
        // back below carries 0.
        EXPECT_EQ(time.GetTimeOfDay().GetFraction(), 0u);

        // Written back, the same zone field comes out.
        UdfVolume v(0x4);
        UdfBitPacker::TimeStamp back;
        v.translator.SetTimeStamp(back, time);
        EXPECT_EQ(back.mTypeAndTimezone.GetValue(), z.field);
        EXPECT_EQ(back.mCentiseconds.GetValue(), 0u);
    }

    struct Text
    {
        uint32_t compression;
        std::string bytes;
        uint32_t used;
        std::u16string expected;
    };
    // The used count includes the compression byte. A count of 7 leaves six bytes, or three
    // big-endian characters, so the seventh byte of the first string is not read; a count of 3
    // leaves "Di". An unsupported compression such as 254 gives an empty text.
    const Text texts[] = {
        {16, std::string({'\0', 'A', '\0', 'B', '\x03', '\xA9', '\0'}), 7, u"AB\u03A9"},
        {8, "Disc", 5, u"Disc"},
        {8, "Disc", 3, u"Di"},
        {8, "Disc", 1, u""},
        {254, "Disc", 5, u""},
    };
    for (const Text& t : texts) {
        UdfBitPacker::DString text;
        text.SetLength(32);
        text.mCompressionId.SetValue(t.compression);
        text.mString = t.bytes;
        text.mCharCount.SetValue(t.used);
        EXPECT_EQ(UdfTranslator::DStringToWide(text), t.expected) << t.bytes;
    }
}

TEST(UdfTranslator, TimeStampHexAndPathComponents)
{
    const DateTime time(TimeOfDay(13, 45, 30, 0), Date(15, 6, 2008), TimeZoneOffset());
    // The date word comes first: 88, the low seven bits of 2008, shifted by 9, with month 6
    // shifted by 5 and day 15, makes B0CF. The time word is 13 shifted by 11, 45 shifted by 5 and
    // the whole 30 seconds, making 6DBE.
    EXPECT_EQ(FormatTimeStampHex(time), "B0CF6DBE");
    const DateTime carry(TimeOfDay(0, 0, 33, 0), Date(1, 1, 2000), TimeZoneOffset());
    EXPECT_EQ(FormatTimeStampHex(carry), "A0210021"); // second 33 sets the minute's low bit

    // The expected texts are the first component, the rest after the first separator, and
    // everything before the last one. A leading slash gives an empty first component, a path
    // without separator has no rest and no parent, and a backslash separates like a slash.
    const std::pair<const char*, std::array<std::string, 3>> paths[] = {
        {"a/b/c", {"a", "b/c", "a/b"}},
        {"/VCD/INFO.VCD", {"", "VCD/INFO.VCD", "/VCD"}},
        {"plain", {"plain", "", ""}},
        {"a\\b", {"a", "b", "a"}},
    };
    for (const auto& [path, expected] : paths) {
        EXPECT_EQ(GetFirstPathComponent(path), expected[0]) << path;
        EXPECT_EQ(GetPathAfterFirstSeparator(path), expected[1]) << path;
        EXPECT_EQ(GetParentPath(path), expected[2]) << path;
    }
}

} // namespace
} // namespace StreamFS
