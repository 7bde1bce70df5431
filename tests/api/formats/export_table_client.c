/*
 * The export table judged against the shared library and its header. The library's dynamic symbols
 * (nm -D), the functions qs_storage.h declares and the table's rows less the rows not yet built must
 * be the same three sets. Then a copy of the library is loaded with dlopen beside an empty API log,
 * every built export is called with a zero handle and null pointers, and the log must hold each
 * one's call line as its row gives it. Prints "N passed, N failed".
 *
 * Usage: qs_export_table_client LIBRARY HEADER
 */
#define _XOPEN_SOURCE 700

#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Rows of the table whose functions are not built yet. Remove a name here when its export lands;
 * the test fails while a built export is still listed. */
static const char* const kNotYetBuilt[] = {
    NULL, /* none: every row is built */
};

/* One export as ExportTable.inc describes it. All strings are literals from that include, so
   nothing here is ever freed. */
typedef struct Row
{
    const char* name;
    int ordinal;
    /* A printf format whose conversions take the call's arguments. NULL means no line is looked
       for in the log, though the export is still called. */
    const char* callLine;
    unsigned category;
    /* Must be 0 or 1, because CheckTableShape adds these values up to count the rows. */
    int ordinalOnly;
} Row;

/* The include expands QS_EXPORT_ROW once per row, and #name turns the bare identifier into the
   string that dlsym and the set comparisons use. */
static const Row kTable[] = {
#define QS_EXPORT_ROW(name, ordinal, callLine, category, ordinalOnly) {#name, ordinal, callLine, category, ordinalOnly},
#include "ExportTable.inc"
#undef QS_EXPORT_ROW
};

/* Works on true arrays only. On a pointer it would divide the pointer's size by the element's
   size. */
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))
#define MAX_NAMES 512

/* Every export takes at most eleven arguments, all integers, pointers or (one) a 24-byte record
 * passed in memory; with all of them zero, a call through this type passes zeros in every place
 * the export reads. */
typedef int32_t (*AnyExport)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, uintptr_t);

/* Check raises one of these two on each call, and main derives its exit code from failed alone. */
static int passed = 0;
static int failed = 0;

/* Records one result and always returns, so a failed check does not stop the run. A caller that
   cannot go on has to return by itself. With a NULL detail the ": " is left out of the message as
   well. */
static void Check(int condition, const char* what, const char* detail)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "failed: %s%s%s\n", what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
    }
}

/* A set of distinct names, each a heap copy owned by the set. It has to start zeroed, since Add
   and Clear trust count. */
typedef struct NameSet
{
    char* names[MAX_NAMES];
    size_t count;
} NameSet;

/* Copies the name, so callers may pass a line buffer they are about to overwrite. A name already
   present is ignored, which lets a header declare a function twice without upsetting the
   comparison. */
static void Add(NameSet* set, const char* name)
{
    size_t i;
    for (i = 0; i < set->count; ++i)
        if (strcmp(set->names[i], name) == 0)
            return;
    if (set->count < MAX_NAMES)
        set->names[set->count++] = strdup(name);
}

static int Has(const NameSet* set, const char* name)
{
    size_t i;
    for (i = 0; i < set->count; ++i)
        if (strcmp(set->names[i], name) == 0)
            return 1;
    return 0;
}

/* Frees from the end and leaves count at 0, so the set can be filled again. */
static void Clear(NameSet* set)
{
    while (set->count > 0)
        free(set->names[--set->count]);
}

/* NULL entries are skipped, so the list can keep its placeholder when no row is waiting. */
static int IsNotYetBuilt(const char* name)
{
    size_t i;
    for (i = 0; i < COUNT(kNotYetBuilt); ++i)
        if (kNotYetBuilt[i] != NULL && strcmp(kNotYetBuilt[i], name) == 0)
            return 1;
    return 0;
}

/* Each name of `a` missing from `b` is one failure. */
static void Missing(const NameSet* a, const NameSet* b, const char* what)
{
    size_t i;
    for (i = 0; i < a->count; ++i)
        Check(Has(b, a->names[i]), what, a->names[i]);
}

/* Fills the set from the symbol listing. If the command cannot be started, the set stays empty and
   the failure is counted here. */
