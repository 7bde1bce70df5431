// The bytes the ISO 9660 writers put down: system use of CD-XA and ProDOS volumes, dates, the
// Joliet descriptor's texts and escape sequences, and the terminator.

#include "IsoTestSupport.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoRecordPacking.h"
#include "BitPacker/Output.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <gtest/gtest.h>

#include <functional>

namespace StreamFS {
namespace {

// Builds small volumes in memory, has the ISO 9660 translator plan them, and checks the bytes it
// writes for directories, volume descriptors and the terminator. A test first fills the entry tree
// and the volume parameters, then calls Plan, and then writes into a MemoryStream.
// DirectoryRecordWalk finds the records in that output, and its offsets let the raw bytes be cut
// out beside the unpacked fields. Some tests compare with literal bytes. Others pack the same
// record along two routes, the direct one and the record's own packer, and require equal bytes and
// equal refusals.
IsoTranslator& IsoOf(StreamVolume_Impl& volume)
{
    // The kind check is what makes the downcast below valid, so the two must stay together.
    for (const auto& translator : volume.GetTranslators())
        if (translator->GetKind() == TranslatorKind::Iso9660)
            return static_cast<IsoTranslator&>(*translator);
    throw std::runtime_error("the volume has no ISO 9660 translator");
}

// Runs the planning steps in their required order, once the tree is filled and before anything is
// written. The extents and path table sizes the tests look up are read after it. An entry created
// later has not been through the plan, which the last test uses on purpose.
void Plan(IsoTranslator& iso)
{
    iso.PrePlan();
    iso.PlanVolumeMetadata();
    iso.PlanFileMetadata();
}

// The records of the root directory, each as its bytes.
std::vector<std::vector<uint8_t>> RootRecords(StreamVolume_Impl& volume, uint32_t tree = 0)
{
    MemoryStream out;
    IsoOf(volume).WriteDirectory(out, volume.GetRootEntry(), tree);
    // A directory is written as whole 2048-byte sectors, so the output normally ends in filler
    // that belongs to no record.
    EXPECT_EQ(out.data.size() % 2048, 0u);
    std::vector<std::vector<uint8_t>> records;
    IsoBitPacker::DirectoryRecordWalk walk(out.data, out.data.size());
    IsoBitPacker::DirectoryRecord record;
    while (walk.Next(record)) {
        const auto at = static_cast<std::ptrdiff_t>(walk.Offset());
        // The first byte of a record is its own length, so the slice needs no unpacking: a record
        // at offset 68 whose first byte is 48 gives bytes 68 to 115. Copying the raw bytes keeps
        // padding and system use as they were written.
        records.emplace_back(out.data.begin() + at, out.data.begin() + at + out.data[static_cast<size_t>(at)]);
    }
    return records;
}

// Cuts the system use off the end of a raw record. The fixed part is 33 bytes and byte 32 holds
// the identifier's length; a pad byte follows when the sum is odd. An identifier of 6 bytes ends
// at 39, so system use starts at 40; one of 1 byte ends at 34 and needs no pad.
std::string SystemUse(const std::vector<uint8_t>& record)
{
    const size_t head = 33 + record[32];
    const size_t start = head + head % 2;
    return std::string(record.begin() + static_cast<std::ptrdiff_t>(start), record.end());
}

// Brings the file system up before each test and down after it. Volumes are locals of the test
// bodies, so they are destroyed before TearDown runs.
class IsoWriteTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

TEST_F(IsoWriteTest, SystemUseOfXaAndProDosVolumes)
{
    // The explicit length of 14 is needed because the text starts with zero bytes and would
    // otherwise end up empty. 'U' is 0x55 and forms a big-endian attribute word with the byte
    // before it: 0x8D55 here, 0x0D55 and 0x1555 below. The signature "XA" follows.
    const std::string xaDirectory("\0\0\0\0\x8D" "UXA\0\0\0\0\0\0", 14);
    const std::string xaFile("\0\0\0\0\x0D" "UXA\0\0\0\0\0\0", 14);
    const std::string xaStream("\0\0\0\0\x15" "UXA\0\0\0\0\0\0", 14);
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool proDos;
        // System use of the folder, the stream file and the plain file (after their own bytes).
        std::string folder, stream, plain;
    };
    // An entry's own system use comes after the XA bytes, hence xaFile + "own". In the ProDOS row
    // the six bytes stand alone: neither the XA bytes nor "own" appear, although kVolumeMode2 is
    // set. The stream file differs from the plain one just in the row with kVolumeXaIso.
    const Case cases[] = {
        {"plain", kVolumeIso9660, false, "", "", "own"},
        {"xa", kVolumeIso9660 | kVolumeMode2, false, xaDirectory, xaFile, xaFile + "own"},
        {"xa video cd", kVolumeIso9660 | kVolumeMode2 | kVolumeXaIso, false, xaDirectory, xaStream, xaFile + "own"},
        {"prodos", kVolumeIso9660 | kVolumeMode2, true, std::string("\1\0\0\0\2\0", 6),
         std::string("\1\0\0\0\2\0", 6), std::string("\x04\x03\x02\x01\x06\x05", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        // The six-byte form is chosen by this parameter and not by a volume flag, so it has to be
        // set before planning and writing.
        volume.GetVolumeParmsPtr()->isoSystemUse6 = c.proDos ? 1 : 0;
        DirEntry* root = volume.GetRootEntry();
        DirEntry* folder = root->CreateChild(u"MPEGAV").second;
        folder->Flags |= kEntryFolder;
        folder->SetProDOSValues(1, 2);
        DirEntry* stream = folder->CreateChild(u"AVSEQ01.DAT").second;
        stream->SetProDOSValues(1, 2);
        DirEntry* plain = root->CreateChild(u"README.TXT").second;
        plain->SystemUseData = "own";
        // The values are stored little-endian in four and two bytes: 0x01020304 becomes 04 03 02
        // 01, and 0x70506 keeps its low 16 bits as 06 05, losing the 7.
        plain->SetProDOSValues(0x01020304, 0x70506);
        Plan(IsoOf(volume));
        const auto records = RootRecords(volume);
        // Records 0 and 1 stand for the directory itself and its parent. The children follow in
        // name order, so MPEGAV is record 2 and README.TXT record 3.
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(SystemUse(records[2]), c.folder);
        EXPECT_EQ(SystemUse(records[3]), c.plain);
        MemoryStream out;
        IsoOf(volume).WriteDirectory(out, folder, 0);
        IsoBitPacker::DirectoryRecordWalk walk(out.data, out.data.size());
        IsoBitPacker::DirectoryRecord record;
        // The stream file is the folder's one child and comes after the folder's own two records,
        // so the last record walked is the one wanted.
        std::vector<uint8_t> last;
        while (walk.Next(record))
            last.assign(out.data.begin() + static_cast<std::ptrdiff_t>(walk.Offset()),
                        out.data.begin() + static_cast<std::ptrdiff_t>(walk.Offset() + out.data[walk.Offset()]));
        EXPECT_EQ(SystemUse(last), c.stream);
    }
}

// The bytes the record's own packer makes of it.
std::vector<uint8_t> GenericBytes(IsoBitPacker::DirectoryRecord record)
{
    // The record was taken by value, so packing it cannot change the caller's copy, which is
    // compared again afterwards.
    MemoryStream out;
    WriteBitField(record, out);
    return out.data;
}

// Every record the writer puts in every directory of both trees of volumes of each kind (plain,
// Joliet, CD-XA, ProDOS, hidden entries, names of odd and even length, dates before 1900 and time
// zones) is, byte for byte, what the record's own packer makes of the record read back from it;
// records at the edges of every field pack alike both ways, and a record that fits no field is
// left to the record's packer.
TEST_F(IsoWriteTest, EveryDirectoryRecordIsTheBytesItsOwnPackerMakes)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool proDos;
    } cases[] = {
        {"plain", kVolumeIso9660, false},
        {"joliet", kVolumeIso9660 | kVolumeIsoSecondTree, false},
        {"xa joliet", kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeMode2, false},
        {"prodos", kVolumeIso9660 | kVolumeMode2, true},
    };
    // Guards against a walk that finds nothing and so compares nothing. The root and the first
    // folder hold two own records, one folder and six files, which is 9; the deepest folder has no
    // subfolder, so 8. That makes 26 for a tree, and the four volumes have 1 + 2 + 2 + 1 trees.
    size_t compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        volume.GetVolumeParmsPtr()->isoSystemUse6 = c.proDos ? 1 : 0;
        DirEntry* root = volume.GetRootEntry();
        std::vector<DirEntry*> folders{root};
        DirEntry* sub = root->CreateChild(u"Sub folder").second;
        sub->Flags |= kEntryFolder;
        folders.push_back(sub);
        DirEntry* deeper = sub->CreateChild(u"deeper").second;
        deeper->Flags |= kEntryFolder;
        folders.push_back(deeper);
        const std::u16string names[] = {u"a", u"ab.txt", u"odd.c", u"\u00e9t\u00e9 long name of a file.text",
                                        u".hidden", u"x"};
        int n = 0;
        for (DirEntry* folder : {root, sub, deeper}) {
            for (const std::u16string& name : names) {
                DirEntry* file = folder->CreateChild(name).second;
                if (name == u".hidden")
                    file->Flags |= kEntryHidden;
                // Over the 18 files this gives six of them system use of 1, 4, 0, 3, 6 and 2
                // bytes, so odd, even and empty lengths all occur.
                if (n % 3 == 1)
                    file->SystemUseData = std::string(static_cast<size_t>(n % 7), 'S');
                file->SetProDOSValues(0x01020304u + static_cast<uint32_t>(n), 0);
                // Years run from 1850 to 2190 in steps of 20. The first three lie before 1900 and
                // the last two after 2155, the last year that one byte counted from 1900 can hold.
                // Even n gives an offset with a half hour, odd n whole hours with the opposite
                // sign.
                file->ModificationTime = DateTime(TimeOfDay(n % 24, n % 60, 59, 0), Date(1 + n % 28, 1 + n % 12, 1850 + 20 * n),
                                                  TimeZoneOffset(n % 12, n % 2 == 0 ? 30 : 0, n % 2));
                ++n;
            }
        }
        Plan(IsoOf(volume));
        for (uint32_t tree = 0; tree < ((c.flags & kVolumeIsoSecondTree) != 0 ? 2u : 1u); ++tree) {
            for (DirEntry* folder : folders) {
                MemoryStream out;
                IsoOf(volume).WriteDirectory(out, folder, tree);
                IsoBitPacker::DirectoryRecordWalk walk(out.data, out.data.size());
                IsoBitPacker::DirectoryRecord record;
                while (walk.Next(record)) {
                    const auto at = static_cast<std::ptrdiff_t>(walk.Offset());
                    const std::vector<uint8_t> written(out.data.begin() + at, out.data.begin() + at + out.data[size_t(at)]);
                    std::vector<uint8_t> direct;
                    // The record was unpacked from the written bytes, so packing it again must
                    // give them back. Checking both packers against the raw bytes, and not just
                    // against each other, also shows a field that is lost in reading.
                    ASSERT_TRUE(PackDirectoryRecordDirectly(record, direct));
                    EXPECT_EQ(direct, written) << "tree " << tree << " record at " << at;
                    EXPECT_EQ(GenericBytes(record), written) << "tree " << tree << " record at " << at;
                    ++compared;
                }
            }
        }
    }
    // Six trees of three directories: 9, 9 and 8 records each.
    EXPECT_EQ(compared, 6u * 26u);

