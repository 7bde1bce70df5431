/*
 * Public C interface of the storage library: handle records, text arguments and status codes.
 * Every QS_* function returns a signed 32-bit status: 0 for success, a negative QS_StorageError
 * value (or another negative library number) for failure. Compiles as C99 and as C++.
 *
 * No start-up or shutdown call is needed: the first call that needs the library brings it up, and
 * it shuts down when the process exits. The records a call opens into (QS_StorageDevice,
 * QS_Volume, QS_Format, QS_File) need not be zeroed first: the open call fills them.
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
 * image of the library's own format). A missing path thus becomes an empty file, a blank medium:
 * a mount of a volume on it answers -97037 (QS_OpenVolumeImage, by contrast, creates nothing).
 * The path is taken as the system resolves it: a dangling symbolic link makes the file it names
 * (-97081 when that cannot be made), and a path that ends in "/" without naming a folder is
 * refused (-97038). An existing file of no image kind is 2048-byte sectors, its last one partial
 * when its size is not whole sectors; gaps an image file is written with are holes of the file.
 * Index n > 0 opens the n-th drive that the last QS_GetStorageDeviceCount made visible. Brings
 * the library up when it is not ready. -97032 no such drive; -97060 no drives, or no engine file
 * device for an image file (the record's handle is then 0xFFFFFFFF).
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
enum {
    QS_DeviceProperty_Path = 6,
    QS_DeviceProperty_Identity = 17,
    QS_DeviceProperty_Extended = 20,
    QS_DeviceProperty_MediumPresent = 30,
    QS_DeviceProperty_Kind = 99,
    QS_DeviceProperty_CopyOption1 = 100,
    QS_DeviceProperty_CopyOption2 = 1000,
    QS_DeviceProperty_CopyOption3 = 1001,
    QS_DeviceProperty_SerialNumber = 0x30005
};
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
 * The device, media and track getters never write a cut value: a buffer shorter than the value gives
 * -97038 with the value's size in `length` and the buffer as it was (device property 6, a text,
 * gives -97010). A track's lists (properties 7, 8 and 13) give as many whole leading values as fit
 * a buffer of at least one, with the whole list's size in `length`.
 */
enum {
    QS_MediaProperty_MediaType = 30,
    QS_MediaProperty_TestWrite = 99,
    QS_MediaProperty_WriteMode = 100,
    QS_MediaProperty_DataType = 101
};
int32_t QS_StorageDevice_GetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer,
                                          uint32_t* length, uint32_t extra, uint32_t extra2, void* extraPointer);
int32_t QS_StorageDevice_SetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size,
                                          const void* buffer, uint32_t extra);
/* Track properties of track `track` (1-based; 0 gives -97038); setting 1 sets the sector size. */
enum { QS_TrackProperty_SectorSize = 1 };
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
 * -97061 no medium stream, -97060 a failure of the medium. On one device these calls and the
 * track calls (Flush, CloseBorder, CloseTracks, ReserveTrack) run one at a time, whatever the
 * thread, and wait for a volume or format flush on the device.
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

/*
 * A time value (8 bytes): year 1-65535, month 1-12, day within the month, hour 0-23, minute and
 * second 0-59, zone the offset from UTC in half hours (negative west of UTC, -27 to 27).
 */
typedef struct QS_TimeValue
{
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    int8_t zone;
} QS_TimeValue;

/*
 * Delivers the content of a file made by QS_Volume_CreateFileFromStream while the volume is
 * written (on the flushing thread): `length` bytes from byte `position` into `buffer`, the count
 * delivered into `bytesRead`; a non-zero return fails the write with that status. It is called
 * again on every later flush of the volume, and by reads of the file before its first flush, so
 * the data it delivers must live as long as the volume.
 */
typedef int32_t (*QS_ReadCallback)(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead,
                                   void* context);

/* One piece of a mirror file: 2048-byte blocks from the start of the source file, and bytes. */
typedef struct QS_MirrorExtent
{
    uint32_t startBlock;
    uint32_t reserved;
    uint64_t length;
} QS_MirrorExtent;

/* Access flags of QS_Volume_Create, QS_Format_Create and QS_Volume_Mount. */
enum {
    QS_VolumeAccess_ReadOnly = 0x1,
    QS_VolumeAccess_Mode2 = 0x2, /* the volume is written whole by the flush */
    QS_VolumeAccess_Mode4 = 0x4, /* files can be opened for writing */
    QS_VolumeAccess_Mode8 = 0x8  /* files can be opened for writing */
};

/*
 * File-system bits (the value of QS_Volume_Create, QS_Format_Create, QS_StorageDevice_OpenVolume
 * and volume property 1). 0x02 to 0x20 are the ISO 9660 family, 0x400 to 0x8000 the UDF
 * revisions; a value with both is a bridge volume, whose files both trees name.
 */