static void ReadExports(const char* library, NameSet* set)
{
    char command[8192];
    char line[1024];
    FILE* pipe;
    snprintf(command, sizeof command, "nm -D --defined-only '%s'", library);
    pipe = popen(command, "r");
    if (pipe == NULL) {
        Check(0, "nm -D runs", library);
        return;
    }
    while (fgets(line, sizeof line, pipe) != NULL) {
        char address[64], type[8], name[512];
        /* A usual line has an address, a type letter and a name. A line with two fields fails this
           match and is read below as type and name. */
        if (sscanf(line, "%63s %7s %511s", address, type, name) == 3)
            Add(set, name);
        else if (sscanf(line, "%7s %511s", type, name) == 2)
            Add(set, name);
    }
    /* popen succeeds once the shell starts, so a missing nm or an unreadable library shows up only
       in the exit status collected here. */
    Check(pclose(pipe) == 0, "nm -D succeeds", library);
}

/* A text scan, not a parser: it finds a declaration only where "int32_t QS_" stands on one line
   with a single space between. */
static void ReadDeclarations(const char* header, NameSet* set)
{
    char line[4096];
    FILE* file = fopen(header, "r");
    if (file == NULL) {
        Check(0, "the header opens", header);
        return;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        const char* at = line;
        /* Loops because one line may hold several declarations. Each pass moves past at least
           "QS_", so the search always advances. */
        while ((at = strstr(at, "int32_t QS_")) != NULL) {
            char name[512];
            size_t n = 0;
            at += strlen("int32_t ");
            /* Takes identifier characters only and stops one short of the buffer's size, leaving
               room for the terminator. */
            while ((at[n] == '_' || (at[n] >= 'A' && at[n] <= 'Z') || (at[n] >= 'a' && at[n] <= 'z') ||
                    (at[n] >= '0' && at[n] <= '9')) &&
                   n + 1 < sizeof name) {
                name[n] = at[n];
                ++n;
            }
            name[n] = '\0';
            /* The parenthesis must follow the name directly, so a variable or other mention of the
               type with a QS_ name is not taken for a function. */
            if (at[n] == '(')
                Add(set, name);
            at += n;
        }
    }
    fclose(file);
}

/* Checks the table against itself, before the library or the header is looked at. */
static void CheckTableShape(void)
{
    size_t i, j;
    int ordinalOnly = 0;
    Check(COUNT(kTable) == 102, "the table has 102 exports", NULL);
    for (i = 0; i < COUNT(kTable); ++i) {
        char detail[256];
        snprintf(detail, sizeof detail, "%s %d", kTable[i].name, kTable[i].ordinal);
        /* The range holds 108 numbers for 102 rows, so with unique ordinals exactly six stay
           unused. */
        Check(kTable[i].ordinal >= 3000 && kTable[i].ordinal <= 3107, "ordinals lie in 3000-3107", detail);
        Check(kTable[i].category == 0x10 || kTable[i].category == 0x100 || kTable[i].category == 0x1000 ||
                  kTable[i].category == 0x10000,
              "a row's category is one of the four", detail);
        /* The two ReadFlags exports are exempt from the prefix rule only. Their call lines are
           still looked up in the log. */
        if (kTable[i].callLine != NULL && strcmp(kTable[i].name, "QS_StorageDevice_SetReadFlags") != 0 &&
            strcmp(kTable[i].name, "QS_StorageDevice_GetReadFlags") != 0) {
            /* Requiring '(' right after the name rejects a line of another export whose name
               merely begins with this one. */
            size_t length = strlen(kTable[i].name);
            Check(strncmp(kTable[i].callLine, kTable[i].name, length) == 0 && kTable[i].callLine[length] == '(',
                  "a call line starts with its export's name", detail);
        }
        ordinalOnly += kTable[i].ordinalOnly;
        {
            int unique = 1;
            /* Comparing with later rows only covers each pair once. A clash is reported at the
               earlier row. */
            for (j = i + 1; j < COUNT(kTable); ++j)
                unique &= kTable[i].ordinal != kTable[j].ordinal && strcmp(kTable[i].name, kTable[j].name) != 0;
            Check(unique, "ordinals and names are unique", detail);
        }
    }
    Check(ordinalOnly == 4, "four exports are ordinal only", NULL);
    for (i = 0; i < COUNT(kNotYetBuilt); ++i) {
        int found = 0;
        if (kNotYetBuilt[i] == NULL)
            continue;
        /* A misspelt name in the list would match no row and so exempt nothing. This check makes
           such an entry visible. */
        for (j = 0; j < COUNT(kTable); ++j)
            found |= strcmp(kTable[j].name, kNotYetBuilt[i]) == 0;
        Check(found, "a not-yet-built name is a row of the table", kNotYetBuilt[i]);
    }
}

