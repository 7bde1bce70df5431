#include "engine/devices/MediaHooks.h"

#include <atomic>

namespace MediaHooks {
namespace {

std::atomic<Handler> g_needsRefresh{nullptr};
std::atomic<Handler> g_mediumChanged{nullptr};

void Call(const std::atomic<Handler>& slot, QorHandle* media)
{
    Handler handler = slot.load();
    if (handler != nullptr && media != nullptr) {
        handler(media);
    }
}

} // namespace

void SetNeedsRefreshHandler(Handler handler)
{
    g_needsRefresh.store(handler);
}

void SetMediumChangedHandler(Handler handler)
{
    g_mediumChanged.store(handler);
}

void MarkNeedsRefresh(QorHandle* media)
{
    Call(g_needsRefresh, media);
}

void MarkMediumChanged(QorHandle* media)
{
    Call(g_mediumChanged, media);
}

} // namespace MediaHooks
