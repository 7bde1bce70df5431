// Reading a mounted UDF file tree: file entries and extended file entries, their allocation
// descriptors and allocation extent descriptors, directories as runs of file identifier
// descriptors, and named streams. Every used sector is marked so a later plan appends around it.
//
// The walk keeps its pending entries on the heap, so the depth of a tree does not grow the stack;
// a directory met twice (an identifier cycle, or one directory named from two places) is refused.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/AvStreamPaths.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/StreamFileInfo.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <memory>
#include <set>
#include <span>

namespace StreamFS {

struct UdfTranslator::MountItem
{
    uint32_t block = 0;
    StreamFileInfo info;
    std::u16string name;
    DirEntry* parent = nullptr;
};

namespace {

const char kSource[] = "UdfReadEntries";

// ECMA-167 4/7.2.1 tag identifiers and 4/14.6.6 file types.
constexpr uint32_t kTagFileIdentifier = 257;
constexpr uint32_t kTagAllocationExtent = 258;
constexpr uint32_t kTagFileEntry = 261;
constexpr uint32_t kTagExtendedFileEntry = 266;
constexpr uint32_t kFileTypeDirectory = 4;
constexpr uint32_t kFileTypeSymbolicLink = 12;
constexpr uint32_t kFileTypeStreamDirectory = 13;
constexpr uint32_t kFileTypeRealtime = 249;
constexpr uint32_t kEmbedded = 3;

// ECMA-167 4/14.10.1 and 4/14.10.8: the extended attribute header descriptor and the head of an
// implementation-use attribute up to its identifier.
constexpr size_t kEaHeaderBytes = 24;
constexpr size_t kAttributeHeadBytes = 12;
constexpr size_t kImplementationAttributeBytes = 48;
constexpr size_t kCgmsBytes = 6;

[[noreturn]] void Invalid(const char* method, const char* text)
{
    ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem), text);
}

uint32_t Le32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint64_t Le64(std::span<const uint8_t> b, size_t at)
{
    return uint64_t{Le32(b, at)} | uint64_t{Le32(b, at + 4)} << 32;
}

uint32_t TagOf(std::span<const uint8_t> block)
{
    return UdfBitPacker::DescriptorTag(bitpacker::ConstBitPtr(block)).mTagIdentifier.GetValue();
}

bool IsGrowableBitmapName(const std::u16string& name)
{
    static const std::u16string kName = u".sys-reserved-rw-bitmap.grow";
    if (name.size() != kName.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

// A name a directory of the volume can hold. A backslash is a character of a name, as on the host
// that wrote it: the entry is made by its name within its folder, and a full path still finds it.
bool IsSafeName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'/' || c == 0; });
}

} // namespace

std::u16string OstaStringToWide(const UdfBitPacker::OstaString& text)
{
    const std::string bytes = text.mString.GetText();
    switch (text.mCompressionId.GetValue()) {
    case 8:
        return Latin1ToWide(bytes);
    case 16:
        return BigEndianBytesToWide(bytes);
    default:
        return {};
    }
}

void UdfTranslator::ReadFileTree(uint32_t rootBlock, const StreamFileInfo& rootInfo)
{
    std::vector<MountItem> pending;
    pending.push_back(MountItem{rootBlock, rootInfo, u"/", nullptr});
    while (!pending.empty()) {
        MountItem item = std::move(pending.back());
        pending.pop_back();
        ReadFileEntry(item, pending);
    }
}

void UdfTranslator::ReadFileEntry(MountItem& item, std::vector<MountItem>& pending)
{
    const char* method = "UdfTranslator::ReadFileEntry";
    if (volume->GetVolumeParmsPtr()->udfGrowableBitmap != 0 && item.parent != nullptr &&
        IsGrowableBitmapName(item.name))
        return;
    const uint32_t sector = MountedBlockToPhysical(item.block);
    std::vector<uint8_t> block;
    ReadMountBlock(sector, block, method);
    const uint32_t tag = TagOf(block);
    // The fraction has no meaning when the medium announced no entries.
    if (progress != nullptr && expectedEntryCount != 0)
        progress->ReportFraction(static_cast<double>(fileCount + folderCount) / expectedEntryCount);
    if (tag != kTagFileEntry && tag != kTagExtendedFileEntry)
        Invalid(method, "No File Entry found");
    ProcessFileEntry(item, block, sector, tag == kTagExtendedFileEntry, pending);
}

