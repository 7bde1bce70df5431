/*
 * Public C interface of the storage library: handle records, text arguments and status codes.
 * Every QS_* function returns a signed 32-bit status: 0 for success, a negative QS_StorageError
 * value (or another negative library number) for failure. Compiles as C99 and as C++.
 */
#ifndef QS_STORAGE_H
#define QS_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodings of a QS_String. */
enum {
    QS_StringType_Ansi = 1, /* the system's narrow code page (UTF-8 on this platform) */
    QS_StringType_Utf8 = 2,
    QS_StringType_Utf16 = 3
};

/*
 * A text argument in a buffer the client owns. `size` is the capacity of `buffer` in characters
 * of its encoding (bytes for types 1 and 2, 16-bit units for type 3): an input text ends at its
 * first NUL or at the end of the buffer, and an output text and its NUL must fit in it.
 */
typedef struct QS_String
{
    uint32_t type;
    uint32_t reserved;
    uint64_t size;
    void* buffer;
} QS_String;

/* Kinds of device record. */
enum { QS_DeviceKind_Drive = 0, QS_DeviceKind_ImageFile = 1, QS_DeviceKind_Folder = 4 };

/*
 * The client's device record (64 bytes), filled by the open call. Arrays of records (the
 * target list of a disc copy) step by 64 bytes.
 */
typedef struct QS_StorageDevice
{
    uint32_t handle; /* never 0 or 0xFFFFFFFF for an open device; 0xFFFFFFFF after closing */
    uint32_t reserved;
    QS_String name;    /* the path of an image-file or folder device; empty for drives */
    QS_String jobPath; /* a job-description path in the first target of a disc copy */
    uint32_t kind;     /* QS_DeviceKind_* */
    uint32_t reserved2;
} QS_StorageDevice;

/* Handles of volumes, formats and open files: the handle number, 0 after closing. */
typedef struct QS_Volume
{
    uint32_t handle;
} QS_Volume;

typedef struct QS_Format
{
    uint32_t handle;
} QS_Format;

typedef struct QS_File
{
    uint32_t handle;
} QS_File;

/* Status codes. -97120 is also what a progress callback returns to cancel. */
typedef enum QS_StorageError {
    QS_StorageError_BufferOverflow = -97010,
    QS_StorageError_FatalError = -97011,
    QS_StorageError_ItemNotFound = -97012,
    QS_StorageError_NotImplemented = -97013,
    QS_StorageError_NotInitialized = -97014,
    QS_StorageError_NotSupported = -97015,
    QS_StorageError_InvalidAccess = -97017,
    QS_StorageError_ReentrantCall = -97018,
    QS_StorageError_ComponentUnavailable = -97019,
    QS_StorageError_ComError = -97020,
    QS_StorageError_InvalidFile = -97030,
    QS_StorageError_InvalidFolder = -97031,
    QS_StorageError_InvalidIndex = -97032,
    QS_StorageError_InvalidLanguageCode = -97033,
    QS_StorageError_InvalidMediaType = -97034,
    QS_StorageError_InvalidMetadata = -97035,
    QS_StorageError_InvalidMetadataName = -97036,
    QS_StorageError_InvalidOperation = -97037,
    QS_StorageError_InvalidParameter = -97038,
    QS_StorageError_InvalidProjectType = -97039,
    QS_StorageError_InvalidStringType = -97040,
    QS_StorageError_InvalidTimeSpecification = -97041,
    QS_StorageError_InvalidTimeUnit = -97042,
    QS_StorageError_InvalidTrackType = -97043,
    QS_StorageError_InvalidHandle = -97044,
    QS_StorageError_FileDefinitionPending = -97045,
    QS_StorageError_InvalidLayerBreak = -97046,
    QS_StorageError_DeviceError = -97060,
    QS_StorageError_DeviceNotReady = -97061,
    QS_StorageError_DeviceAlreadySelected = -97062,
    QS_StorageError_MediaFull = -97063,
    QS_StorageError_NotEnoughFreeStorage = -97064,
    QS_StorageError_DeviceLocked = -97065,
    QS_StorageError_TrackCountOverflow = -97070,
    QS_StorageError_ReadWriteError = -97071,
    /* -97072 has no name: a media-state status of the engine translation. */
    QS_StorageError_MediaError = -97074,
    QS_StorageError_FileExists = -97080,
    QS_StorageError_FileNotFound = -97081,
    QS_StorageError_FolderExists = -97082,
    QS_StorageError_FolderNotFound = -97083,
    QS_StorageError_MetadataNotFound = -97100,
    QS_StorageError_MetadataTypeMismatch = -97101,
    QS_StorageError_CancelledByUser = -97120,
    QS_StorageError_StreamCallbackError = -97121,
    QS_StorageError_CompareError = -97140
} QS_StorageError;

