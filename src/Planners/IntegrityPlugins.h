// What passes between the library and the two outside integrity libraries of the replication
// sets: the replication-signature library and the disc-tag library. Both are shared objects
// loaded at run time by full path from the library's own folder; they are not part of this
// library, and any component with these exports and operations may take their place.
//
// Everything here is plain C: function pointers and packed records, no C++ object crosses the
// boundary. The signature library hands out an object whose first member points at a table of
// operations; operation n is slot n of that table and is called with the object first. Texts are
// NUL-terminated UTF-8 (the ANSI code page of this host).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Base names of the two libraries; the host's shared-library extension follows.
#define QS_SIGNATURE_LIBRARY_NAME "SignatureVerify"
#define QS_DISCTAG_LIBRARY_NAME "DiscTagWriterDll"

// ---- Replication signature ----

// Exports of the signature library. All three must exist; the debug-file one is never called.
#define QS_SIG_EXPORT_ALLOC "fnServerAllocSig"
#define QS_SIG_EXPORT_RELEASE "fnServerRelSig"
#define QS_SIG_EXPORT_DEBUG_FILE "fnSetDbgFile"

// The parameter record handed to the signature object: 60 bytes, packed, little-endian.
#pragma pack(push, 1)
typedef struct QsSignatureParameters
{
    uint32_t recordSize;    // 60
    uint8_t version;        // 2
    uint8_t reserved5;      // 0
    uint32_t formatCode;    // 1 DDP 2.00, 2 DDP 3.00 and CMF, 3 BD cutting master
    uint8_t layerCount;
    uint32_t trackPathCode; // 1 opposite track path, 0 parallel
    uint32_t discSizeCode;  // 0 for 8 cm, 1 for 12 cm
    uint32_t layer0Start;   // physical
    uint32_t layer0Length;  // sectors
    uint32_t layer1Start;   // physical; 0 with one layer
    uint32_t layer1Length;  // sectors; 0 with one layer
    uint8_t reserved35;     // 0
    uint8_t reserved36[24]; // zero
} QsSignatureParameters;
#pragma pack(pop)

// One extent of a file registered for signing: its first logical sector and its length in bytes.
typedef struct QsSignatureExtent
{
    uint32_t firstSector;
    uint32_t lengthBytes;
} QsSignatureExtent;

// A slot of the operation table; each slot is called through its own type below.
typedef void (*QsSignatureOperation)(void);

typedef struct QsSignatureObject
{
    const QsSignatureOperation* operations; // at least QS_SIG_SLOT_COUNT slots
} QsSignatureObject;

enum
{
    QS_SIG_SLOT_INITIALIZE = 1,
    QS_SIG_SLOT_ACCUMULATE = 5,
    QS_SIG_SLOT_SAVE = 8,
    QS_SIG_SLOT_SET_LAYER = 12,
    QS_SIG_SLOT_REGISTER_FILE = 22,
    QS_SIG_SLOT_COUNT = 23
};

// Every operation returns 0 on success.
typedef int32_t (*QsSigInitializeFn)(QsSignatureObject* object, const QsSignatureParameters* parameters);
typedef int32_t (*QsSigAccumulateFn)(QsSignatureObject* object, const void* sectors, uint32_t sectorCount,
                                     uint32_t physicalFirstSector);
typedef int32_t (*QsSigSaveFn)(QsSignatureObject* object, const char* filePath, uint32_t reserved,
                               uint32_t flags);
typedef int32_t (*QsSigSetLayerFn)(QsSignatureObject* object, uint32_t layer);
typedef int32_t (*QsSigRegisterFileFn)(QsSignatureObject* object, const char* path, uint32_t extentCount,
                                       const QsSignatureExtent* extents);

// Creates the object into *object (0 on success); the module is the library's own handle.
typedef int32_t (*QsServerAllocSigFn)(void* module, QsSignatureObject** object);
// Releases the object of *object.
typedef void (*QsServerRelSigFn)(QsSignatureObject** object);
typedef int32_t (*QsSetDbgFileFn)(const char* filePath);

// ---- Disc tags ----

#define QS_DISCTAG_EXPORT_INITIALIZE "Initialize"
#define QS_DISCTAG_EXPORT_CONTROL_DATA "WriteDiscTagInControlData"
#define QS_DISCTAG_EXPORT_START_LAYER "StartNewCrcLayer"
#define QS_DISCTAG_EXPORT_ADD_DATA "AddDataToCrcPacket"
#define QS_DISCTAG_EXPORT_FINISH_LAYER "FinishCrcLayer"
#define QS_DISCTAG_EXPORT_METADATA "WriteMetadataFiles"

// The six descriptive texts and the date text ("2024-05-06T07:08:09+01:00") of the metadata.
typedef struct QsDiscTagMetadata
{
    const char* texts[6];
    const char* date;
} QsDiscTagMetadata;

// Every export returns 0 on success.
typedef int32_t (*QsDiscTagInitializeFn)(const char* metadataFolder, uint32_t layerCount, uint32_t* discType,
                                         uint32_t* formatCode);
typedef int32_t (*QsDiscTagControlDataFn)(const char* controlFile0, const char* controlFile1);
typedef int32_t (*QsDiscTagStartLayerFn)(uint32_t physicalFirstSector);
typedef int32_t (*QsDiscTagAddDataFn)(const void* sectors, uint32_t sectorCount);
typedef int32_t (*QsDiscTagFinishLayerFn)(uint32_t layer);
typedef int32_t (*QsDiscTagMetadataFn)(const QsDiscTagMetadata* metadata);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(QsSignatureParameters) == 60, "the signature parameter record is 60 bytes");
static_assert(offsetof(QsSignatureParameters, formatCode) == 6 && offsetof(QsSignatureParameters, layerCount) == 10 &&
                  offsetof(QsSignatureParameters, trackPathCode) == 11 &&
                  offsetof(QsSignatureParameters, layer0Start) == 19 &&
                  offsetof(QsSignatureParameters, layer1Length) == 31 &&
                  offsetof(QsSignatureParameters, reserved36) == 36,
              "the signature parameter record is packed");
static_assert(sizeof(QsSignatureExtent) == 8, "an extent pair is two 32-bit values");
#endif
