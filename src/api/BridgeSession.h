// The bridge-session flush of a volume: the volume written as a new session, then copies of the
// previous session's UDF anchor and VAT File Entry recorded behind it.
#pragma once

#include <cstdint>

#include "qs_storage.h"

class FormatTarget;
class StreamVolume;

namespace Api {

// Where the bridge records go behind a session whose next writable block is N: P zero blocks pad
// to the block before a multiple of 32, the anchor lies 256 blocks before the File Entry, and the
// File Entry at N + P + 256 is the session's last block.
struct BridgePlacement
{
    uint32_t padding = 0;
    uint32_t anchorBlock = 0;
    uint32_t fileEntryBlock = 0;
};

BridgePlacement PlaceBridgeRecords(uint32_t nextWritable);

// Reads the previous session's anchor (at its first sector + 256, with UDF file systems) and its
// VAT File Entry (at its last sector), and writes them at their new places behind the target's
// next writable block. The File Entry stays in the previous session's partition: its location,
// counted from that partition's start, moves by as many blocks as the record does. Throws "AVDP not
// found!" or "Vat not found!" when they are not there, and a failed write or flush as the stream's
// status.
void WriteBridgeRecords(StreamVolume& volume, FormatTarget& target, uint32_t fileSystems, uint32_t firstSector,
                        uint32_t lastSector);

int32_t FlushAndCloseBridgeSession(const QS_Volume* volume, QS_ProgressCallback callback, void* callbackContext,
                                   const uint32_t* closeMode);

} // namespace Api
