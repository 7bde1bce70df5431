// Every descriptor of images made by mkudffs and genisoimage: checksum and CRC pass, unpacking then
// packing gives the same bytes, and the fields agree with what udfinfo prints.
#include "formats/UDF/UdfBitPacker.h"
#include "formats/UdfImageFixture.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

using namespace UdfBitPacker;
using namespace udftest;

namespace {

// Adds the 16 tag bytes modulo 256, leaving out byte 4 because that is where the checksum itself
// is stored. Needs at least 16 bytes.
unsigned TagChecksum(const std::vector<std::uint8_t>& bytes)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += bytes[i];
    return sum & 0xFF;
}

// Checks a descriptor unpacked or read from `original` (a copy the record is not bound to).
template <class R>
void ExpectFaithful(R& record, const std::vector<std::uint8_t>& original, const std::string& what)
{
    // The checksum is taken from the untouched copy, while the CRC and the packing go through the
    // record, so both the raw bytes and the record's view of them are tested.
    DescriptorTag& tag = record.mDescriptorTag;
    EXPECT_EQ(original[4], TagChecksum(original)) << what;
    EXPECT_TRUE(tag.CheckDescriptorCrc()) << what;
    // Has to come before packing, so that the record goes into PackBytes with the location it was
    // read with.
    tag.mLocation = tag.mTagLocation.GetValue();
    const std::vector<std::uint8_t> packed = PackBytes(record);
    // A record may be shorter than its blocks, so only the packed length is compared and the rest
    // of the last block is not looked at. The assertion keeps the slice inside the original; when
    // it fails, only this function is left and the walk goes on.
    ASSERT_LE(packed.size(), original.size()) << what;
    EXPECT_EQ(packed, Slice(original, 0, packed.size())) << what;
}

// Revisions hold their decimal digits as hex digits, so hex output gives the printed form: 0x0250
// becomes "2.50" and 0x0102 becomes "1.02". The minor part needs its two digits to match udfinfo's
// text.
std::string Revision(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", value >> 8, value & 0xFF);
    return text;
}

std::string DStringText(const DString& text)
{
    // The used length counts the compression identifier as well. A label "Lblhd" has a used length
    // of 6, so 5 bytes are taken from the string and the identifier is put back in front for
    // DecodeOsta. Zero means an empty string and has to return early, since used - 1 would wrap.
    const unsigned used = text.mCharCount.GetValue();
    if (used == 0)
        return "";
    return DecodeOsta(std::string(1, static_cast<char>(text.mCompressionId.GetValue())) +
                      text.mString.GetText().substr(0, used - 1));
}

std::uint32_t ExtentBlocks(std::uint32_t bytes)
{
    // Rounds up to whole blocks: 0 gives 0, 2048 gives 1 and 2049 gives 2.
    return (bytes + 2047) / 2048;
}

// What one walk has gathered from the image, in a form that compares directly with udfinfo's
// values and with the names the test expects.
struct Volume
{
    std::string vid, lvid;
    unsigned domainRevision = 0;
    unsigned readRevision = 0;
    unsigned writeRevision = 0;
    unsigned files = 0, directories = 0;
    // Stays false for a virtual partition whose table is of the older form, because the walk takes
    // no counts from that one. The counts are then left out of the comparison.
    bool countsKnown = false;
    std::set<PartitionMap::Kind> kinds;
    std::set<std::string> rootNames;
    // Every entry by its path from the root ("" is the root): file type and information length.
    std::map<std::string, unsigned> fileTypes;
    std::map<std::string, std::uint64_t> sizes;
};

// Follows the on-disk pointers from the anchor down to the last directory entry, checking each
// descriptor on the way and filling one Volume. It keeps references to the image and the udfinfo
// map, so both must outlive it. An object is good for one Walk, since the virtual table is
// appended to and never cleared. The helpers return void because the ASSERT macros need that; a
// fatal failure leaves only the helper it happens in.
class ImageWalk
{
public:
    ImageWalk(const UdfImage& image, const std::map<std::string, std::string>& info)
        : image(image), info(info)
    {
    }

