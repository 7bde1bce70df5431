#include "core/Tickler.h"

TickleImplBase::~TickleImplBase() = default;

Tickler::~Tickler() = default;

void Tickler::ReportFraction(double fraction) const
{
    if (parent != nullptr)
        parent->Report(start + fraction * width);
}

bool Tickler::IsCancelled() const
{
    return parent != nullptr && parent->IsCancelled();
}

std::vector<Tickler> Tickler::SplitEvenly(uint32_t n) const
{
    std::vector<Tickler> parts;
    if (n == 0)
        return parts;
    parts.reserve(n);
    const double part = width / double(n);
    for (uint32_t i = 0; i < n; ++i)
        parts.emplace_back(parent, start + double(i) * part, part);
    return parts;
}

std::vector<Tickler> Tickler::SplitByWeights(const std::vector<double>& weights) const
{
    std::vector<Tickler> parts;
    double sum = 0.0;
    for (double w : weights)
        sum += w;
    if (weights.empty() || !(sum > 0.0))
        return parts;
    parts.reserve(weights.size());
    double at = start;
    for (double w : weights) {
        const double part = width * w / sum;
        parts.emplace_back(parent, at, part);
        at += part;
    }
    return parts;
}

void StepTickler::Step()
{
    ++count;
    // A step of 0 would divide by zero; such a counter reports nothing.
    if (step == 0 || total == 0 || count % step != 0 || count > total)
        return;
    range.ReportFraction(double(count) / double(total));
}

void ReportPercentToSubRange(uint32_t percent, uint32_t, void* context)
{
    if (context != nullptr)
        static_cast<const Tickler*>(context)->ReportFraction(double(percent) / 100.0);
}
