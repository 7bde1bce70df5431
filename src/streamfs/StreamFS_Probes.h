// Which file systems a session of a medium holds and what its volume is called, found without
// building a volume: the audio-CD check, then the ISO 9660, UDF and temporary-VMG readers that the
// translators register, in a fixed order.
#pragma once

#include "core/CountedPtr.h"

#include <cstdint>
#include <string>
#include <vector>

class StreamFileSpec;
class Tickler;
class Volume;
class rt_stream;

namespace StreamFS {

class TrackList;

// The volume flags found in the session (0: the last recorded one), and the volume's name (a UDF
// name wins over an ISO 9660 one). The stream reference is released on every way out.
uint32_t ProbeVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, std::string& name, uint32_t session,
                         Tickler* progress);
// The flags of the last recorded session.
uint32_t ProbeVolumeFlags(CountedPtr<rt_stream> medium, const TrackList& tracks);

// Whether a volume mounted read-only over the stream (only the mount path's branch read) holds at
// least one of the paths. Never throws: a medium that cannot be mounted holds none.
bool VolumeHasAnyPath(const TrackList& tracks, CountedPtr<rt_stream> medium, uint32_t volumeFlags,
                      const std::u16string& mountPath, const std::vector<std::u16string>& paths);
bool VolumeHasPath(const TrackList& tracks, CountedPtr<rt_stream> medium, uint32_t volumeFlags,
                   const std::u16string& mountPath, const std::u16string& path);

// The entry of a stream volume at a path from its root folder.
StreamFileSpec& GetVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume);
// The same, with every name of the path matched exactly: what the file spec creates takes exactly its
// name, also beside a name that differs from it only in case.
StreamFileSpec& GetExactVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume);
// The entry that a new entry of the path would be: the folders on the way found by the ordinary
// lookup, the last name matched exactly, so that `Case.txt` is a new entry beside `case.txt` while
// `/MIXED/new.txt` still goes into the only folder `/Mixed`.
StreamFileSpec& GetNewVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume);
} // namespace StreamFS
