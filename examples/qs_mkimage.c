/*
 * qs_mkimage: makes a disc image of a host folder through the storage library's C interface.
 *
 *   qs_mkimage [--udf] [--label L] [--verify] [-f] FOLDER IMAGE
 *
 * Without --udf the image holds ISO 9660 with Joliet names; with --udf, ISO 9660 with a UDF
 * bridge. The image file is opened as a device, a volume is opened and created on it, the folder
 * is added as the volume's root, and the flush writes it and closes the disc. Progress goes to
 * standard error; Ctrl-C cancels and removes the partial image. An existing IMAGE is replaced
 * only with -f.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qs_storage.h"

enum {
    kIsoJoliet = 0x02 | 0x20, /* ISO 9660 with a second (Joliet) tree */
    kIsoUdfBridge = 0x02 | 0x400,
    kAccessCreate = 0x2,
    kCloseDisc = 3,
    kFlushVerify = 0x1
};

static volatile sig_atomic_t interrupted = 0;

static void OnInterrupt(int signal)
{
    (void)signal;
    interrupted = 1;
}

/*
 * Progress on standard error, one phase at a time (the phase of the volume's progress record). On
 * a terminal the phase's line updates in place; otherwise each phase gets one plain line when it
 * ends, with the last percent it reached.
 */
typedef struct Progress
{
    int terminal;
    int phase;       /* -1 before the first record */
    int lastPercent; /* -1 before the phase's first percent */
} Progress;

static Progress progressState = {0, -1, -1};

static const char* PhaseName(int phase)
{
    switch (phase) {
    case 1: return "formatting";
    case 2: return "mounting";
    case 3: return "planning";
    case 4: return "writing";
    case 5: return "closing";
    case 6: return "verifying";
    default: return "working";
    }
}

/* Ends the line of the current phase, if it has one: at 100% when the phase is complete (the next
 * one began, or the operation succeeded), at its last percent when the operation failed. */
static void EndPhase(Progress* progress, int complete)
{
    if (progress->phase < 0 || progress->lastPercent < 0)
        return;
    if (complete)
        progress->lastPercent = 100;
    if (progress->terminal)
        fprintf(stderr, "\r%-10s %3d%%\n", PhaseName(progress->phase), progress->lastPercent);
    else
        fprintf(stderr, "%s %d%%\n", PhaseName(progress->phase), progress->lastPercent);
    fflush(stderr);
    progress->lastPercent = -1;
}

/* Follows the phase and its percent; a Ctrl-C makes the library cancel the operation. */
static int32_t OnProgress(uint32_t* event, uint32_t percent, void* record, void* context)
{
    Progress* progress = (Progress*)context;
    const QS_VolumeProgress* volumeRecord = (const QS_VolumeProgress*)record;
    int phase = 0;
    if (interrupted)
        return QS_StorageError_CancelledByUser;
    if (event == NULL || *event != QS_ProgressEvent_Progress)
        return 0;
    if (volumeRecord != NULL && volumeRecord->size == sizeof(QS_VolumeProgress)) {
        phase = (int)volumeRecord->phase;
        /* The callback's percent is the whole operation's; the record counts the phase's units. */
        if (volumeRecord->total != 0 && volumeRecord->done <= volumeRecord->total)
            percent = (uint32_t)((uint64_t)volumeRecord->done * 100 / volumeRecord->total);
    }
    /* Between two tasks the volume is idle: nothing to show. */
    if (phase == 0)
        return 0;
    if (phase != progress->phase) {
        EndPhase(progress, 1);
        progress->phase = phase;
    }
    if (percent <= 100 && (int)percent != progress->lastPercent) {
        progress->lastPercent = (int)percent;
        if (progress->terminal) {
            fprintf(stderr, "\r%-10s %3u%%", PhaseName(phase), (unsigned)percent);
            fflush(stderr);
        }
    }
    return 0;
}

static const char* StatusText(int32_t status)
{
    switch (status) {
    case QS_StorageError_BufferOverflow: return "buffer too small";
    case QS_StorageError_FatalError: return "internal error";
    case QS_StorageError_NotImplemented: return "not implemented";
    case QS_StorageError_InvalidAccess: return "access refused";
    case QS_StorageError_InvalidMediaType: return "unsuitable medium";
    case QS_StorageError_InvalidMetadata: return "invalid file system";
    case QS_StorageError_InvalidOperation: return "operation not possible now";
    case QS_StorageError_InvalidParameter: return "invalid argument";
    case QS_StorageError_DeviceError: return "device error";
    case QS_StorageError_DeviceNotReady: return "device not ready";
    case QS_StorageError_MediaFull: return "image full";
    case QS_StorageError_NotEnoughFreeStorage: return "not enough space";
    case QS_StorageError_ReadWriteError: return "read or write error";
    case QS_StorageError_FileExists: return "file exists";
    case QS_StorageError_FileNotFound: return "file not found";
    case QS_StorageError_FolderNotFound: return "folder not found";
    case QS_StorageError_CancelledByUser: return "cancelled";
    default: return "failed";
    }
}

static QS_String Utf8(const char* text)
{
    QS_String string;
    string.type = QS_StringType_Utf8;
    string.reserved = 0;
    string.size = strlen(text) + 1;
    string.buffer = (void*)text;
    return string;
}

