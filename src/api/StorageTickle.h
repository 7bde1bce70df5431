// The reporters that call the client's progress callback. The working code reports fractions
// done; the reporter turns them into whole percents and a list of progress records and calls the
// callback only for a grown percent or a record that changed enough to matter, so that small
// steps never flood the client. The callback cancels by answering -97120.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Tickler.h"
#include "qs_storage.h"

namespace Api {

inline constexpr uint32_t kDefaultChangeThreshold = 1000;
inline constexpr uint32_t kSectorThresholdDivisor = 150;

// The change threshold of a record whose total is known: total / 150, at least 150.
inline uint32_t SectorThreshold(uint32_t total)
{
    const uint32_t part = total / kSectorThresholdDivisor;
    return part >= kSectorThresholdDivisor ? part : kSectorThresholdDivisor;
}

// The first six words of a progress record, which volume and device records share: size, done,
// total, phase or device, status, track or operation.
struct ProgressWords
{
    uint32_t word[6];
};

template <class Record> ProgressWords WordsOf(const Record& record)
{
    static_assert(sizeof(Record) >= sizeof(ProgressWords));
    ProgressWords words;
    std::memcpy(&words, &record, sizeof words);
    return words;
}

// Whether a record differs enough from the one last sent to be sent again: done moved by the
// threshold, another key word changed, or done moved onto or away from the total (so that the
// client always sees a step end).
template <class Record>
bool ProgressRecordChanged(const Record& last, const Record& current, uint32_t threshold)
{
    const ProgressWords a = WordsOf(last);
    const ProgressWords b = WordsOf(current);
    const uint32_t done = a.word[1] > b.word[1] ? a.word[1] - b.word[1] : b.word[1] - a.word[1];
    if (done >= threshold)
        return true;
    for (int i = 2; i <= 5; ++i)
        if (a.word[i] != b.word[i])
            return true;
    return done != 0 && (a.word[1] >= a.word[2] || b.word[1] >= b.word[2]);
}

template <class Record> Record BlankRecord()
{
    Record record{};
    record.size = sizeof(Record);
    return record;
}

// Common to volume and device reporters; only the record differs.
template <class Record> class StorageTickleImplBase : public TickleImplBase
{
public:
    StorageTickleImplBase(QS_ProgressCallback callback, void* context) : callback(callback), context(context)
    {
    }
    StorageTickleImplBase(const StorageTickleImplBase&) = default;
    StorageTickleImplBase& operator=(const StorageTickleImplBase&) = default;

    void Report(double fraction) override
    {
        if (callback == nullptr || IsCancelled())
            return;
        const double scaled = fraction * 100.0;
        // Out of range (and not a number at all) counts as done.
        const int32_t percent = scaled >= 0.0 && scaled <= 100.0 ? static_cast<int32_t>(scaled) : 100;
        bool everything = percent > lastPercent;
        if (everything)
            lastPercent = percent;
        FillRecords(current);
        if (current.size() != lastSent.size()) {
            lastSent = current;
            everything = true;
        }
        for (size_t i = 0; i < current.size(); ++i) {
            if (!everything && !RecordChanged(lastSent[i], current[i]))
                continue;
            if (Call(QS_ProgressEvent_Progress, current[i]) == QS_StorageError_CancelledByUser) {
                MarkCancelled();
                Abort();
                return;
            }
            lastSent[i] = current[i];
        }
    }

    // A new status for every record last sent that does not carry it yet. The answer is not
    // looked at: a failure is being reported, there is nothing left to cancel.
    void ReportStatus(int32_t status)
    {
        if (callback == nullptr || IsCancelled())
            return;
        for (Record& record : lastSent) {
            if (record.status == static_cast<uint32_t>(status))
                continue;
            record.status = static_cast<uint32_t>(status);
            Call(QS_ProgressEvent_Progress, record);
        }
    }

    int32_t GetLastPercent() const { return lastPercent; }
    const std::vector<Record>& GetLastSent() const { return lastSent; }
    uint32_t GetThreshold() const { return threshold; }
    void SetThreshold(uint32_t value) { threshold = value; }

protected:
    virtual void FillRecords(std::vector<Record>& records) = 0;
    virtual void InitRecord(Record& record) { record = BlankRecord<Record>(); }
    virtual bool RecordChanged(const Record& last, const Record& now)
    {
        return ProgressRecordChanged(last, now, threshold);
    }
    // Stops the work behind the reporter once the client cancelled.
    virtual void Abort() = 0;

    int32_t Call(uint32_t event, Record& record)
    {
        return callback(&event, static_cast<uint32_t>(lastPercent), &record, context);
    }

    QS_ProgressCallback callback;
    void* context;
    int32_t lastPercent = -1;
    std::vector<Record> current;
    std::vector<Record> lastSent;
    uint32_t threshold = kDefaultChangeThreshold;
};

} // namespace Api
