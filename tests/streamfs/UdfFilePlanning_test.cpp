// Planning UDF file metadata entry by entry: unique identifiers in planning order, identifier
// sizes and link counts, name limits, symbolic links read from real host links, and mirror files
// aliased over their sources' sectors.

#include "ExtentTestSupport.h"
#include "core/TextConversion.h"
#include "UdfTestSupport.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>

namespace StreamFS {
namespace {

using UdfTesting::Thrown;
using UdfTesting::UdfVolume;

// Reads file entries and identifiers of a written image whose partition starts at sector 0.
struct UdfImageView
{
    struct Entry
    {
        // The block number the entry's own descriptor tag claims. PlannedTreeWritesWhatItPlanned
        // compares it with the block the entry was read from.
        uint32_t location = 0;
        uint32_t fileType = 0;
        uint64_t informationLength = 0;
        std::vector<std::pair<uint32_t, uint32_t>> ads; // block, bytes
    };

    // Blocks are 2048 bytes, so block 3 is bytes 6144 up to 8192. The image has to reach the end
    // of the requested block.
    std::vector<uint8_t> Block(uint32_t block) const
    {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(block) * 2048,
                                    bytes.begin() + static_cast<std::ptrdiff_t>(block + 1) * 2048);
    }

    // The caller chooses the layout, because the entry's tag identifier is not consulted here. The
    // choice must match the revision the image was written at.
    Entry ReadEntry(uint32_t block, bool extended) const
    {
        const std::vector<uint8_t> raw = Block(block);
        // Both layouts are read through their common base, so the code below serves either kind of
        // entry.
        std::unique_ptr<UdfBitPacker::FileEntryLayout> record;
        if (extended)
            record = std::make_unique<UdfBitPacker::ExtendedFileEntry>(raw);
        else
            record = std::make_unique<UdfBitPacker::FileEntry>(raw);
        EXPECT_TRUE(record->mDescriptorTag.CheckDescriptorCrc());
        Entry e;
        e.location = record->mDescriptorTag.mTagLocation.GetValue();
        e.fileType = record->mIcbTag.mFileType.GetValue();
        e.informationLength = record->mInformationLength.GetValue();
        // The upper two bits of a recorded extent length hold the extent's type, so the mask keeps
        // the lower 30 bits, which are the byte count.
        for (size_t i = 0; i < record->mShortAllocationDescriptors.size(); ++i)
            e.ads.push_back({static_cast<uint32_t>(record->mShortAllocationDescriptors[i].mExtentPosition.GetValue()),
                             record->mShortAllocationDescriptors[i].mExtentLength.mValue.GetValue() & 0x3FFFFFFFu});
        return e;
    }

    // Name and file entry block of every identifier of a folder's area.
    std::vector<std::pair<std::string, uint32_t>> Identifiers(uint32_t block, uint32_t length) const
    {
        // Takes exactly the recorded length and not whole sectors, so that the walk below ends at
        // the last identifier and never tries to unpack the padding behind it.
        std::vector<uint8_t> area(bytes.begin() + static_cast<std::ptrdiff_t>(block) * 2048,
                                  bytes.begin() + static_cast<std::ptrdiff_t>(block) * 2048 + length);
        std::vector<std::pair<std::string, uint32_t>> out;
        size_t at = 0;
        while (at < area.size()) {
            UdfBitPacker::FileIdentifierDescriptor fid;
            bitpacker::ConstBitPtr cursor(std::span<const uint8_t>(area).subspan(at));
            fid.Unpack(cursor);
            EXPECT_TRUE(fid.mDescriptorTag.CheckDescriptorCrc());
            // The identifier of the parent folder has no name. Its length is 0, and the string
            // field is then left alone.
            const std::string name = fid.mLengthOfFileIdentifier.GetValue() == 0 ? "" : fid.mFileID.mString.GetText();
            out.push_back({name, static_cast<uint32_t>(fid.mIcb.mExtentLocation.mLogicalBlockNumber.GetValue())});
            // Identifiers lie directly behind one another, so the step must include the padding
            // that rounds each up to four bytes. The names "", "a.txt" and "sub" give offsets 0,
            // 40 and 84, ending at 128.
            at += static_cast<size_t>(UdfBitPacker::ByteSize(fid));
        }
        return out;
    }

