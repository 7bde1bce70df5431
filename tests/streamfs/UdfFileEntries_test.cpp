// File entry extents written into a memory stream and read back with the UDF records: descriptor
// packing (pieces of 0x3FFFF800 bytes, adjacent extents joined in pairs, records full at 233 or 228
// short descriptors, continuation sectors), the planned sector count against what is written, and
// folders' identifiers.

#include "UdfTestSupport.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <span>

namespace StreamFS {
namespace {

using UdfTesting::Thrown;
using UdfTesting::UdfVolume;

constexpr uint32_t kPartitionStart = 100;
constexpr uint32_t kLocation = 400;
constexpr uint32_t kPiece = 524287; // sectors of one full descriptor

// One descriptor as read back: logical block, bytes, extent type.
struct Ad
{
    uint32_t block;
    uint64_t bytes;
    uint32_t type;
    bool operator==(const Ad&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ad& ad)
{
    return out << "{" << ad.block << ", " << ad.bytes << ", " << ad.type << "}";
}

std::vector<uint8_t> Block(const std::vector<uint8_t>& bytes, size_t index)
{
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(index * 2048),
                                bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * 2048));
}

std::vector<Ad> Read(bitpacker::array<UdfBitPacker::ShortAllocationDescriptor>& list)
{
    std::vector<Ad> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t word = list[i].mExtentLength.mValue.GetValue();
        out.push_back({static_cast<uint32_t>(list[i].mExtentPosition.GetValue()), word & 0x3FFFFFFFu, word >> 30});
    }
    return out;
}

std::vector<Ad> Read(bitpacker::array<UdfBitPacker::LongAllocationDescriptor>& list)
{
    std::vector<Ad> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t word = list[i].mExtentLength.mValue.GetValue();
        out.push_back({static_cast<uint32_t>(list[i].mExtentLocation.mLogicalBlockNumber.GetValue()),
                       word & 0x3FFFFFFFu, word >> 30});
    }
    return out;
}

struct Written
{
    uint32_t fileType = 0;
    uint32_t tagId = 0;
    uint32_t tagVersion = 0;
    uint32_t tagLocation = 0;
    uint64_t informationLength = 0;
    uint64_t blocksRecorded = 0;
    uint64_t uniqueId = 0;
    uint32_t links = 0;
    std::vector<std::vector<Ad>> records; // the entry's descriptors, then each continuation's
};

// Writes the entry's file entry extent as planned and reads every record back, following the
// continuations from sector to sector.
Written WriteAndRead(UdfVolume& v, DirEntry& entry, bool extended, FidExtent* fids = nullptr)
{
    FileEntryExtent extent(v.translator, entry, fids, 1 + v.translator.CountAedSectors(entry, extended), extended);
    extent.start = kLocation;
    MemoryStream out;
    extent.write(out, 0);
    EXPECT_EQ(out.data.size(), uint64_t{extent.getSize()} * 2048) << "the extent's size is what is written";

    Written w;
    std::vector<uint8_t> head = Block(out.data, 0);
    std::unique_ptr<UdfBitPacker::FileEntryLayout> record;
    if (extended)
        record = std::make_unique<UdfBitPacker::ExtendedFileEntry>(head);
    else
        record = std::make_unique<UdfBitPacker::FileEntry>(head);
    EXPECT_TRUE(record->mDescriptorTag.CheckDescriptorCrc());
    w.fileType = record->mIcbTag.mFileType.GetValue();
    w.tagId = record->mDescriptorTag.mTagIdentifier.GetValue();
    w.tagVersion = record->mDescriptorTag.mDescriptorVersion.GetValue();
    w.tagLocation = record->mDescriptorTag.mTagLocation.GetValue();
    w.informationLength = record->mInformationLength.GetValue();
    w.blocksRecorded = record->mLogicalBlocksRecorded.GetValue();
    w.uniqueId = record->mUniqueId.GetValue();
    w.links = record->mFileLinkCount.GetValue();
    const uint32_t form = record->mIcbTag.mFlags.mDescriptorType.GetValue();
    w.records.push_back(form == 0 ? Read(record->mShortAllocationDescriptors) : Read(record->mLongAllocationDescriptors));
    while (!w.records.back().empty() && w.records.back().back().type == kAdContinuation) {
        const uint32_t next = w.records.back().back().block + kPartitionStart - kLocation;
        EXPECT_EQ(next, w.records.size()) << "continuations run from sector to sector";
        if (next >= out.data.size() / 2048)
            break;
        std::vector<uint8_t> block = Block(out.data, next);
        UdfBitPacker::AllocationExtentDescriptor aed(form);
        UdfBitPacker::UnpackFromBytes(aed, block);
        EXPECT_EQ(aed.mDescriptorTag.mTagIdentifier.GetValue(), 258u);
        EXPECT_EQ(aed.mDescriptorTag.mTagLocation.GetValue(), kLocation + next - kPartitionStart);
        EXPECT_TRUE(aed.mDescriptorTag.CheckDescriptorCrc());
        w.records.push_back(form == 0 ? Read(aed.mShortAllocationDescriptors) : Read(aed.mLongAllocationDescriptors));
    }
    return w;
}

