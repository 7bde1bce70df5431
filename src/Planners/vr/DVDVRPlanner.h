// The DVD-VR planner: video recordings in /DVD_RTAV in a UDF 2.00 volume. It imposes no file
// order (the volume allocates every file); what it adds is a management area at the start of the
// volume that only the two manager files may use, and real-time writing of the VRO files.
#pragma once

#include <string>
#include <vector>

#include "Planners/dvdvideo/DVDPlanner.h"

class DashVRPlanner : public DVDPlanner
{
public:
    explicit DashVRPlanner(FormatTarget* target);
    ~DashVRPlanner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    void OnVolumeAttached(StreamVolume& volume) override;
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode2() override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    // The recordings' tree: /DVD_RTAV with its manager files and VRO files.
    std::vector<std::string> GetSourceTreeFolders() override;
    std::vector<std::string> GetSourceFileExtensions() override;
    int32_t CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind) override;
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    FileChannel& OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode) override;
    uint32_t GetVolumeCapacity(Api::VolumeContext& context) override;
    // 272 on a target ready to write, else 10016.
    uint32_t GetFileSystemAreaSize() override;
    // Files are placed by the volume's own allocation.
    int32_t PlaceFiles(Api::VolumeContext& context) override;

    // Sectors 0 to the first file sector + 511, on media that are overwritten in place; the
    // bounds follow the volume's first file sector at each call.
    virtual void ReserveManagementArea(StreamVolume& volume);
    virtual void ReleaseManagementArea(StreamVolume& volume);

    static bool IsVroFile(const std::string& path);
    static bool IsManagerFile(const std::string& path);

private:
    bool KeepsManagementArea();
    // Runs `step` with the management area released and reserves it again however it ends.
    template <typename Step> auto WithAreaReleased(StreamVolume* volume, Step step);
};
