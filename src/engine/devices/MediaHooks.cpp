#include "engine/devices/MediaHooks.h"

#include "engine/QorHandle.h"
#include "engine/devices/QorDevice.h"

#include <atomic>

namespace MediaHooks {
namespace {

std::atomic<Handler> g_needsRefresh{nullptr};

} // namespace

void SetNeedsRefreshHandler(Handler handler)
{
    g_needsRefresh.store(handler);
}

void MarkDeviceMediumNeedsRefresh(const QorDevice& device)
{
    if (device.mediaHandle == kNoMediaHandle)
        return;
    Handler handler = g_needsRefresh.load();
    QorHandle* media = LookupHandle(device.mediaHandle, nullptr, false);
    if (handler != nullptr && media != nullptr)
        handler(media);
}

} // namespace MediaHooks
