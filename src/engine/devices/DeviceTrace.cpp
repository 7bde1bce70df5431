#include "engine/devices/DeviceTrace.h"

#include "engine/internal/EngineLog.h"

EngineStatus TraceResultWithHandle(const CallTrace& trace, EngineStatus status, const uint32_t* handle)
{
    if (!trace.Enabled()) {
        return status;
    }
    if (!IsSuccess(status)) {
        EngineLog::Line("// ERROR");
    }
    uint32_t operation = 0;
    uint32_t site = 0;
    GetLastEngineStatus(nullptr, &operation, &site);
    uint32_t number = trace.Number();
    EngineLog::Line("%u< 0x%08x 0x%08x 0x%08x\r\n%u< 0x%08x", number, status, operation, site, number,
                    handle != nullptr ? *handle : 0);
    return status;
}