enum {
    QS_FileSystem_ChooseForMedium = 0x1, /* QS_Format_Create only: refused by QS_Volume_Create */
    QS_FileSystem_Iso9660 = 0x2,
    QS_FileSystem_IsoLevel2 = 0x4,
    QS_FileSystem_IsoLevel3 = 0x8,
    QS_FileSystem_IsoOption = 0x10, /* ISO 9660 names without ";1" and of up to 221 characters */
    QS_FileSystem_Joliet = 0x20,    /* a second ISO 9660 tree with UTF-16 names */
    QS_FileSystem_Udf102 = 0x400,
    QS_FileSystem_Udf150 = 0x800,
    QS_FileSystem_Udf200 = 0x1000,
    QS_FileSystem_Udf250 = 0x2000,
    QS_FileSystem_Udf260 = 0x4000,
    QS_FileSystem_Udf201 = 0x8000,
    QS_FileSystem_AudioCd = 0x200000,
    QS_FileSystem_DvdMinusRTempVmg = 0x4000000, /* found on unfinalised DVD-R video, read only */
    QS_FileSystem_IsoUdf102Rsat = 0x8000000,    /* ISO 9660 and UDF 1.02 with a reserved-space table */
    /* The two combinations most clients make. */
    QS_FileSystem_IsoJoliet = 0x2 | 0x20,
    QS_FileSystem_IsoUdfBridge = 0x2 | 0x400
};

/* Format types of QS_Format_Create (which refuses 0 with -97038) and of volume property 2, the content found. */
enum {
    QS_FormatType_Data = 1,
    QS_FormatType_AudioCd = 2,
    QS_FormatType_VideoCd = 3,
    QS_FormatType_SuperVideoCd = 4,
    QS_FormatType_DvdVideo = 5,
    QS_FormatType_DvdPlusVr = 6,
    QS_FormatType_DvdMinusVr = 7,
    QS_FormatType_DvdMinusRTempVmg = 8, /* content type only: no format is made for it */
    QS_FormatType_Bdav = 9,
    QS_FormatType_Bdmv = 10,
    QS_FormatType_HdDvdVideo = 11,
    QS_FormatType_Ddp200 = 12, /* replication set */
    QS_FormatType_Ddp300 = 14, /* replication set */
    QS_FormatType_Cmf = 15,    /* replication set */
    QS_FormatType_BdCuttingMaster = 16,
    QS_FormatType_Bdmv2 = 17, /* the second BDMV variant */
    QS_FormatType_Bdav2 = 18  /* the second BDAV variant */
};

/* Close modes of QS_Volume_Prepare, QS_Volume_Flush and QS_Volume_FlushAndCloseBridgeSession. */
enum { QS_CloseMode_LeaveSessionOpen = 1, QS_CloseMode_CloseSession = 2, QS_CloseMode_CloseDisc = 3 };
/* Flush flags of QS_Volume_Prepare and QS_Volume_Flush. */
enum { QS_Flush_Verify = 0x1, QS_Flush_AlwaysWriteEndArea = 0x2 };

/* Creation flags of the entry calls; delete option 0x1 deletes a folder with its contents. */
enum { QS_Create_MakeParents = 0x1, QS_Create_Replace = 0x2 };
enum { QS_EntryType_File = 1, QS_EntryType_Folder = 2 };
enum { QS_FileMode_Read = 1, QS_FileMode_Write = 2 };

/*
 * Opening a volume or format on a device probes the medium (a folder device probes nothing) and
 * writes the file-system bits found (0 for a blank medium) and the new handle: `fileSystems` is
 * output only, what the probe found, and its value on entry is not read. A bridge image (ISO 9660
 * with UDF) mounts its UDF tree. The volume must then be mounted (what is on the medium) or
 * created (a new empty one) before it is used.
 * Access flags: create needs exactly one of 0x2, 0x4, 0x8 (with 0x1 allowed); mount exactly one of
 * 0x1, 0x2, 0x4, 0x8. A file-system value of 1 (choose for the medium) is refused by
 * QS_Volume_Create. Prepare plans the layout; Flush plans it when needed and writes it. Close
 * modes 1-3; flush flags 0x1 verify, 0x2 always write the end area.
 * A create or mount on an image file holds the file until the volume is closed: one that may write
 * it (0x2, 0x4, 0x8) alone, read-only mounts together. A second mount or create beside a writer, or
 * a writable one beside a reader, is refused with -97065, whether the other volume is in this
 * process or in another (an advisory lock on the file).
 */
int32_t QS_StorageDevice_OpenVolume(QS_StorageDevice* device, uint32_t* fileSystems, QS_ProgressCallback callback,
                                    void* context, QS_Volume* volume);
int32_t QS_StorageDevice_OpenFormat(QS_StorageDevice* device, uint32_t* fileSystems, QS_ProgressCallback callback,
                                    void* context, QS_Format* format);
int32_t QS_Volume_Create(QS_Volume* volume, uint32_t* fileSystems, QS_String* name, uint32_t* access,
                         QS_ProgressCallback callback, void* context);
int32_t QS_Format_Create(QS_Format* format, uint32_t* fileSystems, uint32_t* formatType, QS_String* name,
                         uint32_t* access, QS_ProgressCallback callback, void* context);
int32_t QS_Volume_Mount(QS_Volume* volume, uint32_t* access, QS_ProgressCallback callback, void* context);
/* A prepare writes nothing: sectors kept for files deleted or cut since the last flush stay kept
 * until a flush writes. */
int32_t QS_Volume_Prepare(QS_Volume* volume, QS_ProgressCallback callback, void* context, uint32_t* closeMode,
                          uint32_t* flushFlags);