    // Every field at its edges, the two halves of a both-ways number apart, identifiers of odd and
    // even length with and without system use.
    const auto edge = [](int which) {
        IsoBitPacker::DirectoryRecord record;
        record.SetDefaults();
        record.mEARLength.SetValue(which % 2 == 0 ? 255u : 0u);
        record.mLocationOfExtent.mlittleEnd.SetValue(0xFFFFFFFFu);
        // The two halves get different values on purpose: a packer that derived one half from the
        // other would produce equal halves and fail the comparison.
        record.mLocationOfExtent.mbigEnd.SetValue(0x01020304u * static_cast<unsigned>(which));
        record.mDataLength.Set(0x80000000u + static_cast<unsigned>(which));
        record.mRecordingDate.mYearsSince1900.SetValue(which % 2 == 0 ? 255u : 0u);
        record.mRecordingDate.mMonth.SetValue(12);
        record.mRecordingDate.mDay.SetValue(31);
        record.mRecordingDate.mHour.SetValue(23);
        record.mRecordingDate.mMinute.SetValue(58);
        record.mRecordingDate.mSecond.SetValue(57);
        // The cases reach from -128 to 255, so the field must take both signed and unsigned byte
        // values. The value 255 is used for 3 and 31, and the direct packer is expected to accept
        // it too.
        record.mRecordingDate.mGMTOffset.SetValue(which % 4 == 0 ? -128 : which % 4 == 1 ? 127 : which % 4 == 2 ? -48 : 255);
        // The flags use different divisors so that they change in different combinations, and a
        // swapped bit shows up.
        record.mHasMoreExtents.SetValue(which % 2 == 0);
        record.mHasOwnerInEARecord.SetValue(which % 3 == 0);
        record.mHasExtendedAttributes.SetValue(which % 4 == 0);
        record.mIsAssociated.SetValue(which % 5 == 0);
        record.mIsDirectory.SetValue(which % 2 == 1);
        record.mIsHidden.SetValue(true);
        record.mFileUnitSize.SetValue(255);
        record.mInterleaveGapSize.SetValue(static_cast<unsigned>(which));
        record.mVolumeSequenceNumber.mlittleEnd.SetValue(65535);
        record.mVolumeSequenceNumber.mbigEnd.SetValue(static_cast<unsigned>(which));
        record.mFileIdentifier = std::string(static_cast<size_t>(which), static_cast<char>('A' + which % 26));
        // Lengths vary from none, for 0, up to 10 bytes, for 3, independently of whether the
        // identifier's length is odd or even.
        record.mSystemUse = std::string(static_cast<size_t>(which * 7 % 11), '\x01');
        return record;
    };
    for (int which : {0, 1, 2, 3, 4, 5, 30, 31, 200, 213, 221}) {
        SCOPED_TRACE(which);
        IsoBitPacker::DirectoryRecord record = edge(which);
        // The seven bytes edge() gives for 221 would make 33 + 221 + 7 = 261, more than the length
        // byte can hold. One byte brings the record to exactly 255.
        if (which == 221)
            record.mSystemUse = std::string(1, '\x02'); // 255 bytes, the longest a record can be
        std::vector<uint8_t> direct;
        ASSERT_TRUE(PackDirectoryRecordDirectly(record, direct));
        EXPECT_EQ(direct, GenericBytes(record));
        EXPECT_EQ(direct.size(), which == 221 ? 255u : direct.size());
    }
    // Past the fields: left to the record's packer, and nothing is made.
    const std::function<void(IsoBitPacker::DirectoryRecord&)> tooLarge[] = {
        [](IsoBitPacker::DirectoryRecord& r) {
            r.mFileIdentifier = std::string(221, 'L');
            r.mSystemUse = std::string(2, 'S'); // 256 bytes
        },
        [](IsoBitPacker::DirectoryRecord& r) { r.mEARLength.SetValue(256); },
        [](IsoBitPacker::DirectoryRecord& r) { r.mFileUnitSize.SetValue(256); },
        [](IsoBitPacker::DirectoryRecord& r) { r.mVolumeSequenceNumber.mbigEnd.SetValue(65536); },
        [](IsoBitPacker::DirectoryRecord& r) { r.mRecordingDate.mYearsSince1900.SetValue(256); },
        [](IsoBitPacker::DirectoryRecord& r) { r.mRecordingDate.mGMTOffset.SetValue(-129); },
    };
    size_t madeAtAll = 0;
    for (size_t i = 0; i < std::size(tooLarge); ++i) {
        // edge(1) packed without trouble in the loop above, so a refusal here comes from the one
        // change applied to it.
        IsoBitPacker::DirectoryRecord record = edge(1);
        try {
            tooLarge[i](record);
        } catch (...) {
            continue; // a value its own field refuses never reaches a packer
        }
        ++madeAtAll;
        EXPECT_ANY_THROW(GenericBytes(record)) << i;
        // The 7 is a marker: a refusal must leave the output untouched, so bytes appended or
        // cleared before the refusal would show.
        std::vector<uint8_t> direct{7};
        EXPECT_FALSE(PackDirectoryRecordDirectly(record, direct)) << i;
        EXPECT_EQ(direct, std::vector<uint8_t>{7}) << i;
    }
    EXPECT_GE(madeAtAll, 1u); // the record of 256 bytes at least
}

