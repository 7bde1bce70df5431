// The registry entry behind a volume or format handle number, with the files open on it. The
// volume operations add what they keep per volume.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ContextMutex.h"
#include "api/FileContext.h"

class CommonMutex;

namespace Api {

class VolumeContext
{
public:
    VolumeContext() = default;
    virtual ~VolumeContext() = default;
    VolumeContext(const VolumeContext&) = delete;
    VolumeContext& operator=(const VolumeContext&) = delete;

    // The context's mutex, made on first use; with no context, the registry mutex.
    static CommonMutex* GetMutex(VolumeContext* context);

    uint32_t handleNumber = 0;
    // Guarded by the registry mutex.
    std::vector<std::unique_ptr<FileContext>> openFiles;

private:
    ContextMutex mutex;
};

} // namespace Api
