// A progress client that cancels a flush once, at the first report of the write phase past a
// share of its units: the cancel comes while sectors are being written, not at a phase's edge.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace testsupport {

struct MidWriteCancel
{
    double fraction = 0.5;
    bool armed = true;
    bool cancelled = false;

    static int32_t Callback(uint32_t* event, uint32_t, void* record, void* context)
    {
        auto* self = static_cast<MidWriteCancel*>(context);
        const auto* progress = static_cast<const QS_VolumeProgress*>(record);
        if (!self->armed || event == nullptr || *event != QS_ProgressEvent_Progress || progress == nullptr)
            return 0;
        constexpr uint32_t kWritePhase = 4;
        if (progress->phase == kWritePhase && progress->total != 0 && progress->done < progress->total &&
            progress->done >= self->fraction * progress->total) {
            self->armed = false;
            self->cancelled = true;
            return QS_StorageError_CancelledByUser;
        }
        return 0;
    }
};

} // namespace testsupport