/* Event codes of a progress callback. */
enum {
    QS_ProgressEvent_Progress = 1,  /* progress or a new status */
    QS_ProgressEvent_NextMedium = 3 /* the next medium of a spanning set is wanted */
};

/*
 * Progress callback of long operations: `event` points at a QS_ProgressEvent_* code, `percent` is
 * the last whole percent reported (0xFFFFFFFF before the first report), `record` points at one
 * QS_VolumeProgress or QS_DeviceProgress (its first word is its size), `context` is the value the
 * client passed with the callback. Returning -97120 cancels the operation; for the next-medium
 * event any other non-zero value is a refusal; other returns of a progress event are ignored. The
 * callback may be called from a thread of the library, not only from the thread of the call.
 */
typedef int32_t (*QS_ProgressCallback)(uint32_t* event, uint32_t percent, void* record, void* context);

/* Progress of a volume operation (24 bytes). */
typedef struct QS_VolumeProgress
{
    uint32_t size;   /* 24 */
    uint32_t done;   /* units done: sectors of the current task or of the track */
    uint32_t total;  /* units of the whole task */
    uint32_t phase;  /* 0-4 the volume's task, 5 closing media, 6 verifying */
    uint32_t status; /* 0 or a negative QS_StorageError, as an unsigned word */
    uint32_t track;  /* track number of a per-track record, else 0 */
} QS_VolumeProgress;

/* Progress of a device operation (36 bytes). */
typedef struct QS_DeviceProgress
{
    uint32_t size; /* 36 */
    uint32_t done;
    uint32_t total;
    uint32_t device;    /* handle number of the device the record is about */
    uint32_t status;    /* 0 or a negative QS_StorageError, as an unsigned word */
    uint32_t operation; /* 7 erase, 3 or 9 closing, the engine's value for copies */
    uint32_t extra[3];  /* filled by the engine for copies, else 0 */
} QS_DeviceProgress;

/* Identifiers of the storage-wide properties, passed by pointer. */
enum {
    QS_StorageProperty_LogFolder = 1,      /* get: NUL-terminated UTF-8; set: a QS_String (24 bytes) */
    QS_StorageProperty_ConfigFolder = 2,   /* as the log folder */
    QS_StorageProperty_LogMaxFileSize = 3, /* uint64_t */
    QS_StorageProperty_LogLevel = 4,       /* uint64_t mask */
    /* uint32_t: 1, 2 filter driver, 86 pass-through, 92 recording service, 4 automatic */
    QS_StorageProperty_TransportMode = 5,
    QS_StorageProperty_Version = 6, /* four uint16_t, read only */
    QS_StorageProperty_LogWrap = 7  /* uint32_t, non-zero wraps */
};

/*
 * Storage-wide properties. The getter writes the size of the value to `sizeOut` when it is not
 * null (for the folders also when the buffer is too small: -97010). The setter needs `valueSize`
 * to cover the value (-97038 otherwise); a log folder that does not exist gives -97083, a new
 * transport mode while devices are open -97062. The transport in use (get, id 5) is known only
 * while the engine runs: -97014 before. The trailing arguments are printed in the API log and
 * otherwise not used. Both bring the library up when it is not ready (-97011 when that fails).
 */
