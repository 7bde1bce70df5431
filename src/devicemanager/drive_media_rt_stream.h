// The drive's own media stream: byte positions become sector addresses, reads go through a
// sector cache, writes and compares through an engine job and its buffer pool, and every engine
// status is mapped to a message number. One per drive (and one per image-file device record);
// further recorders join it for a write that reaches several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devicemanager/MediaInfo.h"
#include "devicemanager/ScsiChannel.h"
#include "devicemanager/media_rt_stream.h"

namespace DeviceManager {

// Bits of the options word.
namespace StreamOption {
inline constexpr uint32_t TestWrite = 1;
inline constexpr uint32_t WriteOptionA = 2;
inline constexpr uint32_t ReadMode = 4;
inline constexpr uint32_t WriteOptionB = 8;
inline constexpr uint32_t ClientReadFlag = 16;
} // namespace StreamOption

// Buffer ownership.
namespace BufferOwner {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t Client = 1;
inline constexpr uint32_t Stream = 2;
} // namespace BufferOwner

inline constexpr uint32_t kNoJob = 0xFFFFFFFF;
inline constexpr uint32_t kNoBookType = 255;
// The first sector of the second layer of a DVD-R DL medium written with a layer jump.
inline constexpr uint32_t kDvdRDlLayerBoundary = 0x1FEF60;
inline constexpr uint32_t kDefaultLayerBreak = 0x1FEF5F;
inline constexpr uint64_t kMaxSectorSize = 0x10000;

// Maps an engine status to a message number the way the stream does when no check condition
// sense is at hand (exposed for tests and the C interface).
int32_t EngineStatusMessage(uint32_t engineStatus);

class drive_media_rt_stream final : public media_rt_stream
{
public:
    drive_media_rt_stream(MediaInfo* mediaInfo, uint32_t deviceHandle);
    ~drive_media_rt_stream() override;

    // ---- positioned-stream operations ----
    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                           std::uint64_t* count = nullptr) override;
    std::int32_t Flush() override;
    std::uint64_t GetTransferSize() override;
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;