/* A flush (and the bridge flush) is refused with -97037 while any file is open for writing, whichever
 * writer was opened or closed last; a file whose entry was deleted no longer counts as a writer.
 * Reading volume properties after a prepare keeps its plan, except capacity (6) on a medium that
 * jumps layers or is written in packets, which makes the flush plan again.
 * A flush that fails, or is cancelled at any report (while it writes or after its last sector),
 * leaves the volume (or format) as it was before it: its tree, every file's bytes, open files and
 * kept sectors; the next flush writes it whole. A plain image file it
 * was writing is put back as it was (the README says when it is cleared instead, so that our mount
 * refuses it with -97037). A flush that rewrites a plain image file in place (mounted or new) ends
 * the file where the new volume ends.
 * On a write-once medium written with access 0x8, a flush reads the volume again from what it
 * recorded, so that the next flush appends a session after it, as a flush after a remount does;
 * each session begins with its file systems' area in the track reserved for it. A volume with
 * files open across the flush is not read again, and a flush that failed after it recorded part
 * of its session leaves that session open: in both cases the volume's next prepare, flush or open
 * for writing gives -97037 before anything is written. */
int32_t QS_Volume_Flush(QS_Volume* volume, QS_ProgressCallback callback, void* context, uint32_t* closeMode,
                        uint32_t* flushFlags);
/* Closing destroys the context and its open files and writes 0 into the handle; -97038 when closed. */
int32_t QS_Volume_Close(QS_Volume* volume);
int32_t QS_Format_Close(QS_Format* format);

/*
 * Volume properties (id by pointer): 1 file-system bits, 2 content type, 3 status bits, 4 name
 * (text), 5 sector size, 6 capacity, 7 modification and 8 creation time (QS_TimeValue), 9 path
 * separator (1 byte), 10 second identifier (text), 12 files, 13 folders, 15 free blocks, 16 blocks
 * used, 17 session to load (set only), 11, 18, 19 write-flag bytes (set only, 0 or 1), 20 flush
 * time (set only), 21 boot type. Texts are got as UTF-8 with a NUL and set as a QS_String record.
 * A short buffer gives -97010 with the needed size in `length`. A refused set (file-system bits no
 * tree can hold: -97038) leaves the property as it was.
 */
enum {
    QS_VolumeProperty_FileSystems = 1,
    QS_VolumeProperty_ContentType = 2,
    QS_VolumeProperty_Status = 3,
    QS_VolumeProperty_Name = 4,
    QS_VolumeProperty_SectorSize = 5,
    QS_VolumeProperty_Capacity = 6,
    QS_VolumeProperty_ModifyTime = 7,
    QS_VolumeProperty_CreateTime = 8,
    QS_VolumeProperty_PathSeparator = 9,
    QS_VolumeProperty_SecondIdentifier = 10,
    QS_VolumeProperty_WriteFlag1 = 11,
    QS_VolumeProperty_FileCount = 12,
    QS_VolumeProperty_FolderCount = 13,
    /* u32, 0 or 1 (set and get, created or mounted; set it before adding a host folder): 1 records
     * a name of the folder that a tree cannot hold shortened, extension kept, numbered to stay
     * unique in its folder; 0 (the default) refuses such a name */
    QS_VolumeProperty_TruncateNames = 14,
    QS_VolumeProperty_FreeBlocks = 15,
    /* u32 (get, created or mounted): the blocks the volume occupies; counted from the numbers of
     * files and folders (an estimate) until QS_Volume_Prepare, and after it the blocks of the image
     * the flush then writes. Free blocks (15), capacity (6) and the status's room bit 0x4 (3)
     * follow the same rule: after a prepare they are what that image leaves of the medium, so
     * used and free blocks add up to its capacity */
    QS_VolumeProperty_UsedBlocks = 16,
    QS_VolumeProperty_SessionToLoad = 17,
    QS_VolumeProperty_WriteFlag2 = 18,
    QS_VolumeProperty_WriteFlag3 = 19,
    QS_VolumeProperty_FlushTime = 20,
    QS_VolumeProperty_BootType = 21
};
int32_t QS_Volume_GetProperty(QS_Volume* volume, uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                              uint32_t* length, uint32_t reserved1, uint32_t reserved2, void* reserved3,
                              void* reserved4);
int32_t QS_Volume_SetProperty(QS_Volume* volume, uint32_t* propertyId, uint32_t valueSize, const void* value,
                              int32_t reserved1, int32_t reserved2, void* reserved3);

