/*
 * Sorts a host path into a verdict (what it is, where a link leads, why it is left out) and opens
 * or tests files on the strength of that verdict. The open and read checks take the verdict back
 * from the caller, who must pass the one made for the same path, and turn away what names no
 * regular file. An opened descriptor is then described afresh and compared with the verdict,
 * because the path may have changed since. A failing check writes the caller's reason; on success
 * the reason is left as it was.
 */
#include "filesystem/HostEntryClass.h"

#include "platform/HostLinks.h"
#include "platform/OwnedHostFile.h"
#include "platform/SystemError.h"

namespace FileSystem {

bool IsHostPathInside(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    // The root already ends in the slash that the general test expects after the folder: for "/a"
    // that test would look at index 1 and find 'a'. The root is not inside itself.
    if (folder == "/")
        return path.size() > 1 && path[0] == '/';
    // The slash test keeps siblings out: with the folder "/src/a", "/src/ab" has 'b' at index 6
    // and fails, while "/src/a/b" passes. The size test comes first, so the index is valid.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

HostEntryVerdict ClassifyHostEntry(const std::string& path, const std::string& addedFolder,
                                   const platform::HostEntryIdentity& targetImage)
{
    return ClassifyHostEntry(path, platform::DescribeHostEntry(path), addedFolder, targetImage);
}

HostEntryVerdict ClassifyHostEntry(const std::string& path, const platform::HostEntryStatus& status,
                                   const std::string& addedFolder, const platform::HostEntryIdentity& targetImage)
{
    HostEntryVerdict verdict;
    verdict.status = status;
    using platform::HostEntryKind;
    switch (verdict.status.kind) {
    case HostEntryKind::Missing:
        verdict.kind = HostEntryClass::Unreadable;
        verdict.reason = platform::ErrnoText(verdict.status.error);
        return verdict;
    case HostEntryKind::RegularFile:
        if (!targetImage.IsNone() && verdict.status.identity == targetImage) {
            verdict.kind = HostEntryClass::TargetImage;
            verdict.reason = "it is the image being written";
        } else {
            verdict.kind = HostEntryClass::RegularFile;
        }
        return verdict;
    case HostEntryKind::Folder:
        verdict.kind = HostEntryClass::Folder;
        return verdict;
    case HostEntryKind::Link: {
        platform::HostResolvedPath resolved;
        // On failure the target fields keep their defaults, so NamesRegularFile refuses the link
        // later.
        if (!platform::ResolveHostPath(path, resolved)) {
            verdict.kind = HostEntryClass::LinkDangling;
            verdict.reason = "it names nothing";
            return verdict;
        }
        // Filled for inside and outside links alike, since NamesRegularFile accepts both when the
        // target is a regular file.
        verdict.target = resolved.path;
        verdict.targetFolder = resolved.folder;
        verdict.targetRegularFile = resolved.regularFile;
        // The test is strict, so a link to the added folder itself counts as outside.
        if (IsHostPathInside(resolved.path, addedFolder)) {
            verdict.kind = HostEntryClass::LinkInside;
            if (resolved.folder)
                verdict.reason = "it names a folder";
            else if (!resolved.regularFile)
                verdict.reason = "it names no regular file";
        } else {
            // The reason is set even when the target is a regular file, so a filled reason alone
            // does not mean that the open will refuse the entry.
            verdict.kind = HostEntryClass::LinkOutside;
            verdict.reason = "it names something outside the added folder";
        }
        return verdict;
    }
    case HostEntryKind::Fifo:
    case HostEntryKind::Socket:
    case HostEntryKind::CharacterDevice:
    case HostEntryKind::BlockDevice:
        verdict.kind = HostEntryClass::Special;
        verdict.reason = std::string("it is a ") + platform::HostEntryKindText(verdict.status.kind);
        return verdict;
    }
    // Reached only by a kind without a case above; the verdict is then still Unreadable, with an
    // empty reason.
    return verdict;
}

bool CheckOpenedHostFile(platform::HostFile file, const HostEntryVerdict& walked, std::string& reason)
{
    // Asks the descriptor and not the path, so the answer holds for the very file that will be
    // read.
    const platform::HostEntryStatus open = platform::DescribeOpenHostFile(file);
    if (open.kind == platform::HostEntryKind::Missing) {
        reason = platform::ErrnoText(open.error);
        return false;
    }
    if (open.kind != platform::HostEntryKind::RegularFile) {
        reason = std::string("it is no longer a regular file (now a ") + platform::HostEntryKindText(open.kind) + ")";
        return false;
    }
    // Only an entry walked as a regular file is compared. For a link, the walked identity is that
    // of the link itself and would not match the opened target.
    if (!walked.status.identity.IsNone() && walked.kind == HostEntryClass::RegularFile &&
        !(open.identity == walked.status.identity)) {
        reason = "it was replaced while the folder was read";
        return false;
    }
    return true;
}

namespace {

// A regular file, or a link to one; otherwise false with the reason.
bool NamesRegularFile(const HostEntryVerdict& walked, std::string& reason)
{
    // TargetImage is not among the accepted kinds, so the image being written is refused with its
    // own reason.
    const bool regular = walked.kind == HostEntryClass::RegularFile ||
                         ((walked.kind == HostEntryClass::LinkInside || walked.kind == HostEntryClass::LinkOutside) &&
                          walked.targetRegularFile);
    if (!regular) {
        reason = !walked.reason.empty()                    ? walked.reason
                 : walked.kind == HostEntryClass::Folder ? "it is a folder"
                                                          : "it is no regular file";
    }
    return regular;
}

platform::HostFile OpenClassified(const std::string& path, const HostEntryVerdict& walked, std::string& reason,
                                  bool toRead)
{
    // Must come before the open, so that an entry walked as a FIFO or a device is not opened at
    // all.
    if (!NamesRegularFile(walked, reason))
        return platform::kInvalidHostFile;
    int error = 0;
    // Owned from the open on: the check builds its reason, which can run out of memory.
    platform::OwnedHostFile file(platform::OpenHostEntryToRead(path, false, error, toRead));
    if (!file.IsOpen()) {
        reason = platform::ErrnoText(error);
        return platform::kInvalidHostFile;
    }
    if (!CheckOpenedHostFile(file.Get(), walked, reason))
        return platform::kInvalidHostFile;
    // Gives up ownership; otherwise the destructor would close the descriptor that is being
    // returned.
    return file.Release();
}

} // namespace

platform::HostFile OpenClassifiedHostFile(const std::string& path, const HostEntryVerdict& walked,
                                          std::string& reason)
{
    return OpenClassified(path, walked, reason, true);
}

bool CheckClassifiedHostFileOpens(const std::string& path, const HostEntryVerdict& walked, std::string& reason)
{
    // The temporary owner closes the descriptor at the end of this statement, after IsOpen has
    // answered.
    return platform::OwnedHostFile(OpenClassified(path, walked, reason, false)).IsOpen();
}

bool CheckClassifiedHostFileReadable(const std::string& path, const HostEntryVerdict& walked, std::string& reason)
{
    if (!NamesRegularFile(walked, reason))
        return false;
    // The listing that described a regular file asked already, by its folder's descriptor; a link
    // is asked here, through to its target.
    const bool asked = walked.kind == HostEntryClass::RegularFile &&
                       walked.status.readCheck != platform::kHostReadNotChecked;
    // 0 means readable, other values are error numbers for ErrnoText. A link's own readCheck is
    // not used, as it does not speak for the target.
    const int error = asked ? walked.status.readCheck : platform::CheckHostEntryReadable(path);
    if (error != 0) {
        reason = platform::ErrnoText(error);
        return false;
    }
    return true;
}

bool CheckHostFolderReadable(const std::string& path, std::string& reason)
{
    int error = 0;
    const platform::OwnedHostFile folder(platform::OpenHostEntryToRead(path, true, error, false));
    if (!folder.IsOpen()) {
        reason = platform::ErrnoText(error);
        return false;
    }
    return true;
}

std::string HostEntryFailureText(const std::string& path, const std::string& reason)
{
    return "cannot read " + platform::HostNameToText(path) + ": " + reason;
}

} // namespace FileSystem
