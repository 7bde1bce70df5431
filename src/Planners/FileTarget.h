// An existing image file presented, sector for sector, as a disc of unlimited size whose one
// track holds the file's present contents. Its stream reads the file and never writes it.
#pragma once

#include "Planners/FormatTarget.h"

#include <string>

class FileTarget : public FormatTarget
{
public:
    // Sectors of the one track: the medium is as large as the volume wants.
    static constexpr uint32_t kCapacity = 0x7FFFFFC0;

    explicit FileTarget(std::string path);
    // Closes the file first; a failing close is swallowed.
    ~FileTarget() override;

    uint32_t GetTargetKind() override { return kTargetImageFile; }
    // Opens the file for reading on first use: a missing file throws the file layer's not-found.
    CountedPtr<rt_stream> GetOutputStream() override;
    uint32_t GetLayerCount() override { return 1; }
    uint32_t GetLayerStart(uint32_t) override { return 0; }
    uint32_t GetTargetCapacity() override { return kCapacity; }
    // The one track, its recorded size the file's size in whole sectors (opens the file).
    StreamFS::TrackList* GetTrackList() override;
    bool IsMediaReady() override;
    uint32_t GetMediaType() override { return 3; }
    bool IsWritable() override { return true; }
    bool IsOverwriteMedia() override { return true; }
    bool IsBlank() override { return false; }
    bool HasMediaProperty29() override { return true; }
    int32_t PositionAtStart() override { return 0; }
    int32_t CloseTrackOrSession(uint32_t) override;
    std::string GetPath() override { return imagePath; }

private:
    std::string imagePath;
    CountedPtr<rt_stream> stream;
    StreamFS::TrackList trackList;
};
