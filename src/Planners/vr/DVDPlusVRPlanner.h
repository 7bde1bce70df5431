// The DVD+VR planner: DVD-Video compatible recordings on rewritable DVD+ media. The client records
// the title VOB files through channels that this planner opens behind what is already recorded;
// the layout then rebuilds the VOB entries over the whole recorded area, puts the backups right
// after it and the management files (the VIDEO_RM remap files and the VIDEO_TS information files)
// after those or at the volume's first file sector, and leaves the rest to the base planning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Planners/dvdvideo/DVDPlanner.h"

class PlusVRPlanner : public DVDPlanner
{
public:
    // Where the recorded VOB area starts, the pieces its entries are cut into, and the first track
    // reserved on a blank medium.
    static constexpr uint32_t kVobAreaStart = 16384;
    static constexpr uint32_t kVobPieceSectors = 0x7FFF0;
    static constexpr uint32_t kFirstTrackSectors = 15872;
    // The property that answers a file's remapped address.
    static constexpr uint32_t kRemappedAddressProperty = 2817;

    explicit PlusVRPlanner(FormatTarget* target);
    ~PlusVRPlanner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    int32_t PrepareTarget(uint32_t creationFlags) override;
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    // `extra1` is the input's size and `extra3` its address: a QS_String naming the file.
    int32_t GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                        uint32_t extra1, uint32_t extra2, uint64_t extra3) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode2() override;
    uint32_t GetFormatType() override;
    // The management files' trees: /VIDEO_TS and /VIDEO_RM.
    std::vector<std::string> GetSourceTreeFolders() override;
    std::vector<std::string> GetSourceFileExtensions() override;
    // VOB files come only through file channels: -97037.
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    // Throws the invalid operation for any file but a VOB.
    FileChannel& OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode) override;

    virtual bool IsVobFile(const std::string& path);
    // The first sector after every title VOB's data, at least the start of the VOB area.
    virtual uint32_t GetVobAreaEnd(StreamVolume& volume);
    // Throws the file-not-found exception for a missing file.
    virtual uint32_t GetRemappedAddress(Api::VolumeContext& context, const std::string& path);

    uint32_t GetManagementAreaEnd() const { return managementAreaEnd; }

private:
    using FileAt = std::function<StreamFileSpec(const std::string&)>;
    uint32_t VobAreaEnd(const FileAt& at);
    // Deletes the management files; never `kept`, the file a channel is being opened on.
    void DeleteManagementFiles(const FileAt& at, const std::string& kept);
    int32_t Layout(StreamVolume& volume, uint32_t closeMode);
    int32_t GetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                            uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3);

    // The first sector after the relocated management files, which remapped addresses count from;
    // 0 while they stay at the first file sector.
    uint32_t managementAreaEnd = 0;
};