TEST_F(IsoWriteTest, DescriptorsOfBothTrees)
{
    StreamVolume_Impl volume(30000, kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeMode2, VolumeParms());
    // The name has 20 characters, three of which come out as underscores in both trees. It fits
    // the primary descriptor's 32 bytes but not the 16 two-byte characters of the second one.
    volume.GetVolumeInfoPtr()->volumeName = u"a/b:c?defghijklmnopq";
    VolumeParms& parms = *volume.GetVolumeParmsPtr();
    parms.publisherIdentifier = u"pub";
    // 5 hours 30 minutes west; a year before 1900 in the file dates.
    parms.createTime = DateTime(TimeOfDay(10, 20, 30, 300), Date(2, 3, 2024), TimeZoneOffset(5, 30, 1));
    parms.modifyTime = parms.createTime;
    // This entry checks the seven-byte date of a directory record, which counts years from 1900,
    // unlike the digits used in the descriptor.
    DirEntry* old = volume.GetRootEntry()->CreateChild(u"old.txt").second;
    old->ModificationTime = DateTime(TimeOfDay(1, 2, 3, 0), Date(4, 5, 1850), TimeZoneOffset(5, 30, 1));
    IsoTranslator& iso = IsoOf(volume);
    Plan(iso);

    for (uint32_t tree = 0; tree < 2; ++tree) {
        SCOPED_TRACE(tree);
        MemoryStream out;
        iso.WriteVolumeDescriptor(out, &volume.GetMainExtentList(), tree);
        const std::vector<uint8_t>& d = out.data;
        ASSERT_EQ(d.size(), 2048u);
        EXPECT_EQ(d[0], tree == 0 ? 1 : 2);
        EXPECT_EQ(std::string(d.begin() + 1, d.begin() + 6), "CD001");
        // The CD-XA signature is expected in both descriptors because the volume has kVolumeMode2.
        EXPECT_EQ(std::string(d.begin() + 1024, d.begin() + 1032), "CD-XA001");
        // Volume identifier and escape sequences.
        if (tree == 0) {
            // Upper case, with 12 spaces filling the 20 characters up to 32.
            EXPECT_EQ(std::string(d.begin() + 40, d.begin() + 72), "A_B_C_DEFGHIJKLMNOPQ            ");
            EXPECT_EQ(d[88], 0);
        } else {
            std::string expected;
            for (const char ch : std::string("a_b_c_defghijklm")) {
                // Characters are stored in two bytes with the high byte first, so each of these
                // letters follows a zero. Case is kept, and the last four letters, "nopq", are
                // cut.
                expected.push_back('\0');
                expected.push_back(ch);
            }
            EXPECT_EQ(std::string(d.begin() + 40, d.begin() + 72), expected);
            // These three bytes, 0x25 0x2F 0x40, announce UCS-2 level 1 and mark the supplementary
            // descriptor as Joliet.
            EXPECT_EQ(std::string(d.begin() + 88, d.begin() + 91), "%/@");
        }
        // Path table places and the root record.
        EXPECT_EQ(IsoTesting::Le32(d, 132), iso.GetPathTableSize(tree));
        // Offset 140 holds the place of the little-endian path table, which is extent 1 for the
        // first tree and 3 for the second.
        EXPECT_EQ(IsoTesting::Le32(d, 140), iso.GetPathTableExtent(tree * 2 + 1)->getStart());
        EXPECT_EQ(IsoTesting::Le32(d, 156 + 2), volume.GetRootEntry()->DirectoryExtents[tree]->getStart());
        // Creation date: digits, hundredths from 1/600 s, offset in quarter hours.
        EXPECT_EQ(std::string(d.begin() + 813, d.begin() + 829), "2024030210203050");
        // West is negative: 5 hours 30 minutes are 22 quarters. The offset is a signed binary byte
        // after the 16 digits, where 300/600 of a second became the final "50".
        EXPECT_EQ(static_cast<int8_t>(d[829]), -22);
    }

    MemoryStream terminator;
    iso.WriteTerminator(terminator);
    ASSERT_EQ(terminator.data.size(), 2048u);
    EXPECT_EQ(terminator.data[0], 255);
    EXPECT_EQ(std::string(terminator.data.begin() + 1, terminator.data.begin() + 6), "CD001");

    const auto records = RootRecords(volume);
    ASSERT_EQ(records.size(), 3u);
    // Byte 18 is the year and byte 24 the offset. 1850 would be -50, which the year byte cannot
    // hold, while the offset is still recorded in full.
    EXPECT_EQ(records[2][18], 0) << "years before 1900 are recorded as 0";
    EXPECT_EQ(static_cast<int8_t>(records[2][24]), -22);
}

