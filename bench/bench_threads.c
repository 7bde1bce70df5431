/*
 * bench_threads: independent image jobs through the C interface, from threads of one process or
 * from processes. Each worker runs ROUNDS jobs; a job creates an image of FOLDER (Joliet, the UDF
 * bridge, UDF 2.01 and UDF 2.50 in turn), then opens it as a volume image, mounts it and reads every
 * file whole. Prints the wall time in seconds and the number of failed jobs.
 *
 *   bench_threads threads|processes WORKERS ROUNDS FOLDER OUTDIR
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qs_storage.h"

/* Times workers that create images and read them back. main puts the arguments into these globals,
   then starts the workers and waits for them between two clock readings. Worker runs one job per
   round: CreateImage writes an image, then MountAndRead reopens it and has ReadTree check the
   bytes read against the recorded sizes. The globals are set before the first worker starts and
   not written afterwards, so threads read them without a lock and forked children inherit them. */
static const char* g_folder;
static const char* g_out;
static int g_rounds;

/* Worker indexes this with round % 4, so that literal has to follow the number of entries. Six
   rounds pick entries 0, 1, 2, 3, 0, 1. */
static const uint32_t kFileSystems[] = {0x02 | 0x20, 0x02 | 0x400, 0x8000, 0x2000};

/* Borrows the text instead of copying it, so the text must outlive the record. The size counts the
   terminating zero: "/" gives 2. */
static QS_String Utf8(const char* text)
{
    QS_String string;
    string.type = QS_StringType_Utf8;
    string.reserved = 0;
    string.size = strlen(text) + 1;
    string.buffer = (void*)text;
    return string;
}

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
        /* Each step runs only while status is still 0, so the first failure skips the later steps,
           reaches the closes and decides the return value. */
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
    char name[4096];
    static char buffer[1 << 16];
    int failures = 0;
    int32_t index;

    /* The root is depth 0, so a folder at depth 33 counts as one failure and is not entered, which
       bounds the recursion and its 4096-byte name per level. */
    if (depth > 32)
        return 1;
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
        /* Until here entry described the whole name buffer as room to fill; now it is rebuilt to
           the length of the string found. */
        entry = Utf8(name);
        if (QS_Volume_GetEntryInfo(volume, &entry, &type, &size) != 0)
            return failures + 1;
        if (type == 2) {
            /* The name is passed on with no parent folder put before it, so it is used as a full
               path. The callee fills its own buffer and leaves this one intact. */
            failures += ReadTree(volume, name, depth + 1);
        } else {
            QS_File file;
            uint32_t mode = 1;
            uint64_t total = 0;
            memset(&file, 0, sizeof file);
            if (QS_Volume_OpenFile(volume, &entry, &mode, &file) != 0)
                return failures + 1;
            for (;;) {
                uint32_t count = sizeof buffer, got = 0;
                if (QS_File_Read(&file, &count, buffer, &got) != 0 || got == 0)
                    break;
                total += got;
            }
            QS_File_Close(&file);
            /* Only the byte count is checked, not the content. A read error ends the loop like the
               end of the file does, and shows up here as a total short of size. */
            failures += total != size;
        }
    }
    return failures;
}

static int MountAndRead(const char* image)
{
    QS_String imagePath = Utf8(image);
    QS_Volume volume;
    uint32_t fileSystems = 0, access = 0x1;
    /* Starts at 1 so that a failed mount is reported as a failure; ReadTree's count replaces it
       once the mount succeeds. */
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
        /* Worker and round together make the name unique within a run, such as w3_r0.img, so
           concurrent workers do not write to the same image. */
        snprintf(image, sizeof image, "%s/w%ld_r%d.img", g_out, worker, round);
        if (CreateImage(image, kFileSystems[round % 4]) != 0 || MountAndRead(image) != 0)
            ++failures;
        remove(image);
    }
    return (void*)(intptr_t)failures;
}

int main(int argc, char** argv)
{
    struct timespec start, end;
    long workers, failures = 0, i;
    int processes;

    if (argc != 6) {
        fprintf(stderr, "usage: bench_threads threads|processes WORKERS ROUNDS FOLDER OUTDIR\n");
        return 2;
    }
    processes = strcmp(argv[1], "processes") == 0;
    workers = strtol(argv[2], NULL, 10);
    g_rounds = (int)strtol(argv[3], NULL, 10);
    g_folder = argv[4];
    g_out = argv[5];
    if (workers < 1 || workers > 256 || g_rounds < 1)
        return 2;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (processes) {
        pid_t children[256];
        for (i = 0; i < workers; ++i) {
            children[i] = fork();
            /* _exit keeps the child out of the parent's loop and exit handlers. The status is cut
               to 0 or 1 because an exit status carries only eight bits: 256 failures would read as
               0. */
            if (children[i] == 0)
                _exit((int)(intptr_t)Worker((void*)(intptr_t)i) != 0);
        }
        for (i = 0; i < workers; ++i) {
            int status = 0;
            /* A failed fork is tested first, since waitpid with -1 would reap some other worker. A
               child adds one here however many of its rounds failed, while a thread below adds its
               full count. */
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
            failures += (long)(intptr_t)result;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    /* The nanosecond difference may be negative and the sum still holds: from 1.9 s to 3.1 s gives
       2 - 0.8 = 1.2. */
    printf("%.3f %ld\n", (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9, failures);
    return failures != 0;
}
