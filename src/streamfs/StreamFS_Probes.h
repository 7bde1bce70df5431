// Which file systems a session of a medium holds and what its volume is called, found without
// building a volume: the audio-CD check, then the ISO 9660, UDF and temporary-VMG readers that the
// translators register, in a fixed order.
#pragma once

#include "core/CountedPtr.h"

#include <cstdint>
#include <string>
#include <vector>

class FileSpec;
class StreamFileSpec;
class StreamVolume;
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
// The same, with every name of the path matched exactly: what the spec creates takes exactly its
// name, also beside a name that differs from it only in case.
StreamFileSpec& GetExactVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume);
// The host folder being added (its path with every link resolved) and the volume folder it
// becomes: the bounds of what its links may bring in.
struct AddedHostFolder
{
    std::string host;
    std::string volume;
};
// What a symbolic link of an added host folder became.
enum class HostLinkOutcome : uint8_t {
    Link,     // an entry recorded as a link in the UDF tree
    Copy,     // a copy of the file of the added folder that it names (a volume without links)
    LeftOut,  // nothing: no entry was made
};
struct HostLinkResult
{
    HostLinkOutcome outcome = HostLinkOutcome::LeftOut;
    // A link entry that an ISO 9660 or Joliet tree records as the file of the added folder it names.
    bool fileInIsoTree = false;
    const char* reason = ""; // why a link holds no file
};
// Makes the spec's entry from a host link (the spec names no entry). A volume with a UDF tree
// records the link itself, whatever it names, and its ISO 9660 and Joliet trees record the regular
// file of the added folder that it names under its name (sharing that file's data); a volume
// without links gets a copy of that file. A link that names nothing of the added folder is left
// out of the trees that cannot hold it. Content from outside the added folder is never read, and
// a link is never followed into a folder.
HostLinkResult AddHostLinkEntry(StreamFileSpec& spec, const FileSpec& link, const AddedHostFolder& added,
                                uint32_t attributes);
// Whether the volume writes an ISO 9660 or Joliet tree, which cannot hold a link.
bool VolumeHasIsoTree(StreamVolume& volume);

} // namespace StreamFS
