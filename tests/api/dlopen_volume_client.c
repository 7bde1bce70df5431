/*
 * A C client of the shared library's volume exports, loaded with dlopen: a host folder becomes a
 * volume on an image device (ISO 9660 with Joliet, then ISO 9660 with UDF) and on a folder device;
 * each image is opened again, mounted, listed with QS_Volume_GetEntry and every file read back
 * byte for byte. Prints "N passed, N failed".
 */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DlopenClient.h"
#include "qs_storage.h"

/* Sends one small generated tree through the library twice over, once onto a folder device and
   once onto each kind of image, and compares what comes back with bytes that are computed, not
   stored. The exports are reached through the pointers in this table, which main must fill before
   anything else runs. main makes the host tree first, since the folder and image rounds both add
   it to their volumes. An image round ends in ReadBack, which reads through the mounted volume,
   while the folder round reads the result with plain stdio. The shared pass and fail counts decide
   the exit status. */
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
    GetEntryFn getEntry;
    GetEntryInfoFn getEntryInfo;
    OpenFileFn openFile;
    ReadFn read;
    CloseFileFn closeFile;
} api;

struct HostFile
{
    /* The leading slash lets the same string serve as a volume path and be appended to a host
       folder name. */
    const char* path; /* below the tree's top, from the volume's root */
    size_t size;
};

/* The sizes cover an empty file, one a single byte longer than a 2048-byte sector, and one that
   takes many reads. A new folder here also needs a mkdir in MakeTree, and a new entry in the root
   changes the count of three that ReadBack expects. */
static const struct HostFile files[] = {
    {"/top.txt", 11}, {"/empty.bin", 0}, {"/sub/block.bin", 2049}, {"/sub/deeper/big.bin", 70000}};

/* Writer and readers compute the same byte from path and position, so no copy of the contents is
   kept. The path shifts the sequence: "/top.txt" starts at 8 * 7 + 116 = 172 and goes on with 303
   mod 256 = 47, while "/sub/block.bin" starts at 14 * 7 + 115 = 213, so swapped files show. */
static unsigned char ByteAt(const char* path, size_t at)
{
    return (unsigned char)(at * 131 + strlen(path) * 7 + (unsigned char)path[1]);
}

/* Returns 1 once every file has been written. The mkdir results are not looked at: a folder that
   could not be made shows when fopen fails below it. */
static int MakeTree(const char* top)
{
    char path[4096];
    size_t i;
    mkdir(top, 0755);
    /* snprintf returns the length the full text needs, so a value of at least the buffer size
       means the path was cut off. */
    if (snprintf(path, sizeof path, "%s/sub", top) >= (int)sizeof path)
        return 0;
    mkdir(path, 0755);
    if (snprintf(path, sizeof path, "%s/sub/deeper", top) >= (int)sizeof path)
        return 0;
    /* Parents come before children, because mkdir makes one level only. */
    mkdir(path, 0755);
    for (i = 0; i < sizeof files / sizeof files[0]; ++i) {
        size_t at;
        FILE* out;
        snprintf(path, sizeof path, "%s%s", top, files[i].path);
        out = fopen(path, "wb");
        if (out == NULL)
            return 0;
        for (at = 0; at < files[i].size; ++at)
            fputc(ByteAt(files[i].path, at), out);
        fclose(out);
    }
    return 1;
}

/* Every file of the tree, read through the volume, byte for byte; and the root listed. */
static void ReadBack(QS_Volume* volume, const char* what)
{
    size_t i;
    char message[256];
    int32_t index;
    int listed = 0;
    QS_String rootPath = Text("/");
    /* The number of entries is not asked for beforehand: the index runs up until the library
       answers InvalidIndex, which is the normal end. Any other non-zero status counts as a
       failure. */
    for (index = 0;; ++index) {
        char name[512];
        QS_String out;
        uint32_t length = 0;
        int32_t status;
        memset(&out, 0, sizeof out);
        out.type = QS_StringType_Utf8;
        /* On the way in, the size is the room in the name buffer. The record is set up afresh for
           each entry. */
        out.size = sizeof name;
        out.buffer = name;
        status = api.getEntry(volume, &rootPath, index, &length, &out);
        if (status == QS_StorageError_InvalidIndex)
            break;
        if (status != 0) {
            snprintf(message, sizeof message, "%s: listing the root", what);
            Check(0, message);
            break;
        }
        ++listed;
    }
    snprintf(message, sizeof message, "%s: three entries in the root", what);
    Check(listed == 3, message);
    for (i = 0; i < sizeof files / sizeof files[0]; ++i) {
        QS_String path = Text(files[i].path);
        uint32_t mode = QS_FileMode_Read;
        QS_File file = {0};
        uint16_t type = 0;
        uint64_t size = 0;
        size_t at = 0;
        int same = 1;
        snprintf(message, sizeof message, "%s: %s", what, files[i].path);
        /* Type and size must be right before the file is opened; the empty file has to report a
           size of 0. */
        if (api.getEntryInfo(volume, &path, &type, &size) != 0 || type != QS_EntryType_File || size != files[i].size) {
            Check(0, message);
            continue;
        }
        if (api.openFile(volume, &path, &mode, &file) != 0) {
            Check(0, message);
            continue;
        }
        for (;;) {
            unsigned char buffer[5000];
            uint32_t count = sizeof buffer;
            uint32_t got = 0;
            uint32_t k;
            /* An error and the end of the file both leave the loop; an error before the end shows
               afterwards as a total that is too small. */
            if (api.read(&file, &count, buffer, &got) != 0 || got == 0)
                break;
            /* k counts within this chunk and at holds the bytes of earlier chunks, so at + k is
               the position in the file. */
            for (k = 0; k < got; ++k)
                if (buffer[k] != ByteAt(files[i].path, at + k))
                    same = 0;
            at += got;
        }
        api.closeFile(&file);
        /* The length is compared as well as the bytes, since a file cut short would match in every
           byte it did return. */
        Check(same && at == files[i].size, message);
    }
}

