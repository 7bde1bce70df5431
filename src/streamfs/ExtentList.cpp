#include "streamfs/ExtentList.h"

#include "streamfs/ExtentListInternal.h"

#include <algorithm>
#include <atomic>

namespace StreamFS {

using namespace ExtentListDetail;

void ExtentList::layoutChanged()
{
    static std::atomic<uint64_t> generations{0};
    layoutGeneration = ++generations;
}

ExtentList::ExtentList(uint32_t capacity, uint32_t bytesPerSector)
    : capacity(capacity), bytesPerSector(bytesPerSector), cursor(nodes.end())
{
    reset();
}

ExtentList::~ExtentList()
{
    for (Extent* extent : nodes)
        delete extent;
}

FreeSpaceExtent* ExtentList::newFree(uint32_t start, uint32_t size) const
{
    return new FreeSpaceExtent(start, size, bytesPerSector, true);
}

void ExtentList::reset()
{
    layoutChanged();
    for (Extent* extent : nodes)
        delete extent;
    nodes.clear();
    insertBefore(nodes.end(), new AnchorExtent(0));
    cursor = insertBefore(nodes.end(), newFree(0, capacity));
    insertBefore(nodes.end(), new AnchorExtent(capacity));
    relayout();
}

std::vector<Extent*> ExtentList::takeHeldExtents()
{
    layoutChanged();
    std::vector<Extent*> held;
    for (Extent*& extent : nodes) {
        if (extent == nullptr || extent->planned || extent->getUserCount() == 0 || IsFree(extent))
            continue;
        held.push_back(extent);
        extent->owner = nullptr;
        extent = newFree(extent->getStart(), extent->getSize());
        extent->owner = this;
    }
    return held;
}

ExtentList::Node ExtentList::insertBefore(Node node, Extent* extent)
{
    extent->owner = this;
    return nodes.insert(node, extent);
}

void ExtentList::replaceNodeExtent(Node node, Extent* extent)
{
    delete *node;
    *node = extent;
    if (extent != nullptr)
        extent->owner = this;
}

void ExtentList::swapInPlace(Extent* placed, Extent* replacement)
{
    const Node node = findNode(placed);
    if (node == nodes.end() || replacement->getStart() != placed->getStart() ||
        replacement->getSize() != placed->getSize())
        Fail("ExtentList::swapInPlace", __LINE__, Messages::VolInternalError,
             "logic_error: the replacement does not take the placed extent's sectors");
    layoutChanged();
    replaceNodeExtent(node, replacement);
}

ExtentList::Node ExtentList::findNode(const Extent* extent)
{
    return std::find(nodes.begin(), nodes.end(), extent);
}

void ExtentList::fixStart(Node node)
{
    if (node == nodes.end() || node == nodes.begin())
        return;
    const Node before = std::prev(node);
    const uint64_t previousEnd = EndOf(*before);
    (*node)->setStart(uint32_t(previousEnd));
    const uint64_t start = (*node)->getStart();
    if (start <= previousEnd)
        return;
    const uint32_t gap = uint32_t(start - previousEnd);
    if (IsFree(*before))
        (*before)->setSize((*before)->getSize() + gap);
    else
        insertBefore(node, newFree(uint32_t(previousEnd), gap));
}

void ExtentList::setFreeSize(Node node, int64_t sectors)
{
    layoutChanged();
    if (sectors < 0)
        sectors = 0;
    Node at = node;
    if (node != nodes.end() && IsFree(*node)) {
        if (sectors == 0) {
            const Node next = std::next(node);
            if (cursor == node)
                cursor = next;
            delete *node;
            nodes.erase(node);
            at = next;
            cursor = next;
        } else {
            (*node)->setSize(uint32_t(sectors));
            cursor = node;
        }
    } else if (sectors > 0) {
        at = insertBefore(node, newFree(0, uint32_t(sectors)));
        cursor = at;
    }
    if (at != nodes.end() && !(*at)->isFixed())
        fixStart(at);
}

ExtentList::Node ExtentList::findFreeFrom(uint32_t sectors, Node node)
{
    for (; node != nodes.end(); ++node) {
        if ((*node)->isFixed())
            return node;
        if (IsFree(*node) && (*node)->getSize() >= sectors)
            return node;
    }
    return nodes.end();
}

ExtentList::Node ExtentList::searchFreeSpace(uint32_t sectors, uint32_t minimumStart, uint32_t alignment)
{
    if (nodes.empty())
        return nodes.end();
    if (cursor == nodes.end())
        cursor = nodes.begin();
    Node node = cursor;
    do {
        if (IsFree(*node)) {
            const uint64_t start = (*node)->getStart();
            const uint64_t end = EndOf(*node);
            uint64_t candidate = std::max<uint64_t>(minimumStart, start);
            if (alignment > 1)
                candidate = (candidate + alignment - 1) / alignment * alignment;
            if (end > candidate && end - candidate >= sectors)
                return node;
        }
        if (++node == nodes.end())
            node = nodes.begin();
    } while (node != cursor);
    return nodes.end();
}

ExtentList::Node ExtentList::searchPlacement(Extent& extent, uint32_t minimumStart)
{
    if (nodes.empty())
        return nodes.end();
    if (cursor == nodes.end())
        cursor = nodes.begin();
    // Probing moves the extent; a miss must leave it where its owner put it.
    struct Restore
    {
        Extent& e;
        uint32_t start;
        ~Restore() { RestoreStart(&e, start); }
    } restore{extent, extent.start};
    Node node = cursor;
    do {
        if (IsFree(*node)) {
            const uint64_t start = (*node)->getStart();
            const uint64_t end = EndOf(*node);
            const uint32_t candidate = uint32_t(std::max<uint64_t>(minimumStart, start));
            if (candidate < end) {
                extent.setStart(candidate);
                const uint64_t landed = extent.getStart();
                if (landed >= candidate && landed < end && end - landed >= extent.getSize())
                    return node;
            }
        }
        if (++node == nodes.end())
            node = nodes.begin();
    } while (node != cursor);
    return nodes.end();
}

bool ExtentList::tryAllocate(Extent* extent, uint32_t minimumStart, Extent** collider)
{
    if (collider != nullptr)
        *collider = nullptr;
    if (extent->isFixed())
        return placeFixed(extent, collider);
    return place(extent, searchPlacement(*extent, minimumStart), minimumStart);
}

bool ExtentList::allocate(Extent* extent, uint32_t minimumStart)
{
    if (!tryAllocate(extent, minimumStart))
        Fail("ExtentList::allocate", __LINE__, Messages::VolNoCapacity, "runtime_error: insufficient space");
    return true;
}

bool ExtentList::allocateFixed(Extent* extent)
{
    if (!placeFixed(extent))
        Fail("ExtentList::allocateFixed", __LINE__, Messages::VolInternalError,
             "runtime_error: fixed extent collision");
    return true;
}

ExtentList::Node ExtentList::findFreeSpace(uint32_t sectors, uint32_t minimumStart)
{
    const Node node = searchFreeSpace(sectors, minimumStart, 1);
    if (node == nodes.end())
        Fail("ExtentList::findFreeSpace", __LINE__, Messages::VolNoCapacity,
             "logic_error: ExtentList no contiguous extent");
    return node;
}

bool ExtentList::place(Extent* extent, Node freeNode, uint32_t minimumStart)
{
    if (freeNode == nodes.end() || !IsFree(*freeNode))
        return false;
    const uint64_t freeStart = (*freeNode)->getStart();
    const uint64_t freeEnd = EndOf(*freeNode);
    const uint32_t candidate = uint32_t(std::max<uint64_t>(freeStart, minimumStart));
    extent->owner = nullptr;
    extent->setStart(candidate);
    const uint64_t landed = extent->getStart();
    // The start rule may round up or add a pre-pad; the whole run must still fit the free node.
    if (landed < freeStart || landed + extent->getSize() > freeEnd)
        return false;

    // A run taken from the start of the free node takes the node itself: no node is erased, so
    // positions others keep beside the layout generation stay valid.
    const bool freeKept = candidate > freeStart;
    Node placed = freeNode;
    if (freeKept) {
        placed = insertBefore(std::next(freeNode), extent);
        (*freeNode)->setSize(uint32_t(candidate - freeStart));
    } else {
        replaceNodeExtent(freeNode, extent);
    }
    // Skipped sectors in front of the extent may join a free node before this one.
    if (landed != candidate)
        layoutChanged();
    // The predecessor now ends at the candidate, so the start rule lands where it did above and
    // the skipped sectors become free space in front of the extent.
    fixStart(placed);
    const uint64_t end = EndOf(extent);
    if (freeEnd > end)
        insertBefore(std::next(placed), newFree(uint32_t(end), uint32_t(freeEnd - end)));
    cursor = freeKept ? freeNode : placed;
    return true;
}

bool ExtentList::placeFixed(Extent* extent, Extent** collider)
{
    layoutChanged();
    if (collider != nullptr)
        *collider = nullptr;
    if (nodes.empty())
        return false;
    const uint32_t start = extent->getStart();
    if (cursor == nodes.end() || (*cursor)->getStart() > start)
        cursor = nodes.begin();

    // Find the node whose run holds the start; a start that no run holds lies beyond the space.
    Node holder = nodes.end();
    Node node = cursor;
    for (size_t steps = 0; steps <= nodes.size() * 2 + 2; ++steps) {
        const uint32_t s = (*node)->getStart();
        if (s <= start && uint64_t(start) < EndOf(*node)) {
            holder = node;
            break;
        }
        Node next = std::next(node);
        if (next == nodes.end() || (*next)->getStart() > start)
            next = nodes.begin();
        if (next == cursor)
            break;
        node = next;
    }
    if (holder == nodes.end())
        return false;

    // A start inside a zone belongs to the zone's own list.
    if (auto* zone = dynamic_cast<ExtentListExtent*>(*holder))
        return zone->getInnerList().placeFixed(extent, collider);

    if (dynamic_cast<AnchorExtent*>(extent) != nullptr) {
        if (holder != nodes.begin()) {
            const Extent* before = *std::prev(holder);
            if (before->isFixed() && before->getStart() == start) {
                delete extent;
                return true;
            }
        }
    }

    Node split = nodes.end();
    if (IsFree(*holder) && (*holder)->getStart() < start) {
        const uint64_t end = EndOf(*holder);
        (*holder)->setSize(start - (*holder)->getStart());
        const Node rest = insertBefore(std::next(holder), newFree(start, uint32_t(end - start)));
        compact(rest);
        split = holder;
        holder = std::next(holder);
    }
    // A refusal after a split leaves the free space whole again, so that the two halves do not
    // stand in the way of a later allocation that needs them together.
    auto refuse = [&](Node wall) {
        if (wall != nodes.end() && collider != nullptr)
            *collider = *wall;
        if (split != nodes.end())
            mergeFree(split);
        return false;
    };

    const uint64_t previousEnd = holder == nodes.begin() ? start : EndOf(*std::prev(holder));
    const uint32_t inFront = start > previousEnd ? uint32_t(start - previousEnd) : 0;
    // Where the free space in front reaches past the new extent's end (the extent behind keeps
    // a later start by its start rule), the new extent takes only free space: nothing behind it
    // moves, and no room behind is needed.
    const bool withinFree = holder != nodes.begin() && IsFree(*std::prev(holder)) &&
                            (*std::prev(holder))->getStart() <= start &&
                            uint64_t(start) + extent->getSize() <= previousEnd;
    // The movable extents from the holder on move behind the new one, so the room they need is
    // its size plus the part of them that lay in front of its start.
    const Node room = withinFree ? nodes.end() : findFreeFrom(extent->getSize() + inFront, holder);
    if (!withinFree && (room == nodes.end() || !IsFree(*room)))
        return refuse(room);
    const Node wall = pushedPastFixed(holder, uint64_t(start) + extent->getSize());
    if (wall != nodes.end())
        return refuse(wall);

    extent->owner = nullptr;
    if (dynamic_cast<AnchorExtent*>(extent) != nullptr)
        extent->setStart(start - getZoneStart());
    // The compaction after a split may have grown the free space in front past the start (the
    // extent that slid rounded its start up); that part now lies under the new extent.
    if (holder != nodes.begin() && previousEnd > start) {
        const Node before = std::prev(holder);
        if (IsFree(*before)) {
            if ((*before)->getStart() < start) {
                (*before)->setSize(start - (*before)->getStart());
            } else {
                if (cursor == before)
                    cursor = holder;
                delete *before;
                nodes.erase(before);
            }
        }
    }
    const Node placed = insertBefore(holder, extent);
    if (inFront > 0) {
        const Node before = std::prev(placed);
        if (before != nodes.begin() && IsFree(*before))
            (*before)->setSize((*before)->getSize() + inFront);
        else
            insertBefore(placed, newFree(uint32_t(previousEnd), inFront));
    }
    const uint32_t taken = inFront + extent->getSize();
    if (withinFree) {
        // The free space behind the new extent, up to the extent that kept its start.
        if (uint64_t(start) + extent->getSize() < previousEnd)
            insertBefore(std::next(placed),
                         newFree(start + extent->getSize(), uint32_t(previousEnd - start - extent->getSize())));
    } else if ((*room)->getSize() > taken) {
        (*room)->setSize((*room)->getSize() - taken);
    } else {
        if (cursor == room)
            cursor = std::next(room);
        delete *room;
        nodes.erase(room);
    }
    compact(std::next(placed));
    cursor = std::next(placed);
    return true;
}

void ExtentList::mergeFree(Node node)
{
    layoutChanged();
    if (node == nodes.end() || !IsFree(*node))
        return;
    for (Node next = std::next(node); next != nodes.end() && IsFree(*next); next = std::next(node)) {
        (*node)->setSize((*node)->getSize() + (*next)->getSize());
        if (cursor == next)
            cursor = node;
        delete *next;
        nodes.erase(next);
    }
}

ExtentList::Node ExtentList::pushedPastFixed(Node node, uint64_t position)
{
    // The start rules of the extents that would slide may round up, so the free space alone does
    // not tell whether they still end before the next fixed extent: their starts are probed.
    for (; node != nodes.end(); ++node) {
        Extent* extent = *node;
        if (IsFree(extent))
            continue;
        if (extent->isFixed())
            return position > extent->getStart() ? node : nodes.end();
        const uint32_t was = extent->start;
        extent->setStart(uint32_t(position));
        position = uint64_t(extent->getStart()) + extent->getSize();
        RestoreStart(extent, was);
    }
    return nodes.end();
}

void ExtentList::compact(Node node)
{
    compactRun(node);
}

ExtentList::Node ExtentList::compactRun(Node node)
{
    layoutChanged();
    if (node == nodes.end())
        Fail("ExtentList::compact", __LINE__, Messages::VolInternalError, "logic_error: fell off end of list");
    uint64_t position = node == nodes.begin() ? (*node)->getStart() : EndOf(*std::prev(node));
    while (node != nodes.end()) {
        if (IsFree(*node)) {
            const Node next = std::next(node);
            if (cursor == node)
                cursor = next;
            delete *node;
            nodes.erase(node);
            node = next;
        } else if (!(*node)->isFixed()) {
            fixStart(node);
            position = EndOf(*node);
            ++node;
        } else {
            setFreeSize(node, int64_t((*node)->getStart()) - int64_t(position));
            return node;
        }
    }
    Fail("ExtentList::compact", __LINE__, Messages::VolInternalError, "logic_error: fell off end of list");
}

} // namespace StreamFS
