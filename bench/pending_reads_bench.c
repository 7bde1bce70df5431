/*
 * bench_pending_reads: what the files of a volume cost a read of a file not yet flushed. Makes a
 * new Joliet volume on an image file, adds COUNT stream files of 8 KiB, reads each whole in 2 KiB
 * reads before the flush (their bytes come from the stream callback), flushes, and reads them all
 * again from the image. A read whose cost does not grow with the volume's files shows a ratio near
 * 1 for every COUNT.
 *
 *   bench_pending_reads [COUNT] [FOLDER] [ROUNDS]
 *
 * FOLDER holds the image (default: $TMPDIR or /tmp). With ROUNDS (default 1) each read pass runs
 * that many times and its fastest is kept. Prints one line of name=value pairs, the ratio last.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench_client.h"

enum { kFileBytes = 8192, kReadBytes = 2048 };

/* Every file's bytes are the low byte of their position plus the file's number. */
static int32_t Feed(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
{
    const unsigned char salt = (unsigned char)(size_t)context;
    unsigned char* out = buffer;
    uint32_t i;
    uint32_t count = position >= kFileBytes ? 0 : (uint32_t)(kFileBytes - position < length ? kFileBytes - position
                                                                                              : length);
    for (i = 0; i < count; ++i)
        out[i] = (unsigned char)(position + i + salt);
    *bytesRead = (int32_t)count;
    return 0;
}

/* Reads every file whole in 2 KiB reads and checks its bytes; nonzero on the first failure. */
static int32_t ReadAll(QS_Volume* volume, long count)
{
    unsigned char buffer[kReadBytes];
    char path[64];
    long i;
    for (i = 0; i < count; ++i) {
        QS_File file;
        QS_String text;
        uint32_t mode = 1, total = 0;
        int32_t status;
        snprintf(path, sizeof path, "/s%06ld.bin", i);
        text = Utf8(path);
        memset(&file, 0, sizeof file);
        status = QS_Volume_OpenFile(volume, &text, &mode, &file);
        if (status != 0)
            return status;
        for (;;) {
            uint32_t want = kReadBytes, got = 0, k;
            status = QS_File_Read(&file, &want, buffer, &got);
            if (status != 0 || got == 0)
                break;
            for (k = 0; k < got; ++k)
                if (buffer[k] != (unsigned char)(total + k + (unsigned char)i))
                    status = -1;
            total += got;
            if (status != 0)
                break;
        }
        QS_File_Close(&file);
        if (status == 0 && total != kFileBytes)
            status = -2;
        if (status != 0)
            return status;
    }
    return 0;
}

static int32_t TimeReads(QS_Volume* volume, long count, long rounds, double* best)
{
    long round;
    for (round = 0; round < rounds; ++round) {
        const double start = Now();
        const int32_t status = ReadAll(volume, count);
        const double took = Now() - start;
        if (status != 0)
            return status;
        if (round == 0 || took < *best)
            *best = took;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const long count = argc > 1 ? atol(argv[1]) : 16000;
    const char* base = argc > 2 ? argv[2] : (getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp");
    const long rounds = argc > 3 ? atol(argv[3]) : 1;
    char image[4096], path[64];
    QS_StorageDevice device;
    QS_Volume volume;
    QS_String imagePath, name = Utf8("PENDING");
    uint32_t fileSystems = 0, access = 0x4, closeMode = 1, flushFlags = 0;
    double before = 0, after = 0;
    int32_t status;
    long i;

    if (count < 1 || rounds < 1) {
        fprintf(stderr, "usage: bench_pending_reads [COUNT >= 1] [FOLDER] [ROUNDS >= 1]\n");
        return 2;
    }
    if (snprintf(image, sizeof image, "%s/qs_pending_reads_%ld.iso", base, (long)getpid()) >= (int)sizeof image) {
        fprintf(stderr, "bench_pending_reads: folder name too long\n");
        return 1;
    }
    memset(&device, 0, sizeof device);
    memset(&volume, 0, sizeof volume);
    imagePath = Utf8(image);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status == 0)
        status = QS_StorageDevice_OpenVolume(&device, &fileSystems, NULL, NULL, &volume);
    if (status == 0) {
        fileSystems = 0x02 | 0x20;
        status = QS_Volume_Create(&volume, &fileSystems, &name, &access, NULL, NULL);
    }
    for (i = 0; i < count && status == 0; ++i) {
        QS_String text;
        uint64_t size = kFileBytes;
        uint32_t flags = 0;
        snprintf(path, sizeof path, "/s%06ld.bin", i);
        text = Utf8(path);
        status = QS_Volume_CreateFileFromStream(&volume, &text, &size, Feed, (void*)(size_t)(unsigned char)i, &flags);
    }
    if (status == 0)
        status = TimeReads(&volume, count, rounds, &before);
    if (status == 0)
        status = QS_Volume_Flush(&volume, NULL, NULL, &closeMode, &flushFlags);
    if (status == 0)
        status = TimeReads(&volume, count, rounds, &after);
    if (volume.handle != 0)
        QS_Volume_Close(&volume);
    if (device.handle != 0 && device.handle != 0xFFFFFFFFu)
        QS_StorageDevice_Close(&device);
    unlink(image);
    if (status != 0) {
        fprintf(stderr, "bench_pending_reads: %d\n", (int)status);
        return 1;
    }
    printf("files=%ld rounds=%ld reads_before_flush=%.4f reads_after_flush=%.4f before_over_after=%.2f\n", count,
           rounds, before, after, before / (after > 1e-9 ? after : 1e-9));
    return 0;
}
