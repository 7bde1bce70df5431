// A volume path with a sector offset: in the layer-break request list the offset counts from the
// start of the named file, in a placement list from the start of the placed VIDEO_TS block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlacementEntry
{
    std::string path;
    uint32_t offset = 0; // 2048-byte sectors

    bool operator==(const PlacementEntry&) const = default;
};

using PlacementList = std::vector<PlacementEntry>;
