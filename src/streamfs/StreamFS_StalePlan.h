// A plan that a prepare or a failed flush left behind, under a file the client places at a block.
#pragma once

#include <cstdint>

namespace StreamFS {

class StreamVolume_Impl;

// The structures a plan laid where the files of that moment left room (a UDF volume's reserve
// sequence and end area behind the data) are laid anew by the next plan: a file placed over them
// takes their place. When [start, start + sectors) meets such structures, or the files not yet
// written that it pushes along would run into them, and it meets nothing else the volume holds
// but those files and sectors kept for the last image (no fixed file's data, nothing of the plan
// that the medium records except where the plan lay over a deleted file's kept sectors), the plan
// goes, the structures it placed on recorded sectors stay held as pads until the next plan, and
// the answer is true: the volume must be planned again before it is written. Else nothing changes.
bool ReleaseStalePlanUnder(StreamVolume_Impl& volume, uint32_t start, uint64_t sectors);

} // namespace StreamFS