/*
 * Entries. Paths are from the volume's root; a path with a "." or ".." component gives -97038.
 * Repeated separators count as one, as in POSIX, in every call that takes a path (look-ups,
 * creates, deletes, renames, opens, binds): "//c" names /c and "/a//e/" names /a/e, so no entry
 * ever gets an empty name. Only a folder holds entries: making an entry below a file, or renaming
 * one there, gives -97011, as QS_Volume_CreateEntry does. A rename (entry or file property 1) into
 * the entry's own subtree gives -97038, except that a destination naming a direct child of the
 * entry only renames it in place ("/a" to "/a/b" makes /b); on a volume mounted read only (access
 * 0x1) a rename gives -97017. A delete with contents closes every open file below the folder,
 * and a rename carries them, whatever the separator. A file open on an entry that is deleted
 * stays open only to be closed: its reads and writes give -97081, and it holds no space.
 * A name may hold "\" (a Linux host name may), so a path is split by one rule: a path that holds a
 * "/" is split at "/" only, and every "\" in it is part of a name ("/a\b" names the root's entry
 * a\b, "/a/b" names b in folder a); a path without any "/" is split at "\" as well, so that
 * "\VIDEO_TS\VTS_01_0.IFO" names /VIDEO_TS/VTS_01_0.IFO. Every path the library hands out
 * (GetEntry, a file's path property) is built with "/", so it names the entry it was given for
 * whatever else the volume holds. With volume property 9 set to "\" or ":", paths are built with
 * that character instead, except where a name on the path holds it: that path is built with "/".
 * No call reads ":" as a separator, so a path built with ":" is for display and names no entry.
 * QS_Volume_CreateFileFromStream and QS_Volume_DefineFile drop everything up to and including
 * the first separator of their path: "/a/b.dat" names b.dat in folder a, "a/b.dat" names b.dat
 * in the root. A replace (flag 0x2) that is refused, for a size the volume cannot hold (-97064)
 * say, keeps the file it was to replace. A file that QS_Volume_DefineFile or
 * QS_Volume_CreateFileAtBlock lays at a block is refused with -97064, leaving no entry and no
 * folder, past the medium's end, over another file's data or over what the volume writes there
 * itself: the system area and the volume descriptors at the start of the writable area and, with
 * UDF, the sectors up to the file set behind the first anchor (a file starts at block 290 of a new
 * image at the earliest; on a mounted image whose partition begins closer behind the anchor, at
 * the partition's third block, or at a deleted file's kept sectors there) and the last 304 to 335
 * sectors of the medium, which the reserve descriptors and the end anchors (on a 32-sector
 * boundary) take behind the data. The folders and path tables that the last flush wrote stay the
 * volume's too, until the next flush lays them anew. What a prepare or a failed flush planned
 * holds no place: a file laid where that plan put its own structures behind the data, or whose
 * placement pushes files not yet written into them, is accepted, as is a file laid again at a
 * deleted file's kept sectors that such a plan put its structures or a new file's data over (the
 * medium still holds the last image there); the next flush plans again.
 * After either create, and after QS_Volume_CreateEntryFromHD, no file can be opened for
 * writing (-97045) until the next flush, create or mount. GetEntryInfo gives a file's size in
 * bytes or a folder's count of entries. GetEntry lists a folder by index (-97032 past the end):
 * `name` receives the entry's full path from the root ("/dir/inner.txt" for index 0 of "/dir"),
 * not its name alone. `*length` is set to that path's length in characters of `name`'s encoding
 * (bytes for types 1 and 2, 16-bit units for type 3), without the NUL; `name->size` counts the
 * same units and must exceed `*length`, else -97010 with `*length` still set (ask again with a
 * larger buffer).
 */
int32_t QS_Volume_GetEntryInfo(QS_Volume* volume, QS_String* path, uint16_t* entryType, uint64_t* sizeOrCount);
int32_t QS_Volume_GetEntry(QS_Volume* volume, QS_String* folder, int32_t index, uint32_t* length, QS_String* name);
int32_t QS_Volume_CreateEntry(QS_Volume* volume, QS_String* path, uint16_t* entryType, uint32_t* flags);
int32_t QS_Volume_CreateEntryFromHD(QS_Volume* volume, QS_String* path, QS_String* hostPath, uint32_t* flags);
int32_t QS_Volume_CreateFileFromStream(QS_Volume* volume, QS_String* path, uint64_t* size, QS_ReadCallback callback,
                                       void* context, uint32_t* flags);
int32_t QS_Volume_DeleteEntry(QS_Volume* volume, QS_String* path, uint32_t* options);
/* Blocks cut out of a flushed file stay taken until the next flush writes: the last flushed image
 * still lists them, and a close without a flush leaves it whole. A cut out of a file whose sectors
 * another name also lists (a hard link, two definitions at one block) gives -97038 unless it takes
 * the whole shared run, which the other name keeps. */
int32_t QS_Volume_DeletePartOfEntry(QS_Volume* volume, QS_String* path, uint32_t firstBlock, uint32_t lastBlock);
int32_t QS_Volume_DefineFile(QS_Volume* volume, QS_String* path, uint64_t size, uint32_t startBlock);
int32_t QS_Volume_GetEntryProperty(QS_Volume* volume, QS_String* path, uint32_t* propertyId, uint32_t bufferSize,
                                   void* buffer, uint32_t* length, uint32_t reserved1, uint32_t reserved2,
                                   void* reserved3, void* reserved4);
int32_t QS_Volume_SetEntryProperty(QS_Volume* volume, QS_String* path, uint32_t* propertyId, uint32_t valueSize,
                                   const void* value, uint32_t reserved1, int32_t reserved2, void* reserved3);
/* Boot types: 0 none, 1 1.2 MB, 2 1.44 MB, 3 2.88 MB floppy, 4 hard disk, 5 and 6 no emulation, 7 keep. */
int32_t QS_Volume_SetBootable(QS_Volume* volume, QS_String* bootImage, uint32_t* bootType, uint64_t loadSize);
/* A file bound to a host file lists and reads the host file's size and bytes; a flush writes the
 * entry's own content, which an unbind gives back. Unbinding an entry that is not bound (a folder,
 * the root, a file never bound or already unbound) leaves it as it is and gives 0 (-97037 while an
 * open file has that path, as for a bound one; a file deleted while open keeps its path until it is
 * closed, in every volume); an entry that the bind made on a path where
 * nothing was goes with its unbind. Both calls give -97017 on a read-only volume. */
