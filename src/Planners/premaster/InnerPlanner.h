// What a replication planner asks of the planner that lays its disc out, beyond the planner
// interface: the files that the layer breaks follow, the ECC block the breaks are aligned to and
// the source of a file of the layout. The video planners answer from their own placement; until
// one serves a set, a data planner stands in, with no break files and no cached sources.
#pragma once

#include "Planners/DataPlanner.h"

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

// The data planner that lays a set out until the video planner exists.
class StandInInnerPlanner : public DataPlanner, public InnerPlannerQueries
{
public:
    StandInInnerPlanner(FormatTarget* target, std::uint32_t fileSystemFlags, std::uint32_t eccBlockLength)
        : DataPlanner(target, fileSystemFlags), eccBlockLength(eccBlockLength)
    {
    }

    std::vector<LayerBreakFile> GetLayerBreakList() override { return {}; }
    std::uint32_t GetEccBlockLength() override { return eccBlockLength; }
    DataSource* FindFileDataSource(const std::string&) override { return nullptr; }

private:
    std::uint32_t eccBlockLength;
};

} // namespace premaster
