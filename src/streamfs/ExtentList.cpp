#include "streamfs/ExtentList.h"

#include "api/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"

#include <algorithm>

namespace StreamFS {

namespace {

[[noreturn]] void Fail(const char* method, int32_t line, const TovinText& message, const std::string& detail)
{
    ThrowExceptionFrom(method, "ExtentList", line, TovinException(message), detail);
}

uint64_t EndOf(const Extent* extent)
{
    return uint64_t(extent->getStart()) + extent->getSize();
}

bool IsFree(const Extent* extent)
{
    return extent != nullptr && extent->isFreeSpace();
}

} // namespace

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
    for (Extent* extent : nodes)
        delete extent;
    nodes.clear();
    insertBefore(nodes.end(), new AnchorExtent(0));
    cursor = insertBefore(nodes.end(), newFree(0, capacity));
    insertBefore(nodes.end(), new AnchorExtent(capacity));
    relayout();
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
        ~Restore() { e.start = start; }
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

    const Node placed = insertBefore(std::next(freeNode), extent);
    bool freeKept = candidate > freeStart;
    if (freeKept) {
        (*freeNode)->setSize(uint32_t(candidate - freeStart));
    } else {
        if (cursor == freeNode)
            cursor = placed;
        delete *freeNode;
        nodes.erase(freeNode);
    }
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
    // The movable extents from the holder on move behind the new one, so the room they need is
    // its size plus the part of them that lay in front of its start.
    const Node room = findFreeFrom(extent->getSize() + inFront, holder);
    if (room == nodes.end() || !IsFree(*room))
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
    if ((*room)->getSize() > taken) {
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

std::vector<ExtentList::Saved> ExtentList::snapshot() const
{
    std::vector<Saved> saved;
    saved.reserve(nodes.size());
    for (const Extent* extent : nodes) {
        if (IsFree(extent))
            saved.push_back({nullptr, extent->getStart(), extent->getSize()});
        else
            saved.push_back({const_cast<Extent*>(extent), extent->start, extent->getSize()});
    }
    return saved;
}

void ExtentList::restore(const std::vector<Saved>& saved)
{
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
        if (dynamic_cast<ExtentListExtent*>(s.extent) != nullptr)
            s.extent->setStart(s.start);
        else
            s.extent->start = s.start;
    }
    cursor = nodes.begin();
}

void ExtentList::mergeFree(Node node)
{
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
        if (dynamic_cast<ExtentListExtent*>(extent) != nullptr)
            extent->setStart(was);
        else
            extent->start = was;
    }
    return nodes.end();
}

void ExtentList::compact(Node node)
{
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
            return;
        }
    }
    Fail("ExtentList::compact", __LINE__, Messages::VolInternalError, "logic_error: fell off end of list");
}

void ExtentList::repack(Extent* extent)
{
    const Node node = findNode(extent);
    if (node != nodes.end())
        compact(node);
}

void ExtentList::resize(Extent* extent, uint32_t newSize)
{
    const int64_t delta = int64_t(newSize) - int64_t(extent->getSize());
    if (delta == 0)
        return;
    const Node node = findNode(extent);
    if (node == nodes.end())
        Fail("ExtentList::resize", __LINE__, Messages::VolInternalError,
             "logic_error: ExtentList::resize extent not found");
    if (delta > 0) {
        const Node room = findFreeFrom(uint32_t(delta), std::next(node));
        if (room == nodes.end() || !IsFree(*room) || (*room)->getSize() < delta ||
            pushedPastFixed(std::next(node), uint64_t(extent->getStart()) + newSize) != nodes.end())
            Fail("ExtentList::resize", __LINE__, Messages::VolInternalError,
                 "runtime_error: ExtentList::resize can not expand extent. No free space available");
        extent->setSize(newSize);
        if ((*room)->getSize() > delta) {
            (*room)->setSize(uint32_t((*room)->getSize() - delta));
        } else {
            if (cursor == room)
                cursor = std::next(room);
            delete *room;
            nodes.erase(room);
        }
    } else {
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
    const int64_t delta = int64_t(newCapacity) - int64_t(capacity);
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
    const int64_t grown = int64_t((*last)->getSize()) + delta;
    if (grown < 0)
        Fail("ExtentList::resizeList", __LINE__, Messages::VolNoCapacity, "");
    const Node before = std::prev(last);
    setFreeSize(last, grown);
    capacity = newCapacity;
    for (Node node = std::next(before); node != nodes.end(); ++node)
        fixStart(node);
}

ExtentList::Node ExtentList::vacate(Node node, uint32_t start, uint32_t size)
{
    if (*node != nullptr)
        delete *node;
    *node = newFree(start, size);
    (*node)->owner = this;
    cursor = node;
    const Node from = node != nodes.begin() && IsFree(*std::prev(node)) ? std::prev(node) : node;
    const Node anchor = from == nodes.begin() ? nodes.end() : std::prev(from);
    compact(from);
    return anchor == nodes.end() ? nodes.begin() : std::next(anchor);
}

ExtentList::Node ExtentList::freeNode(Node node)
{
    return vacate(node, (*node)->getStart(), (*node)->getSize());
}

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
        if (after == list.endNode() && (*node)->getStart() > sector)
            after = node;
    }
    return after;
}

} // namespace

bool ExtentList::moveOneExtent(Node node, Node target)
{
    Extent* extent = *node;
    const std::vector<Saved> before = snapshot();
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

void ExtentList::moveOneExtent(Extent* extent, uint32_t newStart)
{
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

void ExtentList::moveOneExtentToZone(Extent* extent, uint32_t zoneStart)
{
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
            if ((*it)->getSize() >= extent->getSize() && EndOf(*it) > zoneStart) {
                found = true;
                break;
            }
        } else if ((*it)->isFixed()) {
            lastFixedEnd = EndOf(*it);
        }
    }
    if (found) {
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

void ExtentList::moveExtents(uint32_t low, uint32_t high, uint32_t from, uint32_t to)
{
    if (from == to || low == high)
        return;
    auto findHole = [&]() -> Node {
        cursor = nodes.begin();
        const Node hole = searchFreeSpace(1, from, 1);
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
            while (node != nodes.begin() && (*node)->getStart() >= start)
                --node;
            continue;
        }
        --node;
    }
    if (node != nodes.begin())
        compact(node);
}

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
    for (Extent* extent : nodes) {
        auto* content = dynamic_cast<ContentExtent*>(extent);
        if (content == nullptr)
            continue;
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
    if (nodes.empty())
        return;
    for (Node node = std::next(nodes.begin()); node != nodes.end(); ++node)
        fixStart(node);
}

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
    for (;;) {
        if (node == list->nodes.end()) {
            if (parents.empty())
                return;
            node = parents.back().first;
            list = parents.back().second;
            parents.pop_back();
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
    return add(extent);
}

bool SimpleExtentList::placeFixed(Extent* extent, Extent** collider)
{
    return add(extent, collider);
}

bool SimpleExtentList::add(Extent* extent, Extent** collider)
{
    if (collider != nullptr)
        *collider = nullptr;
    if (nodes.size() < 2)
        return false;
    const uint32_t start = extent->getStart();
    insertBefore(std::prev(nodes.end(), 2), extent);
    extent->start = start;
    return true;
}

} // namespace StreamFS
