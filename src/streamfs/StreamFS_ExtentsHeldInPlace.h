// Keeps the movable extents of a volume's lists where they lie while an edit of one file frees
// sectors and lays pads of its own over them.
#pragma once

#include <unordered_set>
#include <vector>

namespace StreamFS {

class DirEntry;
class Extent;
class ExtentList;
class StreamVolume_Impl;

// While one lives, every movable extent of the main list and of the lists holding the entry's
// extents (the entry's own excepted) is fixed: a freed run is not compacted away before the edit
// keeps it (a cut's sectors that the last flushed image lists would otherwise go to the file
// behind them, and from it to a writer). Its end gives them their movability back and slides them
// over what the edit freed and did not keep. The edit may delete only the entry's extents.
class ExtentsHeldInPlace
{
public:
    ExtentsHeldInPlace(StreamVolume_Impl& volume, const DirEntry& entry);
    ~ExtentsHeldInPlace();
    ExtentsHeldInPlace(const ExtentsHeldInPlace&) = delete;
    ExtentsHeldInPlace& operator=(const ExtentsHeldInPlace&) = delete;

private:
    void CloseFreedRuns();

    std::vector<ExtentList*> lists;
    std::vector<Extent*> held;
    // The held extents with no free run in front of them.
    std::unordered_set<const Extent*> abutting;
};

} // namespace StreamFS
