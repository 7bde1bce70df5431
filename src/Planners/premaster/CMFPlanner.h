// HD DVD replication sets in CMF 2.00 form: the DDP 3.00 set under another identifier, its
// description file "CMFID.DAT", no disc identifier in the disc information file, blank image
// offsets, and one image file per layer.
#pragma once

#include "Planners/premaster/DDP3Planner.h"

namespace premaster {

class CMFPlanner : public DDP3Planner
{
public:
    using DDP3Planner::DDP3Planner;

    std::uint32_t GetFormatType() override { return 15; }
    bool PositionsRangeWrites() override { return false; }
    std::string GetDdpIdFileName() override { return "CMFID.DAT"; }
    std::string GetDdpIdString() override { return "CMF 2.00"; }
};

} // namespace premaster
