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

/* ---- end of devices ---- */

/* ---- Volumes, entries and files ---- */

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
 * An image file as a volume handle, for mounting: the file systems found in the image go to
 * fileSystems (0 for a missing file, which is no error: its mount fails later) and the new
 * handle's number to volumeHandle. The handle is opened only; mount it with QS_Volume_Mount or
 * QS_Volume_MountFolder. Exported by this name (its ordinal is 3003).
 */
int32_t QS_OpenVolumeImage(QS_String* imagePath, uint32_t* fileSystems, uint32_t* volumeHandle);

/*
 * Defines a file whose size bytes come from readCallback (position, buffer, length, bytes read,
 * context; 0 for success) when the volume is written, with its data starting at startBlock
 * (2048-byte blocks). The path is taken after its first separator ("/" or "\"); an existing
 * entry gives -97080, a size of 0 or no callback -97038. Exported by this name (ordinal 3000).
 */
int32_t QS_Volume_CreateFileAtBlock(QS_Volume* volume, QS_String* path, uint32_t startBlock, uint64_t size,
                                    int32_t (*readCallback)(uint64_t position, void* buffer, uint32_t length,
                                                            int32_t* bytesRead, void* context),
                                    void* callbackContext);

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
