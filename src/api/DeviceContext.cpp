#include "api/DeviceContext.h"

namespace Api {

// Members go in reverse order: the raw-access stream, which reads the device record's media
// information, is released before the record.
DeviceContext::~DeviceContext() = default;

CountedPtr<DeviceManager::media_rt_stream> GetRawAccessStream(const DeviceContext* context)
{
    if (context == nullptr || context->kind != DeviceKind::ImageFile)
        return {};
    return context->rawAccessStream;
}

} // namespace Api