    Volume Walk()
    {
        // Block 256 is a fixed place for the anchor in UDF, so the walk needs no other information
        // to start.
        std::vector<std::uint8_t> anchorBytes = image.Read(256);
        // The copy is taken before unpacking because a record binds to the buffer it reads, and
        // the comparison needs bytes that the record cannot touch.
        const std::vector<std::uint8_t> anchorOriginal = anchorBytes;
        AnchorVolumeDescriptorPointer anchor;
        bitpacker::ConstBitPtr cursor(anchorBytes);
        anchor.Unpack(cursor);
        EXPECT_EQ(anchor.mDescriptorTag.mTagIdentifier.GetValue(), 2u);
        ExpectFaithful(anchor, anchorOriginal, "anchor");
        EXPECT_EQ(ValidationText(anchor), "");
        // The reserve sequence repeats the main one; walked second, its values are the ones kept.
        WalkSequence(anchor.mMainVolumeDescriptorSequenceExtent);
        WalkSequence(anchor.mReserveVolumeDescriptorSequenceExtent);
        // The order from here on matters. The sequences have set the partition start, the
        // integrity location and the index of the virtual map; the file walk may then replace
        // revisions and counts that the integrity descriptor supplied.
        WalkIntegrity();
        WalkPartitionExtras();
        WalkFiles();
        return volume;
    }

private:
    // Goes block by block until a terminating descriptor, an unexpected tag or the end of the
    // extent. Blocks behind the terminator are not read, so they may hold anything.
    void WalkSequence(const ExtentDescriptor& extent)
    {
        const std::uint32_t first = extent.mExtentLocation.GetValue();
        for (std::uint32_t n = 0; n < ExtentBlocks(extent.mExtentLength.GetValue()); ++n) {
            std::vector<std::uint8_t> block = image.Read(first + n);
            const std::vector<std::uint8_t> original = block;
            // Reads the tag alone first, because the identifier decides which record type the
            // block is unpacked into.
            const unsigned id = DescriptorTag(bitpacker::ConstBitPtr(block)).mTagIdentifier.GetValue();
            const std::string what = "descriptor " + std::to_string(id);
            if (id == 1) {
                PrimaryVolumeDescriptor pvd(block);
                ExpectFaithful(pvd, original, what);
                volume.vid = DStringText(pvd.mVolumeIdentifier);
            } else if (id == 4) {
                ImplementationUseVolumeDescriptor iuvd(block);
                ExpectFaithful(iuvd, original, what);
                EXPECT_EQ(iuvd.mImplementationIdentifier.mHeader.GetIdentifier(), "*UDF LV Info");
            } else if (id == 5) {
                PartitionDescriptor pd(block);
                ExpectFaithful(pd, original, what);
                // An absolute block number. Block numbers found inside the partition, such as the
                // bitmap position below, count from here.
                partitionStart = pd.mPartitionStartingLocation.GetValue();
                bitmap = pd.mPartitionHeaderDesc.mUnallocatedSpaceBitmap.mExtentPosition.GetValue();
                // The top two bits of an extent length hold the extent type, so they are masked
                // off to leave the byte count.
                bitmapBytes =
                    pd.mPartitionHeaderDesc.mUnallocatedSpaceBitmap.mExtentLength.mValue.GetValue() &
                    0x3FFFFFFFu;
            } else if (id == 6) {
                WalkLogicalVolume(block, original);
            } else if (id == 7) {
                UnallocatedSpaceDescriptor usd;
                bitpacker::ConstBitPtr cursor(block);
                usd.Unpack(cursor);
                ExpectFaithful(usd, original, what);
            } else if (id == 8) {
                TerminatingDescriptor td;
                bitpacker::ConstBitPtr cursor(block);
                td.Unpack(cursor);
                ExpectFaithful(td, original, what);
                return;
            } else {
                ADD_FAILURE() << "unexpected tag " << id;
                return;
            }
        }
    }

