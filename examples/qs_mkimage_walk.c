/* qs_mkimage: text helpers, the walk over FOLDER before the add, and the look at its files after a
 * failed write. */
#define _GNU_SOURCE /* O_TMPFILE and AT_EMPTY_PATH beside POSIX 2008 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "qs_mkimage.h"

/* The length of the well-formed UTF-8 character at `at` (RFC 3629: no overlong form, no
 * surrogate, nothing past U+10FFFF), its code point in `point`; 0 when none begins there. A
 * terminating NUL is no continuation byte: the decoding stops at it. */
size_t DecodeUtf8(const unsigned char* at, unsigned* point)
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
int IsUtf8(const char* text)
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
 * `text` as the client prints it: a control character (U+0000-U+001F, U+007F-U+009F) and every
 * byte that is not part of a UTF-8 character are escaped, as \n, \r and \t or as \xHH for each of
 * their bytes, so that a name stays on its line and cannot drive the terminal. Other text, a
 * backslash included, is shown as it is. The result lives until four more calls were made.
 */
const char* Shown(const char* text)
{
    static char* slots[4];
    static unsigned next;
    const unsigned char* at = (const unsigned char*)text;
    int error = errno; /* the callers' strerror(errno) may be taken after this call */
    char* shown = malloc(strlen(text) * 8 + 1);
    char* out = shown;
    if (shown == NULL) {
        fprintf(stderr, "qs_mkimage: out of memory\n");
        exit(1);
    }
    while (*at != 0) {
        unsigned point;
        size_t length = DecodeUtf8(at, &point), i;
        if (length != 0 && point >= 0x20 && (point < 0x7F || point > 0x9F)) {
            memcpy(out, at, length);
            out += length;
        } else if (length != 0 && (point == '\n' || point == '\r' || point == '\t')) {
            *out++ = '\\';
            *out++ = point == '\n' ? 'n' : point == '\r' ? 'r' : 't';
        } else {
            if (length == 0)
                length = 1;
            for (i = 0; i < length; ++i)
                out += sprintf(out, "\\x%02x", at[i]);
        }
        at += length;
    }
    *out = '\0';
    free(slots[next]);
    slots[next] = shown;
    next = (next + 1) % 4;
    errno = error;
    return shown;
}

/* Three texts joined into a new one (the walk's paths, the volume paths of the image files). */
char* Concat(const char* a, const char* b, const char* c)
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

void WalkFolder(Walk* walk, const char* path);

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
                        " written as U+FFFD\n", Shown(path));
    if (units > limit)
        fprintf(stderr, "qs_mkimage: note: %s: the name has %zu UTF-16 units and the %s tree keeps %zu: it is"
                        " shortened, extension kept (numbered if the short form is taken)\n",
                Shown(path), units, walk->udf ? "UDF" : "Joliet", limit);
    if (malformed || units > limit)
        ++walk->changedNames;
}

/* What a file that is no regular file is, as the messages name it. */
const char* KindName(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISLNK(mode)  ? "a symbolic link"
                            : "no file the image can hold";
}

/*
 * Whether the file system of `path` (on `device`) makes its files up when they are read: their
 * size tells nothing of what a read gives (0 for a file of /proc that gives bytes, 4096 for one of
 * /sys that gives fewer). Looked up once for each device the walk meets in a row.
 */
static int UntrustedSizes(Walk* walk, const char* path, dev_t device)
{
    static const unsigned long kinds[] = {
        0x9fa0,     /* proc */
        0x62656572, /* sysfs */
        0x64626720, /* debugfs */
        0x74726163, /* tracefs */
        0x73636673, /* securityfs */
        0x62656570, /* configfs */
        0x27e0eb,   /* cgroup */
        0x63677270, /* cgroup2 */
        0x6165676c, /* pstore */
    };
    struct statfs info;
    size_t i;
    if (walk->lastDeviceKnown && walk->lastDevice == device)
        return walk->lastDevicePseudo;
    walk->lastDeviceKnown = 1;
    walk->lastDevice = device;
    walk->lastDevicePseudo = 0;
    if (statfs(path, &info) == 0) {
        for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
            walk->lastDevicePseudo |= (unsigned long)info.f_type == kinds[i];
    }
    return walk->lastDevicePseudo;
}

/* A regular file the image holds, as the walk saw it. The library writes a file at the size the
 * walk saw: one of size 0 whose file system makes its bytes up when read is written empty. */
static void RememberFile(Walk* walk, const char* path, const struct stat* info)
{
    SourceFile* file;
    int untrusted = UntrustedSizes(walk, path, info->st_dev);
    if (untrusted && info->st_size == 0) {
        fprintf(stderr, "qs_mkimage: warning: %s is written empty: its size is 0, and its file system (as those of"
                        " /proc and /sys) makes its bytes only when it is read\n", Shown(path));
        ++walk->writtenEmpty;
    }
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
    file->modified = info->st_mtim;
    file->untrustedSize = untrusted;
}

static void CannotRead(Walk* walk, const char* path, int error)
{
    fprintf(stderr, "qs_mkimage: cannot read %s: %s\n", Shown(path), strerror(error));
    ++walk->unreadable;
}

