#include "Planners/FolderTarget.h"

#include "core/QsString.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/null_rt_stream.h"

FolderTarget::FolderTarget(const QS_String& clientPath)
{
    SetUp(QsString::ToString(&clientPath));
}

FolderTarget::FolderTarget(const std::string& path)
{
    SetUp(path);
}

FolderTarget::~FolderTarget() = default;

void FolderTarget::SetUp(std::string path)
{
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    // The root folder keeps its one separator.
    FileSpec folder(path.empty() ? std::string("/") : path);
    if (!folder.Exists())
        folder.CreateFolder();
    folderPath = std::move(path);
    stream.Reset(new null_rt_stream());
}

StreamFS::TrackList* FolderTarget::GetTrackList()
{
    if (trackList.empty())
        StreamFS::MakeSingleTrackList(trackList, capacity);
    return &trackList;
}

int32_t FolderTarget::CloseTrackOrSession(uint32_t)
{
    return QS_StorageError_InvalidOperation;
}
