/*
 * Independent image jobs through the C interface, from threads of one process or from processes:
 * each worker runs ROUNDS jobs; a job creates an image of a 61-file folder (Joliet, the UDF bridge,
 * UDF 2.01 and UDF 2.50 in turn), then opens it as a volume image, mounts it and reads every file
 * back, comparing its bytes. WORKDIR receives the folder (made when missing) and the images. Prints
 * the wall time in seconds and the number of failed jobs, and exits 1 when any failed. The test
 * run uses it under the sanitizers; the bench times threads against processes with it.
 *
 *   threaded_jobs_client threads|processes WORKERS ROUNDS WORKDIR
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qs_storage.h"

/* MakeFolder writes this and main sets the two below before any worker starts; after that they are
   only read, so threads share them without a lock and forked children inherit them. */
static char g_folder[4096];
static const char* g_out;
static int g_rounds;

/* Sizes run from 1000 to 19000 bytes, so files 52 and up exceed ReadTree's 16384-byte buffer and
   need more than one read. */
enum { kFiles = 61 };

/* File i of the folder is d(i % 5)/f(i).bin, 1000 + 300 i bytes of value (7 i + k) mod 256. */
static unsigned char ContentByte(int file, long offset)
{
    return (unsigned char)((7 * file + offset) & 0xFF);
}

static int MakeFolder(void)
{
    /* The results of mkdir are ignored because a folder left from an earlier run is fine; one that
       could not be made shows when fopen fails. */
    char path[4200];
    int i;
    snprintf(g_folder, sizeof g_folder, "%s/in", g_out);
    mkdir(g_folder, 0755);
    for (i = 0; i < kFiles; ++i) {
        FILE* out;
        long k, size = 1000 + 300L * i;
        snprintf(path, sizeof path, "%s/d%d", g_folder, i % 5);
        mkdir(path, 0755);
        snprintf(path, sizeof path, "%s/d%d/f%d.bin", g_folder, i % 5, i);
        out = fopen(path, "wb");
        if (out == NULL)
            return 1;
        for (k = 0; k < size; ++k)
            fputc(ContentByte(i, k), out);
        fclose(out);
    }
    return 0;
}

/* Worker picks one by round % 4, so the count here must stay four, and fewer than four rounds
   leave the later ones untried. */
static const uint32_t kFileSystems[] = {0x02 | 0x20, 0x02 | 0x400, 0x8000, 0x2000};

static QS_String Utf8(const char* text)
{
    QS_String string;
    string.type = QS_StringType_Utf8;
    string.reserved = 0;
    /* The size counts the terminating zero: "BENCH" gives 6. The buffer is the caller's text, not
       a copy, so that text must outlive the string. */
    string.size = strlen(text) + 1;
    string.buffer = (void*)text;
    return string;
}

/* Each step runs only while status is 0, and whatever was opened is closed on the way out, the
   volume before its device. */
static int CreateImage(const char* image, uint32_t fileSystems)
{
    QS_StorageDevice device;
    QS_Volume volume;
    QS_String imagePath = Utf8(image), folderPath = Utf8(g_folder), rootPath = Utf8("/"), name = Utf8("BENCH");
    uint32_t found = 0, access = 0x2, entryFlags = 0, closeMode = 3, flushFlags = 0;
    int32_t status;

    memset(&device, 0, sizeof device);
    memset(&volume, 0, sizeof volume);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status != 0)
        return 1;
    status = QS_StorageDevice_OpenVolume(&device, &found, NULL, NULL, &volume);
    if (status == 0) {
        status = QS_Volume_Create(&volume, &fileSystems, &name, &access, NULL, NULL);
        if (status == 0)
            status = QS_Volume_CreateEntryFromHD(&volume, &rootPath, &folderPath, &entryFlags);
        if (status == 0)
            status = QS_Volume_Flush(&volume, NULL, NULL, &closeMode, &flushFlags);
        QS_Volume_Close(&volume);
    }
    QS_StorageDevice_Close(&device);
    return status != 0;
}

