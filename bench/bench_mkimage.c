/*
 * bench_mkimage: the sample client's sequence (open device, open volume, create, add folder, flush)
 * with the file-system value given as a number, so that the image bench can time file systems the
 * sample client has no option for (UDF 2.01 alone: 0x8000).
 *
 *   bench_mkimage FILESYSTEMS FOLDER IMAGE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qs_storage.h"

static QS_String Utf8(const char* text)
{
    QS_String string;
    string.type = QS_StringType_Utf8;
    string.reserved = 0;
    string.size = strlen(text) + 1;
    string.buffer = (void*)text;
    return string;
}

int main(int argc, char** argv)
{
    QS_StorageDevice device;
    QS_Volume volume;
    QS_String imagePath, folderPath, rootPath, volumeName;
    uint32_t fileSystems, accessFlags = 0x2, entryFlags = 0, closeMode = 3, flushFlags = 0;
    int32_t status;
    int result = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: bench_mkimage FILESYSTEMS FOLDER IMAGE\n");
        return 2;
    }
    memset(&device, 0, sizeof device);
    memset(&volume, 0, sizeof volume);
    imagePath = Utf8(argv[3]);
    status = QS_OpenStorageDevice(0, &device, &imagePath);
    if (status != 0) {
        fprintf(stderr, "bench_mkimage: open device: %d\n", (int)status);
        return 1;
    }
    fileSystems = 0;
    status = QS_StorageDevice_OpenVolume(&device, &fileSystems, NULL, NULL, &volume);
    if (status == 0) {
        fileSystems = (uint32_t)strtoul(argv[1], NULL, 0);
        volumeName = Utf8("BENCH");
        status = QS_Volume_Create(&volume, &fileSystems, &volumeName, &accessFlags, NULL, NULL);
        if (status == 0) {
            rootPath = Utf8("/");
            folderPath = Utf8(argv[2]);
            status = QS_Volume_CreateEntryFromHD(&volume, &rootPath, &folderPath, &entryFlags);
        }
        if (status == 0)
            status = QS_Volume_Flush(&volume, NULL, NULL, &closeMode, &flushFlags);
        QS_Volume_Close(&volume);
    }
    if (status != 0) {
        fprintf(stderr, "bench_mkimage: %d\n", (int)status);
        result = 1;
    }
    QS_StorageDevice_Close(&device);
    return result;
}
