// A block count as the minutes, seconds and frames of a cue sheet or of cd-info's track list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string CueTime(uint32_t blocks)
{
    char msf[16];
    std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", blocks / 4500, blocks / 75 % 60, blocks % 75);
    return msf;
}

} // namespace testsupport
