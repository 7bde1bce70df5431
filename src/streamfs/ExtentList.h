// The allocator and writer of a volume's sectors. A list covers its space of `capacity` sectors
// completely with extents in address order, between a start anchor and an end anchor; unallocated
// sectors are free-space extents. Movable extents get space by next fit and slide when the list
// compacts; fixed extents keep their start and push movable ones out of their way. A list may be
// nested inside a zone (ExtentListExtent); its sector numbers stay absolute, its anchors follow
// the zone. Progress is counted on the outermost list; a cancel request on a list reaches every
// extent inside it.
#pragma once

#include "streamfs/Extent.h"
#include "streamfs/ReadAheadWindow.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class Tickler;
class rt_stream;

namespace StreamFS {

// A free run: start sector and length in bytes.
struct FreeRange
{
    uint32_t start = 0;
    uint64_t length = 0;
};

// Write flags of a list write.
namespace WriteFlags {
constexpr uint32_t Rewrite = 0x1;        // write again extents already written (verification)
constexpr uint32_t AllRealtime = 0x8;    // treat all data as real-time
constexpr uint32_t HostFileCopy = 0x10;  // plain copy into a host file
constexpr uint32_t AllOption3 = 0x20;    // write option 3 on for all data
constexpr uint32_t SkipUnreadable = 0x40; // go on past unreadable host files
} // namespace WriteFlags

class ExtentList
{
public:
    using Nodes = std::list<Extent*>;
    using Node = Nodes::iterator;

    // Depth-first walk over the extents of the list and of every zone inside it, in address
    // order; zones themselves are never yielded.
    class iterator
    {
    public:
        iterator() = default;
        Extent* operator*() const { return *node; }
        Extent* operator->() const { return *node; }
        iterator& operator++();
        iterator operator++(int) { return postIncrement(); }
        iterator& previous();
        iterator postIncrement();
        bool operator==(const iterator& other) const { return list == other.list && node == other.node; }
        bool operator!=(const iterator& other) const { return !(*this == other); }
        // The list that holds the current extent.
        ExtentList* getList() const { return list; }

    private:
        friend class ExtentList;
        iterator(Node node, ExtentList* list, ExtentList* top) : node(node), list(list), top(top) {}
        void descendForward();
        void descendBackward();

        Node node{};
        ExtentList* list = nullptr;
        ExtentList* top = nullptr;
        std::vector<std::pair<Node, ExtentList*>> parents;
    };

    ExtentList(uint32_t capacity, uint32_t bytesPerSector);
    ExtentList(const ExtentList&) = delete;
    ExtentList& operator=(const ExtentList&) = delete;
    virtual ~ExtentList();

    // Puts a movable extent into a free node at or after the minimum start; false when the node
    // is the end or the extent does not fit there.
    virtual bool place(Extent* extent, Node freeNode, uint32_t minimumStart);
    // Puts an extent at its own (absolute) start; on a collision with a fixed extent reports it.
    virtual bool placeFixed(Extent* extent, Extent** collider = nullptr);

    void reset();
    // Takes out every extent an entry still lists (a client's file placed at its block) and leaves
    // its sectors free; the caller places them again. A reset frees all the list holds, and these
    // are not the list's to free.
    std::vector<Extent*> takeHeldExtents();
    // Non-throwing allocation; on failure the caller still owns the extent.
    bool tryAllocate(Extent* extent, uint32_t minimumStart, Extent** collider = nullptr);
    bool allocate(Extent* extent, uint32_t minimumStart);
    bool allocateFixed(Extent* extent);
    // Puts `replacement` where `placed` lies and deletes `placed`: same start and size, so nothing
    // else moves (freeing first would let the movable extents behind slide into the sectors).
    void swapInPlace(Extent* placed, Extent* replacement);
    // Whether a fixed extent laid at [start, start + sectors) would fit, pushing the movable
    // extents in its way behind it, as a placement does; when not, `collider` names what stood in
    // the way (null when no room was left at all). The list stays as it was.
    bool fixedPlacementFits(uint32_t start, uint32_t sectors, Extent** collider);
    Node findFreeSpace(uint32_t sectors, uint32_t minimumStart);
    // Next fit from the cursor; end() of the nodes when nothing fits.
    Node searchFreeSpace(uint32_t sectors, uint32_t minimumStart, uint32_t alignment);
    // Slides the movable extents from the node on down, up to the next fixed extent.
    void compact(Node node);
    void repack(Extent* extent);
    void resize(Extent* extent, uint32_t newSize);
    // Grows or shrinks the space at its end.
    void resizeList(uint32_t newCapacity);
    Node freeNode(Node node);
    // Frees every planned extent of this list (not of lists inside it), with the same result as
    // freeing them one by one with freeNode, but compacting each run of movable extents once.
    void freePlanned();
    Node deallocate(Extent* extent);
    // False when the extent stays where it was; the list's nodes are then rebuilt, so node
    // positions the caller holds are no longer valid.
    bool moveOneExtent(Node node, Node target);
    void moveOneExtent(Extent* extent, uint32_t newStart);
    // Fixes the extent at the first place at or after the sector that holds it.
    void moveOneExtentToZone(Extent* extent, uint32_t zoneStart);
    // Fills the first free hole of [from, to) with movable extents that start in [low, high).
    void moveExtents(uint32_t low, uint32_t high, uint32_t from, uint32_t to);
    std::vector<FreeRange> collectFreeRanges(uint32_t minimumSectors, uint32_t alignment, uint32_t lowestStart,
                                             bool nested);
    uint32_t countFreeSectorsFrom(uint32_t sector);
    void freezeSizes(bool frozen);
    void rewind();
    uint32_t getZoneStart() const;
    void relayout();
    // Moves every extent of the list by the same number of sectors, as its zone moved; the layout
    // inside the zone stays exactly as it was.
    void shiftBy(int64_t sectors);
    void advanceProgress(uint32_t sectors);
    // Writes the extents starting in [from, to) in address order. Extents of 2048-byte sectors go
    // to the stream, all others to the stream beneath it when it is a filter stream.
    void writeFromTo(rt_stream& stream, uint32_t writeFlags, Tickler* progress, uint32_t from, uint32_t to);
    std::ostream& dump(std::ostream& out) const;

