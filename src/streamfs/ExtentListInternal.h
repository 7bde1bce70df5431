// Small helpers shared by the files of the extent list.
#pragma once

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Extent.h"

#include <cstdint>
#include <string>

namespace StreamFS::ExtentListDetail {

// Traces the failing operation and throws the message with its detail.
[[noreturn]] inline void Fail(const char* method, int32_t line, const TovinText& message, const std::string& detail)
{
    ThrowExceptionFrom(method, "ExtentList", line, TovinException(message), detail);
}

inline uint64_t EndOf(const Extent* extent)
{
    return uint64_t(extent->getStart()) + extent->getSize();
}

inline bool IsFree(const Extent* extent)
{
    return extent != nullptr && extent->isFreeSpace();
}

// Puts an extent back at a start it had, without its start rule; a zone takes its content along.
inline void RestoreStart(Extent* extent, uint32_t start)
{
    if (auto* zone = dynamic_cast<ExtentListExtent*>(extent))
        zone->shiftTo(start);
    else
        extent->start = start;
}

} // namespace StreamFS::ExtentListDetail
