// The medium in an MMC drive: everything about a disc that depends on the drive's commands. This
// part holds the object itself, the read-command switch, the readiness poll, the mode-page 1 block
// length, sector reads and audio playback; disc recognition and the write path build on it.
#pragma once

#include "core/Utilities.h"
#include "engine/QorMedia.h"

#include <cstdint>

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

    // 0x20001 without a track table; what the disc does not carry stays empty.
    EngineStatus ReadMcnAndIsrc();

    // The lead-in's manufacturer identifier as wide text; its length in bytes with the terminator.
    EngineStatus GetMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength);
    EngineStatus GetCdMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength);
    // 255 when the medium has none.
    uint32_t GetBookType();

    // The write parameters page and the capacity for a write mode.
    EngineStatus LoadWriteParameters();
    EngineStatus StoreWriteParameters();
    void ResetWriteState(uint32_t flags);
    void SetCdWriteParameters();
    void SetDvdWriteParameters(uint32_t writeType);
    virtual uint32_t GetCapacityForWriteMode(uint32_t formatKind, uint32_t writeType);

    void ReadDiscInformation(bool checkRanges);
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