void UdfTranslator::ProcessFileEntry(MountItem& item, const std::vector<uint8_t>& block, uint32_t sector,
                                     bool extended, std::vector<MountItem>& pending)
{
    const char* method = "UdfTranslator::ProcessFileEntry";
    // ECMA-167 4/14.9 and 4/14.17: the fixed places of the fields the embedded check needs.
    const size_t lengthsAt = extended ? 208 : 168;
    const uint32_t descriptorType = Le32(block, 34) & 0x7;
    const uint64_t informationLength = Le64(block, 56);
    const uint32_t attributeBytes = Le32(block, lengthsAt);
    const uint32_t descriptorBytes = Le32(block, lengthsAt + 4);
    if (descriptorType == kEmbedded && informationLength > descriptorBytes)
        Invalid(method, "Embedded data longer than the entry holds");

    std::unique_ptr<UdfBitPacker::FileEntryLayout> entry;
    if (extended)
        entry = std::make_unique<UdfBitPacker::ExtendedFileEntry>(std::span<const uint8_t>(block));
    else
        entry = std::make_unique<UdfBitPacker::FileEntry>(std::span<const uint8_t>(block));
    const uint32_t expected = extended ? kTagExtendedFileEntry : kTagFileEntry;
    if (entry->mDescriptorTag.mTagIdentifier.GetValue() != expected) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::ProcessFileEntry", kSource, __LINE__);
        Invalid(method, "File Entry not found.");
    }

    StreamFileInfo& info = item.info;
    info.creationTime =
        TimestampToDateTime(extended ? entry->mCreationDateAndTime : entry->mModificationDateAndTime);
    info.modificationTime = TimestampToDateTime(entry->mModificationDateAndTime);
    info.size = entry->mInformationLength.GetValue();
    info.recordedSize = info.size;
    info.system = entry->mIcbTag.mFlags.mSystem.GetValue() != 0 ? 1 : 0;
    info.userValue = sector;
    info.recordedExtents.clear();
    const uint64_t uniqueId = entry->mUniqueId.GetValue();
    info.udfEntryValue = uniqueId;

    const uint32_t fileType = entry->mIcbTag.mFileType.GetValue();
    const bool namedStream = info.flag200 != 0;
    if (fileType == kFileTypeDirectory) {
        info.folder = 1;
        ++folderCount;
    } else if (fileType == kFileTypeStreamDirectory) {
        info.folder = 1;
    } else {
        info.folder = 0;
        info.alias = fileType == kFileTypeSymbolicLink ? 1 : 0;
        info.realtime = fileType == kFileTypeRealtime ? 1 : 0;
        if (!namedStream)
            ++fileCount;
    }
    if (info.folder != 0) {
        if (!visitedDirectories.insert(item.block).second)
            Invalid(method, "Directory met twice on the walk");
    }
    if (uniqueId >= nextUniqueId && uniqueId != UINT64_MAX)
        nextUniqueId = uniqueId + 1;

    // The extended attribute area lies within the block by the record's bounds.
    const size_t attributesAt = extended ? 216 : 176;
    ReadCgmsAttribute(std::span<const uint8_t>(block).subspan(attributesAt, attributeBytes), info);

    // A copy of the medium takes the audio and video streams in real time: their data is reported
    // as to be copied so, in place of being marked as used.
    bool avStream = false;
    if (volume->GetVolumeParmsPtr()->udfCollectRealtimeExtents != 0 && item.parent != nullptr) {
        const std::u16string path =
            (item.parent->GetParent() == nullptr ? std::u16string() : item.parent->GetFullPath()) + u"/" + item.name;
        avStream = IsAvStreamFilePath(volume->GetFileSystem(), WideToUtf8(path));
    }

    if (descriptorType == kEmbedded) {
        info.dataOffsetValid = 1;
        info.dataOffset = static_cast<uint32_t>(attributesAt + attributeBytes);
        info.recordedExtents.push_back({sector, descriptorBytes});
        if (info.folder == 0) {
            const auto* from = block.data() + info.dataOffset;
            info.byteBuffer = CountedPtr<std::vector<uint8_t>>(
                new std::vector<uint8_t>(from, from + static_cast<size_t>(informationLength)));
        }
    } else if (descriptorType == 0 || descriptorType == 1) {
        // Short descriptors count in the partition of the entry for a folder's identifiers (they
        // are file system metadata); a file's data lies in the physical partition.
        const uint32_t shortPartition = info.folder != 0 ? fsPartitionReference : physicalPartitionReference;
        std::vector<AllocationRun> runs;
        if (descriptorType == 0)
            for (auto& ad : entry->mShortAllocationDescriptors)
                runs.push_back({ad.mExtentLength.mValue.GetValue(), ad.mExtentPosition.GetValue(), shortPartition});
        else
            for (auto& ad : entry->mLongAllocationDescriptors)
                runs.push_back({ad.mExtentLength.mValue.GetValue(), ad.mExtentLocation.mLogicalBlockNumber.GetValue(),
                                ad.mExtentLocation.mPartitionReferenceNumber.GetValue()});
        ProcessAllocationDescriptors(runs, info, descriptorType, avStream);
    } else {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::ProcessFileEntry", kSource, __LINE__);
        Invalid(method, "Unsupported allocation descriptor type!");
    }

    DirEntry* created = nullptr;
    if (info.streamDirectory != 0)
        created = volume->GetStreamDirectoryEntry(item.parent, info);
    else
        created = volume->AddChildEntry(item.parent, info, item.name, true); // names differing in case are two

    // Pending entries are taken from the back: the stream directory goes first so it is read
    // after the folder's children, which are read in directory order.
    if (extended) {
        const UdfBitPacker::LongAllocationDescriptor& streams = entry->mStreamDirectoryIcb;
        if ((streams.mExtentLength.mValue.GetValue() & 0x3FFFFFFFu) != 0) {
            volume->IfCancelingThrow();
            MountItem directory;
            directory.block = streams.mExtentLocation.mLogicalBlockNumber.GetValue();
            directory.info.written = 1;
            directory.info.folder = 1;
            directory.info.streamDirectory = 1;
            directory.name = created->GetFullPath();
            directory.parent = created;
            pending.push_back(std::move(directory));
        }
    }
    if (info.folder != 0)
        ReadDirectory(info, created, pending);
}

