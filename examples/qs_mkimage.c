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

#include "qs_storage.h"

/* The number of the first SIGINT, SIGTERM or SIGHUP received; 0 before any. */
static volatile sig_atomic_t interrupted = 0;

/* The named file of the new image while it exists: a second signal (the library may be busy in a
 * call that has no progress callback) removes it and ends the process at once. An unnamed image
 * needs nothing: it goes with the process. */
static char partialImage[4096];
static volatile sig_atomic_t partialExists = 0;

static void OnInterrupt(int signal)
{
    if (interrupted) {
        if (partialExists)
            unlink(partialImage);
        _exit(128 + signal);
    }
    interrupted = signal;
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

/* The client's own last phase: the image's sync before it takes IMAGE's name. */
enum { kSyncPhase = 100 };

static const char* PhaseName(int phase)
{
    switch (phase) {
    case 1: return "formatting";
    case 2: return "mounting";
    case 3: return "planning";
    case 4: return "writing";
    case 5: return "closing";
    case 6: return "verifying";
    case kSyncPhase: return "syncing";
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

/* A text for every status of the header: the client names what it meets, never a bare number. */
static const char* StatusText(int32_t status)
{
    switch (status) {
    case QS_StorageError_BufferOverflow: return "buffer too small";
    case QS_StorageError_FatalError: return "internal error";
    case QS_StorageError_ItemNotFound: return "item not found";
    case QS_StorageError_NotImplemented: return "not implemented";
    case QS_StorageError_NotInitialized: return "the library is not started";
    case QS_StorageError_NotSupported: return "not supported";
    case QS_StorageError_InvalidAccess: return "access refused";
    case QS_StorageError_ReentrantCall: return "call made from inside another call";
    case QS_StorageError_ComponentUnavailable: return "a component the library needs is missing";
    case QS_StorageError_ComError: return "component error";
    case QS_StorageError_InvalidFile: return "invalid file";
    case QS_StorageError_InvalidFolder: return "invalid folder";
    case QS_StorageError_InvalidIndex: return "index out of range";
    case QS_StorageError_InvalidLanguageCode: return "invalid language code";
    case QS_StorageError_InvalidMediaType: return "unsuitable medium";
    case QS_StorageError_InvalidMetadata: return "invalid file system";
    case QS_StorageError_InvalidMetadataName: return "invalid metadata name";
    case QS_StorageError_InvalidOperation: return "operation not possible now";
    case QS_StorageError_InvalidParameter: return "invalid argument";
    case QS_StorageError_InvalidProjectType: return "invalid project type";
    case QS_StorageError_InvalidStringType: return "invalid text type";
    case QS_StorageError_InvalidTimeSpecification: return "invalid time";
    case QS_StorageError_InvalidTimeUnit: return "invalid time unit";
    case QS_StorageError_InvalidTrackType: return "invalid track type";
    case QS_StorageError_InvalidHandle: return "invalid handle";
    case QS_StorageError_FileDefinitionPending: return "a file definition is pending";
    case QS_StorageError_InvalidLayerBreak: return "invalid layer break";
    case QS_StorageError_DeviceError: return "device error";
    case QS_StorageError_DeviceNotReady: return "device not ready";
    case QS_StorageError_DeviceAlreadySelected: return "device already in use";
    case QS_StorageError_MediaFull: return "image full";
    case QS_StorageError_NotEnoughFreeStorage: return "not enough space";
    case QS_StorageError_DeviceLocked: return "device locked";
    case QS_StorageError_TrackCountOverflow: return "too many tracks";
    case QS_StorageError_ReadWriteError: return "read or write error";
    case -97072: return "medium in the wrong state";
    case QS_StorageError_MediaError: return "medium error";
    case QS_StorageError_FileExists: return "file exists";
    case QS_StorageError_FileNotFound: return "file not found";
    case QS_StorageError_FolderExists: return "folder exists";
    case QS_StorageError_FolderNotFound: return "folder not found";
    case QS_StorageError_MetadataNotFound: return "metadata not found";
    case QS_StorageError_MetadataTypeMismatch: return "metadata of another type";
    case QS_StorageError_CancelledByUser: return "cancelled";
    case QS_StorageError_StreamCallbackError: return "a data callback failed";
    case QS_StorageError_CompareError: return "the image read back differs from what was written";
    default: return "unknown status";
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
    fprintf(out, "usage: qs_mkimage [--udf] [--label L] [--verify] [-f] [--] FOLDER IMAGE\n"
                 "  makes an ISO 9660 + Joliet image of FOLDER (with --udf: ISO 9660 + UDF bridge)\n"
                 "  --label L  volume name (default: the folder's name)\n"
                 "  --verify   read the image back after writing\n"
                 "  -f         replace an existing IMAGE (a regular file only)\n"
                 "  --         end of the options (FOLDER or IMAGE may then begin with '-')\n");
}

/* The length of the well-formed UTF-8 character at `at` (RFC 3629: no overlong form, no
 * surrogate, nothing past U+10FFFF), its code point in `point`; 0 when none begins there. A
 * terminating NUL is no continuation byte: the decoding stops at it. */
static size_t DecodeUtf8(const unsigned char* at, unsigned* point)
{
    unsigned lead = *at, least;
    size_t more, i;
    if (lead < 0x80) {
        *point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        more = 1, *point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, *point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, *point = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (i = 1; i <= more; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        *point = *point << 6 | (at[i] & 0x3F);
    }
    if (*point < least || *point > 0x10FFFF || (*point >= 0xD800 && *point <= 0xDFFF))
        return 0;
    return more + 1;
}

/* Whether `text` is well-formed UTF-8: the library takes the label as UTF-8 and a malformed one
 * converts to nothing. */
static int IsUtf8(const char* text)
{
    const unsigned char* at = (const unsigned char*)text;
    while (*at != 0) {
        unsigned point;
        size_t length = DecodeUtf8(at, &point);
        if (length == 0)
            return 0;
        at += length;
    }
    return 1;
}

/*
 * The volume's default label: the last component of FOLDER's real path (so that "." and "sub/.."
 * name the folder they stand for), cut to `size` - 1 bytes on a character boundary. The root and a
 * name that is not UTF-8 get "CDROM".
 */
static void DefaultLabel(const char* root, const char* folder, char* name, size_t size)
{
    const char* base = strrchr(root, '/');
    size_t length;
    base = base == NULL ? root : base + 1;
    if (base[0] == '\0') {
        snprintf(name, size, "%s", "CDROM");
        return;
    }
    if (!IsUtf8(base)) {
        fprintf(stderr, "qs_mkimage: warning: the name of %s is not UTF-8: the volume is labelled CDROM"
                        " (--label sets another)\n", folder);
        snprintf(name, size, "%s", "CDROM");
        return;
    }
    length = strlen(base);
    if (length >= size) {
        length = size - 1;
        while (length > 0 && ((unsigned char)base[length] & 0xC0) == 0x80)
            --length;
    }
    memcpy(name, base, length);
    name[length] = '\0';
}

/* Three texts joined into a new one (the walk's paths, the volume paths of the image files). */
static char* Concat(const char* a, const char* b, const char* c)
{
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    char* text = malloc(la + lb + lc + 1);
    if (text == NULL) {
        fprintf(stderr, "qs_mkimage: out of memory\n");
        exit(1);
    }
    memcpy(text, a, la);
    memcpy(text + la, b, lb);
    memcpy(text + la + lb, c, lc + 1);
    return text;
}

/*
 * The client's look at FOLDER before the library adds it, by the rules of the library's add: a
 * regular file must open for reading and a folder must list; a FIFO, a socket or a device is left
 * out (and never opened: a FIFO's open could wait for a writer); a symbolic link is never
 * followed into, and in a tree without UDF only a link to a regular file inside FOLDER is kept
 * (as that file's content); with UDF every link is kept, in the UDF tree only when it names
 * anything else. The image being made and the image it replaces are left out when they lie in
 * FOLDER.
 */
typedef struct ImageFile
{
    dev_t device;
    ino_t inode;
    int present;
    const char* what;    /* the warning's reason */
    const char* shownAs; /* the path the warning names, when not the path the walk met */
    char* volumePath;    /* its entry in the volume, when the walk met it ('/' between names) */
    off_t size;          /* its size when the walk met it */
} ImageFile;

typedef struct SourceFile
{
    char* path;
    off_t size;
    blkcnt_t blocks;
    struct timespec modified;
} SourceFile;

typedef struct Walk
{
    char* root; /* FOLDER, links on its path resolved */
    size_t rootLength;
    const char* folder; /* FOLDER as given: the paths the messages name */
    int udf;
    unsigned unreadable;
    unsigned leftOut;
    unsigned udfOnly;
    ImageFile images[2];
    unsigned long folders; /* FOLDER and every folder below it */
    unsigned long changedNames;
    /* The regular files the image holds: after a failed write the client looks at them again. */
    SourceFile* files;
    size_t fileCount, fileCapacity;
} Walk;

static void WalkFolder(Walk* walk, const char* path);

/*
 * A note for each name the image holds changed. Without --udf the Joliet tree keeps a file's name
 * of up to 108 UTF-16 units (110 when it ends in ".", which carries no ";1" version) and a folder's
 * of up to 110, and cuts a longer one to 106 (108) or 110, extension kept, numbered when the cut
 * form is taken; with --udf the UDF tree keeps 254 characters when each is below U+0100, else 127
 * UTF-16 units, and cuts the same way. Each byte of a name that is not UTF-8 becomes U+FFFD.
 */
static void NoteName(Walk* walk, const char* path, int folder)
{
    const char* base = strrchr(path, '/');
    const unsigned char* at;
    size_t units = 0, limit, length;
    int wide = 0, malformed = 0;
    base = base == NULL ? path : base + 1;
    length = strlen(base);
    for (at = (const unsigned char*)base; *at != 0;) {
        unsigned point;
        size_t size = DecodeUtf8(at, &point);
        if (size == 0) {
            malformed = 1, point = 0xFFFD, size = 1;
        }
        units += point >= 0x10000 ? 2 : 1;
        wide |= point >= 0x100;
        at += size;
    }
    if (walk->udf)
        limit = wide ? 127 : 254;
    else
        limit = folder || (length > 0 && base[length - 1] == '.') ? 110 : 108;
    if (malformed)
        fprintf(stderr, "qs_mkimage: note: %s: the name is not UTF-8: each byte of it that is no character is"
                        " written as U+FFFD\n", path);
    if (units > limit)
        fprintf(stderr, "qs_mkimage: note: %s: the name has %zu UTF-16 units and the %s tree keeps %zu: it is"
                        " shortened, extension kept (numbered if the short form is taken)\n",
                path, units, walk->udf ? "UDF" : "Joliet", limit);
    if (malformed || units > limit)
        ++walk->changedNames;
}

/* What a file that is no regular file is, as the messages name it. */
static const char* KindName(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISLNK(mode)  ? "a symbolic link"
                            : "no file the image can hold";
}

/* A regular file the image holds, as the walk saw it. */
static void RememberFile(Walk* walk, const char* path, const struct stat* info)
{
    SourceFile* file;
    if (walk->fileCount == walk->fileCapacity) {
        size_t capacity = walk->fileCapacity == 0 ? 256 : walk->fileCapacity * 2;
        SourceFile* grown = realloc(walk->files, capacity * sizeof *grown);
        if (grown == NULL) {
            fprintf(stderr, "qs_mkimage: out of memory\n");
            exit(1);
        }
        walk->files = grown;
        walk->fileCapacity = capacity;
    }
    file = &walk->files[walk->fileCount++];
    file->path = Concat(path, "", "");
    file->size = info->st_size;
    file->blocks = info->st_blocks;
    file->modified = info->st_mtim;
}

static void CannotRead(Walk* walk, const char* path, int error)
{
    fprintf(stderr, "qs_mkimage: cannot read %s: %s\n", path, strerror(error));
    ++walk->unreadable;
}

static void LeftOut(Walk* walk, const char* path, const char* reason)
{
    fprintf(stderr, "qs_mkimage: warning: %s left out: %s\n", path, reason);
    ++walk->leftOut;
}

/* A regular file may be read by this user: asked of its permissions with the effective ids, as an
 * open would be, without opening anything (so nothing can wait, whatever the path names by now).
 * The library looks at every file again when it adds it and when it reads it. `folder` is the
 * descriptor `path` is relative to (AT_FDCWD: none). */
static void CheckReadable(Walk* walk, int folder, const char* path, const char* named)
{
    if (faccessat(folder, path, R_OK, AT_EACCESS) != 0)
        CannotRead(walk, named, errno);
}

/* Whether the image holds the link (as a link or as its file's content). */
static int CheckLink(Walk* walk, const char* path)
{
    const char* reason = NULL;
    struct stat info;
    char* target = realpath(path, NULL);
    if (target == NULL || stat(target, &info) != 0)
        reason = "it names nothing";
    else if (S_ISDIR(info.st_mode))
        reason = "it names a folder";
    else if (strncmp(target, walk->root, walk->rootLength) != 0 ||
             (walk->rootLength > 1 && target[walk->rootLength] != '/'))
        reason = "it names something outside the added folder";
    else if (!S_ISREG(info.st_mode))
        reason = "it names no regular file";
    if (walk->udf) {
        if (reason != NULL) {
            fprintf(stderr, "qs_mkimage: warning: %s is a link in the UDF tree only: %s\n", path, reason);
            ++walk->udfOnly;
        }
    } else if (reason != NULL) {
        LeftOut(walk, path, reason);
    } else {
        CheckReadable(walk, AT_FDCWD, target, path);
    }
    free(target);
    return walk->udf || reason == NULL;
}

static int IsImageFile(Walk* walk, const struct stat* info, const char* path)
{
    int i;
    for (i = 0; i < 2; ++i) {
        ImageFile* image = &walk->images[i];
        if (image->present && image->device == info->st_dev && image->inode == info->st_ino) {
            LeftOut(walk, image->shownAs != NULL ? image->shownAs : path, image->what);
            if (image->volumePath == NULL) {
                const char* relative = path + strlen(walk->folder);
                image->volumePath = Concat(relative[0] == '/' ? "" : "/", relative, "");
                image->size = info->st_size;
            }
            return 1;
        }
    }
    return 0;
}

/* An entry as the look at it (lstat) found it: `error` is that look's errno value (0: it
 * succeeded), `readError` that of the read-permission check of a regular file. */
typedef struct
{
    char* path;
    struct stat info;
    int error;
    int readError;
} Looked;

static void CheckEntry(Walk* walk, const Looked* entry)
{
    const char* path = entry->path;
    const struct stat* info = &entry->info;
    /* An entry that another process removed after the listing is no longer part of the folder:
     * the library leaves it out too. */
    if (entry->error == ENOENT || entry->readError == ENOENT)
        LeftOut(walk, path, "it vanished while the folder was read");
    else if (entry->error != 0)
        CannotRead(walk, path, entry->error);
    else if (IsImageFile(walk, info, path))
        ;
    else if (S_ISDIR(info->st_mode)) {
        NoteName(walk, path, 1);
        WalkFolder(walk, path);
    } else if (S_ISREG(info->st_mode)) {
        if (entry->readError != 0) {
            CannotRead(walk, path, entry->readError);
        } else {
            NoteName(walk, path, 0);
            RememberFile(walk, path, info);
        }
    } else if (S_ISLNK(info->st_mode)) {
        if (CheckLink(walk, path))
            NoteName(walk, path, 0);
    } else {
        char reason[64];
        snprintf(reason, sizeof reason, "it is %s", KindName(info->st_mode));
        LeftOut(walk, path, reason);
    }
}

/* A folder's entries are read whole and looked at through the open folder (each name looked up
 * in it, not by its whole path), and the folder is closed before its subfolders are walked, so
 * that the depth of the tree never holds more than one folder open. */
static void WalkFolder(Walk* walk, const char* path)
{
    const char* separator = path[strlen(path) - 1] == '/' ? "" : "/";
    Looked* entries = NULL;
    size_t count = 0, capacity = 0, i;
    struct dirent* child;
    DIR* folder = opendir(path);
    if (folder == NULL) {
        if (errno == ENOENT && path != walk->folder)
            LeftOut(walk, path, "it vanished while the folder was read");
        else
            CannotRead(walk, path, errno);
        return;
    }
    ++walk->folders;
    for (;;) {
        Looked* entry;
        errno = 0;
        child = readdir(folder);
        if (child == NULL) {
            if (errno != 0)
                CannotRead(walk, path, errno);
            break;
        }
        if (strcmp(child->d_name, ".") == 0 || strcmp(child->d_name, "..") == 0)
            continue;
        if (count == capacity) {
            Looked* grown;
            capacity = capacity == 0 ? 64 : capacity * 2;
            grown = realloc(entries, capacity * sizeof *entries);
            if (grown == NULL) {
                fprintf(stderr, "qs_mkimage: out of memory\n");
                exit(1);
            }
            entries = grown;
        }
        entry = &entries[count++];
        entry->path = Concat(path, separator, child->d_name);
        entry->error = 0;
        entry->readError = 0;
        if (fstatat(dirfd(folder), child->d_name, &entry->info, AT_SYMLINK_NOFOLLOW) != 0)
            entry->error = errno;
        else if (S_ISREG(entry->info.st_mode) && faccessat(dirfd(folder), child->d_name, R_OK, AT_EACCESS) != 0)
            entry->readError = errno;
    }
    closedir(folder);
    for (i = 0; i < count; ++i) {
        if (!interrupted)
            CheckEntry(walk, &entries[i]);
        free(entries[i].path);
    }
    free(entries);
}

/* The folder part of a path ("." for a bare name). */
static char* FolderOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    char* folder;
    if (slash == NULL)
        return Concat(".", "", "");
    while (slash > path && slash[-1] == '/')
        --slash;
    if (slash == path)
        return Concat("/", "", "");
    folder = Concat(path, "", "");
    folder[slash - path] = '\0';
    return folder;
}

/*
 * The new image while it is made. Where the file system allows it, an unnamed file in IMAGE's
 * folder (O_TMPFILE): the library opens it through /proc/self/fd, and it gets a name only when it
 * is published, so that no end of the process, SIGKILL included, leaves it behind. Elsewhere a
 * hidden file beside IMAGE that a failed or cancelled run removes. A ".gi" image (the library
 * makes it new by path, in its own format, and records its file name in it) is written as IMAGE
 * itself, which a failed or cancelled run removes.
 */
typedef struct Target
{
    int descriptor; /* the unnamed file's; -1 for a hidden file */
    char* openPath; /* the path the library opens */
    char* hidden;   /* the hidden file while it has its name, else NULL */
    int inPlace;    /* a ".gi" image, written under IMAGE's own name ("hidden" is IMAGE) */
} Target;

static void RememberPartial(const char* path)
{
    partialExists = 0;
    if (strlen(path) < sizeof partialImage) {
        memcpy(partialImage, path, strlen(path) + 1);
        partialExists = 1;
    }
}

/* A hidden name beside IMAGE with the process id and a counter, that no file of the user has,
 * keeping IMAGE's extension (a ".gi" name chooses the library's own image format). The library
 * opens it by this path, as UTF-8: a name of IMAGE that is not UTF-8 gives the stem "image". */
static char* HiddenName(const char* folder, const char* image, unsigned counter)
{
    const char* base = strrchr(image, '/');
    const char* extension;
    char stem[128];
    char name[256];
    base = base == NULL ? image : base + 1;
    extension = strrchr(base, '.');
    if (extension == NULL || extension == base || strlen(extension) > 16 || !IsUtf8(extension))
        extension = "";
    snprintf(stem, sizeof stem, "%s", IsUtf8(base) ? base : "image");
    /* Cut on a character boundary. */
    if (strlen(stem) == sizeof stem - 1) {
        size_t length = sizeof stem - 1;
        while (length > 0 && ((unsigned char)base[length] & 0xC0) == 0x80)
            --length;
        stem[length] = '\0';
    }
    snprintf(name, sizeof name, ".%s.qs_mkimage-%ld-%u%s", stem, (long)getpid(), counter, extension);
    return Concat(folder, strcmp(folder, "/") == 0 ? "" : "/", name);
}

/* Makes the hidden file, exclusively. */
static int MakeHiddenFile(Target* target, const char* folder, const char* image)
{
    unsigned counter;
    for (counter = 0; counter < 1000; ++counter) {
        char* path = HiddenName(folder, image, counter);
        int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (descriptor >= 0) {
            close(descriptor);
            target->hidden = path;
            target->openPath = Concat(path, "", "");
            RememberPartial(path);
            return 1;
        }
        free(path);
        if (errno != EEXIST)
            break;
    }
    fprintf(stderr, "qs_mkimage: cannot create a file in %s: %s\n", folder, strerror(errno));
    return 0;
}

/* Makes IMAGE itself for a ".gi" image, exclusively: the library records the file's name in the
 * image and mounts it under that name only, so it cannot be written beside IMAGE and renamed. The
 * library opens it by path, as UTF-8. */
static int MakeInPlaceFile(Target* target, const char* image)
{
    int descriptor;
    if (!IsUtf8(image)) {
        fprintf(stderr, "qs_mkimage: %s: the library opens a \".gi\" image by its path, which must be UTF-8\n", image);
        return 0;
    }
    descriptor = open(image, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fprintf(stderr, "qs_mkimage: cannot create %s: %s\n", image, strerror(errno));
        return 0;
    }
    close(descriptor);
    target->hidden = Concat(image, "", "");
    target->openPath = Concat(image, "", "");
    target->inPlace = 1;
    RememberPartial(image);
    return 1;
}

/* Makes the unnamed file: 1 made, 0 not possible here (the caller falls back to a hidden file),
 * -1 failed with a message. */
static int MakeUnnamedFile(Target* target, const char* folder)
{
#ifdef O_TMPFILE
    char path[64];
    struct stat own, named;
    int descriptor = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        /* Kernels and file systems without unnamed files answer one of these. */
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return 0;
        fprintf(stderr, "qs_mkimage: cannot create a file in %s: %s\n", folder, strerror(errno));
        return -1;
    }
    /* The library opens it by path and the publication links it by path: without /proc neither
     * reaches it. */
    snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    if (fstat(descriptor, &own) != 0 || stat(path, &named) != 0 || own.st_dev != named.st_dev ||
        own.st_ino != named.st_ino) {
        close(descriptor);
        return 0;
    }
    target->descriptor = descriptor;
    target->openPath = Concat(path, "", "");
    return 1;
#else
    (void)target;
    (void)folder;
    return 0;
#endif
}

/* The media type of the ".gi" images the client makes (the value of media property 30). */
static const uint64_t kGiMediaType = 0x40;

static int HasGiExtension(const char* path)
{
    size_t length = strlen(path);
    return length >= 3 && path[length - 3] == '.' && (path[length - 2] | 0x20) == 'g' &&
           (path[length - 1] | 0x20) == 'i';
}

/* Brings a file (an open one when `descriptor` is not -1) or a folder to the disk: 0, or the
 * system's errno value. The written image reaches the disk before it takes IMAGE's name, and the
 * name change too. */
static int SyncFile(int descriptor, const char* path)
{
    int error = 0;
    int own = descriptor < 0;
    if (own)
        descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    while (fsync(descriptor) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (own)
        close(descriptor);
    return error;
}

/* An existing IMAGE that is not a regular file (a device node, a FIFO, a link, a socket) is
 * never replaced: a rename would put a regular file in its place. Looked at without opening it,
 * so that a FIFO cannot make the run wait. */
static int RefuseIrregular(const char* image)
{
    struct stat info;
    if (lstat(image, &info) != 0 || S_ISREG(info.st_mode))
        return 0;
    if (S_ISDIR(info.st_mode)) {
        fprintf(stderr, "qs_mkimage: cannot replace %s: %s\n", image, strerror(EISDIR));
        return 1;
    }
    fprintf(stderr, "qs_mkimage: %s is not a regular file (it is %s): it is never replaced\n", image,
            KindName(info.st_mode));
    return 1;
}

/* Gives the unnamed file a name. */
static int LinkUnnamed(const Target* target, const char* name)
{
    return linkat(AT_FDCWD, target->openPath, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

/* With -f the new image takes the permissions and, where the system allows it, the owner and
 * group of the file it replaces, rather than the umask's. 0 when the permissions cannot be given. */
static int TakeOverPermissions(const Target* target, const char* image)
{
    struct stat old;
    int changed;
    if (lstat(image, &old) != 0 || !S_ISREG(old.st_mode))
        return 1;
    /* The owner before the mode: a change of owner may clear mode bits. Another user's file keeps
     * at least its group where this user belongs to it. */
    if (target->descriptor >= 0) {
        if (fchown(target->descriptor, old.st_uid, old.st_gid) != 0 &&
            fchown(target->descriptor, (uid_t)-1, old.st_gid) != 0)
            errno = 0;
        changed = fchmod(target->descriptor, old.st_mode & 0777) == 0;
    } else {
        if (chown(target->hidden, old.st_uid, old.st_gid) != 0 && chown(target->hidden, (uid_t)-1, old.st_gid) != 0)
            errno = 0;
        changed = chmod(target->hidden, old.st_mode & 0777) == 0;
    }
    if (!changed)
        fprintf(stderr, "qs_mkimage: cannot give the new image the permissions of %s: %s\n", image, strerror(errno));
    return changed;
}

/* Syncs the written image with a progress line of its own: it can take seconds. */
static int SyncImage(const Target* target)
{
    int error;
    progressState.phase = kSyncPhase;
    progressState.lastPercent = 0;
    if (progressState.terminal) {
        fprintf(stderr, "\r%-10s", PhaseName(kSyncPhase));
        fflush(stderr);
    }
    error = SyncFile(target->descriptor, target->hidden);
    EndPhase(&progressState, error == 0);
    if (error != 0)
        fprintf(stderr, "qs_mkimage: cannot write the image: %s (its sync failed)\n", strerror(error));
    return error == 0;
}

static void BlockCancels(int block, sigset_t* saved)
{
    sigset_t cancels;
    sigemptyset(&cancels);
    sigaddset(&cancels, SIGINT);
    sigaddset(&cancels, SIGTERM);
    sigaddset(&cancels, SIGHUP);
    sigprocmask(block ? SIG_BLOCK : SIG_SETMASK, block ? &cancels : saved, block ? saved : NULL);
}

/* After the image took its name: a folder that cannot be synced fails the run. */
static int SyncFolder(const char* folder, const char* image)
{
    int error = SyncFile(-1, folder);
    if (error != 0)
        fprintf(stderr, "qs_mkimage: %s is written, but its folder cannot be synced: %s\n", image, strerror(error));
    return error == 0;
}

/*
 * The new image becomes IMAGE. With -f by rename, which replaces IMAGE in one step (an unnamed
 * file first takes a hidden name for it); without, by a link that fails when IMAGE appeared in
 * the meantime (file systems without links fall back to a checked rename). The image is synced
 * first; a signal that came before IMAGE changes cancels (SIGINT, SIGTERM and SIGHUP wait while
 * the name changes). 1 when published, 0 when failed, -1 when cancelled.
 */
static int PublishImage(Target* target, const char* image, const char* folder, int force)
{
    sigset_t saved;
    int published = 0;
    if (force && !TakeOverPermissions(target, image))
        return 0;
    if (!SyncImage(target))
        return 0;
    BlockCancels(1, &saved);
    if (interrupted) {
        BlockCancels(0, &saved);
        return -1;
    }
    if (target->inPlace) {
        /* IMAGE has its name already: it is published by being kept. */
        partialExists = 0;
        free(target->hidden);
        target->hidden = NULL;
        BlockCancels(0, &saved);
        return SyncFolder(folder, image);
    }
    if (target->descriptor >= 0) {
        unsigned counter;
        if (!force) {
            published = LinkUnnamed(target, image) == 0;
            if (!published)
                fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", image, strerror(errno));
            BlockCancels(0, &saved);
            return published && SyncFolder(folder, image);
        }
        for (counter = 0; counter < 1000; ++counter) {
            char* hidden = HiddenName(folder, image, counter);
            if (LinkUnnamed(target, hidden) == 0) {
                target->hidden = hidden;
                RememberPartial(hidden);
                break;
            }
            free(hidden);
            if (errno != EEXIST)
                break;
        }
        if (target->hidden == NULL) {
            fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", image, strerror(errno));
            BlockCancels(0, &saved);
            return 0;
        }
    }
    if (force) {
        if (RefuseIrregular(image)) {
        } else if (rename(target->hidden, image) != 0) {
            fprintf(stderr, "qs_mkimage: cannot replace %s: %s\n", image, strerror(errno));
        } else {
            published = 1;
        }
    } else if (link(target->hidden, image) == 0) {
        unlink(target->hidden);
        published = 1;
    } else {
        struct stat info;
        int error = errno;
        if (error == EEXIST || lstat(image, &info) == 0 || rename(target->hidden, image) != 0)
            fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", image, strerror(error == EEXIST ? EEXIST : errno));
        else
            published = 1;
    }
    if (published) {
        partialExists = 0;
        free(target->hidden);
        target->hidden = NULL;
    }
    BlockCancels(0, &saved);
    return published && SyncFolder(folder, image);
}

/*
 * After a failed write: whether the image's file system takes no more bytes now, and why. A write
 * at the image's end, taken back at once, asks the system itself; only its refusal for space,
 * quota or the file-size limit names a reason (0 for any other answer).
 */
static int WriteRefusal(const Target* target)
{
    static const char zeros[65536];
    struct stat info;
    off_t at;
    int reason = 0;
    int descriptor = target->descriptor;
    if (descriptor < 0)
        descriptor = open(target->hidden, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return 0;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (descriptor != target->descriptor)
            close(descriptor);
        return 0;
    }
    at = info.st_size;
    while ((size_t)(at - info.st_size) < sizeof zeros) {
        ssize_t written = pwrite(descriptor, zeros, sizeof zeros - (size_t)(at - info.st_size), at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            reason = errno;
        if (written <= 0)
            break;
        at += written;
    }
    /* A file that cannot be cut back goes with the failed run all the same. */
    if (at != info.st_size && ftruncate(descriptor, info.st_size) != 0)
        at = info.st_size;
    if (descriptor != target->descriptor)
        close(descriptor);
    return reason;
}

/* How a file the walk saw differs now, after a write that failed reading it or a verify that
 * found other bytes: its reason in `reason`, or 0 when it looks as it did. A file that holds no
 * blocks (those of /sys and /proc tell a size they do not give) is read to see how many it gives. */
static int SourceChange(const SourceFile* file, char* reason, size_t size)
{
    struct stat now;
    int descriptor;
    off_t got = 0;
    if (lstat(file->path, &now) != 0) {
        if (errno == ENOENT)
            snprintf(reason, size, "it vanished while the image was written");
        else
            snprintf(reason, size, "it cannot be looked at: %s", strerror(errno));
        return 1;
    }
    if (!S_ISREG(now.st_mode)) {
        snprintf(reason, size, "it became %s while the image was written", KindName(now.st_mode));
        return 1;
    }
    if (now.st_size < file->size) {
        snprintf(reason, size, "it shrank from %lld to %lld bytes while the image was written",
                 (long long)file->size, (long long)now.st_size);
        return 1;
    }
    if (now.st_mtim.tv_sec != file->modified.tv_sec || now.st_mtim.tv_nsec != file->modified.tv_nsec) {
        snprintf(reason, size, "it changed while the image was written");
        return 1;
    }
    if (faccessat(AT_FDCWD, file->path, R_OK, AT_EACCESS) != 0) {
        snprintf(reason, size, "it cannot be read: %s", strerror(errno));
        return 1;
    }
    if (file->blocks != 0 || file->size == 0)
        return 0;
    descriptor = open(file->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        snprintf(reason, size, "it cannot be read: %s", strerror(errno));
        return 1;
    }
    if (fstat(descriptor, &now) == 0 && S_ISREG(now.st_mode)) {
        char buffer[65536];
        ssize_t read_ = 1;
        while (got < file->size && read_ > 0) {
            read_ = read(descriptor, buffer, sizeof buffer);
            if (read_ < 0 && errno == EINTR)
                read_ = 1;
            else if (read_ > 0)
                got += read_;
        }
        if (read_ < 0) {
            snprintf(reason, size, "it cannot be read: %s", strerror(errno));
            close(descriptor);
            return 1;
        }
    }
    close(descriptor);
    if (got >= file->size)
        return 0;
    snprintf(reason, size, "it gives %lld of the %lld bytes its size tells", (long long)got, (long long)file->size);
    return 1;
}

/* Names each file of the image that differs from what the walk saw; the number named. */
static unsigned NameChangedSources(const Walk* walk)
{
    unsigned named = 0;
    size_t i;
    for (i = 0; i < walk->fileCount; ++i) {
        char reason[160];
        if (SourceChange(&walk->files[i], reason, sizeof reason)) {
            fprintf(stderr, "qs_mkimage: %s: %s\n", walk->files[i].path, reason);
            ++named;
        }
    }
    return named;
}

/* The ISO 9660 path table numbers folders in 16 bits, and a folder's record names its parent by
 * number: past 65,535 folders, one numbered higher can hold no folder. */
static int PastPathTable(const Walk* walk, int32_t status)
{
    if (status != QS_StorageError_InvalidOperation || walk->folders <= 65535)
        return 0;
    EndPhase(&progressState, 0);
    fprintf(stderr, "qs_mkimage: cannot write the image: %s holds %lu folders, and the ISO 9660 path table"
                    " numbers folders in 16 bits: a folder numbered past 65,535 can hold no folder (status %d)\n",
            walk->folder, walk->folders, (int)status);
    return 1;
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

/*
 * Deletes the volume's entry of an image file the walk met. The path is the one the walk met it by,
 * its names joined by '/' (a name may hold '\\'); the entry it finds must be that file as the walk
 * saw it, a file of its size, or nothing is deleted: the path never costs the user another entry.
 */
static int32_t LeaveOut(QS_Volume* volume, const ImageFile* image)
{
    uint32_t options = 0;
    uint16_t type = 0;
    uint64_t size = 0;
    QS_String entry = Utf8(image->volumePath);
    int32_t status = QS_Volume_GetEntryInfo(volume, &entry, &type, &size);
    /* A library that leaves the new image out itself has no entry for it. */
    if (status == QS_StorageError_FileNotFound)
        return 0;
    if (status != 0)
        return status;
    if (type != QS_EntryType_File || size != (uint64_t)image->size) {
        fprintf(stderr, "qs_mkimage: the volume's path %s names an entry other than the image file: nothing is"
                        " deleted\n", image->volumePath);
        return QS_StorageError_InvalidOperation;
    }
    status = QS_Volume_DeleteEntry(volume, &entry, &options);
    return status == QS_StorageError_FileNotFound ? 0 : status;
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
                fprintf(stderr, "qs_mkimage: unknown option %s\n", word);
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

    /* What can be checked before the library plans anything. */
    if (label != NULL && (label[0] == '\0' || !IsUtf8(label))) {
        fprintf(stderr, "qs_mkimage: the label %s: give the volume's name as UTF-8 text\n",
                label[0] == '\0' ? "is empty" : "is not UTF-8");
        return 1;
    }
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
        int error = ENOTDIR;
        if (stat(folder, &info) != 0)
            error = errno;
        fprintf(stderr, "qs_mkimage: %s is not a folder: %s\n", folder, strerror(error));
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
            fprintf(stderr, "qs_mkimage: cannot write into %s: %s\n", imageFolder, strerror(error));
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
            fprintf(stderr, "qs_mkimage: %s exists (use -f to replace it)\n", image);
            free(imageFolder);
            return 1;
        }
        if (HasGiExtension(image)) {
            fprintf(stderr, "qs_mkimage: %s exists: a \".gi\" image records its own file name, so it is written"
                            " under IMAGE's name and cannot replace a file there (remove it first)\n", image);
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
        fprintf(stderr, "qs_mkimage: %s is not a folder: %s\n", folder, strerror(errno));
        free(imageFolder);
        return 1;
    }
    if (label == NULL) {
        DefaultLabel(walk.root, folder, defaultLabel, sizeof defaultLabel);
        label = defaultLabel;
    }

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
            (resolved[length] == '\0' || resolved[length] == '/' || length == 1) && walk.images[1].volumePath == NULL)
            LeftOut(&walk, image, "it is the image being made");
        free(resolved);
    }
    if (walk.leftOut != 0)
        fprintf(stderr, "qs_mkimage: %u %s left out of the image\n", walk.leftOut,
                walk.leftOut == 1 ? "entry" : "entries");
    if (walk.changedNames != 0)
        fprintf(stderr, "qs_mkimage: %lu %s written changed (see the notes above)\n", walk.changedNames,
                walk.changedNames == 1 ? "name is" : "names are");
    if (walk.udfOnly != 0)
        fprintf(stderr, "qs_mkimage: %u %s in the UDF tree only\n", walk.udfOnly,
                walk.udfOnly == 1 ? "link is" : "links are");
    if (walk.unreadable != 0) {
        fprintf(stderr, "qs_mkimage: cannot add the folder: %u %s cannot be read\n", walk.unreadable,
                walk.unreadable == 1 ? "entry" : "entries");
        result = 1;
        goto remove_partial;
    }
    if (interrupted) {
        result = Fail("interrupted", QS_StorageError_CancelledByUser);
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
        if (lstat(image, &info) == 0 && S_ISREG(info.st_mode)) {
            target.hidden = Concat(image, "", "");
            RememberPartial(image);
        }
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
        if (walk.images[i].volumePath != NULL) {
            status = LeaveOut(&volume, &walk.images[i]);
            if (status != 0) {
                result = Fail("cannot leave the image out of itself", status);
                goto close_volume;
            }
        }
    }
    flushFlags = verify ? QS_Flush_Verify : 0;
    status = QS_Volume_Flush(&volume, OnProgress, &progressState, &closeMode, &flushFlags);
    if (status == 0 && interrupted)
        status = QS_StorageError_CancelledByUser;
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
    if (writeStatus != 0) {
        int reason = WriteRefusal(&target);
        if (reason != 0) {
            EndPhase(&progressState, 0);
            fprintf(stderr, "qs_mkimage: cannot write the image: %s (%s, status %d)\n", strerror(reason),
                    StatusText(writeStatus), (int)writeStatus);
        } else if (!PastPathTable(&walk, writeStatus)) {
            /* The library names no file: the client's own look at the source tells what changed. */
            EndPhase(&progressState, 0);
            if (writeStatus == QS_StorageError_ReadWriteError || writeStatus == QS_StorageError_CompareError)
                NameChangedSources(&walk);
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
remove_partial:
    if (result != 0 && target.hidden != NULL) {
        /* Whatever was written is no usable image; IMAGE itself was never touched. */
        partialExists = 0;
        if (unlink(target.hidden) != 0 && errno != ENOENT)
            fprintf(stderr, "qs_mkimage: cannot remove the partial image %s: %s\n", target.hidden,
                    strerror(errno));
    }
    if (result == 0)
        printf("%s: %s\n", image, udf ? "ISO 9660 + UDF" : "ISO 9660 + Joliet");
    if (target.descriptor >= 0)
        close(target.descriptor);
    free(target.openPath);
    free(target.hidden);
    for (size_t file = 0; file < walk.fileCount; ++file)
        free(walk.files[file].path);
    free(walk.files);
    free(walk.root);
    free(walk.images[0].volumePath);
    free(walk.images[1].volumePath);
    free(imageFolder);
    return result;
}
