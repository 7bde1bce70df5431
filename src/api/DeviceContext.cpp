#include "api/DeviceContext.h"

#include "devicemanager/EngineCalls.h"

namespace Api {

// The raw-access stream, which reads the device record's media information, goes before the
// record, and the record before the engine device it was opened on.
DeviceContext::~DeviceContext()
{
    rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>();
    deviceRecord.reset();
    if (ownsEngineDevice)
        DeviceManager::GetEngineCalls().CloseDevice(engineDeviceHandle);
}

CountedPtr<DeviceManager::media_rt_stream> GetRawAccessStream(const DeviceContext* context)
{
    if (context == nullptr || context->kind != DeviceKind::ImageFile)
        return {};
    return context->rawAccessStream;
}

} // namespace Api
