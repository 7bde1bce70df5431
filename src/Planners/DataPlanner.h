// The planners of a plain data disc: a stream volume with ISO 9660 and/or UDF filled from host
// files, host folder trees and data sources. DefaultDataPlanner picks the file systems from the
// target's medium and is the base of every other planner, which inherit its file-adding bodies;
// DataPlanner carries the file systems the client named and lets them be changed.
#pragma once

#include <string>

#include "Planners/Planner.h"

namespace StreamFS {
struct AddedHostFolder;
}

class DefaultDataPlanner : public Planner
{
public:
    explicit DefaultDataPlanner(FormatTarget* target);
    ~DefaultDataPlanner() override;

    uint32_t GetFormatType() override;
    // The default file systems of the target's media type.
    uint32_t GetFileSystemFlags() override;
    int32_t CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind) override;
    int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder, StreamVolume& volume,
                                    uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    bool UsesContiguousFiles() override;

private:
    // The walk below the added folder, which bounds what a symbolic link may bring in.
    int32_t AddHostFolderContents(const FileSpec& hostFolder, StreamFileSpec& volumeFolder, StreamVolume& volume,
                                  uint8_t flags, uint32_t attributes, const StreamFS::AddedHostFolder& added);
    int32_t AddHostLink(const FileSpec& link, StreamFileSpec& volumeFile, StreamVolume& volume, uint8_t flags,
                        uint32_t attributes, const StreamFS::AddedHostFolder& added);
};

class DataPlanner : public DefaultDataPlanner
{
public:
    DataPlanner(FormatTarget* target, uint32_t fileSystemFlags);
    ~DataPlanner() override;

    uint32_t GetFileSystemFlags() override;
    virtual void SetFileSystemFlags(uint32_t flags);

private:
    uint32_t fileSystemFlags = 0;
};

// The default file-system bits of DefaultDataPlanner for a media type; 0 for none.
uint32_t DefaultFileSystemsForMediaType(uint32_t mediaType);