int32_t QS_Volume_BindFileToPath(QS_Volume* volume, QS_String* path, QS_String* hostPath, uint32_t* reserved);
int32_t QS_Volume_UnbindFile(QS_Volume* volume, QS_String* path, uint32_t* reserved);
/* UDF-only volumes. A mirror reads exactly the ranges it names; every range but the last covers
 * whole 2048-byte blocks (else -97038, as only a file's last allocation may end inside a block).
 * Extents the volume refuses, or a mirror onto its own source, give -97038 and keep the file that
 * the replace flag (0x2) was to replace; a read-only volume gives -97017. While a mirror reads a
 * file, deleting or replacing that file, or cutting it short of the blocks a mirror reads, gives
 * -97037 (delete the mirror first); a rename is followed. A mirror lists no sectors of its own: it
 * cannot be opened for writing (-97037, nothing changes); once flushed and mounted again it is a
 * file like any other, and a write appends to it in sectors of its own. */
int32_t QS_Volume_CreateMirrorFile(QS_Volume* volume, QS_String* mirrorPath, QS_String* sourcePath,
                                   uint32_t extentCount, const QS_MirrorExtent* extents, uint32_t* flags);

/*
 * Files. Mode 2 (write) needs access flag 0x4 or 0x8 and an existing file whose size is a multiple
 * of 2048 (a missing one is created; a folder, or a file bound to a host file, gives -97037).
 * Several files may be open for writing; each continues where it stopped, and each holds only the
 * space its writes took. A file whose sectors another name shares (a hard link of a mounted image,
 * two files defined at one block) may be opened for writing: what it writes goes to sectors of its
 * own, and the shared ones keep what the other name reads. Files open for writing can neither read
 * nor seek (-97037). File properties (id by
 * pointer): 1 path (text; set: a QS_String), 2 size (uint64_t), 3 modification and 4 creation time,
 * 20 first block, 21 copy-generation record (6 bytes), 22 position, 23 UDF permissions, 24 ProDOS
 * and 25 HFS extension (set only), 26 real-time, 27 hidden, 28 cell start sectors, 29 entry flag,
 * 30 contiguous writes (set only, value 1). Setting the size past the file's data gives -97038
 * whatever the access (a write through a handle grows the file by what it writes); a smaller size
 * cuts the file.
 */
enum {
    QS_FileProperty_Path = 1,
    QS_FileProperty_Size = 2,
    QS_FileProperty_ModifyTime = 3,
    QS_FileProperty_CreateTime = 4,
    QS_FileProperty_FirstBlock = 20,
    QS_FileProperty_CopyGeneration = 21,
    QS_FileProperty_Position = 22,
    QS_FileProperty_UdfPermissions = 23,
    QS_FileProperty_ProDosExtension = 24,
    QS_FileProperty_HfsExtension = 25,
    QS_FileProperty_RealTime = 26,
    QS_FileProperty_Hidden = 27,
    QS_FileProperty_CellStartSectors = 28,
    QS_FileProperty_EntryFlag = 29,
    QS_FileProperty_ContiguousWrites = 30
};
int32_t QS_Volume_OpenFile(QS_Volume* volume, QS_String* path, uint32_t* mode, QS_File* file);
/* Reads up to `*count` bytes at the file's position into `buffer` and sets `*bytesRead`; at the
 * end of the file it answers 0 with 0 bytes read. A file added from a host file or a stream reads
 * its source's bytes until a flush writes it. A read that fails leaves the file's position where
 * it was. */
int32_t QS_File_Read(QS_File* file, uint32_t* count, void* buffer, uint32_t* bytesRead);
int32_t QS_File_Write(QS_File* file, uint32_t* count, const void* buffer, uint32_t* bytesWritten);
int32_t QS_File_Seek(QS_File* file, uint64_t* position);
int32_t QS_File_Close(QS_File* file);
int32_t QS_File_GetProperty(QS_File* file, uint32_t* propertyId, uint32_t bufferSize, void* buffer, uint32_t* length,
                            uint32_t reserved1, uint32_t reserved2, void* reserved3, void* reserved4);
/* Every property set through a file of a volume mounted read only gives -97017 and changes nothing. */
int32_t QS_File_SetProperty(QS_File* file, uint32_t* propertyId, uint32_t valueSize, const void* value,
                            int32_t reserved1, int32_t reserved2, void* reserved3);


/* ---- end of volumes ---- */

/* ---- Formats, image-file volumes, device sets ---- */

/*
 * A format handle is a volume handle whose planner was made for a disc format; it shares the
 * volume registry and closes like a volume. Projects are not supported: opening one always gives
 * -97013, saving one -97013 (-97037 before the format was created or mounted).
 */
int32_t QS_OpenFormatProject(QS_String* projectPath, void* reserved);
int32_t QS_Format_SaveProject(QS_Format* format, QS_String* projectPath);

/*
 * Format properties, answered by the format's planner. Both need a buffer and a non-zero size
 * (-97038, before anything else is looked at), a created or mounted format (-97037) that is not
 * read only (-97017). The getter writes the property's length to sizeOut when it is given. The
 * trailing arguments are handed to the planner.
 */