    // Takes from the logical volume descriptor what the later steps need to find their way: where
    // the integrity sequence and the file set lie, which map is the virtual one, and where the
    // sparing tables are.
    void WalkLogicalVolume(std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& original)
    {
        LogicalVolumeDescriptor lvd(block);
        ExpectFaithful(lvd, original, "logical volume descriptor");
        volume.lvid = DStringText(lvd.mLvdLogicalVolumeIdentifier);
        volume.domainRevision = lvd.mDomainIdentifier.mUdfRevision.GetValue();
        EXPECT_EQ(lvd.mDomainIdentifier.mHeader.GetIdentifier(), "*OSTA UDF Compliant");
        integrity = lvd.mIntegritySequenceExtent.mExtentLocation.GetValue();
        fileSet = lvd.mLogicalVolumeContentsUse.mExtentLocation.mLogicalBlockNumber.GetValue();
        fileSetReference = lvd.mLogicalVolumeContentsUse.mExtentLocation.mPartitionReferenceNumber.GetValue();
        // Two sizes are checked: each map against its own length field, and the sum of the maps
        // against the length of the whole table.
        std::uint32_t mapBytes = 0;
        for (std::uint32_t i = 0; i < lvd.mPartitionMaps.size(); ++i) {
            PartitionMap& map = lvd.mPartitionMaps[i];
            mapBytes += static_cast<std::uint32_t>(map.BitSize() / 8);
            EXPECT_EQ(map.BitSize() / 8, map.mPartitionMapLength.GetValue());
            const PartitionMap::Kind kind = map.GetKind();
            volume.kinds.insert(kind);
            // A partition reference number is the index of a map in this table, so the index is
            // what Physical later compares with.
            if (kind == PartitionMap::Kind::Virtual)
                virtualReference = i;
            if (kind == PartitionMap::Kind::Sparable) {
                const auto& sparable = map.mType2PartitionMap.mSparablePartition;
                const std::uint32_t locations[] = {
                    sparable.mTable1Location.GetValue(), sparable.mTable2Location.GetValue(),
                    sparable.mTable3Location.GetValue(), sparable.mTable4Location.GetValue()};
                // The descriptor has room for four locations. A larger count is reported without
                // stopping, so the minimum keeps the copy inside the array.
                const unsigned count = sparable.mNumberOfSparingTables.GetValue();
                EXPECT_LE(count, 4u);
                sparingTables.assign(locations, locations + std::min(count, 4u));
            }
        }
        EXPECT_EQ(mapBytes, lvd.mMapTableLength.GetValue());
    }

    // Reads through a stream positioned at the descriptor, whereas the volume sequence unpacks
    // from a block, so the Read path of the records is tested too. The bytes to compare with come
    // from a separate read of the image.
    void WalkIntegrity()
    {
        MemoryStream stream(image.Bytes());
        stream.readPosition = std::uint64_t{integrity} * 2048;
        LogicalVolumeIntegrityDescriptor lvid;
        std::uint64_t position = 0;
        lvid.Read(stream, position);
        ExpectFaithful(lvid, image.Read(integrity), "integrity descriptor");
        // The free space table has one entry for each partition.
        EXPECT_EQ(lvid.mNumberOfPartitions.GetValue(), lvid.mFreeSpace.size());
        volume.readRevision = lvid.mMinimumUdfReadRevision.GetValue();
        volume.writeRevision = lvid.mMaximumUdfWriteRevision.GetValue();
        volume.files = lvid.mNumberOfFiles.GetValue();
        volume.directories = lvid.mNumberOfDirectories.GetValue();
        // On a virtual volume the counts here are not used; WalkVat may supply them from the table
        // instead.
        volume.countsKnown = virtualReference < 0;
        TerminatingDescriptor td;
        std::uint64_t next = 0;
        // Goes on from where the stream stands after the integrity descriptor. A terminator is
        // compared with the following block; any other tag is passed over without a failure.
        td.Read(stream, next);
        if (td.mDescriptorTag.mTagIdentifier.GetValue() == 8)
            ExpectFaithful(td, image.Read(integrity + 1), "integrity terminator");
    }

