// Growing, shrinking, freeing and moving the extents of a list.
#include "streamfs/ExtentList.h"

#include "streamfs/ExtentListInternal.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace StreamFS {

using namespace ExtentListDetail;

// Changes which sectors the extents of a list lie on, with free space held as nodes of the same
// list. Freeing, resizing or moving first edits nodes and sizes, then compact or fixStart is run
// over the nodes affected. A trial or a refusable move takes a snapshot first and calls restore to
// undo itself; the snapshot holds extents by pointer, so they must stay alive in between. restore
// builds new nodes, so a Node held across it is dead and must be looked up again. An extent being
// moved is taken out of its node before vacate, which would otherwise delete it.
std::vector<ExtentList::Saved> ExtentList::snapshot() const
{
    std::vector<Saved> saved;
    saved.reserve(nodes.size());
    for (const Extent* extent : nodes) {
        // Free nodes may be deleted or merged before a restore, so only their place is kept, with
        // a null pointer as the mark: 8 free sectors at 40 become {nullptr, 40, 8}.
        if (IsFree(extent))
            saved.push_back({nullptr, extent->getStart(), extent->getSize()});
        else
            saved.push_back({const_cast<Extent*>(extent), extent->start, extent->getSize()});
    }
    return saved;
}

// Deletes the free nodes now in the list, makes new ones from the saved places and links the real
// extents again by pointer. Of a real extent only the start is put back, not its size or fixed
// flag, so a caller that changed the flag resets it itself. The cursor ends on the first node.
void ExtentList::restore(const std::vector<Saved>& saved)
{
    layoutChanged();
    for (Extent*& extent : nodes) {
        if (IsFree(extent))
            delete extent;
        extent = nullptr;
    }
    nodes.clear();
    for (const Saved& s : saved) {
        if (s.extent == nullptr) {
            insertBefore(nodes.end(), newFree(s.start, s.size));
            continue;
        }
        insertBefore(nodes.end(), s.extent);
        RestoreStart(s.extent, s.start);
    }
    cursor = nodes.begin();
}

// Answers by really placing a pad extent and then undoing it. When no extent or free node covers
// the start, the result is false with a null collider.
bool ExtentList::fixedPlacementFits(uint32_t start, uint32_t sectors, Extent** collider)
{
    *collider = nullptr;
    // The placement happens in the list that holds the start: a zone's own, for a start inside it.
    ExtentList* holder = this;
    for (;;) {
        // The end is exclusive: a node at 100 with 10 sectors holds 100 to 109, and a start of 110
        // belongs to the next node.
        const auto found = std::find_if(holder->nodes.begin(), holder->nodes.end(), [&](const Extent* extent) {
            return extent->getStart() <= start && uint64_t(start) < EndOf(extent);
        });
        if (found == holder->nodes.end())
            return false;
        auto* zone = dynamic_cast<ExtentListExtent*>(*found);
        if (zone == nullptr)
            break;
        holder = &zone->getInnerList();
    }
    const std::vector<Saved> before = holder->snapshot();
    // The next-fit cursor stays on the node it was on: later allocations land where they would have.
    const bool cursorAtEnd = holder->cursor == holder->nodes.end();
    // restore replaces every node, so the cursor is remembered by start and by whether it was
    // free, not by its iterator.
    const uint32_t cursorStart = cursorAtEnd ? 0 : (*holder->cursor)->getStart();
    const bool cursorFree = !cursorAtEnd && IsFree(*holder->cursor);
    auto probe = std::make_unique<PadExtent>(start, sectors, bytesPerSector);
    probe->fixed = true;
    bool fits = false;
    try {
        // The list is handed a raw pointer to the probe, so restore has to run on both ways out
        // before the unique_ptr destroys it.
        fits = holder->placeFixed(probe.get(), collider);
    } catch (...) {
        holder->restore(before);
        throw;
    }
    // Placed or refused, the movable extents may have slid: all goes back where it was.
    holder->restore(before);
    holder->cursor = holder->nodes.end();
    if (!cursorAtEnd)
        for (Node node = holder->nodes.begin(); node != holder->nodes.end(); ++node)
            if ((*node)->getStart() == cursorStart && IsFree(*node) == cursorFree) {
                holder->cursor = node;
                break;
            }
    if (fits)
        *collider = nullptr;
    return fits;
}

