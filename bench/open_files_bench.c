/*
 * bench_open_files: what many open files cost the calls of a mounted image. Makes an ISO image of
 * COUNT small files, mounts it read only, opens every file (timing the first and the second half
 * of the opens apart), then times COUNT entry look-ups with every file open and with one open. A
 * call that costs the same whatever else is open shows ratios near 1.
 *
 *   bench_open_files [COUNT] [FOLDER] [ROUNDS]
 *
 * FOLDER holds the temporary tree and image (default: $TMPDIR or /tmp). With ROUNDS (default 1)
 * the whole sequence runs that many times and each figure is its fastest round, which a busy
 * machine disturbs least. Prints one line of name=seconds pairs that scripts/bench reads.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench_client.h"

static int32_t MakeImage(const char* tree, const char* image)
{
    QS_StorageDevice device;
    QS_Volume volume;
    QS_String imagePath = Utf8(image), rootPath = Utf8("/"), treePath = Utf8(tree), name = Utf8("OPENFILES");
    uint32_t fileSystems = 0, access = 0x2, entryFlags = 0, closeMode = 3, flushFlags = 0;
    int32_t status;

    memset(&device, 0, sizeof device);
    memset(&volume, 0, sizeof volume);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status != 0)
        return status;
    status = QS_StorageDevice_OpenVolume(&device, &fileSystems, NULL, NULL, &volume);
    if (status == 0) {
        fileSystems = 0x02 | 0x20;
        status = QS_Volume_Create(&volume, &fileSystems, &name, &access, NULL, NULL);
        if (status == 0)
            status = QS_Volume_CreateEntryFromHD(&volume, &rootPath, &treePath, &entryFlags);
        if (status == 0)
            status = QS_Volume_Flush(&volume, NULL, NULL, &closeMode, &flushFlags);
        QS_Volume_Close(&volume);
    }
    QS_StorageDevice_Close(&device);
    return status;
}

/* Opens the files [first, last) into `files`; nonzero on the first failure. */
static int32_t OpenRange(QS_Volume* volume, QS_File* files, long first, long last)
{
    char path[64];
    long i;
    for (i = first; i < last; ++i) {
        QS_String text;
        uint32_t mode = 1;
        int32_t status;
        FileName(path, sizeof path, "", i);
        text = Utf8(path);
        status = QS_Volume_OpenFile(volume, &text, &mode, &files[i]);
        if (status != 0)
            return status;
    }
    return 0;
}

/* `count` look-ups of the files in turn; nonzero on the first failure. */
static int32_t LookUp(QS_Volume* volume, long files, long count)
{
    char path[64];
    long i;
    for (i = 0; i < count; ++i) {
        QS_String text;
        uint16_t type = 0;
        uint64_t size = 0;
        int32_t status;
        FileName(path, sizeof path, "", i % files);
        text = Utf8(path);
        status = QS_Volume_GetEntryInfo(volume, &text, &type, &size);
        if (status != 0 || type != 1)
            return status != 0 ? status : -1;
    }
    return 0;
}

/* One round: both halves of the opens, the look-ups with all open and with one open, every file
 * closed again; the four times in `times`. */
static int32_t RunRound(QS_Volume* volume, QS_File* files, long count, double times[4])
{
    double start = Now();
    int32_t status = OpenRange(volume, files, 0, count / 2);
    long i;
    times[0] = Now() - start;
    if (status == 0) {
        start = Now();
        status = OpenRange(volume, files, count / 2, count);
        times[1] = Now() - start;
    }
    if (status == 0) {
        start = Now();
        status = LookUp(volume, count, count);
        times[2] = Now() - start;
    }
    /* Every file but the first closed, last opened first. */
    for (i = count - 1; i > 0; --i)
        if (files[i].handle != 0)
            QS_File_Close(&files[i]);
    if (status == 0) {
        start = Now();
        status = LookUp(volume, count, count);
        times[3] = Now() - start;
    }
    if (files[0].handle != 0)
        QS_File_Close(&files[0]);
    return status;
}

int main(int argc, char** argv)
{
    const long count = argc > 1 ? atol(argv[1]) : 20000;
    const char* base = argc > 2 ? argv[2] : (getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp");
    const long rounds = argc > 3 ? atol(argv[3]) : 1;
    char work[4096], tree[4096], image[4096];
    QS_Volume volume;
    QS_String imagePath;
    QS_File* files;
    uint32_t fileSystems = 0, access = 0x1;
    double best[4] = {0, 0, 0, 0};
    int32_t status;
    long round, k;

    if (count < 2 || rounds < 1) {
        fprintf(stderr, "usage: bench_open_files [COUNT >= 2] [FOLDER] [ROUNDS >= 1]\n");
        return 2;
    }
    if (snprintf(work, sizeof work, "%s/qs_open_files_XXXXXX", base) >= (int)sizeof work || mkdtemp(work) == NULL) {
        perror("bench_open_files: mkdtemp");
        return 1;
    }
    if (snprintf(tree, sizeof tree, "%s/tree", work) >= (int)sizeof tree ||
        snprintf(image, sizeof image, "%s/files.iso", work) >= (int)sizeof image) {
        fprintf(stderr, "bench_open_files: folder name too long\n");
        rmdir(work);
        return 1;
    }
    files = calloc((size_t)count, sizeof *files);
    status = files == NULL || MakeTree(tree, count) != 0 ? -1 : MakeImage(tree, image);
    memset(&volume, 0, sizeof volume);
    imagePath = Utf8(image);
    if (status == 0)
        status = QS_OpenVolumeImage(&imagePath, &fileSystems, &volume.handle);
    if (status == 0)
        status = QS_Volume_Mount(&volume, &access, NULL, NULL);
    for (round = 0; round < rounds && status == 0; ++round) {
        double times[4] = {0, 0, 0, 0};
        status = RunRound(&volume, files, count, times);
        for (k = 0; k < 4; ++k)
            if (round == 0 || times[k] < best[k])
                best[k] = times[k];
    }
    if (volume.handle != 0)
        QS_Volume_Close(&volume);
    free(files);
    RemoveTree(tree, count);
    unlink(image);
    rmdir(work);
    if (status != 0) {
        fprintf(stderr, "bench_open_files: %d\n", (int)status);
        return 1;
    }
    printf("files=%ld rounds=%ld opens_first_half=%.4f opens_second_half=%.4f lookups_all_open=%.4f "
           "lookups_one_open=%.4f\n",
           count, rounds, best[0], best[1], best[2], best[3]);
    return 0;
}
