#include "api/VolumeContext.h"

#include "api/HandleRegistry.h"

namespace Api {

VolumeContext::VolumeContext() = default;

// The order matters: the planner points at the target, and the files' channels and entries at
// the volume.
VolumeContext::~VolumeContext()
{
    foundVolumeName.clear();
    planner.reset();
    target.reset();
    for (std::unique_ptr<FileContext>& file : openFiles) {
        // A channel left open keeps its entry, and the entry the volume.
        try {
            if (file->channel.IsOpen())
                file->channel.Close();
        } catch (...) {
        }
        file->channel = FileChannel();
        file->entry = StreamFileSpec();
    }
    openFiles.clear();
    volume.reset();
}

VolumeContextRef FindVolumeContextForHandle(const QS_Volume* handle)
{
    if (handle == nullptr || handle->handle == 0)
        return {};
    return FindVolumeContext(static_cast<int32_t>(handle->handle));
}

VolumeContextRef FindVolumeContextForHandle(const QS_Format* handle)
{
    if (handle == nullptr || handle->handle == 0)
        return {};
    return FindVolumeContext(static_cast<int32_t>(handle->handle));
}

} // namespace Api