int32_t QS_Format_GetProperty(QS_Format* format, uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                              uint32_t* sizeOut, uint32_t extra1, uint32_t extra2, void* extra3, void* extra4);
int32_t QS_Format_SetProperty(QS_Format* format, uint32_t* propertyId, uint32_t valueSize, const void* value,
                              int32_t extra1, int32_t extra2, void* extra3);

/*
 * The first and last file in which a video disc's layer break may lie, with the byte offset
 * inside each. Only video-disc formats on a dual-layer medium answer; every other format gives
 * -97037.
 */
int32_t QS_Format_GetLayerBreakRange(QS_Format* format, QS_String* firstFile, uint32_t* firstOffset,
                                     QS_String* lastFile, uint32_t* lastOffset);

/*
 * Hands a format the settings of a job description (an XML file naming a source image or folder
 * and write options): the format's planner gets property 0x1002 (the volume's size value), 0x1003
 * (the job's options, when not 0) and 2 (the handle number of a read-only volume mounted over the
 * job's source, which must exist: -97038; a source path of 256 bytes or more gives -97010). That
 * volume is closed with the format or by the next call. Needs a created or mounted format (-97037)
 * that is not read only (-97017).
 */
int32_t QS_Format_SetProjectProperties(QS_Format* format, QS_String* jobPath);

/*
 * Points a volume (not mounted: -97037) at a new set of recorders, one 64-byte record each (at most
 * 16; more give -97038). Every device is asked for its state and medium first: a device that is not
 * ready gives -97061, a folder device -97038, a medium that cannot take the volume or that differs
 * from the first device's -97034; nothing has changed then. On success the volume must be planned
 * again; a callback is called once with percent 100 and no record. Every device of the set receives
 * the whole volume, or the flush fails with a status (-97071 when a device refuses a write: a full
 * disk, a read-only file system); an image the failed flush wrote part of does not mount, one it
 * never wrote keeps what it held, and the next flush writes the whole volume to every device. A
 * prepare or flush after one of the devices was closed fails with -97044 and writes nothing. The
 * second argument is not used.
 */
int32_t QS_Volume_SetDevices(QS_Volume* volume, uint32_t unused, uint32_t deviceCount, QS_StorageDevice* devices,
                             QS_ProgressCallback callback, void* callbackContext);

/*
 * An image file as a volume handle, for mounting: the file systems found in the image go to
 * fileSystems (0 for a missing file, which is no error and creates nothing: its mount answers
 * -97081) and the new handle's number to volumeHandle. The handle is opened only; mount it with
 * QS_Volume_Mount or QS_Volume_MountFolder. Exported by this name (its ordinal is 3003).
 */
int32_t QS_OpenVolumeImage(QS_String* imagePath, uint32_t* fileSystems, uint32_t* volumeHandle);

/*
 * Writes the volume as a new session and, on a recorder, records behind it copies of the previous
 * session's UDF anchor and VAT File Entry, so that readers that look for them at the end of the last
 * session still find the earlier UDF file system. closeMode: 1 leave the session open, 2 close it,
 * 3 close the session and the disc (other values -97038, checked first). A failed write ends the
 * call with its status before any bridge record or close. Exported by this name (ordinal 3001).
 */
int32_t QS_Volume_FlushAndCloseBridgeSession(QS_Volume* volume, QS_ProgressCallback callback, void* callbackContext,
                                             uint32_t* closeMode);

/*
 * Mounts, read only, the volume of a handle from QS_OpenVolumeImage (or any opened data volume
 * that was not changed), limited to one folder of it: its path is taken after its first separator,
 * and a folder the volume lacks gives -97083. A handle that is already mounted, changed, or not a
 * data volume with file systems gives -97037. It shares its image file with read-only mounts
 * alone: -97065 while a volume that may write the file holds it, as for QS_Volume_Mount.
 * Exported by this name (ordinal 3002).
 */
int32_t QS_Volume_MountFolder(QS_Volume* volume, QS_String* folderPath, QS_ProgressCallback callback,
                              void* callbackContext);

/*
 * Defines a file whose size bytes come from readCallback (position, buffer, length, bytes read,
 * context; 0 for success) when the volume is written, with its data starting at startBlock
 * (2048-byte blocks; 0 lets the volume choose). The path is taken after its first separator ("/"
 * or "\") and follows the rules of the other creates (a "." or ".." component gives -97038); an
 * existing entry gives -97080, a size of 0 or no callback -97038, a read-only volume -97017, a
 * place the volume refuses (see QS_Volume_DefineFile) -97064. Sectors a deleted file keeps until
 * the next flush give way to it, as to QS_Volume_DefineFile (a file laid again where it was); only
 * the sectors it covers are taken, and a file that meets anything else there is refused with those
 * sectors still kept. Until the first flush the file reads the bytes its callback
 * gives. Exported by this name (ordinal 3000).
 */
int32_t QS_Volume_CreateFileAtBlock(QS_Volume* volume, QS_String* path, uint32_t startBlock, uint64_t size,
                                    int32_t (*readCallback)(uint64_t position, void* buffer, uint32_t length,
                                                            int32_t* bytesRead, void* context),
                                    void* callbackContext);

/* ---- end of formats ---- */