// WriteDirectory packs the records of a directory's children from plain values; the same
// directories written with every record going through a DirectoryRecord and its packer must be
// the same bytes, also where the direct path hands a record back (several pieces, an offset
// from Greenwich no signed byte holds, a name too long for its record).
TEST_F(IsoWriteTest, DirectRecordsAreTheBytesOfTheGenericPath)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool proDos;
        bool truncate;
    } cases[] = {
        {"plain", kVolumeIso9660, false, false},
        {"joliet", kVolumeIso9660 | kVolumeIsoSecondTree, false, true},
        {"level 3 without versions", kVolumeIso9660 | kVolumeIso400 | kVolumeIso100 | kVolumeIsoSecondTree, false, true},
        {"xa joliet", kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeMode2, false, false},
        {"prodos", kVolumeIso9660 | kVolumeMode2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        volume.GetVolumeParmsPtr()->isoSystemUse6 = c.proDos ? 1 : 0;
        volume.GetVolumeParmsPtr()->isoTruncateNames = c.truncate ? 1 : 0;
        DirEntry* root = volume.GetRootEntry();
        DirEntry* sub = root->CreateChild(u"Sub").second;
        sub->Flags |= kEntryFolder;
        // Owns the extents, while the entries hold plain pointers to them. Declared after the
        // volume, it is destroyed first, which is why the lists are emptied at the end of the loop
        // body.
        std::vector<std::unique_ptr<PadExtent>> extents;
        const auto extent = [&](DirEntry* file, uint32_t start, uint32_t sectors) {
            extents.push_back(std::make_unique<PadExtent>(start, sectors));
            file->FileExtents.push_back(extents.back().get());
        };
        int n = 0;
        for (DirEntry* folder : {root, sub}) {
            const std::u16string names[] = {u"a", u"bb.txt", u".hidden", u"\u00e9t\u00e9.dat", u"two.bin",
                                            u"zone", u"old", u"new", u"target.bin", u"link", u"dangling"};
            for (const std::u16string& name : names) {
                DirEntry* file = folder->CreateChild(name).second;
                // 40 hours east: 160 quarters, which the offset's field takes but no signed byte holds.
                const TimeZoneOffset offset = name == u"zone" ? TimeZoneOffset(40, 0, 0)
                                                              : TimeZoneOffset(n % 12, n % 2 == 0 ? 30 : 0, n % 2);
                // 1800 and 2300 lie on either side of the 1900 to 2155 a record's year byte can
                // express; the other years stay between 1990 and 2011.
                const int year = name == u"old" ? 1800 : name == u"new" ? 2300 : 1990 + n;
                file->ModificationTime = DateTime(TimeOfDay(n % 24, n % 60, 59, 0), Date(1 + n % 28, 1 + n % 12, year), offset);
                if (name == u".hidden")
                    file->Flags |= kEntryHidden;
                if (n % 3 == 1)
                    file->SystemUseData = std::string(static_cast<size_t>(n % 7), 'S');
                file->SetProDOSValues(0x01020304u + static_cast<uint32_t>(n), 7);
                if (name == u"bb.txt" || name == u"target.bin") {
                    file->Size = 3000;
                    // Two sectors hold the 3000 bytes, and steps of four sectors for each n keep
                    // these extents from overlapping.
                    extent(file, 1000 + static_cast<uint32_t>(n) * 4, 2);
                } else if (name == u"two.bin") {
                    file->Size = 5000;
                    extent(file, 2000, 1);
                    // The second piece does not adjoin the first, so the file of 5000 bytes cannot
                    // be described by a single extent.
                    extent(file, 2100, 2);
                } else if (name == u"link" || name == u"dangling") {
                    // Both entries are marked as links, but "dangling" gets no path, so the two
                    // routes must also agree on a link without a target.
                    file->Flags |= kEntryFlag2 | kEntryHostLink;
                    if (name == u"link")
                        file->LinkContentPath = folder == root ? u"/target.bin" : u"/Sub/target.bin";
                }
                ++n;
            }
        }
        // Longer than a Joliet record holds: cut where the volume cuts names.
        if (c.truncate)
            sub->CreateChild(std::u16string(120, u'L'));
        IsoTranslator& iso = IsoOf(volume);
        // Planning comes before the overlong name is added to volumes that do not cut names, so
        // that the refusal happens in WriteDirectory, where both routes can be compared.
        Plan(iso);
        // Else refused; the plan would refuse it, so it comes after.
        if (!c.truncate)
            sub->CreateChild(std::u16string(120, u'L')).second->IsoName = std::u16string(240, u'L');
        for (uint32_t tree = 0; tree < ((c.flags & kVolumeIsoSecondTree) != 0 ? 2u : 1u); ++tree) {
            for (DirEntry* folder : {root, sub}) {
                SCOPED_TRACE(testing::Message() << "tree " << tree << (folder == root ? " root" : " sub"));
                std::vector<uint8_t> written[2];
                int32_t thrown[2] = {0, 0};
                // The bool doubles as the index: element 1 holds the direct route's result and
                // element 0 the generic one's.
                for (const bool direct : {true, false}) {
                    iso.SetDirectRecords(direct);
                    MemoryStream out;
                    // Catching the error as a number lets both routes finish. The bytes written
                    // before it are kept and compared as well.
                    thrown[direct] = Testing::ThrownNumber([&] { iso.WriteDirectory(out, folder, tree); });
                    written[direct] = out.data;
                }
                iso.SetDirectRecords(true);
                EXPECT_EQ(thrown[1], thrown[0]);
                // Just the subfolder of a volume that does not cut names fails: an identifier of
                // 240 bytes would need a record of at least 273. Its own two records, 34 bytes
                // each at the least, are still written before that.
                EXPECT_EQ(thrown[1] != 0, !c.truncate && folder == sub);
                EXPECT_EQ(written[1], written[0]);
                // Not an empty comparison: at least the directory's own two records are there.
                EXPECT_GE(written[1].size(), 68u);
            }
        }
        // Must run before the extents go out of scope, or the volume would be destroyed with
        // entries still pointing at freed extents.
        for (DirEntry* folder : {root, sub})
            for (uint32_t i = 0; i < folder->GetNumChildren(); ++i)
                folder->GetChild(i)->FileExtents.clear();
    }
}

} // namespace
} // namespace StreamFS
