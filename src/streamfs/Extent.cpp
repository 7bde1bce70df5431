/*
 * Gives each kind of extent its start, its size and the way its sectors reach the stream. A list
 * places an extent through setStart, which may land later than asked, then reads getStart and
 * getSize to see what it occupies. The owner pointer ties the two together: cancellation,
 * resizing, progress, repacking and anchor positions go through it, and most of these have a plain
 * fallback for an extent that is in no list. Zones carry a list of their own, so moving or
 * resizing a zone is passed on to its inner list.
 */
#include "streamfs/Extent.h"

#include "streams/StreamStatusException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/ExtentList.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace StreamFS {

namespace {
// Largest number of bytes asked of the stream in one call, so a long run reports progress between
// calls.
constexpr uint64_t kZeroChunk = 65536;
} // namespace

Extent::Extent(uint32_t start, uint32_t size, uint64_t bytesPerSector)
    : start(start), size(size), bytesPerSector(bytesPerSector)
{
}

Extent::~Extent() = default;

uint32_t Extent::getSize() const
{
    return size;
}

uint32_t Extent::getStart() const
{
    return start;
}

bool Extent::isFixed() const
{
    return fixed;
}

void Extent::setFixed(bool value)
{
    fixed = value;
}

bool Extent::isFreeSpace() const
{
    return false;
}

bool Extent::isRealtime() const
{
    return false;
}

bool Extent::isSkipWrite() const
{
    return skipWrite;
}

void Extent::setSkipWrite(bool value)
{
    skipWrite = value;
}

uint32_t Extent::advance(uint32_t& counter) const
{
    // The virtual getSize is used, not the size field, so content extents count with their
    // computed or frozen size.
    const uint32_t n = getSize();
    counter += n;
    return n;
}

bool Extent::isCanceled() const
{
    const ExtentList* list = owner;
    // Climbs from the holding list through its zone to the enclosing list, and stops at the first
    // canceled one. Reaching a list without a zone, or an extent that is in no list, answers
    // false.
    while (list != nullptr && !list->canceled.load()) {
        const ExtentListExtent* zone = list->getOwnerExtent();
        if (zone == nullptr)
            return false;
        list = zone->owner;
    }
    return list != nullptr;
}

void Extent::resize(uint32_t sectors)
{
    if (owner != nullptr)
        owner->resize(this, sectors);
    else
        setSize(sectors);
}

std::ostream& Extent::dump(std::ostream& out) const
{
    std::ostringstream head;
    head << describe() << "(" << getSize() << ") ";
    const std::string text = head.str();
    // Text of up to 40 characters is padded to 41 columns. Longer text takes a line of its own,
    // and the next line starts with 41 blanks, so the flags stay aligned.
    if (text.size() > 40)
        out << text << "\n" << std::left << std::setw(41) << "";
    else
        out << std::left << std::setw(41) << text;
    out << (isFixed() ? "Fixd" : "    ") << (isFreeSpace() ? "Free" : "    ") << "\t";
    out << getStart() << " - " << uint32_t(getStart() + getSize()) << "\n";
    return out;
}

Extent* Extent::splitAt(uint32_t)
{
    return nullptr;
}

void Extent::setStart(uint32_t sector)
{
    start = sector;
}

void Extent::writeZeroes(rt_stream& out, uint32_t)
{
    if (getSize() == 0)
        return;
    // Widened before multiplying: 2097152 sectors of 2048 bytes are 4294967296 bytes, one more
    // than 32 bits hold.
    uint64_t remaining = uint64_t(getSize()) * bytesPerSector;
    while (remaining > 0) {
        uint64_t written = 0;
        const int32_t status = out.WriteZeros(std::min(remaining, kZeroChunk), &written);
        if (status != 0) {
            WriteStreamTraceLog("Exception thrown from Extent::writeZeroes", "Extent", __LINE__);
            throw MakeStreamStatusException(out);
        }
        // Progress is counted in sectors: a full chunk of 65536 bytes at 2048 bytes a sector
        // reports 32.
        if (owner != nullptr && bytesPerSector != 0)
            owner->advanceProgress(uint32_t(written / bytesPerSector));
        // A stream that takes nothing without an error would loop forever; the list write sees
        // the short extent by its position check.
        if (written == 0)
            return;
        // The smaller value is taken so that a count above the remainder ends the loop instead of
        // wrapping the unsigned number.
        remaining -= std::min(written, remaining);
    }
}

void Extent::setSize(uint32_t sectors)
{
    size = sectors;
}

// ---- ZeroesExtent

ZeroesExtent::ZeroesExtent(uint32_t start, uint32_t size, uint64_t bytesPerSector, bool realtime)
    : Extent(start, size, bytesPerSector), realtime(realtime)
{
}

std::string ZeroesExtent::describe() const
{
    return "ZeroesExtent";
}

bool ZeroesExtent::isRealtime() const
{
    return realtime;
}

void ZeroesExtent::write(rt_stream& out, uint32_t writeFlags)
{
    writeZeroes(out, writeFlags);
}

void ZeroesExtent::setRealtime(bool value)
{
    realtime = value;
}

// ---- PadExtent

std::string PadExtent::describe() const
{
    return "PadExtent";
}

