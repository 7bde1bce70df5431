// Engine statuses and the process-wide last-status record. A status below 0x10000 is success;
// the high half is the class.
#pragma once

#include <cstdint>

using EngineStatus = uint32_t;

namespace QorStatus {
inline constexpr EngineStatus Success = 0;
inline constexpr EngineStatus Queued = 1; // queued on every target of a job

inline constexpr EngineStatus JobIdle = 0x10000; // also: some job targets failed, others succeeded
inline constexpr EngineStatus RestartNeeded = 0x10001;
inline constexpr EngineStatus FilemarkMet = 0x10002;
inline constexpr EngineStatus BlankArea = 0x10003;
inline constexpr EngineStatus MediumBusy = 0x10004;
inline constexpr EngineStatus UnreadableSourceBlocks = 0x10005;

inline constexpr EngineStatus InvalidProperty = 0x20000;
inline constexpr EngineStatus InvalidSequence = 0x20001;
inline constexpr EngineStatus NotImplemented = 0x20002;
inline constexpr EngineStatus InvalidParameter = 0x20003;
inline constexpr EngineStatus InvalidOperation = 0x20004;
inline constexpr EngineStatus InternalError = 0x20005; // an engine mutex is missing or cannot be taken
inline constexpr EngineStatus Aborted = 0x20006;
inline constexpr EngineStatus ErrorPending = 0x20007;
inline constexpr EngineStatus PropertyUnavailable = 0x20008;
inline constexpr EngineStatus InvalidHandle = 0x20009;
inline constexpr EngineStatus CompareError = 0x2000A;
inline constexpr EngineStatus InvalidFile = 0x2000B;
inline constexpr EngineStatus InvalidAccess = 0x2000C;

inline constexpr EngineStatus DeviceNotReady = 0x30000;
inline constexpr EngineStatus NoDevice = 0x30001;
inline constexpr EngineStatus DeviceTimeout = 0x30002;
inline constexpr EngineStatus InvalidWriteMode = 0x30003;
inline constexpr EngineStatus InvalidMediaState = 0x30004;
inline constexpr EngineStatus DeviceState5 = 0x30005;
inline constexpr EngineStatus DeviceState6 = 0x30006;
inline constexpr EngineStatus DeviceState7 = 0x30007;

inline constexpr EngineStatus NoTransport = 0x40000; // or a component the engine needs is missing
inline constexpr EngineStatus TransportRequestFailed = 0x40001;
inline constexpr EngineStatus OutOfMemory = 0x40002;

inline constexpr EngineStatus ControllerError = 0x50000;

inline constexpr EngineStatus NoPower = 0x60000;
inline constexpr EngineStatus WriteError = 0x60001;
inline constexpr EngineStatus CheckCondition = 0x60002;
inline constexpr EngineStatus ReadError = 0x60003;

inline constexpr EngineStatus CopyErrorFirst = 0x70000;
inline constexpr EngineStatus CopyErrorLast = 0x70006;
} // namespace QorStatus

inline constexpr bool IsSuccess(EngineStatus status)
{
    return status < 0x10000;
}

// Operation numbers of the last-status record.
namespace QorOp {
inline constexpr uint32_t Start = 1;
inline constexpr uint32_t Stop = 2;
inline constexpr uint32_t RefreshDevices = 3;
inline constexpr uint32_t TransportInitialize = 4;
inline constexpr uint32_t TransportShutdown = 5;
inline constexpr uint32_t OpenDevice = 6; // also OpenFileDevice
inline constexpr uint32_t CloseDevice = 7;
inline constexpr uint32_t GetDeviceProperty = 8;
inline constexpr uint32_t GetEngineProperty = 10;
inline constexpr uint32_t OpenMedia = 11;
inline constexpr uint32_t CloseMedia = 12;
inline constexpr uint32_t DetectMedium = 13;
inline constexpr uint32_t TrayControl = 14;
inline constexpr uint32_t GetMediaProperty = 15;
inline constexpr uint32_t OpenJob = 17;
inline constexpr uint32_t CloseJob = 18; // also AbortJob
inline constexpr uint32_t GetJobProperty = 19;
inline constexpr uint32_t SetJobProperty = 20; // also GetJobBuffer
inline constexpr uint32_t JobQueueAppend = 21;
inline constexpr uint32_t JobOpen = 22;
inline constexpr uint32_t CommandDispatch = 23;
inline constexpr uint32_t JobBufferPool = 24;
inline constexpr uint32_t GetTrackProperty = 26;
inline constexpr uint32_t SetTrackProperty = 27;
inline constexpr uint32_t ReserveTrack = 28;
inline constexpr uint32_t CdbPassthroughEx = 29;
inline constexpr uint32_t Read = 32;
inline constexpr uint32_t OpenWrite = 35;
inline constexpr uint32_t Write = 39;
inline constexpr uint32_t Compare = 41;
inline constexpr uint32_t BlockToTrack = 42;
inline constexpr uint32_t SetMediaProperty = 45;
inline constexpr uint32_t SetEngineProperty = 47;
inline constexpr uint32_t WriteFilemark = 48;
inline constexpr uint32_t Seek = 50;
inline constexpr uint32_t TrackIndexLookup = 51;
inline constexpr uint32_t GetMediaError = 55;
inline constexpr uint32_t DiscCopy = 56;
inline constexpr uint32_t PlayAudio = 65;
inline constexpr uint32_t ControlAudio = 66;
inline constexpr uint32_t GetAudioPosition = 67;
} // namespace QorOp

// Stores status, operation and site and returns the status, so a failing place can write
// `return SetLastEngineStatus(code, operation, site);`. Success paths store nothing.
EngineStatus SetLastEngineStatus(EngineStatus status, uint32_t operation, uint32_t site);

// Reads the record, all three words from one store; each out-pointer is optional. Returns 0.
EngineStatus GetLastEngineStatus(uint32_t* status, uint32_t* operation, uint32_t* site);

// The same for the last record the calling thread itself stored: a thread that failed reads its
// own failure, also when another thread stored one since.
EngineStatus GetThreadEngineStatus(uint32_t* status, uint32_t* operation, uint32_t* site);
