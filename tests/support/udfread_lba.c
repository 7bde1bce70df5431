/* Prints where libudfread finds the files of a UDF image: one line "path sector size" per file
 * (sector: the image sector of the file's first block, size in bytes), walking the whole tree,
 * or with "-b path" the image sector of every 2048-byte block of that one file, one per line, or
 * with "-c path" that file's content. */
#include <udfread/udfread.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static int walk(udfread* udf, const char* path)
{
    UDFDIR* dir = udfread_opendir(udf, path[0] ? path : "/");
    if (dir == NULL)
        return 1;
    struct udfread_dirent entry;
    int failed = 0;
    while (udfread_readdir(dir, &entry) != NULL) {
        if (strcmp(entry.d_name, ".") == 0 || strcmp(entry.d_name, "..") == 0)
            continue;
        char child[4096];
        snprintf(child, sizeof child, "%s/%s", path, entry.d_name);
        if (entry.d_type == UDF_DT_DIR) {
            failed |= walk(udf, child);
            continue;
        }
        UDFFILE* file = udfread_file_open(udf, child);
        if (file == NULL) {
            failed = 1;
            continue;
        }
        printf("%s %" PRIu32 " %" PRId64 "\n", child, udfread_file_lba(file, 0), udfread_file_size(file));
        udfread_file_close(file);
    }
    udfread_closedir(dir);
    return failed;
}

static int blocks(udfread* udf, const char* path)
{
    UDFFILE* file = udfread_file_open(udf, path);
    if (file == NULL)
        return 1;
    const int64_t size = udfread_file_size(file);
    for (int64_t block = 0; block * 2048 < size; ++block)
        printf("%" PRIu32 "\n", udfread_file_lba(file, (uint32_t)block));
    udfread_file_close(file);
    return 0;
}

static int content(udfread* udf, const char* path)
{
    UDFFILE* file = udfread_file_open(udf, path);
    if (file == NULL)
        return 1;
    char buffer[65536];
    int failed = 0;
    for (;;) {
        const ssize_t got = udfread_file_read(file, buffer, sizeof buffer);
        if (got < 0)
            failed = 1;
        if (got <= 0)
            break;
        fwrite(buffer, 1, (size_t)got, stdout);
    }
    udfread_file_close(file);
    return failed;
}

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && (strcmp(argv[2], "-b") == 0 || strcmp(argv[2], "-c") == 0))) {
        fprintf(stderr, "usage: %s image [-b path | -c path]\n", argv[0]);
        return 2;
    }
    udfread* udf = udfread_init();
    if (udf == NULL || udfread_open(udf, argv[1]) < 0) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        if (udf != NULL)
            udfread_close(udf);
        return 1;
    }
    const int failed = argc == 2 ? walk(udf, "") : strcmp(argv[2], "-b") == 0 ? blocks(udf, argv[3]) : content(udf, argv[3]);
    udfread_close(udf);
    return failed;
}
