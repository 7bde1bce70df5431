// The descriptor set, path tables and directory trees of images made at test time by genisoimage and
// xorriso, taken with our records: the values agree with what isoinfo and iso-info print, and every
// descriptor packs back to the bytes it came from.
#include "formats/ISO9660/IsoBitPacker.h"
#include "formats/UdfImageFixture.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>

using namespace IsoBitPacker;
using namespace udftest;

namespace {

constexpr std::size_t kSector = 2048;

// Single quotes keep spaces in a path from splitting it into several shell arguments.
std::string Quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// The standard output of a command line (empty when it fails).
std::string Capture(const std::string& command, const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "captured.txt";
    // An empty result does not fail a test by itself. Callers notice it through an assertion that
    // the fields are not empty, or through a comparison with the names found by the walk.
    if (std::system((command + " >" + Quote(out) + " 2>/dev/null").c_str()) != 0)
        return "";
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Strips spaces at both ends, which removes the padding of fixed-width identifier fields. Text
// that is empty or all spaces gives an empty string; without that early return, substr would throw
// for a start of npos.
std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits at newlines and keeps empty lines; a last line without a newline still counts. "a\n\nb"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// "Key: value" lines of isoinfo -d -debug.
std::map<std::string, std::string> IsoInfoFields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines(text)) {
        // Splitting at the first colon leaves the colons of a time in the value, so "Creation
        // Date" keeps its full hh:mm:ss text. Lines without a colon are skipped, and a repeated
        // key keeps its last value.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = Trim(line.substr(colon + 1));
    }
    return fields;
}

// Cuts at the last semicolon, so "/DOCS/A.TXT;1" becomes "/DOCS/A.TXT". Directory names carry no
// version and pass through unchanged.
std::string WithoutVersion(std::string name)
{
    const std::size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos)
        name.erase(semicolon);
    return name;
}

// Joliet identifiers are UCS-2 big-endian; the fixtures use ASCII names only.
std::string FromUcs2(const std::string& bytes)
{
    std::string text;
    // Each pair is high byte, then low byte. A nonzero high byte yields '?', which makes a
    // non-ASCII name fail the comparison instead of matching by chance.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += bytes[i] == 0 ? bytes[i + 1] : '?';
    return text;
}

// Builds the date in the layout isoinfo prints, so the two can be compared as strings. The casts
// give every variadic argument the type that %u requires.
std::string DateText(const PrimaryVolumeDescriptor::VolumeDate& date)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04u %02u %02u %02u:%02u:%02u.%02u",
                  static_cast<unsigned>(date.mYear.GetValue()), static_cast<unsigned>(date.mMonth.GetValue()),
                  static_cast<unsigned>(date.mDay.GetValue()), static_cast<unsigned>(date.mHour.GetValue()),
                  static_cast<unsigned>(date.mMinute.GetValue()), static_cast<unsigned>(date.mSecond.GetValue()),
                  static_cast<unsigned>(date.mHundredths.GetValue()));
    return text;
}

struct Entry
{
    std::uint64_t size = 0;
    bool directory = false;
    bool hidden = false;
};

// Every entry of one tree by its path ("/DOCS/A.TXT;1"), taken with DirectoryRecordWalk.
class TreeWalk
{
public:
    // Only a reference to the image is kept, so the image must outlive the walk.
    TreeWalk(const std::vector<std::uint8_t>& image, bool joliet) : image(image), joliet(joliet) {}