    void WalkPartitionExtras()
    {
        // A length of zero means the partition descriptor names no unallocated space bitmap, and
        // there is nothing to check.
        if (bitmapBytes != 0) {
            const std::uint32_t blocks = ExtentBlocks(bitmapBytes);
            // The bitmap can span several blocks, so the whole extent is read before unpacking.
            std::vector<std::uint8_t> bytes = image.Read(partitionStart + bitmap, blocks);
            const std::vector<std::uint8_t> original = bytes;
            SpaceBitmapDescriptor sbd;
            bitpacker::ConstBitPtr cursor(bytes);
            sbd.Unpack(cursor);
            ExpectFaithful(sbd, original, "space bitmap");
            // One bit stands for one block, and a started byte counts as a whole one: 2001 bits
            // need 251 bytes.
            EXPECT_EQ(sbd.mNumberOfBytes.GetValue(), (sbd.mNumberOfBits.GetValue() + 7) / 8);
        }
        for (const std::uint32_t sparingTable : sparingTables) {
            ASSERT_NE(sparingTable, 0u);
            // The table's size depends on its entry count, so the first block is read just to
            // learn the count. The full read then takes 56 bytes plus 8 for each entry: 249
            // entries fill exactly one block, and 250 need a second.
            std::vector<std::uint8_t> head = image.Read(sparingTable);
            const std::uint32_t entries = Le16(head, 48);
            std::vector<std::uint8_t> bytes = image.Read(sparingTable, ExtentBlocks(56 + 8 * entries));
            const std::vector<std::uint8_t> original = bytes;
            SparingTable table;
            bitpacker::ConstBitPtr cursor(bytes);
            table.Unpack(cursor);
            ExpectFaithful(table, original, "sparing table");
            EXPECT_EQ(table.mSparingIdentifier.mHeader.GetIdentifier(), "*UDF Sparing Table");
            EXPECT_EQ(table.mMapEntries.size(), entries);
        }
    }

    // The partition block of a logical block: through the VAT for the virtual partition.
    std::uint32_t Physical(std::uint32_t logical, std::uint32_t reference) const
    {
        if (virtualReference >= 0 && reference == static_cast<std::uint32_t>(virtualReference))
            return partitionStart + vat.at(logical);
        return partitionStart + logical;
    }