// An extent that is not in the list is passed over here, while resize and deallocate fail on it.
void ExtentList::repack(Extent* extent)
{
    layoutChanged();
    const Node node = findNode(extent);
    if (node != nodes.end())
        compact(node);
}

void ExtentList::resize(Extent* extent, uint32_t newSize)
{
    layoutChanged();
    // Signed and 64 bits wide, so that shrinking from 10 to 7 gives -3 instead of wrapping.
    const int64_t delta = int64_t(newSize) - int64_t(extent->getSize());
    if (delta == 0)
        return;
    const Node node = findNode(extent);
    if (node == nodes.end())
        Fail("ExtentList::resize", __LINE__, Messages::VolInternalError,
             "logic_error: ExtentList::resize extent not found");
    if (delta > 0) {
        // Growth is paid for by one free node further on, which must hold the whole delta; extents
        // in between slide towards it, so none of them may be pushed past a fixed one. The checks
        // come before setSize, so a refused growth leaves the extent its old size.
        const Node room = findFreeFrom(uint32_t(delta), std::next(node));
        if (room == nodes.end() || !IsFree(*room) || (*room)->getSize() < delta ||
            pushedPastFixed(std::next(node), uint64_t(extent->getStart()) + newSize) != nodes.end())
            Fail("ExtentList::resize", __LINE__, Messages::VolInternalError,
                 "runtime_error: ExtentList::resize can not expand extent. No free space available");
        extent->setSize(newSize);
        if ((*room)->getSize() > delta) {
            (*room)->setSize(uint32_t((*room)->getSize() - delta));
        } else {
            // The cursor must leave the node before it is erased, or it would dangle.
            if (cursor == room)
                cursor = std::next(room);
            delete *room;
            nodes.erase(room);
        }
    } else {
        // The sectors given up go to the free node behind, or to a new one at the new end.
        // Shrinking 10 sectors at 100 to 7 gives a delta of -3: a free neighbour of 5 grows to 8,
        // else a free node of 3 is made at 107.
        extent->setSize(newSize);
        const Node next = std::next(node);
        if (next != nodes.end() && IsFree(*next))
            (*next)->setSize(uint32_t((*next)->getSize() - delta));
        else
            insertBefore(next, newFree(uint32_t(EndOf(extent)), uint32_t(-delta)));
    }
    compact(std::next(node));
}

void ExtentList::resizeList(uint32_t newCapacity)
{
    layoutChanged();
    const int64_t delta = int64_t(newCapacity) - int64_t(capacity);
    // The whole change is taken by the last free node, so the list must not be empty here.
    Node last = std::prev(nodes.end());
    while (last != nodes.begin() && !IsFree(*last))
        --last;
    if (!IsFree(*last)) {
        // No free space at all: new space goes in front of the end anchor.
        if (delta < 0)
            Fail("ExtentList::resizeList", __LINE__, Messages::VolNoCapacity, "");
        capacity = newCapacity;
        if (delta > 0) {
            const Node endAnchor = std::prev(nodes.end());
            insertBefore(endAnchor, newFree((*endAnchor)->getStart(), uint32_t(delta)));
            fixStart(endAnchor);
        }
        return;
    }
    // With 50 free sectors, a capacity cut by 30 leaves 20; a cut by 60 gives -10 and fails before
    // the capacity is touched.
    const int64_t grown = int64_t((*last)->getSize()) + delta;
    if (grown < 0)
        Fail("ExtentList::resizeList", __LINE__, Messages::VolNoCapacity, "");
    // Held so that the loop below does not depend on the free node, whose new size can be 0.
    const Node before = std::prev(last);
    setFreeSize(last, grown);
    capacity = newCapacity;
    for (Node node = std::next(before); node != nodes.end(); ++node)
        fixStart(node);
}

