/* qs_mkimage: the new image's file while it is made, its sync, and its publication as IMAGE. */
#define _GNU_SOURCE /* O_TMPFILE and AT_EMPTY_PATH beside POSIX 2008 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "qs_mkimage.h"

/* The folder part of a path ("." for a bare name). */
char* FolderOf(const char* path)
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

void RememberPartial(const char* path)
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
int MakeHiddenFile(Target* target, const char* folder, const char* image)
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
    fprintf(stderr, "qs_mkimage: cannot create a file in %s: %s\n", Shown(folder), strerror(errno));
    return 0;
}

/* Makes IMAGE itself for a ".gi" image, exclusively: the library records the file's name in the
 * image and mounts it under that name only, so it cannot be written beside IMAGE and renamed. The
 * library opens it by path, as UTF-8. */
int MakeInPlaceFile(Target* target, const char* image)
{
    int descriptor;
    if (!IsUtf8(image)) {
        fprintf(stderr, "qs_mkimage: %s: the library opens a \".gi\" image by its path, which must be UTF-8\n", Shown(image));
        return 0;
    }
    descriptor = open(image, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fprintf(stderr, "qs_mkimage: cannot create %s: %s\n", Shown(image), strerror(errno));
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
int MakeUnnamedFile(Target* target, const char* folder)
{
#ifdef O_TMPFILE
    char path[64];
    struct stat own, named;
    int descriptor = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        /* Kernels and file systems without unnamed files answer one of these. */
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return 0;
        fprintf(stderr, "qs_mkimage: cannot create a file in %s: %s\n", Shown(folder), strerror(errno));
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

int HasGiExtension(const char* path)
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
    int own = descriptor < 0 && path != NULL;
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
int RefuseIrregular(const char* image)
{
    struct stat info;
    if (lstat(image, &info) != 0 || S_ISREG(info.st_mode))
        return 0;
    if (S_ISDIR(info.st_mode)) {
        fprintf(stderr, "qs_mkimage: cannot replace %s: %s\n", Shown(image), strerror(EISDIR));
        return 1;
    }
    fprintf(stderr, "qs_mkimage: %s is not a regular file (it is %s): it is never replaced\n", Shown(image),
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
        fprintf(stderr, "qs_mkimage: cannot give the new image the permissions of %s: %s\n", Shown(image), strerror(errno));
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
    /* A signal during the sync cancels the run: the line keeps the percent it had. */
    EndPhase(&progressState, error == 0 && !interrupted);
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

/* IMAGE's folder, opened before the image takes its name so that the name change can be synced:
 * a link to a folder is that folder, as for every other use of the path. -1 with a message. */
static int OpenFolder(const char* folder, const char* image)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        fprintf(stderr, "qs_mkimage: cannot write %s: its folder cannot be opened to sync it: %s\n", Shown(image),
                strerror(errno));
    return descriptor;
}


/* How IMAGE took the new image's name, for taking it back when the name change cannot be synced. */
enum { kLinked, kExchanged, kRenamed };

/* Swaps the hidden file and IMAGE in one step (IMAGE then names the new image, the hidden name
 * the old one); 0 where the file system cannot. */
static int ExchangeNames(const char* hidden, const char* image)
{
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, hidden, AT_FDCWD, image, RENAME_EXCHANGE) == 0;
#else
    (void)hidden;
    (void)image;
    errno = EINVAL;
    return 0;
#endif
}

/*
 * The new image becomes IMAGE. With -f by exchanging the names of the new image (an unnamed file
 * first takes a hidden name for it) and IMAGE, which replaces IMAGE in one step and keeps the old
 * image under the hidden name until the change is synced (a plain rename where the file system
 * cannot exchange names); without, by a link that fails when IMAGE appeared in the meantime (file
 * systems without links fall back to a checked rename). The image is synced first; a signal that
 * came before IMAGE changes cancels (SIGINT, SIGTERM and SIGHUP wait while the name changes). A
 * name change that cannot be synced is taken back where it can be: IMAGE is then the old image,
 * or nothing. 1 when published, 0 when failed, -1 when cancelled.
 */
int PublishImage(Target* target, const char* image, const char* folder, int force)
{
    sigset_t saved;
    int published = 0, how = kLinked, folderDescriptor, error;
    if (force && !TakeOverPermissions(target, image))
        return 0;
    if (target->inPlace && target->hidden == NULL) {
        fprintf(stderr, "qs_mkimage: cannot write %s: the library made no file there\n", Shown(image));
        return 0;
    }
    if (!SyncImage(target))
        return 0;
    folderDescriptor = OpenFolder(folder, image);
    if (folderDescriptor < 0)
        return 0;
    BlockCancels(1, &saved);
    if (interrupted) {
        BlockCancels(0, &saved);
        close(folderDescriptor);
        return -1;
    }
    if (target->inPlace) {
        /* IMAGE has its name already: it is published by being kept. */
        published = 1;
    } else if (target->descriptor >= 0 && !force) {
        published = LinkUnnamed(target, image) == 0;
        if (!published)
            fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", Shown(image), strerror(errno));
    } else {
        if (target->descriptor >= 0) {
            unsigned counter;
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
            if (target->hidden == NULL)
                fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", Shown(image), strerror(errno));
        }
        if (target->hidden == NULL) {
        } else if (force) {
            if (RefuseIrregular(image)) {
            } else if (ExchangeNames(target->hidden, image)) {
                published = 1, how = kExchanged;
            } else if (rename(target->hidden, image) != 0) {
                fprintf(stderr, "qs_mkimage: cannot replace %s: %s\n", Shown(image), strerror(errno));
            } else {
                published = 1, how = kRenamed;
            }
        } else if (link(target->hidden, image) == 0) {
            unlink(target->hidden);
            published = 1;
        } else {
            struct stat info;
            error = errno;
            if (error == EEXIST || lstat(image, &info) == 0 || rename(target->hidden, image) != 0)
                fprintf(stderr, "qs_mkimage: cannot write %s: %s\n", Shown(image),
                        strerror(error == EEXIST ? EEXIST : errno));
            else
                published = 1; /* nothing was at IMAGE: taken back as a link is */
        }
    }
    if (!published) {
        BlockCancels(0, &saved);
        close(folderDescriptor);
        return 0;
    }
    /* Exchanged names leave the old image under the hidden name until the change is synced; any
     * other way left no hidden name, and the run's removal of a partial image must find none. */
    if (how != kExchanged) {
        partialExists = 0;
        free(target->hidden);
        target->hidden = NULL;
    }
    error = SyncFile(folderDescriptor, NULL);
    if (error == 0) {
        if (how == kExchanged) {
            /* The old image goes, and its name with it. */
            partialExists = 0;
            unlink(target->hidden);
            free(target->hidden);
            target->hidden = NULL;
            SyncFile(folderDescriptor, NULL);
        }
        BlockCancels(0, &saved);
        close(folderDescriptor);
        return 1;
    }
    if (how == kExchanged && ExchangeNames(target->hidden, image)) {
        /* IMAGE is the old image again; the hidden name, the new one, goes with the failed run. */
        fprintf(stderr, "qs_mkimage: cannot write %s: its folder cannot be synced: %s\n", Shown(image),
                strerror(error));
    } else if (how == kRenamed || how == kExchanged) {
        fprintf(stderr, "qs_mkimage: %s is written, but its folder cannot be synced: %s\n", Shown(image),
                strerror(error));
    } else {
        /* Nothing was at IMAGE: the new name goes again. */
        unlink(image);
        fprintf(stderr, "qs_mkimage: cannot write %s: its folder cannot be synced: %s\n", Shown(image),
                strerror(error));
    }
    BlockCancels(0, &saved);
    close(folderDescriptor);
    return 0;
}

/* The image's own descriptor for a reservation: the unnamed file's, else the named file opened
 * (the caller closes it when it differs); -1 when there is none. */
static int ImageDescriptor(const Target* target)
{
    if (target->descriptor >= 0)
        return target->descriptor;
    if (target->hidden == NULL)
        return -1;
    return open(target->hidden, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

/*
 * Takes the disk space of the planned image before the library writes it, so that a file system
 * that cannot hold it says so in the call that asks for the space, with the system's reason: a
 * full disk (ENOSPC), a quota (EDQUOT), the file-size limit or the file system's largest file
 * (EFBIG). The planned size is the prepared volume's used blocks, which is the size of the image
 * the flush writes. The space is taken beyond the file's end (its size stays 0): the library's
 * writes then fill it, and what they leave unused is given back (TrimReservation). 0 when the
 * space is taken or cannot be taken this way (a file system without fallocate: the write then
 * tells, see WriteRefusal), else the reason.
 */
int ReserveImage(const Target* target, uint64_t bytes)
{
    struct rlimit limit;
    int descriptor, reason = 0;
    if (bytes == 0 || bytes > (uint64_t)INT64_MAX)
        return 0;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > (uint64_t)limit.rlim_cur)
        return EFBIG;
    descriptor = ImageDescriptor(target);
    if (descriptor < 0)
        return 0;
    while (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, (off_t)bytes) != 0) {
        struct stat info;
        if (errno == EINTR && !interrupted)
            continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
            reason = errno;
        /* What a refused reservation took in part is given back. */
        if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(descriptor, info.st_size) != 0)
            errno = 0;
        break;
    }
    if (descriptor != target->descriptor)
        close(descriptor);
    return reason;
}

/* Gives back the reserved space that the written image does not fill. */
void TrimReservation(const Target* target)
{
    struct stat info;
    int descriptor = ImageDescriptor(target);
    if (descriptor < 0)
        return;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(descriptor, info.st_size) != 0)
        errno = 0;
    if (descriptor != target->descriptor)
        close(descriptor);
}

/* Lets go of a failed image at once, so that its space is free while the run still looks at its
 * sources: the unnamed file is closed, the named one removed. */
void DropImage(Target* target)
{
    if (target->descriptor >= 0) {
        close(target->descriptor);
        target->descriptor = -1;
    }
    if (target->hidden != NULL) {
        partialExists = 0;
        if (unlink(target->hidden) != 0 && errno != ENOENT)
            fprintf(stderr, "qs_mkimage: cannot remove the partial image %s: %s\n", Shown(target->hidden),
                    strerror(errno));
        free(target->hidden);
        target->hidden = NULL;
    }
}

/* The bytes the file system of an open file still gives an unprivileged writer, or UINT64_MAX. */
static uint64_t FreeBytes(int descriptor)
{
    struct statvfs facts;
    if (fstatvfs(descriptor, &facts) != 0 || facts.f_frsize == 0)
        return UINT64_MAX;
    return (uint64_t)facts.f_bavail * facts.f_frsize;
}

/*
 * After a failed write that no reservation forestalled (a file system without fallocate, a
 * file-size limit met by the library's own records): whether the image's file system takes no
 * more bytes now, and why. A write at the image's end, taken back at once, asks the system
 * itself; only its refusal for space, quota or the file-size limit names a reason. A file system
 * that takes that write all the same but has next to nothing left (ext2 gives back blocks it held
 * for the failed file, and keeps some for the superuser) is full as well, and so is one whose free
 * space with what the image holds is less than the planned image (`plannedBytes`, 0 when not
 * known): the library cuts a failed new image back, which gives its blocks back before this looks.
 * 0 for any other answer.
 */
int WriteRefusal(const Target* target, uint64_t plannedBytes)
{
    static const uint64_t kNearlyFull = 4u << 20;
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
    if (reason == 0) {
        const uint64_t free = FreeBytes(descriptor);
        if (free < kNearlyFull || (free != UINT64_MAX && plannedBytes > free + (uint64_t)info.st_size))
            reason = ENOSPC;
    }
    if (descriptor != target->descriptor)
        close(descriptor);
    return reason;
}
