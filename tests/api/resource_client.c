/*
 * A long-running C client of the shared library, loaded with dlopen: it gets every resource back.
 *
 * Each path through the C interface (images created as ISO 9660 + Joliet, UDF 2.01 and the UDF
 * bridge, a flush that fails, a flush that is cancelled, an existing image mounted and read, raw
 * access to an image, a disc copy from image to image) runs a few times to fill the caches a
 * process keeps, then 50 times; after them the open descriptors and the resident memory are back where
 * they were, and the library's temporary folder $TMPDIR/qs_storage-<uid> holds nothing but the
 * process's own private folder.
 *
 * The temporary folder is also cleaned up across processes: a process that ends without shutting
 * the library down leaves its private folder, which the next start-up removes, while the folder of
 * a process that still runs stays; a process that exits normally leaves nothing.
 *
 * Every library process is a child with TMPDIR pointing into a scratch folder of its own.
 * Prints "N passed, N failed".
 */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "DlopenClient.h"
#include "qs_storage.h"
#include "support/AllocatorUsage.h"
#include "support/ResourceUsage.h"

/* The first runs of a path fill what the process keeps (the engine's device list, the log
 * settings); the count starts after them, and the memory may settle a little higher over the
 * first half of the runs. A leak grows with every run: over the second half the memory stays
 * within a small allowance.
 *
 * The memory is judged by what the allocator has handed out and not got back: every allocation of
 * the library goes through it. The resident memory alone misjudges the runs of jobs: where a run's
 * blocks land in the memory the allocator holds free (in which arena, at which place of it) follows
 * how the job's threads and their frees interleave, which a loaded machine changes at any run, and a
 * copy whose buffers land in free pages not touched before raises the resident memory by up to
 * 1.7 MiB, once, with the bytes in use level (seen with eight arenas and with one). So the resident
 * memory may rise by what the allocator holds free, and beyond that only by the same small
 * allowance, for memory taken around the allocator. */
enum {
    kWarmUpRuns = 3,
    kRounds = 50,
#ifdef QS_SANITIZED
    /* The sanitizers' allocator keeps freed blocks in quarantine, so memory says nothing there:
     * the sanitizer tree checks descriptors, threads and files, the Release tree memory too. */
    kMemoryAllowanceKiB = 1 << 30,
    kSecondHalfAllowanceKiB = 1 << 30,
#else
    kMemoryAllowanceKiB = 4096,
    kSecondHalfAllowanceKiB = 512,
#endif
    /* How long a job's queue thread may take to end after its job returns, on a loaded machine. */
    kThreadEndSeconds = 60,
    kCancelled = -97120
};

static struct
{
    OpenDeviceFn openDevice;
    CloseDeviceFn closeDevice;
    OpenVolumeFn openVolume;
    CreateFn create;
    MountFn mount;
    FlushFn flush;
    CloseVolumeFn closeVolume;
    AddHostFn addHost;
    OpenFileFn openFile;
    ReadFn read;
    CloseFileFn closeFile;
    OpenRawFn openRaw;
    CloseRawFn closeRaw;
    ReadSectorsFn readSectors;
    CopyFn copy;
} api;

static int LoadLibrary(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 0;
    }
    api.openDevice = (OpenDeviceFn)Find(library, "QS_OpenStorageDevice");
    api.closeDevice = (CloseDeviceFn)Find(library, "QS_StorageDevice_Close");
    api.openVolume = (OpenVolumeFn)Find(library, "QS_StorageDevice_OpenVolume");
    api.create = (CreateFn)Find(library, "QS_Volume_Create");
    api.mount = (MountFn)Find(library, "QS_Volume_Mount");
    api.flush = (FlushFn)Find(library, "QS_Volume_Flush");
    api.closeVolume = (CloseVolumeFn)Find(library, "QS_Volume_Close");
    api.addHost = (AddHostFn)Find(library, "QS_Volume_CreateEntryFromHD");
    api.openFile = (OpenFileFn)Find(library, "QS_Volume_OpenFile");
    api.read = (ReadFn)Find(library, "QS_File_Read");
    api.closeFile = (CloseFileFn)Find(library, "QS_File_Close");
    api.openRaw = (OpenRawFn)Find(library, "QS_StorageDevice_OpenRawAccess");
    api.closeRaw = (CloseRawFn)Find(library, "QS_StorageDevice_CloseRawAccess");
    api.readSectors = (ReadSectorsFn)Find(library, "QS_StorageDevice_Read");
    api.copy = (CopyFn)Find(library, "QS_StorageDevice_Copy");
    return api.openDevice && api.closeDevice && api.openVolume && api.create && api.mount && api.flush &&
           api.closeVolume && api.addHost && api.openFile && api.read && api.closeFile && api.openRaw &&
           api.closeRaw && api.readSectors && api.copy;
}