    // Loads the virtual allocation table that Physical depends on. Its place is taken from
    // udfinfo's "vatblock"; a missing key throws and fails the test.
    void WalkVat()
    {
        const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(info.at("vatblock")));
        std::vector<std::uint8_t> block = image.Read(at);
        const std::vector<std::uint8_t> original = block;
        // Tag 266 is an extended file entry. Any other tag is unpacked as a plain file entry.
        const bool extended = DescriptorTag(bitpacker::ConstBitPtr(block)).mTagIdentifier.GetValue() == 266;
        std::unique_ptr<FileEntryLayout> entry;
        if (extended)
            entry = std::make_unique<ExtendedFileEntry>(block);
        else
            entry = std::make_unique<FileEntry>(block);
        ExpectFaithful(*entry, original, "VAT file entry");
        // Descriptor type 3 means the data is embedded in the entry itself, the one form of table
        // this walk reads.
        ASSERT_EQ(entry->mIcbTag.mFlags.mDescriptorType.GetValue(), 3u);
        std::vector<std::uint8_t> data;
        for (auto& byte : entry->mInternalData)
            data.push_back(static_cast<std::uint8_t>(byte.GetValue()));
        const auto length = static_cast<std::uint32_t>(data.size());
        bitpacker::ConstBitPtr cursor(data);
        // The two forms differ in layout, and the domain revision tells them apart: below 2.00 the
        // table carries an entity identifier, from 2.00 on it carries the volume name, counts and
        // revisions. Reading with the wrong type would take other fields for block numbers.
        if (volume.domainRevision < 0x0200) {
            Udf1VirtualAllocationTable table(length);
            table.Unpack(cursor);
            EXPECT_EQ(table.mEntityIdentifier.mHeader.GetIdentifier(), "*UDF Virtual Alloc Tbl");
            for (auto& e : table.mVatEntries)
                vat.push_back(e.GetValue());
            EXPECT_EQ(PackBytes(table), data);
        } else {
            // 248 is the file type UDF 2.00 and later give to this table.
            EXPECT_EQ(entry->mIcbTag.mFileType.GetValue(), 248u);
            Udf2VirtualAllocationTable table(length);
            table.Unpack(cursor);
            for (auto& e : table.mVatEntries)
                vat.push_back(e.GetValue());
            EXPECT_EQ(DStringText(table.mLogicalVolumeIdentifier), volume.lvid);
            // These replace the values from the integrity descriptor, so this step must run after
            // WalkIntegrity.
            volume.files = table.mNumberOfFiles.GetValue();
            volume.directories = table.mNumberOfDirectories.GetValue();
            volume.readRevision = table.mMinimumUdfReadVersion.GetValue();
            volume.writeRevision = table.mMaximumUdfWriteVersion.GetValue();
            volume.countsKnown = true;
            EXPECT_EQ(PackBytes(table), data);
        }
    }

    void WalkFiles()
    {
        // Physical has no translation for a metadata partition, so such an image stops here with a
        // message instead of being read at the wrong blocks.
        ASSERT_FALSE(volume.kinds.count(PartitionMap::Kind::Metadata)) << "no metadata file walk";
        if (virtualReference >= 0)
            WalkVat();
        // The file set may itself lie in the virtual partition, which is why the table is loaded
        // first.
        const std::uint32_t fsdBlock = Physical(fileSet, fileSetReference);
        MemoryStream stream(image.Bytes());
        stream.readPosition = std::uint64_t{fsdBlock} * 2048;
        FileSetDescriptor fsd;
        std::uint64_t position = 0;
        fsd.Read(stream, position);
        ASSERT_EQ(fsd.mDescriptorTag.mTagIdentifier.GetValue(), 256u);
        ExpectFaithful(fsd, image.Read(fsdBlock), "file set descriptor");
        // The volume name is stored here a second time and must agree with the logical volume
        // descriptor.
        EXPECT_EQ(DStringText(fsd.mFsdLogicalVolumeIdentifier), volume.lvid);
        const auto& root = fsd.mRootDirectoryIcb.mExtentLocation;
        WalkEntry(Physical(root.mLogicalBlockNumber.GetValue(), root.mPartitionReferenceNumber.GetValue()),
                  "", 0);
    }

    // A file or directory entry, and below a directory every entry its identifiers name.
    void WalkEntry(std::uint32_t entryBlock, const std::string& path, int depth)
    {
        // Bounds the recursion, so a directory that leads back to itself ends in a failure and not
        // in an endless walk.
        ASSERT_LT(depth, 8) << path;
        std::vector<std::uint8_t> block = image.Read(entryBlock);
        const std::vector<std::uint8_t> original = block;
        const unsigned id = DescriptorTag(bitpacker::ConstBitPtr(block)).mTagIdentifier.GetValue();
        ASSERT_TRUE(id == 261 || id == 266) << path << ": " << id;
        std::unique_ptr<FileEntryLayout> entry;
        if (id == 266)
            entry = std::make_unique<ExtendedFileEntry>(block);
        else
            entry = std::make_unique<FileEntry>(block);
        ExpectFaithful(*entry, original, "entry of '" + path + "'");
        const unsigned fileType = entry->mIcbTag.mFileType.GetValue();
        // Type 4 is a directory, which the root has to be.
        if (depth == 0) {
            EXPECT_EQ(fileType, 4u);
        }
        // Recorded before the return below, so files and directories both appear in the maps.
        volume.fileTypes[path] = fileType;
        volume.sizes[path] = entry->mInformationLength.GetValue();
        if (fileType != 4)
            return;

        std::vector<std::uint8_t> data;
        const unsigned type = entry->mIcbTag.mFlags.mDescriptorType.GetValue();
        // A directory's content is either embedded in the entry (type 3) or spread over extents
        // named by short descriptors (type 0). Both end up in one contiguous buffer, because an
        // identifier may cross from one extent into the next.
        if (type == 3) {
            for (auto& byte : entry->mInternalData)
                data.push_back(static_cast<std::uint8_t>(byte.GetValue()));
        } else {
            ASSERT_EQ(type, 0u);
            for (auto& ad : entry->mShortAllocationDescriptors) {
                const std::uint32_t bytes = ad.mExtentLength.mValue.GetValue() & 0x3FFFFFFFu;
                // A short descriptor has no partition reference of its own, so reference 0 is
                // used.
                std::vector<std::uint8_t> extent =
                    image.Read(Physical(ad.mExtentPosition.GetValue(), 0), ExtentBlocks(bytes));
                // Whole blocks were read but only the extent's own bytes belong to the directory.
                // For 2100 bytes, two blocks are read and 2100 of the 4096 bytes kept; the padding
                // would otherwise be taken for identifiers.
                data.insert(data.end(), extent.begin(), extent.begin() + bytes);
            }
        }
        ASSERT_EQ(data.size(), entry->mInformationLength.GetValue());
        MemoryStream directory(data);
        std::uint64_t position = 0;
        // Positions given to Read count bits, hence the divisions by 8.
        while (position / 8 < data.size()) {
            const std::size_t at = static_cast<std::size_t>(position / 8);
            FileIdentifierDescriptor fid;
            fid.Read(directory, position);
            ASSERT_EQ(fid.mDescriptorTag.mTagIdentifier.GetValue(), 257u);
            // Read has moved the position to the next identifier, so the slice from the old to the
            // new position covers exactly this one.
            const std::vector<std::uint8_t> original = Slice(data, at, position / 8 - at);
            ExpectFaithful(fid, original, "file identifier in '" + path + "'");
            // The parent entry points back up the tree. Following it would visit the same
            // directories again until the depth limit failed.
            if (fid.mParent.GetValue() != 0)
                continue;
            // Unlike a dstring, this string has no used length to cut by, so its whole text is
            // decoded.
            const std::string name =
                DecodeOsta(std::string(1, static_cast<char>(fid.mFileID.mCompressionId.GetValue())) +
                           fid.mFileID.mString.GetText());
            if (depth == 0)
                volume.rootNames.insert(name);
            // This address carries its own partition reference, so on a virtual volume the entry
            // is found through the table.
            const auto& icb = fid.mIcb.mExtentLocation;
            WalkEntry(Physical(icb.mLogicalBlockNumber.GetValue(), icb.mPartitionReferenceNumber.GetValue()),
                      path + "/" + name, depth + 1);
        }
    }

    const UdfImage& image;
    const std::map<std::string, std::string>& info;
    Volume volume;
    // Zero bitmapBytes stands for no bitmap. Except for partitionStart and integrity, the block
    // numbers here are relative to a partition.
    std::uint32_t partitionStart = 0, bitmap = 0, bitmapBytes = 0;
    std::uint32_t integrity = 0, fileSet = 0, fileSetReference = 0;
    std::vector<std::uint32_t> sparingTables;
    // Negative while no virtual map has been seen; Physical tests the sign before it casts to
    // unsigned.
    int virtualReference = -1;
    // Indexed by virtual block; each value is a block relative to the partition start.
    std::vector<std::uint32_t> vat;
};

