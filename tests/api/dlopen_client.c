/*
 * A client of the shared library written in C. It copies the library into a fresh folder beside
 * an empty API log file, loads the copy with dlopen, finds an export by name and calls it, checks
 * that the load opened the log of the library's own folder and that the call was written to it,
 * and that internal symbols stay hidden; then folder and image-file devices (an ISO written by raw
 * access). Given "drives" after the library (the test build with simulated recorders), it drives
 * those instead. Prints "N passed, N failed".
 */
#define _XOPEN_SOURCE 700

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qs_storage.h"

/* dlsym returns an untyped address, so nothing checks these types against the exported functions.
   A signature changed in qs_storage.h must be changed here too, or the call passes its arguments
   wrongly. */
typedef int32_t (*DeviceCountFunction)(uint32_t, uint32_t*);
typedef int32_t (*GetPropertyFunction)(uint32_t*, uint32_t, void*, uint32_t*, uint32_t, uint32_t, void*,
                                       void*);
typedef int32_t (*SetPropertyFunction)(uint32_t*, uint32_t, const void*, int32_t, int32_t, void*);

static void Remove(const char* folder, const char* name);

/* Plain integers suffice because the device callback, which runs on the library's threads, never
   calls Check. */
static int passed = 0;
static int failed = 0;

/* Records a failure and goes on. A caller that cannot continue, for example with a null function
   pointer, must return by itself. Failures go to stderr, which leaves stdout to the totals. */
static void Check(int condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "failed: %s\n", what);
    }
}

/* Returns 1 when the copy was written, 0 otherwise, and closes both files on either path. */
static int CopyFile(const char* from, const char* to)
{
    char buffer[65536];
    size_t got;
    int ok = 1;
    FILE* in = fopen(from, "rb");
    /* Opened only if the source opened, so the one test of out below covers both failures. */
    FILE* out = in != NULL ? fopen(to, "wb") : NULL;
    if (out == NULL) {
        if (in != NULL)
            fclose(in);
        return 0;
    }
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, got, out) != got)
            ok = 0;
    fclose(in);
    /* The close comes first in the condition so that it happens even after a failed write. Its
       result counts because buffered bytes may reach the disk only here. */
    return fclose(out) == 0 && ok;
}

/* The storage-wide properties as a client meets them: the library's folder as the log folder,
 * the version, a level set and read back, and the refusals. */
