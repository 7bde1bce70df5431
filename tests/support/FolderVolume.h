// A host volume whose root is a folder the caller made: what the stream volumes import host trees from
// in tests and benchmarks.
#pragma once

#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"
#include "filesystem/Volume.h"

#include <string>
#include <utility>

namespace Testing {

class FolderVolume : public FileSystem::Volume_IF
{
public:
    explicit FolderVolume(std::string root) : root(std::move(root)) {}
    CountedPtr<FileSystem::FileSpec_IF>& Volume_GetRootFolder(CountedPtr<FileSystem::FileSpec_IF>& out,
                                                              CountedPtr<FileSystem::Volume_IF>) override
    {
        out = FileSpec(root).GetImplementation();
        return out;
    }
    uint64_t Volume_GetCapacity() override { return 0; }
    uint64_t Volume_GetFreeSpace() override { return 0; }
    uint64_t Volume_GetMaxFileSize() override { return 0; }
    uint32_t Volume_GetMaxNameSize() override { return 255; }
    std::string& Volume_GetName(std::string& name) override { return name = "folder"; }
    bool Volume_IsCaseSensitive() override { return true; }
    bool Volume_IsSame(CountedPtr<FileSystem::Volume_IF> other) override { return other.Get() == this; }
    bool Volume_IsMounted() override { return true; }
    bool Volume_IsRemote() override { return false; }
    bool Volume_IsRemovable() override { return false; }
    bool Volume_Mount() override { return true; }
    void Volume_Dismount() override {}

    // The volume handle over a new folder volume.
    static Volume Over(const std::string& root)
    {
        return Volume(CountedPtr<FileSystem::Volume_IF>(new FolderVolume(root)));
    }

private:
    std::string root;
};

} // namespace Testing