// Keys are looked up with at(), so one that udfinfo did not print throws and fails the test and
// does not compare as an empty string.
void ExpectAgreesWithUdfInfo(const Volume& volume, const std::map<std::string, std::string>& info,
                             const std::string& name)
{
    EXPECT_EQ(volume.lvid, info.at("lvid")) << name;
    EXPECT_EQ(volume.vid, info.at("vid")) << name;
    EXPECT_EQ(Revision(volume.readRevision), info.at("udfrev")) << name;
    EXPECT_EQ(Revision(volume.writeRevision), info.at("udfwriterev")) << name;
    if (volume.countsKnown) {
        EXPECT_EQ(std::to_string(volume.files), info.at("numfiles")) << name;
        EXPECT_EQ(std::to_string(volume.directories), info.at("numdirs")) << name;
    }
}

// One mkudffs run and what the walk should find. The table fills it by position, so a new field
// belongs at the end, with a default, to leave the existing rows valid.
struct MkudffsCase
{
    const char* media;
    const char* revision;
    unsigned blocks;
    PartitionMap::Kind expectedKind;
    const char* options = "";
    // UDF 1.50 on sparable media lists its Non-Allocatable Space as a hidden file in the root.
    std::set<std::string> rootNames = {};
    const char* label = nullptr; // "Lbl" and the media type when not given
};

} // namespace

