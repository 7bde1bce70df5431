// The BD movie planner: a /BDMV tree (with /CERTIFICATE, /AVCHDTN and /AACS) in a UDF 2.50 or
// 2.60 volume, laid out in the order players and the format expect: management files first,
// stream files on 32-sector blocks, the BACKUP copies after the streams (or at the start of the
// second layer when a stream crosses into it), everything else from sector 32768. Stereoscopic
// interleaved files hold the base and dependent views once: the two .m2ts files become mirrors of
// ranges of their .ssif file. The BDAV planner derives from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Planners/dvdvideo/DVDPlanner.h"

class BDMVPlanner : public DVDPlanner
{
public:
    // `formatType`: 10 or 17 (the BDAV planner 9 or 18), answered by GetFormatType.
    BDMVPlanner(FormatTarget* target, uint32_t formatType);
    ~BDMVPlanner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    int32_t PrepareTarget(uint32_t creationFlags) override;
    void OnVolumeAttached(StreamVolume& volume) override;
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value, uint32_t extra1,
                        uint32_t extra2, uint64_t extra3) override;
    int32_t GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                        uint32_t extra1, uint32_t extra2, uint64_t extra3) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode2() override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    int32_t CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind) override;
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    FileChannel& OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode) override;
    uint32_t GetVolumeCapacity(Api::VolumeContext& context) override;
    uint32_t GetFileSystemAreaSize() override;
    uint32_t GetEccBlockSize() override;
    uint32_t GetSourceSectorSize() override;
    int32_t PlaceFiles(Api::VolumeContext& context) override;
    std::vector<std::string> GetSourceTreeFolders() override;
    std::vector<std::string> GetSourceFileExtensions() override;

    // The BD planners' own operations.
    virtual bool IsStreamFile(const std::string& path);
    virtual bool IsCachedSourceFile(const std::string& path);
    virtual bool IsBackupManagementFile(const std::string& path);
    virtual bool IsManagementFile(const std::string& path);
    virtual uint32_t GetBackupAreaStart();
    virtual void ReserveManagementAreas(StreamVolume& volume);
    virtual void ReleaseManagementAreas(StreamVolume& volume);
    // Moves the file to `position` and advances `position` past it, splitting it where it crosses
    // into another recording layer; a missing file changes nothing.
    virtual void PlaceFileIfExists(const std::string& path, StreamVolume& volume, uint32_t& position);
    // The BACKUP copies, once per layout.
    virtual void PlaceBackupFiles(StreamVolume& volume, uint32_t& position);
    virtual void PlaceFilesByExtension(const std::string& folder, const std::string& extension,
                                       StreamVolume& volume, uint32_t& position);
    virtual bool UsesReservedAreas();
    // Every file below the folder, each from sector 32768 on.
    virtual void PlaceFolderTree(const FileSpec& folder, StreamVolume& volume);

    uint32_t RoundUpToBlock(uint32_t position);
    bool BackupPlaced() const { return backupPlaced; }

protected:
    // The first placement position: the first file sector, or the next writable address of a
    // ready DVD medium's last track when that lies further on.
    uint32_t FirstPlacementPosition(StreamVolume& volume);
    // Real-time with the stream files' minimum extent.
    static void MarkStreamFile(StreamFileSpec& file);
    // Redefines the .m2ts files of each stereoscopic pair as mirrors of their .ssif file.
    void BuildInterleavedFiles(StreamVolume& volume);

    bool backupPlaced = false;
    uint32_t formatType;

private:
    void BuildInterleavedPairs(StreamVolume& volume, const std::string& playlistName);
    void SplitStreamFile(StreamFileSpec& file, StreamVolume& volume, uint32_t& position,
                         const std::vector<uint32_t>& boundaries, uint32_t secondLayer);
    void SplitInterleavedFile(StreamFileSpec& file, StreamVolume& volume, uint32_t& position,
                              const std::vector<uint32_t>& boundaries, uint32_t secondLayer);
};

namespace bd {
// Path tests with letter case ignored and "\" read as "/".
bool SamePath(const std::string& a, const std::string& b);
bool StartsWithPath(const std::string& path, const std::string& folder);
bool HasExtension(const std::string& path, const std::string& extension);
bool IsDvdMediaType(uint32_t mediaType);
} // namespace bd