static int WriteHostFile(const char* path, size_t size, unsigned seed)
{
    size_t at;
    FILE* out = fopen(path, "wb");
    if (out == NULL)
        return 0;
    for (at = 0; at < size; ++at)
        fputc((int)((at * 131 + seed) & 0xFF), out);
    return fclose(out) == 0;
}

static int RemoveOne(const char* path, const struct stat* info, int kind, struct FTW* walk)
{
    (void)info;
    (void)kind;
    (void)walk;
    remove(path);
    return 0;
}

static void RemoveTree(const char* path)
{
    nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

/* ---- the paths through the C interface ------------------------------------------------------ */

static char scratch[1024]; /* the run's scratch folder */
static char tree[4096];    /* a host tree: two files, one of them in a subfolder */
static char image[4096];   /* an image of the tree, made once, that the reading paths open */

/* Cancels as soon as the volume's sectors are being written (phase 4). */
static int32_t Cancel(uint32_t* event, uint32_t percent, void* record, void* context)
{
    const QS_VolumeProgress* progress = (const QS_VolumeProgress*)record;
    (void)event;
    (void)percent;
    (void)context;
    return progress != NULL && progress->size == sizeof *progress && progress->phase == 4 ? kCancelled : 0;
}

/* A new image of `host` in the file systems: each step's status into `status` (0 all well). */
static int32_t BuildImage(const char* path, const char* host, uint32_t fileSystems, QS_ProgressCallback progress,
                          const char* removeBeforeFlush)
{
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_String imagePath = Text(path);
    QS_String label = Text("RESOURCES");
    QS_String root = Text("/");
    QS_String hostPath = Text(host);
    uint32_t found = 0;
    uint32_t access = QS_VolumeAccess_Mode2;
    uint32_t flags = 0;
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    int32_t status;
    memset(&device, 0, sizeof device);
    unlink(path);
    status = api.openDevice(0, &device, &imagePath);
    if (status != 0)
        return status;
    status = api.openVolume(&device, &found, NULL, NULL, &volume);
    if (status == 0)
        status = api.create(&volume, &fileSystems, &label, &access, NULL, NULL);
    if (status == 0)
        status = api.addHost(&volume, &root, &hostPath, &flags);
    if (status == 0) {
        if (removeBeforeFlush != NULL)
            unlink(removeBeforeFlush);
        status = api.flush(&volume, progress, NULL, &closeMode, &flushFlags);
    }
    if (volume.handle != 0)
        api.closeVolume(&volume);
    api.closeDevice(&device);
    return status;
}

static int CreateImage(uint32_t fileSystems)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/new.iso", scratch);
    return BuildImage(path, tree, fileSystems, NULL, NULL) == 0 && unlink(path) == 0;
}

static int CreateJoliet(void) { return CreateImage(0x22); }
static int CreateUdf201(void) { return CreateImage(0x8000); }
static int CreateBridge(void) { return CreateImage(0x402); }

/* A host file that goes between the add and the flush: the flush fails. */
static int FlushFailure(void)
{
    char host[4200];
    char gone[4300];
    char path[4200];
    int32_t status;
    snprintf(host, sizeof host, "%s/failing", scratch);
    snprintf(gone, sizeof gone, "%s/gone.bin", host);
    snprintf(path, sizeof path, "%s/failed.iso", scratch);
    mkdir(host, 0755);
    if (!WriteHostFile(gone, 70000, 3))
        return 0;
    status = BuildImage(path, host, 0x22, NULL, gone);
    unlink(path);
    rmdir(host);
    return status != 0;
}

static int Cancelled(void)
{
    char path[4200];
    int32_t status;
    snprintf(path, sizeof path, "%s/cancelled.iso", scratch);
    status = BuildImage(path, tree, 0x402, Cancel, NULL);
    unlink(path);
    if (status != kCancelled)
        fprintf(stderr, "cancelled flush: status %d\n", status);
    return status == kCancelled;
}

