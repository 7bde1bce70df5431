#include "Planners/FileTarget.h"

#include "qs_storage.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/universal_file_rt_stream.h"

FileTarget::FileTarget(std::string path) : imagePath(std::move(path)) {}

FileTarget::~FileTarget()
{
    if (auto* file = dynamic_cast<universal_file_rt_stream*>(stream.Get())) {
        try {
            file->Close();
        } catch (...) {
            // The target is going away; nothing is left to report the close to.
        }
    }
}

CountedPtr<rt_stream> FileTarget::GetOutputStream()
{
    if (stream.IsNull())
        stream.Reset(new universal_file_rt_stream(FileSpec(imagePath), universal_file_rt_stream::kRead));
    return stream;
}

StreamFS::TrackList* FileTarget::GetTrackList()
{
    if (trackList.empty())
        StreamFS::MakeSingleTrackList(trackList, kCapacity);
    const CountedPtr<rt_stream> output = GetOutputStream();
    uint64_t bytes = 0;
    if (auto* file = dynamic_cast<universal_file_rt_stream*>(output.Get()); file == nullptr || file->GetSize(&bytes) != 0)
        bytes = 0;
    trackList.back().recordedLength = static_cast<uint32_t>(StreamFS::BytesToSectors(bytes));
    return &trackList;
}

bool FileTarget::IsMediaReady()
{
    return !GetOutputStream().IsNull();
}

int32_t FileTarget::CloseTrackOrSession(uint32_t)
{
    return QS_StorageError_InvalidOperation;
}
