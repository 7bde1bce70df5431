/*
 * Builds the list of volume files that a signature covers and turns it into the path and extent
 * records that SignatureWriter registers. Files are gathered by folder and extension into one
 * caller-owned list, whose order is the order of the calls and of each folder's listing.
 * BDCMFPlanner's two GetSignatureFiles tie this together: one fills the list, the other describes
 * what it holds.
 */
#include "Planners/bdcmf/SignatureFileList.h"

#include "Planners/bdcmf/BDCMFPlanner.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"

#include <initializer_list>
#include <string>

namespace bdcmf {
namespace {

// Written without the dot, because ExtensionOf cuts it off before the comparison.
constexpr std::initializer_list<const char*> kAdvancedContentExtensions = {
    "evo", "xpl", "js",  "mmf", "xmf", "xmu", "xts", "xas", "xss",
    "jpg", "png", "mng", "cvi", "cvw", "wav", "otf", "ttf", "ttc"};

// The text after the last '.' of the name; empty without one.
std::string ExtensionOf(const std::string& name)
{
    // Only the last dot counts: "menu.en.xpl" gives "xpl", and "menu." gives an empty text just as
    // "menu" does.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool HasExtension(const FileSpec& entry, std::initializer_list<const char*> extensions)
{
    // A name without an extension is refused before the loop, so it matches no list.
    const std::string extension = ExtensionOf(entry.GetName());
    if (extension.empty())
        return false;
    for (const char* wanted : extensions)
        if (FilePath::IsSamePath(extension, wanted, false))
            return true;
    return false;
}

// The volume folder at `path`; empty when the volume has no folder there.
bool FindFolder(StreamVolume& volume, const std::string& path, StreamFileSpec& folder)
{
    // The spec is filled in even when nothing is there, so the caller may use it only after a true
    // answer.
    StreamFS::GetVolumeFileSpec(folder, path, volume);
    return folder.Exists() && folder.IsFolder();
}

// The entries directly in the folder; with extensions, only the files that have one of them.
void AppendEntries(StreamVolume& volume, const char* path, std::initializer_list<const char*> extensions,
                   std::vector<StreamFileSpec>& list)
{
    StreamFileSpec folder;
    if (!FindFolder(volume, path, folder))
        return;
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        // An empty extension list switches the filter off, and then sub-folders are appended as
        // well as files. With a filter a folder is skipped even if its own name ends in a wanted
        // extension.
        if (extensions.size() != 0 && (entry->IsFolder() || !HasExtension(*entry, extensions)))
            continue;
        list.emplace_back(*entry);
    }
}

// Recurses at the point where a sub-folder turns up in the listing, so its files land between
// those of its neighbours. The folders themselves are not added. The list is shared by all levels
// and only grows.
void CollectFrom(const FileSpec& folder, std::vector<StreamFileSpec>& list)
{
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (entry->IsFolder())
            CollectFrom(*entry, list);
        else if (HasExtension(*entry, kAdvancedContentExtensions))
            list.emplace_back(*entry);
    }
}

} // namespace

void AppendBdSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list)
{
    AppendEntries(volume, "/BDMV/STREAM", {"m2ts"}, list);
    AppendEntries(volume, "/AACS", {}, list);
    AppendEntries(volume, "/AACS/DUPLICATE", {}, list);
}

void AppendHdDvdSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list)
{
    AppendEntries(volume, "/HVDVD_TS", {"evo"}, list);
    // Unlike the other three folders this one is searched with its sub-folders, and by the
    // advanced-content extensions.
    CollectAdvancedContentFiles(volume, "/ADV_OBJ", list);
    AppendEntries(volume, "/AACS", {}, list);
    AppendEntries(volume, "/AACS_BAK", {}, list);
}

void CollectAdvancedContentFiles(StreamVolume& volume, const char* folderPath,
                                 std::vector<StreamFileSpec>& list)
{
    StreamFileSpec folder;
    if (FindFolder(volume, folderPath, folder))
        CollectFrom(folder, list);
}

// Answers one record per entry, so an entry listed twice is described twice. An entry without
// recorded extents still gets its record, with an empty extent list. The recorded extents are read
// now, so the volume's layout has to be settled before this is called.
std::vector<SignatureFile> DescribeSignatureFiles(std::vector<StreamFileSpec>& list)
{
    std::vector<SignatureFile> files;
    files.reserve(list.size());
    for (StreamFileSpec& entry : list) {
        StreamFS::StreamFileInfo info;
        entry.GetFileInfo(info);
        SignatureFile file{info.path, {}};
        for (const StreamFS::FileExtentDescription& extent : info.recordedExtents)
            file.extents.push_back({extent.start, extent.length});
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<SignatureFile> BDCMFPlanner::GetSignatureFiles(StreamVolume& volume)
{
    std::vector<StreamFileSpec> list;
    GetSignatureFiles(volume, list);
    return DescribeSignatureFiles(list);
}

void BDCMFPlanner::GetSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list)
{
    // A data disc carries no protected content to sign.
    if (settings.bdType == kDataMedia)
        return;
    AppendBdSignatureFiles(volume, list);
}

} // namespace bdcmf
