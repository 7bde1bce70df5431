// The medium in an MMC drive: everything about a disc that depends on the drive's commands. This
// part holds the object itself, the read-command switch, the readiness poll, the mode-page 1 block
// length, sector reads and audio playback; disc recognition and the write path build on it.
#pragma once

#include "core/Utilities.h"
#include "engine/QorMedia.h"
#include "engine/cdtext/CdTextStore.h"

#include <array>
#include <cstdint>
#include <vector>

class OpticalDevice;

namespace ReadFlag {
inline constexpr uint32_t AllowDap = 0x1;
inline constexpr uint32_t TolerateErrors = 0x2;
inline constexpr uint32_t Raw = 0x80000000u;
} // namespace ReadFlag

namespace ReadOpcode {
inline constexpr uint8_t Read10 = 0x28;
inline constexpr uint8_t Read12 = 0xA8;
inline constexpr uint8_t ReadCd = 0xBE;
inline constexpr uint8_t VendorCdda = 0xD8;
} // namespace ReadOpcode

inline constexpr uint32_t kDiscInformationBytes = 24;
inline constexpr uint32_t kModePage1Length = 20;
// A MODE SENSE (10) answer for a page of up to this many bytes, header and descriptor included.
inline constexpr uint32_t kModeDataBytes = 100;

// Mode data as received, with the header length that tells MODE SENSE (10) from (6) answers.
struct ModePageBuffer
{
    uint32_t headerLength = 0;
    uint32_t received = 0; // bytes of mode data the drive sent
    uint8_t data[kModeDataBytes] = {};
};

// Logical block of a minute/second/frame address (no 150-block offset); BCD bytes decode with a
// units digit above 9 counting as 255.
uint32_t MsfToLba(bool bcd, uint8_t minute, uint8_t second, uint8_t frame);
// Offset of the page in a MODE SENSE (10) answer of `received` bytes, or -1 when it lies past them.
int32_t FindModePage(const uint8_t* answer, uint32_t received);

// The 22-byte DVD-R time stamp structure: length 20, six zero bytes, the current UTC time as
// "YYYYMMDDhhmmss" (no terminator).
std::array<uint8_t, 22> MakeTimeStamp();

// One cue sheet entry's block time as binary minute, second and frame (block + 150 absolute).
void PutCueTime(uint8_t* at, int64_t absoluteBlocks);

// The track descriptor block written into a session-at-once data pregap (13 bytes).
void MakeTrackDescriptor(uint8_t* out, uint32_t pregap, uint32_t trackNumber);

class Optical : public QorMedia
{
public:
    Optical(uint32_t* outHandle, QorDevice* device, uint32_t openMode);
    ~Optical() override;

