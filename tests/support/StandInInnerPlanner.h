// A data planner as the inner planner of a replication set, for tests that plan plain host files:
// no break files, so layers split evenly on the given ECC block, and no cached sources.
#pragma once

#include "Planners/DataPlanner.h"
#include "Planners/premaster/InnerPlanner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace premaster {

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
