/*
 * Asks the processor once through CPUID and hands out the same cached answer from then on.
 */
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

CpuFeatures ReadFeatures()
{
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 1: ECX bit 1 PCLMULQDQ, bit 19 SSE4.1. Leaf 7, subleaf 0: EBX bit 29 SHA.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        features.pclmul = (c & (1u << 1)) != 0;
        features.sse41 = (c & (1u << 19)) != 0;
    }
    // The highest supported leaf is checked first, as leaf 7 means nothing on a processor without
    // it.
    if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d))
        features.sha = (b & (1u << 29)) != 0;
#endif
    return features;
}

} // namespace

const CpuFeatures& ProcessorFeatures()
{
    // Initialised once, even when several threads make the first call together.
    static const CpuFeatures features = ReadFeatures();
    return features;
}

} // namespace platform
