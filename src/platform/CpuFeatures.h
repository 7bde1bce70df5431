// What the processor offers beyond the base instruction set, for code that picks a faster path at
// run time.
#pragma once

namespace platform {

struct CpuFeatures
{
    bool sse41 = false;
    bool pclmul = false; // carry-less multiply (PCLMULQDQ)
    bool sha = false;    // the SHA-1/SHA-256 instructions
};

// Read once from the processor; all false where the processor is not an x86 one.
const CpuFeatures& ProcessorFeatures();

} // namespace platform
