// The planner of Video CD and Super Video CD discs. The client builds the disc's tree itself in an
// ISO 9660 volume; planning pins the control files to their fixed sectors, packs the segment play
// items from the address the INFO file announces, lays the other folders' files after them and
// appends the MPEG sequence files as Mode 2 tracks, whose list the recorder is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Planners/DataPlanner.h"

class DataSourceCached;

class VCDPlanner : public DefaultDataPlanner
{
public:
    // The control folder, control-file extension and stream-file extension of a disc kind.
    struct VcdNames
    {
        const char* folder;
        const char* controlExtension;
        const char* streamExtension;
    };

    VCDPlanner(FormatTarget* target, bool isSvcd);
    ~VCDPlanner() override;

    static VcdNames GetVcdNames(bool isSvcd);

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode8() override;
    bool AllowsCreationMode2() override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder, StreamVolume& volume,
                                    uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    int32_t ReserveTargetTracks(StreamVolume& volume, uint32_t closeMode) override;
    uint32_t GetFileSystemAreaSize() override;

    bool IsSvcd() const { return isSvcd; }
    // The copy of the INFO file the client gave last; none before the first.
    DataSourceCached* GetInfoSource() const { return infoSource.get(); }

    // Moves INFO, ENTRIES, LOT and PSD of folder `folder` to sectors 150, 151, 152 and 184.
    int32_t PlaceControlFiles(StreamVolume& volume, const std::string& folder, const std::string& extension);
    // The sector of the first segment play item as the INFO copy announces it.
    int32_t GetFirstSegmentSector(uint32_t& sector);

private:
    bool IsInfoPath(const StreamFileSpec& volumeFile) const;
    // Keeps a copy of the INFO file's content and makes the volume file from that copy.
    int32_t AddInfoFile(DataSource& origin, std::string name, StreamFileSpec& volumeFile, uint32_t attributes);
    // The sector the segment play items start from, or the end of the control files; -97030 for
    // an address before the disc's start while segment items are there.
    int32_t FirstItemPosition(StreamVolume& volume, const VcdNames& names, uint32_t& position);

    const bool isSvcd;
    std::unique_ptr<DataSourceCached> infoSource;
};

// The planner of format type 3 (Video CD) or 4 (Super Video CD) on `target`; none for other codes.
std::unique_ptr<Planner> CreateVideoCdPlanner(int32_t formatType, FormatTarget* target);
