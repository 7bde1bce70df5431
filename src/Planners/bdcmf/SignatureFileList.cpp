// The files of a BD volume that a replication signature registers.
#include "Planners/bdcmf/BDCMFPlanner.h"

#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"

namespace bdcmf {
namespace {

// Appends the entries directly in the volume folder at `path` (none when it is missing); with
// `extension`, only those whose extension is it, compared without regard to case.
void AppendEntries(StreamVolume& volume, const std::string& path, const char* extension,
                   std::vector<StreamFileSpec>& list)
{
    StreamFileSpec folder;
    StreamFS::GetVolumeFileSpec(folder, path, volume);
    if (!folder.Exists() || !folder.IsFolder())
        return;
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (extension != nullptr) {
            const std::string name = entry->GetName();
            const std::size_t dot = name.rfind('.');
            if (entry->IsFolder() || dot == std::string::npos ||
                !FilePath::IsSamePath(name.substr(dot + 1), extension, false))
                continue;
        }
        list.emplace_back(*entry);
    }
}

} // namespace

void BDCMFPlanner::GetSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list)
{
    if (settings.bdType == kDataMedia)
        return;
    AppendEntries(volume, "/BDMV/STREAM", "m2ts", list);
    AppendEntries(volume, "/AACS", nullptr, list);
    AppendEntries(volume, "/AACS/DUPLICATE", nullptr, list);
}

} // namespace bdcmf
