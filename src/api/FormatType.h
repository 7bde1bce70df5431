// Small stateless tests that the export bodies and the format planners share: which file-system
// families a C-interface file-system value names, what kind of medium a write target holds, whether
// a target can take a UDF choice, the reservation of a track on a recorder target, and the two
// numberings of the boot emulation type.
#pragma once

#include <cstdint>

class FormatTarget;

namespace Api {

// The ISO 9660 family bits and the UDF revision bits of the C interface's file-system value.
inline constexpr uint32_t kApiIsoFamilyBits = 0x02 | 0x04 | 0x08 | 0x10 | 0x20;
inline constexpr uint32_t kApiUdfRevisionBits = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;

// Only the low byte counts, where all the ISO 9660 family bits live.
bool FormatTypeHasCdBits(uint8_t value);
bool FormatTypeHasHighDensityBits(uint32_t value);

// The media-type tests on a target's media type number.
bool MediaTypeIn6To8Or12(uint32_t mediaType);
bool IsDvdMediaType(int32_t mediaType);

// The same tests on the type the target reports for its medium.
bool TargetMediaTypeIn6To8Or12(FormatTarget& target);
bool IsDvdMediaTarget(FormatTarget& target);

// Whether a UDF choice can go onto the target: not onto a medium that is one whole session, not
// UDF 2.60 onto a blank BD-R, not onto a target that cannot be written now, and UDF 1.02 alone is
// never enough.
bool TargetAcceptsHighDensityFormat(FormatTarget& target, uint32_t fileSystems);

// Reserves a track on a recorder target; 0 without doing anything on any other target.
int32_t ReserveTrackOnTarget(uint32_t size, uint32_t secondValue, FormatTarget& target);

// The client numbers the boot emulation types 0-7 differently from the volume: these map one to the
// other. Any other value gives -97038 and leaves the result as it was.
int32_t MapBootTypeToVolume(const uint32_t* clientType, uint32_t* volumeType);
int32_t MapBootTypeToClient(const uint32_t* volumeType, uint32_t* clientType);

} // namespace Api
