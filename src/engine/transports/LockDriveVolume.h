// Keeps a drive's file system out of the way while the engine holds the drive: the volume lock
// of the filter-driver and recording-service transports. On Linux it is an exclusive open of the
// drive's device node, held from the lock to the matching unlock.
#pragma once

#include <cstdint>

// `name` is zero-terminated UTF-16 text. A name that is no device node ("/dev/...", such as a
// drive letter or a system device name) locks nothing; nor does a node that refuses the open.
void LockDriveVolume(const char16_t* name, bool lock);

// How many locks are held on the node (for tests).
uint32_t DriveVolumeLockCount(const char16_t* name);
