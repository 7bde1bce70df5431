// A host folder that receives the volume's files in place of a disc image. The planners recognise
// it by its kind and copy files into the folder; its output stream discards everything.
#pragma once

#include "Planners/FormatTarget.h"
#include "qs_storage.h"

#include <string>

class FolderTarget : public FormatTarget
{
public:
    static constexpr uint32_t kCapacity = 0x7FFFFFC0;

    // Drops one trailing '/' or '\' and creates the folder when it is missing (a folder that
    // cannot be made throws the file layer's exception).
    explicit FolderTarget(const QS_String& clientPath);
    explicit FolderTarget(const std::string& path);
    ~FolderTarget() override;

    uint32_t GetTargetKind() override { return kTargetFolder; }
    CountedPtr<rt_stream> GetOutputStream() override { return stream; }
    uint32_t GetLayerCount() override { return 1; }
    uint32_t GetLayerStart(uint32_t) override { return 0; }
    uint32_t GetTargetCapacity() override { return capacity; }
    StreamFS::TrackList* GetTrackList() override;
    bool IsMediaReady() override { return true; }
    uint32_t GetMediaType() override { return mediaType; }
    bool IsWritable() override { return true; }
    bool IsOverwriteMedia() override { return true; }
    bool IsBlank() override { return true; }
    bool HasMediaProperty29() override { return true; }
    int32_t PositionAtStart() override { return 0; }
    int32_t CloseTrackOrSession(uint32_t) override;
    std::string GetPath() override { return folderPath; }

private:
    void SetUp(std::string path);

    std::string folderPath;
    CountedPtr<rt_stream> stream;
    StreamFS::TrackList trackList;
    uint32_t capacity = kCapacity;
    uint32_t mediaType = 1;
};