    uint32_t UseRead10() override;
    uint32_t RestoreReadCommand() override;
    EngineStatus WaitUntilReady(uint32_t limitSeconds, uint32_t firstWaitMs, uint32_t settleMs,
                                uint32_t progress) override;
    EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                      uint32_t* resultWord, uint32_t raw) override;
    EngineStatus GetMediaError(uint32_t kind, uint32_t length, void* buffer, uint32_t* lengthOut) override;
    EngineStatus PlayAudio(uint32_t kind, uint32_t first, uint32_t count) override;
    EngineStatus ControlAudio(uint32_t kind) override;
    EngineStatus GetAudioPosition(int32_t* relative, int32_t* absolute) override;

    EngineStatus RefreshMedia(uint32_t how) override;
    void DetectMediaKind(bool quick, uint8_t senseKey, uint8_t asc, uint8_t ascq);
    void SetDdcdMedia();
    void UpdateLayerFlags();
    void LoadCdRomLayout();
    void LoadCdRecordableLayout(bool quick);
    void LoadBdRomLayers();
    bool HasAudioTrack() const;

    // The CD table of contents.
    bool LoadCdToc();
    bool ParseFullToc(const uint8_t* answer, uint32_t bufferBytes, const uint8_t* format0, uint32_t format0Count,
                      uint32_t firstTrack, uint32_t lastTrack, uint32_t sessions, uint32_t leadOut0);
    void ParseTocFormat0(const uint8_t* answer, uint32_t bufferBytes);
    void NormalizeCdPregaps();
    // Write type of every CD track from the disc's own blocks; `fromToc` when the table came from
    // the table of contents (it enables the track descriptor and inside-track probes).
    void DetectCdWriteTypes(bool fromToc);

    // 0x20001 without a track table; what the disc does not carry stays empty.
    EngineStatus ReadMcnAndIsrc();

    // The medium's CD-TEXT as READ TOC format 5 data: the drive's answer here; an image medium
    // answers from its own file.
    virtual EngineStatus ReadCdTextPacks(uint32_t size, uint8_t* buffer);
    // The medium's CD-TEXT read into its text records when nothing is loaded yet. It is marked
    // loaded only when the read succeeds, so a failed read fails again on the next ask.
    EngineStatus LoadCdText();

    // The lead-in's manufacturer identifier as wide text; its length in bytes with the terminator.
    EngineStatus GetMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength);
    EngineStatus GetCdMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength);
    // 255 when the medium has none.
    uint32_t GetBookType();

    // Speeds: the table, the current speeds and the 1x unit; setting a read or write speed.
    void LoadSpeeds() override;
    bool LoadVendorSpeedList();
    bool LoadCdSpeedsFromCapabilities(uint32_t limit);
    void QueryVendorSpeedLimit(uint32_t& limit);
    void GetStreamingRange(uint32_t& start, uint32_t& end) const;
    uint32_t ChooseBaseSpeed(uint32_t count, const uint32_t* candidates) const;
    uint32_t QueryCurrentSpeed(bool write);
    void UpdateCurrentSpeeds(bool writeOnly, uint32_t writeLimit, const uint8_t* page);
    // Media properties 23, 24 (kilobytes per second) and 0x10000, 0x10001 (factors of the 1x unit).
    EngineStatus SetSpeed(uint32_t id, uint32_t length, const void* data);
    // DVD class other than BD and HD DVD.
    bool IsPlainDvdClass() const;

    // Pregaps measured from the Q sub-channel on drives that write CD (others keep the estimate);
    // always 0.
    EngineStatus ReadPregaps();
    uint32_t FindPregapBySubchannel(uint32_t trackNumber, bool searchFlag);
    // The same by playing audio and asking for the position, for drives that do not write CD.
    uint32_t FindPregapByPlay(uint32_t trackNumber);
    // The last readable block of each variable-packet track replaces its estimated end.
    void ResolveTrackEnds() override;
    // The pregap a data track's gap to the track before gives (`outOfRange` when not 0 replaces
    // the answer for a gap out of range).
    uint32_t GapRule(const TrackEntry& track, const TrackEntry& previous, uint32_t outOfRange) const;

    // Spare areas: loaded once per refresh before media properties 8, 9, 46 and 50 are answered.
    void LoadSpareInfo();
    void LoadBdSpareInfo();
    // Mount Rainier discs (CD-RW of one fixed-packet track, DVD+RW): their defect tables and the
    // address space the drive works in; run by every refresh.
    void DetectMountRainier();
    // The address-space page (16 bytes with its MODE SENSE (10) header); false when the drive does
    // not answer it or answers another page (`status` then the command's status or 0).
    bool ReadAddressSpacePage(uint8_t (&page)[16], EngineStatus* status);
    EngineStatus WriteAddressSpacePage(uint8_t (&page)[16], uint32_t value);
    // The background format state from the disc information; true when a format was started.
    bool ReadBackgroundFormatState();

    // Book type: whether a request can be taken on this disc, and sending it to the drive through
    // the vendor families (0x20004 for media or requests none of them takes).
    bool CanSetBookType(uint32_t value) const;
    EngineStatus SetBookType(uint32_t mode, uint32_t value);
    EngineStatus SetBookTypeProperty(uint32_t length, const void* data);

    // The write parameters page and the capacity for a write mode.
    EngineStatus LoadWriteParameters();
    EngineStatus StoreWriteParameters();
    void ResetWriteState(uint32_t flags);
    void SetCdWriteParameters();
    void SetDvdWriteParameters(uint32_t writeType);
    virtual uint32_t GetCapacityForWriteMode(uint32_t formatKind, uint32_t writeType);

    void ReadDiscInformation(bool checkRanges);

    // The track table from track information, and the loaders of the DVD and BD kinds.
    bool ReloadTracks(uint32_t first, uint32_t last, bool checkRanges);
    // A reload that moved the planned-track window forward puts it back at `windowStart`,
    // dropping the planned entries of tracks the disc now holds.
    void MovePlannedWindowBack(uint32_t windowStart);
    // The extents of a two-layer DVD-R track recorded by layer jump (at most the entry's eight).
    void LoadLayerJumpExtents(TrackEntry& entry, const uint8_t* trackInformation, uint32_t end, bool blank,
                              bool firstEntry, bool lastEntry, bool previousAppendable);
    // Of the layer-0 size, what the last layer-jump entry's end left over (the running adjustment).
    int64_t layerJumpAdjustment = 0;
    EngineStatus LoadTrackRange(uint32_t first, uint32_t last);
    bool IsOverwriteKind() const;
    void MarkLastSessionStart();
    void LoadDvdLayout();
    void LoadDvdMinusRLayout();
    void LoadDvdPlusRLayout();
    void LoadDvdPlusRwLayout();
    void LoadDvdRamLayout();
    void LoadBdRLayout();
    // Layer starts and sizes of a BD of two or more layers from its disc information units.
    void LoadBdLayerTable();

    // The write path: opening, writing, closing, reserving, erasing and formatting.
    EngineStatus OpenWrite(const uint64_t* words) override;
    EngineStatus Write(const uint64_t* words) override;
    EngineStatus CloseWrite(const uint64_t* words) override;
    EngineStatus CloseSection(const uint64_t* words) override;
    EngineStatus ReserveTrack(const uint64_t* words) override;
    EngineStatus FlushWrite() override;
    EngineStatus Erase(const uint64_t* words) override;
    EngineStatus Format(const uint64_t* words) override;
    EngineStatus GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength, uint32_t value32,
                                    uint64_t value64) override;
    EngineStatus SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                    uint64_t value64) override;
    EngineStatus GetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                    uint32_t value32, uint64_t value64) override;
    EngineStatus SetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t length, const void* data,
                                    uint32_t value32, uint64_t value64) override;

    EngineStatus OpenWriteWith(uint32_t writeType, uint32_t dataMode, uint32_t flags, uint32_t parameterLength,
                               const uint32_t* parameter);
    EngineStatus WriteBlocks(uint32_t flags, uint32_t first, uint32_t count, const uint8_t* buffer,
                             const uint64_t* extra);
    EngineStatus CloseWriteWith(uint32_t flags);
    EngineStatus CloseSectionWith(uint32_t what, uint32_t number, uint32_t flags);
    EngineStatus ReserveTrackWith(uint32_t number, uint32_t size);
    EngineStatus EraseWith(uint32_t kind, uint32_t track, uint32_t* estimate);
    EngineStatus FormatWith(uint32_t kind, uint32_t flags);
    EngineStatus OpenCdTrackAtOnce(bool skipCalibration);
    EngineStatus OpenCdVariablePackets();
    EngineStatus OpenCdFixedPackets();
    EngineStatus SetFixedPacketParameters(uint32_t packetSize, bool test);
    EngineStatus OpenDvdMinusRIncremental();
    EngineStatus OpenDvdMinusRLayerJump();
    EngineStatus OpenDvdMinusRDiscAtOnce();
    EngineStatus ApplyLayerBreak();
    EngineStatus PrepareRestrictedOverwrite(uint32_t flags);
    EngineStatus FormatSpareArea(uint32_t request);
    uint32_t SpareFormatSize(const uint8_t* answer, uint32_t received, uint32_t request) const;
    EngineStatus FormatForRandomWrite(bool quick, uint32_t spare);
    EngineStatus OpenCdSessionAtOnce(bool closeDisc);
    // The cue sheet of one attempt (0-2) from the planned tracks; 0x40002 (52, 2) past 300 entries.
    EngineStatus BuildCueSheet(uint32_t attempt, std::vector<uint8_t>& sheet);
    void SetCdDataForm(uint32_t trackNumber, uint32_t dataMode, uint8_t* page);
    EngineStatus SetUnderrunVendorPage(uint8_t* page);
    // The drive's write-parameters page read afresh into `copy` (the page's size), with `page` at its
    // mode page 5; 0x20004 when the page is missing or shorter than its 16 bytes.
    EngineStatus LoadPageCopy(uint8_t* copy, uint8_t*& page);
    EngineStatus StorePage(uint8_t* copy);
    EngineStatus PadPostgap(TrackEntry* track, uint32_t flags);
    EngineStatus FinaliseIfComplete(bool skipReload);
    EngineStatus WriteLeadIn();
    EngineStatus WritePregapBlocks(uint32_t first, uint32_t count, uint32_t sectorSize, uint32_t dataMode,
                                   uint32_t pregap, uint32_t trackNumber);
    EngineStatus IssueWrite(uint32_t flags, uint32_t first, uint32_t count, const uint8_t* buffer);
    bool HasCdText() const;
    EngineStatus WaitWithoutLimit(uint32_t firstWaitMs = 0);
    EngineStatus SendRemappingAddresses(uint32_t session);
    EngineStatus SetCdTextField(uint32_t track, int index, bool genreCode, uint32_t length, const void* data,
                                uint8_t language, uint32_t op);
    // A CD that is blank and may take settings of what will be written (MCN, ISRC, CD-TEXT).
    bool BlankCdForWriting() const;
    EngineStatus LoadOverwriteTrack(bool random);
    void LoadRestrictedOverwriteTrack(TrackEntry& entry, const uint8_t* trackInformation, uint32_t number);
    // 2 when the raw header of a data track's first block shows Mode 2, else 1 (no header read: 2
    // for a track that says Mode 2).
    uint32_t Mode2Form(uint32_t start, uint32_t trackMode, bool* blockLengthSwitched);
    uint32_t CopySetting() const { return copySetting; }
    bool IsFeatureCurrent(uint16_t feature);

    EngineStatus ReadModePage(uint8_t page, ModePageBuffer& buffer, uint32_t pageLength);
    EngineStatus WriteModePage(ModePageBuffer& buffer, uint32_t pageLength);
    EngineStatus SetBlockLengthAndRecovery(uint32_t blockLength, bool readContinuous, uint8_t retries,
                                           uint32_t* oldLength, bool ignoreFailures);
    EngineStatus SetReadBlockLength(uint32_t blockLength, bool readContinuous, uint8_t retries);
    void RestoreBlockLength();
    EngineStatus ReadBlocks(uint32_t first, uint32_t count, uint32_t dataMode, uint32_t writeType,
                            uint32_t flags, uint8_t* buffer, uint32_t* resultWord);

    // How long an unlimited readiness wait goes on while the drive stays not ready with no change
    // in its progress: longer than any erase or format takes.
    static constexpr uint32_t kStalledReadyLimitMs = 3600u * 1000u;

    uint8_t cdTextLanguages[8] = {};
    uint32_t cdTextLanguageCount = 0;
    uint32_t leadInLength = 0;
    uint8_t writeParametersPage[72] = {};
    uint8_t discInformation[kDiscInformationBytes] = {};
    uint8_t discStructure[2052] = {};
    uint8_t restrictedOverwrite = 0;
    uint8_t physicalFormatValid = 0;
    uint8_t bdDiscInformationValid = 0;
    uint8_t defaultRetryCount = 0;
    uint8_t currentRetryCount = 0;
    uint8_t readOpcode = ReadOpcode::Read12;
    uint8_t savedReadOpcode = ReadOpcode::Read12;
    uint32_t transferBlockFlag = 0; // read-continuous bit last written to mode page 1
    uint32_t discInformationValid = 0;
    uint32_t writeParametersLoaded = 0;
    uint32_t eraseInProgress = 0;
    uint32_t trackEndsPending = 0;
    uint32_t firstWrite = 1;
    uint32_t finaliseGuard = 0;
    uint32_t cdTextLoaded = 0;
    uint32_t mcnIsrcLoaded = 0;
    uint32_t pregapsLoaded = 0;
    uint32_t spareInformationLoaded = 0;
    char mcn[13] = {};
    uint32_t bookTypeRequested = 0;
    uint32_t bookType = 255;
    uint32_t bookTypeToApply = 0;
    uint32_t bookTypeMode = 0;
    OpticalDevice* opticalDevice = nullptr;
    uint32_t layerBreak = 0;
    uint32_t layerJumpAddresses[4] = {};
    uint32_t spareSizeRequest = 0xFFFFFFFF;
    uint32_t testWrite = 0;
    uint32_t read10Forced = 0;
    LockedBuffer fillBuffer;
    LockedBuffer transferBuffer;
    uint32_t blockLengthSet = 0;
    uint32_t savedBlockLength = 0;
    uint32_t writeFlags = 0;
    uint32_t writeDataMode = 0;
    uint32_t copySetting = 0;
    CdTextStore cdText;

private:
    void CheckLayerTable();
    EngineStatus ReadIdentifier(uint8_t format, uint16_t allocation, uint32_t site, uint32_t size, char16_t* buffer,
                                uint32_t* outLength);
    uint32_t WriteParametersLength(const uint8_t* page) const;
    bool SelectWriteParameters(uint8_t* copy);
    bool ProbeIsoInMode2(uint32_t start);
    EngineStatus ReadAudio(uint8_t command, uint32_t first, uint32_t count, uint32_t flags, uint8_t* buffer,
                           uint32_t* resultWord);
    EngineStatus ReadMode1(uint8_t command, uint32_t first, uint32_t count, bool tolerate, uint8_t* buffer);
    EngineStatus ReadMode2(uint8_t command, uint32_t first, uint32_t count, uint8_t* buffer);
    void ReportReadyProgress(uint32_t q);
};