/* ---- Audio CDs, audio files and audio play on a drive ---- */
/*
 * Kinds of audio file. 0 (files only) lets the library tell the kind from the file; 1 is CD audio
 * as it stands (44,100 Hz, 16-bit, two channels, little-endian, no header). 10 has no codec and
 * no extension. wma, m4a, aac and ac3 are known but have no codec here: choosing one gives
 * -97015. Every call that decodes or encodes needs the audio plug-in beside the library
 * (-97015 without it).
 */
enum {
    QS_AudioKind_ChosenByLibrary = 0,
    QS_AudioKind_Pcm = 1,
    QS_AudioKind_Wav = 2,
    QS_AudioKind_Mp3 = 3,
    QS_AudioKind_Wma = 4,
    QS_AudioKind_M4a = 5,
    QS_AudioKind_Ogg = 6,
    QS_AudioKind_Aac = 7,
    QS_AudioKind_Aiff = 8,
    QS_AudioKind_Flac = 9,
    QS_AudioKind_NoCodec = 10,
    QS_AudioKind_Ac3 = 11
};
/*
 * An audio CD is a format of type 2 created on a blank medium with access mode 0x2; on an image
 * file the medium must be a CD (media property 30), else the create gives -97034. Tracks are
 * added in order (at most 99, -97037 past that) as the files "/Track01" ... of the format; a
 * track needs at least 150 sectors (2 s) of audio (-97030), and one longer than any disc
 * addresses (450,000 sectors of 2352 bytes) gives -97064 when added. The track number is
 * written before the track is known to be accepted. Decoded tracks are converted to CD audio
 * (other rates are resampled, mono is doubled). Streams deliver CD audio (kind 1 only; a size
 * of 0, no callback, another kind or a null context give -97038). Flush with close mode 2
 * (track at once) or 3 (session at once; 1 gives -97038).
 */
int32_t QS_Format_AddAudioTrackFromFile(QS_Format* format, QS_String* path, int32_t* kind, uint32_t* trackNumber);
/* The file with kind 1 (raw CD audio); no track number. */
int32_t QS_Format_AddAudioTrackFromHD(QS_Format* format, QS_String* path);
int32_t QS_Format_AddAudioTrackFromStream(QS_Format* format, uint64_t* size, QS_ReadCallback callback,
                                          void* context);
int32_t QS_Format_AddAudioTrackFromStream2(QS_Format* format, uint64_t* size, QS_ReadCallback callback,
                                           void* context, int32_t* kind, uint32_t* trackNumber);
/*
 * Track properties, only on a format that writes to a recorder (-97037 otherwise): 0 pregap in
 * sectors (uint32_t; track 1 at least 150), 11 start shift (int32_t, 0 or negative: sectors of the
 * track's audio that go to its pregap; the pregap must hold them), 2 ISRC (12 characters), 3-9
 * the track's CD-TEXT texts (UTF-16: title, performer, songwriter, composer, arranger, message,
 * and the seventh item) and 10 its genre code (uint16_t), in the CD-TEXT block `extra1`; 1 gives
 * -97013.
 * The disc's CD-TEXT items are format properties 513-521 (522 and 523 read only).
 */
enum {
    QS_AudioTrackProperty_Pregap = 0,
    QS_AudioTrackProperty_Isrc = 2,
    QS_AudioTrackProperty_Title = 3,
    QS_AudioTrackProperty_StartShift = 11
};
int32_t QS_Format_SetAudioTrackProperty(QS_Format* format, int32_t* propertyId, uint32_t track, uint32_t size,
                                        const void* value, uint32_t extra1, uint32_t extra2, void* extra3);
/*
 * Effect 2 normalises the track's peak: settings are two uint32_t, {1, 0} switches it on and
 * {0, any} off. Effects 0 and 1 give -97013; a size below 8 -97010.
 */
enum { QS_AudioEffect_Normalize = 2 };
int32_t QS_Format_AddAudioTrackEffect(QS_Format* format, uint32_t track, int32_t* effectKind, uint32_t size,
                                      const void* settings);
/* A reader for a kind without a codec here: always -97015 with this library's plug-in. */
int32_t QS_Format_SetWMAReaderCallback(uint32_t format, void* callback);
/*
 * Audio playlists of a format are not built: a format handle gets -97013, any other handle
 * -97038.
 */
int32_t QS_Format_CreateAudioPlaylist(QS_Format* format);
int32_t QS_Format_CheckAudioPlaylist(QS_Format* format, uint32_t entry, int32_t* result);
int32_t QS_Format_CloseAudioPlaylist(QS_Format* format);

/*
 * Encoder settings: mode 0 the encoder's default, 1 constant bit rate in kbit/s (mp3), 2 variable
 * quality 0-10 (mp3, ogg), 3 compression level 0-8 (flac); bits per sample 0 (16), 8, 16, 24 or
 * 32 as the kind allows (pcm, wav, aiff: all; flac 16 and 24). Unsuitable settings give -97038.
 */
