/*
 * qs_mkimage: makes a disc image of a host folder through the storage library's C interface.
 *
 *   qs_mkimage [--udf] [--label L] [--verify] [-f] [--] FOLDER IMAGE
 *
 * Without --udf the image holds ISO 9660 with Joliet names; with --udf, ISO 9660 with a UDF
 * bridge. Before anything is planned the client checks what it can: FOLDER is a folder, IMAGE's
 * folder takes new files, an existing IMAGE is a regular file (a device node, a FIFO or any other
 * kind is never replaced), the label is UTF-8 text, and every entry of FOLDER can be read (each
 * one that cannot is named with the system's reason). What the image cannot hold (special files,
 * links a tree cannot hold, the image itself) is named in one warning line each. The image is
 * written to an unnamed file in IMAGE's folder (O_TMPFILE; a hidden file beside IMAGE where the
 * file system has no unnamed files), synced, and takes IMAGE's name only once the flush (and
 * --verify) and the sync succeeded: a failed or cancelled run (SIGINT, SIGTERM, SIGHUP) leaves an
 * existing IMAGE as it was and nothing beside it. An existing IMAGE is replaced only with -f, and
 * takes the old one's permissions (and owner where allowed). A ".gi" image records its own file
 * name, so it is written as IMAGE itself: it never replaces a file, and a failed run removes it.
 *
 * This file holds the command line and the road through the C interface; qs_mkimage_walk.c the
 * look at FOLDER, qs_mkimage_target.c the new image's file and its publication,
 * qs_mkimage_progress.c the progress lines and the statuses' texts.
 */
#define _GNU_SOURCE /* O_TMPFILE and AT_EMPTY_PATH beside POSIX 2008 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "qs_mkimage.h"

/* The number of the first SIGINT, SIGTERM or SIGHUP received; 0 before any. */
volatile sig_atomic_t interrupted = 0;

/* The named file of the new image while it exists: a second signal (the library may be busy in a
 * call that has no progress callback) removes it and ends the process at once. An unnamed image
 * needs nothing: it goes with the process. */
char partialImage[4096];
volatile sig_atomic_t partialExists = 0;

static void OnInterrupt(int signal)
{
    if (interrupted) {
        if (partialExists)
            unlink(partialImage);
        _exit(128 + signal);
    }
    interrupted = signal;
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
    fprintf(out, "usage: qs_mkimage [--udf] [--label L] [--verify] [-f] [--] FOLDER IMAGE\n"
                 "  makes an ISO 9660 + Joliet image of FOLDER (with --udf: ISO 9660 + UDF bridge)\n"
                 "  --label L  volume name (default: the folder's name)\n"
                 "  --verify   read the image back after writing\n"
                 "  -f         replace an existing IMAGE (a regular file only)\n"
                 "  --         end of the options (FOLDER or IMAGE may then begin with '-')\n");
}

/* `text` cut to `size` - 1 bytes on a character boundary into `label`: every descriptor that
 * carries the label then carries the same text, or the same first characters of it. */
static void CutLabel(const char* text, char* label, size_t size)
{
    size_t length = strlen(text);
    int cut = length >= size;
    if (cut) {
        length = size - 1;
        while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80)
            --length;
    }
    memcpy(label, text, length);
    label[length] = '\0';
    if (cut)
        fprintf(stderr, "qs_mkimage: note: the label is cut to %zu bytes: %s\n", size - 1, Shown(label));
}

/*
 * The volume's default label: the last component of FOLDER's real path (so that "." and "sub/.."
 * name the folder they stand for), cut to `size` - 1 bytes on a character boundary. The root and a
 * name that is not UTF-8 get "CDROM".
 */
static void DefaultLabel(const char* root, const char* folder, char* name, size_t size)
{
    const char* base = strrchr(root, '/');
    base = base == NULL ? root : base + 1;
    if (base[0] == '\0') {
        snprintf(name, size, "%s", "CDROM");
        return;
    }
    if (!IsUtf8(base)) {
        fprintf(stderr, "qs_mkimage: warning: the name of %s is not UTF-8: the volume is labelled CDROM"
                        " (--label sets another)\n", Shown(folder));
        snprintf(name, size, "%s", "CDROM");
        return;
    }
    CutLabel(base, name, size);
}

/* The folder levels below the root that 7z reads of an ISO 9660 or Joliet tree. */
enum { kReaderDepth = 256 };

/* What the image holds otherwise than FOLDER does, counted once the image is made: a run that
 * makes no image leaves nothing out of it. */
