#include "api/DeviceTickle.h"

#include "api/HandleRegistry.h"

namespace Api {

namespace {

// Closing the disc ends with a long step the engine reports as done well before it is; the last
// percent is left for the end of the operation.
constexpr double kCloseDiscHoldBack = 0.991;
constexpr double kCloseDiscHeldAt = 0.99;

} // namespace

DeviceTickleImpl::DeviceTickleImpl(QS_ProgressCallback callback, void* context)
    : DeviceTickleImplBase(callback, context), record(BlankRecord<QS_DeviceProgress>())
{
}

DeviceTickleImpl::DeviceTickleImpl(QS_ProgressCallback callback, void* context, uint32_t device,
                                   uint32_t operation)
    : DeviceTickleImpl(callback, context)
{
    record.device = device;
    record.operation = operation;
}

void DeviceTickleImpl::SetTotalSectors(uint32_t total)
{
    record.total = total;
    threshold = SectorThreshold(total);
}

bool ReportCopyProgress(int64_t done, uint64_t total, void* context)
{
    auto* copy = static_cast<CopyProgressContext*>(context);
    if (copy == nullptr || copy->range == nullptr)
        return false;
    auto* reporter = dynamic_cast<CopyTickleImpl*>(copy->range->GetParent());
    if (reporter == nullptr)
        return false;
    QS_DeviceProgress record = copy->record;
    record.device = FindHandleNumberByMediaHandle(record.device);
    reporter->SetRecord(record);
    if (total == 0)
        return false;
    double fraction = double(static_cast<uint64_t>(done)) / double(total);
    if (fraction > kCloseDiscHoldBack && record.operation == kCopyOperationCloseDisc)
        fraction = kCloseDiscHeldAt;
    copy->range->ReportFraction(fraction);
    return copy->range->IsCancelled();
}

} // namespace Api
