// Whether a medium holds a UDF file system with a virtual partition (the kind written to
// write-once media, whose block addresses go through a virtual allocation table). Such a disc
// cannot be copied block for block to another write-once medium, nor flattened into one track.
#pragma once

#include <cstdint>
#include <functional>

class QorMedia;

namespace DiscCopy {

// Reads one block of the medium into a zeroed buffer of kVirtualPartitionBlockBytes; false when
// the block cannot be read.
using BlockReader = std::function<bool(uint32_t block, uint8_t* buffer)>;

inline constexpr uint32_t kVirtualPartitionBlockBytes = 2352;

// The test over blocks `read` delivers, for the last complete track starting at `trackStart`:
// an anchor at trackStart + 256 (else + 512) whose tag names its own block, then its main and
// reserve descriptor sequences, walked within the anchor's extents, for a logical volume whose
// partition maps include a virtual partition.
bool HasUdfVirtualPartition(const BlockReader& read, uint32_t trackStart);

// The same over a medium's last complete track, read through its own Read with flags 0.
bool MediaHasUdfVirtualPartition(QorMedia& media);

} // namespace DiscCopy
