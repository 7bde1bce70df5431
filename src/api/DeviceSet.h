// What the volume, entry, file and format exports share: the file-system bits of the C interface
// and how the volume's own bits map to them, the probe of a medium for its file systems, the
// time value the properties hand out, and the checks and refreshes a volume context needs before
// a prepare or a flush. QS_Volume_SetDevices, which points a volume at a new set of recorders,
// lives here too.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CountedPtr.h"
#include "qs_storage.h"
#include "streams/VolumeParms.h"

class DateTime;
class rt_stream;

namespace Api {

class VolumeContext;

// The C interface's 8-byte time value: the zone is a signed count of half hours.
struct ApiTimeValue
{
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    int8_t zone = 0;
};
static_assert(sizeof(ApiTimeValue) == 8);

// The volume's file-system bits (the translator bit set) as the C interface's file-system bits.
uint32_t MapFileSystemFlagsToApi(uint32_t volumeBits);

// The C interface's file-system bits of the file systems in the last recorded session of the
// medium behind the stream. The volume name read on the way is dropped, and so is the reference.
uint32_t GetVolumeFileSystemFlags(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks);

ApiTimeValue ToApiTimeValue(const DateTime& time);

// The checks of a prepare or flush request; sets the volume parameters' end-area option from
// flush flag 0x2. The caller holds the context's mutex.
int32_t ValidateFlushRequest(VolumeContext* context, uint32_t closeMode, const uint32_t* flushFlags);

// Flushes the target's output stream and hands the volume the target's track list; throws the
// stream's status when the flush fails. Does nothing without a target. The context must have a
// volume.
void RefreshTrackList(VolumeContext& context);

// The target's capacity less the blocks the volume occupies; 0 when the volume reports no blocks at
// all or occupies more than the capacity.
uint32_t GetVolumeFreeBlocks(VolumeContext& context);

// The streams of the devices a set joined to its first one, as the last flush joined them; empty
// for any other target. A flush that fails treats their images as it treats the first one's.
std::vector<CountedPtr<rt_stream>> JoinedDeviceStreams(VolumeContext& context);

// The body of QS_Volume_SetDevices: each device is asked for its state and medium (nested exported
// calls), then the records become the context's new target.
int32_t SetVolumeDevices(const QS_Volume* volume, uint32_t count, QS_StorageDevice* records,
                         QS_ProgressCallback callback, void* callbackContext);

} // namespace Api