    iterator begin();
    iterator end();

    const Nodes& getNodes() const { return nodes; }
    // Changes with every change of the layout except a placement into a free node, which only
    // narrows that node and erases none; no two lists ever share a value. A node kept beside the
    // value stays valid, and the free space in front of it no larger, while the value is the same.
    uint64_t getLayoutGeneration() const { return layoutGeneration; }
    Node firstNode() { return nodes.begin(); }
    Node endNode() { return nodes.end(); }
    uint32_t getCapacity() const { return capacity; }
    uint64_t getBytesPerSector() const { return bytesPerSector; }
    ExtentListExtent* getOwnerExtent() const { return ownerExtent; }
    void setOwnerExtent(ExtentListExtent* zone) { ownerExtent = zone; }
    Node getCursor() const { return cursor; }

    // Number of the first file error met while writing (0: none); cleared by a write from sector 0.
    uint32_t firstError = 0;
    // Sectors a deleted file keeps for the last flushed image that the volume's current plan laid
    // its own extents over (start, count; in address order): until that plan is written the
    // medium's image still lists the file there. A plan after it takes them among the sectors it
    // releases; a rebuild that drops the plan keeps them again as the file's.
    std::vector<std::pair<uint32_t, uint32_t>> keptUnderPlan;
    // From the start of a plan until one is written: the structures of the image the medium holds
    // (start, count; in address order), over which that plan and those after it may lay their own
    // extents. What such a plan lays elsewhere on recorded sectors lies on the image's free space.
    bool planUnwritten = false;
    std::vector<std::pair<uint32_t, uint32_t>> imageStructures;
    // Whether a write pass ran since kept sectors a write passed over were last let go: without
    // one there are none, and the list need not be walked for them.
    bool writtenPadsPending = true;
    // Progress of a write, counted on the outermost list.
    uint32_t totalSectors = 0;
    uint32_t doneSectors = 0;
    // Cancel request, set from outside while a write runs and polled before each extent.
    std::atomic<bool> canceled{false};
    // How far writeFromTo reads small host files ahead of the extent it writes.
    ReadAheadWindow readAheadWindow;

protected:
    Node insertBefore(Node node, Extent* extent);
    void layoutChanged();
    void fixStart(Node node);
    void setFreeSize(Node node, int64_t sectors);
    Node findFreeFrom(uint32_t sectors, Node node);
    Node findNode(const Extent* extent);
    Node vacate(Node node, uint32_t start, uint32_t size);
    // compact's walk; answers the fixed node it stopped at.
    Node compactRun(Node node);
    void replaceNodeExtent(Node node, Extent* extent);
    void setStreamOptions(rt_stream* mediaBase, const Extent& extent, uint32_t writeFlags);
    FreeSpaceExtent* newFree(uint32_t start, uint32_t size) const;
    ExtentList& outermost();
    // Next fit that asks the extent's own start rule where it would land in each free node, so
    // that alignment and pre-pad are both accounted for.
    Node searchPlacement(Extent& extent, uint32_t minimumStart);
    // Where the movable extents from the node on would collide with the next fixed extent if they
    // slid to start at the position; end() when they fit in front of it.
    Node pushedPastFixed(Node node, uint64_t position);
    // The order and places of a list's extents, to undo a move that could not complete.
    struct Saved
    {
        Extent* extent; // null for free space
        uint32_t start;
        uint32_t size;
    };
    std::vector<Saved> snapshot() const;
    void restore(const std::vector<Saved>& saved);
    // Joins the free extents that directly follow a free node into it.
    void mergeFree(Node node);

    uint32_t capacity = 0;
    uint64_t bytesPerSector = 2048;
    uint64_t layoutGeneration = 0;
    Nodes nodes;
    ExtentListExtent* ownerExtent = nullptr;
    Node cursor{};
    Tickler* progress = nullptr;
    bool realtimeOn = false;
    bool option3On = false;

public:
    // File content extents: copies the top-level file extents into files of the same paths under
    // a host folder (zones are not visited).
    void writeToFolder(const std::string& folder, Tickler* progress);
};

// A list that does no layout: extents are appended in the order they come and keep their starts.
class SimpleExtentList : public ExtentList
{
public:
    using ExtentList::ExtentList;
    bool place(Extent* extent, Node freeNode, uint32_t minimumStart) override;
    bool placeFixed(Extent* extent, Extent** collider = nullptr) override;
    bool add(Extent* extent, Extent** collider = nullptr);
};

} // namespace StreamFS