/* Returns 1 only when everything was written. The target is not opened, and so not created, when
   the source cannot be opened. */
static int CopyFile(const char* from, const char* to)
{
    char buffer[65536];
    size_t got;
    int ok = 1;
    FILE* in = fopen(from, "rb");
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
    /* Buffered data may be written only at the close, so a full disk can show up first here.
       fclose stands before ok so that the file is closed even after a failed write. */
    return fclose(out) == 0 && ok;
}

/* Returns the file as a terminated string that the caller frees, or NULL when it cannot be opened
   or memory runs out. */
static char* ReadAll(const char* path)
{
    FILE* file = fopen(path, "rb");
    char* text;
    long size;
    if (file == NULL)
        return NULL;
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    fseek(file, 0, SEEK_SET);
    text = malloc((size_t)size + 1);
    if (text != NULL) {
        size_t got = fread(text, 1, (size_t)size, file);
        /* Terminates at the bytes really read, which may be fewer than the size measured before. */
        text[got] = '\0';
    }
    fclose(file);
    return text;
}

/* A failed removal is only reported on stderr and does not count as a failed check. */
static void RemoveTree(const char* folder)
{
    char command[8192];
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    if (system(command) != 0)
        fprintf(stderr, "cannot remove %s\n", folder);
}

static int IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Two exports print the address of their own copy of a string record in place of the argument: in
 * their lines any 0x%08x field may differ. */
static int PrintsOwnCopy(const char* name)
{
    return strcmp(name, "QS_Volume_SetBootable") == 0 || strcmp(name, "QS_StorageDevice_WriteImage") == 0;
}

/* Compares character by character. With looseHex, two fields of 0x and eight hex digits at the
   same place count as equal: 0x00000000 matches 0x7ffc12a0, while 0x0 against 0x1 is compared
   literally and differs. */
static int FieldsMatch(const char* expected, const char* actual, int looseHex)
{
    while (*expected != '\0' && *actual != '\0') {
        if (looseHex && expected[0] == '0' && expected[1] == 'x' && actual[0] == '0' && actual[1] == 'x') {
            int i;
            for (i = 2; i < 10 && IsHex(expected[i]) && IsHex(actual[i]); ++i) {
            }
            /* i reaches 10 only when all eight digits after "0x" are hex in both strings. The
               whole field is then skipped, otherwise the plain comparison below decides. */
            if (i == 10) {
                expected += 10;
                actual += 10;
                continue;
            }
        }
        if (*expected++ != *actual++)
            return 0;
    }
    /* Equal only if both strings ended together, so a mere prefix does not match. */
    return *expected == *actual;
}

/* Whether some line of the log ends in ": " + the expected call line. */
static int LogHasLine(const char* text, const char* expected, int looseHex)
{
    const char* line = text;
    while (line != NULL && *line != '\0') {
        const char* end = strstr(line, "\r\n");
        const char* colon = strstr(line, ": ");
        size_t length = end != NULL ? (size_t)(end - line) : strlen(line);
        /* strstr does not stop at the line's end, so a separator found in a later line is rejected
           here. */
        if (colon != NULL && colon < line + length) {
            char actual[1100];
            /* What follows the first ": " of the line. For "a: QS_F(0)" the length is 10 and the
               separator sits at 1, so n is 10 - 3 = 7, the length of "QS_F(0)". */
            size_t n = length - (size_t)(colon + 2 - line);
            if (n < sizeof actual) {
                memcpy(actual, colon + 2, n);
                actual[n] = '\0';
                if (FieldsMatch(expected, actual, looseHex))
                    return 1;
            }
        }
        line = end != NULL ? end + 2 : NULL;
    }
    return 0;
}