TEST(UdfImages, MkudffsVolumesRoundTrip)
{
    const MkudffsCase cases[] = {
        {"hd", "1.02", 2000, PartitionMap::Kind::Standard},
        {"hd", "1.50", 2000, PartitionMap::Kind::Standard},
        {"hd", "2.01", 2000, PartitionMap::Kind::Standard},
        {"dvdrw", "2.01", 3000, PartitionMap::Kind::Sparable},
        {"cdrw", "2.01", 12000, PartitionMap::Kind::Sparable},
        // Four sparing tables fill the whole tail of the sparable map with locations.
        {"cdrw", "1.50", 12000, PartitionMap::Kind::Sparable, "--spartable=4", {"Non-Allocatable Space"}},
        // Strategy 4096 gives the entries a strategy parameter and a terminal entry behind them.
        {"hd", "2.01", 2000, PartitionMap::Kind::Standard, "--strategy=4096"},
        // A label outside Latin-1 is a dstring of 16-bit characters.
        {"hd", "1.50", 2000, PartitionMap::Kind::Standard, "", {}, "Gr\u00FC\u00DFe \u20AC"},
        {"cdr", "1.50", 2000, PartitionMap::Kind::Virtual},
        {"cdr", "2.01", 2000, PartitionMap::Kind::Virtual},
        {"bdr", "2.50", 20000, PartitionMap::Kind::Virtual},
        {"dvdr", "2.60", 20000, PartitionMap::Kind::Virtual},
    };
    ScratchFolder folder("mkudffs");
    for (const MkudffsCase& c : cases) {
        // The option and label suffixes keep apart rows with the same medium and revision. Names
        // must differ because --new-file refuses a file that already exists.
        const std::string name = std::string(c.media) + "_" + c.revision + (*c.options != 0 ? "_opt" : "") +
                                 (c.label != nullptr ? "_label" : "");
        SCOPED_TRACE(name);
        const std::filesystem::path image = folder.Path() / (name + ".udf");
        const std::string label = c.label != nullptr ? c.label : "Lbl" + std::string(c.media);
        ASSERT_TRUE(RunTool("mkudffs --new-file -b 2048 " + std::string(c.options) + " -m " + c.media +
                            " -r " + c.revision + " --label='" + label + "' '" + image.string() + "' " +
                            std::to_string(c.blocks)))
            << "mkudffs (udftools) is needed";
        const auto info = UdfInfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        UdfImage bytes(ReadWholeFile(image));
        ImageWalk walk(bytes, info);
        const Volume volume = walk.Walk();
        EXPECT_EQ(volume.lvid, label);
        // A volume can have more than one kind of map, so the expected one has to be present but
        // need not be alone.
        EXPECT_TRUE(volume.kinds.count(c.expectedKind));
        ExpectAgreesWithUdfInfo(volume, info, name);
        EXPECT_EQ(Revision(volume.domainRevision), c.revision);
        // A new volume has nothing but the parent entry in its root, so most rows expect an empty
        // set.
        EXPECT_EQ(volume.rootNames, c.rootNames);
    }
}

TEST(UdfImages, GenisoimageEntriesCarryTheirNames)
{
    ScratchFolder folder("genisoimage");
    const std::filesystem::path tree = folder.Path() / "tree";
    std::filesystem::create_directories(tree / "sub");
    // The euro sign is outside Latin-1, so that name is written with 16-bit characters.
    const char* const names[] = {"alpha.txt", "Beta File.dat", "sub/inner.bin",
                                 "Gr\u00FC\u00DFe \u20ACuro.txt"};
    // Each file contains its own name, path included, so the expected size follows from the name:
    // "sub/inner.bin" is 13 bytes long.
    for (const char* name : names)
        std::ofstream(tree / name) << name;
    const std::filesystem::path image = folder.Path() / "bridge.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -udf -input-charset utf-8 -V GenLabel -o '" + image.string() +
                        "' '" + tree.string() + "'"))
        << "genisoimage is needed";
    const auto info = UdfInfo(image);
    ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
    UdfImage bytes(ReadWholeFile(image));
    ImageWalk walk(bytes, info);
    const Volume volume = walk.Walk();
    ExpectAgreesWithUdfInfo(volume, info, "genisoimage");
    // Names directly in the root only; inner.bin shows up in the path maps below.
    EXPECT_EQ(volume.rootNames,
              (std::set<std::string>{"alpha.txt", "Beta File.dat", "sub", "Gr\u00FC\u00DFe \u20ACuro.txt"}));
    // 4 is a directory and 5 an ordinary file. The whole map is compared, so an entry too many
    // fails as surely as a missing one.
    const std::map<std::string, unsigned> types = {
        {"", 4},     {"/alpha.txt", 5},     {"/Beta File.dat", 5},
        {"/sub", 4}, {"/sub/inner.bin", 5}, {"/Gr\u00FC\u00DFe \u20ACuro.txt", 5}};
    EXPECT_EQ(volume.fileTypes, types);
    for (const char* name : names)
        EXPECT_EQ(volume.sizes.at("/" + std::string(name)), std::string(name).size()) << name;
}