/* A new image ends where its volume ends: the image file stays small. */
static void CheckImageSize(const char* image, const char* what)
{
    struct stat info;
    char message[256];
    snprintf(message, sizeof message, "%s: the image ends with its volume", what);
    /* The tree holds 11 + 0 + 2049 + 70000 = 72060 bytes, so 4 MiB leaves ample room for the file
       system structures. */
    Check(stat(image, &info) == 0 && info.st_size > 0 && info.st_size < 4 * 1024 * 1024, message);
}

/* fileSystems is a bit mask: it is handed to create, then tested against what the library finds on
   the finished image. */
static void BuildAndRemount(const char* top, const char* image, uint32_t fileSystems, const char* what)
{
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_String imagePath = Text(image);
    QS_String label = Text("CLIENT");
    QS_String root = Text("/");
    QS_String host = Text(top);
    uint32_t found = 0;
    uint32_t access = QS_VolumeAccess_Mode2;
    uint32_t flags = 0;
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    char message[256];
    /* The build must start without an image, as it expects to find no file system. A missing file
       is the usual case, so the result is ignored. */
    unlink(image);
    memset(&device, 0, sizeof device);
    snprintf(message, sizeof message, "%s: open the image device", what);
    if (api.openDevice(0, &device, &imagePath) != 0) {
        Check(0, message);
        return;
    }
    Check(1, message);
    {
        /* Each step's status, so that a failure says which call gave what. */
        int32_t status[5];
        status[0] = api.openVolume(&device, &found, NULL, NULL, &volume);
        /* A step runs only if the one before it gave 0, and -1 marks a skipped one. If create
           fails, add and flush show -1. */
        status[1] = status[0] != 0 ? -1 : api.create(&volume, &fileSystems, &label, &access, NULL, NULL);
        status[2] = status[1] != 0 ? -1 : api.addHost(&volume, &root, &host, &flags);
        status[3] = status[2] != 0 ? -1 : api.flush(&volume, NULL, NULL, &closeMode, &flushFlags);
        /* Closing depends on the open alone, so the volume is also closed when a step in between
           failed. */
        status[4] = status[0] != 0 ? -1 : api.closeVolume(&volume);
        snprintf(message, sizeof message, "%s: build and flush (open %d found %u, create %d, add %d, flush %d, close %d)",
                 what, status[0], found, status[1], status[2], status[3], status[4]);
        Check(status[0] == 0 && found == 0 && status[1] == 0 && status[2] == 0 && status[3] == 0 && status[4] == 0,
              message);
    }
    /* The device is closed before the file's size is taken and before the image is opened again. */
    api.closeDevice(&device);
    CheckImageSize(image, what);

    memset(&device, 0, sizeof device);
    snprintf(message, sizeof message, "%s: remount", what);
    access = QS_VolumeAccess_ReadOnly;
    /* The order matters: each call needs the one before it, and || stops at the first failure. One
       common bit between found and fileSystems is enough. */
    if (api.openDevice(0, &device, &imagePath) != 0 || api.openVolume(&device, &found, NULL, NULL, &volume) != 0 ||
        (found & fileSystems) == 0 || api.mount(&volume, &access, NULL, NULL) != 0) {
        Check(0, message);
        api.closeDevice(&device);
        return;
    }
    Check(1, message);
    ReadBack(&volume, what);
    Check(api.closeVolume(&volume) == 0, "close the remounted volume");
    api.closeDevice(&device);
}

/* Here the volume's files are expected as ordinary files below out, so they are checked without
   the library. */
