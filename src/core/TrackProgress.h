// How a volume reporter learns the progress of each track a recorder target is writing. The
// write targets implement this; the reporters know nothing else of them.
#pragma once

#include <cstdint>
#include <vector>

namespace Api {

struct TrackProgressEntry
{
    uint32_t track = 0;
    // The engine's status of the track's job (below 0x20000 is no failure).
    uint32_t engineStatus = 0;
    uint32_t done = 0;
};

class TrackProgressSource
{
public:
    virtual ~TrackProgressSource() = default;
    // One entry per track of the target's track list; false when the engine cannot tell.
    virtual bool GetTrackProgress(std::vector<TrackProgressEntry>& entries) = 0;
};

} // namespace Api
