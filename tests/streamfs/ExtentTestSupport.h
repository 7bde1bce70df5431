#pragma once

// Helpers of the extent and extent-list tests: a content extent of any size (with the alignment
// and pre-pad rules a file's data extent has), a layout printer and the list invariant check.

#include "streamfs/ExtentList.h"
#include "streamfs/SourceSectorInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace StreamFS::Testing {

// A host file of the test's bytes.
inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The layout of a file's data with no pads: every byte recorded.
inline SourceSectorInfo Plain(uint64_t bytes)
{
    SourceSectorInfo info;
    info.dataSize = bytes;
    info.recordedSize = bytes;
    return info;
}

// Content of a chosen size; with a pre-pad its start lies that many sectors after the sector it is
// given, as a file's data extent with a pre-pad does.
class SizedContent : public ContentExtent
{
public:
    explicit SizedContent(uint32_t sectors, uint32_t alignment = 1, uint32_t prePad = 0)
        : ContentExtent(0, 2048, alignment), sectors(sectors), prePad(prePad)
    {
    }
    uint32_t computeSize() const override { return sectors; }
    void write(rt_stream& out, uint32_t flags) override { writeZeroes(out, flags); }
    void setStart(uint32_t sector) override
    {
        if (prePad != 0)
            start = sector + prePad;
        else
            ContentExtent::setStart(sector);
    }
    void setSize(uint32_t value) override { sectors = value; }

    uint32_t sectors;
    uint32_t prePad;
};

inline ZeroesExtent* Movable(uint32_t sectors)
{
    return new ZeroesExtent(0, sectors);
}

inline ZeroesExtent* Fixed(uint32_t start, uint32_t sectors)
{
    auto* extent = new ZeroesExtent(start, sectors);
    extent->fixed = true;
    return extent;
}

// "Z0-10 F10-60 ..." of the top-level nodes: one letter per kind (A anchor, F free, D dead, Z zeroes,
// P pad, C content, L zone) and the run; zones print their inner list in braces.
inline std::string Layout(const ExtentList& list)
{
    std::ostringstream out;
    bool first = true;
    for (const Extent* e : list.getNodes()) {
        if (!first)
            out << ' ';
        first = false;
        const std::string kind = e->describe();
        char letter = kind == "AnchorExtent"      ? 'A'
                      : kind == "FreeSpaceExtent" ? 'F'
                      : kind == "DeadSpaceExtent" ? 'D'
                      : kind == "ZeroesExtent"    ? 'Z'
                      : kind == "PadExtent"       ? 'P'
                      : kind == "ExtentListExtent" ? 'L'
                                                   : 'C';
        out << letter << e->getStart();
        if (letter != 'A')
            out << '-' << (e->getStart() + e->getSize());
        if (auto* zone = dynamic_cast<const ExtentListExtent*>(e))
            out << '{' << Layout(zone->getInnerList()) << '}';
    }
    return out.str();
}

// Anchors at both ends, every sector covered once in order, free space as the list makes it, and
// the same for every zone inside.
inline ::testing::AssertionResult ListIsSound(const ExtentList& list)
{
    const auto& nodes = list.getNodes();
    if (nodes.size() < 2)
        return ::testing::AssertionFailure() << "fewer than two nodes";
    const uint32_t zone = list.getZoneStart();
    const Extent* head = nodes.front();
    const Extent* tail = nodes.back();
    if (head->describe() != "AnchorExtent" || head->getStart() != zone || head->start != 0 || !head->isFixed())
        return ::testing::AssertionFailure() << "bad start anchor: " << Layout(list);
    if (tail->describe() != "AnchorExtent" || tail->start != list.getCapacity() ||
        tail->getStart() != zone + list.getCapacity() || !tail->isFixed())
        return ::testing::AssertionFailure() << "bad end anchor: " << Layout(list);
    uint64_t at = zone;
    for (const Extent* e : nodes) {
        if (e == nullptr)
            return ::testing::AssertionFailure() << "empty node";
        if (e->owner != &list)
            return ::testing::AssertionFailure() << "wrong owner at " << e->getStart() << ": " << Layout(list);
        if (e->getStart() != at)
            return ::testing::AssertionFailure() << "gap or overlap at " << at << ": " << Layout(list);
        at += e->getSize();
        if (e->isFreeSpace()) {
            if (!e->isSkipWrite() || e->isFixed() || e->bytesPerSector != list.getBytesPerSector() ||
                e->getSize() == 0)
                return ::testing::AssertionFailure() << "bad free extent at " << e->getStart() << ": " << Layout(list);
        }
        if (auto* inner = dynamic_cast<const ExtentListExtent*>(e)) {
            auto sound = ListIsSound(inner->getInnerList());
            if (!sound)
                return sound;
        }
    }
    if (at != uint64_t(zone) + list.getCapacity())
        return ::testing::AssertionFailure() << "coverage ends at " << at << ": " << Layout(list);
    return ::testing::AssertionSuccess();
}

} // namespace StreamFS::Testing

#include "core/Tickler.h"
#include "streams/rt_stream.h"

#include <functional>
#include <vector>

namespace StreamFS::Testing {

// Records every fraction it is given; a hook may react (for instance cancel like a client).
class RecordingReporter : public TickleImplBase
{
public:
    void Report(double fraction) override
    {
        fractions.push_back(fraction);
        if (onReport)
            onReport(fraction);
    }
    std::vector<double> fractions;
    std::function<void(double)> onReport;
};

// Content that writes its own byte value into each of its bytes with one sequential write, so
// that a test can see which extent landed where; it counts its writes.
class PatternExtent : public ContentExtent
{
public:
    PatternExtent(uint32_t sectors, uint8_t value, uint64_t bytesPerSector = 2048)
        : ContentExtent(0, bytesPerSector, 1), sectors(sectors), value(value)
    {
    }
    uint32_t computeSize() const override { return sectors; }
    void write(rt_stream& out, uint32_t) override
    {
        ++writes;
        std::vector<uint8_t> bytes(size_t(sectors * bytesPerSector) - shortBy, value);
        out.Write(bytes.data(), bytes.size());
    }
    uint32_t sectors;
    uint8_t value;
    uint32_t shortBy = 0;
    int writes = 0;
};

} // namespace StreamFS::Testing
