#include "Planners/PlannerHooks.h"

#include <atomic>

#include "core/Tickler.h"

namespace {
std::atomic<PlannerHooks*> installedHooks{nullptr};
} // namespace

PlannerHooks* GetPlannerHooks()
{
    return installedHooks.load();
}

void SetPlannerHooks(PlannerHooks* hooks)
{
    installedHooks.store(hooks);
}

StreamVolume* PlannedVolume(Api::VolumeContext& context)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr ? hooks->GetVolume(context) : nullptr;
}

bool PlannedVolumeMountedOrCreated(Api::VolumeContext& context)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr && hooks->IsVolumeMountedOrCreated(context);
}

std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* writeReporter)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr ? hooks->MakeCloseMediaReporter(writeReporter) : nullptr;
}

void MarkPlannedVolumeModified(Api::VolumeContext& context)
{
    if (PlannerHooks* hooks = GetPlannerHooks())
        hooks->MarkModified(context);
}

bool PlannedVolumeIsPlanned(Api::VolumeContext& context)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr && hooks->IsPlanned(context);
}
