// A plan that a prepare or a failed flush left behind, under a file the client places at a block.
#pragma once

#include "streamfs/StreamFS_FileExtentEdits.h"

#include <cstdint>
#include <vector>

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

// At the start of a plan, while the last plan was never written: the deleted files' kept sectors
// that the last plan laid its own extents over, as ranges the new plan releases (its trailing
// kept sectors are released beside them), so that it notes them again where it lays its own
// extents over them and holds the rest; the note of the last plan is cleared.
std::vector<KeptRange> TakeKeptUnderPlan(ExtentList& list);

// A layout rebuild outside a plan drops the plan: the runs it laid on recorded sectors stay kept
// for the image the medium holds until the next plan. Where the dropped plan lay over a deleted
// file's kept sectors (the list's note, cleared here when `planDropped`), the medium lists that
// file, and they stay kept as its sectors, which give way to a file laid again there; the rest
// stays kept as the image's structures.
void KeepRunsOfADroppedPlan(ExtentList& list, const std::vector<KeptRange>& onMedium, bool planDropped);

// Whether [start, start + sectors) meets an extent the volume's plan laid: what stays of a plan
// once no stale-plan release took it away (the structures the last flush wrote) is never a
// file's, and the next plan releases such an extent, so a file that shared it would be left
// pointing at freed memory.
bool MeetsPlannedStructure(StreamVolume_Impl& volume, uint32_t start, uint64_t sectors);

// Whether [from, to) meets a structure of the image the medium holds, as the first plan after a
// write noted them (`ExtentList::imageStructures`; empty once a plan is written).
bool MeetsImageStructures(const ExtentList& list, uint64_t from, uint64_t to);

// How much of the free run [start, start + length) lies in front of the first of those structures
// in it (all of it where it meets none), and in `resume` where a search for free runs goes on:
// behind that structure, or behind the run.
uint32_t InFrontOfImageStructures(const ExtentList& list, uint32_t start, uint32_t length, uint32_t& resume);

// At the start of a plan, beside the kept sectors it releases: what the last plan laid on
// recorded sectors, which this plan holds until it is written. The first plan after a write (or
// after the mount) also notes on the list the structures of the image the medium holds (those,
// with the released kept structures) for the placements that meet a plan until one is written:
// a plan never written lies over that image's structures only where they were noted.
std::vector<KeptRange> NoteImageStructures(StreamVolume_Impl& volume, ExtentList& list,
                                           const std::vector<KeptRange>& released);

} // namespace StreamFS
