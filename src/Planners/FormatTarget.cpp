#include "Planners/FormatTarget.h"

#include "streams/rt_stream.h"

FormatTarget::~FormatTarget() = default;

CountedPtr<rt_stream> FormatTarget::GetReservedStream()
{
    return {};
}

bool FormatTarget::IsReadyToWrite()
{
    return IsWritable() && !IsOverwriteMedia();
}

std::string FormatTarget::GetPath()
{
    return {};
}

void FormatTarget::RefreshMedium()
{
}

std::string FormatTarget::GetImageFilePath()
{
    return GetTargetKind() == kTargetImageFile ? GetPath() : std::string();
}