void PadExtent::write(rt_stream& out, uint32_t)
{
    const uint64_t bytes = uint64_t(getSize()) * bytesPerSector;
    if (bytes == 0)
        return;
    if (out.SkipWrite(bytes) != 0) {
        WriteStreamTraceLog("Exception thrown from PadExtent::write", "Extent", __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// ---- AnchorExtent

AnchorExtent::AnchorExtent(uint32_t start) : Extent(start, 0, 2048)
{
    // Compaction runs until it meets a fixed extent and fails if it falls off the list, so the
    // anchor at the list's end must be fixed.
    fixed = true;
}

uint32_t AnchorExtent::getStart() const
{
    // A stored start of 16 in a zone at 1000 reads as 1016. Setting the owner therefore changes
    // what the same stored number means, which is why placeFixed stores a zone-relative start
    // before insertion.
    return owner != nullptr ? start + owner->getZoneStart() : start;
}

std::string AnchorExtent::describe() const
{
    return "AnchorExtent";
}

void AnchorExtent::write(rt_stream&, uint32_t) {}

void AnchorExtent::setStart(uint32_t sector)
{
    start = owner != nullptr ? sector - owner->getZoneStart() : sector;
}

// ---- FreeSpaceExtent, DeadSpaceExtent

FreeSpaceExtent::FreeSpaceExtent(uint32_t start, uint32_t size, uint64_t bytesPerSector, bool skip)
    : PadExtent(start, size, bytesPerSector)
{
    skipWrite = skip;
}

std::string FreeSpaceExtent::describe() const
{
    return "FreeSpaceExtent";
}

bool FreeSpaceExtent::isFreeSpace() const
{
    return true;
}

void FreeSpaceExtent::write(rt_stream& out, uint32_t writeFlags)
{
    if (skipWrite)
        PadExtent::write(out, writeFlags);
    else
        writeZeroes(out, writeFlags);
}

std::string DeadSpaceExtent::describe() const
{
    return "DeadSpaceExtent";
}

bool DeadSpaceExtent::isFreeSpace() const
{
    return false;
}

// ---- ContentExtent, SectorExtent

ContentExtent::ContentExtent(uint32_t start, uint64_t bytesPerSector, uint32_t alignment)
    : Extent(start, 0, bytesPerSector), alignment(alignment == 0 ? 1 : alignment)
{
}

uint32_t ContentExtent::getSize() const
{
    // The size field is not read here, so setting it does not by itself change the answer.
    return sizeFrozen ? frozenSize : computeSize();
}

std::string ContentExtent::describe() const
{
    return "ContentExtent";
}

void ContentExtent::setStart(uint32_t sector)
{
    // With alignment 16, sector 100 leaves a rest of 4 and starts at 112, while 112 stays put. The
    // list's fixStart turns the skipped sectors into free space.
    const uint32_t rest = sector % alignment;
    start = rest == 0 ? sector : sector + (alignment - rest);
}

uint32_t ContentExtent::getAlignment() const
{
    return alignment;
}

void ContentExtent::setAlignment(uint32_t value)
{
    // Zero would make the remainder in setStart a division by zero.
    if (value == 0)
        value = 1;
    if (value == alignment)
        return;
    // Stored before repacking, because the list applies the start rule again through setStart.
    alignment = value;
    if (owner != nullptr)
        owner->repack(this);
}

uint32_t SectorExtent::computeSize() const
{
    return 1;
}

// ---- ExtentListExtent

ExtentListExtent::ExtentListExtent(uint32_t capacity)
    : ContentExtent(0, 2048, 1), innerList(std::make_unique<ExtentList>(capacity, 2048))
{
    // This link lets isCanceled climb from an inner extent to the lists around the zone.
    innerList->setOwnerExtent(this);
}

ExtentListExtent::ExtentListExtent(uint32_t capacity, uint32_t start) : ExtentListExtent(capacity)
{
    fixed = true;
    setStart(start);
}

ExtentListExtent::~ExtentListExtent() = default;

uint32_t ExtentListExtent::getSize() const
{
    // The capacity is answered even when sizeFrozen is set.
    return innerList->getCapacity();
}

std::string ExtentListExtent::describe() const
{
    return "ExtentListExtent";
}

void ExtentListExtent::write(rt_stream&, uint32_t) {}

std::ostream& ExtentListExtent::dump(std::ostream& out) const
{
    Extent::dump(out);
    out << "{\n";
    innerList->dump(out);
    out << "}\n";
    return out;
}

void ExtentListExtent::setStart(uint32_t sector)
{
    // The content moves with the zone as one block. Laying it out again extent by extent would let
    // aligned content round differently at the new place and overrun the zone's end.
    const uint32_t was = start;
    ContentExtent::setStart(sector);
    const uint32_t now = start;
    // The base call has already stored the new start. The old one is put back so that shiftTo can
    // measure the distance: from 100 to 130 it must see 30, or the content would stay behind.
    start = was;
    shiftTo(now);
}

void ExtentListExtent::shiftTo(uint32_t sector)
{
    // Signed, so that a move towards lower sectors gives a negative distance: from 130 to 100 is
    // -30.
    const int64_t delta = int64_t(sector) - int64_t(start);
    start = sector;
    if (delta != 0)
        innerList->shiftBy(delta);
}

void ExtentListExtent::setSize(uint32_t sectors)
{
    size = sectors;
    // The zone's size is read from the inner list's capacity, so the list has to be resized along
    // with the field.
    innerList->resizeList(sectors);
}

uint32_t ExtentListExtent::computeSize() const
{
    return innerList->getCapacity();
}

void ExtentListExtent::writeUnflagged(rt_stream& out)
{
    write(out, 0);
}

} // namespace StreamFS
