// Queries over a list, progress, and the depth-first walk through zones.
#include "streamfs/ExtentList.h"

#include "streamfs/ExtentListInternal.h"

#include "core/Tickler.h"

#include <algorithm>

namespace StreamFS {

using namespace ExtentListDetail;

// Trims each free extent in three steps: the front is cut to `lowestStart`, the start is rounded
// up to the alignment, and the length is rounded down to a multiple of it. A free extent at 10 of
// 30 sectors with alignment 16 becomes start 16, length 24, then 16 sectors. The minimum is tested
// on what remains, and the length is returned in bytes.
std::vector<FreeRange> ExtentList::collectFreeRanges(uint32_t minimumSectors, uint32_t alignment,
                                                     uint32_t lowestStart, bool nested)
{
    if (alignment == 0)
        alignment = 1;
    std::vector<FreeRange> ranges;
    auto consider = [&](const Extent* extent) {
        if (!IsFree(extent))
            return;
        uint64_t start = extent->getStart();
        uint64_t length = extent->getSize();
        // Compared before subtracting, because the unsigned difference would wrap for extents that
        // start later.
        if (lowestStart > start) {
            const uint64_t cut = lowestStart - start;
            if (cut >= length)
                return;
            start += cut;
            length -= cut;
        }
        if (start % alignment != 0) {
            const uint64_t up = alignment - start % alignment;
            if (up >= length)
                return;
            start += up;
            length -= up;
        }
        length -= length % alignment;
        // Rejects an empty remainder even when the caller's minimum is 0.
        if (length >= 1 && length >= minimumSectors)
            ranges.push_back({uint32_t(start), length * extent->bytesPerSector});
    };
    if (nested) {
        for (iterator it = begin(); it != end(); ++it)
            consider(*it);
    } else {
        for (const Extent* extent : nodes)
            consider(extent);
    }
    return ranges;
}

// Walks back from the end and stops at the first extent that ends before the sector, which relies
// on address order. A free extent straddling the sector counts only in part: [100, 150) asked from
// 120 gives 50 - 20 = 30.
uint32_t ExtentList::countFreeSectorsFrom(uint32_t sector)
{
    uint32_t sum = 0;
    if (nodes.empty())
        return 0;
    Node node = std::prev(nodes.end());
    while (EndOf(*node) >= sector) {
        if (IsFree(*node)) {
            uint32_t n = (*node)->getSize();
            if ((*node)->getStart() < sector)
                n -= sector - (*node)->getStart();
            sum += n;
        }
        if (node == nodes.begin())
            break;
        --node;
    }
    return sum;
}

void ExtentList::freezeSizes(bool frozen)
{
    layoutChanged();
    for (Extent* extent : nodes) {
        auto* content = dynamic_cast<ContentExtent*>(extent);
        if (content == nullptr)
            continue;
        // Inner sizes are frozen or released before the zone computes its own size below.
        if (auto* zone = dynamic_cast<ExtentListExtent*>(content))
            zone->getInnerList().freezeSizes(frozen);
        if (frozen)
            content->frozenSize = content->computeSize();
        content->sizeFrozen = frozen;
    }
}

void ExtentList::rewind()
{
    cursor = nodes.begin();
}

uint32_t ExtentList::getZoneStart() const
{
    return ownerExtent != nullptr ? ownerExtent->getStart() : 0;
}

void ExtentList::relayout()
{
    layoutChanged();
    if (nodes.empty())
        return;
    // Goes front to back, so each extent is handled after those before it; the first node is left
    // as it is.
    for (Node node = std::next(nodes.begin()); node != nodes.end(); ++node)
        fixStart(node);
}

void ExtentList::shiftBy(int64_t sectors)
{
    layoutChanged();
    for (Extent* extent : nodes) {
        if (extent == nullptr || dynamic_cast<AnchorExtent*>(extent) != nullptr)
            continue; // anchors are zone-relative and follow by themselves
        if (auto* zone = dynamic_cast<ExtentListExtent*>(extent))
            zone->shiftTo(uint32_t(int64_t(zone->start) + sectors));
        else
            extent->start = uint32_t(int64_t(extent->start) + sectors);
    }
}

// Climbs through the owning zones and stops at a list without a zone, or whose zone is itself in
// no list.
ExtentList& ExtentList::outermost()
{
    ExtentList* list = this;
    while (list->ownerExtent != nullptr && list->ownerExtent->owner != nullptr)
        list = list->ownerExtent->owner;
    return *list;
}

void ExtentList::advanceProgress(uint32_t sectors)
{
    ExtentList& top = outermost();
    // Added in 64 bits and capped at the total, so the sum cannot wrap and the reported fraction
    // stays at or below 1.
    top.doneSectors = uint32_t(std::min<uint64_t>(uint64_t(top.doneSectors) + sectors, top.totalSectors));
    if (top.progress != nullptr && top.totalSectors != 0)
        top.progress->ReportFraction(double(top.doneSectors) / double(top.totalSectors));
}

std::ostream& ExtentList::dump(std::ostream& out) const
{
    return out;
}

// ---- iteration

void ExtentList::iterator::descendForward()
{
    // Ends on an extent that is not a zone, or at the end of the outermost list. Loops because
    // zones may start with zones, and several may end at once.
    for (;;) {
        if (node == list->nodes.end()) {
            if (parents.empty())
                return;
            node = parents.back().first;
            list = parents.back().second;
            parents.pop_back();
            // Steps past the finished zone; otherwise the loop would enter it again.
            ++node;
            continue;
        }
        auto* zone = dynamic_cast<ExtentListExtent*>(*node);
        if (zone == nullptr)
            return;
        parents.emplace_back(node, list);
        list = &zone->getInnerList();
        node = list->nodes.begin();
    }
}

void ExtentList::iterator::descendBackward()
{
    for (;;) {
        auto* zone = dynamic_cast<ExtentListExtent*>(*node);
        if (zone == nullptr)
            return;
        parents.emplace_back(node, list);
        list = &zone->getInnerList();
        node = std::prev(list->nodes.end());
    }
}

ExtentList::iterator& ExtentList::iterator::operator++()
{
    // Incrementing a finished walk leaves it at the end.
    if (node == list->nodes.end() && parents.empty())
        return *this;
    ++node;
    descendForward();
    return *this;
}

ExtentList::iterator ExtentList::iterator::postIncrement()
{
    iterator old = *this;
    ++*this;
    return old;
}

ExtentList::iterator& ExtentList::iterator::previous()
{
    // At the front of a zone, climbs to the zone's own node, so that the decrement below lands on
    // what precedes the zone.
    while (node == list->nodes.begin()) {
        if (parents.empty())
            return *this;
        node = parents.back().first;
        list = parents.back().second;
        parents.pop_back();
    }
    --node;
    descendBackward();
    return *this;
}

ExtentList::iterator ExtentList::begin()
{
    // The descent is needed because the first node may itself be a zone.
    iterator it(nodes.begin(), this, this);
    it.descendForward();
    return it;
}

ExtentList::iterator ExtentList::end()
{
    return iterator(nodes.end(), this, this);
}

// ---- SimpleExtentList

bool SimpleExtentList::place(Extent* extent, Node, uint32_t)
{
    // The free node and minimum start are ignored; the extent's own start decides.
    return add(extent);
}

bool SimpleExtentList::placeFixed(Extent* extent, Extent** collider)
{
    return add(extent, collider);
}

bool SimpleExtentList::add(Extent* extent, Extent** collider)
{
    layoutChanged();
    // Cleared and not set again here, so a false result means too few nodes rather than a
    // collision.
    if (collider != nullptr)
        *collider = nullptr;
    if (nodes.size() < 2)
        return false;
    const uint32_t start = extent->getStart();
    // Goes in front of the last two nodes, behind those added earlier. The start read beforehand
    // is put back afterwards, so the insertion cannot alter it.
    insertBefore(std::prev(nodes.end(), 2), extent);
    RestoreStart(extent, start);
    return true;
}


} // namespace StreamFS