enum {
    QS_AudioEncoderMode_Default = 0,
    QS_AudioEncoderMode_ConstantBitRate = 1,
    QS_AudioEncoderMode_VariableQuality = 2,
    QS_AudioEncoderMode_CompressionLevel = 3
};
typedef struct QS_AudioEncoderSettings
{
    uint32_t mode;
    uint32_t value;
    uint32_t bitsPerSample;
    uint32_t reserved[7]; /* zero */
} QS_AudioEncoderSettings;
/* The encoder record (48 bytes); a record of 8 to 47 bytes keeps the encoder's defaults. */
typedef struct QS_AudioEncoder
{
    uint32_t size; /* 48 */
    uint32_t kind; /* QS_AudioKind_* */
    QS_AudioEncoderSettings settings;
} QS_AudioEncoder;
/* One preset of an encoder: a UTF-16 name (NUL-terminated) and its settings (104 bytes). */
typedef struct QS_AudioEncoderPreset
{
    uint16_t name[32];
    QS_AudioEncoderSettings settings;
} QS_AudioEncoderPreset;
/*
 * Tags (72 bytes): fields 0-6 are title, artist, album, comment, date, track number and genre,
 * each a text or null; bit n of a tag mask stands for field n; field 7 is not used. A record
 * whose size is below 72 hands no tags on.
 */
enum { QS_AudioTagRecordSize = 72 };
typedef struct QS_AudioTags
{
    uint32_t size; /* 72 */
    uint32_t reserved;
    QS_String* fields[8];
} QS_AudioTags;
/* The tags a kind's decoder reads and its encoder writes (0 for kinds without a codec). */
int32_t QS_Format_GetSupportedTags(int32_t* kind, uint64_t* readMask, uint64_t* writeMask);
int32_t QS_Format_GetEncoderPresetCount(int32_t* kind, uint32_t* count);
int32_t QS_Format_GetEncoderPreset(int32_t* kind, uint32_t index, void* preset);
/* `first` points at a QS_AudioEncoderSettings; 0 when the kind's encoder takes them. */
int32_t QS_Format_VerifyEncoderSettings(int32_t* kind, void* first, void* second, void* third);
/*
 * Encodes bytes of a track of an audio-CD format (created or mounted) into a new file: `start` is
 * a byte offset into the track (negative: into its pregap, which a mounted disc has as
 * "/PregapTrackNN"), `length` bytes or -1 to the track's end. -97080 when anything exists at the
 * target path (left as it is), -97083 when its folder cannot be made, -97081 without the track,
 * -97038 for a range outside it; progress records count sectors, and a callback answering -97120
 * cancels. A track that cannot be read yet (a format not yet recorded) is refused before any file
 * is made; a failed or cancelled extraction removes the file it made.
 */
int32_t QS_Format_ExtractAudioTrackToFile(QS_Format* format, uint32_t track, QS_String* target, uint32_t unused,
                                          int32_t start, int32_t length, void* tags, uint32_t* encoder,
                                          QS_ProgressCallback callback, void* context, void* unused2);
/* The three playlist exports above (QS_Format_CreateAudioPlaylist, QS_Format_CheckAudioPlaylist,
 * QS_Format_CloseAudioPlaylist) are exported, but have no body in this library: they answer
 * -97013 for a format handle and -97038 for any other. */

/* An open audio file: the handle number, 0 when none. */
typedef struct QS_AudioFile
{
    uint32_t handle;
} QS_AudioFile;
/*
 * Opens an existing audio file (-97081 otherwise; the library chooses the decoder). Property 0
 * and 1 are its decoded length in bytes of CD audio (uint64_t; `needed` gets 8, a smaller buffer
 * gives -97010). Conversion writes the whole file as the encoder record's kind, with the source's
 * tags when `tags` is null, into a new file: as for track extraction, anything at the target path
 * (the source itself, by any of its names) gives -97080 and is left as it is, and a failed or
 * cancelled conversion removes the file it made. Handles that are not open give -97044; closing
 * sets the number to 0.
 */
int32_t QS_Open_AudioFile(QS_String* path, QS_AudioFile* file, uint32_t unused1, uint32_t unused2);
int32_t QS_AudioFile_GetProperty(QS_AudioFile* file, int32_t id, uint32_t size, void* buffer, uint32_t* needed,
                                 uint32_t extra1, int32_t extra2, void* extra3, void* extra4);
int32_t QS_AudioFile_ConvertToFile(QS_AudioFile* file, QS_String* target, uint32_t* encoder, void* tags,
                                   QS_ProgressCallback callback, void* context, uint32_t unused);
int32_t QS_AudioFile_Close(QS_AudioFile* file);

/*
 * Audio play on a drive (image-file and folder devices give -97038, no medium -97061): play
 * `length` sectors from the logical block `start` (0 plays nothing), pause (0) or resume
 * (non-zero), stop, and the position: sample frames of 1/75 s within the track (negative in its
 * pregap) and the logical block address.
 */
int32_t QS_StorageDevice_PlayAudio(QS_StorageDevice* device, uint32_t start, uint32_t length);
int32_t QS_StorageDevice_PauseResumeAudio(QS_StorageDevice* device, uint32_t resume);
int32_t QS_StorageDevice_StopAudio(QS_StorageDevice* device);
int32_t QS_StorageDevice_GetPositionAudio(QS_StorageDevice* device, int32_t* trackPosition, int32_t* absolute);
/* ---- end of audio ---- */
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
QS_STATIC_ASSERT(sizeof(QS_TimeValue) == 8, "QS_TimeValue is 8 bytes");
QS_STATIC_ASSERT(sizeof(QS_MirrorExtent) == 16, "QS_MirrorExtent is 16 bytes");

#endif /* QS_STORAGE_H */
