#include "Planners/PlannerFactory.h"

#include "Planners/AudioCDPlanner.h"
#include "Planners/DataPlanner.h"
#include "Planners/VideoCdPlanner.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "Planners/premaster/DDP2Planner.h"

std::unique_ptr<Planner> CreatePlanner(uint32_t fileSystemFlags, int32_t formatType, FormatTarget* target)
{
    switch (formatType) {
    case FormatTypes::kNothingFound:
    case FormatTypes::kDataDisc:
        if (fileSystemFlags == PlannerBits::kChooseForMedium)
            return std::make_unique<DefaultDataPlanner>(target);
        return std::make_unique<DataPlanner>(target, fileSystemFlags);
    case FormatTypes::kAudioCd:
        return std::make_unique<AudioCDPlanner>(target);
    case FormatTypes::kVideoCd:
    case FormatTypes::kSuperVideoCd:
        return CreateVideoCdPlanner(formatType, target);
    case FormatTypes::kDvdVideo:
        return std::make_unique<DVDPlanner>(target);
    case FormatTypes::kDdp200:
        return std::make_unique<premaster::DDP2Planner>(target);
    case FormatTypes::kBdCuttingMaster:
        return std::make_unique<bdcmf::BDCMFPlanner>(target);
    default:
        // The other video-disc planners and the other replication planners are not part of this
        // library yet; 8, 13, 19, 20 and codes outside the table never have one.
        return nullptr;
    }
}
