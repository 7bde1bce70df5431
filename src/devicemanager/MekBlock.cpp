#include "devicemanager/MekBlock.h"

#include <atomic>

namespace DeviceManager {

namespace {
std::atomic<MekBlock*> installedComponent{nullptr};
}

MekBlock* GetMekBlock()
{
    return installedComponent.load();
}

void SetMekBlock(MekBlock* component)
{
    installedComponent.store(component);
}

void ReleaseMekBlock()
{
    // Nothing was connected by the library itself, so there is nothing to disconnect: the
    // installed component belongs to whoever installed it.
}

} // namespace DeviceManager