    // Reads the directory's extent record by record, stores each child in entries and recurses
    // into subdirectories. The root is passed with an empty path, so its children become "/NAME".
    // A failed ASSERT leaves only the current call; the calling level goes on with its next
    // record.
    void Walk(const DirectoryRecord& directory, const std::string& path, int depth)
    {
        // Bounds the recursion on a damaged tree; the fixtures nest only two directories below the
        // root.
        ASSERT_LT(depth, 16) << path;
        // Widened before multiplying, so the byte offset cannot wrap at 32 bits, which would
        // happen from sector 2097152 on.
        const std::uint64_t first = std::uint64_t{directory.mLocationOfExtent.mlittleEnd.GetValue()} * kSector;
        const std::uint64_t length = directory.mDataLength.mlittleEnd.GetValue();
        ASSERT_LE(first + length, image.size()) << path;
        // Keyed by the extent's byte offset. A directory reached a second time, through a loop or
        // a shared extent, stops here instead of being walked again.
        ASSERT_TRUE(visited.insert(first).second) << "directory met twice: " << path;
        DirectoryRecordWalk walk(std::span<const std::uint8_t>(image.data() + first, length), length);
        int index = 0;
        // Every call to Next fills a newly built record, so nothing of the previous one can
        // linger. The continue below still runs this step, and the index therefore advances past
        // the first two records.
        for (auto record = std::make_unique<DirectoryRecord>(); walk.Next(*record);
             record = std::make_unique<DirectoryRecord>(), ++index) {
            const std::string id = record->mFileIdentifier.GetText();
            // The stored length must equal the unpacked size rounded up to whole bytes; otherwise
            // part of the record was misread.
            EXPECT_EQ(record->mLength.GetValue(), (record->BitSize() + 7) / 8) << path << id;
            EXPECT_EQ(ValidationText(*record).find("mbigEnd"), std::string::npos) << path << id;
            if (index < 2) {
                // ECMA-119 6.8.2.2: the directory itself, then its parent, come first.
                EXPECT_EQ(id, index == 0 ? kSelfIdentifier : kParentIdentifier) << path;
                EXPECT_TRUE(record->mIsDirectory.GetValue()) << path;
                if (index == 0) {
                    // The walk located this directory by the little-endian half of its extent
                    // field, so comparing the big-endian halves checks the other copy.
                    EXPECT_EQ(record->mLocationOfExtent.mbigEnd.GetValue(),
                              directory.mLocationOfExtent.mbigEnd.GetValue());
                }
                // Skipping both special records keeps them out of entries and prevents recursion
                // into the directory itself or its parent.
                continue;
            }
            const std::string name = path + "/" + (joliet ? FromUcs2(id) : id);
            Entry& entry = entries[name];
            // The size comes from the big-endian half, while the extent bounds above use the
            // little-endian one.
            entry.size = record->mDataLength.mbigEnd.GetValue();
            entry.directory = record->mIsDirectory.GetValue();
            entry.hidden = record->mIsHidden.GetValue();
            // A running total over the whole tree. The self and parent records never reach this
            // line, so only real entries count towards it.
            systemUseBytes += record->mSystemUse.size();
            if (entry.directory)
                Walk(*record, name, depth + 1);
        }
    }

    std::map<std::string, Entry> entries;
    std::uint64_t systemUseBytes = 0;

private:
    const std::vector<std::uint8_t>& image;
    bool joliet;
    std::set<std::uint64_t> visited;
};

// The byte-order-independent content of a path table record. With the defaulted equality, a table
// read as L records can be compared directly with one read as M records.
struct PathTableEntry
{
    std::string identifier;
    std::uint32_t location;
    std::uint32_t parent;
    bool operator==(const PathTableEntry&) const = default;
};

// R is the L or M record type and thereby decides the byte order in which the location and parent
// number are read.
template <class R>
std::vector<PathTableEntry> ReadPathTable(const std::vector<std::uint8_t>& image, std::uint32_t sector,
                                          std::uint32_t size)
{
    std::vector<PathTableEntry> table;
    const std::uint64_t first = std::uint64_t{sector} * kSector;
    if (first + size > image.size()) {
        // ASSERT macros need a void function, so the failure is recorded by hand and the empty
        // table returned.
        ADD_FAILURE() << "path table outside the image";
        return table;
    }
    const std::span<const std::uint8_t> bytes(image.data() + first, size);
    // Records vary in length, so each one must be unpacked before the next can be found. The root
    // takes 8 + 1 + 1 pad = 10 bytes, which puts DOCS at offset 10; its 8 + 4 = 12 bytes put the
    // next record at 22.
    for (std::uint64_t offset = 0; offset < size;) {
        R record;
        bitpacker::ConstBitPtr cursor(bytes.subspan(offset));
        record.Unpack(cursor);
        table.push_back({record.mDirectoryIdentifier.GetText(), record.mLocationOfExtent.GetValue(),
                         record.mParentDirectoryNumber.GetValue()});
        offset += (record.BitSize() + 7) / 8;
    }
    return table;
}

