#include "api/DeviceContext.h"

namespace Api {

// The raw-access stream, which reads the device record's media information, goes before the
// record.
DeviceContext::~DeviceContext()
{
    rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>();
    deviceRecord.reset();
}

CountedPtr<DeviceManager::media_rt_stream> GetRawAccessStream(const DeviceContext* context)
{
    if (context == nullptr || context->kind != DeviceKind::ImageFile)
        return {};
    return context->rawAccessStream;
}

} // namespace Api