    // ---- media_rt_stream ----
    void SetWriteOptionA(bool on) override;
    void SetWriteOptionB(bool on) override;
    void SetReadMode(bool on) override;
    void GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq) override;
    void SetLastSense(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq) override;
    int32_t FinishWrite(FinishWriteCallback callback, void* context) override;

    MediaInfo* GetMediaInfo() override;
    int32_t OpenTargetMedia(int32_t mode, uint32_t bufferOwnership, uint32_t* handle) override;
    int32_t SetOpenMode(uint32_t mode, bool applyNow) override;
    int32_t CloseMediaHandle(uint32_t index) override;
    void GetMediaHandle(uint32_t* mode, uint32_t* handle) override;
    int32_t CloseAll() override;
    uint32_t GetState() override;

    int32_t ReadSectors(uint32_t firstBlock, uint32_t blockCount, void* buffer, uint64_t* count) override;
    void SetReadFlags(bool on) override;
    bool GetReadFlags() override;
    uint32_t Seek(uint32_t kind, int64_t count, uint64_t position) override;
    uint32_t WriteFilemark(uint32_t count, uint64_t options) override;

    int32_t SetTestWrite(bool on) override;
    int32_t GetWriteMode(uint32_t* mode, uint32_t* dataType) override;
    int32_t SetWriteMode(uint32_t mode, uint32_t dataType) override;
    int32_t SetWriteDataType(uint32_t dataType) override;
    std::vector<uint32_t> GetSupportedWriteModes() override;
    std::vector<uint32_t> GetSupportedDataTypes() override;
    int32_t SetSectorSize(uint64_t size) override;
    uint64_t GetSectorSize() override;
    int32_t SetTransferSize(uint32_t size) override;
    int32_t SetMaxTransferLength(int32_t length) override;
    int32_t PrepareWrite(uint64_t position) override;
    int32_t BeginWrite(uint32_t mode, uint32_t parameter1 = 0, uint32_t parameter2 = 0,
                       uint32_t parameter3 = 0) override;
    int32_t SetPersistentProperty(uint32_t value, uint32_t id) override;
    int32_t SetDeferredProperty(uint32_t value, uint32_t id) override;
    int32_t SetBookType(uint32_t value) override;
    int32_t SetLayerBreak(uint32_t block) override;
    int32_t SetTrackList(const std::vector<StreamFS::TrackRecord>& tracks) override;

    int32_t EndWrite(bool keepState) override;
    int32_t CloseTrackSession(bool closeTrack, bool closeSession, bool finalize, uint32_t number, bool refresh,
                              MediaProgressCallback callback, void* context) override;
    int32_t CloseOpenTracks(MediaProgressCallback callback, void* context) override;
    int32_t CloseDisc(bool finalize, MediaProgressCallback callback, void* context) override;
    bool ReserveTrack(uint32_t size, uint32_t reservation) override;
    int32_t PrepareAndRelease() override;
    int32_t Erase(uint32_t kind, uint32_t flags, int64_t value, MediaProgressCallback callback,
                  void* context) override;
    int32_t GetClientBuffer(void** buffer) override;

    int32_t GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returnedSize,
                             uint32_t extended32 = 0, uint64_t extended64 = 0) override;
    int32_t SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t extended32 = 0,
                             uint64_t extended64 = 0) override;
    int32_t SetMediaType(uint64_t type) override;
    int32_t GetTrackProperty(uint32_t id, uint32_t track, uint32_t size, void* value, uint32_t* returnedSize,
                             uint32_t extended32 = 0, uint64_t extended64 = 0) override;
    int32_t SetTrackProperty(uint32_t id, uint32_t track, uint32_t size, const void* value,
                             uint32_t extended32 = 0, uint64_t extended64 = 0) override;

    int32_t PlayAudio(uint32_t a, uint32_t b, uint32_t c) override;
    int32_t ControlAudio(uint32_t code) override;
    int32_t GetAudioPosition(int32_t* relative, int32_t* absolute) override;

    int32_t AddTargetStreams(uint32_t count, media_rt_stream* const* streams) override;
    uint32_t GetTargetCount() override;
    int32_t CollectTargetErrors(uint64_t size, void* buffer, uint32_t* count) override;
    void CollectErrorsOf(uint32_t job, uint64_t size, void* buffer, uint32_t* count);
    int32_t GetJobInfo(uint32_t size, void* buffer, uint32_t* count) override;

    // ---- the stream's own steps, public for the device record and the tests ----
    // Every engine result passes through here; the first failure of an operation wins.
    int32_t MapEngineStatus(uint32_t engineStatus, bool keepSense);
    // The engine status of opening (0 on success; 0x2000C when a medium cannot be opened).
    uint32_t OpenWriteJob(uint32_t flags);
    uint32_t PollJob(uint32_t job);
    uint32_t WaitForJob(uint32_t status, uint32_t job, MediaProgressCallback callback, void* context);
    int32_t CloseWriteJob(uint32_t flags);
    int32_t OpenEngineWrite(uint32_t writeMode, uint32_t dataType, uint32_t writeFlags);
    int32_t CloseEngineWrite(uint32_t flags);
    // The track containing a byte position: its next writable position and write mode.
    bool LocateTrack(uint64_t position, uint64_t* nextWritable, uint32_t* writeMode);
    int32_t ConfigureWriteParameters(bool noNextSession, uint32_t blockType, uint64_t mediaType);

    uint32_t GetOptions() const { return options; }
    uint32_t GetWriteFlags() const { return writeFlags; }
    uint32_t GetOpenMode() const { return openMode; }
    uint32_t GetJobHandle() const { return jobHandle; }
    uint32_t GetIoHandle() const { return ioHandle; }
    uint64_t GetReadBufferSize() const { return readBufferSize; }
    uint64_t GetConfiguredTransferSize() const { return transferSize; }
    uint64_t GetWriteUnit() const { return writeUnit; }
    uint64_t GetAlternateWriteUnit() const { return alternateWriteUnit; }
    uint64_t GetMaxTransferLength() const { return maxTransferLength; }
    uint64_t GetEndOfWrittenData() const { return endOfWrittenData; }
    uint64_t GetLastWriteEnd() const { return lastWriteEnd; }
    uint32_t GetBookType() const { return bookType; }
    uint32_t GetBufferOwnership() const { return bufferOwnership; }
    bool IsMediaOpen() const { return mediaOpen; }
    bool IsWriteOpen() const { return writeOpen; }
    bool IsTrackPlanActive() const { return trackPlanActive; }
    const std::vector<TrackRecord>& GetTrackPlan() const { return trackPlan; }
    void SetRawBlockType(uint32_t type) { rawBlockType = type; }
    void KeepMediaInfo(std::shared_ptr<MediaInfo> info) { keptInfo = std::move(info); }

