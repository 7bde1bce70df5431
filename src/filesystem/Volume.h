// The handle of any volume that holds file specs (a host volume or a stream file-system volume).
#pragma once

#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"

class Volume
{
public:
    Volume() = default;
    explicit Volume(CountedPtr<FileSystem::Volume_IF> implementation);
    Volume(const Volume& other) = default;
    Volume& operator=(const Volume& other) = default;
    virtual ~Volume() = default;

    FileSpec GetRootFolder() const;

    const CountedPtr<FileSystem::Volume_IF>& GetImplementation() const { return impl; }

protected:
    CountedPtr<FileSystem::Volume_IF> impl;
};
