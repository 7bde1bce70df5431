// What the StreamVolume handle forwards to: the stream file-system volume's own interface. The
// records it passes through are the volume's business and are only named here.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/StreamVolumeInstaller.h"
#include "streams/rt_stream.h"
class FileSpec;
class Tickler;
class Volume;

namespace StreamFS {

class TrackList;
struct VolumeParms;
struct StreamVolumeInfo;
using VolumeInformation = StreamVolumeInfo;
struct CurrentTask;

// A run of sectors of a medium: the realtime-copy list of a mounted volume and the media usage list.
struct RealtimeCopyExtent
{
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t realtime = 0;
    uint32_t reserved = 0;
    bool operator==(const RealtimeCopyExtent&) const = default;
};
using RealtimeCopyExtentList = std::vector<RealtimeCopyExtent>;

class StreamVolume_IF
{
public:
    virtual ~StreamVolume_IF() = default;

    virtual void SV_AddBootable(const std::string& bootImagePath, uint32_t bootType, uint32_t loadSectors,
                                uint32_t loadSegment) = 0;
    virtual uint32_t GetBootType() = 0;
    virtual void CancelWrite() = 0;
    virtual bool SV_Mount(Tickler* progress) = 0;
    virtual int32_t SV_Format(const std::u16string& volumeName, Tickler* progress, uint32_t sizeValue) = 0;
    virtual void GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks,
                             uint32_t& entryCount) = 0;
    virtual uint32_t GetPartitionStart() = 0;
    virtual rt_stream* GetStream() = 0;
    virtual CountedPtr<rt_stream>* GetFilterStream() = 0;
    virtual VolumeInformation& GetVolumeInfo(VolumeInformation& info) = 0;
    virtual VolumeParms* GetVolumeParmsPtr() = 0;
    virtual void SetSessionToLoad(uint32_t session) = 0;
    virtual void SV_SetStream(CountedPtr<rt_stream> stream) = 0;
    virtual void SV_SetTrackList(const TrackList& tracks) = 0;
    virtual void SetVolumeInfo(const VolumeInformation& info) = 0;
    virtual int32_t PlanDualLayer(Tickler* progress, uint32_t value) = 0;
    virtual void Plan(Tickler* progress) = 0;
    virtual int32_t Write(Tickler* progress, bool option) = 0;
    virtual void Verify(Tickler* progress) = 0;
    virtual void WriteFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock, bool option) = 0;
    virtual int32_t WriteToFolder(FileSpec folder, Tickler* progress) = 0;
    virtual void GetFSTotals(uint32_t& first, uint32_t& second) = 0;
    virtual uint32_t GetEndOfData() = 0;
    virtual uint32_t GetEndOfDataWithEOMData() = 0;
    // Either output may be null.
    virtual void GetCounts(uint32_t* files, uint32_t* folders) = 0;
    virtual void SetVolumeCreateTime(const DateTime& time) = 0;
    virtual void SetVolumeModifyTime(const DateTime& time) = 0;
    virtual void SetVolumeFlushTime(const DateTime& time) = 0;
    virtual DateTime& GetVolumeCreateTime(DateTime& time) = 0;
    virtual DateTime& GetVolumeModifyTime(DateTime& time) = 0;
    virtual DateTime& GetCurrentTime(DateTime& time) = 0;
    virtual void Dump(void* context) = 0;
    virtual void SetFileSystem(uint32_t flags) = 0;
    virtual uint32_t GetFileSystem() = 0;
    virtual void GetCurrentTask(CurrentTask& task) = 0;
    virtual void ReleaseArea(uint32_t firstBlock, uint32_t count) = 0;
    virtual void ReserveArea(uint32_t firstBlock, uint32_t count) = 0;
    virtual uint32_t GetNumFreeBlocks(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual RealtimeCopyExtentList& GetRealtimeCopyExtents(RealtimeCopyExtentList& extents) = 0;

    // Copies the whole folder tree of a host volume into this volume; `self` is the caller's
    // counted reference to this volume.
    virtual void SV_ImportHostVolume(const Volume& host, CountedPtr<StreamVolume_IF> self) = 0;
    // Plans and writes the volume; the result of the write.
    virtual int32_t SV_Flush(Tickler* progress) = 0;
    virtual uint32_t GetPartitionLength() = 0;
    // Either output may be null.
    virtual uint32_t GetEmptyRange(uint32_t* start, uint32_t* length) = 0;
    // Sectors written so far and sectors the write copies; either output may be null.
    virtual void GetWriteProgress(uint32_t* done, uint32_t* total) = 0;
    // Whether new data can still be appended after the last track.
    virtual bool IsAppendable() = 0;
    virtual uint32_t GetSessionToLoad() = 0;
    // The last sector of layer 0 of a recordable dual-layer medium; 0 when nothing was planned.
    virtual uint32_t PlanForR9(Tickler* progress) = 0;
    virtual uint32_t VerifyFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock) = 0;
    // The source paths of the files that failed, one a line ("\r\n"), always terminated; nothing is
    // written without a buffer or with capacity 0.
    virtual void GetFilesInError(char* buffer, uint32_t capacity) = 0;
};

// The static services of the stream volume that read a medium without a volume object. The
// stream file-system layer installs them; until it does, each call raises "not implemented".
struct StreamVolumeServices
{
    // The volume flags found in the session; the reporter may be null.
    uint32_t (*probeVolumeFileSystems)(CountedPtr<rt_stream> medium, const TrackList& tracks,
                                       std::string& volumeName, uint32_t session, Tickler* progress) = nullptr;
    // `value` receives the end of the used area; the reporter may be null.
    bool (*getMediaUsageList)(CountedPtr<rt_stream> medium, const TrackList& tracks, RealtimeCopyExtentList& used,
                              uint32_t& value, Tickler* progress) = nullptr;
    StreamVolume_IF* (*createVolume)(uint32_t blockCount, uint32_t fileSystemFlags,
                                     const VolumeParms& parameters) = nullptr;
};

// Installed once by the stream file-system layer.
void SetStreamVolumeServices(const StreamVolumeServices& services);
const StreamVolumeServices& GetStreamVolumeServices();

} // namespace StreamFS
