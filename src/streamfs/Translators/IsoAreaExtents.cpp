#include "streamfs/Translators/IsoAreaExtents.h"

#include "streams/StreamStatusException.h"
#include "core/TextConversion.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/rt_stream.h"

namespace StreamFS {
namespace {

void CountWritten(const Extent& extent)
{
    if (extent.owner != nullptr)
        extent.owner->advanceProgress(extent.getSize());
}

} // namespace

PvdExtent::PvdExtent(IsoTranslator* translator, ExtentList* mainList, uint32_t tree)
    : translator(translator), mainList(mainList), tree(tree)
{
}

void PvdExtent::write(rt_stream& out, uint32_t)
{
    translator->WriteVolumeDescriptor(out, mainList, tree);
    CountWritten(*this);
}

void TvdExtent::write(rt_stream& out, uint32_t)
{
    translator->WriteTerminator(out);
    CountWritten(*this);
}

void BootSectorExtent::write(rt_stream& out, uint32_t)
{
    translator->WriteBootRecord(out);
    CountWritten(*this);
}

void BootCatalogExtent::write(rt_stream& out, uint32_t)
{
    translator->WriteBootCatalog(out);
    CountWritten(*this);
}

BootImageExtent::BootImageExtent(FileSpec image, IsoTranslator* translator)
    : image(std::move(image)), translator(translator)
{
    // Sized once: the list asks for the size far more often than the file could change, and the
    // copy keeps to this size whatever the file does later.
    fileSectors = BytesToSectors(this->image.Exists() ? this->image.GetSize() : 0);
}

uint32_t BootImageExtent::computeSize() const
{
    const uint64_t sectors = fileSectors;
    const uint64_t lead = translator->GetBootSettings().LeadSectors();
    return static_cast<uint32_t>(std::min<uint64_t>(sectors + lead, 0xFFFFFFFFu));
}

void BootImageExtent::write(rt_stream& out, uint32_t)
{
    translator->WriteBootImage(*this, out);
}

PathTableExtent::PathTableExtent(IsoTranslator* translator, bool typeM, uint32_t tree, uint32_t sectors)
    : translator(translator), typeM(typeM), tree(tree), sectors(sectors)
{
}

void PathTableExtent::write(rt_stream& out, uint32_t)
{
    translator->WritePathTable(out, typeM, tree);
    CountWritten(*this);
}

DirectoryExtent::DirectoryExtent(IsoTranslator* translator, DirEntry* directory, uint32_t tree, uint32_t sectors)
    : translator(translator), directory(directory), tree(tree), sectors(sectors)
{
}

std::string DirectoryExtent::describe() const
{
    return "DirectoryExtent(" + WideToAnsi(directory->GetFullPath()) + ")";
}

void DirectoryExtent::write(rt_stream& out, uint32_t)
{
    const uint64_t end = out.GetWritePosition() + uint64_t{getSize()} * 2048;
    translator->WriteDirectory(out, directory, tree);
    CountWritten(*this);
    // The directory fills its planned size, slack included.
    while (out.GetWritePosition() < end)
        if (out.WriteZeros(2048) != 0)
            throw MakeStreamStatusException(out);
}

} // namespace StreamFS