void UdfTranslator::ReadCgmsAttribute(std::span<const uint8_t> area, StreamFileInfo& info)
{
    if (area.size() < kEaHeaderBytes)
        return;
    UdfBitPacker::ExtendedAttributesSpace space(area.first(kEaHeaderBytes));
    const size_t implementation = space.mHeader.mImplementationAttributesLocation.GetValue();
    const size_t end = std::min<size_t>(space.mHeader.mApplicationAttributesLocation.GetValue(), area.size());
    // A zero, short or overlong attribute length ends the scan; the entry is read without CGMS.
    for (size_t at = implementation; at < end;) {
        if (area.size() - at < kImplementationAttributeBytes)
            return;
        const size_t length = Le32(area, at + 8);
        if (length < kAttributeHeadBytes || length > area.size() - at)
            return;
        // ECMA-167 1/7.4: the identifier follows the entity identifier's flags byte.
        const std::span<const uint8_t> id = area.subspan(at + 17, 23);
        const std::string identifier(id.begin(), std::find(id.begin(), id.end(), uint8_t{0}));
        if (identifier == "*UDF DVD CGMS Info") {
            const size_t cgmsAt = at + kImplementationAttributeBytes + 2; // after the header checksum
            if (cgmsAt > area.size() || area.size() - cgmsAt < kCgmsBytes)
                return;
            UdfBitPacker::CgmsEAImpUse cgms(area.subspan(cgmsAt, kCgmsBytes));
            info.cgmsInfo2 = static_cast<uint16_t>((cgms.mCgmsInformation.GetValue() & 0xFF) << 8 |
                                                   (cgms.mDataStructureType.GetValue() & 0xFF));
            uint32_t protection = 0;
            for (auto& byte : cgms.mProtectionSystemInformation)
                protection = protection << 8 | (byte.GetValue() & 0xFF);
            info.cgmsInfo = protection;
            return;
        }
        at += length;
    }
}

