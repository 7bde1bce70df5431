// Sector-grained helpers of the planners that place files themselves: aligning a stream's read or
// write position to a unit, a volume file's size in sectors, and adding a host file at a fixed
// sector of a stream volume.
#pragma once

#include "core/CountedPtr.h"

#include <cstdint>
#include <string>

class FileSpec;
class FormatTarget;
class Volume;
class rt_stream;

// Skips reading up to the next multiple of `unit` bytes (nothing when already aligned); a failed
// skip throws the stream's status. A unit of 0 does nothing.
void AlignStreamReadPosition(rt_stream& stream, uint32_t unit);
// Writes zeros up to the next multiple of `unit` bytes of the write position.
void PadStreamWritePosition(rt_stream& stream, uint32_t unit);
// Size of the volume file in 2048-byte sectors, rounded up.
uint32_t GetFileSizeInSectors(const std::string& volumePath, const Volume& volume);
// Adds the host file at the path of the volume, its content at `startSector` (0: anywhere).
// 0; -97081 when the host file is missing; -97080 when the path is taken (never replaced).
int32_t AddHostFileAtSector(const FileSpec& hostFile, const std::string& volumePath, uint32_t startSector,
                            const Volume& volume);

// Whether the target writes a plain image (image formats 1 and 3 to 5: sectors back to back, with
// no track or session structure). Such a medium is only its bytes: no later write closes a
// session left open on it, and no gap between tracks can be skipped.
bool IsPlainImageTarget(FormatTarget& target);

// The length of the file at `path` in bytes; 0 when it is missing.
uint64_t HostFileLength(const std::string& path);
// Cuts the file at `path` back to `length` bytes when it has grown past it. False when it is
// longer and could not be cut.
bool CutHostFileBackTo(const std::string& path, uint64_t length);
