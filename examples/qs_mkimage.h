/*
 * The parts of the sample client qs_mkimage, shared between its files: the cancelling signals, the
 * progress lines, text helpers, the walk over FOLDER and the new image's file until it takes
 * IMAGE's name.
 */
#ifndef QS_MKIMAGE_H
#define QS_MKIMAGE_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "qs_storage.h"

/* The number of the first SIGINT, SIGTERM or SIGHUP received; 0 before any. */
extern volatile sig_atomic_t interrupted;

/* The named file of the new image while it exists, for the second signal (see OnInterrupt). */
extern char partialImage[4096];
extern volatile sig_atomic_t partialExists;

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

extern Progress progressState;

/* The client's own last phase: the image's sync before it takes IMAGE's name. */
enum { kSyncPhase = 100 };

void EndPhase(Progress* progress, int complete);
int32_t OnProgress(uint32_t* event, uint32_t percent, void* record, void* context);
const char* StatusText(int32_t status);
const char* PhaseName(int phase);

size_t DecodeUtf8(const unsigned char* at, unsigned* point);
int IsUtf8(const char* text);
const char* Shown(const char* text);
char* Concat(const char* a, const char* b, const char* c);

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
    char** volumePaths;  /* its entries in the volume, one per name the walk met ('/' between names) */
    size_t pathCount;
    off_t size;          /* its size when the walk met it */
} ImageFile;

typedef struct SourceFile
{
    char* path;
    off_t size;
    struct timespec modified;
    int untrustedSize; /* a file of /proc, /sys and their kind, whose size tells nothing of its bytes */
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
    unsigned writtenEmpty; /* files of size 0 that give bytes when read */
    unsigned level;        /* the level of the folder being walked below FOLDER (0: FOLDER) */
    unsigned depth;        /* the deepest folder's level below FOLDER */
    dev_t lastDevice;      /* the device whose kind of file system was looked up last, and that kind */
    int lastDevicePseudo, lastDeviceKnown;
    ImageFile images[2];
    unsigned long folders; /* FOLDER and every folder below it */
    unsigned long widest;  /* the most folders one folder holds, and that folder's path */
    char* widestFolder;
    unsigned long changedNames;
    /* The regular files the image holds: after a failed write the client looks at them again. */
    SourceFile* files;
    size_t fileCount, fileCapacity;
} Walk;

void WalkFolder(Walk* walk, const char* path);
void LeftOut(Walk* walk, const char* path, const char* reason);
const char* KindName(mode_t mode);
unsigned NameChangedSources(const Walk* walk);
int PastFolderLimits(const Walk* walk, int32_t status);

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

/* The media type of the ".gi" images the client makes (the value of media property 30). */
enum { kGiMediaType = 0x40 };

char* FolderOf(const char* path);
void RememberPartial(const char* path);
int MakeHiddenFile(Target* target, const char* folder, const char* image);
int MakeInPlaceFile(Target* target, const char* image);
int MakeUnnamedFile(Target* target, const char* folder);
int HasGiExtension(const char* path);
int RefuseIrregular(const char* image);
int PublishImage(Target* target, const char* image, const char* folder, int force);
int WriteRefusal(const Target* target, uint64_t plannedBytes);
int ReserveImage(const Target* target, uint64_t bytes);
void TrimReservation(const Target* target);
void DropImage(Target* target);

#endif
