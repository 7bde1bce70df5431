/*
 * bench_write_through: what a write through a file handle costs on a volume of many files. Makes a
 * UDF image of COUNT small files and an empty /w.bin, flushes it, then appends MIB MiB to /w.bin
 * in 64 KiB writes through a handle, and times `cp` of a host file of the same size beside it. A
 * write that costs the same whatever the volume holds shows a ratio that does not grow with COUNT.
 *
 *   bench_write_through [COUNT] [MIB] [FOLDER]
 *
 * FOLDER holds the temporary tree, image and host files (default: $TMPDIR or /tmp). Prints one
 * line of name=value pairs.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>

#include "bench_client.h"

enum { kChunk = 65536 };

/* A new UDF volume of the tree and an empty /w.bin, flushed, left open in `volume`. */
static int32_t MakeVolume(QS_StorageDevice* device, QS_Volume* volume, const char* tree, const char* image)
{
    QS_String imagePath = Utf8(image), rootPath = Utf8("/"), treePath = Utf8(tree), name = Utf8("WRITES");
    QS_String file = Utf8("/w.bin");
    uint32_t fileSystems = 0, access = 0x4, flags = 0, closeMode = 1, flushFlags = 0;
    uint16_t type = QS_EntryType_File;
    int32_t status = QS_OpenStorageDevice(0, device, &imagePath);
    if (status == 0)
        status = QS_StorageDevice_OpenVolume(device, &fileSystems, NULL, NULL, volume);
    if (status == 0) {
        fileSystems = 0x8000;
        status = QS_Volume_Create(volume, &fileSystems, &name, &access, NULL, NULL);
    }
    if (status == 0)
        status = QS_Volume_CreateEntryFromHD(volume, &rootPath, &treePath, &flags);
    if (status == 0)
        status = QS_Volume_CreateEntry(volume, &file, &type, &flags);
    if (status == 0)
        status = QS_Volume_Flush(volume, NULL, NULL, &closeMode, &flushFlags);
    return status;
}

/* `chunks` writes of 64 KiB appended to /w.bin through one handle. */
static int32_t Append(QS_Volume* volume, long chunks, const unsigned char* buffer)
{
    QS_String path = Utf8("/w.bin");
    uint32_t mode = QS_FileMode_Write;
    QS_File file;
    long i;
    int32_t status;
    memset(&file, 0, sizeof file);
    status = QS_Volume_OpenFile(volume, &path, &mode, &file);
    for (i = 0; i < chunks && status == 0; ++i) {
        uint32_t count = kChunk, written = 0;
        status = QS_File_Write(&file, &count, buffer, &written);
        if (status == 0 && written != kChunk)
            status = -1;
    }
    if (file.handle != 0) {
        const int32_t closed = QS_File_Close(&file);
        if (status == 0)
            status = closed;
    }
    return status;
}

/* The host file `path` of `chunks` times the buffer. */
static int WriteHostFile(const char* path, long chunks, const unsigned char* buffer)
{
    FILE* out = fopen(path, "wb");
    long i;
    int failed = out == NULL;
    for (i = 0; i < chunks && !failed; ++i)
        failed = fwrite(buffer, 1, kChunk, out) != kChunk;
    if (out != NULL && fclose(out) != 0)
        failed = 1;
    return failed;
}

int main(int argc, char** argv)
{
    const long count = argc > 1 ? atol(argv[1]) : 20000;
    const long mib = argc > 2 ? atol(argv[2]) : 64;
    const char* base = argc > 3 ? argv[3] : (getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp");
    const long chunks = mib * 16;
    char work[4096], tree[4096], image[4096], source[4096], copy[4096], command[12400];
    static unsigned char buffer[kChunk];
    QS_StorageDevice device;
    QS_Volume volume;
    double appendTime = 0, copyTime = 0, start;
    int32_t status;
    long i;

    if (count < 1 || mib < 1) {
        fprintf(stderr, "usage: bench_write_through [COUNT >= 1] [MIB >= 1] [FOLDER]\n");
        return 2;
    }
    if (snprintf(work, sizeof work, "%s/qs_write_through_XXXXXX", base) >= (int)sizeof work || mkdtemp(work) == NULL) {
        perror("bench_write_through: mkdtemp");
        return 1;
    }
    if (snprintf(tree, sizeof tree, "%s/tree", work) >= (int)sizeof tree ||
        snprintf(image, sizeof image, "%s/writes.udf", work) >= (int)sizeof image ||
        snprintf(source, sizeof source, "%s/source.bin", work) >= (int)sizeof source ||
        snprintf(copy, sizeof copy, "%s/copy.bin", work) >= (int)sizeof copy) {
        fprintf(stderr, "bench_write_through: folder name too long\n");
        rmdir(work);
        return 1;
    }
    for (i = 0; i < kChunk; ++i)
        buffer[i] = (unsigned char)(i * 7 + 1);
    memset(&device, 0, sizeof device);
    memset(&volume, 0, sizeof volume);
    status = MakeTree(tree, count) != 0 ? -1 : MakeVolume(&device, &volume, tree, image);
    if (status == 0) {
        start = Now();
        status = Append(&volume, chunks, buffer);
        appendTime = Now() - start;
    }
    if (volume.handle != 0)
        QS_Volume_Close(&volume);
    if (device.handle != 0)
        QS_StorageDevice_Close(&device);
    if (status == 0 && WriteHostFile(source, chunks, buffer) == 0) {
        snprintf(command, sizeof command, "cp '%s' '%s'", source, copy);
        start = Now();
        if (system(command) != 0)
            status = -1;
        copyTime = Now() - start;
    } else if (status == 0) {
        status = -1;
    }
    RemoveTree(tree, count);
    unlink(image);
    unlink(source);
    unlink(copy);
    rmdir(work);
    if (status != 0) {
        fprintf(stderr, "bench_write_through: %d\n", (int)status);
        return 1;
    }
    printf("files=%ld mib=%ld append=%.4f cp=%.4f append_per_cp=%.2f\n", count, mib, appendTime, copyTime,
           appendTime / (copyTime > 1e-9 ? copyTime : 1e-9));
    return 0;
}
