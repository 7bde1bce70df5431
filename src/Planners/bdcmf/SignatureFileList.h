// The files of a laid-out disc volume that a replication signature registers, in the order the
// signature library takes them. Entries are appended to the caller's list, never sorted or
// de-duplicated; a folder the volume does not have adds nothing.
#pragma once

#include "Planners/bdcmf/IntegrityPlanner.h"

#include <vector>

class StreamFileSpec;
class StreamVolume;

namespace bdcmf {

// A BD volume: the clip stream files (".m2ts") directly in /BDMV/STREAM, then every entry
// directly in /AACS, then every entry directly in /AACS/DUPLICATE.
void AppendBdSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list);

// An HD DVD volume: the ".evo" files directly in /HVDVD_TS, the advanced-content files anywhere
// under /ADV_OBJ, then every entry directly in /AACS and in /AACS_BAK.
void AppendHdDvdSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list);

// The advanced-content files of a volume folder and its sub-folders, depth first, each
// sub-folder's files at the sub-folder's place.
void CollectAdvancedContentFiles(StreamVolume& volume, const char* folderPath,
                                 std::vector<StreamFileSpec>& list);

// The listed entries as the signature writer registers them: each one's volume path and its
// recorded extents, in the list's order.
std::vector<SignatureFile> DescribeSignatureFiles(std::vector<StreamFileSpec>& list);

} // namespace bdcmf