static void CheckStorageProperties(void* handle, const char* folder)
{
    /* ISO C defines no conversion from void* to a function pointer, so dlsym's result is stored
       through a void** view of the variable, as is usual with POSIX dlsym. */
    GetPropertyFunction getProperty;
    SetPropertyFunction setProperty;
    char text[4096];
    char expected[4096];
    uint32_t id;
    uint32_t size = 0;
    uint16_t version[4] = {9, 9, 9, 9};
    uint64_t level = 0x210;
    uint64_t levelBack = 0;
    uint32_t mode = 86;
    QS_String missing;
    char missingPath[4096];

    *(void**)&getProperty = dlsym(handle, "QS_Storage_GetProperty");
    *(void**)&setProperty = dlsym(handle, "QS_Storage_SetProperty");
    Check(getProperty != NULL && setProperty != NULL, "the storage property functions are exported");
    /* The failure is already counted; going on would call through a null pointer. */
    if (getProperty == NULL || setProperty == NULL)
        return;

    snprintf(expected, sizeof expected, "%s/", folder);
    id = QS_StorageProperty_LogFolder;
    /* The first call offers one byte to learn the length, the second passes that length back. A
       folder of 21 characters becomes 22 with the slash, so the size told is 23, just enough for
       the text and its zero. */
    Check(getProperty(&id, 1, text, &size, 0, 0, NULL, NULL) == QS_StorageError_BufferOverflow,
          "a short buffer for the log folder gives -97010");
    Check(size == strlen(expected) + 1, "and tells the length + 1");
    Check(getProperty(&id, size, text, &size, 0, 0, NULL, NULL) == 0 && strcmp(text, expected) == 0,
          "the log folder is the library's folder");

    id = QS_StorageProperty_Version;
    Check(getProperty(&id, sizeof version, version, &size, 0, 0, NULL, NULL) == 0 && size == 8,
          "the version is 8 bytes");
    Check(version[0] == 0 && version[1] == 1 && version[2] == 0 && version[3] == 0, "version 0.1.0.0");
    /* The value offered is the one just read, so the refusal is about the property and not about a
       bad value. */
    Check(setProperty(&id, sizeof version, version, 0, 0, NULL) == QS_StorageError_InvalidParameter,
          "the version cannot be set");

    id = QS_StorageProperty_LogLevel;
    Check(setProperty(&id, sizeof level, &level, 0, 0, NULL) == 0, "the log level is set");
    /* A null pointer for the returned length is accepted when the caller does not want it. */
    Check(getProperty(&id, sizeof levelBack, &levelBack, NULL, 0, 0, NULL, NULL) == 0 && levelBack == level,
          "and read back");
    Check(setProperty(&id, 4, &level, 0, 0, NULL) == QS_StorageError_InvalidParameter,
          "a value shorter than 8 bytes gives -97038");

    id = QS_StorageProperty_LogFolder;
    snprintf(missingPath, sizeof missingPath, "%s/missing", folder);
    missing.type = QS_StringType_Utf8;
    missing.reserved = 0;
    /* Counts the terminating zero, while the paths given to the open calls below are sized without
       it. */
    missing.size = strlen(missingPath) + 1;
    missing.buffer = missingPath;
    /* Nothing creates this folder, so the path is well formed and only its absence can cause the
       refusal. */
    Check(setProperty(&id, sizeof missing, &missing, 0, 0, NULL) == QS_StorageError_FolderNotFound,
          "a log folder that does not exist gives -97083");

    /* The device count made the drive list, which started the engine: the pass-through is in
       use, unless the engine could not start on this machine. */
    id = QS_StorageProperty_TransportMode;
    {
        int32_t status = getProperty(&id, sizeof mode, &mode, NULL, 0, 0, NULL, NULL);
        Check(status == QS_StorageError_NotInitialized || (status == 0 && mode == 86),
              "the transport in use is the engine's, once the drive list started it");
    }
    /* Works only while no device is open, so this must not move behind an open; CheckPathDevices
       tests the refusal. */
    Check(setProperty(&id, sizeof mode, &mode, 0, 0, NULL) == 0,
          "a transport mode is chosen with no device open");
    Check(getProperty(NULL, sizeof mode, &mode, NULL, 0, 0, NULL, NULL) == QS_StorageError_InvalidParameter,
          "a null id gives -97038");
}

typedef int32_t (*OpenFunction)(int32_t, QS_StorageDevice*, QS_String*);
typedef int32_t (*CloseFunction)(QS_StorageDevice*);
typedef int32_t (*StateFunction)(QS_StorageDevice*, uint32_t*);
typedef int32_t (*DevicePropertyFunction)(QS_StorageDevice*, uint32_t, uint32_t, void*, uint32_t*, uint32_t, uint32_t,
                                          void*, void*);
typedef int32_t (*SetDevicePropertyFunction)(QS_StorageDevice*, uint32_t, uint32_t, const void*, uint32_t, uint32_t,
                                             void*);
/* These signatures, like those above, are matched to the exports by hand. */
typedef int32_t (*ModeFunction)(QS_StorageDevice*, uint32_t);