int32_t QS_Storage_GetProperty(uint32_t* propertyId, uint32_t bufferSize, void* buffer, uint32_t* sizeOut,
                               uint32_t reserved1, uint32_t reserved2, void* reserved3, void* reserved4);
int32_t QS_Storage_SetProperty(uint32_t* propertyId, uint32_t valueSize, const void* value, int32_t reserved1,
                               int32_t reserved2, void* reserved3);

/*
 * Device count. Bit 0 of deviceClasses counts optical drives, bit 1 tape drives; 0 counts both.
 * Brings the library up when it is not ready (-97011 when that fails).
 */
int32_t QS_GetStorageDeviceCount(uint32_t deviceClasses, uint32_t* count);

/* ---- Devices: opening, state, exclusive access, raw access, tracks, properties, disc copy ---- */

/*
 * Opens a device into the client's record. Index 0 opens `path`: an existing folder as a folder
 * device, anything else as an image file (created when it does not exist; a ".gi" name makes an
 * image of the library's own format). Index n > 0 opens the n-th drive that the last
 * QS_GetStorageDeviceCount made visible. Brings the library up when it is not ready. -97032 no
 * such drive; -97060 no drives, or no engine file device for an image file (the record's handle
 * is then 0xFFFFFFFF).
 */
int32_t QS_OpenStorageDevice(int32_t index, QS_StorageDevice* device, QS_String* path);
/* Closes the handle and writes 0xFFFFFFFF into it. -97038 for a handle that names nothing. */
int32_t QS_StorageDevice_Close(QS_StorageDevice* device);

/* Events of the device callback: a medium went, a medium arrived, the set of devices changed. */
enum { QS_DeviceEvent_MediumRemoved = 1, QS_DeviceEvent_MediumArrived = 2, QS_DeviceEvent_DevicesChanged = 6 };
/* `handle` is the handle number of the first open device of the drive, or 0. Called on threads
 * of the library. */
typedef void (*QS_DeviceCallback)(uint32_t event, uint32_t handle, void* context);
/* Mode 1 registers (or replaces) the callback, 2 unregisters it (returning once no delivery is
 * running on another thread); the second argument is not used. -97038 for other modes. */
int32_t QS_SetStorageDeviceCallback(uint32_t mode, void* reserved, QS_DeviceCallback callback, void* context);

/* Tray: 0 prevents and 1 allows medium removal, 2 to 5 move the tray. Drives only. */
int32_t QS_StorageDevice_TrayControl(QS_StorageDevice* device, int32_t action);
/* State: 17 ready, 70 not ready, 71 changing. Image-file and folder devices are always ready. */
int32_t QS_StorageDevice_GetState(QS_StorageDevice* device, uint32_t* state);
/* The last error of the device's medium: 5 bytes {1, operation code, sense key, ASC, ASCQ};
 * `size` must be at least 5 (-97038). */
int32_t QS_StorageDevice_GetError(QS_StorageDevice* device, uint32_t size, uint8_t* detail);
/* Mode 1 or 2 takes exclusive access, 3 releases it, 4 asks who holds it. -97065 when another
 * application holds the drive: its name is written into `owner`. */
int32_t QS_StorageDevice_ExclusiveAccess(QS_StorageDevice* device, uint32_t mode, QS_String* clientName,
                                         QS_String* owner);
/* Erases the medium of a drive; progress records carry operation 7. -97061 not ready. */
int32_t QS_StorageDevice_EraseMedia(QS_StorageDevice* device, int32_t eraseType, QS_ProgressCallback callback,
                                    void* context);
/*
 * Copies the medium of `source` (a drive or an image file) to `targetCount` target devices in
 * one engine copy job; progress records carry the engine's operation and the target's handle.
 * Copy kinds 1 to 6 and 9 (2 needs test writes on a drive target); an image target gets image
 * flags 2 with read mode 2, else 6. The source's copy option words (device properties 100,
 * 1000, 1001) are handed to the job and set back to 0. -97038 bad handle, folder, kind or a
 * target that is the source drive; -97061 no drive; -97037 blank source; -97044 no media
 * handle; -97083 the folder of a new image target is missing. Copy kinds 0x100, 0x200, 0x300,
 * 0x301, 7 and 8, and read modes 7 and 8, are the image copy: the image named by the target (or
 * by its job description, the record's second text) goes to it; read mode 0 counts as 2.
 */
