/*
 * Picks the mutex a caller locks: the context's own, made on demand, or the shared registry one
 * for null.
 */
#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"

namespace Api {

CommonMutex* DeviceContext::GetMutex(DeviceContext* context)
{
    return context == nullptr ? GetRegistryMutex() : context->mutex.Get();
}

CommonMutex* VolumeContext::GetMutex(VolumeContext* context)
{
    return context == nullptr ? GetRegistryMutex() : context->mutex.Get();
}

} // namespace Api