/* A folder device opened by path, and a transport change refused while it is open. */
static void CheckPathDevices(void* handle, const char* folder)
{
    OpenFunction open;
    CloseFunction close;
    StateFunction getState;
    DevicePropertyFunction getProperty;
    SetDevicePropertyFunction setProperty;
    ModeFunction setMode;
    SetPropertyFunction setStorageProperty;
    QS_StorageDevice device;
    QS_String path;
    char folderPath[4096];
    uint32_t state = 0;
    uint32_t value = 0;
    uint32_t length = 0;
    uint32_t id = QS_StorageProperty_TransportMode;
    uint32_t mode = 4;

    *(void**)&open = dlsym(handle, "QS_OpenStorageDevice");
    *(void**)&close = dlsym(handle, "QS_StorageDevice_Close");
    *(void**)&getState = dlsym(handle, "QS_StorageDevice_GetState");
    *(void**)&getProperty = dlsym(handle, "QS_StorageDevice_GetDeviceProperty");
    *(void**)&setProperty = dlsym(handle, "QS_StorageDevice_SetDeviceProperty");
    *(void**)&setMode = dlsym(handle, "QS_StorageDevice_SetMode");
    *(void**)&setStorageProperty = dlsym(handle, "QS_Storage_SetProperty");
    Check(open != NULL && close != NULL && getState != NULL && getProperty != NULL && setProperty != NULL &&
              setMode != NULL && setStorageProperty != NULL,
          "the device functions are exported");
    /* One missing export ends the whole function, since the steps below build on each other. */
    if (open == NULL || close == NULL || getState == NULL || getProperty == NULL || setProperty == NULL ||
        setMode == NULL || setStorageProperty == NULL)
        return;

    snprintf(folderPath, sizeof folderPath, "%s/target", folder);
    /* The folder must exist before the open. CheckImageRoundTrip opens a path where nothing exists
       yet and gets an image-file device instead. */
    mkdir(folderPath, 0700);
    path.type = QS_StringType_Utf8;
    path.reserved = 0;
    /* Without the terminating zero, while the device name read back below counts it: the library
       reports one more than it was given. */
    path.size = strlen(folderPath);
    path.buffer = folderPath;
    memset(&device, 0, sizeof device);
    /* Device number 0 goes with a path; the drives are opened by numbers from 1 with a null path. */
    Check(open(0, &device, &path) == 0, "a folder opens as a device");
    Check(device.kind == QS_DeviceKind_Folder, "of kind 4");
    Check(device.name.buffer != NULL && strcmp((const char*)device.name.buffer, folderPath) == 0 &&
              device.name.size == strlen(folderPath) + 1,
          "its name is the path, in a buffer of the library's");
    /* 17 is the state WaitReady polls for on a drive; a folder gives it at the first question. */
    Check(getState(&device, &state) == 0 && state == 17, "a folder device is always ready");
    Check(getProperty(&device, 99, sizeof value, &value, &length, 0, 0, NULL, NULL) == 0 && value == 4 && length == 4,
          "device property 99 is its kind");
    Check(getProperty(&device, 6, sizeof value, &value, &length, 0, 0, NULL, NULL) == QS_StorageError_InvalidParameter,
          "a folder device answers no other property");

    value = 1;
    Check(setProperty(&device, 100, sizeof value, &value, 0, 0, NULL) == 0, "a copy option word is set");
    /* Setting and reading are judged apart: the word just accepted cannot be read back from this
       kind of device. */
    Check(getProperty(&device, 100, sizeof value, &value, &length, 0, 0, NULL, NULL) == QS_StorageError_InvalidParameter,
          "but a folder device reads only its kind");
    Check(setMode(&device, 1) == QS_StorageError_InvalidParameter, "a folder has no raw access");

    /* Has to come between the open and the close. The same call with the same value succeeds after
       the close, so the open device is the only difference. */
    Check(setStorageProperty(&id, sizeof mode, &mode, 0, 0, NULL) == QS_StorageError_DeviceAlreadySelected,
          "the transport mode does not change while devices are open");
    Check(close(&device) == 0 && device.handle == 0xFFFFFFFFu, "closing writes 0xFFFFFFFF into the handle");
    /* The handle now holds 0xFFFFFFFF, so a second close is refused as an invalid parameter. */
    Check(close(&device) == QS_StorageError_InvalidParameter, "a closed handle names nothing");
    Check(setStorageProperty(&id, sizeof mode, &mode, 0, 0, NULL) == 0, "and then it does");
    /* RemoveFolder knows nothing of this folder, and its final rmdir would fail if it were left. */
    rmdir(folderPath);
}

/* Gives -1 for a missing file, so a test for "greater than 0" also fails when there is no file. */
static long FileSize(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? (long)info.st_size : -1;
}

/* A missing file is no error here, because RemoveFolder also runs after a preparation that stopped
   partway. */
static void Remove(const char* folder, const char* name)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    unlink(path);
}

typedef int32_t (*OpenRawFunction)(QS_StorageDevice*, uint32_t, uint32_t);
typedef int32_t (*CloseRawFunction)(QS_StorageDevice*, QS_ProgressCallback, void*);
typedef int32_t (*SectorsFunction)(QS_StorageDevice*, uint32_t, uint32_t, void*, uint32_t*);
typedef int32_t (*WriteSectorsFunction)(QS_StorageDevice*, uint32_t, uint32_t, const void*, uint32_t*);

/* Turns the wait status of system into the command's exit code, or -1 if no shell could be started
   or it was killed by a signal. On Linux an exit code of 1 arrives as status 256 and comes out as
   1. */
