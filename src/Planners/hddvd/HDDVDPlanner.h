// The HD DVD video planner: an HVDVD_TS tree in a UDF 2.00 or 2.50 volume. It lays out standard
// content (the video manager and the title sets at the sector offsets their IFO headers give) and
// advanced content (the EVO and MAP files that the advanced title set's EVOB table names), and
// leaves the layer break, the moves and the planning to the DVD-Video planner's steps.
#pragma once

#include <cstdint>
#include <string>

#include "Planners/dvdvideo/DVDPlanner.h"

class HDDVDPlanner : public DVDPlanner
{
public:
    // `fileSystemType`: 1 lets the planner choose (UDF 2.50); 0x1000 (UDF 2.00) and 0x2000 (UDF
    // 2.50) are kept. Anything else throws the bad-parameter exception, which the C interface
    // reports as -97038. A replication planner builds one with 0x2000 as its source planner.
    HDDVDPlanner(FormatTarget* target, uint32_t fileSystemType);
    ~HDDVDPlanner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value, uint32_t extra1,
                        uint32_t extra2, uint64_t extra3) override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    uint32_t GetEccBlockSize() override;
    std::string GetVideoFolderPath() override;
    std::vector<std::string> GetSourceTreeFolders() override;
    std::vector<std::string> GetSourceFileExtensions() override;
    // Standard content first, then advanced content after it; 0 also when the cached sources hold
    // neither manager nor advanced title set.
    int32_t ListVideoFiles(StreamVolume& volume, PlacementList& list) override;

    // The video manager and the title sets from `offset` (0: the manager's IFO starts the block);
    // `offset` ends after the last backup listed.
    virtual int32_t QueueStandardContent(PlacementList& list, uint32_t& offset, StreamVolume& volume);
    // The advanced title set, its MAP files, its EVO files and their backups from `offset`.
    virtual int32_t QueueAdvancedContent(PlacementList& list, uint32_t offset, StreamVolume& volume);
    // The two sector offsets of a cached IFO's header, where its identifier says they are.
    virtual int32_t ReadIfoHeader(const std::string& path, uint32_t& first, uint32_t& second);

    // IFO and VTI files are held in memory for the layout; backups are ordinary files here.
    static bool IsInformationFile(const std::string& path);
    bool IsCachedInformationFile(const std::string& path) override { return IsInformationFile(path); }

private:
    enum class Queued
    {
        listed,
        missing,
        damaged, // listed already, over the file listed before it, or past the sector range
    };
    // Lists the folder's file `name` at `offset` and advances the offset past it. Offsets are held
    // in 64 bits: what the headers add up to may lie beyond the 32-bit sector range.
    Queued Queue(const std::string& name, uint64_t& offset, PlacementList& list, StreamVolume& volume);
    int32_t QueueTitleSets(PlacementList& list, uint64_t& offset, StreamVolume& volume);

    uint32_t fileSystemFlags;
};
