#include "streamfs/StreamFS_ExtentsHeldInPlace.h"

#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <algorithm>
#include <unordered_set>

namespace StreamFS {

ExtentsHeldInPlace::ExtentsHeldInPlace(StreamVolume_Impl& volume, const DirEntry& entry)
{
    std::unordered_set<const Extent*> own(entry.FileExtents.begin(), entry.FileExtents.end());
    const std::vector<Extent*>& nonRecorded = entry.NonRecordedFileExtents;
    own.insert(nonRecorded.begin(), nonRecorded.end());
    std::vector<ExtentList*> lists{&volume.GetMainExtentList()};
    for (const Extent* extent : own)
        if (extent->owner != nullptr && std::find(lists.begin(), lists.end(), extent->owner) == lists.end())
            lists.push_back(extent->owner);
    for (ExtentList* list : lists)
        for (Extent* extent : list->getNodes())
            if (extent != nullptr && !extent->isFreeSpace() && !extent->isFixed() && own.count(extent) == 0) {
                extent->setFixed(true);
                held.push_back(extent);
            }
}

ExtentsHeldInPlace::~ExtentsHeldInPlace()
{
    for (Extent* extent : held)
        extent->setFixed(false);
}

} // namespace StreamFS
