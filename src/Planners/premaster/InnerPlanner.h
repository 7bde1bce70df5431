// What a replication planner asks of the planner that lays its disc out, beyond the planner
// interface: the files that the layer breaks follow, the ECC block the breaks are aligned to and
// the source of a file of the layout. The video planners answer from their own placement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DataSource;

namespace premaster {

// A layer break: the sector `offset` past the first sector of the volume file `path`.
struct LayerBreakFile
{
    std::string path;
    std::uint32_t offset = 0;
};

class InnerPlannerQueries
{
public:
    virtual ~InnerPlannerQueries() = default;

    // One entry per layer boundary, in boundary order; empty for an even split.
    virtual std::vector<LayerBreakFile> GetLayerBreakList() = 0;
    // Sectors per ECC block; breaks of an even split are multiples of it.
    virtual std::uint32_t GetEccBlockLength() = 0;
    // The cached source of the layout's file of that name; null when there is none.
    virtual DataSource* FindFileDataSource(const std::string& name) = 0;
};

} // namespace premaster
