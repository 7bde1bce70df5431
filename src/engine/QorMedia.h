// The engine's object for the medium in a device (disc, tape or image file), named by a media
// handle. The base keeps what the engine calls and the job machinery need for every medium: the
// media-type mask and flags, the track and layer tables, speeds, the write parameters offered,
// the refresh bookkeeping and the verify buffers.
#pragma once

#include "core/Utilities.h"
#include "engine/EngineStatus.h"
#include "engine/QorHandle.h"
#include "engine/TrackEntry.h"

#include <cstdint>
#include <memory>
#include <vector>

class CommonMutex;
class QorDevice;
class Job;

// Medium-kind bits of the media-type mask and the predicates the engine asks of it.
namespace MediaKind {
inline constexpr uint64_t ReadOnly = 0x90049;
inline constexpr uint64_t Dvd = 0x3FC0;
inline constexpr uint64_t DvdClass = 0x1FFFC0;
inline constexpr uint64_t DvdMinusRFamily = 0x2180;
inline constexpr uint64_t DvdPlusR = 0x1200;
inline constexpr uint64_t DvdPlus = 0x1600;
inline constexpr uint64_t Bd = 0x8C000;
inline constexpr uint64_t HdDvd = 0x170000;
inline constexpr uint64_t CdFamily = 0x7;
inline constexpr uint64_t DdcdFamily = 0x38;
inline constexpr uint64_t CdOrDdcd = 0x3F;
inline constexpr uint64_t Overwrite = 0x148C00;
} // namespace MediaKind

namespace MediaFlag {
inline constexpr uint32_t Writable = 0x2;
inline constexpr uint32_t LastTrackIncomplete = 0x4;
inline constexpr uint32_t Blank = 0x1000;
} // namespace MediaFlag

// Open modes in the low 31 bits; the top bit asks for a refresh of a reused object.
inline constexpr uint32_t kOpenRefresh = 0x80000000u;
inline constexpr uint32_t kNoPlannedTrack = 0;

uint32_t SlotTypeForOpenMode(uint32_t mode);

// The file device: each medium opened on it is an image of its own, guarded by its own mutex
// (emulated recorders, also without a transport, keep one medium under the device mutex).
bool HasMediaOfItsOwn(const QorDevice& device);

// Speed in kilobytes per second as hundredths of the medium's base speed (the 1x unit, in tenths
// of a kilobyte per second), rounded to a multiple of 5. 0 for a unit of 0.
uint32_t SpeedToFactor(uint32_t kilobytesPerSecond, uint32_t unit);

class QorMedia : public QorHandle
{
public:
    QorMedia(uint32_t* outHandle, QorDevice* device, uint32_t openMode);
    ~QorMedia() override;