// Turns a node into free space and returns the node that then stands in its place. It deletes what
// the node holds, so a caller that keeps the extent nulls the node first and passes the old start
// and size.
ExtentList::Node ExtentList::vacate(Node node, uint32_t start, uint32_t size)
{
    layoutChanged();
    if (*node != nullptr)
        delete *node;
    *node = newFree(start, size);
    (*node)->owner = this;
    cursor = node;
    const Node from = node != nodes.begin() && IsFree(*std::prev(node)) ? std::prev(node) : node;
    // Compacting may merge or drop nodes from this one on, so the place is remembered by the node
    // before it; end stands for there being none.
    const Node anchor = from == nodes.begin() ? nodes.end() : std::prev(from);
    compact(from);
    return anchor == nodes.end() ? nodes.begin() : std::next(anchor);
}

ExtentList::Node ExtentList::freeNode(Node node)
{
    return vacate(node, (*node)->getStart(), (*node)->getSize());
}

void ExtentList::freePlanned()
{
    // First every planned extent becomes free space where it lies; then each run that lost one is
    // compacted from its first freed node (or the free node before it), as freeNode would, so a
    // list of many planned extents is walked once rather than once per extent.
    std::unordered_set<const Extent*> freed;
    Node last = nodes.end();
    for (Node node = nodes.begin(); node != nodes.end(); ++node) {
        Extent* extent = *node;
        if (extent == nullptr || IsFree(extent) || !extent->planned)
            continue;
        const uint32_t start = extent->getStart();
        const uint32_t size = extent->getSize();
        delete extent;
        *node = newFree(start, size);
        (*node)->owner = this;
        freed.insert(*node);
        last = node;
    }
    if (freed.empty())
        return;
    layoutChanged();
    cursor = last;
    for (Node node = nodes.begin(); node != nodes.end();) {
        // The set is only compared by address. There is no step forward after a compaction, since
        // compactRun returns the node to go on from.
        if (freed.count(*node) == 0) {
            ++node;
            continue;
        }
        const Node from = node != nodes.begin() && IsFree(*std::prev(node)) ? std::prev(node) : node;
        node = compactRun(from);
    }
}

// Destroys the extent, so the caller's pointer is dead afterwards.
ExtentList::Node ExtentList::deallocate(Extent* extent)
{
    const Node node = findNode(extent);
    if (node == nodes.end())
        Fail("ExtentList::deallocate", __LINE__, Messages::VolInternalError,
             "logic_error: ExtentList::deallocate extent not found");
    return freeNode(node);
}

namespace {

// The free node whose run holds the sector, else the first free node after it.
ExtentList::Node FreeNodeAt(ExtentList& list, uint32_t sector)
{
    ExtentList::Node after = list.endNode();
    for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
        if (!IsFree(*node))
            continue;
        if ((*node)->getStart() <= sector && sector < EndOf(*node))
            return node;
        // Only the first later node is kept: with free runs 10 to 19 and 60 to 69, sector 50 gives
        // the run at 60.
        if (after == list.endNode() && (*node)->getStart() > sector)
            after = node;
    }
    return after;
}

} // namespace

// Returns false with the old layout restored when the extent can't be placed. Either way, the
// caller's nodes may no longer be valid.
bool ExtentList::moveOneExtent(Node node, Node target)
{
    layoutChanged();
    Extent* extent = *node;
    const std::vector<Saved> before = snapshot();
    // Read before vacate, which may delete the target node.
    const uint32_t targetStart = (*target)->getStart();
    *node = nullptr;
    extent->owner = nullptr;
    vacate(node, extent->getStart(), extent->getSize());
    // Vacating may merge the target with the freed space or slide extents over it, so the target
    // is found again by its sector.
    if (place(extent, FreeNodeAt(*this, targetStart), 0))
        return true;
    restore(before);
    return false;
}

// Moves the extent to an exact sector and pins it there; if it already starts there, it is only
// pinned.
void ExtentList::moveOneExtent(Extent* extent, uint32_t newStart)
{
    layoutChanged();
    if (extent->getStart() == newStart) {
        extent->setFixed(true);
        return;
    }
    const Node node = findNode(extent);
    if (node == nodes.end())
        Fail("ExtentList::moveOneExtent", __LINE__, Messages::VolInternalError,
             "logic_error: ExtentList::moveOneExtent extent not found");
    const std::vector<Saved> before = snapshot();
    const bool wasFixed = extent->isFixed();
    *node = nullptr;
    extent->owner = nullptr;
    vacate(node, extent->getStart(), extent->getSize());
    extent->setStart(newStart);
    extent->setFixed(true);
    if (placeFixed(extent))
        return;
    // The list keeps its extent: everything goes back to where it was, then the collision is
    // reported.
    extent->setFixed(wasFixed);
    restore(before);
    Fail("ExtentList::allocateFixed", __LINE__, Messages::VolInternalError, "runtime_error: fixed extent collision");
}