std::vector<std::pair<uint32_t, uint32_t>> Scattered(uint32_t count, uint32_t first = 1000)
{
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    for (uint32_t i = 0; i < count; ++i)
        extents.push_back({first + 2 * i, 1});
    return extents;
}

std::vector<Ad> ScatteredAds(uint32_t count, uint32_t first = 1000)
{
    std::vector<Ad> ads;
    for (uint32_t i = 0; i < count; ++i)
        ads.push_back({first + 2 * i - kPartitionStart, 2048, 0});
    return ads;
}

const Ad kContinue{kLocation + 1 - kPartitionStart, 2048, kAdContinuation};

std::vector<Ad> Join(std::vector<Ad> a, const std::vector<Ad>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UdfFileEntries, DescriptorPacking)
{
    const uint32_t big = 1000 + 2 * 232; // where the 2 GiB run starts behind 232 scattered sectors
    const uint64_t twoGiB = uint64_t{1} << 31;
    std::vector<std::pair<uint32_t, uint32_t>> scatteredThenBig = Scattered(232);
    scatteredThenBig.push_back({big, 1048576});
    const uint32_t huge = 486; // descriptors of one run: more than an entry and a continuation sector hold
    struct Case
    {
        const char* name;
        uint32_t flags;
        std::vector<std::pair<uint32_t, uint32_t>> extents;
        uint64_t size;
        std::vector<std::vector<Ad>> records;
    };
    const Case cases[] = {
        {"empty file", 0x4, {}, 0, {{}}},
        {"2 GiB in one extent gives 3",
         0x4,
         {{1000, 1048576}},
         twoGiB,
         {{{900, 1073739776, 0}, {900 + kPiece, 1073739776, 0}, {900 + 2 * kPiece, 4096, 0}}}},
        {"adjacent extents join in pairs", 0x4, {{1000, 4}, {1004, 4}, {1008, 4}}, 12 * 2048,
         {{{900, 16384, 0}, {908, 8192, 0}}}},
        {"the last descriptor holds the bytes left", 0x4, {{1000, 3}, {2000, 3}}, 8000,
         {{{900, 6144, 0}, {1900, 1856, 0}}}},
        {"233 short fill a file entry", 0x4, Scattered(233), 233 * 2048, {ScatteredAds(233)}},
        {"the 234th continues", 0x4, Scattered(234), 234 * 2048,
         {Join(ScatteredAds(233), {kContinue}), {{1000 + 2 * 233 - kPartitionStart, 2048, 0}}}},
        {"228 short fill an extended file entry", 0x10, Scattered(228), 228 * 2048, {ScatteredAds(228)}},
        {"the 229th continues", 0x20, Scattered(229), 229 * 2048,
         {Join(ScatteredAds(228), {kContinue}), {{1000 + 2 * 228 - kPartitionStart, 2048, 0}}}},
        {"a run of three at the entry's end continues in the next sector",
         0x4,
         scatteredThenBig,
         232 * 2048 + twoGiB,
         {Join(ScatteredAds(232), {{big - kPartitionStart, 1073739776, 0}, kContinue}),
          {{big - kPartitionStart + kPiece, 1073739776, 0}, {big - kPartitionStart + 2 * kPiece, 4096, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdfVolume v(c.flags, kPartitionStart);
        DirEntry* file = v.Add(v.volume.GetRootEntry(), u"file", 0, c.extents, c.size);
        file->UdfEntryValue = 77;
        const bool extended = (c.flags & 0x4) == 0;
        const Written w = WriteAndRead(v, *file, extended);
        EXPECT_EQ(w.records, c.records);
        EXPECT_EQ(w.fileType, 5u);
        EXPECT_EQ(w.tagId, extended ? 266u : 261u);
        EXPECT_EQ(w.tagVersion, extended ? 3u : 2u);
        EXPECT_EQ(w.tagLocation, kLocation - kPartitionStart);
        EXPECT_EQ(w.informationLength, c.size);
        EXPECT_EQ(w.blocksRecorded, (c.size + 2047) / 2048);
        EXPECT_EQ(w.uniqueId, 77u);
        EXPECT_EQ(w.links, 1u);
    }

    // One run longer than an entry and a continuation sector together: it goes on over as many
    // sectors as it needs, and the planned count is those sectors.
    UdfVolume v(0x4, kPartitionStart);
    DirEntry* file =
        v.Add(v.volume.GetRootEntry(), u"huge", 0, {{1000, huge * kPiece}}, uint64_t{huge} * kPiece * 2048);
    EXPECT_EQ(v.translator.CountAedSectors(*file, false), 2u);
    const Written w = WriteAndRead(v, *file, false);
    ASSERT_EQ(w.records.size(), 3u);
    EXPECT_EQ(w.records[0].size(), 234u);
    EXPECT_EQ(w.records[1].size(), 253u);
    EXPECT_EQ(w.records[2].size(), huge - 233 - 252);
    EXPECT_EQ(w.records[1].back(), (Ad{kLocation + 2 - kPartitionStart, 2048, kAdContinuation}));
    EXPECT_EQ(w.records[2].back(), (Ad{900 + (huge - 1) * kPiece, 1073739776, 0}));
}

TEST(UdfFileEntries, RecordFormsAndCounts)
{
    // Not-yet-recorded extents follow the recorded ones as type 1; an embedded entry has no
    // descriptors at all.
    UdfVolume v(0x4, kPartitionStart);
    DirEntry* file = v.Add(v.volume.GetRootEntry(), u"partial", 0, {{1000, 2}}, 4096);
    v.owned.push_back(std::make_unique<ZeroesExtent>(3000, 5));
    file->AddNonRecordedFileExtentPtrSorted(v.owned.back().get());
    EXPECT_EQ(WriteAndRead(v, *file, false).records,
              (std::vector<std::vector<Ad>>{{{900, 4096, 0}, {2900, 5 * 2048, kAdNotRecorded}}}));

    DirEntry* small = v.Add(v.volume.GetRootEntry(), u"small", kEntryDataOffset, {}, 5);
    small->SetByteBuffer(CountedPtr<std::vector<uint8_t>>(new std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    FileEntryExtent extent(v.translator, *small, nullptr, 1, false);
    extent.start = kLocation;
    MemoryStream out;
    extent.write(out, 0);
    ASSERT_EQ(out.data.size(), 2048u);
    UdfBitPacker::FileEntry fe(out.data);
    EXPECT_EQ(fe.mIcbTag.mFlags.mDescriptorType.GetValue(), 3u);
    EXPECT_EQ(fe.mLengthOfAllocationDescriptors.GetValue(), 5u);
    EXPECT_EQ(fe.mLogicalBlocksRecorded.GetValue(), 0u);
    ASSERT_EQ(fe.mInternalData.size(), 5u);
    EXPECT_EQ(fe.mInternalData[4].GetValue(), uint32_t{'o'});

    // An entry that would need more sectors than planned is refused before a byte is written.
    DirEntry* many = v.Add(v.volume.GetRootEntry(), u"many", 0, Scattered(300), 300 * 2048);
    FileEntryExtent tooSmall(v.translator, *many, nullptr, 1, false);
    tooSmall.start = kLocation;
    MemoryStream refused;
    EXPECT_EQ(Thrown([&] { tooSmall.write(refused, 0); }), -69002);
    EXPECT_TRUE(refused.data.empty());

    // A folder writes its identifier area as one descriptor; without the area it is refused.
    DirEntry* folder = v.Add(v.volume.GetRootEntry(), u"dir", kEntryFolder);
    FidExtent fids(v.translator, *folder, 40, 1);
    fids.start = 2000;
    const Written w = WriteAndRead(v, *folder, false, &fids);
    EXPECT_EQ(w.fileType, 4u);
    EXPECT_EQ(w.informationLength, 40u);
    EXPECT_EQ(w.records, (std::vector<std::vector<Ad>>{{{1900, 40, 0}}}));
    FileEntryExtent orphan(v.translator, *folder, nullptr, 1, false);
    std::string detail;
    EXPECT_EQ(Thrown([&] { orphan.write(refused, 0); }, &detail), -69000);
    EXPECT_EQ(detail, "fidExent is null");
}

TEST(UdfFileEntries, FolderIdentifiers)
{
    UdfVolume v(0x10, kPartitionStart);
    DirEntry* root = v.volume.GetRootEntry();
    root->UdfEntryValue = 0;
    const std::u16string greek(127, u'\u03A9');
    DirEntry* sub = v.Add(root, u"sub", kEntryFolder | kEntryHidden);
    DirEntry* file = v.Add(root, greek, 0);
    const std::pair<DirEntry*, uint32_t> placed[] = {{root, 300}, {sub, 310}, {file, 320}};
    for (const auto& [entry, sector] : placed) {
        v.owned.push_back(std::make_unique<ZeroesExtent>(sector, 1));
        entry->UdfEntryExtent = v.owned.back().get();
        entry->UdfEntryValue = sector; // distinct identifiers
    }
    const auto [bytes, links] = v.translator.PlanFidArea(*root);
    EXPECT_EQ(bytes, 40u + 44u + ((2 * 127 + 42) & ~3u));
    EXPECT_EQ(links, 2u);

    FidExtent fids(v.translator, *root, bytes, links);
    fids.start = 500;
    MemoryStream out;
    fids.write(out, 0);
    ASSERT_EQ(out.data.size(), 2048u);

    struct Expected
    {
        std::string name;
        uint32_t icbBlock;
        bool parent, directory, hidden;
    };
    const Expected expected[] = {
        {"", 200, true, true, false}, // the root's parent is the root itself
        {"sub", 210, false, true, true},
        {std::string(1, '\x10'), 220, false, false, false}, // 16-bit compression
    };
    size_t at = 0;
    for (const Expected& e : expected) {
        UdfBitPacker::FileIdentifierDescriptor fid;
        bitpacker::ConstBitPtr cursor(std::span<const uint8_t>(out.data).subspan(at));
        fid.Unpack(cursor);
        EXPECT_EQ(fid.mDescriptorTag.mTagIdentifier.GetValue(), 257u);
        EXPECT_EQ(fid.mDescriptorTag.mTagLocation.GetValue(), 400u);
        EXPECT_EQ(fid.mIcb.mExtentLocation.mLogicalBlockNumber.GetValue(), e.icbBlock);
        EXPECT_EQ(fid.mIcb.mImpUse.mUniqueId.GetValue(), e.icbBlock + kPartitionStart);
        EXPECT_EQ(fid.mParent.GetValue() != 0, e.parent);
        EXPECT_EQ(fid.mDirectory.GetValue() != 0, e.directory);
        EXPECT_EQ(fid.mExistence.GetValue() != 0, e.hidden);
        if (!e.name.empty() && e.name[0] == '\x10') {
            EXPECT_EQ(fid.mFileID.mCompressionId.GetValue(), 16u);
            EXPECT_EQ(fid.mLengthOfFileIdentifier.GetValue(), 255u);
        } else {
            EXPECT_EQ(fid.mFileID.mString.GetText(), e.name);
        }
        at += static_cast<size_t>(UdfBitPacker::ByteSize(fid));
    }
    EXPECT_EQ(at, bytes) << "the identifiers fill the planned area exactly";
}

TEST(UdfFileEntries, SystemStreamDirectory)
{
    UdfVolume v(0x10, kPartitionStart);
    const DateTime stamp(TimeOfDay(10, 20, 30, 0), Date(3, 4, 2021), TimeZoneOffset(1, 0, 0));
    v.translator.SetTimeStampForWriting(stamp);
    SysStreamExtent extent(v.translator);
    extent.start = 500;
    MemoryStream out;
    extent.write(out, 0);
    ASSERT_EQ(out.data.size(), 3u * 2048);

    // Records read stay bound to their bytes.
    const std::vector<uint8_t> first = Block(out.data, 0);
    const std::vector<uint8_t> ids = Block(out.data, 1);
    const std::vector<uint8_t> third = Block(out.data, 2);
    UdfBitPacker::ExtendedFileEntry directory(first);
    EXPECT_TRUE(directory.mDescriptorTag.CheckDescriptorCrc());
    EXPECT_EQ(directory.mDescriptorTag.mTagLocation.GetValue(), 400u);
    EXPECT_EQ(directory.mIcbTag.mFileType.GetValue(), 13u);
    EXPECT_TRUE(directory.mIcbTag.mFlags.mSystem.GetValue());
    EXPECT_EQ(directory.mInformationLength.GetValue(), 108u);
    EXPECT_EQ(directory.mObjectSize.GetValue(), 108u);
    EXPECT_EQ(directory.mModificationDateAndTime.mYear.GetValue(), 2021u);
    EXPECT_EQ(directory.mCreationDateAndTime.mTypeAndTimezone.GetValue(), 0x1000 | 60);
    EXPECT_EQ(Read(directory.mShortAllocationDescriptors), (std::vector<Ad>{{401, 108, 0}}));

    UdfBitPacker::FileIdentifierDescriptor parent;
    bitpacker::ConstBitPtr head{std::span<const uint8_t>(ids)};
    parent.Unpack(head);
    EXPECT_EQ(UdfBitPacker::ByteSize(parent), 40u);
    EXPECT_TRUE(parent.mParent.GetValue() && parent.mDirectory.GetValue());
    EXPECT_EQ(parent.mIcb.mExtentLocation.mLogicalBlockNumber.GetValue(), 400u);
    UdfBitPacker::FileIdentifierDescriptor stream;
    bitpacker::ConstBitPtr second(std::span<const uint8_t>(ids).subspan(40));
    stream.Unpack(second);
    EXPECT_EQ(UdfBitPacker::ByteSize(stream), 68u);
    EXPECT_EQ(stream.mFileID.mString.GetText(), "*UDF Non-Allocatable Space");
    EXPECT_TRUE(stream.mExistence.GetValue() && stream.mMetadata.GetValue());
    EXPECT_EQ(stream.mIcb.mExtentLocation.mLogicalBlockNumber.GetValue(), 402u);

    UdfBitPacker::ExtendedFileEntry space(third);
    EXPECT_EQ(space.mIcbTag.mFileType.GetValue(), 5u);
    EXPECT_TRUE(space.mIcbTag.mFlags.mStream.GetValue() && space.mIcbTag.mFlags.mSystem.GetValue());
    EXPECT_EQ(space.mInformationLength.GetValue(), 0u);
    EXPECT_EQ(space.mLengthOfAllocationDescriptors.GetValue(), 0u);
    EXPECT_EQ(space.mDescriptorTag.mTagLocation.GetValue(), 402u);
}

} // namespace
} // namespace StreamFS