    // The medium's own operations; the base answers are those of a medium that cannot do them.
    virtual void LoadSpeeds();
    virtual EngineStatus WaitUntilReady(uint32_t limitSeconds, uint32_t firstWaitMs, uint32_t settleMs,
                                        uint32_t progress);
    virtual EngineStatus RefreshMedia(uint32_t how);
    virtual void ResolveTrackEnds() {}
    virtual uint32_t UseRead10() { return 0; }
    virtual uint32_t RestoreReadCommand() { return 0; }
    virtual EngineStatus GetMediaError(uint32_t kind, uint32_t length, void* buffer, uint32_t* lengthOut);
    virtual EngineStatus GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                            uint32_t value32, uint64_t value64);
    virtual EngineStatus GetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                            uint32_t* outLength, uint32_t value32, uint64_t value64);
    virtual EngineStatus SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                            uint64_t value64);
    virtual EngineStatus SetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t length, const void* data,
                                            uint32_t value32, uint64_t value64);
    // The write-path operations take the words of their engine call as the write Parts define them.
    virtual EngineStatus Format(const uint64_t* words);
    virtual EngineStatus Erase(const uint64_t* words);
    // Reads `count` blocks from `block` into `buffer` (the track's sector size each).
    virtual EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                              uint32_t* resultWord, uint32_t raw);
    virtual EngineStatus CloseSection(const uint64_t* words);
    virtual EngineStatus OpenWrite(const uint64_t* words);
    virtual EngineStatus ReserveTrack(const uint64_t* words);
    // Words: flags, first block, length in bytes, data, and three values of the write path.
    virtual EngineStatus Write(const uint64_t* words);
    virtual EngineStatus CloseWrite(const uint64_t* words);
    // Sends what the write path still holds; nothing is pending unless a write is open.
    virtual EngineStatus FlushWrite() { return QorStatus::Success; }
    virtual EngineStatus PlayAudio(uint32_t kind, uint32_t first, uint32_t count);
    virtual EngineStatus ControlAudio(uint32_t kind);
    virtual EngineStatus GetAudioPosition(int32_t* relative, int32_t* absolute);
    // Tape media answer the positioning and filemark calls; others never see them.
    virtual EngineStatus WriteFilemarks(uint32_t count, uint64_t value);
    virtual EngineStatus SeekTape(uint32_t kind, uint64_t a, uint64_t b);
    // The format of an image-file medium's file (0 for every other medium).
    virtual uint32_t ImageKind() const { return 0; }

    void ResetMediaState();

    // Media-type predicates.
    bool IsReadOnlyKind() const { return (mediaType & MediaKind::ReadOnly) != 0; }
    bool IsCdOrDdcd() const { return (mediaType & MediaKind::CdOrDdcd) != 0; }
    bool IsDvdClass() const { return (mediaType & MediaKind::DvdClass) != 0; }
    bool IsDvdMinusRFamily() const { return (mediaType & MediaKind::DvdMinusRFamily) != 0; }
    bool IsBd() const { return (mediaType & MediaKind::Bd) != 0; }
    bool IsOverwriteMedium() const;
    bool IsFileMedium() const;

    // Write parameters.
    void ChooseWriteParameters();
    uint32_t ChooseWriteType(uint32_t writeType, uint32_t flags) const;
    uint32_t GetSessionOverhead(uint32_t trackNumber, uint32_t flag) const;
    void SumTrackSizes();
    static void SetTrackDataMode(TrackEntry& entry, uint32_t mode);
    uint32_t GetMediumClass() const;
    bool UpdateBlankFlag();
    bool IsPacketTrackEmpty(const TrackEntry& entry);
    bool WriteTypeOffered(uint32_t writeType) const;

    // Track, layer and speed tables.
    void ResizeTrackTable(uint32_t count);
    void ResizeLayerTable(uint32_t count);
    void ResizeSpeedTable(uint32_t count);
    TrackEntry* LookupTrackEntry(uint32_t trackNumber);
    const TrackEntry* LookupTrackEntry(uint32_t trackNumber) const
    {
        return const_cast<QorMedia*>(this)->LookupTrackEntry(trackNumber);
    }
    uint32_t TrackCount() const { return uint32_t(tracks.size()); }
    void DropCachedTrack(uint32_t trackNumber);
    void FreePlannedWindow();
    // The planned entry for a track number, or null.
    TrackEntry* PlannedEntry(uint32_t trackNumber) const;
    void SelectWriteTrack(uint32_t writeType);
    EngineStatus ComputePlannedAddresses(uint32_t writeType);

    // Block lookup and the verify compare.
    EngineStatus FindTrackForBlock(uint32_t block, uint32_t count);
    EngineStatus FindTrackIndexForWrite(uint32_t block, uint32_t count, TrackEntry** entry,
                                        uint32_t* trackNumber, uint32_t* extent);
    EngineStatus CompareMedia(const uint64_t* words);

    // The refresh time stamp is renewed when an engine call that touched the medium ends.
    uint32_t refreshTime = 0;
    struct CompareWindow
    {
        uint32_t offset = 0;
        uint32_t block = 0;
        uint32_t fill = 0;
        uint32_t track = 0;
    } compareWindow;
    LockedBuffer readBuffer;
    LockedBuffer compareBuffer;
    uint32_t miscompareCount = 0;
    uint32_t needsRefresh = 0;
    uint32_t touched = 0;
    uint32_t speedsLoaded = 0;
    QorDevice* device = nullptr;
    // The medium's own mutex (an image file on the file device, or a view sharing its source's),
    // or null when the device mutex guards the medium (MediaLocks.h has the lock order).
    std::shared_ptr<CommonMutex> ownMutex;
    // The mutex every operation on this medium holds.
    CommonMutex* Mutex() const;
    Job* job = nullptr; // changed only under the job-link lock (Job.h)
    uint32_t cursorTrack = 0;
    uint32_t cursorExtent = 0;

    // Planned tracks: one reference per track number from firstPlanned on; `plannedCount`
    // references are in use, the rest of the array is spare capacity.
    uint32_t firstPlanned = kNoPlannedTrack;
    uint32_t plannedCount = 0;
    std::vector<std::unique_ptr<TrackEntry>> planned;
    TrackEntry* writeTrack = nullptr;
    uint32_t writeTrackNumber = 0;
    uint32_t writeState = 0;

    std::vector<TrackEntry> tracks;
    std::vector<LayerEntry> layers;
    uint32_t mediaValue1 = 0;
    uint32_t mediaValue2 = 0;
    uint32_t tableValid = 0;
    uint32_t layerMode = 0;
    uint32_t layerFlags = 0;
    uint64_t mediaType = 0;
    uint32_t mediaFlags = 0;
    uint32_t mediaFlags2 = 0;
    uint32_t mediaValue14 = 0;
    uint32_t formatState = 0;
    uint32_t formatCount = 0;
    uint32_t formatKinds[kMaxFormatKinds] = {};
    uint32_t writeTypeCount = 0;
    uint32_t writeTypes[8] = {};
    uint32_t dataModeCount = 0;
    uint32_t dataModes[3] = {};
    uint32_t backgroundFormat = 0;
    uint64_t recordedBytes = 0;
    uint64_t writableBytes = 0;
    uint32_t mediaValue21 = 0;
    uint32_t readSpeed = 0;
    uint32_t writeSpeed = 0;
    uint32_t mediaValueA = 0xFFFFFFFF;
    uint32_t mediaValueB = 0xFFFFFFFF;
    std::vector<uint32_t> speeds;
    uint32_t speedUnit = 1;
    uint32_t defaultDataMode = 0;
    uint32_t mediaValue28 = 0;
    uint32_t defectManagement = 0;
    uint32_t mediaValue32 = 0; // non-zero for tape media
    uint32_t mediaValueC = 0;
    uint32_t mediaValueD = 69;
    uint32_t mediaValue43 = 0;
    uint32_t mediaValue44 = 0;
    uint32_t mediaValue45 = 0;
    uint32_t spareSize = 0;
    uint32_t spareUsed = 0;
    uint32_t writeProtectCaps = 0;
    uint32_t persistentWriteProtect = 0;
    uint32_t probeFlags[3] = {};

    // Open and release on a device (the engine's OpenMedia and CloseMedia). The open runs under
    // the device mutex, except on a device whose media have mutexes of their own (the file
    // device), where the caller holds none.
    static QorMedia* OpenMedia(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle);
    static void ReleaseMedia(uint32_t handle, QorMedia* media);

