#include "streamfs/StreamFS_ExtentsHeldInPlace.h"

#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <algorithm>
#include <iterator>

namespace StreamFS {

ExtentsHeldInPlace::ExtentsHeldInPlace(StreamVolume_Impl& volume, const DirEntry& entry)
{
    std::unordered_set<const Extent*> own(entry.FileExtents.begin(), entry.FileExtents.end());
    const std::vector<Extent*>& nonRecorded = entry.NonRecordedFileExtents;
    own.insert(nonRecorded.begin(), nonRecorded.end());
    lists.push_back(&volume.GetMainExtentList());
    for (const Extent* extent : own)
        if (extent->owner != nullptr && std::find(lists.begin(), lists.end(), extent->owner) == lists.end())
            lists.push_back(extent->owner);
    for (ExtentList* list : lists) {
        const Extent* before = nullptr;
        for (Extent* extent : list->getNodes()) {
            if (extent != nullptr && !extent->isFreeSpace() && !extent->isFixed() && own.count(extent) == 0) {
                extent->setFixed(true);
                held.push_back(extent);
                if (before == nullptr || !before->isFreeSpace())
                    abutting.insert(extent);
            }
            before = extent;
        }
    }
}

ExtentsHeldInPlace::~ExtentsHeldInPlace()
{
    for (Extent* extent : held)
        extent->setFixed(false);
    if (held.empty())
        return;
    // A free run the edit opened in front of an extent it held (what it freed and did not keep)
    // closes as its frees would have closed it; where that fails, the run stays free.
    try {
        CloseFreedRuns();
    } catch (...) {
    }
}

void ExtentsHeldInPlace::CloseFreedRuns()
{
    for (ExtentList* list : lists)
        for (ExtentList::Node node = list->firstNode(); node != list->endNode();) {
            const ExtentList::Node next = std::next(node);
            if (next == list->endNode() || !(*node)->isFreeSpace() || abutting.count(*next) == 0) {
                node = next;
                continue;
            }
            // The compaction erases free nodes from here on; the node before stays.
            const bool first = node == list->firstNode();
            const ExtentList::Node before = first ? list->endNode() : std::prev(node);
            list->compact(node);
            node = first ? list->firstNode() : std::next(before);
            if (node != list->endNode())
                ++node;
        }
}

} // namespace StreamFS
