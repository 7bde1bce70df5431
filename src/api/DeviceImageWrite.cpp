// The image write of the C interface: the export runs the engine's image write in the frame.
#include "api/DeviceOpen.h"
#include "api/ExportFrame.h"
#include "api/image/WriteImage.h"

extern "C" int32_t QS_StorageDevice_WriteImage(QS_StorageDevice* device, uint32_t deviceKind, uint32_t mode,
                                               QS_String imagePath, QS_ProgressCallback callback, void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_WriteImage(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::DeviceHandleArg(device), deviceKind, mode, Api::PointerArg(&imagePath),
                          Api::PointerArg(reinterpret_cast<void*>(callback)), Api::PointerArg(context));
        return WriteImage(device, deviceKind, mode, imagePath, callback, context);
    });
}
