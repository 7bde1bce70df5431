// The services of the video-disc planners that an image copy needs: where a two-layer image
// breaks between the layers, whether that break suits the image's files, and comparing two file
// trees entry by entry. The planners install them; until they do, an image copy refuses the two
// operations that need them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class StreamVolume;
class StepTickler;
struct JobDescription;

namespace DeviceManager {
class Drive;
}

class VideoImageServices
{
public:
    virtual ~VideoImageServices() = default;
    // The first layer's sector count for the image on the drive's medium; 0 when there is none.
    virtual uint32_t FindImageLayerBreak(DeviceManager::Drive& drive, StreamVolume& image, const JobDescription* job,
                                         uint32_t imageSectors) = 0;
    // 0, or the status that refuses the break.
    virtual int32_t ValidateLayerBreak(StreamVolume& image, uint32_t layerBreak) = 0;
    // 0 when the trees below `root` agree; the progress may be null.
    virtual int32_t CompareFileTrees(StreamVolume& first, StreamVolume& second, const std::string& root,
                                     StepTickler* progress) = 0;
};

// Null until installed. Installing null removes them.
void SetVideoImageServices(std::shared_ptr<VideoImageServices> services);
std::shared_ptr<VideoImageServices> GetVideoImageServices();