static void Usage(FILE* out)
{
    fprintf(out, "usage: qs_mkimage [--udf] [--label L] [--verify] [-f] FOLDER IMAGE\n"
                 "  makes an ISO 9660 + Joliet image of FOLDER (with --udf: ISO 9660 + UDF bridge)\n"
                 "  --label L  volume name (default: the folder's name)\n"
                 "  --verify   read the image back after writing\n"
                 "  -f         replace an existing IMAGE\n");
}

/* The last component of a path, without trailing slashes, cut to `size` - 1 bytes. */
static void BaseName(const char* path, char* name, size_t size)
{
    size_t end = strlen(path);
    size_t start;
    while (end > 1 && path[end - 1] == '/')
        --end;
    start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    if (end - start >= size)
        end = start + size - 1;
    memcpy(name, path + start, end - start);
    name[end - start] = '\0';
    if (name[0] == '\0' || strcmp(name, "/") == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        snprintf(name, size, "%s", "CDROM");
}

static int Fail(const char* step, int32_t status)
{
    EndPhase(&progressState, 0);
    fprintf(stderr, "qs_mkimage: %s: %s (status %d)\n", step, StatusText(status), (int)status);
    return status == QS_StorageError_CancelledByUser ? 130 : 1;
}

int main(int argc, char** argv)
{
    const char* folder = NULL;
    const char* image = NULL;
    const char* label = NULL;
    char defaultLabel[33];
    int udf = 0, verify = 0, force = 0;
    int result = 0;
    int i;
    struct stat info;
    struct sigaction action;
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_String imagePath, folderPath, rootPath, volumeName;
    uint32_t fileSystems, accessFlags, entryFlags = 0, closeMode = kCloseDisc, flushFlags;
    int32_t status;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--udf") == 0) {
            udf = 1;
        } else if (strcmp(argv[i], "--verify") == 0) {
            verify = 1;
        } else if (strcmp(argv[i], "-f") == 0) {
            force = 1;
        } else if (strcmp(argv[i], "--label") == 0 && i + 1 < argc) {
            label = argv[++i];
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "qs_mkimage: unknown option %s\n", argv[i]);
            Usage(stderr);
            return 2;
        } else if (folder == NULL) {
            folder = argv[i];
        } else if (image == NULL) {
            image = argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (folder == NULL || image == NULL) {
        Usage(stderr);
        return 2;
    }
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
        fprintf(stderr, "qs_mkimage: %s is not a folder\n", folder);
        return 1;
    }
    if (lstat(image, &info) == 0) {
        if (!force) {
            fprintf(stderr, "qs_mkimage: %s exists (use -f to replace it)\n", image);
            return 1;
        }
        if (S_ISDIR(info.st_mode) || unlink(image) != 0) {
            fprintf(stderr, "qs_mkimage: cannot replace %s: %s\n", image,
                    S_ISDIR(info.st_mode) ? "it is a folder" : strerror(errno));
            return 1;
        }
    }
    if (label == NULL) {
        BaseName(folder, defaultLabel, sizeof defaultLabel);
        label = defaultLabel;
    }

    progressState.terminal = isatty(STDERR_FILENO);
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    /* A path that names no device of the machine opens an image file as a recorder. */
    memset(&device, 0, sizeof device);
    imagePath = Utf8(image);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status != 0)
        return Fail("cannot open the image file", status);

    fileSystems = 0;
    status = QS_StorageDevice_OpenVolume(&device, &fileSystems, OnProgress, &progressState, &volume);
    if (status != 0) {
        result = Fail("cannot open a volume on the image", status);
        goto close_device;
    }
    fileSystems = udf ? kIsoUdfBridge : kIsoJoliet;
    accessFlags = kAccessCreate;
    volumeName = Utf8(label);
    status = QS_Volume_Create(&volume, &fileSystems, &volumeName, &accessFlags, OnProgress, &progressState);
    if (status != 0) {
        result = Fail("cannot create the volume", status);
        goto close_volume;
    }
    rootPath = Utf8("/");
    folderPath = Utf8(folder);
    status = QS_Volume_CreateEntryFromHD(&volume, &rootPath, &folderPath, &entryFlags);
    if (status == 0 && interrupted)
        status = QS_StorageError_CancelledByUser;
    if (status != 0) {
        result = Fail("cannot add the folder", status);
        goto close_volume;
    }
    flushFlags = verify ? kFlushVerify : 0;
    status = QS_Volume_Flush(&volume, OnProgress, &progressState, &closeMode, &flushFlags);
    if (status == 0 && interrupted)
        status = QS_StorageError_CancelledByUser;
    if (status != 0) {
        result = Fail("cannot write the image", status);
        goto close_volume;
    }
    EndPhase(&progressState, 1);

close_volume:
    QS_Volume_Close(&volume);
close_device:
    QS_StorageDevice_Close(&device);
    if (result != 0) {
        /* Whatever was written is no usable image. */
        if (unlink(image) != 0 && errno != ENOENT)
            fprintf(stderr, "qs_mkimage: cannot remove the partial image %s: %s\n", image, strerror(errno));
    } else {
        printf("%s: %s\n", image, udf ? "ISO 9660 + UDF" : "ISO 9660 + Joliet");
    }
    return result;
}
