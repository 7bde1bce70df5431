// A run of consecutive sectors of a volume together with what goes into them. Every sector of a
// volume being planned or written belongs to exactly one extent of an ExtentList, which owns the
// extent, keeps it in address order, places it and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

class rt_stream;

namespace StreamFS {

class ExtentList;

class Extent
{
public:
    Extent(uint32_t start = 0, uint32_t size = 0, uint64_t bytesPerSector = 2048);
    Extent(const Extent&) = delete;
    Extent& operator=(const Extent&) = delete;
    virtual ~Extent();

    virtual uint32_t getSize() const;
    virtual uint32_t getStart() const;
    virtual std::string describe() const = 0;
    virtual bool isFixed() const;
    virtual void setFixed(bool value);
    // Only unallocated space of a list answers true; dead space does not.
    virtual bool isFreeSpace() const;
    // Real-time content switches the media stream's real-time write option on.
    virtual bool isRealtime() const;
    virtual bool isSkipWrite() const;
    virtual void setSkipWrite(bool value);
    // Adds the size to the counter and returns the size.
    virtual uint32_t advance(uint32_t& counter) const;
    // True when the list that holds the extent, or any list enclosing it, was asked to cancel.
    virtual bool isCanceled() const;
    // In a list the list resizes the extent and moves what follows; alone it just takes the size.
    virtual void resize(uint32_t sectors);
    // Writes exactly getSize() x bytesPerSector bytes at the stream's write position, or moves the
    // write position by that much.
    virtual void write(rt_stream& out, uint32_t writeFlags) = 0;
    virtual std::ostream& dump(std::ostream& out) const;
    // The part from the given sector on as a new extent; null for kinds that cannot split.
    virtual Extent* splitAt(uint32_t sectors);
    virtual void setStart(uint32_t sector);
    virtual void writeZeroes(rt_stream& out, uint32_t writeFlags);
    virtual void setSize(uint32_t sectors);

    // Entries that use the extent. An extent two entries share is released with its last user.
    void addUser() { ++users; }
    // Returns the users left.
    uint32_t releaseUser() { return users > 0 ? --users : 0; }
    uint32_t getUserCount() const { return users; }
    bool isShared() const { return users > 1; }

    // Laid out so that the flags and a derived extent's first members fill the tail.
    uint32_t start = 0;
    uint32_t size = 0;
    uint64_t bytesPerSector = 2048;
    // The list that holds the extent; set by the list on insertion.
    ExtentList* owner = nullptr;

private:
    uint32_t users = 0;

public:
    // Kept at its start by compaction and repacking; a movable extent may slide.
    bool fixed = false;
    // Made while planning metadata: never written with the real-time option, released by a rebuild.
    bool planned = false;
    // Free and dead space: written by skipping when true, as zeros when false.
    bool skipWrite = false;
    // Written in the second pass of a list write.
    bool deferred = false;
    // Placed by an area reservation of the volume.
    bool reservedArea = false;
    // Laid by a client over sectors kept for the last flushed image: let go of before a flush
    // wrote it, they are kept again.
    bool overKept = false;
};

// Written as zero bytes.
class ZeroesExtent : public Extent
{
public:
    ZeroesExtent(uint32_t start = 0, uint32_t size = 0, uint64_t bytesPerSector = 2048, bool realtime = false);
    std::string describe() const override;
    bool isRealtime() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    virtual void setRealtime(bool value);

    bool realtime = false;
};

// Written by moving the write position; nothing is written and no progress is counted.
class PadExtent : public Extent
{
public:
    using Extent::Extent;
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
};

// A zero-size fixed marker. Its stored start is relative to the zone that holds its list, so it
// follows the zone when the zone moves.
class AnchorExtent : public Extent
{
public:
    explicit AnchorExtent(uint32_t start = 0);
    uint32_t getStart() const override;
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    void setStart(uint32_t sector) override;
};

// Unallocated space of a list.
class FreeSpaceExtent : public PadExtent
{
public:
    FreeSpaceExtent(uint32_t start = 0, uint32_t size = 0, uint64_t bytesPerSector = 2048, bool skipWrite = true);
    std::string describe() const override;
    bool isFreeSpace() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
};

// Written like free space but never handed out by allocation.
class DeadSpaceExtent : public FreeSpaceExtent
{
public:
    using FreeSpaceExtent::FreeSpaceExtent;
    std::string describe() const override;
    bool isFreeSpace() const override;
};

// An extent whose size follows from its content, starting at a multiple of its alignment.
class ContentExtent : public Extent
{
public:
    uint32_t getSize() const override;
    std::string describe() const override;
    void setStart(uint32_t sector) override;

    virtual uint32_t getAlignment() const;
    // A new alignment makes the owner list compact from this extent so that it takes effect.
    virtual void setAlignment(uint32_t value);
    virtual uint32_t computeSize() const = 0;

    // When frozen, getSize answers the size cached at freezing time.
    bool sizeFrozen = false;
    uint32_t frozenSize = 0;

protected:
    ContentExtent(uint32_t start = 0, uint64_t bytesPerSector = 2048, uint32_t alignment = 1);

    uint32_t alignment = 1;
};

// Content of exactly one sector (volume descriptors).
class SectorExtent : public ContentExtent
{
public:
    uint32_t computeSize() const override;

protected:
    using ContentExtent::ContentExtent;
};

// A zone: its content is an inner list of its own, whose anchors are relative to the zone's start.
// The list write visits the inner extents instead of the zone itself.
class ExtentListExtent : public ContentExtent
{
public:
    // Movable zone of that many sectors.
    explicit ExtentListExtent(uint32_t capacity);
    // Fixed zone laid out at the start.
    ExtentListExtent(uint32_t capacity, uint32_t start);
    ~ExtentListExtent() override;

    uint32_t getSize() const override;
    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    std::ostream& dump(std::ostream& out) const override;
    void setStart(uint32_t sector) override;
    void setSize(uint32_t sectors) override;
    uint32_t computeSize() const override;
    virtual void writeUnflagged(rt_stream& out);
    // Moves the zone to the sector with its content exactly as laid out (no start rule applied to
    // the content, which keeps its places relative to the zone).
    void shiftTo(uint32_t sector);

    ExtentList& getInnerList() const { return *innerList; }

private:
    std::unique_ptr<ExtentList> innerList;
};

} // namespace StreamFS