static int RunCommand(const char* command)
{
    int status = system(command);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Returns a malloc buffer that the caller frees, or NULL for a missing, empty or incompletely read
   file. The size is set either way and may then be 0 or -1. */
static unsigned char* ReadWholeFile(const char* path, long* size)
{
    unsigned char* data;
    FILE* in = fopen(path, "rb");
    *size = FileSize(path);
    if (in == NULL || *size <= 0) {
        if (in != NULL)
            fclose(in);
        return NULL;
    }
    data = malloc((size_t)*size);
    /* A short read counts as failure, so a buffer that is returned is filled completely. */
    if (data != NULL && fread(data, 1, (size_t)*size, in) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(in);
    return data;
}

/* An ISO 9660 image made by genisoimage, written sector by sector into a new image-file device
 * opened by path, read back through the device, and judged after the close by cmp and isoinfo.
 * The device writes a last buffer only as far as its data where the image file may hold other
 * bytes behind it: the image file may end in zeros beyond the image, within one write unit of 16
 * sectors, never in anything else. */
static void CheckImageRoundTrip(void* handle, const char* folder)
{
    OpenFunction open;
    CloseFunction close;
    OpenRawFunction openRaw;
    CloseRawFunction closeRaw;
    WriteSectorsFunction write;
    SectorsFunction read;
    QS_StorageDevice device;
    QS_String path;
    char tree[4096];
    char iso[4096];
    char out[4096];
    char command[16384];
    unsigned char* image;
    unsigned char* back;
    unsigned char* written;
    long imageSize = 0;
    long writtenSize = 0;
    long i;
    uint32_t sectors;
    uint32_t done = 0;
    FILE* file;
    /* Starts true, so an image file with nothing beyond the image passes. */
    int tailZero = 1;

    *(void**)&open = dlsym(handle, "QS_OpenStorageDevice");
    *(void**)&close = dlsym(handle, "QS_StorageDevice_Close");
    *(void**)&openRaw = dlsym(handle, "QS_StorageDevice_OpenRawAccess");
    *(void**)&closeRaw = dlsym(handle, "QS_StorageDevice_CloseRawAccess");
    *(void**)&write = dlsym(handle, "QS_StorageDevice_Write");
    *(void**)&read = dlsym(handle, "QS_StorageDevice_Read");
    Check(open != NULL && close != NULL && openRaw != NULL && closeRaw != NULL && write != NULL && read != NULL,
          "the raw-access functions are exported");
    if (open == NULL || close == NULL || openRaw == NULL || closeRaw == NULL || write == NULL || read == NULL)
        return;

    snprintf(tree, sizeof tree, "%s/tree", folder);
    snprintf(iso, sizeof iso, "%s/gen.iso", folder);
    snprintf(out, sizeof out, "%s/out.iso", folder);
    mkdir(tree, 0700);
    /* The command buffer serves as a path here, before it holds a command. */
    snprintf(command, sizeof command, "%s/readme.txt", tree);
    file = fopen(command, "wb");
    if (file != NULL) {
        /* The low byte of i * 13 repeats every 256 bytes; the shifted part changes every 512, so
           neighbouring sectors differ and a misplaced one is noticed. Bytes 0, 512 and 2048 are 0,
           1 and 4. The file alone fills 74 sectors, well above the 21 of the first write. */
        for (i = 0; i < 150000; ++i)
            fputc((int)((i * 13) ^ (i >> 9)) & 0xFF, file);
        fclose(file);
    }
    /* The volume name is looked for again by isoinfo at the end. The quotes keep each path one
       shell word. */
    snprintf(command, sizeof command, "genisoimage -quiet -R -J -V ROUNDTRIP -o '%s' '%s' > /dev/null 2>&1", iso,
             tree);
    Check(RunCommand(command) == 0, "genisoimage makes the image (it is needed for this test)");
    image = ReadWholeFile(iso, &imageSize);
    Check(image != NULL && imageSize % 2048 == 0, "the image is whole sectors");
    if (image == NULL)
        return;
    sectors = (uint32_t)(imageSize / 2048);

    path.type = QS_StringType_Utf8;
    path.reserved = 0;
    path.size = strlen(out);
    path.buffer = out;
    memset(&device, 0, sizeof device);
    /* Nothing has created out.iso so far, so the open has to accept a path that does not exist. */
    Check(open(0, &device, &path) == 0, "a new out.iso opens as an image-file device");
    Check(device.kind == QS_DeviceKind_ImageFile, "of the image-file kind");
    Check(openRaw(&device, 1, 0) == 0, "its raw access opens");
    /* Two writes, the second not starting on a write unit. */
    Check(write(&device, 0, 21, image, &done) == 0 && done == 21, "the first 21 sectors are written");
    Check(write(&device, 21, sectors - 21, image + 21 * 2048, &done) == 0 && done == sectors - 21,
          "and the rest");
    back = malloc((size_t)imageSize);
    done = 0;
    /* One read over all sectors, crossing the join of the two writes, while raw access is still
       open. */
    Check(back != NULL && read(&device, 0, sectors, back, &done) == 0 && done == sectors &&
              memcmp(back, image, (size_t)imageSize) == 0,
          "the device reads the image back");
    free(back);
    Check(closeRaw(&device, NULL, NULL) == 0, "raw access closes");
    Check(close(&device) == 0, "the device closes");

    written = ReadWholeFile(out, &writtenSize);
    /* Both sizes are multiples of 2048, so less than 16 * 2048 bytes extra means at most 15
       sectors. An image of 190 sectors would be padded to 192 to fill its last unit of 16. */
    Check(written != NULL && writtenSize >= imageSize && writtenSize - imageSize < 16 * 2048 &&
              writtenSize % 2048 == 0,
          "out.iso holds the image in whole sectors");
    if (written != NULL) {
        for (i = imageSize; i < writtenSize; ++i)
            tailZero = tailZero && written[i] == 0;
        free(written);
    }
    Check(tailZero, "what lies beyond the image is zeros");
    /* The comparison stops at the image's length, because out.iso may be longer. */
    snprintf(command, sizeof command, "cmp -s -n %ld '%s' '%s'", imageSize, iso, out);
    Check(RunCommand(command) == 0, "cmp finds the image in out.iso unchanged");
    /* The shell gives a pipeline the status of its last command, so 0 means grep found the volume
       name. */
    snprintf(command, sizeof command, "isoinfo -d -i '%s' 2>/dev/null | grep -q 'Volume id: ROUNDTRIP'", out);
    Check(RunCommand(command) == 0, "isoinfo reads out.iso");
    free(image);
    /* Needed before RemoveFolder, which removes only empty folders and the files it knows by name. */
    snprintf(command, sizeof command, "rm -rf '%s' '%s' '%s'", tree, iso, out);
    RunCommand(command);
}

typedef int32_t (*TrayFunction)(QS_StorageDevice*, int32_t);
typedef int32_t (*EraseFunction)(QS_StorageDevice*, int32_t, QS_ProgressCallback, void*);
typedef int32_t (*DeviceCallbackFunction)(uint32_t, void*, QS_DeviceCallback, void*);
/* QS_String is passed by value here, not by pointer as in OpenFunction, so its layout must match
   the library's exactly. */
typedef int32_t (*WriteImageFunction)(QS_StorageDevice*, uint32_t, uint32_t, QS_String, QS_ProgressCallback, void*);

/* What the device callback saw; written on the library's threads. */
static volatile int removedEvents = 0;
/* Both counters are changed and read by atomic operations, since volatile alone does not
   synchronise threads. */
static volatile int arrivedEvents = 0;

/* Does nothing but count, so it may run on a library thread at any moment; the main thread waits
   on the counters with WaitFor. */
static void OnDeviceEvent(uint32_t event, uint32_t handle, void* context)
{
    (void)handle;
    (void)context;
    if (event == QS_DeviceEvent_MediumRemoved)
        __atomic_add_fetch(&removedEvents, 1, __ATOMIC_SEQ_CST);
    if (event == QS_DeviceEvent_MediumArrived)
        __atomic_add_fetch(&arrivedEvents, 1, __ATOMIC_SEQ_CST);
}

/* Judged only after the erase call has returned. */
static int progressCalls = 0;

/* Cancels at the first report: the library reports nothing after it. */
static int32_t CancelAtFirstReport(uint32_t* event, uint32_t percent, void* record, void* context)
{
    (void)event;
    (void)percent;
    (void)record;
    (void)context;
    ++progressCalls;
    return QS_StorageError_CancelledByUser;
}

static void PauseBriefly(void)
{
    /* 100000000 nanoseconds, a tenth of a second; the 600 rounds of the waits below come to about
       a minute. */
    struct timespec pause = {0, 100000000L};
    nanosleep(&pause, NULL);
}

/* Waits, polling, for a counter to reach a value; the drive list's watcher runs on its own. */
static int WaitFor(volatile int* counter, int value)
{
    int round;
    for (round = 0; round < 600 && __atomic_load_n(counter, __ATOMIC_SEQ_CST) < value; ++round)
        PauseBriefly();
    /* Loaded once more after the loop, so an event that arrives during the last pause still
       counts. */
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST) >= value;
}

static int WaitReady(StateFunction getState, QS_StorageDevice* device)
{
    uint32_t state = 0;
    int round;
    for (round = 0; round < 600; ++round) {
        /* A failed state call is treated like "not ready yet" and asked again until the rounds run
           out. */
        if (getState(device, &state) == 0 && state == 17)
            return 1;
        PauseBriefly();
    }
    return 0;
}

/* A genisoimage image written to the DVD+RW by the image write, read back by raw access. */
static void CheckImageWrite(void* handle, const char* folder, QS_StorageDevice* dvd, OpenRawFunction openRaw,
                            CloseRawFunction closeRaw, SectorsFunction read)
{
    /* The caller passes the drive open but with raw access closed; this function opens raw access
       for the reading and closes it again. */
    WriteImageFunction writeImage;
    char tree[4096];
    char iso[4096];
    char command[16384];
    unsigned char* image;
    unsigned char* back;
    long imageSize = 0;
    uint32_t sectors;
    uint32_t done = 0;
    QS_String path;
    FILE* file;
    long i;

    *(void**)&writeImage = dlsym(handle, "QS_StorageDevice_WriteImage");
    Check(writeImage != NULL, "QS_StorageDevice_WriteImage is exported");
    if (writeImage == NULL)
        return;
    snprintf(tree, sizeof tree, "%s/imagetree", folder);
    snprintf(iso, sizeof iso, "%s/image.iso", folder);
    mkdir(tree, 0700);
    snprintf(command, sizeof command, "%s/data.bin", tree);
    file = fopen(command, "wb");
    if (file != NULL) {
        /* Another pattern than the one the caller wrote to the same disc. */
        for (i = 0; i < 90000; ++i)
            fputc((int)((i * 29) ^ (i >> 5)) & 0xFF, file);
        fclose(file);
    }
    snprintf(command, sizeof command, "genisoimage -quiet -R -V IMAGEWRITE -o '%s' '%s' > /dev/null 2>&1", iso, tree);
    Check(RunCommand(command) == 0, "genisoimage makes the image to write");
    image = ReadWholeFile(iso, &imageSize);
    if (image == NULL) {
        Check(0, "the image to write can be read");
        return;
    }
    sectors = (uint32_t)(imageSize / 2048);
    path.type = QS_StringType_Utf8;
    path.reserved = 0;
    path.size = strlen(iso);
    path.buffer = iso;
    /* Refused before the valid call, with the same path, so only the second argument can be the
       cause. */
    Check(writeImage(dvd, 0, 0, path, NULL, NULL) == QS_StorageError_NotImplemented,
          "the image write's second argument must be 1");
    /* The disc already holds the caller's 48 sectors from sector 0, so the comparison below
       succeeds only if the image replaced them. */
    Check(writeImage(dvd, 1, 0, path, NULL, NULL) == 0, "the image is written to the DVD+RW");
    back = malloc((size_t)imageSize);
    /* The chain stops at the first failure, so nothing is read without a buffer or without raw
       access. */
    Check(back != NULL && openRaw(dvd, 1, 0) == 0 && read(dvd, 0, sectors, back, &done) == 0 && done == sectors &&
              memcmp(back, image, (size_t)imageSize) == 0,
          "and reads back by raw access unchanged");
    Check(closeRaw(dvd, NULL, NULL) == 0, "raw access closes again");
    free(back);
    free(image);
    snprintf(command, sizeof command, "rm -rf '%s' '%s'", tree, iso);
    RunCommand(command);
}

/* The test build of the library finds two simulated recorders at load: a blank DVD+RW in the
 * first, a blank CD-RW in the second. */
static void CheckSimulatedDrives(void* handle, const char* folder)
{
    DeviceCountFunction deviceCount;
    OpenFunction open;
    CloseFunction close;
    StateFunction getState;
    OpenRawFunction openRaw;
    CloseRawFunction closeRaw;
    WriteSectorsFunction write;
    SectorsFunction read;
    TrayFunction tray;
    EraseFunction erase;
    DeviceCallbackFunction setCallback;
    QS_StorageDevice dvd;
    QS_StorageDevice cd;
    /* 48 sectors are 98304 bytes, three write units of 16 sectors. */
    unsigned char data[48 * 2048];
    unsigned char back[48 * 2048];
    uint32_t count = 0;
    uint32_t done = 0;
    size_t i;

    *(void**)&deviceCount = dlsym(handle, "QS_GetStorageDeviceCount");
    *(void**)&open = dlsym(handle, "QS_OpenStorageDevice");
    *(void**)&close = dlsym(handle, "QS_StorageDevice_Close");
    *(void**)&getState = dlsym(handle, "QS_StorageDevice_GetState");
    *(void**)&openRaw = dlsym(handle, "QS_StorageDevice_OpenRawAccess");
    *(void**)&closeRaw = dlsym(handle, "QS_StorageDevice_CloseRawAccess");
    *(void**)&write = dlsym(handle, "QS_StorageDevice_Write");
    *(void**)&read = dlsym(handle, "QS_StorageDevice_Read");
    *(void**)&tray = dlsym(handle, "QS_StorageDevice_TrayControl");
    *(void**)&erase = dlsym(handle, "QS_StorageDevice_EraseMedia");
    *(void**)&setCallback = dlsym(handle, "QS_SetStorageDeviceCallback");
    if (deviceCount == NULL || open == NULL || close == NULL || getState == NULL || openRaw == NULL ||
        closeRaw == NULL || write == NULL || read == NULL || tray == NULL || erase == NULL || setCallback == NULL) {
        Check(0, "the drive functions are exported");
        return;
    }
    /* An exact count, because the drives are simulated; main accepts several answers from a real
       machine. */
    Check(deviceCount(0, &count) == 0 && count == 2, "the two simulated recorders are counted");

    memset(&dvd, 0, sizeof dvd);
    Check(open(1, &dvd, NULL) == 0 && dvd.kind == QS_DeviceKind_Drive, "the first drive opens");
    /* The medium may need time after the open, so raw access waits for it. */
    Check(WaitReady(getState, &dvd), "and its medium is ready");
    for (i = 0; i < sizeof data; ++i)
        data[i] = (unsigned char)((i * 7) ^ (i >> 11));
    Check(openRaw(&dvd, 1, 0) == 0, "raw access to the DVD+RW opens");
    Check(write(&dvd, 0, 48, data, &done) == 0 && done == 48, "48 sectors are written");
    /* The write left 48 here, which would pass for the read's count if the read did not set it. */
    done = 0;
    memset(back, 0, sizeof back);
    Check(read(&dvd, 0, 48, back, &done) == 0 && done == 48 && memcmp(back, data, sizeof data) == 0,
          "and read back unchanged");
    /* CheckImageWrite expects raw access to be closed when it starts. */
    Check(closeRaw(&dvd, NULL, NULL) == 0, "raw access closes");
    CheckImageWrite(handle, folder, &dvd, openRaw, closeRaw, read);

    /* The tray opened and closed again: the callback hears the medium go and come back. */
    Check(setCallback(1, NULL, OnDeviceEvent, NULL) == 0, "a device callback is registered");
    Check(tray(&dvd, 4) == 0, "the tray opens");
    /* Waited for before the tray is closed again, so that the watcher has seen the drive without
       its medium. */
    Check(WaitFor(&removedEvents, 1), "the callback hears the medium go");
    Check(tray(&dvd, 5) == 0, "the tray closes");
    Check(WaitFor(&arrivedEvents, 1), "and come back");
    Check(setCallback(2, NULL, NULL, NULL) == 0, "the callback is unregistered");
    Check(close(&dvd) == 0, "the first drive closes");

    memset(&cd, 0, sizeof cd);
    Check(open(2, &cd, NULL) == 0, "the second drive opens");
    Check(WaitReady(getState, &cd), "and its medium is ready");
    /* The callback answers "cancelled", yet the erase still succeeds: here a cancel ends the
       reports, not the operation. */
    Check(erase(&cd, 1, CancelAtFirstReport, NULL) == 0, "the CD-RW is erased");
    /* Exactly one, so an erase that never reported would fail as well. */
    Check(progressCalls == 1, "a cancel at the first report silences the rest");
    Check(close(&cd) == 0, "the second drive closes");
}

/* Works from the inside out, because rmdir takes only empty folders. Errors are ignored, since
   main also calls this when only part of the folder's content was made. */
static void RemoveFolder(const char* folder)
{
    char runtime[4096];
    char path[8192];
    DIR* entries;
    struct dirent* entry;
    Remove(folder, "libqs_storage.so");
    Remove(folder, "QS_Storage_full.log");
    snprintf(runtime, sizeof runtime, "%s/runtime", folder);
    /* The library stays mapped until the process ends (dlclose need not unload it), so its own
     * temporary folder is still there: it is empty, and its removal at exit tolerates our doing it. */
    entries = opendir(runtime);
    /* A null result from opendir means the runtime folder was never made, and the loop is skipped. */
    while (entries != NULL && (entry = readdir(entries)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            /* The buffer is larger than the runtime path's, leaving room for the entry name behind
               it. */
            snprintf(path, sizeof path, "%s/%s", runtime, entry->d_name);
            rmdir(path);
        }
    }
    if (entries != NULL)
        closedir(entries);
    rmdir(runtime);
    rmdir(folder);
}

/* Exit code 2 means the test could not be prepared, 1 that a check or the load failed, 0 that all
   passed. */
int main(int argc, char** argv)
{
    /* An array and not a pointer to a literal, because mkdtemp writes the unique name over the six
       X characters. */
    char folder[] = "/tmp/qs_dlopen_XXXXXX";
    char library[4096];
    char log[4096];
    char runtime[4096];
    void* handle;
    DeviceCountFunction deviceCount;
    /* Not 0, so that the check that a refused call clears the count can tell. */
    uint32_t count = 77;
    long opened;
    FILE* touch;
    /* "drives": the library is the test build with simulated recorders. */
    const int drives = argc > 2 && strcmp(argv[2], "drives") == 0;

    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY [drives]\n", argv[0]);
        return 2;
    }
    if (mkdtemp(folder) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    snprintf(library, sizeof library, "%s/libqs_storage.so", folder);
    snprintf(log, sizeof log, "%s/QS_Storage_full.log", folder);
    snprintf(runtime, sizeof runtime, "%s/runtime", folder);
    /* A private runtime folder keeps the library's temporary folder apart from other runs. */
    touch = fopen(log, "wb");
    /* All of this must precede dlopen: the load looks for the log beside the library and must
       already find the runtime folder in the environment. The chain stops at the first failure,
       and RemoveFolder copes with what was made so far. */
    if (touch == NULL || fclose(touch) != 0 || !CopyFile(argv[1], library) || mkdir(runtime, 0700) != 0 ||
        setenv("XDG_RUNTIME_DIR", runtime, 1) != 0) {
        fprintf(stderr, "cannot prepare %s\n", folder);
        RemoveFolder(folder);
        return 2;
    }

    /* RTLD_NOW resolves the functions at load, so a missing one is reported here and not at its
       first call. RTLD_LOCAL keeps the library's symbols out of the global scope. */
    handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        RemoveFolder(folder);
        /* Printed here because the return skips the totals at the end, and a reader of stdout
           still expects that line. */
        printf("0 passed, 1 failed\n");
        return 1;
    }
    /* The log was created empty, so any size above 0 was written by the load. The same size is the
       baseline for the logging check after the first call. */
    opened = FileSize(log);
    Check(opened > 0, "the load opened the API log in the library's folder");
    *(void**)&deviceCount = dlsym(handle, "QS_GetStorageDeviceCount");
    Check(deviceCount != NULL, "QS_GetStorageDeviceCount is exported");
    if (deviceCount != NULL) {
        int32_t status;
        Check(deviceCount(4, &count) == QS_StorageError_InvalidParameter, "unknown class bits give -97038");
        Check(count == 0, "the count is cleared first");
        Check(FileSize(log) > opened, "the call and its result were logged");
        Check(deviceCount(0, NULL) == QS_StorageError_InvalidParameter, "a null count gives -97038");
        /* Set to a nonzero value again, so that a failing call which left the count alone would be
           noticed. */
        count = 5;
        status = deviceCount(0, &count);
        Check(status == 0 || status == QS_StorageError_FatalError || status == QS_StorageError_DeviceError,
              "a plain count answers a count, no drive list or no drives");
        Check(status == 0 || count == 0, "a failed count leaves 0");
        /* Without "drives" a successful count must be 0, so this run expects a machine that has no
           recorder. */
        Check(drives || status != 0 || count == 0, "a machine without drives counts none");
    }
    /* Both branches come after the device count, on which the transport check in
       CheckStorageProperties relies. */
    if (drives) {
        CheckSimulatedDrives(handle, folder);
    } else {
        CheckStorageProperties(handle, folder);
        CheckPathDevices(handle, folder);
        CheckImageRoundTrip(handle, folder);
    }
    /* dlsym sees only exported symbols, so a null result is the pass here. A C++ function would be
       found under its mangled name. */
    Check(dlsym(handle, "_ZN3Api11StorageInitEv") == NULL, "internal functions are not exported");
    Check(dlsym(handle, "DllMain") == NULL, "the load entry is not exported");
    /* Last, because the function pointers obtained from the handle must not be used after it. */
    Check(dlclose(handle) == 0, "dlclose");

    RemoveFolder(folder);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