void UdfTranslator::ProcessAllocationDescriptors(std::vector<AllocationRun> runs, StreamFileInfo& info,
                                                 uint32_t descriptorType, bool avStream)
{
    std::set<uint32_t> continuations;
    for (;;) {
        bool continued = false;
        for (const AllocationRun& run : runs) {
            const uint32_t bytes = run.length & 0x3FFFFFFFu;
            const uint32_t type = run.length >> 30;
            if (bytes == 0)
                continue;
            if (type == kAdRecorded) {
                std::vector<std::pair<uint32_t, uint32_t>> pieces;
                MapMountedRun(run.partition, run.position, bytes, pieces);
                for (const auto& [start, length] : pieces) {
                    const auto sectors = static_cast<uint32_t>(BytesToSectors(length));
                    if (avStream)
                        volume->AddRealtimeCopyExtent(start, sectors);
                    else
                        MarkUsed(start, sectors, true);
                    info.recordedExtents.push_back({start, length});
                }
            } else if (type == kAdNotRecorded) {
                if (info.folder == 0)
                    info.nonRecordedExtents.push_back({RemapSector(PartitionToPhysical(run.position)), bytes});
            } else if (type == kAdContinuation) {
                // ECMA-167 4/12.1: the descriptors go on in an allocation extent descriptor; a chain
                // that comes back to an extent already read would never end.
                std::vector<std::pair<uint32_t, uint32_t>> pieces;
                MapMountedRun(descriptorType == 0 ? fsPartitionReference : run.partition, run.position, 2048, pieces);
                if (!continuations.insert(pieces.front().first).second)
                    Invalid("UdfTranslator::ProcessAED", "Allocation extent descriptors form a loop");
                runs = ReadAllocationExtent(pieces.front().first, descriptorType, info.folder != 0);
                // The runs an allocation extent holds are marked whatever the file.
                avStream = false;
                continued = true;
                break;
            }
        }
        if (!continued)
            return;
    }
}

std::vector<UdfTranslator::AllocationRun> UdfTranslator::ReadAllocationExtent(uint32_t sector,
                                                                              uint32_t descriptorType, bool folder)
{
    const uint32_t shortPartition = folder ? fsPartitionReference : physicalPartitionReference;
    const char* method = "UdfTranslator::ProcessAED";
    std::vector<uint8_t> block;
    ReadMountBlock(sector, block, method);
    MarkUsed(sector, 1, true);
    if (TagOf(block) != kTagAllocationExtent)
        Invalid(method, "Allocation Extent Descriptor not found.");
    UdfBitPacker::AllocationExtentDescriptor aed(descriptorType);
    UdfBitPacker::UnpackFromBytes(aed, block);
    std::vector<AllocationRun> runs;
    if (descriptorType == 0)
        for (auto& ad : aed.mShortAllocationDescriptors)
            runs.push_back({ad.mExtentLength.mValue.GetValue(), ad.mExtentPosition.GetValue(), shortPartition});
    else
        for (auto& ad : aed.mLongAllocationDescriptors)
            runs.push_back({ad.mExtentLength.mValue.GetValue(), ad.mExtentLocation.mLogicalBlockNumber.GetValue(),
                            ad.mExtentLocation.mPartitionReferenceNumber.GetValue()});
    return runs;
}

void UdfTranslator::ReadDirectory(const StreamFileInfo& folder, DirEntry* entry, std::vector<MountItem>& pending)
{
    CountedPtr<rt_stream>* filter = volume->GetFilterStream();
    rt_stream* medium = filter != nullptr && !filter->IsNull() ? filter->Get() : volume->GetStream();
    const uint64_t offset = folder.dataOffsetValid != 0 ? folder.dataOffset : 0;
    // The identifiers may cross from one extent into the next: the extents are read as one run.
    std::vector<uint8_t> bytes;
    constexpr uint64_t kChunk = 1 << 20;
    for (const FileExtentDescription& extent : folder.recordedExtents) {
        uint64_t position = uint64_t{extent.start} * 2048 + offset;
        uint64_t left = extent.length;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min(left, kChunk));
            const size_t at = bytes.size();
            bytes.resize(at + want);
            uint64_t count = 0;
            if (medium->ReadAt(position, bytes.data() + at, want, &count) != 0) {
                WriteStreamTraceLog("Exception thrown from UdfTranslator::ReadDirectory", kSource, __LINE__);
                throw MakeStreamStatusException(*medium);
            }
            bytes.resize(at + static_cast<size_t>(std::min<uint64_t>(count, want)));
            if (count < want) // the end of the medium ends the directory
                left = 0;
            else
                left -= want;
            position += want;
        }
    }
    ProcessFileIdentifiers(bytes, entry, pending);
}