static void PrintCounts(const Walk* walk)
{
    if (walk->leftOut != 0)
        fprintf(stderr, "qs_mkimage: %u %s left out of the image\n", walk->leftOut,
                walk->leftOut == 1 ? "entry" : "entries");
    if (walk->writtenEmpty != 0)
        fprintf(stderr, "qs_mkimage: %u %s written empty (see the warnings above)\n", walk->writtenEmpty,
                walk->writtenEmpty == 1 ? "file is" : "files are");
    if (walk->changedNames != 0)
        fprintf(stderr, "qs_mkimage: %lu %s written changed (see the notes above)\n", walk->changedNames,
                walk->changedNames == 1 ? "name is" : "names are");
    if (walk->udfOnly != 0)
        fprintf(stderr, "qs_mkimage: %u %s in the UDF tree only\n", walk->udfOnly,
                walk->udfOnly == 1 ? "link is" : "links are");
}

/* The exit status of a cancelled run: 128 + the signal's number, as the shell reports it. */
static int CancelledExit(void)
{
    return interrupted != 0 ? 128 + interrupted : 128 + SIGINT;
}

static int Fail(const char* step, int32_t status)
{
    EndPhase(&progressState, 0);
    fprintf(stderr, "qs_mkimage: %s: %s (status %d)\n", step, StatusText(status), (int)status);
    return status == QS_StorageError_CancelledByUser ? CancelledExit() : 1;
}

/* Whether `path` names the image file as the walk saw it: a file of its size (1), another entry
 * (0), or no entry (-1); a status of the library's otherwise. */
static int32_t NamesImage(QS_Volume* volume, const char* path, const ImageFile* image)
{
    uint16_t type = 0;
    uint64_t size = 0;
    QS_String entry = Utf8(path);
    int32_t status = QS_Volume_GetEntryInfo(volume, &entry, &type, &size);
    if (status == QS_StorageError_FileNotFound)
        return -1;
    if (status != 0)
        return status;
    return type == QS_EntryType_File && size == (uint64_t)image->size;
}

/*
 * Deletes the volume's entry of an image file the walk met. The path is the one the walk met it by,
 * its names joined by '/' (a name may hold '\'); the entry it finds must be that file as the walk
 * saw it, a file of its size, or nothing is deleted: the path never costs the user another entry.
 */
static int32_t LeaveOut(QS_Volume* volume, const ImageFile* image, const char* volumePath)
{
    uint32_t options = 0;
    QS_String entry = Utf8(volumePath);
    int32_t names = NamesImage(volume, volumePath, image);
    /* A library that leaves the new image out itself has no entry for it. */
    if (names == -1)
        return 0;
    if (names == 0) {
        fprintf(stderr, "qs_mkimage: the volume's path %s names an entry other than the image file: nothing is"
                        " deleted\n", Shown(volumePath));
        return QS_StorageError_InvalidOperation;
    }
    if (names != 1)
        return names;
    names = QS_Volume_DeleteEntry(volume, &entry, &options);
    return names == QS_StorageError_FileNotFound ? 0 : names;
}

/* A ".gi" IMAGE is the client's to sync or remove once the library made it there, as it does when
 * its device opens; a file that appears there later may be another process's, and is left alone. */
static void AdoptInPlace(Target* target, const char* image)
{
    struct stat info;
    if (target->hidden == NULL && lstat(image, &info) == 0 && S_ISREG(info.st_mode)) {
        target->hidden = Concat(image, "", "");
        RememberPartial(image);
    }
}