// Pins the extent at the first workable sector at or after zoneStart. Its own old sectors are
// already free when the search runs, so they count as room.
void ExtentList::moveOneExtentToZone(Extent* extent, uint32_t zoneStart)
{
    layoutChanged();
    if (extent->getStart() == zoneStart) {
        extent->setFixed(true);
        return;
    }
    const Node node = findNode(extent);
    if (node == nodes.end())
        Fail("ExtentList::moveOneExtentToZone", __LINE__, Messages::VolInternalError,
             "logic_error: ExtentList::moveOneExtent extent not found");
    const std::vector<Saved> before = snapshot();
    const bool wasFixed = extent->isFixed();
    *node = nullptr;
    extent->owner = nullptr;
    vacate(node, extent->getStart(), extent->getSize());

    uint64_t lastFixedEnd = 0;
    bool found = false;
    for (Node it = nodes.begin(); it != nodes.end(); ++it) {
        if (IsFree(*it)) {
            // Only the first free node that is large enough and ends after zoneStart is tried.
            if ((*it)->getSize() >= extent->getSize() && EndOf(*it) > zoneStart) {
                found = true;
                break;
            }
        } else if ((*it)->isFixed()) {
            lastFixedEnd = EndOf(*it);
        }
    }
    if (found) {
        // The start may lie before the free node, as movable extents can slide. With zoneStart
        // 100, a fixed extent ending at 120 and the free node at 150, the start is 120; had the
        // fixed one ended at 80, it would be 100.
        extent->setStart(uint32_t(std::max<uint64_t>(zoneStart, lastFixedEnd)));
        extent->setFixed(true);
        if (placeFixed(extent))
            return;
    }
    // Nothing at or after the sector holds it: the extent and the list go back as they were.
    extent->setFixed(wasFixed);
    restore(before);
    Fail("ExtentList::moveOneExtentToZone", __LINE__, Messages::VolNoCapacity, "runtime_error: insufficient space");
}

// Moves extents that start in low to high, high excluded, into free space between from and to,
// taking the highest first. Fixed extents and those larger than the current hole stay.
void ExtentList::moveExtents(uint32_t low, uint32_t high, uint32_t from, uint32_t to)
{
    layoutChanged();
    if (from == to || low == high)
        return;
    auto findHole = [&]() -> Node {
        // Each search begins at the front, not where the last placement left the cursor.
        cursor = nodes.begin();
        const Node hole = searchFreeSpace(1, from, 1);
        // For 100 to 200, a hole over 90 to 109 counts, but one ending at 100 or starting at 200
        // does not.
        if (hole == nodes.end() || (*hole)->getStart() >= to || EndOf(*hole) <= from)
            return nodes.end();
        return hole;
    };
    Node hole = findHole();
    if (hole == nodes.end())
        return;
    uint64_t room = (*hole)->getSize();
    Node node = std::prev(nodes.end());
    while (room > 0 && node != nodes.begin()) {
        Extent* extent = *node;
        const uint32_t start = extent->getStart();
        if (start >= high) {
            --node;
            continue;
        }
        if (start < low)
            break;
        if (!extent->isFixed() && !IsFree(extent) && extent->getSize() <= room) {
            // A refused move restores the list with new nodes, so the hole is looked up again
            // either way.
            moveOneExtent(node, hole);
            hole = findHole();
            if (hole == nodes.end())
                return;
            room = (*hole)->getSize();
            // Go on from what now lies before the moved extent's old place.
            node = std::prev(nodes.end());
            // Stopping strictly below the old start means an extent is not tried twice, so the
            // loop ends even when moves are refused.
            while (node != nodes.begin() && (*node)->getStart() >= start)
                --node;
            continue;
        }
        --node;
    }
    if (node != nodes.begin())
        compact(node);
}


} // namespace StreamFS