    // A reference, not a copy: the image buffer must outlive the view.
    const std::vector<uint8_t>& bytes;
};

// Plans the whole tree under the root into the volume's write zone, from the zone's first sector,
// and returns the root's file entry. Errors come out as exceptions, which the tests catch with
// Thrown.
FileEntryExtent* PlanRoot(UdfVolume& v)
{
    ExtentList* zone = v.volume.GetWriteZone();
    return v.translator.PlanEntry(zone, zone->getZoneStart(), v.volume.GetRootEntry(), 0);
}

// Within one folder the files are numbered first, in folder order, then each subfolder followed at
// once by its own contents. So f1 and f2 take 16 and 17, d1 takes 18, its children 19 and 20, and
// d2 comes last with 21. The root keeps 0, and numbering of the rest begins at 16.
TEST(UdfFilePlanning, UniqueIdentifiersFilesBeforeFolders)
{
    UdfVolume v(0x10);
    DirEntry* root = v.volume.GetRootEntry();
    // Names keep the folder order f1, d1, f2, d2.
    DirEntry* f1 = v.Add(root, u"a-f1", 0);
    DirEntry* d1 = v.Add(root, u"b-d1", kEntryFolder);
    DirEntry* f2 = v.Add(root, u"c-f2", 0);
    DirEntry* d2 = v.Add(root, u"d-d2", kEntryFolder);
    DirEntry* inner = v.Add(d1, u"inner", 0);
    DirEntry* deep = v.Add(d1, u"deep", kEntryFolder);
    // A named stream takes its file's identifier; neither it nor its stream directory is counted.
    DirEntry* streams = f2->GetOrCreateStreamDirectory().second;
    // The flags are set by hand on the directory just created, before planning, so that the
    // planner meets it as a stream directory.
    streams->Flags |= kEntryStreamDirectory | kEntryFolder;
    DirEntry* named = v.Add(streams, u"named", kEntryFlag200);

    FileEntryExtent* rootEntry = PlanRoot(v);
    ASSERT_NE(rootEntry, nullptr);
    // The rows follow planning order. The three rows with 17 are one file, its stream directory
    // and its stream.
    const std::pair<DirEntry*, uint64_t> expected[] = {
        {root, 0}, {f1, 16}, {f2, 17}, {streams, 17}, {named, 17}, {d1, 18}, {inner, 19}, {deep, 20}, {d2, 21},
    };
    for (const auto& [entry, uid] : expected) {
        EXPECT_EQ(entry->UdfEntryValue, uid) << WideToAnsi(entry->GetName());
        ASSERT_NE(entry->UdfEntryExtent, nullptr);
        EXPECT_EQ(entry->UdfEntryExtent->owner, v.volume.GetWriteZone());
    }
    EXPECT_EQ(root->UdfEntryExtent, rootEntry);
    // The files are f1, f2 and inner. The folders are the root, d1, deep and d2.
    EXPECT_EQ(v.translator.GetFileCount(), 3u);
    EXPECT_EQ(v.translator.GetFolderCount(), 4u);
    // Volume flag 0x10 gives extended file entries. The 0x4 used by other tests gives plain ones.
    EXPECT_TRUE(dynamic_cast<FileEntryExtent*>(root->UdfEntryExtent)->extended);
}

TEST(UdfFilePlanning, IdentifierSizesAndLinkCounts)
{
    // An identifier is 38 fixed bytes, then a compression byte and the characters, rounded up to a
    // multiple of four. "a" gives 38 + 1 + 1 = 40 and "ab" gives 41, rounded to 44. An omega takes
    // two bytes, so three of them give 38 + 1 + 6 = 45, rounded to 48. The empty name has no
    // compression byte either: 38, rounded to 40.
    const std::pair<std::u16string, uint32_t> sizes[] = {
        {u"", 40}, {u"a", 40}, {u"ab", 44}, {u"abcde", 44}, {u"abcdef", 48}, {std::u16string(254, u'x'), 296},
        {u"\u03A9", 44}, {u"\u03A9\u03A9\u03A9", 48}, {std::u16string(127, u'\u03A9'), 296},
    };
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(UdfTranslator::GetFidSize(name), size) << name.size();

    UdfVolume v(0x4);
    DirEntry* root = v.volume.GetRootEntry();
    DirEntry* empty = v.Add(root, u"empty", kEntryFolder);
    // Each child has a four-letter name, so its identifier takes 38 + 1 + 4 = 43 bytes, rounded to
    // 44, behind the 40 of the parent identifier.
    DirEntry* mixed = v.Add(root, u"mixed", kEntryFolder);
    v.Add(mixed, u"sub1", kEntryFolder);
    v.Add(mixed, u"sub2", kEntryFolder);
    v.Add(mixed, u"file", 0);
    v.Add(mixed, u"link", kEntryFolder | kEntryFlag2); // a folder that is a link counts as a link
    mixed->GetOrCreateStreamDirectory();
    DirEntry* streams = mixed->GetStreamDirectory();
    streams->Flags |= kEntryStreamDirectory | kEntryFolder;

    struct Case
    {
        DirEntry* folder;
        uint32_t bytes;
        uint32_t links;
    };
    // A folder starts with one link, and gains one for each real subfolder and one for its stream
    // directory: 1 + 2 + 1 for the mixed folder. The file and the link add bytes but no links. The
    // stream directory itself counts 0.
    const Case cases[] = {
        {empty, 40, 1},
        {mixed, 40 + 44 + 44 + 44 + 44, 1 + 2 + 1},
        {streams, 40, 0},
    };
    for (const Case& c : cases) {
        // The area can be sized without planning the tree first; the result is the byte count,
        // then the link count.
        const auto [bytes, links] = v.translator.PlanFidArea(*c.folder);
        EXPECT_EQ(bytes, c.bytes) << WideToAnsi(c.folder->GetName());
        EXPECT_EQ(links, c.links) << WideToAnsi(c.folder->GetName());
    }
}

// A recorded name may take 255 bytes with its compression byte: 254 characters of 8 bits or 127 of
// 16 bits. A single wide character turns the whole name to 16 bits, so 126 letters and an omega
// just fit (1 + 254), while 127 letters and a euro sign need 257.
TEST(UdfFilePlanning, NameLimits)
{
    struct Case
    {
        std::u16string name;
        bool passes;
    };
    const Case cases[] = {
        {std::u16string(254, u'n'), true},
        {std::u16string(255, u'n'), false},
        {std::u16string(127, u'\u03A9'), true},
        {std::u16string(126, u'n') + u'\u03A9', true},
        {std::u16string(128, u'\u03A9'), false},
        {std::u16string(127, u'n') + u'\u20AC', false},
    };
    for (const Case& c : cases) {
        // Files and folders are held to the same limit.
        for (uint32_t flags : {0u, uint32_t{kEntryFolder}}) {
            // A fresh volume for each name, so that a refused plan cannot influence the next case.
            UdfVolume v(0x4);
            v.Add(v.volume.GetRootEntry(), c.name, flags);
            std::string detail;
            const int32_t thrown = Thrown([&] { PlanRoot(v); }, &detail);
            // Thrown yields 0 when nothing was thrown. The number -69018 also stands for a mirror
            // reaching past its source, which is why the detail text is compared as well.
            EXPECT_EQ(thrown, c.passes ? 0 : -69018) << c.name.size() << " " << flags;
            if (!c.passes) {
                EXPECT_EQ(detail, "Filename too long for UDF");
            }
        }
    }
}

TEST(UdfFilePlanning, WithNameTruncationLongNamesAreRecordedShorterAndApart)
{
    UdfVolume v(0x4);
    // Must be set before planning, since it decides there between shortening and refusing a long
    // name.
    v.volume.GetVolumeParmsPtr()->isoTruncateNames = 1;
    DirEntry* root = v.volume.GetRootEntry();
    // Both names have 255 characters, one too many. Dropping the last character of each base
    // leaves 250 letters n before ".txt" in both, and so they collide.
    DirEntry* first = v.Add(root, std::u16string(251, u'n') + u".txt", 0);
    DirEntry* second = v.Add(root, std::u16string(250, u'n') + u"m.txt", 0);
    DirEntry* wide = v.Add(root, std::u16string(128, u'\u03A9'), kEntryFolder);
    DirEntry* fits = v.Add(root, std::u16string(254, u'k'), 0);
    std::string detail;
    ASSERT_EQ(Thrown([&] { PlanRoot(v); }, &detail), 0) << detail;
    // Cut from the base, the extension kept; the second, equal once cut, numbered.
    const std::u16string cut = std::u16string(250, u'n') + u".txt";
    // The number takes the place of one more base character, which keeps the length at 249 + 1 + 4
    // = 254.
    const std::u16string numbered = std::u16string(249, u'n') + u"1.txt";
    // Either file may be the one that keeps the plain cut; what matters is that the two differ.
    EXPECT_TRUE((first->UdfName == cut && second->UdfName == numbered) ||
                (first->UdfName == numbered && second->UdfName == cut));
    EXPECT_EQ(wide->UdfName, std::u16string(127, u'\u03A9'));
    // An empty UdfName means that the entry is recorded under its own name.
    EXPECT_TRUE(fits->UdfName.empty());
    // The identifier area is sized for the recorded names.
    uint32_t expected = 40;
    // RecordedName gives the shortened name where there is one, else the entry's own, so the sum
    // covers both kinds.
    for (const DirEntry* child : {first, second, wide, fits})
        expected += UdfTranslator::GetFidSize(UdfTranslator::RecordedName(*child));
    EXPECT_EQ(v.translator.PlanFidArea(*root).first, expected);
    // The shortened names are as long as the limit allows, and so is the one that fits: 38 + 255 =
    // 293 bytes, rounded to 296.
    EXPECT_EQ(expected, 40u + 296 + 296 + 296 + 296);

    // Turned off again, the next plan refuses the names and records none of them.
    v.volume.GetVolumeParmsPtr()->isoTruncateNames = 0;
    // The same volume is planned a second time on purpose: names left over from the first plan
    // would otherwise slip past the limit.
    EXPECT_EQ(Thrown([&] { PlanRoot(v); }, &detail), -69018);
    EXPECT_EQ(detail, "Filename too long for UDF");
    EXPECT_TRUE(first->UdfName.empty());
}

// Gives each test its own host folder, because the planner reads a link's target from the host
// through the entry's SourcePath.
class UdfLinks : public ::testing::Test
{
protected:
    void SetUp() override { folder = testsupport::MakeUniqueTempFolder("qs_udf_links"); }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed clean-up cannot fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A link on the host and its entry in the volume.
    DirEntry* Link(UdfVolume& v, const std::string& name, const std::string& target)
    {
        // The target need not exist, as creating a link does not resolve it. The name must be new
        // in the folder, or create_symlink throws.
        const std::filesystem::path path = folder / name;
        std::filesystem::create_symlink(target, path);
        DirEntry* entry = v.Add(v.volume.GetRootEntry(), ConvertUtf8ToWide(name), kEntryFlag2);
        entry->SourcePath = ConvertUtf8ToWide(path.string());
        return entry;
    }

