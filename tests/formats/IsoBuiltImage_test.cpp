// A small volume put together from our records alone (primary and Joliet descriptors, path tables,
// directories, one file), read back by isoinfo, iso-info and xorriso.
#include "formats/ISO9660/IsoBitPacker.h"
#include "formats/UdfImageFixture.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

using namespace IsoBitPacker;
using namespace udftest;

namespace {

// Also the recorded length of each directory, since a directory here takes exactly one sector.
constexpr std::size_t kSector = 2048;
const std::string kContent = "hello from our records\n";

// The map of the image, one sector for each structure. It starts at 16 because ISO 9660 leaves the
// sectors before that to the system area. The last enumerator is the size of the volume, 16 + 12 =
// 28, so a new structure must go in above it.
enum Sector : std::uint32_t {
    kPvd = 16,
    kSvd,
    kTerminator,
    kLTable,
    kMTable,
    kJolietLTable,
    kJolietMTable,
    kRoot,
    kSub,
    kJolietRoot,
    kJolietSub,
    kData,
    kSectors
};

// Writes the high byte first, as big-endian UCS-2. The high byte is fixed at 0, so the input has
// to be ASCII.
std::string Ucs2(const std::string& ascii)
{
    std::string text;
    for (char c : ascii) {
        text += '\0';
        text += c;
    }
    return text;
}

// Joliet identifiers are padded with UCS-2 blanks.
std::string Ucs2Padded(const std::string& ascii, std::size_t bytes)
{
    std::string text = Ucs2(ascii);
    // Adds whole two-byte blanks: "Qs Built" is 16 bytes and gets eight of them to reach 32. A
    // text that is already longer comes back uncut, and an odd size would end one byte short.
    while (text.size() + 2 <= bytes)
        text += Ucs2(" ");
    return text;
}

void SetDate(PrimaryVolumeDescriptor::VolumeDate& date)
{
    date.mYear.SetValue(2026);
    date.mMonth.SetValue(12);
    date.mDay.SetValue(24);
    date.mHour.SetValue(18);
    date.mMinute.SetValue(30);
    date.mSecond.SetValue(15);
    date.mHundredths.SetValue(50);
    // ISO 9660 counts this offset in quarter hours, so 4 means one hour ahead of GMT.
    date.mGMTOffset.SetValue(4);
}

void SetDate(ISODate& date)
{
    // Directory records count years from 1900, so 126 is the same year as in the other overload;
    // this short form has no hundredths.
    date.mYearsSince1900.SetValue(126);
    date.mMonth.SetValue(12);
    date.mDay.SetValue(24);
    date.mHour.SetValue(18);
    date.mMinute.SetValue(30);
    date.mSecond.SetValue(15);
    date.mGMTOffset.SetValue(4);
}

void Place(std::vector<std::uint8_t>& image, std::uint64_t at, const std::vector<std::uint8_t>& bytes)
{
    // The image never grows, so the bytes must fit. A failed ASSERT leaves only this function: the
    // test is marked as failed while the caller goes on building.
    ASSERT_LE(at + bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Fills a record that already exists, so the root record inside a volume descriptor gets the same
// treatment as an entry in a directory.
void FillRecord(DirectoryRecord& record, const std::string& identifier, std::uint32_t sector,
                std::uint32_t length, bool directory)
{
    record.mFileIdentifier = identifier;
    record.mLocationOfExtent.Set(sector);
    record.mDataLength.Set(length);
    record.mIsDirectory.SetValue(directory);
    SetDate(record.mRecordingDate);
}

std::vector<std::uint8_t> Record(const std::string& identifier, std::uint32_t sector, std::uint32_t length,
                                 bool directory)
{
    DirectoryRecord record;
    FillRecord(record, identifier, sector, length, directory);
    return PackBytes(record);
}

// ".", "..", then the entries, each (identifier, sector, length, directory).
struct Child
{
    std::string identifier;
    std::uint32_t sector;
    std::uint32_t length;
    bool directory;
};

// Lays the records end to end from the start of the sector. Together they must stay within 2048
// bytes, because Place checks only against the end of the image. The zeros after the last record
// end the listing.
void PlaceDirectory(std::vector<std::uint8_t>& image, std::uint32_t sector, std::uint32_t parent,
                    const std::vector<Child>& children)
{
    std::uint64_t at = std::uint64_t{sector} * kSector;
    // ISO 9660 wants the directory itself first and its parent second. A root passes its own
    // sector as parent.
    for (const auto& bytes : {Record(kSelfIdentifier, sector, kSector, true),
                              Record(kParentIdentifier, parent, kSector, true)}) {
        Place(image, at, bytes);
        at += bytes.size();
    }
    for (const Child& child : children) {
        const auto bytes = Record(child.identifier, child.sector, child.length, child.directory);
        Place(image, at, bytes);
        at += bytes.size();
    }
}

// Root (number 1) and one subdirectory under it; returns the table's size.
std::uint32_t PlacePathTables(std::vector<std::uint8_t>& image, std::uint32_t lSector, std::uint32_t mSector,
                              std::uint32_t root, const std::string& subName, std::uint32_t sub)
{
    // The standard keeps the path table twice, little-endian in the L table and big-endian in the
    // M table, so each directory goes into both.
    std::vector<std::uint8_t> l, m;
    for (const auto& [identifier, location] :
         {std::pair<std::string, std::uint32_t>{kSelfIdentifier, root}, {subName, sub}}) {
        LPathTableRecord lRecord;
        lRecord.mDirectoryIdentifier = identifier;
        lRecord.mLocationOfExtent.SetValue(location);
        // The number is a position in the table counted from 1. The root is its own parent, and
        // the subdirectory hangs below it.
        lRecord.mParentDirectoryNumber.SetValue(1);
        const auto lBytes = PackBytes(lRecord);
        l.insert(l.end(), lBytes.begin(), lBytes.end());
        MPathTableRecord mRecord;
        mRecord.mDirectoryIdentifier = identifier;
        mRecord.mLocationOfExtent.SetValue(location);
        mRecord.mParentDirectoryNumber.SetValue(1);
        const auto mBytes = PackBytes(mRecord);
        m.insert(m.end(), mBytes.begin(), mBytes.end());
    }
    Place(image, std::uint64_t{lSector} * kSector, l);
    Place(image, std::uint64_t{mSector} * kSector, m);
    // The size excludes the zeros that fill the sector. The root takes 8 + 1 bytes and a pad byte,
    // "SUB" takes 8 + 3 and a pad byte, so 10 + 12 = 22, the number isoinfo has to print.
    return static_cast<std::uint32_t>(l.size());
}

// Serves the primary and the Joliet descriptor alike; they differ here only in the tables and the
// root they point to.
void FillDescriptor(PrimaryVolumeDescriptor& descriptor, std::uint32_t tableSize, std::uint32_t lTable,
                    std::uint32_t mTable, std::uint32_t root)
{
    descriptor.mVolumeSpaceSize.Set(kSectors);
    descriptor.mPathTableSize.Set(tableSize);
    descriptor.mLPathTableLoc.SetValue(lTable);
    descriptor.mMPathTableLoc.SetValue(mTable);
    FillRecord(descriptor.mRootDirectoryRecord, kSelfIdentifier, root, kSector, true);
    SetDate(descriptor.mVolumeCreationDate);
    SetDate(descriptor.mVolumeModificationDate);
    SetDate(descriptor.mVolumeEffectiveDate);
    // In ISO 9660 a date of zero digits means that none is given, so the volume does not expire.
    descriptor.mVolumeExpirationDate.mYear.SetValue(0);
    for (ascii_uint* digits :
         {&descriptor.mVolumeExpirationDate.mMonth, &descriptor.mVolumeExpirationDate.mDay,
          &descriptor.mVolumeExpirationDate.mHour, &descriptor.mVolumeExpirationDate.mMinute,
          &descriptor.mVolumeExpirationDate.mSecond, &descriptor.mVolumeExpirationDate.mHundredths})
        digits->SetValue(0);
}

std::vector<std::uint8_t> BuildImage()
{
    std::vector<std::uint8_t> image(kSectors * kSector, 0);
    // The path tables come first because the descriptors below need their sizes.
    const std::uint32_t tableSize = PlacePathTables(image, kLTable, kMTable, kRoot, "SUB", kSub);
    const std::uint32_t jolietTableSize =
        PlacePathTables(image, kJolietLTable, kJolietMTable, kJolietRoot, Ucs2("Sub"), kJolietSub);
    const auto length = static_cast<std::uint32_t>(kContent.size());
    // Entries have to be sorted by identifier. The Joliet tree has directories of its own but
    // names the same data sector, so the content is stored once.
    PlaceDirectory(image, kRoot, kRoot, {{"HELLO.TXT;1", kData, length, false}, {"SUB", kSub, kSector, true}});
    PlaceDirectory(image, kSub, kRoot, {});
    PlaceDirectory(image, kJolietRoot, kJolietRoot,
                   {{Ucs2("hello.txt"), kData, length, false}, {Ucs2("Sub"), kJolietSub, kSector, true}});
    PlaceDirectory(image, kJolietSub, kJolietRoot, {});
    Place(image, std::uint64_t{kData} * kSector, std::vector<std::uint8_t>(kContent.begin(), kContent.end()));

    PrimaryVolumeDescriptor pvd;
    pvd.mSystemIdentifier = std::string("LINUX");
    pvd.mVolumeIdentifier = std::string("QS_BUILT");
    pvd.mPublisherIdentifier = std::string("QS PUBLISHER");
    pvd.mDataPreparerIdentifier = std::string("QS PREPARER");
    pvd.mApplicationIdentifier = std::string("QS RECORDS TEST");
    pvd.mVolumeSetIdentifier = std::string("QS_SET");
    for (SpacePadString* text : {&pvd.mCopyrightIdentifier, &pvd.mAbstractIdentifier, &pvd.mBibliographicIdentifier})
        *text = std::string();
    FillDescriptor(pvd, tableSize, kLTable, kMTable, kRoot);
    Place(image, kPvd * kSector, PackBytes(pvd));

    PrimaryVolumeDescriptor svd;
    // A supplementary descriptor shares the primary one's layout, so changing the type lets the
    // same record class serve for both.
    svd.mHeader.mVolumeDescriptorType.SetValue(kSupplementaryDescriptorType);
    // ECMA-119 8.5.6 escape sequences of UCS-2 level 3, as Joliet names it.
    svd.mEscapeSequences[0].SetValue('%');
    svd.mEscapeSequences[1].SetValue('/');
    svd.mEscapeSequences[2].SetValue('E');
    svd.mSystemIdentifier.mPadded = Ucs2Padded("LINUX", 32);
    svd.mVolumeIdentifier.mPadded = Ucs2Padded("Qs Built", 32);
    FillDescriptor(svd, jolietTableSize, kJolietLTable, kJolietMTable, kJolietRoot);
    Place(image, kSvd * kSector, PackBytes(svd));

    // Readers walk the descriptors from sector 16 until they meet this one.
    VolumeDescriptorSetTerminator terminator;
    Place(image, kTerminator * kSector, PackBytes(terminator));
    return image;
}

std::string Capture(const std::string& command, const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "captured.txt";
    // A non-zero status, such as a tool that is not installed, yields a marker text in place of
    // the output, so the comparison fails and names the command.
    if (std::system((command + " >'" + out.string() + "' 2>/dev/null").c_str()) != 0)
        return "<" + command + " failed>";
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> Fields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // Only the first colon splits the line, so "Root directory extent: 23 size: 2048" keeps
        // "23 size: 2048" as its value. A line without a colon is skipped.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // For a value of blanks alone the line above has already removed everything; npos + 1
            // is then 0 and the value stays empty.
            value.erase(value.find_last_not_of(' ') + 1);
            std::string key = line.substr(0, colon);
            key.erase(key.find_last_not_of(' ') + 1);
            // If a key comes up again, the later line replaces the earlier one.
            fields[key] = value;
        }
        at = end + 1;
    }
    return fields;
}

// Drops blank lines and order, so a check does not depend on how a tool sorts its listing.
std::set<std::string> LineSet(const std::string& text)
{
    std::set<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            lines.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

TEST(IsoBuiltImage, ToolsReadTheDescriptorsWePacked)
{
    ScratchFolder scratch("iso_built");
    const auto path = scratch.Path() / "built.iso";
    const std::vector<std::uint8_t> image = BuildImage();
    {
        // The inner block closes the stream, so the data is written out before the tools open the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const std::string quoted = "'" + path.string() + "'";

    const auto info = Fields(Capture("isoinfo -d -debug -i " + quoted, scratch.Path()));
    const std::map<std::string, std::string> expected = {
        {"System id", "LINUX"},
        {"Volume id", "QS_BUILT"},
        {"Volume set id", "QS_SET"},
        {"Publisher id", "QS PUBLISHER"},
        {"Data preparer id", "QS PREPARER"},
        {"Application id", "QS RECORDS TEST"},
        {"Volume set size is", "1"},
        {"Volume set sequence number is", "1"},
        {"Logical block size is", "2048"},
        {"Volume size is", std::to_string(kSectors)},
        {"Root directory extent", std::to_string(kRoot) + " size: 2048"},
        {"Path table size is", "22"},
        {"L Path table start", std::to_string(kLTable)},
        {"M Path table start", std::to_string(kMTable)},
        {"Creation Date", "2026 12 24 18:30:15.50"},
        {"Modification Date", "2026 12 24 18:30:15.50"},
        {"Expiration Date", "0000 00 00 00:00:00.00"},
        {"File structure version", "1"},
    };
    for (const auto& [key, value] : expected) {
        // at() throws on a missing key; asserting first reports which key it was.
        ASSERT_EQ(info.count(key), 1u) << key;
        EXPECT_EQ(info.at(key), value) << key;
    }
    EXPECT_NE(Capture("isoinfo -d -i " + quoted, scratch.Path()).find("Joliet with UCS level 3 found"),
              std::string::npos);

    EXPECT_EQ(LineSet(Capture("isoinfo -f -i " + quoted, scratch.Path())),
              (std::set<std::string>{"/HELLO.TXT;1", "/SUB"}));
    EXPECT_EQ(LineSet(Capture("isoinfo -J -f -i " + quoted, scratch.Path())),
              (std::set<std::string>{"/hello.txt", "/Sub"}));
    EXPECT_EQ(Capture("isoinfo -i " + quoted + " -x '/HELLO.TXT;1'", scratch.Path()), kContent);
    EXPECT_EQ(Capture("isoinfo -J -i " + quoted + " -x /hello.txt", scratch.Path()), kContent);

    const std::string isoInfo = Capture("iso-info --no-header -f -i " + quoted, scratch.Path());
    // The mixed-case label stands only in the Joliet descriptor, so finding it shows that the tool
    // used that one.
    EXPECT_NE(isoInfo.find("Volume      : Qs Built"), std::string::npos) << isoInfo;
    EXPECT_NE(isoInfo.find("Joliet Level: 3"), std::string::npos) << isoInfo;
    EXPECT_NE(isoInfo.find(std::to_string(kContent.size()) + " /hello.txt"), std::string::npos) << isoInfo;

    const auto xorriso = Fields(Capture("xorriso -indev " + quoted + " -pvd_info", scratch.Path()));
    // Asking count first turns a missing field into an empty string that fails the comparison,
    // where at() would throw.
    EXPECT_EQ(xorriso.count("Volume Id") ? xorriso.at("Volume Id") : "", "QS_BUILT");
    EXPECT_EQ(xorriso.count("Creation Time") ? xorriso.at("Creation Time") : "", "2026122418301550");
    EXPECT_EQ(xorriso.count("PVD address") ? xorriso.at("PVD address") : "", "16s");
}
