// The write target over one or more recorders, or over an image file that the device layer opens
// as a pseudo device. Everything written to the primary recorder's stream reaches every recorder
// of the target.
#pragma once

#include "Planners/FormatTarget.h"
#include "core/TrackProgress.h"
#include "qs_storage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// What the target reads of a medium's information record. The record belongs to the device layer,
// which keeps it current, so successive queries see the medium as it is now.
class TargetMediaInfo
{
public:
    virtual ~TargetMediaInfo() = default;
    virtual bool IsBlank() const = 0;
    virtual bool IsWritable() const = 0;
    virtual bool IsOverwrite() const = 0;
    virtual bool HasStatusBit7() const = 0;
    virtual uint64_t GetRecordedBytes() const = 0;
    virtual uint64_t GetFreeBytes() const = 0;
    virtual uint32_t GetLayerCount() const = 0;
    // The record of an image-file pseudo device.
    virtual bool IsImageFile() const = 0;
    virtual uint32_t GetMediaProperty29() const = 0;
    // The engine's media-kind bits (0x4000 BD-R ...).
    virtual uint64_t GetMediaKindBits() const = 0;
    // The medium's tracks as they are now.
    virtual void CopyTracks(StreamFS::TrackList& tracks) const = 0;
    // Start sector of a 1-based layer; 0xFFFFFFFF beyond the count, with no layers or on failure.
    virtual uint32_t GetLayerStart(uint32_t layer) = 0;
    // Reads the record from the medium again; a record that is no more than a view does nothing.
    virtual void Refresh() {}
};

// How a device target reaches the devices its records name: the drives of the device manager
// (kind 0) and the image devices of the C interface's device contexts (kind 1), and the recorder
// controls of their streams. The process installs one; tests install their own.
class RecorderDevices
{
public:
    virtual ~RecorderDevices() = default;
    // The medium's record of the device; null when the record names no known device or medium.
    virtual std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) = 0;
    // Waits until the drive's state settles; true for a medium that can be used.
    virtual bool WaitForMediaState(const QS_StorageDevice& record) = 0;
    // Kind 0: the drive's media stream; kind 1: the device context's raw-access stream. Empty when
    // there is none.
    virtual CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) = 0;
    // Whether the stream is a recorder's media stream (the others below need one).
    virtual bool IsRecorderStream(rt_stream& stream) = 0;
    // Joins the streams (the primary first, at most 16) so that writes to the primary reach all.
    virtual int32_t JoinStreams(rt_stream& primary, const std::vector<CountedPtr<rt_stream>>& streams) = 0;
    virtual int32_t CloseTrackOrSession(rt_stream& stream, uint32_t closeFlag) = 0;
    virtual int32_t Seek(rt_stream& stream, uint32_t mode, uint64_t position) = 0;
    // Reads a per-recorder property of the job that writes the stream: 0 on success.
    virtual int32_t ReadJobProperty(rt_stream& stream, uint32_t property, uint32_t size, void* buffer,
                                    uint32_t* length) = 0;
};

// The process-wide device access; an empty argument restores the device layer's own.
void SetRecorderDevices(std::shared_ptr<RecorderDevices> devices);
std::shared_ptr<RecorderDevices> GetRecorderDevices();

// One entry of GetDeviceJobStatus.
struct DeviceJobStatus
{
    uint32_t deviceNumber = 0;
    uint32_t jobProperty2 = 0;
    uint32_t jobProperty9 = 0;
};

// A device target is the progress source of the volume reporters: one record per recorder.
class DeviceTarget : public FormatTarget, public Api::TrackProgressSource
{
public:
    // The most recorders one target writes at once.
    static constexpr uint32_t kMaxRecorders = 16;

    // Throws "Device Error - Invalid Media State" ("Bad disc") for a recorder medium that reports
    // status bit 7 with less than 32768 bytes in all; a count of 0 or above 16 throws -97038.
    explicit DeviceTarget(const QS_StorageDevice& record, std::shared_ptr<RecorderDevices> devices = {});
    DeviceTarget(uint32_t count, const QS_StorageDevice* records, std::shared_ptr<RecorderDevices> devices = {});
    ~DeviceTarget() override;

    uint32_t GetTargetKind() override;
    CountedPtr<rt_stream> GetOutputStream() override;
    uint32_t GetLayerCount() override;
    uint32_t GetLayerStart(uint32_t layer) override;
    uint32_t GetTargetCapacity() override;
    StreamFS::TrackList* GetTrackList() override;
    bool IsMediaReady() override;
    uint32_t GetMediaType() override;
    bool IsWritable() override;
    bool IsOverwriteMedia() override;
    bool IsBlank() override;
    bool HasMediaProperty29() override;
    int32_t PositionAtStart() override;
    int32_t CloseTrackOrSession(uint32_t closeFlag) override;
    // The file of an image device; empty for recorders.
    std::string GetImageFilePath() override;
    void RefreshMedium() override;

    // Per recorder, in record order: {device number, job property 2, job property 9} of the job
    // writing the output stream. False without a recorder stream, on a failed read, or when the
    // job answers for a different number of recorders.
    bool GetDeviceJobStatus(std::vector<DeviceJobStatus>& status);
    // GetDeviceJobStatus as the reporters read it: per recorder, in record order, the device
    // number in the track word, job property 2 as the engine status and job property 9 as done.
    bool GetTrackProgress(std::vector<Api::TrackProgressEntry>& entries) override;

    const std::vector<QS_StorageDevice>& GetDeviceRecords() const { return records; }

private:
    void SetUp(uint32_t count, const QS_StorageDevice* list);
    TargetMediaInfo& Media();

    std::shared_ptr<RecorderDevices> devices;
    std::vector<QS_StorageDevice> records;
    uint32_t kind = 0;
    std::shared_ptr<TargetMediaInfo> mediaInfo;
    CountedPtr<rt_stream> stream;
    // The medium's track list as last asked for: taken again from the medium's record on every
    // request, so the planners see the medium as it is now.
    StreamFS::TrackList trackList;
};

// The media type code of the engine's media-kind bits; an image file with no kind bit is 3. Any
// other unknown value throws "Invalid File System" with "Invalid Media type!".
uint32_t MediaTypeFromKindBits(uint64_t kindBits, bool imageFile);
// The largest track end, walking in order and stopping at the first track that does not reach
// beyond it; 0 for an empty list.
uint32_t WalkTargetCapacity(const StreamFS::TrackList& tracks);