int main(int argc, char** argv)
{
    const char* folder = NULL;
    const char* image = NULL;
    const char* label = NULL;
    char defaultLabel[33];
    char* imageFolder = NULL;
    Target target = {-1, NULL, NULL, 0};
    int udf = 0, verify = 0, force = 0, options = 1;
    int result = 0;
    int made;
    int i;
    struct stat info;
    struct sigaction action;
    Walk walk;
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_String imagePath, folderPath, rootPath, volumeName;
    uint32_t fileSystems, accessFlags, entryFlags = 0, closeMode = QS_CloseMode_CloseDisc, flushFlags;
    int32_t status, writeStatus = 0;
    uint64_t plannedBytes = 0;

    for (i = 1; i < argc; ++i) {
        const char* word = argv[i];
        /* "-" alone is a name; after "--" every word is FOLDER or IMAGE, a leading '-' or not. */
        if (options && word[0] == '-' && word[1] != '\0') {
            if (strcmp(word, "--") == 0) {
                options = 0;
            } else if (strcmp(word, "--udf") == 0) {
                udf = 1;
            } else if (strcmp(word, "--verify") == 0) {
                verify = 1;
            } else if (strcmp(word, "-f") == 0) {
                force = 1;
            } else if (strcmp(word, "--label") == 0) {
                if (i + 1 == argc) {
                    fprintf(stderr, "qs_mkimage: the option --label needs a value (the volume's name)\n");
                    Usage(stderr);
                    return 2;
                }
                label = argv[++i];
            } else if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0) {
                Usage(stdout);
                return 0;
            } else {
                fprintf(stderr, "qs_mkimage: unknown option %s\n", Shown(word));
                Usage(stderr);
                return 2;
            }
        } else if (folder == NULL) {
            folder = word;
        } else if (image == NULL) {
            image = word;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (folder == NULL || image == NULL) {
        Usage(stderr);
        return 2;
    }

    /* What can be checked before the library plans anything. An empty label is a command line
     * without the option's value; one that is not UTF-8 is text the volume cannot carry. */
    if (label != NULL && label[0] == '\0') {
        fprintf(stderr, "qs_mkimage: the label is empty: give the volume's name as UTF-8 text\n");
        return 2;
    }
    if (label != NULL && !IsUtf8(label)) {
        fprintf(stderr, "qs_mkimage: the label is not UTF-8: give the volume's name as UTF-8 text\n");
        return 1;
    }
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
        int error = ENOTDIR;
        if (stat(folder, &info) != 0)
            error = errno;
        fprintf(stderr, "qs_mkimage: %s is not a folder: %s\n", Shown(folder), strerror(error));
        return 1;
    }
    imageFolder = FolderOf(image);
    {
        int error = 0;
        if (stat(imageFolder, &info) != 0)
            error = errno;
        else if (!S_ISDIR(info.st_mode))
            error = ENOTDIR;
        else if (access(imageFolder, W_OK | X_OK) != 0)
            error = errno;
        if (error != 0) {
            fprintf(stderr, "qs_mkimage: cannot write into %s: %s\n", Shown(imageFolder), strerror(error));
            free(imageFolder);
            return 1;
        }
    }
    memset(&walk, 0, sizeof walk);
    if (lstat(image, &info) == 0) {
        if (RefuseIrregular(image)) {
            free(imageFolder);
            return 1;
        }
        if (!force) {
            fprintf(stderr, "qs_mkimage: %s exists (use -f to replace it)\n", Shown(image));
            free(imageFolder);
            return 1;
        }
        if (HasGiExtension(image)) {
            fprintf(stderr, "qs_mkimage: %s exists: a \".gi\" image records its own file name, so it is written"
                            " under IMAGE's name and cannot replace a file there (remove it first)\n", Shown(image));
            free(imageFolder);
            return 1;
        }
        walk.images[1].present = 1;
        walk.images[1].device = info.st_dev;
        walk.images[1].inode = info.st_ino;
        walk.images[1].what = "it is the image being replaced";
    }
    walk.root = realpath(folder, NULL);
    if (walk.root == NULL) {
        fprintf(stderr, "qs_mkimage: %s is not a folder: %s\n", Shown(folder), strerror(errno));
        free(imageFolder);
        return 1;
    }
    if (label == NULL)
        DefaultLabel(walk.root, folder, defaultLabel, sizeof defaultLabel);
    else
        CutLabel(label, defaultLabel, sizeof defaultLabel);
    label = defaultLabel;

    progressState.terminal = isatty(STDERR_FILENO);
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    /* Past the file-size limit a write then fails with EFBIG, which the client names ("File too
     * large"), rather than ending the process without a word. */
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, NULL);

    if (HasGiExtension(image))
        made = MakeInPlaceFile(&target, image) ? 1 : -1;
    else
        made = MakeUnnamedFile(&target, imageFolder);
    if (made == 0)
        made = MakeHiddenFile(&target, imageFolder, image) ? 1 : -1;
    if (made < 0) {
        free(walk.root);
        free(walk.widestFolder);
        free(imageFolder);
        return 1;
    }
    if (target.descriptor >= 0 ? fstat(target.descriptor, &info) == 0 : stat(target.hidden, &info) == 0) {
        walk.images[0].present = 1;
        walk.images[0].device = info.st_dev;
        walk.images[0].inode = info.st_ino;
        walk.images[0].what = "it is the image being made";
        walk.images[0].shownAs = image;
    }

    /* Every entry of the folder, checked as the library will add it. */
    walk.rootLength = strlen(walk.root);
    walk.folder = folder;
    walk.udf = udf;
    WalkFolder(&walk, folder);
    if (target.descriptor >= 0) {
        /* The unnamed image is in no folder, so the walk cannot meet it; IMAGE will be in FOLDER
         * once published, and the image does not hold itself. */
        char* resolved = realpath(imageFolder, NULL);
        size_t length = walk.rootLength;
        /* With -f, the file it replaces is in its place: the walk named that one already. */
        if (resolved != NULL && strncmp(resolved, walk.root, length) == 0 &&
            (resolved[length] == '\0' || resolved[length] == '/' || length == 1) && walk.images[1].pathCount == 0)
            LeftOut(&walk, image, "it is the image being made");
        free(resolved);
    }
    if (walk.depth > kReaderDepth)
        fprintf(stderr, "qs_mkimage: note: %s holds folders %u levels deep: 7z reads the ISO 9660 and Joliet trees"
                        " of an image only %u levels deep (xorriso and isoinfo read them whole)\n", Shown(folder),
                walk.depth, (unsigned)kReaderDepth);
    if (interrupted) {
        result = Fail("interrupted", QS_StorageError_CancelledByUser);
        goto remove_partial;
    }
    if (walk.unreadable != 0) {
        fprintf(stderr, "qs_mkimage: cannot add the folder: %u %s cannot be read\n", walk.unreadable,
                walk.unreadable == 1 ? "entry" : "entries");
        result = 1;
        goto remove_partial;
    }

    /* A ".gi" image is made new by the library in its own format: the file only held the name.
     * Until the library made its own, a file at IMAGE is not the client's to remove. */
    if (target.inPlace) {
        partialExists = 0;
        unlink(target.hidden);
        free(target.hidden);
        target.hidden = NULL;
    }

    /* A path that names no device of the machine opens an image file as a recorder. */
    memset(&device, 0, sizeof device);
    imagePath = Utf8(target.openPath);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status != 0) {
        result = Fail("cannot open the image file", status);
        goto remove_partial;
    }

    if (HasGiExtension(target.openPath)) {
        /* A new ".gi" image holds no medium until it is given a media type: a read-only DVD
         * (0x40), whose capacity the library leaves unbounded, so that any folder fits. Its
         * session is closed, not the disc: the library mounts a ".gi" disc closed whole as
         * nothing it can read. */
        uint64_t type = kGiMediaType;
        status = QS_StorageDevice_SetMediaProperty(&device, QS_MediaProperty_MediaType, sizeof type, &type, 0);
        if (status != 0) {
            result = Fail("cannot set the media type", status);
            goto close_device;
        }
        closeMode = QS_CloseMode_CloseSession;
        AdoptInPlace(&target, image);
    }
    fileSystems = 0;
    status = QS_StorageDevice_OpenVolume(&device, &fileSystems, OnProgress, &progressState, &volume);
    if (status != 0) {
        result = Fail("cannot open a volume on the image", status);
        goto close_device;
    }
    fileSystems = udf ? QS_FileSystem_IsoUdfBridge : QS_FileSystem_IsoJoliet;
    accessFlags = QS_VolumeAccess_Mode2;
    volumeName = Utf8(label);
    status = QS_Volume_Create(&volume, &fileSystems, &volumeName, &accessFlags, OnProgress, &progressState);
    if (status != 0) {
        result = Fail("cannot create the volume", status);
        goto close_volume;
    }
    /* The add below reports no progress: the formatting line ends before it, not after it. */
    EndPhase(&progressState, 1);
    {
        /* A name a tree cannot hold (see NoteName for the lengths) is shortened, extension kept
         * and unique in its folder, rather than failing the image. The add reads the setting; a
         * library without it answers -97038. */
        uint32_t id = QS_VolumeProperty_TruncateNames;
        uint32_t on = 1;
        status = QS_Volume_SetProperty(&volume, &id, sizeof on, &on, 0, 0, NULL);
        if (status != 0 && status != QS_StorageError_InvalidParameter) {
            result = Fail("cannot set the volume's name truncation", status);
            goto close_volume;
        }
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
    /* The image files inside the folder: the library leaves the new one out itself (a library
     * that does not yet added it empty); the one being replaced is an ordinary file to it. */
    for (i = 0; i < 2; ++i) {
        for (size_t name = 0; name < walk.images[i].pathCount; ++name) {
            status = LeaveOut(&volume, &walk.images[i], walk.images[i].volumePaths[name]);
            if (status != 0) {
                result = Fail("cannot leave the image out of itself", status);
                goto close_volume;
            }
        }
    }
    /* Planned first, so that the image's space is taken before its bytes are written. */
    flushFlags = verify ? QS_Flush_Verify : 0;
    status = QS_Volume_Prepare(&volume, OnProgress, &progressState, &closeMode, &flushFlags);
    if (status == 0 && interrupted)
        status = QS_StorageError_CancelledByUser;
    if (status == 0) {
        uint32_t id = QS_VolumeProperty_UsedBlocks, blocks = 0, sectorSize = 0, length = 0;
        int reason = 0;
        if (QS_Volume_GetProperty(&volume, &id, sizeof blocks, &blocks, &length, 0, 0, NULL, NULL) == 0) {
            id = QS_VolumeProperty_SectorSize;
            if (QS_Volume_GetProperty(&volume, &id, sizeof sectorSize, &sectorSize, &length, 0, 0, NULL, NULL) != 0)
                sectorSize = 2048;
            plannedBytes = (uint64_t)blocks * sectorSize;
            reason = ReserveImage(&target, plannedBytes);
        }
        if (reason != 0) {
            EndPhase(&progressState, 0);
            fprintf(stderr, "qs_mkimage: cannot write the image: %s (%llu bytes are needed)\n", strerror(reason),
                    (unsigned long long)blocks * sectorSize);
            result = 1;
            goto close_volume;
        }
        status = QS_Volume_Flush(&volume, OnProgress, &progressState, &closeMode, &flushFlags);
        if (status == 0 && interrupted)
            status = QS_StorageError_CancelledByUser;
    }
    if (status == QS_StorageError_CancelledByUser) {
        result = Fail("cannot write the image", status);
        goto close_volume;
    }
    if (status != 0) {
        /* Told once the library let go of the file, with the system's reason where it has one. */
        writeStatus = status;
        result = 1;
        goto close_volume;
    }
    EndPhase(&progressState, 1);

close_volume:
    QS_Volume_Close(&volume);
close_device:
    QS_StorageDevice_Close(&device);
    if (result == 0)
        TrimReservation(&target);
    if (writeStatus != 0) {
        int reason = WriteRefusal(&target, plannedBytes);
        EndPhase(&progressState, 0);
        if (reason != 0) {
            fprintf(stderr, "qs_mkimage: cannot write the image: %s (%s, status %d)\n", strerror(reason),
                    StatusText(writeStatus), (int)writeStatus);
        } else if (!PastFolderLimits(&walk, writeStatus)) {
            /* The library names no file: the client's own look at the source tells what changed.
             * The failed image gives its space back first. */
            DropImage(&target);
            if (writeStatus == QS_StorageError_ReadWriteError || writeStatus == QS_StorageError_CompareError)
                NameChangedSources(&walk);
            if (!interrupted)
                Fail("cannot write the image", writeStatus);
        }
    }
    if (result == 0 && interrupted)
        result = Fail("interrupted", QS_StorageError_CancelledByUser);
    if (result == 0) {
        int published = PublishImage(&target, image, imageFolder, force);
        if (published < 0)
            result = Fail("interrupted", QS_StorageError_CancelledByUser);
        else if (published == 0)
            result = 1;
    }
    /* A signal after a failure ends the run as a cancel all the same (the look back included). */
    if (result != 0 && interrupted && result != CancelledExit())
        result = Fail("interrupted", QS_StorageError_CancelledByUser);
remove_partial:
    if (result != 0 && target.hidden != NULL) {
        /* Whatever was written is no usable image; IMAGE itself was never touched. */
        partialExists = 0;
        if (unlink(target.hidden) != 0 && errno != ENOENT)
            fprintf(stderr, "qs_mkimage: cannot remove the partial image %s: %s\n", Shown(target.hidden),
                    strerror(errno));
    }
    if (result == 0) {
        PrintCounts(&walk);
        printf("%s: %s\n", Shown(image), udf ? "ISO 9660 + UDF" : "ISO 9660 + Joliet");
    }
    if (target.descriptor >= 0)
        close(target.descriptor);
    free(target.openPath);
    free(target.hidden);
    for (size_t file = 0; file < walk.fileCount; ++file)
        free(walk.files[file].path);
    free(walk.files);
    free(walk.root);
    free(walk.widestFolder);
    for (i = 0; i < 2; ++i) {
        for (size_t name = 0; name < walk.images[i].pathCount; ++name)
            free(walk.images[i].volumePaths[name]);
        free(walk.images[i].volumePaths);
    }
    free(imageFolder);
    return result;
}
