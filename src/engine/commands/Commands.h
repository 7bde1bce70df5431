// One builder per SCSI command the engine sends to an optical drive (SPC-4, MMC-6). Each fills a
// fresh command block, runs it through RunCommand and returns its status; the record-sense flag,
// always last, asks the transport to keep a failed command and its sense data in the device.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

class QorDevice;

namespace Cmd {

// Identification, status and configuration.
EngineStatus Inquiry(QorDevice* device, uint8_t* buffer36, uint8_t recordSense);
EngineStatus TestUnitReady(QorDevice* device, uint8_t recordSense);
EngineStatus ReadCapacity(QorDevice* device, uint8_t* buffer8, uint8_t recordSense);
EngineStatus ReadCapacityVendor(QorDevice* device, uint8_t* buffer8, uint8_t recordSense);
EngineStatus ReadDiscInformation(QorDevice* device, uint8_t* buffer24, uint8_t recordSense);
EngineStatus ReadTrackInformation(QorDevice* device, uint32_t track, uint32_t invisibleTrack,
                                  uint8_t* buffer48, uint8_t recordSense);
EngineStatus ReadFormatCapacities(QorDevice* device, uint8_t* buffer, uint16_t length, uint8_t recordSense);
EngineStatus ReadToc(QorDevice* device, bool msf, uint8_t number, uint8_t format, uint16_t length,
                     uint8_t* buffer, uint8_t recordSense);
EngineStatus ReadTocFixed(QorDevice* device, bool msf, uint8_t number, uint8_t format, uint8_t* buffer768,
                          uint8_t recordSense);
EngineStatus ReadCdText(QorDevice* device, uint16_t length, uint8_t* buffer, uint8_t recordSense);
EngineStatus ReadSubchannelPosition(QorDevice* device, uint8_t* buffer16, uint8_t recordSense);
EngineStatus ReadSubchannelMcn(QorDevice* device, uint8_t* buffer24, uint8_t recordSense);
EngineStatus ReadSubchannelIsrc(QorDevice* device, uint32_t trackIndex, uint8_t* buffer24,
                                uint8_t recordSense);
EngineStatus ReadBufferCapacity(QorDevice* device, uint32_t* blankLength, uint32_t* bufferLength,
                                uint8_t recordSense);
// `buffer` must hold 2048 bytes: a long answer is read again with its full length up to that.
EngineStatus GetConfiguration(QorDevice* device, uint16_t feature, uint8_t* buffer, uint8_t recordSense);
EngineStatus GetEventStatus(QorDevice* device, uint8_t classMask, uint16_t length, uint8_t* buffer,
                            uint8_t recordSense);
EngineStatus GetWriteSpeeds(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense);
EngineStatus GetPerformance(QorDevice* device, uint32_t length, uint8_t* buffer, bool write,
                            uint8_t recordSense);
EngineStatus ReadDiscStructure(QorDevice* device, uint32_t address, uint8_t layer, uint8_t format,
                               uint16_t length, uint8_t grantId, uint8_t mediaType, uint8_t* buffer,
                               uint8_t recordSense);
EngineStatus ReadLayerBoundary(QorDevice* device, uint8_t layer, uint32_t* changeable, uint32_t* capacity,
                               uint8_t recordSense);

// Mode pages.
EngineStatus ModeSense10(QorDevice* device, uint8_t page, uint8_t* buffer, uint32_t length,
                         uint8_t recordSense);
EngineStatus ModeSense6(QorDevice* device, uint8_t page, uint8_t* buffer, uint32_t length,
                        uint8_t recordSense);
EngineStatus ReadCapabilitiesPage(QorDevice* device, uint8_t* page112, uint8_t recordSense);
EngineStatus ProbeCapabilitiesPage(QorDevice* device, uint8_t* page30, uint8_t recordSense);
EngineStatus ModeSelect10(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense);
EngineStatus ModeSelect6(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense);
// The write speed a capabilities page (2Ah) reports: bytes 28-29 when present and not 0, else 20-21.
uint32_t CurrentWriteSpeed(const uint8_t* page);

// Reading data.
EngineStatus Read10(QorDevice* device, uint32_t block, uint16_t count, uint32_t blockSize, uint8_t* buffer,
                    uint8_t recordSense);
EngineStatus Read12(QorDevice* device, uint32_t block, uint32_t count, uint32_t blockSize, uint8_t* buffer,
                    uint8_t recordSense);
EngineStatus ReadCdRaw(QorDevice* device, uint32_t block, uint8_t* buffer, uint16_t count,
                       uint8_t recordSense);
EngineStatus ReadCd(QorDevice* device, uint32_t block, uint16_t count, uint32_t mode, uint8_t flags,
                    uint8_t* buffer, bool dap, uint8_t recordSense);
EngineStatus ReadCdMsf(QorDevice* device, uint8_t startMinute, uint8_t startSecond, uint8_t startFrame,
                       uint8_t endMinute, uint8_t endSecond, uint8_t endFrame, uint32_t length, uint8_t b1,
                       uint8_t b9, uint8_t* buffer, uint8_t recordSense);
// Bytes per sector READ CD transfers for a mode and flags byte.
uint32_t ReadCdSectorSize(uint32_t mode, uint8_t flags);

// Writing, recording and media preparation.
EngineStatus WritePaced(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer, uint32_t block,
                        uint8_t recordSense);
EngineStatus Write12Paced(QorDevice* device, uint32_t length, uint32_t count, uint8_t* buffer, uint32_t block,
                          uint8_t b10, uint8_t recordSense);
EngineStatus WriteRetryNotReady(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer,
                                uint32_t block, uint8_t recordSense);
EngineStatus WriteWhenBufferFree(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer,
                                 uint32_t block, uint8_t recordSense);
EngineStatus SendCueSheet(QorDevice* device, uint32_t entryCount, uint8_t* buffer, uint8_t recordSense);
EngineStatus SynchronizeCache(QorDevice* device, bool immediate, uint8_t recordSense);
EngineStatus CloseTrackSession(QorDevice* device, uint8_t function, uint16_t track, bool immediate,
                               uint8_t recordSense);
EngineStatus ReserveTrackSize(QorDevice* device, uint32_t size, uint8_t recordSense);
EngineStatus ReserveTrackAddress(QorDevice* device, uint32_t block, uint8_t recordSense);
EngineStatus SendOpcInformation(QorDevice* device, uint8_t recordSense);
EngineStatus Blank(QorDevice* device, bool immediate, uint32_t options, uint8_t recordSense);
EngineStatus FormatUnit(QorDevice* device, uint32_t formatType, uint32_t option, bool noImmediate,
                        uint32_t blockCount, uint16_t parameter, bool alternate, uint32_t subType,
                        uint8_t recordSense);
EngineStatus RezeroUnit(QorDevice* device, uint8_t recordSense);
EngineStatus SendDiscStructure(QorDevice* device, uint8_t format, uint16_t length, uint8_t* buffer,
                               uint8_t mediaType, uint8_t recordSense);
EngineStatus SendTimestamp(QorDevice* device, uint8_t* buffer22, uint8_t recordSense);
EngineStatus SendLayerBoundary(QorDevice* device, uint32_t layer0Capacity, uint8_t recordSense);
EngineStatus SetStreaming(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint32_t readSize,
                          uint32_t writeSize, uint8_t recordSense);
EngineStatus SetCdSpeed(QorDevice* device, uint32_t readSpeed, uint32_t writeSpeed, uint8_t recordSense);

// Drive control and audio.
namespace StartStopAction {
inline constexpr uint32_t EjectImmediate = 2;
inline constexpr uint32_t LoadImmediate = 3;
inline constexpr uint32_t Eject = 4;
inline constexpr uint32_t Load = 5;
inline constexpr uint32_t StartImmediate = 0x80000000;
inline constexpr uint32_t Start = 0x80000001;
inline constexpr uint32_t StopImmediate = 0x80000002;
} // namespace StartStopAction
EngineStatus StartStopUnit(QorDevice* device, uint32_t action, uint8_t recordSense);
EngineStatus PreventAllowRemoval(QorDevice* device, bool prevent, uint8_t recordSense);
EngineStatus PlayAudio10(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint8_t recordSense);
EngineStatus PlayAudio12(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint8_t recordSense);
EngineStatus PauseResume(QorDevice* device, bool resume, uint8_t recordSense);
EngineStatus StopPlayScan(QorDevice* device, uint8_t recordSense);

// The same builders for a device named by its engine handle.
EngineStatus StartStopUnitByHandle(uint32_t handle, uint32_t action, uint8_t recordSense);
EngineStatus GetConfigurationByHandle(uint32_t handle, uint16_t feature, uint8_t* buffer,
                                      uint8_t recordSense);
EngineStatus GetEventStatusByHandle(uint32_t handle, uint8_t classMask, uint16_t length, uint8_t* buffer,
                                    uint8_t recordSense);
EngineStatus InquiryByHandle(uint32_t handle, uint8_t* buffer36, uint8_t recordSense);

} // namespace Cmd