/* The existing image mounted read only and a file read whole. */
static int MountAndRead(void)
{
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_File file = {0};
    QS_String imagePath = Text(image);
    QS_String path = Text("/sub/big.bin");
    uint32_t found = 0;
    uint32_t access = QS_VolumeAccess_ReadOnly;
    uint32_t mode = QS_FileMode_Read;
    uint64_t total = 0;
    int ok;
    memset(&device, 0, sizeof device);
    if (api.openDevice(0, &device, &imagePath) != 0)
        return 0;
    ok = api.openVolume(&device, &found, NULL, NULL, &volume) == 0 && found != 0 &&
         api.mount(&volume, &access, NULL, NULL) == 0 && api.openFile(&volume, &path, &mode, &file) == 0;
    while (ok) {
        unsigned char buffer[16384];
        uint32_t count = sizeof buffer;
        uint32_t got = 0;
        if (api.read(&file, &count, buffer, &got) != 0) {
            ok = 0;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (file.handle != 0)
        api.closeFile(&file);
    if (volume.handle != 0)
        api.closeVolume(&volume);
    api.closeDevice(&device);
    return ok && total == 300000;
}

/* Raw access to the existing image: its first sectors read outside any file system. */
static int RawAccess(void)
{
    QS_StorageDevice device;
    QS_String imagePath = Text(image);
    unsigned char sectors[16 * 2048];
    uint32_t read = 0;
    int ok;
    memset(&device, 0, sizeof device);
    if (api.openDevice(0, &device, &imagePath) != 0)
        return 0;
    ok = api.openRaw(&device, 1, 0) == 0;
    ok = ok && api.readSectors(&device, 16, 16, sectors, &read) == 0 && read == 16 && sectors[1] == 'C' &&
         sectors[2] == 'D' && sectors[3] == '0';
    ok = api.closeRaw(&device, NULL, NULL) == 0 && ok;
    api.closeDevice(&device);
    return ok;
}

/* The existing image copied to a new one by the engine's copy job. */
static int DiscCopy(void)
{
    QS_StorageDevice source;
    QS_StorageDevice target;
    char path[4200];
    QS_String sourcePath = Text(image);
    QS_String targetPath;
    struct stat from;
    struct stat to;
    int ok;
    snprintf(path, sizeof path, "%s/copy.iso", scratch);
    unlink(path);
    targetPath = Text(path);
    memset(&source, 0, sizeof source);
    memset(&target, 0, sizeof target);
    if (api.openDevice(0, &source, &sourcePath) != 0)
        return 0;
    ok = api.openDevice(0, &target, &targetPath) == 0;
    ok = ok && api.copy(&source, 0, 1, 0, 1, &target, NULL, NULL) == 0;
    api.closeDevice(&target);
    api.closeDevice(&source);
    ok = ok && stat(image, &from) == 0 && stat(path, &to) == 0 && to.st_size >= from.st_size;
    unlink(path);
    return ok;
}

struct Path
{
    const char* name;
    int (*run)(void);
};

static const struct Path paths[] = {
    {"create ISO 9660 + Joliet", CreateJoliet},
    {"create UDF 2.01", CreateUdf201},
    {"create the UDF bridge", CreateBridge},
    {"flush failure", FlushFailure},
    {"cancelled flush", Cancelled},
    {"mount and read", MountAndRead},
    {"raw access", RawAccess},
    {"disc copy", DiscCopy},
};

/* Entries of the library's temporary folder, the process's own private folder not counted. */
static long TemporaryEntries(char* first, size_t size)
{
    char folder[4096];
    QsLibraryTemporaryFolder(folder, sizeof folder);
    return QsEntriesUnder(folder, "Tovin", first, size);
}

/* The process's memory at one moment: resident, and as the allocator sees it. */
struct Memory
{
    QsResourceUsage usage;
    QsAllocatorUsage allocator;
};

static struct Memory MemoryNow(void)
{
    struct Memory memory;
    memory.usage = QsResourceUsageNow();
    memory.allocator = QsAllocatorUsageNow();
    return memory;
}

/* The growth from `from` to `to` that counts as kept memory: the allocator's bytes in use, or the
 * resident memory beyond what the allocator holds free at the end, whichever is more. Without the
 * allocator's figures, the resident memory's growth. */
static long KeptKiB(struct Memory from, struct Memory to)
{
    long inUse;
    long resident = to.usage.residentKiB - from.usage.residentKiB;
    if (from.allocator.inUseKiB < 0 || to.allocator.inUseKiB < 0)
        return resident;
    inUse = to.allocator.inUseKiB - from.allocator.inUseKiB;
    if (to.allocator.systemKiB > to.allocator.inUseKiB)
        resident -= to.allocator.systemKiB - to.allocator.inUseKiB;
    return inUse > resident ? inUse : resident;
}

/* The process's threads once those above `start` (a job's queue thread on its way out) ended, or
 * after kThreadEndSeconds. */
static long SettledThreads(long start)
{
    long threads = QsThreadCount();
    int wait;
    for (wait = 0; wait < kThreadEndSeconds * 20 && threads > start; ++wait) {
        struct timespec pause = {0, 50000000};
        nanosleep(&pause, NULL);
        threads = QsThreadCount();
    }
    return threads;
}

static void RunPaths(void)
{
    size_t i;
    char message[6144];
    char why[1536];
    char big[4200];
    snprintf(big, sizeof big, "%s/sub", tree);
    mkdir(tree, 0755);
    mkdir(big, 0755);
    snprintf(big, sizeof big, "%s/sub/big.bin", tree);
    Check(WriteHostFile(big, 300000, 1), "make the host tree");
    snprintf(big, sizeof big, "%s/top.txt", tree);
    Check(WriteHostFile(big, 11, 2), "make the host tree");
    Check(BuildImage(image, tree, 0x402, NULL, NULL) == 0, "make the image the reading paths open");
    for (i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        struct Memory start;
        struct Memory middle;
        struct Memory end;
        long kept;
        int round;
        int good = 1;
        char first[4096] = "";
        long entries;
        for (round = 0; round < kWarmUpRuns && good; ++round)
            good = paths[i].run();
        snprintf(message, sizeof message, "%s: the first runs", paths[i].name);
        Check(good, message);
        start = MemoryNow();
        middle = start;
        for (round = 0; round < kRounds && good; ++round) {
            good = paths[i].run();
            if (round + 1 == kRounds / 2)
                middle = MemoryNow();
        }
        snprintf(message, sizeof message, "%s: %d runs succeed", paths[i].name, kRounds);
        Check(good, message);
        SettledThreads(start.usage.threads);
        end = MemoryNow();
        printf("%s: %ld -> %ld descriptors, %ld -> %ld threads, %ld -> %ld -> %ld KiB resident, %ld -> %ld -> %ld KiB "
               "in use, %ld -> %ld -> %ld KiB in %ld -> %ld -> %ld arenas\n",
               paths[i].name, start.usage.descriptors, end.usage.descriptors, start.usage.threads, end.usage.threads,
               start.usage.residentKiB, middle.usage.residentKiB, end.usage.residentKiB, start.allocator.inUseKiB,
               middle.allocator.inUseKiB, end.allocator.inUseKiB, start.allocator.systemKiB,
               middle.allocator.systemKiB, end.allocator.systemKiB, start.allocator.arenas, middle.allocator.arenas,
               end.allocator.arenas);
        /* Descriptors and threads here, the memory below. */
        kept = KeptKiB(start, end);
        snprintf(message, sizeof message, "%s: %d runs give every descriptor and the memory back (%ld KiB kept)",
                 paths[i].name, kRounds, kept);
        if (!QsResourcesReturned(start.usage, end.usage, 1 << 30, why, sizeof why))
            snprintf(message + strlen(message), sizeof message - strlen(message), ": %s", why);
        Check(QsResourcesReturned(start.usage, end.usage, 1 << 30, why, sizeof why) && kept <= kMemoryAllowanceKiB,
              message);
        kept = KeptKiB(middle, end);
        snprintf(message, sizeof message, "%s: the memory stays level over the second %d runs (%ld KiB kept)",
                 paths[i].name, kRounds / 2, kept);
        Check(kept <= kSecondHalfAllowanceKiB, message);
        entries = TemporaryEntries(first, sizeof first);
        snprintf(message, sizeof message, "%s: nothing left in the temporary folder (%ld entries, %s)", paths[i].name,
                 entries, first);
        Check(entries == 0, message);
    }
}

/* ---- the private temporary folders across processes ------------------------------------------ */

/* The names of the private folders in the library's temporary folder, joined by spaces. */
static void PrivateFolders(char* names, size_t size)
{
    char folder[4096];
    DIR* listing;
    struct dirent* entry;
    size_t used = 0;
    names[0] = '\0';
    QsLibraryTemporaryFolder(folder, sizeof folder);
    listing = opendir(folder);
    if (listing == NULL)
        return;
    while ((entry = readdir(listing)) != NULL)
        if (strncmp(entry->d_name, "Tovin", 5) == 0 && used + strlen(entry->d_name) + 2 < size) {
            used += (size_t)snprintf(names + used, size - used, "%s ", entry->d_name);
        }
    closedir(listing);
}

/* The process a private folder's owner mark names; 0 without a mark. */
static long OwnerOf(const char* name)
{
    char path[4600];
    char folder[4096];
    long pid = 0;
    FILE* mark;
    QsLibraryTemporaryFolder(folder, sizeof folder);
    snprintf(path, sizeof path, "%s/%s/.owner", folder, name);
    mark = fopen(path, "r");
    if (mark == NULL)
        return 0;
    if (fscanf(mark, "%ld", &pid) != 1)
        pid = 0;
    fclose(mark);
    return pid;
}

/* 1 when one of the private folders is marked as the process's. */
static int FolderOwnedBy(pid_t process)
{
    char names[4096];
    char word[256];
    const char* cursor = names;
    int offset = 0;
    PrivateFolders(names, sizeof names);
    while (sscanf(cursor, "%255s%n", word, &offset) == 1) {
        if (OwnerOf(word) == (long)process)
            return 1;
        cursor += offset;
    }
    return 0;
}

static int Wait(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int main(int argc, char** argv)
{
    char temporary[4200];
    char names[4096];
    char message[8500];
    int ready[2];
    int release[2];
    pid_t stale;
    pid_t live;
    pid_t worker;
    int status;
    char first[4096] = "";
    char folder[4096];
    long left;
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    snprintf(scratch, sizeof scratch, "/tmp/qs_resource_client_XXXXXX");
    if (mkdtemp(scratch) == NULL)
        return 2;
    snprintf(temporary, sizeof temporary, "%s/tmp", scratch);
    mkdir(temporary, 0700);
    setenv("TMPDIR", temporary, 1);
    unsetenv("XDG_RUNTIME_DIR");
    if (snprintf(tree, sizeof tree, "%s/tree", scratch) >= (int)sizeof tree ||
        snprintf(image, sizeof image, "%s/source.iso", scratch) >= (int)sizeof image)
        return 2;
    fflush(NULL);

    /* A process that ends without the library's shutdown leaves its private folder. */
    stale = fork();
    if (stale == 0)
        _exit(LoadLibrary(argv[1]) ? 0 : 1);
    Check(Wait(stale) == 0, "a process loads the library and ends without its shutdown");
    PrivateFolders(names, sizeof names);
    snprintf(message, sizeof message, "the ended process left its private folder (%s)", names);
    Check(FolderOwnedBy(stale), message);

    /* The next start-up removes it; the folder of a process that still runs stays. */
    if (pipe(ready) != 0 || pipe(release) != 0)
        return 2;
    live = fork();
    if (live == 0) {
        char byte = 0;
        close(ready[0]);
        close(release[1]);
        if (!LoadLibrary(argv[1]))
            _exit(1);
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        while (read(release[0], &byte, 1) < 0 && errno == EINTR)
            ;
        exit(0); /* the library shuts down with the process */
    }
    close(ready[1]);
    close(release[0]);
    {
        char byte = 0;
        Check(read(ready[0], &byte, 1) == 1, "a second process runs with the library");
    }
    PrivateFolders(names, sizeof names);
    snprintf(message, sizeof message, "the next start-up removed the ended process's folder and made its own (%s)",
             names);
    Check(!FolderOwnedBy(stale) && FolderOwnedBy(live), message);

    /* The paths run in a third process, whose start-up leaves the running one's folder alone, and
     * which ends normally. */
    worker = fork();
    if (worker == 0) {
        passed = failed = 0;
        if (!LoadLibrary(argv[1]))
            _exit(1);
        PrivateFolders(names, sizeof names);
        snprintf(message, sizeof message, "a start-up keeps the folder of the running process (%s)", names);
        Check(FolderOwnedBy(live) && FolderOwnedBy(getpid()), message);
        RunPaths();
        printf("worker: %d passed, %d failed\n", passed, failed);
        fflush(stdout);
        exit(failed == 0 ? 0 : 1);
    }
    status = Wait(worker);
    Check(status == 0, "the paths through the C interface give everything back");
    if (write(release[1], "x", 1) != 1)
        return 2;
    Check(Wait(live) == 0, "the running process ends normally");

    /* Every process is gone: the temporary folder holds nothing. */
    QsLibraryTemporaryFolder(folder, sizeof folder);
    left = QsEntriesUnder(folder, NULL, first, sizeof first);
    snprintf(message, sizeof message, "nothing left under %s after the processes ended (%ld entries, %s)", folder,
             left, first);
    Check(left == 0, message);

    RemoveTree(scratch);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && status == 0 ? 0 : 1;
}
