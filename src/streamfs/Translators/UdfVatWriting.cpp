// Writing a session with a virtual partition: the file set and every file entry are numbered by a
// virtual allocation table that the session records behind its metadata, and whose file entry is
// the last sector of the session.
#include "streamfs/Translators/UdfTranslator.h"
#include "streamfs/Translators/UdfRecordPacking.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/rt_stream.h"

namespace StreamFS {
namespace {

const char kSource[] = "UdfVatWriting";

// UDF 2.2.11 and UDF 1.50 2.2.10: the fixed parts of the two table forms.
constexpr uint32_t kVat2HeaderBytes = 152;
constexpr uint32_t kVat1TailBytes = 36;
constexpr uint32_t kFileTypeVat = 248;

void PutLe16(std::vector<uint8_t>& b, size_t at, uint32_t value)
{
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Emit(rt_stream& out, const std::vector<uint8_t>& bytes, const char* method)
{
    if (out.Write(bytes.data(), bytes.size()) != 0) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// A 128-byte d-string (ECMA-167 1/7.2.12): 8-bit characters when they all fit, else 16-bit.
void PutDString(std::vector<uint8_t>& b, size_t at, const std::u16string& text)
{
    if (text.empty())
        return;
    uint8_t compression = 0;
    const std::string bytes = UdfDStringCharacters(text, 126, compression);
    b[at] = compression;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at + 1));
    b[at + 127] = static_cast<uint8_t>(bytes.size() + 1);
}

} // namespace

void UdfTranslator::CreateVatTable()
{
    ReleaseVat();
    vatIndex.clear();
    vatWriting = true;
}

void UdfTranslator::SetVatEntry(uint32_t virtualBlock, uint32_t logicalBlock)
{
    if (vatEntries.size() <= virtualBlock)
        vatEntries.resize(size_t{virtualBlock} + 1, 0xFFFFFFFFu);
    vatEntries[virtualBlock] = logicalBlock;
    vatIndex[logicalBlock] = virtualBlock;
}

uint32_t UdfTranslator::CountVatEntries() const
{
    const bool extended = GetRevision() >= kUdfRevision200;
    uint64_t count = 1;
    std::vector<const DirEntry*> pending;
    if (const DirEntry* root = volume->GetRootEntry())
        pending.push_back(root);
    while (!pending.empty()) {
        const DirEntry* entry = pending.back();
        pending.pop_back();
        count += 1 + CountAedSectors(*entry, extended);
        for (uint32_t i = 0; i < entry->GetNumChildren(); ++i)
            pending.push_back(entry->GetChild(i));
        if (const DirEntry* streams = entry->GetStreamDirectory())
            pending.push_back(streams);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(count, 0x3FFFFFFFu));
}

uint64_t UdfTranslator::GetVatByteSize() const
{
    if (!vatWriting)
        ThrowStreamFsException("UdfTranslator::GetVatByteSize", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Null VAT pointer!");
    // Every entry the written table holds is counted, so the table fits its extent exactly.
    const uint64_t entries = std::max<uint64_t>(plannedVatEntries, vatEntries.size());
    return (GetRevision() >= kUdfRevision200 ? kVat2HeaderBytes : kVat1TailBytes) + 4 * entries;
}

void UdfTranslator::WriteVat(rt_stream& out)
{
    const char* method = "UdfTranslator::WriteVat";
    if (!vatWriting)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem),
                               "Null VAT pointer!");
    if (vatEntries.size() > plannedVatEntries)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "VAT holds more entries than were planned");
    const auto entries = static_cast<uint32_t>(plannedVatEntries);
    const uint32_t revision = GetRevision();
    std::vector<uint8_t> table(static_cast<size_t>(GetVatByteSize()), 0);
    size_t at = 0;
    if (revision >= kUdfRevision200) {
        PutLe16(table, 0, kVat2HeaderBytes);
        PutLe16(table, 2, 0);
        PutDString(table, 4, volume->GetVolumeInfoPtr()->volumeName);
        PutLe32(table, 132, 0xFFFFFFFFu);
        PutLe32(table, 136, fileCount);
        PutLe32(table, 140, folderCount);
        PutLe16(table, 144, revision == kUdfRevision260 ? kUdfRevision250 : revision);
        PutLe16(table, 146, revision);
        PutLe16(table, 148, revision);
        at = kVat2HeaderBytes;
    }
    for (uint32_t i = 0; i < entries; ++i, at += 4)
        PutLe32(table, at, i < vatEntries.size() ? vatEntries[i] : 0xFFFFFFFFu);
    if (revision < kUdfRevision200) {
        UdfBitPacker::UdfEntityId id;
        SetUdfEntityId(id, "*UDF Virtual Alloc Tbl");
        const std::vector<uint8_t> bytes = UdfBitPacker::PackWhole(id);
        std::copy(bytes.begin(), bytes.end(), table.begin() + static_cast<ptrdiff_t>(at));
        PutLe32(table, at + 32, 0xFFFFFFFFu);
    }
    Emit(out, table, method);
    AlignWrite(out, 2048);
}

void UdfTranslator::WriteVatFileEntry(rt_stream& out, uint32_t location)
{
    const char* method = "UdfTranslator::WriteVatFileEntry";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const uint64_t bytes = GetVatByteSize();
    UdfBitPacker::FileEntry entry;
    entry.InitDefaults(GetRevision() >= kUdfRevision200 ? kFileTypeVat : 0);
    entry.mIcbTag.mFlags.mDescriptorType.SetValue(0);
    entry.mFileLinkCount.SetValue(1);
    entry.mInformationLength.SetValue(bytes);
    entry.mLogicalBlocksRecorded.SetValue((bytes + 2047) / 2048);
    SetTimeStamp(entry.mAccessDateAndTime, timeStamp);
    SetTimeStamp(entry.mModificationDateAndTime, timeStamp);
    SetTimeStamp(entry.mAttributeDateAndTime, timeStamp);
    SetImplementationEntityId(entry.mImplementationIdentifier, parms.identity.implementationIdentifier);
    entry.mUniqueId.SetValue(vatFileEntryId);
    entry.mShortAllocationDescriptors.resize(1);
    auto& ad = entry.mShortAllocationDescriptors[0];
    ad.mExtentLength.mValue.SetValue(static_cast<uint32_t>(bytes));
    ad.mExtentPosition.SetValue(vatExtent != nullptr ? PhysicalToLogicalSector(vatExtent->getStart()) : 0);
    entry.mLengthOfAllocationDescriptors.SetValue(8);
    FillDescriptorTag(entry.mDescriptorTag, PhysicalToLogicalSector(location));
    Emit(out, UdfBitPacker::PackWhole(entry), method);
    AlignWrite(out, 2048);
}

} // namespace StreamFS
