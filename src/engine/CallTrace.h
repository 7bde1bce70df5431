// The lines every engine call writes into the engine log while its call trace is on:
//   "N: Name(0x........, ...)", an optional input dump "N>", "// ERROR" on failure,
//   "N< status operation site" and an optional output dump "N<".
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>
#include <initializer_list>

// Pointers are traced by their low 32 bits.
inline uint32_t TraceArg(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

class CallTrace
{
public:
    // Writes the call line now.
    CallTrace(const char* name, std::initializer_list<uint32_t> args);
    // Writes nothing yet; Begin writes the call line later (Start opens the log first).
    CallTrace();

    void Begin(const char* name, std::initializer_list<uint32_t> args);
    // For calls whose arguments are not all "0x%08x": `format` is the text after "N: ".
    void BeginFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same with no blank after "N:", as the positioning call writes it.
    void BeginUnspaced(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void DumpInput(uint32_t length, const void* data) const;
    // Writes "// ERROR" when the status fails, then the result line; returns the status.
    EngineStatus Result(EngineStatus status) const;
    // The same, with the handle the call hands out on a line of its own below the result.
    EngineStatus ResultWithHandle(EngineStatus status, const uint32_t* handle) const;
    void DumpOutput(uint32_t length, const void* data) const;

    bool Enabled() const { return enabled_; }
    uint32_t Number() const { return number_; }

private:
    bool Open();
    void WriteResult(EngineStatus status, bool withHandle, uint32_t handle) const;

    bool enabled_ = false;
    uint32_t number_ = 0;
};