/* Reads every file below `folder` whole; the number of failures. */
static int ReadTree(QS_Volume* volume, const char* folder, int depth)
{
    /* Each level of the recursion holds about 20 KB in these two buffers. The depth limit allows
       33 levels, some 660 KB of stack, which matters when a worker is a thread. */
    char name[4096];
    char buffer[1 << 14];
    int failures = 0;
    int32_t index;

    if (depth > 32)
        return 1;
    /* No count is asked for: the first index that GetEntry refuses ends the folder. */
    for (index = 0;; ++index) {
        QS_String folderPath = Utf8(folder), entry;
        uint32_t length = sizeof name;
        uint16_t type = 0;
        uint64_t size = 0;

        entry.type = QS_StringType_Utf8;
        entry.reserved = 0;
        entry.size = sizeof name;
        entry.buffer = name;
        if (QS_Volume_GetEntry(volume, &folderPath, index, &length, &entry) != 0)
            break;
        /* Built anew so that the size is that of the text, not of the whole buffer. The name
           serves unchanged as the path for the calls below and for the recursion. */
        entry = Utf8(name);
        if (QS_Volume_GetEntryInfo(volume, &entry, &type, &size) != 0)
            return failures + 1;
        if (type == 2) {
            failures += ReadTree(volume, name, depth + 1);
        } else {
            QS_File file;
            uint32_t mode = 1;
            uint64_t total = 0;
            /* The last 'f' starts the file's number, as ".bin" has none: "/d2/f17.bin" gives 17. A
               name without an 'f' gives -1 and counts as wrong. */
            const char* base = strrchr(name, 'f');
            const int number = base != NULL ? atoi(base + 1) : -1;
            int wrong = number < 0 || number >= kFiles;
            memset(&file, 0, sizeof file);
            if (QS_Volume_OpenFile(volume, &entry, &mode, &file) != 0)
                return failures + 1;
            for (;;) {
                /* A failed read ends the loop as the end of the file does; the size check after it
                   catches the missing bytes. */
                uint32_t count = sizeof buffer, got = 0, k;
                if (QS_File_Read(&file, &count, buffer, &got) != 0 || got == 0)
                    break;
                for (k = 0; k < got && !wrong; ++k)
                    wrong = (unsigned char)buffer[k] != ContentByte(number, (long)(total + k));
                total += got;
            }
            QS_File_Close(&file);
            /* A file adds one failure at most. File 17 must give 6100 bytes, by the volume's entry
               and by the formula alike. */
            failures += wrong || total != size || total != (uint64_t)(1000 + 300 * number);
        }
    }
    return failures;
}

static int MountAndRead(const char* image)
{
    QS_String imagePath = Utf8(image);
    QS_Volume volume;
    uint32_t fileSystems = 0, access = 0x1;
    /* Starts at 1 so that a refused mount counts as a failure. */
    int failures = 1;

    memset(&volume, 0, sizeof volume);
    if (QS_OpenVolumeImage(&imagePath, &fileSystems, &volume.handle) != 0)
        return 1;
    if (QS_Volume_Mount(&volume, &access, NULL, NULL) == 0)
        failures = ReadTree(&volume, "/", 0);
    QS_Volume_Close(&volume);
    return failures != 0;
}

static void* Worker(void* argument)
{
    const long worker = (long)(intptr_t)argument;
    long failures = 0;
    int round;
    char image[4096];

    for (round = 0; round < g_rounds; ++round) {
        /* Worker and round make the name unique, so jobs running side by side never write the same
           image. */
        snprintf(image, sizeof image, "%s/w%ld_r%d.img", g_out, worker, round);
        if (CreateImage(image, kFileSystems[round % 4]) != 0 || MountAndRead(image) != 0)
            ++failures;
        remove(image);
    }
    /* The count itself travels in the pointer, so nothing is allocated or freed. */
    return (void*)(intptr_t)failures;
}

int main(int argc, char** argv)
{
    struct timespec start, end;
    long workers, failures = 0, i;
    int processes;

    if (argc != 5) {
        fprintf(stderr, "usage: threaded_jobs_client threads|processes WORKERS ROUNDS WORKDIR\n");
        return 2;
    }
    processes = strcmp(argv[1], "processes") == 0;
    workers = strtol(argv[2], NULL, 10);
    g_rounds = (int)strtol(argv[3], NULL, 10);
    g_out = argv[4];
    /* 256 is the length of the children and threads arrays below. */
    if (workers < 1 || workers > 256 || g_rounds < 1)
        return 2;
    mkdir(g_out, 0755);
    if (MakeFolder() != 0) {
        fprintf(stderr, "threaded_jobs_client: cannot make the folder under %s\n", g_out);
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (processes) {
        pid_t children[256];
        for (i = 0; i < workers; ++i) {
            children[i] = fork();
            /* An exit status keeps only 8 bits, so 256 failures would read as 0; the child reports
               just 0 or 1. _exit skips the parent's exit handlers and buffered output. */
            if (children[i] == 0)
                _exit((int)(intptr_t)Worker((void*)(intptr_t)i) != 0);
        }
        for (i = 0; i < workers; ++i) {
            int status = 0;
            /* A failed fork left -1 here, and is tested first because waitpid would take -1 as any
               child. */
            if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i] || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                ++failures;
        }
    } else {
        pthread_t threads[256];
        for (i = 0; i < workers; ++i)
            if (pthread_create(&threads[i], NULL, Worker, (void*)(intptr_t)i) != 0)
                return 1;
        for (i = 0; i < workers; ++i) {
            void* result = NULL;
            pthread_join(threads[i], &result);
            /* A thread adds its number of failed jobs, where a child process adds one at most. */
            failures += (long)(intptr_t)result;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.3f %ld\n", (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9, failures);
    return failures != 0;
}