private:
    struct TempOpen
    {
        bool ok = false;
        uint32_t result = 0;
    };

    uint32_t OpenFirstTarget(uint32_t mode);
    TempOpen OpenTemporarily();
    void CloseTemporary(const TempOpen& open);
    MediaInfo& Info() { return *targetInfos[0]; }
    // True when every target is an image file rather than a drive.
    bool OnlyImageTargets() const;
    uint32_t FirstHandle() const { return mediaHandles[0]; }
    uint64_t MediaKind() const;
    uint64_t UnitInForce() const;
    void ForgetWriteBuffer();
    void ClearBufferPositions();
    void EmptyCache();
    void ApplyDeferredSetting();

    // Reading.
    int32_t ReadInternal(uint64_t position, uint8_t* buffer, uint64_t length, uint64_t* count);
    int32_t ReadBlocks(uint32_t firstBlock, uint32_t blockCount, void* buffer);
    // The byte where the data of an image file that ends inside its last recorded sector end;
    // false for a medium of whole sectors.
    bool PartialImageEnd(uint64_t recordedEnd, uint64_t& end);
    int32_t SetTapeBlockSize();
    int32_t CompareHeld();
    int32_t CompareBuffered(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count);
    int32_t CompareUnbuffered(uint64_t position, const void* data, uint64_t length, uint64_t* count);
    int32_t TakeCompareResult(uint32_t engineStatus);

    // Writing.
    bool FillBuffer(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count);
    int32_t EndEngineWriteForRead();
    int32_t EngineWrite(uint64_t bytes, const void* buffer, uint32_t firstBlock);
    int32_t WriteRange(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count, bool buffered);
    int32_t WriteSegment(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count, bool crossing,
                         bool layerJump);
    int32_t CopyOutWrite(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count);
    int32_t ZeroFillGap(uint64_t from, uint64_t to);
    int32_t CopySkipToJoined(uint64_t from, uint64_t to);
    // Has an image file of sectors keep the gap before a write at `position` itself (a hole of
    // its file); false when the medium takes no such gap and the stream fills it.
    bool LeaveGap(uint64_t position);
    int32_t PadLastBuffer();
    int32_t AdvancePlan();
    // Writing, or data collected after a discontinuous write ended the previous one: the
    // collected data still has to reach the medium.
    bool HasPendingWrite() const
    {
        return state == StreamState::Writing || (state == StreamState::Ending && fillPosition != 0);
    }
    bool BookTypeAllowed(uint32_t value);
    std::vector<uint32_t> ReadSupportedList(uint32_t countId, uint32_t listId);
    std::vector<uint32_t> ReadModesOn(uint32_t handle);
    uint32_t WaitIdle();

    // Targets: entry 0 is this stream's own drive.
    std::vector<MediaInfo*> targetInfos;
    std::vector<uint32_t> mediaHandles;
    std::vector<uint32_t> openModes;
    std::vector<media_rt_stream*> targetStreams;

    uint32_t deviceHandle;
    uint32_t jobHandle = kNoJob;
    uint32_t ioHandle = kNoMediaHandle;
    uint32_t firstOpenResult = 0;
    uint32_t jobProgress = 0;
    uint32_t openMode = 3;
    uint32_t previousOpenMode = 3;
    bool poolReady = false;
    uint64_t poolBufferSize = 0;
    // Job buffers handed to the client: only these go to the engine uncopied.
    std::vector<const void*> clientBuffers;

    uint64_t sectorSize = 0;
    uint64_t readBufferSize = 0;
    uint64_t transferSize = 0;
    uint64_t writeUnit = 0;
    uint64_t alternateWriteUnit = 0;
    uint64_t maxTransferLength = 0;

    std::vector<uint8_t> cache;
    uint32_t cacheFirst = 0xFFFFFFFF;
    uint32_t cacheCount = 0;

    uint64_t bufferStart = 0;
    uint64_t fillPosition = 0;
    uint64_t endOfWrittenData = 0;
    uint64_t lastWriteEnd = 0;
    uint8_t* writeBuffer = nullptr;
    std::vector<uint8_t> ownBuffer;
    uint8_t* fillPointer = nullptr;
    uint32_t bufferOwnership = BufferOwner::None;

    uint32_t state = StreamState::Idle;
    uint32_t writeMode = 0;
    uint32_t dataType = 0;
    uint32_t writeFlags = 0;
    uint32_t rawBlockType = 2;
    std::vector<TrackRecord> trackPlan;
    uint32_t bookType = kNoBookType;
    bool bookTypeApplied = false;
    std::vector<uint32_t> supportedWriteModes;
    std::vector<uint32_t> supportedDataTypes;

    uint32_t options = 0;
    bool mediaOpen = false;
    bool writeOpen = false;
    bool trackPlanActive = false;
    bool deferredApplied = false;
    bool tapeBlockSizeSet = false;

    uint8_t lastSense[4] = {0, 0, 0, 0};

    std::recursive_mutex mediaLock;
    std::recursive_mutex jobLock;
    std::recursive_mutex writeOpenLock;

    std::unique_ptr<SCSI::CommandChannel> channel;
    std::shared_ptr<MediaInfo> keptInfo;
};

} // namespace DeviceManager