int32_t QS_StorageDevice_Copy(QS_StorageDevice* source, uint32_t readMode, uint32_t copyKind, uint32_t copyOption,
                              uint32_t targetCount, QS_StorageDevice* targets, QS_ProgressCallback callback,
                              void* context);
/*
 * Writes the image file `imagePath` (or the image a job description of the device names) to
 * the medium of a drive, or compares the medium with it, with progress records of the write's
 * states. The second argument must be 1 whatever the device's kind (else -97013): it is not the
 * record's kind, which is 0 for a recorder. Mode 0 writes and finishes the medium, 3, 4 and 7
 * compare, 8 compares to the track's end, 0x300 writes to the track's end and finishes, 0x301
 * writes without finishing.
 */
int32_t QS_StorageDevice_WriteImage(QS_StorageDevice* device, uint32_t deviceKind, uint32_t mode, QS_String imagePath,
                                    QS_ProgressCallback callback, void* context);

/*
 * Device properties, ids passed by value. The library answers 6 (the path of an image-file
 * device as UTF-16), 17 (136 bytes), 20, 30 (a medium is present), 99 (the kind), 100, 1000 and
 * 1001 (the copy option words the next QS_StorageDevice_Copy hands to the engine) and 0x30005
 * (the serial number as text; size 0 and no buffer report its length + 1); other ids are the
 * engine's. Setting 99 on an image-file or folder device turns a file into a folder or back
 * and reopens the device under a new handle number.
 */
int32_t QS_StorageDevice_GetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer,
                                           uint32_t* length, uint32_t reserved, uint32_t extraSize,
                                           void* extra, void* extraValue);
int32_t QS_StorageDevice_SetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                           const void* buffer, uint32_t reserved1, uint32_t reserved2,
                                           void* reserved3);

/*
 * Media properties (ids by value). 24 and 0x10001 can be set (they apply when the next write
 * opens) but not read; 31 gives -97013; 99 is the test-write switch (drives whose medium can
 * test-write; -97034 otherwise), 100 the write mode and 101 the data type; 30 sets the media type
 * of an image file (8 bytes). Other ids are the engine's.
 */
int32_t QS_StorageDevice_GetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer,
                                          uint32_t* length, uint32_t extra, uint32_t extra2, void* extraPointer);
int32_t QS_StorageDevice_SetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                          const void* buffer, uint32_t extra);
/* Track properties of track `track` (1-based; 0 gives -97038); setting 1 sets the sector size. */
int32_t QS_StorageDevice_GetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size,
                                          void* buffer, uint32_t* length, uint32_t extra, uint32_t reserved,
                                          void* extraPointer);
int32_t QS_StorageDevice_SetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size,
                                          const void* buffer, uint32_t extra);

/*
 * Raw access: sectors of the device's current sector size (2048 unless set otherwise), read and
 * written outside any file system. Write is a complete write (flushed and finished);
 * WriteAsync leaves data in the stream's buffers until Flush, Write or CloseRawAccess. ReadAsync
 * fails (-97060) whenever fewer sectors than asked were read. -97038 no device or no buffer,
 * -97061 no medium stream, -97060 a failure of the medium.
 */
int32_t QS_StorageDevice_OpenRawAccess(QS_StorageDevice* device, uint32_t mode, uint32_t flag);
int32_t QS_StorageDevice_CloseRawAccess(QS_StorageDevice* device, QS_ProgressCallback callback, void* context);
int32_t QS_StorageDevice_Read(QS_StorageDevice* device, uint32_t firstSector, uint32_t sectorCount, void* buffer,
                              uint32_t* sectorsRead);