static void FolderRoundTrip(const char* top, const char* out)
{
    QS_StorageDevice device;
    QS_Volume volume = {0};
    QS_String outPath = Text(out);
    QS_String label = Text("FOLDER");
    QS_String root = Text("/");
    QS_String host = Text(top);
    /* Starts at 1 so that the later test for 0 shows that openVolume has set it. */
    uint32_t found = 1;
    uint32_t fileSystems = 0x22;
    uint32_t access = QS_VolumeAccess_Mode2;
    uint32_t flags = 0;
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    size_t i;
    mkdir(out, 0755);
    memset(&device, 0, sizeof device);
    if (api.openDevice(0, &device, &outPath) != 0) {
        Check(0, "folder: open the folder device");
        return;
    }
    /* The && chain fixes the order and skips the remaining calls after a failure; all of them
       count as one check. */
    Check(api.openVolume(&device, &found, NULL, NULL, &volume) == 0 && found == 0 &&
              api.create(&volume, &fileSystems, &label, &access, NULL, NULL) == 0 &&
              api.addHost(&volume, &root, &host, &flags) == 0 &&
              api.flush(&volume, NULL, NULL, &closeMode, &flushFlags) == 0 && api.closeVolume(&volume) == 0,
          "folder: build and flush");
    api.closeDevice(&device);
    for (i = 0; i < sizeof files / sizeof files[0]; ++i) {
        char path[4096];
        FILE* in;
        size_t at = 0;
        /* An int, so that EOF stays distinct from the byte 0xFF. */
        int c;
        int same = 1;
        snprintf(path, sizeof path, "%s%s", out, files[i].path);
        in = fopen(path, "rb");
        if (in == NULL) {
            Check(0, path);
            continue;
        }
        while ((c = fgetc(in)) != EOF) {
            if ((unsigned char)c != ByteAt(files[i].path, at))
                same = 0;
            ++at;
        }
        fclose(in);
        Check(same && at == files[i].size, path);
    }
}

static int RemoveOne(const char* path, const struct stat* info, int kind, struct FTW* walk)
{
    (void)info;
    (void)kind;
    (void)walk;
    /* remove handles files and empty folders alike, which suits a walk that visits contents first. */
    remove(path);
    /* A non-zero value would end the nftw walk early. */
    return 0;
}

int main(int argc, char** argv)
{
    /* mkdtemp replaces the X's in place, so this has to be a writable array. */
    char folder[] = "/tmp/qs_volume_client_XXXXXX";
    char top[4096];
    char image[4096];
    char out[4096];
    void* library;
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    if (mkdtemp(folder) == NULL)
        return 2;
    /* RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load and
       not a later call. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    api.openDevice = (OpenDeviceFn)Find(library, "QS_OpenStorageDevice");
    api.closeDevice = (CloseDeviceFn)Find(library, "QS_StorageDevice_Close");
    api.openVolume = (OpenVolumeFn)Find(library, "QS_StorageDevice_OpenVolume");
    api.create = (CreateFn)Find(library, "QS_Volume_Create");
    api.mount = (MountFn)Find(library, "QS_Volume_Mount");
    api.flush = (FlushFn)Find(library, "QS_Volume_Flush");
    api.closeVolume = (CloseVolumeFn)Find(library, "QS_Volume_Close");
    api.addHost = (AddHostFn)Find(library, "QS_Volume_CreateEntryFromHD");
    api.getEntry = (GetEntryFn)Find(library, "QS_Volume_GetEntry");
    api.getEntryInfo = (GetEntryInfoFn)Find(library, "QS_Volume_GetEntryInfo");
    api.openFile = (OpenFileFn)Find(library, "QS_Volume_OpenFile");
    api.read = (ReadFn)Find(library, "QS_File_Read");
    api.closeFile = (CloseFileFn)Find(library, "QS_File_Close");
    if (!api.openDevice || !api.closeDevice || !api.openVolume || !api.create || !api.mount || !api.flush ||
        !api.closeVolume || !api.addHost || !api.getEntry || !api.getEntryInfo || !api.openFile || !api.read ||
        !api.closeFile) {
        /* Prints the usual tally, so a missing export is also reported as one failure. */
        printf("0 passed, 1 failed\n");
        return 1;
    }
    snprintf(top, sizeof top, "%s/tree", folder);
    Check(MakeTree(top), "make the host tree");
    snprintf(out, sizeof out, "%s/out", folder);
    FolderRoundTrip(top, out);
    /* Image devices opened by path: the engine's own image-file device. */
    snprintf(image, sizeof image, "%s/joliet.iso", folder);
    BuildAndRemount(top, image, 0x22, "ISO+Joliet");
    snprintf(image, sizeof image, "%s/udf.iso", folder);
    BuildAndRemount(top, image, 0x402, "ISO+UDF");
    /* The pointers in api must not be called after this. */
    dlclose(library);
    /* FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS does not
       follow symbolic links. */
    nftw(folder, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
