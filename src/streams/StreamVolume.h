// The handle through which the library builds, plans, writes, verifies and mounts a stream
// file-system volume. It owns the volume object through a counted reference and forwards each method
// to the volume's own interface; methods on an empty handle write a trace line and throw.
#pragma once

#include "streams/StreamVolumeInterface.h"
#include "filesystem/Volume.h"

class StreamVolume : public Volume
{
public:
    StreamVolume() = default;
    // A new stream volume object made with the three values unchanged.
    StreamVolume(uint32_t blockCount, uint32_t fileSystemFlags, const StreamFS::VolumeParms& parameters);
    // Wraps an existing stream volume.
    explicit StreamVolume(CountedPtr<StreamFS::StreamVolume_IF> implementation);
    StreamVolume(const StreamVolume& other) = default;
    StreamVolume& operator=(const StreamVolume& other);
    ~StreamVolume() override;

    virtual void Dump(void* context);
    int32_t WriteToFolder(FileSpec folder, Tickler* progress);
    void SetStream(CountedPtr<rt_stream> stream);

    void AddBootable(const std::string& bootImagePath, uint32_t bootType, uint32_t sectorCount,
                     uint32_t loadSegment);
    uint32_t GetBootType();
    void CancelWrite();
    bool Mount(Tickler* progress);
    int32_t Format(const std::u16string& volumeName, Tickler* progress, uint32_t sizeValue);
    void GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks, uint32_t& entryCount);
    uint32_t GetPartitionStart();
    rt_stream* GetStream();
    CountedPtr<rt_stream>* GetFilterStream();
    StreamFS::VolumeInformation& GetVolumeInfo(StreamFS::VolumeInformation& info);
    StreamFS::VolumeParms* GetVolumeParmsPtr();
    void SetSessionToLoad(uint32_t session);
    void SetTrackList(const StreamFS::TrackList& tracks);
    void SetVolumeInfo(const StreamFS::VolumeInformation& info);
    int32_t PlanDualLayer(Tickler* progress, uint32_t value);
    void Plan(Tickler* progress);
    int32_t Write(Tickler* progress, bool option);
    void Verify(Tickler* progress);
    void WriteFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock, bool option);
    void GetFSTotals(uint32_t& first, uint32_t& second);
    uint32_t GetEndOfData();
    uint32_t GetEndOfDataWithEOMData();
    void GetCounts(uint32_t* files, uint32_t* folders);
    void SetVolumeCreateTime(const DateTime& time);
    void SetVolumeModifyTime(const DateTime& time);
    void SetVolumeFlushTime(const DateTime& time);
    DateTime& GetVolumeCreateTime(DateTime& time);
    DateTime& GetVolumeModifyTime(DateTime& time);
    DateTime& GetCurrentTime(DateTime& time);
    void SetFileSystem(uint32_t flags);
    uint32_t GetFileSystem();
    void GetCurrentTask(StreamFS::CurrentTask& task);
    void ReleaseArea(uint32_t firstBlock, uint32_t count);
    void ReserveArea(uint32_t firstBlock, uint32_t count);
    uint32_t GetNumFreeBlocks(uint32_t a, uint32_t b, uint32_t c);
    StreamFS::RealtimeCopyExtentList& GetRealtimeCopyExtents(StreamFS::RealtimeCopyExtentList& extents);
    void ImportHostVolume(const Volume& host);
    int32_t Flush(Tickler* progress);
    uint32_t GetPartitionLength();
    uint32_t GetEmptyRange(uint32_t* start, uint32_t* length);
    void GetWriteProgress(uint32_t* done, uint32_t* total);
    bool IsAppendable();
    uint32_t GetSessionToLoad();
    uint32_t PlanForR9(Tickler* progress);
    uint32_t VerifyFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock);
    void GetFilesInError(char* buffer, uint32_t capacity);

    // The block ranges the file systems of a medium use, read without a volume object.
    static bool GetMediaUsageList(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks,
                                  StreamFS::RealtimeCopyExtentList& used, uint32_t& value, Tickler* progress);

    const CountedPtr<StreamFS::StreamVolume_IF>& GetStreamImplementation() const { return stream; }

private:
    StreamFS::StreamVolume_IF& Checked(const char* method, uint32_t line) const;

    CountedPtr<StreamFS::StreamVolume_IF> stream;
};

// Reads the name of the volume on a medium, in the given session (0: the last recorded one), and
// returns the volume flags of the file systems found there.
uint32_t ProbeVolumeFileSystems(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks,
                                std::string& volumeName, uint32_t session, Tickler* progress);
