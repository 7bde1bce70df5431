#include "api/SessionAfterFailedWrite.h"

#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "api/VolumeContext.h"
#include "streamfs/StreamFS_Utilities.h"

namespace Api {

void RefuseFlushesAfterTornSession(VolumeContext& context)
{
    if (!context.target || !context.planner || (context.accessFlags & 0x8) == 0 ||
        context.target->IsOverwriteMedia())
        return;
    // Every whole session is closed by its flush, and the medium's last track opens the next one:
    // recorded data in the last track's session is what the failed write left.
    const StreamFS::TrackList* tracks = context.target->GetTrackList();
    if (tracks == nullptr || tracks->empty())
        return;
    const uint32_t recorded = StreamFS::GetLastRecordedSession(*tracks);
    if (recorded != 0 && recorded == tracks->back().session)
        context.planner->SetStaleLayout(true);
}

uint32_t WholeSessionBeforeTornOne(FormatTarget& target, bool growingVolume)
{
    if (growingVolume || target.IsOverwriteMedia() || !target.IsWritable())
        return 0;
    const StreamFS::TrackList* tracks = target.GetTrackList();
    if (tracks == nullptr || tracks->empty())
        return 0;
    const uint32_t session = StreamFS::GetLastRecordedSession(*tracks);
    if (session < 2 || session != tracks->back().session)
        return 0;
    return session - 1;
}

} // namespace Api
