// The runs of sectors that hold UDF structures. Each knows its translator, its size and how its
// bytes are made; the translator plans where they go and the volume writes them in address order.
// Every write produces exactly the extent's size in 2048-byte sectors and reports it as written.
#pragma once

#include "formats/UDF/FileIdentifier.h"
#include "streamfs/Extent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace StreamFS {

class DirEntry;
class UdfTranslator;

// Reports the extent's sectors to the progress of the list that holds it.
void ReportUdfExtentWritten(Extent& extent);

// Anchor volume descriptor pointer (ECMA-167 3/10.2).
class AvdpExtent : public SectorExtent
{
public:
    AvdpExtent(UdfTranslator& translator, Extent* mainVds, Extent* reserveVds);
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    Extent* mainVds;
    Extent* reserveVds;
};

// The end area: an anchor 256 sectors before its last sector and one in its last sector.
class EndAvdpExtent : public ContentExtent
{
public:
    static constexpr uint32_t kSectors = 288;
    EndAvdpExtent(UdfTranslator& translator, Extent* mainVds, Extent* reserveVds);
    std::string describe() const override;
    uint32_t computeSize() const override { return kSectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    Extent* mainVds;
    Extent* reserveVds;
};

// A volume descriptor sequence (main or reserve).
class VdsExtent : public ContentExtent
{
public:
    static constexpr uint32_t kSectors = 16;
    explicit VdsExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override { return kSectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    Extent* fileSet = nullptr;
    Extent* integrity = nullptr;
    Extent* sparingTable1 = nullptr;
    Extent* sparingTable2 = nullptr;
    Extent* spaceBitmap = nullptr;
    Extent* metadataFile = nullptr;
    Extent* metadataMirror = nullptr;
    Extent* metadataBitmapFile = nullptr;
};

// The logical volume integrity sequence.
class LvisExtent : public ContentExtent
{
public:
    static constexpr uint32_t kSectors = 16;
    explicit LvisExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override { return kSectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The file set descriptor, and its terminating descriptor unless a virtual partition is used.
class FsdsExtent : public ContentExtent
{
public:
    FsdsExtent(UdfTranslator& translator, Extent* systemStream);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    Extent* systemStream;
};

// The unallocated-space bitmap of the partition (ECMA-167 4/14.12).
class SbdExtent : public ContentExtent
{
public:
    explicit SbdExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The reserved-space allocation table: three copies, each in its own 16 sectors.
class RsatExtent : public ContentExtent
{
public:
    static constexpr uint32_t kSectors = 48;
    explicit RsatExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override { return kSectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The virtual allocation table of the session being written.
class VatExtent : public ContentExtent
{
public:
    explicit VatExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The spare packets of a sparable partition: reserved, never written.
class SparingAreaExtent : public ContentExtent
{
public:
    SparingAreaExtent(UdfTranslator& translator, uint32_t sectors);
    std::string describe() const override;
    uint32_t computeSize() const override { return sectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    uint32_t sectors;
};

// One sparing table of a sparable partition, every spare packet of the area listed as available.
class SparingTableExtent : public ContentExtent
{
public:
    SparingTableExtent(UdfTranslator& translator, Extent* area);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    Extent* area;
};

// The extended file entry of the metadata file (type 250) or of its mirror (type 251).
class MetadataFileExtent : public ContentExtent
{
public:
    MetadataFileExtent(UdfTranslator& translator, bool mirror);
    std::string describe() const override;
    uint32_t computeSize() const override { return 1; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    bool mirror;
};

// The extended file entry of the metadata bitmap file (type 252).
class MetadataBitmapFileExtent : public ContentExtent
{
public:
    explicit MetadataBitmapFileExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override { return 1; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The space bitmap of the metadata partition's blocks.
class MetadataBitmapExtent : public ContentExtent
{
public:
    explicit MetadataBitmapExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// A second recording of every chunk of the metadata partition, one after the other.
class DuplicateMetadataFileExtent : public ContentExtent
{
public:
    explicit DuplicateMetadataFileExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// The system stream directory: its entry, its identifiers and the non-allocatable space stream.
class SysStreamExtent : public ContentExtent
{
public:
    static constexpr uint32_t kSectors = 3;
    explicit SysStreamExtent(UdfTranslator& translator);
    std::string describe() const override;
    uint32_t computeSize() const override { return kSectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// Volume recognition sequence (ECMA-167 2/9.2, 3/9.1): BEA01, NSR02 or NSR03, TEA01.
class BeaExtent : public SectorExtent
{
public:
    explicit BeaExtent(UdfTranslator& translator);
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

class NsrExtent : public SectorExtent
{
public:
    explicit NsrExtent(UdfTranslator& translator);
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

class TeaExtent : public SectorExtent
{
public:
    explicit TeaExtent(UdfTranslator& translator);
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
};

// A folder's file identifier descriptors.
class FidExtent : public ContentExtent
{
public:
    FidExtent(UdfTranslator& translator, DirEntry& entry, uint32_t bytes, uint32_t linkCount);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    DirEntry& entry;
    uint32_t bytes;
    uint32_t linkCount;
};

// An entry's file entry (extended from revision 2.00 on) and the sectors of allocation extent
// descriptors that continue its descriptors.
class FileEntryExtent : public ContentExtent
{
public:
    FileEntryExtent(UdfTranslator& translator, DirEntry& entry, FidExtent* fidExtent, uint32_t sectors,
                    bool extended);
    std::string describe() const override;
    uint32_t computeSize() const override { return sectors; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    DirEntry& entry;
    FidExtent* fidExtent;
    uint32_t sectors;
    bool extended;
};

// The path components of a symbolic link (ECMA-167 4/14.16).
class SymbolicLinkDataExtent : public ContentExtent
{
public:
    // Reads the link's target at once; a target that cannot be read fails here.
    SymbolicLinkDataExtent(UdfTranslator& translator, DirEntry& entry);
    std::string describe() const override;
    uint32_t computeSize() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    UdfTranslator& translator;
    DirEntry& entry;
    std::vector<UdfBitPacker::PathComponent> components;
    uint32_t bytes = 0;
};

} // namespace StreamFS
