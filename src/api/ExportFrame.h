// The frame every QS_* export runs its work in: the work writes the call line and the dumps and
// runs the body; the frame writes the result line and turns whatever escapes into a status, so
// that no exception ever leaves the C interface.
#pragma once

#include <cstdint>
#include <exception>

#include "core/ApiLog.h"
#include "api/LibraryStartup.h"
#include "core/StatusTranslation.h"
#include "filesystem/host/HostApi.h"
#include "qs_storage.h"

namespace Api {

// The value behind a pointer argument for a call line; 0 for a null pointer, which the body then
// refuses with -97038.
template <class T> T Peek(const T* pointer)
{
    return pointer != nullptr ? *pointer : T{};
}

// A pointer argument for a call line, which prints pointers as 0x%08x: its low 32 bits.
inline uint32_t PointerArg(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The status of `work`, or that of the exception it raised.
template <class Work> int32_t StatusOf(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception& exception) {
        return ExceptionToStatus(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

// `writeResult` (status) writes the result line, for exports whose line shows more than the status.
template <class Work, class WriteResult>
int32_t RunExportWith(Work&& work, WriteResult&& writeResult) noexcept
{
    // Host file specs keep what they last read of their entry until the host layer changes it;
    // a new call looks again, so that what another process changed in between is seen.
    FileSystem::NoteHostChange();
    const int32_t status = StatusOf(work);
    // The status is the answer whether or not its line could be written.
    StatusOf([&] {
        writeResult(status);
        return 0;
    });
    return status;
}

template <class Work> int32_t RunExport(Work&& work) noexcept
{
    return RunExportWith(work, [](int32_t status) { ApiLogResult(status); });
}

// The frame of the exports that bring the library up when it is not ready. A start-up that
// fails answers -97011 with no line at all; one that throws answers as a body would.
template <class Work> int32_t RunLazyExport(Work&& work) noexcept
{
    bool ready = false;
    const int32_t thrown = StatusOf([&] {
        ready = IsLibraryReady() || StorageInit();
        return 0;
    });
    if (ready)
        return RunExport(work);
    if (thrown == 0)
        return QS_StorageError_FatalError;
    StatusOf([&] {
        ApiLogResult(thrown);
        return 0;
    });
    return thrown;
}

} // namespace Api
