// The sector ranges of a medium that hold data, for copying a disc: worked out from the track list
// where that is enough, else by mounting the medium's file systems over a stream that marks every
// sector they touch. Ranges flagged realtime are copied in real time.
#pragma once

#include "core/CountedPtr.h"
#include "streams/StreamVolumeInterface.h"

#include <cstdint>

class Tickler;
class rt_stream;
class bitmap_rt_stream;

namespace StreamFS {

class TrackList;

// Content of a medium as the data planners recognise it: 0 no file system, 1 plain data, 2 audio
// CD, 3 Video CD, 4 Super Video CD, higher for video layouts.
using VolumeContentDetector = uint32_t (*)(uint32_t volumeFlags, const TrackList& tracks, CountedPtr<rt_stream> medium);
// Installed by the data planners; returns the one it replaces. Until one is installed, a medium with
// a recognised file system is plain data and one without is none.
VolumeContentDetector SetVolumeContentDetector(VolumeContentDetector detector);
uint32_t DetectVolumeContentType(uint32_t volumeFlags, const TrackList& tracks, CountedPtr<rt_stream> medium);

// False when no list could be made (a failure is traced, not thrown). `end` receives the end of
// the used area when given.
bool GetMediaUsageList(CountedPtr<rt_stream> medium, const TrackList& tracks, RealtimeCopyExtentList& usage,
                       uint32_t* end, Tickler* progress);

// The marked runs of the bitmap merged with the realtime-copy extents, in address order; a run is
// cut where a realtime extent covers it.
void BuildUsageList(bitmap_rt_stream& bitmap, RealtimeCopyExtentList realtime, RealtimeCopyExtentList& usage);

} // namespace StreamFS