// One tool invocation and what its image must show: joliet expects a supplementary descriptor,
// longNames adds a long file name to the source, and rockRidge expects System Use bytes in the
// directory records.
struct Config
{
    const char* name;
    // Used as a printf format, so it needs exactly these two %s in this order, and a literal
    // percent sign would have to be doubled.
    std::string command; // %s: output image, then source folder
    bool joliet;
    bool longNames;
    bool rockRidge;
};

class IsoImages : public ::testing::TestWithParam<Config>
{
};

// Creates the tree the expectations below rely on: an empty directory, a nested one, an empty file
// and a file longer than a sector. Each stream is a temporary, closed at the end of its statement,
// so the files are complete when a tool reads them.
void MakeSource(const std::filesystem::path& root, bool longNames)
{
    std::filesystem::create_directories(root / "DOCS" / "INNER");
    std::filesystem::create_directories(root / "EMPTY");
    std::ofstream(root / "README.TXT") << "hello\n";
    std::ofstream(root / "DOCS" / "A.TXT") << "a";
    // One byte more than a sector, so a size rounded to whole sectors would show up as 4096
    // instead of 2049.
    std::ofstream(root / "DOCS" / "INNER" / "B.DAT") << std::string(2049, 'b');
    std::ofstream(root / "ZERO.BIN");
    if (longNames)
        std::ofstream(root / "DOCS" / "LONG_FILE_NAME_NUMBER_ONE.TEXT") << "long";
}

} // namespace

