// Progress reporters of device operations (erase, closing tracks and sessions, image writes,
// copies), each with one 36-byte record, and the adapter through which the engine's copy
// reports its own records.
#pragma once

#include <cstdint>
#include <vector>

#include "api/StorageTickle.h"

namespace Api {

using DeviceProgressBase = StorageTickleImplBase<QS_DeviceProgress>;

class DeviceTickleImplBase : public DeviceProgressBase
{
public:
    using DeviceProgressBase::DeviceProgressBase;
};

class DeviceTickleImpl : public DeviceTickleImplBase
{
public:
    DeviceTickleImpl(QS_ProgressCallback callback, void* context);
    // The record names the device by its handle number and the operation by its code.
    DeviceTickleImpl(QS_ProgressCallback callback, void* context, uint32_t device, uint32_t operation);

    // The total also sets the change threshold, so that a long operation calls the client
    // about 150 times at most for its done count.
    void SetTotalSectors(uint32_t total);
    void SetDone(uint32_t done) { record.done = done; }
    void SetOperation(uint32_t operation) { record.operation = operation; }
    const QS_DeviceProgress& GetRecord() const { return record; }
    // Replaces the whole record, as the engine's copy reports it.
    void SetRecord(const QS_DeviceProgress& value) { record = value; }

protected:
    void FillRecords(std::vector<QS_DeviceProgress>& records) override { records.assign(1, record); }
    void Abort() override {}

private:
    QS_DeviceProgress record;
};

// The reporter of a disc copy: the engine fills its record.
class CopyTickleImpl : public DeviceTickleImpl
{
public:
    CopyTickleImpl(QS_ProgressCallback callback, void* context) : DeviceTickleImpl(callback, context) {}
};

// The context of the engine copy's progress adapter: the range to report on, then the record
// the engine fills. The engine sees the address of this block; the layout is the engine's.
struct CopyProgressContext
{
    const Tickler* range = nullptr;
    QS_DeviceProgress record{};
};

inline constexpr uint32_t kCopyOperationCloseDisc = 9;

// The engine copy's progress function: copies the engine's record into the copy reporter behind
// the range (its device word, an engine media handle, becomes that device's handle number) and
// reports done / total. True when the client has cancelled; false when total is 0 or when there
// is no copy reporter to report to.
bool ReportCopyProgress(int64_t done, uint64_t total, void* context);

} // namespace Api
