#pragma once

// Helpers of the UDF translator tests: a volume whose flags select a UDF revision with a
// translator of its own, entries with extents the test owns, and a thrown number with its detail.

#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/UdfTranslator.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace StreamFS::UdfTesting {

struct UdfVolume
{
    explicit UdfVolume(uint32_t flags, uint32_t partitionStart = 100, VolumeParms parms = VolumeParms())
        : volume(30000, flags, parms), translator(&volume)
    {
        volume.GetVolumeInfoPtr()->partitionStart = partitionStart;
    }

    // A child of the parent with the flags; its extents are owned by the fixture.
    DirEntry* Add(DirEntry* parent, const std::u16string& name, uint32_t flags,
                  const std::vector<std::pair<uint32_t, uint32_t>>& extents = {}, uint64_t size = 0)
    {
        DirEntry* entry = parent->CreateChild(name).second;
        entry->Flags |= flags;
        entry->Size = size;
        for (const auto& [start, sectors] : extents) {
            owned.push_back(std::make_unique<ZeroesExtent>(start, sectors));
            entry->AddFileExtentPtrSorted(owned.back().get());
        }
        return entry;
    }

    StreamVolume_Impl volume;
    UdfTranslator translator;
    std::vector<std::unique_ptr<Extent>> owned;
};

inline int32_t Thrown(const std::function<void()>& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const TovinException& e) {
        if (detail != nullptr)
            *detail = e.GetDetail();
        return e.GetNumber();
    }
    return 0;
}

} // namespace StreamFS::UdfTesting
