#include "Planners/PlannerFactory.h"

#include "Planners/DataPlanner.h"

std::unique_ptr<Planner> CreatePlanner(uint32_t fileSystemFlags, int32_t formatType, FormatTarget* target)
{
    switch (formatType) {
    case FormatTypes::kNothingFound:
    case FormatTypes::kDataDisc:
        if (fileSystemFlags == PlannerBits::kChooseForMedium)
            return std::make_unique<DefaultDataPlanner>(target);
        return std::make_unique<DataPlanner>(target, fileSystemFlags);
    default:
        // The audio CD, Video CD, video-disc and replication planners are not part of this
        // library yet; 8, 13, 19, 20 and codes outside the table never have one.
        return nullptr;
    }
}