void LeftOut(Walk* walk, const char* path, const char* reason)
{
    fprintf(stderr, "qs_mkimage: warning: %s left out: %s\n", Shown(path), reason);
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
            fprintf(stderr, "qs_mkimage: warning: %s is a link in the UDF tree only: %s\n", Shown(path), reason);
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
            /* Each of its names (hard links) is left out: each would hold the image's bytes. */
            const char* relative = path + strlen(walk->folder);
            char** grown = realloc(image->volumePaths, (image->pathCount + 1) * sizeof *grown);
            if (grown == NULL) {
                fprintf(stderr, "qs_mkimage: out of memory\n");
                exit(1);
            }
            LeftOut(walk, image->shownAs != NULL ? image->shownAs : path, image->what);
            image->volumePaths = grown;
            image->volumePaths[image->pathCount++] = Concat(relative[0] == '/' ? "" : "/", relative, "");
            image->size = info->st_size;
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
        ++walk->level;
        if (walk->level > walk->depth)
            walk->depth = walk->level;
        WalkFolder(walk, path);
        --walk->level;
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
void WalkFolder(Walk* walk, const char* path)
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
    {
        unsigned long subfolders = 0;
        for (i = 0; i < count; ++i)
            if (entries[i].error == 0 && S_ISDIR(entries[i].info.st_mode))
                ++subfolders;
        if (subfolders > walk->widest) {
            char* widest = strdup(path);
            if (widest == NULL) {
                fprintf(stderr, "qs_mkimage: out of memory\n");
                exit(1);
            }
            free(walk->widestFolder);
            walk->widestFolder = widest;
            walk->widest = subfolders;
        }
    }
    for (i = 0; i < count; ++i) {
        if (!interrupted)
            CheckEntry(walk, &entries[i]);
        free(entries[i].path);
    }
    free(entries);
}

/*
 * How a file the walk saw differs now, after a write that failed reading it or a verify that
 * found other bytes: its reason in `reason`, or 0 when it looks as it did (also when a signal
 * cut the look short). Every file is looked at; only a file whose size tells nothing (one of
 * /sys or /proc, see UntrustedSizes) is read, to see how many bytes it gives, up to its size or
 * kReadBackLimit, whichever is less: a sparse file's size is its size, and /proc/kcore's tells
 * the address space.
 */
enum { kReadBackLimit = 16 << 20 };

static int SourceChange(const SourceFile* file, char* reason, size_t size)
{
    struct stat now;
    int descriptor;
    off_t got = 0, wanted;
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
    if (!file->untrustedSize || file->size == 0)
        return 0;
    wanted = file->size < kReadBackLimit ? file->size : kReadBackLimit;
    descriptor = open(file->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        snprintf(reason, size, "it cannot be read: %s", strerror(errno));
        return 1;
    }
    if (fstat(descriptor, &now) == 0 && S_ISREG(now.st_mode)) {
        char buffer[65536];
        ssize_t read_ = 1;
        while (got < wanted && read_ > 0 && !interrupted) {
            read_ = read(descriptor, buffer, sizeof buffer);
            if (read_ < 0 && errno == EINTR)
                read_ = 1;
            else if (read_ > 0)
                got += read_;
        }
        if (interrupted) {
            close(descriptor);
            return 0;
        }
        if (read_ < 0) {
            snprintf(reason, size, "it cannot be read: %s", strerror(errno));
            close(descriptor);
            return 1;
        }
    }
    close(descriptor);
    if (got >= wanted)
        return 0;
    snprintf(reason, size, "it gives %lld of the %lld bytes its size tells", (long long)got, (long long)file->size);
    return 1;
}

/* Names each file of the image that differs from what the walk saw; the number named. A signal
 * ends the look, as it cancels every other step. */
unsigned NameChangedSources(const Walk* walk)
{
    unsigned named = 0;
    size_t i;
    for (i = 0; i < walk->fileCount && !interrupted; ++i) {
        char reason[160];
        if (SourceChange(&walk->files[i], reason, sizeof reason)) {
            fprintf(stderr, "qs_mkimage: %s: %s\n", Shown(walk->files[i].path), reason);
            ++named;
        }
    }
    return named;
}

/* A refusal of the plan (-97037) that the walk can explain by a limit of the trees. A UDF file
 * entry counts its links in 16 bits: its identifier in its parent and one for each folder inside,
 * so a folder holds at most 65,534 folders. The ISO 9660 path table numbers folders in 16 bits, and
 * a folder's record names its parent by number: past 65,535 folders, one numbered higher can hold
 * no folder. */
int PastFolderLimits(const Walk* walk, int32_t status)
{
    if (status != QS_StorageError_InvalidOperation)
        return 0;
    if (walk->udf && walk->widest >= 65535) {
        EndPhase(&progressState, 0);
        fprintf(stderr, "qs_mkimage: cannot write the image: %s holds %lu folders, and a UDF folder counts its"
                        " links in 16 bits: a folder holds at most 65,534 folders (status %d)\n",
                Shown(walk->widestFolder), walk->widest, (int)status);
        return 1;
    }
    if (walk->folders <= 65535)
        return 0;
    EndPhase(&progressState, 0);
    fprintf(stderr, "qs_mkimage: cannot write the image: %s holds %lu folders, and the ISO 9660 path table"
                    " numbers folders in 16 bits: a folder numbered past 65,535 can hold no folder (status %d)\n",
            Shown(walk->folder), walk->folders, (int)status);
    return 1;
}
