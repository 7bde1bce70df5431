/*
 * Turns a format type code into a newly allocated planner, which the caller owns through the
 * returned pointer. The target is passed on as a raw pointer to the planner's constructor, so the
 * caller has to keep it alive for the planner. The file-system bits matter only for the data disc
 * and HD DVD codes; the other branches ignore them. A null result is the normal answer for a code
 * without a planner, so callers must test it before use.
 */
#include "Planners/PlannerFactory.h"

#include "Planners/AudioCDPlanner.h"
#include "Planners/DataPlanner.h"
#include "Planners/VideoCdPlanner.h"
#include "Planners/bd/BDAVPlanner.h"
#include "Planners/bd/BDMVPlanner.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "Planners/hddvd/HDDVDPlanner.h"
#include "Planners/premaster/CMFPlanner.h"
#include "Planners/premaster/DDP2Planner.h"
#include "Planners/premaster/DDP3Planner.h"
#include "Planners/vr/DVDPlusVRPlanner.h"
#include "Planners/vr/DVDVRPlanner.h"

std::unique_ptr<Planner> CreatePlanner(uint32_t fileSystemFlags, int32_t formatType, FormatTarget* target)
{
    switch (formatType) {
    case FormatTypes::kNothingFound:
    case FormatTypes::kDataDisc:
        // This is an equality, not a bit test: 0x1 alone lets the planner choose, while 0x3 (0x1
        // with the ISO 9660 bit) goes to the data planner with its bits as given.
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
    case FormatTypes::kHdDvdVideo:
        return std::make_unique<HDDVDPlanner>(target, fileSystemFlags);
    case FormatTypes::kBdav:
    case FormatTypes::kBdavOther:
        // Two codes share one planner class here, so the code is handed over to keep them
        // distinguishable.
        return std::make_unique<BDAVPlanner>(target, static_cast<uint32_t>(formatType));
    case FormatTypes::kBdmv:
    case FormatTypes::kBdmvWithoutBdj:
        return std::make_unique<BDMVPlanner>(target, static_cast<uint32_t>(formatType));
    case FormatTypes::kDvdPlusVr:
        return std::make_unique<PlusVRPlanner>(target);
    case FormatTypes::kDvdMinusVr:
        return std::make_unique<DashVRPlanner>(target);
    case FormatTypes::kDdp200:
        return std::make_unique<premaster::DDP2Planner>(target);
    case FormatTypes::kDdp300:
        return std::make_unique<premaster::DDP3Planner>(target);
    case FormatTypes::kCmf:
        return std::make_unique<premaster::CMFPlanner>(target);
    case FormatTypes::kBdCuttingMaster:
        return std::make_unique<bdcmf::BDCMFPlanner>(target);
    default:
        // The other video-disc planners and the other replication planners are not part of this
        // library yet; 8, 13, 19, 20 and codes outside the table never have one.
        return nullptr;
    }
}
