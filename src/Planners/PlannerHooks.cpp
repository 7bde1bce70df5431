/*
 * Gives the planners free functions that forward to one process-wide PlannerHooks object.
 * SetPlannerHooks publishes the pointer, and the forwarding functions fetch it afresh on each
 * call, so installing or removing the hooks takes effect from the next call. With nothing
 * installed they return a neutral answer or do nothing.
 */
#include "Planners/PlannerHooks.h"

#include <atomic>

#include "core/Tickler.h"

namespace {
// The atomic covers the pointer only, not the object behind it: whoever removes the hooks must
// keep the object alive until calls already running through it have returned.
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
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // SetPlannerHooks runs in between.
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

RegisteredVolume FindRegisteredVolume(uint32_t handleNumber)
{
    PlannerHooks* hooks = GetPlannerHooks();
    // The empty record has null context, planner and target pointers, so callers test them before
    // use.
    return hooks != nullptr ? hooks->FindRegisteredVolume(handleNumber) : RegisteredVolume{};
}

int32_t OpenImageVolume(const std::string& path, uint32_t& handle)
{
    PlannerHooks* hooks = GetPlannerHooks();
    // Without hooks `handle` is left as it was, so it means something only when the status is 0.
    return hooks != nullptr ? hooks->OpenImageVolume(path, handle) : -97013;
}

void CloseImageVolume(uint32_t handle)
{
    if (PlannerHooks* hooks = GetPlannerHooks())
        hooks->CloseImageVolume(handle);
}

StreamVolume* FindHandleVolume(uint32_t handle)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr ? hooks->FindHandleVolume(handle) : nullptr;
}

bool RequestNextMedium(TickleImplBase* reporter, int32_t& answer)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr && hooks->RequestNextMedium(reporter, answer);
}

void SetReporterVerifying(TickleImplBase* reporter, bool on)
{
    if (PlannerHooks* hooks = GetPlannerHooks())
        hooks->SetVerifying(reporter, on);
}

bool PlannedVolumeIsPlanned(Api::VolumeContext& context)
{
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr && hooks->IsPlanned(context);
}