int32_t QS_StorageDevice_ReadAsync(QS_StorageDevice* device, uint32_t firstSector, uint32_t sectorCount,
                                   void* buffer, uint32_t* sectorsRead);
int32_t QS_StorageDevice_Write(QS_StorageDevice* device, uint32_t firstSector, uint32_t sectorCount,
                               const void* buffer, uint32_t* sectorsWritten);
int32_t QS_StorageDevice_WriteAsync(QS_StorageDevice* device, uint32_t firstSector, uint32_t sectorCount,
                                    const void* buffer, uint32_t* sectorsWritten, void* reserved);
/* A buffer of the device's write job for WriteAsync, which then hands it on uncopied. */
int32_t QS_StorageDevice_GetBuffer(QS_StorageDevice* device, void** buffer);
/* Option 1: the data that follows is real-time data; 0 turns that off. */
int32_t QS_StorageDevice_PrepareWrite(QS_StorageDevice* device, uint32_t option);
/* Bit 0: the engine's read flag. */
int32_t QS_StorageDevice_SetReadFlags(QS_StorageDevice* device, uint32_t flags);
int32_t QS_StorageDevice_GetReadFlags(QS_StorageDevice* device, uint32_t* flags);
/* Only mode 1 exists (-97013 for others). */
int32_t QS_StorageDevice_SetMode(QS_StorageDevice* device, uint32_t mode);
int32_t QS_StorageDevice_GetMode(QS_StorageDevice* device, uint32_t* mode);
/*
 * Sends a command block (1 to 16 bytes) to a drive; bit 1 of `flags` sends data to the drive.
 * A check condition gives -97060 with ASC and ASCQ (sense bytes 12 and 13, when the sense
 * length covers them); other failures -97060. Writes nothing to the API log.
 */
int32_t QS_StorageDevice_SendCommand(QS_StorageDevice* device, uint8_t cdbLength, const uint8_t* cdb,
                                     uint32_t dataLength, void* data, uint32_t flags, uint32_t timeoutMs,
                                     uint32_t senseLength, uint8_t* sense, uint32_t* asc, uint32_t* ascq);

/* Tracks and sessions of a raw-access write. CloseBorder mode 3 finalises the disc (progress
 * operation 9, else 3). CloseTracks mode 0 closes track `trackNumber`; mode 2 the open tracks
 * from the second on, mode 3 from the second to the one before the last, other modes all. */
int32_t QS_StorageDevice_ReserveTrack(QS_StorageDevice* device, uint32_t reservation, uint32_t sizeInSectors);
int32_t QS_StorageDevice_Flush(QS_StorageDevice* device);
int32_t QS_StorageDevice_CloseBorder(QS_StorageDevice* device, uint32_t mode, QS_ProgressCallback callback,
                                     void* context);
int32_t QS_StorageDevice_CloseTracks(QS_StorageDevice* device, uint32_t mode, uint32_t trackNumber,
                                     QS_ProgressCallback callback, void* context);

/* ---- end of devices ---- */

/* ---- Volumes, entries and files ---- */

/* ---- end of volumes ---- */

/* ---- Formats, image-file volumes, device sets ---- */

/* ---- end of formats ---- */

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QS_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QS_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define QS_ASSERT_NAME2(line) qs_static_assert_##line
#define QS_ASSERT_NAME(line) QS_ASSERT_NAME2(line)
#define QS_STATIC_ASSERT(condition, message) typedef char QS_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

QS_STATIC_ASSERT(sizeof(QS_String) == 24, "QS_String is 24 bytes");
QS_STATIC_ASSERT(sizeof(QS_StorageDevice) == 64, "QS_StorageDevice is 64 bytes");
QS_STATIC_ASSERT(sizeof(QS_VolumeProgress) == 24, "QS_VolumeProgress is 24 bytes");
QS_STATIC_ASSERT(sizeof(QS_DeviceProgress) == 36, "QS_DeviceProgress is 36 bytes");

#endif /* QS_STORAGE_H */
