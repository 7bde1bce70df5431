// Writing an image file sector for sector onto the medium in a recorder, or comparing the medium
// with it, through the drive's media stream. The image is read ahead on a thread of its own; in
// the extending modes the transfer goes on to the end of the last track with zeros and the UDF
// anchor volume descriptor pointer relocated to the track's end (ECMA-167 3/10.2, 3/8.4.2.1).
#pragma once

#include <cstdint>
#include <vector>

#include "core/CountedPtr.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FileChannel.h"
#include "streams/VolumeParms.h"

namespace DeviceManager {
class Drive;
}
struct JobDescription;
class Tickler;

namespace ImageTransfer {

inline constexpr uint64_t kSectorBytes = 2048;
inline constexpr uint64_t kRingBufferBytes = 0x8000;
inline constexpr uint64_t kRingBufferCount = 32;
inline constexpr uint32_t kAnchorSector = 256;

// Progress states put into the device record's operation word.
inline constexpr uint32_t kStatePreparing = 8;
inline constexpr uint32_t kStateWriting = 3;
inline constexpr uint32_t kStateComparing = 5;
inline constexpr uint32_t kStateBeyondImage = 9;

// What a transfer mode asks for. Unlisted modes write and finish the medium.
struct ModeTraits
{
    bool compare = false;
    bool extendToTrackEnd = false;
    bool finishMedium = false;
};
ModeTraits DecodeMode(uint32_t mode);

// Makes `sector` (2048 bytes, an anchor read from the image) the anchor of `location`: the tag
// location, its CRC over the CRC length given in the tag, and its checksum.
void RelocateAnchor(uint8_t* sector, uint32_t location);
// True when the 2048 bytes carry an anchor volume descriptor pointer of version 2 at sector 256.
bool IsImageAnchor(const uint8_t* sector);

} // namespace ImageTransfer

// The transfer onto the last track of the drive's medium. 0, or a negative status of the C
// interface. The stream and the channel are released on every exit; the range (may be null)
// receives the progress and its cancel state ends the loop (-97120, the medium left as it is).
int32_t TransferImage(DeviceManager::Drive& drive, CountedPtr<DeviceManager::media_rt_stream> stream,
                      FileChannel channel, uint32_t mode, const JobDescription* job, const Tickler* range);

// The same onto a given track list (the last entry is the target track).
int32_t TransferImage(const std::vector<StreamFS::TrackRecord>& tracks,
                      CountedPtr<DeviceManager::media_rt_stream> stream, FileChannel channel, uint32_t mode,
                      const JobDescription* job, const Tickler* range);