    std::filesystem::path folder;
};

// Writes a link's data extent directly, without planning, and decodes it component by component.
// "/a/../b" becomes root (4 bytes), a (6), parent (4) and b (6), 20 bytes in all.
TEST_F(UdfLinks, ComponentsOfTheTarget)
{
    struct Component
    {
        // Component types: 1 is the root, 3 the parent folder, 4 the current folder and 5 a name.
        uint32_t type;
        std::string id; // compression byte first; empty for none
    };
    struct Case
    {
        const char* target;
        std::vector<Component> components;
    };
    // A doubled slash leaves a name component without identifier, while a trailing slash adds
    // nothing. The literals are split after \x08 because a hexadecimal escape would otherwise
    // swallow a following letter such as a.
    const Case cases[] = {
        {"/a/../b", {{1, ""}, {5, "\x08" "a"}, {3, ""}, {5, "\x08" "b"}}},
        {"a//b", {{5, "\x08" "a"}, {5, ""}, {5, "\x08" "b"}}},
        {"a/", {{5, "\x08" "a"}}},
        {"./x", {{4, ""}, {5, "\x08" "x"}}},
        {"\xCE\xA9/z", {{5, std::string("\x10\x03\xA9", 3)}, {5, "\x08" "z"}}}, // only that one is 16-bit
        // A Linux link target: '\' is a byte of a name, with or without a '/' in the target.
        {"a\\b", {{5, "\x08" "a\\b"}}},
        {"d/x\\y", {{5, "\x08" "d"}, {5, "\x08" "x\\y"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        UdfVolume v(0x4);
        // The cases share one host folder, so each link needs a name of its own.
        DirEntry* link = Link(v, "link" + std::to_string(n++), c.target);
        SymbolicLinkDataExtent data(v.translator, *link);
        MemoryStream out;
        data.write(out, 0);
        // The extent writes whole sectors, even when its components fill only a few bytes.
        ASSERT_EQ(out.data.size(), uint64_t{data.getSize()} * 2048);
        size_t at = 0;
        for (const Component& expected : c.components) {
            UdfBitPacker::PathComponent component;
            bitpacker::ConstBitPtr cursor(std::span<const uint8_t>(out.data).subspan(at));
            component.Unpack(cursor);
            EXPECT_EQ(component.mComponentType.GetValue(), expected.type);
            // The recorded length includes the compression byte, as expected.id does. For a
            // component without identifier both are 0.
            EXPECT_EQ(component.mLengthOfComponentIdentifier.GetValue(), expected.id.size());
            if (!expected.id.empty()) {
                EXPECT_EQ(component.mComponentID.mCompressionId.GetValue(), uint8_t(expected.id[0]));
                EXPECT_EQ(component.mComponentID.mString.GetText(), expected.id.substr(1));
            }
            at += static_cast<size_t>(UdfBitPacker::ByteSize(component));
        }
        // The components must end exactly where the extent says its data ends; the rest of the
        // sector is zero.
        EXPECT_EQ(at, data.bytes);
        EXPECT_TRUE(std::all_of(out.data.begin() + static_cast<std::ptrdiff_t>(at), out.data.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(UdfLinks, PlannedLinksAndRefusals)
{
    UdfVolume v(0x4);
    DirEntry* good = Link(v, "good", "target/file");
    std::string deep;
    for (int i = 0; i < 1023; ++i)
        deep += "d/";
    // Each component takes 4 bytes of header, a compression byte and one letter, so 1024 of them
    // make 6144 bytes, exactly three sectors.
    DirEntry* longest = Link(v, "longest", deep + "e"); // 2047 bytes in 1024 components
    PlanRoot(v);
    for (DirEntry* link : {good, longest}) {
        ASSERT_EQ(link->GetNumFileExtents(), 1u);
        auto* data = dynamic_cast<SymbolicLinkDataExtent*>(link->FileExtents[0]);
        ASSERT_NE(data, nullptr);
        // The size of a link is that of its encoded components, not the length of the target text.
        // "target/file" has 11 characters but takes 20 bytes.
        EXPECT_EQ(link->Size, data->bytes);
        EXPECT_EQ(data->owner, v.volume.GetWriteZone());
    }
    EXPECT_EQ(good->Size, 4u + 7u + 4u + 5u);
    EXPECT_EQ(longest->Size, 1024u * 6);
    EXPECT_EQ(longest->FileExtents[0]->getSize(), 3u);

    // A target of 2048 bytes or one that cannot be read fails planning, naming the link, and the
    // link places nothing.
    struct Case
    {
        const char* name;
        // Zero accepts whatever error number comes, as long as there is one.
        int32_t number;
    };
    // A component longer than an identifier holds is refused as a name would be.
    for (const Case& c : {Case{"too-long", -69013}, Case{"long-part", -69018}, Case{"missing", 0}}) {
        UdfVolume w(0x4);
        DirEntry* link = nullptr;
        if (std::string(c.name) == "too-long") {
            // One byte more than the longest target planned above. As a single part it is also too
            // long for an identifier, so -69013 shows that the total length is judged first.
            link = Link(w, c.name, std::string(2048, 'y'));
        } else if (std::string(c.name) == "long-part") {
            // With its compression byte the second part would need 256 bytes, one more than an
            // identifier holds. The valid part before it must leave nothing behind either.
            link = Link(w, c.name, "ok/" + std::string(255, 'z'));
        } else {
            link = w.Add(w.volume.GetRootEntry(), u"missing", kEntryFlag2);
            link->SourcePath = ConvertUtf8ToWide((folder / "no-such-link").string());
        }
        // Taken after the link is added and before it is planned, so any difference later is due
        // to the failed plan.
        const std::string before = Testing::Layout(*w.volume.GetWriteZone());
        std::string detail;
        // Plans the link alone rather than the tree, so that extents of the root cannot show up in
        // the comparison.
        const int32_t thrown = Thrown([&] { w.translator.PlanEntry(w.volume.GetWriteZone(), 0, link, 16); }, &detail);
        EXPECT_NE(thrown, 0) << c.name;
        if (c.number != 0) {
            EXPECT_EQ(thrown, c.number);
        }
        EXPECT_NE(detail.find("/" + std::string(c.name)), std::string::npos) << detail;
        EXPECT_EQ(Testing::Layout(*w.volume.GetWriteZone()), before) << c.name;
        EXPECT_EQ(link->UdfEntryExtent, nullptr);
    }
}

// The planned tree written by the volume's list writer, then walked from the root's file entry
// through identifiers to every entry, as a reader of the volume would.
TEST(UdfFilePlanning, PlannedTreeWritesWhatItPlanned)
{
    // One run with plain file entries and one with extended ones.
    for (uint32_t flags : {0x4u, 0x20u}) {
        SCOPED_TRACE(flags);
        // UdfImageView takes block numbers within the partition as sectors of the image, which
        // holds only with the partition at sector 0.
        UdfVolume v(flags, 0);
        ExtentList* zone = v.volume.GetWriteZone();
        DirEntry* root = v.volume.GetRootEntry();
        auto* data = new ZeroesExtent(0, 3);
        // Here 5000 is a sector, far behind the planned metadata. The 5000 given to the file below
        // is its size in bytes, which needs three sectors.
        zone->allocate(data, 5000);
        DirEntry* file = v.Add(root, u"a.txt", 0, {}, 5000);
        file->AddFileExtentPtrSorted(data);
        DirEntry* sub = v.Add(root, u"sub", kEntryFolder);
        DirEntry* empty = v.Add(sub, u"empty", 0);
        PlanRoot(v);

        MemoryStream out;
        v.volume.GetMainExtentList().writeFromTo(out, 0, nullptr, 0, zone->getCapacity());
        // The image has to reach past the data's last sector, 5002, before blocks are cut from it.
        ASSERT_GE(out.data.size(), 5003u * 2048);
        const UdfImageView image{out.data};
        const bool extended = flags != 0x4;

        const auto entryAt = [&](uint32_t block) { return image.ReadEntry(block, extended); };
        // An entry's tag must name the block it lies in. Stopping here avoids following
        // descriptors from a misplaced entry.
        ASSERT_EQ(root->UdfEntryExtent->getStart(), entryAt(root->UdfEntryExtent->getStart()).location);
        const auto rootEntry = entryAt(root->UdfEntryExtent->getStart());
        // File type 4 is a folder and 5, expected below, a regular file.
        EXPECT_EQ(rootEntry.fileType, 4u);
        ASSERT_EQ(rootEntry.ads.size(), 1u);
        const auto names = image.Identifiers(rootEntry.ads[0].first, rootEntry.ads[0].second);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0].first, "");
        // The root has no parent, so its parent identifier points back to itself.
        EXPECT_EQ(names[0].second, root->UdfEntryExtent->getStart());
        EXPECT_EQ(names[1], (std::pair<std::string, uint32_t>{"a.txt", file->UdfEntryExtent->getStart()}));
        EXPECT_EQ(names[2], (std::pair<std::string, uint32_t>{"sub", sub->UdfEntryExtent->getStart()}));

        const auto fileEntry = entryAt(names[1].second);
        EXPECT_EQ(fileEntry.fileType, 5u);
        EXPECT_EQ(fileEntry.informationLength, 5000u);
        // The descriptor records the 5000 bytes of the file, not the 6144 of its three sectors.
        EXPECT_EQ(fileEntry.ads, (std::vector<std::pair<uint32_t, uint32_t>>{{data->getStart(), 5000}}));
        const auto subEntry = entryAt(names[2].second);
        const auto inner = image.Identifiers(subEntry.ads[0].first, subEntry.ads[0].second);
        ASSERT_EQ(inner.size(), 2u);
        EXPECT_EQ(inner[0].second, root->UdfEntryExtent->getStart()); // the parent
        EXPECT_EQ(inner[1], (std::pair<std::string, uint32_t>{"empty", empty->UdfEntryExtent->getStart()}));
        // An empty file has an entry but no allocation descriptors.
        EXPECT_TRUE(entryAt(inner[1].second).ads.empty());
    }
}

// A range is a start sector within the source and a length in bytes, rounded up to sectors: 2049
// bytes alias two. Offsets count through the source's extents in order, so sector 9 of three
// 4-sector runs is the second sector of the third, 3001. A range crossing runs is split: six
// sectors from sector 3 give 1003, then 2000 to 2003, then 3000.
TEST(UdfMirrors, AliasExtents)
{
    using Ranges = std::vector<MirrorFileExtent>;
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case
    {
        const char* name;
        Runs source;
        Ranges ranges;
        Runs aliases; // empty with `fails`
        bool fails = false;
    };
    // The 4097 bytes from sector 18 need three sectors where two remain. In the last case the end,
    // 1 + 0xFFFFFFFF, would be 0 in 32 bits and seem to lie inside the source.
    const Case cases[] = {
        {"one extent", {{1000, 20}}, {{0, 4096}, {10, 2049}}, {{1000, 2}, {1010, 2}}},
        {"the exact end", {{1000, 20}}, {{18, 4096}}, {{1018, 2}}},
        {"one sector more", {{1000, 20}}, {{18, 4097}}, {}, true},
        {"across two extents", {{1000, 4}, {2000, 4}}, {{2, 4 * 2048}}, {{1002, 2}, {2000, 2}}},
        {"beyond the first extent", {{1000, 4}, {2000, 4}, {3000, 4}}, {{9, 2048}}, {{3001, 1}}},
        {"several ranges over several extents", {{1000, 4}, {2000, 4}, {3000, 4}}, {{1, 2048}, {3, 6 * 2048}},
         {{1001, 1}, {1003, 1}, {2000, 4}, {3000, 1}}},
        {"several extents, the exact end", {{1000, 4}, {2000, 4}}, {{4, 4 * 2048}}, {{2000, 4}}},
        {"several extents, one sector more", {{1000, 4}, {2000, 4}}, {{4, 4 * 2048 + 1}}, {}, true},
        // Sums past 32 bits never alias other sectors.
        {"an offset that would wrap", {{0xFFFFFF00u, 0x80}}, {{0xFFFFFFF0u, 2048}}, {}, true},
        {"a length that would wrap", {{1000, 4}}, {{1, uint64_t{0xFFFFFFFFu} * 2048}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdfVolume v(0x4);
        // The source is given a size of one byte, yet ranges over its 20 sectors succeed: the
        // bound is its extents, not its size.
        DirEntry* source = v.Add(v.volume.GetRootEntry(), u"source", 0, c.source, 1);
        DirEntry* mirror = v.Add(v.volume.GetRootEntry(), u"mirror", kEntryMirror, {}, 4096);
        mirror->SetMirrorFileExtents(c.ranges);
        std::string detail;
        const int32_t thrown = Thrown([&] { v.translator.AllocateMirrorExtents(source, mirror); }, &detail);
        if (c.fails) {
            EXPECT_EQ(thrown, -69018);
            EXPECT_EQ(detail, "Mirror extends beyond source");
            continue;
        }
        EXPECT_EQ(thrown, 0) << detail;
        Runs got;
        for (const Extent* alias : mirror->FileExtents) {
            got.push_back({alias->getStart(), alias->getSize()});
            // An alias belongs to no extent list and is skipped when writing, so the source's
            // sectors are neither claimed nor written a second time.
            EXPECT_TRUE(alias->fixed && alias->skipWrite && !alias->planned && alias->owner == nullptr);
            EXPECT_EQ(alias->describe(), "PadExtent");
        }
        EXPECT_EQ(got, c.aliases);
        // The size stays as given and is not summed from the ranges: the first case covers 4096 +
        // 2049 bytes and still reports 4096.
        EXPECT_EQ(mirror->Size, 4096u);
    }

    // Without ranges, or over a source without extents, a mirror is empty.
    UdfVolume v(0x4);
    DirEntry* source = v.Add(v.volume.GetRootEntry(), u"source", 0, {}, 0);
    DirEntry* mirror = v.Add(v.volume.GetRootEntry(), u"mirror", kEntryMirror, {}, 4096);
    // The range asks for a sector that the source does not have, yet this is no error: with no
    // extents at all the size drops from 4096 to 0.
    mirror->SetMirrorFileExtents({{0, 2048}});
    v.translator.AllocateMirrorExtents(source, mirror);
    EXPECT_EQ(mirror->Size, 0u);
    EXPECT_EQ(mirror->GetNumFileExtents(), 0u);

    // Planned as a file, a mirror records descriptors over its source's sectors.
    UdfVolume p(0x4);
    DirEntry* data = p.Add(p.volume.GetRootEntry(), u"data", 0, {{1000, 20}}, 20 * 2048);
    DirEntry* alias = p.Add(p.volume.GetRootEntry(), u"view", kEntryMirror, {}, 3 * 2048);
    // For a mirror this is the path of the source inside the volume, not a path on the host.
    alias->SourcePath = u"/data";
    alias->SetMirrorFileExtents({{5, 3 * 2048}});
    PlanRoot(p);
    ASSERT_EQ(alias->GetNumFileExtents(), 1u);
    // Sector 5 of a source that begins at 1000.
    EXPECT_EQ(alias->FileExtents[0]->getStart(), 1005u);
    // The three aliased sectors come out as one recorded run, its length in bytes.
    EXPECT_EQ(p.translator.GetAllocations(*alias, nullptr),
              (std::vector<UdfAllocation>{{1005, 3 * 2048, kAdRecorded}}));
    (void)data;
}

} // namespace
} // namespace StreamFS