TEST_P(IsoImages, RecordsAgreeWithTheTools)
{
    const Config& config = GetParam();
    ScratchFolder scratch(std::string("iso_") + config.name);
    const auto source = scratch.Path() / "src";
    const auto imagePath = scratch.Path() / "image.iso";
    MakeSource(source, config.longNames);
    char command[1024];
    std::snprintf(command, sizeof command, config.command.c_str(), Quote(imagePath).c_str(), Quote(source).c_str());
    ASSERT_TRUE(RunTool(command)) << command;
    const std::vector<std::uint8_t> image = ReadWholeFile(imagePath);
    ASSERT_GE(image.size(), 20 * kSector);

    const auto info = IsoInfoFields(Capture("isoinfo -d -debug -i " + Quote(imagePath), scratch.Path()));
    // Stops here if isoinfo gave nothing, since the at() lookups below throw on a missing key.
    ASSERT_FALSE(info.empty());

    // The descriptor set from sector 16 to its terminator.
    std::unique_ptr<PrimaryVolumeDescriptor> pvd, svd;
    std::vector<std::uint8_t> pvdSector, svdSector;
    bool terminated = false;
    // Ends at the terminator or at the last whole sector, so an image without a terminator cannot
    // lead to a read past its end.
    for (std::size_t sector = 16; sector < image.size() / kSector && !terminated; ++sector) {
        const std::vector<std::uint8_t> bytes(image.begin() + sector * kSector, image.begin() + (sector + 1) * kSector);
        VolumeDescriptor header(bytes);
        ASSERT_EQ(header.mStandardIdentifier.GetText(), kStandardIdentifier) << sector;
        EXPECT_EQ(header.mVolumeDescriptorVersion.GetValue(), 1u);
        EXPECT_TRUE(ValidationText(header).empty());
        switch (header.mVolumeDescriptorType.GetValue()) {
        case kPrimaryDescriptorType:
            EXPECT_EQ(sector, 16u);
            // The sector copy is declared outside the loop and so remains after this iteration's
            // bytes are gone.
            pvdSector = bytes;
            pvd = std::make_unique<PrimaryVolumeDescriptor>(pvdSector);
            EXPECT_EQ(PackBytes(*pvd), bytes);
            break;
        case kSupplementaryDescriptorType:
            svdSector = bytes;
            svd = std::make_unique<PrimaryVolumeDescriptor>(svdSector);
            EXPECT_EQ(PackBytes(*svd), bytes);
            break;
        case kSetTerminatorType: {
            VolumeDescriptorSetTerminator terminator;
            // A default-built terminator must equal the whole sector, including the zeros after
            // its header.
            EXPECT_EQ(PackBytes(terminator), bytes);
            terminated = true;
            break;
        }
        default:
            break;
        }
    }
    ASSERT_TRUE(terminated);
    ASSERT_TRUE(pvd);
    // The supplementary descriptor must be present exactly when Joliet was requested; the later
    // "if (svd)" would otherwise skip its checks silently.
    ASSERT_EQ(static_cast<bool>(svd), config.joliet);

    EXPECT_EQ(Trim(pvd->mVolumeIdentifier.GetText()), info.at("Volume id"));
    EXPECT_EQ(Trim(pvd->mSystemIdentifier.GetText()), info.at("System id"));
    EXPECT_EQ(Trim(pvd->mApplicationIdentifier.GetText()), info.at("Application id"));
    EXPECT_EQ(std::to_string(pvd->mVolumeSpaceSize.mlittleEnd.GetValue()), info.at("Volume size is"));
    // The volume size is counted in 2048-byte blocks and must cover the image file exactly, with
    // no bytes left over.
    EXPECT_EQ(pvd->mVolumeSpaceSize.mlittleEnd.GetValue() * kSector, image.size());
    // The comparisons use the little-endian half of some fields and the big-endian half of others,
    // so both copies are held against the tool's output.
    EXPECT_EQ(std::to_string(pvd->mLogicalBlockSize.mbigEnd.GetValue()), info.at("Logical block size is"));
    EXPECT_EQ(std::to_string(pvd->mVolumeSetSize.mbigEnd.GetValue()), info.at("Volume set size is"));
    EXPECT_EQ(std::to_string(pvd->mPathTableSize.mlittleEnd.GetValue()), info.at("Path table size is"));
    EXPECT_EQ(std::to_string(pvd->mLPathTableLoc.GetValue()), info.at("L Path table start"));
    EXPECT_EQ(std::to_string(pvd->mMPathTableLoc.GetValue()), info.at("M Path table start"));
    EXPECT_EQ(DateText(pvd->mVolumeCreationDate), info.at("Creation Date"));
    EXPECT_EQ(DateText(pvd->mVolumeModificationDate), info.at("Modification Date"));
    EXPECT_EQ(DateText(pvd->mVolumeEffectiveDate), info.at("Effective Date"));
    EXPECT_EQ(std::to_string(pvd->mFileStructureVersion.GetValue()), info.at("File structure version"));
    // Both byte orders agree everywhere; the only complaints may be dates left unset (all zero).
    for (PrimaryVolumeDescriptor* descriptor : {pvd.get(), svd.get()}) {
        if (descriptor == nullptr)
            continue;
        const std::string report = ValidationText(*descriptor);
        EXPECT_EQ(report.find("mbigEnd"), std::string::npos) << report;
        EXPECT_EQ(report.find("mVolumeDescriptorType"), std::string::npos) << report;
        // Zero is out of range for a month or a day but a legal hour, so an unset date gives no
        // reason for a complaint about mHour.
        EXPECT_EQ(report.find("mHour"), std::string::npos) << report;
    }

    const DirectoryRecord& root = pvd->mRootDirectoryRecord;
    EXPECT_EQ(root.mFileIdentifier.GetText(), kSelfIdentifier);
    // 33 fixed bytes plus the one-byte identifier.
    EXPECT_EQ(root.mLength.GetValue(), 34u);
    EXPECT_TRUE(root.mIsDirectory.GetValue());
    // The extent line is compared only if isoinfo printed it; its absence is not a failure.
    const std::string rootExtent = info.count("Root directory extent") ? info.at("Root directory extent") : "";
    if (!rootExtent.empty()) {
        EXPECT_EQ(rootExtent, std::to_string(root.mLocationOfExtent.mlittleEnd.GetValue()) +
                                  " size: " + std::to_string(root.mDataLength.mlittleEnd.GetValue()));
    }

    // The path tables: both orders list the same directories, the root first.
    const auto lTable = ReadPathTable<LPathTableRecord>(image, pvd->mLPathTableLoc.GetValue(),
                                                        pvd->mPathTableSize.mlittleEnd.GetValue());
    // Takes the size from the big-endian half, whereas the L table used the little-endian one, so
    // a disagreement would also show up as different tables.
    const auto mTable = ReadPathTable<MPathTableRecord>(image, pvd->mMPathTableLoc.GetValue(),
                                                        pvd->mPathTableSize.mbigEnd.GetValue());
    EXPECT_EQ(lTable, mTable);
    ASSERT_FALSE(lTable.empty());
    // Parent numbers are 1-based positions in the table, and the root names itself as parent,
    // hence 1.
    EXPECT_EQ(lTable[0], (PathTableEntry{kSelfIdentifier, root.mLocationOfExtent.mlittleEnd.GetValue(), 1}));
    std::set<std::string> tableNames;
    // Starts behind the root, whose identifier is the special self value and not a name.
    for (std::size_t i = 1; i < lTable.size(); ++i)
        tableNames.insert(lTable[i].identifier);
    EXPECT_EQ(tableNames, (std::set<std::string>{"DOCS", "EMPTY", "INNER"}));

    // The primary tree against isoinfo -f; sizes against iso-info.
    TreeWalk primary(image, false);
    primary.Walk(root, "", 0);
    std::set<std::string> ours, theirs;
    for (const auto& [path, entry] : primary.entries)
        ours.insert(path);
    // isoinfo prints one full path per line with the version suffix, the same form as the walk's
    // keys, so the sets compare without conversion.
    for (const std::string& line : Lines(Capture("isoinfo -f -i " + Quote(imagePath), scratch.Path())))
        theirs.insert(line);
    EXPECT_EQ(ours, theirs);
    // Holds in both directions: Rock Ridge images must carry System Use bytes and the others must
    // have none.
    EXPECT_EQ(primary.systemUseBytes > 0, config.rockRidge);
    // Counts the entries whose size was compared. Unmatched lines are passed over without
    // complaint, so only the total checked after the loop shows that no entry was missed.
    std::size_t sized = 0;
    for (const std::string& line :
         Lines(Capture("iso-info --no-header -f -i " + Quote(imagePath), scratch.Path()))) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        // iso-info shows plain ISO 9660 names in lower case.
        std::string path = line.substr(slash);
        // The lambda takes unsigned char because toupper is undefined for negative values other
        // than EOF.
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const auto& [ourPath, entry] : primary.entries) {
            if (WithoutVersion(ourPath) == path) {
                EXPECT_EQ(std::to_string(entry.size), Trim(line.substr(0, slash))) << path;
                ++sized;
            }
        }
    }
    EXPECT_EQ(sized, primary.entries.size());
    EXPECT_EQ(primary.entries.at("/DOCS/INNER/B.DAT;1").size, 2049u);
    EXPECT_EQ(primary.entries.at("/ZERO.BIN;1").size, 0u);
    EXPECT_TRUE(primary.entries.at("/EMPTY").directory);

    if (svd) {
        EXPECT_EQ(svd->mHeader.mVolumeDescriptorType.GetValue(), kSupplementaryDescriptorType);
        // Joliet UCS-2 level 3.
        EXPECT_EQ(svd->mEscapeSequences[0].GetValue(), 0x25u);
        EXPECT_EQ(svd->mEscapeSequences[1].GetValue(), 0x2Fu);
        EXPECT_EQ(svd->mEscapeSequences[2].GetValue(), 0x45u);
        // The name's eight characters take 16 bytes in UCS-2; the rest of the field is padding and
        // is cut off first.
        EXPECT_EQ(FromUcs2(svd->mVolumeIdentifier.GetText().substr(0, 16)), "QSVOLUME");
        EXPECT_EQ(svd->mVolumeSpaceSize.mbigEnd.GetValue(), pvd->mVolumeSpaceSize.mbigEnd.GetValue());
        const auto jolietTable = ReadPathTable<LPathTableRecord>(image, svd->mLPathTableLoc.GetValue(),
                                                                 svd->mPathTableSize.mlittleEnd.GetValue());
        EXPECT_EQ(jolietTable, (ReadPathTable<MPathTableRecord>(image, svd->mMPathTableLoc.GetValue(),
                                                                svd->mPathTableSize.mbigEnd.GetValue())));
        // Joliet has its own tables and names but describes the same directories, so only the
        // number of records is compared with the primary table.
        EXPECT_EQ(jolietTable.size(), lTable.size());
        TreeWalk joliet(image, true);
        joliet.Walk(svd->mRootDirectoryRecord, "", 0);
        std::set<std::string> jolietOurs, jolietTheirs;
        // The version suffix is removed from our names only, as isoinfo's Joliet listing is
        // compared without one.
        for (const auto& [path, entry] : joliet.entries)
            jolietOurs.insert(WithoutVersion(path));
        for (const std::string& line : Lines(Capture("isoinfo -J -f -i " + Quote(imagePath), scratch.Path())))
            jolietTheirs.insert(line);
        EXPECT_EQ(jolietOurs, jolietTheirs);
        EXPECT_EQ(joliet.entries.size(), primary.entries.size());
    }
}

