/*
 * Clients that load the shared library, use it, unload it or not, and exit: each way runs in a
 * child process of its own, which must end with the status it exits with (not a signal, not
 * another status). "Use" starts the drive list and the engine, opens and closes an image volume,
 * and does the same from a second thread that has ended by the exit. Built with QS_EXIT_LINKED
 * the client is linked to the library; otherwise it loads it with dlopen and also unloads it.
 * Prints "N passed, N failed".
 *
 * Usage: qs_exit_client LIBRARY      (dlopen)
 *        qs_exit_client_linked       (linked)
 */
#define _XOPEN_SOURCE 700

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qs_storage.h"

#ifndef QS_EXIT_LINKED
#include <dlfcn.h>
#endif

/* A status no part of the library exits with. */
#define CHILD_STATUS 37

typedef int32_t (*DeviceCountFunction)(uint32_t, uint32_t*);
typedef int32_t (*OpenImageFunction)(QS_String*, uint32_t*, uint32_t*);
typedef int32_t (*CloseVolumeFunction)(QS_Volume*);

typedef struct Exports
{
    DeviceCountFunction deviceCount;
    OpenImageFunction openImage;
    CloseVolumeFunction closeVolume;
} Exports;

static int passed = 0;
static int failed = 0;

static void Check(int condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "failed: %s\n", what);
    }
}

/* Child side: any failure of the use itself exits with another status. */
static void Use(const Exports* exports)
{
    char path[64];
    uint32_t count = 0, fileSystems = 0;
    QS_Volume volume = {0};
    QS_String record;
    int32_t status = exports->deviceCount(0, &count);
    if (status != 0 && status != QS_StorageError_FatalError && status != QS_StorageError_DeviceError)
        _exit(3);
    snprintf(path, sizeof path, "/tmp/qs_exit_client_%ld.iso", (long)getpid());
    record.type = QS_StringType_Utf8;
    record.reserved = 0;
    record.size = strlen(path) + 1;
    record.buffer = path;
    /* A missing image file opens a volume that probes nothing. */
    if (exports->openImage(&record, &fileSystems, &volume.handle) == 0 && exports->closeVolume(&volume) != 0)
        _exit(4);
}

static void* UseOnThread(void* exports)
{
    Use((const Exports*)exports);
    return NULL;
}

static void UseFromTwoThreads(const Exports* exports)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, UseOnThread, (void*)exports) != 0 || pthread_join(thread, NULL) != 0)
        _exit(5);
    Use(exports);
}

#ifdef QS_EXIT_LINKED

static void Bind(Exports* exports)
{
    exports->deviceCount = QS_GetStorageDeviceCount;
    exports->openImage = QS_OpenVolumeImage;
    exports->closeVolume = QS_Volume_Close;
}

static void LinkedUseAndExit(void)
{
    Exports exports;
    Bind(&exports);
    UseFromTwoThreads(&exports);
    exit(CHILD_STATUS);
}

static void LinkedExitUnused(void)
{
    exit(CHILD_STATUS);
}

#else

static const char* libraryPath = NULL;

static void* Load(Exports* exports)
{
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        _exit(2);
    *(void**)&exports->deviceCount = dlsym(library, "QS_GetStorageDeviceCount");
    *(void**)&exports->openImage = dlsym(library, "QS_OpenVolumeImage");
    *(void**)&exports->closeVolume = dlsym(library, "QS_Volume_Close");
    if (exports->deviceCount == NULL || exports->openImage == NULL || exports->closeVolume == NULL)
        _exit(2);
    return library;
}

static void Unload(void* library)
{
    if (dlclose(library) != 0)
        _exit(6);
}

static void UseUnloadExit(void)
{
    Exports exports;
    void* library = Load(&exports);
    UseFromTwoThreads(&exports);
    Unload(library);
    exit(CHILD_STATUS);
}

static void UseExitLoaded(void)
{
    Exports exports;
    Load(&exports);
    UseFromTwoThreads(&exports);
    exit(CHILD_STATUS);
}

static void UnloadUnused(void)
{
    Exports exports;
    Unload(Load(&exports));
    exit(CHILD_STATUS);
}

static void LoadTwice(void)
{
    Exports exports;
    void* library = Load(&exports);
    Use(&exports);
    Unload(library);
    library = Load(&exports);
    UseFromTwoThreads(&exports);
    Unload(library);
    exit(CHILD_STATUS);
}

/* The use on a thread of its own only: the main thread never touched the library. */
static void UseOnOtherThreadOnly(void)
{
    Exports exports;
    pthread_t thread;
    void* library = Load(&exports);
    if (pthread_create(&thread, NULL, UseOnThread, &exports) != 0 || pthread_join(thread, NULL) != 0)
        _exit(5);
    Unload(library);
    exit(CHILD_STATUS);
}

#endif

static void RunChild(const char* name, void (*body)(void))
{
    int status = 0;
    char what[256];
    pid_t child;
    fflush(stdout);
    fflush(stderr);
    child = fork();
    if (child == 0) {
        body();
        _exit(1);
    }
    if (child < 0 || waitpid(child, &status, 0) != child) {
        snprintf(what, sizeof what, "%s: the child runs", name);
        Check(0, what);
        return;
    }
    snprintf(what, sizeof what, "%s: the child exits with its own status (%s %d)", name,
             WIFSIGNALED(status) ? "signal" : "status",
             WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    Check(WIFEXITED(status) && WEXITSTATUS(status) == CHILD_STATUS, what);
}

int main(int argc, char** argv)
{
#ifdef QS_EXIT_LINKED
    (void)argc;
    (void)argv;
    RunChild("linked, used, exit", LinkedUseAndExit);
    RunChild("linked, unused, exit", LinkedExitUnused);
#else
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    libraryPath = argv[1];
    RunChild("loaded, used, unloaded, exit", UseUnloadExit);
    RunChild("loaded, used, exit without unloading", UseExitLoaded);
    RunChild("loaded, unloaded unused, exit", UnloadUnused);
    RunChild("loaded twice, used, unloaded, exit", LoadTwice);
    RunChild("loaded, used on another thread, unloaded, exit", UseOnOtherThreadOnly);
#endif
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
