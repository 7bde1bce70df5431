// A host folder being added to a stream volume: its entries listed, told apart and named for the
// volume; what is left out; and what each symbolic link becomes in the volume's trees, decided
// from the link and what it names, never reading past the added folder.
#pragma once

#include "filesystem/FileSpec.h"
#include "filesystem/HostEntryClass.h"
#include "platform/HostEntry.h"

#include <cstdint>
#include <string>
#include <vector>

class StreamFileSpec;
class StreamVolume;
class Volume;

namespace StreamFS {

// The host folder being added (its path with every link resolved) and the volume folder it
// becomes: the bounds of what its links may bring in. `targetImage` is the image file being
// written, which the add leaves out where it meets it (none: no such file).
struct AddedHostFolder
{
    std::string host;
    std::string volume;
    platform::HostEntryIdentity targetImage;
};

// The identity of the image file at a host path (a link followed); none when nothing is there.
platform::HostEntryIdentity HostImageIdentity(const std::string& path);

// One entry of a listed host folder: the FileSpec the listing gave, what the entry is, and the name it
// takes in the volume.
struct HostFolderEntry
{
    FileSpec host;
    FileSystem::HostEntryVerdict verdict;
    std::string volumeName;
};
// Every entry of a host folder of an add, in the listing's order, each classified once. A host
// name that is valid UTF-8 is the volume name as it is (a backslash in it is a character of the
// name, as on the host); in any other name each byte that is no part of valid UTF-8 becomes
// U+FFFD, and when that name is taken in the folder (by a name of the listing or by an entry
// that the existing volume folder `volumeFolder` already holds) a number goes before its
// extension, the first of 1, 2, ... that is free. A folder that cannot be listed fails with the
// listing's exception, its detail naming the folder and the reason ("cannot read /src/a:
// Permission denied").
std::vector<HostFolderEntry> ListAddedHostFolder(const FileSpec& folder, const StreamFileSpec& volumeFolder,
                                                 const AddedHostFolder& added);
// The same for a volume folder given by its path.
std::vector<HostFolderEntry> ListAddedHostFolder(const FileSpec& folder, const std::string& volumeFolder,
                                                 const Volume& volume, const AddedHostFolder& added);
// The file spec of the entry of exactly `name` in the existing volume folder `folder`, found and
// made by that name in that folder alone, never through a joined path, so that a name holding
// "\" or "/" stays one name. It takes the name as the host folder add does: exactly, and a name
// too long for the volume as a host's name.
StreamFileSpec GetNamedVolumeChild(const StreamFileSpec& folder, const std::string& name);
// Names an entry that the add leaves out (a FIFO, a socket, a device, the image being written)
// in the API log, once: "Entry PATH left out of the volume: it is a FIFO".
void LogLeftOutHostEntry(const HostFolderEntry& entry);
// Names an entry that stops the add: "cannot read PATH: REASON" in the API log.
void LogUnreadableHostEntry(const HostFolderEntry& entry);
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