// The xorriso rows expect Rock Ridge although their commands do not ask for it, and the
// genisoimage rows expect none. The name of each row becomes part of the test name, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, IsoImages,
    ::testing::Values(
        Config{"genisoimage_level1", "genisoimage -quiet -iso-level 1 -V QSVOLUME -o %s %s", false, false, false},
        Config{"genisoimage_level2", "genisoimage -quiet -iso-level 2 -V QSVOLUME -o %s %s", false, true, false},
        Config{"genisoimage_level3", "genisoimage -quiet -iso-level 3 -V QSVOLUME -o %s %s", false, true, false},
        Config{"genisoimage_joliet", "genisoimage -quiet -J -V QSVOLUME -o %s %s", true, false, false},
        Config{"xorriso_joliet", "xorriso -as mkisofs -quiet -J -V QSVOLUME -o %s %s", true, false, true},
        Config{"xorriso_level3", "xorriso -as mkisofs -quiet -iso-level 3 -V QSVOLUME -o %s %s", false, false,
               true}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

// The -hidden option sets the flag but leaves the file in the tree, so the walk still finds
// README.TXT. ZERO.BIN is the counterpart that must stay unflagged.
TEST(IsoImagesHidden, HiddenFlagAsGenisoimageWritesIt)
{
    ScratchFolder scratch("iso_hidden");
    const auto source = scratch.Path() / "src";
    MakeSource(source, false);
    const auto imagePath = scratch.Path() / "hidden.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -hidden README.TXT -o " + Quote(imagePath) + " " + Quote(source)));
    const std::vector<std::uint8_t> image = ReadWholeFile(imagePath);
    // Sector 16 ends at byte 17 * 2048, so the image must be at least that long for the copy
    // below.
    ASSERT_GE(image.size(), 17 * kSector);
    const std::vector<std::uint8_t> sector(image.begin() + 16 * kSector, image.begin() + 17 * kSector);
    PrimaryVolumeDescriptor pvd(sector);
    TreeWalk walk(image, false);
    walk.Walk(pvd.mRootDirectoryRecord, "", 0);
    EXPECT_TRUE(walk.entries.at("/README.TXT;1").hidden);
    EXPECT_FALSE(walk.entries.at("/ZERO.BIN;1").hidden);
}
