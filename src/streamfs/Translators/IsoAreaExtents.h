// The extents of the ISO 9660 areas. Each knows its translator and, when the volume writes it,
// has the translator write its sectors, then counts them in its list's progress (the boot image
// and directories count their own as they go).
#pragma once

#include "filesystem/FileSpec.h"
#include "streamfs/Extent.h"

#include <cstdint>
#include <string>

namespace StreamFS {

class DirEntry;
class IsoTranslator;

// Primary (tree 0) or supplementary (tree 1) volume descriptor.
class PvdExtent : public SectorExtent
{
public:
    PvdExtent(IsoTranslator* translator, ExtentList* mainList, uint32_t tree);
    std::string describe() const override { return "PvdExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;

    uint32_t GetTree() const { return tree; }

private:
    IsoTranslator* translator;
    ExtentList* mainList;
    uint32_t tree;
};

// Volume descriptor set terminator.
class TvdExtent : public SectorExtent
{
public:
    explicit TvdExtent(IsoTranslator* translator) : translator(translator) {}
    std::string describe() const override { return "TvdExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;

private:
    IsoTranslator* translator;
};

// El Torito boot record volume descriptor.
class BootSectorExtent : public SectorExtent
{
public:
    explicit BootSectorExtent(IsoTranslator* translator) : translator(translator) {}
    std::string describe() const override { return "BootSectorExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;

private:
    IsoTranslator* translator;
};

// El Torito boot catalog.
class BootCatalogExtent : public SectorExtent
{
public:
    explicit BootCatalogExtent(IsoTranslator* translator) : translator(translator) {}
    std::string describe() const override { return "BootCatalogExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;

private:
    IsoTranslator* translator;
};

// The boot image copied from a host file; hard-disk emulation puts the emulated disk's master boot
// record and the rest of its first track in front. Written once: later passes skip it.
class BootImageExtent : public ContentExtent
{
public:
    BootImageExtent(FileSpec image, IsoTranslator* translator);
    std::string describe() const override { return "BootImageExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;
    uint32_t computeSize() const override;

    const FileSpec& GetImage() const { return image; }
    bool IsWritten() const { return written; }
    void SetWritten(bool value) { written = value; }

private:
    FileSpec image;
    IsoTranslator* translator;
    bool written = false;
    uint64_t fileSectors = 0;
};

// One path table: type M (big-endian) or type L of a tree.
class PathTableExtent : public ContentExtent
{
public:
    PathTableExtent(IsoTranslator* translator, bool typeM, uint32_t tree, uint32_t sectors);
    std::string describe() const override { return "PathTableExtent"; }
    void write(rt_stream& out, uint32_t writeFlags) override;
    uint32_t computeSize() const override { return sectors; }

    bool IsTypeM() const { return typeM; }
    uint32_t GetTree() const { return tree; }

private:
    IsoTranslator* translator;
    bool typeM;
    uint32_t tree;
    uint32_t sectors;
};

// The records of one directory in one tree. The entry belongs to the volume's tree, which outlives
// every plan.
class DirectoryExtent : public ContentExtent
{
public:
    DirectoryExtent(IsoTranslator* translator, DirEntry* directory, uint32_t tree, uint32_t sectors);
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    uint32_t computeSize() const override { return sectors; }

    DirEntry* GetDirectory() const { return directory; }
    uint32_t GetTree() const { return tree; }

private:
    IsoTranslator* translator;
    DirEntry* directory;
    uint32_t tree;
    uint32_t sectors;
};

} // namespace StreamFS
