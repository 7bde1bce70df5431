// Symbolic links of a host folder being added to a stream volume: what each becomes in the
// volume's trees, decided from the link and what it names, never reading past the added folder.
#pragma once

#include <cstdint>
#include <string>

class FileSpec;
class StreamFileSpec;
class StreamVolume;

namespace StreamFS {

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
// Makes the file spec's entry from a host link (the file spec names no entry). A volume with a UDF tree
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
