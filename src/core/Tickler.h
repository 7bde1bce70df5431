// Progress ranges. A reporter turns fractions of work done into calls of the client's callback; a
// Tickler maps one step of a long operation onto a part of that reporter's range, so that nested
// steps can each report from 0 to 1 without knowing where they sit in the whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// The base of every progress reporter: a cancel flag the client's callback sets, and the two values
// the reporters keep for their owners. An engine thread may drive a reporter while the client's
// thread asks whether it was cancelled, so the flag is atomic; everything else belongs to the one
// thread that reports.
class TickleImplBase
{
public:
    TickleImplBase() = default;
    TickleImplBase(const TickleImplBase& other)
        : cancelled(other.cancelled.load()), value1(other.value1), value2(other.value2)
    {
    }
    TickleImplBase& operator=(const TickleImplBase& other)
    {
        cancelled = other.cancelled.load();
        value1 = other.value1;
        value2 = other.value2;
        return *this;
    }
    virtual ~TickleImplBase();

    virtual bool IsCancelled() const { return cancelled.load(); }
    // Fraction of the whole operation done, 0 to 1.
    virtual void Report(double fraction) = 0;

    virtual uint32_t GetValue1() const { return value1; }
    virtual uint32_t GetValue2() const { return value2; }
    virtual void SetValue1(uint32_t value) { value1 = value; }
    virtual void SetValue2(uint32_t value) { value2 = value; }

protected:
    // Once set it stays set: a cancelled operation never hears from its client again.
    void MarkCancelled() { cancelled.store(true); }

    std::atomic<bool> cancelled{false};
    uint32_t value1 = 1;
    uint32_t value2 = 1;
};

// A sub-range {parent, start, width} of a reporter's range; the whole range is start 0, width 1.
// A Tickler without a parent reports nothing and is never cancelled.
class Tickler
{
public:
    Tickler() = default;
    explicit Tickler(TickleImplBase* parent) : parent(parent) {}
    Tickler(TickleImplBase* parent, double start, double width) : parent(parent), start(start), width(width)
    {
    }
    Tickler(const Tickler&) = default;
    Tickler& operator=(const Tickler&) = default;
    virtual ~Tickler();

    // Reports start + fraction x width to the parent.
    void ReportFraction(double fraction) const;
    bool IsCancelled() const;

    // n consecutive sub-ranges of width / n each; none for n = 0.
    std::vector<Tickler> SplitEvenly(uint32_t n) const;
    // One consecutive sub-range per weight, of width x weight / sum; none when the sum is not
    // positive.
    std::vector<Tickler> SplitByWeights(const std::vector<double>& weights) const;

    TickleImplBase* GetParent() const { return parent; }
    double GetStart() const { return start; }
    double GetWidth() const { return width; }
    // A width of 0 silences the range: whatever it reports is its start, which is nothing new.
    void SetWidth(double newWidth) { width = newWidth; }

private:
    TickleImplBase* parent = nullptr;
    double start = 0.0;
    double width = 1.0;
};

// Counts the steps of a walk whose length is known, and reports count / total through its range
// every `step` steps while the count does not pass the total.
class StepTickler
{
public:
    StepTickler(const Tickler& range, uint64_t total, uint64_t step) : range(range), total(total), step(step)
    {
    }

    void Step();
    uint64_t GetCount() const { return count; }
    const Tickler& GetRange() const { return range; }

private:
    Tickler range;
    uint64_t count = 0;
    uint64_t total;
    uint64_t step;
};

// The engine's and the media stream's percent callback: `context` is the Tickler the percent is
// reported on (nothing without one); the second argument is not used.
void ReportPercentToSubRange(uint32_t percent, uint32_t unused, void* context);