/* Calls every built export with zeros and looks for its call line in the API log. */
static void CallEveryExport(const char* source)
{
    /* mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
       literal. */
    char folder[] = "/tmp/qs_export_table_XXXXXX";
    char library[4096], log[4096], runtime[4096];
    FILE* touch;
    void* handle;
    char* text;
    size_t i;

    if (mkdtemp(folder) == NULL) {
        Check(0, "a scratch folder is made", NULL);
        return;
    }
    snprintf(library, sizeof library, "%s/libqs_storage.so", folder);
    snprintf(log, sizeof log, "%s/QS_Storage.log", folder);
    snprintf(runtime, sizeof runtime, "%s/runtime", folder);
    touch = fopen(log, "wb");
    /* The steps run in order and stop at the first failure. All of them come before dlopen, so
       code that runs while the library loads already finds the log and the new environment. */
    if (touch == NULL || fclose(touch) != 0 || !CopyFile(source, library) || mkdir(runtime, 0700) != 0 ||
        setenv("XDG_RUNTIME_DIR", runtime, 1) != 0) {
        Check(0, "the scratch folder is prepared", folder);
        RemoveTree(folder);
        return;
    }
    handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    Check(handle != NULL, "the library loads", handle == NULL ? dlerror() : NULL);
    if (handle == NULL) {
        RemoveTree(folder);
        return;
    }
    for (i = 0; i < COUNT(kTable); ++i) {
        AnyExport function;
        if (IsNotYetBuilt(kTable[i].name))
            continue;
        *(void**)&function = dlsym(handle, kTable[i].name);
        /* A missing symbol is counted and its call skipped, so the remaining rows are still tried.
           The status a call returns is not judged. */
        Check(function != NULL, "a built export is found by its name", kTable[i].name);
        if (function != NULL)
            (void)function(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    /* Read while the library is still loaded, so a call line has to reach the file without waiting
       for the unload. */
    text = ReadAll(log);
    Check(text != NULL, "the API log is read", log);
    for (i = 0; text != NULL && i < COUNT(kTable); ++i) {
        char expected[1024];
        if (IsNotYetBuilt(kTable[i].name) || kTable[i].callLine == NULL)
            continue;
        /* The row's format gets eleven zeros, as many as the call passed. A format with fewer
           conversions ignores the rest, and 0x%08x becomes 0x00000000. */
        snprintf(expected, sizeof expected, kTable[i].callLine, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
        Check(LogHasLine(text, expected, PrintsOwnCopy(kTable[i].name)), "the call line is in the API log", expected);
    }
    free(text);
    Check(dlclose(handle) == 0, "dlclose", NULL);
    RemoveTree(folder);
}

/* Exits with 0 when every check passed, 1 when one failed and 2 when an argument is missing. */
int main(int argc, char** argv)
{
    NameSet exported = {{0}, 0}, declared = {{0}, 0}, expected = {{0}, 0};
    size_t i;
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY HEADER\n", argv[0]);
        return 2;
    }
    CheckTableShape();
    ReadExports(argv[1], &exported);
    ReadDeclarations(argv[2], &declared);
    for (i = 0; i < COUNT(kTable); ++i)
        if (!IsNotYetBuilt(kTable[i].name))
            Add(&expected, kTable[i].name);
    /* Missing makes no checks for an empty first set, so a header in which nothing was recognised
       is reported here by its own message. */
    Check(declared.count > 0, "the header declares functions", argv[2]);
    /* Missing looks one way only, so each equality takes two calls. Exported equals declared and
       exported equals expected together make all three sets equal. */
    Missing(&exported, &declared, "an exported function is declared in the header");
    Missing(&declared, &exported, "a declared function is exported");
    Missing(&exported, &expected, "an exported function is a built row of the table");
    Missing(&expected, &exported, "a built row of the table is exported (if it is not built, list it)");
    for (i = 0; i < COUNT(kNotYetBuilt); ++i)
        if (kNotYetBuilt[i] != NULL)
            Check(!Has(&exported, kNotYetBuilt[i]), "an export on the not-yet-built list is not exported (remove it from the list)",
                  kNotYetBuilt[i]);
    Clear(&exported);
    Clear(&declared);
    Clear(&expected);
    CallEveryExport(argv[1]);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
