/*
 * What the C clients that load the library with dlopen share: a count of passed and failed checks,
 * the types of the exports they look up, the look-up that names a missing export, and a UTF-8
 * string record over a C string.
 */
#ifndef QS_TESTS_API_DLOPEN_CLIENT_H
#define QS_TESTS_API_DLOPEN_CLIENT_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "qs_storage.h"

/* Carries a C client from a loaded library to a pass or fail count. The client looks up an export
   with Find, converts the pointer to the matching function type, passes strings made by Text and
   hands each outcome to Check. Everything is static, so each source file that includes this has
   its own counters. */
static int passed = 0;
static int failed = 0;

/* A failure is printed and counted but does not stop the run, so the client has to look at failed
   at the end. */
static void Check(int condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "failed: %s\n", what);
    }
}

/* dlsym returns an untyped pointer, so the compiler cannot compare these types with the exports; a
   changed signature has to be changed here by hand. */
typedef int32_t (*OpenDeviceFn)(int32_t, QS_StorageDevice*, QS_String*);
typedef int32_t (*CloseDeviceFn)(QS_StorageDevice*);
typedef int32_t (*OpenVolumeFn)(QS_StorageDevice*, uint32_t*, QS_ProgressCallback, void*, QS_Volume*);
typedef int32_t (*CreateFn)(QS_Volume*, uint32_t*, QS_String*, uint32_t*, QS_ProgressCallback, void*);
typedef int32_t (*MountFn)(QS_Volume*, uint32_t*, QS_ProgressCallback, void*);
typedef int32_t (*FlushFn)(QS_Volume*, QS_ProgressCallback, void*, uint32_t*, uint32_t*);
typedef int32_t (*CloseVolumeFn)(QS_Volume*);
typedef int32_t (*AddHostFn)(QS_Volume*, QS_String*, QS_String*, uint32_t*);
typedef int32_t (*GetEntryFn)(QS_Volume*, QS_String*, int32_t, uint32_t*, QS_String*);
typedef int32_t (*GetEntryInfoFn)(QS_Volume*, QS_String*, uint16_t*, uint64_t*);
typedef int32_t (*OpenFileFn)(QS_Volume*, QS_String*, uint32_t*, QS_File*);
typedef int32_t (*ReadFn)(QS_File*, uint32_t*, void*, uint32_t*);
typedef int32_t (*CloseFileFn)(QS_File*);
typedef int32_t (*OpenRawFn)(QS_StorageDevice*, uint32_t, uint32_t);
typedef int32_t (*CloseRawFn)(QS_StorageDevice*, QS_ProgressCallback, void*);
typedef int32_t (*ReadSectorsFn)(QS_StorageDevice*, uint32_t, uint32_t, void*, uint32_t*);
typedef int32_t (*CopyFn)(QS_StorageDevice*, uint32_t, uint32_t, uint32_t, uint32_t, QS_StorageDevice*,
                          QS_ProgressCallback, void*);

static void* Find(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    /* Null is still returned after the message, so the caller must test the pointer before calling
       through it. */
    if (symbol == NULL)
        fprintf(stderr, "missing export %s\n", name);
    return symbol;
}

static QS_String Text(const char* text)
{
    QS_String record;
    memset(&record, 0, sizeof record);
    record.type = QS_StringType_Utf8;
    /* The length leaves out the terminating zero, so "abc" gives 3. The buffer is borrowed, and
       text must outlive the record. */
    record.size = strlen(text);
    record.buffer = (void*)text;
    return record;
}

#endif
