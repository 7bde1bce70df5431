#include "streamfs/Translators/UdfAreaExtents.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfTranslator.h"

namespace StreamFS {
namespace {

uint32_t StartOf(const Extent* extent)
{
    return extent != nullptr ? extent->getStart() : 0;
}

std::string WithPath(const char* name, const DirEntry& entry)
{
    return std::string(name) + "(" + WideToAnsi(entry.GetFullPath()) + ")";
}

uint32_t SectorsFor(uint64_t bytes)
{
    return static_cast<uint32_t>(BytesToSectors(bytes));
}

} // namespace

void ReportUdfExtentWritten(Extent& extent)
{
    if (extent.owner != nullptr)
        extent.owner->advanceProgress(extent.getSize());
}

AvdpExtent::AvdpExtent(UdfTranslator& translator, Extent* mainVds, Extent* reserveVds)
    : translator(translator), mainVds(mainVds), reserveVds(reserveVds)
{
}

std::string AvdpExtent::describe() const
{
    return "AvdpExtent";
}

void AvdpExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteAvdp(out, getStart(), StartOf(mainVds), StartOf(reserveVds));
    ReportUdfExtentWritten(*this);
}

EndAvdpExtent::EndAvdpExtent(UdfTranslator& translator, Extent* mainVds, Extent* reserveVds)
    : translator(translator), mainVds(mainVds), reserveVds(reserveVds)
{
}

std::string EndAvdpExtent::describe() const
{
    return "EndAvdpExtent";
}

void EndAvdpExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteEndAvdp(out, getStart(), StartOf(mainVds), StartOf(reserveVds));
    ReportUdfExtentWritten(*this);
}

VdsExtent::VdsExtent(UdfTranslator& translator) : ContentExtent(0, 2048, kSectors), translator(translator) {}

std::string VdsExtent::describe() const
{
    return "VdsExtent";
}

void VdsExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteVds(out, getStart());
    ReportUdfExtentWritten(*this);
}

LvisExtent::LvisExtent(UdfTranslator& translator) : translator(translator) {}

std::string LvisExtent::describe() const
{
    return "LvisExtent";
}

void LvisExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteLvis(out, getStart());
    ReportUdfExtentWritten(*this);
}

FsdsExtent::FsdsExtent(UdfTranslator& translator, Extent* systemStream)
    : translator(translator), systemStream(systemStream)
{
}

std::string FsdsExtent::describe() const
{
    return "FsdsExtent";
}

uint32_t FsdsExtent::computeSize() const
{
    return translator.GetFsdsSize();
}

void FsdsExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteFsds(out, getStart());
    ReportUdfExtentWritten(*this);
}

SbdExtent::SbdExtent(UdfTranslator& translator) : translator(translator) {}

std::string SbdExtent::describe() const
{
    return "SbdExtent";
}

uint32_t SbdExtent::computeSize() const
{
    // ECMA-167 4/14.12: a 24-byte head, then one bit per block of the partition.
    const StreamVolume_Impl& volume = *translator.GetVolume();
    const uint32_t capacity = volume.GetVolumeCapacity();
    const uint32_t partitionStart = const_cast<StreamVolume_Impl&>(volume).GetVolumeInfoPtr()->partitionStart;
    const uint64_t blocks = capacity > partitionStart ? capacity - partitionStart : 0;
    return SectorsFor(24 + (blocks + 7) / 8);
}

void SbdExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteSpaceBitmap(out, getStart());
    ReportUdfExtentWritten(*this);
}

RsatExtent::RsatExtent(UdfTranslator& translator) : translator(translator) {}

std::string RsatExtent::describe() const
{
    return "RsatExtent";
}

void RsatExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteRsatArea(out, getStart());
    ReportUdfExtentWritten(*this);
}

VatExtent::VatExtent(UdfTranslator& translator) : translator(translator) {}

std::string VatExtent::describe() const
{
    return "VatExtent";
}

uint32_t VatExtent::computeSize() const
{
    return SectorsFor(translator.GetVatByteSize());
}

void VatExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteVat(out);
    ReportUdfExtentWritten(*this);
}

SparingAreaExtent::SparingAreaExtent(UdfTranslator& translator, uint32_t sectors)
    : translator(translator), sectors(sectors)
{
}

std::string SparingAreaExtent::describe() const
{
    return "SparingAreaExtent";
}

void SparingAreaExtent::write(rt_stream& out, uint32_t)
{
    // The spare packets stay unrecorded until a drive moves a packet there.
    if (out.SkipWrite(uint64_t{sectors} * 2048) != 0)
        ThrowStreamFsException("SparingAreaExtent::write", "UdfAreaExtents", __LINE__,
                               TovinException(Messages::VolWriteError), "");
}

SparingTableExtent::SparingTableExtent(UdfTranslator& translator, Extent* area) : translator(translator), area(area) {}

std::string SparingTableExtent::describe() const
{
    return "SparingTableExtent";
}

uint32_t SparingTableExtent::computeSize() const
{
    return SectorsFor(translator.GetSparingTableSize());
}

void SparingTableExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteSparingTable(out, getStart(), StartOf(area));
    ReportUdfExtentWritten(*this);
}

MetadataFileExtent::MetadataFileExtent(UdfTranslator& translator, bool mirror)
    : translator(translator), mirror(mirror)
{
}

std::string MetadataFileExtent::describe() const
{
    return mirror ? "MirrorMetadataFileExtent" : "MetadataFileExtent";
}

void MetadataFileExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteMetadataFileEntry(out, getStart(), mirror);
    ReportUdfExtentWritten(*this);
}

MetadataBitmapFileExtent::MetadataBitmapFileExtent(UdfTranslator& translator)
    : translator(translator)
{
}

std::string MetadataBitmapFileExtent::describe() const
{
    return "MetadataBitmapFileExtent";
}

void MetadataBitmapFileExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteMetadataBitmapFileEntry(out, getStart());
    ReportUdfExtentWritten(*this);
}

MetadataBitmapExtent::MetadataBitmapExtent(UdfTranslator& translator) : translator(translator) {}

std::string MetadataBitmapExtent::describe() const
{
    return "MetadataBitmapExtent";
}

uint32_t MetadataBitmapExtent::computeSize() const
{
    return SectorsFor(translator.GetMetadataBitmapBytes());
}

void MetadataBitmapExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteMetadataBitmap(out, getStart());
    ReportUdfExtentWritten(*this);
}

DuplicateMetadataFileExtent::DuplicateMetadataFileExtent(UdfTranslator& translator) : translator(translator) {}

std::string DuplicateMetadataFileExtent::describe() const
{
    return "DuplicateMetadataFileExtent";
}

uint32_t DuplicateMetadataFileExtent::computeSize() const
{
    return translator.GetMetadataBlocks();
}

void DuplicateMetadataFileExtent::write(rt_stream& out, uint32_t writeFlags)
{
    translator.WriteDuplicateMetadata(out, writeFlags);
    ReportUdfExtentWritten(*this);
}

SysStreamExtent::SysStreamExtent(UdfTranslator& translator) : translator(translator) {}

std::string SysStreamExtent::describe() const
{
    return "SysStreamExtent";
}

void SysStreamExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteSystemStreamDirectory(out, getStart());
    ReportUdfExtentWritten(*this);
}

BeaExtent::BeaExtent(UdfTranslator& translator) : translator(translator) {}

std::string BeaExtent::describe() const
{
    return "BeaExtent";
}

void BeaExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteBea(out);
    ReportUdfExtentWritten(*this);
}

NsrExtent::NsrExtent(UdfTranslator& translator) : translator(translator) {}

std::string NsrExtent::describe() const
{
    return "NsrExtent";
}

void NsrExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteNsr(out);
    ReportUdfExtentWritten(*this);
}

TeaExtent::TeaExtent(UdfTranslator& translator) : translator(translator) {}

std::string TeaExtent::describe() const
{
    return "TeaExtent";
}

void TeaExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteTea(out);
    ReportUdfExtentWritten(*this);
}

FidExtent::FidExtent(UdfTranslator& translator, DirEntry& entry, uint32_t bytes, uint32_t linkCount)
    : translator(translator), entry(entry), bytes(bytes), linkCount(linkCount)
{
}

std::string FidExtent::describe() const
{
    return WithPath("FidExtent", entry);
}

uint32_t FidExtent::computeSize() const
{
    return SectorsFor(bytes);
}

void FidExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteFids(out, getStart(), entry);
    ReportUdfExtentWritten(*this);
}

FileEntryExtent::FileEntryExtent(UdfTranslator& translator, DirEntry& entry, FidExtent* fidExtent, uint32_t sectors,
                                 bool extended)
    : translator(translator), entry(entry), fidExtent(fidExtent), sectors(sectors), extended(extended)
{
}

std::string FileEntryExtent::describe() const
{
    return WithPath("FileEntryExtent", entry);
}

void FileEntryExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteFileEntry(out, getStart(), entry, fidExtent, extended, getSize());
    ReportUdfExtentWritten(*this);
}

SymbolicLinkDataExtent::SymbolicLinkDataExtent(UdfTranslator& translator, DirEntry& entry)
    : translator(translator), entry(entry)
{
    const std::string target = ReadSymbolicLinkTarget(entry);
    try {
        components = BuildPathComponents(target);
    } catch (TovinException& e) {
        e.SetDetail(e.GetDetail() + ": " + WideToUtf8(entry.GetFullPath()));
        throw;
    }
    for (UdfBitPacker::PathComponent& component : components)
        bytes += static_cast<uint32_t>((component.BitSize() + 7) / 8);
}

std::string SymbolicLinkDataExtent::describe() const
{
    return WithPath("SymbolicLinkDataExtent", entry);
}

uint32_t SymbolicLinkDataExtent::computeSize() const
{
    return SectorsFor(bytes);
}

void SymbolicLinkDataExtent::write(rt_stream& out, uint32_t)
{
    translator.WriteSymbolicLinkData(out, components);
    ReportUdfExtentWritten(*this);
}

} // namespace StreamFS
