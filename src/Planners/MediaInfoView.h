// A device target's view of the device manager's medium record: every question answered from the
// record as it is now.
#pragma once

#include "Planners/DeviceTarget.h"
#include "devicemanager/MediaInfo.h"

#include <vector>

class MediaInfoView : public TargetMediaInfo
{
public:
    explicit MediaInfoView(DeviceManager::MediaInfo& record) : record(record) {}

    bool IsBlank() const override { return record.IsBlank(); }
    bool IsWritable() const override { return record.IsWritable(); }
    bool IsOverwrite() const override { return record.IsOverwrite(); }
    bool HasStatusBit7() const override { return record.stateBit7; }
    uint64_t GetRecordedBytes() const override { return record.GetUsedSize(); }
    uint64_t GetFreeBytes() const override { return record.GetFreeSize(); }
    uint32_t GetLayerCount() const override { return record.GetLayerCount(); }
    bool IsImageFile() const override { return record.IsImageBacked(); }
    uint32_t GetMediaProperty29() const override { return record.value29; }
    uint64_t GetMediaKindBits() const override { return record.GetMediaType(); }
    void CopyTracks(StreamFS::TrackList& tracks) const override
    {
        const std::vector<StreamFS::TrackRecord> copy = record.CopyTracks();
        tracks.assign(copy.begin(), copy.end());
    }
    uint32_t GetLayerStart(uint32_t layer) override { return record.GetLayerStart(layer); }

private:
    DeviceManager::MediaInfo& record;
};
