// The library's picture of the medium in one drive, or of an image file standing in for a drive:
// media type, used and free space, the state bits, session and track counts, one track record per
// track and the speed lists. Everything comes from the engine's media and track properties, read
// through one media handle that the record opens and closes itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "streams/VolumeParms.h"

namespace DeviceManager {

// Bits of the engine's media-type mask that the device manager tells apart.
namespace MediaType {
inline constexpr uint64_t None = 0;
inline constexpr uint64_t CdRom = 0x1;
inline constexpr uint64_t CdR = 0x2;
inline constexpr uint64_t CdRw = 0x4;
inline constexpr uint64_t CdFamily = 0x3F;
inline constexpr uint64_t DvdRom = 0x40;
inline constexpr uint64_t DvdR = 0x80;
inline constexpr uint64_t DvdRw = 0x100;
inline constexpr uint64_t DvdPlusR = 0x200;
inline constexpr uint64_t DvdPlusRw = 0x400;
inline constexpr uint64_t DvdRam = 0x800;
inline constexpr uint64_t DvdPlusRDl = 0x1000;
inline constexpr uint64_t DvdRDl = 0x2000;
inline constexpr uint64_t BdR = 0x4000;
inline constexpr uint64_t BdRe = 0x8000;
inline constexpr uint64_t HdDvdR = 0x20000;
inline constexpr uint64_t HdDvdRw = 0x40000;
inline constexpr uint64_t Tape = 0x80000000;
inline constexpr uint64_t Other100000000 = 0x100000000;
inline constexpr uint64_t Other200000000 = 0x200000000;
inline constexpr uint64_t Other400000000 = 0x400000000;
} // namespace MediaType

inline constexpr uint32_t kNoMediaHandle = 0xFFFFFFFF;

// Track flag bits of engine track property 11.
inline constexpr uint32_t kTrackNwaValid = 0x8;
inline constexpr uint32_t kTrackOpen = 0x10;
inline constexpr uint32_t kTrackFlag1000 = 0x1000;

// One engine media property setting kept by the record: the property id and its 32-bit value.
struct KeptSetting
{
    uint32_t value = 0xFFFFFFFF;
    uint32_t id = 0;
};

// What OpenMediaHandle did.
namespace OpenResult {
inline constexpr uint32_t Failed = 0;
inline constexpr uint32_t Opened = 1;
inline constexpr uint32_t AlreadyOpen = 2;
inline constexpr uint32_t Reopened = 3;
} // namespace OpenResult

// Track records are the stream volume's own record, filled from the engine's track properties:
//   trackNumber, blockSize (property 1), sectorSize (the data block size, property 1 again),
//   trackMode (property 2), mediaValueA (media property 43), mediaValueB (media property 44, first
//   track only), session (6), start (first value of 7), size (sum of 8), recordedLength (9),
//   nextWritableAddress (10), mediaValueC (the data type, 4), kind (the write mode, 5), flags (11),
//   extraFlags (bit 0: DVD+RW not yet fully formatted), mediaValueD (27), mediaValueE (the
//   pregap, 15), fragmentStarts (7) and fragmentLengths (8).
using TrackRecord = StreamFS::TrackRecord;

class MediaInfo
{
public:
    // An empty record over a drive's engine device.
    explicit MediaInfo(uint32_t deviceHandle);
    // A record for an image file: opens the engine's file pseudo device and keeps it. When that
    // fails the record is not image-backed and its device handle is 0xFFFFFFFF.
    MediaInfo(const std::u16string& imagePath, uint32_t imageFlags);
    ~MediaInfo();
    MediaInfo(const MediaInfo&) = delete;
    MediaInfo& operator=(const MediaInfo&) = delete;

    // Every field back to its initial value; Attach then sets the device handle.
    void Reset();
    void Attach(uint32_t deviceHandle);

    // 0 failed, 1 opened, 2 already open in that mode, 3 reopened in another mode. Bit 31 of
    // the mode is passed to the engine but not kept as the open mode.
    uint32_t OpenMediaHandle(uint32_t mode, uint32_t* handle, uint32_t* openMode);
    uint32_t CloseMediaHandle(uint32_t* handle, uint32_t* openMode);

    // Reads everything again through a handle of its own. A second caller during a refresh
    // waits for it to end and returns true without reading.
    bool Refresh(bool quick);
    // Sizes, state word, counts and track records again through the caller's handle.
    bool Reload(uint32_t mediaHandle);
    // Value k (1-based) of the medium's list 9, or 0xFFFFFFFF.
    uint32_t GetEntryValue(uint32_t k);
    void SetMediaType(uint64_t type);
    bool SupportsTestWrite() const;
    void RememberOpenSetting(uint32_t value, uint32_t id);
    void SetDeferredSetting(uint32_t value, uint32_t id);
    void GetDeferredSetting(uint32_t* value, uint32_t* id) const;
    void SetImageWriteFlags();
    bool HasValue29() const { return value29 != 0; }

    // The names the write targets use for the same fields.
    bool IsOverwrite() const { return formatted; }
    uint32_t GetLayerCount() const { return entryCount; }
    // The first sector of a 1-based layer, or 0xFFFFFFFF.
    uint32_t GetLayerStart(uint32_t layer) { return GetEntryValue(layer); }
    bool IsBlank() const { return blank; }
    bool IsWritable() const { return writable; }
    bool IsImageBacked() const { return imageBacked; }
    uint64_t GetMediaType() const { return mediaType; }
    uint64_t GetUsedSize() const { return usedSize; }
    uint64_t GetFreeSize() const { return freeSize; }
    uint32_t GetDeviceHandle() const { return deviceHandle; }
    // A copy of the track list, taken under the record's lock.
    std::vector<TrackRecord> CopyTracks() const;

    // The fields, read directly by the drive, the media stream, the C interface and the targets.
    bool blank = false;
    bool stateBit9 = false;
    bool stateBit8 = false;
    bool stateBit7 = false;
    bool formatted = false;
    bool stateBit10 = false;
    bool writable = false;
    bool notBit0 = false;
    bool lastTrackClosed = false;
    bool imageBacked = false;
    uint64_t mediaType = 0;
    uint64_t usedSize = 0;
    uint64_t freeSize = 0;
    std::u16string imagePath;
    uint32_t imageFlags = 0;
    uint32_t stateWord = 0;
    uint32_t sessionCount = 0;
    uint32_t trackCount = 0;
    uint32_t entryCount = 0;
    uint32_t dvdPlusRwFormat = 0;
    uint32_t value29 = 0;
    std::vector<TrackRecord> tracks;
    // Low 32 bits a speed, high 32 bits the speed of 1x for the medium.
    std::vector<uint64_t> writeSpeeds;
    std::vector<uint64_t> speeds10003;
    KeptSetting openSetting{0xFFFFFFFF, 23};
    KeptSetting deferredSetting{0xFFFFFFFF, 24};
    uint32_t deviceHandle = 0xFFFFFFFF;
    uint32_t mediaHandle = kNoMediaHandle;
    uint32_t openMode = 0;

    // Guards the media handle and open-mode pairs; the media stream takes it around its own
    // openings too.
    std::recursive_mutex mediaMutex;

private:
    void LoadCapabilities(uint32_t handle);
    void LoadBasics(uint32_t handle);
    void LoadCounts(uint32_t handle);
    void LoadTracks(uint32_t handle, bool quick);
    void FillTapeRecord(uint32_t handle);
    void ResetFields();

    mutable std::recursive_mutex tracksMutex;
    std::mutex refreshMutex;
    bool refreshInProgress = false;
};

} // namespace DeviceManager