private:
    static QorMedia* OpenImageMedium(QorDevice* device, uint32_t kind, const char16_t* path,
                                     uint32_t* outHandle);
    EngineStatus VendorProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength);
    EngineStatus AudioCompare(const uint64_t* words, uint32_t sectorSize);
    EngineStatus RecomputePlannedChain();
    const TrackEntry* LookupTrackEntryInTable(uint32_t trackNumber) const;
};

// Releases the medium's mutex that LockMediaByHandle took, renewing the refresh time stamp of a
// medium an operation touched.
void UnlockMedia(QorMedia* media);
// LockMediaByHandle followed by the refresh rule for reads; `warning` receives 0, or 0x10004 when
// the medium should have been refreshed but the drive was busy.
QorMedia* LockMediaForRead(uint32_t handle, uint32_t* type, uint32_t* warning);

// The factory the file device opens image files with (the image-file medium installs it); null
// removes it. Without one, opening a medium on the file device finds nothing.
using FileMediaFactory = QorMedia* (*)(QorDevice* device, uint32_t mode, const char16_t* path,
                                       uint32_t* outHandle);
void SetFileMediaFactory(FileMediaFactory factory);
// The factory in place, or null; emulated recorders build their image-file media with it too.
FileMediaFactory GetFileMediaFactory();

// How long a refreshed medium is trusted by reads before it is refreshed again.
inline constexpr uint32_t kRefreshIntervalMs = 8000;