void UdfTranslator::ProcessFileIdentifiers(const std::vector<uint8_t>& bytes, DirEntry* parent,
                                           std::vector<MountItem>& pending)
{
    const char* method = "UdfTranslator::ProcessFileIdentifiers";
    const bool inStreamDirectory = (parent->Flags & kEntryStreamDirectory) != 0;
    std::vector<MountItem> children;
    // The children whose names took U+FFFD, and the names of all the others.
    std::vector<size_t> replaced;
    std::set<std::u16string> names;
    size_t at = 0;
    constexpr size_t kTagBytes = 16;
    while (at < bytes.size()) {
        volume->IfCancelingThrow();
        const std::span<const uint8_t> rest = std::span<const uint8_t>(bytes).subspan(at);
        if (rest.size() < kTagBytes || TagOf(rest) != kTagFileIdentifier)
            break;
        UdfBitPacker::FileIdentifierDescriptor fid;
        UdfBitPacker::UnpackFromBytes(fid, rest);
        at += static_cast<size_t>(UdfBitPacker::ByteSize(fid));
        if (fid.mParent.GetValue() != 0 || fid.mDeleted.GetValue() != 0)
            continue;
        MountItem child;
        child.name = OstaStringToWide(fid.mFileID);
        const bool unpaired = ReplaceUnpairedSurrogates(child.name);
        if (!IsSafeName(child.name))
            Invalid(method, "Invalid file name in directory");
        child.block = fid.mIcb.mExtentLocation.mLogicalBlockNumber.GetValue();
        child.parent = parent;
        child.info.written = 1;
        child.info.hidden = fid.mExistence.GetValue() != 0 ? 1 : 0;
        child.info.folder = fid.mDirectory.GetValue() != 0 ? 1 : 0;
        child.info.flag200 = inStreamDirectory ? 1 : 0;
        if (!volume->GetVolumeParmsPtr()->mountPath.empty()) {
            const std::u16string path =
                (parent->GetParent() == nullptr ? std::u16string() : parent->GetFullPath()) + u"/" + child.name;
            if (!volume->MatchesMountPath(WideToUtf8(path)))
                continue;
        }
        if (unpaired)
            replaced.push_back(children.size());
        else
            names.insert(child.name);
        children.push_back(std::move(child));
    }
    // A name that took U+FFFD and meets another name of the folder is numbered as a cut name is,
    // so that two entries never become one.
    for (const size_t i : replaced) {
        MountItem& child = children[i];
        auto taken = [&](const std::u16string& candidate) {
            return names.count(candidate) != 0 || parent->FindNamedChild(candidate, true) != nullptr;
        };
        if (taken(child.name))
            child.name = MakeFittingUniqueName(
                child.name, child.info.folder != 0, [](const std::u16string&) { return true; }, taken);
        if (child.name.empty())
            Invalid(method, "Invalid file name in directory");
        names.insert(child.name);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back(std::move(*it));
}

void UdfTranslator::AccountForFeAllocation(uint32_t physicalSector)
{
    const char* method = "UdfTranslator::AccountForFeAllocation";
    std::vector<uint8_t> block;
    ReadMountBlock(physicalSector, block, method);
    const uint32_t tag = TagOf(block);
    if (tag != kTagFileEntry && tag != kTagExtendedFileEntry)
        Invalid(method, "No File Entry found");
    std::unique_ptr<UdfBitPacker::FileEntryLayout> entry;
    if (tag == kTagExtendedFileEntry)
        entry = std::make_unique<UdfBitPacker::ExtendedFileEntry>(std::span<const uint8_t>(block));
    else
        entry = std::make_unique<UdfBitPacker::FileEntry>(std::span<const uint8_t>(block));
    if (entry->mIcbTag.mFlags.mDescriptorType.GetValue() != 0)
        return;
    for (auto& ad : entry->mShortAllocationDescriptors) {
        const uint32_t length = ad.mExtentLength.mValue.GetValue();
        if ((length >> 30) == kAdRecorded && (length & 0x3FFFFFFFu) != 0)
            MarkUsed(RemapSector(PartitionToPhysical(ad.mExtentPosition.GetValue())),
                     static_cast<uint32_t>(BytesToSectors(length & 0x3FFFFFFFu)), true);
    }
}

} // namespace StreamFS
