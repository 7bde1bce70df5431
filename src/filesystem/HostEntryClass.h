// What an entry of an added host folder is to the library, decided in one place: the host-folder
// add, the video planners' source checks and the messages about left-out entries all ask this.
// An entry is told from lstat (a link is never followed to decide what it is); a regular file is
// told again from fstat once it is open (CheckOpenedHostFile), so that a file replaced by a FIFO
// or a link between the walk and the open is still refused.
#pragma once

#include "platform/HostEntry.h"

#include <string>

namespace FileSystem {

enum class HostEntryClass : uint8_t {
    RegularFile,
    Folder,
    LinkInside,   // a link whose target, every link followed, lies inside the added folder
    LinkOutside,  // a link to something outside the added folder
    LinkDangling, // a link that names nothing, or a chain of links that loops
    Special,      // a FIFO, a socket or a device: never opened
    TargetImage,  // the image being written, met inside the folder it is made from
    Unreadable,   // lstat itself failed (the reason says why)
};

struct HostEntryVerdict
{
    HostEntryClass kind = HostEntryClass::Unreadable;
    platform::HostEntryStatus status; // of the entry itself
    // For links that resolve: the target without links, and what it is.
    std::string target;
    bool targetFolder = false;
    bool targetRegularFile = false;
    // Why the entry is left out or refused, for the log and the messages ("it is a FIFO",
    // "Permission denied"); empty for regular files and folders.
    std::string reason;
};

// `addedFolder` is the added folder with every link on its own path resolved (empty: links are
// all outside); `targetImage` the identity of the image being written (none: no such check).
HostEntryVerdict ClassifyHostEntry(const std::string& path, const std::string& addedFolder,
                                   const platform::HostEntryIdentity& targetImage = {});
// The same from what a look at the entry itself (lstat, or a folder listing's facts) already
// found, so that the entry is not looked at twice.
HostEntryVerdict ClassifyHostEntry(const std::string& path, const platform::HostEntryStatus& status,
                                   const std::string& addedFolder,
                                   const platform::HostEntryIdentity& targetImage = {});

// True when `path` lies strictly below `folder` (both without trailing slashes).
bool IsHostPathInside(const std::string& path, const std::string& folder);

// The descriptor of a file the walk classified as a regular file must still name a regular file of
// that identity; otherwise the reason it does not ("it is no longer a regular file").
bool CheckOpenedHostFile(platform::HostFile file, const HostEntryVerdict& walked, std::string& reason);

// Opens a host file to read its content in the way that cannot block: what `walked` says the
// entry is (ClassifyHostEntry of `path`) is checked first (a regular file, or a link to one), the
// open never waits (O_NONBLOCK), and the descriptor is checked again (CheckOpenedHostFile). The
// descriptor, which the caller closes, or kInvalidHostFile with the reason ("Permission denied",
// "it is a FIFO").
platform::HostFile OpenClassifiedHostFile(const std::string& path, const HostEntryVerdict& walked,
                                          std::string& reason);

// Whether OpenClassifiedHostFile would open the file: the same looks and the same open, the
// descriptor closed at once; false with the reason.
bool CheckClassifiedHostFileOpens(const std::string& path, const HostEntryVerdict& walked, std::string& reason);

// Whether the add may take the file for its content: what `walked` says the entry is must be a
// regular file (or a link to one), and the permissions must let this process read it. Nothing is
// opened: the read at the write opens the file and checks its descriptor. The permissions are those
// a listing that checks readability found (walked.status.readCheck) where it asked, else asked now.
// False with the reason.
bool CheckClassifiedHostFileReadable(const std::string& path, const HostEntryVerdict& walked, std::string& reason);

// Whether a host folder can be listed; false with the reason ("Permission denied") when not.
bool CheckHostFolderReadable(const std::string& path, std::string& reason);

// The text that names an entry that cannot be added: "cannot read /src/a/b.txt: Permission
// denied" (bytes of the path that are no valid UTF-8 shown as U+FFFD).
std::string HostEntryFailureText(const std::string& path, const std::string& reason);

} // namespace FileSystem
